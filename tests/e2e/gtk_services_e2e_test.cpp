// The GTK-backed services (dialog, window, webview, menu, image) as the service page meets
// them in the real client: the shapes and values of every command, the save dialog driven like
// a user would, menus chosen in a popup, by shortcut and in the window menu, and maximizing
// under a window manager.
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <fstream>
#include <functional>
#include <map>
#include <regex>
#include <set>
#include <sstream>

#include <gtest/gtest.h>

#include "e2e/harness.h"

// posix_spawnp takes the environment as an argument, and POSIX leaves this declaration to the
// program. Handing it on gives the window manager the same DISPLAY as the test.
extern char** environ;

namespace lumenote::e2e {
namespace {

using nlohmann::json;
using GtkServicesE2E = E2ETest;

// --- step tables ------------------------------------------------------------------------------
//
// A table row is one call. The page makes the calls in order and reports every outcome
// ({ok: value} or {err: message}). A row may save its result under a name (the handle, for
// results of the form [rid, id]); later rows use it as "$name" in their arguments, and
// expected values may hold "$name" as a whole value or inside a message.

struct Step {
  std::string save;  // empty: nothing saved
  std::string command;
  // References in here are replaced by the page just before the call, since the handles exist only
  // there at that time.
  json args;
  json expected;  // {ok: ...} or {err: ...}; null when `check` judges
  // When set, this judges the outcome in place of `expected`. It suits values that are not known
  // exactly, such as a position or a decoder's message.
  std::function<void(const json& outcome)> check = nullptr;
};

// Turns the table into page script. Only the name, command and arguments go to the page; the
// expectations stay here for expect_steps, which matches outcomes to rows by their place. A row
// that fails is reported like the others and the page goes on, but nothing is saved for it.
std::string steps_script(const std::vector<Step>& steps) {
  json calls = json::array();
  for (const auto& step : steps) {
    calls.push_back({{"save", step.save}, {"command", step.command}, {"args", step.args}});
  }
  // A string argument that starts with "$" is taken as a reference as a whole and becomes the
  // saved value with its own type. A result such as [7, "open"] saves 7, its first element; a
  // plain result is saved as it is.
  return "const calls = " + calls.dump() + ";\n" + R"JS(
    const saved = {};
    const resolve = (v) => {
      if (typeof v === 'string' && v.startsWith('$')) return saved[v.slice(1)];
      if (Array.isArray(v)) return v.map(resolve);
      if (v && typeof v === 'object') return Object.fromEntries(Object.entries(v).map(([k, x]) => [k, resolve(x)]));
      return v;
    };
    const outcomes = [];
    for (const step of calls) {
      const outcome = await call(step.command, resolve(step.args));
      if (step.save && 'ok' in outcome) saved[step.save] = Array.isArray(outcome.ok) ? outcome.ok[0] : outcome.ok;
      outcomes.push(outcome);
    }
    await report({ outcomes, saved });
  )JS";
}

// Puts the page's saved handles into an expected value. With raw = 12, "$raw" becomes the number
// 12, while "invalid resource id $raw" becomes the text "invalid resource id 12". Arrays and
// objects are walked member by member; object keys are left alone.
json resolve_saved(const json& value, const json& saved) {
  if (value.is_string()) {
    const auto& text = value.get_ref<const std::string&>();
    // The whole-value case comes first because it keeps the type: the loop below would turn a
    // handle into text, and 12 does not equal "12".
    if (text.size() > 1 && text[0] == '$' && saved.contains(text.substr(1))) return saved[text.substr(1)];
    std::string out;
    std::smatch match;
    auto rest = text;
    // References inside a message are made of lower-case letters, so a row whose handle is named
    // in a message needs a `save` name of that form. A digit or capital would end the reference
    // early.
    static const std::regex kReference(R"(\$([a-z]+))");
    while (std::regex_search(rest, match, kReference)) {
      out += match.prefix().str();
      // A name that was never saved stays as "$name", so the failed comparison shows which handle
      // was missing.
      out += saved.contains(match[1].str()) ? saved[match[1].str()].dump() : match[0].str();
      // The match points into `rest`, so the prefix and the name have to be read before `rest` is
      // replaced here.
      rest = match.suffix().str();
    }
    return out + rest;
  }
  if (value.is_array() || value.is_object()) {
    json out = value;
    // items() walks arrays as well as objects, so one loop serves both, and the recursion reaches
    // a reference at any depth.
    for (auto& [key, item] : out.items()) item = resolve_saved(item, saved);
    return out;
  }
  return value;
}

// Where a row's expected value names the handle the row itself saves: the whole value, or the
// first element of [rid, id]. Null when the row saves nothing.
const json* own_handle(const Step& step, const json& value) {
  // The result points into `value`, so it is good only as long as the outcome it was given. A row
  // judged by `check` has a null `expected` and ends in the null return too, even if it saves a
  // handle.
  if (step.save.empty()) return nullptr;
  const std::string reference = "$" + step.save;
  if (step.expected.is_object() && step.expected.contains("ok")) {
    const auto& expected = step.expected["ok"];
    if (expected == reference && value.contains("ok")) return &value["ok"];
    // The menu form: for the expected value ["$open", "open"] and the outcome [5, "open"] this
    // gives the 5. The outcome is checked to be a non-empty array before its first element is
    // taken.
    if (expected.is_array() && !expected.empty() && expected[0] == reference && value.contains("ok") &&
        value["ok"].is_array() && !value["ok"].empty()) {
      return &value["ok"][0];
    }
  }
  return nullptr;
}

// Judges a whole table against one report. The ASSERTs leave this function, not the test that
// called it; the EXPECTs let the remaining rows be judged after one has failed.
void expect_steps(const std::vector<Step>& steps, const json& report) {
  ASSERT_TRUE(report.is_object() && report.contains("outcomes")) << report.dump();
  const auto& outcomes = report["outcomes"];
  // The loop below indexes the outcomes by row, so the counts have to agree first.
  ASSERT_EQ(outcomes.size(), steps.size()) << report.dump();
  // A handle cannot be known before it is given, so a row's own handle is judged on its own: a
  // positive integer that no earlier row was given. Only then do later rows compare with it.
  std::set<std::uint64_t> handles;
  for (std::size_t i = 0; i < steps.size(); ++i) {
    const auto& step = steps[i];
    const auto input = "row " + std::to_string(i) + ": " + step.command + " " + step.args.dump();
    if (const json* handle = own_handle(step, outcomes[i])) {
      // The order of the conditions matters: the type is checked before get reads a number, and
      // insert comes last, its `second` being false when an earlier row was given the same handle.
      EXPECT_TRUE(handle->is_number_unsigned() && handle->get<std::uint64_t>() > 0 &&
                  handles.insert(handle->get<std::uint64_t>()).second)
          << input << " gave " << outcomes[i] << ", not a new handle";
    } else if (!step.save.empty() && step.expected.is_object() && step.expected.contains("ok")) {
      // The row promised a handle but the outcome has none, for example because it is an error.
      // Saying so here explains the later rows that fail for lack of it.
      ADD_FAILURE() << input << " saves a handle, but its outcome " << outcomes[i] << " has none";
    }
    if (step.check) {
      // A check does not know its row, so the trace adds the row to each failure raised inside it.
      SCOPED_TRACE(input);
      step.check(outcomes[i]);
    } else {
      // For a row that saves a handle, the reference resolves to the value that came from this
      // very outcome, so that part agrees by itself; the comparison still judges the rest, such as
      // the id in ["$open", "open"].
      EXPECT_EQ(outcomes[i], resolve_saved(step.expected, report["saved"])) << input;
    }
  }
}

// Inside ok(...), braces follow the JSON library's rule: pairs that start with a string make an
// object, other lists an array. So ok({{"width", 2}, {"height", 1}}) holds an object and
// ok({"$open", "open"}) holds a list of two strings.
json ok(json value) { return {{"ok", std::move(value)}}; }
json err(std::string message) { return {{"err", std::move(message)}}; }
// A call that succeeded without a value. It differs from a bare null in Step::expected, which
// stands for no expectation at all.
const json kNull = ok(nullptr);

// Builds the message of a call refused for its arguments: key "rid", command "plugin:image|rgba"
// and a reason give "invalid args `rid` for command `plugin:image|rgba`: " and then the reason.
// The tables compare the full text, so a changed wording in the client shows up here.
std::string args_error(std::string_view key, std::string_view command, std::string_view reason) {
  return "invalid args `" + std::string(key) + "` for command `" + std::string(command) + "`: " +
         std::string(reason);
}

// --- X helpers ---------------------------------------------------------------------------------

// Waits (bounded) until the client shows `count` visible windows (popovers count); returns them.
std::vector<std::string> wait_for_windows(const Client& client, std::size_t count) {
  // 200 tries with 50 ms between them make about ten seconds, plus the time of the queries. The
  // count must match exactly, so the same helper waits for a popup to appear (2) and for it to go
  // away (1).
  std::vector<std::string> windows;
  for (int i = 0; i < 200; ++i) {
    windows = client.windows();
    if (windows.size() == count) break;
    std::this_thread::sleep_for(50ms);
  }
  // A wrong count is recorded but does not stop the test, so a caller that indexes the result must
  // check its size first.
  EXPECT_EQ(windows.size(), count);
  return windows;
}

struct Box {
  int x = 0, y = 0, width = 0, height = 0;
};

// Reads the NAME=value lines that xdotool prints with --shell. Names other than the four below are
// parsed and dropped, and a field whose line is missing stays 0.
Box window_box(const std::string& window) {
  std::istringstream lines(run_command("xdotool getwindowgeometry --shell " + window));
  Box box;
  for (std::string line; std::getline(lines, line);) {
    const auto equals = line.find('=');
    if (equals == std::string::npos) continue;
    const auto name = line.substr(0, equals);
    // This runs before the name is looked at, so each line with an "=" has to hold a number that
    // fits an int; std::stoi throws on anything else.
    const int value = std::stoi(line.substr(equals + 1));
    if (name == "X") box.x = value;
    if (name == "Y") box.y = value;
    if (name == "WIDTH") box.width = value;
    if (name == "HEIGHT") box.height = value;
  }
  return box;
}

// A window manager on the test display for as long as it lives: maximizing is the window
// manager's job, and the bare Xvfb display has none.
class WindowManager {
 public:
  // Returns once the window manager has announced itself or the wait is over. A constructor cannot
  // use ASSERT, which returns from a void function, so failures are added here and the test asks
  // running() afterwards.
  WindowManager() {
    char* argv[] = {const_cast<char*>("openbox"), const_cast<char*>("--sm-disable"), nullptr};
    // posix_spawnp gives 0 on success and an error number otherwise. On failure the pid is put
    // back to -1, so the destructor has nothing to stop.
    if (posix_spawnp(&pid_, "openbox", nullptr, nullptr, argv, environ) != 0) {
      ADD_FAILURE() << "openbox not found (scripts/deps installs it)";
      pid_ = -1;
      return;
    }
    for (int i = 0; i < 200; ++i) {
      // A window manager that follows the desktop conventions sets this property on the root
      // window when it has taken over. Having started the process is not enough: until then a
      // request to maximize may find nobody to answer it.
      if (run_command("xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null").find("window id") != std::string::npos) {
        return;
      }
      std::this_thread::sleep_for(50ms);
    }
    // The process was started, so the pid is kept: running() stays true and the destructor still
    // stops it.
    ADD_FAILURE() << "the window manager did not come up";
  }
  ~WindowManager() {
    // This guard matters for more than tidiness: kill with -1 would signal all processes the user
    // may signal.
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    // Waiting for the exit leaves no zombie, and it ensures that the property removed next is not
    // set again by a process still running.
    waitpid(pid_, nullptr, 0);
    // Its check window goes with it; later tests expect a display without a window manager.
    run_command("xprop -root -remove _NET_SUPPORTING_WM_CHECK 2>/dev/null");
  }
  // A copy would hold the same pid, and both destructors would signal and wait for it.
  WindowManager(const WindowManager&) = delete;
  WindowManager& operator=(const WindowManager&) = delete;
  // Tells that the process was started, not that it came up; the constructor reports the latter.
  [[nodiscard]] bool running() const noexcept { return pid_ > 0; }

 private:
  pid_t pid_ = -1;
};

// Gives the file's bytes unchanged, or an empty string when it cannot be opened.
std::string read_bytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

// --- test images ---------------------------------------------------------------------------------

// 2x1 RGBA PNG: an opaque red pixel, then a half-transparent blue one.
constexpr std::string_view kPng =
    "iVBORw0KGgoAAAANSUhEUgAAAAIAAAABCAYAAAD0In+KAAAADklEQVR4nGP4z8AAQg0AD3oDfnfpf5cAAAAASUVORK5CYII=";
// Its pixels: ff 00 00 ff  00 00 ff 80.
constexpr std::string_view kPngRgba = "/wAA/wAA/4A=";
// 1x2 RGB PNG without alpha: (10,20,30) over (40,50,60); read back opaque.
constexpr std::string_view kRgbPng =
    "iVBORw0KGgoAAAANSUhEUgAAAAEAAAACCAIAAAAW4yFwAAAAEElEQVR4nGPgEpFj0DCyAQACdADTfkxjGgAAAABJRU5ErkJggg==";
// Four bytes a pixel instead of three: each of the two pixels gains an alpha byte of 255, so 6
// bytes become 8.
constexpr std::string_view kRgbPngRgba = "ChQe/ygyPP8=";
// The PNG's pixels as lossless WebP.
constexpr std::string_view kWebp = "UklGRiAAAABXRUJQVlA4TBMAAAAvAQAAEA8Q+z//D/yPChWI6H8AAA==";
// 3x2 green JPEG, and the same with an Exif orientation of "turned right" (so seen as 2x3).
constexpr std::string_view kJpeg =
    "/9j/4AAQSkZJRgABAQAAAQABAAD/2wBDAAIBAQEBAQIBAQECAgICAgQDAgICAgUEBAMEBgUGBgYFBgYGBwkIBgcJBwYGCAsICQoKCgoKBggLDAsK"
    "DAkKCgr/2wBDAQICAgICAgUDAwUKBwYHCgoKCgoKCgoKCgoKCgoKCgoKCgoKCgoKCgoKCgoKCgoKCgoKCgoKCgoKCgoKCgoKCgr/wAARCAACAAMD"
    "AREAAhEBAxEB/8QAFAABAAAAAAAAAAAAAAAAAAAAB//EABQQAQAAAAAAAAAAAAAAAAAAAAD/xAAUAQEAAAAAAAAAAAAAAAAAAAAJ/8QAFBEBAAAA"
    "AAAAAAAAAAAAAAAAAP/aAAwDAQACEQMRAD8AWBXhTf/Z";
constexpr std::string_view kTurnedJpeg =
    "/9j/4QAiRXhpZgAATU0AKgAAAAgAAQESAAMAAAABAAYAAAAAAAD/4AAQSkZJRgABAQAAAQABAAD/2wBDAAIBAQEBAQIBAQECAgICAgQDAgICAgUE"
    "BAMEBgUGBgYFBgYGBwkIBgcJBwYGCAsICQoKCgoKBggLDAsKDAkKCgr/2wBDAQICAgICAgUDAwUKBwYHCgoKCgoKCgoKCgoKCgoKCgoKCgoKCgoK"
    "CgoKCgoKCgoKCgoKCgoKCgoKCgoKCgoKCgr/wAARCAACAAMDAREAAhEBAxEB/8QAFAABAAAAAAAAAAAAAAAAAAAAB//EABQQAQAAAAAAAAAAAAAA"
    "AAAAAAD/xAAUAQEAAAAAAAAAAAAAAAAAAAAJ/8QAFBEBAAAAAAAAAAAAAAAAAAAAAP/aAAwDAQACEQMRAD8AWBXhTf/Z";

// --- window and web view queries -------------------------------------------------------------------

void expect_point(const json& outcome) {
  // Checks the shape and not the values, because where the window lands is not fixed by the test.
  // The test below compares the positions with each other instead.
  ASSERT_TRUE(outcome.contains("ok")) << outcome;
  EXPECT_TRUE(outcome["ok"]["x"].is_number_integer()) << outcome;
  EXPECT_TRUE(outcome["ok"]["y"].is_number_integer()) << outcome;
  // Exactly x and y: an extra member would fail here.
  EXPECT_EQ(outcome["ok"].size(), 2U) << outcome;
}

// One page serves two purposes: it runs the table once, and it answers pointer moves with the
// cursor's position for as long as it is open. Both kinds of report arrive in one queue, so the
// test tells them apart by the `cursor` member.
TEST_F(GtkServicesE2E, WindowAndWebViewQueriesAnswerWithTheirShapesAndValues) {
  const std::string w = "plugin:window|";
  const std::string v = "plugin:webview|";
  const json monitor = display_monitor();
  // Without a label the queries answer for the main window, as the pairs of rows with and without
  // it show. A label of the wrong type is an argument error, while an unknown one is reported as
  // not found. A point may have fractions (10.5), and one off the screen (x = -5) gives null and
  // no error.
  const std::vector<Step> steps = {
      {"", w + "get_all_windows", json::object(), ok({"main"})},
      {"", w + "title", json::object(), ok("青禾小红书AI生图")},
      {"", w + "title", {{"label", "main"}}, ok("青禾小红书AI生图")},
      {"", w + "title", {{"label", "settings"}}, err("window not found: settings")},
      {"", w + "title", {{"label", 5}},
       err(args_error("label", w + "title", "invalid type: integer `5`, expected a string"))},
      {"", w + "theme", json::object(), ok("light")},
      {"", w + "scale_factor", json::object(), ok(1)},
      {"", w + "inner_size", json::object(), ok({{"width", 1200}, {"height", 820}})},
      {"", w + "outer_size", json::object(), nullptr,
       [](const json& outcome) {
         // The header bar sits on top of the inner area.
         EXPECT_EQ(outcome["ok"]["width"], 1200);
         // The header bar's height is the theme's affair, so only a lower bound is given; the
         // width has to be exact.
         EXPECT_GT(outcome["ok"]["height"].get<int>(), 820);
       }},
      {"", w + "outer_position", json::object(), nullptr, expect_point},
      {"", w + "inner_position", json::object(), nullptr, expect_point},
      {"", w + "is_fullscreen", json::object(), ok(false)},
      {"", w + "is_minimized", json::object(), ok(false)},
      {"", w + "is_maximized", json::object(), ok(false)},
      {"", w + "is_focused", json::object(), ok(true)},
      {"", w + "is_decorated", json::object(), ok(true)},
      {"", w + "is_resizable", json::object(), ok(true)},
      {"", w + "is_maximizable", json::object(), ok(true)},
      {"", w + "is_minimizable", json::object(), ok(true)},
      {"", w + "is_closable", json::object(), ok(true)},
      {"", w + "is_visible", json::object(), ok(true)},
      {"", w + "is_enabled", json::object(), ok(true)},
      {"", w + "is_always_on_top", json::object(), ok(false)},
      {"", w + "is_maximized", {{"label", "nope"}}, err("window not found: nope")},
      {"", w + "current_monitor", json::object(), ok(monitor)},
      {"", w + "primary_monitor", json::object(), ok(monitor)},
      {"", w + "available_monitors", json::object(), ok({monitor})},
      {"", w + "monitor_from_point", {{"x", 10}, {"y", 10.5}}, ok(monitor)},
      {"", w + "monitor_from_point", {{"x", -5}, {"y", 10}}, kNull},
      {"", w + "monitor_from_point", {{"x", 10}},
       err(args_error("y", w + "monitor_from_point",
                      "command plugin:window|monitor_from_point missing required key y"))},
      {"", w + "activity_name", json::object(), kNull},
      {"", w + "scene_identifier", json::object(), kNull},
      {"", v + "get_all_webviews", json::object(), ok({{{"label", "main"}, {"windowLabel", "main"}}})},
      {"", v + "webview_position", json::object(), nullptr,
       [](const json& outcome) {
         // Below the header bar, at the window's left edge.
         EXPECT_EQ(outcome["ok"]["x"], 0);
         EXPECT_GT(outcome["ok"]["y"].get<int>(), 0);
       }},
      {"", v + "webview_size", json::object(), ok({{"width", 1200}, {"height", 820}})},
      {"", v + "webview_size", {{"label", "main"}}, ok({{"width", 1200}, {"height", 820}})},
      {"", v + "webview_size", {{"label", "other"}}, err("webview not found: other")},
  };
  // Then the pointer: each time it moves over the page, the page asks where it is. The
  // listener is there before the first report.
  services.set_page("/login", scenario_page(R"JS(
    addEventListener('mousemove', async () => {
      await report({ cursor: await call('plugin:window|cursor_position', {}) });
    });
  )JS" + steps_script(steps)));
  client.start();
  // WebKit may send the page a move of its own while it lays out under the resting pointer.
  json report = expect_report();
  while (report.is_object() && report.contains("cursor")) report = expect_report();
  ASSERT_TRUE(report.is_object()) << "no report";
  // The table is judged before the pointer is moved by the test, so the reports read from here on
  // are answers about the cursor.
  expect_steps(steps, report);
  // The pointer moves over the page and comes to rest at (321, 234); a move seen on the way
  // answers with where the pointer was then, so the test reads answers until that spot comes.
  run_command("xdotool mousemove 300 200 mousemove 321 234");
  std::vector<json> cursors;
  // The empty test comes first because back() needs an element. The loop ends at the wanted spot
  // or when ten seconds pass without a report; the answers collected by then are printed if the
  // last one is wrong.
  while (cursors.empty() || cursors.back() != json({{"cursor", ok({{"x", 321}, {"y", 234}})}})) {
    auto next = services.next_report(10s);
    if (!next) break;
    cursors.push_back(std::move(*next));
  }
  ASSERT_FALSE(cursors.empty()) << client.output();
  EXPECT_EQ(cursors.back(), json({{"cursor", ok({{"x", 321}, {"y", 234}})}})) << json(cursors);

  // The inner area is the web view: its corner is the window's corner moved by the web view's
  // place in the window.
  const auto& outcomes = report["outcomes"];
  // Looks a result up by command instead of by row number, so rows can be added to the table
  // freely. It gives the first row with that command; for the three used below there is just one.
  const auto result_of = [&](const std::string& command) {
    for (std::size_t i = 0; i < steps.size(); ++i) {
      if (steps[i].command == command) return outcomes[i]["ok"];
    }
    return json();
  };
  const auto outer = result_of(w + "outer_position");
  const auto inner = result_of(w + "inner_position");
  const auto offset = result_of(v + "webview_position");
  // If the window is at y = 10 and the web view lies 40 below its top, the inner position has to
  // be y = 50. The sum is checked because the three values come from three separate commands.
  EXPECT_EQ(inner["x"], outer["x"].get<int>() + offset["x"].get<int>()) << report.dump();
  EXPECT_EQ(inner["y"], outer["y"].get<int>() + offset["y"].get<int>()) << report.dump();
}

// The window manager is started before the client, so the client's window is managed from its
// first moment, and it lasts to the end of the test body.
TEST_F(GtkServicesE2E, ToggleMaximizeMaximizesAndRestoresUnderAWindowManager) {
  const WindowManager window_manager;
  ASSERT_TRUE(window_manager.running());
  // Each resize promise is made before its toggle call, because the resize may come before the
  // call's answer and would be missed. Sizes on the way that are not on the wanted side of 1200
  // are passed over. The polling gives up after 200 tries and returns the last outcome, so a wrong
  // state is reported as a value.
  services.set_page("/login", scenario_page(R"JS(
    // Resolves on the first resize after which the page is wider (or not) than 1200.
    const resized = (wider) => new Promise((resolve) => {
      const seen = () => {
        if ((innerWidth > 1200) !== wider) return;
        removeEventListener('resize', seen);
        resolve();
      };
      addEventListener('resize', seen);
    });
    // The window manager answers in its own time; ask until it has.
    const maximized = async (wanted) => {
      let outcome;
      for (let i = 0; i < 200; i++) {
        outcome = await call('plugin:window|is_maximized', {});
        if (outcome.ok === wanted) break;
        await new Promise((resolve) => setTimeout(resolve, 50));
      }
      return outcome;
    };
    const r = {};
    r.before = await call('plugin:window|is_maximized', {});
    let grown = resized(true);
    r.toggle = await call('plugin:window|internal_toggle_maximize', {});
    await grown;
    r.maximized = await maximized(true);
    r.size = await call('plugin:window|inner_size', {});
    let shrunk = resized(false);
    r.toggleBack = await call('plugin:window|internal_toggle_maximize', {});
    await shrunk;
    r.restored = await maximized(false);
    r.sizeBack = await call('plugin:window|inner_size', {});
    await report(r);
  )JS"));
  client.start();
  const auto report = expect_report();
  // If the window never changes its size, the page waits for the resize for good and sends
  // nothing; this is where that shows.
  ASSERT_TRUE(report.is_object()) << "no report";
  EXPECT_EQ(report["before"], ok(false));
  EXPECT_EQ(report["toggle"], kNull);
  EXPECT_EQ(report["maximized"], ok(true));
  // The maximized width depends on the display, so it only has to be greater than the initial
  // 1200. The restored size below has to be exact.
  EXPECT_GT(report["size"]["ok"]["width"].get<int>(), 1200) << report.dump();
  EXPECT_EQ(report["toggleBack"], kNull);
  EXPECT_EQ(report["restored"], ok(false));
  EXPECT_EQ(report["sizeBack"], ok({{"width", 1200}, {"height", 820}}));
}

TEST_F(GtkServicesE2E, TheInspectorOfDevelopmentBuildsOpensAndCloses) {
  // The test client is built with developer extras; WebKit docks the inspector inside the web
  // view, so the page gets shorter while it is open.
  services.set_page("/login", scenario_page(R"JS(
    const height = (test) => new Promise((resolve) => {
      const seen = () => {
        if (!test(innerHeight)) return;
        removeEventListener('resize', seen);
        resolve(innerHeight);
      };
      addEventListener('resize', seen);
    });
    const r = {};
    let opened = height((h) => h < 820);
    r.open = await call('plugin:webview|internal_toggle_devtools', {});
    r.openHeight = await opened;
    let closed = height((h) => h === 820);
    r.close = await call('plugin:webview|internal_toggle_devtools', {});
    r.closedHeight = await closed;
    r.other = await call('plugin:webview|internal_toggle_devtools', { label: 'other' });
    await report(r);
  )JS"));
  client.start();
  const auto report = expect_report();
  // The page goes on only after it has seen its height shrink and come back, so a toggle without
  // effect ends here, with no report.
  ASSERT_TRUE(report.is_object()) << "no report";
  EXPECT_EQ(report["open"], kNull);
  // How much room the docked inspector takes is not fixed; the page just has to be shorter than
  // its 820. Closing it has to give back exactly that height.
  EXPECT_LT(report["openHeight"].get<int>(), 820);
  EXPECT_EQ(report["close"], kNull);
  EXPECT_EQ(report["closedHeight"], 820);
  EXPECT_EQ(report["other"], err("webview not found: other"));
}

// --- images -------------------------------------------------------------------------------------------

TEST_F(GtkServicesE2E, ImagesAreMadeDecodedAndReadBack) {
  const std::string i = "plugin:image|";
  const std::string two_pixels = "AQIDBAUGBwg=";  // 01 02 03 04 05 06 07 08
  // The rows build on each other through their handles. Raw data needs width x height x 4 bytes:
  // 2x1 takes the 8 bytes given, and 1x1 needs 4 and is refused. A menu item's handle is refused
  // as an image with the same words as a number never handed out, and so is `raw` once it is
  // closed, so a handle is good for its own kind and until it is closed.
  const std::vector<Step> steps = {
      {"raw", i + "new", {{"rgba", two_pixels}, {"width", 2}, {"height", 1}}, ok("$raw")},
      {"", i + "size", {{"rid", "$raw"}}, ok({{"width", 2}, {"height", 1}})},
      {"", i + "rgba", {{"rid", "$raw"}}, ok(two_pixels)},
      {"", i + "new", {{"rgba", two_pixels}, {"width", 1}, {"height", 1}},
       err("the rgba data has 8 bytes, but a 1x1 image needs 4")},
      {"", i + "new", {{"rgba", ""}, {"width", 0}, {"height", 1}},
       err("an image needs a width and a height of at least 1 (got 0x1)")},
      {"", i + "new", {{"rgba", "AQID*"}, {"width", 1}, {"height", 1}},
       err(args_error("rgba", i + "new", "the data is not standard base64 with padding"))},
      {"", i + "new", {{"rgba", two_pixels}, {"width", 2}},
       err(args_error("height", i + "new", "command plugin:image|new missing required key height"))},
      {"", i + "new", {{"rgba", two_pixels}, {"width", -2}, {"height", 1}},
       err(args_error("width", i + "new", "invalid type: integer `-2`, expected u64"))},
      {"png", i + "from_bytes", {{"bytes", kPng}}, ok("$png")},
      {"", i + "size", {{"rid", "$png"}}, ok({{"width", 2}, {"height", 1}})},
      {"", i + "rgba", {{"rid", "$png"}}, ok(kPngRgba)},
      {"rgb", i + "from_bytes", {{"bytes", kRgbPng}}, ok("$rgb")},
      {"", i + "rgba", {{"rid", "$rgb"}}, ok(kRgbPngRgba)},
      {"webp", i + "from_bytes", {{"bytes", kWebp}}, ok("$webp")},
      {"", i + "rgba", {{"rid", "$webp"}}, ok(kPngRgba)},
      {"jpeg", i + "from_bytes", {{"bytes", kJpeg}}, ok("$jpeg")},
      {"", i + "size", {{"rid", "$jpeg"}}, ok({{"width", 3}, {"height", 2}})},
      {"turned", i + "from_bytes", {{"bytes", kTurnedJpeg}}, ok("$turned")},
      {"", i + "size", {{"rid", "$turned"}}, ok({{"width", 2}, {"height", 3}})},
      {"", i + "from_bytes", {{"bytes", "bm90IGFuIGltYWdl"}},
       err("unsupported image format: only PNG, JPEG, WebP and GIF images are accepted")},
      // A PNG signature before something else: "\x89PNG\r\n\x1a\nnot an image".
      {"", i + "from_bytes", {{"bytes", "iVBORw0KGgpub3QgYW4gaW1hZ2U="}}, nullptr,
       [](const json& outcome) {
         // value() gives an empty text when there is no `err`, so an unexpected success fails the
         // next check instead of throwing. The words after the prefix are left open.
         const auto message = outcome.value("err", "");
         EXPECT_TRUE(message.starts_with("failed to decode the image: ")) << outcome;
       }},
      {"", i + "from_bytes", {{"bytes", 7}},
       err(args_error("bytes", i + "from_bytes", "invalid type: integer `7`, expected a string"))},
      {"", i + "from_path", {{"path", "/etc/hostname"}}, err("forbidden path: /etc/hostname")},
      {"", i + "from_path", {{"path", "/tmp/../etc/passwd"}}, err("forbidden path: /tmp/../etc/passwd")},
      {"item", "plugin:menu|new", {{"kind", "MenuItem"}, {"options", {{"text", "x"}}}}, nullptr,
       [](const json& outcome) { EXPECT_TRUE(outcome["ok"].is_array()) << outcome; }},
      {"", i + "size", {{"rid", "$item"}}, err("invalid resource id $item")},
      {"", i + "size", {{"rid", 4242}}, err("invalid resource id 4242")},
      {"", i + "rgba", {{"rid", "x"}},
       err(args_error("rid", i + "rgba", "invalid type: string \"x\", expected a resource id"))},
      {"", "plugin:resources|close", {{"rid", "$raw"}}, kNull},
      {"", i + "size", {{"rid", "$raw"}}, err("invalid resource id $raw")},
  };
  services.set_page("/login", scenario_page(steps_script(steps)));
  client.start();
  expect_steps(steps, expect_report());
}

// Every gdk-pixbuf loader of the machine decodes these tiny files; the page may have only the
// four common web formats decoded, told by their signature, so the other loaders' parsers
// never see its bytes.
TEST_F(GtkServicesE2E, OnlyPngJpegWebpAndGifImagesAreDecoded) {
  using namespace std::string_literals;
  // The s suffix takes the length from the literal, so the zero bytes stay in. The literal is
  // split before the D because a hex escape takes as many hex digits as follow, and D is one.
  const std::string pixel_gif =  // one red pixel, after the six-byte signature
      "\x01\x00\x01\x00\x80\x00\x00\xff\x00\x00\x00\x00\x00,\x00\x00\x00\x00\x01\x00\x01\x00\x00\x02\x02" "D\x01\x00;"s;
  // One file for the page to decode. `bytes` is empty for the PNG, which the page receives as the
  // base64 constant kPng.
  struct Image {
    std::string name;
    std::string bytes;
    json expected;  // the size, or the refusal
  };
  // The four refused kinds share this one message, so an answer from a decoder that did get the
  // bytes would look different and fail.
  const json refused = err("unsupported image format: only PNG, JPEG, WebP and GIF images are accepted");
  const json one_pixel = ok({{"width", 1}, {"height", 1}});
  const Image images[] = {
      // Icon directory with one 1x1 32-bit entry: its bitmap header, one pixel, its mask row.
      {"ico",
       "\x00\x00\x01\x00\x01\x00" "\x01\x01\x00\x00\x01\x00\x20\x00\x30\x00\x00\x00\x16\x00\x00\x00"
       "\x28\x00\x00\x00\x01\x00\x00\x00\x02\x00\x00\x00\x01\x00\x20\x00"s + std::string(24, '\0') +
           "\x00\x00\xff\xff" "\x00\x00\x00\x00"s,
       refused},
      {"xpm", "/* XPM */\nstatic char *x[] = {\n\"1 1 1 1\",\n\"a c #FF0000\",\n\"a\"\n};\n", refused},
      {"svg", R"(<svg xmlns="http://www.w3.org/2000/svg" width="1" height="1"/>)", refused},
      // Uncompressed true colour, 1x1, 24 bits, top-left origin; one pixel.
      {"tga", "\x00\x00\x02"s + std::string(9, '\0') + "\x01\x00\x01\x00\x18\x20" "\x00\x00\xff"s, refused},
      {"gif89a", "GIF89a" + pixel_gif, one_pixel},
      {"gif87a", "GIF87a" + pixel_gif, one_pixel},
      {"png", "", ok({{"width", 2}, {"height", 1}})},
  };
  json sent = json::object();
  for (const auto& image : images) {
    json bytes = json::array();
    // JSON text has to be UTF-8, which these bytes are not, so they travel as a list of numbers.
    // The cast keeps them between 0 and 255: where char is signed, 0xff would otherwise be sent as
    // -1.
    for (const char c : image.bytes) bytes.push_back(static_cast<unsigned char>(c));
    sent[image.name] = bytes;
  }
  // The page rebuilds each file from its numbers and encodes it as base64. For an accepted image
  // it reports the size and not the handle, so the expected values can be written down beforehand.
  services.set_page("/login", scenario_page("const images = " + sent.dump() + ";\nconst png = " +
                                            json(kPng).dump() + ";\n" + R"JS(
    const r = {};
    for (const [name, bytes] of Object.entries(images)) {
      const base64 = name === 'png' ? png : btoa(String.fromCharCode(...bytes));
      const image = await call('plugin:image|from_bytes', { bytes: base64 });
      r[name] = 'ok' in image ? await call('plugin:image|size', { rid: image.ok }) : image;
    }
    await report(r);
  )JS"));
  client.start();
  const auto report = expect_report();
  for (const auto& image : images) {
    EXPECT_EQ(report[image.name], image.expected) << image.name;
  }
}

// --- menus ---------------------------------------------------------------------------------------------

TEST_F(GtkServicesE2E, MenusAreBuiltChangedAndQueriedByTheirRules) {
  const std::string m = "plugin:menu|";
  // The form in which menus list their items: [handle, id, kind]. The handle is passed as "$name"
  // and replaced when the row is judged.
  const auto item = [](std::string rid, std::string id, std::string kind) {
    return json::array({std::move(rid), std::move(id), std::move(kind)});
  };
  const auto kinds_are = [](std::size_t count, std::string kind) {
    // The count and kind are captured by value because the check runs long after kinds_are has
    // returned.
    return [count, kind](const json& outcome) {
      ASSERT_TRUE(outcome["ok"].is_array()) << outcome;
      EXPECT_EQ(outcome["ok"].size(), count) << outcome;
      for (const auto& entry : outcome["ok"]) EXPECT_EQ(entry[2], kind) << outcome;
    };
  };
  // The rows share one set of items, so their order counts. `bar` starts as [file]; prepending
  // gives [wrap, file], inserting at 1 gives [wrap, pic, file], then `pic` is removed and
  // remove_at 0 takes `wrap`, leaving [file]. `get` still finds `pic` in `bar` because it looks
  // inside `file`, where `pic` was put earlier. A position out of range is an error for insert but
  // gives null for remove_at.
  const std::vector<Step> steps = {
      {"open", m + "new", {{"kind", "MenuItem"}, {"options", {{"id", "open"}, {"text", "Open"}, {"accelerator", "CmdOrCtrl+O"}}}},
       ok({"$open", "open"})},
      {"wrap", m + "new", {{"kind", "Check"}, {"options", {{"id", "wrap"}, {"text", "Wrap"}, {"checked", true}}}},
       ok({"$wrap", "wrap"})},
      {"pic", m + "new", {{"kind", "Icon"}, {"options", {{"id", "pic"}, {"text", "Picture"}, {"icon", "image-x-generic"}}}},
       ok({"$pic", "pic"})},
      {"sep", m + "new", {{"kind", "Predefined"}, {"options", {{"item", "Separator"}}}}, ok({"$sep", "item-1"})},
      {"file", m + "new", {{"kind", "Submenu"}, {"options", {{"id", "file"}, {"text", "File"}, {"items", {"$open"}}}}},
       ok({"$file", "file"})},
      {"bar", m + "new", {{"kind", "Menu"}, {"options", {{"id", "bar"}, {"items", {"$file"}}}}}, ok({"$bar", "bar"})},
      {"img", "plugin:image|new", {{"rgba", "AQIDBA=="}, {"width", 1}, {"height", 1}}, ok("$img")},
      // Making items: kinds, options and ids.
      {"", m + "new", {{"kind", "Menu"}, {"options", {{"items", {"$bar"}}}}},
       err("Menu `bar` cannot be put inside another menu; use a Submenu")},
      {"", m + "new", {{"kind", "Bogus"}},
       err(args_error("kind", m + "new",
                      "unknown menu item kind \"Bogus\", expected Menu, Submenu, MenuItem, Check, Icon or Predefined"))},
      {"", m + "new", {{"kind", "MenuItem"}, {"options", {{"id", "open"}, {"text", "Again"}}}},
       err("menu item id `open` is already in use")},
      {"", m + "new", {{"kind", "MenuItem"}, {"options", json::object()}},
       err(args_error("options", m + "new", "missing member `text` for a MenuItem"))},
      {"", m + "new", {{"kind", "Check"}, {"options", {{"text", "x"}, {"icon", "y"}}}},
       err(args_error("options", m + "new", "unknown member `icon` for a Check"))},
      {"", m + "new", {{"kind", "Icon"}, {"options", {{"text", "x"}, {"icon", 4242}}}}, err("invalid resource id 4242")},
      {"", m + "new", {{"kind", "MenuItem"}, {"options", {{"text", "x"}}}, {"handler", 3}},
       err(args_error("handler", m + "new", "invalid type: integer `3`, expected a channel"))},
      // Putting items in and taking them out.
      {"", m + "append", {{"rid", "$file"}, {"items", {"$wrap", "$sep", "$pic"}}}, kNull},
      {"", m + "items", {{"rid", "$file"}},
       ok({item("$open", "open", "MenuItem"), item("$wrap", "wrap", "Check"), item("$sep", "item-1", "Predefined"),
           item("$pic", "pic", "Icon")})},
      {"", m + "prepend", {{"rid", "$bar"}, {"items", {"$wrap"}}}, kNull},
      {"", m + "insert", {{"rid", "$file"}, {"items", {"$open"}}, {"position", 0}},
       err("MenuItem `open` is already in Submenu `file`")},
      {"", m + "insert", {{"rid", "$file"}, {"items", {"$file"}}, {"position", 0}},
       err("Submenu `file` cannot be put inside itself")},
      {"", m + "insert", {{"rid", "$bar"}, {"items", {"$pic"}}, {"position", 9}},
       err("position 9 is out of range: Menu `bar` has 2 items")},
      {"", m + "insert", {{"rid", "$bar"}, {"items", {"$pic"}}, {"position", 1}}, kNull},
      {"", m + "items", {{"rid", "$bar"}},
       ok({item("$wrap", "wrap", "Check"), item("$pic", "pic", "Icon"), item("$file", "file", "Submenu")})},
      {"", m + "append", {{"rid", "$open"}, {"items", {"$pic"}}}, err("MenuItem `open` has no items")},
      {"", m + "append", {{"rid", "$bar"}, {"items", "$pic"}},
       err(args_error("items", m + "append", "invalid type: integer `$pic`, expected a list of resource ids"))},
      {"", m + "remove", {{"rid", "$bar"}, {"item", "$pic"}}, kNull},
      {"", m + "remove", {{"rid", "$bar"}, {"item", "$pic"}}, err("Icon `pic` is not in Menu `bar`")},
      {"", m + "remove_at", {{"rid", "$bar"}, {"position", 0}}, ok(item("$wrap", "wrap", "Check"))},
      {"", m + "remove_at", {{"rid", "$bar"}, {"position", 5}}, kNull},
      {"", m + "get", {{"rid", "$bar"}, {"id", "pic"}}, ok(item("$pic", "pic", "Icon"))},
      {"", m + "get", {{"rid", "$bar"}, {"id", "missing"}}, kNull},
      {"", m + "get", {{"rid", "$open"}, {"id", "x"}}, err("MenuItem `open` has no items")},
      // States.
      {"", m + "text", {{"rid", "$open"}}, ok("Open")},
      {"", m + "set_text", {{"rid", "$open"}, {"text", "Open…"}}, kNull},
      {"", m + "text", {{"rid", "$open"}}, ok("Open…")},
      {"", m + "text", {{"rid", "$bar"}}, err("Menu `bar` has no text")},
      {"", m + "text", {{"rid", "$sep"}}, ok("")},
      {"", m + "is_enabled", {{"rid", "$open"}}, ok(true)},
      {"", m + "set_enabled", {{"rid", "$open"}, {"enabled", false}}, kNull},
      {"", m + "is_enabled", {{"rid", "$open"}}, ok(false)},
      {"", m + "set_enabled", {{"rid", "$open"}, {"enabled", "no"}},
       err(args_error("enabled", m + "set_enabled", "invalid type: string \"no\", expected a boolean"))},
      {"", m + "is_checked", {{"rid", "$wrap"}}, ok(true)},
      {"", m + "set_checked", {{"rid", "$wrap"}, {"checked", false}}, kNull},
      {"", m + "is_checked", {{"rid", "$wrap"}}, ok(false)},
      {"", m + "is_checked", {{"rid", "$open"}}, err("MenuItem `open` has no checked state")},
      {"", m + "set_accelerator", {{"rid", "$open"}, {"accelerator", "Ctrl+Shift+O"}}, kNull},
      {"", m + "set_accelerator", {{"rid", "$open"}, {"accelerator", nullptr}}, kNull},
      {"", m + "set_accelerator", {{"rid", "$open"}, {"accelerator", "Ctrl+Nope"}},
       err(args_error("accelerator", m + "set_accelerator", "invalid accelerator `Ctrl+Nope`: unknown key `Nope`"))},
      {"", m + "set_accelerator", {{"rid", "$file"}, {"accelerator", "F2"}}, err("Submenu `file` has no accelerator")},
      {"", m + "set_icon", {{"rid", "$pic"}, {"icon", "document-save"}}, kNull},
      {"", m + "set_icon", {{"rid", "$pic"}, {"icon", "$img"}}, kNull},
      {"", m + "set_icon", {{"rid", "$pic"}, {"icon", nullptr}}, kNull},
      {"", m + "set_icon", {{"rid", "$pic"}, {"icon", 4242}}, err("invalid resource id 4242")},
      {"", m + "set_icon", {{"rid", "$open"}, {"icon", "x"}}, err("MenuItem `open` has no icon")},
      // The default menu: the window menu's submenus.
      {"def", m + "create_default", json::object(), nullptr,
       [](const json& outcome) {
         // The handle's number and the default menu's id are not known here, so the row checks the
         // form; the next row counts the submenus.
         ASSERT_TRUE(outcome["ok"].is_array()) << outcome;
         EXPECT_TRUE(outcome["ok"][0].is_number_unsigned()) << outcome;
       }},
      {"", m + "items", {{"rid", "$def"}}, nullptr, kinds_are(6, "Submenu")},
      // Where menus go.
      {"", m + "set_as_app_menu", {{"rid", "$file"}}, err("only a Menu can be the window's menu, not Submenu `file`")},
      {"", m + "set_as_app_menu", {{"rid", "$bar"}}, kNull},
      {"", m + "set_as_window_menu", {{"rid", "$def"}}, kNull},
      {"", m + "set_as_window_menu", {{"rid", "$def"}, {"label", "other"}}, err("window not found: other")},
      {"", m + "set_as_windows_menu_for_nsapp", {{"rid", "$file"}}, kNull},
      {"", m + "set_as_help_menu_for_nsapp", {{"rid", "$file"}}, kNull},
      {"", m + "popup", {{"rid", "$open"}}, err("only a Menu or a Submenu can pop up, not MenuItem `open`")},
      {"", m + "popup", {{"rid", "$img"}}, err("invalid resource id $img")},
      {"", m + "popup", {{"rid", "$bar"}, {"at", {1, 2}}},
       err(args_error("at", m + "popup", "invalid type: sequence, expected a point {x: number, y: number}"))},
      // A closed handle is gone; the item lives on in its menu, under a new handle.
      {"", "plugin:resources|close", {{"rid", "$open"}}, kNull},
      {"", m + "text", {{"rid", "$open"}}, err("invalid resource id $open")},
      {"", m + "items", {{"rid", "$file"}}, nullptr,
       [](const json& outcome) {
         // `file` has held four items since the append near the top of the table, and closing a
         // handle must not take one away.
         ASSERT_EQ(outcome["ok"].size(), 4U) << outcome;
         EXPECT_EQ(outcome["ok"][0][1], "open") << outcome;
       }},
  };
  services.set_page("/login", scenario_page(steps_script(steps)));
  client.start();
  const auto report = expect_report();
  ASSERT_TRUE(report.is_object()) << "no report";
  expect_steps(steps, report);
  // The reopened item has a handle of its own.
  const auto& reopened = report["outcomes"].back()["ok"][0][0];
  // This reads the last row of the table, so the listing of `file` has to stay last. Its first
  // item is `open`, whose old handle was closed two rows before.
  EXPECT_NE(reopened, report["saved"]["open"]) << report.dump();
}

TEST_F(GtkServicesE2E, ItemsChosenInAPopupByShortcutOrInTheWindowMenuReachTheirHandler) {
  // The two items sit in both the installed menu and the popup and share one handler, which
  // reports the chosen id together with the check state at that moment. `wrap` is declared before
  // the handler because the handler reads it, though it is filled in later.
  services.set_page("/login", scenario_page(R"JS(
    let wrap;
    const handler = new window.lumenote.Channel(async (id) => {
      const checked = await call('plugin:menu|is_checked', { rid: wrap });
      await report({ chosen: id, wrapChecked: checked.ok });
    });
    const open = (await call('plugin:menu|new', { kind: 'MenuItem', options: { id: 'open', text: 'Open' }, handler })).ok[0];
    wrap = (await call('plugin:menu|new', { kind: 'Check', options: { id: 'wrap', text: 'Wrap', accelerator: 'Ctrl+Shift+W' }, handler })).ok[0];
    const file = (await call('plugin:menu|new', { kind: 'Submenu', options: { text: 'File', items: [open, wrap] } })).ok[0];
    const bar = (await call('plugin:menu|new', { kind: 'Menu', options: { items: [file] } })).ok[0];
    const context = (await call('plugin:menu|new', { kind: 'Menu', options: { items: [open, wrap] } })).ok[0];
    const installed = await call('plugin:menu|set_as_app_menu', { rid: bar });
    const popped = await call('plugin:menu|popup', { rid: context, at: { x: 100, y: 100 } });
    await report({ installed, popped });
  )JS"));
  client.start();
  // The popup call answers once the menu is shown, not when something is chosen; the choice comes
  // later through the handler as a report of its own.
  EXPECT_EQ(expect_report(), json({{"installed", kNull}, {"popped", kNull}}));

  // The popup is a window of its own; Return chooses its first item.
  wait_for_windows(client, 2);
  run_command("xdotool key Return");
  // Choosing `open` leaves the check item alone, so its state is still the initial false.
  EXPECT_EQ(expect_report(), json({{"chosen", "open"}, {"wrapChecked", false}}));

  // The window menu's shortcuts work once it is installed; a check item toggles.
  const auto windows = wait_for_windows(client, 1);
  // Waiting for one window means the popup is gone and the keys go to the main window again. The
  // single entry is also used below as windows[0].
  ASSERT_EQ(windows.size(), 1U);
  run_command("xdotool key ctrl+shift+w");
  // The handler asks for the state after the shortcut has run and gets true, so the item is
  // toggled before its handler is told.
  EXPECT_EQ(expect_report(), json({{"chosen", "wrap"}, {"wrapChecked", true}}));

  // The header bar's menu button (left of the three window buttons of GTK's default theme)
  // shows the installed menu: File, then its first item.
  const auto box = window_box(windows[0]);
  // Both offsets are counted from the window's top right corner: a window at x = 0, y = 0 that is
  // 1200 wide is clicked at (1045, 28). They fit that theme's header bar; another theme or button
  // layout needs other numbers.
  run_command("xdotool mousemove " + std::to_string(box.x + box.width - 155) + " " +
              std::to_string(box.y + 28) + " click 1");
  wait_for_windows(client, 2);
  run_command("xdotool key Return");
  // The Return before this enters File; Down and Return then choose its first item, which the
  // report names as `open`. `wrap` is still checked from the shortcut.
  run_command("xdotool key Down Return");
  EXPECT_EQ(expect_report(), json({{"chosen", "open"}, {"wrapChecked", true}}));
}

// A page that shares submenus level after level builds a tree of a few hundred items with
// 2^62 paths through it. Installing it, showing it and looking an id up in it keep the window
// answering: each shared submenu is searched once and drawing stops at its limit, where the
// first lookup once held the main thread for good.
TEST_F(GtkServicesE2E, SubmenusSharedLevelAfterLevelKeepTheWindowAnswering) {
  // Each of the 62 levels has two submenus, and both are put into both submenus of the level
  // above. That doubles the paths each time, 2, 4, 8 and so on, while adding just two items. The
  // leaf hangs in the last level, and the id `missing` is nowhere, so that lookup cannot stop
  // early.
  services.set_page("/login", scenario_page(R"JS(
    const submenu = async (name) =>
      (await call('plugin:menu|new', { kind: 'Submenu', options: { id: name, text: name } })).ok[0];
    let level = [await submenu('a0'), await submenu('b0')];
    const bar = (await call('plugin:menu|new', { kind: 'Menu', options: { items: level } })).ok[0];
    for (let depth = 1; depth < 62; ++depth) {
      const next = [await submenu('a' + depth), await submenu('b' + depth)];
      for (const holder of level) await call('plugin:menu|append', { rid: holder, items: next });
      level = next;
    }
    const leaf = (await call('plugin:menu|new', { kind: 'MenuItem', options: { id: 'leaf', text: 'Leaf' } })).ok[0];
    await call('plugin:menu|append', { rid: level[1], items: [leaf] });
    const installed = await call('plugin:menu|set_as_app_menu', { rid: bar });
    const popped = await call('plugin:menu|popup', { rid: bar, at: { x: 50, y: 50 } });
    const missing = await call('plugin:menu|get', { rid: bar, id: 'missing' });
    const found = await call('plugin:menu|get', { rid: bar, id: 'leaf' });
    const info = await call('desktop_runtime_info', {});
    await report({ installed, popped, missing, found: found.ok && found.ok[1], info });
  )JS"));
  client.start();
  // The time is generous because the page makes each submenu and each append with a call of its
  // own, more than two hundred one after the other.
  const auto report = expect_report(120s);
  EXPECT_EQ(report["installed"], json({{"ok", nullptr}})) << report.dump();
  EXPECT_EQ(report["popped"], json({{"ok", nullptr}})) << report.dump();
  EXPECT_EQ(report["missing"], json({{"ok", nullptr}})) << report.dump();
  // The page passes on just the id, the second element of the item's triple, as the handle is not
  // known here.
  EXPECT_EQ(report["found"], "leaf") << report.dump();
  // This call is made after the menu was installed, shown and searched, so an answer means the
  // client still serves the page after all three.
  EXPECT_EQ(report["info"]["ok"]["desktop"], true) << report.dump();
}

// --- the save dialog -----------------------------------------------------------------------------------

TEST_F(GtkServicesE2E, TheSaveDialogAllowsTheChosenFileAndCancellingResolvesNull) {
  const auto folder = home.path() / "posts";
  std::filesystem::create_directories(folder);
  // The dialog proposes draft.txt, so getting this name back shows that the typed name counts and
  // not the proposal.
  const auto chosen = folder / "cover.png";
  // The page reports three times: the refusals before any dialog, the outcome of the first dialog,
  // and the cancelled one. The first save is not awaited, so the second call meets an open dialog;
  // its answer comes at once, while the first is still waiting for the user.
  services.set_page("/login", scenario_page("const folder = " + json(folder.string()).dump() + ";\n" +
                                            "const png = " + json(kPng).dump() + ";\n" + R"JS(
    const target = folder + '/cover.png';
    await report({
      before: await call('plugin:fs|write_file', { path: target, data: png }),
      imageBefore: await call('plugin:image|from_path', { path: target }),
      badFilters: await call('plugin:dialog|save', { filters: 'png' }),
    });
    const first = call('plugin:dialog|save', {
      title: 'Save the cover', defaultPath: folder + '/draft.txt',
      filters: [{ name: 'Images', extensions: ['png', '.jpg'] }, { name: 'All', extensions: ['*'] }],
    });
    const second = await call('plugin:dialog|save', { title: 'Another' });
    const picked = await first;
    const r = { second, picked };
    if (typeof picked.ok === 'string') {
      r.written = await call('plugin:fs|write_file', { path: picked.ok, data: png });
      const image = await call('plugin:image|from_path', { path: picked.ok });
      r.size = await call('plugin:image|size', { rid: image.ok });
    }
    await report(r);
    await report({ cancelled: await call('plugin:dialog|save', { title: 'Save again' }) });
  )JS"));
  client.start();
  const auto before = expect_report();
  ASSERT_TRUE(before.is_object()) << "no report";
  // The same path is tried before and after the dialog. Being refused here and written later is
  // what shows that the user's choice gives the page access.
  EXPECT_EQ(before["before"], err("forbidden path: " + chosen.string()));
  EXPECT_EQ(before["imageBefore"], err("forbidden path: " + chosen.string()));
  EXPECT_EQ(before["badFilters"],
            err(args_error("filters", "plugin:dialog|save", "invalid type: string \"png\", expected a sequence")));

  // Like a user: the dialog comes up, the name is typed over the proposed one, Return saves.
  const auto dialog = client.wait_for_window_named("Save the cover");
  ASSERT_FALSE(dialog.empty());
  // The display has no window manager to give a new window the focus, so it is set by hand; --sync
  // waits until it has arrived, and without it the first keys could go to another window.
  run_command("xdotool windowfocus --sync " + dialog);
  // Selects the proposed name so that typing replaces it instead of adding to it.
  run_command("xdotool key ctrl+a");
  run_command("xdotool type cover.png");
  run_command("xdotool key Return");
  const auto after = expect_report();
  ASSERT_TRUE(after.is_object()) << "no report";
  // The refused second call leaves the open dialog alone: the first still returns the file picked
  // in it.
  EXPECT_EQ(after["second"], err("a save dialog is already open"));
  EXPECT_EQ(after["picked"], ok(chosen.string()));
  EXPECT_EQ(after["written"], kNull);
  // The page could also read the chosen file back: the size comes from an image loaded from that
  // path, which was refused before the dialog.
  EXPECT_EQ(after["size"], ok({{"width", 2}, {"height", 1}}));
  // The first byte of a PNG is 0x89 and the letters follow at places 1 to 3. Finding them there
  // shows that the file holds the decoded bytes and not the base64 text the page sent.
  EXPECT_EQ(read_bytes(chosen).substr(1, 3), "PNG");

  const auto again = client.wait_for_window_named("Save again");
  ASSERT_FALSE(again.empty());
  run_command("xdotool windowfocus --sync " + again);
  run_command("xdotool key Escape");
  // Cancelling is a success with a null value, not an error, so the page can tell it from a dialog
  // that failed.
  EXPECT_EQ(expect_report(), json({{"cancelled", kNull}}));
}

}  // namespace
}  // namespace lumenote::e2e
