# Read by cpack for each of its generators (CPACK_PROJECT_CONFIG_FILE) where
# dpkg-shlibdeps is missing: for the .deb, the dependency on the C library
# that dpkg-shlibdeps would compute for programs that need the C library
# alone (CMakeLists.txt): libc6 of at least the newest GLIBC_ symbol version
# that the programs in dt3conv_program_files ask for.
cmake_policy(VERSION 3.25)
if(CPACK_GENERATOR STREQUAL "DEB")
  set(newest 0)
  foreach(program ${dt3conv_program_files})
    file(STRINGS ${program} versions REGEX "^GLIBC_[0-9]+(\\.[0-9]+)+$")
    foreach(version ${versions})
      string(REPLACE "GLIBC_" "" version ${version})
      if(version VERSION_GREATER newest)
        set(newest ${version})
      endif()
    endforeach()
  endforeach()
  if(newest VERSION_EQUAL 0)
    message(FATAL_ERROR "no GLIBC_ symbol version found in ${dt3conv_program_files}")
  endif()
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "libc6 (>= ${newest})")
endif()
