// The robot base's snapshot through the real "robot_info_update" service, and the level-zero
// information published from it.
#include <functional>
#include <string>

#include <google/protobuf/util/message_differencer.h>
#include <velkaron_protocol/msg/robot_info_level_zero.hpp>
#include <velkaron_protocol/msg/robot_motor_datas.hpp>

#include "robot/robot_constants.h"
#include "robot_fixture.h"
#include "support/ros/log_capture.h"
#include "support/ros/topic_recorder.h"

namespace
{

using google::protobuf::util::MessageDifferencer;
using LevelZero = velkaron_protocol::msg::RobotInfoLevelZero;
using MotorDatas = velkaron_protocol::msg::RobotMotorDatas;
using robot_test::RobotNodeTest;

robot::RobotInfo FullSnapshot()
{
  robot::RobotInfo info;
  robot_test::SetBattery(info, 80);
  robot_test::SetReading(info.mutable_sensor_data()->mutable_dust_box(), 40);
  info.mutable_motor_data()->set_seq(7);
  info.mutable_motor_data()->mutable_main_brush_motor()->set_motor_rpm(1200);
  info.mutable_clean_robot_report()->set_emergency_btn(cleaning_component::EmergencyStop);
  return info;
}

struct UpdateCase
{
  const char * what;
  std::function<std::string()> bytes;
  int32_t code;
  // The snapshot expected after FullSnapshot() and then this update.
  std::function<robot::RobotInfo()> expected;
};

class RobotInfoUpdateService : public RobotNodeTest
{
};

TEST_F(RobotInfoUpdateService, EachCarriedPartIsReplacedWholeAndBadBytesAreRefused)
{
  StartRobot();
  const UpdateCase cases[] = {
    {"bad bytes answer 10006 and store nothing",
      [] {return std::string("\x0f\x01", 2);}, 10006, FullSnapshot},
    {"a truncated update is refused too",
      [] {
        const std::string full = FullSnapshot().SerializeAsString();
        return full.substr(0, full.size() - 1);
      }, 10006, FullSnapshot},
    {"an empty update changes nothing", [] {return std::string();}, 0, FullSnapshot},
    {"a battery at 0 % is recorded",
      [] {
        robot::RobotInfo u;
        robot_test::SetBattery(u, 0);
        return u.SerializeAsString();
      }, 0,
      [] {
        robot::RobotInfo e = FullSnapshot();
        e.clear_sensor_data();
        robot_test::SetBattery(e, 0);
        return e;
      }},
    {"a report that carries no button replaces the stored report",
      [] {
        robot::RobotInfo u;
        u.mutable_clean_robot_report();
        return u.SerializeAsString();
      }, 0,
      [] {
        robot::RobotInfo e = FullSnapshot();
        e.mutable_clean_robot_report()->Clear();
        return e;
      }},
    {"motor data only keeps the other parts",
      [] {
        robot::RobotInfo u;
        u.mutable_motor_data()->set_seq(8);
        return u.SerializeAsString();
      }, 0,
      [] {
        robot::RobotInfo e = FullSnapshot();
        e.mutable_motor_data()->Clear();
        e.mutable_motor_data()->set_seq(8);
        return e;
      }},
  };
  for (const UpdateCase & c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(0, Send(FullSnapshot()));
    EXPECT_EQ(c.code, SendBytes(c.bytes(), robot_->now()));
    EXPECT_TRUE(MessageDifferencer::Equals(c.expected(), robot_->GetRobotInfo()))
      << robot_->GetRobotInfo().DebugString();
  }
}

TEST_F(RobotInfoUpdateService, LevelZeroIsPublishedEverySecondOnceSensorDataArrived)
{
  StartRobot();
  velkaron_test::TopicRecorder<LevelZero> level_zero(node_, robot::TopicRobotInfoLevelZero);
  velkaron_test::TopicRecorder<MotorDatas> motors(node_, robot::TopicMotorDatas);
  robot::RobotInfo motors_only;
  motors_only.mutable_motor_data()->set_seq(1);
  ASSERT_EQ(0, Send(motors_only));
  EXPECT_FALSE(robot_->PublishRobotInfoLevelZero());
  // The motor data goes out on a timer of the same period made after the level-zero one, in the
  // same exclusive group: once it is in, the level-zero timer has had its turn without sensors.
  ASSERT_TRUE(motors.WaitForCount(1));

  robot::RobotInfo sensors;
  robot_test::SetBattery(sensors, 80);
  sensors.mutable_sensor_data()->mutable_battery()->set_voltage(24000);
  robot_test::SetReading(sensors.mutable_sensor_data()->mutable_clean_water_can(), 0x3264);
  robot_test::SetReading(sensors.mutable_sensor_data()->mutable_dirty_water_can(), 30);
  robot_test::SetReading(sensors.mutable_sensor_data()->mutable_dust_box(), 12,
    bottom_internal::SensorData_Invalid);
  ASSERT_EQ(0, Send(sensors));
  // Published by the 1 s timer, again and again without further updates; the first message
  // already carries the sensors, so nothing went out before them.
  ASSERT_TRUE(level_zero.WaitForCount(2));
  for (const LevelZero & message : level_zero.Messages()) {
    EXPECT_EQ(80, message.power);
  }
  const LevelZero first = level_zero.Last();
  EXPECT_EQ(80, first.power);
  EXPECT_EQ(24000, first.voltage);
  EXPECT_EQ(100, first.clean_water_can);
  EXPECT_EQ(50, first.water_volume);
  EXPECT_EQ(30, first.dirty_water_can);
  EXPECT_EQ(0, first.dust_box);  // not valid: keeps its value
  EXPECT_FALSE(first.spare_flag);

  // An invalid battery: power -1, the other battery values kept.
  robot::RobotInfo invalid;
  robot_test::SetBattery(invalid, 70, 2, bottom_internal::SensorData_Invalid);
  ASSERT_EQ(0, Send(invalid));
  ASSERT_TRUE(level_zero.WaitForMessage([](const LevelZero & m) {return m.power == -1;}));
  EXPECT_EQ(24000, level_zero.Last().voltage);
  EXPECT_EQ(100, level_zero.Last().clean_water_can);
}

TEST_F(RobotInfoUpdateService, TheEmergencyAndBumperFlagsFollowTheReportBothWays)
{
  StartRobot();
  robot::RobotInfo info;
  robot_test::SetBattery(info, 80);
  info.mutable_clean_robot_report()->set_emergency_btn(cleaning_component::EmergencyStop);
  info.mutable_clean_robot_report()->set_bumper_status(cleaning_component::BumperTrig);
  ASSERT_EQ(0, Send(info));
  robot_->HandleRobotData();
  EXPECT_TRUE(robot_->EmergencyStopPressed());
  EXPECT_TRUE(robot_->BumperTriggered());

  info.mutable_clean_robot_report()->set_emergency_btn(cleaning_component::EmergencyResume);
  info.mutable_clean_robot_report()->set_bumper_status(cleaning_component::BumperResume);
  ASSERT_EQ(0, Send(info));
  robot_->HandleRobotData();
  EXPECT_FALSE(robot_->EmergencyStopPressed());
  EXPECT_FALSE(robot_->BumperTriggered());
}

}  // namespace

namespace
{

// The task center reads the robot monitor's flags and levels through the robot state.
TEST_F(RobotInfoUpdateService, TheTaskCenterSeesTheFlagsThroughTheRobotState)
{
  StartRobot();
  task_center::SetRobotState(robot_);
  robot::RobotInfo info;
  robot_test::SetBattery(info, 42);
  robot_test::SetReading(info.mutable_sensor_data()->mutable_dirty_water_can(), 95);
  info.mutable_clean_robot_report()->set_emergency_btn(cleaning_component::EmergencyStop);
  info.mutable_clean_robot_report()->set_bumper_status(cleaning_component::BumperTrig);
  ASSERT_EQ(0, Send(info));
  robot_->HandleRobotData();
  const auto state = task_center::GetRobotState();
  EXPECT_TRUE(state->EmergencyStopPressed());
  EXPECT_TRUE(state->BumperTriggered());
  EXPECT_EQ(42, state->Levels().battery);
  EXPECT_EQ(95, state->Levels().dirty_water);
  task_center::SetRobotState(nullptr);
}

// An update that carries no part keeps nothing with its stamp: a stamp of no clock on it is not
// reported, and does not hide the report of the next update whose parts are kept with one.
TEST_F(RobotInfoUpdateService, AnUnsoundStampIsReportedForTheFirstUpdateThatKeepsAReading)
{
  StartRobot();
  const builtin_interfaces::msg::Time never_set;
  ASSERT_EQ(0, SendBytes(robot::RobotInfo().SerializeAsString(), never_set));
  velkaron_test::LogCapture log;
  robot::RobotInfo battery;
  robot_test::SetBattery(battery, 60);
  ASSERT_EQ(0, SendBytes(battery.SerializeAsString(), never_set));
  EXPECT_EQ(1u, log.Count("ErrorCode: " + std::to_string(robot::kErrorRobotInfoStamp)));
}

}  // namespace
