// Byte classes and scanners for the URL parser's hot loops (internal to src/core/url).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/url/percent_encode.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace lumenote::url::detail {

constexpr std::uint8_t encode_mask(EncodeSet set) noexcept {
  return static_cast<std::uint8_t>(1U << static_cast<unsigned>(set));
}

constexpr bool is_c0_control_or_above_tilde(unsigned c) noexcept { return c < 0x20 || c > 0x7E; }

constexpr bool contains(const char* chars, unsigned c) noexcept {
  for (; *chars != '\0'; ++chars) {
    if (static_cast<unsigned char>(*chars) == c) return true;
  }
  return false;
}

// One bit per EncodeSet; bytes >= 0x80 are in every set.
constexpr std::array<std::uint8_t, 256> make_encode_table() noexcept {
  std::array<std::uint8_t, 256> table{};
  for (unsigned c = 0; c < 256; ++c) {
    const bool c0 = is_c0_control_or_above_tilde(c);
    const bool fragment = c0 || contains(" \"<>`", c);
    const bool query = c0 || contains(" \"#<>", c);
    const bool special_query = query || c == '\'';
    const bool path = query || contains("?^`{}", c);
    const bool userinfo = path || contains("/:;=@[\\]|", c);
    const bool component = userinfo || contains("$%&+,", c);
    const bool form = component || contains("!'()~", c);
    std::uint8_t bits = 0;
    if (c0) bits |= encode_mask(EncodeSet::c0_control);
    if (fragment) bits |= encode_mask(EncodeSet::fragment);
    if (query) bits |= encode_mask(EncodeSet::query);
    if (special_query) bits |= encode_mask(EncodeSet::special_query);
    if (path) bits |= encode_mask(EncodeSet::path);
    if (userinfo) bits |= encode_mask(EncodeSet::userinfo);
    if (component) bits |= encode_mask(EncodeSet::component);
    if (form) bits |= encode_mask(EncodeSet::form_urlencoded);
    table[c] = bits;
  }
  return table;
}

inline constexpr std::array<std::uint8_t, 256> kEncodeTable = make_encode_table();

// Where a component ends, by context; used in the high byte of kByteClass so that one lookup
// per byte answers both "copy as is?" and "end of component?".
enum StopClass : std::uint16_t {
  kStopPath = 1U << 8,         // / ? #
  kStopSpecialPath = 1U << 9,  // / \ ? #  (also the end of a special authority)
  kStopQuery = 1U << 10,       // #
  kStopOpaquePath = 1U << 11,  // ? #
  kAtSign = 1U << 12,          // @
  kDotOrPercent = 1U << 13,    // . %  (may start a dot segment)
  kBackslash = 1U << 14,       // backslash
};

constexpr std::array<std::uint16_t, 256> make_byte_class_table() noexcept {
  std::array<std::uint16_t, 256> table{};
  for (unsigned c = 0; c < 256; ++c) {
    unsigned bits = kEncodeTable[c];
    if (contains("/?#", c)) bits |= kStopPath;
    if (contains("/\\?#", c)) bits |= kStopSpecialPath;
    if (c == '#') bits |= kStopQuery;
    if (contains("?#", c)) bits |= kStopOpaquePath;
    if (c == '@') bits |= kAtSign;
    if (c == '.' || c == '%') bits |= kDotOrPercent;
    if (c == '\\') bits |= kBackslash;
    table[c] = static_cast<std::uint16_t>(bits);
  }
  return table;
}

inline constexpr std::array<std::uint16_t, 256> kByteClass = make_byte_class_table();

inline constexpr char kHexUpper[] = "0123456789ABCDEF";

// The most one code point escapes to: four bytes of UTF-8, "%XX" each.
inline constexpr std::size_t kMaxEscapedCodePoint = 12;

// "%XX" of each byte, padded to four bytes: a writer with a byte of room to spare copies all four
// at once (one load, one store) and counts three.
constexpr std::array<std::array<char, 4>, 256> make_escape_table() noexcept {
  std::array<std::array<char, 4>, 256> table{};
  for (std::size_t b = 0; b < table.size(); ++b) {
    table[b] = {'%', kHexUpper[b >> 4], kHexUpper[b & 0x0F], '\0'};
  }
  return table;
}

inline constexpr std::array<std::array<char, 4>, 256> kEscapes = make_escape_table();

// Percent-encodes the code point starting at `p` (an ASCII byte or a UTF-8 sequence, ill-formed
// ones as U+FFFD) and returns where the next one starts. The first writes the escapes to `out`
// (room for kMaxEscapedCodePoint) and their length to `written`.
const char* escape_code_point(const char* p, const char* end, char* out, std::size_t& written);
const char* append_escaped_code_point(std::string& out, const char* p, const char* end);

// Appends the escapes of the code point at `p` and returns where the next one starts; ASCII
// inline, a whole code point with one append.
inline const char* append_escaped(std::string& out, const char* p, const char* end) {
  const auto byte = static_cast<unsigned char>(*p);
  if (byte >= 0x80) return append_escaped_code_point(out, p, end);
  out.append(kEscapes[byte].data(), 3);
  return p + 1;
}

#if defined(__SSE2__)
// Bytes of `v` in [low, high]. SSE2 compares bytes as signed only; a saturating subtraction
// leaves zero exactly for the bytes at most `high - low` above `low`, in one compare less.
inline __m128i in_range16(__m128i v, char low, char high) noexcept {
  const __m128i above = _mm_subs_epu8(_mm_sub_epi8(v, _mm_set1_epi8(low)),
                                      _mm_set1_epi8(static_cast<char>(high - low)));
  return _mm_cmpeq_epi8(above, _mm_setzero_si128());
}
#endif

#if defined(__SSE2__)
// Bit i set when byte i of the 16 at `p` is outside '!'..'~' or one of `Specials`.
template <char... Specials>
inline unsigned unusual_mask16(const char* p) noexcept {
  const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  __m128i unusual = _mm_cmpeq_epi8(in_range16(bytes, '!', '~'), _mm_setzero_si128());
  ((unusual = _mm_or_si128(unusual, _mm_cmpeq_epi8(bytes, _mm_set1_epi8(Specials)))), ...);
  return static_cast<unsigned>(_mm_movemask_epi8(unusual));
}
#endif

// The first position at or after `pos` whose byte is a control, space, non-ASCII or one of
// `Specials`: the bytes a component scan has to look at. Sixteen bytes at a time where the
// processor allows; the callers list every printable byte their component treats specially.
template <char... Specials>
inline std::size_t skip_plain(const char* data, std::size_t pos, std::size_t size) noexcept {
#if defined(__SSE2__)
  for (; pos + 16 <= size; pos += 16) {
    const unsigned mask = unusual_mask16<Specials...>(data + pos);
    if (mask != 0) return pos + static_cast<std::size_t>(__builtin_ctz(mask));
  }
  if (pos == size) return size;
  if (size >= 16) {
    // The last 16 bytes again, ignoring those before `pos`.
    const unsigned mask = unusual_mask16<Specials...>(data + size - 16) >> (pos + 16 - size);
    return mask != 0 ? pos + static_cast<std::size_t>(__builtin_ctz(mask)) : size;
  }
  for (; pos < size; ++pos) {
    const char c = data[pos];
    if (c < '!' || c > '~' || ((c == Specials) || ...)) return pos;
  }
  return size;
#else
  for (; pos < size; ++pos) {
    const char c = data[pos];
    if (c < '!' || c > '~' || ((c == Specials) || ...)) return pos;
  }
  return size;
#endif
}

// The bytes most paths are made of, tested sixteen at a time with a few range compares. Scans
// stop at any other byte and look at it with the tables; '.' and '%' are left out on purpose:
// they may start a dot segment.
struct PathCommon {  // [A-Za-z0-9/_-]
  static constexpr bool is_common(char c) noexcept {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '/' ||
           c == '_' || c == '-';
  }
#if defined(__SSE2__)
  static __m128i common(__m128i v) noexcept {
    // Setting bit 0x20 folds upper case onto lower case without touching digits or '/'.
    const __m128i letters = in_range16(_mm_or_si128(v, _mm_set1_epi8(0x20)), 'a', 'z');
    // '-', '.', '/' and the digits are adjacent; '.' is taken out again.
    const __m128i digits_dash_slash =
        _mm_andnot_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('.')), in_range16(v, '-', '9'));
    const __m128i underscore = _mm_cmpeq_epi8(v, _mm_set1_epi8('_'));
    return _mm_or_si128(_mm_or_si128(letters, digits_dash_slash), underscore);
  }
#endif
};

// What a scan of a domain of plain bytes found: where it stopped, the last '.' before that (npos
// when none) and whether an ASCII upper-case letter came before it.
struct HostScan {
  std::size_t end;
  std::size_t last_dot;
  bool upper;
};

constexpr bool is_plain_host_byte(char c) noexcept {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
         c == '-';
}

#if defined(__SSE2__)
// For the 16 bytes at `p`: bytes outside [A-Za-z0-9.-], upper-case letters and dots.
struct HostMasks {
  unsigned stop;
  unsigned upper;
  unsigned dots;
};

inline HostMasks host_masks(const char* p) noexcept {
  const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  // Setting bit 0x20 folds upper case onto lower case without touching digits, '-' or '.'.
  const __m128i letter = in_range16(_mm_or_si128(v, _mm_set1_epi8(0x20)), 'a', 'z');
  // '-', '.', '/' and the digits are adjacent; '/' is taken out again.
  const __m128i digit_dash_dot =
      _mm_andnot_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('/')), in_range16(v, '-', '9'));
  // Upper case: a letter without bit 0x20.
  const __m128i upper = _mm_andnot_si128(
      _mm_cmpeq_epi8(_mm_and_si128(v, _mm_set1_epi8(0x20)), _mm_set1_epi8(0x20)), letter);
  return {
      static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(letter, digit_dash_dot))) ^ 0xFFFFU,
      static_cast<unsigned>(_mm_movemask_epi8(upper)),
      static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, _mm_set1_epi8('.'))))};
}
#endif

// Scans [A-Za-z0-9.-] from `pos`: the bytes of almost every host, which domain to ASCII only
// lower-cases. Sixteen bytes at a time, with the dots and upper-case letters of the same chunk.
inline HostScan scan_host(const char* data, std::size_t pos, std::size_t size) noexcept {
  HostScan scan{pos, std::string_view::npos, false};
#if defined(__SSE2__)
  if (pos + 32 <= size) {
    // Most hosts end within 32 bytes: two chunks at once, without a loop.
    const HostMasks low = host_masks(data + pos);
    const HostMasks high = host_masks(data + pos + 16);
    const std::uint32_t stop = low.stop | (high.stop << 16);
    if (stop != 0) {
      const auto taken = static_cast<unsigned>(__builtin_ctz(stop));
      const std::uint32_t before = static_cast<std::uint32_t>((std::uint64_t{1} << taken) - 1);
      const std::uint32_t dots = (low.dots | (high.dots << 16)) & before;
      scan.upper = ((low.upper | (high.upper << 16)) & before) != 0;
      if (dots != 0) scan.last_dot = pos + 31 - static_cast<unsigned>(__builtin_clz(dots));
      scan.end = pos + taken;
      return scan;
    }
  }
  if (size >= 16) {
    while (pos < size) {
      // Near the end, the last 16 bytes of the input, of which the first `drop` lie before `pos`.
      const std::size_t at = pos + 16 <= size ? pos : size - 16;
      const auto drop = static_cast<unsigned>(pos - at);
      const HostMasks masks = host_masks(data + at);
      unsigned stop = masks.stop >> drop;
      if (at != pos) stop |= 1U << (16 - drop);  // the end of the input
      const unsigned upper = masks.upper >> drop;
      const unsigned dots = masks.dots >> drop;
      const unsigned taken = stop != 0 ? static_cast<unsigned>(__builtin_ctz(stop)) : 16U;
      const unsigned before = (1U << taken) - 1;
      scan.upper = scan.upper || (upper & before) != 0;
      if ((dots & before) != 0) {
        scan.last_dot = pos + 31 - static_cast<unsigned>(__builtin_clz(dots & before));
      }
      pos += taken;
      if (taken < 16) break;
    }
    scan.end = pos;
    return scan;
  }
#endif
  for (; pos < size && is_plain_host_byte(data[pos]); ++pos) {
    const char c = data[pos];
    if (c == '.') scan.last_dot = pos;
    scan.upper = scan.upper || (c >= 'A' && c <= 'Z');
  }
  scan.end = pos;
  return scan;
}

#if defined(__SSE2__)
// Bit i set when byte i of the 16 at `p` is not one of PathCommon's [A-Za-z0-9/_-].
inline unsigned path_uncommon_mask16(const char* p) noexcept {
  const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  return static_cast<unsigned>(_mm_movemask_epi8(PathCommon::common(v))) ^ 0xFFFFU;
}
#endif

// The two byte tests the walker below takes: bytes outside '!'..'~' or in `Specials`, and bytes
// outside PathCommon.
template <char... Specials>
struct Unusual {
  static constexpr bool flags(char c) noexcept {
    return c < '!' || c > '~' || ((c == Specials) || ...);
  }
#if defined(__SSE2__)
  static unsigned mask16(const char* p) noexcept { return unusual_mask16<Specials...>(p); }
#endif
};

struct PathUncommon {
  static constexpr bool flags(char c) noexcept { return !PathCommon::is_common(c); }
#if defined(__SSE2__)
  static unsigned mask16(const char* p) noexcept { return path_uncommon_mask16(p); }
#endif
};

// Walks, in order, the positions from `pos` on whose bytes `Test` flags: each chunk of 16 is
// tested once and its flagged bytes are handed out one by one, so a loop that stops at many of
// them does not rescan. Near the end the chunk is the last 16 bytes of the input, without those
// already passed.
template <class Test>
class FlaggedBytes {
 public:
  FlaggedBytes(const char* data, std::size_t pos, std::size_t size) noexcept
      : data_(data), size_(size), next_(pos) {}

  // The next flagged position, or `size` once there is none.
  std::size_t next() noexcept {
#if defined(__SSE2__)
    if (size_ >= 16) {
      while (mask_ == 0) {
        if (next_ >= size_) return size_;
        const std::size_t at = next_ + 16 <= size_ ? next_ : size_ - 16;
        mask_ = Test::mask16(data_ + at) >> (next_ - at);
        chunk_ = next_;
        next_ += 16;
      }
      const std::size_t flagged = chunk_ + static_cast<std::size_t>(__builtin_ctz(mask_));
      mask_ &= mask_ - 1;
      return flagged;
    }
#endif
    while (next_ < size_ && !Test::flags(data_[next_])) ++next_;
    return next_ < size_ ? next_++ : size_;
  }

 private:
  const char* data_;
  std::size_t size_;
  std::size_t next_;       // where the next chunk (or byte) starts
  std::size_t chunk_ = 0;  // where the current chunk starts
  unsigned mask_ = 0;      // its flagged bytes not handed out yet
};

// Whether data[pos, size) holds a tab, LF or CR: bytes the URL parser strips before it starts.
inline bool has_tab_or_newline(const char* data, std::size_t pos, std::size_t size) noexcept {
#if defined(__SSE2__)
  const auto found = [](const char* p) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const __m128i hits =
        _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('\t')),
                     _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('\n')),
                                  _mm_cmpeq_epi8(v, _mm_set1_epi8('\r'))));
    return static_cast<unsigned>(_mm_movemask_epi8(hits));
  };
  if (size >= 16) {
    for (; pos + 16 <= size; pos += 16) {
      if (found(data + pos) != 0) return true;
    }
    // The last 16 bytes of the input, without those before `pos`.
    return pos != size && (found(data + size - 16) >> (pos + 16 - size)) != 0;
  }
#endif
  for (; pos < size; ++pos) {
    if (data[pos] == '\t' || data[pos] == '\n' || data[pos] == '\r') return true;
  }
  return false;
}

// Appends input[pos, first byte in `stops`) percent-encoded with `set` and returns the position
// of that byte (input.size() when there is none). `Specials` only speeds up the scan: listing
// exactly the printable bytes that `set` and `stops` cover makes every stop a real one.
template <char... Specials>
inline std::size_t append_encoded_until_fast(std::string& out, std::string_view input,
                                             std::size_t pos, EncodeSet set, std::uint16_t stops) {
  const auto mask = static_cast<std::uint16_t>(encode_mask(set) | stops);
  const char* const data = input.data();
  const std::size_t size = input.size();
  FlaggedBytes<Unusual<Specials...>> flagged(data, pos, size);
  std::size_t run = pos;  // start of the bytes not yet copied
  while (true) {
    const std::size_t at = flagged.next();
    if (at == size) break;
    if (at < run) continue;  // inside a code point already escaped
    const std::uint16_t byte_class = kByteClass[static_cast<unsigned char>(data[at])];
    if ((byte_class & mask) == 0) continue;
    if (at != run) out.append(data + run, at - run);
    if ((byte_class & stops) != 0) return at;
    run = static_cast<std::size_t>(append_escaped(out, data + at, data + size) - data);
  }
  if (run != size) out.append(data + run, size - run);
  return size;
}

// Appends input[pos, first byte in `stops`) percent-encoded with `set` and returns the position
// of that byte (input.size() when there is none).
inline std::size_t append_encoded_until(std::string& out, std::string_view input, std::size_t pos,
                                        EncodeSet set, std::uint16_t stops) {
  const std::uint16_t mask = static_cast<std::uint16_t>(encode_mask(set) | stops);
  const char* const begin = input.data();
  const char* const end = begin + input.size();
  const char* p = begin + pos;
  while (true) {
    const char* run = p;
    while (p < end && (kByteClass[static_cast<unsigned char>(*p)] & mask) == 0) ++p;
    if (p != run) out.append(run, static_cast<std::size_t>(p - run));
    if (p == end || (kByteClass[static_cast<unsigned char>(*p)] & stops) != 0) {
      return static_cast<std::size_t>(p - begin);
    }
    p = append_escaped_code_point(out, p, end);
  }
}

// Code points a host may never contain (NUL, tab, LF, CR, space and the delimiters).
constexpr bool is_forbidden_host_code_point(unsigned c) noexcept {
  return c == 0 || c == '\t' || c == '\n' || c == '\r' || contains(" #/:<>?@[\\]^|", c);
}

constexpr bool is_forbidden_domain_code_point(unsigned c) noexcept {
  return is_forbidden_host_code_point(c) || c < 0x20 || c == '%' || c == 0x7F;
}

// Maps an ASCII byte of a domain to its lowercase form, or to 0 when it is forbidden in a domain
// (or not ASCII), so one lookup both folds and validates.
constexpr std::array<char, 256> make_domain_table() noexcept {
  std::array<char, 256> table{};
  for (unsigned c = 0; c < 0x80; ++c) {
    if (is_forbidden_domain_code_point(c)) continue;
    const unsigned folded = (c >= 'A' && c <= 'Z') ? c + 0x20 : c;
    table[c] = static_cast<char>(folded);
  }
  return table;
}

inline constexpr std::array<char, 256> kDomainTable = make_domain_table();

constexpr std::array<bool, 256> make_forbidden_host_table() noexcept {
  std::array<bool, 256> table{};
  for (unsigned c = 0; c < 0x80; ++c) table[c] = is_forbidden_host_code_point(c);
  return table;
}

inline constexpr std::array<bool, 256> kForbiddenHostTable = make_forbidden_host_table();

constexpr int hex_value(char c) noexcept {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

constexpr bool is_ascii_alpha(char c) noexcept {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
constexpr bool is_ascii_digit(char c) noexcept { return c >= '0' && c <= '9'; }
constexpr bool is_ascii_hex_digit(char c) noexcept { return hex_value(c) >= 0; }
constexpr char ascii_lower(char c) noexcept {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 0x20) : c;
}

}  // namespace lumenote::url::detail
