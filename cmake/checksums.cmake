# Run by cpack after each of its generators (CPACK_POST_BUILD_SCRIPTS), with
# the packages it made in CPACK_PACKAGE_FILES: writes SHA256SUMS in the
# package folder, in the format of sha256sum, with those packages' sums in
# place of any earlier ones of the same names, and the earlier lines of the
# packages still in the folder, so that after the last generator it lists them
# all.
cmake_policy(VERSION 3.25)
set(sums_file ${CPACK_PACKAGE_DIRECTORY}/SHA256SUMS)
set(made "")
foreach(package ${CPACK_PACKAGE_FILES})
  get_filename_component(name ${package} NAME)
  list(APPEND made ${name})
endforeach()
set(lines "")
if(EXISTS ${sums_file})
  file(STRINGS ${sums_file} earlier)
  foreach(line ${earlier})
    string(REGEX REPLACE "^[0-9a-f]+  " "" name "${line}")
    if(NOT name IN_LIST made AND EXISTS ${CPACK_PACKAGE_DIRECTORY}/${name})
      list(APPEND lines "${line}")
    endif()
  endforeach()
endif()
foreach(package ${CPACK_PACKAGE_FILES})
  get_filename_component(name ${package} NAME)
  file(SHA256 ${package} sum)
  list(APPEND lines "${sum}  ${name}")
endforeach()
list(SORT lines)
list(JOIN lines "\n" text)
file(WRITE ${sums_file}.part "${text}\n")
file(RENAME ${sums_file}.part ${sums_file})
