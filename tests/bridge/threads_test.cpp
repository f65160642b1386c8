// The parts the shell shares between its main thread and the task workers, used from several
// threads at once: what each promises (every task runs once, every handle is one resource,
// every drag authorizes one read, listeners of a gone document go) must hold however the
// threads interleave. scripts/tsan runs these under ThreadSanitizer, which reports any access
// the locks do not order.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "core/bridge/resource_table.h"
#include "core/bridge/task_runtime.h"
#include "core/bridge/web_views.h"
#include "core/drop/drop_authorization.h"
#include "core/services/event_hub.h"

namespace lumenote::bridge {
namespace {

constexpr int kThreads = 4;

// Runs `body(index)` on kThreads threads started together and waits for all of them.
template <class Body>
void on_threads(Body body) {
  std::atomic<bool> go{false};
  std::vector<std::thread> threads;
  for (int index = 0; index < kThreads; ++index) {
    threads.emplace_back([&, index] {
      while (!go.load()) std::this_thread::yield();
      body(index);
    });
  }
  go.store(true);
  for (auto& thread : threads) thread.join();
}

struct Marker final : Resource {
  explicit Marker(int number) : value(number) {}
  int value;
};

TEST(SharedUnderThreads, EveryTaskSpawnedFromAnyThreadRunsOnce) {
  constexpr int kEach = 200;
  std::vector<std::atomic<int>> runs(kThreads * kEach);
  {
    TaskRuntime tasks(3);
    on_threads([&](int index) {
      for (int i = 0; i < kEach; ++i) {
        tasks.spawn([&runs, slot = index * kEach + i] { runs[static_cast<std::size_t>(slot)].fetch_add(1); });
      }
    });
  }  // without stop(), the runtime runs what is queued before it goes
  for (std::size_t slot = 0; slot < runs.size(); ++slot) EXPECT_EQ(runs[slot].load(), 1) << "task " << slot;
}

TEST(SharedUnderThreads, EachHandleNamesOneResourceWhateverTheThreads) {
  constexpr int kEach = 300;
  ResourceTable table;
  std::vector<std::vector<ResourceId>> kept(kThreads);
  on_threads([&](int index) {
    for (int i = 0; i < kEach; ++i) {
      const int value = index * kEach + i;
      const auto id = table.add(std::make_shared<Marker>(value));
      const auto found = table.get<Marker>(id);
      ASSERT_TRUE(found) << "resource " << value;
      EXPECT_EQ(found->value, value);
      // Every other one is closed again at once; the rest stay.
      if (i % 2 == 0) {
        EXPECT_TRUE(table.take(id)) << "resource " << value;
      } else {
        kept[static_cast<std::size_t>(index)].push_back(id);
      }
    }
  });
  std::set<ResourceId> ids;
  for (const auto& list : kept) ids.insert(list.begin(), list.end());
  EXPECT_EQ(ids.size(), static_cast<std::size_t>(kThreads * kEach / 2));
  EXPECT_EQ(table.size(), ids.size());
}

TEST(SharedUnderThreads, EachDragAuthorizesOneReadWhicheverThreadAsks) {
  constexpr int kPaths = 400;
  drop::DropAuthorization authorization;
  std::vector<std::atomic<int>> reads(kPaths);
  const auto path = [](int i) { return "/home/user/drop-" + std::to_string(i) + ".png"; };
  const auto now = std::chrono::steady_clock::now();
  on_threads([&](int index) {
    if (index == 0) {
      for (int i = 0; i < kPaths; ++i) authorization.remember_paths(std::vector<std::string>{path(i)}, now);
      return;
    }
    // The readers race the drags and each other.
    for (int round = 0; round < 3; ++round) {
      for (int i = 0; i < kPaths; ++i) {
        if (authorization.take_entry(path(i))) reads[static_cast<std::size_t>(i)].fetch_add(1);
      }
    }
  });
  for (int i = 0; i < kPaths; ++i) {
    if (authorization.take_entry(path(i))) reads[static_cast<std::size_t>(i)].fetch_add(1);
    EXPECT_EQ(reads[static_cast<std::size_t>(i)].load(), 1) << path(i);
  }
}

struct CountingPusher final : PagePusher {
  std::atomic<int> pushed{0};
  void push(const PageDocument&, std::string) override { pushed.fetch_add(1); }
};

TEST(SharedUnderThreads, ListenersOfGoneDocumentsGoWhileOthersListenAndEmit) {
  auto views = std::make_shared<WebViews>();
  const auto pusher = std::make_shared<CountingPusher>();
  const auto view = views->add("main", "main", pusher);
  services::EventHub events(views);
  constexpr int kRounds = 300;
  on_threads([&](int index) {
    for (int i = 0; i < kRounds; ++i) {
      switch (index) {
        case 0:  // the shell: documents commit, and the hub forgets theirs
          view->document_generation.fetch_add(1, std::memory_order_acq_rel);
          events.drop_gone_documents();
          break;
        case 1: {  // a page: listens as the document it believes it is, and sometimes stops
          const PageDocument document{"doc", view->document_generation.load(std::memory_order_acquire)};
          const auto id = events.listen("note:saved", {"main", "main", PageOrigin::remote_page("https://app.example.com/"), document}, 1);
          if (i % 3 == 0) events.unlisten("note:saved", id);
          break;
        }
        default:  // workers emit
          events.emit("note:saved", "{\"n\":" + std::to_string(i) + "}", index == 2 ? "" : "main");
          (void)events.size();
      }
    }
  });
  view->document_generation.fetch_add(1, std::memory_order_acq_rel);
  events.drop_gone_documents();
  EXPECT_EQ(events.size(), 0U);
  const int before = pusher->pushed.load();
  events.emit("note:saved", "null");
  EXPECT_EQ(pusher->pushed.load(), before);
}

}  // namespace
}  // namespace lumenote::bridge
