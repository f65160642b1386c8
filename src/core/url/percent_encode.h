// Percent-encode sets and UTF-8 percent-encoding/decoding, shared by the URL parser and by code
// that builds query strings or share links by hand.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace lumenote::url {

// The named percent-encode sets. Each one also encodes every byte of a non-ASCII code point.
enum class EncodeSet : std::uint8_t {
  c0_control,       // C0 controls and everything above '~'
  fragment,         // c0_control plus space " < > `
  query,            // c0_control plus space " # < >
  special_query,    // query plus '
  path,             // query plus ? ^ ` { }
  userinfo,         // path plus / : ; = @ [ \ ] |
  component,        // userinfo plus $ % & + ,
  form_urlencoded,  // component plus ! ' ( ) ~
};

// True when the ASCII byte `c` is percent-encoded by `set` (always true for bytes >= 0x80).
[[nodiscard]] bool in_encode_set(EncodeSet set, unsigned char c) noexcept;

// Appends `input` to `out`, percent-encoding the bytes that `set` covers. Ill-formed UTF-8 is
// replaced by U+FFFD (one per maximal subpart, as a decoder does), i.e. "%EF%BF%BD".
void append_percent_encoded(std::string& out, std::string_view input, EncodeSet set);

[[nodiscard]] std::string percent_encode(std::string_view input, EncodeSet set);

// Decodes "%XX" sequences; a '%' not followed by two hex digits is kept as is. The result is
// bytes, not necessarily valid UTF-8.
[[nodiscard]] std::string percent_decode(std::string_view input);

// The length of the well-formed UTF-8 sequence at the start of `bytes` (1..4), or 0 when it is
// ill-formed; then `*bad_length` receives the length of the maximal subpart to replace.
[[nodiscard]] std::size_t utf8_sequence_length(std::string_view bytes,
                                               std::size_t* bad_length) noexcept;

}  // namespace lumenote::url
