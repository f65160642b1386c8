// The single-instance socket against a process of another user (uid 65534): it cannot make
// this user's start end, and its connections raise nothing. Needs root to become that user.
#include "core/shell/single_instance.h"

#include <gtest/gtest.h>
#include <grp.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstddef>
#include <cstring>
#include <functional>
#include <random>

namespace lumenote::shell {
namespace {

constexpr uid_t kNobody = 65534;

std::string fresh_name() {
  return instance_name("com.example.test", "/tmp/instance-" + std::to_string(getpid()) + "-" +
                                               std::to_string(std::random_device{}()));
}

sockaddr_un abstract_address(const std::string& name, socklen_t& length) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path + 1, name.data(), std::min(name.size(), sizeof(address.sun_path) - 1));
  length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 +
                                  std::min(name.size(), sizeof(address.sun_path) - 1));
  return address;
}

// A process of user 65534 that runs `act` (which returns its exit code), signals on a pipe when
// `act` is done, and stays alive until released, so whatever it holds stays held meanwhile.
class OtherUser {
 public:
  explicit OtherUser(const std::function<int()>& act) {
    if (::pipe(ready_) != 0 || ::pipe(release_) != 0) return;
    pid_ = ::fork();
    if (pid_ != 0) {
      ::close(ready_[1]);
      ::close(release_[0]);
      return;
    }
    ::close(ready_[0]);
    ::close(release_[1]);
    if (::setgroups(0, nullptr) != 0 || ::setgid(kNobody) != 0 || ::setuid(kNobody) != 0) ::_exit(90);
    const char code = static_cast<char>(act());
    if (::write(ready_[1], &code, 1) != 1) ::_exit(91);
    char ignored = 0;
    // Until the parent lets go (a byte, or the end of the pipe: either means the same).
    [[maybe_unused]] const ssize_t released = ::read(release_[0], &ignored, 1);
    ::_exit(0);
  }
  ~OtherUser() {
    if (pid_ <= 0) return;
    ::close(release_[1]);
    ::close(ready_[0]);
    int status = 0;
    ::waitpid(pid_, &status, 0);
  }
  OtherUser(const OtherUser&) = delete;
  OtherUser& operator=(const OtherUser&) = delete;

  // The code `act` returned (0: it did what it should), or -1 when the child never got there.
  int wait_ready() {
    char code = -1;
    return pid_ > 0 && ::read(ready_[0], &code, 1) == 1 ? code : -1;
  }

 private:
  pid_t pid_ = -1;
  int ready_[2] = {-1, -1};
  int release_[2] = {-1, -1};
};

// Only root can run a process as another user. GTEST_SKIP returns only from the function it is
// written in, so each test body skips itself on this answer.
bool can_run_as_another_user() { return ::geteuid() == 0; }
constexpr const char* kNeedsRoot = "needs root to run a process as uid 65534";

TEST(SingleInstanceAgainstAnotherUser, ANameTakenByAnotherUserLeavesThisStartRunningAlone) {
  if (!can_run_as_another_user()) GTEST_SKIP() << kNeedsRoot;
  struct Case {
    const char* what;
    bool listens;
  };
  for (const auto& c : {Case{"bound and listening", true}, Case{"bound, never listening", false}}) {
    const auto name = fresh_name();
    OtherUser squatter([&] {
      socklen_t length = 0;
      const auto address = abstract_address(name, length);
      const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
      if (fd < 0 || ::bind(fd, reinterpret_cast<const sockaddr*>(&address), length) != 0) return 1;
      if (c.listens && ::listen(fd, 8) != 0) return 2;
      return 0;  // the descriptor stays open with the process
    });
    ASSERT_EQ(squatter.wait_ready(), 0) << c.what;
    auto instance = SingleInstance::acquire(name);
    ASSERT_TRUE(instance) << c.what << ": " << instance.error();
    // Not secondary: that would end this start without a window.
    EXPECT_EQ(instance->role(), SingleInstance::Role::alone) << c.what;
    EXPECT_EQ(instance->listening_fd(), -1) << c.what;
  }
}

TEST(SingleInstanceAgainstAnotherUser, ConnectionsOfAnotherUserRaiseNothing) {
  if (!can_run_as_another_user()) GTEST_SKIP() << kNeedsRoot;
  const auto name = fresh_name();
  auto primary = SingleInstance::acquire(name);
  ASSERT_TRUE(primary) << primary.error();
  ASSERT_EQ(primary->role(), SingleInstance::Role::primary);
  {
    OtherUser intruder([&] {
      int connected = 0;
      for (int i = 0; i < 3; ++i) {
        socklen_t length = 0;
        const auto address = abstract_address(name, length);
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        if (fd >= 0 && ::connect(fd, reinterpret_cast<const sockaddr*>(&address), length) == 0) ++connected;
        if (fd >= 0) ::close(fd);
      }
      return connected == 3 ? 0 : 1;  // the name is open to all; what counts is what follows
    });
    ASSERT_EQ(intruder.wait_ready(), 0);
    EXPECT_EQ(primary->take_activation_requests(), 0);
  }
  // The same user's start still reaches it.
  auto secondary = SingleInstance::acquire(name);
  ASSERT_TRUE(secondary);
  EXPECT_EQ(secondary->role(), SingleInstance::Role::secondary);
  EXPECT_EQ(primary->take_activation_requests(), 1);
}

}  // namespace
}  // namespace lumenote::shell
