# Settings of one package generator, read by cpack once per generator (CPACK_GENERATOR).

if(CPACK_LUMENOTE_TEST_KEY_REFUSAL)
  message(FATAL_ERROR "${CPACK_LUMENOTE_TEST_KEY_REFUSAL}")
endif()

if(CPACK_GENERATOR STREQUAL "DEB")
  # The install root is a folder of its own, /opt/lumenote-desktop: an update replaces that
  # folder as a whole, which under /usr would mean replacing /usr. The desktop integration
  # is linked into /usr by deb_links.cmake; deb_files.cmake adds Debian's own files.
  set(CPACK_PACKAGING_INSTALL_PREFIX "${CPACK_LUMENOTE_DEB_ROOT}")
  set(CPACK_PRE_BUILD_SCRIPTS "${CPACK_LUMENOTE_DEB_SCRIPTS}")
else()
  # The update archive: the layout itself, under the archive's one top-level folder.
  set(CPACK_PACKAGING_INSTALL_PREFIX "")
endif()
