# Runs inside cpack for the .deb after deb_links.cmake: adds the files Debian wants of every
# package, which belong to the package rather than to the install root (an update archive
# has none of them):
#   /usr/share/doc/<package>/copyright             machine-readable copyright (DEP-5)
#   /usr/share/doc/<package>/changelog.Debian.gz   the package's changelog (gzip -9n)
#   /usr/share/lintian/overrides/<package>         the lintian tags kept, with their reasons
# They are made at build time (cmake/Packaging.cmake, the packaging_documents target).

set(staging "${CPACK_TEMPORARY_DIRECTORY}")
set(from "${CPACK_LUMENOTE_DEB_FILES_DIR}")
set(package "${CPACK_PACKAGE_NAME}")
foreach(pair IN ITEMS "copyright:usr/share/doc/${package}/copyright"
                      "changelog.Debian.gz:usr/share/doc/${package}/changelog.Debian.gz"
                      "lintian-overrides:usr/share/lintian/overrides/${package}")
  string(REPLACE ":" ";" pair "${pair}")
  list(GET pair 0 source)
  list(GET pair 1 target)
  if(NOT EXISTS "${from}/${source}")
    message(FATAL_ERROR "deb_files.cmake: ${from}/${source} is missing (build the project first)")
  endif()
  get_filename_component(folder "${staging}/${target}" DIRECTORY)
  file(MAKE_DIRECTORY "${folder}")
  file(COPY_FILE "${from}/${source}" "${staging}/${target}")
  file(CHMOD "${staging}/${target}" PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
endforeach()
