# The uninstall target, run in the build folder: removes each file that
# installed_files.txt lists (those the build's installs wrote), then each
# folder that install_folders.txt lists (those they made), deepest first,
# where it is empty; a folder that holds anything else stays. Says what it
# removes; fails when nothing was installed, or a file cannot be removed.
cmake_policy(VERSION 3.25)
if(NOT EXISTS installed_files.txt)
  message(FATAL_ERROR "no installed_files.txt in ${CMAKE_CURRENT_BINARY_DIR}: nothing was installed from this build")
endif()
file(STRINGS installed_files.txt files)
foreach(file ${files})
  if(EXISTS "${file}" OR IS_SYMLINK "${file}")
    message(STATUS "Removing: ${file}")
    file(REMOVE "${file}")
    if(EXISTS "${file}" OR IS_SYMLINK "${file}")
      message(FATAL_ERROR "cannot remove ${file}")
    endif()
  endif()
endforeach()
file(REMOVE installed_files.txt)

if(EXISTS install_folders.txt)
  file(STRINGS install_folders.txt folders)
  # Deepest first: the longer of two nested paths.
  list(SORT folders ORDER DESCENDING)
  foreach(folder ${folders})
    if(IS_DIRECTORY "${folder}")
      file(GLOB entries LIST_DIRECTORIES true "${folder}/*" "${folder}/.*")
      if(entries STREQUAL "")
        message(STATUS "Removing folder: ${folder}")
        file(REMOVE_RECURSE "${folder}")
      endif()
    endif()
  endforeach()
  file(REMOVE install_folders.txt)
endif()
