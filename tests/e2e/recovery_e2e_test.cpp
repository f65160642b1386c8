// What the window does when the browser engine under its page fails in daily use: the web
// process killed or over its memory limit, hung, the network process gone, the service away.
#include <signal.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>

#include "e2e/harness.h"
#include "support/loopback_servers.h"

namespace lumenote::e2e {
namespace {

using nlohmann::json;
using testing::http_response;
using testing::RecordedRequest;
using testing::ResponseStream;

class RecoveryE2E : public E2ETest {
 protected:
  // The client's web processes (bounded wait: the first starts with the page). A page of
  // another origin gets a process of its own, and the last one may be kept for going back.
  std::vector<pid_t> web_processes() {
    for (int i = 0; i < 200; ++i) {
      if (auto found = client.engine_processes("WebKitWebProces"); !found.empty()) return found;
      std::this_thread::sleep_for(50ms);
    }
    ADD_FAILURE() << "no web process; client output:\n" << client.output();
    return {};
  }

  void signal_web_processes(int signal_number) {
    for (const auto pid : web_processes()) ASSERT_EQ(::kill(pid, signal_number), 0) << pid;
  }

  // Ends the web processes as the kernel's out-of-memory killer or a crash would, and waits
  // until they are gone (so the next one found is a replacement). A process still starting is
  // let finish first: WebKitGTK ends the whole client when one dies before it has told its
  // process id (readPIDFromPeer), which is WebKit's to mend, not the window's.
  void kill_web_process() {
    std::vector<pid_t> killed;
    for (int i = 0; i < 200; ++i) {
      killed = web_processes();
      if (std::all_of(killed.begin(), killed.end(), [](pid_t pid) { return process_age(pid) >= 1s; })) break;
      std::this_thread::sleep_for(50ms);
    }
    ASSERT_FALSE(killed.empty());
    for (const auto pid : killed) ASSERT_EQ(::kill(pid, SIGKILL), 0) << pid;
    for (int i = 0; i < 200; ++i) {
      const auto found = client.engine_processes("WebKitWebProces");
      if (std::none_of(killed.begin(), killed.end(), [&](pid_t pid) {
            return std::find(found.begin(), found.end(), pid) != found.end();
          })) {
        return;
      }
      std::this_thread::sleep_for(20ms);
    }
    FAIL() << "a killed web process is still there";
  }

  // A key press on the page, as a user who types on.
  void type_on_page() {
    const auto windows = client.windows();
    ASSERT_EQ(windows.size(), 1U);
    run_command("xdotool windowfocus --sync " + windows[0] + " key --clearmodifiers x");
  }

  // A mouse click on the page.
  void click_page() {
    const auto windows = client.windows();
    ASSERT_EQ(windows.size(), 1U);
    run_command("xdotool mousemove --window " + windows[0] + " 600 500 click 1");
  }

  // With LUMENOTE_E2E_SCREENSHOTS set to a folder, what the user sees goes there (the pictures
  // in docs/ come from such a run). Only then does the test give the window a second to paint:
  // nothing is checked on the picture.
  static void save_screenshot(const std::string& name) {
    if (const char* folder = std::getenv("LUMENOTE_E2E_SCREENSHOTS")) {
      std::this_thread::sleep_for(1s);
      run_command("import -window root -crop 1212x878+0+0 '" + std::string(folder) + "/" + name + "'");
    }
  }

  std::size_t count_requests(const std::string& target) {
    const auto requests = services.requests();
    return static_cast<std::size_t>(std::count(requests.begin(), requests.end(), target));
  }
};

// Reports each load of the page (its address), then whether it was restored and why.
const std::string kRestoredReport = R"JS(
  const restored = new Promise((resolve) => window.lumenote.listen('window:page-restored', (m) => resolve(m.payload)));
  await report({ loaded: location.href, restored: await Promise.race([restored, new Promise((r) => setTimeout(() => r(null), 1500))]),
                 info: await call('desktop_runtime_info') });
)JS";

TEST_F(RecoveryE2E, AKilledWebProcessGivesThePageBackAndTellsItWhichCallsWereCutOff) {
  // A note read the test holds in flight while the web process dies.
  std::mutex mutex;
  std::condition_variable changed;
  bool note_asked = false;
  bool release = false;
  testing::TlsTestServer notes(
      testing::notes_tls_dir() / "server.pem", testing::notes_tls_dir() / "server.key",
      [&](const RecordedRequest&, ResponseStream& out) {
        std::unique_lock lock(mutex);
        note_asked = true;
        changed.notify_all();
        changed.wait_for(lock, 30s, [&] { return release; });
        out.write(http_response(200, "<html><head><title>t</title></head></html>"));
      },
      LUMENOTE_TEST_NOTE_PORT);
  services.set_page("/login", scenario_page(R"JS(
    // The page moves on within the service before it is lost: that address is reloaded.
    history.replaceState(null, '', '/editor?draft=7');
    await window.lumenote.listen('note:saved', () => {});
    call('extract_xiaohongshu_note', { input: 'https://xhslink.com/a/held' });
    await report({ ready: location.href });
  )JS"));
  services.set_page("/editor", scenario_page(kRestoredReport));
  client.start();
  EXPECT_EQ(expect_report(), json({{"ready", service_origin() + "/editor?draft=7"}}));
  {
    std::unique_lock lock(mutex);
    ASSERT_TRUE(changed.wait_for(lock, 30s, [&] { return note_asked; })) << "the note read never started";
  }

  kill_web_process();
  const auto restored = expect_report(10s);
  {
    const std::lock_guard lock(mutex);
    release = true;
  }
  changed.notify_all();
  EXPECT_EQ(restored, json({{"loaded", service_origin() + "/editor?draft=7"},
                            {"restored",
                             {{"reason", "crashed"},
                              {"interrupted",
                               {{{"cmd", "extract_xiaohongshu_note"},
                                 {"error", "the page stopped before the call was answered"}}}}}},
                            {"info", {{"ok", {{"desktop", true}, {"version", "0.1.6"}}}}}}));
  EXPECT_TRUE(client.wait_for_output("page lost (crashed); reloading " + service_origin() + "/editor?draft=7", 5s));
  // The lost document's listeners went with it: the reloaded one made the only one.
  EXPECT_TRUE(client.wait_for_output("document committed; event listeners kept: 0", 5s, 2));
}

TEST_F(RecoveryE2E, AForeignPageLostIsReplacedByTheStartPage) {
  services.set_page("/login", scenario_page(R"JS(
    await report({ loaded: location.href });
    // A link the service opened in the window: a page of another origin, without the bridge.
    location.href = 'https://localhost:' + location.port + '/elsewhere';
  )JS"));
  services.set_page("/elsewhere", "<!DOCTYPE html><p>foreign</p><script>fetch('https://127.0.0.1:' + "
                                  "location.port + '/report', {method: 'POST', body: JSON.stringify({foreign: true})});"
                                  "</script>");
  client.start();
  EXPECT_EQ(expect_report(), json({{"loaded", start_address()}}));
  EXPECT_EQ(expect_report(), json({{"foreign", true}}));
  services.set_page("/login", scenario_page(R"JS(await report({ loaded: location.href });)JS"));
  kill_web_process();
  EXPECT_EQ(expect_report(10s), json({{"loaded", start_address()}}));
  EXPECT_EQ(count_requests("/elsewhere"), 1U);
}

TEST_F(RecoveryE2E, ThreeLossesInAMinuteShowTheFailurePageAndItsRetryLoadsThePageAgain) {
  services.set_page("/login", scenario_page(R"JS(await report({ loaded: true });)JS"));
  client.start();
  EXPECT_EQ(expect_report(), json({{"loaded", true}}));
  for (int loss = 1; loss <= 2; ++loss) {
    kill_web_process();
    EXPECT_EQ(expect_report(10s), json({{"loaded", true}})) << "loss " << loss;
  }
  kill_web_process();
  // The test build's probe reports the failure page and focuses its button.
  EXPECT_EQ(expect_report(10s), json({{"heading", "青禾小红书AI生图的页面意外停止了"}, {"button", "重试"}, {"focused", "retry"}}));
  EXPECT_TRUE(client.wait_for_output("page lost (crashed); stopped reloading", 5s));
  EXPECT_TRUE(client.wait_for_output("failure page shown; the page kept stopping", 5s));
  save_screenshot("failure-page-stopped.png");
  const auto windows = client.windows();
  ASSERT_EQ(windows.size(), 1U);
  run_command("xdotool windowfocus --sync " + windows[0] + " key --clearmodifiers Return");
  EXPECT_EQ(expect_report(), json({{"loaded", true}}));
  EXPECT_EQ(count_requests("/login?desktop=1&fresh=0.1.6"), 4U);
}

TEST_F(RecoveryE2E, APageOverItsMemoryLimitIsEndedAndRestored) {
  services.set_pages("/login", {scenario_page(R"JS(
    await report({ leaking: true });
    const kept = [];
    // 32 MiB every 20 ms, each page of it touched, up to 4 GiB: far past the test's limit.
    const grow = () => {
      if (kept.length >= 128) return;
      const block = new Uint8Array(32 * 1024 * 1024);
      for (let i = 0; i < block.length; i += 4096) block[i] = 1;
      kept.push(block);
      setTimeout(grow, 20);
    };
    grow();
  )JS"),
                                scenario_page(kRestoredReport)});
  client.start({"LUMENOTE_TEST_MEMORY_LIMIT_MB=600"});
  EXPECT_EQ(expect_report(), json({{"leaking", true}}));
  const auto restored = expect_report(60s);
  // The window ended it, by the process's own memory, not WebKit by its measure.
  EXPECT_TRUE(client.wait_for_output("MiB, over its limit of 600 MiB: ended", 1s)) << client.output();
  EXPECT_EQ(client.output().find("Unable to shrink memory footprint"), std::string::npos);
  EXPECT_EQ(restored["restored"], json({{"reason", "memory-limit"}, {"interrupted", json::array()}})) << restored;
  EXPECT_EQ(restored["info"], json({{"ok", {{"desktop", true}, {"version", "0.1.6"}}}}));
}

// Where the page is when its web process stops answering: loaded, or still loading (an image
// it waits for is held back by the services for up to 30 s), which must neither bring the
// notice while the process answers nor keep it away once the process does not.
class HungWebProcessE2E : public RecoveryE2E, public ::testing::WithParamInterface<bool> {};

TEST_P(HungWebProcessE2E, GetsANoticeThatGoesAwayWhenItAnswersAgain) {
  const bool still_loading = GetParam();
  services.set_page("/login", scenario_page(std::string(still_loading ? R"JS(
    const held = new Image();
    held.src = '/hold?token=never';
    document.body.append(held);
  )JS" : R"JS(
    if (document.readyState !== 'complete') await new Promise((resolve) => addEventListener('load', resolve));
  )JS") + R"JS(
    addEventListener('keydown', (e) => report({ key: e.key }));
    await report({ loaded: true });
  )JS"));
  client.start();
  EXPECT_EQ(expect_report(), json({{"loaded", true}}));
  if (still_loading) {
    // Slow to load is not hung: the window asks the process while the page loads, and the
    // process answers.
    ASSERT_TRUE(client.wait_for_output("the page answered the window's question while it loads", 20s));
    ASSERT_EQ(client.output().find("notice shown"), std::string::npos) << client.output();
  }
  signal_web_processes(SIGSTOP);
  // Nobody touches the page: the window finds out by itself.
  const bool shown = client.wait_for_output("notice shown: the page is not responding", 20s);
  // For the picture in docs/: the notice once it has slid in.
  if (shown && !still_loading && std::getenv("LUMENOTE_E2E_SCREENSHOTS") != nullptr &&
      client.wait_for_output("notice reload button at ", 10s)) {
    save_screenshot("notice-not-responding.png");
  }
  signal_web_processes(SIGCONT);
  EXPECT_TRUE(client.wait_for_output("notice hidden", 20s));
  // The same page goes on: it was never reloaded, and it takes the user's keys again.
  type_on_page();
  EXPECT_EQ(expect_report(), json({{"key", "x"}}));
  EXPECT_EQ(count_requests("/login?desktop=1&fresh=0.1.6"), 1U);
}

INSTANTIATE_TEST_SUITE_P(Page, HungWebProcessE2E, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return std::string(info.param ? "WhileItsPageStillLoads" : "OnceItsPageLoaded");
                         });

TEST_F(RecoveryE2E, ReloadOnTheNoticeEndsTheHungProcessAndRestoresThePage) {
  services.set_pages("/login", {scenario_page(R"JS(await report({ loaded: true });)JS"),
                                scenario_page(kRestoredReport)});
  client.start();
  EXPECT_EQ(expect_report(), json({{"loaded", true}}));
  signal_web_processes(SIGSTOP);
  ASSERT_TRUE(client.wait_for_output("notice shown: the page is not responding", 20s));
  const auto windows = client.windows();
  ASSERT_EQ(windows.size(), 1U);
  // The test build says where the button is once the notice has slid in.
  ASSERT_TRUE(client.wait_for_output("notice reload button at ", 10s));
  const auto output = client.output();
  const auto at = output.find("notice reload button at ") + std::string("notice reload button at ").size();
  const auto where = output.substr(at, output.find('\n', at) - at);
  const auto comma = where.find(',');
  run_command("xdotool mousemove --window " + windows[0] + " " + where.substr(0, comma) + " " +
              where.substr(comma + 1) + " click 1");

  const auto restored = expect_report(20s);
  EXPECT_EQ(restored["restored"], json({{"reason", "unresponsive"}, {"interrupted", json::array()}})) << restored;
  EXPECT_TRUE(client.wait_for_output("page lost (unresponsive); reloading " + start_address(), 5s));
  signal_web_processes(SIGCONT);  // the new process, and the old one in case it was not ended
}

TEST_F(RecoveryE2E, WithoutTheNetworkProcessThePageIsReloadedAndTheClientsOwnServicesStillWork) {
  testing::TlsTestServer notes(
      testing::notes_tls_dir() / "server.pem", testing::notes_tls_dir() / "server.key",
      [&](const RecordedRequest&, ResponseStream& out) {
        out.write(http_response(200, "<!doctype html><html><head><meta property=\"og:title\" content=\"标题 - 小红书\">"
                                     "<meta name=\"description\" content=\"正文\"></head></html>"));
      },
      LUMENOTE_TEST_NOTE_PORT);
  const std::string arch = run_command("uname -m");
  services.set_page("/downloads/latest-custom-" + arch + ".json",
                    R"({"version":"0.1.6","url":"https://127.0.0.1/a.tar.gz","signature":"s"})");
  services.set_pages("/login", {scenario_page(R"JS(await report({ loaded: 1 });)JS"),
                                scenario_page(R"JS(
    const restored = await new Promise((resolve) => window.lumenote.listen('window:page-restored', (m) => resolve(m.payload)));
    await report({
      loaded: 2,
      restored,
      note: await call('extract_xiaohongshu_note', { input: 'https://www.xiaohongshu.com/explore/1' }),
      update: await call('plugin:updater|check', { target: 'custom' }),
    });
  )JS")});
  // Installed, so that the updater has an install to check for.
  Client installed(home.path(), install_client(home.path() / "apps" / "lumenote").string());
  installed.start();
  EXPECT_EQ(expect_report(), json({{"loaded", 1}}));
  const auto network = installed.engine_processes("WebKitNetworkP");
  ASSERT_EQ(network.size(), 1U) << installed.output();
  ASSERT_EQ(::kill(network[0], SIGKILL), 0);
  // The page's connections went with the process, and WebKit can drop the page's next
  // navigation without a word (internallyFailedLoad): the window reloads the page, on a network
  // process WebKit starts again. The note read and the update check do not use it at all: the
  // client fetches them itself.
  const auto report = expect_report(20s);
  EXPECT_EQ(report, json({{"loaded", 2},
                          {"restored", {{"reason", "network-process"}, {"interrupted", json::array()}}},
                          {"note", {{"ok", {{"source_url", "https://www.xiaohongshu.com/explore/1"}, {"title", "标题"},
                                            {"body", "正文"}, {"hashtags", json::array()}}}}},
                          {"update", {{"ok", nullptr}}}})) << installed.output();
  EXPECT_EQ(count_requests("/downloads/latest-custom-" + arch + ".json"), 1U);
  EXPECT_TRUE(installed.wait_for_output("page lost (network-process); reloading " + start_address(), 1s));
  const auto again = installed.engine_processes("WebKitNetworkP");
  ASSERT_EQ(again.size(), 1U);
  EXPECT_NE(again[0], network[0]);
}

TEST_F(RecoveryE2E, TheFailurePageLoadsTheServiceByItselfOnceItAnswersAgain) {
  services.stop_https();
  services.set_page("/login", scenario_page("await report({ arrived: location.href });"));
  client.start();
  EXPECT_EQ(expect_report(), json({{"heading", "无法连接到青禾小红书AI生图"}, {"button", "重试"}, {"focused", "retry"}}));
  EXPECT_TRUE(client.wait_for_output("failure page shown; trying again in 5 s", 5s));
  save_screenshot("failure-page-unreachable.png");
  // Still away at the first try: the failure page comes back and waits longer.
  EXPECT_EQ(expect_report(20s)["heading"], "无法连接到青禾小红书AI生图");
  EXPECT_TRUE(client.wait_for_output("failure page shown; trying again in 10 s", 5s));
  services.start_https();
  EXPECT_EQ(expect_report(30s), json({{"arrived", start_address()}}));
  EXPECT_TRUE(client.wait_for_output("trying " + start_address() + " again", 1s, 2));
}

}  // namespace
}  // namespace lumenote::e2e
