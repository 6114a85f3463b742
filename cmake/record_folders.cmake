# Part of every install of the build, before its files (cmake/install.cmake):
# adds to install_folders.txt in the build folder each folder that this
# install is about to make (dt3conv_build_dir is the build folder): the folders of dt3conv_install_folders below the
# install prefix (with DESTDIR) and those above them up to the prefix, that
# do not exist yet. The uninstall target (cmake/uninstall.cmake) removes them
# again where they are empty. CPack's installs, into its staging folder below
# the build folder, are not recorded.
cmake_policy(VERSION 3.25)
set(root "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}")
cmake_path(IS_PREFIX dt3conv_build_dir "${root}" NORMALIZE staged)
if(NOT staged)
  set(list_file "${dt3conv_build_dir}/install_folders.txt")
  set(made "")
  if(EXISTS "${list_file}")
    file(STRINGS "${list_file}" made)
  endif()
  foreach(folder ${dt3conv_install_folders})
    set(path "${root}/${folder}")
    cmake_path(NORMAL_PATH path)
    string(REGEX REPLACE "(.)/$" "\\1" path "${path}")
    # Up from the folder to the prefix, itself included.
    while(NOT EXISTS "${path}" AND NOT path IN_LIST made)
      list(APPEND made "${path}")
      cmake_path(GET path PARENT_PATH parent)
      string(REGEX REPLACE "/$" "" parent "${parent}")
      if(parent STREQUAL path OR parent STREQUAL "")
        break()
      endif()
      set(path "${parent}")
    endwhile()
  endforeach()
  list(JOIN made "\n" text)
  file(WRITE "${list_file}" "${text}\n")
endif()
