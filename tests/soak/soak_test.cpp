// The soak: one run of the real client under Xvfb answering a long stream of page work (bridge
// calls, reloads, note reads against the loopback note server, update checks), with the memory
// of every process of the client and the client's open files measured at the start, after a
// warm-up and at the end. Not part of the test run (scripts/soak); the counts come from
// LUMENOTE_SOAK_CALLS, _RELOADS, _NOTES and _CHECKS.
#include <gtest/gtest.h>

#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <httplib.h>

#include "e2e/harness.h"
#include "support/exclusive_http_port.h"
#include "support/loopback_servers.h"

namespace lumenote::e2e {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

// Growth after the warm-up that still counts as none.
constexpr long kGrowthGoalKib = 1024;
// How long the client is left alone before a measurement, so work in flight has ended.
constexpr auto kSettle = 3s;

long count_from_environment(const char* name, long fallback) {
  const char* text = std::getenv(name);
  if (text == nullptr || *text == '\0') return fallback;
  char* end = nullptr;
  const long value = std::strtol(text, &end, 10);
  if (*end != '\0' || value < 1) {
    ADD_FAILURE() << name << " must be a positive whole number, not \"" << text << "\"";
    return fallback;
  }
  return value;
}

std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The number after `label` on a line of a /proc file of "Label:   123 kB" lines, or -1.
long field_kib(const std::string& text, const std::string& label) {
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind(label, 0) == 0) return std::strtol(line.c_str() + label.size(), nullptr, 10);
  }
  return -1;
}

struct Sample {
  std::string name;
  long rss_kib = -1;
  long pss_kib = -1;
  long fds = -1;
};
using Snapshot = std::map<pid_t, Sample>;

// The client and all its descendants (the web and network processes, and the sandbox's
// wrappers between them), found through the parent of every process.
std::vector<pid_t> process_tree(pid_t root) {
  std::multimap<pid_t, pid_t> children;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const auto name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    const auto stat = read_text(entry.path() / "stat");
    const auto close_paren = stat.rfind(')');
    if (close_paren == std::string::npos) continue;
    std::istringstream rest(stat.substr(close_paren + 2));
    char state = 0;
    pid_t parent = 0;
    rest >> state >> parent;
    children.emplace(parent, static_cast<pid_t>(std::stol(name)));
  }
  std::vector<pid_t> tree{root};
  for (std::size_t i = 0; i < tree.size(); ++i) {
    const auto [first, last] = children.equal_range(tree[i]);
    for (auto it = first; it != last; ++it) tree.push_back(it->second);
  }
  return tree;
}

Snapshot measure(pid_t client) {
  Snapshot snapshot;
  for (const pid_t pid : process_tree(client)) {
    const fs::path proc = "/proc/" + std::to_string(pid);
    Sample sample;
    const auto command = read_text(proc / "cmdline");
    sample.name = fs::path(command.substr(0, command.find('\0'))).filename().string();
    if (sample.name.empty()) continue;  // ended meanwhile
    sample.rss_kib = field_kib(read_text(proc / "status"), "VmRSS:");
    sample.pss_kib = field_kib(read_text(proc / "smaps_rollup"), "Pss:");
    std::error_code error;
    sample.fds = static_cast<long>(std::distance(fs::directory_iterator(proc / "fd", error),
                                                 fs::directory_iterator()));
    if (error) sample.fds = -1;
    snapshot[pid] = sample;
  }
  return snapshot;
}

std::string kib_text(long kib) {
  if (kib < 0) return "-";
  char text[32];
  std::snprintf(text, sizeof text, "%.1f", static_cast<double>(kib) / 1024.0);
  return text;
}

std::string growth_text(long from, long to) {
  if (from < 0 || to < 0) return "-";
  char text[32];
  std::snprintf(text, sizeof text, "%+.1f", static_cast<double>(to - from) / 1024.0);
  return text;
}

// One line of RSS/PSS (MiB) per process, to see in which kind of work a process grows.
void print_line(const std::string& when, pid_t client, const Snapshot& snapshot) {
  std::string line = when + ":";
  for (const auto& [pid, sample] : snapshot) {
    if (sample.name == "bwrap") continue;  // the sandbox's wrappers never change
    line += " " + (pid == client ? std::string("client") : sample.name) + " " + kib_text(sample.rss_kib) +
            "/" + kib_text(sample.pss_kib);
  }
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
}

// One row per process seen in any measurement, MiB; growth is end minus after warm-up.
// Returns the processes whose growth after the warm-up is over the goal.
std::vector<std::string> print_table(pid_t client, const Snapshot& start, const Snapshot& warm,
                                     const Snapshot& end) {
  std::set<pid_t> pids;
  for (const auto* snapshot : {&start, &warm, &end}) {
    for (const auto& [pid, sample] : *snapshot) pids.insert(pid);
  }
  const auto get = [](const Snapshot& snapshot, pid_t pid) {
    const auto found = snapshot.find(pid);
    return found == snapshot.end() ? Sample{} : found->second;
  };
  std::vector<std::string> over;
  std::printf("\n%-28s %27s %27s %15s %17s\n", "", "RSS MiB", "PSS MiB", "growth MiB", "fds");
  std::printf("%-28s %9s%9s%9s %9s%9s%9s %7s %7s %5s %5s %5s\n", "process (pid)", "start", "warm", "end",
              "start", "warm", "end", "RSS", "PSS", "start", "warm", "end");
  for (const pid_t pid : pids) {
    const auto s = get(start, pid);
    const auto w = get(warm, pid);
    const auto e = get(end, pid);
    std::string name = !e.name.empty() ? e.name : (!w.name.empty() ? w.name : s.name);
    if (pid == client) name = "client";
    const std::string label = name + " (" + std::to_string(pid) + ")";
    const auto fds = [](const Sample& sample) { return sample.fds < 0 ? std::string("-") : std::to_string(sample.fds); };
    std::printf("%-28s %9s%9s%9s %9s%9s%9s %7s %7s %5s %5s %5s\n", label.c_str(), kib_text(s.rss_kib).c_str(),
                kib_text(w.rss_kib).c_str(), kib_text(e.rss_kib).c_str(), kib_text(s.pss_kib).c_str(),
                kib_text(w.pss_kib).c_str(), kib_text(e.pss_kib).c_str(),
                growth_text(w.rss_kib, e.rss_kib).c_str(), growth_text(w.pss_kib, e.pss_kib).c_str(),
                fds(s).c_str(), fds(w).c_str(), fds(e).c_str());
    if (w.rss_kib >= 0 && e.rss_kib >= 0 &&
        (e.rss_kib - w.rss_kib > kGrowthGoalKib || e.pss_kib - w.pss_kib > kGrowthGoalKib)) {
      over.push_back(label);
    }
  }
  std::fflush(stdout);
  return over;
}

// The page takes its work from /task: it asks until the task with the id it expects is there,
// does it, and reports {done: id, failed, firstError}. A run of reloads goes on across the
// documents through sessionStorage. Every document listens for an event and registers a
// channel, so whatever a document leaves behind at a reload shows.
const char* const kPageScript = R"JS(
  const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
  const invoke = (name, args) => window.lumenote.invoke(name, args);
  await window.lumenote.listen('window:drag-drop', () => {});
  await call('plugin:app|register_listener', { event: 'ready', handler: new window.lumenote.Channel(() => {}) });

  const reloading = JSON.parse(sessionStorage.getItem('reloading') || 'null');
  if (reloading) {
    if (--reloading.left > 0) {
      sessionStorage.setItem('reloading', JSON.stringify(reloading));
      location.reload();
      return;
    }
    sessionStorage.removeItem('reloading');
    await report({ done: reloading.id, failed: 0 });
  } else if (sessionStorage.getItem('next') === null) {
    sessionStorage.setItem('next', '0');
    await report({ ready: true });
  }

  // Settles `count` calls made by `start`, `batch` in flight at a time.
  async function rounds(count, batch, start, check) {
    let failed = 0;
    let firstError = null;
    for (let done = 0; done < count;) {
      const round = [];
      for (let i = 0; i < Math.min(batch, count - done); ++i) round.push(start());
      for (const result of await Promise.allSettled(round)) {
        const error = result.status === 'rejected' ? String(result.reason) : check(result.value);
        if (error !== null) {
          ++failed;
          firstError ??= error;
        }
      }
      done += round.length;
    }
    return { failed, firstError };
  }

  const share = '42 某某发布了一篇小红书笔记，快来看吧！ 😆 AbCdEf123 😆 ' +
                'http://xhslink.com/a/AbC123xyz，复制本条信息，打开【小红书】App查看精彩内容！';
  const work = {
    calls: (task) => rounds(task.count, 1000, () => invoke('desktop_runtime_info'),
                            (info) => (info && info.version ? null : 'no version in ' + JSON.stringify(info))),
    notes: (task) => rounds(task.count, 8, () => invoke('extract_xiaohongshu_note', { input: share }),
                            (note) => (note && note.title === '秋天的第一杯奶茶' ? null : 'note ' + JSON.stringify(note))),
    checks: (task) => rounds(task.count, 1, async () => {
      const update = await invoke('plugin:updater|check', {});
      if (update && update.rid !== undefined) await invoke('plugin:resources|close', { rid: update.rid });
      return update;
    }, (update) => (update && update.version === '0.2.0' ? null : 'update ' + JSON.stringify(update))),
  };

  for (;;) {
    const id = Number(sessionStorage.getItem('next'));
    let task = null;
    while (task === null) {
      const response = await fetch('/task?id=' + id, { cache: 'no-store' });
      if (response.ok) {
        const offered = await response.json();
        if (offered.id === id) task = offered;
      }
      if (task === null) await sleep(50);
    }
    sessionStorage.setItem('next', String(id + 1));
    if (task.kind === 'reloads') {
      sessionStorage.setItem('reloading', JSON.stringify({ id, left: task.count }));
      location.reload();
      return;
    }
    await report({ done: id, ...(await work[task.kind](task)) });
  }
)JS";

// The note platform on the loopback interface: a short link that leads to a note page.
class NoteServer {
 public:
  NoteServer()
      : server_((testing::notes_tls_dir() / "server.pem").c_str(),
                (testing::notes_tls_dir() / "server.key").c_str()) {
    server_.Get(".*", [](const httplib::Request& request, httplib::Response& response) {
      const std::string where = request.get_header_value("Host") + request.path;
      if (where == "xhslink.com/a/AbC123xyz") {
        response.status = 302;
        response.set_header("Location", "https://www.xiaohongshu.com/explore/66aa");
      } else if (where == "www.xiaohongshu.com/explore/66aa") {
        response.set_content(
            "<!doctype html><html><head><meta charset=\"utf-8\">"
            "<meta property=\"og:title\" content=\"秋天的第一杯奶茶 - 小红书\">"
            "<meta name=\"description\" content=\"今天去了新开的店 #奶茶 #秋天\">"
            "<title>ignored</title></head><body>…</body></html>",
            "text/html; charset=utf-8");
      } else {
        response.status = 404;
      }
    });
    // The thousands of connections it closes stay in TIME_WAIT for a minute; SO_REUSEADDR
    // (and no SO_REUSEPORT) lets the end-to-end tests' note server have the port straight after.
    testing::bind_exclusively(server_, "note server", LUMENOTE_TEST_NOTE_PORT);
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::sleep_for(1ms);
  }
  ~NoteServer() {
    server_.stop();
    thread_.join();
  }
  NoteServer(const NoteServer&) = delete;
  NoteServer& operator=(const NoteServer&) = delete;

 private:
  httplib::SSLServer server_;
  std::thread thread_;
};

// An install root of the test client as `cmake --install` lays it out, so its updater has a
// folder it could replace and checks for real.
fs::path install_client(const fs::path& root) {
  fs::create_directories(root / "bin");
  fs::create_directories(root / "share" / "lumenote-desktop");
  fs::copy_file(LUMENOTE_E2E_CLIENT, root / "bin" / "lumenote-desktop", fs::copy_options::overwrite_existing);
  std::ofstream(root / "share" / "lumenote-desktop" / "install-root") << "lumenote-desktop\n";
  return root / "bin" / "lumenote-desktop";
}

TEST(Soak, TheClientKeepsItsMemoryAndFilesThroughALongRun) {
  const long calls = count_from_environment("LUMENOTE_SOAK_CALLS", 1000000);
  const long reloads = count_from_environment("LUMENOTE_SOAK_RELOADS", 1000);
  const long notes = count_from_environment("LUMENOTE_SOAK_NOTES", 10000);
  const long checks = count_from_environment("LUMENOTE_SOAK_CHECKS", 100);
  // Rounds of the work after the warm-up: a second one tells a step that happens once (a cache
  // filling, a timer firing) from a climb that would go on.
  const long rounds = count_from_environment("LUMENOTE_SOAK_ROUNDS", 1);
  std::printf("soak: %ld bridge calls, %ld reloads, %ld note calls, %ld update checks (port %d)\n",
              calls, reloads, notes, checks, kServicePort);
  std::fflush(stdout);

  TempDir home;
  Services services;
  NoteServer note_server;
  const std::string arch = run_command("uname -m");
  services.set_page("/downloads/latest-linux-" + arch + ".json",
                    json({{"version", "0.2.0"},
                          {"notes", "soak"},
                          {"platforms",
                           {{"linux-" + arch + "-portable",
                             {{"url", service_origin() + "/downloads/never.tar.gz"}, {"signature", "c2ln"}}}}}})
                        .dump());
  services.set_page("/login", scenario_page(kPageScript));
  Client client(home.path(), install_client(home.path() / "apps" / "lumenote").string());
  client.start();

  const auto expect = [&](const json& wanted_done, std::chrono::seconds limit) {
    const auto report = services.next_report(limit);
    if (!report) {
      ADD_FAILURE() << "no report in " << limit.count() << " s; client output:\n" << client.output();
      return false;
    }
    if (!wanted_done.is_null() && (*report).value("done", json()) != wanted_done) {
      ADD_FAILURE() << "expected the end of task " << wanted_done << ", got " << *report;
      return false;
    }
    EXPECT_EQ((*report).value("failed", 0), 0) << *report;
    return true;
  };
  ASSERT_TRUE(expect(json(), 120s));
  std::this_thread::sleep_for(kSettle);
  const Snapshot start = measure(client.pid());

  int next_id = 0;
  // Runs one task of the page and returns its seconds.
  const auto run = [&](const std::string& kind, long count) {
    const auto began = std::chrono::steady_clock::now();
    const int id = next_id++;
    services.set_page("/task", json({{"id", id}, {"kind", kind}, {"count", count}}).dump());
    if (!expect(json(id), 7200s)) return -1.0;
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
  };
  struct Phase {
    std::string kind;
    long count;
  };
  const std::vector<Phase> phases = {{"calls", calls}, {"reloads", reloads}, {"notes", notes}, {"checks", checks}};
  // The warm-up is the first tenth of every kind of work, so the first use of each part is
  // behind the baseline.
  for (const auto& [kind, count] : phases) {
    const long first = std::max(1L, count / 10);
    const double seconds = run(kind, first);
    ASSERT_GE(seconds, 0.0);
    std::printf("warm-up: %ld %s in %.1f s\n", first, kind.c_str(), seconds);
    std::fflush(stdout);  // progress shows while the run goes on, also into a file
  }
  std::this_thread::sleep_for(kSettle);
  Snapshot warm = measure(client.pid());
  print_line("  RSS/PSS MiB after the warm-up", client.pid(), warm);
  for (long round = 1; round <= rounds; ++round) {
    for (const auto& [kind, count] : phases) {
      const long rest = count - std::max(1L, count / 10);
      if (rest <= 0) continue;
      const double seconds = run(kind, rest);
      ASSERT_GE(seconds, 0.0);
      std::printf("round %ld: %ld %s in %.1f s (%.0f per second)\n", round, rest, kind.c_str(), seconds,
                  static_cast<double>(rest) / seconds);
      print_line("  RSS/PSS MiB after them", client.pid(), measure(client.pid()));
    }
    if (round == 1 && rounds > 1) {
      // The warm-up's tenth does not bring every pool to its working size (the web process
      // swings by tens of MiB between kinds of work); with more rounds, the growth is counted
      // from the same point of the work: the end of the first round.
      std::this_thread::sleep_for(kSettle);
      warm = measure(client.pid());
      print_line("  RSS/PSS MiB at the end of round 1 (the baseline from here)", client.pid(), warm);
    }
  }
  std::this_thread::sleep_for(kSettle);
  const Snapshot end = measure(client.pid());

  const auto over = print_table(client.pid(), start, warm, end);
  for (const auto& label : over) {
    std::printf("over the goal (more than %.0f MiB after warm-up): %s\n", kGrowthGoalKib / 1024.0, label.c_str());
  }
  std::printf("client file descriptors: %ld at the start, %ld at the end\n", start.at(client.pid()).fds,
              end.at(client.pid()).fds);
  // Descriptors the first use of a part opens (a connection cache, a bus) stay; more after the
  // warm-up would be a leak.
  EXPECT_LE(end.at(client.pid()).fds, warm.at(client.pid()).fds) << "files left open in the client";
  EXPECT_TRUE(over.empty()) << over.size() << " process(es) grew more than the goal after the warm-up";
  client.stop();
  end_clients_of(home.path());
}

}  // namespace
}  // namespace lumenote::e2e
