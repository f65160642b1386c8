# Installing and packaging the client (docs/packaging.md).
#
# `cmake --install <build> --prefix <root>` lays out a relocatable install root:
#
#   <root>/bin/lumenote-desktop                                   the program
#   <root>/share/applications/<identifier>.desktop                desktop entry
#   <root>/share/icons/hicolor/<size>/apps/<identifier>.png       icons (32, 128, 256 px)
#   <root>/share/metainfo/<identifier>.metainfo.xml               AppStream metadata
#   <root>/share/doc/lumenote-desktop/README                      what the folder is
#   <root>/share/lumenote-desktop/install-root                    the updater's marker
#   <root>/share/man/man1/lumenote-desktop.1.gz                   manual page
#
# Translations, when the program has them, are installed as
# <root>/share/locale/<language>/LC_MESSAGES/lumenote-desktop.mo; the packaging check takes
# any such catalogue as part of the layout.
#
# The updater takes the folder above the program's `bin` folder for the install root and
# replaces it as a whole, so everything the client owns lives below <root> and nothing in it
# names an absolute install path.
#
# `cmake --build <build> --target package` makes two packages from that layout:
#   lumenote-desktop-<version>-linux-<arch>.tar.gz   the update archive: one top-level folder
#                                                     of the same name holding the layout
#   lumenote-desktop_<version>-<revision>_<debian arch>.deb
#                                                     the layout under /opt/lumenote-desktop,
#                                                     with links to it from /usr (below), and
#                                                     Debian's own files: copyright, changelog,
#                                                     lintian overrides (packaging/deb_files.cmake)
#
# Everything here belongs to the install component `client`; the packages hold that
# component alone, so install rules added elsewhere for other components stay out of them.

if(NOT LUMENOTE_GTK)
  return()  # no client to install
endif()

# --- names -----------------------------------------------------------------------------------

# The product and package names are read from the program's own configuration, so the desktop
# entry and the metadata always show what the window shows.
set(shell_config_header ${PROJECT_SOURCE_DIR}/src/core/config/shell_config.h)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${shell_config_header})
file(STRINGS ${shell_config_header} name_lines ENCODING UTF-8 REGEX "k(Product|Package)Name = \"")
foreach(line IN LISTS name_lines)
  if(line MATCHES "kProductName = \"([^\"]+)\"")
    set(LUMENOTE_PRODUCT_NAME "${CMAKE_MATCH_1}")
  elseif(line MATCHES "kPackageName = \"([^\"]+)\"")
    set(LUMENOTE_PACKAGE_NAME "${CMAKE_MATCH_1}")
  endif()
endforeach()
if(NOT LUMENOTE_PRODUCT_NAME OR NOT LUMENOTE_PACKAGE_NAME)
  message(FATAL_ERROR "Packaging: kProductName or kPackageName not found in ${shell_config_header}")
endif()

set(LUMENOTE_PACKAGE_VENDOR "Lumenote" CACHE STRING
    "Publisher named in the packages and the AppStream metadata")
set(LUMENOTE_PACKAGE_MAINTAINER "Lumenote maintainers <packages@example.com>" CACHE STRING
    "Maintainer field of the .deb package (name <e-mail>)")
# The date of the release in the AppStream metadata; by default the day of configuring, or the
# day of SOURCE_DATE_EPOCH when that is set, so a reproducible build gets a fixed date.
if(NOT LUMENOTE_RELEASE_DATE)
  string(TIMESTAMP LUMENOTE_RELEASE_DATE "%Y-%m-%d" UTC)
endif()
if(NOT LUMENOTE_RELEASE_DATE MATCHES "^([0-9][0-9][0-9][0-9])-([01][0-9])-([0-3][0-9])$")
  message(FATAL_ERROR "LUMENOTE_RELEASE_DATE must be a date YYYY-MM-DD (got \"${LUMENOTE_RELEASE_DATE}\")")
endif()
# The copyright year, and the date in the form of a Debian changelog (RFC 2822, the weekday by
# Sakamoto's rule), both from the release date, so the package says the same whenever it is
# rebuilt from the same settings.
set(LUMENOTE_COPYRIGHT_YEAR ${CMAKE_MATCH_1})
set(day_text ${CMAKE_MATCH_3})
string(REGEX REPLACE "^0" "" month "${CMAKE_MATCH_2}")
string(REGEX REPLACE "^0" "" day "${day_text}")
set(year ${LUMENOTE_COPYRIGHT_YEAR})
if(month LESS 3)
  math(EXPR year "${year} - 1")
endif()
set(month_offsets 0 3 2 5 0 3 5 1 4 6 2 4)
set(month_names Jan Feb Mar Apr May Jun Jul Aug Sep Oct Nov Dec)
set(weekday_names Sun Mon Tue Wed Thu Fri Sat)
math(EXPR month_index "${month} - 1")
list(GET month_offsets ${month_index} month_offset)
list(GET month_names ${month_index} month_name)
math(EXPR weekday "(${year} + ${year} / 4 - ${year} / 100 + ${year} / 400 + ${month_offset} + ${day}) % 7")
list(GET weekday_names ${weekday} weekday_name)
set(LUMENOTE_CHANGELOG_DATE
    "${weekday_name}, ${day_text} ${month_name} ${LUMENOTE_COPYRIGHT_YEAR} 00:00:00 +0000")
# X11 window class: GTK 4 names both parts of WM_CLASS after the program's file name
# ("lumenote-desktop", "lumenote-desktop"), the same when started through the .deb's
# /usr/bin link. On Wayland the window carries the application identifier, which the desktop
# entry's file name matches.
set(LUMENOTE_WM_CLASS ${LUMENOTE_PACKAGE_NAME})

# Architecture in the archive's name as `uname -m` gives it (x86_64, aarch64, ...).
set(LUMENOTE_PACKAGE_ARCH ${CMAKE_SYSTEM_PROCESSOR})
set(LUMENOTE_ARCHIVE_NAME ${LUMENOTE_PACKAGE_NAME}-${PROJECT_VERSION}-linux-${LUMENOTE_PACKAGE_ARCH})
# Where the .deb puts the install root.
set(LUMENOTE_DEB_ROOT /opt/${LUMENOTE_PACKAGE_NAME})

# --- generated files -------------------------------------------------------------------------

set(packaging_dir ${PROJECT_BINARY_DIR}/packaging)
set(desktop_file ${packaging_dir}/${LUMENOTE_APP_IDENTIFIER}.desktop)
set(metainfo_file ${packaging_dir}/${LUMENOTE_APP_IDENTIFIER}.metainfo.xml)
configure_file(${PROJECT_SOURCE_DIR}/packaging/lumenote-desktop.desktop.in ${desktop_file} @ONLY)
configure_file(${PROJECT_SOURCE_DIR}/packaging/lumenote-desktop.metainfo.xml.in ${metainfo_file}
               @ONLY)
configure_file(${PROJECT_SOURCE_DIR}/packaging/README.in ${packaging_dir}/README @ONLY)
configure_file(${PROJECT_SOURCE_DIR}/packaging/install-root.in ${packaging_dir}/install-root @ONLY)
configure_file(${PROJECT_SOURCE_DIR}/packaging/lumenote-desktop.1.in ${packaging_dir}/${LUMENOTE_PACKAGE_NAME}.1
               @ONLY)
# Debian's own files, which only the .deb carries (packaging/deb_files.cmake puts them in).
set(LUMENOTE_DEB_REVISION 1)
set(deb_files_dir ${packaging_dir}/deb)
configure_file(${PROJECT_SOURCE_DIR}/packaging/copyright.in ${deb_files_dir}/copyright @ONLY)
configure_file(${PROJECT_SOURCE_DIR}/packaging/changelog.Debian.in ${deb_files_dir}/changelog.Debian @ONLY)
configure_file(${PROJECT_SOURCE_DIR}/packaging/lintian-overrides.in ${deb_files_dir}/lintian-overrides @ONLY)
# Compressed as Debian's tools do it: the most, without the file's name or time (gzip -9n), so
# the same input always gives the same bytes.
find_program(LUMENOTE_GZIP gzip REQUIRED)
set(manual_page ${packaging_dir}/${LUMENOTE_PACKAGE_NAME}.1.gz)
add_custom_command(OUTPUT ${manual_page} ${deb_files_dir}/changelog.Debian.gz
                   COMMAND ${LUMENOTE_GZIP} -9nkf ${packaging_dir}/${LUMENOTE_PACKAGE_NAME}.1
                   COMMAND ${LUMENOTE_GZIP} -9nkf ${deb_files_dir}/changelog.Debian
                   DEPENDS ${packaging_dir}/${LUMENOTE_PACKAGE_NAME}.1 ${deb_files_dir}/changelog.Debian
                   COMMENT "Compressing the manual page and the Debian changelog")
add_custom_target(packaging_documents ALL DEPENDS ${manual_page} ${deb_files_dir}/changelog.Debian.gz)

# --- install rules ---------------------------------------------------------------------------

# Fixed folder names, not GNUInstallDirs: the updater looks for `bin`, and the root holds one
# program, no libraries.
# A build with the test key that is not a test build never gets this far (BuildSettings.cmake);
# should its cache be edited by hand, installing refuses it too, before anything is copied.
if(LUMENOTE_USES_TEST_KEY AND NOT LUMENOTE_ALLOW_TEST_KEY)
  install(CODE "message(FATAL_ERROR [=[${LUMENOTE_TEST_KEY_REFUSAL}]=])" COMPONENT client)
endif()
install(TARGETS lumenote-desktop RUNTIME DESTINATION bin COMPONENT client)
# A stripped program (the packages, `cmake --install --strip`) also loses the compilers' names
# in its .comment section, as Debian's dh_strip does (lintian: binary-has-unneeded-section).
install(CODE "
  set(program \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/bin/${LUMENOTE_PACKAGE_NAME}\")
  if(CMAKE_INSTALL_DO_STRIP AND EXISTS \"\${program}\" AND NOT IS_SYMLINK \"\${program}\")
    execute_process(COMMAND \"${CMAKE_OBJCOPY}\" --remove-section=.comment \"\${program}\"
                    COMMAND_ERROR_IS_FATAL ANY)
  endif()" COMPONENT client)
install(FILES ${desktop_file} DESTINATION share/applications COMPONENT client)
install(FILES ${metainfo_file} DESTINATION share/metainfo COMPONENT client)
# The icon-theme folder made by cmake/Icons.cmake (the `icons` target, built by default).
install(DIRECTORY ${LUMENOTE_ICON_DIR}/hicolor DESTINATION share/icons COMPONENT client
        FILES_MATCHING PATTERN "${LUMENOTE_APP_IDENTIFIER}.png")
install(FILES ${packaging_dir}/README DESTINATION share/doc/${LUMENOTE_PACKAGE_NAME}
        COMPONENT client)
# The marker that lets the updater replace this root (core/updater/platform.h): a root without
# it, or a shared prefix such as /usr/local even with it, is never replaced.
install(FILES ${packaging_dir}/install-root DESTINATION share/${LUMENOTE_PACKAGE_NAME}
        COMPONENT client)
install(FILES ${manual_page} DESTINATION share/man/man1 COMPONENT client)

# --- packages --------------------------------------------------------------------------------

set(CPACK_PACKAGE_NAME ${LUMENOTE_PACKAGE_NAME})
set(CPACK_PACKAGE_VENDOR "${LUMENOTE_PACKAGE_VENDOR}")
set(CPACK_PACKAGE_CONTACT "${LUMENOTE_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${LUMENOTE_PRODUCT_NAME}: write and illustrate Xiaohongshu posts with AI")
# The long description; the .deb puts the summary above it as its first line.
set(CPACK_PACKAGE_DESCRIPTION
"The desktop client of a hosted web application that writes Xiaohongshu posts
and generates their images. One window shows the service's page and lends it a
few native abilities behind access checks: reading a public note from a share
link, taking images dropped onto the window, and installing signed updates of
the client.")
set(CPACK_PACKAGE_HOMEPAGE_URL "${LUMENOTE_SERVICE_ORIGIN}")
set(CPACK_PACKAGE_FILE_NAME ${LUMENOTE_ARCHIVE_NAME})
set(CPACK_GENERATOR TGZ DEB)
set(CPACK_INSTALL_CMAKE_PROJECTS "${PROJECT_BINARY_DIR};${PROJECT_NAME};client;/")
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGE_CHECKSUM SHA256)
# The archive: <name>/bin/..., <name>/share/... with no "./" before the folder's name.
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_RELEASE ${LUMENOTE_DEB_REVISION})
set(CPACK_DEBIAN_PACKAGE_SECTION graphics)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
# Shared-library dependencies are worked out by dpkg-shlibdeps (dpkg-dev) from the program;
# without it, the libraries the program links, by their Debian 12 package names.
find_program(LUMENOTE_DPKG_SHLIBDEPS dpkg-shlibdeps)
if(LUMENOTE_DPKG_SHLIBDEPS)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  # Libraries opened when a call first needs them, not at start (core/base/shared_library.h):
  # dpkg-shlibdeps does not see them, so they are named here.
  set(CPACK_DEBIAN_PACKAGE_DEPENDS
      "ca-certificates, libcurl4, libssl3, libsodium23, libarchive13, libmodest0, libplist3")
else()
  set(CPACK_DEBIAN_PACKAGE_DEPENDS
      "ca-certificates, libgtk-4-1, libwebkitgtk-6.0-4, libjavascriptcoregtk-6.0-1, libglib2.0-0, \
libgdk-pixbuf-2.0-0, libsoup-3.0-0, libcurl4, libssl3, libsodium23, libarchive13, libplist3, libicu72, \
libmodest0, libx11-6, libstdc++6")
endif()
# pkexec: an update of a root that the user may not write (/opt/...) asks for an administrator;
# the WebP loader: WebP images dropped onto the window.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "pkexec, webp-pixbuf-loader")
# Per generator: the .deb's root, its links from /usr and Debian's own files
# (packaging/cpack_options.cmake).
set(CPACK_LUMENOTE_DEB_ROOT ${LUMENOTE_DEB_ROOT})
set(CPACK_LUMENOTE_DEB_SCRIPTS ${PROJECT_SOURCE_DIR}/packaging/deb_links.cmake
    ${PROJECT_SOURCE_DIR}/packaging/deb_files.cmake)
set(CPACK_LUMENOTE_DEB_FILES_DIR ${deb_files_dir})
# Packages of a build with the test key are refused (cpack_options.cmake) unless allowed.
if(LUMENOTE_USES_TEST_KEY AND NOT LUMENOTE_ALLOW_TEST_KEY)
  set(CPACK_LUMENOTE_TEST_KEY_REFUSAL "${LUMENOTE_TEST_KEY_REFUSAL}")
endif()
set(CPACK_PROJECT_CONFIG_FILE ${PROJECT_SOURCE_DIR}/packaging/cpack_options.cmake)

# `package_source` would otherwise pack the build folders and the repository's history.
set(CPACK_SOURCE_GENERATOR TGZ)
set(CPACK_SOURCE_PACKAGE_FILE_NAME ${LUMENOTE_PACKAGE_NAME}-${PROJECT_VERSION}-source)
set(CPACK_SOURCE_IGNORE_FILES "/\\\\.git/" "/build/" "/\\\\.cache/")

include(CPack)

# --- test ------------------------------------------------------------------------------------

if(LUMENOTE_TESTS AND LUMENOTE_GTK)
  enable_testing()
  # Installs into a temporary root, checks the layout and its metadata, moves the root and
  # checks that the program still finds everything; packs the update archive and checks its
  # shape. Needs the client built (the `all` target).
  add_test(NAME packaging_layout
           COMMAND bash ${PROJECT_SOURCE_DIR}/packaging/check_install.sh
                   ${PROJECT_BINARY_DIR} ${LUMENOTE_APP_IDENTIFIER} ${PROJECT_VERSION}
                   ${LUMENOTE_ARCHIVE_NAME})
  set_tests_properties(packaging_layout PROPERTIES LABELS packaging TIMEOUT 120)
  # Packs the .deb and checks its files and lintian's verdict (every tag shown, none but the
  # overridden ones allowed). Optimised builds only: packages are made from those, and a Debug
  # build lacks the hardening that lintian asks for (_FORTIFY_SOURCE needs the optimiser).
  if(NOT CMAKE_BUILD_TYPE STREQUAL "Debug")
    set(deb_file_name ${LUMENOTE_PACKAGE_NAME}_${PROJECT_VERSION}-${LUMENOTE_DEB_REVISION})
    execute_process(COMMAND dpkg --print-architecture OUTPUT_VARIABLE deb_arch
                    OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE deb_arch_status)
    if(deb_arch_status EQUAL 0)
      add_test(NAME packaging_lintian
               COMMAND bash ${PROJECT_SOURCE_DIR}/packaging/check_deb.sh ${PROJECT_BINARY_DIR}
                       ${LUMENOTE_PACKAGE_NAME} ${deb_file_name}_${deb_arch}.deb)
      set_tests_properties(packaging_lintian PROPERTIES LABELS packaging TIMEOUT 120)
    endif()
  endif()
endif()
