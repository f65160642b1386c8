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

}  // namespace lumenote::url::detail
