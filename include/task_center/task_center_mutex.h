#ifndef TASK_CENTER_TASK_CENTER_MUTEX_H
#define TASK_CENTER_TASK_CENTER_MUTEX_H

#include <atomic>
#include <mutex>
#include <thread>

namespace task_center
{

// The task-center mutex. A plain, non-recursive mutex that also knows which thread holds it,
// so code reached both with and without the lock (a task's status change) can take it only
// when its caller has not.
class TaskCenterMutex
{
public:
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
  }

  bool HeldByThisThread() const
  {
    return owner_.load() == std::this_thread::get_id();
  }

private:
  std::mutex mutex_;
  std::atomic<std::thread::id> owner_{};
};

}  // namespace task_center

#endif  // TASK_CENTER_TASK_CENTER_MUTEX_H
