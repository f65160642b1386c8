// One HTTP client over libcurl: a single GET exchange at a time, the response head handed over
// before any body byte is read, the body streamed in chunks. HTTP/1.1 only, no cookies, no
// compression asked for, proxies from the standard environment variables unless one is given.
// By default no redirect is followed (note pages follow them through their own policy, so every
// target goes through our URL parser); update traffic lets the client follow a few, to https
// only. One client belongs to one caller; clients share nothing.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/result.h"

namespace lumenote::net {

struct Header {
  std::string name;
  std::string value;
};

struct ResponseHead {
  int status = 0;
  std::optional<std::uint64_t> content_length;  // as announced by Content-Length
  std::optional<std::string> content_length_text;  // that header's value as sent
  std::optional<std::string> location;          // the Location header, as sent
};

enum class Verdict : std::uint8_t { read_on, stop };

// Receives one exchange's response. Called on the thread that runs get().
class ResponseReceiver {
 public:
  virtual ~ResponseReceiver() = default;
  // The final response's head (informational 1xx heads are skipped).
  virtual Verdict on_head(const ResponseHead& head) = 0;
  // One piece of the body, in arrival order.
  virtual Verdict on_chunk(std::string_view bytes) = 0;
};

enum class ExchangeEnd : std::uint8_t {
  complete,            // the whole body arrived
  stopped,             // the receiver said stop
  failed_before_head,  // resolve, connect, TLS, proxy, time limit, a cut head, ... before the head
  failed_in_body,      // connection lost, time limit or a malformed transfer while reading
};

struct ExchangeResult {
  ExchangeEnd end = ExchangeEnd::complete;
  std::string detail;     // the transfer library's error text (or the stall's)
  std::string final_url;  // the address of the last response, after any redirects followed
};

// A set of trusted root certificates, parsed once and shared read-only by every connection of
// every client that uses it (parsing the ~140 Mozilla roots costs about 20 ms, far more than
// a loopback request).
class TrustStore {
 public:
  // Fails when `pem` holds no certificate or one that does not parse.
  [[nodiscard]] static Result<std::shared_ptr<const TrustStore>> from_pem(std::string_view pem);
  // Read when a connection first needs it (the TLS library is loaded then, not at start); a
  // text that does not parse leaves a store that trusts nothing.
  [[nodiscard]] static std::shared_ptr<const TrustStore> deferred(std::string pem);
  ~TrustStore();
  TrustStore(const TrustStore&) = delete;
  TrustStore& operator=(const TrustStore&) = delete;

  // The X509_STORE, built on first use; null when the text does not parse.
  [[nodiscard]] void* native() const;
  [[nodiscard]] std::size_t size() const;

 private:
  explicit TrustStore(std::string pem) : pem_(std::move(pem)) {}
  void build() const;
  std::string pem_;
  mutable std::once_flag built_;
  mutable void* store_ = nullptr;
  mutable std::size_t size_ = 0;
  mutable std::string error_;
};

struct ClientOptions {
  std::chrono::milliseconds connect_timeout{8000};
  // The roots the server must chain to, and nothing else; null means the system trust store.
  std::shared_ptr<const TrustStore> trusted_roots;
  // Test seam: "HOST:PORT:CONNECT-HOST:CONNECT-PORT" entries that send a named host to
  // another address while TLS still checks the named host. Production leaves it empty.
  std::vector<std::string> connect_to;
  // Redirects the client follows itself, to https targets only; more fail the exchange
  // before the head. 0: every response is handed over as it is.
  int max_redirects = 0;
  // A proxy for every request ("http://host:port", "socks5://...") in place of the
  // environment's.
  std::optional<std::string> proxy;
  // An exchange that receives no byte for this long fails, whatever its time limit. 0: none.
  std::chrono::milliseconds stall_limit{0};
  // Once stop is requested, exchanges in flight end (within about a second, however stalled
  // the connection) and new ones fail at once, as a failure of their own phase.
  std::stop_token stop;
};

// The detail of an exchange ended by ClientOptions::stop.
inline constexpr std::string_view kCancelled = "the client is closing";
// The detail of an exchange whose connection closed inside the response head.
inline constexpr std::string_view kHeadCut = "the connection closed before the response head was complete";

// For get(): no time limit on the whole exchange.
inline constexpr std::chrono::milliseconds kNoTimeLimit = std::chrono::milliseconds::max();

class HttpClient {
 public:
  // Fails when the transfer library cannot make or configure a handle.
  [[nodiscard]] static Result<HttpClient> create(const ClientOptions& options);

  HttpClient(HttpClient&&) noexcept;
  HttpClient& operator=(HttpClient&&) noexcept;
  ~HttpClient();

  // GET `url` (an https URL as our parser serializes it) with exactly `headers` of our own,
  // within `time_limit` for the whole exchange including the body (kNoTimeLimit: none).
  ExchangeResult get(const std::string& url, std::span<const Header> headers,
                     std::chrono::milliseconds time_limit, ResponseReceiver& receiver);

 private:
  struct State;
  explicit HttpClient(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace lumenote::net
