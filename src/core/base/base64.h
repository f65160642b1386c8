// Table-driven base64 (RFC 4648 standard alphabet, "=" padding). Encoding is used for dropped
// images of up to 10 MiB inside a page call, so it runs over the bytes once with no branches
// per byte. Decoding is strict (canonical padding, no whitespace) and reports what is wrong
// and where, so callers can word their own messages.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/result.h"

namespace lumenote::base64 {

[[nodiscard]] constexpr std::size_t encoded_size(std::size_t byte_count) noexcept {
  return (byte_count + 2) / 3 * 4;
}

// Appends the encoding of `bytes` to `out`.
void encode_append(std::span<const std::uint8_t> bytes, std::string& out);
[[nodiscard]] std::string encode(std::span<const std::uint8_t> bytes);
[[nodiscard]] std::string encode(std::string_view bytes);

struct DecodeError {
  enum class Kind : std::uint8_t {
    invalid_byte,         // a byte outside the alphabet, or "=" where no padding may stand
    invalid_length,       // a length that no padded encoding has
    invalid_last_symbol,  // the last symbol carries bits that the decoded length drops
    invalid_padding,      // missing or superfluous "="
  };
  Kind kind;
  std::size_t offset = 0;  // position of the offending byte (invalid_byte, invalid_last_symbol)
  std::uint8_t byte = 0;   // the offending byte
  std::size_t length = 0;  // input length (invalid_length)

  friend bool operator==(const DecodeError&, const DecodeError&) = default;
};

[[nodiscard]] Result<std::vector<std::uint8_t>, DecodeError> decode(std::string_view text);

}  // namespace lumenote::base64
