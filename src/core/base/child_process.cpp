#include "core/base/child_process.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

namespace lumenote {

Result<int> run_and_wait(const std::vector<std::string>& arguments, const Environment& environment,
                         std::stop_token stop) {
  if (arguments.empty()) return fail(std::string("no program to run"));
  std::vector<std::string> owned = arguments;
  std::vector<char*> argv;
  for (auto& argument : owned) argv.push_back(argument.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  const auto envp = environment.envp();
  const int error = ::posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), envp.data());
  if (error != 0) return fail("cannot start " + arguments[0] + ": " + std::strerror(error));
  int status = 0;
  bool signalled = false;
  for (;;) {
    const pid_t done = ::waitpid(pid, &status, stop.stop_possible() && !signalled ? WNOHANG : 0);
    if (done == pid) break;
    if (done < 0) {
      if (errno == EINTR) continue;
      return fail(std::string(std::strerror(errno)));
    }
    // Still running: a stop ends it (a password prompt must not outlive the client).
    if (stop.stop_requested()) {
      ::kill(pid, SIGTERM);
      signalled = true;
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  return 128 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
}

}  // namespace lumenote
