#include "core/bridge/task_runtime.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace lumenote::bridge {
namespace {

using namespace std::chrono_literals;

// Closing the client: running tasks see the stop and get a short while; queued ones never run.
TEST(TaskRuntime, StopEndsTheWorkAndDropsWhatHasNotStarted) {
  struct Case {
    const char* what;
    bool task_watches_stop;
    bool settled;  // stop()'s answer
  };
  const Case cases[] = {
      {"a task that watches the stop ends in time", true, true},
      {"a task that ignores it is left behind", false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::atomic<bool> release{false};
    std::atomic<int> queued_ran{0};
    std::atomic<bool> saw_stop{false};
    {
      TaskRuntime tasks(1);
      std::atomic<bool> started{false};
      tasks.spawn([&, token = tasks.stop_token()] {
        started = true;
        while (!release) {
          if (c.task_watches_stop && token.stop_requested()) {
            saw_stop = true;
            return;
          }
          std::this_thread::sleep_for(5ms);
        }
      });
      tasks.spawn([&] { ++queued_ran; });  // waits behind the one worker
      while (!started) std::this_thread::sleep_for(1ms);
      const auto before = std::chrono::steady_clock::now();
      EXPECT_EQ(tasks.stop(300ms), c.settled);
      EXPECT_LT(std::chrono::steady_clock::now() - before, 1s);
      tasks.spawn([&] { ++queued_ran; });  // after stop: dropped
      release = true;                      // lets the runtime's destructor join
    }
    EXPECT_EQ(queued_ran, 0);
    EXPECT_EQ(saw_stop.load(), c.task_watches_stop);
  }
}

TEST(TaskRuntime, WithoutStopQueuedTasksStillRunBeforeTheRuntimeGoes) {
  std::atomic<int> ran{0};
  {
    TaskRuntime tasks(1);
    for (int i = 0; i < 5; ++i) tasks.spawn([&] { ++ran; });
  }
  EXPECT_EQ(ran, 5);
}

}  // namespace
}  // namespace lumenote::bridge
