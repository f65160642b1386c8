#include "core/shell/single_instance.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <utility>

#include "core/base/unique_fd.h"

namespace lumenote::shell {
namespace {

std::string system_error(std::string_view what) {
  return std::string(what) + ": " + std::strerror(errno);
}

// Abstract socket address: a leading NUL, then the name (no file system entry to clean up).
socklen_t make_address(std::string_view name, sockaddr_un& address) {
  std::memset(&address, 0, sizeof address);
  address.sun_family = AF_UNIX;
  const std::size_t length = std::min(name.size(), sizeof(address.sun_path) - 1);
  std::memcpy(address.sun_path + 1, name.data(), length);
  return static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + length);
}

// Whether the process at the other end of the connected socket `fd` runs as this user.
bool peer_is_same_user(int fd) {
  ucred peer{};
  socklen_t length = sizeof peer;
  return getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &length) == 0 && length == sizeof peer &&
         peer.uid == geteuid();
}

enum class Signal { taken, foreign, unanswered };

// Connects to whoever listens on the name. For this user's primary the connection itself is
// the request; another user's listener learns nothing from it but that someone connected.
Signal signal_primary(const sockaddr_un& address, socklen_t length) {
  const UniqueFd fd(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd) return Signal::unanswered;
  if (connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), length) != 0) return Signal::unanswered;
  return peer_is_same_user(fd.get()) ? Signal::taken : Signal::foreign;
}

}  // namespace

std::string instance_name(std::string_view identifier, std::string_view data_dir) {
  std::uint64_t hash = 0xcbf29ce484222325ULL;  // FNV-1a: stable across builds and versions
  for (const char c : data_dir) {
    hash ^= static_cast<unsigned char>(c);
    hash *= 0x100000001b3ULL;
  }
  constexpr char kHex[] = "0123456789abcdef";
  std::string name(identifier);
  name += '-';
  for (int shift = 60; shift >= 0; shift -= 4) name += kHex[(hash >> shift) & 15];
  return name;
}

Result<SingleInstance> SingleInstance::acquire(std::string_view name) {
  sockaddr_un address{};
  const socklen_t length = make_address(name, address);
  // Two tries: a primary that is just going away may refuse the connection and free the name.
  for (int attempt = 0; attempt < 2; ++attempt) {
    switch (signal_primary(address, length)) {
      case Signal::taken:
        return SingleInstance(Role::secondary, -1);
      case Signal::foreign:
        return SingleInstance(Role::alone, -1);
      case Signal::unanswered:
        break;
    }
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return fail(system_error("cannot create the instance socket"));
    if (bind(fd, reinterpret_cast<const sockaddr*>(&address), length) == 0) {
      if (listen(fd, 8) != 0) {
        const auto message = system_error("cannot listen on the instance socket");
        close(fd);
        return fail(message);
      }
      return SingleInstance(Role::primary, fd);
    }
    const int bind_error = errno;
    close(fd);
    if (bind_error != EADDRINUSE) {
      errno = bind_error;
      return fail(system_error("cannot bind the instance socket"));
    }
  }
  // Bound but not answering, twice: whoever holds the name, it is no running client of ours.
  return SingleInstance(Role::alone, -1);
}

SingleInstance::SingleInstance(SingleInstance&& other) noexcept
    : role_(other.role_), fd_(std::exchange(other.fd_, -1)) {}

SingleInstance& SingleInstance::operator=(SingleInstance&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) close(fd_);
    role_ = other.role_;
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

SingleInstance::~SingleInstance() {
  if (fd_ >= 0) close(fd_);
}

int SingleInstance::take_activation_requests() {
  int requests = 0;
  for (;;) {
    const UniqueFd client(accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC));
    if (!client) break;
    // The connection itself is the request; its content does not matter, its sender does.
    if (peer_is_same_user(client.get())) ++requests;
  }
  return requests;
}

}  // namespace lumenote::shell
