/*
 * Converts seconds to whole milliseconds between 1 and the int32_t maximum, with a flag telling
 * whether the value had to be replaced.
 */
#include "sensor_detection/timer_period.h"

#include <cmath>
#include <cstdint>
#include <limits>

namespace sensor_detection
{

TimerPeriod ToTimerPeriod(double seconds)
{
  constexpr double kMaxMilliseconds = std::numeric_limits<int32_t>::max();
  const double milliseconds = std::trunc(seconds * 1000.0);
  // Negated so that NaN lands here too. 0.0005 s truncates to 0 and becomes 1 ms, flagged; 2.5 s
  // gives 2500 ms, unflagged.
  if (!(milliseconds >= 1.0)) {
    return {std::chrono::milliseconds(1), true};
  }
  if (milliseconds > kMaxMilliseconds) {
    return {std::chrono::milliseconds(static_cast<int64_t>(kMaxMilliseconds)), true};
  }
  return {std::chrono::milliseconds(static_cast<int64_t>(milliseconds)), false};
}

}  // namespace sensor_detection
