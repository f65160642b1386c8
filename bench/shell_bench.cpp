// The window shell side by side with raw-webview, the least a GTK 4 + WebKitGTK 6.0 program
// does to show a page and answer page messages. Four figures, each for both programs:
//   1. bridge round trip of desktop_runtime_info, page Promise to Promise, and the CPU time the
//      program's processes spend on each (the work, apart from how the scheduler placed it);
//   2. cold start: process spawn to the first page's load event, with fresh data folders, and
//      the proportional set size of all the program's processes once it has settled;
//   3. a 14 MB string result through the bridge, Promise to Promise including JSON.parse;
//   4. a 10 MiB dropped image read, base64-encoded and delivered to the page, Promise to
//      Promise (raw-webview: g_file_get_contents and g_base64_encode in its message handler),
//      and how much the first read raises the peak resident memory of the program's processes.
// Both programs load the same address from a loopback HTTPS server and are run alternately, so
// a noisy period of the machine weighs on both alike. Cold starts also run raw-webview with a
// title bar like the client's, which shows how much of a start goes to drawing the window's
// title bar. The programs run on an Xvfb of the benchmark's own, never on the caller's display.
//
//   shell-bench [--parts bridge,start,image] [--starts N] [--rounds N] [--calls N]
//               [--big-calls N] [--image-rounds N] [--image-calls N] [--idle-seconds N]
//               [--gsk-renderer NAME]
//
// --parts picks the figures to take (all by default).
// --gsk-renderer sets GTK's renderer (GSK_RENDERER) for both programs, e.g. "cairo": under a
// software GL driver the default GL renderer compiles shaders on the main thread at start-up.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <deque>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <httplib.h>
#include <nlohmann/json.hpp>

#include "support/exclusive_http_port.h"
#include "support/xvfb_display.h"

extern char** environ;

namespace {

using namespace std::chrono_literals;
using nlohmann::json;

// raw_header_bar is raw-webview with a title bar like the client's: a reference for cold starts.
// raw_relay is raw-webview with the client's page bridge and relay (--relay): a reference for
// round trips, which shows what the transport's design costs apart from the client.
// raw_extension is raw-webview whose page calls a web process extension (--extension): another
// transport, with no script message, isolated world or DOM event.
enum class Program { ours, raw, raw_header_bar, raw_relay, raw_extension };

const char* program_name(Program program) {
  switch (program) {
    case Program::ours: return "ours";
    case Program::raw: return "raw";
    case Program::raw_header_bar: return "raw+header bar";
    case Program::raw_relay: return "raw+relay";
    case Program::raw_extension: return "raw+extension";
  }
  return "?";
}

double realtime_ms() {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  return static_cast<double>(now.tv_sec) * 1000.0 + static_cast<double>(now.tv_nsec) / 1e6;
}

// --- the loopback HTTPS server both programs load from -------------------------------------------

constexpr int kPort = LUMENOTE_BENCH_PORT;

std::string start_address() {
  return "https://127.0.0.1:" + std::to_string(kPort) + "/login?desktop=1&fresh=0.1.6";
}

// Serves one page at /login and queues what pages post to /report. A page may be cross-origin
// isolated (COOP + COEP), which gives it a 20 µs timer instead of the default 1 ms one; the
// start page is not, as isolation moves the page to a second web process.
class Server {
 public:
  Server() : server_(LUMENOTE_TLS_DIR "/cert.pem", LUMENOTE_TLS_DIR "/key.pem") {
    server_.Get("/login", [this](const httplib::Request&, httplib::Response& response) {
      const std::lock_guard lock(mutex_);
      if (isolated_) {
        response.set_header("Cross-Origin-Opener-Policy", "same-origin");
        response.set_header("Cross-Origin-Embedder-Policy", "require-corp");
      }
      response.set_header("Cache-Control", "no-store");
      response.set_content(page_, "text/html; charset=utf-8");
    });
    // A page waits here until the driver has taken its measurements.
    server_.Get("/go", [this](const httplib::Request&, httplib::Response& response) {
      std::unique_lock lock(mutex_);
      const auto ticket = gate_waiting_++;
      changed_.wait(lock, [&] { return gate_opened_ > ticket || stopping_; });
      response.set_header("Cache-Control", "no-store");
      response.set_content("go", "text/plain");
    });
    server_.Post("/report", [this](const httplib::Request& request, httplib::Response& response) {
      {
        const std::lock_guard lock(mutex_);
        reports_.push_back(json::parse(request.body, nullptr, false));
      }
      changed_.notify_all();
      response.set_content("ok", "text/plain");
    });
    // Each answer goes out at once: with Nagle's algorithm a page written in two pieces waited
    // for the client's delayed acknowledgement (about 40 ms) at random, in either program, and
    // cold starts came out as 10 ms or 50 ms from the request to the response.
    server_.set_tcp_nodelay(true);
    // The port is built into the benchmark's client; a second run beside this one must not
    // share it (support/exclusive_port.h).
    lumenote::testing::bind_exclusively(server_, "benchmark HTTPS server", kPort);
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    // Stopping a server that has not entered its accept loop yet would not stop it.
    while (!server_.is_running()) std::this_thread::sleep_for(1ms);
  }
  ~Server() {
    {
      const std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    changed_.notify_all();
    server_.stop();
    thread_.join();
  }
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  void set_page(std::string html, bool isolated) {
    const std::lock_guard lock(mutex_);
    page_ = std::move(html);
    isolated_ = isolated;
    reports_.clear();
    gate_waiting_ = gate_opened_ = 0;
  }

  // Lets the page's next (or current) wait at /go end.
  void open_gate() {
    {
      const std::lock_guard lock(mutex_);
      ++gate_opened_;
    }
    changed_.notify_all();
  }

  std::optional<json> next_report(std::chrono::seconds limit) {
    std::unique_lock lock(mutex_);
    if (!changed_.wait_for(lock, limit, [&] { return !reports_.empty(); })) return std::nullopt;
    auto report = std::move(reports_.front());
    reports_.pop_front();
    return report;
  }

 private:
  httplib::SSLServer server_;
  std::thread thread_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::string page_;
  bool isolated_ = false;
  std::deque<json> reports_;
  std::uint64_t gate_waiting_ = 0;
  std::uint64_t gate_opened_ = 0;
  bool stopping_ = false;
};

// A fresh temporary folder, removed at destruction.
class TempDir {
 public:
  TempDir() {
    std::random_device random;
    path_ = std::filesystem::temp_directory_path() /
            ("lumenote-shell-bench-" + std::to_string(getpid()) + "-" + std::to_string(random()));
    std::filesystem::create_directories(path_);
  }
  ~TempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  [[nodiscard]] const std::filesystem::path& path() const noexcept { return path_; }

 private:
  std::filesystem::path path_;
};

// --- one run of either program --------------------------------------------------------------

// A field of /proc/<pid>/status as a number ("PPid", or "VmRSS" and "VmHWM" in KiB), or -1.
long status_field(pid_t pid, std::string_view field) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.size() <= field.size() || line.compare(0, field.size(), field) != 0 ||
        line[field.size()] != ':') {
      continue;
    }
    return std::strtol(line.c_str() + field.size() + 1, nullptr, 10);
  }
  return -1;
}

// Every process's parent.
std::map<pid_t, pid_t> process_parents() {
  std::map<pid_t, pid_t> parents;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
    const auto name = entry.path().filename().string();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    const auto pid = static_cast<pid_t>(std::stol(name));
    if (const long parent = status_field(pid, "PPid"); parent >= 0) {
      parents[pid] = static_cast<pid_t>(parent);
    }
  }
  return parents;
}

// The processes whose parent is this one, other than `except`.
std::vector<pid_t> children(pid_t except) {
  std::vector<pid_t> found;
  for (const auto& [pid, parent] : process_parents()) {
    if (parent == getpid() && pid != except) found.push_back(pid);
  }
  return found;
}

// `root` first, then every process below it.
std::vector<pid_t> process_tree(pid_t root) {
  const auto parents = process_parents();
  std::vector<pid_t> tree = {root};
  for (std::size_t i = 0; i < tree.size(); ++i) {
    for (const auto& [pid, parent] : parents) {
      if (parent == tree[i]) tree.push_back(pid);
    }
  }
  return tree;
}

// Peak memory growth of a program: its processes' resident sizes are noted and their peaks
// reset to them (clear_refs 5), so after some work each process's peak less its noted size is
// what that work raised the peak by.
class PeakGrowth {
 public:
  explicit PeakGrowth(pid_t root) : root_(root) {
    for (const auto pid : process_tree(root)) {
      std::ofstream("/proc/" + std::to_string(pid) + "/clear_refs") << "5";
      if (const long rss = status_field(pid, "VmRSS"); rss >= 0) noted_kib_[pid] = rss;
    }
  }
  // The growth in MiB of the main process and of the others (web, network) together.
  [[nodiscard]] std::pair<double, double> mib() const {
    double main = 0;
    double others = 0;
    for (const auto& [pid, noted] : noted_kib_) {
      const long peak = status_field(pid, "VmHWM");
      if (peak < 0) continue;
      (pid == root_ ? main : others) += static_cast<double>(std::max(0L, peak - noted)) / 1024.0;
    }
    return {main, others};
  }

 private:
  pid_t root_;
  std::map<pid_t, long> noted_kib_;
};

// The proportional set size in MiB of every process this driver started, the display aside:
// the program and its web and network processes, which can end up as this driver's own
// children when a sandbox launcher between them exits.
double programs_pss_mib(pid_t display_pid) {
  double kib = 0;
  for (const auto pid : process_tree(getpid())) {
    if (pid == getpid() || pid == display_pid) continue;
    std::ifstream rollup("/proc/" + std::to_string(pid) + "/smaps_rollup");
    for (std::string line; std::getline(rollup, line);) {
      if (line.rfind("Pss:", 0) == 0) kib += std::strtod(line.c_str() + 4, nullptr);
    }
  }
  return kib / 1024.0;
}

// The CPU time in ms every process of the program has used so far, by kind of process: the
// program's own ("UI"), WebKit's web processes ("web") and the rest (network process, sandbox
// helpers). From each thread's scheduler statistics, whose first field is its run time in ns.
struct CpuTimes {
  double ui = 0, web = 0, other = 0;
  [[nodiscard]] double all() const noexcept { return ui + web + other; }
};

double process_cpu_ms(pid_t pid) {
  double ns = 0;
  std::error_code error;
  const std::filesystem::path tasks = "/proc/" + std::to_string(pid) + "/task";
  for (const auto& task : std::filesystem::directory_iterator(tasks, error)) {
    std::ifstream stat(task.path() / "schedstat");
    double run_ns = 0;
    if (stat >> run_ns) ns += run_ns;
  }
  return ns / 1e6;
}

std::string process_name(pid_t pid) {
  std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
  std::string name;
  std::getline(comm, name);
  return name;
}

CpuTimes programs_cpu(pid_t program_pid, pid_t display_pid) {
  CpuTimes times;
  for (const auto pid : process_tree(getpid())) {
    if (pid == getpid() || pid == display_pid) continue;
    const double ms = process_cpu_ms(pid);
    if (pid == program_pid) {
      times.ui += ms;
    } else if (process_name(pid).rfind("WebKitWebProc", 0) == 0) {
      times.web += ms;
    } else {
      times.other += ms;
    }
  }
  return times;
}

class Run {
 public:
  Run(Program program, pid_t display_pid, const std::string& renderer)
      : program_(program), display_pid_(display_pid) {
    std::vector<std::string> variables;
    for (char** entry = environ; *entry != nullptr; ++entry) {
      const std::string text(*entry);
      if (text.rfind("XDG_", 0) == 0 || text.rfind("GSETTINGS_BACKEND=", 0) == 0 ||
          text.rfind("GSK_RENDERER=", 0) == 0) {
        continue;
      }
      variables.push_back(text);
    }
    // Fresh data and cache folders: nothing is warm from an earlier run.
    variables.push_back("XDG_DATA_HOME=" + (home_.path() / "data").string());
    variables.push_back("XDG_CACHE_HOME=" + (home_.path() / "cache").string());
    variables.push_back("XDG_CONFIG_HOME=" + (home_.path() / "config").string());
    variables.push_back("GSETTINGS_BACKEND=memory");
    if (!renderer.empty()) variables.push_back("GSK_RENDERER=" + renderer);
    std::vector<char*> envp;
    for (auto& entry : variables) envp.push_back(entry.data());
    envp.push_back(nullptr);

    std::vector<std::string> arguments;
    if (program == Program::ours) {
      arguments = {LUMENOTE_BENCH_CLIENT};
    } else {
      arguments = {LUMENOTE_RAW_WEBVIEW, start_address(), LUMENOTE_TLS_DIR "/cert.pem"};
      if (program == Program::raw_header_bar) arguments.emplace_back("--header-bar");
      if (program == Program::raw_relay) {
        arguments.insert(arguments.end(), {"--relay", LUMENOTE_BRIDGE_SCRIPTS "/page.js",
                                           LUMENOTE_BRIDGE_SCRIPTS "/relay.js"});
      }
      if (program == Program::raw_extension) {
        arguments.insert(arguments.end(), {"--extension", LUMENOTE_RAW_EXTENSION_DIR});
      }
    }
    std::vector<char*> argv;
    for (auto& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);

    const auto log = (home_.path() / "output.log").string();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, log.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    spawned_ms_ = realtime_ms();
    const int spawned = posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) throw std::runtime_error(std::string("cannot start ") + argv[0]);
  }

  ~Run() { end(); }

  // Ends the program and waits until it and every process it started (the web and network
  // processes) are gone, so the next run starts on a quiet machine.
  void end() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      if (!reaped_within(pid_, 15s)) {
        kill(pid_, SIGKILL);
        reaped_within(pid_, 5s);
      }
      pid_ = -1;
    }
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    for (;;) {
      while (waitpid(-1, nullptr, WNOHANG) > 0) {
      }
      const auto left = children(display_pid_);
      if (left.empty()) break;
      if (std::chrono::steady_clock::now() >= deadline) {
        for (const auto pid : left) kill(pid, SIGKILL);
        while (waitpid(-1, nullptr, WNOHANG) > 0) {
        }
        break;
      }
      std::this_thread::sleep_for(20ms);
    }
  }
  Run(const Run&) = delete;
  Run& operator=(const Run&) = delete;

  [[nodiscard]] double spawned_ms() const noexcept { return spawned_ms_; }
  [[nodiscard]] pid_t pid() const noexcept { return pid_; }

  [[nodiscard]] std::string output() const {
    std::ifstream in(home_.path() / "output.log");
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
  }

 private:
  static bool reaped_within(pid_t pid, std::chrono::seconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
      if (waitpid(pid, nullptr, WNOHANG) == pid) return true;
      std::this_thread::sleep_for(10ms);
    }
    return false;
  }

  Program program_;
  pid_t display_pid_;
  TempDir home_;
  pid_t pid_ = -1;
  double spawned_ms_ = 0;
};

// --- the pages ----------------------------------------------------------------------------------

std::string html_page(const std::string& script) {
  return "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>bench</title></head><body>"
         "<h1>bench</h1><p>A page of the window-shell benchmark.</p><script>" +
         script + "</script></body></html>";
}

// The load event's time on the wall clock the driver took the spawn time from.
std::string start_page() {
  return html_page(R"JS(
window.addEventListener('load', () => {
  const loaded = Date.now();
  fetch('/report', { method: 'POST', body: JSON.stringify({ loaded, navigation: performance.timeOrigin }) });
});
)JS");
}

// Round trips first, then the 14 MB replies; both programs' calls end in the same parsed value.
std::string bridge_page(Program program, int calls, int big_calls) {
  const std::string calls_of_program =
      program != Program::raw && program != Program::raw_extension ? R"JS(
const runtime = () => window.lumenote.invoke('desktop_runtime_info');
const big = () => window.lumenote.invoke('read_dropped_image', { path: 'x' });
// Each hop of a call: the relay's world says when the call passed through it
// (bench/hop_probe.js); this page notes when the reply event reached it, before the bridge
// parses the reply.
const wall = () => performance.timeOrigin + performance.now();
let relayHop = {};
let replyHeard = 0;
const onHop = (e) => { relayHop = JSON.parse(e.detail); };
const onReply = () => { replyHeard = wall(); };
// The page's and the relay world's hop listeners are there only while hops are timed; the
// task let pass gives the relay world's mutation observer its turn.
const hopsOn = async (on) => {
  const change = on ? 'addEventListener' : 'removeEventListener';
  document[change]('lumenote-bench:hop', onHop);
  document[change]('lumenote:value', onReply, true);
  if (on) document.documentElement.setAttribute('data-lumenote-hops', '');
  else document.documentElement.removeAttribute('data-lumenote-hops');
  await new Promise((done) => setTimeout(done, 0));
};
const timed = async (call, hops) => {
  const send = wall();
  const value = await call();
  hops.push([send, relayHop.request, relayHop.reply, replyHeard, wall()]);
  return value;
};
)JS"
                               : R"JS(
// raw-webview --extension has no message handler: its page calls the extension's function.
const handler = window.rawNative ? { postMessage: (text) => window.rawNative(text) }
                                 : window.webkit.messageHandlers.raw;
const runtime = () => handler.postMessage('runtime').then(JSON.parse);
const big = () => handler.postMessage('big').then(JSON.parse);
// The same points as the client's calls, where this program has them: it has no relay, so the
// relay's points are the page's own, and the reply is heard when its text arrives.
const wall = () => performance.timeOrigin + performance.now();
const messages = new Map([[runtime, 'runtime'], [big, 'big']]);
const timed = async (call, hops) => {
  const send = wall();
  const text = await handler.postMessage(messages.get(call));
  const heard = wall();
  const value = JSON.parse(text);
  hops.push([send, send, heard, heard, wall()]);
  return value;
};
const hopsOn = async () => {};
)JS";
  return html_page(calls_of_program + "const CALLS = " + std::to_string(calls) +
                   ", BIG_CALLS = " + std::to_string(big_calls) + ";\n" + R"JS(
function report(value) {
  return fetch('/report', { method: 'POST', body: JSON.stringify(value) });
}
const go = () => fetch('/go', { cache: 'no-store' }).then((response) => response.text());
function timerStep() {
  let smallest = Infinity;
  for (let i = 0; i < 5; i++) {
    const start = performance.now();
    let next = start;
    while (next === start) next = performance.now();
    smallest = Math.min(smallest, next - start);
  }
  return smallest;
}
(async () => {
  // The first frames after loading keep the program's main thread busy; both start later.
  if (document.readyState !== 'complete') await new Promise((done) => addEventListener('load', done));
  await new Promise((done) => setTimeout(done, 1000));
  const result = { timerStep: timerStep() };
  result.check = await runtime();
  for (let i = 0; i < 500; i++) await runtime();
  // Each call is timed, and so is each batch of 10: a batch's mean per call is not limited by
  // the 20 µs timer step, which is large next to the difference looked for.
  const roundTrips = [];
  const batches = [];
  // The driver notes the processes' CPU times while the page waits at /go, before and after.
  await report({ phase: 'trips' });
  await go();
  for (let i = 0; i < CALLS; i += 10) {
    const batchStart = performance.now();
    for (let j = 0; j < 10; j++) {
      const start = performance.now();
      await runtime();
      roundTrips.push(performance.now() - start);
    }
    batches.push((performance.now() - batchStart) / 10);
  }
  await report({ phase: 'trips done' });
  await go();
  result.roundTrips = roundTrips;
  result.batches = batches;
  // The hops of calls timed apart from the figures above, so noting them costs those nothing.
  await hopsOn(true);
  result.roundTripHops = [];
  for (let i = 0; i < Math.min(CALLS, 500); i++) await timed(runtime, result.roundTripHops);
  await hopsOn(false);
  // Bursts: 2,000 calls made one after another without waiting. The time until the last is
  // made is the page's side of sending a call (for the client also the relay's, up to the
  // message leaving for the UI process), without the waits between processes that a single
  // round trip is made of; the time until all are settled, per call, is the whole work.
  const BURST = 2000;
  result.burstSend = [];
  result.burstAll = [];
  for (let burst = 0; burst < 5; burst++) {
    const calls = [];
    const start = performance.now();
    for (let i = 0; i < BURST; i++) calls.push(runtime());
    const sent = performance.now();
    await Promise.all(calls);
    result.burstSend.push((sent - start) / BURST);
    result.burstAll.push((performance.now() - start) / BURST);
  }

  const first = await big();
  result.bigLength = first.data.length;
  await big();
  const bigs = [];
  for (let i = 0; i < BIG_CALLS; i++) {
    const start = performance.now();
    const value = await big();
    bigs.push(performance.now() - start);
    if (value.data.length !== result.bigLength) result.bigLength = -1;
  }
  result.bigs = bigs;
  await hopsOn(true);
  result.bigHops = [];
  for (let i = 0; i < Math.min(BIG_CALLS, 10); i++) await timed(big, result.bigHops);
  await hopsOn(false);
  await report(result);
})().catch((e) => report({ error: String(e) }));
)JS");
}

// The dropped image: the page waits at /go while the driver notes the memory, reads the image
// once, waits again while the driver takes the peak, then times the reads. Both programs' calls
// end in the base64 text as a string of the page.
std::string image_page(Program program, const std::string& image, int calls) {
  const std::string read_of_program =
      program == Program::ours
          ? "const read = () => window.lumenote.invoke('read_dropped_image', { path: IMAGE })"
            ".then((image) => image.data_base64);\n"
          : "const read = () => window.webkit.messageHandlers.raw.postMessage('image:' + IMAGE);\n";
  return html_page("const IMAGE = " + json(image).dump() + ", CALLS = " + std::to_string(calls) +
                   ";\n" + read_of_program + R"JS(
function report(value) {
  return fetch('/report', { method: 'POST', body: JSON.stringify(value) });
}
const go = () => fetch('/go', { cache: 'no-store' }).then((response) => response.text());
(async () => {
  if (document.readyState !== 'complete') await new Promise((done) => addEventListener('load', done));
  await new Promise((done) => setTimeout(done, 1000));
  await report({ phase: 'ready' });
  await go();
  let start = performance.now();
  let text = await read();
  const first = performance.now() - start;
  const length = text.length;
  await report({ phase: 'first' });
  await go();
  text = null;
  await read();
  const images = [];
  for (let i = 0; i < CALLS; i++) {
    start = performance.now();
    text = await read();
    images.push(performance.now() - start);
    if (text.length !== length) throw new Error('length ' + text.length + ' after ' + length);
  }
  await report({ phase: 'done', first, length, images });
})().catch((e) => report({ error: String(e) }));
)JS");
}

// A PNG signature and pseudo-random bytes (xorshift32), exactly the largest size accepted.
void write_image(const std::filesystem::path& path) {
  constexpr std::size_t kSize = 10'485'760;
  std::string bytes("\x89PNG\r\n\x1a\n", 8);
  bytes.reserve(kSize);
  std::uint32_t state = 2463534242U;
  while (bytes.size() < kSize) {
    state ^= state << 13U;
    state ^= state >> 17U;
    state ^= state << 5U;
    bytes.push_back(static_cast<char>(state & 0xFFU));
  }
  std::ofstream(path, std::ios::binary) << bytes;
}

// --- figures --------------------------------------------------------------------------------------

// Linear interpolation between the closest ranks.
double quantile(std::vector<double> values, double q) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const double position = q * static_cast<double>(values.size() - 1);
  const auto below = static_cast<std::size_t>(position);
  const auto above = std::min(below + 1, values.size() - 1);
  const double fraction = position - static_cast<double>(below);
  return values[below] + (values[above] - values[below]) * fraction;
}
double median(std::vector<double> values) { return quantile(std::move(values), 0.5); }

struct Options {
  int starts = 10;    // cold starts per program
  int rounds = 3;     // bridge runs per program
  int calls = 2000;   // round trips per bridge run
  int big_calls = 20; // 14 MB replies per bridge run
  int image_rounds = 3; // image runs per program
  int image_calls = 10; // timed image reads per image run
  int idle_seconds = 3; // wait after a cold start's load event before the memory is taken
  std::string renderer; // GSK_RENDERER for both programs; empty for GTK's choice
  std::string parts = "bridge,start,image";

  [[nodiscard]] bool takes(std::string_view part) const {
    std::string_view rest = parts;
    while (!rest.empty()) {
      const auto comma = rest.find(',');
      if (rest.substr(0, comma) == part) return true;
      rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
    }
    return false;
  }
};

Options parse_options(int argc, char** argv) {
  Options options;
  const std::map<std::string, int*> flags = {{"--starts", &options.starts},
                                             {"--rounds", &options.rounds},
                                             {"--calls", &options.calls},
                                             {"--big-calls", &options.big_calls},
                                             {"--image-rounds", &options.image_rounds},
                                             {"--image-calls", &options.image_calls},
                                             {"--idle-seconds", &options.idle_seconds}};
  const std::map<std::string, std::string*> texts = {{"--gsk-renderer", &options.renderer},
                                                     {"--parts", &options.parts}};
  for (int i = 1; i < argc; ++i) {
    if (const auto text = texts.find(argv[i]); text != texts.end() && i + 1 < argc) {
      *text->second = argv[++i];
      continue;
    }
    const auto flag = flags.find(argv[i]);
    if (flag == flags.end() || i + 1 >= argc) {
      throw std::runtime_error(std::string("unknown or incomplete option ") + argv[i] +
                               "; options: --parts bridge,start,image --starts N --rounds N "
                               "--calls N --big-calls N --image-rounds N --image-calls N "
                               "--idle-seconds N --gsk-renderer NAME");
    }
    *flag->second = std::clamp(std::atoi(argv[++i]), 1, 100000);
  }
  return options;
}

json await_report(Server& server, Run& run, Program program, std::chrono::seconds limit) {
  auto report = server.next_report(limit);
  if (!report || report->contains("error")) {
    throw std::runtime_error(std::string(program_name(program)) + ": " +
                             (report ? report->dump() : std::string("no report in time")) +
                             "\noutput:\n" + run.output());
  }
  return *report;
}

// The page's next report, which must be of `phase`.
json await_phase(Server& server, Run& run, Program program, const char* phase,
                 std::chrono::seconds limit) {
  auto report = await_report(server, run, program, limit);
  if (report["phase"] != phase) {
    throw std::runtime_error(std::string(program_name(program)) + ": expected " + phase +
                             ", got " + report.dump());
  }
  return report;
}

constexpr const char* kHops[] = {
    "page -> relay (request event)",       "relay -> shell (message to the UI process)",
    "shell: read, check, run the command", "shell: the reply's script value made",
    "shell: the reply handed to WebKit",   "shell -> relay (reply in the web process)",
    "relay -> page (reply event)",         "page: parse, settle the Promise",
};
constexpr std::size_t kHopCount = std::size(kHops);
// The hops raw-webview has too: all but the two between the page and the relay.
constexpr bool kHopInRaw[kHopCount] = {false, true, true, true, true, true, false, true};

struct Samples {
  std::vector<double> round_trips;
  std::vector<double> batches;
  // CPU µs per round trip of each run: all the program's processes, the UI process, web processes.
  std::vector<double> trip_cpu_all, trip_cpu_ui, trip_cpu_web;
  // Bursts of calls made without waiting, ms per call: until all are made, until all settle.
  std::vector<double> burst_send, burst_all;
  std::vector<double> bigs;
  std::vector<double> starts;
  std::vector<double> navigations;
  std::vector<double> idle_pss;  // MiB, all processes of the program
  std::vector<double> images;
  std::vector<double> first_images;
  std::vector<double> peaks_main;    // MiB
  std::vector<double> peaks_others;  // MiB
  double timer_step = 0;
  // The client's calls hop by hop (kHops), ms: round trips and 14 MB replies.
  std::vector<std::vector<double>> trip_hops = std::vector<std::vector<double>>(kHopCount);
  std::vector<std::vector<double>> big_hops = std::vector<std::vector<double>>(kHopCount);
};

// The native side's own times of each call ("lumenote-bench: reply" lines of the client,
// "raw-webview: reply" of the raw program, microseconds of the wall clock), matched to the
// page's record of the call by when the native side got it.
struct ShellTimes {
  double received, answering, made, returned;  // ms
};

std::vector<ShellTimes> shell_times(const std::string& output) {
  std::vector<ShellTimes> times;
  std::istringstream lines(output);
  for (std::string line; std::getline(lines, line);) {
    long long received = 0, answering = 0, made = 0, returned = 0;
    const auto reply = line.find(": reply ");
    if (reply != std::string::npos &&
        std::sscanf(line.c_str() + reply, ": reply %lld %lld %lld %lld", &received, &answering,
                    &made, &returned) == 4) {
      times.push_back({static_cast<double>(received) / 1000, static_cast<double>(answering) / 1000,
                       static_cast<double>(made) / 1000, static_cast<double>(returned) / 1000});
    }
  }
  return times;
}

// [send, relay got it, relay answered, page heard, settled] of each call, with the shell's times
// of the same call, into one list of durations per hop.
void add_hops(const json& calls, const std::vector<ShellTimes>& shell, std::vector<std::vector<double>>& hops) {
  for (const auto& call : calls) {
    if (!call.is_array() || call.size() != 5 || !call[1].is_number() || !call[2].is_number()) continue;
    const double send = call[0], request = call[1], reply = call[2], heard = call[3], done = call[4];
    const auto own = std::find_if(shell.begin(), shell.end(), [&](const ShellTimes& t) {
      return t.received >= request - 0.05 && t.returned <= reply + 0.05;
    });
    if (own == shell.end()) continue;
    const double points[kHopCount + 1] = {send, request, own->received, own->answering, own->made, own->returned, reply, heard, done};
    for (std::size_t hop = 0; hop < kHopCount; ++hop) hops[hop].push_back(points[hop + 1] - points[hop]);
  }
}

void print_row(const char* label, double ours, double raw, double goal) {
  const double ratio = raw > 0 ? ours / raw : 0;
  if (goal > 0) {
    std::printf("%-40s %10.3f %10.3f %7.3f   <= %.2f %s\n", label, ours, raw, ratio, goal,
                ratio <= goal ? "met" : "MISSED");
  } else {
    std::printf("%-40s %10.3f %10.3f %7.3f\n", label, ours, raw, ratio);
  }
}

// Context shared by the parts of a benchmark run.
struct Bench {
  explicit Bench(Options chosen) : options(std::move(chosen)) {}
  Options options;
  lumenote::testing::XvfbDisplay display;
  Server server;
  std::map<Program, Samples> samples;
};

// Which program runs first alternates from round to round, so neither always follows the other
// (a program that starts right after another finds the machine in another state).
std::array<Program, 2> order_of_round(int round) {
  if (round % 2 == 0) return {Program::ours, Program::raw};
  return {Program::raw, Program::ours};
}

// The bridge's rounds add raw-webview with the client's relay, first in every third round, and
// raw-webview with the extension, in each of the four places in turn.
std::array<Program, 4> bridge_order_of_round(int round) {
  const auto [first, second] = order_of_round(round);
  std::array<Program, 3> three{};
  switch (round % 3) {
    case 0: three = {first, second, Program::raw_relay}; break;
    case 1: three = {first, Program::raw_relay, second}; break;
    default: three = {Program::raw_relay, first, second}; break;
  }
  std::array<Program, 4> four{};
  const auto at = static_cast<std::size_t>(round % 4);
  for (std::size_t i = 0, j = 0; i < four.size(); ++i) {
    four[i] = i == at ? Program::raw_extension : three[j++];
  }
  return four;
}

void take_bridge(Bench& bench) {
  const auto& options = bench.options;
  std::fprintf(stderr, "bridge: %d runs per program, %d round trips and %d large replies each\n",
               options.rounds, options.calls, options.big_calls);
  for (int round = 0; round < options.rounds; ++round) {
    for (const auto program : bridge_order_of_round(round)) {
      bench.server.set_page(bridge_page(program, options.calls, options.big_calls), true);
      Run run(program, bench.display.pid(), options.renderer);
      await_phase(bench.server, run, program, "trips", 120s);
      const auto before = programs_cpu(run.pid(), bench.display.pid());
      bench.server.open_gate();
      await_phase(bench.server, run, program, "trips done", 300s);
      const auto after = programs_cpu(run.pid(), bench.display.pid());
      bench.server.open_gate();
      const auto report = await_report(bench.server, run, program, 300s);
      const json expected = {{"desktop", true}, {"version", "0.1.6"}};
      if (report["check"] != expected || report["bigLength"] != 14'000'000) {
        throw std::runtime_error(std::string(program_name(program)) + " answered wrongly: " +
                                 report["check"].dump() + ", length " +
                                 report["bigLength"].dump());
      }
      auto& mine = bench.samples[program];
      for (const auto& value : report["roundTrips"]) mine.round_trips.push_back(value.get<double>());
      for (const auto& value : report["bigs"]) mine.bigs.push_back(value.get<double>());
      for (const auto& value : report["batches"]) mine.batches.push_back(value.get<double>());
      for (const auto& value : report["burstSend"]) mine.burst_send.push_back(value.get<double>());
      for (const auto& value : report["burstAll"]) mine.burst_all.push_back(value.get<double>());
      const double per_call_us = 1000.0 / options.calls;
      mine.trip_cpu_all.push_back((after.all() - before.all()) * per_call_us);
      mine.trip_cpu_ui.push_back((after.ui - before.ui) * per_call_us);
      mine.trip_cpu_web.push_back((after.web - before.web) * per_call_us);
      run.end();  // both programs write their own times of the calls as they end
      const auto shell = shell_times(run.output());
      add_hops(report["roundTripHops"], shell, mine.trip_hops);
      add_hops(report["bigHops"], shell, mine.big_hops);
      mine.timer_step = report["timerStep"].get<double>();
      std::fprintf(stderr,
                   "  %-4s run %d: round trip median %.3f ms, CPU %.1f us (UI %.1f, web %.1f),"
                   " 14 MB median %.1f ms\n",
                   program_name(program), round + 1,
                   median(report["batches"].get<std::vector<double>>()), mine.trip_cpu_all.back(),
                   mine.trip_cpu_ui.back(), mine.trip_cpu_web.back(),
                   median(report["bigs"].get<std::vector<double>>()));
    }
  }
}

void take_starts(Bench& bench) {
  std::fprintf(stderr, "cold start: %d runs per program, alternating\n", bench.options.starts);
  bench.server.set_page(start_page(), false);
  for (int start = 0; start < bench.options.starts; ++start) {
    // Each program takes each place in turn, as in the other parts: a start right after
    // another program's finds the machine in another state than one after a pause.
    std::array<Program, 3> order = {Program::ours, Program::raw, Program::raw_header_bar};
    std::rotate(order.begin(), order.begin() + start % 3, order.end());
    for (const auto program : order) {
      Run run(program, bench.display.pid(), bench.options.renderer);
      const auto report = await_report(bench.server, run, program, 60s);
      auto& mine = bench.samples[program];
      mine.starts.push_back(report["loaded"].get<double>() - run.spawned_ms());
      mine.navigations.push_back(report["navigation"].get<double>() - run.spawned_ms());
      // Memory once the page has loaded and the program has settled.
      std::this_thread::sleep_for(std::chrono::seconds(bench.options.idle_seconds));
      mine.idle_pss.push_back(programs_pss_mib(bench.display.pid()));
      std::fprintf(stderr, "  %-14s start %d: %.0f ms, idle PSS %.1f MiB\n", program_name(program),
                   start + 1, mine.starts.back(), mine.idle_pss.back());
    }
  }
}

constexpr std::size_t kImageBase64Length = (10'485'760 + 2) / 3 * 4;

void take_images(Bench& bench) {
  const auto& options = bench.options;
  std::fprintf(stderr, "10 MiB image: %d runs per program, %d timed reads each\n",
               options.image_rounds, options.image_calls);
  const TempDir folder;
  const auto image = (folder.path() / "reference.png").string();
  write_image(image);
  // The client's benchmark build reads this file as if it had just been dropped.
  setenv("LUMENOTE_BENCH_DROPPED_IMAGE", image.c_str(), 1);
  for (int round = 0; round < options.image_rounds; ++round) {
    for (const auto program : order_of_round(round)) {
      bench.server.set_page(image_page(program, image, options.image_calls), true);
      Run run(program, bench.display.pid(), options.renderer);
      const auto expect_phase = [&](const char* phase) {
        return await_phase(bench.server, run, program, phase, 120s);
      };
      expect_phase("ready");
      const PeakGrowth growth(run.pid());
      bench.server.open_gate();
      expect_phase("first");
      const auto [main_mib, others_mib] = growth.mib();
      bench.server.open_gate();
      const auto report = expect_phase("done");
      if (report["length"] != kImageBase64Length) {
        throw std::runtime_error(std::string(program_name(program)) + " answered " +
                                 report["length"].dump() + " base64 characters");
      }
      auto& mine = bench.samples[program];
      for (const auto& value : report["images"]) mine.images.push_back(value.get<double>());
      mine.first_images.push_back(report["first"].get<double>());
      mine.peaks_main.push_back(main_mib);
      mine.peaks_others.push_back(others_mib);
      std::fprintf(stderr,
                   "  %-4s run %d: median %.1f ms, first %.1f ms, peak growth %.1f + %.1f MiB\n",
                   program_name(program), round + 1,
                   median(report["images"].get<std::vector<double>>()),
                   report["first"].get<double>(), main_mib, others_mib);
    }
  }
}

void print_figures(Bench& bench) {
  const auto& ours = bench.samples[Program::ours];
  const auto& raw = bench.samples[Program::raw];
  std::printf("\nwindow shell vs raw-webview (times in ms; page timer step %.3f / %.3f ms; "
              "GTK renderer %s)\n",
              ours.timer_step, raw.timer_step,
              bench.options.renderer.empty() ? "default" : bench.options.renderer.c_str());
  std::printf("%-40s %10s %10s %7s   %s\n", "figure", "ours", "raw", "ratio", "goal");
  if (bench.options.takes("bridge")) {
    print_row("round trip median (batches of 10)", median(ours.batches), median(raw.batches), 1.0);
    print_row("round trip median (single calls)", median(ours.round_trips),
              median(raw.round_trips), 0);
    print_row("round trip p90 (single calls)", quantile(ours.round_trips, 0.9),
              quantile(raw.round_trips, 0.9), 0);
    // The work of a round trip, which moves less with where the scheduler puts the threads
    // than the time does: CPU µs per call, medians of the runs.
    print_row("round trip CPU, all processes (us)", median(ours.trip_cpu_all),
              median(raw.trip_cpu_all), 0);
    print_row("round trip CPU, UI process (us)", median(ours.trip_cpu_ui), median(raw.trip_cpu_ui), 0);
    print_row("round trip CPU, web process (us)", median(ours.trip_cpu_web),
              median(raw.trip_cpu_web), 0);
    // The same calls through raw-webview carrying the client's page bridge and relay.
    const auto& relay = bench.samples[Program::raw_relay];
    print_row("round trip median, vs raw with our relay", median(ours.batches),
              median(relay.batches), 0);
    print_row("round trip median, raw with our relay vs raw", median(relay.batches),
              median(raw.batches), 0);
    print_row("round trip CPU, all, vs raw with our relay (us)", median(ours.trip_cpu_all),
              median(relay.trip_cpu_all), 0);
    print_row("round trip CPU, web, vs raw with our relay (us)", median(ours.trip_cpu_web),
              median(relay.trip_cpu_web), 0);
    // Calls made in bursts: what the page (and the relay's world) does to send one, and the
    // whole work per call, without the waits of a single round trip.
    print_row("burst of calls, sending part per call (us)", 1000 * median(ours.burst_send),
              1000 * median(raw.burst_send), 0);
    print_row("burst of calls, settled per call (us)", 1000 * median(ours.burst_all),
              1000 * median(raw.burst_all), 0);
    print_row("burst sending part, raw with our relay vs raw (us)", 1000 * median(relay.burst_send),
              1000 * median(raw.burst_send), 0);
    // And through raw-webview calling a web process extension instead of a message handler.
    const auto& extension = bench.samples[Program::raw_extension];
    print_row("round trip median, raw with an extension vs raw", median(extension.batches),
              median(raw.batches), 0);
    print_row("round trip CPU, all, raw with an extension vs raw (us)",
              median(extension.trip_cpu_all), median(raw.trip_cpu_all), 0);
    print_row("round trip CPU, web, raw with an extension vs raw (us)",
              median(extension.trip_cpu_web), median(raw.trip_cpu_web), 0);
    print_row("14 MB reply median, raw with an extension vs raw", median(extension.bigs),
              median(raw.bigs), 0);
  }
  if (bench.options.takes("start")) {
    print_row("cold start to load event, median", median(ours.starts), median(raw.starts), 1.0);
    print_row("cold start to navigation start, median", median(ours.navigations),
              median(raw.navigations), 0);
    print_row("cold start, vs raw with a header bar", median(ours.starts),
              median(bench.samples[Program::raw_header_bar].starts), 0);
    const auto& header_bar = bench.samples[Program::raw_header_bar];
    print_row("cold start p10", quantile(ours.starts, 0.1), quantile(raw.starts, 0.1), 0);
    print_row("cold start p90", quantile(ours.starts, 0.9), quantile(raw.starts, 0.9), 0);
    print_row("cold start p90, raw with a header bar", quantile(ours.starts, 0.9),
              quantile(header_bar.starts, 0.9), 0);
    print_row("idle PSS, all processes (MiB), median", median(ours.idle_pss), median(raw.idle_pss), 1.1);
    print_row("idle PSS, vs raw with a header bar (MiB)", median(ours.idle_pss),
              median(header_bar.idle_pss), 0);
  }
  if (bench.options.takes("bridge")) {
    print_row("14 MB reply median", median(ours.bigs), median(raw.bigs), 1.3);
    print_row("14 MB reply p90", quantile(ours.bigs, 0.9), quantile(raw.bigs, 0.9), 0);
    // The client's calls hop by hop: where its time goes, with the page, the relay's world, the
    // UI process and WebKit's transport between them. Medians of calls timed apart from the
    // figures above; the hops add up to about the whole call.
    // raw-webview has no relay: its page -> relay and relay -> page hops do not exist ("-"), its
    // relay -> shell and shell -> relay hops run from and to the page.
    std::printf("\nthe calls hop by hop, medians in ms (ours: %zu round trips, %zu 14 MB replies;"
                " raw: %zu, %zu)\n",
                ours.trip_hops[0].size(), ours.big_hops[0].size(), raw.trip_hops[0].size(),
                raw.big_hops[0].size());
    std::printf("%-45s %10s %10s %10s %10s\n", "hop", "round trip", "raw", "14 MB", "raw");
    double totals[4] = {};
    const auto cell = [](double value, bool exists, int digits) {
      if (!exists) return std::string("-");
      char text[32];
      std::snprintf(text, sizeof text, "%.*f", digits, value);
      return std::string(text);
    };
    for (std::size_t hop = 0; hop < kHopCount; ++hop) {
      const bool raw_has_it = kHopInRaw[hop];
      const double values[4] = {median(ours.trip_hops[hop]), median(raw.trip_hops[hop]),
                                median(ours.big_hops[hop]), median(raw.big_hops[hop])};
      for (int i = 0; i < 4; ++i) totals[i] += values[i];
      std::printf("%-45s %10s %10s %10s %10s\n", kHops[hop], cell(values[0], true, 3).c_str(),
                  cell(values[1], raw_has_it, 3).c_str(), cell(values[2], true, 2).c_str(),
                  cell(values[3], raw_has_it, 2).c_str());
    }
    std::printf("%-45s %10.3f %10.3f %10.2f %10.2f\n", "sum of the medians", totals[0], totals[1],
                totals[2], totals[3]);
  }
  if (bench.options.takes("image")) {
    print_row("10 MiB image median", median(ours.images), median(raw.images), 1.5);
    print_row("10 MiB image p90", quantile(ours.images, 0.9), quantile(raw.images, 0.9), 0);
    print_row("10 MiB image, first read, median", median(ours.first_images),
              median(raw.first_images), 0);
    // The budget: the file, its base64 text, and the page's copy of that text.
    constexpr double kBudget = (10'485'760.0 + 2 * kImageBase64Length) / (1024.0 * 1024.0);
    const auto total = [](const Samples& samples) {
      std::vector<double> sums;
      for (std::size_t i = 0; i < samples.peaks_main.size(); ++i) {
        sums.push_back(samples.peaks_main[i] + samples.peaks_others[i]);
      }
      return median(sums);
    };
    print_row("first read peak growth, main (MiB)", median(ours.peaks_main),
              median(raw.peaks_main), 0);
    print_row("first read peak growth, others (MiB)", median(ours.peaks_others),
              median(raw.peaks_others), 0);
    const double ours_total = total(ours);
    print_row("first read peak growth, all (MiB)", ours_total, total(raw), 0);
    std::printf("%-40s %10.3f %10s %7s   <= %.1f MiB %s\n", "  against file + base64 + page copy",
                ours_total, "", "", kBudget, ours_total <= kBudget ? "met" : "MISSED");
  }
}

}  // namespace

int main(int argc, char** argv) {
  try {
    // Web and network processes outlive a killed program; as their reaper this driver can wait
    // for them before the next run.
    prctl(PR_SET_CHILD_SUBREAPER, 1);
    Bench bench(parse_options(argc, argv));
    if (bench.options.takes("bridge")) take_bridge(bench);
    if (bench.options.takes("start")) take_starts(bench);
    if (bench.options.takes("image")) take_images(bench);
    print_figures(bench);
    return 0;
  } catch (const std::exception& error) {
    std::fprintf(stderr, "shell-bench: %s\n", error.what());
    return 1;
  }
}
