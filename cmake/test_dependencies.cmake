# Whether the tests are built, in car_update_build_tests. ON builds them and
# stops here when what they need is missing; OFF leaves them out; AUTO, the
# default, builds them when GoogleTest and libvterm are there and otherwise
# says in one line what is missing and builds the game alone.
set(car_update_build_tests OFF)
if(NOT CAR_UPDATE_TESTS STREQUAL "AUTO" AND NOT CAR_UPDATE_TESTS)
  return()
endif()

set(car_update_tests_missing "")
# GoogleTest built from its source with the game, or an installed one.
if(NOT CAR_UPDATE_GTEST_SOURCE)
  find_package(GTest QUIET)
  if(NOT GTest_FOUND)
    list(APPEND car_update_tests_missing "GoogleTest")
  endif()
endif()
if(NOT WIN32)
  find_package(PkgConfig QUIET)
  if(PKG_CONFIG_FOUND)
    pkg_check_modules(car_update_vterm QUIET vterm)
  endif()
  if(NOT car_update_vterm_FOUND)
    list(APPEND car_update_tests_missing "libvterm (pkg-config vterm)")
  endif()
endif()

if(car_update_tests_missing STREQUAL "")
  set(car_update_build_tests ON)
  return()
endif()
list(JOIN car_update_tests_missing " and " car_update_tests_missing)
if(CAR_UPDATE_TESTS STREQUAL "AUTO")
  message(STATUS "Building the game without its tests: ${car_update_tests_missing} not found "
                 "(tools/install-deps --tests installs them)")
else()
  message(FATAL_ERROR "CAR_UPDATE_TESTS is ON but ${car_update_tests_missing} not found: "
                      "tools/install-deps --tests installs them, or configure with -DCAR_UPDATE_TESTS=OFF")
endif()
