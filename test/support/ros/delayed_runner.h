// One thread that runs tasks at given times, in order; fakes use it for delayed answers so
// no executor thread is ever blocked by a script. Stepped, it has no thread: the tasks wait,
// in order and whatever their time, for the test's RunPending.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <thread>
#include <utility>

namespace velkaron_test {

class DelayedRunner {
 public:
  enum class Mode { kThread, kStepped };

  explicit DelayedRunner(Mode mode = Mode::kThread);
  // Pending tasks are dropped; a running one is waited for.
  ~DelayedRunner();
  DelayedRunner(const DelayedRunner&) = delete;
  DelayedRunner& operator=(const DelayedRunner&) = delete;

  void RunAfter(std::chrono::steady_clock::duration delay, std::function<void()> task);
  void RunNow(std::function<void()> task) {
    RunAfter(std::chrono::steady_clock::duration::zero(), std::move(task));
  }

  // Stepped: runs on the calling thread the tasks given before this call, in order of their
  // times; those they give wait for the next call. Returns how many ran.
  size_t RunPending();

 private:
  void Loop();

  std::mutex mutex_;
  std::condition_variable wake_;
  std::multimap<std::chrono::steady_clock::time_point, std::function<void()>> tasks_;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace velkaron_test
