# What is installed, and the packages made of it by the `package` target
# (CPack) of a release build:
# - on Linux, a .deb (where dpkg-shlibdeps can compute its dependencies, and
#   not for a cross build) and a .tar.gz;
# - on other POSIX systems, and cross-built for them, a .tar.gz;
# - on Windows, a .zip.
# Documentation made at configure time from the sources goes to doc/ in the
# build directory: the manual page and the changelog compressed as Debian
# wants them (gzip -9n: best compression, no name or time stamp), and the
# machine-readable copyright file, made from LICENSE.
include(GNUInstallDirs)

set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
             ${PROJECT_SOURCE_DIR}/doc/dt3conv.1 ${PROJECT_SOURCE_DIR}/doc/dt3conv-batch.1
             ${PROJECT_SOURCE_DIR}/doc/changelog ${PROJECT_SOURCE_DIR}/LICENSE)
set(made_doc ${PROJECT_BINARY_DIR}/doc)
file(MAKE_DIRECTORY ${made_doc})

if(WIN32)
  # The programs and their documents side by side, as a Windows folder has them.
  install(TARGETS dt3conv dt3conv-batch RUNTIME DESTINATION .)
  install(FILES README.md LICENSE DESTINATION .)
else()
  find_program(DT3CONV_GZIP gzip REQUIRED)
  foreach(page dt3conv.1 dt3conv-batch.1 changelog)
    execute_process(COMMAND ${DT3CONV_GZIP} -9n -c ${PROJECT_SOURCE_DIR}/doc/${page}
                    OUTPUT_FILE ${made_doc}/${page}.gz COMMAND_ERROR_IS_FATAL ANY)
  endforeach()

  # LICENSE as the "Expat" licence of a copyright file (Debian's name for
  # this MIT licence): its holder line, then its text with each line
  # indented by a space and each blank line written " .".
  file(READ LICENSE licence)
  string(REGEX MATCH "Copyright \\(c\\) ([^\n]*)" holder_line "${licence}")
  set(holder ${CMAKE_MATCH_1})
  string(REGEX REPLACE "^.*Copyright \\(c\\) [^\n]*\n\n" "" licence_text "${licence}")
  string(REGEX REPLACE "\n$" "" licence_text "${licence_text}")
  string(REPLACE "\n\n" "\n.\n" licence_text "${licence_text}")
  string(REPLACE "\n" "\n " licence_text "${licence_text}")
  file(WRITE ${made_doc}/copyright
       "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\n"
       "Upstream-Name: dt3conv\n\n"
       "Files: *\n"
       "Copyright: ${holder}\n"
       "License: Expat\n"
       " ${licence_text}\n")

  install(TARGETS dt3conv dt3conv-batch RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  install(FILES ${made_doc}/dt3conv.1.gz ${made_doc}/dt3conv-batch.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  install(FILES README.md LICENSE ${made_doc}/changelog.gz ${made_doc}/copyright DESTINATION ${CMAKE_INSTALL_DOCDIR})
  install(FILES completion/dt3conv.bash DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions
          RENAME dt3conv)
  install(FILES completion/dt3conv-batch.bash DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions
          RENAME dt3conv-batch)
endif()

set(CPACK_PACKAGE_NAME dt3conv)
set(CPACK_PACKAGE_VENDOR "the dt3conv authors")
set(CPACK_PACKAGE_CONTACT "the dt3conv authors <dt3conv@example.org>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
set(CPACK_PACKAGE_DESCRIPTION "dt3conv reads BASE.dt, a 5-byte header followed by tokens, and writes
BASE.dt3: the same stream with the lead bytes of its packed and short codes
re-encoded. It converts one file per run, in one pass and in constant
memory, about as fast as a plain copy. Every failure is reported in one
line on standard error, with exit status 1. dt3conv-batch converts many
files in one run, several at once, each exactly as dt3conv does.")
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
string(TOLOWER "${CMAKE_SYSTEM_NAME}" system_name)
set(CPACK_PACKAGE_FILE_NAME "dt3conv-${PROJECT_VERSION}-${system_name}-${CMAKE_SYSTEM_PROCESSOR}")
set(CPACK_STRIP_FILES ON)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_COMPRESSION_TYPE xz)

if(WIN32)
  set(CPACK_GENERATOR ZIP)
else()
  set(CPACK_GENERATOR TGZ)
  if(CMAKE_SYSTEM_NAME STREQUAL "Linux" AND NOT CMAKE_CROSSCOMPILING)
    find_program(DT3CONV_DPKG_SHLIBDEPS dpkg-shlibdeps)
    if(DT3CONV_DPKG_SHLIBDEPS)
      set(CPACK_GENERATOR DEB TGZ)
    endif()
  endif()
endif()
include(CPack)
