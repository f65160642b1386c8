/*
 * Walks the text once, copying harmless characters whole and writing as an escape whatever could
 * end the literal or open a tag around it.
 */
#include "core/base/js_escape.h"

#include "core/base/utf8.h"

namespace lumenote::js {

std::string string_literal(std::string_view text) {
  constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(text.size() + 2);
  out += '"';
  std::size_t i = 0;
  while (i < text.size()) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      if (c == '"' || c == '\\') {
        out += '\\';
        out += static_cast<char>(c);
      } else if (c < 0x20 || c == 0x7f || c == '<') {
        out += "\\u00";
        out += kHex[c >> 4];
        out += kHex[c & 15];
      } else {
        out += static_cast<char>(c);
      }
      ++i;
      continue;
    }
    const auto length = utf8::valid_sequence_length(text.substr(i));
    // Advances one byte, so a text ending in the cut sequence E2 80 yields two replacements.
    if (length == 0) {
      out += "\\ufffd";
      ++i;
      continue;
    }
    const auto sequence = text.substr(i, length);
    // Before ES2019 these two separators counted as line ends, which a string literal may not
    // contain.
    if (sequence == "\xE2\x80\xA8") {
      out += "\\u2028";
    } else if (sequence == "\xE2\x80\xA9") {
      out += "\\u2029";
    } else {
      out += sequence;
    }
    i += length;
  }
  out += '"';
  return out;
}

}  // namespace lumenote::js
