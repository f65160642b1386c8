// The built-in services as the hosted page meets them: every granted name answers as its
// service does, what is not granted is refused, events travel, and restart brings the client back.
#include <gtest/gtest.h>

#include <map>
#include <regex>
#include <set>

#include "e2e/harness.h"
#include "support/granted_commands.h"

namespace lumenote::e2e {
namespace {

using nlohmann::json;

using ServicesE2E = E2ETest;

// An expected outcome: {ok: value} or {err: message}, matched exactly, except that a string
// "<kind>" stands for any value of a kind: "<handle>" (a positive integer), "<integer>", and
// "<~REGEX>" for a string that matches REGEX as a whole.
bool matches(const json& expected, const json& actual) {
  if (expected.is_string()) {
    const auto& text = expected.get_ref<const std::string&>();
    if (text == "<handle>") return actual.is_number_unsigned() && actual.get<std::uint64_t>() > 0;
    if (text == "<integer>") return actual.is_number_integer();
    if (text.starts_with("<~") && text.ends_with(">")) {
      return actual.is_string() &&
             std::regex_match(actual.get<std::string>(), std::regex(text.substr(2, text.size() - 3)));
    }
  }
  if (expected.is_object() && actual.is_object() && expected.size() == actual.size()) {
    for (const auto& [key, value] : expected.items()) {
      if (!actual.contains(key) || !matches(value, actual[key])) return false;
    }
    return true;
  }
  if (expected.is_array() && actual.is_array() && expected.size() == actual.size()) {
    for (std::size_t i = 0; i < expected.size(); ++i) {
      if (!matches(expected[i], actual[i])) return false;
    }
    return true;
  }
  return expected == actual;
}

json ok(json value) { return {{"ok", std::move(value)}}; }
json missing(std::string_view command, std::string_view key) {
  return {{"err", "invalid args `" + std::string(key) + "` for command `" + std::string(command) +
                      "`: command " + std::string(command) + " missing required key " + std::string(key)}};
}

// Every granted name, called with empty arguments from the service page, answers as its own
// service does: a fixed value where the value is fixed, the value's shape where it depends on
// the display, or the argument error naming the command and its first required key. A name
// wired to another service, or to none, answers otherwise. Restart and the save dialog are left
// out, since they end the run or wait for the user; their own tests call them.
TEST_F(ServicesE2E, EveryGrantedNameAnswersAsItsService) {
  const json monitor = display_monitor();
  const json point = {{"x", "<integer>"}, {"y", "<integer>"}};
  const std::map<std::string_view, json> expected = {
      {"desktop_runtime_info", ok({{"desktop", true}, {"version", "0.1.6"}})},
      {"extract_xiaohongshu_note", missing("extract_xiaohongshu_note", "input")},
      {"read_dropped_image", missing("read_dropped_image", "path")},
      {"plugin:app|version", ok("0.1.6")},
      {"plugin:app|name", ok("青禾小红书AI生图")},
      {"plugin:app|identifier", ok(LUMENOTE_APP_IDENTIFIER)},
      {"plugin:app|bundle_type", ok(nullptr)},
      {"plugin:app|supports_multiple_windows", ok(false)},
      {"plugin:app|register_listener", missing("plugin:app|register_listener", "event")},
      {"plugin:app|remove_listener", missing("plugin:app|remove_listener", "event")},
      {"plugin:app|shell_version", ok(R"(<~lumenote-shell 0\.1\.6 \(GTK 4\.[0-9.]+; WebKitGTK 2\.[0-9.]+\)>)")},
      {"plugin:event|listen", missing("plugin:event|listen", "event")},
      {"plugin:event|unlisten", missing("plugin:event|unlisten", "event")},
      {"plugin:event|emit", missing("plugin:event|emit", "event")},
      {"plugin:event|emit_to", missing("plugin:event|emit_to", "event")},
      {"plugin:fs|open", missing("plugin:fs|open", "path")},
      {"plugin:fs|write", missing("plugin:fs|write", "rid")},
      {"plugin:fs|write_file", missing("plugin:fs|write_file", "path")},
      {"plugin:image|new", missing("plugin:image|new", "rgba")},
      {"plugin:image|from_bytes", missing("plugin:image|from_bytes", "bytes")},
      {"plugin:image|from_path", missing("plugin:image|from_path", "path")},
      {"plugin:image|rgba", missing("plugin:image|rgba", "rid")},
      {"plugin:image|size", missing("plugin:image|size", "rid")},
      {"plugin:menu|new", missing("plugin:menu|new", "kind")},
      {"plugin:menu|create_default", ok({"<handle>", "<~item-[0-9]+>"})},
      {"plugin:menu|append", missing("plugin:menu|append", "rid")},
      {"plugin:menu|prepend", missing("plugin:menu|prepend", "rid")},
      {"plugin:menu|insert", missing("plugin:menu|insert", "rid")},
      {"plugin:menu|remove", missing("plugin:menu|remove", "rid")},
      {"plugin:menu|remove_at", missing("plugin:menu|remove_at", "rid")},
      {"plugin:menu|items", missing("plugin:menu|items", "rid")},
      {"plugin:menu|get", missing("plugin:menu|get", "rid")},
      {"plugin:menu|popup", missing("plugin:menu|popup", "rid")},
      {"plugin:menu|text", missing("plugin:menu|text", "rid")},
      {"plugin:menu|set_text", missing("plugin:menu|set_text", "rid")},
      {"plugin:menu|is_enabled", missing("plugin:menu|is_enabled", "rid")},
      {"plugin:menu|set_enabled", missing("plugin:menu|set_enabled", "rid")},
      {"plugin:menu|is_checked", missing("plugin:menu|is_checked", "rid")},
      {"plugin:menu|set_checked", missing("plugin:menu|set_checked", "rid")},
      {"plugin:menu|set_accelerator", missing("plugin:menu|set_accelerator", "rid")},
      {"plugin:menu|set_icon", missing("plugin:menu|set_icon", "rid")},
      {"plugin:menu|set_as_app_menu", missing("plugin:menu|set_as_app_menu", "rid")},
      {"plugin:menu|set_as_window_menu", missing("plugin:menu|set_as_window_menu", "rid")},
      // Menus for places this system does not have are taken and ignored.
      {"plugin:menu|set_as_windows_menu_for_nsapp", ok(nullptr)},
      {"plugin:menu|set_as_help_menu_for_nsapp", ok(nullptr)},
      {"plugin:path|resolve_directory", missing("plugin:path|resolve_directory", "directory")},
      {"plugin:path|resolve", missing("plugin:path|resolve", "paths")},
      {"plugin:path|normalize", missing("plugin:path|normalize", "path")},
      {"plugin:path|join", missing("plugin:path|join", "paths")},
      {"plugin:path|dirname", missing("plugin:path|dirname", "path")},
      {"plugin:path|extname", missing("plugin:path|extname", "path")},
      {"plugin:path|basename", missing("plugin:path|basename", "path")},
      {"plugin:path|is_absolute", missing("plugin:path|is_absolute", "path")},
      {"plugin:resources|close", missing("plugin:resources|close", "rid")},
      // The test client runs from the build tree, no installed folder the updater could replace.
      {"plugin:updater|check", {{"err", "Failed to determine updater package extract path."}}},
      {"plugin:updater|download", missing("plugin:updater|download", "rid")},
      {"plugin:updater|install", missing("plugin:updater|install", "updateRid")},
      {"plugin:updater|download_and_install", missing("plugin:updater|download_and_install", "rid")},
      {"plugin:webview|get_all_webviews", ok({{{"label", "main"}, {"windowLabel", "main"}}})},
      {"plugin:webview|webview_position", ok({{"x", 0}, {"y", "<integer>"}})},
      {"plugin:webview|webview_size", ok({{"width", 1200}, {"height", 820}})},
      {"plugin:webview|internal_toggle_devtools", ok(nullptr)},
      {"plugin:window|get_all_windows", ok({"main"})},
      {"plugin:window|title", ok("青禾小红书AI生图")},
      {"plugin:window|theme", ok("light")},
      {"plugin:window|scale_factor", ok(1)},
      {"plugin:window|inner_position", ok(point)},
      {"plugin:window|outer_position", ok(point)},
      {"plugin:window|inner_size", ok({{"width", 1200}, {"height", 820}})},
      {"plugin:window|outer_size", ok({{"width", 1200}, {"height", "<integer>"}})},
      {"plugin:window|is_fullscreen", ok(false)},
      {"plugin:window|is_minimized", ok(false)},
      {"plugin:window|is_maximized", ok(false)},
      {"plugin:window|is_focused", ok(true)},
      {"plugin:window|is_decorated", ok(true)},
      {"plugin:window|is_resizable", ok(true)},
      {"plugin:window|is_maximizable", ok(true)},
      {"plugin:window|is_minimizable", ok(true)},
      {"plugin:window|is_closable", ok(true)},
      {"plugin:window|is_visible", ok(true)},
      {"plugin:window|is_enabled", ok(true)},
      {"plugin:window|is_always_on_top", ok(false)},
      {"plugin:window|current_monitor", ok(monitor)},
      {"plugin:window|primary_monitor", ok(monitor)},
      {"plugin:window|available_monitors", ok({monitor})},
      {"plugin:window|monitor_from_point", missing("plugin:window|monitor_from_point", "x")},
      {"plugin:window|cursor_position", ok(point)},
      {"plugin:window|activity_name", ok(nullptr)},
      {"plugin:window|scene_identifier", ok(nullptr)},
      {"plugin:window|internal_toggle_maximize", ok(nullptr)},
  };
  const std::set<std::string_view> left_out = {"plugin:process|restart", "plugin:dialog|save"};
  json names = json::array();
  for (const std::string_view name : testing::kGrantedCommands) {
    if (left_out.contains(name)) continue;
    names.push_back(name);
    EXPECT_TRUE(expected.contains(name)) << name << " has no expected answer";
  }
  EXPECT_EQ(expected.size(), names.size());

  services.set_page("/login", scenario_page("const names = " + names.dump() + ";\n" + R"JS(
    const results = {};
    for (const name of names) results[name] = await call(name, {});
    await report(results);
  )JS"));
  client.start();
  const auto report = expect_report();
  ASSERT_TRUE(report.is_object()) << "no report";
  EXPECT_EQ(report.size(), names.size());
  for (const auto& [name, answer] : expected) {
    const auto key = std::string(name);
    ASSERT_TRUE(report.contains(key)) << name;
    EXPECT_TRUE(matches(answer, report[key])) << name << " answered " << report[key] << ", expected " << answer;
  }
}

TEST_F(ServicesE2E, WhatIsNotGrantedIsRefusedWithTheExactText) {
  json names = json::array();
  for (const std::string_view name : testing::kNotGrantedCommands) names.push_back(name);
  services.set_page("/login", scenario_page("const names = " + names.dump() + ";\n" + R"JS(
    const results = {};
    for (const name of names) results[name] = await call(name, {});
    await report(results);
  )JS"));
  client.start();
  auto report = expect_report();
  ASSERT_EQ(report.size(), names.size());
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
  // The first process ends by itself with status 0; the new one answers the bridge again.
  EXPECT_EQ(client.wait_exit(30s), 0) << client.output();
  // The answer comes before the event loop ends, but the page's report of it may not get out
  // before the process does (it did not on a loaded machine).
  auto again = expect_report();
  if (again.contains("restart")) {
    EXPECT_EQ(again["restart"], json({{"ok", nullptr}}));
    again = expect_report();
  }
  EXPECT_EQ(again["again"], json({{"ok", {{"desktop", true}, {"version", "0.1.6"}}}}));
  EXPECT_EQ(again["kept"], "restart");
  end_clients_of(home.path());  // the relaunched client is not our child
}

// LIBGL_ALWAYS_SOFTWARE makes the client draw with cairo, which it tells GTK by setting
// GSK_RENDERER in its own environment; that setting is for itself, not for the user's next run.
TEST_F(ServicesE2E, TheRestartedClientHasTheEnvironmentTheFirstWasStartedWith) {
  services.set_pages("/login", {scenario_page(R"JS(
      await report({ first: true });
      await call('plugin:process|restart');
    )JS"),
                                scenario_page("await report({ again: true });")});
  client.start({"GSK_RENDERER", "LIBGL_ALWAYS_SOFTWARE=1"});
  EXPECT_EQ(expect_report()["first"], true);
  auto started_with = process_environment(client.pid());
  EXPECT_EQ(client.wait_exit(30s), 0) << client.output();
  EXPECT_NE(client.output().find("lumenote-test: renderer cairo"), std::string::npos) << client.output();
  EXPECT_EQ(expect_report()["again"], true);
  const auto relaunched = clients_of(home.path());
  ASSERT_EQ(relaunched.size(), 1U);
  auto environment = process_environment(relaunched[0]);
  std::sort(started_with.begin(), started_with.end());
  std::sort(environment.begin(), environment.end());
  EXPECT_EQ(environment, started_with);
  EXPECT_TRUE(std::none_of(environment.begin(), environment.end(),
                           [](const std::string& entry) { return entry.starts_with("GSK_RENDERER="); }));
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
