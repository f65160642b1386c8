#include "core/net/http_client.h"

#include <openssl/err.h>

#include <algorithm>
#include <chrono>
#include <mutex>

#include "core/base/ascii.h"
#include "core/base/shared_library.h"
#include "core/net/transfer_library.h"

namespace lumenote::net {
namespace {

// Only reached once curl_calls() has answered: every handle and list comes from it.
const CurlCalls& curl() { return bound(curl_calls()); }

struct CurlDeleter {
  void operator()(CURL* handle) const noexcept { curl().easy_cleanup(handle); }
};
struct SlistDeleter {
  void operator()(curl_slist* list) const noexcept { curl().slist_free_all(list); }
};
using CurlHandle = std::unique_ptr<CURL, CurlDeleter>;
using Slist = std::unique_ptr<curl_slist, SlistDeleter>;

bool global_init() {
  static std::once_flag once;
  static bool ok = false;
  std::call_once(once, [] { ok = curl_calls() != nullptr && curl().global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK; });
  return ok;
}

bool append(Slist& list, const std::string& line) {
  curl_slist* grown = curl().slist_append(list.get(), line.c_str());
  if (grown == nullptr) return false;
  static_cast<void>(list.release());
  list.reset(grown);
  return true;
}

std::string_view trim_ows(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r' ||
                           text.back() == '\n')) {
    text.remove_suffix(1);
  }
  return text;
}

// One exchange's progress, seen by the callbacks.
struct Exchange {
  CURL* handle = nullptr;
  ResponseReceiver* receiver = nullptr;
  bool follows_redirects = false;
  std::optional<std::string> location;
  std::optional<std::string> content_length;
  bool head_done = false;
  bool stopped = false;
  // The stall rule: when a byte last arrived, and how many had arrived then.
  std::chrono::milliseconds stall_limit{0};
  std::chrono::steady_clock::time_point last_progress = std::chrono::steady_clock::now();
  curl_off_t received = 0;
  bool stalled = false;
  std::stop_token stop;
  bool cancelled = false;
};

bool is_followed_redirect(long status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto& exchange = *static_cast<Exchange*>(user);
  const std::size_t length = size * count;
  const std::string_view line(data, length);
  if (line.starts_with("HTTP/")) {
    exchange.location.reset();  // a new response begins (after a 1xx one or a redirect)
    exchange.content_length.reset();
    return length;
  }
  if (line == "\r\n" || line == "\n") {
    long status = 0;
    curl().easy_getinfo(exchange.handle, CURLINFO_RESPONSE_CODE, &status);
    if (status >= 100 && status < 200) return length;
    // A redirect the client follows itself is not the final response.
    if (exchange.follows_redirects && is_followed_redirect(status) && exchange.location) {
      return length;
    }
    ResponseHead head;
    head.status = static_cast<int>(status);
    curl_off_t announced = -1;
    if (curl().easy_getinfo(exchange.handle, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced) ==
            CURLE_OK &&
        announced >= 0) {
      head.content_length = static_cast<std::uint64_t>(announced);
    }
    head.location = std::move(exchange.location);
    head.content_length_text = std::move(exchange.content_length);
    exchange.head_done = true;
    if (exchange.receiver->on_head(head) == Verdict::stop) {
      exchange.stopped = true;
      return 0;  // aborts the transfer; nothing of the body is read
    }
    return length;
  }
  const auto colon = line.find(':');
  if (colon != std::string_view::npos && ascii::iequal(line.substr(0, colon), "location")) {
    exchange.location = std::string(trim_ows(line.substr(colon + 1)));
  } else if (colon != std::string_view::npos && ascii::iequal(line.substr(0, colon), "content-length")) {
    exchange.content_length = std::string(trim_ows(line.substr(colon + 1)));
  }
  return length;
}

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto& exchange = *static_cast<Exchange*>(user);
  const std::size_t length = size * count;
  if (exchange.receiver->on_chunk({data, length}) == Verdict::stop) {
    exchange.stopped = true;
    return 0;
  }
  return length;
}

// Every byte of a response (heads and bodies, redirects included) counts as progress.
int on_progress(void* user, curl_off_t, curl_off_t downloaded, curl_off_t, curl_off_t) {
  auto& exchange = *static_cast<Exchange*>(user);
  if (exchange.stop.stop_requested()) {
    exchange.cancelled = true;
    return 1;  // aborts the transfer
  }
  if (exchange.stall_limit.count() == 0) return 0;
  const auto now = std::chrono::steady_clock::now();
  if (downloaded != exchange.received) {
    exchange.received = downloaded;
    exchange.last_progress = now;
    return 0;
  }
  if (now - exchange.last_progress >= exchange.stall_limit) {
    exchange.stalled = true;
    return 1;  // aborts the transfer
  }
  return 0;
}

// Gives each new TLS context the shared store in place of the one curl made. A store that
// could not be built is no store: the context then trusts nothing and the connection fails.
CURLcode install_trust_store(CURL*, void* ssl_context, void* trust) {
  const auto* crypto = crypto_calls();
  void* store = static_cast<const TrustStore*>(trust)->native();
  if (crypto == nullptr || store == nullptr) return CURLE_SSL_CERTPROBLEM;
  crypto->set_cert_store(static_cast<SSL_CTX*>(ssl_context), static_cast<X509_STORE*>(store));
  return CURLE_OK;
}

}  // namespace

Result<std::shared_ptr<const TrustStore>> TrustStore::from_pem(std::string_view pem) {
  auto trust = deferred(std::string(pem));
  if (trust->native() == nullptr) return fail(trust->error_);
  return trust;
}

std::shared_ptr<const TrustStore> TrustStore::deferred(std::string pem) {
  return std::shared_ptr<const TrustStore>(new TrustStore(std::move(pem)));
}

void TrustStore::build() const {
  const auto* crypto = crypto_calls();
  if (crypto == nullptr) {
    error_ = "the TLS library could not be loaded";
    return;
  }
  std::unique_ptr<X509_STORE, decltype(crypto->store_free)> store(crypto->store_new(), crypto->store_free);
  std::unique_ptr<BIO, decltype(crypto->bio_free)> input(
      crypto->bio_new_mem_buf(pem_.data(), static_cast<int>(pem_.size())), crypto->bio_free);
  if (!store || !input || pem_.size() > static_cast<std::size_t>(INT32_MAX)) {
    error_ = "the root certificates could not be read";
    return;
  }
  std::size_t count = 0;
  while (X509* certificate = crypto->read_certificate(input.get(), nullptr, nullptr, nullptr)) {
    // OpenSSL works out a certificate's extensions (its key identifier among them) the first
    // time a chain is checked against it, and concurrent handshakes read them while another
    // writes them. Worked out here, before the store is shared, they are only ever read.
    // Purpose -1 asks for nothing but that; a root whose extensions do not parse stays, as
    // OpenSSL would have kept it, and fails the chains that need it (its error is not the
    // store's).
    if (crypto->check_purpose(certificate, -1, 0) != 1) crypto->clear_error();
    const int added = crypto->store_add_cert(store.get(), certificate);
    crypto->certificate_free(certificate);
    if (added != 1) {
      crypto->clear_error();
      error_ = "a root certificate could not be added";
      return;
    }
    ++count;
  }
  // The loop ends on "no start line" at the end of the text; anything else is a broken entry.
  const unsigned long last = crypto->peek_last_error();
  crypto->clear_error();
  if (count == 0 || (last != 0 && ERR_GET_REASON(last) != PEM_R_NO_START_LINE)) {
    error_ = "the root certificates do not parse";
    return;
  }
  store_ = store.release();
  size_ = count;
}

void* TrustStore::native() const {
  std::call_once(built_, [this] { build(); });
  return store_;
}

std::size_t TrustStore::size() const {
  static_cast<void>(native());
  return size_;
}

TrustStore::~TrustStore() {
  if (store_ != nullptr) crypto_calls()->store_free(static_cast<X509_STORE*>(store_));
}

struct HttpClient::State {
  std::shared_ptr<const TrustStore> trusted_roots;  // kept while the handle may use it
  bool follows_redirects = false;
  std::chrono::milliseconds stall_limit{0};
  std::stop_token stop;
  Slist connect_to;  // declared before the handle, destroyed after it: the handle refers to it
  CurlHandle handle;
};

HttpClient::HttpClient(std::unique_ptr<State> state) : state_(std::move(state)) {}
HttpClient::HttpClient(HttpClient&&) noexcept = default;
HttpClient& HttpClient::operator=(HttpClient&&) noexcept = default;
HttpClient::~HttpClient() = default;

Result<HttpClient> HttpClient::create(const ClientOptions& options) {
  if (!global_init()) return fail("the transfer library could not be initialised");
  CurlHandle handle(curl().easy_init());
  if (!handle) return fail("the transfer library could not make a handle");
  CURL* h = handle.get();
  bool ok = true;
  auto set = [&](CURLoption option, auto value) { ok = ok && curl().easy_setopt(h, option, value) == CURLE_OK; };
  set(CURLOPT_NOSIGNAL, 1L);  // worker threads: no SIGALRM for name resolution timeouts
  set(CURLOPT_PROTOCOLS_STR, "https");
  set(CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));  // ALPN offers http/1.1 only
  if (options.max_redirects > 0) {
    set(CURLOPT_FOLLOWLOCATION, 1L);
    set(CURLOPT_MAXREDIRS, static_cast<long>(options.max_redirects));
    set(CURLOPT_REDIR_PROTOCOLS_STR, "https");
  } else {
    set(CURLOPT_FOLLOWLOCATION, 0L);
  }
  if (options.proxy) set(CURLOPT_PROXY, options.proxy->c_str());
  set(CURLOPT_PATH_AS_IS, 1L);  // the URL is already normalised by our parser
  set(CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  set(CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(options.connect_timeout.count()));
  set(CURLOPT_SSL_VERIFYPEER, 1L);
  set(CURLOPT_SSL_VERIFYHOST, 2L);
  if (options.trusted_roots) {
    // Only these roots: curl loads neither the system's bundle file nor its certificate
    // folder, and each TLS context (an HTTPS proxy's included) gets the shared store.
    set(CURLOPT_CAINFO, static_cast<const char*>(nullptr));
    set(CURLOPT_CAPATH, static_cast<const char*>(nullptr));
    set(CURLOPT_PROXY_CAINFO, static_cast<const char*>(nullptr));
    set(CURLOPT_PROXY_CAPATH, static_cast<const char*>(nullptr));
    set(CURLOPT_SSL_CTX_FUNCTION, &install_trust_store);
    // The store itself is built (or read) when the first TLS context wants it.
    set(CURLOPT_SSL_CTX_DATA, static_cast<const void*>(options.trusted_roots.get()));
  }
  set(CURLOPT_HEADERFUNCTION, &on_header);
  set(CURLOPT_WRITEFUNCTION, &on_body);
  auto state = std::make_unique<State>();
  state->trusted_roots = options.trusted_roots;
  state->follows_redirects = options.max_redirects > 0;
  state->stall_limit = options.stall_limit;
  state->stop = options.stop;
  for (const auto& entry : options.connect_to) ok = ok && append(state->connect_to, entry);
  if (state->connect_to) set(CURLOPT_CONNECT_TO, state->connect_to.get());
  if (!ok) return fail("the transfer library refused the client settings");
  state->handle = std::move(handle);
  return HttpClient(std::move(state));
}

ExchangeResult HttpClient::get(const std::string& url, std::span<const Header> headers,
                               std::chrono::milliseconds time_limit, ResponseReceiver& receiver) {
  CURL* h = state_->handle.get();
  Exchange exchange;
  exchange.handle = h;
  exchange.receiver = &receiver;
  exchange.follows_redirects = state_->follows_redirects;
  exchange.stall_limit = state_->stall_limit;
  exchange.stop = state_->stop;
  Slist list;
  for (const auto& header : headers) {
    if (!append(list, header.name + ": " + header.value)) {
      return {ExchangeEnd::failed_before_head, "out of memory", url};
    }
  }
  // curl treats 0 as "no limit"; a spent budget still gets the shortest real one.
  const long limit_ms = time_limit == kNoTimeLimit
                            ? 0L
                            : std::max<long>(1, static_cast<long>(time_limit.count()));
  const bool watches_stalls = exchange.stall_limit.count() > 0 || exchange.stop.stop_possible();
  bool ok = curl().easy_setopt(h, CURLOPT_URL, url.c_str()) == CURLE_OK &&
            curl().easy_setopt(h, CURLOPT_HTTPGET, 1L) == CURLE_OK &&
            curl().easy_setopt(h, CURLOPT_HTTPHEADER, list.get()) == CURLE_OK &&
            curl().easy_setopt(h, CURLOPT_TIMEOUT_MS, limit_ms) == CURLE_OK &&
            curl().easy_setopt(h, CURLOPT_HEADERDATA, &exchange) == CURLE_OK &&
            curl().easy_setopt(h, CURLOPT_WRITEDATA, &exchange) == CURLE_OK &&
            curl().easy_setopt(h, CURLOPT_NOPROGRESS, watches_stalls ? 0L : 1L) == CURLE_OK &&
            (!watches_stalls ||
             (curl().easy_setopt(h, CURLOPT_XFERINFOFUNCTION, &on_progress) == CURLE_OK &&
              curl().easy_setopt(h, CURLOPT_XFERINFODATA, &exchange) == CURLE_OK));
  if (!ok) return {ExchangeEnd::failed_before_head, "the URL or headers were refused", url};
  if (exchange.stop.stop_requested()) return {ExchangeEnd::failed_before_head, std::string(kCancelled), url};
  const auto began = std::chrono::steady_clock::now();
  const CURLcode code = curl().easy_perform(h);
  curl().easy_setopt(h, CURLOPT_HTTPHEADER, nullptr);
  const char* effective = nullptr;
  std::string final_url =
      curl().easy_getinfo(h, CURLINFO_EFFECTIVE_URL, &effective) == CURLE_OK && effective != nullptr
          ? effective
          : url;
  if (exchange.stopped) return {ExchangeEnd::stopped, {}, std::move(final_url)};
  // curl takes a connection closed after the status line or some header lines for the end of
  // a response without a body; without its blank line the head is cut, not complete.
  if (code == CURLE_OK && !exchange.head_done) {
    return {ExchangeEnd::failed_before_head, std::string(kHeadCut), std::move(final_url)};
  }
  if (code == CURLE_OK) return {ExchangeEnd::complete, {}, std::move(final_url)};
  // While connecting, curl's own connect limit (set to the stall limit by callers that want one)
  // and the progress check race for the same silence; whichever fires, nothing has arrived for
  // the stall limit, and it is reported as such unless the whole exchange ran out of time.
  // curl's timers keep a clock of their own and can end a limit a little before ours says it
  // is over (0.16 ms early for a 300 ms limit, measured), hence the slack.
  if (code == CURLE_OPERATION_TIMEDOUT && !exchange.stalled && exchange.stall_limit.count() > 0) {
    constexpr auto kCurlTimerSlack = std::chrono::milliseconds(2);
    const auto now = std::chrono::steady_clock::now();
    exchange.stalled = now - exchange.last_progress + kCurlTimerSlack >= exchange.stall_limit &&
                       (limit_ms == 0 || now - began < std::chrono::milliseconds(limit_ms));
  }
  const auto stall_ms = exchange.stall_limit.count();
  std::string detail = exchange.cancelled  ? std::string(kCancelled)
                       : !exchange.stalled ? std::string(curl().easy_strerror(code))
                       : stall_ms % 1000 == 0
                           ? "no data received for " + std::to_string(stall_ms / 1000) + " s"
                           : "no data received for " + std::to_string(stall_ms) + " ms";
  return {exchange.head_done ? ExchangeEnd::failed_in_body : ExchangeEnd::failed_before_head,
          std::move(detail), std::move(final_url)};
}

}  // namespace lumenote::net
