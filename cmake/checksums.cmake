# Run by cpack after each of its generators (CPACK_POST_BUILD_SCRIPTS):
# writes SHA256SUMS in the package folder, in the format of sha256sum, over
# every package of this version there (the .deb, .tar.gz or .zip files whose
# names start with the package name and version), so that after the last
# generator it lists them all.
cmake_policy(VERSION 3.25)
file(GLOB packages RELATIVE ${CPACK_PACKAGE_DIRECTORY}
     ${CPACK_PACKAGE_DIRECTORY}/${CPACK_PACKAGE_NAME}_${CPACK_PACKAGE_VERSION}_*.deb
     ${CPACK_PACKAGE_DIRECTORY}/${CPACK_PACKAGE_NAME}-${CPACK_PACKAGE_VERSION}-*.tar.gz
     ${CPACK_PACKAGE_DIRECTORY}/${CPACK_PACKAGE_NAME}-${CPACK_PACKAGE_VERSION}-*.zip)
list(SORT packages)
set(sums "")
foreach(package ${packages})
  file(SHA256 ${CPACK_PACKAGE_DIRECTORY}/${package} sum)
  string(APPEND sums "${sum}  ${package}\n")
endforeach()
file(WRITE ${CPACK_PACKAGE_DIRECTORY}/SHA256SUMS.part "${sums}")
file(RENAME ${CPACK_PACKAGE_DIRECTORY}/SHA256SUMS.part ${CPACK_PACKAGE_DIRECTORY}/SHA256SUMS)
