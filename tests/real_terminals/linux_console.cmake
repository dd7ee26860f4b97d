# The game on the Linux console: Debian's kernel in QEMU with a small
# initramfs (busybox, bash and a statically linked game), once in VGA text
# mode and once on the framebuffer console with Debian's default console
# font. tools/install-deps --tests installs QEMU and downloads the kernel,
# busybox-static and console-setup-linux packages into
# CAR_UPDATE_LINUX_CONSOLE_PACKAGES; the test unpacks what it needs from them
# into its own build folder.
set(CAR_UPDATE_LINUX_CONSOLE_PACKAGES "${PROJECT_SOURCE_DIR}/build/linux-console" CACHE PATH
  "Where tools/install-deps --tests puts the Debian packages of the Linux console test")

# Inside the machine there is no C or C++ library: the game and the probe
# beside it are linked statically, where this build's flags allow it (not
# with the sanitizers).
include(CheckCXXSourceCompiles)
set(CMAKE_REQUIRED_LINK_OPTIONS -static)
check_cxx_source_compiles(
  "#include <string>\nint main(int argc, char **argv) { return std::string(argv[0]).size() > 1 ? 0 : argc; }"
  CAR_UPDATE_CONSOLE_LINKS_STATIC)
unset(CMAKE_REQUIRED_LINK_OPTIONS)

set(console_programs "")
if(CAR_UPDATE_CONSOLE_LINKS_STATIC)
  add_executable(car_update_static ${PROJECT_SOURCE_DIR}/src/car_update.cpp)
  target_link_libraries(car_update_static PRIVATE race platform project_options)
  target_compile_definitions(car_update_static PRIVATE CAR_UPDATE_VERSION="${PROJECT_VERSION}")
  target_link_options(car_update_static PRIVATE -static)

  add_executable(linux_console_probe linux_console_probe.cpp)
  target_link_libraries(linux_console_probe PRIVATE project_options)
  target_link_options(linux_console_probe PRIVATE -static)
  set(console_programs --game $<TARGET_FILE:car_update_static> --probe $<TARGET_FILE:linux_console_probe>)
endif()

# What the screens read off the console show, against the game's own drawing.
add_executable(console_screens console_screens.cpp ../scripted_platform.cpp)
target_link_libraries(console_screens PRIVATE whole_frame project_options)

foreach(mode vga-text framebuffer)
  set(name real_terminal.linux-console.${mode})
  add_test(NAME ${name}
    COMMAND Python3::Interpreter ${CMAKE_CURRENT_SOURCE_DIR}/linux_console.py
      --mode ${mode} ${console_programs} --screens $<TARGET_FILE:console_screens>
      --packages ${CAR_UPDATE_LINUX_CONSOLE_PACKAGES} --work ${CMAKE_CURRENT_BINARY_DIR}/linux-console-${mode})
  set_tests_properties(${name} PROPERTIES LABELS real-terminal TIMEOUT 240)
endforeach()
