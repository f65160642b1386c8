// The test services' fixed loopback ports belong to one run. When another run (or any other
// program) already listens on one, starting the services fails with a message naming the port.
// They must never start beside it and share the port, which would hand some of this run's
// connections to the other server. Only the servers start here: no client, no window.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>
#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

#include "e2e/harness.h"
#include "support/loopback_servers.h"

namespace lumenote::e2e {
namespace {

sockaddr_in loopback(int port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  return address;
}

// Another program's listener on 127.0.0.1:`port`, with SO_REUSEPORT or without it. It sets
// SO_REUSEADDR, so connections of earlier tests waiting in TIME_WAIT do not keep it off the port.
class ForeignListener {
 public:
  ForeignListener(int port, bool reuse_port) : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    const int yes = 1;
    ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    if (reuse_port) ::setsockopt(fd_, SOL_SOCKET, SO_REUSEPORT, &yes, sizeof yes);
    const auto address = loopback(port);
    if (::bind(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 || ::listen(fd_, 8) != 0) {
      const std::string why = std::strerror(errno);
      ::close(fd_);
      throw std::runtime_error("the other listener cannot have 127.0.0.1:" + std::to_string(port) + ": " + why);
    }
  }
  ~ForeignListener() { ::close(fd_); }
  ForeignListener(const ForeignListener&) = delete;
  ForeignListener& operator=(const ForeignListener&) = delete;

 private:
  int fd_;
};

std::string in_use(const std::string& what, int port) {
  return "cannot bind the " + what + " on 127.0.0.1:" + std::to_string(port) +
         ": address in use (another test run?)";
}

struct HeldPortCase {
  std::string what;
  int port;
  bool reuse_port;  // the other listener sets SO_REUSEPORT itself
  std::function<void()> start;  // starts the servers, then stops them again
  std::string expected;
};

TEST(TestPortsE2E, APortHeldByAnotherListenerStopsTheServersWithAMessageNamingIt) {
  const auto services = [] { Services started; };
  const auto note_server = [] {
    testing::TlsTestServer notes(testing::notes_tls_dir() / "server.pem", testing::notes_tls_dir() / "server.key",
                                 [](const testing::RecordedRequest&, testing::ResponseStream&) {},
                                 LUMENOTE_TEST_NOTE_PORT);
  };
  const HeldPortCase cases[] = {
      {"the services, HTTPS port held", kServicePort, false, services, in_use("HTTPS test service", kServicePort)},
      {"the services, HTTPS port held with SO_REUSEPORT", kServicePort, true, services,
       in_use("HTTPS test service", kServicePort)},
      {"the services, plain port held", kPlainPort, false, services, in_use("plain test server", kPlainPort)},
      {"the services, plain port held with SO_REUSEPORT", kPlainPort, true, services,
       in_use("plain test server", kPlainPort)},
      {"the note server, note port held", LUMENOTE_TEST_NOTE_PORT, false, note_server,
       in_use("loopback test server", LUMENOTE_TEST_NOTE_PORT)},
      {"the note server, note port held with SO_REUSEPORT", LUMENOTE_TEST_NOTE_PORT, true, note_server,
       in_use("loopback test server", LUMENOTE_TEST_NOTE_PORT)},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.what + " (127.0.0.1:" + std::to_string(row.port) + ")");
    const ForeignListener other(row.port, row.reuse_port);
    try {
      row.start();
      ADD_FAILURE() << "the servers started beside the other listener";
    } catch (const std::runtime_error& error) {
      EXPECT_EQ(error.what(), row.expected);
    }
  }
  // Nothing of the failed starts is left on the ports: the services start once they are free.
  EXPECT_NO_THROW(services());
}

// The connections on 127.0.0.1:`port` that wait in TIME_WAIT, from /proc/net/tcp.
int time_wait_count(int port) {
  std::ifstream table("/proc/net/tcp");
  std::string line;
  std::getline(table, line);  // the heading
  char local[16];
  std::snprintf(local, sizeof local, "0100007F:%04X", static_cast<unsigned>(port));
  int count = 0;
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    std::string slot, local_address, remote_address, state;
    fields >> slot >> local_address >> remote_address >> state;
    if (local_address == local && state == "06") ++count;
  }
  return count;
}

// One request on its own connection, read to the end: the server closes first, so its end of the
// connection waits in TIME_WAIT on the port.
void request_closed_by_the_server(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const auto address = loopback(port);
  ASSERT_EQ(::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0) << std::strerror(errno);
  const std::string request = "GET /page HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
  ASSERT_EQ(::send(fd, request.data(), request.size(), MSG_NOSIGNAL), static_cast<ssize_t>(request.size()));
  char buffer[4096];
  while (::recv(fd, buffer, sizeof buffer, 0) > 0) {}
  ::close(fd);
}

TEST(TestPortsE2E, TheServicesStartAgainStraightAfterARunWhoseConnectionsTheyClosed) {
  {
    Services first;
    first.set_page("/page", "<p>page</p>");
    request_closed_by_the_server(kPlainPort);
  }
  ASSERT_GT(time_wait_count(kPlainPort), 0) << "no connection waits in TIME_WAIT on the plain port";
  EXPECT_NO_THROW(Services second);
}

}  // namespace
}  // namespace lumenote::e2e
