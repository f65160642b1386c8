// UTF-8 sequence checks for writers that must not pass invalid text on.
#pragma once

#include <cstddef>
#include <string_view>

namespace lumenote::utf8 {

inline constexpr std::string_view kReplacementCharacter = "\xEF\xBF\xBD";

// Length (1..4) of the well-formed UTF-8 sequence at the start of `text`, or 0 when it is not
// well formed (overlong forms, surrogates and values above U+10FFFF are not).
[[nodiscard]] std::size_t valid_sequence_length(std::string_view text) noexcept;

}  // namespace lumenote::utf8
