# What is installed, and the packages made of it by the `package` target
# (CPack) of a release build, in three parts (install components), which the
# .deb packages keep apart and the archives hold together:
# - programs: the two programs, their manual pages, completions and
#   documents (the Debian package dt3conv);
# - library: the shared library that programs load (libdt3conv1);
# - development: what programs are built with: the header, the static
#   library, the shared library's link, the CMake package
#   (find_package(dt3conv)), the pkg-config file and the manual page of the
#   interface (libdt3conv-dev).
# The packages:
# - on Linux, the three .deb packages (where dpkg is, and not for a cross
#   build) and a .tar.gz;
# - on other POSIX systems, and cross-built for them, a .tar.gz;
# - on Windows, a .zip;
# and beside them SHA256SUMS, the checksums of the packages of this version.
# Documentation made at configure time from the sources goes to doc/ in the
# build directory: the manual pages, the changelog, README and the guides
# compressed as Debian wants them (gzip -9n: best compression, no name or
# time stamp), and
# the machine-readable copyright file, made from LICENSE, which holds the
# licence on POSIX systems; the .deb packages' control files go to debian/.
#
# The `uninstall` target removes what the build's installs installed
# (installed_files.txt) and then the folders they made, where they are empty
# (install_folders.txt); CPack's installs into its staging folder are not
# recorded.
#
# Added to another project with add_subdirectory, the build installs and
# packages nothing and defines no uninstall or package target: that project
# links dt3conv::dt3conv and installs what it chooses.
if(NOT PROJECT_IS_TOP_LEVEL)
  return()
endif()

# Where a .deb is made (below), libraries go to the folder of the machine's
# multiarch name, lib/x86_64-linux-gnu, as Debian has them below /usr (and
# GNUInstallDirs gives for that prefix alone): there the loader, pkg-config
# and find_package look for them, below /usr/local too, and a Debian package
# must have its pkg-config file there.
if(CMAKE_SYSTEM_NAME STREQUAL "Linux" AND NOT CMAKE_CROSSCOMPILING)
  find_program(DT3CONV_DPKG dpkg)
  find_program(DT3CONV_DPKG_SHLIBDEPS dpkg-shlibdeps)
  if(DT3CONV_DPKG AND CMAKE_LIBRARY_ARCHITECTURE AND NOT DEFINED CMAKE_INSTALL_LIBDIR)
    set(CMAKE_INSTALL_LIBDIR lib/${CMAKE_LIBRARY_ARCHITECTURE} CACHE PATH "Object code libraries (lib)")
  endif()
endif()
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

# The programs installed and packaged, and the folders below the prefix that
# anything is installed into.
set(dt3conv_programs dt3conv dt3conv-batch)
set(dt3conv_cmake_dir ${CMAKE_INSTALL_LIBDIR}/cmake/dt3conv)
set(dt3conv_pkgconfig_dir ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
if(WIN32)
  set(dt3conv_install_folders . ${CMAKE_INSTALL_INCLUDEDIR} ${dt3conv_cmake_dir} ${dt3conv_pkgconfig_dir})
else()
  # Where bash-completion, Debian's zsh and fish look for the completions of
  # packages below /usr; zsh elsewhere needs the folder added to its fpath.
  set(dt3conv_bash_completions ${CMAKE_INSTALL_DATADIR}/bash-completion/completions)
  set(dt3conv_zsh_completions ${CMAKE_INSTALL_DATADIR}/zsh/vendor-completions)
  set(dt3conv_fish_completions ${CMAKE_INSTALL_DATADIR}/fish/vendor_completions.d)
  set(dt3conv_install_folders ${CMAKE_INSTALL_BINDIR} ${CMAKE_INSTALL_MANDIR}/man1 ${CMAKE_INSTALL_MANDIR}/man3
      ${CMAKE_INSTALL_DOCDIR}/examples/slurm ${dt3conv_bash_completions} ${dt3conv_zsh_completions}
      ${dt3conv_fish_completions} ${CMAKE_INSTALL_INCLUDEDIR} ${dt3conv_cmake_dir} ${dt3conv_pkgconfig_dir})
endif()

# First of the install rules, of every install whichever its components: the
# folders this install is about to make, for the uninstall target; the last
# rule, at the end of this file, records the files.
install(CODE "set(dt3conv_install_folders \"${dt3conv_install_folders}\")
set(dt3conv_build_dir \"${PROJECT_BINARY_DIR}\")
include(\"${PROJECT_SOURCE_DIR}/cmake/record_folders.cmake\")" ALL_COMPONENTS)
add_custom_target(uninstall COMMAND ${CMAKE_COMMAND} -P ${PROJECT_SOURCE_DIR}/cmake/uninstall.cmake
                  WORKING_DIRECTORY ${PROJECT_BINARY_DIR} VERBATIM)

# The library's manual pages, section 3, and the guides that README.md
# points to, installed beside it.
file(GLOB dt3conv_library_pages RELATIVE ${PROJECT_SOURCE_DIR} CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/doc/*.3)
file(GLOB dt3conv_guides RELATIVE ${PROJECT_SOURCE_DIR} CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/doc/*.md)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/doc/dt3conv.1
             ${PROJECT_SOURCE_DIR}/doc/dt3conv-batch.1 ${dt3conv_library_pages} ${dt3conv_guides}
             ${PROJECT_SOURCE_DIR}/doc/changelog ${PROJECT_SOURCE_DIR}/LICENSE ${PROJECT_SOURCE_DIR}/README.md)
set(made_doc ${PROJECT_BINARY_DIR}/doc)
file(MAKE_DIRECTORY ${made_doc})

# --- The library ---------------------------------------------------------------
# Both libraries are exported as dt3conv::dt3conv, each in a file of its own,
# of which the package's configuration file (cmake/dt3conv-config.cmake.in)
# loads one.
if(WIN32)
  # The DLL beside the programs, where Windows looks for it first.
  set(dt3conv_dll_dir .)
else()
  set(dt3conv_dll_dir ${CMAKE_INSTALL_BINDIR})
endif()
set_target_properties(dt3conv_shared dt3conv_static PROPERTIES EXPORT_NAME dt3conv)
install(TARGETS dt3conv_shared EXPORT dt3conv_shared
        RUNTIME DESTINATION ${dt3conv_dll_dir} COMPONENT library
        # Debian's policy: shared libraries are not executable.
        LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT library NAMELINK_COMPONENT development
                PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ
        ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT development
        INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(TARGETS dt3conv_static EXPORT dt3conv_static
        ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT development
        INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(FILES include/dt3conv.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} COMPONENT development)
foreach(kind shared static)
  install(EXPORT dt3conv_${kind} NAMESPACE dt3conv:: FILE dt3conv-${kind}-targets.cmake
          DESTINATION ${dt3conv_cmake_dir} COMPONENT development)
endforeach()
configure_package_config_file(cmake/dt3conv-config.cmake.in ${PROJECT_BINARY_DIR}/dt3conv-config.cmake
                              INSTALL_DESTINATION ${dt3conv_cmake_dir} NO_SET_AND_CHECK_MACRO)
# A program built against 1.x runs with any later 1.y: the SONAME's number.
write_basic_package_version_file(${PROJECT_BINARY_DIR}/dt3conv-config-version.cmake COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/dt3conv-config.cmake ${PROJECT_BINARY_DIR}/dt3conv-config-version.cmake
        DESTINATION ${dt3conv_cmake_dir} COMPONENT development)

# The pkg-config file. With --static it gives the header's marking of a
# static link (DT3CONV_STATIC: no DLL import on Windows) and what a static
# link needs beyond the library (CMakeLists.txt): on POSIX systems the
# threads, which -pthread gives whatever the C library (glibc 2.34 and later
# holds them, and FindThreads then names nothing), on Windows ntdll. Its
# code makes no run-time use of the C++ library, as the shared library's
# needs show (tests/machinery/runtime_dependencies.sh).
if(WIN32)
  set(dt3conv_libs_private -lntdll)
else()
  set(dt3conv_libs_private -pthread)
endif()
# The file names its prefix relative to its own folder, so that an archive
# unpacked anywhere and an install moved elsewhere still fit; installed below
# /usr it names /usr, whose folders pkg-config leaves out of the flags it
# prints. The prefix is known only when installing (CPack's .deb installs
# below /usr what this build configured for /usr/local).
file(RELATIVE_PATH dt3conv_pc_up /${dt3conv_pkgconfig_dir} /)
string(REGEX REPLACE "/$" "" dt3conv_pc_up "${dt3conv_pc_up}")
set(dt3conv_pc_prefix @dt3conv_pc_prefix@)
configure_file(cmake/dt3conv.pc.in ${PROJECT_BINARY_DIR}/dt3conv.pc.in @ONLY)
install(CODE "if(CMAKE_INSTALL_PREFIX STREQUAL \"/usr\")
  set(dt3conv_pc_prefix /usr)
else()
  set(dt3conv_pc_prefix \"\\\${pcfiledir}/${dt3conv_pc_up}\")
endif()
configure_file(\"${PROJECT_BINARY_DIR}/dt3conv.pc.in\" \"${PROJECT_BINARY_DIR}/pkgconfig/dt3conv.pc\" @ONLY)
file(INSTALL \"${PROJECT_BINARY_DIR}/pkgconfig/dt3conv.pc\" DESTINATION \"\${CMAKE_INSTALL_PREFIX}/${dt3conv_pkgconfig_dir}\")"
        COMPONENT development)

if(WIN32)
  # The programs and their documents side by side, as a Windows folder has
  # them; the library's header, libraries and packages in include/ and lib/.
  install(TARGETS ${dt3conv_programs} RUNTIME DESTINATION . COMPONENT programs)
    install(FILES README.md LICENSE DESTINATION . COMPONENT programs)
  # The guides in doc/, where README.md's links find them.
  install(FILES ${dt3conv_guides} DESTINATION doc COMPONENT programs)
else()
  find_program(DT3CONV_GZIP gzip REQUIRED)
  foreach(page doc/dt3conv.1 doc/dt3conv-batch.1 ${dt3conv_library_pages} doc/changelog README.md ${dt3conv_guides})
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

  install(TARGETS ${dt3conv_programs} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT programs)
  install(FILES ${made_doc}/dt3conv.1.gz ${made_doc}/dt3conv-batch.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1
          COMPONENT programs)
  foreach(page ${dt3conv_library_pages})
    get_filename_component(name ${page} NAME)
    install(FILES ${made_doc}/${name}.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man3 COMPONENT development)
  endforeach()
    install(FILES ${made_doc}/README.md.gz ${made_doc}/changelog.gz ${made_doc}/copyright
          DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT programs)
  # The guides beside README, each compressed as it is.
  foreach(guide ${dt3conv_guides})
    get_filename_component(name ${guide} NAME)
    install(FILES ${made_doc}/${name}.gz DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT programs)
  endforeach()
  # Each Debian package has its own copyright file and changelog, which an
  # install and the archives need once: the library's packages get theirs
  # from parts that only the .deb packages install.
  install(FILES ${made_doc}/changelog.gz ${made_doc}/copyright
          DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/libdt3conv${PROJECT_VERSION_MAJOR} COMPONENT library_debian
          EXCLUDE_FROM_ALL)
  install(FILES ${made_doc}/changelog.gz ${made_doc}/copyright
          DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/libdt3conv-dev COMPONENT development_debian EXCLUDE_FROM_ALL)
    # The job-array script of doc/many-machines.md, run from there.
  install(PROGRAMS examples/slurm/convert-array.sh DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples/slurm
          COMPONENT programs)
  # Each program's completions, named as each shell looks for them.
  foreach(program ${dt3conv_programs})
    install(FILES completion/${program}.bash DESTINATION ${dt3conv_bash_completions} RENAME ${program}
            COMPONENT programs)
    install(FILES completion/${program}.zsh DESTINATION ${dt3conv_zsh_completions} RENAME _${program}
            COMPONENT programs)
    install(FILES completion/${program}.fish DESTINATION ${dt3conv_fish_completions} COMPONENT programs)
  endforeach()
  # The compiler's notes (.comment) are of no use in an installed program
  # or library, and Debian's tools take them out of both libraries.
  find_program(DT3CONV_OBJCOPY NAMES ${CMAKE_OBJCOPY} objcopy)
  if(DT3CONV_OBJCOPY)
    foreach(program ${dt3conv_programs} dt3conv_shared dt3conv_static)
      add_custom_command(TARGET ${program} POST_BUILD
                         COMMAND ${DT3CONV_OBJCOPY} --remove-section=.comment $<TARGET_FILE:${program}> VERBATIM)
    endforeach()
  endif()
endif()

install(CODE "set(dt3conv_build_dir \"${PROJECT_BINARY_DIR}\")
include(\"${PROJECT_SOURCE_DIR}/cmake/record_files.cmake\")" ALL_COMPONENTS)

# --- Packages --------------------------------------------------------------------
set(CPACK_PACKAGE_NAME dt3conv)
set(CPACK_PACKAGE_VENDOR "the dt3conv authors")
set(CPACK_PACKAGE_CONTACT "the dt3conv authors <dt3conv@example.org>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
string(TOLOWER "${CMAKE_SYSTEM_NAME}" system_name)
set(CPACK_PACKAGE_FILE_NAME "dt3conv-${PROJECT_VERSION}-${system_name}-${CMAKE_SYSTEM_PROCESSOR}")
set(CPACK_STRIP_FILES ON)
# One archive of every part but the .deb packages' own documents, and one
# .deb a group of parts: the programs, the runtime and the development
# package (CPACK_PROJECT_CONFIG_FILE, below, chooses for each generator).
set(CPACK_ARCHIVE_COMPONENT_INSTALL ON)
set(CPACK_COMPONENT_INCLUDE_TOPLEVEL_DIRECTORY ON)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL programs library development)
set(CPACK_COMPONENTS_GROUPING ALL_COMPONENTS_IN_ONE)
set(CPACK_COMPONENTS_ALL_DEB programs library library_debian development development_debian)
set(CPACK_COMPONENT_PROGRAMS_GROUP programs)
set(CPACK_COMPONENT_LIBRARY_GROUP runtime)
set(CPACK_COMPONENT_LIBRARY_DEBIAN_GROUP runtime)
set(CPACK_COMPONENT_DEVELOPMENT_GROUP development)
set(CPACK_COMPONENT_DEVELOPMENT_DEBIAN_GROUP development)
set(dt3conv_runtime_package libdt3conv${PROJECT_VERSION_MAJOR})
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_COMPRESSION_TYPE xz)
set(CPACK_DEBIAN_PROGRAMS_PACKAGE_NAME dt3conv)
set(CPACK_DEBIAN_PROGRAMS_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PROGRAMS_DESCRIPTION "${PROJECT_DESCRIPTION}
Two programs. dt3conv reads BASE.dt, a 5-byte header followed by tokens,
and writes BASE.dt3: the same stream with the lead bytes of its packed and
short codes re-encoded. It converts one file per run, in one pass and in
constant memory, about as fast as a plain copy. dt3conv-batch converts many
files in one process, several at once, each exactly as dt3conv does: the
files named, the names read from standard input, or every *.dt file below
a folder. Every failure is reported in one line on standard error, with
exit status 1.")
set(CPACK_DEBIAN_RUNTIME_PACKAGE_NAME ${dt3conv_runtime_package})
set(CPACK_DEBIAN_RUNTIME_PACKAGE_SECTION libs)
set(CPACK_DEBIAN_RUNTIME_DESCRIPTION "library converting .dt token streams into the .dt3 encoding
libdt3conv converts a .dt stream, a 5-byte header followed by tokens, into
the .dt3 encoding, in which the lead bytes of its packed and short codes are
re-encoded: a stream in pieces of any size, a buffer whole, or one file into
another, in constant memory. Its interface is in C, callable from any
language that calls C.
.
This package holds the shared library, which programs load at run time.")
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_NAME libdt3conv-dev)
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_DEPENDS "${dt3conv_runtime_package} (= ${PROJECT_VERSION})")
set(CPACK_DEBIAN_DEVELOPMENT_DESCRIPTION "library converting .dt token streams into the .dt3 encoding - development
libdt3conv converts a .dt stream, a 5-byte header followed by tokens, into
the .dt3 encoding, in which the lead bytes of its packed and short codes are
re-encoded: a stream in pieces of any size, a buffer whole, or one file into
another, in constant memory. Its interface is in C, callable from any
language that calls C.
.
This package holds what programs are built with: the header, the static
library, the link to the shared library, the CMake package
(find_package(dt3conv)), the pkg-config file and the manual page.")

# The runtime package's control files, as Debian's tools make them: the
# symbols its library exports (read from the version script, each with the
# version it came in) and the shlibs line, which dpkg-shlibdeps reads to
# make the dependencies of programs built against it, and the trigger that
# has dpkg update the loader's cache once, in place of ldconfig in scripts.
if(NOT WIN32)
  include(${PROJECT_SOURCE_DIR}/cmake/deb_control.cmake)
endif()

# SHA256SUMS beside the packages, rewritten after each is made.
set(CPACK_POST_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/cmake/checksums.cmake)

if(WIN32)
  set(CPACK_GENERATOR ZIP)
else()
  set(CPACK_GENERATOR TGZ)
  if(DT3CONV_DPKG)
    # dpkg names the architecture of the .deb packages; dpkg-shlibdeps
    # (dpkg-dev) computes their dependencies (cmake/deb_depends.cmake).
    # Without dpkg-shlibdeps each depends on the C library of the newest
    # symbol version its binaries ask for, which the C library is all they
    # need.
    set(CPACK_GENERATOR DEB TGZ)
    if(NOT DT3CONV_DPKG_SHLIBDEPS)
      message(STATUS "No dpkg-shlibdeps (apt-get install dpkg-dev): the .deb's dependency on the C library "
                     "is read from the programs' symbol versions instead")
    endif()
  elseif(CMAKE_SYSTEM_NAME STREQUAL "Linux" AND NOT CMAKE_CROSSCOMPILING)
    message(STATUS "No dpkg: the package target makes the .tar.gz alone, no .deb")
  endif()
endif()
file(GENERATE OUTPUT ${PROJECT_BINARY_DIR}/cpack_project_config.cmake
     CONTENT "set(dt3conv_deb_binaries_programs \"$<TARGET_FILE:dt3conv>;$<TARGET_FILE:dt3conv-batch>\")
set(dt3conv_deb_binaries_runtime \"$<TARGET_FILE:dt3conv_shared>\")
set(dt3conv_dpkg_shlibdeps \"${DT3CONV_DPKG_SHLIBDEPS}\")
set(dt3conv_deb_work \"${PROJECT_BINARY_DIR}/debian/depends\")
include(\"${PROJECT_SOURCE_DIR}/cmake/deb_depends.cmake\")
")
set(CPACK_PROJECT_CONFIG_FILE ${PROJECT_BINARY_DIR}/cpack_project_config.cmake)
include(CPack)
