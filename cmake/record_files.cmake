# Part of every install of the build, after its files (cmake/install.cmake):
# adds the files this install has written so far (CMAKE_INSTALL_MANIFEST_FILES,
# below DESTDIR) to installed_files.txt in the build folder (dt3conv_build_dir),
# for the uninstall target (cmake/uninstall.cmake). install_manifest.txt
# cannot serve: CPack's installs rewrite it with the files of their staging
# folder, below the build folder, which are not recorded here.
cmake_policy(VERSION 3.25)
set(root "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}")
cmake_path(IS_PREFIX dt3conv_build_dir "${root}" NORMALIZE staged)
if(NOT staged)
  set(list_file "${dt3conv_build_dir}/installed_files.txt")
  set(installed "")
  if(EXISTS "${list_file}")
    file(STRINGS "${list_file}" installed)
  endif()
  # The list names the files without DESTDIR.
  foreach(file ${CMAKE_INSTALL_MANIFEST_FILES})
    list(APPEND installed "$ENV{DESTDIR}${file}")
  endforeach()
  list(REMOVE_DUPLICATES installed)
  list(JOIN installed "\n" text)
  file(WRITE "${list_file}" "${text}\n")
endif()
