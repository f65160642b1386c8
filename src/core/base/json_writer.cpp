/*
 * Builds JSON by appending to one string, with a single flag deciding where commas go: set once a
 * value is complete, cleared after an opening bracket or a key. Nesting is not tracked, so callers
 * must pair begin and end calls and write a key before each object member's value.
 */
#include "core/base/json_writer.h"

#include <charconv>

#include "core/base/utf8.h"

namespace lumenote::json {
namespace {

constexpr char kHex[] = "0123456789abcdef";

// 1 when the byte can be copied as is (printable ASCII except '"' and '\\'), 0 otherwise.
constexpr bool plain_ascii(unsigned char c) { return c >= 0x20 && c < 0x80 && c != '"' && c != '\\'; }

void append_escape(std::string& out, unsigned char c) {
  switch (c) {
    case '"': out += "\\\""; return;
    case '\\': out += "\\\\"; return;
    case '\b': out += "\\b"; return;
    case '\f': out += "\\f"; return;
    case '\n': out += "\\n"; return;
    case '\r': out += "\\r"; return;
    case '\t': out += "\\t"; return;
    default: {
      const char seq[] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 15]};
      out.append(seq, sizeof seq);
    }
  }
}

}  // namespace

void append_quoted(std::string& out, std::string_view text) {
  out.reserve(out.size() + text.size() + 2);
  out += '"';
  std::size_t i = 0;
  while (i < text.size()) {
    // Bytes that need no escape are appended as one run; a run ends at an escape, a non-ASCII byte
    // or the end of the text.
    std::size_t run = i;
    while (run < text.size() && plain_ascii(static_cast<unsigned char>(text[run]))) ++run;
    out.append(text.data() + i, run - i);
    i = run;
    if (i == text.size()) break;
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      append_escape(out, c);
      ++i;
      continue;
    }
    const std::size_t length = utf8::valid_sequence_length(text.substr(i));
    if (length == 0) {
      out += utf8::kReplacementCharacter;
      ++i;
    } else {
      out.append(text.data() + i, length);
      i += length;
    }
  }
  out += '"';
}

// Must run before anything that starts a member or element. In {"a":1,"b":2} the flag is clear for
// key a and for 1, which leaves it set, so key b writes the comma.
void Writer::separate() {
  if (need_comma_) out_ += ',';
  need_comma_ = true;
}

Writer& Writer::begin_object() {
  separate();
  out_ += '{';
  need_comma_ = false;
  return *this;
}

Writer& Writer::end_object() {
  out_ += '}';
  // The closed object, even an empty one, is a finished value of its parent, so a sibling needs a
  // comma.
  need_comma_ = true;
  return *this;
}

Writer& Writer::begin_array() {
  separate();
  out_ += '[';
  need_comma_ = false;
  return *this;
}

Writer& Writer::end_array() {
  out_ += ']';
  need_comma_ = true;
  return *this;
}

Writer& Writer::key(std::string_view name) {
  separate();
  append_quoted(out_, name);
  out_ += ':';
  need_comma_ = false;
  return *this;
}

Writer& Writer::value(std::string_view text) {
  separate();
  append_quoted(out_, text);
  return *this;
}

Writer& Writer::value(bool flag) {
  separate();
  out_ += flag ? "true" : "false";
  return *this;
}

Writer& Writer::value(std::int64_t number) {
  separate();
  // The longest 64-bit number takes 20 characters, sign included, so to_chars cannot run out of
  // room.
  char buffer[24];
  const auto end = std::to_chars(buffer, buffer + sizeof buffer, number).ptr;
  out_.append(buffer, end);
  return *this;
}

Writer& Writer::value(std::uint64_t number) {
  separate();
  char buffer[24];
  const auto end = std::to_chars(buffer, buffer + sizeof buffer, number).ptr;
  out_.append(buffer, end);
  return *this;
}

Writer& Writer::null() {
  separate();
  out_ += "null";
  return *this;
}

// Nothing is checked or escaped, and one comma decision covers the whole text, so it must be
// exactly one complete value.
Writer& Writer::raw(std::string_view json) {
  separate();
  out_ += json;
  return *this;
}

}  // namespace lumenote::json
