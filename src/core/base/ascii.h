// ASCII-only text helpers for protocol tokens (HTTP header names, HTML attribute names), where
// case is not Unicode's.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <string_view>

namespace lumenote::ascii {

[[nodiscard]] constexpr bool is_letter(char c) noexcept {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

[[nodiscard]] constexpr char to_lower(char c) noexcept {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c + ('a' - 'A')) : c;
}

// Equal but for the case of ASCII letters.
[[nodiscard]] constexpr bool iequal(std::string_view a, std::string_view b) noexcept {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                    [](char x, char y) { return to_lower(x) == to_lower(y); });
}

// Where `needle` first occurs in `text` but for the case of ASCII letters, or npos. Skips
// ahead as Horspool's search does, so a long text without it is read quickly.
[[nodiscard]] inline std::size_t ifind(std::string_view text, std::string_view needle) {
  const std::size_t length = needle.size();
  if (length == 0) return 0;
  std::array<std::size_t, 256> skip{};
  skip.fill(length);
  for (std::size_t i = 0; i + 1 < length; ++i) {
    const char lower = to_lower(needle[i]);
    const char upper = lower >= 'a' && lower <= 'z' ? static_cast<char>(lower - ('a' - 'A')) : lower;
    skip[static_cast<unsigned char>(lower)] = skip[static_cast<unsigned char>(upper)] = length - 1 - i;
  }
  for (std::size_t at = 0; at + length <= text.size();
       at += skip[static_cast<unsigned char>(text[at + length - 1])]) {
    if (iequal(text.substr(at, length), needle)) return at;
  }
  return std::string_view::npos;
}

}  // namespace lumenote::ascii
