// End-to-end test support: the loopback services the test
// client talks to, and the client process itself.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace lumenote::e2e {

using namespace std::chrono_literals;

// The service origin the test client is built for, and a plain-HTTP server beside it.
inline constexpr int kServicePort = LUMENOTE_E2E_PORT;
inline constexpr int kPlainPort = LUMENOTE_E2E_PORT + 1;
std::string service_origin();  // https://127.0.0.1:<port>
std::string start_address();   // service origin + /login?desktop=1&fresh=0.1.6

// Script shared by test pages: call(name, args) -> {ok: value} | {err: reason}, and
// report(value), which posts JSON to the page's own server.
std::string page_prelude();
// A complete HTML page running `body_script` (inside an async function) after the prelude.
std::string scenario_page(const std::string& body_script);

// The loopback HTTPS service (the client's SERVICE_ORIGIN) and a plain HTTP server on the next
// port. Pages are set per path; reports posted to /report on either arrive in one queue.
class Services {
 public:
  Services();
  ~Services();
  Services(const Services&) = delete;
  Services& operator=(const Services&) = delete;

  void start_https();
  void stop_https();
  void set_page(const std::string& path, std::string html);
  // Pages served in turn for one path: the n-th request gets the n-th page (the last repeats).
  // Pages answer GET and POST (form posts), and are never kept in a cache ("no-store"), so
  // going back to one loads it again.
  void set_pages(const std::string& path, std::vector<std::string> pages);
  // Holds back the answers for one path: the n-th request waits the n-th delay (the last
  // repeats) before its page is sent.
  void set_delays(const std::string& path, std::vector<std::chrono::milliseconds> delays);
  // Serves `body` at `path` as a file to save: an attachment named `file_name`.
  void set_attachment(const std::string& path, std::string body, const std::string& file_name);
  // Waits for the next report (bounded); nullopt on time-out.
  std::optional<nlohmann::json> next_report(std::chrono::seconds limit = 30s);
  // Paths with queries of the requests received so far.
  std::vector<std::string> requests();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// One run of the test client with its own web data folder.
class Client {
 public:
  // `binary` is the test client unless another build of it is named.
  explicit Client(std::filesystem::path home, std::string binary = LUMENOTE_E2E_CLIENT);
  ~Client();
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  // Starts the client with extra environment changes ("NAME=value", or "NAME" to unset).
  void start(const std::vector<std::string>& environment = {});
  // Asks the client to quit (SIGTERM) and waits for it; returns its exit status.
  int stop();
  // Waits for the process to end by itself (bounded); exit code, or nullopt if still running.
  std::optional<int> wait_exit(std::chrono::seconds limit);
  [[nodiscard]] pid_t pid() const noexcept { return pid_; }
  // What the client wrote to standard output and error so far.
  [[nodiscard]] std::string output() const;
  // The X window ids of the client's visible windows.
  std::vector<std::string> windows() const;
  // The client's visible window with exactly this title (bounded wait); empty, and the test
  // failed, when none came.
  std::string wait_for_window_named(const std::string& title) const;
  // The same without waiting: empty when there is none (or more than one) now.
  std::string window_named(const std::string& title) const;
  // Waits (bounded) until the client has written `text` at least `count` times; fails the test,
  // printing what it wrote, when it does not.
  bool wait_for_output(const std::string& text, std::chrono::seconds limit, std::size_t count = 1) const;
  // The client's web engine processes whose name begins with `name` (the kernel keeps 15
  // characters: "WebKitWebProces", "WebKitNetworkP").
  std::vector<pid_t> engine_processes(const std::string& name) const;

 private:
  std::filesystem::path home_;
  std::string binary_;
  pid_t pid_ = -1;
};

// The updater replaces only a folder carrying this marker (as `cmake --install` writes it).
inline const std::filesystem::path kInstallMarker = std::filesystem::path("share") / "lumenote-desktop" / "install-root";

// An install root of `program` as `cmake --install` lays it out, as far as the updater cares;
// returns the installed program.
std::filesystem::path install_client(const std::filesystem::path& root,
                                     const std::filesystem::path& program = LUMENOTE_E2E_CLIENT);

// Ends (SIGTERM, then SIGKILL) every process whose environment uses `home` as its data home:
// clients the test did not start itself, such as one relaunched by "plugin:process|restart".
void end_clients_of(const std::filesystem::path& home);

// The processes whose environment uses `home` as its data home (clients, their web and network
// processes, what they started), and of those the test client's own processes.
std::vector<pid_t> processes_of(const std::filesystem::path& home);
std::vector<pid_t> clients_of(const std::filesystem::path& home);

// How long ago the process started (zero when it is gone).
std::chrono::milliseconds process_age(pid_t pid);

// The environment a process was started with ("NAME=value" each, from /proc/<pid>/environ):
// what it changes in its own environment later does not show there.
std::vector<std::string> process_environment(pid_t pid);

// Another X client offering `files` for dragging (the e2e drag source at the screen's top-left
// corner), running until destroyed.
class DragSource {
 public:
  DragSource(const std::vector<std::filesystem::path>& files, const std::filesystem::path& work_dir);
  ~DragSource();
  DragSource(const DragSource&) = delete;
  DragSource& operator=(const DragSource&) = delete;
  // Drags the files onto the client's window and drops them there, as a user would.
  void drop_on_window() const;
  // Its X window (over the client's window at the screen's top-left corner).
  [[nodiscard]] std::string window() const;

 private:
  std::string pid_;
};

// The one monitor of the test display as the window service describes it: Xvfb's output is
// called "screen", and nothing reserves room on it.
nlohmann::json display_monitor();

// Runs a shell command and returns its standard output (trailing newline removed).
std::string run_command(const std::string& command);

// The same, with the command's exit status (-1 when it could not run or did not exit).
struct CommandRun {
  int status = -1;
  std::string output;
};
CommandRun run_command_status(const std::string& command);

// A session bus of the test's own on which the accessibility bus starts (its launcher is the
// only service it can start: no portals, nothing of the machine's session). A client started
// with `environment()` is read as a screen reader reads it.
class AccessibilityBus {
 public:
  explicit AccessibilityBus(const std::filesystem::path& work_dir);
  ~AccessibilityBus();
  AccessibilityBus(const AccessibilityBus&) = delete;
  AccessibilityBus& operator=(const AccessibilityBus&) = delete;
  // "DBUS_SESSION_BUS_ADDRESS=...", for Client::start.
  [[nodiscard]] std::string environment() const { return "DBUS_SESSION_BUS_ADDRESS=" + address_; }
  // Every accessible node of the program `pid`, depth first: [{"depth", "role", "name",
  // "states"}] (tests/e2e/atspi_tree.py).
  [[nodiscard]] nlohmann::json tree(pid_t pid) const;

 private:
  std::string address_;
  std::string pid_;
};

// A fresh temporary folder removed at destruction.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  [[nodiscard]] const std::filesystem::path& path() const noexcept { return path_; }

 private:
  std::filesystem::path path_;
};

// A test with its own data home, the loopback services and one client.
class E2ETest : public ::testing::Test {
 protected:
  ~E2ETest() override;
  // Every test finds the pointer in the screen's far corner, where no window of the client
  // lies: the tests of one run share an X server, and a pointer left over the header bar's menu
  // button by one test would show its tooltip (another visible window) in the next.
  void SetUp() override;
  // A failed test prints what the client wrote and what the services were asked, whichever
  // check failed: a failure that comes once in many runs is read from the one log it left.
  void TearDown() override;
  // The next report a page sent; fails the test when none arrives in time.
  nlohmann::json expect_report(std::chrono::seconds limit = 60s);

  TempDir home;
  Services services;
  Client client{home.path()};
};

}  // namespace lumenote::e2e
