// The real client under X against loopback services: the window, the embedded page, the page
// bridge with its access check, web data persistence and the start-up failures.
#include <gtest/gtest.h>

#include <algorithm>

#include "e2e/harness.h"

namespace lumenote::e2e {
namespace {

using nlohmann::json;

using ShellE2E = E2ETest;

const json kRuntimeInfo = {{"ok", {{"desktop", true}, {"version", "0.1.6"}}}};

json refused(const std::string& name) { return {{"err", "Command " + name + " not allowed by ACL"}}; }

TEST_F(ShellE2E, TheServicePageIsAnsweredAndWhatIsNotGrantedIsRefused) {
  services.set_page("/login", scenario_page(R"JS(
    const results = {};
    results.href = location.href;
    results.runtime = await call('desktop_runtime_info');
    results.runtimeWithArgs = await call('desktop_runtime_info', { anything: [1, 2] });
    results.setTitle = await call('plugin:window|set_title', { value: 'changed' });
    results.close = await call('plugin:window|close');
    results.caseDiffers = await call('Desktop_runtime_info');
    results.missingArg = await call('read_dropped_image', {});
    results.bytesPayload = await call('read_dropped_image', new Uint8Array([1, 2, 3]));
    // Asynchronous commands run as tasks; several at once all settle.
    results.parallel = await Promise.all([1, 2, 3].map((i) => call('extract_xiaohongshu_note', { input: 'x' + i })));
    // A raw message with a wrong key is dropped: the shell never answers it.
    results.wrongKey = await new Promise((resolve) => {
      document.addEventListener('lumenote-test:raw-reply', (e) => resolve(e.detail), { once: true });
      document.dispatchEvent(new CustomEvent('lumenote-test:raw', {
        detail: ['wrong', 'x', location.href, JSON.stringify({ cmd: 'desktop_runtime_info', args: {} })].join('\n') }));
    });
    // So is one with the key's own length and one byte changed; the unchanged key is answered.
    results.keyed = {};
    for (const where of ['none', 'first', 'middle', 'last']) {
      results.keyed[where] = await new Promise((resolve) => {
        document.addEventListener('lumenote-test:raw-reply', (e) => resolve(e.detail), { once: true });
        document.dispatchEvent(new CustomEvent('lumenote-test:raw-with-key', {
          detail: [where, 'x', location.href, JSON.stringify({ cmd: 'desktop_runtime_info', args: {} })].join('\n') }));
      });
    }
    results.title = document.title;
    await report(results);
  )JS"));
  client.start();
  auto report = expect_report();
  EXPECT_EQ(report["href"], start_address());
  EXPECT_EQ(report["runtime"], kRuntimeInfo);
  EXPECT_EQ(report["runtimeWithArgs"], kRuntimeInfo);
  EXPECT_EQ(report["setTitle"], refused("plugin:window|set_title"));
  EXPECT_EQ(report["close"], refused("plugin:window|close"));
  EXPECT_EQ(report["caseDiffers"], refused("Desktop_runtime_info"));
  EXPECT_EQ(report["missingArg"],
            json({{"err", "invalid args `path` for command `read_dropped_image`: command "
                          "read_dropped_image missing required key path"}}));
  EXPECT_EQ(report["bytesPayload"],
            json({{"err", "invalid args `path` for command `read_dropped_image`: command "
                          "read_dropped_image expected a value for key path but the IPC call "
                          "used a bytes payload"}}));
  ASSERT_EQ(report["parallel"].size(), 3U);
  for (const auto& outcome : report["parallel"]) EXPECT_TRUE(outcome.contains("err")) << outcome;
  EXPECT_EQ(report["wrongKey"], "undefined");
  // An answered call's reply is its value's JSON text.
  const auto reply_to = [&report](const char* where) {
    const json& reply = report["keyed"][where];
    return reply.is_string() && reply != "undefined" ? json::parse(reply.get<std::string>(), nullptr, false) : reply;
  };
  const std::pair<const char*, json> keyed[] = {
      {"none", kRuntimeInfo["ok"]},
      {"first", "undefined"},
      {"middle", "undefined"},
      {"last", "undefined"},
  };
  for (const auto& [where, answer] : keyed) {
    EXPECT_EQ(reply_to(where), answer) << "the key with a byte changed at: " << where << "; its reply: "
                                       << report["keyed"][where];
  }

  // The refused set_title left the window's title alone.
  const auto windows = client.windows();
  ASSERT_EQ(windows.size(), 1U);
  EXPECT_EQ(run_command("xdotool getwindowname " + windows[0]), "青禾小红书AI生图");
}

TEST_F(ShellE2E, PagesOfOtherOriginsAndFramesAreRefused) {
  const std::string plain_same_host = "http://127.0.0.1:" + std::to_string(kPlainPort);
  const std::string other_host = "https://localhost:" + std::to_string(kServicePort);
  // The bridge goes only into pages that could pass the check; with it everywhere (a test build
  // switch), the check refuses them.
  const auto probe = [](const std::string& label, const std::string& next) {
    return scenario_page("await report({ label: '" + label + "', href: location.href, bridge: typeof window.lumenote," +
                         " runtime: window.lumenote ? await call('desktop_runtime_info') : null });" +
                         (next.empty() ? "" : "location.href = '" + next + "';"));
  };
  // The service page embeds a frame of another origin, then walks to the other pages.
  services.set_page("/login", scenario_page(R"JS(
    await report({ label: 'service', runtime: await call('desktop_runtime_info') });
    window.addEventListener('message', () => { location.href = ')JS" + plain_same_host + R"JS(/plain'; });
    const frame = document.createElement('iframe');
    frame.src = ')JS" + other_host + R"JS(/frame';
    document.body.appendChild(frame);
  )JS"));
  services.set_page("/frame", scenario_page(R"JS(
    let parentDocument = false;
    try { parentDocument = !!parent.document.body; } catch (e) {}
    const handler = !!(window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.lumenote);
    await report({ label: 'frame', bridge: typeof window.lumenote, handler, parentDocument });
    parent.postMessage('done', '*');
  )JS"));
  services.set_page("/plain", probe("plain http on the service host", other_host + "/other"));
  services.set_page("/other", probe("another host", ""));
  for (const bool bridge_everywhere : {false, true}) {
    SCOPED_TRACE(bridge_everywhere ? "bridge in every page" : "bridge where it can be used");
    client.start(bridge_everywhere ? std::vector<std::string>{"LUMENOTE_TEST_BRIDGE_IN_EVERY_DOCUMENT=1"}
                                   : std::vector<std::string>{});
    EXPECT_EQ(expect_report()["runtime"], kRuntimeInfo);
    auto frame = expect_report();
    EXPECT_EQ(frame["label"], "frame");
    EXPECT_EQ(frame["bridge"], "undefined");  // the bridge exists in the top frame only
    EXPECT_EQ(frame["handler"], false);
    EXPECT_EQ(frame["parentDocument"], false);
    for (const char* label : {"plain http on the service host", "another host"}) {
      auto report = expect_report();
      EXPECT_EQ(report["label"], label);
      if (bridge_everywhere) {
        EXPECT_EQ(report["runtime"], refused("desktop_runtime_info")) << report;
      } else {
        EXPECT_EQ(report["bridge"], "undefined") << report;
      }
    }
    client.stop();
  }
}

TEST_F(ShellE2E, TheOwnSchemeServesTheEmbeddedPageWhichForwardsToTheStartAddress) {
  services.set_pages("/login", {scenario_page("location.href = 'lumenote://localhost/any/path?x=1';"),
                                scenario_page("await report({ arrived: location.href });")});
  client.start();
  // The embedded page's beacon comes first: the page cannot forward itself before the service
  // has it (the test probe holds its load until then).
  const auto own = expect_report();
  ASSERT_TRUE(own.is_object() && own.contains("ownPage")) << own.dump();
  const auto arrived = expect_report();
  ASSERT_TRUE(arrived.is_object() && arrived.contains("arrived")) << arrived.dump();
  // The embedded page is one of the shell's own pages, so its call is answered.
  EXPECT_EQ(own["ownPage"], "lumenote://localhost/any/path?x=1");
  EXPECT_EQ(own["reply"], R"(v{"desktop":true,"version":"0.1.6"})");
  EXPECT_EQ(arrived["arrived"], start_address());
}

TEST_F(ShellE2E, TheWindowOpensAt1200By820AndStopsAt980By680) {
  // The listener is in place before the first report, so the test's resize cannot come first.
  services.set_page("/login", scenario_page(R"JS(
    window.addEventListener('resize', () => report({ width: innerWidth, height: innerHeight }));
    await report({ width: innerWidth, height: innerHeight });
  )JS"));
  client.start();
  auto first = expect_report();
  EXPECT_EQ(first, json({{"width", 1200}, {"height", 820}}));
  const auto windows = client.windows();
  ASSERT_EQ(windows.size(), 1U);
  run_command("xdotool windowsize " + windows[0] + " 600 400");
  auto shrunk = expect_report();
  EXPECT_EQ(shrunk, json({{"width", 980}, {"height", 680}}));
}

TEST_F(ShellE2E, CookiesAndStorageSurviveARestart) {
  services.set_pages("/login", {scenario_page(R"JS(
      document.cookie = 'session=kept; Max-Age=86400; Secure; SameSite=Lax';
      localStorage.setItem('draft', '小红书草稿');
      await report({ stored: true });
    )JS"),
                                scenario_page(R"JS(
      await report({ cookie: document.cookie, draft: localStorage.getItem('draft') });
    )JS")});
  client.start();
  EXPECT_EQ(expect_report()["stored"], true);
  EXPECT_EQ(client.stop(), 0);
  client.start();
  EXPECT_EQ(expect_report(), json({{"cookie", "session=kept"}, {"draft", "小红书草稿"}}));
}

TEST_F(ShellE2E, AStartAddressThatCannotBeLoadedShowsARetryPage) {
  services.stop_https();
  services.set_page("/login", scenario_page("await report({ arrived: location.href });"));
  // What the button does alone: the window's own tries (recovery_e2e_test.cpp) are off.
  client.start({"LUMENOTE_TEST_NO_RECONNECT=1"});
  // The test build's probe reports the failure page (to the plain server, as the service is
  // away) and puts the keyboard focus on its button; nothing presses it but the test.
  EXPECT_EQ(expect_report(), json({{"heading", "无法连接到青禾小红书AI生图"}, {"button", "重试"}, {"focused", "retry"}}));
  services.start_https();
  // The page waits for the user: with the service back, nothing loads until the button is
  // pressed (a page that retried on its own would report its arrival here).
  const auto early = services.next_report(3s);
  EXPECT_FALSE(early.has_value()) << *early;
  const auto windows = client.windows();
  ASSERT_EQ(windows.size(), 1U);
  run_command("xdotool windowfocus --sync " + windows[0] + " key --clearmodifiers Return");
  EXPECT_EQ(expect_report()["arrived"], start_address());
  const auto requests = services.requests();
  EXPECT_EQ(std::count(requests.begin(), requests.end(), "/login?desktop=1&fresh=0.1.6"), 1)
      << "the start address was loaded again without the button";
}

// The running window comes forward: it is raised and takes the keyboard focus back from the
// window the user went on to, and its page sees the focus return.
TEST_F(ShellE2E, ASecondStartBringsTheRunningWindowForwardInsteadOfOpeningAnother) {
  services.set_page("/login", scenario_page(R"JS(
    addEventListener('blur', () => report({ focus: false }));
    addEventListener('focus', () => report({ focus: true }));
    await report({ loaded: true, focused: document.hasFocus() });
  )JS"));
  client.start();
  EXPECT_EQ(expect_report(), json({{"loaded", true}, {"focused", true}}));
  const auto windows = client.windows();
  ASSERT_EQ(windows.size(), 1U);
  EXPECT_EQ(run_command("xdotool getwindowfocus"), windows[0]);

  DragSource elsewhere({}, home.path());
  const auto other = elsewhere.window();
  ASSERT_FALSE(other.empty());
  run_command("xdotool windowfocus --sync " + other);
  EXPECT_EQ(expect_report(), json({{"focus", false}}));

  Client second(home.path());
  second.start();
  EXPECT_EQ(second.wait_exit(20s), 0) << second.output();
  EXPECT_EQ(expect_report(), json({{"focus", true}}));
  EXPECT_EQ(run_command("xdotool getwindowfocus"), windows[0]);
  EXPECT_EQ(client.windows().size(), 1U);
  EXPECT_FALSE(client.wait_exit(0s).has_value());  // the first client still runs
}

TEST_F(ShellE2E, NoDisplayEndsStartUpWithCode101) {
  client.start({"DISPLAY", "WAYLAND_DISPLAY"});
  EXPECT_EQ(client.wait_exit(30s), 101);
  EXPECT_NE(client.output().find("failed to run lumenote desktop shell: cannot open display"),
            std::string::npos)
      << client.output();
}

}  // namespace
}  // namespace lumenote::e2e
