// The page's update check: the client asks the loopback service for this platform's release
// manifest and the page gets the result (or the message), its record held by handle.
#include <gtest/gtest.h>

#include "e2e/harness.h"

namespace lumenote::e2e {
namespace {

using nlohmann::json;

using UpdaterE2E = E2ETest;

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
