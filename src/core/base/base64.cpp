#include "core/base/base64.h"

#include <array>

namespace lumenote::base64 {
namespace {

constexpr std::string_view kAlphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::uint8_t kInvalid = 0xFF;

constexpr std::array<std::uint8_t, 256> make_decode_table() {
  std::array<std::uint8_t, 256> table{};
  table.fill(kInvalid);
  for (std::size_t i = 0; i < kAlphabet.size(); ++i) {
    table[static_cast<unsigned char>(kAlphabet[i])] = static_cast<std::uint8_t>(i);
  }
  return table;
}
constexpr auto kDecode = make_decode_table();

}  // namespace

void encode_append(std::span<const std::uint8_t> bytes, std::string& out) {
  const std::size_t start = out.size();
  out.resize(start + encoded_size(bytes.size()));
  char* dst = out.data() + start;
  const std::uint8_t* src = bytes.data();
  std::size_t n = bytes.size();
  for (; n >= 3; n -= 3, src += 3, dst += 4) {
    const std::uint32_t v = (std::uint32_t{src[0]} << 16) | (std::uint32_t{src[1]} << 8) | src[2];
    dst[0] = kAlphabet[v >> 18];
    dst[1] = kAlphabet[(v >> 12) & 63];
    dst[2] = kAlphabet[(v >> 6) & 63];
    dst[3] = kAlphabet[v & 63];
  }
  if (n > 0) {
    const std::uint32_t v = (std::uint32_t{src[0]} << 16) | (n == 2 ? std::uint32_t{src[1]} << 8 : 0U);
    dst[0] = kAlphabet[v >> 18];
    dst[1] = kAlphabet[(v >> 12) & 63];
    dst[2] = n == 2 ? kAlphabet[(v >> 6) & 63] : '=';
    dst[3] = '=';
  }
}

std::string encode(std::span<const std::uint8_t> bytes) {
  std::string out;
  encode_append(bytes, out);
  return out;
}

std::string encode(std::string_view bytes) {
  return encode(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

Result<std::vector<std::uint8_t>, DecodeError> decode(std::string_view text) {
  using Kind = DecodeError::Kind;
  std::size_t symbols = text.size();
  while (symbols > 0 && text[symbols - 1] == '=') --symbols;
  const std::size_t padding = text.size() - symbols;

  for (std::size_t i = 0; i < symbols; ++i) {
    const auto byte = static_cast<std::uint8_t>(text[i]);
    if (kDecode[byte] == kInvalid) {
      return fail(DecodeError{Kind::invalid_byte, i, byte, 0});
    }
  }
  const std::size_t tail = symbols % 4;
  if (tail == 1) return fail(DecodeError{Kind::invalid_length, 0, 0, text.size()});
  if ((tail == 0 && padding != 0) || (tail != 0 && tail + padding != 4)) {
    return fail(DecodeError{Kind::invalid_padding, 0, 0, 0});
  }

  std::vector<std::uint8_t> out;
  out.resize(symbols / 4 * 3 + (tail == 0 ? 0 : tail - 1));
  const auto* src = reinterpret_cast<const std::uint8_t*>(text.data());
  std::uint8_t* dst = out.data();
  std::size_t i = 0;
  for (; i + 4 <= symbols; i += 4, dst += 3) {
    const std::uint32_t v = (std::uint32_t{kDecode[src[i]]} << 18) |
                            (std::uint32_t{kDecode[src[i + 1]]} << 12) |
                            (std::uint32_t{kDecode[src[i + 2]]} << 6) | kDecode[src[i + 3]];
    dst[0] = static_cast<std::uint8_t>(v >> 16);
    dst[1] = static_cast<std::uint8_t>(v >> 8);
    dst[2] = static_cast<std::uint8_t>(v);
  }
  if (tail != 0) {
    std::uint32_t v = (std::uint32_t{kDecode[src[i]]} << 18) | (std::uint32_t{kDecode[src[i + 1]]} << 12);
    if (tail == 3) v |= std::uint32_t{kDecode[src[i + 2]]} << 6;
    // Canonical encodings leave the bits below the last decoded byte at zero.
    const std::uint32_t dropped = tail == 2 ? (v & 0xFFFF) : (v & 0xFF);
    if (dropped != 0) {
      const std::size_t last = i + tail - 1;
      return fail(DecodeError{Kind::invalid_last_symbol, last, src[last], 0});
    }
    dst[0] = static_cast<std::uint8_t>(v >> 16);
    if (tail == 3) dst[1] = static_cast<std::uint8_t>(v >> 8);
  }
  return out;
}

}  // namespace lumenote::base64
