// Internal entry points of the URL parser, for its tests and fuzz target only.
#pragma once

#include <optional>
#include <string_view>

#include "core/url/url.h"

namespace lumenote::url::detail {

// parse() without its one-pass shortcut for common absolute URLs: the state machine alone.
// parse() must always give the same result.
[[nodiscard]] std::optional<Url> parse_without_fast_path(std::string_view input,
                                                         const Url* base = nullptr);

// The one-pass shortcut alone: nullopt when it leaves `input` to the state machine (it never
// looks at a base). Whatever it returns, parse_without_fast_path() must return too.
[[nodiscard]] std::optional<Url> parse_fast_path_only(std::string_view input);

}  // namespace lumenote::url::detail
