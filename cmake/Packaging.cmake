# The Debian package of lx: the program, its manual page (compressed), its
# bash completion, the copyright file and a changelog (cmake/DebianFiles.cmake
# adds both in the staging tree). `make package` builds it from the release
# tree; `cpack -G DEB` builds it from any configured build tree;
# `make package-check` checks it with lintian.
install(FILES ${PROJECT_SOURCE_DIR}/LICENSE DESTINATION ${CMAKE_INSTALL_DOCDIR} RENAME copyright)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME lx)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "The lx developers")
# Debian wants a name and an address; whoever builds a package for others
# puts theirs here (-DLX_PACKAGE_MAINTAINER=...).
set(LX_PACKAGE_MAINTAINER "The lx developers <dev@lx.example.org>"
    CACHE STRING "Maintainer field of the Debian package: name <address>")
set(CPACK_PACKAGE_CONTACT "${LX_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${LX_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "map of C source files")
set(CPACK_PACKAGE_DESCRIPTION
    "lx reads C source files and writes a map of them: counts of lines, comments and\n"
    "functions, a register of the functions defined, who calls which function, where\n"
    "identifiers are used, the calling sequences of the program as a list or a\n"
    "flowchart, and the source itself with an annotation in front of every line.")
string(JOIN "" CPACK_PACKAGE_DESCRIPTION ${CPACK_PACKAGE_DESCRIPTION})
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION devel)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_PRE_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/cmake/DebianFiles.cmake)
# The library dependencies come from the binary itself where the tool that
# reads them is installed (dpkg-dev); otherwise they are named here.
find_program(LX_DPKG_SHLIBDEPS dpkg-shlibdeps)
if(LX_DPKG_SHLIBDEPS)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
else()
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "libc6, libgcc-s1, libstdc++6")
endif()

set(CPACK_SOURCE_GENERATOR TGZ)
set(CPACK_SOURCE_IGNORE_FILES "/\\\\.git/" "/build[^/]*/")

include(CPack)
