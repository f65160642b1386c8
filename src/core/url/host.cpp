#include "core/url/host.h"

#include <unicode/uidna.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <utility>

#include "core/url/percent_encode.h"
#include "core/url/url_chars.h"

namespace lumenote::url {

namespace {

using detail::hex_value;
using detail::is_ascii_digit;

// Values above 2^32 are clamped: they fail as an address anyway, but the digits after them
// must still be checked because an invalid digit means "not a number" rather than "too big".
constexpr std::uint64_t kIpv4NumberClamp = 0x100000000ULL;

std::optional<std::uint64_t> parse_ipv4_number(std::string_view input) noexcept {
  if (input.empty()) return std::nullopt;
  unsigned radix = 10;
  if (input.size() >= 2 && input[0] == '0' && (input[1] == 'x' || input[1] == 'X')) {
    input.remove_prefix(2);
    radix = 16;
  } else if (input.size() >= 2 && input[0] == '0') {
    input.remove_prefix(1);
    radix = 8;
  }
  std::uint64_t value = 0;
  for (const char c : input) {
    const int digit = hex_value(c);
    if (digit < 0 || static_cast<unsigned>(digit) >= radix) return std::nullopt;
    value = value * radix + static_cast<unsigned>(digit);
    if (value > kIpv4NumberClamp) value = kIpv4NumberClamp;
  }
  return value;
}

const UIDNA* uts46_instance(bool be_strict) {
  static const auto open = [](bool strict) -> const UIDNA* {
    UErrorCode error = U_ZERO_ERROR;
    std::uint32_t options = UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ |
                            UIDNA_NONTRANSITIONAL_TO_ASCII | UIDNA_NONTRANSITIONAL_TO_UNICODE;
    if (strict) options |= UIDNA_USE_STD3_RULES;
    UIDNA* idna = uidna_openUTS46(options, &error);
    return U_FAILURE(error) ? nullptr : idna;
  };
  // Opened once and kept for the life of the process; UIDNA is safe to share between threads.
  static const UIDNA* const lenient = open(false);
  static const UIDNA* const strict = open(true);
  return be_strict ? strict : lenient;
}

// Hyphen placement is not checked by URLs (CheckHyphens off); lengths only when strict.
constexpr std::uint32_t kHyphenErrors = static_cast<std::uint32_t>(
    UIDNA_ERROR_HYPHEN_3_4 | UIDNA_ERROR_LEADING_HYPHEN | UIDNA_ERROR_TRAILING_HYPHEN);
constexpr std::uint32_t kLengthErrors = static_cast<std::uint32_t>(
    UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG | UIDNA_ERROR_DOMAIN_NAME_TOO_LONG);

bool is_ascii(std::string_view s) noexcept {
  for (const char c : s) {
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  }
  return true;
}

// Appends the ASCII-lowercased domain; fails on a forbidden domain code point.
bool append_ascii_domain(std::string& out, std::string_view domain) {
  const std::size_t start = out.size();
  out.resize(start + domain.size());
  char* dest = out.data() + start;
  for (const char c : domain) {
    const char folded = detail::kDomainTable[static_cast<unsigned char>(c)];
    if (folded == '\0') {
      out.resize(start);
      return false;
    }
    *dest++ = folded;
  }
  return true;
}

// Punycode (RFC 3492) of one label's code points (at most kMaxPunycodeLabel), written after
// "xn--" to `out`, which has room for kMaxPunycodeOutput bytes; returns the length written, 0
// on overflow, which only absurdly long labels reach.
constexpr std::size_t kMaxPunycodeLabel = 63;
// "xn--", the basic code points and '-', then at most 11 digits per other code point: a delta
// below 2^32 (plus the label's length) takes at most 10 digits, as each digit but the last
// divides it by at least 10.
constexpr std::size_t kMaxPunycodeOutput = 4 + kMaxPunycodeLabel + 1 + kMaxPunycodeLabel * 11;

std::size_t write_punycode(char* out, std::u32string_view label) {
  constexpr std::uint32_t kBase = 36, kTMin = 1, kTMax = 26, kSkew = 38, kDamp = 700;
  const auto digit = [](std::uint32_t d) {
    return static_cast<char>(d < 26 ? 'a' + d : '0' + (d - 26));
  };
  const auto adapt = [&](std::uint64_t delta, std::uint64_t points, bool first) {
    delta = first ? delta / kDamp : delta / 2;
    delta += delta / points;
    std::uint32_t k = 0;
    while (delta > ((kBase - kTMin) * kTMax) / 2) {
      delta /= kBase - kTMin;
      k += kBase;
    }
    return static_cast<std::uint32_t>(k + (kBase - kTMin + 1) * delta / (delta + kSkew));
  };
  if (label.size() > kMaxPunycodeLabel) return 0;
  std::size_t used = 0;
  for (const char c : {'x', 'n', '-', '-'}) out[used++] = c;
  std::size_t basic = 0;
  for (const char32_t c : label) {
    if (c < 0x80) {
      out[used++] = static_cast<char>(c);
      ++basic;
    }
  }
  if (basic > 0) out[used++] = '-';
  std::uint64_t n = 0x80;
  std::uint64_t delta = 0;
  std::uint32_t bias = 72;
  for (std::size_t handled = basic; handled < label.size(); ++n) {
    std::uint64_t next = UINT32_MAX;
    for (const char32_t c : label) {
      if (c >= n && c < next) next = c;
    }
    delta += (next - n) * (handled + 1);
    if (delta > UINT32_MAX) return 0;
    n = next;
    for (const char32_t c : label) {
      if (c < n) ++delta;
      if (c != n) continue;
      std::uint64_t q = delta;
      for (std::uint32_t k = kBase;; k += kBase) {
        const std::uint32_t t = k <= bias ? kTMin : k >= bias + kTMax ? kTMax : k - bias;
        if (q < t) break;
        out[used++] = digit(static_cast<std::uint32_t>(t + (q - t) % (kBase - t)));
        q = (q - t) / (kBase - t);
      }
      out[used++] = digit(static_cast<std::uint32_t>(q));
      bias = adapt(delta, handled + 1, handled == basic);
      delta = 0;
      ++handled;
    }
    ++delta;
  }
  return used;
}

// The lowercase form of a code point that UTS 46 (with the URL options) leaves as it is or maps
// to a lowercase letter, for the letters of a few common scripts: Latin-1, Cyrillic, kana and
// CJK ideographs. None of them is right-to-left, a joiner or a combining mark, and none
// composes with a neighbour under NFC, so a label made of them (and ASCII letters, digits
// and '-') maps code point by code point. 0 for anything else.
constexpr char32_t simple_idn_lower(char32_t c) noexcept;

// simple_idn_lower() of the ASCII bytes, looked up.
constexpr std::array<char, 128> make_simple_idn_ascii() noexcept {
  std::array<char, 128> table{};
  for (char32_t c = 0; c < 128; ++c) table[c] = static_cast<char>(simple_idn_lower(c));
  return table;
}

constexpr char32_t simple_idn_lower(char32_t c) noexcept {
  if (c < 0x80) {
    if (c >= 'A' && c <= 'Z') return c + 0x20;
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ? c : 0;
  }
  if (c >= 0xC0 && c <= 0xDE) return c == 0xD7 ? 0 : c + 0x20;  // not U+00D7 (times)
  if (c >= 0xDF && c <= 0xFF) return c == 0xF7 ? 0 : c;         // not U+00F7 (division)
  if (c >= 0x400 && c <= 0x40F) return c + 0x50;
  if (c >= 0x410 && c <= 0x42F) return c + 0x20;
  if (c >= 0x430 && c <= 0x45F) return c;
  if ((c >= 0x3041 && c <= 0x3096) || (c >= 0x30A1 && c <= 0x30FA) || c == 0x30FC) return c;
  if (c >= 0x4E00 && c <= 0x9FFF) return c;
  return 0;
}

constexpr std::array<char, 128> kSimpleIdnAscii = make_simple_idn_ascii();

// domain_to_ascii() without ICU for domains whose labels are all ASCII letters, digits and '-'
// (not "xn--") or letters simple_idn_lower() knows, appended to `out`. False (with `out` left
// as it was) means "ask ICU". The result is written here first and appended once.
bool append_simple_idn(std::string& out, std::string_view domain) {
  constexpr std::size_t kMaxLabel = kMaxPunycodeLabel;  // longer ones are left to ICU
  constexpr std::size_t kMaxDomain = 255;               // and so are long domains
  if (domain.size() > kMaxDomain) return false;
  // Room for a few labels of the longest punycode; a domain that needs more goes to ICU.
  char written[4 * (kMaxPunycodeOutput + 1)];
  std::size_t used = 0;
  char32_t label[kMaxLabel];
  const char* const data = domain.data();
  const std::size_t size = domain.size();
  std::size_t i = 0;
  while (true) {
    // Any label, and the '.' after it, fits in kMaxPunycodeOutput + 1 bytes.
    if (sizeof written - used < kMaxPunycodeOutput + 1) return false;
    const std::size_t label_start = i;
    // Letters, digits and '-' of ASCII first, one lookup each; a label of them only is
    // written as it is, lower-cased.
    for (; i < size && i - label_start < kMaxLabel; ++i) {
      const auto byte = static_cast<unsigned char>(data[i]);
      if (byte >= 0x80 || byte == '.') break;
      const char lower = kSimpleIdnAscii[byte];
      if (lower == '\0') return false;
      written[used + (i - label_start)] = lower;
    }
    if (i == size || data[i] == '.') {
      const std::size_t length = i - label_start;
      if (length >= 4 && std::memcmp(written + used, "xn--", 4) == 0) return false;
      used += length;
      if (i == size) break;
      written[used++] = '.';
      ++i;
      continue;
    }
    std::size_t length = 0;
    for (std::size_t k = label_start; k < i; ++k) {
      label[length++] = static_cast<unsigned char>(written[used + (k - label_start)]);
    }
    bool ascii = true;
    while (i < size && data[i] != '.') {
      if (length == kMaxLabel) return false;
      char32_t c = static_cast<unsigned char>(data[i]);
      if (c < 0x80) {
        ++i;
      } else if (c >= 0xC2 && c <= 0xDF && i + 1 < size &&
                 (static_cast<unsigned char>(data[i + 1]) & 0xC0U) == 0x80) {
        // Two bytes, the common case of Latin and Cyrillic letters.
        c = ((c & 0x1FU) << 6) | (static_cast<unsigned char>(data[i + 1]) & 0x3FU);
        i += 2;
      } else {
        std::size_t bad = 0;
        const std::size_t bytes = utf8_sequence_length(domain.substr(i), &bad);
        if (bytes == 0) return false;
        c &= 0x3FU >> (bytes - 1);  // payload bits of the lead byte
        for (std::size_t k = 1; k < bytes; ++k) {
          c = (c << 6) | (static_cast<unsigned char>(data[i + k]) & 0x3FU);
        }
        i += bytes;
      }
      const char32_t lower = simple_idn_lower(c);
      if (lower == 0) return false;
      ascii = ascii && lower < 0x80;
      label[length++] = lower;
    }
    const std::u32string_view view(label, length);
    // "xn--" starts a punycode label, which only ICU decodes and checks.
    if (view.substr(0, 4) == U"xn--") return false;
    if (ascii) {
      for (std::size_t k = 0; k < length; ++k) written[used++] = static_cast<char>(label[k]);
    } else {
      const std::size_t encoded = write_punycode(written + used, view);
      if (encoded == 0) return false;
      used += encoded;
    }
    if (i == size) break;
    written[used++] = '.';
    ++i;
  }
  out.append(written, used);
  return true;
}

std::optional<HostKind> finish_domain(std::string& out, std::size_t start) {
  if (out.size() == start) return std::nullopt;
  const std::string_view result(out.data() + start, out.size() - start);
  if (!ends_in_a_number(result)) return HostKind::domain;
  const std::optional<std::uint32_t> address = parse_ipv4(result);
  out.resize(start);
  if (!address) return std::nullopt;
  append_ipv4(out, *address);
  return HostKind::ipv4;
}

std::optional<HostKind> append_domain(std::string& out, std::string_view input) {
  const std::size_t start = out.size();
  // The common case, plain ASCII without escapes, is folded in place in one pass.
  out.append(input);
  char* const copy = out.data() + start;
  std::size_t i = 0;
  for (; i < input.size(); ++i) {
    const char folded = detail::kDomainTable[static_cast<unsigned char>(copy[i])];
    if (folded == '\0') break;
    copy[i] = folded;
  }
  if (i == input.size()) return finish_domain(out, start);
  out.resize(start);

  std::string decoded;
  std::string_view domain = input;
  if (input.find('%') != std::string_view::npos) {
    decoded = percent_decode(input);
    domain = decoded;
  }
  if (is_ascii(domain)) {
    // ASCII-only domains are only lowercased, "xn--" labels included: browsers do not decode
    // them either, and it keeps ICU off the common path.
    if (!append_ascii_domain(out, domain)) return std::nullopt;
  } else if (!append_simple_idn(out, domain)) {
    out.resize(start);
    const std::optional<std::string> ascii = domain_to_ascii(domain);
    if (!ascii) return std::nullopt;
    out += *ascii;
  }
  return finish_domain(out, start);
}

std::optional<HostKind> append_opaque_host(std::string& out, std::string_view input) {
  for (const char c : input) {
    if (detail::kForbiddenHostTable[static_cast<unsigned char>(c)]) return std::nullopt;
  }
  append_percent_encoded(out, input, EncodeSet::c0_control);
  return input.empty() ? HostKind::empty : HostKind::opaque;
}

}  // namespace

std::optional<std::uint32_t> parse_ipv4(std::string_view input) {
  if (!input.empty() && input.back() == '.') {
    input.remove_suffix(1);  // one trailing dot is allowed ("1.2.3.4.")
    if (input.empty()) return std::nullopt;
  }
  std::uint64_t numbers[4] = {};
  std::size_t count = 0;
  std::size_t begin = 0;
  while (true) {
    const std::size_t dot = input.find('.', begin);
    const std::string_view part =
        input.substr(begin, dot == std::string_view::npos ? std::string_view::npos : dot - begin);
    if (count == 4) return std::nullopt;
    const std::optional<std::uint64_t> number = parse_ipv4_number(part);
    if (!number) return std::nullopt;
    numbers[count++] = *number;
    if (dot == std::string_view::npos) break;
    begin = dot + 1;
  }
  for (std::size_t i = 0; i + 1 < count; ++i) {
    if (numbers[i] > 255) return std::nullopt;
  }
  const std::uint64_t last = numbers[count - 1];
  if (last >= (std::uint64_t{1} << (8 * (5 - count)))) return std::nullopt;
  std::uint64_t address = last;
  for (std::size_t i = 0; i + 1 < count; ++i) address += numbers[i] << (8 * (3 - i));
  return static_cast<std::uint32_t>(address);
}

void append_ipv4(std::string& out, std::uint32_t address) {
  char buffer[16];
  std::size_t used = 0;
  for (int shift = 24; shift >= 0; shift -= 8) {
    const unsigned byte = (address >> shift) & 0xFFU;
    if (byte >= 100) buffer[used++] = static_cast<char>('0' + byte / 100);
    if (byte >= 10) buffer[used++] = static_cast<char>('0' + (byte / 10) % 10);
    buffer[used++] = static_cast<char>('0' + byte % 10);
    if (shift != 0) buffer[used++] = '.';
  }
  out.append(buffer, used);
}

std::optional<Ipv6Address> parse_ipv6(std::string_view input) {
  Ipv6Address address{};
  std::size_t piece = 0;
  std::optional<std::size_t> compress;
  std::size_t i = 0;
  const std::size_t size = input.size();
  const auto at = [&](std::size_t k) -> char { return k < size ? input[k] : '\0'; };
  if (at(0) == ':') {
    if (at(1) != ':') return std::nullopt;
    i = 2;
    ++piece;
    compress = piece;
  }
  while (i < size) {
    if (piece == 8) return std::nullopt;
    if (input[i] == ':') {
      if (compress) return std::nullopt;
      ++i;
      ++piece;
      compress = piece;
      continue;
    }
    unsigned value = 0;
    std::size_t length = 0;
    while (length < 4 && i < size && hex_value(input[i]) >= 0) {
      value = value * 16 + static_cast<unsigned>(hex_value(input[i]));
      ++i;
      ++length;
    }
    if (i < size && input[i] == '.') {
      // An embedded IPv4 address fills the last two pieces.
      if (length == 0) return std::nullopt;
      i -= length;
      if (piece > 6) return std::nullopt;
      int numbers_seen = 0;
      while (i < size) {
        if (numbers_seen > 0) {
          if (input[i] == '.' && numbers_seen < 4) {
            ++i;
          } else {
            return std::nullopt;
          }
        }
        if (i >= size || !is_ascii_digit(input[i])) return std::nullopt;
        int ipv4_piece = -1;
        while (i < size && is_ascii_digit(input[i])) {
          const int number = input[i] - '0';
          if (ipv4_piece == -1) {
            ipv4_piece = number;
          } else if (ipv4_piece == 0) {
            return std::nullopt;  // no leading zeros
          } else {
            ipv4_piece = ipv4_piece * 10 + number;
          }
          if (ipv4_piece > 255) return std::nullopt;
          ++i;
        }
        address[piece] = static_cast<std::uint16_t>(address[piece] * 0x100 + ipv4_piece);
        ++numbers_seen;
        if (numbers_seen == 2 || numbers_seen == 4) ++piece;
      }
      if (numbers_seen != 4) return std::nullopt;
      break;
    }
    if (i < size && input[i] == ':') {
      ++i;
      if (i >= size) return std::nullopt;
    } else if (i < size) {
      return std::nullopt;
    }
    address[piece] = static_cast<std::uint16_t>(value);
    ++piece;
  }
  if (compress) {
    std::size_t swaps = piece - *compress;
    piece = 7;
    while (piece != 0 && swaps > 0) {
      std::swap(address[piece], address[*compress + swaps - 1]);
      --piece;
      --swaps;
    }
  } else if (piece != 8) {
    return std::nullopt;
  }
  return address;
}

void append_ipv6(std::string& out, const Ipv6Address& address) {
  // Find the first longest run of zero pieces; a single zero is not compressed.
  std::size_t best_start = 8;
  std::size_t best_length = 1;
  for (std::size_t i = 0; i < 8;) {
    if (address[i] != 0) {
      ++i;
      continue;
    }
    std::size_t end = i;
    while (end < 8 && address[end] == 0) ++end;
    if (end - i > best_length) {
      best_start = i;
      best_length = end - i;
    }
    i = end;
  }
  static constexpr char kHexLower[] = "0123456789abcdef";
  char buffer[40];
  std::size_t used = 0;
  for (std::size_t i = 0; i < 8; ++i) {
    if (i == best_start) {
      buffer[used++] = ':';
      if (i == 0) buffer[used++] = ':';
      i += best_length - 1;
      continue;
    }
    const unsigned piece = address[i];
    bool started = false;
    for (int shift = 12; shift >= 0; shift -= 4) {
      const unsigned nibble = (piece >> shift) & 0xFU;
      if (nibble != 0 || started || shift == 0) {
        buffer[used++] = kHexLower[nibble];
        started = true;
      }
    }
    if (i != 7) buffer[used++] = ':';
  }
  out.append(buffer, used);
}

bool ends_in_a_number(std::string_view domain) noexcept {
  if (!domain.empty() && domain.back() == '.') domain.remove_suffix(1);
  const std::size_t dot = domain.rfind('.');
  const std::string_view last = dot == std::string_view::npos ? domain : domain.substr(dot + 1);
  // Every number form (decimal, "0" octal, "0x" hex) starts with a digit.
  if (last.empty() || !is_ascii_digit(last.front())) return false;
  bool all_digits = true;
  for (const char c : last) all_digits = all_digits && is_ascii_digit(c);
  if (all_digits) return true;
  return parse_ipv4_number(last).has_value();
}

std::optional<std::string> uts46_to_ascii(std::string_view domain, bool be_strict) {
  const UIDNA* idna = uts46_instance(be_strict);
  if (idna == nullptr || domain.size() > static_cast<std::size_t>(INT32_MAX / 4)) {
    return std::nullopt;
  }
  std::string result(domain.size() * 2 + 64, '\0');
  for (int attempt = 0; attempt < 2; ++attempt) {
    UErrorCode error = U_ZERO_ERROR;
    UIDNAInfo info = UIDNA_INFO_INITIALIZER;
    const std::int32_t length = uidna_nameToASCII_UTF8(
        idna, domain.data(), static_cast<std::int32_t>(domain.size()), result.data(),
        static_cast<std::int32_t>(result.size()), &info, &error);
    if (error == U_BUFFER_OVERFLOW_ERROR && attempt == 0 && length > 0) {
      result.assign(static_cast<std::size_t>(length), '\0');
      continue;
    }
    if (U_FAILURE(error) || length < 0) return std::nullopt;
    std::uint32_t ignored = kHyphenErrors;
    if (!be_strict) ignored |= kLengthErrors;
    if ((info.errors & ~ignored) != 0) return std::nullopt;
    result.resize(static_cast<std::size_t>(length));
    return result;
  }
  return std::nullopt;
}

std::optional<std::string> domain_to_ascii(std::string_view domain, bool be_strict) {
  std::string result;
  if (!be_strict && is_ascii(domain)) {
    if (!append_ascii_domain(result, domain)) return std::nullopt;
  } else if (be_strict || !append_simple_idn(result, domain)) {
    std::optional<std::string> ascii = uts46_to_ascii(domain, be_strict);
    if (!ascii) return std::nullopt;
    result = std::move(*ascii);
    // The result is ASCII; the table is zero for forbidden bytes (and maps case, which ToASCII
    // has already folded).
    for (const char c : result) {
      if (detail::kDomainTable[static_cast<unsigned char>(c)] == '\0') return std::nullopt;
    }
  }
  if (result.empty()) return std::nullopt;
  return result;
}

std::optional<HostKind> append_host(std::string& out, std::string_view input, bool is_opaque) {
  if (!input.empty() && input.front() == '[') {
    if (input.size() < 2 || input.back() != ']') return std::nullopt;
    const std::optional<Ipv6Address> address = parse_ipv6(input.substr(1, input.size() - 2));
    if (!address) return std::nullopt;
    out.push_back('[');
    append_ipv6(out, *address);
    out.push_back(']');
    return HostKind::ipv6;
  }
  if (is_opaque) return append_opaque_host(out, input);
  if (input.empty()) return std::nullopt;
  return append_domain(out, input);
}

}  // namespace lumenote::url
