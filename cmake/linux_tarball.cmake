# Makes the Linux tarball: one folder, FOLDER, with the game (stripped), its
# manual page, the README with docs/ and the licence, packed into TARBALL. The packing
# adds nothing that changes from one run to the next: the files in name
# order, owned by root, dated by the changelog's latest entry, gzipped
# without a name or a time (the game itself differs with the toolchain).
# cmake -DGAME=... -DSTRIP=... -DFOLDER=... -DWORK=... -DTARBALL=... -P linux_tarball.cmake
# from the source folder.
set(folder "${WORK}/${FOLDER}")
file(REMOVE_RECURSE "${WORK}")
file(MAKE_DIRECTORY "${folder}")
file(COPY_FILE "${GAME}" "${folder}/car_update")
execute_process(COMMAND "${STRIP}" --strip-all --remove-section=.comment "${folder}/car_update"
  COMMAND_ERROR_IS_FATAL ANY)
foreach(file man/car_update.6 README.md LICENSE)
  get_filename_component(name "${file}" NAME)
  file(COPY_FILE "${file}" "${folder}/${name}")
endforeach()
# The README's picture and the pages it points to (which point only at each
# other), where its links find them.
file(GLOB docs LIST_DIRECTORIES false docs/*)
file(MAKE_DIRECTORY "${folder}/docs")
foreach(file IN LISTS docs)
  get_filename_component(name "${file}" NAME)
  file(COPY_FILE "${file}" "${folder}/docs/${name}")
endforeach()

file(STRINGS packaging/debian/changelog trailer REGEX "^ -- " LIMIT_COUNT 1)
string(REGEX REPLACE "^ -- .*>  " "" date "${trailer}")
execute_process(
  COMMAND tar --sort=name --owner=0 --group=0 --numeric-owner "--mtime=${date}"
    --mode=u=rwX,go=rX -C "${WORK}" -cf - "${FOLDER}"
  COMMAND gzip -9n
  OUTPUT_FILE "${TARBALL}.new"
  COMMAND_ERROR_IS_FATAL ANY)
file(RENAME "${TARBALL}.new" "${TARBALL}")
