// Test support: page calls whose answers are captured, and waited for when a task settles them.
#pragma once

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/bridge/command_call.h"

namespace lumenote::testing {

// Collects the settlements of the calls made through it; thread-safe.
class CallRecorder {
 public:
  bridge::CommandCall make_call(std::string name, bridge::Arguments arguments,
                                bridge::CallerInfo caller = {}) {
    auto responder = bridge::Responder(name, [state = state_](bridge::Settlement s) {
      {
        const std::lock_guard lock(state->mutex);
        state->settlements.push_back(std::move(s));
      }
      state->changed.notify_all();
    });
    return {std::move(name), std::move(arguments), std::move(caller), std::move(responder)};
  }

  // Waits (bounded) until `count` settlements arrived and returns them.
  std::vector<bridge::Settlement> wait_for(std::size_t count,
                                           std::chrono::seconds limit = std::chrono::seconds(10)) {
    std::unique_lock lock(state_->mutex);
    state_->changed.wait_for(lock, limit, [&] { return state_->settlements.size() >= count; });
    return state_->settlements;
  }

  std::vector<bridge::Settlement> settlements() {
    const std::lock_guard lock(state_->mutex);
    return state_->settlements;
  }

 private:
  struct State {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<bridge::Settlement> settlements;
  };
  std::shared_ptr<State> state_ = std::make_shared<State>();
};

}  // namespace lumenote::testing
