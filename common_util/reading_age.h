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

// What a reading's stamp says where the reading arrives, judged against the oldest age at which
// the reading is still used (`most_age_seconds`).
enum class ArrivalStamp
{
  kSound,  // an age, and young enough to be used
  kNoAge,  // no age on the clock that reads it (ReadingAgeSeconds)
  kStaleOnArrival,  // an age, but older than any use already when it arrives
};

// A stamp that is not kSound comes from a sender's clock that does not run with ours (behind by
// hours, its local time sent as ours, counted from its boot) or from a reading held back before
// it was sent: kept with it, every such reading is lost unreported. The receiver keeps it as
// made at its arrival instead and reports the stamp.
ArrivalStamp JudgeArrivalStamp(const rclcpp::Time & arrival,
  const builtin_interfaces::msg::Time & stamp, double most_age_seconds);

}  // namespace common_util

#endif  // COMMON_UTIL_READING_AGE_H
