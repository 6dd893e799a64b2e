#ifndef TASK_CENTER_TASK_CENTER_MUTEX_H
#define TASK_CENTER_TASK_CENTER_MUTEX_H

#include <atomic>
#include <functional>
#include <mutex>
#include <thread>
#include <utility>

namespace task_center
{

// The task-center mutex. A plain, non-recursive mutex that also knows which thread holds it,
// so code reached both with and without the lock (a task's status change) can take it only
// when its caller has not. A release hook, set once before the mutex is shared, runs after
// every unlock on the releasing thread (for work another thread left to the holder).
class TaskCenterMutex
{
public:
  void SetReleaseHook(std::function<void()> hook) {release_hook_ = std::move(hook);}

  void lock()
  {
    mutex_.lock();
    owner_.store(std::this_thread::get_id());
  }

  bool try_lock()
  {
    if (!mutex_.try_lock()) {
      return false;
    }
    owner_.store(std::this_thread::get_id());
    return true;
  }

  void unlock()
  {
    owner_.store(std::thread::id());
    mutex_.unlock();
    if (release_hook_) {
      release_hook_();
    }
  }

  bool HeldByThisThread() const
  {
    return owner_.load() == std::this_thread::get_id();
  }

private:
  std::mutex mutex_;
  std::atomic<std::thread::id> owner_{};
  std::function<void()> release_hook_;
};

}  // namespace task_center

#endif  // TASK_CENTER_TASK_CENTER_MUTEX_H
