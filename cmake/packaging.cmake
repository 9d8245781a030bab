# Installation and packaging: `cmake --install` puts the program and its
# manual page under the usual prefix folders, and `cpack` turns the same
# installation into a Debian package.
include(GNUInstallDirs)

# The manual page carries the version of the build it documents.
configure_file(${PROJECT_SOURCE_DIR}/man/mkload.1.in ${PROJECT_BINARY_DIR}/mkload.1 @ONLY)

install(TARGETS mkload RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${PROJECT_BINARY_DIR}/mkload.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

set(MKLOAD_PACKAGE_MAINTAINER "mkload maintainers <maintainers@users.noreply.c-seed-3be798fb.example>"
    CACHE STRING "Maintainer named in the packages")

set(CPACK_PACKAGE_NAME mkload)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT ${MKLOAD_PACKAGE_MAINTAINER})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "convert raw bytes to Motorola S-records")
set(CPACK_PACKAGE_DESCRIPTION
    "mkload turns a block of raw bytes, such as a firmware image, into Motorola
S-record text: S2 data records of at most 25 bytes with a running 24-bit load
address, closed by one S9 record. It checks every read, write and close,
reports every failure with exit status 1 and never leaves a half-written
output file behind.")
set(CPACK_STRIP_FILES ON)
if(WIN32)
  set(CPACK_GENERATOR ZIP)
else()
  set(CPACK_GENERATOR DEB)
endif()

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# dpkg-shlibdeps names exactly the libraries the binary links at run time.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Debian ships manual pages compressed; `cmake --install` leaves them plain.
# (CMake 3.19 or later runs this script.)
set(CPACK_PRE_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/compress_man_pages.cmake)

include(CPack)
