#ifndef RCLCPP__DETAIL__EXECUTOR_NOTIFIER_HPP_
#define RCLCPP__DETAIL__EXECUTOR_NOTIFIER_HPP_

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>

namespace rclcpp
{
namespace detail
{

// The wake-up side of one executor. Entities, callback groups and nodes call Notify when work may
// have become ready; the executor's threads sleep on `condition` until `generation` changes or
// their earliest timer is due. Never polled.
class ExecutorNotifier
{
public:
  // New work may be ready.
  void Notify()
  {
    std::lock_guard<std::mutex> lock(mutex);
    ++generation;
    if (waiting > 0) {
      condition.notify_one();
    }
  }

  // Nodes or callback groups of the executor changed.
  void NotifyMembership()
  {
    std::lock_guard<std::mutex> lock(mutex);
    ++generation;
    membership_changed = true;
    condition.notify_all();
  }

  // Every thread re-checks (cancel, shutdown).
  void NotifyAll()
  {
    std::lock_guard<std::mutex> lock(mutex);
    ++generation;
    condition.notify_all();
  }

  std::mutex mutex;
  std::condition_variable condition;
  uint64_t generation = 0;
  bool membership_changed = true;
  size_t waiting = 0;
  // The earliest timer deadline some waiting thread sleeps until (max: nobody). Only that thread
  // wakes for it, the others wait for notifications, so a timer wakes one thread, not all.
  std::chrono::steady_clock::time_point timer_deadline = std::chrono::steady_clock::time_point::max();
};

}  // namespace detail
}  // namespace rclcpp

#endif  // RCLCPP__DETAIL__EXECUTOR_NOTIFIER_HPP_
