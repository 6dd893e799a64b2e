// The node's start: the location-lost threshold read from an optional text parameter.
#include <cstdint>
#include <exception>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "robot/robot.h"
#include "robot_fixture.h"
#include "support/ros/ros_test.h"

namespace
{

TEST(RobotInit, TheLocationLostThresholdComesFromItsTextOrStaysAtItsDefault)
{
  velkaron_test::EnsureRosInit();
  struct Case
  {
    const char * text;  // null: parameter absent
    double expected;
  };
  const double fallback = static_cast<double>(0.3f);
  const Case cases[] = {
    {nullptr, fallback},
    {"0.5", 0.5},
    {" 0.25", 0.25},
    {"abc", fallback},   // not a number: the node still starts
    {"0.5x", fallback},
    {"", fallback},
  };
  for (const Case & c : cases) {
    SCOPED_TRACE(c.text == nullptr ? "<absent>" : c.text);
    rclcpp::NodeOptions options;
    options.parameter_overrides({robot_test::CounterFileParameter()});
    auto robot = std::make_shared<robot::Robot>(options);
    if (c.text != nullptr) {
      robot->declare_parameter<std::string>("/lost_location_score_key", c.text);
    }
    ASSERT_TRUE(robot->Init());
    EXPECT_EQ(c.expected, robot->LocationLostThreshold());
  }
}

// The threshold is kept in single precision: a text that is a number but no single-precision one
// (1e39 becomes infinity, so every score is below it and the robot reports itself lost on every
// localization message; -1e39 becomes minus infinity and a lost robot is never reported) is
// refused as the texts that are no number are, and the default stays.
TEST(RobotInit, ALocationLostThresholdBeyondSinglePrecisionStaysAtItsDefault)
{
  velkaron_test::EnsureRosInit();
  const double fallback = static_cast<double>(0.3f);
  for (const char * text : {"1e39", "-1e39"}) {
    SCOPED_TRACE(text);
    rclcpp::NodeOptions options;
    options.parameter_overrides({robot_test::CounterFileParameter()});
    auto robot = std::make_shared<robot::Robot>(options);
    robot->declare_parameter<std::string>("/lost_location_score_key", text);
    ASSERT_TRUE(robot->Init());
    EXPECT_EQ(fallback, robot->LocationLostThreshold());
  }
}

// A publication period is a 64-bit count of seconds, but a timer's period is a count of
// nanoseconds: a period beyond what a timer can take (1e10 s) must refuse the start naming the
// parameter, as the 32-bit and percentage settings do, not end it in the timer's own
// std::invalid_argument, which names no parameter. The rest check's duration is compared with
// the clock's nanoseconds the same way: 1e10 s wraps to a negative wait, and the "procter place
// not reset" error is raised at the second look instead of never.
TEST(RobotInit, APublicationPeriodBeyondAnyTimerRefusesTheStartNamingIt)
{
  velkaron_test::EnsureRosInit();
  for (const char * name : {"motor_data_pub_interval", "procter_limit_pub_interval",
      "fan_pressure_pub_interval", "robot_idle_limit_check_duration"})
  {
    SCOPED_TRACE(name);
    rclcpp::NodeOptions options;
    options.parameter_overrides({robot_test::CounterFileParameter(),
        rclcpp::Parameter(name, int64_t{10000000000})});
    auto robot = std::make_shared<robot::Robot>(options);
    try {
      EXPECT_FALSE(robot->Init());
    } catch (const rclcpp::exceptions::InvalidParameterValueException & refusal) {
      EXPECT_NE(std::string::npos, std::string(refusal.what()).find(name)) << refusal.what();
    } catch (const std::exception & error) {
      ADD_FAILURE() << "the start ends in an error naming no parameter: " << error.what();
    }
  }
}

}  // namespace
