# Run by CPack (CPACK_PRE_BUILD_SCRIPTS) in the staging tree of the Debian
# package, before the package is made: the manual page is compressed, and
# the changelog that Debian asks of every package is written beside the
# copyright file, compressed the same way. `make install` leaves both alone.
# gzip -n keeps names and times out of the files, so that the same sources
# give the same package (with SOURCE_DATE_EPOCH set, the same date too).
if(NOT CPACK_GENERATOR STREQUAL "DEB")  # the source package, say
  return()
endif()
set(staging "${CPACK_TEMPORARY_INSTALL_DIRECTORY}${CPACK_PACKAGING_INSTALL_PREFIX}")
if(NOT EXISTS "${staging}/share/man/man1/lx.1")
  message(FATAL_ERROR "no manual page in the staging tree ${staging}")
endif()

string(TIMESTAMP changelog_date "%a, %d %b %Y %H:%M:%S +0000" UTC)
set(changelog "${staging}/share/doc/${CPACK_PACKAGE_NAME}/changelog")
file(WRITE "${changelog}"
     "${CPACK_PACKAGE_NAME} (${CPACK_PACKAGE_VERSION}) unstable; urgency=medium\n\n"
     "  * Built with CPack from the sources of lx ${CPACK_PACKAGE_VERSION}.\n\n"
     " -- ${CPACK_DEBIAN_PACKAGE_MAINTAINER}  ${changelog_date}\n")

foreach(file "${staging}/share/man/man1/lx.1" "${changelog}")
  execute_process(COMMAND gzip -9nf "${file}" RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "gzip failed on ${file}")
  endif()
endforeach()
