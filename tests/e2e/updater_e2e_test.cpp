// The page's update check: the client asks the loopback service for this platform's release
// manifest and the page gets the result (or the message), its record held by handle.
#include <gtest/gtest.h>

#include <unistd.h>

#include <fstream>

#include "e2e/harness.h"
#include "support/loopback_servers.h"

namespace lumenote::e2e {
namespace {

using nlohmann::json;

using UpdaterE2E = E2ETest;
namespace fs = std::filesystem;

const fs::path kKeys = fs::path(LUMENOTE_TEST_DATA_DIR) / "keys";

// An update archive of `program` in the install layout, under one top-level folder, and the
// manifest's signature value for it (the minisign file made with the tests' key, in base64).
struct SignedArchive {
  std::string bytes;
  std::string signature;
};

SignedArchive pack_release(const fs::path& work, const fs::path& program) {
  const auto top = work / "stage" / "lumenote-desktop-0.2.0";
  fs::create_directories(top / "bin");
  fs::create_directories(top / "share" / "doc");
  fs::copy_file(program, top / "bin" / "lumenote-desktop", fs::copy_options::overwrite_existing);
  std::ofstream(top / "share" / "doc" / "release.txt") << "0.2.0\n";
  const auto archive = work / "update.tar.gz";
  // A failed step fails the test here, not later as a puzzling install or signature error.
  for (const auto& step : {"tar -czf '" + archive.string() + "' -C '" + (work / "stage").string() +
                               "' lumenote-desktop-0.2.0 2>&1",
                           "minisign -S -s '" + (kKeys / "test.key").string() + "' -m '" + archive.string() +
                               "' -t 'lumenote 0.2.0' </dev/null 2>&1"}) {
    const auto run = run_command_status(step);
    EXPECT_EQ(run.status, 0) << step << "\n" << run.output;
  }
  const auto signature = run_command_status("base64 -w0 '" + archive.string() + ".minisig'");
  EXPECT_EQ(signature.status, 0) << "no signature beside " << archive;
  return {testing::read_file(archive), signature.output};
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
  client.start();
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

// The whole loop: an installed 0.1.6 checks, downloads with progress, installs and restarts
// into 0.2.0 from the same place.
TEST_F(UpdaterE2E, TheInstalledClientUpdatesItselfAndRestartsAsTheNewRelease) {
  const std::string arch = run_command("uname -m");
  const auto root = home.path() / "apps" / "lumenote";
  fs::create_directories(root / "bin");
  fs::copy_file(LUMENOTE_E2E_CLIENT, root / "bin" / "lumenote-desktop");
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
  EXPECT_EQ(expect_report()["restart"], json({{"ok", nullptr}}));
  EXPECT_EQ(installed.wait_exit(30s), 0) << installed.output();
  // The relaunched program at the same path is the new release.
  EXPECT_EQ(expect_report(120s)["after"], json({{"ok", {{"desktop", true}, {"version", "0.2.0"}}}}));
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
  client.start();
  const auto report = expect_report(120s);
  EXPECT_EQ(report["badSignature"], json({{"err", "The signature verification failed"}}));
  EXPECT_EQ(report["missing"], json({{"err", "`Download request failed with status: 404 Not Found`"}}));
}

// An installed folder the user may not change: the install asks for the administrator through
// pkexec, which has no one to ask here and fails like a cancelled prompt. The client runs as
// the unprivileged user "nobody" (as root it could change any folder).
TEST_F(UpdaterE2E, AnUnwritableInstallFailsLikeACancelledPromptAndKeepsTheApp) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to hand the data home to uid 65534 and run the client as it";
  const std::string arch = run_command("uname -m");
  // nobody reaches the data home and owns what the client writes there.
  fs::permissions(home.path(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                   fs::perms::others_read | fs::perms::others_exec);
  for (const char* folder : {"data", "cache", "config"}) fs::create_directories(home.path() / folder);
  run_command("chown -R 65534:65534 '" + (home.path() / "data").string() + "' '" +
              (home.path() / "cache").string() + "' '" + (home.path() / "config").string() + "'");
  // The installed app belongs to root: nobody may run it but not move it.
  const auto root = home.path() / "apps" / "lumenote";
  fs::create_directories(root / "bin");
  fs::copy_file(LUMENOTE_E2E_CLIENT, root / "bin" / "lumenote-desktop");
  run_command("chmod -R a+rX '" + (home.path() / "apps").string() + "'");
  const auto launcher = home.path() / "as-nobody.sh";
  // Root's HOME and X authority file are out of nobody's reach; the display needs neither.
  std::ofstream(launcher) << "#!/bin/sh\nexec env -u XAUTHORITY HOME='" << home.path().string()
                          << "' setpriv --reuid=65534 --regid=65534 --clear-groups '"
                          << (root / "bin" / "lumenote-desktop").string() << "' \"$@\"\n";
  fs::permissions(launcher, fs::perms::owner_all | fs::perms::others_read | fs::perms::others_exec);

  const auto release = pack_release(home.path() / "release", LUMENOTE_E2E_NEXT_CLIENT);
  services.set_page("/downloads/latest-linux-" + arch + ".json",
                    json({{"version", "0.2.0"},
                          {"url", service_origin() + "/downloads/lumenote-0.2.0.tar.gz"},
                          {"signature", release.signature}})
                        .dump());
  services.set_page("/downloads/lumenote-0.2.0.tar.gz", release.bytes);
  services.set_page("/login", scenario_page(R"JS(
      const update = await call('plugin:updater|check', {});
      const onEvent = new window.lumenote.Channel(() => {});
      await report({ update, installed: await call('plugin:updater|download_and_install', { rid: update.ok.rid, onEvent }) });
    )JS"));
  Client unprivileged(home.path(), launcher.string());
  unprivileged.start();
  const auto report = expect_report(120s);
  ASSERT_TRUE(report.is_object()) << unprivileged.output();
  EXPECT_EQ(report["update"]["ok"]["version"], "0.2.0") << report.dump();
  EXPECT_EQ(report["installed"], json({{"err", "Failed to move the new app into place"}}));
  EXPECT_EQ(testing::read_file(root / "bin" / "lumenote-desktop"), testing::read_file(LUMENOTE_E2E_CLIENT));
  for (const auto& entry : fs::directory_iterator(fs::temp_directory_path())) {
    const auto name = entry.path().filename().string();
    EXPECT_FALSE(name.starts_with("lumenote-update-") && fs::exists(entry.path() / "bin")) << entry.path();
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
