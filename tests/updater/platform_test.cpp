/*
 * Checks how the updater names its platform, derives an install folder from a program path,
 * decides whether that folder may be replaced, and asks dpkg whether a package holds the program.
 * The path rules are pure tables run through one helper, while the folder and dpkg checks build
 * real layouts in a temporary folder that is deleted when the test ends. Shared prefixes are tried
 * in a forked child with its own root folder, which sends its answers back through a pipe. The
 * dpkg tests use either the real dpkg-query on a scratch database or small shell scripts in its
 * place. Both kinds of refused folder and path are expected to give the same error,
 * kExtractPathFailure.
 */
#include "core/updater/platform.h"

#include <gtest/gtest.h>

#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <iterator>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace lumenote::updater {
namespace {

// One row of a path table. Both members are views, so the rows must point at text that outlives
// the table, as the string literals here do.
struct LocationCase {
  std::string_view executable;
  std::optional<std::string_view> location;  // nothing: the extract-path failure
};

// Runs one locator over the rows from `begin` up to, but not including, `end`. A failed ASSERT
// returns from this helper, so the rows after it are not checked in that run.
void expect_locations(Result<std::string> (*locate)(std::string_view), const LocationCase* begin,
                      const LocationCase* end) {
  for (const auto* c = begin; c != end; ++c) {
    // PrintToString puts the path in quotes, so an empty path or a trailing slash can still be
    // seen in the failure text.
    SCOPED_TRACE(testing::PrintToString(std::string(c->executable)));
    const auto location = locate(c->executable);
    if (c->location) {
      // This must come before the dereference below: a result that holds an error has no value to
      // read.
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
  // The expected value is fixed, so this test passes only where this_platform() answers "linux".
  // On a processor other than the two named below, the architecture is left unchecked.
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
  // The first row shows the rule: dropping the program name from
  // /opt/lumenote/bin/lumenote-desktop leaves /opt/lumenote/bin, and since its last folder is
  // "bin", that goes too, giving /opt/lumenote. In /opt/lumenote/bin/bin/x only one "bin" is
  // dropped. Doubled slashes, "." parts and trailing slashes do not change the answer.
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
  // From /Applications/X.app/Contents/MacOS/x the name, MacOS and Contents are dropped, leaving
  // the bundle. Both folder names must be there in that exact case, or the program's own folder is
  // the answer, as with /Applications/X.app/Contents/x. /Contents/MacOS/x would leave the root
  // folder, so it is refused, and "bin" has no special meaning here.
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

// Owns a fresh temporary folder for the life of one test. It can't be copied, because two owners
// would both delete the same folder.
class ScratchFolder {
 public:
  ScratchFolder() {
    // mkdtemp writes the chosen name over the six X characters, so it needs a string it can
    // change.
    std::string name = (fs::temp_directory_path() / "lumenote-platform-test-XXXXXX").native();
    // The path is stored with its links resolved. The tests compare it with roots that have been
    // resolved, and a temporary folder reached through a link would otherwise never match.
    if (::mkdtemp(name.data()) != nullptr) path_ = fs::canonical(name);
  }
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;
  ~ScratchFolder() {
    // The overload with an error code reports a failed removal there instead of throwing, which
    // would end the process from inside a destructor.
    std::error_code error;
    fs::remove_all(path_, error);
  }
  [[nodiscard]] const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// Creates the parent folders first, since ofstream makes none. The stream is a temporary, so it is
// flushed and closed by the time this returns, and text already in the file is replaced.
void write_text(const fs::path& path, std::string_view text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// Puts an install marker under `root`. The default text begins with the line "lumenote-desktop";
// the tables below expect a marker that names something else, or is empty, to be refused.
void mark(const fs::path& root, std::string_view text = "lumenote-desktop\nwhat this is\n") {
  write_text(root / kInstallMarkerPath, text);
}

TEST(UpdateRoot, OnlyAMarkedFolderOfItsOwnIsReplaced) {
  const ScratchFolder scratch;
  // The home folder stands beside the `case` folder used below, not inside it, so rows about home
  // can't affect the layout of the others.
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
         // The link's target is relative, so it is resolved from the `apps` folder that holds the
         // link. The expected answer is the folder linked to, not the link's own name.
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
         // The marker at `elsewhere` is a good one, so the refusal can come only from the marker
         // in apps/x being a link.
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
         // The link itself lies outside the home folder, so its path alone looks harmless. The row
         // is refused only if the link is resolved before the comparison with the shared prefixes.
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
    // Both trees are cleared before each row, or a marker laid by an earlier one would remain: the
    // marked home folder, for example, would still be marked in the ~/.local row. Removing a
    // folder that does not exist is not an error.
    fs::remove_all(at);
    fs::remove_all(scratch.path() / "home");
    fs::create_directories(at);
    fs::create_directories(home);
    const fs::path root = c.lay_out(at);
    const auto checked = checked_install_root(root.string(), homes);
    if (c.expected) {
      ASSERT_TRUE(checked) << checked.error();
      // The expected path is joined to this row's `case` folder, so "apps/lumenote" stands for
      // <scratch>/case/apps/lumenote.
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
  // After fork the child has its own copy of memory, so its answers can reach the parent only
  // through something like this pipe.
  int pipe_fds[2];
  if (::pipe(pipe_fds) != 0) return "pipe failed";
  const pid_t pid = ::fork();
  if (pid < 0) return "fork failed";
  // The child must end here with _exit. Returning would run the rest of the tests a second time,
  // and the destructor of the caller's ScratchFolder would delete the folder the parent still
  // uses.
  if (pid == 0) {
    ::close(pipe_fds[0]);
    std::string lines;
    // chroot does not move the current folder, so chdir is needed to bring relative lookups inside
    // the new root as well.
    if (::chroot(root.c_str()) != 0 || ::chdir("/") != 0) {
      lines = "chroot failed";
    } else {
      for (const auto& path : paths) {
        const auto checked = checked_install_root(path, homes);
        lines += path + "\t" + (checked ? *checked : "!" + checked.error()) + "\n";
      }
    }
    std::string_view rest = lines;
    // write may take only part of the text, so the part taken is cut off and the rest is offered
    // again until nothing is left.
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
  // read returns 0 only when no write end is open, which is why the parent closes its own copy
  // first. Reading comes before waitpid, because a child blocked on a full pipe would never exit.
  for (ssize_t n; (n = ::read(pipe_fds[0], buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<std::size_t>(n));
  ::close(pipe_fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  // WEXITSTATUS has a meaning only after a normal exit, so WIFEXITED is tested first. The text
  // read so far is kept in the message.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return "the child did not finish:\n" + text;
  return text;
}

TEST(UpdateRoot, SharedPrefixesAreRefusedEvenWithAMarker) {
  // The trailing slash is expected to be trimmed, and the relative and empty entries to add
  // nothing. The one usable home gives two prefixes: itself and its .local folder.
  const std::vector<std::string> homes = {"/home/someone/", "relative/ignored", ""};
  EXPECT_EQ(shared_prefixes(homes), (std::vector<std::string>{"/", "/usr", "/usr/local", "/opt", "/home/someone",
                                                              "/home/someone/.local"}));
  // Each prefix is marked, in a folder that a child process takes as its root: only root may
  // give a process a root folder of its own.
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to run a child in a root folder of its own (chroot)";
  const ScratchFolder scratch;
  const fs::path& root = scratch.path();
  // The empty prefix marks the scratch folder itself, which the child sees as "/".
  for (const char* prefix : {"", "usr", "usr/local", "opt", "home/someone", "home/someone/.local"}) mark(root / prefix);
  // A marked folder of its own beside them is accepted there, so the markers themselves pass.
  mark(root / "opt/lumenote");
  // The target is relative to the link's folder, so inside the child it leads to /usr/local.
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
    // Each line has the form the child writes: a refused "/usr" gives "/usr", a tab, "!" and the
    // failure text. Accepted roots carry no scratch path, since the child sees that folder as "/".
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
  // Dropping the program name and `bin` gives `root`, whose marker lets it through. The list of
  // homes is empty, so no home folder plays a part in the answer.
  const auto found = linux_update_root((root / "bin" / "lumenote-desktop").string(), {});
  ASSERT_TRUE(found) << found.error();
  EXPECT_EQ(*found, root.string());
  // A program outside a bin folder stands for its own folder, which has no marker.
  write_text(scratch.path() / "build" / "lumenote-desktop", "program");
  EXPECT_FALSE(linux_update_root((scratch.path() / "build" / "lumenote-desktop").string(), {}));
}

// dpkg's own database entry for an installed package, in a scratch administrative folder that
// the real dpkg-query reads (--admindir), never this machine's.
void record_package(const fs::path& admin, const std::string& package, const std::vector<std::string>& files) {
  // Opened for appending, so a second package is added after the first. The blank line at the end
  // separates the entries. The `admin` folder must already exist, as ofstream would not create it.
  std::ofstream(admin / "status", std::ios::binary | std::ios::app)
      << "Package: " << package << "\nStatus: install ok installed\nVersion: 0.1.6-1\nArchitecture: all\n"
      << "Maintainer: t <t@example.com>\nDescription: test\n\n";
  std::string list;
  for (const auto& file : files) list += file + "\n";
  // The file is named after the package and holds one path on each line.
  write_text(admin / "info" / (package + ".list"), list);
}

// A stand-in for dpkg-query: a shell script that runs `body`.
std::vector<std::string> stand_in(const fs::path& folder, const std::string& name, const std::string& body) {
  const fs::path script = folder / name;
  write_text(script, "#!/bin/sh\n" + body + "\n");
  // The owner needs the execute right, since the script is started as a program.
  fs::permissions(script, fs::perms::owner_all);
  return {script.string()};
}

TEST(UpdateRoot, ThePackageManagerTellsADebInstall) {
  if (::access("/usr/bin/dpkg-query", X_OK) != 0) GTEST_SKIP() << "dpkg-query is needed";
  const ScratchFolder scratch;
  const fs::path admin = scratch.path() / "dpkg";
  const fs::path program = scratch.path() / "opt/lumenote-desktop/bin/lumenote-desktop";
  const fs::path link = scratch.path() / "usr/bin/lumenote-desktop";
  write_text(program, "program");
  fs::create_directories(link.parent_path());
  fs::create_symlink(program, link);
  const fs::path other_link = scratch.path() / "elsewhere";
  fs::create_symlink(program, other_link);
  // Writing an empty status file also creates the `admin` folder, which record_package needs
  // before it can append.
  write_text(admin / "status", "");
  record_package(admin, "lumenote-desktop", {"/.", "/opt", program.string(), link.string()});
  record_package(admin, "other", {(scratch.path() / "other").string()});
  const std::vector<std::string> scratch_dpkg = {"/usr/bin/dpkg-query", "--admindir=" + admin.string()};
  // The doubled backslashes leave \n for printf to turn into line ends. The output is "/." on one
  // line and the program's path on the next, which alone would count as ownership.
  const std::string listing = "printf '/.\\n" + program.string() + "\\n'";
  struct Case {
    std::string what;
    std::string executable;
    std::string package;
    std::vector<std::string> dpkg_query;
    bool expected;
  };
  // The failing, endless and longer scripts each print the program's path, yet the answer must be
  // false. The first shows that the exit status counts, even after a matching line. The second
  // never stops by itself, so the reader has to set a limit. The third adds a slash to the path,
  // so a whole line must match and not just its beginning.
  const Case cases[] = {
      {"the listed program", program.string(), "lumenote-desktop", scratch_dpkg, true},
      {"through the listed link", link.string(), "lumenote-desktop", scratch_dpkg, true},
      {"through a link the package does not hold", other_link.string(), "lumenote-desktop", scratch_dpkg, true},
      {"another package's files", program.string(), "other", scratch_dpkg, false},
      {"a package that is not installed", program.string(), "missing", scratch_dpkg, false},
      {"a program the package does not hold", (scratch.path() / "other").string(), "lumenote-desktop", scratch_dpkg,
       false},
      {"no dpkg-query", program.string(), "lumenote-desktop", {(scratch.path() / "none").string()}, false},
      {"a query that fails after listing it", program.string(), "lumenote-desktop",
       stand_in(scratch.path(), "failing", listing + "; exit 2"), false},
      {"an answer larger than any package's list", program.string(), "lumenote-desktop",
       stand_in(scratch.path(), "endless", listing + "; exec /usr/bin/yes /x"), false},
      {"a listed line with more on it", program.string(), "lumenote-desktop",
       stand_in(scratch.path(), "longer", "printf '%s/\\n' " + program.string()), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(installed_by_dpkg(c.executable, c.package, c.dpkg_query), c.expected);
  }
}

// dpkg-query is asked "-L <package>" in an environment of the client's making: a DPKG_ADMINDIR
// (or anything else) in the caller's environment never points it at another database, which
// the apply-update mode, run as root on the user's request, relies on.
TEST(UpdateRoot, ThePackageManagerIsAskedInAFixedEnvironment) {
  if (::access("/usr/bin/dpkg-query", X_OK) != 0) GTEST_SKIP() << "dpkg-query is needed";
  const ScratchFolder scratch;
  const fs::path admin = scratch.path() / "dpkg";
  const fs::path program = scratch.path() / "opt/lumenote-desktop/bin/lumenote-desktop";
  write_text(program, "program");
  write_text(admin / "status", "");
  record_package(admin, "lumenote-desktop", {program.string()});
  const auto record = scratch.path() / "asked";
  // The braces send everything to the record file: the arguments one to a line, "--", then the
  // sorted environment. Nothing reaches standard output, so the query lists no file and its answer
  // is expected to be false.
  const auto recording = stand_in(scratch.path(), "recording",
                                  "{ printf '%s\\n' \"$@\"; echo --; env | sort; } > '" + record.string() + "'");

  ::setenv("DPKG_ADMINDIR", admin.c_str(), 1);
  ::setenv("LUMENOTE_TEST_CALLERS", "x", 1);
  // The scratch database lists this program, so the answer would turn true if DPKG_ADMINDIR got
  // through. Both answers are stored and checked after the variables are unset, which keeps them
  // from later tests.
  const bool by_default = installed_by_dpkg(program.string(), "lumenote-desktop");
  const bool recorded = installed_by_dpkg(program.string(), "lumenote-desktop", recording);
  ::unsetenv("DPKG_ADMINDIR");
  ::unsetenv("LUMENOTE_TEST_CALLERS");
  EXPECT_FALSE(by_default) << "the caller's DPKG_ADMINDIR reached dpkg-query";
  EXPECT_FALSE(recorded);
  std::ifstream in(record);
  // Reading by istreambuf_iterator keeps spaces and line ends, so the record can be compared
  // exactly.
  const std::string asked((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // sh adds PWD of its own; nothing else of the caller's comes through.
  EXPECT_EQ(asked, "-L\nlumenote-desktop\n--\nLC_ALL=C\nPATH=/usr/sbin:/usr/bin:/sbin:/bin\nPWD=" +
                       fs::current_path().string() + "\n");
}

// The answer is asked for once, however many callers and threads want it.
TEST(UpdateRoot, PackageOwnershipAsksOnceOnFirstUse) {
  const ScratchFolder scratch;
  const fs::path program = scratch.path() / "bin/lumenote-desktop";
  write_text(program, "program");
  const auto calls = scratch.path() / "calls";
  // Each run adds one line to `calls`, so the number of lines is the number of runs. It then
  // prints the program's path, which makes the answer yes.
  const auto counting = stand_in(scratch.path(), "counting",
                                 "echo asked >> '" + calls.string() + "'; echo '" + program.string() + "'");
  const PackageOwnership ownership(program.string(), "lumenote-desktop", counting);
  // The script creates this file when it runs, so its absence shows that the constructor asked
  // nothing.
  EXPECT_FALSE(fs::exists(calls)) << "asked before anyone wanted the answer";
  std::vector<std::thread> askers;
  // Atomic because eight threads may add to it at the same time.
  std::atomic<int> yes{0};
  for (int i = 0; i < 8; ++i) {
    askers.emplace_back([&] {
      if (ownership.installed_by_dpkg()) ++yes;
    });
  }
  // Joining comes before the count and the file are read, so no thread is still at work.
  // Destroying a thread that was not joined would also end the process.
  for (auto& asker : askers) asker.join();
  EXPECT_EQ(yes.load(), 8);
  std::ifstream in(calls);
  const std::string asked((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // A second run would have left "asked" twice.
  EXPECT_EQ(asked, "asked\n");
}

}  // namespace
}  // namespace lumenote::updater
