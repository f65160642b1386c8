// The built-in services as the hosted page meets them: every granted name reaches its
// service, what is not granted is refused, events travel, and restart brings the client back.
#include <gtest/gtest.h>

#include "e2e/harness.h"

namespace lumenote::e2e {
namespace {

using nlohmann::json;

using ServicesE2E = E2ETest;

// Every granted name, called with empty arguments from the service page: each reaches its
// service (an answer or an argument error), none is refused or unknown. Restart and the save
// dialog are exercised by their own tests, since they end the run or wait for the user; the
// update service's commands by the update tests.
TEST_F(ServicesE2E, EveryGrantedNameReachesItsService) {
  services.set_page("/login", scenario_page(R"JS(
    const names = [
      'desktop_runtime_info', 'extract_xiaohongshu_note', 'read_dropped_image',
      'plugin:app|version', 'plugin:app|name', 'plugin:app|identifier', 'plugin:app|bundle_type',
      'plugin:app|supports_multiple_windows', 'plugin:app|register_listener',
      'plugin:app|remove_listener', 'plugin:app|shell_version',
      'plugin:event|listen', 'plugin:event|unlisten', 'plugin:event|emit', 'plugin:event|emit_to',
      'plugin:fs|open', 'plugin:fs|write', 'plugin:fs|write_file',
      'plugin:image|new', 'plugin:image|from_bytes', 'plugin:image|from_path', 'plugin:image|rgba',
      'plugin:image|size',
      'plugin:menu|new', 'plugin:menu|create_default', 'plugin:menu|append', 'plugin:menu|prepend',
      'plugin:menu|insert', 'plugin:menu|remove', 'plugin:menu|remove_at', 'plugin:menu|items',
      'plugin:menu|get', 'plugin:menu|popup', 'plugin:menu|text', 'plugin:menu|set_text',
      'plugin:menu|is_enabled', 'plugin:menu|set_enabled', 'plugin:menu|is_checked',
      'plugin:menu|set_checked', 'plugin:menu|set_accelerator', 'plugin:menu|set_icon',
      'plugin:menu|set_as_app_menu', 'plugin:menu|set_as_window_menu',
      'plugin:menu|set_as_windows_menu_for_nsapp', 'plugin:menu|set_as_help_menu_for_nsapp',
      'plugin:path|resolve_directory', 'plugin:path|resolve', 'plugin:path|normalize',
      'plugin:path|join', 'plugin:path|dirname', 'plugin:path|extname', 'plugin:path|basename',
      'plugin:path|is_absolute', 'plugin:resources|close',
      'plugin:webview|get_all_webviews', 'plugin:webview|webview_position',
      'plugin:webview|webview_size', 'plugin:webview|internal_toggle_devtools',
      'plugin:window|get_all_windows', 'plugin:window|title', 'plugin:window|theme',
      'plugin:window|scale_factor', 'plugin:window|inner_position', 'plugin:window|outer_position',
      'plugin:window|inner_size', 'plugin:window|outer_size', 'plugin:window|is_fullscreen',
      'plugin:window|is_minimized', 'plugin:window|is_maximized', 'plugin:window|is_focused',
      'plugin:window|is_decorated', 'plugin:window|is_resizable', 'plugin:window|is_maximizable',
      'plugin:window|is_minimizable', 'plugin:window|is_closable', 'plugin:window|is_visible',
      'plugin:window|is_enabled', 'plugin:window|is_always_on_top', 'plugin:window|current_monitor',
      'plugin:window|primary_monitor', 'plugin:window|available_monitors',
      'plugin:window|monitor_from_point', 'plugin:window|cursor_position',
      'plugin:window|activity_name', 'plugin:window|scene_identifier',
      'plugin:window|internal_toggle_maximize',
    ];
    const results = {};
    for (const name of names) results[name] = await call(name, {});
    await report({ count: names.length, results });
  )JS"));
  client.start();
  auto report = expect_report();
  // 92 granted names less restart, the save dialog and the four update commands.
  EXPECT_EQ(report["count"], 86);
  for (const auto& [name, outcome] : report["results"].items()) {
    if (!outcome.contains("err")) continue;
    const auto message = outcome["err"].is_string() ? outcome["err"].get<std::string>() : outcome["err"].dump();
    EXPECT_EQ(message.find("not allowed by ACL"), std::string::npos) << name << ": " << message;
    EXPECT_FALSE(message.starts_with("Command ") && message.ends_with(" not found")) << name << ": " << message;
  }
}

TEST_F(ServicesE2E, WhatIsNotGrantedIsRefusedWithTheExactText) {
  services.set_page("/login", scenario_page(R"JS(
    const names = ['plugin:window|set_title', 'plugin:window|close', 'plugin:window|create',
                   'plugin:window|set_size', 'plugin:webview|create_webview', 'plugin:dialog|open',
                   'plugin:dialog|message', 'plugin:dialog|ask', 'plugin:dialog|confirm',
                   'plugin:fs|read_file', 'plugin:fs|read_dir', 'plugin:fs|remove', 'plugin:fs|copy_file',
                   'plugin:fs|rename', 'plugin:fs|mkdir', 'plugin:process|exit', 'plugin:shell|open'];
    const results = {};
    for (const name of names) results[name] = await call(name, {});
    await report(results);
  )JS"));
  client.start();
  auto report = expect_report();
  ASSERT_EQ(report.size(), 17U);
  for (const auto& [name, outcome] : report.items()) {
    EXPECT_EQ(outcome, json({{"err", "Command " + name + " not allowed by ACL"}})) << name;
  }
}

TEST_F(ServicesE2E, EventsEmittedByThePageReachItsListeners) {
  services.set_page("/login", scenario_page(R"JS(
    const seen = [];
    const stop = await window.lumenote.listen('note:saved', (e) => seen.push(e.payload));
    await window.lumenote.emit('note:saved', { title: '标题' });
    await call('plugin:event|emit_to', { target: 'main', event: 'note:saved', payload: 2 });
    await call('plugin:event|emit_to', { target: 'nobody', event: 'note:saved', payload: 3 });
    await stop();
    await window.lumenote.emit('note:saved', 4);
    // Pushes arrive in order with replies, so what was sent before the last reply is here.
    await report({ seen, app: await call('plugin:app|version'), shell: await call('plugin:app|shell_version') });
  )JS"));
  client.start();
  auto report = expect_report();
  EXPECT_EQ(report["seen"], json::parse(R"([{"title":"标题"},2])"));
  EXPECT_EQ(report["app"], json({{"ok", "0.1.6"}}));
  EXPECT_TRUE(report["shell"]["ok"].get<std::string>().starts_with("lumenote-shell 0.1.6 (GTK 4."));
}

TEST_F(ServicesE2E, RestartBringsTheClientBackWithTheSameWebData) {
  services.set_pages("/login", {scenario_page(R"JS(
      localStorage.setItem('before', 'restart');
      await report({ first: true });
      await report({ restart: await call('plugin:process|restart') });
    )JS"),
                                scenario_page(R"JS(
      await report({ again: await call('desktop_runtime_info'), kept: localStorage.getItem('before') });
    )JS")});
  client.start();
  EXPECT_EQ(expect_report()["first"], true);
  EXPECT_EQ(expect_report()["restart"], json({{"ok", nullptr}}));
  // The first process ends by itself with status 0; the new one answers the bridge again.
  EXPECT_EQ(client.wait_exit(30s), 0) << client.output();
  auto again = expect_report();
  EXPECT_EQ(again["again"], json({{"ok", {{"desktop", true}, {"version", "0.1.6"}}}}));
  EXPECT_EQ(again["kept"], "restart");
  end_clients_of(home.path());  // the relaunched client is not our child
}

// The web view's own alert and confirm stay as in any browser: they wait for the user.
TEST_F(ServicesE2E, ScriptDialogsWaitForTheUser) {
  services.set_page("/login", scenario_page(R"JS(
    await report({ ready: true });
    const started = performance.now();
    alert('已保存');
    const alertWaited = performance.now() - started;
    const confirmed = confirm('继续吗？');
    await report({ alertWaited, confirmed });
  )JS"));
  client.start();
  EXPECT_EQ(expect_report()["ready"], true);
  const auto windows = client.windows();
  ASSERT_EQ(windows.size(), 1U);
  // The user answers after a while; on a busy machine a dialog may come up later than that, so
  // Return is pressed again until both have been answered (a press between them goes to the
  // page, where it does nothing).
  std::this_thread::sleep_for(1500ms);
  std::optional<json> report;
  for (int press = 0; press < 30 && !report; ++press) {
    run_command("xdotool windowfocus --sync " + windows[0] + " key --clearmodifiers Return");
    report = services.next_report(1s);
  }
  ASSERT_TRUE(report.has_value()) << client.output();
  EXPECT_GE((*report)["alertWaited"].get<double>(), 1000.0) << *report;
  EXPECT_EQ((*report)["confirmed"], true);
}

}  // namespace
}  // namespace lumenote::e2e
