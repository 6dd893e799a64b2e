#ifndef COMMON_UTIL_READING_AGE_H
#define COMMON_UTIL_READING_AGE_H

#include <optional>

#include <builtin_interfaces/msg/time.hpp>
#include <rclcpp/time.hpp>

namespace common_util
{

// How far a reading's stamp may lie ahead of the clock that reads it and still count as made now:
// the small lead of a sender's clock over ours, never a stamp set wrong.
constexpr double kMostStampLeadSeconds = 1.0;

// How long ago, in seconds, a reading was made by the stamp its sender gave it, read on the clock
// of `now` (0 for a stamp up to kMostStampLeadSeconds ahead). A stamp never set (0), before 1970,
// with nanoseconds of a second or more, or lying further ahead comes from no clock the reading
// can be compared with: it has no age, and the reading is neither fresh nor known to be old.
std::optional<double> ReadingAgeSeconds(
  const rclcpp::Time & now, const builtin_interfaces::msg::Time & stamp);

}  // namespace common_util

#endif  // COMMON_UTIL_READING_AGE_H
