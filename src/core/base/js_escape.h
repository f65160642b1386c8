// The one place that turns text into JavaScript source: a double-quoted string literal that is
// safe to splice into a script. Nothing else builds script from strings.
#pragma once

#include <string>
#include <string_view>

namespace lumenote::js {

// `text` (UTF-8; invalid sequences become U+FFFD) as a JavaScript string literal with quotes.
// Escapes quotes, backslashes, control characters, U+2028, U+2029 and '<' (so the literal can
// also stand inside an HTML script element).
[[nodiscard]] std::string string_literal(std::string_view text);

}  // namespace lumenote::js
