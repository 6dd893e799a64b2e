// The republication of the snapshot's actuator, motor and fan data, and the actuator rest check.
#include <string>
#include <vector>

#include <velkaron_protocol/msg/exception_handle.hpp>

#include "robot_fixture.h"
#include "support/ros/log_capture.h"
#include "support/ros/topic_recorder.h"

namespace
{

using robot_test::RobotNodeTest;
using velkaron_test::TopicRecorder;
using velkaron_test::WaitUntil;
using ExceptionHandle = velkaron_protocol::msg::ExceptionHandle;
using velkaron_protocol::msg::FanPressure;
using velkaron_protocol::msg::ProcterInplace;
using velkaron_protocol::msg::ProcterLimit;
using velkaron_protocol::msg::RobotMotorDatas;

// A time-out long enough that an update stamped 10 s ago keeps its own stamp: one already older
// than the motor data time-out on arrival is taken as made at its arrival.
rclcpp::Parameter KeepTenSecondOldStamps()
{
  return rclcpp::Parameter("motor_data_time_out", int64_t{60});
}

// A snapshot with the roll mop and the squeegee in place, all rods at the given positions.
robot::RobotInfo Actuators(int32_t roll_mop_rod, int32_t squeegee_rod = 0,
  bottom_internal::InplaceDetectEnum squeegee = bottom_internal::Inplace_Detect_Exist)
{
  robot::RobotInfo info;
  auto * sensor = info.mutable_sensor_data();
  sensor->mutable_inplace_data()->set_roll_mop(bottom_internal::Inplace_Detect_Exist);
  sensor->mutable_inplace_data()->set_squeegee(squeegee);
  sensor->mutable_inplace_data()->set_main_swp(bottom_internal::Inplace_Detect_Not_Exist);
  sensor->mutable_inplace_data()->set_filter(bottom_internal::Inplace_Detect_None);
  sensor->mutable_devices_status()->mutable_main_swp_rod()->set_val(3);
  sensor->mutable_devices_status()->mutable_roll_mop_rod()->set_val(roll_mop_rod);
  sensor->mutable_devices_status()->mutable_squeegee_rod()->set_val(squeegee_rod);
  robot_test::SetReading(sensor->mutable_fan_pressure(), 1234);
  auto * motors = info.mutable_motor_data();
  motors->mutable_main_brush_motor()->set_motor_rpm(1500);
  motors->mutable_main_brush_motor()->set_motor_current(700);
  motors->mutable_suction_fan_motor()->set_motor_pwm(80);
  return info;
}

class RobotPublications : public RobotNodeTest
{
protected:
  size_t Reports() const
  {
    size_t count = 0;
    for (const auto & message : reports_->Messages()) {
      count += message.error_code == robot::kErrorProcterNotReset ? 1 : 0;
    }
    return count;
  }

  // The node with its actuator-limit timer parked, so the test runs the rest check by hand.
  void StartParked(bool check_switch = true)
  {
    StartRobot({rclcpp::Parameter("procter_limit_pub_interval", int64_t{100000}),
        rclcpp::Parameter("procter_place_check_switch", check_switch)});
    reports_ = std::make_unique<TopicRecorder<ExceptionHandle>>(node_, "exception_handle");
    limits_ = std::make_unique<TopicRecorder<ProcterLimit>>(node_, "procter_limit_info");
  }

  std::unique_ptr<TopicRecorder<ExceptionHandle>> reports_;
  std::unique_ptr<TopicRecorder<ProcterLimit>> limits_;
};

TEST_F(RobotPublications, TheKeptMessagesAreRepublishedEveryPeriodFromTheFirstSnapshotOn)
{
  StartRobot();
  TopicRecorder<ProcterInplace> inplace(node_, "procter_inplace_data");
  TopicRecorder<RobotMotorDatas> motors(node_, "motor_datas");
  TopicRecorder<ProcterLimit> limits(node_, "procter_limit_info");
  TopicRecorder<FanPressure> fan(node_, "fan_pressure");
  // Before any snapshot the timers publish nothing.
  robot_->PublishProcterInplaceData();
  robot_->PublishMotorDatas();
  robot_->PublishProcterLimitInfo();
  robot_->PublishFanPressure();
  ASSERT_EQ(0, Send(Actuators(1)));
  // One snapshot, then every period the same values again; the first message already carries
  // them, so nothing went out before the snapshot.
  ASSERT_TRUE(inplace.WaitForCount(2));
  ASSERT_TRUE(motors.WaitForCount(2));
  ASSERT_TRUE(limits.WaitForCount(2));
  ASSERT_TRUE(fan.WaitForCount(2));
  for (const auto & message : inplace.Messages()) {
    EXPECT_EQ(1, message.roll_mop);
    EXPECT_EQ(1, message.squeegee);
    EXPECT_EQ(0, message.main_swp);
    EXPECT_EQ(-1, message.filter);
  }
  for (const auto & message : motors.Messages()) {
    EXPECT_EQ(1500, message.main_brush_motor.motor_rpm);
    EXPECT_EQ(700, message.main_brush_motor.motor_current);
    EXPECT_EQ(80, message.suction_fan_motor.motor_pwm);
  }
  for (const auto & message : limits.Messages()) {
    EXPECT_EQ(3, message.main_swp_rod);
    EXPECT_EQ(1, message.roll_mop_rod);
  }
  for (const auto & message : fan.Messages()) {
    EXPECT_EQ(1234, message.fan_pressure);
  }
}

// A kept message carries the stamp of the reading it holds: an update of the motors alone leaves
// the in-place reading of the sensors as old as it was, so its readers can tell it is lost.
TEST_F(RobotPublications, AnInPlaceReadingKeepsItsOwnStampWhenOnlyTheMotorsAreUpdated)
{
  // The timer parked: the one message is the one published below.
  StartRobot({rclcpp::Parameter("robot_procter_inplace_pub_interval", int64_t{100000}),
    KeepTenSecondOldStamps()});
  TopicRecorder<ProcterInplace> inplace(node_, "procter_inplace_data");
  const rclcpp::Time old = robot_->now() - rclcpp::Duration::from_seconds(10.0);
  ASSERT_EQ(0, SendBytes(Actuators(1).SerializeAsString(), old));
  robot::RobotInfo motors_only;
  motors_only.mutable_motor_data()->mutable_main_brush_motor()->set_motor_rpm(1500);
  ASSERT_EQ(0, Send(motors_only));
  robot_->PublishProcterInplaceData();
  ASSERT_TRUE(inplace.WaitForCount(1));
  ASSERT_EQ(1u, inplace.Messages().size());
  EXPECT_EQ(old, rclcpp::Time(inplace.Messages().back().header.stamp, old.get_clock_type()))
    << "a 10 s old in-place reading went out stamped as new";
}

// An update whose sensors carry no in-place reading (a battery reading alone) brings no new
// reading of the actuators: it must not turn one last read missing into one in place, stamped
// as new, which would hide a missing dust box or mop from the in-place check.
TEST_F(RobotPublications, SensorsWithoutAnInPlaceReadingLeaveTheLastOneAsItWas)
{
  // The timer parked: the message is the one published below.
  StartRobot({rclcpp::Parameter("robot_procter_inplace_pub_interval", int64_t{100000}),
    KeepTenSecondOldStamps()});
  TopicRecorder<ProcterInplace> inplace(node_, "procter_inplace_data");
  const rclcpp::Time old = robot_->now() - rclcpp::Duration::from_seconds(10.0);
  // The main sweep reads missing.
  ASSERT_EQ(0, SendBytes(Actuators(1).SerializeAsString(), old));
  robot::RobotInfo battery_only;
  robot_test::SetBattery(battery_only, 60);
  ASSERT_EQ(0, Send(battery_only));
  robot_->PublishProcterInplaceData();
  ASSERT_TRUE(inplace.WaitForCount(1));
  const ProcterInplace in = inplace.Last();
  const bool restamped = rclcpp::Time(in.header.stamp, old.get_clock_type()) != old;
  EXPECT_FALSE(restamped && in.main_swp == 1)
    << "a main sweep last read missing went out in place, stamped now, from an update that "
    "carried no in-place reading";
}

// The same for the fan pressure: an update whose sensors carry none must not publish a fresh
// pressure of 0, which the task center's fan check takes for a pressure too low.
TEST_F(RobotPublications, SensorsWithoutAFanPressureLeaveTheLastOneAsItWas)
{
  StartRobot({rclcpp::Parameter("fan_pressure_pub_interval", int64_t{100000}),
    KeepTenSecondOldStamps()});
  TopicRecorder<FanPressure> fan(node_, "fan_pressure");
  const rclcpp::Time old = robot_->now() - rclcpp::Duration::from_seconds(10.0);
  // A fan pressure of 1234.
  ASSERT_EQ(0, SendBytes(Actuators(1).SerializeAsString(), old));
  robot::RobotInfo battery_only;
  robot_test::SetBattery(battery_only, 60);
  ASSERT_EQ(0, Send(battery_only));
  robot_->PublishFanPressure();
  ASSERT_TRUE(fan.WaitForCount(1));
  const FanPressure pressure = fan.Last();
  EXPECT_FALSE(rclcpp::Time(pressure.header.stamp, old.get_clock_type()) != old &&
    pressure.fan_pressure != 1234)
    << "an update without a fan pressure went out as a fresh pressure of "
    << pressure.fan_pressure;
}

// A fan pressure the base marks as no reading (its sensor failed or is not fitted) holds no
// pressure: it must not go out as a fresh one, which the task center's fan check would take for a
// pressure too low (or too high) and end the sweep for.
class FanPressureNotAReading
  : public RobotPublications,
  public ::testing::WithParamInterface<bottom_internal::SensorStatusEnum>
{
};

TEST_P(FanPressureNotAReading, LeavesTheLastPressureAsItWas)
{
  StartRobot({rclcpp::Parameter("fan_pressure_pub_interval", int64_t{100000}),
    KeepTenSecondOldStamps()});
  TopicRecorder<FanPressure> fan(node_, "fan_pressure");
  const rclcpp::Time old = robot_->now() - rclcpp::Duration::from_seconds(10.0);
  // A fan pressure of 1234.
  ASSERT_EQ(0, SendBytes(Actuators(1).SerializeAsString(), old));
  robot::RobotInfo no_reading;
  no_reading.mutable_sensor_data()->mutable_fan_pressure()->set_status(GetParam());
  no_reading.mutable_sensor_data()->mutable_fan_pressure()->set_value(0);
  ASSERT_EQ(0, Send(no_reading));
  robot_->PublishFanPressure();
  ASSERT_TRUE(fan.WaitForCount(1));
  const FanPressure pressure = fan.Last();
  EXPECT_FALSE(rclcpp::Time(pressure.header.stamp, old.get_clock_type()) != old &&
    pressure.fan_pressure != 1234)
    << "a fan pressure marked as no reading went out as a fresh pressure of "
    << pressure.fan_pressure;
}

INSTANTIATE_TEST_SUITE_P(
  Status, FanPressureNotAReading,
  ::testing::Values(bottom_internal::SensorData_Invalid, bottom_internal::SensorData_Absence),
  [](const ::testing::TestParamInfo<bottom_internal::SensorStatusEnum> & info) {
    return info.param == bottom_internal::SensorData_Invalid ? std::string("Invalid") :
           std::string("Absent");
  });

TEST_F(RobotPublications, AnActuatorLeftUnresetWhileIdleIsReportedAfterTheCheckDuration)
{
  StartParked();
  ASSERT_EQ(0, Send(Actuators(1)));
  SetFsm(1);
  robot_->PublishProcterLimitInfo();  // arms the check
  clock_->Advance(std::chrono::milliseconds(2999));
  robot_->PublishProcterLimitInfo();
  clock_->Advance(std::chrono::milliseconds(1));
  robot_->PublishProcterLimitInfo();  // 3 s: reported, disarmed
  ASSERT_TRUE(WaitUntil([&] {return Reports() == 1;}));
  robot_->PublishProcterLimitInfo();  // armed again
  clock_->Advance(std::chrono::seconds(3));
  robot_->PublishProcterLimitInfo();
  ASSERT_TRUE(WaitUntil([&] {return Reports() == 2;}));
  // Every run published the limits.
  EXPECT_TRUE(limits_->WaitForCount(5));
}

TEST_F(RobotPublications, TheRestCheckLeavesWorkingRobotsAndMissingActuatorsAlone)
{
  struct Case
  {
    const char * name;
    int32_t fsm;
    robot::RobotInfo info;
    bool check_switch;
  };
  const Case cases[] = {
    {"working", 2, Actuators(1), true},
    {"squeegee not in place", 1, Actuators(0, 5, bottom_internal::Inplace_Detect_Not_Exist), true},
    {"all rods reset", 9, Actuators(0), true},
    {"check switched off", 1, Actuators(1), false},
  };
  for (const Case & c : cases) {
    SCOPED_TRACE(c.name);
    StartParked(c.check_switch);
    ASSERT_EQ(0, Send(c.info));
    SetFsm(c.fsm);
    for (int run = 0; run < 3; ++run) {
      robot_->PublishProcterLimitInfo();
      clock_->Advance(std::chrono::seconds(3));
    }
    ASSERT_TRUE(limits_->WaitForCount(3));
    EXPECT_EQ(0u, Reports());
    reports_.reset();
    limits_.reset();
    TearDown();
    SetUp();
  }
}

}  // namespace
