#ifndef TF2__TIME_H_
#define TF2__TIME_H_

#include <chrono>
#include <cmath>
#include <string>

namespace tf2
{

using Duration = std::chrono::nanoseconds;
using TimePoint = std::chrono::time_point<std::chrono::system_clock, Duration>;
using IDuration = std::chrono::duration<int, std::nano>;

/// "Latest available" in lookups.
static const TimePoint TimePointZero = TimePoint(IDuration::zero());

inline Duration durationFromSec(double t_sec)
{
  return std::chrono::duration_cast<Duration>(std::chrono::duration<double>(t_sec));
}

inline TimePoint timeFromSec(double t_sec)
{
  return TimePoint(durationFromSec(t_sec));
}

inline double durationToSec(const Duration & input)
{
  return std::chrono::duration<double>(input).count();
}

inline double timeToSec(const TimePoint & timepoint)
{
  return durationToSec(timepoint.time_since_epoch());
}

/// Seconds with nine decimals, as tf2 prints times in its messages.
std::string displayTimePoint(const TimePoint & stamp);

}  // namespace tf2

#endif  // TF2__TIME_H_
