// The shell's asynchronous runtime: worker threads running detached tasks (note requests,
// update work). A task may block on the network for many seconds, so a new worker starts
// whenever a task arrives and none is idle, up to a limit; beyond it tasks wait in order.
// Tasks may finish in any order; each settles only its own call. Destroying the runtime lets
// queued and running tasks finish, then joins the workers.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace lumenote::bridge {

class TaskSpawner {
 public:
  virtual ~TaskSpawner() = default;
  virtual void spawn(std::function<void()> task) = 0;
};

class TaskRuntime final : public TaskSpawner {
 public:
  explicit TaskRuntime(std::size_t max_workers = 128);
  ~TaskRuntime() override;
  TaskRuntime(const TaskRuntime&) = delete;
  TaskRuntime& operator=(const TaskRuntime&) = delete;

  void spawn(std::function<void()> task) override;

 private:
  void work();
  const std::size_t max_workers_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> queue_;
  std::size_t idle_ = 0;
  bool stopping_ = false;
  std::vector<std::thread> workers_;
};

}  // namespace lumenote::bridge
