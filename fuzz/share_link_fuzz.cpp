// libFuzzer target for finding and accepting the link of a share text. The data is the share
// text. The link found must be the start of the first token that begins with a scheme (or,
// without one, of the first token that begins with a platform domain and "/"), cut only where
// the rules cut it; an accepted link must be an https URL on the platform's domains that is
// accepted again as it is; a refusal must be one of the four messages.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/utf8.h"
#include "core/notes/share_link.h"
#include "core/url/url.h"

namespace {

namespace notes = lumenote::notes;
namespace url = lumenote::url;
namespace utf8 = lumenote::utf8;

std::string_view g_input;

[[noreturn]] void fail(const char* what, std::string_view detail) {
  std::fprintf(stderr, "invariant broken: %s\ninput (%zu bytes): %.*s\ndetail: %.*s\n", what,
               g_input.size(), static_cast<int>(g_input.size()), g_input.data(),
               static_cast<int>(detail.size()), detail.data());
  std::abort();
}

void check(bool condition, const char* what, std::string_view detail = {}) {
  if (!condition) fail(what, detail);
}

bool printable_ascii(char c) {
  const auto byte = static_cast<unsigned char>(c);
  return byte >= 0x21 && byte <= 0x7E;
}

bool ascii_trim_char(char c) { return c == ',' || c == '.' || c == ')' || c == ']'; }

// The tokens between runs of Unicode white space, scanned here independently of the code
// under test. Bytes of an ill-formed sequence are never white space.
std::vector<std::string_view> tokens_of(std::string_view text) {
  std::vector<std::string_view> tokens;
  std::size_t start = 0;
  std::size_t i = 0;
  while (i < text.size()) {
    const std::size_t length = utf8::valid_sequence_length(text.substr(i));
    const bool blank =
        length > 0 && utf8::is_white_space(utf8::decode_sequence(text.substr(i), length));
    const std::size_t step = length > 0 ? length : 1;
    if (blank) {
      if (i > start) tokens.push_back(text.substr(start, i - start));
      start = i + step;
    }
    i += step;
  }
  if (text.size() > start) tokens.push_back(text.substr(start));
  return tokens;
}

bool starts_with_scheme(std::string_view token) {
  return token.starts_with("https://") || token.starts_with("http://");
}

bool starts_with_domain_and_slash(std::string_view token) {
  if (token.starts_with("www.")) token.remove_prefix(4);
  const auto& domains = notes::platform_domains();
  for (const auto list : {domains.short_link, domains.main_web}) {
    for (const std::string_view domain : list) {
      if (token.starts_with(domain) && token.size() > domain.size() && token[domain.size()] == '/') {
        return true;
      }
    }
  }
  return false;
}

// `link` must be `token` up to its first character outside printable ASCII, less a run of
// trim-set characters at the end, and no shorter.
void check_cut_from(std::string_view token, std::string_view link) {
  check(token.starts_with(link), "link is not the start of its token", token);
  const std::string_view rest = token.substr(link.size());
  for (const char c : rest) {
    if (!printable_ascii(c)) break;
    check(ascii_trim_char(c), "link cut before the end of its ASCII run", token);
  }
}

void check_found_link(const std::optional<std::string>& link) {
  const std::vector<std::string_view> tokens = tokens_of(g_input);
  std::optional<std::string_view> with_scheme;
  std::optional<std::string_view> with_domain;
  for (const std::string_view token : tokens) {
    if (!with_scheme && starts_with_scheme(token)) with_scheme = token;
    if (!with_domain && starts_with_domain_and_slash(token)) with_domain = token;
  }
  if (!with_scheme && !with_domain) {
    check(!link.has_value(), "link found where no token can hold one", link ? *link : "");
    return;
  }
  check(link.has_value(), "no link found", with_scheme ? *with_scheme : *with_domain);

  check(!link->empty(), "empty link");
  for (const char c : *link) check(printable_ascii(c), "white space or non-ASCII in the link", *link);
  check(!ascii_trim_char(link->back()), "link ends with a trim-set character", *link);
  if (with_scheme) {
    check(starts_with_scheme(*link), "link lost its scheme", *link);
    check_cut_from(*with_scheme, *link);
  } else {
    // Built from a scheme-less token: "https://" and the token's start.
    check(link->starts_with("https://"), "scheme-less link not made https", *link);
    check_cut_from(*with_domain, std::string_view(*link).substr(8));
  }
}

void check_accepted(const std::optional<std::string>& link, bool scheme_less) {
  const auto accepted = notes::accept_note_link(g_input);
  if (!accepted) {
    const std::string& message = accepted.error();
    check(message == notes::kNoLinkMessage || message == notes::kBadLinkMessage ||
              message == notes::kHttpsOnlyMessage || message == notes::kForeignHostMessage,
          "refusal with another message", message);
    check((message == notes::kNoLinkMessage) == !link.has_value(),
          "no-link message does not match the search", message);
    if (message == notes::kBadLinkMessage) {
      check(!url::parse(*link).has_value(), "bad-link message for a link that parses", *link);
    }
    // "https://", a platform domain and "/" cannot leave the platform.
    check(!scheme_less, "scheme-less platform link refused", message);
    return;
  }
  const std::string href(accepted->href());
  check(link.has_value(), "accepted without a link", href);
  check(href.starts_with("https://"), "accepted link is not https", href);
  check(static_cast<bool>(notes::validate_public_note_url(*accepted)),
        "accepted link fails validation", href);
  check(notes::is_platform_host(accepted->hostname(), notes::platform_domains()),
        "accepted link off the platform", href);
  const std::optional<url::Url> as_found = url::parse(*link);
  check(as_found.has_value(), "accepted link did not parse as found", *link);
  if (as_found->scheme() == "https") {
    check(href == as_found->href(), "https link changed on acceptance", href);
  } else {
    check(as_found->scheme() == "http", "accepted from another scheme", *link);
  }
  // What the client requests is accepted again as it is.
  g_input = href;
  const auto again = notes::accept_note_link(href);
  check(again.has_value(), "accepted link refused on a second pass", again ? "" : again.error());
  check(again->href() == href, "accepted link changed on a second pass", again->href());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  g_input = std::string_view(reinterpret_cast<const char*>(data), size);
  const std::optional<std::string> link = notes::extract_public_note_url(g_input);
  check_found_link(link);
  bool scheme_less = false;
  if (link) {
    bool any_scheme = false;
    for (const std::string_view token : tokens_of(g_input)) any_scheme |= starts_with_scheme(token);
    scheme_less = !any_scheme;
  }
  check_accepted(link, scheme_less);
  return 0;
}
