// How deeply a JSON text nests its arrays and objects, read before any parser builds a tree
// of it: nlohmann's values are copied, compared and printed by recursive code, so a small text
// of brackets from a page or a server could otherwise exhaust a thread's stack.
#pragma once

#include <cstddef>
#include <string_view>

namespace lumenote::json {

// The deepest nesting of arrays and objects in `text`, counted outside strings; counting
// stops as soon as it passes `limit` (the result is then limit + 1). Malformed text is counted
// as far as it goes and left to the parser. One pass, string contents skipped with memchr, so
// a request of many megabytes of text costs little.
[[nodiscard]] std::size_t nesting_depth(std::string_view text, std::size_t limit) noexcept;

}  // namespace lumenote::json
