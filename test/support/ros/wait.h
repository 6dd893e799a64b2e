// Waiting on a condition with a time-out, for tests.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace velkaron_test {

// How many times slower the code runs under a sanitizer than without: the thread sanitizer's
// checks slow every lock and atomic, and gRPC and DDS run many of both.
#if defined(__SANITIZE_THREAD__)
constexpr int kSanitizerSlowdown = 5;
#elif defined(__SANITIZE_ADDRESS__)
constexpr int kSanitizerSlowdown = 2;
#else
constexpr int kSanitizerSlowdown = 1;
#endif

// Long enough for a loaded machine, short enough that a failing test ends quickly.
constexpr std::chrono::milliseconds kDefaultWait{5000 * kSanitizerSlowdown};

// Checks `done` until it holds or `timeout` passes. For state that has no condition variable
// to wait on; the fakes of this kit wait on theirs instead.
template <class Pred>
bool WaitUntil(Pred done, std::chrono::milliseconds timeout = kDefaultWait) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

// A mutex-guarded value that can be waited on.
template <class T>
class Watched {
 public:
  // Notifies under the lock, so a waiter that returns may destroy this at once.
  template <class Fn>
  void Update(Fn&& update) {
    std::lock_guard<std::mutex> lock(mutex_);
    update(value_);
    changed_.notify_all();
  }
  T Get() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return value_;
  }
  // Waits until `pred(value)` holds; false on time-out.
  template <class Pred>
  bool WaitFor(Pred pred, std::chrono::milliseconds timeout = kDefaultWait) const {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return pred(value_); });
  }

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  T value_{};
};

}  // namespace velkaron_test
