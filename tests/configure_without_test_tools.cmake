# Configures the project afresh as on a machine without GoogleTest or
# libvterm: CMake is told GoogleTest is not there, and pkg-config looks in
# an empty folder. Left to itself the configure says in one line what is
# missing and how to get it, and the game builds alone; with the tests
# asked for, it stops with the same reason.
#
#   cmake -DSOURCE=DIR -DWORK=DIR -DGENERATOR=NAME -DCOMPILER=PATH -P configure_without_test_tools.cmake
cmake_minimum_required(VERSION 3.25)
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK}/no-pkg-config)
set(failures "")

# Configures in WORK/NAME, hiding what HIDE names (gtest, vterm); sets out,
# the whole output, and status.
function(configure name hide)
  set(hide_gtest "")
  set(pkg_config_dir "")
  if("gtest" IN_LIST hide)
    set(hide_gtest -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON)
  endif()
  if("vterm" IN_LIST hide)
    set(pkg_config_dir PKG_CONFIG_LIBDIR=${WORK}/no-pkg-config PKG_CONFIG_PATH=)
  endif()
  execute_process(
    COMMAND ${CMAKE_COMMAND} -E env ${pkg_config_dir}
            ${CMAKE_COMMAND} -S ${SOURCE} -B ${WORK}/${name} -G ${GENERATOR} -DCMAKE_CXX_COMPILER=${COMPILER}
            ${hide_gtest} ${ARGN}
    OUTPUT_VARIABLE output ERROR_VARIABLE errors RESULT_VARIABLE result)
  set(out "${output}${errors}" PARENT_SCOPE)
  set(status ${result} PARENT_SCOPE)
endfunction()

function(expect what)
  if(NOT (${ARGN}))
    set(failures "${failures}\n  ${what}" PARENT_SCOPE)
  endif()
endfunction()

set(how "(tools/install-deps --tests installs them)")
set(case 0)
foreach(row "gtest|GoogleTest" "vterm|libvterm (pkg-config vterm)" "gtest;vterm|GoogleTest and libvterm (pkg-config vterm)")
  string(REPLACE "|" ";" row "${row}")
  list(POP_BACK row missing)
  math(EXPR case "${case} + 1")
  set(name "case-${case}") # a folder name that the output's lines cannot be taken for
  configure(${name} "${row}")
  # Every line about what the tests need.
  string(REGEX MATCHALL "[^\n]*(GoogleTest|GTest|vterm|install-deps)[^\n]*\n" lines "${out}")
  expect("${name}, without ${row}: configure fails:\n${out}" status EQUAL 0)
  expect("${name}, without ${row}: not one line about the tests, but: ${lines}"
         lines STREQUAL "-- Building the game without its tests: ${missing} not found ${how}\n")
  expect("${name}, without ${row}: the tests are generated" NOT EXISTS ${WORK}/${name}/tests)
endforeach()

# What is left builds: the game.
execute_process(COMMAND ${CMAKE_COMMAND} --build ${WORK}/${name}
  OUTPUT_VARIABLE output ERROR_VARIABLE errors RESULT_VARIABLE result)
expect("the game alone does not build:\n${output}${errors}" result EQUAL 0)
expect("no game was built" EXISTS ${WORK}/${name}/car_update)

configure(asked "gtest;vterm" -DCAR_UPDATE_TESTS=ON)
expect("CAR_UPDATE_TESTS=ON without them configures" NOT status EQUAL 0)
string(REGEX REPLACE "[ \n]+" " " out "${out}") # as CMake wraps an error
string(FIND "${out}" "CAR_UPDATE_TESTS is ON but GoogleTest and libvterm (pkg-config vterm) not found" at)
expect("CAR_UPDATE_TESTS=ON without them does not say why:\n${out}" NOT at EQUAL -1)

if(failures)
  message(FATAL_ERROR "${failures}")
endif()
file(REMOVE_RECURSE ${WORK})
