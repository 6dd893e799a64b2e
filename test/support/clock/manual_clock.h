#ifndef TEST_SUPPORT_CLOCK_MANUAL_CLOCK_H
#define TEST_SUPPORT_CLOCK_MANUAL_CLOCK_H

#include <atomic>
#include <chrono>

#include "common_util/steady_clock.h"

namespace test_support
{

// A steady clock that moves only when the test says so. Starts at an arbitrary fixed point.
class ManualClock : public common_util::SteadyClock
{
public:
  TimePoint Now() const override {return TimePoint(Duration(now_.load()));}

  void Advance(Duration step) {now_.fetch_add(step.count());}
  template <typename Rep, typename Period>
  void Advance(std::chrono::duration<Rep, Period> step)
  {
    Advance(std::chrono::duration_cast<Duration>(step));
  }

private:
  std::atomic<Duration::rep> now_{std::chrono::duration_cast<Duration>(
        std::chrono::hours(1000)).count()};
};

}  // namespace test_support

#endif  // TEST_SUPPORT_CLOCK_MANUAL_CLOCK_H
