#ifndef TEST_SUPPORT_CLOCK_MANUAL_CLOCK_H
#define TEST_SUPPORT_CLOCK_MANUAL_CLOCK_H

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <limits>
#include <mutex>
#include <thread>
#include <utility>

#include "common_util/steady_clock.h"

namespace test_support
{

// A steady clock that moves only when the test says so. Starts at an arbitrary fixed point.
class ManualClock : public common_util::SteadyClock
{
public:
  TimePoint Now() const override
  {
    if (on_now_armed_.load()) {
      RunOnNow();
    }
    if (on_each_now_armed_.load()) {
      RunOnEachNow();
    }
    return TimePoint(Duration(now_.load()));
  }

  // Runs `call` at every reading of this clock on the thread that sets it (not within `call`
  // itself), until set empty: a test with no other thread delivers the messages a wait on this
  // clock waits for (its executor's pass), the clock standing still.
  void OnEachNow(std::function<void()> call)
  {
    std::lock_guard<std::mutex> lock(on_now_mutex_);
    on_each_now_ = std::move(call);
    on_each_now_thread_ = std::this_thread::get_id();
    on_each_now_armed_ = static_cast<bool>(on_each_now_);
  }

  // Runs `call` once, at the next reading of this clock on the thread that arms it: lands
  // something between two steps of the code under test, as another thread might.
  void OnNextNow(std::function<void()> call)
  {
    std::lock_guard<std::mutex> lock(on_now_mutex_);
    on_now_ = std::move(call);
    on_now_thread_ = std::this_thread::get_id();
    on_now_armed_ = true;
  }

  void Advance(Duration step) {now_.fetch_add(step.count());}

  // Follows this clock's time, looking at it every millisecond of real time.
  bool WaitUntil(std::unique_lock<std::mutex> & lock, std::condition_variable & wake,
    TimePoint deadline, const std::function<bool()> & stop) const override
  {
    sleeper_deadline_.store(deadline.time_since_epoch().count());
    while (!stop() && Now() < deadline) {
      wake.wait_for(lock, std::chrono::milliseconds(1));
    }
    sleeper_deadline_.store(kNoSleeper);
    return stop();
  }

  // True once a thread waits on this clock for a time later than `after`, i.e. it has done what
  // it had to do up to then; false when none does within `timeout` of real time.
  bool WaitForSleeper(TimePoint after,
    std::chrono::milliseconds timeout = std::chrono::seconds(10)) const
  {
    const auto give_up = std::chrono::steady_clock::now() + timeout;
    while (sleeper_deadline_.load() <= after.time_since_epoch().count()) {
      if (std::chrono::steady_clock::now() >= give_up) {
        return false;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
  }
  template <typename Rep, typename Period>
  void Advance(std::chrono::duration<Rep, Period> step)
  {
    Advance(std::chrono::duration_cast<Duration>(step));
  }

  // Runs `call` on a thread of its own and, once `ready` holds (the awaited request has gone
  // out), moves this clock on by `step` every millisecond of real time until `call` has
  // returned; returns what it returned and whether `ready` held.
  template <typename Call>
  auto RunPastTimeouts(Duration step, const std::function<bool()> & ready, Call call)
  -> std::pair<decltype(call()), bool>
  {
    auto done = std::async(std::launch::async, std::move(call));
    const bool seen = ready();
    while (done.wait_for(std::chrono::milliseconds(1)) != std::future_status::ready) {
      Advance(step);
    }
    return {done.get(), seen};
  }

private:
  void RunOnEachNow() const
  {
    std::function<void()> call;
    {
      std::lock_guard<std::mutex> lock(on_now_mutex_);
      if (!on_each_now_armed_.load() || on_each_now_thread_ != std::this_thread::get_id() ||
        in_each_now_)
      {
        return;
      }
      call = on_each_now_;
      in_each_now_ = true;
    }
    call();
    std::lock_guard<std::mutex> lock(on_now_mutex_);
    in_each_now_ = false;
  }

  void RunOnNow() const
  {
    std::function<void()> call;
    {
      std::lock_guard<std::mutex> lock(on_now_mutex_);
      if (!on_now_armed_.load() || on_now_thread_ != std::this_thread::get_id()) {
        return;
      }
      on_now_armed_ = false;
      call = std::move(on_now_);
    }
    call();
  }

  mutable std::mutex on_now_mutex_;
  mutable std::atomic<bool> on_now_armed_{false};
  mutable std::function<void()> on_now_;
  mutable std::thread::id on_now_thread_;
  mutable std::atomic<bool> on_each_now_armed_{false};
  mutable std::function<void()> on_each_now_;
  mutable std::thread::id on_each_now_thread_;
  mutable bool in_each_now_ = false;
  static constexpr Duration::rep kNoSleeper = std::numeric_limits<Duration::rep>::min();
  mutable std::atomic<Duration::rep> sleeper_deadline_{kNoSleeper};
  std::atomic<Duration::rep> now_{std::chrono::duration_cast<Duration>(
        std::chrono::hours(1000)).count()};
};

// A clock that stands still and, unlike ManualClock, never looks again on its own: a wait on it
// ends only when its sleeper is woken or looks again by itself.
class StillClock : public common_util::SteadyClock
{
public:
  TimePoint Now() const override {return TimePoint(std::chrono::hours(1000));}

  bool WaitUntil(std::unique_lock<std::mutex> & lock, std::condition_variable & wake,
    TimePoint deadline, const std::function<bool()> & stop) const override
  {
    while (!stop()) {
      // Marked once `stop` was seen false: what changes from now on is seen only when woken.
      sleeping_.store(true);
      if (wake.wait_for(lock, deadline - Now()) == std::cv_status::timeout) {
        break;
      }
    }
    return stop();
  }

  // True once a thread has waited on this clock; false when none does within `timeout`.
  bool WaitForSleeper(std::chrono::milliseconds timeout = std::chrono::seconds(10)) const
  {
    const auto give_up = std::chrono::steady_clock::now() + timeout;
    while (!sleeping_.load()) {
      if (std::chrono::steady_clock::now() >= give_up) {
        return false;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
  }

private:
  mutable std::atomic<bool> sleeping_{false};
};

}  // namespace test_support

#endif  // TEST_SUPPORT_CLOCK_MANUAL_CLOCK_H
