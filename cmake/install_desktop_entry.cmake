# Part of `cmake --install`: writes the game's desktop entry, whose Exec key
# names the installed game by its full path, and installs it into the
# prefix's share/applications. Set before it: car_update_desktop_template,
# car_update_desktop_entry (where to write it), car_update_game_dir (the
# game's folder) and car_update_applications_dir, each under the prefix
# unless absolute.
if(IS_ABSOLUTE "${car_update_game_dir}")
  set(game "${car_update_game_dir}/car_update")
else()
  set(game "${CMAKE_INSTALL_PREFIX}/${car_update_game_dir}/car_update")
endif()
# The Exec key's quoting: a path with a reserved character goes in double
# quotes, inside which ", `, $ and \ take a backslash; then, as in every
# string value of the entry, each backslash is written twice.
if(game MATCHES "[] \t\n\"'\\\\><~|&;$*?#()`[]")
  string(REGEX REPLACE "([\"`$\\\\])" "\\\\\\1" quoted "${game}")
  set(exec "\"${quoted}\"")
  string(REPLACE "\\" "\\\\" exec "${exec}")
else()
  set(exec "${game}")
endif()
configure_file("${car_update_desktop_template}" "${car_update_desktop_entry}" @ONLY)
set(applications "${car_update_applications_dir}")
if(NOT IS_ABSOLUTE "${applications}")
  set(applications "${CMAKE_INSTALL_PREFIX}/${applications}")
endif()
file(INSTALL DESTINATION "${applications}" TYPE FILE FILES "${car_update_desktop_entry}")
