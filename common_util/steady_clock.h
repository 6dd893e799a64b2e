#ifndef COMMON_UTIL_STEADY_CLOCK_H
#define COMMON_UTIL_STEADY_CLOCK_H

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

namespace common_util
{

// A monotonic clock that components take by pointer so that tests can drive time. Code that
// measures periods, time-outs and ages reads it; time stamps that go onto the wire stay on the
// wall clock.
class SteadyClock
{
public:
  using Duration = std::chrono::steady_clock::duration;
  using TimePoint = std::chrono::steady_clock::time_point;

  virtual ~SteadyClock() = default;
  virtual TimePoint Now() const = 0;

  // Waits on `wake` (its mutex held through `lock`) until `stop` holds or this clock reaches
  // `deadline`; returns whether `stop` holds. A clock moved by hand overrides it to follow its
  // own time.
  virtual bool WaitUntil(std::unique_lock<std::mutex> & lock, std::condition_variable & wake,
    TimePoint deadline, const std::function<bool()> & stop) const;
};

// The process's std::chrono::steady_clock.
std::shared_ptr<SteadyClock> SystemSteadyClock();

// Time that counts only while it is counted: the spans it is held (its task paused, the robot
// held with it) are left out. Bounds and periods read on it run out only on counted time.
class CountedTime
{
public:
  using Duration = SteadyClock::Duration;
  using TimePoint = SteadyClock::TimePoint;

  // Whether time counts from `now` on, a time point of the clock the count reads.
  void Count(bool counting, TimePoint now);
  // `now` less every span held before it: the difference of two such points is the time counted
  // between them. A point taken while held counts from where the count goes on.
  TimePoint At(TimePoint now) const;

private:
  std::optional<TimePoint> held_since_;
  Duration held_{0};
};

}  // namespace common_util

#endif  // COMMON_UTIL_STEADY_CLOCK_H
