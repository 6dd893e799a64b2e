// The node's start: the location-lost threshold read from an optional text parameter.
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

}  // namespace
