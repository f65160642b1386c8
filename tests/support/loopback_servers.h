// Test support: loopback servers that give tests full control over the bytes on the wire. A
// TLS server records each request exactly as sent (header order included) and the protocols
// the client offered, and lets a handler answer with any bytes and stalls; a server that
// accepts and never answers; an HTTP CONNECT proxy that tunnels to a loopback port.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace lumenote::testing {

struct RecordedRequest {
  std::string method;
  std::string target;  // as in the request line
  std::vector<std::pair<std::string, std::string>> headers;  // in the order sent
  std::vector<std::string> alpn_offered;                     // the client's ALPN list

  // The value of the first header called `name` (ASCII case-insensitive), or "".
  [[nodiscard]] std::string header(std::string_view name) const;
};

// How the server ends a connection once its handler returns.
enum class ConnectionEnd {
  orderly,  // TLS close_notify (over TLS), then the socket is closed
  abrupt,   // the socket is closed without TLS close_notify
  reset,    // the socket is reset (SO_LINGER with no time): the peer gets RST
};

// What a handler answers through.
class ResponseStream {
 public:
  virtual ~ResponseStream() = default;
  virtual bool write(std::string_view bytes) = 0;
  // Waits `duration`, or less when the server stops; false when it stopped.
  virtual bool pause(std::chrono::milliseconds duration) = 0;
  // How the connection ends after the handler (orderly unless asked otherwise).
  virtual void end_with(ConnectionEnd how) = 0;
};

using Handler = std::function<void(const RecordedRequest&, ResponseStream&)>;

// "HTTP/1.1 <status> <reason>" with the given extra header lines, a Content-Length and
// "Connection: close", then `body`.
[[nodiscard]] std::string http_response(int status, std::string_view body,
                                        std::string_view extra_headers = {});

// The folder of the note tests' TLS material (test root, server and untrusted certificates).
[[nodiscard]] std::filesystem::path notes_tls_dir();
[[nodiscard]] std::string read_file(const std::filesystem::path& path);

class ListeningSocket;

class TlsTestServer {
 public:
  // Serves TLS with `certificate`/`key` (PEM files) on 127.0.0.1 at `port` (0: a free one);
  // one thread per connection, one request per connection.
  TlsTestServer(const std::filesystem::path& certificate, const std::filesystem::path& key,
                Handler handler, std::uint16_t port = 0);
  ~TlsTestServer();
  TlsTestServer(const TlsTestServer&) = delete;
  TlsTestServer& operator=(const TlsTestServer&) = delete;

  [[nodiscard]] std::uint16_t port() const;
  [[nodiscard]] std::vector<RecordedRequest> requests() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// The same over plain HTTP (no TLS): where a test shows that nothing was requested without it.
class PlainTestServer {
 public:
  explicit PlainTestServer(Handler handler);
  ~PlainTestServer();
  PlainTestServer(const PlainTestServer&) = delete;
  PlainTestServer& operator=(const PlainTestServer&) = delete;

  [[nodiscard]] std::uint16_t port() const;
  [[nodiscard]] std::vector<RecordedRequest> requests() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// Accepts connections and never sends a byte. A test that stops a client while it waits here
// first waits for the connection, so the stop finds the request under way rather than not yet
// begun (which a loaded machine makes likely after any fixed pause).
class SilentServer {
 public:
  SilentServer();
  ~SilentServer();
  [[nodiscard]] std::uint16_t port() const;
  // Connections accepted so far.
  [[nodiscard]] std::size_t accepted() const;
  // Waits until `count` connections have been accepted in all, at most `limit`; false if not.
  [[nodiscard]] bool wait_for_accepted(std::size_t count, std::chrono::milliseconds limit) const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// An HTTP proxy for CONNECT requests that tunnels every one to 127.0.0.1:`target_port`,
// whatever host it names, and records the request lines.
class ConnectProxy {
 public:
  explicit ConnectProxy(std::uint16_t target_port);
  ~ConnectProxy();
  [[nodiscard]] std::uint16_t port() const;
  [[nodiscard]] std::vector<std::string> request_lines() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace lumenote::testing
