// The settings this executable was built with (CMake passes them as definitions, so a test
// build of the same sources can point at a loopback service).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/config/shell_config.h"

#ifndef LUMENOTE_DEVELOPMENT
#define LUMENOTE_DEVELOPMENT 0
#endif
#ifndef LUMENOTE_UPDATE_ENDPOINTS
#define LUMENOTE_UPDATE_ENDPOINTS ""
#endif

namespace lumenote::app {

// LUMENOTE_UPDATE_ENDPOINTS: the update servers separated by spaces; empty keeps the service
// origin's endpoint.
[[nodiscard]] inline std::vector<std::string> compiled_update_endpoints() {
  std::vector<std::string> endpoints;
  std::string_view rest = LUMENOTE_UPDATE_ENDPOINTS;
  while (!rest.empty()) {
    const auto end = rest.find(' ');
    if (end != 0) endpoints.emplace_back(rest.substr(0, end));
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 1);
  }
  return endpoints;
}

[[nodiscard]] inline config::BuildSettings compiled_settings() {
  return {LUMENOTE_SERVICE_ORIGIN, LUMENOTE_APP_IDENTIFIER, LUMENOTE_UPDATER_PUBLIC_KEY,
          LUMENOTE_VERSION, LUMENOTE_DEVELOPMENT != 0, compiled_update_endpoints()};
}

}  // namespace lumenote::app
