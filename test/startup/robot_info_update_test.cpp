// The robot monitor's snapshot intake ("robot_info_update").
#include <functional>
#include <memory>
#include <string>

#include <gtest/gtest.h>
#include <google/protobuf/util/message_differencer.h>
#include <rclcpp/rclcpp.hpp>

#include "robot/robot.h"

namespace
{

using google::protobuf::util::MessageDifferencer;
using RobotInfoUpdate = velkaron_protocol::srv::RobotInfoUpdate;

// Sends serialized snapshots straight to the handler, without a service call, and compares what
// the robot has stored. GoogleTest builds a new fixture for each test, so every test starts with a
// new `Robot` and no earlier snapshot.
class RobotInfoUpdateTest : public ::testing::Test
{
protected:
  static void SetUpTestSuite()
  {
    // Initialising the same context twice throws, and another suite in this program may have done
    // it already.
    if (!rclcpp::ok()) {
      rclcpp::init(0, nullptr);
    }
  }

  // Hands one payload to the handler and returns its answer code.
  int32_t Send(const std::string & payload)
  {
    auto request = std::make_shared<RobotInfoUpdate::Request>();
    request->robot_info = payload;
    auto response = std::make_shared<RobotInfoUpdate::Response>();
    // The handler must return true even for a refused payload; the refusal shows only in `code`.
    EXPECT_TRUE(robot_->HandlerRobotUpdateInfo(request, response));
    return response->code;
  }

  // Serializes a valid snapshot; the string overload remains for payloads that no message would
  // produce.
  int32_t Send(const robot::RobotInfo & info) { return Send(info.SerializeAsString()); }

  std::shared_ptr<robot::Robot> robot_ = std::make_shared<robot::Robot>();
};

// A snapshot with every part carrying non-zero values.
robot::RobotInfo FullSnapshot()
{
  // The values differ from those the part cases send, for example sequence 7 here against 8 there,
  // so a leftover is visible in the comparison.
  robot::RobotInfo info;
  auto * battery = info.mutable_sensor_data()->mutable_battery();
  battery->set_status(bottom_internal::SensorData_Valid);
  battery->set_remain_ratio(80);
  battery->set_voltage(24000);
  info.mutable_sensor_data()->mutable_dust_box()->set_value(40);
  info.mutable_motor_data()->set_seq(7);
  info.mutable_motor_data()->mutable_main_brush_motor()->set_motor_rpm(1200);
  info.mutable_clean_robot_report()->set_emergency_btn(cleaning_component::EmergencyStop);
  return info;
}

// A good snapshot is stored first, so a handler that kept half of a failed parse, or cleared the
// old data, would fail the comparison after either payload.
TEST_F(RobotInfoUpdateTest, BadBytesAnswer10006AndStoreNothing)
{
  ASSERT_EQ(0, Send(FullSnapshot()));
  const std::string bytes = FullSnapshot().SerializeAsString();
  // A truncated field and a field with a reserved wire type.
  for (const std::string & bad : {bytes.substr(0, bytes.size() - 1), std::string("\x0f\x01", 2)}) {
    EXPECT_EQ(10006, Send(bad));
    EXPECT_TRUE(MessageDifferencer::Equals(FullSnapshot(), robot_->GetRobotInfo()));
  }
}

// Zero bytes parse as a message with no part present. The test tries this on a new robot and again
// on a filled one, where clearing the stored data would be noticed.
TEST_F(RobotInfoUpdateTest, EmptyPayloadIsAValidUpdateThatChangesNothing)
{
  EXPECT_EQ(0, Send(std::string()));
  EXPECT_TRUE(MessageDifferencer::Equals(robot::RobotInfo(), robot_->GetRobotInfo()));
  ASSERT_EQ(0, Send(FullSnapshot()));
  EXPECT_EQ(0, Send(std::string()));
  EXPECT_TRUE(MessageDifferencer::Equals(FullSnapshot(), robot_->GetRobotInfo()));
}

// Builds an update that carries one part only, with some of the stored values set to zero.
struct PartCase
{
  // Becomes the end of the test's name, so it may hold only letters, digits and underscores.
  const char * name;
  // Sets the one part that the update carries.
  std::function<void(robot::RobotInfo &)> fill;
  // Copies that part from the update (second argument) into the expected snapshot (first
  // argument).
  std::function<void(robot::RobotInfo &, const robot::RobotInfo &)> take_part;
};

class RobotInfoPart : public RobotInfoUpdateTest, public ::testing::WithParamInterface<PartCase>
{
};

// Replacing differs from merging. The sensor case sends a battery with a status and a ratio of 0,
// so the stored voltage of 24000 and the dust box value of 40 must vanish, while motor data and
// report stay as they were.
TEST_P(RobotInfoPart, ReplacesTheStoredPartWholeAndKeepsTheOthers)
{
  ASSERT_EQ(0, Send(FullSnapshot()));
  robot::RobotInfo update;
  GetParam().fill(update);
  ASSERT_EQ(0, Send(update));

  robot::RobotInfo expected = FullSnapshot();
  GetParam().take_part(expected, update);
  EXPECT_TRUE(MessageDifferencer::Equals(expected, robot_->GetRobotInfo()))
    << robot_->GetRobotInfo().DebugString();
}

// The last case sends a report that is present but has no fields set. Presence alone must replace
// the stored report, which clears its emergency button value; an absent part would leave it.
INSTANTIATE_TEST_SUITE_P(
  EachPart, RobotInfoPart,
  ::testing::Values(
    PartCase{"SensorData",
      [](robot::RobotInfo & u) {
        // An empty battery must read as empty, not as the last non-zero level.
        u.mutable_sensor_data()->mutable_battery()->set_status(bottom_internal::SensorData_Valid);
        u.mutable_sensor_data()->mutable_battery()->set_remain_ratio(0);
      },
      [](robot::RobotInfo & e, const robot::RobotInfo & u) {
        *e.mutable_sensor_data() = u.sensor_data();
      }},
    PartCase{"MotorData",
      [](robot::RobotInfo & u) {u.mutable_motor_data()->set_seq(8);},
      [](robot::RobotInfo & e, const robot::RobotInfo & u) {
        *e.mutable_motor_data() = u.motor_data();
      }},
    PartCase{"CleanRobotReportPresentButEmpty",
      [](robot::RobotInfo & u) {u.mutable_clean_robot_report();},
      [](robot::RobotInfo & e, const robot::RobotInfo & u) {
        *e.mutable_clean_robot_report() = u.clean_robot_report();
      }}),
  [](const ::testing::TestParamInfo<PartCase> & info) {return info.param.name;});

}  // namespace
