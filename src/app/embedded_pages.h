// The embedded page set, gzip-compressed at build time (see embed_pages.cpp).
#pragma once

#include <vector>

#include "core/config/shell_config.h"

namespace lumenote::app {

[[nodiscard]] std::vector<config::EmbeddedPage> embedded_pages();

}  // namespace lumenote::app
