// Text placed into HTML made by the shell (the embedded page, the load-failure page).
#pragma once

#include <string>
#include <string_view>

namespace lumenote::html {

// Escapes &, <, >, " and ' so the text is safe in element content and quoted attributes.
[[nodiscard]] std::string escape(std::string_view text);

}  // namespace lumenote::html
