// Small helpers shared by the fuzz targets: reading the input as text or as parts, touching
// results so that a dangling or short one shows under the sanitizers, and ending the run with a
// readable message when a law of the unit under test is broken.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

namespace lumenote::fuzz {

inline std::string_view as_text(const std::uint8_t* data, std::size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

// Sums every byte, so reading freed or short memory is caught where the result is made.
inline std::size_t touch(std::string_view text) {
  std::size_t sum = 0;
  for (const char c : text) sum += static_cast<unsigned char>(c);
  return sum;
}

// The input cut at each `separator`, at most `max_parts` parts (the last keeps the rest).
inline std::vector<std::string_view> split(std::string_view input, char separator,
                                           std::size_t max_parts = 0) {
  std::vector<std::string_view> parts;
  for (;;) {
    if (max_parts != 0 && parts.size() + 1 == max_parts) break;
    const auto at = input.find(separator);
    if (at == std::string_view::npos) break;
    parts.push_back(input.substr(0, at));
    input.remove_prefix(at + 1);
  }
  parts.push_back(input);
  return parts;
}

// Printable form of bytes for failure messages: C escapes for anything outside ASCII text.
inline std::string shown(std::string_view bytes) {
  std::string out;
  for (const char c : bytes) {
    const auto b = static_cast<unsigned char>(c);
    if (b >= 0x20 && b < 0x7F && b != '\\') {
      out += c;
    } else {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\x%02X", b);
      out += escaped;
    }
  }
  return out;
}

// A broken law: says which, with the values that broke it, and stops so libFuzzer keeps the input.
[[noreturn]] inline void law_broken(std::string_view law, std::string_view detail = {}) {
  std::fprintf(stderr, "LAW BROKEN: %.*s\n  %s\n", static_cast<int>(law.size()), law.data(),
               shown(detail).c_str());
  std::abort();
}

inline void check(bool holds, std::string_view law, std::string_view detail = {}) {
  if (!holds) law_broken(law, detail);
}

}  // namespace lumenote::fuzz
