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

// How old a reading's stamp may be and still count as made on the clock that reads it: a week.
// Every age limit a setting gives (a reading lost, motor data timed out) is at most a day, so a
// reading older than this bound is too old for every check whether it has an age or not; a stamp
// years behind the clock (1970 on a sender whose clock was never set, or its time since boot) is
// no age at all. The bound is taken from now, not from a date, so a robot whose own clock runs
// from 1970 still reads the stamps of a sender that does the same.
constexpr double kMostReadingAgeSeconds = 7.0 * 24.0 * 3600.0;

// How long ago, in seconds, a reading was made by the stamp its sender gave it, read on the clock
// of `now` (0 for a stamp up to kMostStampLeadSeconds ahead). A stamp never set (0), before 1970,
// with nanoseconds of a second or more, lying further ahead, or more than kMostReadingAgeSeconds
// behind comes from no clock the reading can be compared with: it has no age, and the reading is
// neither fresh nor known to be old.
std::optional<double> ReadingAgeSeconds(
  const rclcpp::Time & now, const builtin_interfaces::msg::Time & stamp);

}  // namespace common_util

#endif  // COMMON_UTIL_READING_AGE_H
