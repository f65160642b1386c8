#include "core/bridge/task_runtime.h"

#include <algorithm>

namespace lumenote::bridge {

TaskRuntime::TaskRuntime(std::size_t max_workers) : max_workers_(std::max<std::size_t>(1, max_workers)) {}

TaskRuntime::~TaskRuntime() {
  {
    const std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  for (auto& worker : workers_) worker.join();
}

bool TaskRuntime::stop(std::chrono::milliseconds grace) {
  std::deque<std::function<void()>> dropped;
  std::unique_lock lock(mutex_);
  stopping_ = true;
  stop_.request_stop();
  dropped.swap(queue_);
  wake_.notify_all();
  const bool finished = done_.wait_for(lock, grace, [this] { return running_ == 0; });
  lock.unlock();
  dropped.clear();  // outside the lock: a dropped task's captures may settle its call
  return finished;
}

void TaskRuntime::spawn(std::function<void()> task) {
  {
    const std::lock_guard lock(mutex_);
    if (stop_.stop_requested()) return;  // dropped: the client is closing
    queue_.push_back(std::move(task));
    // Every queued task beyond the idle workers gets a worker of its own while the limit
    // allows, so one slow task never holds up another.
    if (queue_.size() > idle_ && workers_.size() < max_workers_) {
      workers_.emplace_back([this] { work(); });
      return;
    }
  }
  wake_.notify_one();
}

void TaskRuntime::work() {
  std::unique_lock lock(mutex_);
  for (;;) {
    ++idle_;
    wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
    --idle_;
    if (queue_.empty()) return;  // stopping and drained
    auto task = std::move(queue_.front());
    queue_.pop_front();
    ++running_;
    lock.unlock();
    task();
    task = nullptr;  // its captures go before the runtime counts it done
    lock.lock();
    if (--running_ == 0) done_.notify_all();
  }
}

}  // namespace lumenote::bridge
