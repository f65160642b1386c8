// The standard's forbidden domain code points, written out here so that a reference answer for
// domain to ASCII (ICU's UTS 46 result) is judged without the code under test.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace lumenote::url::testing {

// C0 controls, space, '#', '%', '/', ':', '<', '>', '?', '@', '[', '\', ']', '^', '|', DEL.
inline bool is_forbidden_domain_byte(char c) {
  const auto byte = static_cast<unsigned char>(c);
  return byte <= 0x20 || byte == 0x7F || std::string_view("#%/:<>?@[\\]^|").find(c) != std::string_view::npos;
}

// What domain to ASCII makes of ICU's answer: failure when it is empty or holds a forbidden
// domain code point.
inline std::optional<std::string> without_forbidden_domains(std::optional<std::string> ascii) {
  if (!ascii || ascii->empty()) return std::nullopt;
  for (const char c : *ascii) {
    if (is_forbidden_domain_byte(c)) return std::nullopt;
  }
  return ascii;
}

}  // namespace lumenote::url::testing
