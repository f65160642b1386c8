// UTF-8 sequence checks for writers that must not pass invalid text on, lossy decoding of
// fetched bytes, and splitting text at Unicode white space.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace lumenote::utf8 {

inline constexpr std::string_view kReplacementCharacter = "\xEF\xBF\xBD";

// Length (1..4) of the well-formed UTF-8 sequence at the start of `text`, or 0 when it is not
// well formed (overlong forms, surrogates and values above U+10FFFF are not).
[[nodiscard]] std::size_t valid_sequence_length(std::string_view text) noexcept;

// Length (1..3) of the ill-formed sequence at the start of `text` that one U+FFFD replaces: the
// longest start of a well-formed sequence, or one byte (the "maximal subpart" rule that
// browsers' decoders follow). Call only where valid_sequence_length() is 0.
[[nodiscard]] std::size_t invalid_sequence_length(std::string_view text) noexcept;

// True when all of `text` is well-formed UTF-8.
[[nodiscard]] bool is_valid(std::string_view text) noexcept;

// `bytes` as UTF-8 text, each ill-formed sequence replaced by U+FFFD.
[[nodiscard]] std::string decode_lossy(std::string_view bytes);

// The code point of the well-formed sequence of `length` bytes at the start of `text`.
[[nodiscard]] char32_t decode_sequence(std::string_view text, std::size_t length) noexcept;

// Unicode's White_Space property (Unicode 15): ASCII blanks, tabs and line breaks, U+0085,
// U+00A0, U+1680, U+2000..U+200A, U+2028, U+2029, U+202F, U+205F and U+3000.
[[nodiscard]] bool is_white_space(char32_t code_point) noexcept;

// The pieces of `text` between runs of white space, in order, never empty. Ill-formed bytes
// are not white space and stay inside their piece.
[[nodiscard]] std::vector<std::string_view> split_white_space(std::string_view text);

}  // namespace lumenote::utf8
