// `extract_xiaohongshu_note`: from pasted share text to the public note, fetched by the
// program itself with a browser-like identity, inside the platform's domains, within fixed
// time and size limits. Every failure is one fixed message that tells the user what to do.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/result.h"
#include "core/bridge/dispatch.h"
#include "core/net/http_client.h"
#include "core/notes/note_page.h"
#include "core/notes/share_link.h"
#include "core/url/url.h"

namespace lumenote::notes {

inline constexpr std::chrono::milliseconds kNoteConnectTimeout{8000};
inline constexpr std::chrono::milliseconds kNoteRequestTimeout{20000};
inline constexpr std::size_t kNoteMaxVisitedUrls = 5;
inline constexpr std::size_t kMaxNotePageBytes = 3'145'728;
inline constexpr std::string_view kNoteUserAgent =
    "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) "
    "Chrome/126.0.0.0 Safari/537.36";
inline constexpr std::string_view kNoteAccept = "text/html,application/xhtml+xml";

inline constexpr std::string_view kClientInitMessage = "客户端网络组件初始化失败。";
inline constexpr std::string_view kNetworkMessage =
    "公开笔记读取失败，请检查网络或改为粘贴笔记正文。";
inline constexpr std::string_view kTooLargeMessage = "笔记页面过大，已停止读取。";
inline constexpr std::string_view kIncompleteMessage = "笔记页面读取不完整，请重试。";
// "公开笔记读取失败（HTTP 404），请改为粘贴笔记正文。" for a final status outside 200..299.
[[nodiscard]] std::string http_status_message(int status);

// The Mozilla root certificates (PEM) compiled into the program.
[[nodiscard]] std::string_view mozilla_root_certificates();
// The same, parsed on first use and shared by every note request of the process.
[[nodiscard]] Result<std::shared_ptr<const net::TrustStore>> mozilla_trust_store();

struct NoteFetchSettings {
  std::chrono::milliseconds connect_timeout = kNoteConnectTimeout;
  std::chrono::milliseconds request_timeout = kNoteRequestTimeout;
  // Test seams, unused by the program: other roots than the compiled-in set (null means the
  // compiled-in set), and "HOST:PORT:CONNECT-HOST:CONNECT-PORT" entries that send the
  // platform's names to a loopback server.
  std::shared_ptr<const net::TrustStore> trusted_roots;
  std::vector<std::string> connect_to;
  NoteDomains domains = platform_domains();
  // The client's end: a fetch in flight stops, with the fetch failure's message.
  std::stop_token stop;
};

enum class RedirectDecision : std::uint8_t {
  follow,
  stop,      // the redirect response itself becomes the final response
  too_many,  // fails the request ("too many redirects"); the user sees the network message
  stand_in,  // a stand-in page (is_stand_in_page): the note is not public; not requested
};

// Where a redirect's resolved Location leads: a plain "http://" address on the platform is
// upgraded to https (the platform sends its visitors to such addresses, never served to us over
// plain HTTP), and the user name and password are dropped (a relative Location keeps those of
// the address it is resolved against; they are the pasted link's, not meant for other pages).
[[nodiscard]] url::Url note_redirect_target(const url::Url& location,
                                            const NoteDomains& domains = platform_domains());

// The hop policy for a target from note_redirect_target: `visited` holds the first request's
// URL and every followed target, the one that answered with this redirect included. Once five
// URLs were visited the redirect is one too many, before anything else is looked at; otherwise
// a target that is not an https URL on the platform's domains is not followed, a stand-in page
// among them ends the call at once (it is never requested), and the rest are followed.
[[nodiscard]] RedirectDecision check_note_redirect(const url::Url& target,
                                                   std::span<const url::Url> visited,
                                                   const NoteDomains& domains = platform_domains());

// True for the platform pages that stand in for a note that is not public: its not-found
// page ("/404..."), login and captcha pages ("/website-login/..."), and the home page ("/",
// "/explore"). They answer 200 with the site's generic title and slogan.
[[nodiscard]] bool is_stand_in_page(const url::Url& final_url, const NoteDomains& domains);

// The checks of a final response's address: an https address on the platform that is not a
// stand-in page. Fails with the message for the user.
[[nodiscard]] Result<void> check_final_address(const url::Url& final_url,
                                               const NoteDomains& domains = platform_domains());

// The note in a page's body bytes as received: read as UTF-8 (ill-formed bytes become
// U+FFFD; the page's declared character set is not consulted), then parsed.
[[nodiscard]] Result<XiaohongshuNote> read_note_page(std::string_view source_url, std::string body);

// The whole command. Blocks the calling thread on the network for at most the request time
// limit; calls share nothing and may run side by side on any threads.
[[nodiscard]] Result<XiaohongshuNote> extract_xiaohongshu_note(
    std::string_view share_text, const NoteFetchSettings& settings = {});

// The command body the bridge runs as a task: the note as JSON, or the message.
[[nodiscard]] std::shared_ptr<bridge::NoteExtractor> public_note_extractor(
    NoteFetchSettings settings = {});

}  // namespace lumenote::notes
