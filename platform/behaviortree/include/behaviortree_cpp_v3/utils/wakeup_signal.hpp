#ifndef BEHAVIORTREE_CPP_V3_UTILS_WAKEUP_SIGNAL_HPP
#define BEHAVIORTREE_CPP_V3_UTILS_WAKEUP_SIGNAL_HPP

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace BT
{

// Lets a node that changed state wake whoever sleeps between ticks of its tree.
class WakeUpSignal
{
public:
  // True when a signal arrived within the time (and consumes it).
  bool waitFor(std::chrono::system_clock::duration timeout)
  {
    std::unique_lock<std::mutex> lock(mutex_);
    const bool woken = cv_.wait_for(lock, timeout, [this] {return ready_;});
    ready_ = false;
    return woken;
  }

  void emitSignal()
  {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      ready_ = true;
    }
    cv_.notify_all();
  }

private:
  std::mutex mutex_;
  std::condition_variable cv_;
  bool ready_ = false;
};

}  // namespace BT

#endif  // BEHAVIORTREE_CPP_V3_UTILS_WAKEUP_SIGNAL_HPP
