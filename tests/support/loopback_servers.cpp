#include "support/loopback_servers.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <fstream>
#include <set>
#include <sstream>
#include <stdexcept>

#include "support/exclusive_port.h"

namespace lumenote::testing {
namespace {

// The four-iterator form of std::equal also compares the lengths, so a prefix does not match. The
// casts matter because std::tolower is undefined for negative char values.
bool iequal(std::string_view a, std::string_view b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
  });
}

// send may take only part of the bytes, so the loop drops what went out and goes on with the rest.
// MSG_NOSIGNAL turns a write to a closed peer into a false result instead of SIGPIPE.
bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// The close that follows sends RST instead of FIN.
void reset_on_close(int fd) {
  // Lingering switched on with a timeout of zero makes close drop unsent data and abort the
  // connection.
  const linger no_time{1, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &no_time, sizeof no_time);
}

// Reads up to the blank line that ends a request head (at most 64 KiB).
template <class ReadSome>
std::string read_head(ReadSome read_some) {
  std::string head;
  char buffer[4096];
  // The size is tested between reads, so the result can pass 65536 by up to 4095 bytes. It may
  // also hold bytes that came after the blank line, when they arrived in the same read.
  while (head.find("\r\n\r\n") == std::string::npos && head.size() < 65536) {
    const int n = read_some(buffer, static_cast<int>(sizeof buffer));
    // A peer that closes or fails before the blank line yields an empty string, whatever was read
    // so far; callers take that as no request.
    if (n <= 0) return {};
    head.append(buffer, static_cast<std::size_t>(n));
  }
  return head;
}

// Splits a head into method, target and headers, keeping header order and duplicates. For "GET /a
// HTTP/1.1" the spaces are at 3 and 6, so the target starts at 4 and is 6 - 3 - 1 = 2 characters
// long.
RecordedRequest parse_head(std::string_view head) {
  RecordedRequest request;
  std::size_t line_end = head.find("\r\n");
  const std::string_view line = head.substr(0, line_end);
  const auto first_space = line.find(' ');
  const auto second_space = line.find(' ', first_space + 1);
  request.method = std::string(line.substr(0, first_space));
  request.target = std::string(line.substr(first_space + 1, second_space - first_space - 1));
  std::size_t pos = line_end + 2;
  while (pos < head.size()) {
    line_end = head.find("\r\n", pos);
    // A line end right at pos is the blank line that closes the head; bytes behind it are not
    // parsed.
    if (line_end == pos || line_end == std::string_view::npos) break;
    const std::string_view header = head.substr(pos, line_end - pos);
    const auto colon = header.find(':');
    std::string_view value = header.substr(colon + 1);
    while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
    request.headers.emplace_back(std::string(header.substr(0, colon)), std::string(value));
    pos = line_end + 2;
  }
  return request;
}

// A loopback listener with a thread per accepted connection. Stopping closes the listener,
// shuts every open connection down (so blocked reads return) and joins all threads.
class Acceptor {
 public:
  explicit Acceptor(std::function<void(int)> on_connection, std::uint16_t port = 0)
      : on_connection_(std::move(on_connection)) {
    listen_fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    exclusive_port_options(listen_fd_);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    socklen_t length = sizeof address;
    // With port 0 the kernel picks a free port at bind, and getsockname then writes the chosen one
    // back into address.
    if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listen_fd_, 128) != 0 ||
        ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      // Saved before close, which may overwrite errno.
      const int error = errno;
      ::close(listen_fd_);
      throw std::runtime_error(bind_failure("loopback test server", port, error));
    }
    port_ = ntohs(address.sin_port);
    // Started last, when the socket listens and port_ is set, because the loop uses the members at
    // once.
    accept_thread_ = std::thread([this] { accept_loop(); });
  }

  ~Acceptor() { stop(); }

  void stop() {
    {
      const std::lock_guard lock(mutex_);
      // A second call does nothing. The servers' destructors call stop() themselves, and ~Acceptor
      // then calls it again.
      if (stopping_) return;
      stopping_ = true;
      // Done under the mutex, because connection threads erase and close their descriptor under it
      // too: a number found in open_ is still that connection's and not one the system has reused.
      for (const int fd : open_) ::shutdown(fd, SHUT_RDWR);
    }
    changed_.notify_all();
    // The accept thread is joined first, so connections_ can no longer grow while it is walked
    // below. The mutex is free by now, as connection threads need it to finish.
    accept_thread_.join();
    ::close(listen_fd_);
    for (auto& thread : connections_) thread.join();
  }

  // Sleeps for the duration and returns true, or returns false as soon as the server is stopping.
  // A duration of zero just asks whether it is stopping.
  bool pause(std::chrono::milliseconds duration) {
    std::unique_lock lock(mutex_);
    return !changed_.wait_for(lock, duration, [this] { return stopping_; });
  }

  [[nodiscard]] std::uint16_t port() const { return port_; }

  // Counts connections accepted since the start, including those already closed; false means the
  // limit passed first.
  bool wait_for_accepted(std::size_t count, std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [this, count] { return accepted_ >= count; });
  }

  [[nodiscard]] std::size_t accepted() {
    const std::lock_guard lock(mutex_);
    return accepted_;
  }

 private:
  void accept_loop() {
    for (;;) {
      pollfd waiting{listen_fd_, POLLIN, 0};
      // The 50 ms limit bounds how long stop() waits for this thread, since nothing wakes the poll
      // when stopping_ is set.
      const int ready = ::poll(&waiting, 1, 50);
      {
        const std::lock_guard lock(mutex_);
        if (stopping_) return;
      }
      if (ready <= 0) continue;
      const int fd = ::accept(listen_fd_, nullptr, nullptr);
      if (fd < 0) continue;
      {
        const std::lock_guard lock(mutex_);
        // Registered before its thread starts, so the erase at the thread's end always finds it.
        open_.insert(fd);
        ++accepted_;
        connections_.emplace_back([this, fd] {
          on_connection_(fd);
          // Erasing and closing form one step under the mutex, so stop() never sees a descriptor
          // that is already closed.
          const std::lock_guard inner(mutex_);
          open_.erase(fd);
          ::close(fd);
        });
      }
      changed_.notify_all();
    }
  }

  std::function<void(int)> on_connection_;
  int listen_fd_ = -1;
  std::uint16_t port_ = 0;
  std::mutex mutex_;
  std::condition_variable changed_;
  bool stopping_ = false;
  std::size_t accepted_ = 0;
  std::set<int> open_;
  std::vector<std::thread> connections_;  // touched by the accept thread, then by stop()
  std::thread accept_thread_;
};

// OpenSSL calls select_alpn inside SSL_accept, on the connection's own thread. Being thread-local,
// the list needs no lock and stays empty when the client sends no ALPN extension.
thread_local std::vector<std::string> offered_protocols;

// Records the client's whole offer, then picks http/1.1 if it is listed, whatever its position.
// Entries are a length byte followed by that many characters: for h2 and http/1.1 the index goes
// 0, 3, 12, and 12 is the end.
int select_alpn(SSL*, const unsigned char** out, unsigned char* out_length, const unsigned char* in,
                unsigned int in_length, void*) {
  offered_protocols.clear();
  for (unsigned int i = 0; i < in_length;) {
    const unsigned int length = in[i];
    offered_protocols.emplace_back(reinterpret_cast<const char*>(in + i + 1), length);
    i += 1 + length;
  }
  static constexpr unsigned char kHttp11[] = {'h', 't', 't', 'p', '/', '1', '.', '1'};
  for (unsigned int i = 0; i < in_length;) {
    if (in[i] == sizeof kHttp11 && std::equal(kHttp11, kHttp11 + sizeof kHttp11, in + i + 1)) {
      *out = in + i + 1;
      *out_length = sizeof kHttp11;
      return SSL_TLSEXT_ERR_OK;
    }
    i += 1U + in[i];
  }
  // The handshake carries on without an agreed protocol instead of failing.
  return SSL_TLSEXT_ERR_NOACK;
}

}  // namespace

// The first match wins, ignoring case. A missing header gives an empty string, just as one with an
// empty value does.
std::string RecordedRequest::header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (iequal(key, name)) return value;
  }
  return {};
}

// Lines in extra_headers must each bring their own CRLF, as they are pasted in before
// Content-Length. "Connection: close" fits servers that answer one request per connection.
std::string http_response(int status, std::string_view body, std::string_view extra_headers) {
  std::ostringstream out;
  out << "HTTP/1.1 " << status << " Test\r\n" << extra_headers << "Content-Length: " << body.size()
      << "\r\nConnection: close\r\n\r\n"
      << body;
  return out.str();
}

std::filesystem::path notes_tls_dir() {
  return std::filesystem::path(LUMENOTE_TEST_DATA_DIR) / "tls" / "notes";
}

// Binary mode keeps the bytes as they are; a file that cannot be opened throws.
std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path.string());
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// One request of a connection, read through `read_some`, recorded and answered by the handler
// through `write`.
class RequestLog {
 public:
  explicit RequestLog(Handler handler) : handler_(std::move(handler)) {}

  // How the handler wants the connection ended.
  template <class ReadSome, class Write>
  ConnectionEnd serve(Acceptor& acceptor, ReadSome read_some, Write write,
                      std::vector<std::string> alpn_offered = {}) {
    const std::string head = read_head(read_some);
    // Without a full head nothing is recorded and the handler does not run.
    if (head.empty()) return ConnectionEnd::orderly;
    RecordedRequest request = parse_head(head);
    request.alpn_offered = std::move(alpn_offered);
    {
      const std::lock_guard lock(mutex_);
      // Recorded before the handler runs, so a client that has received a reply can count on
      // finding its request in requests().
      requests_.push_back(request);
    }
    struct Stream final : ResponseStream {
      Acceptor& acceptor;
      Write& write_bytes;
      Stream(Acceptor& a, Write& w) : acceptor(a), write_bytes(w) {}
      // An empty write succeeds without reaching the transport; SSL_write with no bytes would not
      // return more than 0 and would look like a failure.
      bool write(std::string_view bytes) override { return bytes.empty() || write_bytes(bytes); }
      bool pause(std::chrono::milliseconds duration) override { return acceptor.pause(duration); }
      // Only noted here; the server acts on it after the handler has returned.
      void end_with(ConnectionEnd how) override { ending = how; }
      ConnectionEnd ending = ConnectionEnd::orderly;
    } stream(acceptor, write);
    // Called without the lock, so handlers of parallel connections can run at the same time and
    // must guard state they share.
    handler_(request, stream);
    return stream.ending;
  }

  [[nodiscard]] std::vector<RecordedRequest> requests() const {
    const std::lock_guard lock(mutex_);
    return requests_;
  }

 private:
  Handler handler_;
  mutable std::mutex mutex_;
  std::vector<RecordedRequest> requests_;
};

struct TlsTestServer::Impl {
  explicit Impl(Handler handler) : log(std::move(handler)) {}
  RequestLog log;
  std::unique_ptr<SSL_CTX, decltype(&SSL_CTX_free)> context{nullptr, &SSL_CTX_free};
  std::unique_ptr<Acceptor> acceptor;

  void serve(int fd) {
    std::unique_ptr<SSL, decltype(&SSL_free)> ssl(SSL_new(context.get()), &SSL_free);
    // The SSL object does not take over the descriptor; the Acceptor still closes it after serve
    // returns.
    SSL_set_fd(ssl.get(), fd);
    // A failed handshake, for instance when the client rejects the certificate, leaves no entry in
    // the log.
    if (SSL_accept(ssl.get()) != 1) return;
    const auto ending = log.serve(
        *acceptor, [&](char* buffer, int size) { return SSL_read(ssl.get(), buffer, size); },
        [&](std::string_view bytes) {
          return SSL_write(ssl.get(), bytes.data(), static_cast<int>(bytes.size())) > 0;
        },
        offered_protocols);
    // Only an orderly end sends the close_notify alert; with another ending the client sees the
    // TLS stream stop without it.
    if (ending == ConnectionEnd::orderly) SSL_shutdown(ssl.get());
    if (ending == ConnectionEnd::reset) reset_on_close(fd);
  }
};

TlsTestServer::TlsTestServer(const std::filesystem::path& certificate,
                             const std::filesystem::path& key, Handler handler,
                             std::uint16_t port)
    : impl_(std::make_unique<Impl>(std::move(handler))) {
  // OpenSSL writes with write(2): a client that hangs up must not end the test process.
  static const bool sigpipe_ignored = std::signal(SIGPIPE, SIG_IGN) != SIG_ERR;
  static_cast<void>(sigpipe_ignored);
  impl_->context.reset(SSL_CTX_new(TLS_server_method()));
  if (!impl_->context ||
      SSL_CTX_use_certificate_chain_file(impl_->context.get(), certificate.c_str()) != 1 ||
      SSL_CTX_use_PrivateKey_file(impl_->context.get(), key.c_str(), SSL_FILETYPE_PEM) != 1) {
    throw std::runtime_error("cannot load the test certificate " + certificate.string());
  }
  SSL_CTX_set_alpn_select_cb(impl_->context.get(), &select_alpn, nullptr);
  // Created after the context is complete, because connections can arrive as soon as the listener
  // exists.
  impl_->acceptor =
      std::make_unique<Acceptor>([impl = impl_.get()](int fd) { impl->serve(fd); }, port);
}

// Stops explicitly while impl_ is whole: running connection threads still reach the log, the
// context and the acceptor pointer through it.
TlsTestServer::~TlsTestServer() { impl_->acceptor->stop(); }

std::uint16_t TlsTestServer::port() const { return impl_->acceptor->port(); }

std::vector<RecordedRequest> TlsTestServer::requests() const { return impl_->log.requests(); }

struct PlainTestServer::Impl {
  explicit Impl(Handler handler) : log(std::move(handler)) {}
  RequestLog log;
  std::unique_ptr<Acceptor> acceptor;
};

PlainTestServer::PlainTestServer(Handler handler) : impl_(std::make_unique<Impl>(std::move(handler))) {
  static const bool sigpipe_ignored = std::signal(SIGPIPE, SIG_IGN) != SIG_ERR;
  static_cast<void>(sigpipe_ignored);
  impl_->acceptor = std::make_unique<Acceptor>([impl = impl_.get()](int fd) {
    const auto ending = impl->log.serve(
        *impl->acceptor,
        [fd](char* buffer, int size) {
          return static_cast<int>(::recv(fd, buffer, static_cast<std::size_t>(size), 0));
        },
        [fd](std::string_view bytes) { return write_all(fd, bytes); });
    // Set before the callback returns, since the Acceptor closes the socket right afterwards.
    if (ending == ConnectionEnd::reset) reset_on_close(fd);
  });
}
PlainTestServer::~PlainTestServer() { impl_->acceptor->stop(); }
std::uint16_t PlainTestServer::port() const { return impl_->acceptor->port(); }
std::vector<RecordedRequest> PlainTestServer::requests() const { return impl_->log.requests(); }

struct SilentServer::Impl {
  std::unique_ptr<Acceptor> acceptor;
};

SilentServer::SilentServer() : impl_(std::make_unique<Impl>()) {
  impl_->acceptor = std::make_unique<Acceptor>([impl = impl_.get()](int) {
    // Nothing is read or sent, so a client sees an open connection without an answer. As no read
    // is blocked here, it is pause() turning false that ends the thread.
    while (impl->acceptor->pause(std::chrono::milliseconds(100))) {}
  });
}
SilentServer::~SilentServer() { impl_->acceptor->stop(); }
std::uint16_t SilentServer::port() const { return impl_->acceptor->port(); }
std::size_t SilentServer::accepted() const { return impl_->acceptor->accepted(); }
bool SilentServer::wait_for_accepted(std::size_t count, std::chrono::milliseconds limit) const {
  return impl_->acceptor->wait_for_accepted(count, limit);
}

struct ConnectProxy::Impl {
  std::uint16_t target_port = 0;
  mutable std::mutex mutex;
  std::vector<std::string> lines;
  std::unique_ptr<Acceptor> acceptor;

  // Answers one CONNECT request, then copies bytes both ways until a side closes or the server
  // stops. The host and port the client names are only recorded; the tunnel leads to target_port
  // on loopback.
  void serve(int client) {
    const std::string head = read_head([&](char* buffer, int size) {
      return static_cast<int>(::recv(client, buffer, static_cast<std::size_t>(size), 0));
    });
    if (head.empty()) return;
    {
      const std::lock_guard lock(mutex);
      // Noted before the method check, so refused requests show up in request_lines() as well.
      lines.push_back(head.substr(0, head.find("\r\n")));
    }
    if (!head.starts_with("CONNECT ")) {
      write_all(client, "HTTP/1.1 405 Only CONNECT\r\nContent-Length: 0\r\n\r\n");
      return;
    }
    const int upstream = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(target_port);
    if (::connect(upstream, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
      write_all(client, "HTTP/1.1 502 No upstream\r\nContent-Length: 0\r\n\r\n");
      ::close(upstream);
      return;
    }
    write_all(client, "HTTP/1.1 200 Connection established\r\n\r\n");
    pollfd fds[2] = {{client, POLLIN, 0}, {upstream, POLLIN, 0}};
    char buffer[16384];
    for (bool open = true; open;) {
      // The 100 ms limit lets an idle tunnel reach the stop check at the end of the loop.
      if (::poll(fds, 2, 100) < 0) break;
      for (int i = 0; i < 2 && open; ++i) {
        // Hang-ups and errors go on to recv too, where a result of 0 or less ends the tunnel.
        if ((fds[i].revents & (POLLIN | POLLHUP | POLLERR)) == 0) continue;
        const ssize_t n = ::recv(fds[i].fd, buffer, sizeof buffer, 0);
        // 1 - i is the opposite side: client data (0) goes upstream (1) and back. End of data from
        // one side closes both directions.
        open = n > 0 && write_all(fds[1 - i].fd, {buffer, static_cast<std::size_t>(n)});
      }
      if (!acceptor->pause(std::chrono::milliseconds(0))) break;
    }
    ::close(upstream);
  }
};

ConnectProxy::ConnectProxy(std::uint16_t target_port) : impl_(std::make_unique<Impl>()) {
  impl_->target_port = target_port;
  impl_->acceptor = std::make_unique<Acceptor>([impl = impl_.get()](int fd) { impl->serve(fd); });
}
ConnectProxy::~ConnectProxy() { impl_->acceptor->stop(); }
std::uint16_t ConnectProxy::port() const { return impl_->acceptor->port(); }
std::vector<std::string> ConnectProxy::request_lines() const {
  const std::lock_guard lock(impl_->mutex);
  return impl_->lines;
}

}  // namespace lumenote::testing
