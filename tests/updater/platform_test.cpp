#include "core/updater/platform.h"

#include <gtest/gtest.h>

#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lumenote::updater {
namespace {

struct LocationCase {
  std::string_view executable;
  std::optional<std::string_view> location;  // nothing: the extract-path failure
};

void expect_locations(Result<std::string> (*locate)(std::string_view), const LocationCase* begin,
                      const LocationCase* end) {
  for (const auto* c = begin; c != end; ++c) {
    SCOPED_TRACE(testing::PrintToString(std::string(c->executable)));
    const auto location = locate(c->executable);
    if (c->location) {
      ASSERT_TRUE(location) << location.error();
      EXPECT_EQ(*location, *c->location);
    } else {
      ASSERT_FALSE(location) << *location;
      EXPECT_EQ(location.error(), kExtractPathFailure);
    }
  }
}

TEST(UpdaterPlatform, NamesThisBuildAndTheMacBuild) {
  const UpdaterPlatform here = this_platform();
  EXPECT_EQ(here.os, "linux");
#if defined(__x86_64__)
  EXPECT_EQ(here.arch, "x86_64");
#elif defined(__aarch64__)
  EXPECT_EQ(here.arch, "aarch64");
#endif
  EXPECT_EQ(here.bundle_type, "portable");

  const UpdaterPlatform mac = macos_platform();
  EXPECT_EQ(mac.os, "darwin");
  EXPECT_EQ(mac.arch, "aarch64");
  EXPECT_EQ(mac.bundle_type, "app");
}

TEST(UpdaterPlatform, TheLinuxInstallIsTheFolderAboveBinOrTheProgramsOwnFolder) {
  const LocationCase cases[] = {
      {"/opt/lumenote/bin/lumenote-desktop", "/opt/lumenote"},
      {"/home/u/build/src/lumenote-desktop", "/home/u/build/src"},
      // An update replaces the whole folder, so the file system's root is never one.
      {"/bin/x", std::nullopt},
      {"/x", std::nullopt},
      {"/usr/bin/lumenote-desktop", "/usr"},
      {"/opt/lumenote/bin//lumenote-desktop", "/opt/lumenote"},
      {"/opt/lumenote/./bin/lumenote-desktop", "/opt/lumenote"},
      {"/opt/lumenote/bin/lumenote-desktop/", "/opt/lumenote"},
      {"/opt/lumenote/bin/lumenote-desktop///", "/opt/lumenote"},
      // Only a folder named exactly "bin" counts.
      {"/opt/lumenote/sbin/x", "/opt/lumenote/sbin"},
      {"/opt/lumenote/bin2/x", "/opt/lumenote/bin2"},
      {"/opt/lumenote/Bin/x", "/opt/lumenote/Bin"},
      {"/opt/bin/lumenote/x", "/opt/bin/lumenote"},
      {"/opt/lumenote/bin/bin/x", "/opt/lumenote/bin"},
      {"lumenote-desktop", std::nullopt},
      {"", std::nullopt},
      {"/", std::nullopt},
      {"///", std::nullopt},
      {"bin/x", std::nullopt},  // no folder above a relative "bin"
  };
  expect_locations(&linux_install_location, std::begin(cases), std::end(cases));
}

TEST(UpdaterPlatform, TheMacBundleIsTwoLevelsAboveContentsMacOsOrTheProgramsFolder) {
  const LocationCase cases[] = {
      {"/Applications/X.app/Contents/MacOS/x", "/Applications/X.app"},
      {"/Applications/X.app/Contents/MacOS/x/", "/Applications/X.app"},
      {"/Users/u/Applications/My App.app/Contents/MacOS/My App", "/Users/u/Applications/My App.app"},
      {"/usr/local/bin/x", "/usr/local/bin"},
      {"/Applications/X.app/Contents/x", "/Applications/X.app/Contents"},
      {"/Applications/X.app/contents/macos/x", "/Applications/X.app/contents/macos"},
      {"/Contents/MacOS/x", std::nullopt},
      {"/x", std::nullopt},
      {"x", std::nullopt},
      {"", std::nullopt},
      {"/", std::nullopt},
      {"Contents/MacOS/x", std::nullopt},
  };
  expect_locations(&macos_bundle_location, std::begin(cases), std::end(cases));
}

// ---- Which folders an update may replace ------------------------------------------------------

namespace fs = std::filesystem;

class ScratchFolder {
 public:
  ScratchFolder() {
    std::string name = (fs::temp_directory_path() / "lumenote-platform-test-XXXXXX").native();
    if (::mkdtemp(name.data()) != nullptr) path_ = fs::canonical(name);
  }
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;
  ~ScratchFolder() {
    std::error_code error;
    fs::remove_all(path_, error);
  }
  [[nodiscard]] const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

void write_text(const fs::path& path, std::string_view text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

void mark(const fs::path& root, std::string_view text = "lumenote-desktop\nwhat this is\n") {
  write_text(root / kInstallMarkerPath, text);
}

TEST(UpdateRoot, OnlyAMarkedFolderOfItsOwnIsReplaced) {
  const ScratchFolder scratch;
  const fs::path home = scratch.path() / "home" / "user";
  const std::vector<std::string> homes = {home.string()};
  struct Case {
    std::string what;
    std::function<fs::path(const fs::path&)> lay_out;  // makes the layout, gives the root to check
    std::optional<std::string> expected;              // relative to the scratch folder; nothing: refused
  };
  const std::vector<Case> cases = {
      {"a marked folder of its own", [](const fs::path& at) { mark(at / "apps/lumenote"); return at / "apps/lumenote"; },
       "apps/lumenote"},
      {"the same, named with a trailing slash and dots",
       [](const fs::path& at) { mark(at / "apps/lumenote"); return fs::path((at / "apps/./lumenote").string() + "/"); },
       "apps/lumenote"},
      {"a link to a marked folder resolves to it",
       [](const fs::path& at) {
         mark(at / "apps/lumenote-0.1.6");
         fs::create_symlink("lumenote-0.1.6", at / "apps/lumenote");
         return at / "apps/lumenote";
       },
       "apps/lumenote-0.1.6"},
      {"no marker (a copied program, a build tree)", [](const fs::path& at) { fs::create_directories(at / "build/src"); return at / "build/src"; },
       std::nullopt},
      {"a marker naming something else", [](const fs::path& at) { mark(at / "apps/x", "other-app\n"); return at / "apps/x"; },
       std::nullopt},
      {"an empty marker", [](const fs::path& at) { mark(at / "apps/x", ""); return at / "apps/x"; }, std::nullopt},
      {"a marker that is a link to a real marker",
       [](const fs::path& at) {
         mark(at / "elsewhere");
         fs::create_directories((at / "apps/x" / kInstallMarkerPath).parent_path());
         fs::create_symlink(at / "elsewhere" / kInstallMarkerPath, at / "apps/x" / kInstallMarkerPath);
         return at / "apps/x";
       },
       std::nullopt},
      {"a folder in the marker's place",
       [](const fs::path& at) { fs::create_directories(at / "apps/x" / kInstallMarkerPath); return at / "apps/x"; },
       std::nullopt},
      {"the home folder, marked (installed with --prefix ~)", [&](const fs::path&) { mark(home); return home; },
       std::nullopt},
      {"~/.local, marked (installed with --prefix ~/.local)", [&](const fs::path&) { mark(home / ".local"); return home / ".local"; },
       std::nullopt},
      {"a link to ~/.local", [&](const fs::path& at) {
         mark(home / ".local");
         fs::create_directories(at / "links");
         fs::create_symlink(home / ".local", at / "links/app");
         return at / "links/app";
       },
       std::nullopt},
      {"a missing folder", [](const fs::path& at) { return at / "gone"; }, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path at = scratch.path() / "case";
    fs::remove_all(at);
    fs::remove_all(scratch.path() / "home");
    fs::create_directories(at);
    fs::create_directories(home);
    const fs::path root = c.lay_out(at);
    const auto checked = checked_install_root(root.string(), homes);
    if (c.expected) {
      ASSERT_TRUE(checked) << checked.error();
      EXPECT_EQ(*checked, (at / *c.expected).string());
    } else {
      ASSERT_FALSE(checked) << *checked;
      EXPECT_EQ(checked.error(), kExtractPathFailure);
    }
  }
}

// What checked_install_root answers for each path in a child process whose root folder is
// `root` (chroot), one line each: "<path>\t<root found>" or "<path>\t!<failure>"; or why the
// child could not run. The machine's own prefixes are never written to: the child sees a layout
// of them made in a scratch folder.
std::string checked_in_root(const fs::path& root, const std::vector<std::string>& paths,
                            const std::vector<std::string>& homes) {
  int pipe_fds[2];
  if (::pipe(pipe_fds) != 0) return "pipe failed";
  const pid_t pid = ::fork();
  if (pid < 0) return "fork failed";
  if (pid == 0) {
    ::close(pipe_fds[0]);
    std::string lines;
    if (::chroot(root.c_str()) != 0 || ::chdir("/") != 0) {
      lines = "chroot failed";
    } else {
      for (const auto& path : paths) {
        const auto checked = checked_install_root(path, homes);
        lines += path + "\t" + (checked ? *checked : "!" + checked.error()) + "\n";
      }
    }
    std::string_view rest = lines;
    while (!rest.empty()) {
      const ssize_t n = ::write(pipe_fds[1], rest.data(), rest.size());
      if (n <= 0) break;
      rest.remove_prefix(static_cast<std::size_t>(n));
    }
    ::_exit(0);
  }
  ::close(pipe_fds[1]);
  std::string text;
  char buffer[4096];
  for (ssize_t n; (n = ::read(pipe_fds[0], buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<std::size_t>(n));
  ::close(pipe_fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return "the child did not finish:\n" + text;
  return text;
}

TEST(UpdateRoot, SharedPrefixesAreRefusedEvenWithAMarker) {
  const std::vector<std::string> homes = {"/home/someone/", "relative/ignored", ""};
  EXPECT_EQ(shared_prefixes(homes), (std::vector<std::string>{"/", "/usr", "/usr/local", "/opt", "/home/someone",
                                                              "/home/someone/.local"}));
  // Each prefix is marked, in a folder that a child process takes as its root: only root may
  // give a process a root folder of its own.
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to run a child in a root folder of its own (chroot)";
  const ScratchFolder scratch;
  const fs::path& root = scratch.path();
  for (const char* prefix : {"", "usr", "usr/local", "opt", "home/someone", "home/someone/.local"}) mark(root / prefix);
  // A marked folder of its own beside them is accepted there, so the markers themselves pass.
  mark(root / "opt/lumenote");
  fs::create_symlink("usr/local", root / "local-link");
  const std::vector<std::pair<std::string, std::optional<std::string>>> rows = {
      {"/", std::nullopt},
      {"/usr", std::nullopt},
      {"/usr/local", std::nullopt},
      {"/opt", std::nullopt},
      {"/usr/local/", std::nullopt},
      {"/usr/./local", std::nullopt},
      {"/local-link", std::nullopt},  // a link to a shared prefix
      {"/home/someone", std::nullopt},
      {"/home/someone/.local", std::nullopt},
      {"/opt/lumenote", "/opt/lumenote"},
  };
  std::vector<std::string> paths;
  std::string expected;
  for (const auto& [path, found] : rows) {
    paths.push_back(path);
    expected += path + "\t" + found.value_or("!" + std::string(kExtractPathFailure)) + "\n";
  }
  // Compared as a whole, so a failing row shows with its path.
  EXPECT_EQ(checked_in_root(root, paths, homes), expected);
}

TEST(UpdateRoot, TheProgramsRootIsTheMarkedFolderAboveBin) {
  const ScratchFolder scratch;
  const fs::path root = scratch.path() / "opt" / "lumenote-desktop";
  mark(root);
  write_text(root / "bin" / "lumenote-desktop", "program");
  const auto found = linux_update_root((root / "bin" / "lumenote-desktop").string(), {});
  ASSERT_TRUE(found) << found.error();
  EXPECT_EQ(*found, root.string());
  // A program outside a bin folder stands for its own folder, which has no marker.
  write_text(scratch.path() / "build" / "lumenote-desktop", "program");
  EXPECT_FALSE(linux_update_root((scratch.path() / "build" / "lumenote-desktop").string(), {}));
}

TEST(UpdateRoot, ThePackageManagersFileListTellsADebInstall) {
  const ScratchFolder scratch;
  const fs::path info = scratch.path() / "info";
  const fs::path program = scratch.path() / "opt/lumenote-desktop/bin/lumenote-desktop";
  write_text(program, "program");
  fs::create_directories(scratch.path() / "usr/bin");
  fs::create_symlink(program, scratch.path() / "usr/bin/lumenote-desktop");
  write_text(info / "lumenote-desktop.list", "/.\n/opt\n" + program.string() + "\n/usr/bin/lumenote-desktop\n");
  write_text(info / "other.list", (scratch.path() / "other").string() + "\n");
  struct Case {
    std::string what;
    std::string executable;
    std::string package;
    bool expected;
  };
  const Case cases[] = {
      {"the listed program", program.string(), "lumenote-desktop", true},
      {"through the listed link", (scratch.path() / "usr/bin/lumenote-desktop").string(), "lumenote-desktop", true},
      {"another package's list", program.string(), "other", false},
      {"no list at all", program.string(), "missing", false},
      {"a program the list does not name", (scratch.path() / "other").string(), "lumenote-desktop", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(installed_by_dpkg(c.executable, c.package, info.string()), c.expected);
  }
}

}  // namespace
}  // namespace lumenote::updater
