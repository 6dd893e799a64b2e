// The periodic motor check of the node: fresh motor data only, each code published once a run.
#include <string>
#include <vector>

#include <rosgraph_msgs/msg/clock.hpp>
#include <velkaron_protocol/msg/exception_handle.hpp>

#include "robot_fixture.h"
#include "support/ros/log_capture.h"
#include "support/ros/topic_recorder.h"

namespace
{

using robot_test::RobotNodeTest;
using ExceptionHandle = velkaron_protocol::msg::ExceptionHandle;

constexpr int kMarker = 1;

std::vector<rclcpp::Parameter> BrushLimits()
{
  std::vector<rclcpp::Parameter> p = {
    rclcpp::Parameter("main_brush_motor_start_pass_cnt_thres", int64_t{0}),
    rclcpp::Parameter("motor_data_time_out", int64_t{5}),
  };
  for (const std::string motor : {"main_brush_motor", "main_brush_motor2"}) {
    p.emplace_back(motor + "_rpm_min", int64_t{100});
    p.emplace_back(motor + "_cur_overload", int64_t{800});
    p.emplace_back(motor + "_cur_max", int64_t{1200});
  }
  return p;
}

robot::RobotInfo BothBrushesBlocked()
{
  robot::RobotInfo info;
  for (auto * record : {info.mutable_motor_data()->mutable_main_brush_motor(),
      info.mutable_motor_data()->mutable_main_brush_motor2()})
  {
    record->set_motor_rpm(1000);
    record->set_motor_current(5000);
    record->set_motor_pwm(50);
  }
  return info;
}

class RobotMotorsCheck : public RobotNodeTest
{
protected:
  // The codes published before a marker that closes the run.
  std::vector<int32_t> CodesOfOneRun()
  {
    recorder_->Clear();
    robot_->MotorsCheck();
    robot_->PublishExceptionHandle(kMarker);
    EXPECT_TRUE(recorder_->WaitForMessage([](const ExceptionHandle & m) {
        return m.error_code == kMarker;
      }));
    std::vector<int32_t> codes;
    for (const auto & m : recorder_->Messages()) {
      if (m.error_code != kMarker) {
        codes.push_back(m.error_code);
      }
    }
    return codes;
  }

  void Start(std::vector<rclcpp::Parameter> p)
  {
    StartRobot(std::move(p));
    recorder_ = std::make_unique<velkaron_test::TopicRecorder<ExceptionHandle>>(
      node_, "exception_handle");
  }

  // Starts the robot on a clock this test sets, reading `sec` seconds after the epoch.
  void StartOnSetClock(std::vector<rclcpp::Parameter> p, int32_t sec)
  {
    p.emplace_back("use_sim_time", true);
    Start(std::move(p));
    clock_pub_ = node_->create_publisher<rosgraph_msgs::msg::Clock>("/clock", rclcpp::QoS(10));
    SetClock(sec);
  }

  void SetClock(int32_t sec)
  {
    rosgraph_msgs::msg::Clock tick;
    tick.clock.sec = sec;
    clock_pub_->publish(tick);
    ASSERT_TRUE(velkaron_test::WaitUntil([this, sec] {
        return robot_->now().nanoseconds() == int64_t{sec} * 1000000000LL;
      })) << "the robot's clock never read " << sec << " s";
  }

  std::unique_ptr<velkaron_test::TopicRecorder<ExceptionHandle>> recorder_;
  rclcpp::Publisher<rosgraph_msgs::msg::Clock>::SharedPtr clock_pub_;
};

TEST_F(RobotMotorsCheck, BlockedMainBrushesPublishTheirCodeOnceARun)
{
  Start(BrushLimits());
  ASSERT_EQ(0, Send(BothBrushesBlocked()));
  EXPECT_EQ(std::vector<int32_t>{robot::kErrorMainBrushCancelTask}, CodesOfOneRun());
  EXPECT_EQ(std::vector<int32_t>{robot::kErrorMainBrushCancelTask}, CodesOfOneRun());
}

// Motor data ages on the robot's clock after it arrived: 10 s later, past the 5 s time-out, it is
// no longer checked.
TEST_F(RobotMotorsCheck, StaleMotorDataIsNotChecked)
{
  StartOnSetClock(BrushLimits(), 1000);
  ASSERT_EQ(0, Send(BothBrushesBlocked()));
  SetClock(1010);
  EXPECT_TRUE(CodesOfOneRun().empty());
}

// Motor data ages by the stamp of the update that carried it: a later update of the sensors alone
// leaves the motors' last reading as old as it was.
TEST_F(RobotMotorsCheck, AnUpdateWithoutMotorDataLeavesTheOldReadingStale)
{
  StartOnSetClock(BrushLimits(), 1000);
  ASSERT_EQ(0, Send(BothBrushesBlocked()));
  SetClock(1010);
  robot::RobotInfo sensors;
  sensors.mutable_sensor_data()->mutable_battery()->set_voltage(24000);
  ASSERT_EQ(0, Send(sensors));
  EXPECT_TRUE(CodesOfOneRun().empty()) << "a 10 s old reading was judged as fresh";
}

// An update whose stamp lies outside any clock the robot runs on (none given, or a day ahead)
// neither passes unnoticed nor switches the check of its motors off or on for good: it is
// refused with a code, or its reading is judged like one stamped now.
TEST_F(RobotMotorsCheck, AnUpdateStampedOutsideTheClockIsRefusedOrJudged)
{
  Start(BrushLimits());
  struct StampCase
  {
    const char * name;
    builtin_interfaces::msg::Time stamp;
  };
  builtin_interfaces::msg::Time none;
  none.sec = 0;
  none.nanosec = 0;
  const builtin_interfaces::msg::Time day_ahead =
    robot_->now() + rclcpp::Duration::from_seconds(86400.0);
  const std::vector<StampCase> cases = {{"no stamp", none}, {"a day ahead", day_ahead}};
  for (const StampCase & c : cases) {
    const int32_t code = SendBytes(BothBrushesBlocked().SerializeAsString(), c.stamp);
    if (code != 0) {
      continue;
    }
    EXPECT_EQ(std::vector<int32_t>{robot::kErrorMainBrushCancelTask}, CodesOfOneRun())
      << c.name << ": accepted, and the blocked brushes were never judged";
  }
}

// The same for a stamp that lies in 1970, long before any clock the robot runs on reads: one
// nanosecond after the epoch, or an hour after it as a sender stamping by its time since boot
// would. Its motors are either judged, or the stamp is reported; an update taken silently as
// 56 years old switches the check of every motor off for as long as the sender stamps so.
TEST_F(RobotMotorsCheck, AnUpdateStampedIn1970IsJudgedOrReported)
{
  Start(BrushLimits());
  struct StampCase
  {
    const char * name;
    int32_t sec;
    uint32_t nanosec;
  };
  const std::vector<StampCase> cases = {
    {"one nanosecond after the epoch", 0, 1u}, {"an hour after boot", 3600, 0u}};
  for (const StampCase & c : cases) {
    velkaron_test::LogCapture log;
    builtin_interfaces::msg::Time stamp;
    stamp.sec = c.sec;
    stamp.nanosec = c.nanosec;
    const int32_t code = SendBytes(BothBrushesBlocked().SerializeAsString(), stamp);
    if (code != 0) {
      continue;
    }
    const bool judged =
      CodesOfOneRun() == std::vector<int32_t>{robot::kErrorMainBrushCancelTask};
    const bool reported =
      log.Count("ErrorCode: " + std::to_string(robot::kErrorRobotInfoStamp)) > 0;
    EXPECT_TRUE(judged || reported)
      << c.name << ": accepted, never reported, and the blocked brushes were never judged";
  }
}

// The same for a sender whose clock runs behind the robot's by hours or days (set to another
// zone's time, or never set since its battery ran out) and so stamps every update as already
// older than the motor data time-out on arrival: its motors are either judged, or the stamp is
// reported; taken silently as old, every update switches the check of every motor off for as
// long as the clock stays behind.
TEST_F(RobotMotorsCheck, AnUpdateFromAClockRunningBehindIsJudgedOrReported)
{
  Start(BrushLimits());
  struct StampCase
  {
    const char * name;
    double behind_seconds;
  };
  const std::vector<StampCase> cases = {
    {"an hour behind", 3600.0}, {"eight hours behind", 8.0 * 3600.0},
    {"three days behind", 3.0 * 86400.0}};
  for (const StampCase & c : cases) {
    // A soundly stamped update first, so that each row's stamp is the first unsound one again.
    robot::RobotInfo sound;
    sound.mutable_sensor_data()->mutable_battery()->set_voltage(24000);
    ASSERT_EQ(0, Send(sound));
    velkaron_test::LogCapture log;
    const builtin_interfaces::msg::Time stamp =
      robot_->now() - rclcpp::Duration::from_seconds(c.behind_seconds);
    const int32_t code = SendBytes(BothBrushesBlocked().SerializeAsString(), stamp);
    if (code != 0) {
      continue;
    }
    const bool judged =
      CodesOfOneRun() == std::vector<int32_t>{robot::kErrorMainBrushCancelTask};
    const bool reported =
      log.Count("ErrorCode: " + std::to_string(robot::kErrorRobotInfoStamp)) > 0;
    EXPECT_TRUE(judged || reported)
      << c.name << ": accepted, never reported, and the blocked brushes were never judged";
  }
}

// A robot whose own clock was never set runs from 1970: two days after boot it reads 1970-01-03.
// A sender stamping by its own time since boot (an hour), or one nanosecond after the epoch, is
// as far from that clock as from one set right: the update is judged like one stamped now, or
// its stamp is reported. Taken silently as two days old, it switches the check of every motor
// off for as long as the sender stamps so, as it would on a clock that was set.
TEST_F(RobotMotorsCheck, OnAClockRunningFrom1970AnUpdateStampedByItsSendersBootIsJudgedOrReported)
{
  StartOnSetClock(BrushLimits(), 2 * 86400);
  struct StampCase
  {
    const char * name;
    int32_t sec;
    uint32_t nanosec;
  };
  const std::vector<StampCase> cases = {
    {"an hour after the sender's boot", 3600, 0u}, {"one nanosecond after the epoch", 0, 1u}};
  for (const StampCase & c : cases) {
    velkaron_test::LogCapture log;
    builtin_interfaces::msg::Time stamp;
    stamp.sec = c.sec;
    stamp.nanosec = c.nanosec;
    const int32_t code = SendBytes(BothBrushesBlocked().SerializeAsString(), stamp);
    if (code != 0) {
      continue;
    }
    const bool judged =
      CodesOfOneRun() == std::vector<int32_t>{robot::kErrorMainBrushCancelTask};
    const bool reported =
      log.Count("ErrorCode: " + std::to_string(robot::kErrorRobotInfoStamp)) > 0;
    EXPECT_TRUE(judged || reported)
      << c.name << ": accepted, never reported, and the blocked brushes were never judged";
  }
}

TEST_F(RobotMotorsCheck, UnconfiguredLimitsCheckNothing)
{
  Start({rclcpp::Parameter("main_brush_motor_start_pass_cnt_thres", int64_t{0})});
  ASSERT_EQ(0, Send(BothBrushesBlocked()));
  EXPECT_TRUE(CodesOfOneRun().empty());
}

// A motor's limits are read when the motors are registered at the start. A peer's set of them on
// the running robot is refused, as the other settings the running robot never reads again are,
// or it is taken by the next check: answered "successful" and then left aside, the limits the
// operator set never judge the blocked brushes.
TEST_F(RobotMotorsCheck, LimitsSetWhileRunningAreRefusedOrJudgeTheNextCheck)
{
  Start({rclcpp::Parameter("main_brush_motor_start_pass_cnt_thres", int64_t{0}),
      rclcpp::Parameter("motor_data_time_out", int64_t{5})});
  ASSERT_EQ(0, Send(BothBrushesBlocked()));
  ASSERT_TRUE(CodesOfOneRun().empty());
  std::vector<rclcpp::Parameter> limits;
  for (const rclcpp::Parameter & parameter : BrushLimits()) {
    if (parameter.get_name() != "main_brush_motor_start_pass_cnt_thres" &&
      parameter.get_name() != "motor_data_time_out")
    {
      limits.push_back(parameter);
    }
  }
  const auto result = robot_->set_parameters_atomically(limits);
  if (result.successful) {
    ASSERT_EQ(0, Send(BothBrushesBlocked()));
    EXPECT_EQ(std::vector<int32_t>{robot::kErrorMainBrushCancelTask}, CodesOfOneRun())
      << "limits set while running were answered successful and never taken";
  } else {
    EXPECT_NE(std::string::npos, result.reason.find("main_brush_motor")) << result.reason;
  }
}

TEST_F(RobotMotorsCheck, MotorsPastTheSixthAreLeftOut)
{
  std::vector<rclcpp::Parameter> p = BrushLimits();
  p.emplace_back("motor_names", std::vector<std::string>{"main_brush_motor", "main_brush_motor2",
      "edge_left_motor", "edge_right_motor", "roller_motor", "suction_fan_motor", "extra_motor"});
  Start(p);
  ASSERT_EQ(0, Send(BothBrushesBlocked()));
  EXPECT_EQ(std::vector<int32_t>{robot::kErrorMainBrushCancelTask}, CodesOfOneRun());
}

TEST_F(RobotMotorsCheck, TheSwitchTurnsTheChecksOff)
{
  std::vector<rclcpp::Parameter> p = BrushLimits();
  p.emplace_back("motors_check_switch", false);
  Start(p);
  ASSERT_EQ(0, Send(BothBrushesBlocked()));
  EXPECT_TRUE(CodesOfOneRun().empty());
}

// A motor's limit is kept in 32 bits: one beyond them refuses the start naming the parameter,
// instead of becoming its low 32 bits (2^32 + 1200 mA checked as 1200 mA).
TEST(RobotMotorLimits, ALimitBeyondItsMemberRefusesTheStart)
{
  velkaron_test::EnsureRosInit();
  const std::vector<rclcpp::Parameter> unusable{
    rclcpp::Parameter("main_brush_motor_cur_max", int64_t{0x100000000} + 1200),
    rclcpp::Parameter("roller_motor_rpm_min", int64_t{100} - int64_t{0x100000000})};
  for (const rclcpp::Parameter & parameter : unusable) {
    SCOPED_TRACE(parameter.get_name() + " = " + parameter.value_to_string());
    rclcpp::NodeOptions options;
    options.parameter_overrides({robot_test::CounterFileParameter(), parameter});
    auto robot = std::make_shared<robot::Robot>(options);
    velkaron_test::LogCapture log;
    EXPECT_THROW(robot->Init(), rclcpp::exceptions::InvalidParameterValueException);
    EXPECT_EQ(1u, log.Count("ErrorCode: 101500029, parameter " + parameter.get_name() + " is "));
  }
}

}  // namespace
