// Test support: a test server's loopback port belongs to one run. The end-to-end tests, the soak
// and the window-shell benchmark listen on fixed ports that are built into their clients, so two
// runs on one machine with the same settings want the same port: the second must fail, naming
// the port, instead of quietly sharing it and getting some of the first run's connections.
#pragma once

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

namespace lumenote::testing {

// The socket options of every test server. SO_REUSEADDR, so that a run started right after
// another (or a server restarted within a test) can bind a port whose last connections still
// wait in TIME_WAIT. Never SO_REUSEPORT, which cpp-httplib sets by default: two sockets of one
// user that both set it may bind the same port, and the kernel then spreads new connections
// over both servers. Without it on our side the bind fails, whatever the other server set.
inline void exclusive_port_options(int socket) {
  const int yes = 1;
  ::setsockopt(socket, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
}

// "cannot bind the <what> on 127.0.0.1:<port>: <why>"; a port in use is said to be one that
// another test run may hold.
[[nodiscard]] inline std::string bind_failure(std::string_view what, int port, int error) {
  std::string message = "cannot bind the " + std::string(what) + " on 127.0.0.1:" + std::to_string(port) + ": ";
  if (error == EADDRINUSE) return message + "address in use (another test run?)";
  return message + (error == 0 ? "unknown error" : std::strerror(error));
}

// Binds and listens as a test server does, on 127.0.0.1:`port`, and closes the socket again:
// the errno of the step that failed, or 0 when the port could be had.
[[nodiscard]] inline int loopback_bind_error(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return errno;
  exclusive_port_options(fd);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  int error = 0;
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, 1) != 0) {
    error = errno;
  }
  ::close(fd);
  return error;
}

}  // namespace lumenote::testing
