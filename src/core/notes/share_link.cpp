/*
 * Picks one address out of pasted text and decides whether it may be requested. accept_note_link
 * drives the steps: a token is chosen and trimmed, parsed as a URL, moved to https if its host is
 * on the platform, and validated last. The first step that fails ends the run with its own
 * message. The host checks share one suffix rule and take the domain lists as a parameter.
 */
#include "core/notes/share_link.h"

#include <array>

#include "core/base/utf8.h"
#include "core/notes/platform_domains.h"

namespace lumenote::notes {
namespace {

// Trimmed from the end of a link: , . ) ] and the full-width comma, ideographic full stop,
// full-width right parenthesis and right black lenticular bracket.
constexpr std::array<std::string_view, 8> kLinkTrimSet = {",", ".", ")", "]",
                                                         "\uFF0C", "\u3002", "\uFF09", "\u3011"};

bool ascii_iequal(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

bool on_domain(std::string_view host, std::string_view domain) {
  if (ascii_iequal(host, domain)) return true;
  return host.size() > domain.size() && host[host.size() - domain.size() - 1] == '.' &&
         ascii_iequal(host.substr(host.size() - domain.size()), domain);
}

std::string_view trim_link(std::string_view candidate) {
  // The platform's links are ASCII: whatever follows the first other character is prose.
  for (std::size_t i = 0; i < candidate.size(); ++i) {
    const auto c = static_cast<unsigned char>(candidate[i]);
    // Every byte of a multi-byte UTF-8 character is 0x80 or above, so the cut cannot fall inside
    // one.
    if (c < 0x21 || c > 0x7E) {
      candidate = candidate.substr(0, i);
      break;
    }
  }
  auto strip_one = [&](bool front) {
    for (const auto piece : kLinkTrimSet) {
      if (front ? candidate.starts_with(piece) : candidate.ends_with(piece)) {
        candidate = front ? candidate.substr(piece.size())
                          : candidate.substr(0, candidate.size() - piece.size());
        return true;
      }
    }
    return false;
  };
  while (strip_one(true)) {}
  while (strip_one(false)) {}
  return candidate;
}

// "xhslink.com/..." or "www.xhslink.com/...": a link written without its scheme.
bool starts_with_platform_domain(std::string_view token, const NoteDomains& domains) {
  if (token.starts_with("www.")) token.remove_prefix(4);
  auto matches = [&](std::span<const std::string_view> list) {
    for (const auto domain : list) {
      // The required "/" keeps "xhslink.com.cn/a" from matching, and the strict size test keeps
      // the index inside the token. Case matters here, unlike in on_domain.
      if (token.size() > domain.size() && token.starts_with(domain) && token[domain.size()] == '/') {
        return true;
      }
    }
    return false;
  };
  return matches(domains.short_link) || matches(domains.main_web);
}

}  // namespace

const NoteDomains& platform_domains() noexcept {
  static const NoteDomains domains{build::kShortLinkDomains, build::kMainWebDomains};
  return domains;
}

bool is_platform_host(std::string_view host, const NoteDomains& domains) {
  for (const auto domain : domains.short_link) {
    if (on_domain(host, domain)) return true;
  }
  for (const auto domain : domains.main_web) {
    if (on_domain(host, domain)) return true;
  }
  return false;
}

std::optional<std::string> extract_public_note_url(std::string_view share_text,
                                                   const NoteDomains& domains) {
  const auto tokens = utf8::split_white_space(share_text);
  for (const auto token : tokens) {
    if (token.starts_with("https://") || token.starts_with("http://")) {
      return std::string(trim_link(token));
    }
  }
  for (const auto token : tokens) {
    if (starts_with_platform_domain(token, domains)) {
      return "https://" + std::string(trim_link(token));
    }
  }
  return std::nullopt;
}

Result<void> validate_public_note_url(const url::Url& url, const NoteDomains& domains) {
  if (url.scheme() != "https") return fail(std::string(kHttpsOnlyMessage));
  if (!is_platform_host(url.hostname(), domains)) return fail(std::string(kForeignHostMessage));
  return {};
}

url::Url upgraded_to_https(url::Url url, const NoteDomains& domains) {
  if (url.scheme() != "http" || !is_platform_host(url.hostname(), domains)) return url;
  // Same address over TLS; reparsing drops a port that is the https default. Whatever parsed
  // as http parses as https; were it ever refused, the http address stays and is refused.
  auto secure = url::parse("https" + std::string(url.href().substr(4)));
  return secure ? std::move(*secure) : url;
}

Result<url::Url> accept_note_link(std::string_view share_text, const NoteDomains& domains) {
  const auto link = extract_public_note_url(share_text, domains);
  if (!link) return fail(std::string(kNoLinkMessage));
  auto parsed = url::parse(*link);
  if (!parsed) return fail(std::string(kBadLinkMessage));
  url::Url secure = upgraded_to_https(std::move(*parsed), domains);
  if (auto valid = validate_public_note_url(secure, domains); !valid) return fail(valid.error());
  return secure;
}

}  // namespace lumenote::notes
