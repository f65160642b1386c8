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
  if (loss == PageLoss::unresponsive) return true;
  while (!losses_.empty() && now - losses_.front() >= kWithin) losses_.pop_front();
  losses_.push_back(now);
  if (static_cast<int>(losses_.size()) < kLossesInARow) return true;
  losses_.clear();
  return false;
}

std::chrono::seconds ReconnectBackoff::next() noexcept {
  static constexpr std::array<std::chrono::seconds, 4> kWaits{std::chrono::seconds{5}, std::chrono::seconds{10},
                                                              std::chrono::seconds{30}, std::chrono::seconds{60}};
  const auto wait = kWaits[std::min(tries_, kWaits.size() - 1)];
  if (tries_ < kWaits.size()) ++tries_;
  return wait;
}

std::string address_to_restore(const config::ShellConfig& config, std::string_view lost_address) {
  const auto& start = config.windows.front().address;
  const auto lost = url::parse(lost_address);
  if (!lost) return start;
  if (bridge::classify_page(lost_address, config.own_schemes).kind == bridge::PageOrigin::Kind::own) {
    return std::string(lost_address);
  }
  const auto service = url::parse(config.addresses.service_origin);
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

MemoryPressure memory_pressure_for(std::uint64_t physical_memory) noexcept {
  constexpr std::uint64_t kMiB = 1024 * 1024;
  const auto quarter = physical_memory / 4 / kMiB;
  const auto limit = std::clamp<std::uint64_t>(quarter, 1024, 3072);
  return {static_cast<unsigned>(limit), 0.5, 0.75, 1.0, 5.0};
}

}  // namespace lumenote::shell
