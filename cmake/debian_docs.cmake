# Run by CPack on its staging folder before it builds a Debian package: puts
# in the files Debian expects beside the program (the copyright file and the
# changelog) and the lintian overrides, all made at configure time in
# CPACK_MKLOAD_DEBIAN_DOCS. The changelog is compressed with gzip -9n (no
# name, no time), so the same text always gives the same bytes; files and
# folders get the same modes whatever the umask.
if(NOT CPACK_GENERATOR STREQUAL "DEB")
  return()
endif()
set(root "${CPACK_TEMPORARY_INSTALL_DIRECTORY}${CPACK_PACKAGING_INSTALL_PREFIX}")
set(docs "${root}/share/doc/${CPACK_PACKAGE_NAME}")
set(overrides "${root}/share/lintian/overrides")
set(readable OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)

file(MAKE_DIRECTORY "${docs}" "${overrides}")
file(CHMOD "${root}/share/doc" "${docs}" "${root}/share/lintian" "${overrides}"
     PERMISSIONS ${readable} OWNER_EXECUTE GROUP_EXECUTE WORLD_EXECUTE)
file(COPY "${CPACK_MKLOAD_DEBIAN_DOCS}/copyright" DESTINATION "${docs}" FILE_PERMISSIONS ${readable})
execute_process(COMMAND gzip -9n -c "${CPACK_MKLOAD_DEBIAN_DOCS}/changelog.Debian"
                OUTPUT_FILE "${docs}/changelog.Debian.gz" RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "gzip failed on ${CPACK_MKLOAD_DEBIAN_DOCS}/changelog.Debian")
endif()
file(CHMOD "${docs}/changelog.Debian.gz" PERMISSIONS ${readable})

file(READ "${CPACK_MKLOAD_DEBIAN_DOCS}/lintian-overrides" text)
file(WRITE "${overrides}/${CPACK_PACKAGE_NAME}" "${text}")
file(CHMOD "${overrides}/${CPACK_PACKAGE_NAME}" PERMISSIONS ${readable})

# Debian's zsh looks for the completion functions of packages in
# vendor-completions; site-functions is the local administrator's.
set(zsh "${root}/share/zsh")
if(EXISTS "${zsh}/site-functions/_${CPACK_PACKAGE_NAME}")
  file(MAKE_DIRECTORY "${zsh}/vendor-completions")
  file(CHMOD "${zsh}/vendor-completions"
       PERMISSIONS ${readable} OWNER_EXECUTE GROUP_EXECUTE WORLD_EXECUTE)
  file(RENAME "${zsh}/site-functions/_${CPACK_PACKAGE_NAME}"
       "${zsh}/vendor-completions/_${CPACK_PACKAGE_NAME}")
  file(REMOVE_RECURSE "${zsh}/site-functions")
endif()
