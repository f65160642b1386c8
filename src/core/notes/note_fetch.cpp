/*
 * Turns pasted share text into a parsed note by following redirects one request at a time under
 * its own rules. extract_xiaohongshu_note takes the link from the text, sets up a client and
 * loops: for each address a HopReceiver judges the response head and leaves either a next address,
 * a failure message or a collected body. The list of visited addresses and a single deadline span
 * all hops; the list feeds the redirect limit and the Referer. A body that arrives complete goes
 * to read_note_page.
 */
#include "core/notes/note_fetch.h"

#include <mutex>
#include <optional>

#include "core/base/utf8.h"
#include "core/net/http_client.h"

namespace lumenote::notes {
namespace {

using Clock = std::chrono::steady_clock;

// Other 3xx codes, such as 300 and 304, are not followed; on_head then reports them as an HTTP
// status failure.
bool is_followable_redirect(int status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// An address with a host (every address requested here) without user name, password and
// fragment: the previous hop's address as a Referer.
std::string without_credentials_or_fragment(const url::Url& address) {
  std::string text(address.protocol());
  text += "//";
  text += address.host();
  text += address.pathname();
  text += address.search();
  return text;
}

// Receives one hop: decides on a redirect, checks the final response in order (status,
// final URL, announced length) and collects the body under the cap.
class HopReceiver final : public net::ResponseReceiver {
 public:
  HopReceiver(const url::Url& current, std::span<const url::Url> visited,
              const NoteDomains& domains)
      : current_(current), visited_(visited), domains_(domains) {}

  net::Verdict on_head(const net::ResponseHead& head) override {
    // A redirect without a Location, or with one that does not parse, falls through to the status
    // check and fails there with its 3xx code.
    if (is_followable_redirect(head.status) && head.location) {
      if (auto location = url::parse(*head.location, &current_)) {
        url::Url target = note_redirect_target(*location, domains_);
        switch (check_note_redirect(target, visited_, domains_)) {
          case RedirectDecision::follow:
            next_ = std::move(target);
            return net::Verdict::stop;
          case RedirectDecision::too_many:
            return finish(std::string(kNetworkMessage));
          case RedirectDecision::stand_in:
            return finish(std::string(kNoTitleOrBodyMessage));
          // Leaves the switch, not the method: the redirect is now judged as the final response,
          // so a 302 yields the HTTP 302 message.
          case RedirectDecision::stop:
            break;
        }
      }
    }
    if (head.status < 200 || head.status > 299) return finish(http_status_message(head.status));
    // Needed although redirect targets were checked before being followed: the first address never
    // went through check_note_redirect.
    if (auto final = check_final_address(current_, domains_); !final) return finish(final.error());
    if (head.content_length) {
      if (*head.content_length > kMaxNotePageBytes) return finish(std::string(kTooLargeMessage));
      body_.reserve(*head.content_length);  // one buffer of the announced size, no regrowth
    }
    return net::Verdict::read_on;
  }

  net::Verdict on_chunk(std::string_view bytes) override {
    // Checked on the running total, since the length may be unannounced or differ from what
    // arrives. With 3,145,000 bytes held, a chunk of 1,000 passes the cap of 3,145,728 and is
    // refused before being appended.
    if (body_.size() + bytes.size() > kMaxNotePageBytes) return finish(std::string(kTooLargeMessage));
    body_.append(bytes);
    return net::Verdict::read_on;
  }

  std::optional<url::Url>& next() { return next_; }
  const std::optional<std::string>& failure() const { return failure_; }
  std::string& body() { return body_; }

 private:
  // Records the reason together with the stop, so the fetch loop can tell a deliberate end from a
  // broken transfer.
  net::Verdict finish(std::string message) {
    failure_ = std::move(message);
    return net::Verdict::stop;
  }

  // Refers to an element of the caller's visited vector, which visited_ views too. Both dangle
  // once that vector grows, so a receiver serves a single hop.
  const url::Url& current_;
  std::span<const url::Url> visited_;
  const NoteDomains& domains_;
  // on_head sets at most one of next_ and failure_. With neither set, body_ is usable only if the
  // exchange also completed.
  std::optional<url::Url> next_;
  std::optional<std::string> failure_;
  std::string body_;
};

// Adapts the fetch to the bridge: the note becomes JSON, and an error is passed on with its
// message. The settings are kept for repeated calls and only read.
class PublicNoteExtractor final : public bridge::NoteExtractor {
 public:
  explicit PublicNoteExtractor(NoteFetchSettings settings) : settings_(std::move(settings)) {}
  bridge::CommandOutcome extract(std::string_view input) override {
    auto note = extract_xiaohongshu_note(input, settings_);
    if (!note) return fail(std::move(note).error());
    return json::to_json(*note);
  }

 private:
  NoteFetchSettings settings_;
};

}  // namespace

// call_once lets concurrent first callers wait for one parse. The result is kept even when it is a
// failure, so later calls return that same error without trying again.
Result<std::shared_ptr<const net::TrustStore>> mozilla_trust_store() {
  static std::once_flag once;
  static std::optional<Result<std::shared_ptr<const net::TrustStore>>> store;
  std::call_once(once, [] { store.emplace(net::TrustStore::from_pem(mozilla_root_certificates())); });
  return *store;
}

std::string http_status_message(int status) {
  return "公开笔记读取失败（HTTP " + std::to_string(status) + "），请改为粘贴笔记正文。";
}

url::Url note_redirect_target(const url::Url& location, const NoteDomains& domains) {
  url::Url target = upgraded_to_https(location, domains);
  if (target.username().empty() && target.password().empty()) return target;
  // Reparsing the address without them cannot fail: it is the same URL less its credentials.
  auto bare = url::parse(without_credentials_or_fragment(target) + std::string(target.hash()));
  return bare ? std::move(*bare) : target;
}

RedirectDecision check_note_redirect(const url::Url& target, std::span<const url::Url> visited,
                                     const NoteDomains& domains) {
  // The count comes first: past the fifth address nothing about the target matters.
  if (visited.size() >= kNoteMaxVisitedUrls) return RedirectDecision::too_many;
  if (!validate_public_note_url(target, domains)) return RedirectDecision::stop;
  return is_stand_in_page(target, domains) ? RedirectDecision::stand_in : RedirectDecision::follow;
}

bool is_stand_in_page(const url::Url& final_url, const NoteDomains& domains) {
  if (!is_platform_host(final_url.hostname(), domains)) return false;
  const std::string_view path = final_url.pathname();
  // "/404" matches as a prefix, but "/explore" only as the whole path, so "/explore/abc" can still
  // be a note.
  return path.starts_with("/404") || path.starts_with("/website-login/") || path == "/" ||
         path == "/explore" || path == "/explore/";
}

Result<void> check_final_address(const url::Url& final_url, const NoteDomains& domains) {
  if (auto valid = validate_public_note_url(final_url, domains); !valid) return valid;
  if (is_stand_in_page(final_url, domains)) return fail(std::string(kNoTitleOrBodyMessage));
  return {};
}

Result<XiaohongshuNote> read_note_page(std::string_view source_url, std::string body) {
  // Well-formed pages (nearly all) are parsed in place, without a copy.
  if (!utf8::is_valid(body)) body = utf8::decode_lossy(body);
  return parse_note_html(source_url, body);
}

Result<XiaohongshuNote> extract_xiaohongshu_note(std::string_view share_text,
                                                 const NoteFetchSettings& settings) {
  auto link = accept_note_link(share_text, settings.domains);
  if (!link) return fail(std::move(link).error());

  net::ClientOptions options;
  options.connect_timeout = settings.connect_timeout;
  options.trusted_roots = settings.trusted_roots;
  // Roots given in the settings win, and the compiled-in set is then not parsed at all.
  if (!options.trusted_roots) {
    auto roots = mozilla_trust_store();
    if (!roots) return fail(std::string(kClientInitMessage));
    options.trusted_roots = *roots;
  }
  options.connect_to = settings.connect_to;
  options.stop = settings.stop;
  auto client = net::HttpClient::create(options);
  if (!client) return fail(std::string(kClientInitMessage));

  // One deadline for all hops: with the default 20,000 ms, a first hop that takes 5,000 leaves
  // 15,000 for the next. Client setup comes before it and is not counted.
  const auto deadline = Clock::now() + settings.request_timeout;
  std::vector<net::Header> headers = {{"User-Agent", std::string(kNoteUserAgent)},
                                      {"Accept", std::string(kNoteAccept)}};
  std::vector<url::Url> visited = {std::move(*link)};
  for (;;) {
    const url::Url& current = visited.back();
    const auto remaining =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    // The cast truncates, so less than 1 ms left counts as 0 and ends the fetch here.
    if (remaining.count() <= 0) return fail(std::string(kNetworkMessage));
    HopReceiver hop(current, visited, settings.domains);
    const auto exchange = client->get(std::string(current.href()), headers, remaining, hop);
    // Looked at before exchange.end, because following a redirect also stops the exchange early.
    if (hop.next()) {
      // Two is the number of base headers above. The first redirect adds the Referer as a third,
      // and later ones overwrite its value, so it must stay last and this count must match the
      // base list.
      if (headers.size() == 2) headers.push_back({"Referer", {}});
      // Has to come before the push_back, which may reallocate visited and leave current dangling.
      headers.back().value = without_credentials_or_fragment(current);
      visited.push_back(std::move(*hop.next()));
      continue;
    }
    if (hop.failure()) return fail(*hop.failure());
    switch (exchange.end) {
      case net::ExchangeEnd::failed_before_head:
        return fail(std::string(kNetworkMessage));
      case net::ExchangeEnd::failed_in_body:
      case net::ExchangeEnd::stopped:  // not reached: every stop above leaves a reason
        return fail(std::string(kIncompleteMessage));
      case net::ExchangeEnd::complete:
        break;
    }
    // The note's source is the address that finally answered, not the pasted link.
    return read_note_page(current.href(), std::move(hop.body()));
  }
}

std::shared_ptr<bridge::NoteExtractor> public_note_extractor(NoteFetchSettings settings) {
  return std::make_shared<PublicNoteExtractor>(std::move(settings));
}

}  // namespace lumenote::notes
