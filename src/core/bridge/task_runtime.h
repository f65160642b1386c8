// The shell's asynchronous runtime: a few worker threads running detached tasks (note requests,
// update work). Tasks may finish in any order; each settles only its own call. Destroying the
// runtime lets queued and running tasks finish, then joins the workers.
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
  explicit TaskRuntime(std::size_t workers = 4);
  ~TaskRuntime() override;
  TaskRuntime(const TaskRuntime&) = delete;
  TaskRuntime& operator=(const TaskRuntime&) = delete;

  void spawn(std::function<void()> task) override;

 private:
  void work();
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> queue_;
  bool stopping_ = false;
  std::vector<std::thread> workers_;
};

}  // namespace lumenote::bridge
