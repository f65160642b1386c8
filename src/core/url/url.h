// A WHATWG URL Standard parser: parses an input (optionally against a base) into its
// components and serializes them back. Hosts go through ICU's UTS 46 with the URL Standard's
// options. Used for every address the program checks: page origins, share links, redirects,
// update endpoints.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace lumenote::url {

enum class HostKind : std::uint8_t {
  none,    // no host at all ("mailto:x", "sc:/path")
  empty,   // an empty host ("file:///x", "sc:///x")
  domain,  // a domain after domain-to-ASCII (special schemes)
  ipv4,
  ipv6,    // serialized with brackets
  opaque,  // a percent-encoded opaque host (non-special schemes)
};

namespace detail {

// A URL's href. Its bytes are kept inside the Url up to kInline of them, as nearly every
// address's are, so that making and dropping a Url allocates nothing; longer ones on the heap.
class UrlText {
 public:
  static constexpr std::size_t kInline = 136;

  UrlText() noexcept {}  // the inline bytes stay unset until written
  UrlText(const UrlText& other) { assign(other.data(), other.size_); }
  UrlText(UrlText&& other) noexcept;
  UrlText& operator=(const UrlText& other);
  UrlText& operator=(UrlText&& other) noexcept;
  ~UrlText() = default;

  [[nodiscard]] const char* data() const noexcept { return heap_ ? heap_.get() : inline_; }
  [[nodiscard]] char* data() noexcept { return heap_ ? heap_.get() : inline_; }
  [[nodiscard]] std::size_t size() const noexcept { return size_; }
  [[nodiscard]] std::string_view view() const noexcept { return {data(), size_}; }
  // Room for `size` bytes, whose values are unset until the caller writes them.
  char* reset(std::size_t size);
  void assign(const char* bytes, std::size_t size);

 private:
  std::unique_ptr<char[]> heap_;
  std::uint32_t size_ = 0;
  char inline_[kInline];
};

}  // namespace detail

// A parsed URL. Getters return the URL Standard's API values (those of JavaScript's URL),
// e.g. protocol() is "https:" and search() is "" or "?..." (never a lone "?").
class Url {
 public:
  // Written out, so that a value-initialised Url (std::optional's in_place) does not clear the
  // href's inline bytes first.
  Url() noexcept {}  // NOLINT(modernize-use-equals-default)

  [[nodiscard]] std::string_view href() const noexcept { return href_.view(); }
  [[nodiscard]] std::string origin() const;            // "null" for opaque origins
  [[nodiscard]] std::string_view protocol() const;     // "https:"
  [[nodiscard]] std::string_view scheme() const;       // "https"
  [[nodiscard]] std::string_view username() const;
  [[nodiscard]] std::string_view password() const;
  [[nodiscard]] std::string_view host() const;         // hostname plus ":port" when a port is set
  [[nodiscard]] std::string_view hostname() const;
  [[nodiscard]] std::string_view port() const;         // "" when null (default ports are removed)
  [[nodiscard]] std::optional<std::uint16_t> port_number() const;
  [[nodiscard]] std::string_view pathname() const;
  [[nodiscard]] std::string_view search() const;       // "" or "?query"
  [[nodiscard]] std::string_view hash() const;         // "" or "#fragment"

  [[nodiscard]] HostKind host_kind() const noexcept { return host_kind_; }
  [[nodiscard]] bool is_special() const noexcept;
  [[nodiscard]] bool has_opaque_path() const noexcept { return has_opaque_path_; }

 private:
  friend class Parser;

  [[nodiscard]] std::string_view slice(std::uint32_t begin, std::uint32_t end) const noexcept {
    return {href_.data() + begin, end - begin};
  }

  // The serialization plus offsets of each component inside it. Without a host, the host and
  // port offsets all sit right after the scheme's ':'.
  detail::UrlText href_;
  std::uint32_t scheme_end_ = 0;      // index of ':' after the scheme
  std::uint32_t username_end_ = 0;    // the username starts after "://"
  std::uint32_t host_start_ = 0;      // after '@' when there are credentials
  std::uint32_t host_end_ = 0;
  std::uint32_t port_end_ = 0;        // end of ":port" (== host_end_ when no port)
  std::uint32_t pathname_start_ = 0;  // after a "/." that keeps "//" in a hostless path
  std::uint32_t search_start_ = 0;    // index of '?' or pathname end
  std::uint32_t hash_start_ = 0;      // index of '#' or href size
  std::optional<std::uint16_t> port_;
  HostKind host_kind_ = HostKind::none;
  std::uint8_t scheme_type_ = 0;      // 0 for non-special schemes
  bool has_opaque_path_ = false;
};

// Parses `input` (UTF-8; ill-formed sequences count as U+FFFD) against `base` (may be null).
// Returns nullopt on failure, including inputs over 256 MiB.
[[nodiscard]] std::optional<Url> parse(std::string_view input, const Url* base = nullptr);

// Why `input` does not parse as an absolute URL, in a few words: "relative URL without a base"
// when it has no scheme, else "empty host", "invalid port number",
// "invalid international domain name" or "invalid URL". For inputs parse() refused.
[[nodiscard]] std::string failure_reason(std::string_view input);

// The URL Standard's "domain to ASCII" (UTS 46 through ICU, CheckHyphens off, CheckBidi and
// CheckJoiners on, transitional off, UseSTD3ASCIIRules and VerifyDnsLength = be_strict) plus
// the forbidden-domain-code-point check. When not strict, an all-ASCII domain is only
// lowercased (its "xn--" labels are not decoded), as URL hosts are. nullopt on failure.
[[nodiscard]] std::optional<std::string> domain_to_ascii(std::string_view domain,
                                                         bool be_strict = false);

}  // namespace lumenote::url
