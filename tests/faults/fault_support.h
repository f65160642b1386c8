// Test support for faults that end or starve a process: bodies run in a forked child (a full
// disk lives in the child's own mount namespace, so the rest of the machine never sees it),
// and what the child found comes back to the parent as text. gtest assertions inside a child
// would die with it unseen, so a child body returns its findings instead.
#pragma once

#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include <sched.h>

namespace lumenote::testing {

namespace fs = std::filesystem;

// The exit code of a child that could not set up its fault (no right to mount, say).
inline constexpr int kChildSkipped = 77;

struct ChildOutcome {
  bool passed = false;
  bool skipped = false;
  std::string message;  // the findings, or why the child was skipped or died
};

// What a child body found wrong, one line per finding; empty when all was as expected.
class Findings {
 public:
  void expect(bool holds, std::string_view what) {
    if (!holds) text_ += std::string(what) + "\n";
  }
  void expect_equal(std::string_view seen, std::string_view wanted, std::string_view what) {
    if (seen != wanted) {
      text_ += std::string(what) + ": got " + describe(seen) + ", wanted " + describe(wanted) + "\n";
    }
  }
  [[nodiscard]] const std::string& text() const { return text_; }

 private:
  // Long contents are shown by size and first bytes only.
  static std::string describe(std::string_view text) {
    if (text.size() <= 80) return "\"" + std::string(text) + "\"";
    return std::to_string(text.size()) + " bytes starting \"" + std::string(text.substr(0, 40)) + "\"";
  }
  std::string text_;
};

// What a child body hands back: its findings, or why it could not run.
struct ChildReport {
  ChildReport(std::string found = {}) : text(std::move(found)) {}  // NOLINT: findings convert
  std::string text;
  bool skipped = false;
};

// Runs `body` in a forked child and collects its report (empty text: passed). A body may end
// the child itself at any point with _exit(0); the parent then has only the exit status.
inline ChildOutcome in_child(const std::function<ChildReport()>& body) {
  int pipe_fds[2];
  if (::pipe(pipe_fds) != 0) return {false, false, std::string("pipe: ") + std::strerror(errno)};
  const pid_t pid = ::fork();
  if (pid < 0) return {false, false, std::string("fork: ") + std::strerror(errno)};
  if (pid == 0) {
    ::close(pipe_fds[0]);
    const ChildReport report = body();
    std::string_view rest = report.text;
    while (!rest.empty()) {
      const ssize_t n = ::write(pipe_fds[1], rest.data(), rest.size());
      if (n <= 0) break;
      rest.remove_prefix(static_cast<std::size_t>(n));
    }
    ::_exit(report.skipped ? kChildSkipped : report.text.empty() ? 0 : 1);
  }
  ::close(pipe_fds[1]);
  std::string text;
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::read(pipe_fds[0], buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(pipe_fds[0]);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFSIGNALED(status)) return {false, false, "the child died of signal " + std::to_string(WTERMSIG(status))};
  const int code = WEXITSTATUS(status);
  if (code == kChildSkipped) return {false, true, text};
  if (code != 0 && text.empty()) text = "the child exited with " + std::to_string(code);
  return {code == 0, false, text};
}

// Whether a fault that could not be set up fails its test instead of skipping it.
// scripts/test sets LUMENOTE_REQUIRE_FAULT_MOUNTS=1 when it runs as root, where mounting is
// expected to work: a container that denies root its mounts must not pass as a green skip.
inline bool fault_mounts_required() {
  const char* value = std::getenv("LUMENOTE_REQUIRE_FAULT_MOUNTS");
  return value != nullptr && std::string_view(value) == "1";
}

// A fresh folder name under the system's temporary folder.
inline fs::path fresh_scratch(std::string_view what) {
  return fs::temp_directory_path() / ("lumenote-" + std::string(what) + "-" + std::to_string(::getpid()) + "-" +
                                      std::to_string(std::random_device{}()));
}

// Runs `body(folder)` in a child where `folder` is an empty tmpfs of `size` (a mount option
// such as "256k") in a mount namespace of the child's own; it vanishes with the child.
inline ChildOutcome on_small_disk(std::string_view size, const std::function<std::string(const fs::path&)>& body) {
  const fs::path folder = fresh_scratch("small-disk");
  fs::create_directories(folder);
  const std::string options = "size=" + std::string(size) + ",mode=0755";
  auto outcome = in_child([&]() -> ChildReport {
    const auto skipped = [](std::string_view why) {
      ChildReport report(std::string(why) + ": " + std::strerror(errno));
      report.skipped = true;
      return report;
    };
    if (::unshare(CLONE_NEWNS) != 0) return skipped("no mount namespace of its own (unshare)");
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
      return skipped("cannot make the mounts private");
    }
    if (::mount("tmpfs", folder.c_str(), "tmpfs", 0, options.c_str()) != 0) {
      return skipped("cannot mount a small tmpfs");
    }
    return body(folder);
  });
  std::error_code ignored;
  fs::remove_all(folder, ignored);
  return outcome;
}

// Deterministic bytes of `size`, different for each `seed`.
inline std::string pattern(std::size_t size, unsigned seed) {
  std::mt19937 generator(seed);
  std::string bytes(size, '\0');
  for (auto& byte : bytes) byte = static_cast<char>('a' + generator() % 26);
  return bytes;
}

inline std::string read_whole(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

inline void write_whole(const fs::path& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Everything below `folder`, links not followed, as "name -> what": files by content, links
// by target, folders by mode.
inline std::map<std::string, std::string> tree_of(const fs::path& folder) {
  std::map<std::string, std::string> seen;
  std::error_code error;
  for (fs::recursive_directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
    const auto status = it->symlink_status();
    std::string what;
    if (fs::is_symlink(status)) {
      what = "link to " + fs::read_symlink(it->path()).string();
    } else if (fs::is_regular_file(status)) {
      what = "file " + read_whole(it->path());
    } else if (fs::is_directory(status)) {
      what = "folder";
    } else {
      what = "other";
    }
    seen[it->path().lexically_relative(folder).string()] = std::move(what);  // names, links unresolved
  }
  return seen;
}

// The names in `a` and `b` that differ, for a finding.
inline std::string tree_difference(const std::map<std::string, std::string>& a,
                                   const std::map<std::string, std::string>& b) {
  std::string text;
  for (const auto& [name, what] : a) {
    const auto found = b.find(name);
    if (found == b.end()) {
      text += " gone: " + name + ";";
    } else if (found->second != what) {
      text += " changed: " + name + " (" + std::to_string(found->second.size()) + " bytes of description);";
    }
  }
  for (const auto& [name, what] : b) {
    if (!a.contains(name)) text += " new: " + name + ";";
  }
  return text;
}

}  // namespace lumenote::testing
