#include "common_util/reading_age.h"

#include <algorithm>
#include <cstdint>

namespace common_util
{

std::optional<double> ReadingAgeSeconds(
  const rclcpp::Time & now, const builtin_interfaces::msg::Time & stamp)
{
  // Before 1970 is no time a clock of ours reads either, and no rclcpp::Time holds it; a clock
  // writes its nanoseconds below one second, and more would carry the stamp somewhere else.
  constexpr uint32_t kNanosecondsPerSecond = 1000000000u;
  if (stamp.sec < 0 || (stamp.sec == 0 && stamp.nanosec == 0) ||
    stamp.nanosec >= kNanosecondsPerSecond)
  {
    return std::nullopt;
  }
  const double age = (now - rclcpp::Time(stamp, now.get_clock_type())).seconds();
  if (age < -kMostStampLeadSeconds) {
    return std::nullopt;
  }
  return std::max(age, 0.0);
}

}  // namespace common_util
