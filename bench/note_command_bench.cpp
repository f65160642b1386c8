// The whole `extract_xiaohongshu_note` command, share text to result JSON, against a loopback
// HTTPS server that plays the platform: the short link answers with a redirect to the note,
// the note is a 60 KB page shaped like a real one. With all_roots:1 the client trusts the
// compiled-in root set plus the test root, so every connection loads as many roots as the
// program's do; all_roots:0 (the test root alone) shows what that loading costs.
//
// BM_SingleCall: latency of one call at a time (real time).
// BM_InFlight: calls through the bridge (dispatch_command on a TaskRuntime) with a fixed
// number in flight; reports calls per second, latency percentiles and the process's memory.
// Its peak resident size is the process's so far: run one row alone for that row's figure.
//
// The server runs in a child process forked before anything else starts, so its thread per
// connection (kept until it stops) neither shares the two cores' scheduling inside this
// process nor counts in this process's resident memory.

#include <benchmark/benchmark.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/bridge/dispatch.h"
#include "core/notes/note_fetch.h"
#include "support/loopback_servers.h"

namespace {

using namespace lumenote;
using Clock = std::chrono::steady_clock;

constexpr std::size_t kPageBytes = 60 * 1024;
constexpr std::string_view kNoteTitle = "杭州西湖一日游｜路线和美食都在这里了";
constexpr std::string_view kShareText =
    "42 小鹿不迷路发布了一篇小红书笔记，快来看吧！ 😆 q3sVnZ8k1Aa 😆 "
    "http://xhslink.com/a/q3sVnZ8k1Aa，复制本条信息，打开【小红书】App查看精彩内容！";
constexpr std::string_view kDirectText =
    "https://www.xiaohongshu.com/discovery/item/6652f0a3000000001e03b1c7?xsec_source=app_share";

// Phrases, tags and names of the page's text; picked with a fixed seed.
constexpr std::string_view kPhrases[] = {
    "今天天气很好", "我们一起去湖边散步", "傍晚的时候风很大", "这家咖啡店的拿铁很好喝",
    "推荐给大家", "西湖边的人特别多", "拍照一定要早点去", "路线我放在评论区了",
    "人均一百左右", "味道还可以", "服务很热情", "地铁出站走五分钟", "停车不太方便",
    "适合带小朋友", "雷峰塔的日落真的绝", "断桥人山人海", "龙井虾仁一定要点"};
constexpr std::string_view kPunctuation[] = {"，", "。", "！", "～", "、"};
constexpr std::string_view kNames[] = {"橘子汽水", "今天也要加油鸭", "阿七的日常", "山川与海",
                                       "momo", "Lynn_旅行中", "晚风", "吃货研究所"};

class PageWriter {
 public:
  std::string sentence(int phrases) {
    std::string text;
    for (int i = 0; i < phrases; ++i) {
      text += pick(kPhrases);
      text += pick(kPunctuation);
    }
    return text;
  }
  std::string hex_id() {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string id;
    for (int i = 0; i < 24; ++i) id += kHex[rng_() % 16];
    return id;
  }
  std::uint32_t number(std::uint32_t below) { return static_cast<std::uint32_t>(rng_() % below); }
  template <std::size_t N>
  std::string_view pick(const std::string_view (&list)[N]) {
    return list[rng_() % N];
  }

 private:
  std::mt19937 rng_{20240611};  // mt19937's output is fixed by the standard: the same page everywhere
};

std::string comment(PageWriter& w) {
  const std::string id = w.hex_id();
  return "<div class=\"comment-item\" id=\"comment-" + id +
         "\"><div class=\"comment-inner-container\"><div class=\"avatar\"><a href=\"/user/profile/" +
         w.hex_id() + "\" class=\"\"><img class=\"avatar-item\" src=\"https://sns-avatar.example-cdn.com/avatar/" +
         id + "?imageView2/2/w/120/format/webp\" loading=\"lazy\"></a></div><div class=\"right\">"
         "<div class=\"author-wrapper\"><div class=\"author\"><a class=\"name\" href=\"/user/profile/" +
         id + "\">" + std::string(w.pick(kNames)) + "</a></div></div><div class=\"content\">"
         "<span class=\"note-text\"><span>" + w.sentence(1 + static_cast<int>(w.number(3))) +
         "</span></span></div><div class=\"info\"><div class=\"date\"><span>05-2" +
         std::to_string(w.number(10)) + "</span><span class=\"location\">浙江</span></div>"
         "<div class=\"interactions\"><div class=\"like\"><span class=\"like-wrapper\">"
         "<svg class=\"reds-icon like-icon\" width=\"16\" height=\"16\"><use xlink:href=\"#like\"></use></svg>"
         "<span class=\"count\">" + std::to_string(w.number(900)) + "</span></span></div>"
         "<div class=\"reply icon-container\"><svg class=\"reds-icon\" width=\"16\" height=\"16\">"
         "<use xlink:href=\"#reply\"></use></svg><span class=\"count\">回复</span></div></div></div>"
         "</div></div></div>\n";
}

// A note page of about kPageBytes: the head with the sharing metadata the command reads among
// preloads and styles, the body with the note, its comments and the page's state as JSON.
std::string note_page() {
  PageWriter w;
  const std::string description = "西湖一日游攻略来啦～" + w.sentence(12) +
                                  " #杭州旅行[话题]# #西湖[话题]# #周末去哪儿[话题]#";
  std::string head = "<!DOCTYPE html><html lang=\"zh-CN\"><head><meta charset=\"utf-8\">"
                     "<meta name=\"viewport\" content=\"width=device-width,initial-scale=1\">"
                     "<title>" + std::string(kNoteTitle) + " - 小红书</title>"
                     "<meta name=\"keywords\" content=\"杭州旅行,西湖,周末去哪儿\">"
                     "<meta name=\"description\" content=\"" + description + "\">"
                     "<meta property=\"og:type\" content=\"article\">"
                     "<meta property=\"og:title\" content=\"" + std::string(kNoteTitle) + " - 小红书\">"
                     "<meta property=\"og:description\" content=\"" + description + "\">"
                     "<meta property=\"og:image\" content=\"https://sns-img.example-cdn.com/" + w.hex_id() + "\">\n";
  for (int i = 0; i < 6; ++i) {
    head += "<link rel=\"preload\" href=\"https://fe-static.example-cdn.com/formula-static/xhs-pc-web/public/js/vendor." +
            w.hex_id() + ".js\" as=\"script\"><script src=\"https://fe-static.example-cdn.com/formula-static/xhs-pc-web/public/js/chunk-" +
            std::to_string(i) + "." + w.hex_id() + ".js\" defer></script>\n";
  }
  head += "<style>.note-container{display:flex;max-width:1200px;margin:0 auto}.comment-item{padding:12px 0;"
          "border-bottom:1px solid #eee}.avatar-item{width:40px;height:40px;border-radius:50%}"
          ".like-wrapper{display:flex;align-items:center;color:#333}</style></head>\n";

  std::string body = "<body><div id=\"app\"><div class=\"header-container\"><a href=\"/explore\" class=\"logo\">"
                     "<svg width=\"72\" height=\"24\"><use xlink:href=\"#logo\"></use></svg></a>"
                     "<input class=\"search-input\" placeholder=\"搜索小红书\"></div>"
                     "<div class=\"note-container\"><div class=\"media-container\"><div class=\"swiper\">";
  for (int i = 0; i < 6; ++i) {
    body += "<div class=\"swiper-slide\"><img src=\"https://sns-webpic.example-cdn.com/" + w.hex_id() +
            "!nd_dft_wlteh_webp_3\" alt=\"\"></div>";
  }
  body += "</div></div><div class=\"interaction-container\"><div class=\"author-container\"><a class=\"name\">小鹿不迷路</a>"
          "<button class=\"follow-button\">关注</button></div><div class=\"note-scroller\"><div id=\"detail-title\" class=\"title\">" +
          std::string(kNoteTitle) + "</div><div id=\"detail-desc\" class=\"desc\"><span class=\"note-text\"><span>" +
          description + "</span></span></div><div class=\"comments-container\">\n";
  const std::string state = "<script>window.__INITIAL_STATE__={\"note\":{\"noteDetailMap\":{\"" + w.hex_id() +
                            "\":{\"note\":{\"title\":\"" + std::string(kNoteTitle) + "\",\"desc\":\"" +
                            description + "\",\"type\":\"normal\",\"interactInfo\":{\"likedCount\":\"1.2万\"}}}}}}</script>";
  const std::string tail = "</div></div></div></div></div>" + state + "</body></html>\n";
  std::string page = head + body;
  while (page.size() + tail.size() < kPageBytes) page += comment(w);
  return page + tail;
}

// The platform on loopback: the short link redirects to the note; the note is the page.
testing::Handler platform(const std::string& page_response) {
  return [&page_response](const testing::RecordedRequest& request, testing::ResponseStream& out) {
    const std::string host = request.header("Host");
    if (host == "xhslink.com" && request.target.starts_with("/a/")) {
      out.write(testing::http_response(302, "", "Location: " + std::string(kDirectText) + "\r\n"));
    } else if (host == "www.xiaohongshu.com" && request.target.starts_with("/discovery/item/")) {
      out.write(page_response);
    } else {
      out.write(testing::http_response(404, "not here"));
    }
  };
}

std::uint16_t g_server_port = 0;
pid_t g_server_pid = -1;
int g_server_stop = -1;

notes::NoteFetchSettings loopback_settings(bool all_roots) {
  notes::NoteFetchSettings settings;
  std::string roots = testing::read_file(testing::notes_tls_dir() / "ca.pem");
  if (all_roots) roots = std::string(notes::mozilla_root_certificates()) + "\n" + roots;
  settings.trusted_roots = *net::TrustStore::from_pem(roots);  // parsed once, as the program does
  settings.connect_to = {"::127.0.0.1:" + std::to_string(g_server_port)};
  return settings;
}

std::string_view share_text(const benchmark::State& state) {
  return state.range(0) == 0 ? kShareText : kDirectText;
}

// The first call must give the note, or the figures measure a failure.
bool check_outcome(benchmark::State& state, const bridge::CommandOutcome& outcome) {
  if (!outcome) {
    state.SkipWithError(("the command failed: " + outcome.error()).c_str());
    return false;
  }
  const auto note = nlohmann::json::parse(*outcome);
  if (note.at("title") != kNoteTitle || note.at("body").empty() || note.at("hashtags").empty()) {
    state.SkipWithError(("the command read another note: " + *outcome).c_str());
    return false;
  }
  return true;
}

// range(0): 0 from the share text (two connections), 1 from the note's address (one);
// range(1): all_roots.
void BM_SingleCall(benchmark::State& state) {
  const auto extractor = notes::public_note_extractor(loopback_settings(state.range(1) != 0));
  if (!check_outcome(state, extractor->extract(share_text(state)))) return;
  for (auto _ : state) {
    auto outcome = extractor->extract(share_text(state));
    benchmark::DoNotOptimize(outcome);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SingleCall)->ArgNames({"direct", "all_roots"})->Args({0, 1})->Args({1, 1})->Args({0, 0})
    ->UseRealTime()->Unit(benchmark::kMillisecond);

double mebibytes(long kibibytes) { return static_cast<double>(kibibytes) / 1024.0; }

long peak_rss_kib() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;  // KiB on Linux
}

long current_rss_kib() {
  std::ifstream statm("/proc/self/statm");
  long pages = 0;
  long resident = 0;
  statm >> pages >> resident;
  return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

// Calls settled so far, and how long each took from dispatch to settlement.
struct Flight {
  std::mutex mutex;
  std::condition_variable changed;
  std::int64_t in_flight = 0;
  std::int64_t settled = 0;
  std::vector<double> milliseconds;
  std::string first_failure;
};

// range(0): calls per run; range(1): calls in flight at once; range(2): all_roots. One run is
// one iteration.
void BM_InFlight(benchmark::State& state) {
  const std::int64_t calls = state.range(0);
  const std::int64_t width = state.range(1);
  const auto extractor = notes::public_note_extractor(loopback_settings(state.range(2) != 0));
  if (!check_outcome(state, extractor->extract(kShareText))) return;
  const nlohmann::json arguments = {{"input", kShareText}};
  const bridge::CallerInfo caller{"main", "main", bridge::PageOrigin::own_page(), {}};
  const long rss_before = current_rss_kib();
  const long peak_before = peak_rss_kib();
  double seconds = 0;
  Flight flight;
  for (auto _ : state) {
    bridge::SharedState shared;
    bridge::TaskRuntime tasks;
    const bridge::CommandContext context{"bench", &shared, &tasks, extractor,
                                         bridge::unavailable_dropped_image_reader()};
    flight.settled = 0;
    flight.milliseconds.clear();
    flight.milliseconds.reserve(static_cast<std::size_t>(calls));
    const auto start = Clock::now();
    for (std::int64_t i = 0; i < calls; ++i) {
      {
        std::unique_lock lock(flight.mutex);
        flight.changed.wait(lock, [&] { return flight.in_flight < width; });
        ++flight.in_flight;
      }
      const auto sent = Clock::now();
      bridge::CommandCall call{
          "extract_xiaohongshu_note", arguments, caller,
          bridge::Responder("extract_xiaohongshu_note", [&flight, sent](bridge::Settlement s) {
            const std::chrono::duration<double, std::milli> took = Clock::now() - sent;
            {
              const std::lock_guard lock(flight.mutex);
              --flight.in_flight;
              ++flight.settled;
              flight.milliseconds.push_back(took.count());
              if (s.kind != bridge::Settlement::Kind::value && flight.first_failure.empty()) {
                flight.first_failure = s.json;
              }
            }
            flight.changed.notify_all();
          })};
      if (!bridge::dispatch_command(call, context)) {
        state.SkipWithError("the command was not dispatched");
        return;
      }
    }
    std::unique_lock lock(flight.mutex);
    flight.changed.wait(lock, [&] { return flight.settled == calls; });
    seconds += std::chrono::duration<double>(Clock::now() - start).count();
  }
  if (!flight.first_failure.empty()) {
    state.SkipWithError(("a call failed: " + flight.first_failure).c_str());
    return;
  }
  auto& ms = flight.milliseconds;
  std::sort(ms.begin(), ms.end());
  auto percentile = [&](double p) { return ms[static_cast<std::size_t>(p * static_cast<double>(ms.size() - 1))]; };
  state.counters["calls_per_s"] = static_cast<double>(calls * state.iterations()) / seconds;
  state.counters["p50_ms"] = percentile(0.50);
  state.counters["p99_ms"] = percentile(0.99);
  state.counters["rss_before_MiB"] = mebibytes(rss_before);
  state.counters["peak_before_MiB"] = mebibytes(peak_before);
  state.counters["peak_after_MiB"] = mebibytes(peak_rss_kib());
}
BENCHMARK(BM_InFlight)->ArgNames({"calls", "in_flight", "all_roots"})->Args({2000, 50, 1})
    ->Args({2000, 50, 0})->Iterations(1)
    ->UseRealTime()->Unit(benchmark::kMillisecond);

// Forks the server process; it serves until this process closes g_server_stop (or exits).
bool start_server_process() {
  int port_pipe[2];
  int stop_pipe[2];
  if (pipe(port_pipe) != 0 || pipe(stop_pipe) != 0) return false;
  const pid_t child = fork();
  if (child < 0) return false;
  if (child == 0) {
    close(port_pipe[0]);
    close(stop_pipe[1]);
    const std::string page = note_page();
    const std::string response = testing::http_response(200, page, "Content-Type: text/html; charset=utf-8\r\n");
    {
      testing::TlsTestServer server(testing::notes_tls_dir() / "server.pem",
                                    testing::notes_tls_dir() / "server.key", platform(response));
      const std::uint16_t port = server.port();
      const auto size = static_cast<std::uint32_t>(page.size());
      if (write(port_pipe[1], &port, sizeof port) != sizeof port ||
          write(port_pipe[1], &size, sizeof size) != sizeof size) {
        _exit(1);
      }
      char byte;
      while (read(stop_pipe[0], &byte, 1) > 0) {}
    }
    _exit(0);
  }
  close(port_pipe[1]);
  close(stop_pipe[0]);
  g_server_pid = child;
  g_server_stop = stop_pipe[1];
  std::uint32_t page_size = 0;
  if (read(port_pipe[0], &g_server_port, sizeof g_server_port) != sizeof g_server_port ||
      read(port_pipe[0], &page_size, sizeof page_size) != sizeof page_size) {
    return false;
  }
  close(port_pipe[0]);
  benchmark::AddCustomContext("note_page_bytes", std::to_string(page_size));
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  // curl would send loopback requests through a proxy named in the environment.
  for (const char* name : {"HTTPS_PROXY", "https_proxy", "ALL_PROXY", "all_proxy"}) unsetenv(name);
  // Before any thread exists, so the child is a clean copy.
  if (!start_server_process()) {
    std::fprintf(stderr, "cannot start the loopback server process\n");
    return 1;
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  close(g_server_stop);
  waitpid(g_server_pid, nullptr, 0);
  return 0;
}
