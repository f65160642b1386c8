// Test support: binding a cpp-httplib server (plain or TLS) to a fixed loopback port that no
// other run shares (support/exclusive_port.h says why).
#pragma once

#include <cerrno>
#include <stdexcept>
#include <string_view>

#include <httplib.h>

#include "support/exclusive_port.h"

namespace lumenote::testing {

// Binds `server` to 127.0.0.1:`port` without SO_REUSEPORT; throws std::runtime_error with
// bind_failure's message (naming `what` and the port) when the port cannot be had.
inline void bind_exclusively(httplib::Server& server, std::string_view what, int port) {
  server.set_socket_options([](socket_t socket) { exclusive_port_options(socket); });
  errno = 0;
  if (server.bind_to_port("127.0.0.1", port)) return;
  // The library keeps the reason to itself; errno still holds it after its failed bind or
  // listen, and where it does not, the same bind tried again tells.
  const int error = errno != 0 ? errno : loopback_bind_error(port);
  throw std::runtime_error(bind_failure(what, port, error));
}

}  // namespace lumenote::testing
