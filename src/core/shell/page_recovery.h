// What the window does when its page goes away under it: the web process that renders the page
// crashed, was killed (the out-of-memory killer, a user) or went over its memory limit; it hung
// and the user chose to reload; or the service could not be reached. The window reloads a lost
// page by itself, unless it keeps crashing; it tries an unreachable service again on a gentle
// back-off. These are the rules; the window shell only feeds them what happened.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/config/shell_config.h"

namespace lumenote::shell {

enum class PageLoss : std::uint8_t {
  crashed,       // the web process crashed or was killed
  memory_limit,  // it went over the memory limit and was ended
  unresponsive,  // it hung and was ended because the user chose to reload
  // The network process went away: the page's connections went with it, and WebKit may drop
  // the page's next navigation without a word, so the page is reloaded too.
  network_process,
};

// The name a restored page is told ("crashed", "memory-limit", "unresponsive",
// "network-process").
[[nodiscard]] std::string_view page_loss_name(PageLoss loss) noexcept;

// Counts the losses the page did not ask for. Up to two within a minute the page is reloaded;
// the third stops the reloading (the window then shows the failure page with its retry
// button), and the count starts again. A reload the user asked for never counts.
class CrashLoopGuard {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr int kLossesInARow = 3;
  static constexpr std::chrono::seconds kWithin{60};

  // Whether to reload after `loss` at `now`.
  [[nodiscard]] bool reload_after(PageLoss loss, Clock::time_point now);

 private:
  std::deque<Clock::time_point> losses_;
};

// The waits between tries of an unreachable service: 5, 10, 30, then every 60 seconds, until
// a page of it loads.
class ReconnectBackoff {
 public:
  [[nodiscard]] std::chrono::seconds next() noexcept;
  void reset() noexcept { tries_ = 0; }

 private:
  std::size_t tries_ = 0;
};

// The address to load in place of a lost document at `lost_address`: that address when it is
// one of the client's own (the service's origin, the shell's own pages, the development server
// of development builds), else the start address: the window never reloads a foreign page
// by itself.
[[nodiscard]] std::string address_to_restore(const config::ShellConfig& config,
                                             std::string_view lost_address);

// The event a page reloaded after a loss hears, and its payload:
//   {"reason":"crashed"|"memory-limit"|"unresponsive"|"network-process",
//    "interrupted":[{"cmd":..., "error":...}]}
// "interrupted" lists the calls the lost document had in flight, each rejected with
// kInterruptedCallMessage (the lost document itself is gone and never hears it).
inline constexpr std::string_view kPageRestoredEvent = "window:page-restored";
inline constexpr std::string_view kInterruptedCallMessage =
    "the page stopped before the call was answered";
[[nodiscard]] std::string page_restored_payload(PageLoss loss,
                                                std::span<const std::string> interrupted_commands);

// How the web processes are held to their memory: WebKit releases caches from `conservative`
// and harder from `strict` (fractions of the limit); the window ends a process past `kill`
// (see private_memory_kib()) and treats that as a loss. Checked every `poll_interval` seconds.
struct MemoryPressure {
  unsigned limit_mb = 0;
  double conservative = 0;
  double strict = 0;
  double kill = 0;
  double poll_interval = 0;
  friend bool operator==(const MemoryPressure&, const MemoryPressure&) = default;
};

// A process as /proc/<pid>/stat shows it: what the window needs to find the web processes
// WebKit started for it (through its sandbox, so not always as its own children).
struct ProcessEntry {
  std::int64_t pid = 0;
  std::int64_t parent = 0;
  std::string name;  // the kernel keeps its first 15 bytes
  friend bool operator==(const ProcessEntry&, const ProcessEntry&) = default;
};

// Reads "pid (name) state ppid ..."; the name may hold blanks and parentheses, the last ')'
// ends it. nullopt for anything else.
[[nodiscard]] std::optional<ProcessEntry> parse_process_stat(std::string_view stat);

// The pids of the processes below `root` (its children, theirs, and so on) named `name`.
[[nodiscard]] std::vector<std::int64_t> descendants_named(std::span<const ProcessEntry> processes,
                                                          std::int64_t root, std::string_view name);

// The memory a process holds for itself, from the text of /proc/<pid>/status: its resident
// anonymous pages (RssAnon) and its pages in swap (VmSwap), in KiB; nullopt without RssAnon.
// These are counters the kernel keeps, so they are right at any moment. WebKit's own measure
// walks /proc/self/smaps, which the kernel writes a few mappings at a time: a mapping that
// grows while it is read is listed again for every piece, so a web process of 50 MiB whose
// drawing threads grow their heaps can read as 3 GiB for a moment (measured here, on a busy
// machine, in the first 200 ms of many web processes). The window therefore ends a web process
// over its limit by this measure itself and never leaves that to WebKit.
[[nodiscard]] std::optional<std::uint64_t> private_memory_kib(std::string_view status);

// For a machine with `physical_memory` bytes of RAM: a limit of a quarter of it, at least 1 GiB
// and at most 3 GiB; caches are released from half the limit (WebKit's own default point on an
// 8 GiB machine), harder from three quarters, and a process is ended at the limit, so that a
// page that leaks is ended long before the machine has to swap. Checked every 5 seconds.
[[nodiscard]] MemoryPressure memory_pressure_for(std::uint64_t physical_memory) noexcept;

}  // namespace lumenote::shell
