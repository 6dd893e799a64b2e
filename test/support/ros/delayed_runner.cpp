/*
 * Keeps tasks in a multimap keyed by due time, so tasks with equal times run in the order they
 * were added. RunAfter fills it under the mutex; Loop on its own thread, or RunPending on the
 * caller's, takes tasks out under the mutex and runs them without it.
 */
#include "support/ros/delayed_runner.h"

#include <utility>

namespace velkaron_test {

DelayedRunner::DelayedRunner(Mode mode) {
  if (mode == Mode::kThread) thread_ = std::thread([this] { Loop(); });
}

DelayedRunner::~DelayedRunner() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
    tasks_.clear();
  }
  wake_.notify_all();
  if (thread_.joinable()) thread_.join();
}

size_t DelayedRunner::RunPending() {
  std::multimap<std::chrono::steady_clock::time_point, std::function<void()>> pending;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    pending.swap(tasks_);
  }
  for (auto& entry : pending) entry.second();
  return pending.size();
}

void DelayedRunner::RunAfter(std::chrono::steady_clock::duration delay,
                             std::function<void()> task) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    tasks_.emplace(std::chrono::steady_clock::now() + delay, std::move(task));
  }
  wake_.notify_all();
}

void DelayedRunner::Loop() {
  std::unique_lock<std::mutex> lock(mutex_);
  while (!stopping_) {
    if (tasks_.empty()) {
      wake_.wait(lock);
      continue;
    }
    const auto due = tasks_.begin()->first;
    if (std::chrono::steady_clock::now() < due) {
      // A wake-up may mean an earlier task or a stop, so the loop checks both again.
      wake_.wait_until(lock, due);
      continue;
    }
    auto task = std::move(tasks_.begin()->second);
    tasks_.erase(tasks_.begin());
    // Unlocked, the task may itself call RunAfter; mutex_ is not recursive.
    lock.unlock();
    task();
    lock.lock();
  }
}

}  // namespace velkaron_test
