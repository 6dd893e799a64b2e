#include "common_util/reading_age.h"

#include <algorithm>

namespace common_util
{

std::optional<double> ReadingAgeSeconds(
  const rclcpp::Time & now, const builtin_interfaces::msg::Time & stamp)
{
  // Before 1970 is no time a clock of ours reads either, and no rclcpp::Time holds it.
  if (stamp.sec < 0 || (stamp.sec == 0 && stamp.nanosec == 0)) {
    return std::nullopt;
  }
  const double age = (now - rclcpp::Time(stamp, now.get_clock_type())).seconds();
  if (age < -kMostStampLeadSeconds) {
    return std::nullopt;
  }
  return std::max(age, 0.0);
}

}  // namespace common_util
