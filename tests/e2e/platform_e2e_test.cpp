// The client on the graphics stacks it meets: the renderer it draws the window with (under X
// here), a HiDPI screen under X (the window icon), and a whole run under a headless Wayland
// compositor (weston): start-up, the bridge, the window's size and minimum, each at output
// scale 1 and 2, single instance, and the window queries Wayland cannot answer.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "e2e/harness.h"

extern char** environ;

namespace lumenote::e2e {
namespace {

using nlohmann::json;

const json kRuntimeInfo = {{"ok", {{"desktop", true}, {"version", "0.1.6"}}}};

// Waits (bounded) until the client's output holds `text`.
bool output_shows(const Client& client, const std::string& text, std::chrono::seconds limit = 30s) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (client.output().find(text) != std::string::npos) return true;
    std::this_thread::sleep_for(100ms);
  }
  return false;
}

bool on_path(const std::string& program) {
  const char* path = std::getenv("PATH");
  std::string_view rest = path != nullptr ? path : "";
  while (!rest.empty()) {
    const auto colon = rest.find(':');
    const auto folder = rest.substr(0, colon);
    if (!folder.empty() && access((std::string(folder) + "/" + program).c_str(), X_OK) == 0) return true;
    rest = colon == std::string_view::npos ? std::string_view() : rest.substr(colon + 1);
  }
  return false;
}

// --- the renderer under X ------------------------------------------------------------------------

using RendererE2E = E2ETest;

TEST_F(RendererE2E, CairoWhereGlCanOnlyBeSoftwareAndWhateverTheUserChose) {
  services.set_page("/login", scenario_page("await report({ loaded: true });"));
  const bool graphics_device =
      std::filesystem::exists("/dev/dri") || std::filesystem::exists("/dev/nvidiactl");
  struct Case {
    std::vector<std::string> environment;
    std::string choice;  // what the client logs it chose
    std::string window_renderer;
    bool needs_no_graphics_device = false;
  };
  const Case cases[] = {
      {{"GSK_RENDERER", "LIBGL_ALWAYS_SOFTWARE"}, "renderer cairo (no graphics device)", "GskCairoRenderer", true},
      {{"GSK_RENDERER=gl"}, "renderer GTK's choice (GSK_RENDERER set)", "GskGLRenderer"},
      {{"GSK_RENDERER=cairo"}, "renderer GTK's choice (GSK_RENDERER set)", "GskCairoRenderer"},
      {{"GSK_RENDERER", "LIBGL_ALWAYS_SOFTWARE=1"}, "renderer cairo (LIBGL_ALWAYS_SOFTWARE set)",
       "GskCairoRenderer"},
  };
  for (const auto& c : cases) {
    std::string shown;
    for (const auto& change : c.environment) shown += change + " ";
    SCOPED_TRACE(shown);
    if (c.needs_no_graphics_device && graphics_device) {
      std::printf("skipped row (this machine has a graphics device): %s\n", shown.c_str());
      continue;
    }
    client.start(c.environment);
    EXPECT_EQ(expect_report()["loaded"], true);
    EXPECT_TRUE(output_shows(client, "lumenote-test: window renderer ")) << client.output();
    const auto output = client.output();
    EXPECT_NE(output.find("lumenote-test: " + c.choice + "\n"), std::string::npos) << output;
    EXPECT_NE(output.find("lumenote-test: window renderer " + c.window_renderer + "\n"), std::string::npos)
        << output;
    EXPECT_EQ(client.stop(), 0);
  }
}

// --- a HiDPI screen under X ----------------------------------------------------------------------

// The image the test build says the icon is drawn from, at `size` px, for the window's scale:
// the line "window scale 2: icon at 32 px from a 256 px image (…), About logo at 128 px from …".
int icon_image_width(const std::string& output, int scale, int size) {
  const std::string line_start = "lumenote-test: window scale " + std::to_string(scale) + ": ";
  const auto line = output.find(line_start);
  if (line == std::string::npos) return -1;
  const std::string at = " at " + std::to_string(size) + " px from a ";
  const auto found = output.find(at, line);
  if (found == std::string::npos || found > output.find('\n', line)) return -1;
  return std::atoi(output.c_str() + found + at.size());
}

using HiDpiE2E = E2ETest;

TEST_F(HiDpiE2E, UnderXAtScale2TheWindowIconOffersTheDesktopImagesLargeEnough) {
  services.set_page("/login", scenario_page(R"JS(
    await report({ scale: await call('plugin:window|scale_factor', { label: 'main' }), ratio: devicePixelRatio });
  )JS"));
  client.start({"GDK_SCALE=2"});
  EXPECT_EQ(expect_report(), json({{"scale", {{"ok", 2}}}, {"ratio", 2}}));
  // The test build reports the scale once the window is mapped.
  ASSERT_TRUE(output_shows(client, "lumenote-test: window scale 2: ")) << client.output();
  // X11 hands the desktop the window icon as pictures of fixed sizes (_NET_WM_ICON); a panel on
  // this screen draws a 32 px icon with 64 device pixels, so one picture must have as many.
  auto windows = client.windows();
  for (int tries = 0; windows.empty() && tries < 100; ++tries) {
    std::this_thread::sleep_for(50ms);
    windows = client.windows();
  }
  ASSERT_EQ(windows.size(), 1U) << client.output();
  const auto icons = run_command("xprop -id " + windows.front() + " _NET_WM_ICON | grep -o 'Icon ([0-9]* x [0-9]*)'");
  int largest = 0;
  std::istringstream lines(icons);
  for (std::string line; std::getline(lines, line);) largest = std::max(largest, std::atoi(line.c_str() + 6));
  EXPECT_GE(largest, 64) << icons;
  // The icon looked up for the window's scale, and the About window's logo.
  EXPECT_GE(icon_image_width(client.output(), 2, 32), 64) << client.output();
  EXPECT_GE(icon_image_width(client.output(), 2, 128), 256) << client.output();
  EXPECT_EQ(client.stop(), 0);
}

// --- the window's first frame under X ------------------------------------------------------------

using FirstFrameE2E = E2ETest;

// With no window manager GTK draws the window's frame itself, a border around the header bar
// and the page; the window is sized for it before it first shows, so it is not laid out, drawn
// and resized a second time while the page loads.
TEST_F(FirstFrameE2E, UnderXTheWindowOpensAtItsInnerSizeFromTheFirstFrame) {
  services.set_page("/login", scenario_page(R"JS(
    await report({ page: [innerWidth, innerHeight],
                   inner_size: await call('plugin:window|inner_size', { label: 'main' }) });
  )JS"));
  client.start();
  EXPECT_EQ(expect_report(), json({{"page", {1200, 820}}, {"inner_size", {{"ok", {{"width", 1200}, {"height", 820}}}}}}));
  ASSERT_TRUE(output_shows(client, "lumenote-test: first frame: ")) << client.output();
  EXPECT_NE(client.output().find("lumenote-test: first frame: web view 1200 x 820\n"), std::string::npos)
      << client.output();
  EXPECT_EQ(client.stop(), 0);
}

// --- Wayland -------------------------------------------------------------------------------------

// weston's headless back end on a socket of its own in a private runtime folder, ended at
// destruction: one output of `width` × `height` logical pixels at `scale` device pixels each.
// Clients reach it with client_environment().
class Weston {
 public:
  Weston(int width, int height, int scale) {
    runtime_dir_ = (home_.path() / "runtime").string();
    std::filesystem::create_directory(runtime_dir_);
    std::filesystem::permissions(runtime_dir_, std::filesystem::perms::owner_all);
    socket_ = "lumenote-e2e-" + std::to_string(getpid());
    // The back end's size is in logical pixels: its mode is that times the scale.
    std::vector<std::string> arguments = {"weston",
                                          "--backend=headless-backend.so",
                                          "--use-pixman",
                                          "--socket=" + socket_,
                                          "--width=" + std::to_string(width),
                                          "--height=" + std::to_string(height),
                                          "--scale=" + std::to_string(scale),
                                          "--idle-time=0"};
    std::vector<std::string> variables;
    for (char** entry = environ; *entry != nullptr; ++entry) {
      const std::string text(*entry);
      if (text.rfind("XDG_RUNTIME_DIR=", 0) == 0 || text.rfind("WAYLAND_DISPLAY=", 0) == 0) continue;
      variables.push_back(text);
    }
    variables.push_back("XDG_RUNTIME_DIR=" + runtime_dir_);
    std::vector<char*> argv;
    for (auto& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (auto& variable : variables) envp.push_back(variable.data());
    envp.push_back(nullptr);
    const auto log = (home_.path() / "weston.log").string();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    const int spawned = posix_spawnp(&pid_, "weston", &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
      pid_ = -1;
      return;
    }
    // Ready once its socket exists; it quits at once when it cannot start.
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (std::chrono::steady_clock::now() < deadline && waitpid(pid_, nullptr, WNOHANG) == 0) {
      if (std::filesystem::exists(std::filesystem::path(runtime_dir_) / socket_)) {
        ready_ = true;
        return;
      }
      std::this_thread::sleep_for(50ms);
    }
  }
  ~Weston() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
  }
  Weston(const Weston&) = delete;
  Weston& operator=(const Weston&) = delete;

  [[nodiscard]] bool ready() const noexcept { return ready_; }

  // The client's environment changes: Wayland only, no X display; the client's protocol
  // messages are written to its output, so the test sees what the compositor is told.
  [[nodiscard]] std::vector<std::string> client_environment() const {
    return {"DISPLAY", "GDK_BACKEND=wayland", "WAYLAND_DISPLAY=" + socket_, "XDG_RUNTIME_DIR=" + runtime_dir_,
            "WAYLAND_DEBUG=client"};
  }

 private:
  TempDir home_;
  std::string runtime_dir_;
  std::string socket_;
  pid_t pid_ = -1;
  bool ready_ = false;
};

class WaylandE2E : public E2ETest {
 protected:
  // Skips the test where weston is missing; fails it where weston does not come up.
  void start_compositor(int width, int height, int scale = 1) {
    if (!on_path("weston")) GTEST_SKIP() << "weston is not installed (scripts/deps installs it)";
    weston_ = std::make_unique<Weston>(width, height, scale);
    ASSERT_TRUE(weston_->ready()) << "weston's headless back end did not start";
  }
  [[nodiscard]] std::vector<std::string> wayland() const { return weston_->client_environment(); }

 private:
  std::unique_ptr<Weston> weston_;
};

// The same run on an ordinary screen and on a HiDPI one (two device pixels per logical pixel):
// the page gets the same CSS size, the window services answer in device pixels, and the
// window draws at the screen's resolution.
class WaylandScaleE2E : public WaylandE2E, public ::testing::WithParamInterface<int> {};

TEST_P(WaylandScaleE2E, StartsAnswersTheBridgeAndOpensAt1200By820WithItsMinimum) {
  const int scale = GetParam();
  start_compositor(1600, 1000, scale);
  if (IsSkipped()) return;
  services.set_page("/login", scenario_page(R"JS(
    const window_call = (name) => call('plugin:window|' + name, { label: 'main' });
    const results = { runtime: await call('desktop_runtime_info'), page: [innerWidth, innerHeight],
                      device_pixel_ratio: devicePixelRatio };
    for (const name of ['scale_factor', 'inner_size', 'outer_position', 'inner_position', 'current_monitor',
                        'primary_monitor', 'available_monitors', 'cursor_position']) {
      results[name] = await window_call(name);
    }
    results.webview_position = await call('plugin:webview|webview_position', {});
    results.webview_size = await call('plugin:webview|webview_size', {});
    await report(results);
  )JS"));
  client.start(wayland());
  const auto report = expect_report();
  EXPECT_EQ(report["runtime"], kRuntimeInfo);
  // The page's CSS pixels are the same on either screen; the services count device pixels.
  EXPECT_EQ(report["page"], json({1200, 820}));
  EXPECT_EQ(report["device_pixel_ratio"], scale);
  EXPECT_EQ(report["scale_factor"], json({{"ok", scale}}));
  const json inner_size = {{"ok", {{"width", 1200 * scale}, {"height", 820 * scale}}}};
  EXPECT_EQ(report["inner_size"], inner_size);
  EXPECT_EQ(report["webview_size"], inner_size);
  // Sized for the header bar and GTK's frame before it first showed, not corrected after.
  ASSERT_TRUE(output_shows(client, "lumenote-test: first frame: ")) << client.output();
  EXPECT_NE(client.output().find("lumenote-test: first frame: web view 1200 x 820\n"), std::string::npos)
      << client.output();

  // The header bar sits above the web view; the compositor is told the window's minimum with
  // it, in logical pixels: 980 × 680 for the page.
  const auto header = report["webview_position"]["ok"]["y"].get<int>();
  EXPECT_GT(header, 0);
  EXPECT_EQ(header % scale, 0) << header;
  EXPECT_EQ(report["webview_position"]["ok"]["x"], 0);
  const auto output = client.output();
  EXPECT_NE(output.find("set_min_size(980, " + std::to_string(680 + header / scale) + ")"), std::string::npos)
      << output;
  // On the HiDPI screen the window hands the compositor buffers of device pixels, so text and
  // pictures are drawn at the screen's resolution rather than stretched.
  if (scale != 1) {
    EXPECT_NE(output.find("set_buffer_scale(" + std::to_string(scale) + ")"), std::string::npos) << output;
  }

  // Wayland keeps the window's place on the screen to itself: positions are those inside the
  // window's own surface (past GTK's client-side shadow), the work area is the whole monitor,
  // and the pointer is known only over the window.
  const auto outer = report["outer_position"]["ok"];
  EXPECT_GE(outer["x"].get<int>(), 0);
  EXPECT_GE(outer["y"].get<int>(), 0);
  EXPECT_LT(outer["x"].get<int>(), 100 * scale);
  EXPECT_LT(outer["y"].get<int>(), 100 * scale);
  EXPECT_EQ(outer["x"].get<int>() % scale, 0) << outer;
  EXPECT_EQ(report["inner_position"]["ok"], json({{"x", outer["x"]}, {"y", outer["y"].get<int>() + header}}));
  const json screen = {{"width", 1600 * scale}, {"height", 1000 * scale}};
  const json monitor = {{"name", "headless"},
                        {"size", screen},
                        {"position", {{"x", 0}, {"y", 0}}},
                        {"scaleFactor", scale},
                        {"workArea", {{"position", {{"x", 0}, {"y", 0}}}, {"size", screen}}}};
  EXPECT_EQ(report["current_monitor"], json({{"ok", monitor}}));
  EXPECT_EQ(report["primary_monitor"], json({{"ok", monitor}}));
  EXPECT_EQ(report["available_monitors"], json({{"ok", json::array({monitor})}}));
  EXPECT_EQ(report["cursor_position"], json({{"err", "the cursor position is not available"}}));

  // The icon is sharp: at the window's scale its name leads to images of at least as many
  // device pixels as the desktop's window icon (32 px) and the About window's logo (128 px)
  // cover, not to smaller ones stretched.
  ASSERT_TRUE(output_shows(client, "lumenote-test: window scale " + std::to_string(scale) + ": "))
      << client.output();
  EXPECT_GE(icon_image_width(client.output(), scale, 32), 32 * scale) << client.output();
  EXPECT_GE(icon_image_width(client.output(), scale, 128), 128 * scale) << client.output();

  // The renderer: the one the client chose for this machine.
  if (output.find("lumenote-test: renderer cairo") != std::string::npos) {
    EXPECT_NE(output.find("lumenote-test: window renderer GskCairoRenderer"), std::string::npos) << output;
  }
  EXPECT_EQ(client.stop(), 0);
}

TEST_P(WaylandScaleE2E, MaximizedOnAScreenBelowTheMinimumItTakesTheGivenSizeAndGetsItsOwnBack) {
  // The compositor can only offer 800 × 600 less its panel: less than the window's minimum. A
  // maximized window that does not take that size is ended by the compositor.
  start_compositor(800, 600, GetParam());
  if (IsSkipped()) return;
  services.set_page("/login", scenario_page(R"JS(
    const toggle = () => call('plugin:window|internal_toggle_maximize', { label: 'main' });
    const resized = () => new Promise((done) => addEventListener('resize', done, { once: true }));
    const state = async () => ({ page: [innerWidth, innerHeight],
                                 maximized: await call('plugin:window|is_maximized', { label: 'main' }) });
    const results = { before: await state() };
    let change = resized();
    await toggle();
    await change;
    await new Promise((done) => setTimeout(done, 500));
    results.maximized = await state();
    change = resized();
    await toggle();
    await change;
    await new Promise((done) => setTimeout(done, 500));
    results.after = await state();
    await report(results);
  )JS"));
  client.start(wayland());
  const auto report = expect_report();
  // GTK fits the first size into the bounds the compositor suggests, but not below the minimum.
  EXPECT_EQ(report["before"], json({{"page", {980, 680}}, {"maximized", {{"ok", false}}}}));
  EXPECT_EQ(report["maximized"]["maximized"], json({{"ok", true}}));
  EXPECT_EQ(report["maximized"]["page"][0], 800);
  EXPECT_LT(report["maximized"]["page"][1].get<int>(), 600);
  EXPECT_EQ(report["after"], report["before"]);
  EXPECT_FALSE(client.wait_exit(0s).has_value()) << client.output();
  // The compositor was told the minimum, then a smaller one while maximized, then the minimum
  // again.
  const auto output = client.output();
  const std::string minimum = "set_min_size(980, ";
  const auto first = output.find(minimum);
  ASSERT_NE(first, std::string::npos) << output;
  auto lifted = output.find("set_min_size(", first + 1);
  while (lifted != std::string::npos && output.compare(lifted, minimum.size(), minimum) == 0) {
    lifted = output.find("set_min_size(", lifted + 1);
  }
  ASSERT_NE(lifted, std::string::npos) << output;
  EXPECT_NE(output.find(minimum, lifted), std::string::npos) << output;
  EXPECT_EQ(client.stop(), 0);
}

TEST_F(WaylandE2E, ASecondStartHandsOverToTheRunningClient) {
  start_compositor(1600, 1000);
  if (IsSkipped()) return;
  services.set_page("/login", scenario_page("await report({ loaded: true });"));
  client.start(wayland());
  EXPECT_EQ(expect_report()["loaded"], true);
  // The second start uses the same data folder, so it finds the first; its output goes to a
  // folder of its own, so the first client's stays.
  const TempDir second_home;
  Client second(second_home.path());
  auto same_data = wayland();
  same_data.push_back("XDG_DATA_HOME=" + (home.path() / "data").string());
  second.start(same_data);
  EXPECT_EQ(second.wait_exit(20s), 0) << second.output();
  // It handed over: the running client presented its window (the test build says so), and the
  // second start opened none of its own.
  EXPECT_TRUE(output_shows(client, "lumenote-test: window presented for a later start\n")) << client.output();
  EXPECT_EQ(second.output().find("xdg_toplevel"), std::string::npos) << second.output();
  EXPECT_FALSE(client.wait_exit(0s).has_value());  // the first client still runs
  EXPECT_EQ(client.stop(), 0);
}

INSTANTIATE_TEST_SUITE_P(OutputScale, WaylandScaleE2E, ::testing::Values(1, 2),
                         [](const ::testing::TestParamInfo<int>& info) { return "x" + std::to_string(info.param); });

}  // namespace
}  // namespace lumenote::e2e
