# Where `cmake --install` puts the game, and the packages made of it: a
# Debian package (CPack) and a tarball on Linux, a zip on Windows.
option(CAR_UPDATE_DEBIAN_PACKAGE
  "Install as a Debian package has it (the game in games/, the manual page gzipped, copyright and changelog), with the package's tests"
  OFF)
option(CAR_UPDATE_WINDOWS_ZIP "Also make the Windows zip, by the windows-package workflow (needs mingw-w64)" OFF)
option(CAR_UPDATE_LINUX_TARBALL "Also make the tarball of the release preset's static game, for Linux systems without Debian packages" OFF)

set(CPACK_PACKAGE_NAME car_update)
set(CPACK_PACKAGE_VENDOR "car_update contributors")
set(CPACK_PACKAGE_CONTACT "car_update contributors <car-update@users.noreply.invalid>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "car race on a 20 by 20 road in the terminal")
# The long description, in lines as the package shows them.
set(CPACK_PACKAGE_DESCRIPTION [[
You steer a car down a bordered road drawn in the terminal, with the arrow
keys. An oncoming car costs 20 health each time it meets yours, and a fuel
can gives 25 fuel; every frame burns one unit of fuel. The race ends when
health or fuel runs out, and the score is the number of frames lasted.
Any terminal that speaks the usual VT100 and ANSI sequences will do, and
the terminal is given back as it was however the game ends.]])
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_STRIP_FILES ON)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
  OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

if(WIN32)
  # The zip: the game, with a README for Windows players and the licence as
  # text files that any Windows editor opens: CR LF line ends, and the
  # README's UTF-8 (it has × and arrows) marked as such by a byte-order mark,
  # which Notepad looks for.
  file(READ packaging/windows/README.txt windows_readme)
  string(ASCII 239 187 191 utf8_bom)
  file(CONFIGURE OUTPUT README.txt CONTENT "${utf8_bom}${windows_readme}" @ONLY NEWLINE_STYLE CRLF)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS packaging/windows/README.txt)
  configure_file(LICENSE LICENSE.txt @ONLY NEWLINE_STYLE CRLF)
  install(TARGETS car_update RUNTIME DESTINATION .)
  install(FILES ${PROJECT_BINARY_DIR}/README.txt ${PROJECT_BINARY_DIR}/LICENSE.txt DESTINATION .)
  set(CPACK_GENERATOR ZIP)
  include(CPack)
  return()
endif()

if(NOT CAR_UPDATE_DEBIAN_PACKAGE)
  set(game_dir ${CMAKE_INSTALL_BINDIR})
  install(TARGETS car_update RUNTIME DESTINATION ${game_dir})
  install(FILES man/car_update.6 DESTINATION ${CMAKE_INSTALL_MANDIR}/man6)
else()
  # Debian's layout for a game. The manual page and the changelog are
  # gzipped without a name or a time in them, so that the same sources
  # give the same package.
  set(debian_doc ${CMAKE_INSTALL_DATAROOTDIR}/doc/car-update)
  file(STRINGS packaging/debian/changelog latest LIMIT_COUNT 1)
  if(NOT latest MATCHES "^car-update \\(${PROJECT_VERSION}\\) ")
    message(FATAL_ERROR "packaging/debian/changelog starts with \"${latest}\": "
                        "give version ${PROJECT_VERSION} an entry first")
  endif()
  find_program(GZIP gzip REQUIRED)
  set(gzipped ${PROJECT_BINARY_DIR}/gzipped)
  foreach(file man/car_update.6 packaging/debian/changelog)
    get_filename_component(name ${file} NAME)
    add_custom_command(OUTPUT ${gzipped}/${name}.gz
      COMMAND ${CMAKE_COMMAND} -E copy ${PROJECT_SOURCE_DIR}/${file} ${gzipped}/${name}
      COMMAND ${GZIP} -9nf ${gzipped}/${name}
      DEPENDS ${file}
      VERBATIM)
    list(APPEND gzipped_files ${gzipped}/${name}.gz)
  endforeach()
  add_custom_target(gzipped_docs ALL DEPENDS ${gzipped_files})
  set(game_dir games)
  install(TARGETS car_update RUNTIME DESTINATION ${game_dir})
  # Stripped, as CPack does, the game keeps the compilers' .comment notes,
  # which Debian's own strip takes out too.
  install(CODE "
    if(CMAKE_INSTALL_DO_STRIP)
      execute_process(COMMAND \"${CMAKE_STRIP}\" --remove-section=.comment
        \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/games/car_update\" COMMAND_ERROR_IS_FATAL ANY)
    endif()")
  install(FILES ${gzipped}/car_update.6.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man6)
  install(FILES ${gzipped}/changelog.gz packaging/debian/copyright DESTINATION ${debian_doc})
endif()

# Where desktops look for games, under the prefix's share/: the menu entry,
# which opens the game in the desktop's terminal, the icon, a picture of the
# board (the PNGs rendered from the SVG by tools/render-icons), and what
# software centres show (AppStream). The entry and the AppStream component
# are named by a reversed domain of the game's makers, from their address.
set(car_update_app_id invalid.noreply.users.car_update)
set(metainfo packaging/${car_update_app_id}.metainfo.xml)
file(STRINGS ${metainfo} newest_release REGEX "<release " LIMIT_COUNT 1)
if(NOT newest_release MATCHES "version=\"${PROJECT_VERSION}\"")
  message(FATAL_ERROR "${metainfo}'s newest release is \"${newest_release}\": "
                      "give version ${PROJECT_VERSION} a release first")
endif()
install(FILES ${metainfo} DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/metainfo)
set(icons ${CMAKE_INSTALL_DATAROOTDIR}/icons/hicolor)
install(FILES packaging/icons/car_update.svg DESTINATION ${icons}/scalable/apps)
foreach(size ${car_update_icon_sizes})
  install(FILES packaging/icons/${size}x${size}/car_update.png DESTINATION ${icons}/${size}x${size}/apps)
endforeach()
# The entry starts the game by its full path, which only the install knows:
# `cmake --install --prefix` may name another prefix than the configure did.
install(CODE "
  set(car_update_desktop_template \"${PROJECT_SOURCE_DIR}/packaging/car_update.desktop.in\")
  set(car_update_desktop_entry \"${PROJECT_BINARY_DIR}/${car_update_app_id}.desktop\")
  set(car_update_game_dir \"${game_dir}\")
  set(car_update_applications_dir \"${CMAKE_INSTALL_DATAROOTDIR}/applications\")")
install(SCRIPT cmake/install_desktop_entry.cmake)

# The Debian package, with the dependencies that dpkg-shlibdeps finds in the
# linked game.
execute_process(COMMAND dpkg --print-architecture
  OUTPUT_VARIABLE CPACK_DEBIAN_PACKAGE_ARCHITECTURE OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
set(CPACK_GENERATOR DEB)
set(CPACK_DEBIAN_PACKAGE_NAME car-update)
set(CPACK_DEBIAN_PACKAGE_SECTION games)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_DEBIAN_FILE_NAME car-update_${PROJECT_VERSION}_${CPACK_DEBIAN_PACKAGE_ARCHITECTURE}.deb)
set(car_update_deb ${PROJECT_BINARY_DIR}/${CPACK_DEBIAN_FILE_NAME})
include(CPack)

if(CAR_UPDATE_WINDOWS_ZIP)
  # The zip comes from the cross-compiled release build, made by its own
  # workflow (in build/windows-release), and is put beside the Debian package.
  set(zip_name car_update-${PROJECT_VERSION}-win64.zip)
  set(car_update_zip ${PROJECT_BINARY_DIR}/${zip_name})
  add_custom_target(windows_zip ALL
    COMMAND ${CMAKE_COMMAND} --workflow --preset windows-package
    COMMAND ${CMAKE_COMMAND} -E copy build/windows-release/${zip_name} ${car_update_zip}
    WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
    USES_TERMINAL
    VERBATIM)
endif()

if(CAR_UPDATE_LINUX_TARBALL)
  # The tarball comes from the release build, whose game is linked
  # statically and so needs no library of the Linux system it runs on; it
  # is made by the release workflow (in build/release).
  set(car_update_tarball_folder car_update-${PROJECT_VERSION}-linux-${CMAKE_SYSTEM_PROCESSOR})
  set(car_update_tarball ${PROJECT_BINARY_DIR}/${car_update_tarball_folder}.tar.gz)
  add_custom_target(linux_tarball ALL
    COMMAND ${CMAKE_COMMAND} --workflow --preset release
    COMMAND ${CMAKE_COMMAND} -DGAME=build/release/car_update -DSTRIP=${CMAKE_STRIP}
      -DFOLDER=${car_update_tarball_folder} -DWORK=${PROJECT_BINARY_DIR}/tarball
      -DTARBALL=${car_update_tarball} -P cmake/linux_tarball.cmake
    WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
    USES_TERMINAL
    VERBATIM)
endif()
