// Test support: a clock that stands still until a test moves it, and counts how often it is read.
#pragma once

#include <atomic>
#include <chrono>

#include "core/drop/drop_authorization.h"

namespace lumenote::drop::testing {

class FakeClock final : public Clock {
 public:
  // An arbitrary start well away from the clock's epoch.
  static constexpr Moment kStart = Moment{} + std::chrono::hours(100);

  Moment now() override {
    ++reads;
    return current;
  }
  void advance(std::chrono::nanoseconds by) { current += by; }

  Moment current = kStart;
  std::atomic<int> reads{0};
};

}  // namespace lumenote::drop::testing
