# The control files of the runtime package, libdt3conv1, made at configure
# time into debian/ in the build folder (included by cmake/install.cmake):
# - symbols: each symbol of the version script (dt3conv_symbols) at
#   the package version that brought its version node, so that a program
#   built against the library depends on the oldest package that has every
#   symbol it uses;
# - shlibs: the same for tools that read only shlibs, at this version;
# - triggers: dpkg's ldconfig trigger, which updates the loader's cache once
#   after the packages of a run are unpacked.
# CPack's own shlibs and ldconfig scripts stay off (cmake/deb_depends.cmake).
cmake_policy(VERSION 3.25)

# The package version each version node came in.
set(dt3conv_node_version_DT3CONV_1.0 1.1.0)

set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${dt3conv_symbols})
file(READ ${dt3conv_symbols} script)
# Comments out; then each node, "NAME { global: a; b; local: *; };".
string(REGEX REPLACE "/\\*([^*]|\\*+[^*/])*\\*+/" "" script "${script}")
string(REGEX REPLACE "#[^\n]*" "" script "${script}")
# (Its semicolons would split the lists below.)
string(REPLACE ";" " " script "${script}")
string(REGEX MATCHALL "[A-Za-z0-9_.]+[ \t\n]*{[^}]*}" nodes "${script}")
if(NOT nodes)
  message(FATAL_ERROR "${dt3conv_symbols}: no version node found")
endif()
set(soname libdt3conv.so.${PROJECT_VERSION_MAJOR})
set(symbols "${soname} ${dt3conv_runtime_package} #MINVER#\n* Build-Depends-Package: libdt3conv-dev\n")
foreach(node ${nodes})
  string(REGEX MATCH "^[A-Za-z0-9_.]+" name "${node}")
  if(NOT DEFINED dt3conv_node_version_${name})
    message(FATAL_ERROR "${dt3conv_symbols}: version node ${name} is new: "
                        "name the package version it comes in (dt3conv_node_version_${name} in ${CMAKE_CURRENT_LIST_FILE})")
  endif()
  set(since ${dt3conv_node_version_${name}})
  string(APPEND symbols " ${name}@${name} ${since}\n")
  # The names between "global:" and "local:" (or the node's end).
  string(REGEX REPLACE "^[^{]*{" "" body "${node}")
  string(REGEX REPLACE "}$" "" body "${body}")
  string(REGEX REPLACE "local:.*" "" body "${body}")
  string(REGEX REPLACE "global:" "" body "${body}")
  string(REGEX MATCHALL "[A-Za-z_][A-Za-z0-9_]*" names "${body}")
  list(SORT names)
  foreach(symbol ${names})
    string(APPEND symbols " ${symbol}@${name} ${since}\n")
  endforeach()
endforeach()
set(dt3conv_debian_dir ${PROJECT_BINARY_DIR}/debian)
file(WRITE ${dt3conv_debian_dir}/runtime/symbols "${symbols}")
file(WRITE ${dt3conv_debian_dir}/runtime/shlibs
     "libdt3conv ${PROJECT_VERSION_MAJOR} ${dt3conv_runtime_package} (>= ${PROJECT_VERSION})\n")
file(WRITE ${dt3conv_debian_dir}/runtime/triggers "activate-noawait ldconfig\n")
set(CPACK_DEBIAN_RUNTIME_PACKAGE_CONTROL_EXTRA
    ${dt3conv_debian_dir}/runtime/symbols ${dt3conv_debian_dir}/runtime/shlibs ${dt3conv_debian_dir}/runtime/triggers)
set(CPACK_DEBIAN_RUNTIME_PACKAGE_CONTROL_STRICT_PERMISSION ON)
