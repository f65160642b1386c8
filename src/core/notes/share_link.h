// Finding the note link in pasted share text and checking that an address belongs to the
// platform's public pages over HTTPS. The same check guards the pasted link, every redirect
// target and the final address of a fetched page, so nothing outside the platform's domains
// is ever fetched.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/base/result.h"
#include "core/url/url.h"

namespace lumenote::notes {

inline constexpr std::string_view kNoLinkMessage = "没有识别到小红书公开分享链接。";
inline constexpr std::string_view kBadLinkMessage = "分享链接格式不正确。";
inline constexpr std::string_view kHttpsOnlyMessage = "仅支持 HTTPS 小红书公开分享链接。";
inline constexpr std::string_view kForeignHostMessage = "只允许读取小红书公开分享链接。";

// The platform's short-link and web domains: lower-case ASCII names; each name and every
// sub-domain of it belongs to the platform.
struct NoteDomains {
  std::span<const std::string_view> short_link;
  std::span<const std::string_view> main_web;
};

// The lists this build was configured with (LUMENOTE_SHORT_LINK_DOMAINS, _MAIN_WEB_DOMAINS).
[[nodiscard]] const NoteDomains& platform_domains() noexcept;

// True when `host` (a URL's serialized host) is one of the domains or a sub-domain of one,
// compared without regard to ASCII case.
[[nodiscard]] bool is_platform_host(std::string_view host, const NoteDomains& domains);

// The link in a share text, or nullopt. The first white-space-separated token that starts
// with "https://" or "http://" (case-sensitive) is the candidate; later tokens are never
// looked at. Without such a token, the first one that starts with a platform domain (or
// "www." and one) followed by "/" is taken as an https link, as newer share texts carry links
// without a scheme. The candidate ends before its first character outside printable ASCII
// (share texts glue words to the link with full-width punctuation), then loses trailing
// , . ) ] and their full-width forms.
[[nodiscard]] std::optional<std::string> extract_public_note_url(
    std::string_view share_text, const NoteDomains& domains = platform_domains());

// Succeeds for an https URL on the platform's domains; fails with kHttpsOnlyMessage or
// kForeignHostMessage (the scheme is checked first). Nothing else of the URL is examined.
[[nodiscard]] Result<void> validate_public_note_url(
    const url::Url& url, const NoteDomains& domains = platform_domains());

// The same address over https when `url` is a plain "http://" address on the platform's
// domains (the platform's app writes such links and its servers redirect to such addresses);
// any other `url` unchanged. Nothing is ever fetched over plain HTTP.
[[nodiscard]] url::Url upgraded_to_https(url::Url url, const NoteDomains& domains = platform_domains());

// Finds, parses and validates the link of a share text: the URL to request, or the one
// message for the user. A plain "http://" link on the platform's domains is upgraded first.
[[nodiscard]] Result<url::Url> accept_note_link(std::string_view share_text,
                                                const NoteDomains& domains = platform_domains());

}  // namespace lumenote::notes
