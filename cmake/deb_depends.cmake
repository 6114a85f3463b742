# Read by cpack for each of its generators (CPACK_PROJECT_CONFIG_FILE, made
# by cmake/install.cmake). For the .deb packages: their parts
# (CPACK_COMPONENTS_ALL_DEB, which adds their own documents), one package a
# group of them (the archives hold all their parts in one), each package's
# own summary line, and the dependencies of the packages with binaries, made
# here from the build's binaries (dt3conv_deb_binaries_GROUP) in place of
# CPack's, which would add ldconfig calls to the library package's scripts
# that its trigger makes needless (cmake/deb_control.cmake):
# - by dpkg-shlibdeps where it is (dt3conv_dpkg_shlibdeps);
# - else libc6 of at least the newest GLIBC_ symbol version that the
#   binaries ask for, which is what dpkg-shlibdeps gives binaries that need
#   the C library alone (CMakeLists.txt).
cmake_policy(VERSION 3.25)
if(CPACK_GENERATOR STREQUAL "DEB")
  set(CPACK_COMPONENTS_ALL ${CPACK_COMPONENTS_ALL_DEB})
  set(CPACK_COMPONENTS_GROUPING ONE_PER_GROUP)
  # The archives' top folder is theirs alone.
  set(CPACK_COMPONENT_INCLUDE_TOPLEVEL_DIRECTORY OFF)
  # Each description's first line is its package's summary.
  unset(CPACK_PACKAGE_DESCRIPTION_SUMMARY)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS OFF)
  foreach(group programs runtime)
    string(TOUPPER ${group} upper)
    set(binaries ${dt3conv_deb_binaries_${group}})
    if(dt3conv_dpkg_shlibdeps)
      # dpkg-shlibdeps runs in a source package's folder, which needs no
      # more than an empty debian/control.
      set(folder ${dt3conv_deb_work}/${group})
      file(MAKE_DIRECTORY ${folder}/debian)
      file(WRITE ${folder}/debian/control "")
      execute_process(COMMAND ${dt3conv_dpkg_shlibdeps} -O ${binaries} WORKING_DIRECTORY ${folder}
                      OUTPUT_VARIABLE output ERROR_VARIABLE errors RESULT_VARIABLE status
                      OUTPUT_STRIP_TRAILING_WHITESPACE)
      if(NOT status EQUAL 0 OR NOT output MATCHES "^shlibs:Depends=(.+)$")
        message(FATAL_ERROR "dpkg-shlibdeps -O ${binaries} failed (${status}): ${errors}${output}")
      endif()
      set(depends "${CMAKE_MATCH_1}")
    else()
      set(newest 0)
      foreach(binary ${binaries})
        file(STRINGS ${binary} versions REGEX "^GLIBC_[0-9]+(\\.[0-9]+)+$")
        foreach(version ${versions})
          string(REPLACE "GLIBC_" "" version ${version})
          if(version VERSION_GREATER newest)
            set(newest ${version})
          endif()
        endforeach()
      endforeach()
      if(newest VERSION_EQUAL 0)
        message(FATAL_ERROR "no GLIBC_ symbol version found in ${binaries}")
      endif()
      set(depends "libc6 (>= ${newest})")
    endif()
    set(CPACK_DEBIAN_${upper}_PACKAGE_DEPENDS "${depends}")
  endforeach()
endif()
