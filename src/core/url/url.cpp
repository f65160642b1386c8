#include "core/url/url.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <limits>
#include <utility>

#include "core/url/host.h"
#include "core/url/percent_encode.h"
#include "core/url/url_chars.h"
#include "core/url/url_internal.h"

namespace lumenote::url {

namespace {

using detail::ascii_lower;
using detail::is_ascii_alpha;
using detail::is_ascii_digit;

// Big enough for any address we handle, small enough that the href (at most 9 bytes out per
// byte in, for ill-formed UTF-8) still fits the 32-bit offsets.
constexpr std::size_t kMaxInputLength = std::size_t{256} << 20;

enum SchemeType : std::uint8_t { kNotSpecial = 0, kHttp, kHttps, kWs, kWss, kFtp, kFile };

std::uint8_t classify_scheme(std::string_view scheme) noexcept {
  switch (scheme.size()) {
    case 2:
      return scheme == "ws" ? kWs : kNotSpecial;
    case 3:
      return scheme == "wss" ? kWss : scheme == "ftp" ? kFtp : kNotSpecial;
    case 4:
      return scheme == "http" ? kHttp : scheme == "file" ? kFile : kNotSpecial;
    case 5:
      return scheme == "https" ? kHttps : kNotSpecial;
    default:
      return kNotSpecial;
  }
}

// -1 when the scheme has no default port, so no port number ever matches it.
constexpr long default_port(std::uint8_t type) noexcept {
  switch (type) {
    case kHttp:
    case kWs:
      return 80;
    case kHttps:
    case kWss:
      return 443;
    case kFtp:
      return 21;
    default:
      return -1;
  }
}

constexpr bool is_scheme_char(char c) noexcept {
  return is_ascii_alpha(c) || is_ascii_digit(c) || c == '+' || c == '-' || c == '.';
}

constexpr bool is_windows_drive_letter(std::string_view s) noexcept {
  return s.size() == 2 && is_ascii_alpha(s[0]) && (s[1] == ':' || s[1] == '|');
}

constexpr bool is_normalized_windows_drive_letter(std::string_view s) noexcept {
  return s.size() == 2 && is_ascii_alpha(s[0]) && s[1] == ':';
}

constexpr bool starts_with_windows_drive_letter(std::string_view s) noexcept {
  if (s.size() < 2 || !is_windows_drive_letter(s.substr(0, 2))) return false;
  if (s.size() == 2) return true;
  const char c = s[2];
  return c == '/' || c == '\\' || c == '?' || c == '#';
}

constexpr bool is_encoded_dot(std::string_view s) noexcept {
  return s.size() == 3 && s[0] == '%' && s[1] == '2' && (s[2] | 0x20) == 'e';
}

constexpr bool is_single_dot_segment(std::string_view s) noexcept {
  return s == "." || is_encoded_dot(s);
}

constexpr bool is_double_dot_segment(std::string_view s) noexcept {
  switch (s.size()) {
    case 2:
      return s == "..";
    case 4:
      return (s[0] == '.' && is_encoded_dot(s.substr(1))) ||
             (is_encoded_dot(s.substr(0, 3)) && s[3] == '.');
    case 6:
      return is_encoded_dot(s.substr(0, 3)) && is_encoded_dot(s.substr(3));
    default:
      return false;
  }
}

// What a path byte that the quick test could not settle means for the shortcut.
enum class PathByte : std::uint8_t { kept, end, rewritten };

PathByte classify_path_byte(const char* data, std::size_t at, std::size_t size) noexcept {
  constexpr std::uint16_t kRewritten =
      detail::encode_mask(EncodeSet::path) | detail::kBackslash | detail::kDotOrPercent;
  const char c = data[at];
  if ((detail::kByteClass[static_cast<unsigned char>(c)] & kRewritten) == 0) return PathByte::kept;
  if (c == '.' || c == '%') {
    if (data[at - 1] != '/') return PathByte::kept;
    // A segment start; dot segments are at most six bytes ("%2e%2e").
    std::size_t end = at;
    while (end < size && end - at <= 6 && data[end] != '/' && data[end] != '?' &&
           data[end] != '#' && data[end] != '\\') {
      ++end;
    }
    const std::string_view segment(data + at, end - at);
    if (!is_single_dot_segment(segment) && !is_double_dot_segment(segment)) {
      return PathByte::kept;
    }
  }
  return c == '?' || c == '#' ? PathByte::end : PathByte::rewritten;
}

// Where a special URL's path, from `pos` (just after its first '/'), stops being copied as it
// is: its end ('?', '#' or the end of the input), or the first byte the state machine has to
// rewrite (an escape, a backslash, a dot segment), which sets `rewrite`. The quick scan stops
// at every byte outside [A-Za-z0-9/_-]; those of one chunk are looked at in turn.
std::size_t scan_special_path(const char* data, std::size_t pos, std::size_t size,
                              bool& rewrite) noexcept {
  detail::FlaggedBytes<detail::PathUncommon> flagged(data, pos, size);
  while (true) {
    const std::size_t at = flagged.next();
    if (at == size) return size;
    const PathByte verdict = classify_path_byte(data, at, size);
    if (verdict == PathByte::kept) continue;
    rewrite = verdict == PathByte::rewritten;
    return at;
  }
}

void lower_ascii(char* text, std::size_t count) noexcept {
  for (std::size_t i = 0; i < count; ++i) text[i] = ascii_lower(text[i]);
}

enum class TailComponent : std::uint8_t { path, query, fragment };

// Where the query and the fragment start in the output (npos until they do).
struct TailOffsets {
  std::size_t search_start;
  std::size_t hash_start;
};

// The state machine's rewriting of a special URL's path (from inside it, after its first '/'),
// query and fragment, for what the shortcut takes over: escapes, backslashes and dot segments
// of a path, escapes of a query and a fragment, written to out[written, room) from input
// position `pos` on. The path starts at out[path_start]. Returns the length of the output, or
// 0 when it would not fit. The input has no tab or newline.
std::size_t write_common_tail(const char* data, std::size_t pos, std::size_t size,
                              TailComponent component, std::size_t path_start, char* out,
                              std::size_t written, std::size_t room, TailOffsets& tail) noexcept {
  std::size_t w = written;
  std::size_t run = pos;  // start of the input not yet written, all of it looked at
  const auto copy_run = [&](std::size_t end) {
    if (end - run > room - w) return false;
    std::memcpy(out + w, data + run, end - run);
    w += end - run;
    run = end;
    return true;
  };
  const auto escape = [&](std::size_t at) {
    if (room - w < detail::kMaxEscapedCodePoint) return false;
    const auto byte = static_cast<unsigned char>(data[at]);
    // At most two escapes are put here, so the fourth byte each copies is within the room.
    const auto put = [&](unsigned char b) {
      std::memcpy(out + w, detail::kEscapes[b].data(), 4);
      w += 3;
    };
    if (byte < 0x80) {
      put(byte);
      run = at + 1;
      return true;
    }
    if (byte >= 0xC2 && byte <= 0xDF && at + 1 < size &&
        (static_cast<unsigned char>(data[at + 1]) & 0xC0U) == 0x80) {
      put(byte);  // two bytes of UTF-8: Latin, Greek, Cyrillic and such
      put(static_cast<unsigned char>(data[at + 1]));
      run = at + 2;
      return true;
    }
    std::size_t count = 0;
    run = static_cast<std::size_t>(detail::escape_code_point(data + at, data + size, out + w, count) -
                                   data);
    w += count;
    return true;
  };
  if (component == TailComponent::path) {
    constexpr std::uint16_t kInteresting =
        detail::encode_mask(EncodeSet::path) | detail::kDotOrPercent | detail::kBackslash;
    detail::FlaggedBytes<detail::PathUncommon> flagged(data, pos, size);
    std::size_t end = size;
    while (true) {
      const std::size_t at = flagged.next();
      if (at == size) break;
      if (at < run) continue;  // consumed with an escape or a dot segment
      const char c = data[at];
      if ((detail::kByteClass[static_cast<unsigned char>(c)] & kInteresting) == 0) continue;
      if (c == '.' || c == '%') {
        // At a segment start when the byte before it, written or still pending, is a '/'.
        if ((at > run ? data[at - 1] : out[w - 1]) != '/') continue;
        std::size_t segment_end = at;
        while (segment_end < size && segment_end - at <= 6 && data[segment_end] != '/' &&
               data[segment_end] != '?' && data[segment_end] != '#' &&
               data[segment_end] != '\\') {
          ++segment_end;
        }
        const std::string_view segment(data + at, segment_end - at);
        const bool dot = is_single_dot_segment(segment);
        if (!dot && !is_double_dot_segment(segment)) continue;
        if (!copy_run(at)) return 0;
        if (!dot) {
          // Up one: the '/' before "..", then the last segment, go; a '/' stands for the next.
          --w;
          std::size_t cut = w;
          while (cut > path_start && out[cut - 1] != '/') --cut;
          if (w > path_start) w = cut - 1;
          out[w++] = '/';
        }
        std::size_t next = segment_end;
        if (next < size && (data[next] == '/' || data[next] == '\\')) ++next;
        run = next;
        continue;
      }
      if (!copy_run(at)) return 0;
      if (c == '?' || c == '#') {
        end = at;
        break;
      }
      if (c == '\\') {
        if (w == room) return 0;
        out[w++] = '/';
        run = at + 1;
      } else if (!escape(at)) {
        return 0;
      }
    }
    if (!copy_run(end)) return 0;
    tail.search_start = w;
    if (end == size) {
      tail.hash_start = w;
      return w;
    }
    component = data[end] == '?' ? TailComponent::query : TailComponent::fragment;
    run = end + 1;
    if (w == room) return 0;
    out[w++] = data[end];
    if (component == TailComponent::fragment) tail.hash_start = w - 1;
    pos = end + 1;
  }
  if (component == TailComponent::query) {
    detail::FlaggedBytes<detail::Unusual<'"', '#', '<', '>', '\''>> flagged(data, pos, size);
    std::size_t end = size;
    while (true) {
      const std::size_t at = flagged.next();
      if (at == size) break;
      if (at < run) continue;  // inside a code point already escaped
      if (!copy_run(at)) return 0;
      if (data[at] == '#') {
        end = at;
        break;
      }
      if (!escape(at)) return 0;
    }
    if (!copy_run(end)) return 0;
    tail.hash_start = w;
    if (end == size) return w;
    if (w == room) return 0;
    out[w++] = '#';
    run = pos = end + 1;
  }
  detail::FlaggedBytes<detail::Unusual<'"', '<', '>', '`'>> flagged(data, pos, size);
  while (true) {
    const std::size_t at = flagged.next();
    if (at == size) break;
    if (at < run) continue;
    if (!copy_run(at) || !escape(at)) return 0;
  }
  if (!copy_run(size)) return 0;
  return w;
}

// write_common_tail() into a buffer of its own after `prefix` bytes of `head` (the href so far,
// whose bytes [lower_from, lower_from + lower_count) are lower-cased on the way), and `href`
// made from the buffer. False, `href` untouched, when the result does not fit. Kept apart, so
// the parse of an address that needs no rewriting carries no kilobyte of stack.
[[gnu::noinline]] bool rewrite_common_tail(const char* data, std::size_t size, std::size_t pos,
                                           TailComponent component, const char* head,
                                           std::size_t prefix, std::size_t lower_from,
                                           std::size_t lower_count, std::size_t path_start,
                                           TailOffsets& tail, detail::UrlText& href) {
  constexpr std::size_t kBuffer = 1024;
  char buffer[kBuffer];
  if (prefix > kBuffer) return false;
  std::memcpy(buffer, head, prefix);
  lower_ascii(buffer + lower_from, lower_count);
  const std::size_t written =
      write_common_tail(data, pos, size, component, path_start, buffer, prefix, kBuffer, tail);
  if (written == 0) return false;
  href.assign(buffer, written);
  return true;
}

// Four decimal parts of 0..255 without leading zeros: the form an IPv4 host serializes to.
constexpr bool is_canonical_ipv4(std::string_view host) noexcept {
  int parts = 0;
  std::size_t i = 0;
  while (true) {
    const std::size_t start = i;
    unsigned value = 0;
    while (i < host.size() && i - start < 3 && is_ascii_digit(host[i])) {
      value = value * 10 + static_cast<unsigned>(host[i] - '0');
      ++i;
    }
    const std::size_t digits = i - start;
    if (digits == 0 || value > 255 || (digits > 1 && host[start] == '0')) return false;
    if (++parts == 4) return i == host.size();
    if (i >= host.size() || host[i] != '.') return false;
    ++i;
  }
}

constexpr bool is_tab_or_newline(char c) noexcept { return c == '\t' || c == '\n' || c == '\r'; }

// The text the state machine writes a href into before its Url gets a copy: one per thread, kept
// from parse to parse, so that its room is not allocated every time (parses do not nest; nothing
// a parse calls parses an address). Empty when handed out; given back to the heap after a large
// address.
class ScratchText {
 public:
  ScratchText() noexcept : text_(per_thread()) { text_.clear(); }
  ~ScratchText() {
    if (text_.capacity() > kKept) std::string().swap(text_);
  }
  ScratchText(const ScratchText&) = delete;
  ScratchText& operator=(const ScratchText&) = delete;

  std::string& get() noexcept { return text_; }

 private:
  static constexpr std::size_t kKept = 4096;

  static std::string& per_thread() noexcept {
    thread_local std::string text;
    return text;
  }

  std::string& text_;
};

}  // namespace

// Runs the URL state machine over one input, writing the serialization into a text of its
// caller's, from which the result gets its href at the end. States that only move the cursor
// are folded into the functions that follow them; each function consumes the input from `pos`
// to the end.
class Parser {
 public:
  // Writes into `url`, which must be freshly constructed, through `text`, which must be empty:
  // finish() gives `url` its href from there.
  Parser(std::string_view input, const Url* base, Url& url, std::string& text) noexcept
      : in_(input), base_(base), url_(url), text_(text) {}

  // False when the input is not a URL; `url` then holds a partial result.
  bool run();

  // The usual shape of links: an absolute http(s)/ws(s)/ftp URL whose credentials and port are
  // written the way they serialize, with a plain ASCII host (or one the host parser takes).
  // Scheme and authority are checked in one pass; path, query and fragment are copied as they
  // are up to the first byte that needs rewriting (an escape, a backslash, a dot segment) and
  // rewritten from there in the same call, and the href is made with one copy. Returns false,
  // having decided nothing, for any other input (which may contain tabs, spaces or controls
  // anywhere); then `url` is left partly written, and the whole state machine must run on a
  // fresh Url.
  static bool parse_common(std::string_view in, Url& url);

  bool finish();

 private:
  static constexpr std::size_t npos = std::string_view::npos;

  std::string& out() noexcept { return text_; }
  [[nodiscard]] bool special() const noexcept { return url_.scheme_type_ != kNotSpecial; }
  [[nodiscard]] bool is_file() const noexcept { return url_.scheme_type_ == kFile; }
  [[nodiscard]] bool eof(std::size_t pos) const noexcept { return pos >= in_.size(); }
  // '\0' past the end; only ever compared with delimiters, which are never NUL.
  [[nodiscard]] char at(std::size_t pos) const noexcept {
    return pos < in_.size() ? in_[pos] : '\0';
  }
  [[nodiscard]] bool is_slash(char c) const noexcept {
    return c == '/' || (c == '\\' && special());
  }
  [[nodiscard]] std::size_t skip_slashes(std::size_t pos) const noexcept {
    while (at(pos) == '/' || at(pos) == '\\') ++pos;
    return pos;
  }

  [[nodiscard]] std::size_t find_scheme_end() const noexcept;
  bool parse_after_scheme(std::size_t pos);
  bool parse_without_scheme();
  bool parse_relative(std::size_t pos);
  bool parse_authority(std::size_t pos);
  bool parse_port(std::size_t begin, std::size_t end);
  bool parse_path_start(std::size_t pos);
  bool parse_path(std::size_t pos);
  bool parse_opaque_path(std::size_t pos);
  bool parse_query(std::size_t pos);
  bool parse_fragment(std::size_t pos);
  // The same states with the component's start (and whatever of it is copied as it is) already
  // written: they go on from `pos`.
  bool continue_path(std::size_t pos);
  bool continue_query(std::size_t pos);
  bool continue_fragment(std::size_t pos);
  bool parse_file(std::size_t pos);
  bool parse_file_host(std::size_t pos);
  void shorten_path();
  std::size_t take_drive_letter(std::size_t pos);
  void set_no_host();
  void copy_base_scheme();
  void copy_base_authority();
  void copy_base_path_and_query(bool with_query);
  // parse_common() from the host on (credentials, if any, end before `host_start`), and with
  // the credentials that precede the host.
  static bool parse_common_authority(std::string_view in, Url& url, std::uint8_t type,
                                     std::size_t username_end, std::size_t host_start);
  static bool parse_common_credentials(std::string_view in, Url& url, std::uint8_t type,
                                       std::size_t authority_start);

  std::string_view in_;
  const Url* base_;
  Url& url_;
  std::string& text_;
  // Offsets while parsing, in size_t; narrowed once in finish().
  std::size_t scheme_end_ = 0;
  std::size_t username_end_ = 0;
  std::size_t host_start_ = 0;
  std::size_t host_end_ = 0;
  std::size_t port_end_ = 0;
  std::size_t pathname_start_ = 0;
  std::size_t search_start_ = npos;
  std::size_t hash_start_ = npos;
};

bool Parser::parse_common(std::string_view in, Url& url) {
  const char* const data = in.data();
  const std::size_t size = in.size();
  if (size > kMaxInputLength) return false;
  // "https://" and "http://" are compared whole; ws, wss and ftp go by name.
  if (size > 8 && std::memcmp(data, "https://", 8) == 0) {
    return parse_common_authority(in, url, kHttps, 8, 8);
  }
  if (size > 7 && std::memcmp(data, "http://", 7) == 0) {
    return parse_common_authority(in, url, kHttp, 7, 7);
  }
  std::size_t colon = 0;
  while (colon < size && colon < 6 && in[colon] >= 'a' && in[colon] <= 'z') ++colon;
  if (colon + 2 >= size || in[colon] != ':' || in[colon + 1] != '/' || in[colon + 2] != '/') {
    return false;
  }
  const std::uint8_t type = classify_scheme(in.substr(0, colon));
  if (type == kNotSpecial || type == kFile) return false;
  return parse_common_authority(in, url, type, colon + 3, colon + 3);
}

bool Parser::parse_common_credentials(std::string_view in, Url& url, std::uint8_t type,
                                      std::size_t authority_start) {
  // Credentials are kept as they are when they need no escaping, with one '@' and a part that
  // the serialization keeps: a username, or a ':' and a password.
  const char* const data = in.data();
  const std::size_t size = in.size();
  std::size_t colon = npos;
  std::size_t at = authority_start;
  for (; at < size && data[at] != '@'; ++at) {
    const char c = data[at];
    if (c == ':' && colon == npos) {
      colon = at;
    } else if ((detail::kEncodeTable[static_cast<unsigned char>(c)] &
                detail::encode_mask(EncodeSet::userinfo)) != 0) {
      return false;  // also ends at '/', '?', '#' and backslash: no '@' in the authority
    }
  }
  if (at == size) return false;
  if (colon == npos ? at == authority_start : colon + 1 == at) return false;
  return parse_common_authority(in, url, type, colon == npos ? at : colon, at + 1);
}

bool Parser::parse_common_authority(std::string_view in, Url& url, std::uint8_t type,
                                    std::size_t username_end, std::size_t host_start) {
  const char* const data = in.data();
  const std::size_t size = in.size();
  const std::size_t colon = type == kHttps ? 5 : type == kHttp ? 4 : type == kFtp || type == kWss ? 3 : 2;
  const std::size_t authority_start = colon + 3;
  const bool credentials_allowed = host_start == authority_start;
  const auto try_credentials = [&]() {
    return credentials_allowed && parse_common_credentials(in, url, type, authority_start);
  };

  // Host: ASCII that domain to ASCII only lower-cases, up to a delimiter. Anything else in the
  // host (non-ASCII, escapes, an IPv6 address) goes through the host parser, unless the
  // authority has a backslash or a byte that would be stripped.
  const auto ends_host = [](char c) { return c == ':' || c == '/' || c == '?' || c == '#'; };
  std::size_t host_end = host_start;
  std::size_t last_dot = npos;
  bool upper = false;
  bool plain_host = false;
  if (host_start == size) return false;
  if (data[host_start] == '[') {
    host_end = in.find(']', host_start);
    if (host_end == npos) return false;
    ++host_end;
  } else {
    const detail::HostScan scan = detail::scan_host(data, host_start, size);
    host_end = scan.end;
    last_dot = scan.last_dot;
    upper = scan.upper;
    plain_host = host_end == size || ends_host(data[host_end]);
    if (!plain_host) {
      // The other bytes domains keep ('_', '~', '!' and such) are rare: one at a time.
      for (; host_end < size; ++host_end) {
        const char c = data[host_end];
        const char folded = detail::kDomainTable[static_cast<unsigned char>(c)];
        if (folded == '\0') break;
        upper = upper || folded != c;
        if (c == '.') last_dot = host_end;
      }
      plain_host = host_end == size || ends_host(data[host_end]);
      for (; host_end < size && !ends_host(data[host_end]); ++host_end) {
        const char c = data[host_end];
        if (c == '@') return try_credentials();
        if (c == '[' || c == ']' || c == '\\' || static_cast<unsigned char>(c) <= 0x20) {
          return false;
        }
      }
    }
  }
  if (host_end == host_start || (host_end < size && !ends_host(data[host_end]))) return false;
  const std::string_view host = in.substr(host_start, host_end - host_start);
  HostKind kind = HostKind::domain;
  if (plain_host) {
    // A last label (before one trailing dot) that starts with a digit may make an IPv4 host.
    std::size_t label = last_dot == npos ? host_start : last_dot + 1;
    std::size_t label_end = host_end;
    if (label == host_end && last_dot != npos) {
      label_end = last_dot;
      label = label_end;
      while (label > host_start && data[label - 1] != '.') --label;
    }
    if (label < label_end && is_ascii_digit(data[label])) {
      if (is_canonical_ipv4(host)) {
        kind = HostKind::ipv4;
      } else if (ends_in_a_number(host)) {
        return false;  // "10.1", "0x7f.1" and such get rewritten, or fail
      }
    }
  }

  std::size_t i = host_end;
  // A kept port is a plain number and a flag until it is stored: an optional built on the
  // stack and read back whole stalls the store on its way into the Url.
  std::uint16_t port = 0;
  bool keep_port = false;
  if (i < size && data[i] == ':') {
    std::size_t j = i + 1;
    long value = 0;
    while (j < size && is_ascii_digit(data[j]) && value <= 65535) {
      value = value * 10 + (data[j++] - '0');
    }
    if (j < size && data[j] != '/' && data[j] != '?' && data[j] != '#') {
      return try_credentials();  // "user:password@host"
    }
    // Empty, with a leading zero or too big: rewritten, or a failure.
    if (j == i + 1 || data[i + 1] == '0' || value > 65535) return false;
    if (value != default_port(type)) {
      port = static_cast<std::uint16_t>(value);
      keep_port = true;
    }
    i = j;
  }
  const std::size_t authority_end = i;

  // Path, query and fragment are copied as they are, up to the first component where
  // something needs escaping (or, in the path, is a backslash or a dot segment).
  enum class TakeOver : std::uint8_t { none, path, query, fragment };
  TakeOver take_over = TakeOver::none;
  std::size_t take_over_at = size;
  const bool add_slash = i == size || data[i] != '/';
  if (!add_slash) {
    bool rewrite = false;
    i = scan_special_path(data, i + 1, size, rewrite);
    if (rewrite) {
      take_over = TakeOver::path;
      take_over_at = i;
    }
  }
  const std::size_t search_start = i;
  if (take_over == TakeOver::none && i < size && data[i] == '?') {
    i = detail::skip_plain<'"', '#', '<', '>', '\''>(data, i + 1, size);
    if (i < size && data[i] != '#') {
      take_over = TakeOver::query;
      take_over_at = i;
    }
  }
  const std::size_t hash_start = i;
  if (take_over == TakeOver::none && i < size) {
    take_over_at = detail::skip_plain<'"', '<', '>', '`'>(data, i + 1, size);
    if (take_over_at != size) take_over = TakeOver::fragment;
  }
  // The state machine can take over only if the rest has nothing to trim or strip.
  if (take_over != TakeOver::none &&
      (static_cast<unsigned char>(in.back()) <= 0x20 ||
       detail::has_tab_or_newline(data, take_over_at, size))) {
    return false;
  }

  url.scheme_type_ = type;
  if (keep_port) {
    url.port_ = port;
  } else {
    url.port_.reset();
  }
  url.scheme_end_ = static_cast<std::uint32_t>(colon);
  url.username_end_ = static_cast<std::uint32_t>(username_end);
  url.host_start_ = static_cast<std::uint32_t>(host_start);
  std::size_t host_end_out = host_end;
  std::size_t path_out = authority_end;
  std::size_t search_out = search_start;
  std::size_t hash_out = hash_start;
  // The input limit keeps the offsets in 32 bits.
  const auto set_offsets = [&] {
    url.host_end_ = static_cast<std::uint32_t>(host_end_out);
    url.port_end_ = url.pathname_start_ = static_cast<std::uint32_t>(path_out);
    url.search_start_ = static_cast<std::uint32_t>(search_out);
    url.hash_start_ = static_cast<std::uint32_t>(hash_out);
  };
  const bool verbatim = plain_host && !add_slash && (keep_port || authority_end == host_end);
  url.host_kind_ = kind;
  if (verbatim && take_over == TakeOver::none) {
    // The most common case of all: the href is the input, up to the case of the host.
    char* const href = url.href_.reset(size);
    std::memcpy(href, data, size);
    if (upper) lower_ascii(href + host_start, host_end - host_start);
    set_offsets();
    return true;
  }
  // Otherwise the href is put together in the scratch text.
  ScratchText scratch;
  std::string& o = scratch.get();
  if (!verbatim) {
    // Punycode may make the host longer, escapes the rest.
    o.reserve(size + 1 + 2 * (size - take_over_at) + (plain_host ? 0 : host.size() + 16));
    o.append(data, host_start);
    if (plain_host) {
      o.append(host);
      if (upper) lower_ascii(o.data() + host_start, host.size());
    } else {
      const std::optional<HostKind> parsed = append_host(o, host, false);
      if (!parsed) return false;
      url.host_kind_ = *parsed;
    }
    host_end_out = o.size();
    if (keep_port) o.append(data + host_end, authority_end - host_end);  // default ports go
    path_out = o.size();
    if (add_slash) o += '/';
    if (take_over == TakeOver::path) {
      o.append(data + authority_end, take_over_at - authority_end);
    } else {
      o.append(data + authority_end, search_start - authority_end);
      search_out = o.size();
      const std::size_t query_end = take_over == TakeOver::query ? take_over_at : hash_start;
      o.append(data + search_start, query_end - search_start);
      hash_out = o.size();
      if (take_over != TakeOver::query) o.append(data + hash_start, take_over_at - hash_start);
    }
  }
  if (take_over == TakeOver::none) {
    url.href_.assign(o.data(), o.size());
  } else {
    const auto component = take_over == TakeOver::path    ? TailComponent::path
                           : take_over == TakeOver::query ? TailComponent::query
                                                          : TailComponent::fragment;
    // Usually the rest is rewritten in one go, after the href so far.
    TailOffsets tail{search_out, hash_out};
    const bool rewritten =
        verbatim ? rewrite_common_tail(data, size, take_over_at, component, data, take_over_at,
                                       host_start, upper ? host_end - host_start : 0, path_out, tail,
                                       url.href_)
                 : rewrite_common_tail(data, size, take_over_at, component, o.data(), o.size(), 0, 0,
                                       path_out, tail, url.href_);
    if (rewritten) {
      search_out = tail.search_start;
      hash_out = tail.hash_start;
    } else {
      // Otherwise the state machine goes on from the first byte it has to rewrite.
      if (verbatim) {
        o.reserve(size + 1 + 2 * (size - take_over_at));  // escapes make the rest longer
        o.append(data, take_over_at);
        if (upper) lower_ascii(o.data() + host_start, host_end - host_start);
      }
      Parser parser(in, nullptr, url, o);
      parser.scheme_end_ = colon;
      parser.username_end_ = username_end;
      parser.host_start_ = host_start;
      parser.host_end_ = host_end_out;
      parser.port_end_ = parser.pathname_start_ = path_out;
      bool parsed = false;
      if (take_over == TakeOver::path) {
        parsed = parser.continue_path(take_over_at);
      } else {
        parser.search_start_ = search_out;
        if (take_over == TakeOver::query) {
          parsed = parser.continue_query(take_over_at);
        } else {
          parser.hash_start_ = hash_out;
          parsed = parser.continue_fragment(take_over_at);
        }
      }
      return parsed && parser.finish();
    }
  }
  set_offsets();
  return true;
}

bool Parser::run() {
  out().reserve(in_.size() + in_.size() / 2 + (base_ != nullptr ? base_->href_.size() : 0) + 16);
  const std::size_t colon = find_scheme_end();
  if (colon == npos) {
    return parse_without_scheme() && finish();
  }
  std::string& o = out();
  o.resize(colon + 1);
  for (std::size_t i = 0; i < colon; ++i) o[i] = ascii_lower(in_[i]);
  o[colon] = ':';
  scheme_end_ = colon;
  url_.scheme_type_ = classify_scheme(std::string_view(o.data(), colon));
  return parse_after_scheme(colon + 1) && finish();
}

std::size_t Parser::find_scheme_end() const noexcept {
  if (in_.empty() || !is_ascii_alpha(in_[0])) return npos;
  for (std::size_t i = 1; i < in_.size(); ++i) {
    const char c = in_[i];
    if (c == ':') return i;
    if (!is_scheme_char(c)) return npos;
  }
  return npos;
}

bool Parser::parse_after_scheme(std::size_t pos) {
  if (is_file()) return parse_file(pos);
  if (special()) {
    if (base_ != nullptr && base_->scheme_type_ == url_.scheme_type_) {
      // "http:foo" against an http base is relative to it.
      if (at(pos) == '/' && at(pos + 1) == '/') return parse_authority(skip_slashes(pos + 2));
      return parse_relative(pos);
    }
    return parse_authority(skip_slashes(pos));
  }
  if (at(pos) == '/') {
    if (at(pos + 1) == '/') return parse_authority(pos + 2);
    set_no_host();
    pathname_start_ = out().size();
    return parse_path(pos + 1);
  }
  set_no_host();
  return parse_opaque_path(pos);
}

bool Parser::parse_without_scheme() {
  if (base_ == nullptr) return false;
  const Url& base = *base_;
  if (base.has_opaque_path_) {
    // Only a fragment can be resolved against "mailto:x" and the like.
    if (at(0) != '#') return false;
    out().assign(base.href_.data(), base.hash_start_);
    url_.scheme_type_ = base.scheme_type_;
    url_.has_opaque_path_ = true;
    url_.host_kind_ = base.host_kind_;
    scheme_end_ = base.scheme_end_;
    username_end_ = base.username_end_;
    host_start_ = base.host_start_;
    host_end_ = base.host_end_;
    port_end_ = base.port_end_;
    pathname_start_ = base.pathname_start_;
    search_start_ = base.search_start_;
    return parse_fragment(1);
  }
  if (base.scheme_type_ == kFile) return parse_file(0);
  return parse_relative(0);
}

void Parser::set_no_host() {
  username_end_ = host_start_ = host_end_ = port_end_ = out().size();
  url_.host_kind_ = HostKind::none;
}

void Parser::copy_base_scheme() {
  const Url& base = *base_;
  out().assign(base.href_.data(), std::size_t{base.scheme_end_} + 1);
  scheme_end_ = base.scheme_end_;
  url_.scheme_type_ = base.scheme_type_;
}

void Parser::copy_base_authority() {
  const Url& base = *base_;
  // Up to the port: a "/." in front of the base's path is re-derived in finish().
  out().assign(base.href_.data(), base.port_end_);
  scheme_end_ = base.scheme_end_;
  username_end_ = base.username_end_;
  host_start_ = base.host_start_;
  host_end_ = base.host_end_;
  port_end_ = base.port_end_;
  url_.scheme_type_ = base.scheme_type_;
  url_.host_kind_ = base.host_kind_;
  url_.port_ = base.port_;
  pathname_start_ = out().size();
}

void Parser::copy_base_path_and_query(bool with_query) {
  const Url& base = *base_;
  std::string& o = out();
  o.append(base.pathname());
  search_start_ = o.size();
  if (with_query) {
    o.append(base.href_.data() + base.search_start_, std::size_t{base.hash_start_} - base.search_start_);
  }
}

bool Parser::parse_relative(std::size_t pos) {
  url_.scheme_type_ = base_->scheme_type_;
  const char c = at(pos);
  if (!eof(pos) && is_slash(c)) {
    const char next = at(pos + 1);
    if (special() && (next == '/' || next == '\\')) {
      copy_base_scheme();
      return parse_authority(skip_slashes(pos + 2));
    }
    if (!special() && next == '/') {
      copy_base_scheme();
      return parse_authority(pos + 2);
    }
    copy_base_authority();
    return parse_path(pos + 1);
  }
  copy_base_authority();
  if (eof(pos)) {
    copy_base_path_and_query(true);
    return true;
  }
  if (c == '?') {
    copy_base_path_and_query(false);
    return parse_query(pos + 1);
  }
  if (c == '#') {
    copy_base_path_and_query(true);
    return parse_fragment(pos + 1);
  }
  copy_base_path_and_query(false);
  shorten_path();
  return parse_path(pos);
}

bool Parser::parse_authority(std::size_t pos) {
  std::string& o = out();
  o += "//";
  const bool is_special = special();
  const std::uint16_t stops = is_special ? detail::kStopSpecialPath : detail::kStopPath;
  const std::uint16_t interesting = stops | detail::kAtSign;
  const std::size_t size = in_.size();
  std::size_t end = pos;
  std::size_t last_at = npos;
  while (true) {
    while (end < size &&
           (detail::kByteClass[static_cast<unsigned char>(in_[end])] & interesting) == 0) {
      ++end;
    }
    if (end == size || in_[end] != '@') break;
    last_at = end++;
  }

  std::size_t host_begin = pos;
  if (last_at != npos) {
    // Everything before the last '@' is credentials; earlier '@'s end up as "%40".
    if (last_at + 1 == end) return false;
    const std::string_view userinfo = in_.substr(pos, last_at - pos);
    const std::size_t colon = userinfo.find(':');
    const std::size_t credentials_start = o.size();
    append_percent_encoded(o, userinfo.substr(0, colon), EncodeSet::userinfo);
    username_end_ = o.size();
    if (colon != npos && colon + 1 < userinfo.size()) {
      o += ':';
      append_percent_encoded(o, userinfo.substr(colon + 1), EncodeSet::userinfo);
    }
    if (o.size() != credentials_start) o += '@';
    host_begin = last_at + 1;
  } else {
    username_end_ = o.size();
  }
  host_start_ = o.size();

  // The port starts at the first ':' that is not inside an IPv6 literal.
  std::size_t host_stop = host_begin;
  bool in_brackets = false;
  for (; host_stop < end; ++host_stop) {
    const char c = in_[host_stop];
    if (c == ':' && !in_brackets) break;
    if (c == '[') {
      in_brackets = true;
    } else if (c == ']') {
      in_brackets = false;
    }
  }
  const std::string_view host = in_.substr(host_begin, host_stop - host_begin);
  if (host.empty() && (is_special || host_stop < end)) return false;
  const std::optional<HostKind> kind = append_host(o, host, !is_special);
  if (!kind) return false;
  url_.host_kind_ = *kind;
  host_end_ = o.size();
  if (host_stop < end && !parse_port(host_stop + 1, end)) return false;
  port_end_ = o.size();
  return parse_path_start(end);
}

bool Parser::parse_port(std::size_t begin, std::size_t end) {
  if (begin == end) return true;  // "host:" is a host without a port
  long value = 0;
  for (std::size_t i = begin; i < end; ++i) {
    const char c = in_[i];
    if (!is_ascii_digit(c)) return false;
    value = value * 10 + (c - '0');
    if (value > 65535) return false;
  }
  if (value == default_port(url_.scheme_type_)) return true;
  const auto port = static_cast<std::uint16_t>(value);
  url_.port_ = port;
  char digits[6];
  std::size_t used = sizeof digits;
  unsigned rest = port;
  do {
    digits[--used] = static_cast<char>('0' + rest % 10);
    rest /= 10;
  } while (rest != 0);
  std::string& o = out();
  o += ':';
  o.append(digits + used, sizeof digits - used);
  return true;
}

bool Parser::parse_path_start(std::size_t pos) {
  pathname_start_ = out().size();
  if (special()) {
    if (at(pos) == '/' || at(pos) == '\\') ++pos;
    return parse_path(pos);
  }
  if (eof(pos)) {
    search_start_ = out().size();
    return true;
  }
  const char c = in_[pos];
  if (c == '?' || c == '#') {
    search_start_ = out().size();
    return c == '?' ? parse_query(pos + 1) : parse_fragment(pos + 1);
  }
  return parse_path(c == '/' ? pos + 1 : pos);
}

void Parser::shorten_path() {
  std::string& o = out();
  const std::string_view path(o.data() + pathname_start_, o.size() - pathname_start_);
  if (path.empty()) return;
  // A drive letter is the root of a file path: "file:///C:/.." stays on C:.
  if (is_file() && path.size() == 3 && is_normalized_windows_drive_letter(path.substr(1))) return;
  o.resize(pathname_start_ + path.rfind('/'));
}

std::size_t Parser::take_drive_letter(std::size_t pos) {
  // Only the first segment of a file path can be a drive letter; "C|" is written "C:".
  if (!is_file() || out().size() != pathname_start_ + 1) return pos;
  if (!starts_with_windows_drive_letter(in_.substr(pos))) return pos;
  out() += in_[pos];
  out() += ':';
  return pos + 2;
}

// Copies the path in runs that may span segments. A segment needs a closer look only when it
// could be a dot segment (it starts with '.' or '%') or a drive letter.
bool Parser::parse_path(std::size_t pos) {
  out() += '/';
  return continue_path(take_drive_letter(pos));
}

bool Parser::continue_path(std::size_t pos) {
  std::string& o = out();
  const char* const data = in_.data();
  const std::size_t size = in_.size();
  const bool is_special = special();
  const auto interesting =
      static_cast<std::uint16_t>(detail::encode_mask(EncodeSet::path) | detail::kDotOrPercent |
                                 (is_special ? detail::kBackslash : 0));
  const auto ends_segment = [&](char c) {
    return c == '/' || c == '?' || c == '#' || (c == '\\' && is_special);
  };
  detail::FlaggedBytes<detail::PathUncommon> flagged(data, pos, size);
  std::size_t run = pos;  // start of the bytes not yet copied, all of them looked at
  std::size_t end = size;
  while (true) {
    const std::size_t at = flagged.next();
    if (at == size) break;
    if (at < run) continue;  // consumed with an escape or a dot segment
    const char c = data[at];
    if ((detail::kByteClass[static_cast<unsigned char>(c)] & interesting) == 0) {
      continue;  // '\\' outside special URLs
    }
    if (c == '.' || c == '%') {
      // At a segment start when the byte before it, copied or still pending, is a '/'.
      if ((at > run ? data[at - 1] : o.back()) == '/') {
        // Dot segments are at most six bytes ("%2e%2e"), so look no further than that.
        std::size_t segment_end = at;
        while (segment_end < size && segment_end - at <= 6 && !ends_segment(data[segment_end])) {
          ++segment_end;
        }
        const std::string_view segment(data + at, segment_end - at);
        const bool dot = is_single_dot_segment(segment);
        if (dot || is_double_dot_segment(segment)) {
          o.append(data + run, at - run);
          if (!dot) {
            o.pop_back();
            shorten_path();
            o += '/';
          }
          // The segment's '/' now stands for the next segment, or for the empty last one.
          std::size_t next = segment_end;
          if (next < size && (data[next] == '/' || data[next] == '\\')) ++next;
          run = take_drive_letter(next);
        }
      }
      continue;  // an ordinary '.' or '%'
    }
    o.append(data + run, at - run);
    if (c == '?' || c == '#') {
      run = end = at;
      break;
    }
    if (c == '\\') {  // a separator in special URLs
      o += '/';
      run = at + 1;
    } else {
      run = static_cast<std::size_t>(detail::append_escaped(o, data + at, data + size) - data);
    }
  }
  o.append(data + run, end - run);
  search_start_ = o.size();
  if (eof(end)) return true;
  return in_[end] == '?' ? parse_query(end + 1) : parse_fragment(end + 1);
}

bool Parser::parse_opaque_path(std::size_t pos) {
  url_.has_opaque_path_ = true;
  std::string& o = out();
  pathname_start_ = o.size();
  const std::size_t end =
      detail::append_encoded_until(o, in_, pos, EncodeSet::c0_control, detail::kStopOpaquePath);
  // A space right before '?' or '#' is escaped so that removing the query or fragment later
  // cannot leave a trailing space that the next parse would trim.
  if (!eof(end) && end > pos && in_[end - 1] == ' ') {
    o.pop_back();
    o += "%20";
  }
  search_start_ = o.size();
  if (eof(end)) return true;
  return in_[end] == '?' ? parse_query(end + 1) : parse_fragment(end + 1);
}

bool Parser::parse_query(std::size_t pos) {
  out() += '?';
  return continue_query(pos);
}

bool Parser::continue_query(std::size_t pos) {
  std::string& o = out();
  const std::size_t end = detail::append_encoded_until_fast<'"', '#', '<', '>', '\''>(
      o, in_, pos, special() ? EncodeSet::special_query : EncodeSet::query, detail::kStopQuery);
  hash_start_ = o.size();
  if (eof(end)) return true;
  return parse_fragment(end + 1);
}

bool Parser::parse_fragment(std::size_t pos) {
  hash_start_ = out().size();
  out() += '#';
  return continue_fragment(pos);
}

bool Parser::continue_fragment(std::size_t pos) {
  if (!eof(pos)) {
    detail::append_encoded_until_fast<'"', '<', '>', '`'>(out(), in_, pos, EncodeSet::fragment, 0);
  }
  return true;
}

bool Parser::parse_file(std::size_t pos) {
  std::string& o = out();
  o.assign("file:");
  scheme_end_ = 4;
  url_.scheme_type_ = kFile;
  const bool base_is_file = base_ != nullptr && base_->scheme_type_ == kFile;
  const char c = at(pos);
  if (!eof(pos) && (c == '/' || c == '\\')) {
    const char next = at(pos + 1);
    if (next == '/' || next == '\\') return parse_file_host(pos + 2);
    o += "//";
    username_end_ = host_start_ = o.size();
    if (base_is_file) {
      o.append(base_->hostname());
      url_.host_kind_ = base_->host_kind_;
    } else {
      url_.host_kind_ = HostKind::empty;
    }
    host_end_ = port_end_ = pathname_start_ = o.size();
    if (base_is_file && !starts_with_windows_drive_letter(in_.substr(pos + 1))) {
      // "/x" against "file:///C:/y" stays on drive C.
      const std::string_view base_path = base_->pathname();
      if (base_path.size() >= 3 && is_normalized_windows_drive_letter(base_path.substr(1, 2)) &&
          (base_path.size() == 3 || base_path[3] == '/')) {
        o.append(base_path.substr(0, 3));
      }
    }
    return parse_path(pos + 1);
  }
  if (base_is_file) {
    copy_base_authority();
    if (eof(pos)) {
      copy_base_path_and_query(true);
      return true;
    }
    if (c == '?') {
      copy_base_path_and_query(false);
      return parse_query(pos + 1);
    }
    if (c == '#') {
      copy_base_path_and_query(true);
      return parse_fragment(pos + 1);
    }
    copy_base_path_and_query(false);
    if (starts_with_windows_drive_letter(in_.substr(pos))) {
      o.resize(pathname_start_);  // a drive letter starts over from the root
    } else {
      shorten_path();
    }
    return parse_path(pos);
  }
  o += "//";
  username_end_ = host_start_ = host_end_ = port_end_ = pathname_start_ = o.size();
  url_.host_kind_ = HostKind::empty;
  return parse_path(pos);
}

bool Parser::parse_file_host(std::size_t pos) {
  std::string& o = out();
  std::size_t end = pos;
  while (end < in_.size()) {
    const char c = in_[end];
    if (c == '/' || c == '\\' || c == '?' || c == '#') break;
    ++end;
  }
  const std::string_view buffer = in_.substr(pos, end - pos);
  o += "//";
  username_end_ = host_start_ = o.size();
  url_.host_kind_ = HostKind::empty;
  if (is_windows_drive_letter(buffer)) {
    // "file://C:/x" is a path on drive C, not a host.
    host_end_ = port_end_ = pathname_start_ = o.size();
    return parse_path(pos);
  }
  if (!buffer.empty()) {
    const std::optional<HostKind> kind = append_host(o, buffer, false);
    if (!kind) return false;
    url_.host_kind_ = *kind;
    if (std::string_view(o).substr(host_start_) == "localhost") {
      o.resize(host_start_);
      url_.host_kind_ = HostKind::empty;
    }
  }
  host_end_ = port_end_ = o.size();
  return parse_path_start(end);
}

bool Parser::finish() {
  std::string& o = out();
  if (search_start_ == npos) search_start_ = o.size();
  if (hash_start_ == npos) hash_start_ = o.size();
  // Without a host, a path starting with an empty segment would read back as a host:
  // "sc:/.//p" keeps its "/." so that reparsing the href gives the same URL.
  if (url_.host_kind_ == HostKind::none && !url_.has_opaque_path_ &&
      search_start_ - pathname_start_ >= 2 && o[pathname_start_] == '/' &&
      o[pathname_start_ + 1] == '/') {
    o.insert(pathname_start_, "/.");
    pathname_start_ += 2;
    search_start_ += 2;
    hash_start_ += 2;
  }
  if (o.size() > std::numeric_limits<std::uint32_t>::max()) return false;
  url_.href_.assign(o.data(), o.size());
  url_.scheme_end_ = static_cast<std::uint32_t>(scheme_end_);
  url_.username_end_ = static_cast<std::uint32_t>(username_end_);
  url_.host_start_ = static_cast<std::uint32_t>(host_start_);
  url_.host_end_ = static_cast<std::uint32_t>(host_end_);
  url_.port_end_ = static_cast<std::uint32_t>(port_end_);
  url_.pathname_start_ = static_cast<std::uint32_t>(pathname_start_);
  url_.search_start_ = static_cast<std::uint32_t>(search_start_);
  url_.hash_start_ = static_cast<std::uint32_t>(hash_start_);
  return true;
}

namespace {

// parse() for what the shortcut leaves: trimming, stripping and the whole state machine. Out of
// line, so that the shortcut's callers do not pay for its frame.
[[gnu::noinline]] void parse_with_state_machine(std::string_view input, const Url* base,
                                                std::optional<Url>& result) {
  std::size_t begin = 0;
  std::size_t end = input.size();
  while (begin < end && static_cast<unsigned char>(input[begin]) <= 0x20) ++begin;
  while (end > begin && static_cast<unsigned char>(input[end - 1]) <= 0x20) --end;
  input = input.substr(begin, end - begin);
  result.emplace();
  ScratchText scratch;
  if (input.size() > kMaxInputLength) {
    result.reset();
  } else if (!detail::has_tab_or_newline(input.data(), 0, input.size())) {
    if (!Parser(input, base, *result, scratch.get()).run()) result.reset();
  } else {
    std::string cleaned;
    cleaned.reserve(input.size());
    for (const char c : input) {
      if (!is_tab_or_newline(c)) cleaned.push_back(c);
    }
    if (!Parser(cleaned, base, *result, scratch.get()).run()) result.reset();
  }
}

}  // namespace

std::optional<Url> parse(std::string_view input, const Url* base) {
  // Built in place and returned as it is: no Url is moved on the way out.
  std::optional<Url> result(std::in_place);
  if (!Parser::parse_common(input, *result)) parse_with_state_machine(input, base, result);
  return result;
}

std::string failure_reason(std::string_view input) {
  std::size_t begin = 0;
  while (begin < input.size() && static_cast<unsigned char>(input[begin]) <= 0x20) ++begin;
  input.remove_prefix(begin);
  // A scheme is an ASCII letter, then letters, digits, "+", "-" or ".", then ":".
  std::size_t colon = 0;
  const auto is_alpha = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
  if (!input.empty() && is_alpha(input[0])) {
    colon = 1;
    while (colon < input.size() &&
           (is_alpha(input[colon]) || (input[colon] >= '0' && input[colon] <= '9') ||
            input[colon] == '+' || input[colon] == '-' || input[colon] == '.')) {
      ++colon;
    }
  }
  if (colon == 0 || colon >= input.size() || input[colon] != ':') return "relative URL without a base";
  // Past the scheme, look at the authority of "scheme://authority".
  std::string_view rest = input.substr(colon + 1);
  while (!rest.empty() && (rest.front() == '/' || rest.front() == '\\')) rest.remove_prefix(1);
  const auto authority = rest.substr(0, rest.find_first_of("/\\?#"));
  const auto host_and_port = authority.substr(authority.rfind('@') == std::string_view::npos
                                                  ? 0
                                                  : authority.rfind('@') + 1);
  if (host_and_port.empty() || host_and_port.front() == ':') return "empty host";
  const auto port_colon = host_and_port.rfind(':');
  if (port_colon != std::string_view::npos && host_and_port.find(']', port_colon) == std::string_view::npos) {
    const auto port = host_and_port.substr(port_colon + 1);
    // Digits only, and at most 65535 once leading zeros are gone.
    const auto significant = port.substr(std::min(port.find_first_not_of('0'), port.size()));
    if (port.find_first_not_of("0123456789") != std::string_view::npos || significant.size() > 5 ||
        (significant.size() == 5 && significant > "65535")) {
      return "invalid port number";
    }
  }
  if (std::any_of(host_and_port.begin(), host_and_port.end(),
                  [](char c) { return static_cast<unsigned char>(c) >= 0x80; })) {
    return "invalid international domain name";
  }
  return "invalid URL";
}

namespace detail {

std::optional<Url> parse_without_fast_path(std::string_view input, const Url* base) {
  std::size_t begin = 0;
  std::size_t end = input.size();
  while (begin < end && static_cast<unsigned char>(input[begin]) <= 0x20) ++begin;
  while (end > begin && static_cast<unsigned char>(input[end - 1]) <= 0x20) --end;
  input = input.substr(begin, end - begin);
  if (input.size() > kMaxInputLength) return std::nullopt;
  std::string cleaned;
  cleaned.reserve(input.size());
  for (const char c : input) {
    if (!is_tab_or_newline(c)) cleaned.push_back(c);
  }
  std::optional<Url> result(std::in_place);
  ScratchText scratch;
  if (!Parser(cleaned, base, *result, scratch.get()).run()) result.reset();
  return result;
}

std::optional<Url> parse_fast_path_only(std::string_view input) {
  std::optional<Url> result(std::in_place);
  if (!Parser::parse_common(input, *result)) result.reset();
  return result;
}

}  // namespace detail

detail::UrlText::UrlText(UrlText&& other) noexcept : heap_(std::move(other.heap_)), size_(other.size_) {
  if (!heap_) std::memcpy(inline_, other.inline_, size_);
  other.size_ = 0;
}

detail::UrlText& detail::UrlText::operator=(const UrlText& other) {
  if (this != &other) assign(other.data(), other.size_);
  return *this;
}

detail::UrlText& detail::UrlText::operator=(UrlText&& other) noexcept {
  if (this == &other) return *this;
  heap_ = std::move(other.heap_);
  size_ = other.size_;
  if (!heap_) std::memcpy(inline_, other.inline_, size_);
  other.size_ = 0;
  return *this;
}

char* detail::UrlText::reset(std::size_t size) {
  if (size <= kInline) {
    heap_.reset();
  } else {
    heap_ = std::make_unique_for_overwrite<char[]>(size);
  }
  size_ = static_cast<std::uint32_t>(size);
  return data();
}

void detail::UrlText::assign(const char* bytes, std::size_t size) {
  // `bytes` may be this text's own.
  if (size <= kInline) {
    std::memmove(inline_, bytes, size);
    heap_.reset();
    size_ = static_cast<std::uint32_t>(size);
    return;
  }
  auto heap = std::make_unique_for_overwrite<char[]>(size);
  std::memcpy(heap.get(), bytes, size);
  heap_ = std::move(heap);
  size_ = static_cast<std::uint32_t>(size);
}

std::string_view Url::protocol() const {
  if (href_.size() == 0) return {};
  return slice(0, scheme_end_ + 1);
}

std::string_view Url::scheme() const { return slice(0, scheme_end_); }

std::string_view Url::username() const {
  if (host_kind_ == HostKind::none) return {};
  return slice(scheme_end_ + 3, username_end_);
}

std::string_view Url::password() const {
  if (username_end_ < host_start_ && href_.data()[username_end_] == ':') {
    return slice(username_end_ + 1, host_start_ - 1);
  }
  return {};
}

std::string_view Url::host() const { return slice(host_start_, port_end_); }

std::string_view Url::hostname() const { return slice(host_start_, host_end_); }

std::string_view Url::port() const {
  if (port_end_ == host_end_) return {};
  return slice(host_end_ + 1, port_end_);
}

std::optional<std::uint16_t> Url::port_number() const { return port_; }

std::string_view Url::pathname() const { return slice(pathname_start_, search_start_); }

std::string_view Url::search() const {
  if (hash_start_ - search_start_ <= 1) return {};
  return slice(search_start_, hash_start_);
}

std::string_view Url::hash() const {
  const auto size = static_cast<std::uint32_t>(href_.size());
  if (size - hash_start_ <= 1) return {};
  return slice(hash_start_, size);
}

bool Url::is_special() const noexcept { return scheme_type_ != kNotSpecial; }

std::string Url::origin() const {
  switch (scheme_type_) {
    case kHttp:
    case kHttps:
    case kWs:
    case kWss:
    case kFtp: {
      const std::string_view host_and_port = host();
      std::string result;
      result.reserve(scheme_end_ + 3 + host_and_port.size());
      result.append(href_.data(), std::size_t{scheme_end_} + 1);
      result += "//";
      result += host_and_port;
      return result;
    }
    default:
      break;
  }
  if (scheme() == "blob") {
    // A blob URL created by a page carries that page's origin inside its path.
    const std::optional<Url> inner = parse(pathname());
    if (inner && (inner->scheme_type_ == kHttp || inner->scheme_type_ == kHttps)) {
      return inner->origin();
    }
  }
  return "null";
}

}  // namespace lumenote::url
