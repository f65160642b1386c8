/*
 * Decides whether a lost page is reloaded, how long to wait between tries, which address to load
 * and what the new page is told. The second half works on text and tables taken from /proc: it
 * parses process entries, walks them down from a root pid and adds up a process's private memory,
 * to be held against the limit computed at the end. Only the loss guard and the back-off keep
 * state between calls; the rest works from its arguments alone.
 */
#include "core/shell/page_recovery.h"

#include <algorithm>
#include <array>

#include "core/base/json_writer.h"
#include "core/bridge/page_origin.h"
#include "core/url/url.h"

namespace lumenote::shell {

std::string_view page_loss_name(PageLoss loss) noexcept {
  switch (loss) {
    case PageLoss::crashed: return "crashed";
    case PageLoss::memory_limit: return "memory-limit";
    case PageLoss::unresponsive: return "unresponsive";
    case PageLoss::network_process: return "network-process";
  }
  return "crashed";
}

bool CrashLoopGuard::reload_after(PageLoss loss, Clock::time_point now) {
  // Returns before the deque is touched, so a reload the user chose neither counts nor ages out
  // older losses.
  if (loss == PageLoss::unresponsive) return true;
  while (!losses_.empty() && now - losses_.front() >= kWithin) losses_.pop_front();
  // Times are appended in call order, so the front is the oldest. Losses at 0, 30 and 59 s make
  // three and stop the reloading; at 0, 30 and 60 s the first has just been dropped, and the page
  // is reloaded.
  losses_.push_back(now);
  if (static_cast<int>(losses_.size()) < kLossesInARow) return true;
  losses_.clear();
  return false;
}

std::chrono::seconds ReconnectBackoff::next() noexcept {
  static constexpr std::array<std::chrono::seconds, 4> kWaits{std::chrono::seconds{5}, std::chrono::seconds{10},
                                                              std::chrono::seconds{30}, std::chrono::seconds{60}};
  // The index is held at the last entry, and the counter stops at 4, so it can't overflow however
  // long the service stays away.
  const auto wait = kWaits[std::min(tries_, kWaits.size() - 1)];
  if (tries_ < kWaits.size()) ++tries_;
  return wait;
}

std::string address_to_restore(const config::ShellConfig& config, std::string_view lost_address) {
  // Needs at least one configured window; front() on an empty list is undefined.
  const auto& start = config.windows.front().address;
  const auto lost = url::parse(lost_address);
  if (!lost) return start;
  if (bridge::classify_page(lost_address, config.own_schemes).kind == bridge::PageOrigin::Kind::own) {
    return std::string(lost_address);
  }
  const auto service = url::parse(config.addresses.service_origin);
  // Whole origins are compared, so the service's host on another port leads to the start address.
  if (service && lost->origin() == service->origin()) return std::string(lost_address);
  return start;
}

std::string page_restored_payload(PageLoss loss, std::span<const std::string> interrupted_commands) {
  json::Writer writer;
  writer.begin_object().key("reason").value(page_loss_name(loss)).key("interrupted").begin_array();
  for (const auto& command : interrupted_commands) {
    writer.begin_object().key("cmd").value(command).key("error").value(kInterruptedCallMessage).end_object();
  }
  writer.end_array().end_object();
  return std::move(writer).take();
}

std::optional<ProcessEntry> parse_process_stat(std::string_view stat) {
  const auto open = stat.find('(');
  const auto close = stat.rfind(')');
  // The length test comes before the indexing it protects. In "42 (a b) S 1" the parentheses are
  // at 3 and 7, the state at 9, and the parent pid starts at close + 4 = 11.
  if (open == std::string_view::npos || close == std::string_view::npos || close < open || open == 0 ||
      stat[open - 1] != ' ' || close + 4 > stat.size() || stat[close + 1] != ' ' || stat[close + 3] != ' ') {
    return std::nullopt;
  }
  const auto number = [](std::string_view text) -> std::optional<std::int64_t> {
    std::int64_t value = 0;
    // Eighteen digits always fit in an int64_t, so the sum below cannot overflow.
    if (text.empty() || text.size() > 18) return std::nullopt;
    for (const char c : text) {
      if (c < '0' || c > '9') return std::nullopt;
      value = value * 10 + (c - '0');
    }
    return value;
  };
  const auto pid = number(stat.substr(0, open - 1));
  const auto rest = stat.substr(close + 4);
  const auto parent = number(rest.substr(0, rest.find(' ')));
  if (!pid || !parent) return std::nullopt;
  return ProcessEntry{*pid, *parent, std::string(stat.substr(open + 1, close - open - 1))};
}

std::vector<std::int64_t> descendants_named(std::span<const ProcessEntry> processes, std::int64_t root,
                                            std::string_view name) {
  // Level by level from `root`; a pid is taken once, so a table read while processes come and
  // go (or one that loops) still ends.
  std::vector<std::int64_t> level{root};
  std::vector<std::int64_t> found;
  std::vector<bool> taken(processes.size(), false);
  while (!level.empty()) {
    std::vector<std::int64_t> next;
    for (std::size_t i = 0; i < processes.size(); ++i) {
      if (taken[i] || processes[i].pid == root ||
          std::find(level.begin(), level.end(), processes[i].parent) == level.end()) {
        continue;
      }
      taken[i] = true;
      next.push_back(processes[i].pid);
      // A process with another name still joins the next level, so matches below a wrapper are
      // found. Names are compared whole: one longer than the kernel's 15 bytes must be passed
      // already cut.
      if (processes[i].name == name) found.push_back(processes[i].pid);
    }
    level = std::move(next);
  }
  return found;
}

std::optional<std::uint64_t> private_memory_kib(std::string_view status) {
  std::optional<std::uint64_t> resident;
  std::uint64_t swapped = 0;
  while (!status.empty()) {
    const auto end = status.find('\n');
    const auto line = status.substr(0, end);
    status = end == std::string_view::npos ? std::string_view() : status.substr(end + 1);
    const bool is_resident = line.starts_with("RssAnon:");
    if (!is_resident && !line.starts_with("VmSwap:")) continue;
    // "RssAnon:\t    1234 kB"
    std::size_t at = line.find(':') + 1;
    while (at < line.size() && (line[at] == ' ' || line[at] == '\t')) ++at;
    std::uint64_t value = 0;
    std::size_t digits = 0;
    for (; at < line.size() && line[at] >= '0' && line[at] <= '9' && digits < 18; ++at, ++digits) {
      value = value * 10 + static_cast<std::uint64_t>(line[at] - '0');
    }
    // A number of more than 18 digits leaves a digit in front of " kB" and is skipped here, like a
    // line with no number.
    if (digits == 0 || line.substr(at) != " kB") continue;
    if (is_resident) {
      resident = value;
    } else {
      swapped = value;
    }
  }
  // A missing VmSwap line counts as zero, but without RssAnon there is no result.
  if (!resident) return std::nullopt;
  return *resident + swapped;
}

MemoryPressure memory_pressure_for(std::uint64_t physical_memory) noexcept {
  constexpr std::uint64_t kMiB = 1024 * 1024;
  const auto quarter = physical_memory / 4 / kMiB;
  // In MiB: 8 GiB of RAM gives 2048, 2 GiB gives 512 raised to 1024, and 16 GiB gives 4096 lowered
  // to 3072.
  const auto limit = std::clamp<std::uint64_t>(quarter, 1024, 3072);
  return {static_cast<unsigned>(limit), 0.5, 0.75, 1.0, 5.0};
}

}  // namespace lumenote::shell
