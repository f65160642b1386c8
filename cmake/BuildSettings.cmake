# Warnings, sanitizers and the build-time settings that end up in ShellConfig.

add_library(lumenote_warnings INTERFACE)
target_compile_options(lumenote_warnings INTERFACE
  -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor -Wold-style-cast -Wcast-align
  -Wunused -Woverloaded-virtual -Wconversion -Wsign-conversion -Wnull-dereference
  -Wdouble-promotion -Wformat=2 -Wimplicit-fallthrough)
if(LUMENOTE_WERROR)
  target_compile_options(lumenote_warnings INTERFACE -Werror)
  # GCC 12 at -O2/-O3 reports these inside libstdc++'s own inlined code (false positives).
  target_compile_options(lumenote_warnings INTERFACE
    "$<$<AND:$<CXX_COMPILER_ID:GNU>,$<NOT:$<CONFIG:Debug>>>:-Wno-error=restrict;-Wno-error=null-dereference>")
endif()

if(LUMENOTE_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=all)
  add_link_options(-fsanitize=address,undefined)
endif()
if(LUMENOTE_TSAN)
  # The runtimes of the two sanitizers cannot share one process.
  if(LUMENOTE_SANITIZE)
    message(FATAL_ERROR "LUMENOTE_TSAN and LUMENOTE_SANITIZE cannot be combined")
  endif()
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
endif()

# --- Build-time settings -------------------------------------------------------------------
set(LUMENOTE_SERVICE_ORIGIN "https://app.example.com" CACHE STRING
  "HTTPS origin (scheme and host, no path) of the hosted web application")
set(LUMENOTE_APP_IDENTIFIER "com.example.lumenote.desktop" CACHE STRING
  "Reverse-domain application identifier (data folders, bundle)")
# The default is a TEST key (docs/configuration.md): its secret half is tests/data/keys/test.key,
# published with the source, so a real release must set its own key.
set(LUMENOTE_UPDATER_PUBLIC_KEY
  "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgM0I2MzBBQkM5N0JERjIxMApSV1FROHIyWHZBcGpPeWx2MWJMVnJQRnpGNmdMSUNUZTMwRzI2MXNjMmFha2hDR0pBQkNTR3Y4Nwo=" CACHE STRING
  "minisign public key that update archives are verified against (base64 text of the key file)")

# The test key's secret half is public, so a build carrying it accepts updates signed by anyone.
# Release builds refuse it outright and packaging refuses it (packaging/cpack_options.cmake),
# unless a test build says so explicitly (the presets do).
set(LUMENOTE_TEST_UPDATER_PUBLIC_KEY
  "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgM0I2MzBBQkM5N0JERjIxMApSV1FROHIyWHZBcGpPeWx2MWJMVnJQRnpGNmdMSUNUZTMwRzI2MXNjMmFha2hDR0pBQkNTR3Y4Nwo=")
option(LUMENOTE_ALLOW_TEST_KEY
  "Allow a release or package build with the public test key (test builds only)" OFF)
set(LUMENOTE_USES_TEST_KEY OFF)
if(LUMENOTE_UPDATER_PUBLIC_KEY STREQUAL LUMENOTE_TEST_UPDATER_PUBLIC_KEY)
  set(LUMENOTE_USES_TEST_KEY ON)
endif()
set(LUMENOTE_TEST_KEY_REFUSAL
  "LUMENOTE_UPDATER_PUBLIC_KEY is the public test key, whose secret half is published with the \
source: a client built with it installs updates signed by anyone. Set the release key \
(LUMENOTE_UPDATER_PUBLIC_KEY: the key file in base64, docs/release.md), or, for a test \
build only, -DLUMENOTE_ALLOW_TEST_KEY=ON.")
if(LUMENOTE_USES_TEST_KEY AND NOT LUMENOTE_ALLOW_TEST_KEY
   AND CMAKE_BUILD_TYPE MATCHES "^(Release|RelWithDebInfo|MinSizeRel)$")
  message(FATAL_ERROR "${LUMENOTE_TEST_KEY_REFUSAL}")
endif()

set(LUMENOTE_UPDATE_ENDPOINTS "" CACHE STRING
  "Update servers (a CMake list of https URLs with {{target}}, {{arch}}, {{current_version}}, \
{{bundle_type}}); empty: /downloads/latest-{{target}}-{{arch}}.json on the service origin")

set(LUMENOTE_BUNDLE_TYPE "" CACHE STRING
  "How this build is packaged (\"deb\", \"rpm\", \"appimage\"); empty for an unpackaged build")

# The origin must be exactly https://host[:port] with nothing after it.
if(NOT LUMENOTE_SERVICE_ORIGIN MATCHES "^https://[A-Za-z0-9.-]+(:[0-9]+)?$")
  message(FATAL_ERROR
    "LUMENOTE_SERVICE_ORIGIN must be an https origin without a path, such as "
    "https://app.example.com (got \"${LUMENOTE_SERVICE_ORIGIN}\")")
endif()

# The platform's domains for public notes: share texts carry short links, note pages live on
# the web domains. Lower-case ASCII names without leading or trailing dots; every sub-domain
# of an entry is accepted too.
set(LUMENOTE_SHORT_LINK_DOMAINS "xhslink.com;xhslink.cn" CACHE STRING
  "Short-link domains of the note platform (a CMake list)")
set(LUMENOTE_MAIN_WEB_DOMAINS "xiaohongshu.com;rednote.com" CACHE STRING
  "Web domains of the note platform's public pages (a CMake list)")
function(lumenote_domain_array list out)
  set(items)
  foreach(domain IN LISTS list)
    if(NOT domain MATCHES "^[a-z0-9]([a-z0-9-]*[a-z0-9])?(\\.[a-z0-9]([a-z0-9-]*[a-z0-9])?)+$")
      message(FATAL_ERROR "Note platform domain \"${domain}\" must be a lower-case ASCII "
                          "domain name without leading or trailing dots")
    endif()
    string(APPEND items "\"${domain}\", ")
  endforeach()
  if(items STREQUAL "")
    message(FATAL_ERROR "The note platform domain lists must not be empty")
  endif()
  set(${out} "${items}" PARENT_SCOPE)
endfunction()
lumenote_domain_array("${LUMENOTE_SHORT_LINK_DOMAINS}" LUMENOTE_SHORT_LINK_DOMAIN_ARRAY)
lumenote_domain_array("${LUMENOTE_MAIN_WEB_DOMAINS}" LUMENOTE_MAIN_WEB_DOMAIN_ARRAY)
configure_file(${PROJECT_SOURCE_DIR}/src/core/notes/platform_domains.h.in
               ${PROJECT_BINARY_DIR}/generated/core/notes/platform_domains.h @ONLY)
