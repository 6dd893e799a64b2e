#ifndef SENSOR_DETECTION_TIMER_PERIOD_H
#define SENSOR_DETECTION_TIMER_PERIOD_H

#include <chrono>

namespace sensor_detection
{

// A period in seconds as the whole milliseconds of a wall timer.
struct TimerPeriod
{
  std::chrono::milliseconds period;
  // The value was cut to the usable range (see ToTimerPeriod).
  bool adjusted;
};

// Truncates toward zero and keeps the result within 1 ms .. 2^31 - 1 ms: a 0 ms timer would fire
// at every turn of the executor, and the count must fit a signed 32-bit integer. NaN gives 1 ms.
TimerPeriod ToTimerPeriod(double seconds);

}  // namespace sensor_detection

#endif  // SENSOR_DETECTION_TIMER_PERIOD_H
