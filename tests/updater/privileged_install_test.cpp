/*
 * Exercises both sides of an update that needs root: the client side, which refuses hopeless
 * requests early and hands the archive to an administrator program, and the root side, which reads
 * and verifies that archive before it installs. Shell scripts written by the tests take the place
 * of pkexec, and the marks they leave on disk show whether and how they ran. The files a test
 * makes live in a scratch folder that is removed when the test ends. Tests that depend on file
 * ownership skip themselves unless run as root; two of them also work for an ordinary user.
 */
#include "core/updater/privileged_install.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/base/base64.h"
#include "core/updater/install.h"
#include "core/updater/manifest.h"
#include "core/updater/minisign_sign.h"
#include "core/updater/platform.h"

namespace lumenote::updater {
namespace {

namespace fs = std::filesystem;

const fs::path kKeys = fs::path(LUMENOTE_TEST_DATA_DIR) / "keys";

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  // A file that cannot be opened reads as an empty string, so a missing mark shows up as a failed
  // comparison rather than an exception.
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void write_file(const fs::path& path, std::string_view data, fs::perms mode = fs::perms(0644)) {
  fs::create_directories(path.parent_path());
  // The stream is a temporary and is closed at the end of this statement. That matters for
  // scripts, since Linux refuses to execute a file that is still open for writing.
  std::ofstream(path, std::ios::binary) << data;
  // Sets the mode exactly, as the mode a new file gets from the stream is cut down by the umask;
  // 0777 would otherwise usually end up without its write bits for others.
  fs::permissions(path, mode);
}

// Waits for `path` to appear (a mark that a started program leaves), at most `limit`.
bool wait_until_exists(const fs::path& path, std::chrono::milliseconds limit) {
  // The steady clock keeps the limit right even if the system time is changed while waiting.
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!fs::exists(path)) {
    // The deadline is looked at only after the path was found missing, so a path that already
    // exists gives true even with a limit of zero.
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

// Passes when the shell command exits with 0. It returns void because ASSERT_EQ leaves the
// function with a plain return. Callers put paths in single quotes, so a path must not contain one
// itself.
void run(const std::string& command) { ASSERT_EQ(std::system(command.c_str()), 0) << command; }

// Owns a fresh folder for one test and deletes it with its contents at the end of the scope. It
// cannot be copied, as two owners would delete the same folder.
class Scratch {
 public:
  Scratch() {
    std::string name = (fs::temp_directory_path() / "lumenote-privileged-test-XXXXXX").native();
    // mkdtemp fills in the XXXXXX in the string itself, hence the mutable copy. The path is then
    // made canonical, so the only links in the tests' paths are those a case creates on purpose.
    // mkdtemp gives mode 0700; widening it to 0755 lets other users pass through, while writing
    // stays with the owner.
    if (::mkdtemp(name.data()) != nullptr) path_ = fs::canonical(name);
    ::chmod(path_.c_str(), 0755);
  }
  Scratch(const Scratch&) = delete;
  Scratch& operator=(const Scratch&) = delete;
  ~Scratch() {
    std::error_code error;
    // The overload with an error code keeps a failed removal from throwing out of the destructor.
    // Links are removed themselves, not followed.
    fs::remove_all(path_, error);
  }
  [[nodiscard]] const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// A macro, not a function, because GTEST_SKIP returns from the function it stands in; inside a
// helper it would leave the helper and the test would go on.
#define SKIP_UNLESS_ROOT(why) \
  if (::geteuid() != 0) GTEST_SKIP() << "needs root: " << why

TEST(PrivilegedInstall, OnlyAProgramNoOneElseCanChangeIsRunAsAdministrator) {
  SKIP_UNLESS_ROOT("the cases give files to another user");
  struct Case {
    std::string what;
    unsigned folder_mode;
    uid_t folder_owner;
    unsigned program_mode;
    uid_t program_owner;
    bool accepted;
  };
  // The refused rows differ from the first row in one field each, so a wrong verdict points at one
  // rule. The sticky folder passes because there other users cannot rename or delete root's file;
  // with plain 0777 they could put another program in its place.
  const Case cases[] = {
      {"root's, writable by root alone", 0755, 0, 0755, 0, true},
      {"in a sticky folder writable by all (like /tmp)", 01777, 0, 0755, 0, true},
      {"a program writable by its group", 0755, 0, 0775, 0, false},
      {"a program of the user", 0755, 0, 0755, 65534, false},
      {"in a folder of the user", 0755, 65534, 0755, 0, false},
      {"in a folder writable by all without sticky bit", 0777, 0, 0755, 0, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const Scratch scratch;
    const fs::path folder = scratch.path() / "app" / "bin";
    const fs::path program = folder / "lumenote-desktop";
    write_file(program, "#!/bin/sh\n", fs::perms(c.program_mode));
    ASSERT_EQ(::chown(program.c_str(), c.program_owner, 0), 0);
    // Only the folder directly around the program gets the owner and mode of the case; the folders
    // above it stay as they were created.
    ASSERT_EQ(::chown(folder.c_str(), c.folder_owner, 0), 0);
    ::chmod(folder.c_str(), c.folder_mode);
    ::chmod(program.c_str(), c.program_mode);
    const auto checked = check_protected_program(program);
    EXPECT_EQ(static_cast<bool>(checked), c.accepted) << (checked ? "" : checked.error());
    if (!checked) {
      // Only the start of the message is fixed here, as the reason after it differs from case to
      // case.
      EXPECT_TRUE(checked.error().starts_with("The installed program " + program.string() + " is not run as administrator"))
          << checked.error();
    }
  }
}

// TMPDIR set for one test, and put back as it was.
class TemporaryFolderSetting {
 public:
  explicit TemporaryFolderSetting(const fs::path& folder) {
    // The old value is copied before setenv, which may invalidate the pointer from getenv. An
    // empty optional means the variable was unset, which the destructor must tell apart from set
    // but empty.
    if (const char* outer = std::getenv("TMPDIR")) outer_ = outer;
    ::setenv("TMPDIR", folder.c_str(), 1);
  }
  ~TemporaryFolderSetting() {
    if (outer_) {
      ::setenv("TMPDIR", outer_->c_str(), 1);
    } else {
      ::unsetenv("TMPDIR");
    }
  }
  // A copy would restore the variable a second time, perhaps after another test had set it.
  TemporaryFolderSetting(const TemporaryFolderSetting&) = delete;
  TemporaryFolderSetting& operator=(const TemporaryFolderSetting&) = delete;

 private:
  std::optional<std::string> outer_;
};

TEST(PrivilegedInstall, TheAdministratorProgramRunsTheInstalledProgramWithTheArchiveAndTheRelease) {
  SKIP_UNLESS_ROOT("the installed program must belong to root");
  const Scratch scratch;
  const fs::path program = scratch.path() / "app" / "bin" / "lumenote-desktop";
  write_file(program, "#!/bin/sh\n", fs::perms(0755));
  const fs::path seen = scratch.path() / "seen";
  // Holds a zero byte and a byte above 127, so a hand-over that treated the archive as text and
  // stopped at the zero would fail the comparison below.
  const std::vector<std::uint8_t> archive = {1, 2, 3, 0, 255};
  // A temporary folder of the test's own, so an archive folder of another test running at the
  // same time is not taken for one left behind.
  const fs::path temp = scratch.path() / "tmp";
  fs::create_directories(temp);
  // Declared after the scratch folder, so it is destroyed first: TMPDIR is put back before the
  // folder it points to is deleted.
  const TemporaryFolderSetting own_temp(temp);
  struct Case {
    std::string what;
    std::optional<std::string> script;  // the stand-in for pkexec; nothing: none at all
    std::string expected;               // empty: success
  };
  // This script writes its arguments one per line and then appends the bytes of the file named by
  // the third. The expected order is the program, --apply-update, the archive path, the signature
  // and the version. The archive has to be read while the script runs, since its folder is gone
  // once the call returns.
  const std::string records = "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" + seen.string() + "'\ncat \"$3\" >> '" +
                              seen.string() + "'\nexit 0\n";
  const Case cases[] = {
      {"the program ran and installed", records, ""},
      {"prompt cancelled", "#!/bin/sh\nexit 126\n", std::string(kAdminReplaceFailure)},
      {"not authorised", "#!/bin/sh\nexit 127\n", std::string(kAdminReplaceFailure)},
      {"the install failed", "#!/bin/sh\nexit 1\n", std::string(kAdminReplaceFailure)},
      {"no administrator program", std::nullopt, std::string(kAdminReplaceFailure)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path admin = scratch.path() / "fake-pkexec";
    // The script must go, or the case without an administrator program would find the one from the
    // case before.
    fs::remove(admin);
    // Without this, the record of an earlier case could pass for one of the current case.
    fs::remove(seen);
    if (c.script) write_file(admin, *c.script, fs::perms(0755));
    // The offered 0.2.0 is newer than the installed 0.1.6, so the downgrade check does not get in
    // the way. The default stop token at the end can never ask for a stop.
    const PrivilegedRequest request{admin, program, "c2lnbmF0dXJl", "0.2.0", "0.1.6", {}};
    const auto done = run_privileged_install(archive, request);
    if (c.expected.empty()) {
      ASSERT_TRUE(done) << done.error();
      const std::string text = read_file(seen);
      const std::string listed = program.string() + "\n--apply-update\n";
      // The archive path comes between the start and the end checked here; it is not compared,
      // because its folder is made anew for the call.
      EXPECT_TRUE(text.starts_with(listed)) << text;
      EXPECT_TRUE(text.ends_with("c2lnbmF0dXJl\n0.2.0\n" + std::string(archive.begin(), archive.end())))
          << text;
    } else {
      ASSERT_FALSE(done);
      EXPECT_EQ(done.error(), c.expected);
    }
    // The archive's private folder is gone either way.
    ASSERT_EQ(fs::temp_directory_path(), temp);
    // Looks in the test's own temporary folder, where TMPDIR sends the archive folder, and goes by
    // the name prefix. It runs after failures as well as after success.
    for (const auto& entry : fs::directory_iterator(temp)) {
      EXPECT_FALSE(entry.path().filename().string().starts_with("lumenote-update-archive-")) << entry.path();
    }
  }
}

TEST(PrivilegedInstall, ClosingTheClientEndsAPromptStillUp) {
  SKIP_UNLESS_ROOT("the installed program must belong to root");
  const Scratch scratch;
  const fs::path program = scratch.path() / "app" / "bin" / "lumenote-desktop";
  write_file(program, "#!/bin/sh\n", fs::perms(0755));
  const fs::path admin = scratch.path() / "fake-pkexec";
  // The stand-in marks that it runs (the prompt is up), then waits as a prompt would.
  const fs::path started = scratch.path() / "started";
  // exec replaces the shell but keeps its process id, so the number written to the file is that of
  // the waiting sleep. The file is appended to, so a second run would add a second line.
  write_file(admin, "#!/bin/sh\necho $$ >> '" + started.string() + "'\nexec sleep 30\n", fs::perms(0755));
  std::stop_source stop;
  const PrivilegedRequest request{admin, program, "c2ln", "0.2.0", "0.1.6", stop.get_token()};
  // The stop comes once the prompt is up, never before it began: an install not yet begun
  // fails on the stop without starting anything.
  bool prompted = false;
  // Written by the closer thread and read here only after join, which is what makes the plain
  // variables free of a data race.
  std::chrono::steady_clock::time_point stopped;
  std::jthread closer([&] {
    // If the script never starts, the wait ends after 30 seconds and the stop is still requested,
    // so the install cannot hang the test.
    prompted = wait_until_exists(started, std::chrono::seconds(30));
    stopped = std::chrono::steady_clock::now();
    stop.request_stop();
  });
  const auto done = run_privileged_install(std::vector<std::uint8_t>{1}, request);
  // Taken before join, so the measured time covers only the install's return and not the end of
  // the thread.
  const auto ended = std::chrono::steady_clock::now();
  closer.join();
  EXPECT_TRUE(prompted) << "the administrator program never ran";
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error(), kInstallCancelled);
  // Far below the 30 seconds the script sleeps, so this holds only if the prompt was ended rather
  // than waited for.
  EXPECT_LT(ended - stopped, std::chrono::seconds(3));
  // The prompt ended with the client.
  const std::string pid = read_file(started).substr(0, read_file(started).find('\n'));
  // Signal 0 sends nothing and only asks whether the process exists. An ended child that has not
  // been waited for still counts as existing, so the install must also have reaped it.
  EXPECT_NE(::kill(std::stoi(pid), 0), 0) << "the stand-in " << pid << " still runs";
  // Nothing starts once the client is closing.
  const auto after = run_privileged_install(std::vector<std::uint8_t>{1}, request);
  ASSERT_FALSE(after);
  EXPECT_EQ(after.error(), kInstallCancelled);
  // The file must still hold exactly one line, the process id from the first run.
  EXPECT_EQ(read_file(started), pid + "\n") << "the administrator program ran again";
}

// What the root side would refuse after the password prompt is refused before it: the
// administrator program never runs.
TEST(PrivilegedInstall, WhatTheRootSideWouldRefuseNeverReachesThePrompt) {
  // Root is not needed, since every case here is expected to end in a refusal.
  const Scratch scratch;
  const fs::path program = scratch.path() / "app" / "bin" / "lumenote-desktop";
  write_file(program, "#!/bin/sh\n", fs::perms(0755));
  const fs::path ran = scratch.path() / "ran";
  const fs::path admin = scratch.path() / "fake-pkexec";
  // The mark file is the proof: had the script been started even once, it would exist.
  write_file(admin, "#!/bin/sh\ntouch '" + ran.string() + "'\n", fs::perms(0755));
  struct Case {
    std::string what;
    std::string version;
    fs::perms program_mode;
    std::string error;
  };
  // The installed version is 0.1.6 throughout. Both 0.1.5 and 0.1.6 are refused, so an equal
  // version counts as a downgrade too. The last row offers a newer version, which leaves the
  // program's mode as the reason.
  const Case cases[] = {
      {"an older release", "0.1.5", fs::perms(0755), std::string(kNoAdministratorDowngrade)},
      {"the installed release again", "0.1.6", fs::perms(0755), std::string(kNoAdministratorDowngrade)},
      // The reason (the program could be changed by others) goes to standard error only.
      {"a program anyone may change", "0.2.0", fs::perms(0777), std::string(kAdminReplaceFailure)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The program file is shared by the cases, so its mode is set anew for each one.
    fs::permissions(program, c.program_mode);
    const PrivilegedRequest request{admin, program, "c2ln", c.version, "0.1.6", {}};
    const auto done = run_privileged_install(std::vector<std::uint8_t>{1, 2, 3}, request);
    ASSERT_FALSE(done);
    EXPECT_EQ(done.error(), c.error);
    EXPECT_FALSE(fs::exists(ran));
  }
}

// The root side reads the archive only as a regular file of the calling user in a folder of
// that user's alone, reached without links; whatever else the path names, the one message
// tells nothing about it.
TEST(ApplyUpdate, ReadsTheArchiveOnlyAsARegularFileOfTheCallingUser) {
  const Scratch scratch;
  const bool root = ::geteuid() == 0;
  // As root the caller is another user, as pkexec would name one; otherwise the caller is us.
  const uid_t caller = root ? 65534 : ::getuid();
  // Gives a path to the caller when run as root; otherwise the files already belong to the caller
  // and nothing is done. lchown changes a link itself, where chown would change its target.
  const auto owned_by = [](const fs::path& path, uid_t uid) {
    if (::geteuid() == 0) {
      ASSERT_EQ(::lchown(path.c_str(), uid, uid), 0) << path;
    }
  };
  const fs::path folder = scratch.path() / "private";
  fs::create_directories(folder);
  // Mode 0700 makes this the folder of the caller alone, so the refusals inside it come from the
  // entry and not from the folder.
  fs::permissions(folder, fs::perms(0700));
  owned_by(folder, caller);
  write_file(folder / "update", "archive bytes");
  owned_by(folder / "update", caller);
  fs::create_symlink(folder / "update", folder / "link");
  owned_by(folder / "link", caller);
  ASSERT_EQ(::mkfifo((folder / "fifo").c_str(), 0600), 0);
  owned_by(folder / "fifo", caller);
  fs::create_directory_symlink(folder, scratch.path() / "folder-link");
  const fs::path shared = scratch.path() / "shared";
  fs::create_directories(shared);
  // Write permission for the group is enough to make the folder unfit, even though the file in it
  // is the caller's own.
  fs::permissions(shared, fs::perms(0770));
  owned_by(shared, caller);
  write_file(shared / "update", "archive bytes");
  owned_by(shared / "update", caller);
  // Made last and given to root, it differs from the readable file in its owner. Without root it
  // would belong to the caller, so its case is added only when running as root.
  write_file(folder / "roots", "root's bytes");
  if (root) {
    ASSERT_EQ(::chown((folder / "roots").c_str(), 0, 0), 0);
  }

  struct Case {
    std::string what;
    fs::path path;
    bool readable;
  };
  // /etc/shadow and a name that does not exist must give the same message; a different answer
  // would let the caller learn which root-only files exist.
  std::vector<Case> cases = {
      {"the caller's file in the caller's folder", folder / "update", true},
      {"a link to it", folder / "link", false},
      {"through a linked folder", scratch.path() / "folder-link" / "update", false},
      {"a FIFO (opening would wait for a writer)", folder / "fifo", false},
      {"a device", "/dev/zero", false},
      {"a folder", folder, false},
      {"in a folder others may write", shared / "update", false},
      {"a path that does not exist", folder / "gone", false},
      {"a relative path", "private/update", false},
      {"a root-only file that exists", "/etc/shadow", false},
      {"a root-only file that does not", "/etc/no-such-file", false},
  };
  if (root) cases.push_back({"another user's file in the caller's folder", folder / "roots", false});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto read = read_callers_archive(c.path, caller);
    if (c.readable) {
      ASSERT_TRUE(read) << read.error();
      EXPECT_EQ(std::string(read->begin(), read->end()), "archive bytes");
    } else {
      ASSERT_FALSE(read);
      EXPECT_EQ(read.error(), kUnreadableArchive);
    }
  }
}

// ---- The apply-update mode, as root --------------------------------------------------------

// An update archive of a marked install root whose program prints `version`, signed by the
// tests' key with the given trusted comment (base64 of the signature file, as in a manifest).
struct SignedFile {
  fs::path path;
  std::string signature;
};

// Signs the file's bytes with the test key and puts the comment under the signature. The comment
// is not checked against the content, so a test can combine any archive with any claimed version
// and platform.
SignedFile signed_file(const fs::path& path, const std::string& comment) {
  const auto key = read_minisign_secret_key(read_file(kKeys / "test.key"), std::nullopt);
  const std::string bytes = read_file(path);
  const std::vector<std::uint8_t> data(bytes.begin(), bytes.end());
  return {path, base64::encode(sign_minisign(*key, data, true, comment, "untrusted comment"))};
}

// Builds a tar archive with one top folder: for 0.2.0 it holds
// lumenote-desktop-0.2.0/bin/lumenote-desktop and the install marker. The staging folder carries
// the version in its name, so two releases packed in one test do not mix.
fs::path pack_release(const fs::path& work, const std::string& version) {
  const fs::path top = work / ("stage-" + version) / ("lumenote-desktop-" + version);
  write_file(top / "bin" / "lumenote-desktop", "#!/bin/sh\necho " + version + "\n", fs::perms(0755));
  write_file(top / kInstallMarkerPath, "lumenote-desktop\n");
  const fs::path archive = work / ("lumenote-desktop-" + version + ".tar.gz");
  run("tar -czf '" + archive.string() + "' -C '" + top.parent_path().string() + "' lumenote-desktop-" + version);
  return archive;
}

// This build's own key for the install form, as the root side derives it.
std::string own_platform(std::string_view bundle_type) {
  // Replaces only the install form and keeps this machine's system and architecture. The first key
  // is the most specific one; for deb it is the system and architecture followed by -deb, with the
  // key without a suffix as the fallback.
  UpdaterPlatform platform = this_platform();
  platform.bundle_type = std::string(bundle_type);
  return fallback_platform_keys(platform).front();
}

ApplySettings apply_settings(const fs::path& program) {
  ApplySettings settings;
  settings.public_key = base64::encode(read_file(kKeys / "test.pub"));
  settings.test_key_allowed = true;
  settings.installed_version = "0.1.6";
  settings.executable = program.string();
  // The archives are written by the test itself, so the caller must be the test's own user for the
  // root side to accept them as the caller's files.
  settings.caller = ::getuid();
  // A package manager that installed nothing: every such install is a folder of its own.
  settings.dpkg_query = {"/bin/false"};
  return settings;
}

TEST(ApplyUpdate, InstallsOnlyWhatItVerifiedItselfOwnedLikeTheInstallFolder) {
  SKIP_UNLESS_ROOT("the new files are given to the install folder's owner");
  const Scratch scratch;
  const fs::path root = scratch.path() / "apps" / "lumenote-desktop";
  write_file(root / "bin" / "lumenote-desktop", "#!/bin/sh\necho 0.1.6\n", fs::perms(0755));
  write_file(root / kInstallMarkerPath, "lumenote-desktop\n");
  // Only the top folder changes hands; the old files in it stay root's. If the new files end up
  // with 65534, the owner must have come from the folder and not from the files they replace.
  ASSERT_EQ(::chown(root.c_str(), 65534, 65534), 0);
  const std::string platform = own_platform("portable");
  const auto release = signed_file(pack_release(scratch.path(), "0.2.0"),
                                   "timestamp:1\tfile:x\tversion:0.2.0\tplatform:" + platform);
  const ApplySettings settings = apply_settings(root / "bin" / "lumenote-desktop");

  struct Case {
    std::string what;
    std::vector<std::string> arguments;
    std::string error;
  };
  // In the first case the signature claims version 0.2.0 and the right platform but was made over
  // the 0.2.1 archive, so only the check against the archive's bytes can refuse it.
  const Case refusals[] = {
      {"a signature of another archive", {release.path.string(), signed_file(pack_release(scratch.path(), "0.2.1"),
                                                                             "version:0.2.0\tplatform:" + platform)
                                                                     .signature,
                                          "0.2.0"},
       "The signature verification failed"},
      {"no archive", {(scratch.path() / "gone").string(), release.signature, "0.2.0"},
       std::string(kUnreadableArchive)},
      {"too few arguments", {release.path.string(), release.signature},
       "usage: --apply-update ARCHIVE SIGNATURE VERSION"},
  };
  for (const auto& c : refusals) {
    SCOPED_TRACE(c.what);
    const auto done = apply_update(c.arguments, settings);
    ASSERT_FALSE(done);
    EXPECT_EQ(done.error(), c.error);
    // A refusal must leave the installed program as it was, which is checked after each case.
    EXPECT_EQ(read_file(root / "bin" / "lumenote-desktop"), "#!/bin/sh\necho 0.1.6\n");
  }

  // Platform keys after the version, as earlier clients passed them, change nothing.
  const std::vector<std::string> arguments = {release.path.string(), release.signature, "0.2.0", "linux-other"};
  const auto done = apply_update(arguments, settings);
  ASSERT_TRUE(done) << done.error();
  EXPECT_EQ(read_file(root / "bin" / "lumenote-desktop"), "#!/bin/sh\necho 0.2.0\n");
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    struct stat info {};
    // lstat reports on a link itself, so a link with the wrong owner would not hide behind its
    // target.
    ASSERT_EQ(::lstat(entry.path().c_str(), &info), 0);
    EXPECT_EQ(info.st_uid, 65534U) << entry.path();
    EXPECT_EQ(info.st_gid, 65534U) << entry.path();
  }
  // The install has a parent folder of its own, apart from the packed releases, so any staging or
  // backup folder left beside it would show up here.
  std::vector<std::string> beside;
  for (const auto& entry : fs::directory_iterator(root.parent_path())) beside.push_back(entry.path().filename());
  EXPECT_EQ(beside, std::vector<std::string>{"lumenote-desktop"});

  // A folder without the marker is never replaced, whatever is signed.
  fs::remove(root / kInstallMarkerPath);
  // These arguments succeeded a moment ago and the settings still name 0.1.6 as installed, so the
  // missing marker is the only thing that changed.
  const auto unmarked = apply_update(arguments, settings);
  ASSERT_FALSE(unmarked);
  EXPECT_EQ(unmarked.error(), kExtractPathFailure);
}

// A copy the package manager installed is updated by the package manager, in a scratch root
// with a package database of its own (never this machine's).
TEST(ApplyUpdate, APackageManagersCopyIsUpdatedByThePackageManager) {
  SKIP_UNLESS_ROOT("dpkg installs as root");
  if (::access("/usr/bin/dpkg", X_OK) != 0 || ::access("/usr/bin/dpkg-deb", X_OK) != 0) {
    GTEST_SKIP() << "dpkg and dpkg-deb are needed";
  }
  const Scratch scratch;
  const fs::path system = scratch.path() / "system";
  const fs::path database = system / "var" / "lib" / "dpkg";
  // The database starts out with these folders and an empty status file, which to dpkg means that
  // nothing is installed.
  for (const char* folder : {"info", "updates", "triggers"}) fs::create_directories(database / folder);
  write_file(database / "status", "");
  write_file(database / "available", "");
  // Builds a package that installs under /opt of the target root. It works on any architecture and
  // has no maintainer scripts, so the scratch root needs no shell or other programs.
  const auto make_deb = [&](const std::string& version) {
    const fs::path package = scratch.path() / ("pkg-" + version);
    write_file(package / "DEBIAN" / "control", "Package: lumenote-desktop\nVersion: " + version +
                                                   "-1\nArchitecture: all\nMaintainer: t <t@example.com>\n"
                                                   "Description: test\n");
    write_file(package / "opt/lumenote-desktop/bin/lumenote-desktop", "echo " + version + "\n", fs::perms(0755));
    write_file(package / "opt/lumenote-desktop" / kInstallMarkerPath, "lumenote-desktop\n");
    const fs::path deb = scratch.path() / ("lumenote-desktop_" + version + "-1_all.deb");
    // Records the packed files as root's, whoever owns them in the staging folder.
    run("dpkg-deb --root-owner-group --build '" + package.string() + "' '" + deb.string() + "' >/dev/null");
    return deb;
  };
  // The list ends in --, so a package path added after it cannot be taken for an option.
  const std::vector<std::string> dpkg = {"/usr/bin/dpkg", "--root=" + system.string(), "--force-not-root",
                                         "--log=/dev/null", "-i", "--"};
  // Puts 0.1.6 in place first, so the update finds a copy that the package database knows.
  run(dpkg[0] + " " + dpkg[1] + " --log=/dev/null -i '" + make_deb("0.1.6").string() + "' >/dev/null");
  const auto release =
      signed_file(make_deb("0.2.0"), "timestamp:1\tfile:x\tversion:0.2.0\tplatform:" + own_platform("deb"));

  // As dpkg-query answers for the scratch root.
  ApplySettings settings = apply_settings("/opt/lumenote-desktop/bin/lumenote-desktop");
  // The executable is given as /opt/..., the path recorded in the package database, without the
  // scratch folder in front; the query therefore has to use the same scratch root.
  settings.dpkg_query = {"/usr/bin/dpkg-query", "--root=" + system.string()};
  settings.dpkg_install = dpkg;
  const auto done =
      apply_update(std::vector<std::string>{release.path.string(), release.signature, "0.2.0"}, settings);
  ASSERT_TRUE(done) << done.error();
  EXPECT_EQ(read_file(system / "opt/lumenote-desktop/bin/lumenote-desktop"), "echo 0.2.0\n");
  // The status file shows that dpkg made the change. Copying the files alone would give the right
  // program but leave 0.1.6-1 recorded.
  const std::string status = read_file(database / "status");
  EXPECT_NE(status.find("Package: lumenote-desktop\nStatus: install ok installed"), std::string::npos) << status;
  EXPECT_NE(status.find("Version: 0.2.0-1"), std::string::npos) << status;

  // An archive meant for a portable install is not pushed past the package manager.
  const auto portable = signed_file(pack_release(scratch.path(), "0.3.0"),
                                    "timestamp:1\tfile:x\tversion:0.3.0\tplatform:" + own_platform("portable"));
  // The archive is validly signed and 0.3.0 is newer than the installed version, so the platform
  // is what is left to refuse it.
  const auto refused =
      apply_update(std::vector<std::string>{portable.path.string(), portable.signature, "0.3.0"}, settings);
  ASSERT_FALSE(refused);
  const UpdaterPlatform here = this_platform();
  const std::string machine = here.os + "-" + here.arch;
  // The message names the signed platform first and then the accepted keys, from the specific -deb
  // one to the general one.
  EXPECT_EQ(refused.error(), "The update is signed for platform " + machine + "-portable, but this client needs " +
                                 machine + "-deb or " + machine);
  EXPECT_EQ(read_file(system / "opt/lumenote-desktop/bin/lumenote-desktop"), "echo 0.2.0\n");
}

}  // namespace
}  // namespace lumenote::updater
