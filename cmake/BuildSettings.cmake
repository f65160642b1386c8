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

# Hardening as Debian builds its own packages (dpkg-buildflags): glibc's checked string, memory
# and I/O functions (they need the optimiser, so not in Debug builds) and stack protection.
# The sanitizers bring checks of their own and do not mix with these. The client's programs
# are also linked read-only after relocation with every symbol bound at start
# (-z relro -z now, src/CMakeLists.txt): about 600 more bindings at start, well under a
# millisecond.
if(NOT LUMENOTE_SANITIZE AND NOT LUMENOTE_TSAN AND NOT LUMENOTE_FUZZ)
  add_compile_definitions("$<$<NOT:$<CONFIG:Debug>>:_FORTIFY_SOURCE=2>")
  add_compile_options("$<$<NOT:$<CONFIG:Debug>>:-fstack-protector-strong>")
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

# The test key's secret half is public (tests/data/keys/test.key), so a build carrying it
# installs updates signed by anyone. It is recognised by what the setting decodes to, its key
# identifier or its key bytes, not by the setting's text, which another comment line changes.
# Only a test build may carry it, and says so with LUMENOTE_ALLOW_TEST_KEY (the presets do);
# any other configure fails here, installing and packaging refuse it again (Packaging.cmake),
# and a program built with it anyway installs no update (src/core/updater/test_key.h).
set(LUMENOTE_TEST_KEY_ID "10f2bd97bc0a633b")
set(LUMENOTE_TEST_KEY_BYTES "296fd5b2d5acf17317a80b2024dedf41b6eb5b1cd9a6a48421890010921aff3b")
option(LUMENOTE_ALLOW_TEST_KEY "This is a test build: it may trust the public test key" OFF)

# Sets `out` to whether `setting` (base64 of a minisign public-key file) holds the test key.
function(lumenote_is_test_key setting out)
  set(${out} OFF PARENT_SCOPE)
  set(work ${CMAKE_BINARY_DIR}/CMakeFiles/lumenote-key-check)
  file(MAKE_DIRECTORY ${work})
  file(WRITE ${work}/setting.b64 "${setting}")
  execute_process(COMMAND base64 -d ${work}/setting.b64 OUTPUT_FILE ${work}/key.txt
                  RESULT_VARIABLE decoded ERROR_QUIET)
  file(STRINGS ${work}/key.txt lines)
  list(LENGTH lines count)
  if(NOT decoded EQUAL 0 OR count LESS 2)
    return()  # not a key file: the client refuses every signature with it
  endif()
  list(GET lines 1 key_line)
  string(STRIP "${key_line}" key_line)
  file(WRITE ${work}/line.b64 "${key_line}")
  execute_process(COMMAND base64 -d ${work}/line.b64 OUTPUT_FILE ${work}/key.bin
                  RESULT_VARIABLE decoded ERROR_QUIET)
  file(READ ${work}/key.bin key HEX)
  string(LENGTH "${key}" length)
  if(NOT decoded EQUAL 0 OR NOT length EQUAL 84)  # "Ed", 8 bytes of identifier, 32 of key
    return()
  endif()
  string(SUBSTRING "${key}" 4 16 id)
  string(SUBSTRING "${key}" 20 64 bytes)
  if(id STREQUAL LUMENOTE_TEST_KEY_ID OR bytes STREQUAL LUMENOTE_TEST_KEY_BYTES)
    set(${out} ON PARENT_SCOPE)
  endif()
endfunction()

lumenote_is_test_key("${LUMENOTE_UPDATER_PUBLIC_KEY}" LUMENOTE_USES_TEST_KEY)
set(LUMENOTE_TEST_KEY_REFUSAL
  "LUMENOTE_UPDATER_PUBLIC_KEY is the public test key, whose secret half is published with the \
source: a client built with it installs updates signed by anyone. Set the release key \
(LUMENOTE_UPDATER_PUBLIC_KEY: the key file in base64, docs/release.md), or, for a test \
build only, -DLUMENOTE_ALLOW_TEST_KEY=ON.")
if(LUMENOTE_USES_TEST_KEY AND NOT LUMENOTE_ALLOW_TEST_KEY)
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
