// The settings this executable was built with (CMake passes them as definitions, so a test
// build of the same sources can point at a loopback service).
#pragma once

#include "core/config/shell_config.h"

#ifndef LUMENOTE_DEVELOPMENT
#define LUMENOTE_DEVELOPMENT 0
#endif

namespace lumenote::app {

[[nodiscard]] inline config::BuildSettings compiled_settings() noexcept {
  return {LUMENOTE_SERVICE_ORIGIN, LUMENOTE_APP_IDENTIFIER, LUMENOTE_UPDATER_PUBLIC_KEY,
          LUMENOTE_VERSION, LUMENOTE_DEVELOPMENT != 0};
}

}  // namespace lumenote::app
