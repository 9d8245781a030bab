# Installation and packaging: `cmake --install` puts the program, its
# manual page, the shell completion and the CMake package under the usual
# prefix folders, and `cpack` turns the same installation into a Debian
# package; the Windows build installs into one folder, which `cpack` zips.
include(GNUInstallDirs)

# The manual page carries the version of the build it documents.
configure_file(${PROJECT_SOURCE_DIR}/man/mkload.1.in ${PROJECT_BINARY_DIR}/mkload.1 @ONLY)

if(WIN32)
  # A zip to unpack anywhere: the program, the README, the licence and the
  # manual page as text, side by side in one folder.
  find_program(MKLOAD_GROFF groff REQUIRED)
  add_custom_command(
    OUTPUT ${PROJECT_BINARY_DIR}/mkload.txt
    COMMAND ${CMAKE_COMMAND} -DGROFF=${MKLOAD_GROFF} -DPAGE=${PROJECT_BINARY_DIR}/mkload.1
            -DTEXT=${PROJECT_BINARY_DIR}/mkload.txt -P ${CMAKE_CURRENT_LIST_DIR}/render_man_page.cmake
    DEPENDS ${PROJECT_BINARY_DIR}/mkload.1 ${CMAKE_CURRENT_LIST_DIR}/render_man_page.cmake
    VERBATIM)
  add_custom_target(man_page_text ALL DEPENDS ${PROJECT_BINARY_DIR}/mkload.txt)
  install(TARGETS mkload RUNTIME DESTINATION .)
  install(FILES ${PROJECT_SOURCE_DIR}/README.md ${PROJECT_BINARY_DIR}/mkload.txt DESTINATION .)
  install(FILES ${PROJECT_SOURCE_DIR}/LICENSE DESTINATION . RENAME LICENSE.txt)
else()
  install(TARGETS mkload EXPORT mkloadTargets RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  install(FILES ${PROJECT_BINARY_DIR}/mkload.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

  # Shell completion, where each shell looks under a prefix: bash-completion's
  # loader and fish in XDG_DATA_DIRS, zsh in its site-functions (the Debian
  # package moves zsh's to vendor-completions, where Debian's zsh looks).
  set(completion ${PROJECT_SOURCE_DIR}/completion)
  install(FILES ${completion}/mkload.bash RENAME mkload
          DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions)
  install(FILES ${completion}/_mkload DESTINATION ${CMAKE_INSTALL_DATADIR}/zsh/site-functions)
  install(FILES ${completion}/mkload.fish DESTINATION ${CMAKE_INSTALL_DATADIR}/fish/vendor_completions.d)

  # The CMake package for firmware builds: find_package(mkload 1.5) gives
  # mkload::mkload and mkload_add_records (cmake/mkloadConfig.cmake). mkload
  # runs on the build machine whatever the firmware is for, so the version
  # file does not compare pointer sizes, and the package lies in lib/cmake,
  # where a cross-build looks whatever library architecture it names (the
  # multiarch lib/<triple>/cmake only for its own).
  include(CMakePackageConfigHelpers)
  set(package_dir lib/cmake/mkload)
  write_basic_package_version_file(${PROJECT_BINARY_DIR}/mkloadConfigVersion.cmake
                                   COMPATIBILITY SameMajorVersion ARCH_INDEPENDENT)
  configure_file(${CMAKE_CURRENT_LIST_DIR}/mkloadConfig.cmake ${PROJECT_BINARY_DIR}/mkloadConfig.cmake
                 COPYONLY)
  install(EXPORT mkloadTargets NAMESPACE mkload:: DESTINATION ${package_dir})
  install(FILES ${PROJECT_BINARY_DIR}/mkloadConfig.cmake ${PROJECT_BINARY_DIR}/mkloadConfigVersion.cmake
          DESTINATION ${package_dir})
  # The build folder is a package too, for a superbuild that uses mkload
  # without installing it: -Dmkload_DIR=<this build folder>.
  export(EXPORT mkloadTargets NAMESPACE mkload:: FILE ${PROJECT_BINARY_DIR}/mkloadTargets.cmake)
endif()

# Whoever ships a package names themselves here. The default names the
# project, at an address under the reserved .invalid domain that can reach
# nobody by mistake.
set(MKLOAD_PACKAGE_MAINTAINER "The mkload authors <mkload@mkload.invalid>"
    CACHE STRING "Maintainer named in the packages: Name <address>")

# Packages of one commit carry the same dates whenever and wherever they are
# built: those of the commit, unless SOURCE_DATE_EPOCH is set already.
if(DEFINED ENV{SOURCE_DATE_EPOCH})
  set(MKLOAD_SOURCE_DATE_EPOCH $ENV{SOURCE_DATE_EPOCH})
else()
  find_package(Git QUIET)
  if(Git_FOUND)
    execute_process(COMMAND ${GIT_EXECUTABLE} log -1 --format=%ct
                    WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
                    OUTPUT_VARIABLE MKLOAD_SOURCE_DATE_EPOCH OUTPUT_STRIP_TRAILING_WHITESPACE
                    RESULT_VARIABLE git_status ERROR_QUIET)
    execute_process(COMMAND ${GIT_EXECUTABLE} rev-parse --absolute-git-dir
                    WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
                    OUTPUT_VARIABLE git_dir OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
    if(NOT git_status EQUAL 0)
      set(MKLOAD_SOURCE_DATE_EPOCH "")
    elseif(EXISTS "${git_dir}/logs/HEAD")
      # A new commit configures again, for its date.
      set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${git_dir}/logs/HEAD")
    endif()
  endif()
endif()
if(NOT MKLOAD_SOURCE_DATE_EPOCH MATCHES "^[0-9]+$")
  message(STATUS "No git commit and no SOURCE_DATE_EPOCH: packages carry the time they are built")
  string(TIMESTAMP MKLOAD_SOURCE_DATE_EPOCH "%s" UTC)
endif()

set(CPACK_PACKAGE_NAME mkload)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT ${MKLOAD_PACKAGE_MAINTAINER})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "convert raw bytes to Motorola S-records")
set(CPACK_PACKAGE_DESCRIPTION
    "mkload turns a block of raw bytes, such as a firmware image, into Motorola
S-record text placed at a given load address: data records of at most 25
bytes, S2 records up to address FFFFFF and S3 records above it, closed by one
end record. It checks every read, write and close, reports every failure with
exit status 1 and never leaves a half-written output file behind.")
set(CPACK_STRIP_FILES ON)
# Folders in the package get the same modes whatever the umask of the build.
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ
    GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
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
# The package also carries the licence as a machine-readable copyright file,
# a Debian changelog and its lintian overrides. (CMake 3.19 or later runs
# these scripts.)
set(CPACK_PRE_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/compress_man_pages.cmake
    ${CMAKE_CURRENT_LIST_DIR}/debian_docs.cmake)
set(CPACK_MKLOAD_DEBIAN_DOCS ${PROJECT_BINARY_DIR}/debian)
# cpack reads SOURCE_DATE_EPOCH for the times inside the package.
set(CPACK_PROJECT_CONFIG_FILE ${PROJECT_BINARY_DIR}/debian/cpack_project_config.cmake)

file(READ ${PROJECT_SOURCE_DIR}/LICENSE license)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/LICENSE)
if(NOT license MATCHES "\nCopyright \\(c\\) ([^\n]+)\n\n(.*[^\n])\n*$")
  message(FATAL_ERROR "LICENSE: no copyright line followed by the licence text")
endif()
set(copyright_holders ${CMAKE_MATCH_1})
# In a copyright file the licence text is indented by one space and an empty
# line is a lone full stop.
string(REPLACE "\n\n" "\n.\n" license_text "${CMAKE_MATCH_2}")
string(REPLACE "\n" "\n " license_text " ${license_text}")
file(CONFIGURE OUTPUT ${CPACK_MKLOAD_DEBIAN_DOCS}/copyright @ONLY CONTENT
"Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/
Upstream-Name: mkload

Files: *
Copyright: @copyright_holders@
License: Expat
@license_text@
")

# string(TIMESTAMP) gives the time of SOURCE_DATE_EPOCH where it is set.
set(saved_epoch "$ENV{SOURCE_DATE_EPOCH}")
set(ENV{SOURCE_DATE_EPOCH} ${MKLOAD_SOURCE_DATE_EPOCH})
string(TIMESTAMP changelog_date "%a, %d %b %Y %H:%M:%S +0000" UTC)
set(ENV{SOURCE_DATE_EPOCH} "${saved_epoch}")
file(CONFIGURE OUTPUT ${CPACK_MKLOAD_DEBIAN_DOCS}/changelog.Debian @ONLY CONTENT
"mkload (@PROJECT_VERSION@-@CPACK_DEBIAN_PACKAGE_RELEASE@) unstable; urgency=medium

  * Upstream release @PROJECT_VERSION@, packaged by CPack.

 -- @MKLOAD_PACKAGE_MAINTAINER@  @changelog_date@
")

# What lintian reports and is meant, each with its reason.
set(lintian_overrides
    "# Built by the project, not uploaded to Debian: no bug report asked for the package.
mkload: initial-upload-closes-no-bugs [usr/share/doc/mkload/changelog.Debian.gz:1]
")
if(MKLOAD_LINTIAN_STATIC_TAG)
  string(APPEND lintian_overrides
         "# Linked statically on purpose: a small conversion need not wait for the dynamic loader.
mkload: ${MKLOAD_LINTIAN_STATIC_TAG} [usr/bin/mkload]
")
endif()
file(CONFIGURE OUTPUT ${CPACK_MKLOAD_DEBIAN_DOCS}/lintian-overrides @ONLY CONTENT "${lintian_overrides}")

# A zip stores its times as local time too: in UTC, the same in any zone.
file(CONFIGURE OUTPUT ${CPACK_PROJECT_CONFIG_FILE} @ONLY CONTENT
"set(ENV{SOURCE_DATE_EPOCH} @MKLOAD_SOURCE_DATE_EPOCH@)
set(ENV{TZ} UTC)
")

include(CPack)
