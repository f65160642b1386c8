/*
 * Writes bytes as "%XX" escapes and turns such escapes back into bytes. Whole strings go through
 * detail::append_encoded_until(), while escape_code_point() handles a single code point and relies
 * on utf8_sequence_length() to tell how many bytes belong together or give way to U+FFFD. Decoding
 * is a separate single pass with no UTF-8 check. No state is kept between calls.
 */
#include "core/url/percent_encode.h"

#include "core/url/url_chars.h"

namespace lumenote::url {

bool in_encode_set(EncodeSet set, unsigned char c) noexcept {
  return (detail::kEncodeTable[c] & detail::encode_mask(set)) != 0;
}

// `*bad_length` is written only when 0 is returned. For E2 82 41 the check fails at i = 2, so two
// bytes get replaced and the 'A' is read afresh.
std::size_t utf8_sequence_length(std::string_view bytes, std::size_t* bad_length) noexcept {
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  const std::size_t size = bytes.size();
  if (size == 0) {
    *bad_length = 0;
    return 0;
  }
  const unsigned lead = p[0];
  if (lead < 0x80) return 1;
  std::size_t continuation = 0;
  unsigned low = 0x80;
  unsigned high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    continuation = 1;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    continuation = 2;
    if (lead == 0xE0) low = 0xA0;   // overlong
    if (lead == 0xED) high = 0x9F;  // surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    continuation = 3;
    if (lead == 0xF0) low = 0x90;   // overlong
    if (lead == 0xF4) high = 0x8F;  // above U+10FFFF
  } else {
    *bad_length = 1;
    return 0;
  }
  for (std::size_t i = 1; i <= continuation; ++i) {
    // The offending byte is not part of the replaced subpart: it starts the next sequence.
    if (i >= size || p[i] < low || p[i] > high) {
      *bad_length = i;
      return 0;
    }
    // Only the second byte can have a narrowed range; later ones take all of 80..BF.
    low = 0x80;
    high = 0xBF;
  }
  return continuation + 1;
}

namespace detail {

// Needs `p` < `end`, as `*p` is read at once, and room for 12 bytes at `out`: four bytes, three
// characters each. An ASCII byte is escaped whatever it is, so the caller must have decided that
// it needs it.
const char* escape_code_point(const char* p, const char* end, char* out, std::size_t& written) {
  char* const start = out;
  const auto escape = [&out](unsigned char b) {
    out[0] = '%';
    out[1] = kHexUpper[b >> 4];
    out[2] = kHexUpper[b & 0x0F];
    out += 3;
  };
  const auto lead = static_cast<unsigned char>(*p);
  const char* next = p + 1;
  if (lead < 0x80) {
    escape(lead);
  } else {
    std::size_t bad = 0;
    const std::size_t length =
        utf8_sequence_length(std::string_view(p, static_cast<std::size_t>(end - p)), &bad);
    if (length == 0) {
      // U+FFFD, for the maximal ill-formed subpart.
      escape(0xEF);
      escape(0xBF);
      escape(0xBD);
      next = p + bad;
    } else {
      for (std::size_t i = 0; i < length; ++i) escape(static_cast<unsigned char>(p[i]));
      next = p + length;
    }
  }
  written = static_cast<std::size_t>(out - start);
  return next;
}

const char* append_escaped_code_point(std::string& out, const char* p, const char* end) {
  char escaped[kMaxEscapedCodePoint];
  std::size_t written = 0;
  const char* const next = escape_code_point(p, end, escaped, written);
  out.append(escaped, written);
  return next;
}

}  // namespace detail

void append_percent_encoded(std::string& out, std::string_view input, EncodeSet set) {
  detail::append_encoded_until(out, input, 0, set, 0);
}

std::string percent_encode(std::string_view input, EncodeSet set) {
  std::string out;
  // Encoding never shrinks the text, so this is a lower bound and the string may still grow.
  out.reserve(input.size());
  append_percent_encoded(out, input, set);
  return out;
}

std::string percent_decode(std::string_view input) {
  std::string out;
  out.reserve(input.size());
  for (std::size_t i = 0; i < input.size(); ++i) {
    const char c = input[i];
    if (c == '%' && i + 2 < input.size() && detail::hex_value(input[i + 1]) >= 0 &&
        detail::hex_value(input[i + 2]) >= 0) {
      out.push_back(static_cast<char>(detail::hex_value(input[i + 1]) * 16 +
                                      detail::hex_value(input[i + 2])));
      // Decoded bytes are not looked at again: "%2541" gives "%41", not "A".
      i += 2;
    } else {
      out.push_back(c);
    }
  }
  return out;
}

}  // namespace lumenote::url
