#include "core/base/utf8.h"

#include <algorithm>

namespace lumenote::utf8 {
namespace {

struct Prefix {
  std::size_t needed = 0;  // the sequence length the lead byte announces; 0 for no lead byte
  std::size_t taken = 0;   // how many bytes from the start fit a well-formed sequence
};

// How far `text` (not empty) follows the well-formed UTF-8 sequence its first byte begins.
Prefix well_formed_prefix(std::string_view text) noexcept {
  const auto b0 = static_cast<unsigned char>(text[0]);
  if (b0 < 0x80) return {1, 1};
  Prefix prefix;
  unsigned char low = 0x80;
  unsigned char high = 0xBF;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    prefix.needed = 2;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    prefix.needed = 3;
    if (b0 == 0xE0) low = 0xA0;   // no overlong forms
    if (b0 == 0xED) high = 0x9F;  // no surrogates
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    prefix.needed = 4;
    if (b0 == 0xF0) low = 0x90;
    if (b0 == 0xF4) high = 0x8F;  // nothing above U+10FFFF
  } else {
    return prefix;  // a stray continuation byte or a byte that never starts a sequence
  }
  prefix.taken = 1;
  while (prefix.taken < prefix.needed && prefix.taken < text.size()) {
    const auto b = static_cast<unsigned char>(text[prefix.taken]);
    const bool fits = prefix.taken == 1 ? (b >= low && b <= high) : (b >= 0x80 && b <= 0xBF);
    if (!fits) break;
    ++prefix.taken;
  }
  return prefix;
}

}  // namespace

std::size_t valid_sequence_length(std::string_view text) noexcept {
  if (text.empty()) return 0;
  const Prefix prefix = well_formed_prefix(text);
  return prefix.needed != 0 && prefix.taken == prefix.needed ? prefix.needed : 0;
}

std::size_t invalid_sequence_length(std::string_view text) noexcept {
  // The longest start of a well-formed sequence is one subpart; a lone bad byte is another.
  return std::max<std::size_t>(1, well_formed_prefix(text).taken);
}

bool is_valid(std::string_view text) noexcept {
  std::size_t i = 0;
  while (i < text.size()) {
    if (static_cast<unsigned char>(text[i]) < 0x80) {
      ++i;
      continue;
    }
    const std::size_t length = valid_sequence_length(text.substr(i));
    if (length == 0) return false;
    i += length;
  }
  return true;
}

std::string decode_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  std::size_t i = 0;
  while (i < bytes.size()) {
    // Copy the longest well-formed run in one go; most pages are entirely well formed.
    std::size_t run = i;
    while (run < bytes.size()) {
      if (static_cast<unsigned char>(bytes[run]) < 0x80) {
        ++run;
        continue;
      }
      const std::size_t length = valid_sequence_length(bytes.substr(run));
      if (length == 0) break;
      run += length;
    }
    out.append(bytes, i, run - i);
    i = run;
    if (i < bytes.size()) {
      out.append(kReplacementCharacter);
      i += invalid_sequence_length(bytes.substr(i));
    }
  }
  return out;
}

char32_t decode_sequence(std::string_view text, std::size_t length) noexcept {
  const auto byte = [&](std::size_t i) { return static_cast<char32_t>(static_cast<unsigned char>(text[i])); };
  switch (length) {
    case 1: return byte(0);
    case 2: return ((byte(0) & 0x1F) << 6) | (byte(1) & 0x3F);
    case 3: return ((byte(0) & 0x0F) << 12) | ((byte(1) & 0x3F) << 6) | (byte(2) & 0x3F);
    default:
      return ((byte(0) & 0x07) << 18) | ((byte(1) & 0x3F) << 12) | ((byte(2) & 0x3F) << 6) |
             (byte(3) & 0x3F);
  }
}

bool is_white_space(char32_t c) noexcept {
  if (c < 0x80) return c == 0x20 || (c >= 0x09 && c <= 0x0D);
  return c == 0x85 || c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) || c == 0x2028 ||
         c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

std::vector<std::string_view> split_white_space(std::string_view text) {
  std::vector<std::string_view> pieces;
  std::size_t start = 0;
  std::size_t i = 0;
  const auto close_piece = [&](std::size_t end) {
    if (end > start) pieces.push_back(text.substr(start, end - start));
  };
  while (i < text.size()) {
    std::size_t length = valid_sequence_length(text.substr(i));
    if (length == 0) {
      i += invalid_sequence_length(text.substr(i));
      continue;
    }
    if (is_white_space(decode_sequence(text.substr(i), length))) {
      close_piece(i);
      start = i + length;
    }
    i += length;
  }
  close_piece(text.size());
  return pieces;
}

}  // namespace lumenote::utf8
