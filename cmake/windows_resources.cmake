# The Windows game's resources: the board's icon, from the desktop icon's
# PNGs (packaging/icons), its version information, and its application
# manifest (packaging/windows), compiled by the toolchain's resource
# compiler (mingw-w64's windres, or MSVC's rc) through CMake's RC language.
enable_language(RC)

set(resources ${PROJECT_BINARY_DIR}/windows-resources)
set(CAR_UPDATE_WINDOWS_DESCRIPTION "car_update: a car race in the console")
set(CAR_UPDATE_VERSION_COMMAS "${PROJECT_VERSION_MAJOR},${PROJECT_VERSION_MINOR},${PROJECT_VERSION_PATCH},0")
set(CAR_UPDATE_VERSION_QUAD "${PROJECT_VERSION}.0")
# The copyright field names the licence too: the licence's title and its
# copyright line, as LICENSE has them.
file(STRINGS ${PROJECT_SOURCE_DIR}/LICENSE licence_title LIMIT_COUNT 1)
file(STRINGS ${PROJECT_SOURCE_DIR}/LICENSE licence_copyright REGEX "^Copyright " LIMIT_COUNT 1)
set(CAR_UPDATE_COPYRIGHT "${licence_copyright}. ${licence_title}")
# Whose game it is, as the copyright line says.
string(REGEX REPLACE "^Copyright \\(c\\) [0-9, -]+ " "" CAR_UPDATE_COPYRIGHT_HOLDER "${licence_copyright}")

# The icon group, the directory an .ico file would have, written as the
# resource compiler's raw data: an .ico cannot be made in CMake, whose
# strings hold no zero byte, and needs no tool this way. Each PNG is an
# image of its own, unchanged.
set(images "")
set(entries "")
set(number 0)
foreach(size ${car_update_icon_sizes})
  math(EXPR number "${number} + 1")
  set(png ${PROJECT_SOURCE_DIR}/packaging/icons/${size}x${size}/car_update.png)
  file(SIZE ${png} bytes)
  # Width and height are a byte each, 0 standing for 256.
  math(EXPR side "${size} % 256")
  math(EXPR width_and_height "${side} + ${side} * 256")
  string(APPEND images "${number} 3 \"${png}\"\n")
  list(APPEND entries "    ${width_and_height}, 0, 1, 32, ${bytes}L, ${number}")
  list(APPEND icon_pngs ${png})
endforeach()
list(LENGTH car_update_icon_sizes CAR_UPDATE_ICON_COUNT)
set(CAR_UPDATE_ICON_IMAGES "${images}")
list(JOIN entries ",\n" CAR_UPDATE_ICON_ENTRIES)
# The group's image sizes are read here: a changed PNG configures again.
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${icon_pngs})

configure_file(packaging/windows/car_update.rc.in ${resources}/car_update.rc @ONLY)
set(CAR_UPDATE_MANIFEST ${resources}/car_update.manifest)
configure_file(packaging/windows/car_update.manifest.in ${CAR_UPDATE_MANIFEST} @ONLY)
set_source_files_properties(${resources}/car_update.rc PROPERTIES OBJECT_DEPENDS "${icon_pngs}")
target_sources(car_update PRIVATE ${resources}/car_update.rc)
if(MSVC)
  # MSVC's linker makes a manifest of its own, and merges this one into it.
  target_sources(car_update PRIVATE ${CAR_UPDATE_MANIFEST})
else()
  configure_file(packaging/windows/manifest.rc.in ${resources}/manifest.rc @ONLY)
  set_source_files_properties(${resources}/manifest.rc PROPERTIES OBJECT_DEPENDS ${CAR_UPDATE_MANIFEST})
  target_sources(car_update PRIVATE ${resources}/manifest.rc)
endif()
