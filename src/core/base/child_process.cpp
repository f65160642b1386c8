/*
 * Starts a program with posix_spawn and waits for it to end, either leaving it this process's
 * standard streams or collecting what it writes to standard output. Both public functions go
 * through the same start helper, which hands back a pid that the caller must reap with waitpid. A
 * program that ran and failed still gives a result with its exit status; errors are kept for
 * failing system calls, an empty argument list and output beyond the limit.
 */
#include "core/base/child_process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

#include "core/base/unique_fd.h"

namespace lumenote {
namespace {

// Folds a wait status into one number as shells do: exit(3) gives 3, death by SIGTERM (15) gives
// 143.
int exit_status(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  return 128 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
}

// The file actions of one start, destroyed with it.
class FileActions {
 public:
  FileActions() { ::posix_spawn_file_actions_init(&actions_); }
  ~FileActions() { ::posix_spawn_file_actions_destroy(&actions_); }
  // A copy would share what the destructor releases, and release it twice.
  FileActions(const FileActions&) = delete;
  FileActions& operator=(const FileActions&) = delete;
  posix_spawn_file_actions_t* get() { return &actions_; }

 private:
  posix_spawn_file_actions_t actions_{};
};

Result<pid_t> start(const std::vector<std::string>& arguments, const Environment& environment,
                    const posix_spawn_file_actions_t* actions) {
  if (arguments.empty()) return fail(std::string("no program to run"));
  // argv needs writable char pointers, so they point into this copy, which must stay unchanged
  // until posix_spawn returns.
  std::vector<std::string> owned = arguments;
  std::vector<char*> argv;
  for (auto& argument : owned) argv.push_back(argument.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  const auto envp = environment.envp();
  // Unlike posix_spawnp this does not search PATH, so the first argument has to be a path. The
  // error comes back as the return value, not in errno.
  const int error = ::posix_spawn(&pid, argv[0], actions, nullptr, argv.data(), envp.data());
  if (error != 0) return fail("cannot start " + arguments[0] + ": " + std::strerror(error));
  return pid;
}

}  // namespace

Result<int> run_and_wait(const std::vector<std::string>& arguments, const Environment& environment,
                         std::stop_token stop) {
  const auto started = start(arguments, environment, nullptr);
  if (!started) return fail(started.error());
  const pid_t pid = *started;
  int status = 0;
  bool signalled = false;
  for (;;) {
    // Polls only while a stop could still arrive; with no stop source, or once SIGTERM is sent, it
    // blocks until the child ends.
    const pid_t done = ::waitpid(pid, &status, stop.stop_possible() && !signalled ? WNOHANG : 0);
    if (done == pid) break;
    if (done < 0) {
      if (errno == EINTR) continue;
      return fail(std::string(std::strerror(errno)));
    }
    // Still running: a stop ends it (a password prompt must not outlive the client).
    if (stop.stop_requested()) {
      ::kill(pid, SIGTERM);
      // Sends SIGTERM only once and makes the next waitpid block, so the child is still reaped and
      // its status returned.
      signalled = true;
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
  return exit_status(status);
}

Result<ProgramOutput> run_and_read(const std::vector<std::string>& arguments, const Environment& environment,
                                   std::size_t limit) {
  int ends[2] = {-1, -1};
  if (::pipe2(ends, O_CLOEXEC) != 0) return fail(std::string("cannot make a pipe: ") + std::strerror(errno));
  const UniqueFd read_end(ends[0]);
  UniqueFd write_end(ends[1]);
  FileActions actions;
  // dup2 onto standard output clears close-on-exec there alone; every other descriptor of this
  // process stays out of the child.
  if (::posix_spawn_file_actions_addopen(actions.get(), 0, "/dev/null", O_RDONLY, 0) != 0 ||
      ::posix_spawn_file_actions_adddup2(actions.get(), write_end.get(), 1) != 0 ||
      ::posix_spawn_file_actions_addopen(actions.get(), 2, "/dev/null", O_WRONLY, 0) != 0) {
    return fail(std::string("cannot prepare the start of a program: ") + std::strerror(errno));
  }
  const auto started = start(arguments, environment, actions.get());
  if (!started) return fail(started.error());
  const pid_t pid = *started;
  write_end.reset();  // the child holds the only writing end now: the pipe ends when it does

  ProgramOutput result;
  std::string failure;
  char buffer[4096];
  for (;;) {
    const ssize_t got = ::read(read_end.get(), buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got == 0) break;
    if (got < 0) {
      failure = "cannot read the output of " + arguments[0] + ": " + std::strerror(errno);
    } else if (result.output.size() + static_cast<std::size_t>(got) > limit) {
      // Checked before appending, so exactly `limit` bytes pass. With a limit of 5000, two reads
      // of 4096 fail at the second.
      failure = arguments[0] + " wrote more than " + std::to_string(limit) + " bytes";
    } else {
      result.output.append(buffer, static_cast<std::size_t>(got));
      continue;
    }
    // No longer drained, the pipe would hold the program up for ever.
    ::kill(pid, SIGKILL);
    break;
  }
  int status = 0;
  // Reached after a failed read too, so a killed child does not stay a zombie.
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return fail(std::string(std::strerror(errno)));
  }
  // Takes precedence over the status, which after the SIGKILL would usually just say 137.
  if (!failure.empty()) return fail(std::move(failure));
  result.status = exit_status(status);
  return result;
}

}  // namespace lumenote
