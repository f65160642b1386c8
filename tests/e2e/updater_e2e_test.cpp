// The page's update check: the client asks the loopback service for this platform's release
// manifest and the page gets the result (or the message), its record held by handle.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <thread>

#include "e2e/harness.h"
#include "support/loopback_servers.h"
#include "support/release_signing.h"

namespace lumenote::e2e {
namespace {

using nlohmann::json;

using UpdaterE2E = E2ETest;
namespace fs = std::filesystem;

// A group id of neither root nor the user the unprivileged client runs as (nobody, 65534),
// which no account needs to name.
constexpr gid_t kThirdGroup = 4242;

// An update archive of `program` in the install layout, under one top-level folder, and the
// manifest's signature value for it (the minisign file made with the tests' key, in base64).
struct SignedArchive {
  std::string bytes;
  std::string signature;
};

// Signed as release 0.2.0 for this machine's portable installs unless another trusted comment
// is given.
SignedArchive pack_release(const fs::path& work, const fs::path& program, std::string comment = "") {
  const auto top = work / "stage" / "lumenote-desktop-0.2.0";
  fs::create_directories(top / "bin");
  fs::create_directories(top / "share" / "doc");
  install_client(top, program);
  std::ofstream(top / "share" / "doc" / "release.txt") << "0.2.0\n";
  const auto archive = work / "update.tar.gz";
  // A failed step fails the test here, not later as a puzzling install or signature error.
  const std::string pack =
      "tar -czf '" + archive.string() + "' -C '" + (work / "stage").string() + "' lumenote-desktop-0.2.0 2>&1";
  const auto run = run_command_status(pack);
  EXPECT_EQ(run.status, 0) << pack << "\n" << run.output;
  const std::string bytes = testing::read_file(archive);
  if (comment.empty()) comment = testing::release_comment("0.2.0", "linux-" + run_command("uname -m") + "-portable");
  std::ofstream(work / "update.tar.gz.minisig", std::ios::binary) << testing::minisign_tool_signature(bytes, comment);
  const auto signature = run_command_status("base64 -w0 '" + archive.string() + ".minisig'");
  EXPECT_EQ(signature.status, 0) << "no signature beside " << archive;
  return {bytes, signature.output};
}

TEST_F(UpdaterE2E, TheServicePageChecksForAnUpdateAndReleasesTheRecord) {
  const std::string arch = run_command("uname -m");
  services.set_page("/downloads/latest-linux-" + arch + ".json",
                    R"({"version":"v0.2.0","notes":"更快的出图","pub_date":"2026-12-01T09:00:00+08:00",)"
                    R"("platforms":{"linux-)" + arch + R"(-portable":{"url":")" + service_origin() +
                        R"(/downloads/lumenote-0.2.0.tar.gz","signature":"c2ln"}}})");
  services.set_page("/downloads/latest-custom-" + arch + ".json",
                    R"({"version":"0.1.6","url":"https://127.0.0.1/a.tar.gz","signature":"s"})");
  services.set_page("/login", scenario_page(R"JS(
    const update = await call('plugin:updater|check', { headers: [['X-Channel', 'stable']] });
    const same = await call('plugin:updater|check', { target: 'custom' });
    const missing = await call('plugin:updater|check', { target: 'gone' });
    const badHeader = await call('plugin:updater|check', { headers: [['X Channel', 'stable']] });
    const closed = await call('plugin:resources|close', { rid: update.ok.rid });
    const closedAgain = await call('plugin:resources|close', { rid: update.ok.rid });
    await report({ update, same, missing, badHeader, closed, closedAgain });
  )JS"));
  Client installed(home.path(), install_client(home.path() / "apps" / "lumenote").string());
  installed.start();
  const auto report = expect_report();
  const json expected_raw = {
      {"notes", "更快的出图"},
      {"platforms",
       {{"linux-" + arch + "-portable",
         {{"signature", "c2ln"}, {"url", service_origin() + "/downloads/lumenote-0.2.0.tar.gz"}}}}},
      {"pub_date", "2026-12-01T09:00:00+08:00"},
      {"version", "v0.2.0"}};
  ASSERT_TRUE(report["update"].contains("ok")) << report.dump();
  const auto& update = report["update"]["ok"];
  EXPECT_TRUE(update["rid"].is_number_unsigned());
  EXPECT_EQ(update["currentVersion"], "0.1.6");
  EXPECT_EQ(update["version"], "0.2.0");
  EXPECT_EQ(update["date"], "2026-12-01T09:00:00+08:00");
  EXPECT_EQ(update["body"], "更快的出图");
  EXPECT_EQ(update["rawJson"], expected_raw);
  EXPECT_EQ(report["same"], json({{"ok", nullptr}}));
  EXPECT_EQ(report["missing"], json({{"err", "Could not fetch a valid release JSON from the remote"}}));
  EXPECT_EQ(report["badHeader"], json({{"err", "invalid HTTP header name"}}));
  EXPECT_EQ(report["closed"], json({{"ok", nullptr}}));
  EXPECT_TRUE(report["closedAgain"].contains("err"));
  const auto requests = services.requests();
  EXPECT_NE(std::find(requests.begin(), requests.end(), "/downloads/latest-linux-" + arch + ".json"),
            requests.end());
}

// A copy the package manager installed asks for the .deb's entry. dpkg is asked (here a
// stand-in for dpkg-query that lists the program) by the first check, never during start-up,
// once for the run, and in an environment of the client's own making.
TEST_F(UpdaterE2E, DpkgIsAskedWhoInstalledTheProgramOnTheFirstCheckOnly) {
  const std::string arch = run_command("uname -m");
  services.set_page("/downloads/latest-linux-" + arch + ".json",
                    R"({"version":"0.2.0","platforms":{"linux-)" + arch + R"(-deb":{"url":")" + service_origin() +
                        R"(/downloads/lumenote-desktop_0.2.0-1.deb","signature":"c2ln"}}})");
  services.set_page("/login", scenario_page(R"JS(
    await report({ loaded: true });
    while (!(await fetch('/go')).ok) await new Promise((resolve) => setTimeout(resolve, 20));
    const first = await call('plugin:updater|check', {});
    const second = await call('plugin:updater|check', {});
    await report({ first, second });
  )JS"));
  const auto program = fs::canonical(install_client(home.path() / "opt" / "lumenote-desktop"));
  const auto asked = home.path() / "dpkg-query-asked";
  const auto stand_in = home.path() / "dpkg-query";
  std::ofstream(stand_in) << "#!/bin/sh\n{ printf '%s\\n' \"$@\"; env | grep -v '^PWD=' | sort; } >> '"
                          << asked.string() << "'\nprintf '/.\\n%s\\n' '" << program.string() << "'\n";
  fs::permissions(stand_in, fs::perms(0755));
  Client installed(home.path(), program.string());
  installed.start({"LUMENOTE_TEST_DPKG_QUERY=" + stand_in.string(), "DPKG_ADMINDIR=/elsewhere"});
  EXPECT_EQ(expect_report(), json({{"loaded", true}}));
  EXPECT_FALSE(fs::exists(asked)) << "dpkg-query ran before the page asked for an update";
  services.set_page("/go", "go");
  const auto report = expect_report();
  EXPECT_EQ(report["first"]["ok"]["version"], "0.2.0") << report.dump();
  EXPECT_EQ(report["second"]["ok"]["version"], "0.2.0") << report.dump();
  EXPECT_EQ(testing::read_file(asked), "-L\nlumenote-desktop\nLC_ALL=C\nPATH=/usr/sbin:/usr/bin:/sbin:/bin\n");
}

// The whole loop: an installed 0.1.6 checks, downloads with progress, installs and restarts
// into 0.2.0 from the same place.
TEST_F(UpdaterE2E, TheInstalledClientUpdatesItselfAndRestartsAsTheNewRelease) {
  const std::string arch = run_command("uname -m");
  const auto root = home.path() / "apps" / "lumenote";
  install_client(root);
  const auto release = pack_release(home.path() / "release", LUMENOTE_E2E_NEXT_CLIENT);
  services.set_page("/downloads/latest-linux-" + arch + ".json",
                    json({{"version", "0.2.0"},
                          {"platforms",
                           {{"linux-" + arch + "-portable",
                             {{"url", service_origin() + "/downloads/lumenote-0.2.0.tar.gz"},
                              {"signature", release.signature}}}}}})
                        .dump());
  services.set_page("/downloads/lumenote-0.2.0.tar.gz", release.bytes);
  services.set_pages("/login", {scenario_page(R"JS(
      const update = await call('plugin:updater|check', {});
      const events = [];
      const onEvent = new window.lumenote.Channel((message) => events.push(message));
      const bytes = await call('plugin:updater|download', { rid: update.ok.rid, onEvent });
      const installed = await call('plugin:updater|install', { updateRid: update.ok.rid, bytesRid: bytes.ok });
      const bytesAgain = await call('plugin:updater|install', { updateRid: update.ok.rid, bytesRid: bytes.ok });
      await report({ update, events, bytes, installed, bytesAgain });
      await report({ restart: await call('plugin:process|restart') });
    )JS"),
                                scenario_page(R"JS(
      await report({ after: await call('desktop_runtime_info') });
    )JS")});
  Client installed(home.path(), (root / "bin" / "lumenote-desktop").string());
  installed.start();
  const auto report = expect_report(120s);
  ASSERT_EQ(report["update"]["ok"]["version"], "0.2.0") << report.dump();
  const auto& events = report["events"];
  ASSERT_GE(events.size(), 3U) << events.dump();
  EXPECT_EQ(events.front(), json({{"event", "Started"}, {"data", {{"contentLength", release.bytes.size()}}}}));
  EXPECT_EQ(events.back(), json({{"event", "Finished"}}));
  std::size_t received = 0;
  for (std::size_t i = 1; i + 1 < events.size(); ++i) {
    EXPECT_EQ(events[i]["event"], "Progress");
    received += events[i]["data"]["chunkLength"].get<std::size_t>();
  }
  EXPECT_EQ(received, release.bytes.size());
  EXPECT_EQ(report["installed"], json({{"ok", nullptr}}));
  EXPECT_EQ(report["bytesAgain"],
            json({{"err", "The resource id " + std::to_string(report["bytes"]["ok"].get<int>()) + " is invalid."}}));
  EXPECT_EQ(installed.wait_exit(30s), 0) << installed.output();
  // The page's report of the restart's answer may not get out before the process ends.
  auto after = expect_report(120s);
  if (after.contains("restart")) {
    EXPECT_EQ(after["restart"], json({{"ok", nullptr}}));
    after = expect_report(120s);
  }
  // The relaunched program at the same path is the new release.
  EXPECT_EQ(after["after"], json({{"ok", {{"desktop", true}, {"version", "0.2.0"}}}}));
  end_clients_of(home.path());
  EXPECT_EQ(testing::read_file(root / "bin" / "lumenote-desktop"), testing::read_file(LUMENOTE_E2E_NEXT_CLIENT));
  EXPECT_TRUE(fs::exists(root / "share" / "doc" / "release.txt"));
  for (const auto& entry : fs::directory_iterator(root.parent_path())) {
    EXPECT_EQ(entry.path(), root) << "left behind: " << entry.path();
  }
}

TEST_F(UpdaterE2E, ABadSignatureOrAMissingArchiveInstallsNothing) {
  const std::string arch = run_command("uname -m");
  const auto release = pack_release(home.path() / "release", LUMENOTE_E2E_NEXT_CLIENT);
  const auto other_signature = pack_release(home.path() / "other", LUMENOTE_E2E_CLIENT).signature;
  services.set_page("/downloads/latest-linux-" + arch + ".json",
                    json({{"version", "0.2.0"},
                          {"platforms",
                           {{"linux-" + arch + "-portable",
                             {{"url", service_origin() + "/downloads/lumenote-0.2.0.tar.gz"}, {"signature", other_signature}}},
                            {"gone", {{"url", service_origin() + "/downloads/missing.tar.gz"}, {"signature", release.signature}}}}}})
                        .dump());
  services.set_page("/downloads/latest-gone-" + arch + ".json",
                    json({{"version", "0.2.0"},
                          {"platforms",
                           {{"gone", {{"url", service_origin() + "/downloads/missing.tar.gz"}, {"signature", release.signature}}}}}})
                        .dump());
  services.set_page("/downloads/lumenote-0.2.0.tar.gz", release.bytes);
  services.set_page("/login", scenario_page(R"JS(
      const onEvent = new window.lumenote.Channel(() => {});
      const tampered = await call('plugin:updater|check', {});
      const badSignature = await call('plugin:updater|download_and_install', { rid: tampered.ok.rid, onEvent });
      const gone = await call('plugin:updater|check', { target: 'gone' });
      const missing = await call('plugin:updater|download', { rid: gone.ok.rid, onEvent });
      await report({ badSignature, missing });
    )JS"));
  Client installed(home.path(), install_client(home.path() / "apps" / "lumenote").string());
  installed.start();
  const auto report = expect_report(120s);
  EXPECT_EQ(report["badSignature"], json({{"err", "The signature verification failed"}}));
  EXPECT_EQ(report["missing"], json({{"err", "`Download request failed with status: 404 Not Found`"}}));
}

// Lets the unprivileged user "nobody" use `home`'s data folders, and gives a launcher that runs
// `program` as nobody. Root's HOME and X authority file are out of nobody's reach; the display
// needs neither.
fs::path nobody_launcher(const fs::path& home, const fs::path& program) {
  fs::permissions(home, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                            fs::perms::others_read | fs::perms::others_exec);
  for (const char* folder : {"data", "cache", "config"}) fs::create_directories(home / folder);
  run_command("chown -R 65534:65534 '" + (home / "data").string() + "' '" + (home / "cache").string() + "' '" +
              (home / "config").string() + "'");
  const auto launcher = home / "as-nobody.sh";
  std::ofstream(launcher) << "#!/bin/sh\nexec env -u XAUTHORITY HOME='" << home.string()
                          << "' setpriv --reuid=65534 --regid=65534 --clear-groups '" << program.string()
                          << "' \"$@\"\n";
  fs::permissions(launcher, fs::perms::owner_all | fs::perms::others_read | fs::perms::others_exec);
  return launcher;
}

// A single-platform manifest for 0.2.0 that points at `release`, and the archive itself.
void serve_single_release(Services& services, const SignedArchive& release) {
  services.set_page("/downloads/latest-linux-" + run_command("uname -m") + ".json",
                    json({{"version", "0.2.0"},
                          {"url", service_origin() + "/downloads/lumenote-0.2.0.tar.gz"},
                          {"signature", release.signature}})
                        .dump());
  services.set_page("/downloads/lumenote-0.2.0.tar.gz", release.bytes);
}

// An installed folder the user may not change: the install asks for the administrator through
// pkexec, which has no one to ask here and fails like a cancelled prompt. The client runs as
// the unprivileged user "nobody" (as root it could change any folder).
TEST_F(UpdaterE2E, AnUnwritableInstallFailsLikeACancelledPromptAndKeepsTheApp) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to hand the data home to uid 65534 and run the client as it";
  // The installed app belongs to root: nobody may run it but not move it.
  const auto root = home.path() / "apps" / "lumenote";
  install_client(root);
  run_command("chmod -R a+rX '" + (home.path() / "apps").string() + "'");
  const auto launcher = nobody_launcher(home.path(), root / "bin" / "lumenote-desktop");
  serve_single_release(services, pack_release(home.path() / "release", LUMENOTE_E2E_NEXT_CLIENT));
  services.set_page("/login", scenario_page(R"JS(
      const update = await call('plugin:updater|check', {});
      const onEvent = new window.lumenote.Channel(() => {});
      await report({ update, installed: await call('plugin:updater|download_and_install', { rid: update.ok.rid, onEvent }) });
    )JS"));
  // A temporary folder of the client's own, where it stages the archive for the administrator
  // step, so what another test leaves in /tmp is not taken for this one's.
  const auto temp = home.path() / "tmp";
  fs::create_directories(temp);
  run_command("chown 65534:65534 '" + temp.string() + "' && chmod 0700 '" + temp.string() + "'");
  Client unprivileged(home.path(), launcher.string());
  unprivileged.start({"TMPDIR=" + temp.string()});
  const auto report = expect_report(120s);
  ASSERT_TRUE(report.is_object()) << unprivileged.output();
  EXPECT_EQ(report["update"]["ok"]["version"], "0.2.0") << report.dump();
  EXPECT_EQ(report["installed"], json({{"err", "Failed to move the new app into place"}}));
  EXPECT_EQ(testing::read_file(root / "bin" / "lumenote-desktop"), testing::read_file(LUMENOTE_E2E_CLIENT));
  // Nothing is left where the update went through: the staged archive's folder in the temporary
  // folder, and the install folder's parent, where an install unpacks and keeps its backup.
  for (const auto& entry : fs::directory_iterator(temp)) {
    EXPECT_FALSE(entry.path().filename().string().starts_with("lumenote-update-")) << "left behind: " << entry.path();
  }
  for (const auto& entry : fs::directory_iterator(root.parent_path())) {
    EXPECT_EQ(entry.path(), root) << "left behind: " << entry.path();
  }
}

// The user's own install folder inside a parent only root may change (/opt/lumenote made and
// handed over by an administrator): the folder itself cannot be renamed, its entries can, so
// the update goes in place entry by entry with no password prompt at all.
TEST_F(UpdaterE2E, TheUsersFolderInARootOwnedParentUpdatesWithoutAPrompt) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root: the parent belongs to root, the client runs as nobody";
  const auto root = home.path() / "apps" / "lumenote";
  const auto program = install_client(root);
  run_command("chmod -R a+rX '" + (home.path() / "apps").string() + "' && chown -R 65534:65534 '" + root.string() + "'");
  const auto launcher = nobody_launcher(home.path(), program);
  serve_single_release(services, pack_release(home.path() / "release", LUMENOTE_E2E_NEXT_CLIENT));
  services.set_page("/login", scenario_page(R"JS(
      const update = await call('plugin:updater|check', {});
      const onEvent = new window.lumenote.Channel(() => {});
      await report({ update, installed: await call('plugin:updater|download_and_install', { rid: update.ok.rid, onEvent }) });
    )JS"));
  const auto asked = home.path() / "administrator-asked";
  const auto admin = home.path() / "fake-pkexec";
  std::ofstream(admin) << "#!/bin/sh\ntouch '" << asked.string() << "'\nexit 126\n";
  fs::permissions(admin, fs::perms(0755));
  Client unprivileged(home.path(), launcher.string());
  unprivileged.start({"LUMENOTE_TEST_ADMIN_PROGRAM=" + admin.string()});
  const auto report = expect_report(120s);
  ASSERT_TRUE(report.is_object()) << unprivileged.output();
  EXPECT_EQ(report["update"]["ok"]["version"], "0.2.0") << report.dump();
  EXPECT_EQ(report["installed"], json({{"ok", nullptr}})) << unprivileged.output();
  EXPECT_FALSE(fs::exists(asked));
  EXPECT_EQ(testing::read_file(program), testing::read_file(LUMENOTE_E2E_NEXT_CLIENT));
  EXPECT_TRUE(fs::exists(root / "share" / "doc" / "release.txt"));
  for (const auto& entry : fs::directory_iterator(root)) {
    EXPECT_FALSE(entry.path().filename().string().starts_with(".lumenote-update-")) << "left behind: " << entry.path();
  }
}

std::string shell_word(const std::string& text) {
  std::string quoted = "'";
  for (const char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

// Stands in for pkexec with no one to ask: the stand-in (run by the client as nobody) hands its
// command to this broker, which runs it as root, as pkexec would after a password, and hands
// back the exit status. `during_prompt` runs first, while the "prompt" is up.
class FakePkexec {
 public:
  explicit FakePkexec(const fs::path& folder) : folder_(folder) {
    fs::create_directories(folder_);
    fs::permissions(folder_, fs::perms::all | fs::perms::sticky_bit);
    program_ = folder_ / "pkexec";
    std::ofstream(program_) << "#!/bin/sh\n"
                            << "dir=" << shell_word(folder_.string()) << "\n"
                            << "printf '%s\\0' \"$@\" > \"$dir/new.$$\" && mv \"$dir/new.$$\" \"$dir/request.$$\"\n"
                            << "while [ ! -f \"$dir/status.$$\" ]; do sleep 0.05; done\n"
                            << "exit \"$(cat \"$dir/status.$$\")\"\n";
    fs::permissions(program_, fs::perms(0755));
  }

  [[nodiscard]] const fs::path& program() const { return program_; }

  // Serves up to `count` requests within two minutes, recording their arguments.
  void serve(int count, const std::function<void(int, const std::vector<std::string>&)>& during_prompt) {
    thread_ = std::jthread([this, count, during_prompt](std::stop_token stop) {
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
      for (int served = 0; served < count && !stop.stop_requested() && std::chrono::steady_clock::now() < deadline;) {
        std::optional<fs::path> found;
        for (const auto& entry : fs::directory_iterator(folder_)) {
          if (entry.path().filename().string().starts_with("request.")) found = entry.path();
        }
        if (!found) {
          std::this_thread::sleep_for(std::chrono::milliseconds(50));
          continue;
        }
        const fs::path request = *found;
        const std::string pid = request.extension().string().substr(1);
        std::vector<std::string> arguments;
        std::ifstream in(request, std::ios::binary);
        for (std::string argument; std::getline(in, argument, '\0');) arguments.push_back(argument);
        fs::remove(request);
        during_prompt(served, arguments);
        std::ofstream(folder_ / "log", std::ios::app) << "call " << served << ": " << arguments.size() << " arguments, "
                                                      << (arguments.size() > 2 ? arguments[2] : "") << "\n";
        std::string command = "env -i PKEXEC_UID=65534 PATH=/usr/bin:/bin";
        for (const auto& argument : arguments) command += " " + shell_word(argument);
        const int status = std::system((command + " >>" + shell_word((folder_ / "log").string()) + " 2>&1").c_str());
        std::ofstream(folder_ / "status.tmp") << (WIFEXITED(status) ? WEXITSTATUS(status) : 1);
        fs::rename(folder_ / "status.tmp", folder_ / ("status." + pid));
        calls_.push_back(arguments);
        ++served;
      }
    });
  }
  void wait() {
    if (thread_.joinable()) thread_.join();
  }
  [[nodiscard]] const std::vector<std::vector<std::string>>& calls() const { return calls_; }
  [[nodiscard]] std::string log() const { return testing::read_file(folder_ / "log"); }

 private:
  fs::path folder_;
  fs::path program_;
  std::vector<std::vector<std::string>> calls_;
  std::jthread thread_;
};

// A root-owned install that the user "nobody" runs: the installed program itself, run as root
// through (a stand-in for) pkexec, verifies and installs the update. A process of the same user
// that swaps the staged archive for another signed release while the prompt is up gets nothing
// installed; left alone, the update lands with the install folder's owner. The staged archive
// sits in a temporary folder on another file system (/dev/shm), which no longer matters.
TEST_F(UpdaterE2E, ARootOwnedInstallIsUpdatedByTheInstalledProgramAsAdministrator) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root: the client runs as nobody, the stand-in for pkexec as root";
  const auto root = home.path() / "apps" / "lumenote";
  install_client(root);
  run_command("chmod -R a+rX '" + (home.path() / "apps").string() + "'");
  // The install folder belongs to root (the administrator step runs only a program whose
  // folders all do) and to a group of neither root nor the user, so files left with the
  // installing root's ids, or given the user's, show.
  const gid_t install_group = kThirdGroup;
  ASSERT_EQ(::chown(root.c_str(), 0, install_group), 0) << root;
  const auto launcher = nobody_launcher(home.path(), root / "bin" / "lumenote-desktop");
  const auto release = pack_release(home.path() / "release", LUMENOTE_E2E_NEXT_CLIENT);
  const auto other = pack_release(home.path() / "other", LUMENOTE_E2E_CLIENT);
  std::ofstream(home.path() / "other.tar.gz", std::ios::binary) << other.bytes;
  serve_single_release(services, release);
  services.set_page("/login", scenario_page(R"JS(
      const update = await call('plugin:updater|check', {});
      const onEvent = new window.lumenote.Channel(() => {});
      const tampered = await call('plugin:updater|download_and_install', { rid: update.ok.rid, onEvent });
      const installed = await call('plugin:updater|download_and_install', { rid: update.ok.rid, onEvent });
      await report({ update, tampered, installed });
    )JS"));
  const std::string shm = run_command("mktemp -d /dev/shm/lumenote-e2e-XXXXXX");
  run_command("chmod 1777 '" + shm + "'");
  FakePkexec pkexec(home.path() / "pkexec");
  std::vector<std::string> staged_before_root_read;
  pkexec.serve(2, [&](int call, const std::vector<std::string>& arguments) {
    if (call != 0 || arguments.size() < 3) return;
    // The same user rewrites the staged archive with another validly signed archive.
    run_command("setpriv --reuid=65534 --regid=65534 --clear-groups sh -c " +
                shell_word("cat " + shell_word((home.path() / "other.tar.gz").string()) + " > " +
                           shell_word(arguments[2])) +
                " 2>&1; echo rewritten");
    staged_before_root_read.push_back(testing::read_file(arguments[2]) == other.bytes ? "other" : "unchanged");
  });
  Client unprivileged(home.path(), launcher.string());
  unprivileged.start({"LUMENOTE_TEST_ADMIN_PROGRAM=" + pkexec.program().string(), "TMPDIR=" + shm});
  const auto report = expect_report(120s);
  pkexec.wait();
  // The staged archive's private folder is gone with each try.
  std::vector<std::string> staged_left;
  for (const auto& entry : fs::directory_iterator(shm)) {
    if (entry.path().filename().string().starts_with("lumenote-update-")) staged_left.push_back(entry.path());
  }
  run_command("rm -rf '" + shm + "'");
  EXPECT_EQ(staged_left, std::vector<std::string>{});
  ASSERT_FALSE(staged_before_root_read.empty()) << pkexec.log();
  ASSERT_TRUE(report.is_object()) << unprivileged.output();
  EXPECT_EQ(report["update"]["ok"]["version"], "0.2.0") << report.dump();
  EXPECT_EQ(staged_before_root_read, std::vector<std::string>{"other"});
  EXPECT_EQ(report["tampered"], json({{"err", "Failed to move the new app into place"}})) << pkexec.log();
  EXPECT_NE(pkexec.log().find("The signature verification failed"), std::string::npos) << pkexec.log();
  EXPECT_EQ(report["installed"], json({{"ok", nullptr}})) << pkexec.log();
  ASSERT_EQ(pkexec.calls().size(), 2U);
  const auto& call = pkexec.calls().front();
  ASSERT_EQ(call.size(), 5U);
  EXPECT_EQ(call[0], (root / "bin" / "lumenote-desktop").string());
  EXPECT_EQ(call[1], "--apply-update");
  EXPECT_TRUE(call[2].starts_with(shm + "/")) << call[2];
  EXPECT_EQ(call[4], "0.2.0");
  EXPECT_EQ(testing::read_file(root / "bin" / "lumenote-desktop"), testing::read_file(LUMENOTE_E2E_NEXT_CLIENT));
  std::vector<fs::path> new_app = {root};
  for (const auto& entry : fs::recursive_directory_iterator(root)) new_app.push_back(entry.path());
  for (const auto& path : new_app) {
    struct stat info {};
    ASSERT_EQ(::lstat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_uid, 0U) << path;
    EXPECT_EQ(info.st_gid, install_group) << path;
  }
  for (const auto& entry : fs::directory_iterator(root.parent_path())) {
    EXPECT_EQ(entry.path(), root) << "left behind: " << entry.path();
  }
}

// The apply-update mode as a same-user process can start it: one password prompt, identical
// to a real update's, runs the root-owned program with arguments of the caller's choosing.
// None of them makes root install an older release, another architecture's, or one whose
// signature names no release, nor open anything but a regular file of the caller, nor tell
// whether a root-only path exists. Left alone, the right release installs.
TEST_F(UpdaterE2E, TheRootModeInstallsOnlyWhatItDecidesForItself) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root: the install belongs to root, the caller is nobody";
  const std::string arch = run_command("uname -m");
  const std::string other_arch = arch == "x86_64" ? "aarch64" : "x86_64";
  const auto root = home.path() / "apps" / "lumenote";
  const auto program = install_client(root);
  run_command("chmod -R a+rX '" + (home.path() / "apps").string() + "'");
  // The caller's own private folder, as the unprivileged client stages the archive.
  const auto staged = home.path() / "staged";
  fs::create_directories(staged);
  run_command("chown 65534:65534 '" + staged.string() + "' && chmod 0700 '" + staged.string() + "'");
  const auto stage = [&](const std::string& name, const SignedArchive& release) {
    std::ofstream(staged / name, std::ios::binary) << release.bytes;
    run_command("chown 65534:65534 '" + (staged / name).string() + "'");
    return (staged / name).string();
  };
  const auto comment = [](const std::string& version, const std::string& platform) {
    return testing::release_comment(version, platform);
  };
  const auto release = pack_release(home.path() / "release", LUMENOTE_E2E_NEXT_CLIENT);
  const auto older = pack_release(home.path() / "older", LUMENOTE_E2E_CLIENT, comment("0.1.5", "linux-" + arch + "-portable"));
  const auto foreign = pack_release(home.path() / "foreign", LUMENOTE_E2E_NEXT_CLIENT,
                                    comment("0.2.0", "linux-" + other_arch + "-portable"));
  const auto unnamed = pack_release(home.path() / "unnamed", LUMENOTE_E2E_NEXT_CLIENT, "lumenote 9.9.9");
  ASSERT_EQ(::mkfifo((staged / "fifo").c_str(), 0600), 0);
  run_command("chown 65534:65534 '" + (staged / "fifo").string() + "'");

  struct Case {
    std::string what;
    std::vector<std::string> arguments;  // after --apply-update
    std::string message;
  };
  const std::string not_newer = "The update is signed as version 0.1.5, which is not newer than the installed version 0.1.6";
  const std::string unreadable = "cannot read the update archive";
  const Case cases[] = {
      {"an older release signed as such", {stage("older", older), older.signature, "0.1.5", "linux-" + arch + "-portable"},
       not_newer},
      {"another architecture's release, its platform named by the caller",
       {stage("foreign", foreign), foreign.signature, "0.2.0", "linux-" + other_arch + "-portable"},
       "The update is signed for platform linux-" + other_arch + "-portable, but this client needs linux-" + arch +
           "-portable or linux-" + arch},
      {"a signature naming no release, offered as 9.9.9", {stage("unnamed", unnamed), unnamed.signature, "9.9.9",
                                                           "linux-" + arch + "-portable"},
       "The update is signed without the version and platform it was released for, so it cannot be tied to a release"},
      {"a device", {"/dev/zero", release.signature, "0.2.0"}, unreadable},
      {"a FIFO", {(staged / "fifo").string(), release.signature, "0.2.0"}, unreadable},
      {"a root-only file that exists", {"/etc/shadow", release.signature, "0.2.0"}, unreadable},
      {"a root-only file that does not", {"/etc/no-such-file", release.signature, "0.2.0"}, unreadable},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::string command = "env -i PKEXEC_UID=65534 PATH=/usr/bin:/bin " + shell_word(program.string()) + " --apply-update";
    for (const auto& argument : c.arguments) command += " " + shell_word(argument);
    const auto run = run_command_status("timeout 60 " + command + " 2>&1");
    EXPECT_EQ(run.status, 1) << run.output;
    EXPECT_EQ(run.output, c.message);
    EXPECT_EQ(testing::read_file(program), testing::read_file(LUMENOTE_E2E_CLIENT));
  }
  const auto installed = run_command_status("env -i PKEXEC_UID=65534 PATH=/usr/bin:/bin " + shell_word(program.string()) +
                                            " --apply-update " + shell_word(stage("release", release)) + " " +
                                            shell_word(release.signature) + " 0.2.0 2>&1");
  EXPECT_EQ(installed.status, 0) << installed.output;
  EXPECT_EQ(testing::read_file(program), testing::read_file(LUMENOTE_E2E_NEXT_CLIENT));
}

// Quit while a download hangs (a server that never answers): the process is gone at once and
// nothing is installed, where it once lived on until the connection gave up.
TEST_F(UpdaterE2E, QuittingDuringAStalledDownloadEndsTheProcessAndInstallsNothing) {
  const std::string arch = run_command("uname -m");
  const auto root = home.path() / "apps" / "lumenote";
  const auto program = install_client(root);
  const lumenote::testing::SilentServer silent;
  const auto release = pack_release(home.path() / "release", LUMENOTE_E2E_NEXT_CLIENT);
  services.set_page("/downloads/latest-linux-" + arch + ".json",
                    json({{"version", "0.2.0"},
                          {"url", "https://127.0.0.1:" + std::to_string(silent.port()) + "/lumenote-0.2.0.tar.gz"},
                          {"signature", release.signature}})
                        .dump());
  services.set_page("/login", scenario_page(R"JS(
      const update = await call('plugin:updater|check', {});
      const onEvent = new window.lumenote.Channel(() => {});
      call('plugin:updater|download_and_install', { rid: update.ok.rid, onEvent });
      await report({ update });
    )JS"));
  Client installed(home.path(), program.string());
  installed.start();
  const auto report = expect_report(60s);
  ASSERT_EQ(report["update"]["ok"]["version"], "0.2.0") << report.dump();
  // The quit comes once the download waits on the silent server, never before it began.
  ASSERT_TRUE(silent.wait_for_accepted(1, 60s)) << "the download never reached the server\n" << installed.output();
  const auto asked = std::chrono::steady_clock::now();
  const int status = installed.stop();
  const auto took = std::chrono::steady_clock::now() - asked;
  RecordProperty("quit_ms", static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(took).count()));
  EXPECT_EQ(status, 0) << installed.output();
  EXPECT_LT(took, 2s) << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms";
  EXPECT_EQ(testing::read_file(program), testing::read_file(LUMENOTE_E2E_CLIENT));
  for (const auto& entry : fs::directory_iterator(root.parent_path())) {
    EXPECT_EQ(entry.path(), root) << "left behind: " << entry.path();
  }
}

TEST_F(UpdaterE2E, ABuildWithAPlainHttpUpdateServerRefusesToStart) {
  Client insecure(home.path(), LUMENOTE_E2E_INSECURE_UPDATER_CLIENT);
  insecure.start();
  const auto status = insecure.wait_exit(60s);
  ASSERT_TRUE(status.has_value());
  EXPECT_NE(*status, 0);
  EXPECT_NE(insecure.output().find("The configured updater endpoint must use a secure protocol like `https`."),
            std::string::npos)
      << insecure.output();
}

}  // namespace
}  // namespace lumenote::e2e
