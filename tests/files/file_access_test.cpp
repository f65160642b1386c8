// Writing through the allowed set when the folder is hostile: links that lead out, links that
// stay in, hard links, FIFOs, sockets, device nodes, folders swapped after the grant; and when
// the page is, planting hooks, configs and scripts. Every row runs with the kernel's resolver
// and with the component walk that stands in for it (writes below a dropped folder take the
// walk either way), and nothing outside the granted places may be created or changed.
#include "core/files/file_access.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <sstream>
#include <thread>

namespace lumenote::files {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr Resolver kResolvers[] = {Resolver::kernel, Resolver::component_walk};

std::string resolver_name(Resolver resolver) {
  return resolver == Resolver::kernel ? "openat2" : "component walk";
}

std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Everything below `folder` as "name -> kind:content:mode", links not followed.
std::map<std::string, std::string> snapshot(const fs::path& folder) {
  std::map<std::string, std::string> seen;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    struct stat status {};
    ::lstat(entry.path().c_str(), &status);
    std::string state = std::to_string(status.st_mode) + ":" + std::to_string(status.st_nlink);
    if (S_ISREG(status.st_mode)) state += ":" + read_text(entry.path());
    if (S_ISLNK(status.st_mode)) state += ":" + fs::read_symlink(entry.path()).string();
    seen[entry.path().lexically_relative(folder).string()] = state;  // links not followed
  }
  return seen;
}

// A folder laid out for one row: "dropped" (granted as a folder, with "inner" and a file
// "inner/target.txt"), "posts/cover.png" (granted as a file), and "outside" with a secret.
class Scratch {
 public:
  Scratch() {
    root_ = fs::temp_directory_path() /
            ("lumenote-files-" + std::to_string(getpid()) + "-" + std::to_string(std::random_device{}()));
    fs::create_directories(root_ / "dropped" / "inner");
    fs::create_directories(root_ / "posts");
    fs::create_directories(root_ / "outside");
    std::ofstream(root_ / "outside" / "secret.txt") << "secret";
    std::ofstream(root_ / "dropped" / "inner" / "target.txt") << "target";
    std::ofstream(root_ / "posts" / "cover.png") << "cover";
  }
  ~Scratch() {
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }
  Scratch(const Scratch&) = delete;
  Scratch& operator=(const Scratch&) = delete;
  [[nodiscard]] const fs::path& root() const { return root_; }
  [[nodiscard]] fs::path operator/(const std::string& relative) const { return root_ / relative; }

 private:
  fs::path root_;
};

enum class Op { open, append, replace };
constexpr Op kOps[] = {Op::open, Op::append, Op::replace};

std::string op_name(Op op) {
  return op == Op::open ? "fs|open" : op == Op::append ? "write_file append" : "write_file replace";
}

// What one write ended in: "ok", "forbidden" or the system error's text.
std::string write_through(const AllowedPaths& allowed, const std::string& path, Op op, std::string_view data,
                          mode_t mode = 0644) {
  const auto grant = allowed.grant_for(path);
  if (!grant) return "forbidden";
  const std::span bytes(reinterpret_cast<const std::uint8_t*>(data.data()), data.size());
  const auto describe = [](const FileError& error) {
    return error.kind == FileError::Kind::forbidden ? std::string("forbidden") : std::string(std::strerror(error.code));
  };
  if (op == Op::replace) {
    auto done = replace_file(*grant, bytes, {false, true, true, false, mode});
    return done ? "ok" : describe(done.error());
  }
  auto fd = open_for_writing(*grant, {op == Op::append, false, true, false, mode});
  if (!fd) return describe(fd.error());
  return write_all(fd->get(), bytes) ? "ok" : std::string(std::strerror(errno));
}

std::unique_ptr<AllowedPaths> granted(const Scratch& scratch, Resolver resolver) {
  auto allowed = std::make_unique<AllowedPaths>(resolver);
  EXPECT_TRUE(allowed->allow_tree((scratch / "dropped").string()));
  EXPECT_TRUE(allowed->allow_file((scratch / "posts/cover.png").string()));
  return allowed;
}

bool holds_data(const fs::path& path) { return read_text(path).find("DATA") != std::string::npos; }

// Runs `act`; should it hang in an open of `fifo`, opening the FIFO from here frees it after a
// few seconds, so the test reports the hang instead of hanging itself.
template <class F>
auto without_hanging_on(const fs::path& fifo, bool& hung, F act) {
  std::atomic<bool> done = false;
  std::thread watchdog([&] {
    for (int i = 0; i < 50 && !done; ++i) std::this_thread::sleep_for(100ms);
    if (done) return;
    hung = true;
    const int fd = ::open(fifo.c_str(), O_RDWR | O_NONBLOCK);
    std::this_thread::sleep_for(500ms);
    if (fd >= 0) ::close(fd);
  });
  auto result = act();
  done = true;
  watchdog.join();
  return result;
}

void make_socket(const fs::path& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0) << path;
  ::close(fd);
}

struct Row {
  const char* what;
  std::function<void(const Scratch&)> lay_out;
  std::string path;     // below the scratch folder
  std::string outcome;  // "ok", "forbidden" or an error text
  std::string lands;    // for "ok": where the bytes are to be found
  std::function<void(const Scratch&)> after_grant = nullptr;
};

// Whoever can write the folder around a grant swaps the granted folder, or the chosen file's
// folder, for a link to "outside" after the grant was taken.
std::function<void(const Scratch&)> swapped_for_link(std::string folder) {
  return [folder](const Scratch& s) {
    fs::rename(s / folder, s / (folder + ".old"));
    fs::create_directory_symlink(s / "outside", s / folder);
    std::ofstream(s / "outside/target.txt") << "outside";
    std::ofstream(s / "outside/cover.png") << "outside";
  };
}

TEST(FileAccess, LinksSpecialFilesAndSwappedFoldersLeadNowhereOutside) {
  const auto link = [](std::string target, std::string at) {
    return [=](const Scratch& s) {
      fs::remove(s / at);
      fs::create_symlink(target.starts_with('@') ? (s / target.substr(1)).string() : target, s / at);
    };
  };
  const std::vector<Row> rows = {
      {"a new file", nullptr, "dropped/new.txt", "ok", "dropped/new.txt"},
      {"a new file in an inner folder", nullptr, "dropped/inner/new.txt", "ok", "dropped/inner/new.txt"},
      {"a new file in a missing folder", nullptr, "dropped/none/new.txt", std::strerror(ENOENT), ""},
      {"the chosen file", nullptr, "posts/cover.png", "ok", "posts/cover.png"},
      {"a dangling link climbing out", link("../outside/x.desktop", "dropped/cover.png"), "dropped/cover.png",
       "forbidden", ""},
      {"a dangling absolute link out", link("@outside/y.desktop", "dropped/cover.png"), "dropped/cover.png",
       "forbidden", ""},
      {"a link to a file outside", link("../outside/secret.txt", "dropped/secret.txt"), "dropped/secret.txt",
       "forbidden", ""},
      {"a folder link out, a new file below it", link("../outside", "dropped/escape"), "dropped/escape/new.txt",
       "forbidden", ""},
      {"a folder link out, an old file below it", link("../outside", "dropped/escape"),
       "dropped/escape/secret.txt", "forbidden", ""},
      {"a link that climbs out and back in", link("../dropped/inner", "dropped/loop"), "dropped/loop/new.txt",
       "forbidden", ""},
      {"an absolute link that stays inside", link("@dropped/inner", "dropped/alias"), "dropped/alias/new.txt",
       "forbidden", ""},
      {"a relative folder link that stays inside", link("inner", "dropped/alias"), "dropped/alias/new.txt", "ok",
       "dropped/inner/new.txt"},
      {"a relative file link that stays inside", link("inner/target.txt", "dropped/link.txt"),
       "dropped/link.txt", "ok", "dropped/inner/target.txt"},
      {"a dangling link inside", link("inner/missing.txt", "dropped/ghost.txt"), "dropped/ghost.txt",
       "forbidden", ""},
      {"a link in place of the chosen file", link("../outside/x.desktop", "posts/cover.png"), "posts/cover.png",
       "forbidden", ""},
      {"a hard link to a file outside",
       [](const Scratch& s) { fs::create_hard_link(s / "outside/secret.txt", s / "dropped/hard.txt"); },
       "dropped/hard.txt", "forbidden", ""},
      {"the chosen file with a second name",
       [](const Scratch& s) { fs::create_hard_link(s / "posts/cover.png", s / "posts/copy.png"); },
       "posts/cover.png", "ok", "posts/copy.png"},
      {"a socket", [](const Scratch& s) { make_socket(s / "dropped/sock"); }, "dropped/sock", "forbidden", ""},
      {"the granted folder", nullptr, "dropped", "forbidden", ""},
      {"an inner folder", nullptr, "dropped/inner", "forbidden", ""},
      {"beside the chosen file", nullptr, "posts/other.png", "forbidden", ""},
      {"a name sharing the folder's prefix", nullptr, "droppedness/x.txt", "forbidden", ""},
      {"dot-dot out of the folder", nullptr, "dropped/../outside/secret.txt", "forbidden", ""},
      // The write still goes where the user pointed at the time of the grant.
      {"the dropped folder swapped after the grant", nullptr, "dropped/new.txt", "ok", "dropped.old/new.txt",
       swapped_for_link("dropped")},
      {"the chosen file's folder swapped after the grant", nullptr, "posts/cover.png", "ok", "posts.old/cover.png",
       swapped_for_link("posts")},
      {"a folder inside the dropped one swapped after the grant", nullptr, "dropped/inner/target.txt", "forbidden",
       "", swapped_for_link("dropped/inner")},
  };
  for (const auto resolver : kResolvers) {
    for (const auto& row : rows) {
      for (const auto op : kOps) {
        // The chosen file's second name changes with the file itself only when written in place.
        if (std::string_view(row.what) == "the chosen file with a second name" && op == Op::replace) continue;
        const Scratch scratch;
        if (row.lay_out) row.lay_out(scratch);
        const auto allowed = granted(scratch, resolver);
        if (row.after_grant) row.after_grant(scratch);
        const auto outside = snapshot(scratch / "outside");
        const std::string where = std::string(row.what) + ", " + op_name(op) + ", " + resolver_name(resolver);
        EXPECT_EQ(write_through(*allowed, (scratch / row.path).string(), op, "DATA"), row.outcome) << where;
        EXPECT_EQ(snapshot(scratch / "outside"), outside) << where;
        if (row.outcome == "ok") {
          EXPECT_TRUE(holds_data(scratch / row.lands)) << where;
        }
      }
    }
  }
}

// Sets the process's umask for one test, so that the modes new files end with are known.
class UmaskFor {
 public:
  explicit UmaskFor(mode_t mask) : old_(::umask(mask)) {}
  ~UmaskFor() { ::umask(old_); }
  UmaskFor(const UmaskFor&) = delete;
  UmaskFor& operator=(const UmaskFor&) = delete;

 private:
  mode_t old_;
};

// The names whose state differs between two snapshots, for a readable failure.
std::vector<std::string> changes(const std::map<std::string, std::string>& before,
                                 const std::map<std::string, std::string>& after) {
  std::vector<std::string> changed;
  for (const auto& [name, state] : after) {
    const auto found = before.find(name);
    if (found == before.end() || found->second != state) changed.push_back(name);
  }
  for (const auto& [name, state] : before) {
    if (!after.contains(name)) changed.push_back(name + " (gone)");
  }
  return changed;
}

mode_t mode_of(const fs::path& path) {
  struct stat status {};
  return ::lstat(path.c_str(), &status) == 0 ? status.st_mode & 07777 : 0;
}

// A page may write plain files below a dropped folder, but nothing that runs: no file it
// makes or rewrites there is executable, and nothing under a hidden name changes (a
// repository's ".git" holds hooks and a config that names commands), whichever links lead
// there. A file the user chose by itself is written as asked, hidden or a script.
TEST(FileAccess, BelowADroppedFolderNothingHiddenChangesAndNothingBecomesExecutable) {
  const UmaskFor umask(022);
  const auto lay_out = [](const Scratch& s) {
    fs::create_directories(s / "dropped/.git/hooks");
    fs::create_directories(s / "dropped/inner/.cache");
    fs::create_directories(s / ".settings");
    std::ofstream(s / "dropped/.git/config") << "[core]";
    std::ofstream(s / "dropped/.gitignore") << "build/";
    const std::pair<const char*, mode_t> scripts[] = {
        {"dropped/build.sh", 0755}, {"dropped/inner/group.sh", 0654}, {"posts/build.sh", 0755}};
    for (const auto& [script, mode] : scripts) {
      std::ofstream(s / script) << "make";
      fs::permissions(s / script, fs::perms(mode));
    }
    fs::create_directory_symlink(".git", s / "dropped/gitdir");
    fs::create_symlink(".git/config", s / "dropped/settings");
    fs::create_symlink("inner/../.git/config", s / "dropped/climbing");
    fs::create_directory_symlink("../.git/hooks", s / "dropped/inner/hooks");
    fs::create_symlink("build.sh", s / "dropped/script-link");
  };
  struct PlantRow {
    const char* what;
    std::string path;  // below the scratch folder
    mode_t asked;
    std::string outcome;
    mode_t after = 0;  // for "ok": the file's mode then
  };
  const std::vector<PlantRow> rows = {
      {"a new hook in the hidden folder", "dropped/.git/hooks/pre-commit", 0755, "forbidden"},
      {"the hidden folder's config", "dropped/.git/config", 0644, "forbidden"},
      {"a hidden folder deeper down", "dropped/inner/.cache/new.txt", 0644, "forbidden"},
      {"a new hidden file", "dropped/inner/.envrc", 0644, "forbidden"},
      {"an existing hidden file", "dropped/.gitignore", 0644, "forbidden"},
      {"a link to the hidden folder", "dropped/gitdir/config", 0644, "forbidden"},
      {"a new file through a link to the hidden folder", "dropped/gitdir/hooks/pre-commit", 0755, "forbidden"},
      {"a link to a hidden file", "dropped/settings", 0644, "forbidden"},
      {"a link climbing back into a hidden file", "dropped/climbing", 0644, "forbidden"},
      {"a link in a subfolder climbing into a hidden one", "dropped/inner/hooks/pre-push", 0755, "forbidden"},
      {"an existing executable", "dropped/build.sh", 0644, "forbidden"},
      {"a file only its group may run", "dropped/inner/group.sh", 0644, "forbidden"},
      {"a link to an executable", "dropped/script-link", 0644, "forbidden"},
      {"a new file asked to be 0755", "dropped/run.sh", 0755, "ok", 0644},
      {"a new file asked to be 0777", "dropped/inner/run.sh", 0777, "ok", 0644},
      {"a new file asked to be 04755", "dropped/setuid", 04755, "ok", 0644},
      {"an existing plain file asked to be 0755", "dropped/inner/target.txt", 0755, "ok", 0644},
      {"a new file in a hidden dropped folder", ".settings/app.conf", 0755, "ok", 0644},
      {"a new file the user chose", "posts/tool", 0755, "ok", 0755},
      {"a hidden file the user chose", "posts/.tool", 0755, "ok", 0755},
      {"a script the user chose", "posts/build.sh", 0644, "ok", 0755},
  };
  for (const auto resolver : kResolvers) {
    for (const auto& row : rows) {
      for (const auto op : kOps) {
        const Scratch scratch;
        lay_out(scratch);
        const auto allowed = granted(scratch, resolver);
        ASSERT_TRUE(allowed->allow_tree((scratch / ".settings").string()));
        for (const char* chosen : {"posts/tool", "posts/.tool", "posts/build.sh"}) {
          ASSERT_TRUE(allowed->allow_file((scratch / chosen).string()));
        }
        const auto before = snapshot(scratch.root());
        const std::string where = std::string(row.what) + ", " + op_name(op) + ", " + resolver_name(resolver);
        EXPECT_EQ(write_through(*allowed, (scratch / row.path).string(), op, "DATA", row.asked), row.outcome)
            << where;
        if (row.outcome == "ok") {
          EXPECT_TRUE(holds_data(scratch / row.path)) << where;
          EXPECT_EQ(mode_of(scratch / row.path), row.after) << std::oct << where;
        } else {
          EXPECT_EQ(changes(before, snapshot(scratch.root())), std::vector<std::string>{}) << where;
        }
      }
    }
  }
}

TEST(FileAccess, AFifoIsRefusedAtOnce) {
  for (const auto resolver : kResolvers) {
    for (const auto op : kOps) {
      const Scratch scratch;
      ASSERT_EQ(::mkfifo((scratch / "dropped/pipe").c_str(), 0644), 0);
      const auto allowed = granted(scratch, resolver);
      bool hung = false;
      const auto outcome = without_hanging_on(scratch / "dropped/pipe", hung, [&] {
        return write_through(*allowed, (scratch / "dropped/pipe").string(), op, "DATA");
      });
      const std::string where = op_name(op) + ", " + resolver_name(resolver);
      EXPECT_FALSE(hung) << where;
      EXPECT_EQ(outcome, "forbidden") << where;
    }
  }
}

TEST(FileAccess, ADeviceNodeIsRefused) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to make a device node";
  for (const auto resolver : kResolvers) {
    for (const auto op : kOps) {
      const Scratch scratch;
      // The null device's numbers: writes to it would vanish without a word.
      ASSERT_EQ(::mknod((scratch / "dropped/null").c_str(), S_IFCHR | 0666, makedev(1, 3)), 0);
      const auto allowed = granted(scratch, resolver);
      EXPECT_EQ(write_through(*allowed, (scratch / "dropped/null").string(), op, "DATA"), "forbidden")
          << op_name(op) << ", " << resolver_name(resolver);
    }
  }
}

// For a file the user chose and below a dropped folder alike (where a file with x bits is not
// written at all).
TEST(FileAccess, ReplacingNeverKeepsSetIdBits) {
  struct Case {
    const char* file;
    mode_t before;  // 0: no file yet
    mode_t asked;   // the mode for a new file
    mode_t after;
  };
  const Case cases[] = {
      {"posts/tool", 06755, 0644, 0755},   {"posts/tool", 04700, 0644, 0700}, {"posts/tool", 02775, 0644, 0775},
      {"posts/tool", 01777, 0644, 0777},   {"posts/tool", 0, 04755, 0755},    {"dropped/tool", 06644, 0644, 0644},
      {"dropped/tool", 01666, 0644, 0666},
  };
  for (const auto resolver : kResolvers) {
    for (const auto& c : cases) {
      const Scratch scratch;
      const auto file = scratch / c.file;
      if (c.before != 0) {
        std::ofstream(file) << "old";
        ASSERT_EQ(::chmod(file.c_str(), c.before), 0);
      }
      const auto allowed = granted(scratch, resolver);
      ASSERT_TRUE(allowed->allow_file((scratch / "posts/tool").string()));
      const std::string_view data = "new";
      const std::span bytes(reinterpret_cast<const std::uint8_t*>(data.data()), data.size());
      ASSERT_TRUE(replace_file(*allowed->grant_for(file.string()), bytes, {false, true, true, false, c.asked}));
      EXPECT_EQ(mode_of(file), c.after) << std::oct << c.file << ", before " << c.before << ", asked " << c.asked
                                        << ", " << resolver_name(resolver);
      EXPECT_EQ(read_text(file), "new");
    }
  }
}

// A replace through links below the dropped folder replaces the file at the end of the chain
// (with that file's permission bits) and leaves every link as it was; past eight links, or
// through one that climbs out on the way, nothing is written.
TEST(FileAccess, ReplacingThroughLinksReplacesTheTargetAndKeepsTheLinks) {
  struct LinkRow {
    const char* what;
    std::vector<std::pair<std::string, std::string>> links;  // (link below "dropped", its text)
    std::string outcome;
  };
  const auto chain = [](int length) {
    // link0 -> link1 -> ... -> inner/target.txt, each link in "dropped" or "dropped/inner".
    std::vector<std::pair<std::string, std::string>> links;
    for (int i = 0; i < length; ++i) {
      const std::string next = i + 1 == length ? "inner/target.txt" : "link" + std::to_string(i + 1);
      links.emplace_back("link" + std::to_string(i), next);
    }
    return links;
  };
  const std::vector<LinkRow> rows = {
      {"one link", chain(1), "ok"},
      {"eight links", chain(8), "ok"},
      {"nine links", chain(9), "forbidden"},
      {"a link in a folder to one in another",
       {{"link0", "inner/hop"}, {"inner/hop", "../inner/./target.txt"}},
       "ok"},
      {"a link that climbs out and back in on the way",
       {{"link0", "inner/hop"}, {"inner/hop", "../../dropped/inner/target.txt"}},
       "forbidden"},
      {"a link to a folder's name", {{"link0", "inner/.."}}, "forbidden"},
  };
  for (const auto resolver : kResolvers) {
    for (const auto& row : rows) {
      const std::string where = std::string(row.what) + ", " + resolver_name(resolver);
      const Scratch scratch;
      ASSERT_EQ(::chmod((scratch / "dropped/inner/target.txt").c_str(), 0600), 0);
      for (const auto& [at, text] : row.links) fs::create_symlink(text, scratch / ("dropped/" + at));
      const auto before = snapshot(scratch / "dropped");
      const auto allowed = granted(scratch, resolver);
      EXPECT_EQ(write_through(*allowed, (scratch / "dropped/link0").string(), Op::replace, "DATA"), row.outcome)
          << where;
      auto expected = before;
      if (row.outcome == "ok") {
        struct stat status {};
        ASSERT_EQ(::lstat((scratch / "dropped/inner/target.txt").c_str(), &status), 0);
        EXPECT_EQ(status.st_mode & 07777, 0600U) << where;
        expected["inner/target.txt"] = std::to_string(S_IFREG | 0600) + ":1:DATA";
      }
      EXPECT_EQ(snapshot(scratch / "dropped"), expected) << where;
    }
  }
}

TEST(FileAccess, AGrantedImageIsOpenedForReadingWithItsSize) {
  for (const auto resolver : kResolvers) {
    const Scratch scratch;
    fs::create_symlink("../outside/secret.txt", scratch / "dropped/leak.png");
    auto allowed = granted(scratch, resolver);
    const auto cover = open_for_reading(*allowed->grant_for((scratch / "posts/cover.png").string()));
    ASSERT_TRUE(cover) << resolver_name(resolver);
    EXPECT_EQ(cover->size, 5U);
    const auto leak = open_for_reading(*allowed->grant_for((scratch / "dropped/leak.png").string()));
    ASSERT_FALSE(leak);
    EXPECT_EQ(leak.error().kind, FileError::Kind::forbidden) << resolver_name(resolver);
  }
}

}  // namespace
}  // namespace lumenote::files
