// ASCII-only text helpers for protocol tokens (HTTP header names), where case is not Unicode's.
#pragma once

#include <algorithm>
#include <string_view>

namespace lumenote::ascii {

[[nodiscard]] constexpr char to_lower(char c) noexcept {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c + ('a' - 'A')) : c;
}

// Equal but for the case of ASCII letters.
[[nodiscard]] constexpr bool iequal(std::string_view a, std::string_view b) noexcept {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                    [](char x, char y) { return to_lower(x) == to_lower(y); });
}

}  // namespace lumenote::ascii
