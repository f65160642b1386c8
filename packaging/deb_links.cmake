# Runs inside cpack for the .deb, after the install root has been staged under
# <staging>/opt/lumenote-desktop and before the package is made: adds the links that expose
# the program, its desktop entry, icons, metadata and manual page at the places the system
# looks (/usr/bin, /usr/share/...). Each link points at the file under /opt (absolute, as between
# top-level folders), so an update that replaces the root keeps them valid.

set(staging "${CPACK_TEMPORARY_DIRECTORY}")
set(root "${CPACK_PACKAGING_INSTALL_PREFIX}")
if(NOT IS_DIRECTORY "${staging}${root}/bin")
  message(FATAL_ERROR "deb_links.cmake: no staged install root at ${staging}${root}")
endif()

file(GLOB_RECURSE exposed RELATIVE "${staging}${root}"
     "${staging}${root}/bin/*"
     "${staging}${root}/share/applications/*.desktop"
     "${staging}${root}/share/icons/*"
     "${staging}${root}/share/metainfo/*.xml"
     "${staging}${root}/share/man/man1/*.1.gz")
if(NOT exposed)
  message(FATAL_ERROR "deb_links.cmake: nothing to link under ${staging}${root}")
endif()
foreach(path IN LISTS exposed)
  get_filename_component(folder "${staging}/usr/${path}" DIRECTORY)
  file(MAKE_DIRECTORY "${folder}")
  file(CREATE_LINK "${root}/${path}" "${staging}/usr/${path}" SYMBOLIC)
endforeach()
