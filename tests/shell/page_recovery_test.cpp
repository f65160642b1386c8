#include "core/shell/page_recovery.h"

#if defined(__linux__)
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>
#endif

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

#include "core/shell/pages.h"

namespace lumenote::shell {
namespace {

using namespace std::chrono_literals;
using Clock = CrashLoopGuard::Clock;

config::ShellConfig test_config() {
  static const std::uint8_t page[] = {0x1f, 0x8b};
  auto config = config::build_shell_config({"https://app.example.com", "com.example.test", "", "0.1.6"},
                                           {{{"/index.html", "text/html", page}}, {}});
  return std::move(config).value();
}

TEST(CrashLoopGuard, TheThirdLossWithinAMinuteStopsTheReloadingAndTheCountStartsAgain) {
  struct Row {
    const char* name;
    std::vector<std::pair<Clock::duration, PageLoss>> losses;
    std::vector<bool> reloads;
  };
  const Row rows[] = {
      {"three crashes in a minute", {{0s, PageLoss::crashed}, {10s, PageLoss::crashed}, {59s, PageLoss::crashed}},
       {true, true, false}},
      {"memory ends count as crashes",
       {{0s, PageLoss::memory_limit}, {1s, PageLoss::crashed}, {2s, PageLoss::memory_limit}}, {true, true, false}},
      {"spread over more than a minute", {{0s, PageLoss::crashed}, {30s, PageLoss::crashed}, {61s, PageLoss::crashed},
                                          {89s, PageLoss::crashed}},
       {true, true, true, false}},
      {"a reload the user asked for never counts",
       {{0s, PageLoss::unresponsive}, {1s, PageLoss::crashed}, {2s, PageLoss::unresponsive}, {3s, PageLoss::crashed},
        {4s, PageLoss::unresponsive}},
       {true, true, true, true, true}},
      {"after giving up, three more are needed",
       {{0s, PageLoss::crashed}, {1s, PageLoss::crashed}, {2s, PageLoss::crashed}, {3s, PageLoss::crashed},
        {4s, PageLoss::crashed}, {5s, PageLoss::crashed}},
       {true, true, false, true, true, false}},
  };
  for (const auto& row : rows) {
    CrashLoopGuard guard;
    const auto start = Clock::now();
    std::vector<bool> reloads;
    for (const auto& [at, loss] : row.losses) reloads.push_back(guard.reload_after(loss, start + at));
    EXPECT_EQ(reloads, row.reloads) << row.name;
  }
}

TEST(ReconnectBackoff, WaitsFiveTenThirtyThenEverySixtySecondsUntilReset) {
  ReconnectBackoff backoff;
  std::vector<std::chrono::seconds> waits;
  for (int i = 0; i < 6; ++i) waits.push_back(backoff.next());
  EXPECT_EQ(waits, (std::vector<std::chrono::seconds>{5s, 10s, 30s, 60s, 60s, 60s}));
  backoff.reset();
  EXPECT_EQ(backoff.next(), 5s);
}

TEST(AddressToRestore, OnlyTheClientsOwnPagesAreReloadedAnythingElseGoesBackToTheStart) {
  const auto config = test_config();
  const std::string start = "https://app.example.com/login?desktop=1&fresh=0.1.6";
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"https://app.example.com/editor?draft=7#top", "https://app.example.com/editor?draft=7#top"},
      {"https://app.example.com:443/x", "https://app.example.com:443/x"},
      {"lumenote://localhost/index.html", "lumenote://localhost/index.html"},
      {"http://app.example.com/editor", start},         // the service's host without TLS
      {"https://app.example.com:8443/editor", start},   // another port
      {"https://evil.example/app.example.com", start},  // a foreign page the service linked to
      {"https://user:pw@app.example.com/", "https://user:pw@app.example.com/"},
      {"", start},
      {"not an address", start},
  };
  for (const auto& [lost, restored] : cases) EXPECT_EQ(address_to_restore(config, lost), restored) << lost;
}

TEST(PageRestored, ThePayloadNamesTheReasonAndEveryInterruptedCall) {
  const std::string calls[] = {"extract_xiaohongshu_note", "plugin:updater|download"};
  const auto payload = nlohmann::json::parse(page_restored_payload(PageLoss::memory_limit, calls));
  EXPECT_EQ(payload, nlohmann::json::parse(R"({"reason":"memory-limit","interrupted":[
      {"cmd":"extract_xiaohongshu_note","error":"the page stopped before the call was answered"},
      {"cmd":"plugin:updater|download","error":"the page stopped before the call was answered"}]})"));
  EXPECT_EQ(page_restored_payload(PageLoss::unresponsive, {}), R"({"reason":"unresponsive","interrupted":[]})");
  EXPECT_EQ(page_restored_payload(PageLoss::crashed, {}), R"({"reason":"crashed","interrupted":[]})");
  EXPECT_EQ(page_restored_payload(PageLoss::network_process, {}), R"({"reason":"network-process","interrupted":[]})");
}

TEST(MemoryPressure, AQuarterOfTheMachinesMemoryBetweenOneAndThreeGibibytes) {
  constexpr std::uint64_t kGiB = 1024ULL * 1024 * 1024;
  const std::pair<std::uint64_t, unsigned> cases[] = {
      {2 * kGiB, 1024}, {4 * kGiB, 1024}, {8 * kGiB, 2048}, {12 * kGiB, 3072}, {64 * kGiB, 3072}, {0, 1024},
  };
  for (const auto& [memory, limit] : cases) {
    const auto figures = memory_pressure_for(memory);
    EXPECT_EQ(figures.limit_mb, limit) << memory;
    EXPECT_EQ(figures, (MemoryPressure{limit, 0.5, 0.75, 1.0, 5.0})) << memory;
  }
}

TEST(WebProcessMemory, AProcessLineGivesItsPidParentAndName) {
  const std::pair<std::string_view, std::optional<ProcessEntry>> cases[] = {
      {"4242 (WebKitWebProces) S 4240 4242 17 0 -1", ProcessEntry{4242, 4240, "WebKitWebProces"}},
      // A name may hold blanks and parentheses: the last ')' ends it.
      {"77 (a) (b c) R 1 77 77 0", ProcessEntry{77, 1, "a) (b c"}},
      {"5 () S 2 0", ProcessEntry{5, 2, ""}},
      {"", std::nullopt},
      {"12 (bash", std::nullopt},
      {"x (bash) S 1 1", std::nullopt},
      {"12 (bash) S", std::nullopt},
      {"12 (bash) S -1 1", std::nullopt},
      {"12 (bash)S 1 1", std::nullopt},
  };
  for (const auto& [line, expected] : cases) EXPECT_EQ(parse_process_stat(line), expected) << line;
}

TEST(WebProcessMemory, TheWebProcessesAreFoundBelowTheSandboxAndOnlyThere) {
  const std::vector<ProcessEntry> processes = {
      {1, 0, "systemd"},
      {100, 1, "lumenote"},
      {101, 100, "WebKitNetworkPr"},
      {102, 100, "bwrap"},
      {103, 102, "bwrap"},
      {104, 103, "WebKitWebProces"},
      {105, 100, "WebKitWebProces"},        // started without the sandbox
      {200, 1, "WebKitWebProces"},          // another program's
      {201, 200, "WebKitWebProces"},
      {300, 301, "x"}, {301, 300, "WebKitWebProces"},  // a loop, from a table read mid-change
  };
  EXPECT_EQ(descendants_named(processes, 100, "WebKitWebProces"), (std::vector<std::int64_t>{105, 104}));
  EXPECT_EQ(descendants_named(processes, 999, "WebKitWebProces"), std::vector<std::int64_t>{});
  EXPECT_EQ(descendants_named(processes, 300, "WebKitWebProces"), std::vector<std::int64_t>{301});
}

TEST(WebProcessMemory, TheProcessOwnMemoryIsItsResidentAnonymousPagesAndItsSwap) {
  const std::pair<std::string_view, std::optional<std::uint64_t>> cases[] = {
      {"Name:\tWebKitWebProces\nVmRSS:\t  190000 kB\nRssAnon:\t   61440 kB\nRssFile:\t  120000 kB\n"
       "VmSwap:\t    1024 kB\n", 62464},
      {"RssAnon:\t   61440 kB\n", 61440},
      {"RssAnon:\t0 kB", 0},
      {"VmSwap:\t    1024 kB\n", std::nullopt},
      {"RssAnon:\t   lots kB\n", std::nullopt},
      {"RssAnon:\t   12 MB\n", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [status, expected] : cases) EXPECT_EQ(private_memory_kib(status), expected) << status;
}

#if defined(__linux__)
// The window's measure of this process, read without allocating (a sanitizer's allocator keeps
// what is freed for a while, which would count).
std::optional<std::uint64_t> own_memory_kib() {
  char text[16384];
  const int fd = ::open("/proc/self/status", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  const auto length = ::read(fd, text, sizeof text);
  ::close(fd);
  if (length <= 0) return std::nullopt;
  return private_memory_kib(std::string_view(text, static_cast<std::size_t>(length)));
}

// A web process's drawing threads grow their heaps page by page while the memory is read. Added
// up from /proc/self/smaps, as WebKit does, such a process reads as many gigabytes (the kernel
// lists a growing mapping again for every piece of the file it writes); the counters the window
// reads stay right.
TEST(WebProcessMemory, AMappingThatGrowsWhileTheMemoryIsReadDoesNotInflateIt) {
  // Many small mappings, as a web process has, so that the kernel writes smaps in many pieces.
  std::vector<void*> small;
  for (int i = 0; i < 1500; ++i) {
    small.push_back(::mmap(nullptr, 8192, i % 2 != 0 ? PROT_READ : PROT_READ | PROT_WRITE,
                           MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
  }
  constexpr std::size_t kGrowsTo = std::size_t{16} << 20;
  auto* arena = static_cast<char*>(::mmap(nullptr, std::size_t{64} << 20, PROT_NONE,
                                          MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0));
  ASSERT_NE(arena, MAP_FAILED);
  const auto before = own_memory_kib();
  ASSERT_TRUE(before.has_value());
  std::atomic<bool> stop{false};
  std::atomic<int> grown{0};
  // As a malloc arena grows: one more page made writable and touched at a time, then let go.
  std::thread grower([&] {
    while (!stop) {
      for (std::size_t used = 4096; used <= kGrowsTo && !stop; used += 4096) {
        ::mprotect(arena, used, PROT_READ | PROT_WRITE);
        arena[used - 4096] = 1;
      }
      ::madvise(arena, kGrowsTo, MADV_DONTNEED);
      ::mprotect(arena, kGrowsTo, PROT_NONE);
      ++grown;
    }
  });
  // Read all the while the arena grows, three times over (at most 10 s on a very slow machine).
  std::uint64_t highest = 0;
  int reads = 0;
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (grown < 3 && std::chrono::steady_clock::now() < deadline) {
    const auto now = own_memory_kib();
    ASSERT_TRUE(now.has_value());
    highest = std::max(highest, *now);
    ++reads;
  }
  stop = true;
  grower.join();
  ::munmap(arena, std::size_t{64} << 20);
  for (void* mapping : small) ::munmap(mapping, 8192);
  // What the process held before and the arena at its largest, twice over for the shadow a
  // sanitizer build keeps of it, and room for the counters, which the kernel brings up to date
  // in batches: megabytes, where the sum over smaps is off by gigabytes.
  EXPECT_GE(grown, 3);
  EXPECT_GT(reads, 0);
  EXPECT_LE(highest, *before + 2 * (kGrowsTo / 1024) + 32 * 1024);
}
#endif

TEST(ShellPages, TheFailurePageSaysWhetherTheServiceWasAwayOrThePageKeptStopping) {
  const auto away = load_failed_page("青禾小红书AI生图", "https://a.test/", "refused");
  EXPECT_NE(away.find("<h1>无法连接到青禾小红书AI生图</h1>"), std::string::npos);
  EXPECT_NE(away.find("网络恢复后会自动重新连接"), std::string::npos);
  const auto stopped = load_failed_page("青禾小红书AI生图", "https://a.test/", "x", FailureKind::stopped);
  EXPECT_NE(stopped.find("<h1>青禾小红书AI生图的页面意外停止了</h1>"), std::string::npos);
  EXPECT_NE(stopped.find("已不再自动重新加载"), std::string::npos);
  EXPECT_NE(stopped.find(R"(<button id="retry" type="button">重试</button>)"), std::string::npos);
}

}  // namespace
}  // namespace lumenote::shell
