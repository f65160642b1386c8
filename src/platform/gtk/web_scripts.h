// The page-side scripts, embedded at build time from web/bridge/.
#pragma once

#include <string_view>

namespace lumenote::gtk::scripts {

[[nodiscard]] std::string_view page_world_bridge();
[[nodiscard]] std::string_view relay();

}  // namespace lumenote::gtk::scripts
