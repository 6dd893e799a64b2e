#include "common_util/reading_age.h"

#include <algorithm>
#include <cstdint>

#include "common_util/outside_values.h"

namespace common_util
{

static_assert(kMostReadingAgeSeconds > static_cast<double>(kPeriodSecondsRange.most) &&
  kMostReadingAgeSeconds > static_cast<double>(kJudgeSecondsRange.most),
  "a reading within every age limit a setting can give must keep its age");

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
  if (age < -kMostStampLeadSeconds || age > kMostReadingAgeSeconds) {
    return std::nullopt;
  }
  return std::max(age, 0.0);
}

ArrivalStamp JudgeArrivalStamp(const rclcpp::Time & arrival,
  const builtin_interfaces::msg::Time & stamp, double most_age_seconds)
{
  const std::optional<double> age = ReadingAgeSeconds(arrival, stamp);
  if (!age) {
    return ArrivalStamp::kNoAge;
  }
  return *age > most_age_seconds ? ArrivalStamp::kStaleOnArrival : ArrivalStamp::kSound;
}

}  // namespace common_util
