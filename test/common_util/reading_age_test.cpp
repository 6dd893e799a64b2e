// The age of a reading by the stamp its sender gave it: a stamp of no clock of ours has none.
#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include <builtin_interfaces/msg/time.hpp>
#include <rclcpp/time.hpp>

#include "common_util/reading_age.h"

namespace
{

builtin_interfaces::msg::Time Stamp(int32_t sec, uint32_t nanosec = 0)
{
  builtin_interfaces::msg::Time stamp;
  stamp.sec = sec;
  stamp.nanosec = nanosec;
  return stamp;
}

TEST(ReadingAge, OnlyAStampOfOurClockHasAnAge)
{
  const int32_t now_sec = 1800000000;
  const rclcpp::Time now(now_sec, 0, RCL_ROS_TIME);
  struct AgeCase
  {
    const char * name;
    builtin_interfaces::msg::Time stamp;
    std::optional<double> age;
  };
  const std::vector<AgeCase> cases = {
    {"made now", Stamp(now_sec), 0.0},
    {"ten seconds old", Stamp(now_sec - 10), 10.0},
    {"a day old", Stamp(now_sec - 86400), 86400.0},
    {"half a second ahead", Stamp(now_sec, 500000000), 0.0},
    {"never stamped", Stamp(0), std::nullopt},
    {"before 1970", Stamp(-5), std::nullopt},
    {"a minute ahead", Stamp(now_sec + 60), std::nullopt},
    {"a day ahead", Stamp(now_sec + 86400), std::nullopt},
    {"one nanosecond after 1970", Stamp(0, 1), std::nullopt},
    {"an hour after 1970, as a time since boot", Stamp(3600), std::nullopt},
    {"a year old", Stamp(now_sec - 366 * 86400), std::nullopt},
  };
  for (const AgeCase & c : cases) {
    const std::optional<double> age = common_util::ReadingAgeSeconds(now, c.stamp);
    ASSERT_EQ(c.age.has_value(), age.has_value()) << c.name;
    if (c.age) {
      EXPECT_DOUBLE_EQ(*c.age, *age) << c.name;
    }
  }
}

// A clock that was never set runs from 1970: the stamps of a sender that runs alike are read as
// readings made a moment ago, for the age goes by the clock's reading, not by a date.
TEST(ReadingAge, AClockRunningFrom1970ReadsStampsOfItsOwnKind)
{
  const rclcpp::Time now(7200, 0, RCL_ROS_TIME);
  const std::optional<double> age = common_util::ReadingAgeSeconds(now, Stamp(7190));
  ASSERT_TRUE(age.has_value());
  EXPECT_DOUBLE_EQ(10.0, *age);
  EXPECT_FALSE(common_util::ReadingAgeSeconds(now, Stamp(7200 + 60)).has_value());
}

// A message's nanoseconds stay below one second; a stamp with more is written by no clock, and
// read whole it lands wherever its overflow puts it.
TEST(ReadingAge, AStampWhoseNanosecondsExceedASecondHasNoAge)
{
  const int32_t now_sec = 1800000000;
  const rclcpp::Time now(now_sec, 0, RCL_ROS_TIME);
  for (const builtin_interfaces::msg::Time & stamp :
    {Stamp(now_sec - 4, 4000000000u), Stamp(now_sec - 10, 1000000000u)})
  {
    EXPECT_FALSE(common_util::ReadingAgeSeconds(now, stamp).has_value())
      << stamp.sec << "." << stamp.nanosec;
  }
}

}  // namespace
