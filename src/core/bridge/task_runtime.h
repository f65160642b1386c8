// The shell's asynchronous runtime: worker threads running detached tasks (note requests,
// update work). A task may block on the network for many seconds, so a new worker starts
// whenever a task arrives and none is idle, up to a limit; beyond it tasks wait in order.
// Tasks may finish in any order; each settles only its own call. stop() ends the runtime's
// work when the client closes: queued tasks are dropped unrun, running ones see stop_token()
// stopped (network exchanges, installs and prompts watch it) and get a short while to return.
// Destroying the runtime without stop() lets queued and running tasks finish, then joins the
// workers.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <chrono>
#include <mutex>
#include <stop_token>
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

  // Stopped once stop() is called; hand it to the work a task does.
  [[nodiscard]] std::stop_token stop_token() const noexcept { return stop_.get_token(); }

  // Requests stop, drops the queued tasks (a task spawned later is dropped too) and waits up
  // to `grace` for the running ones. True when none is left running; otherwise the caller
  // decides (the client ends its process, leaving them to die with it).
  bool stop(std::chrono::milliseconds grace);

 private:
  void work();
  const std::size_t max_workers_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> queue_;
  std::size_t idle_ = 0;
  std::size_t running_ = 0;
  bool stopping_ = false;
  std::condition_variable done_;
  std::stop_source stop_;
  std::vector<std::thread> workers_;
};

}  // namespace lumenote::bridge
