# Installation: `cmake --install` puts the program and its manual page under
# the usual prefix folders.
include(GNUInstallDirs)

# The manual page carries the version of the build it documents.
configure_file(${PROJECT_SOURCE_DIR}/man/mkload.1.in ${PROJECT_BINARY_DIR}/mkload.1 @ONLY)

install(TARGETS mkload RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${PROJECT_BINARY_DIR}/mkload.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
