# What is installed, and the packages made of it by the `package` target
# (CPack) of a release build:
# - on Linux, a .deb (where dpkg is, and not for a cross build) and a .tar.gz;
# - on other POSIX systems, and cross-built for them, a .tar.gz;
# - on Windows, a .zip;
# and beside them SHA256SUMS, the checksums of the archives of this version.
# Documentation made at configure time from the sources goes to doc/ in the
# build directory: the manual page, the changelog and README compressed as
# Debian wants them (gzip -9n: best compression, no name or time stamp), and
# the machine-readable copyright file, made from LICENSE, which holds the
# licence on POSIX systems.
#
# The `uninstall` target removes what the build's installs installed
# (installed_files.txt) and then the folders they made, where they are empty
# (install_folders.txt); CPack's installs into its staging folder are not
# recorded.
include(GNUInstallDirs)

# The programs installed and packaged, and the folders below the prefix that
# anything is installed into.
set(dt3conv_programs dt3conv dt3conv-batch)
if(WIN32)
  set(dt3conv_install_folders .)
else()
  # Where bash-completion, Debian's zsh and fish look for the completions of
  # packages below /usr; zsh elsewhere needs the folder added to its fpath.
  set(dt3conv_bash_completions ${CMAKE_INSTALL_DATADIR}/bash-completion/completions)
  set(dt3conv_zsh_completions ${CMAKE_INSTALL_DATADIR}/zsh/vendor-completions)
  set(dt3conv_fish_completions ${CMAKE_INSTALL_DATADIR}/fish/vendor_completions.d)
  set(dt3conv_install_folders ${CMAKE_INSTALL_BINDIR} ${CMAKE_INSTALL_MANDIR}/man1 ${CMAKE_INSTALL_MANDIR}/man3 ${CMAKE_INSTALL_DOCDIR}/examples/slurm
      ${dt3conv_bash_completions} ${dt3conv_zsh_completions} ${dt3conv_fish_completions})
endif()

# First of the install rules: the folders this install is about to make, for
# the uninstall target; the last rule, at the end of this file, records the
# files.
install(CODE "set(dt3conv_install_folders \"${dt3conv_install_folders}\")
set(dt3conv_build_dir \"${PROJECT_BINARY_DIR}\")
include(\"${PROJECT_SOURCE_DIR}/cmake/record_folders.cmake\")")
add_custom_target(uninstall COMMAND ${CMAKE_COMMAND} -P ${PROJECT_SOURCE_DIR}/cmake/uninstall.cmake
                  WORKING_DIRECTORY ${PROJECT_BINARY_DIR} VERBATIM)

set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/doc/dt3conv.1
             ${PROJECT_SOURCE_DIR}/doc/dt3conv-batch.1 ${PROJECT_SOURCE_DIR}/doc/dt3conv.3 ${PROJECT_SOURCE_DIR}/doc/changelog ${PROJECT_SOURCE_DIR}/LICENSE ${PROJECT_SOURCE_DIR}/README.md)
set(made_doc ${PROJECT_BINARY_DIR}/doc)
file(MAKE_DIRECTORY ${made_doc})

if(WIN32)
  # The programs and their documents side by side, as a Windows folder has
  # them.
  install(TARGETS ${dt3conv_programs} RUNTIME DESTINATION .)
  install(FILES README.md LICENSE DESTINATION .)
else()
  find_program(DT3CONV_GZIP gzip REQUIRED)
  foreach(page doc/dt3conv.1 doc/dt3conv-batch.1 doc/dt3conv.3 doc/changelog README.md)
    get_filename_component(name ${page} NAME)
    execute_process(COMMAND ${DT3CONV_GZIP} -9n -c ${PROJECT_SOURCE_DIR}/${page}
                    OUTPUT_FILE ${made_doc}/${name}.gz COMMAND_ERROR_IS_FATAL ANY)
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

  install(TARGETS ${dt3conv_programs} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  install(FILES ${made_doc}/dt3conv.1.gz ${made_doc}/dt3conv-batch.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  # The library's interface.
  install(FILES ${made_doc}/dt3conv.3.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man3)
  install(FILES ${made_doc}/README.md.gz ${made_doc}/changelog.gz ${made_doc}/copyright
          DESTINATION ${CMAKE_INSTALL_DOCDIR})
  # The job-array script of README's "Slurm job arrays", run from there.
  install(PROGRAMS examples/slurm/convert-array.sh DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples/slurm)
  # Each program's completions, named as each shell looks for them.
  foreach(program ${dt3conv_programs})
    install(FILES completion/${program}.bash DESTINATION ${dt3conv_bash_completions} RENAME ${program})
    install(FILES completion/${program}.zsh DESTINATION ${dt3conv_zsh_completions} RENAME _${program})
    install(FILES completion/${program}.fish DESTINATION ${dt3conv_fish_completions})
  endforeach()
  # The C start files' compiler notes (.comment) are of no use in an
  # installed program.
  find_program(DT3CONV_OBJCOPY NAMES ${CMAKE_OBJCOPY} objcopy)
  if(DT3CONV_OBJCOPY)
    foreach(program ${dt3conv_programs})
      add_custom_command(TARGET ${program} POST_BUILD
                         COMMAND ${DT3CONV_OBJCOPY} --remove-section=.comment $<TARGET_FILE:${program}> VERBATIM)
    endforeach()
  endif()
endif()

install(CODE "set(dt3conv_build_dir \"${PROJECT_BINARY_DIR}\")
include(\"${PROJECT_SOURCE_DIR}/cmake/record_files.cmake\")")

set(CPACK_PACKAGE_NAME dt3conv)
set(CPACK_PACKAGE_VENDOR "the dt3conv authors")
set(CPACK_PACKAGE_CONTACT "the dt3conv authors <dt3conv@example.org>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
set(CPACK_PACKAGE_DESCRIPTION "Two programs. dt3conv reads BASE.dt, a 5-byte header followed by tokens,
and writes BASE.dt3: the same stream with the lead bytes of its packed and
short codes re-encoded. It converts one file per run, in one pass and in
constant memory, about as fast as a plain copy. dt3conv-batch converts many
files in one process, several at once, each exactly as dt3conv does: the
files named, the names read from standard input, or every *.dt file below
a folder. Every failure is reported in one line on standard error, with
exit status 1.")
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
string(TOLOWER "${CMAKE_SYSTEM_NAME}" system_name)
set(CPACK_PACKAGE_FILE_NAME "dt3conv-${PROJECT_VERSION}-${system_name}-${CMAKE_SYSTEM_PROCESSOR}")
set(CPACK_STRIP_FILES ON)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_COMPRESSION_TYPE xz)

# SHA256SUMS beside the packages, rewritten after each is made.
set(CPACK_POST_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/cmake/checksums.cmake)

if(WIN32)
  set(CPACK_GENERATOR ZIP)
else()
  set(CPACK_GENERATOR TGZ)
  if(CMAKE_SYSTEM_NAME STREQUAL "Linux" AND NOT CMAKE_CROSSCOMPILING)
    # dpkg names the architecture of the .deb; dpkg-shlibdeps (dpkg-dev)
    # computes its dependencies. Without dpkg-shlibdeps the .deb depends on
    # the C library of the newest symbol version the programs ask for
    # (cmake/deb_depends.cmake), which the C library is all they need.
    find_program(DT3CONV_DPKG dpkg)
    find_program(DT3CONV_DPKG_SHLIBDEPS dpkg-shlibdeps)
    if(NOT DT3CONV_DPKG)
      message(STATUS "No dpkg: the package target makes the .tar.gz alone, no .deb")
    else()
      set(CPACK_GENERATOR DEB TGZ)
      if(DT3CONV_DPKG_SHLIBDEPS)
        set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
      else()
        message(STATUS "No dpkg-shlibdeps (apt-get install dpkg-dev): the .deb's dependency on the C library "
                       "is read from the programs' symbol versions instead")
        set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS OFF)
        set(dt3conv_program_files "")
        foreach(program ${dt3conv_programs})
          string(APPEND dt3conv_program_files "$<TARGET_FILE:${program}>;")
        endforeach()
        file(GENERATE OUTPUT ${PROJECT_BINARY_DIR}/cpack_project_config.cmake
             CONTENT "set(dt3conv_program_files \"${dt3conv_program_files}\")
include(\"${PROJECT_SOURCE_DIR}/cmake/deb_depends.cmake\")
")
        set(CPACK_PROJECT_CONFIG_FILE ${PROJECT_BINARY_DIR}/cpack_project_config.cmake)
      endif()
    endif()
  endif()
endif()
include(CPack)
