// Motor health checks: open circuit, overload and block of each motor kind, the main brushes'
// start-up grace and overload window, and settings out of range.
#include <chrono>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "robot/motors/motors.h"
#include "robot/robot.h"
#include "support/clock/manual_clock.h"

namespace
{

using robot::MotorThres;

constexpr int32_t kCancel = robot::kErrorMainBrushCancelTask;

MotorThres Limits(const std::string & name)
{
  MotorThres thres;
  thres.name = name;
  thres.rpm_min = 100;
  thres.rpm_max = 3000;
  thres.cur_min = 100;
  thres.cur_overload = 800;
  thres.cur_max = 1200;
  return thres;
}

motor_data::MotorDataRep Reading(
  motor_data::MotorParameter * (motor_data::MotorDataRep::*field)(), uint32_t rpm,
  uint32_t current, uint32_t pwm)
{
  motor_data::MotorDataRep data;
  auto * record = (data.*field)();
  record->set_motor_rpm(rpm);
  record->set_motor_current(current);
  record->set_motor_pwm(pwm);
  return data;
}

motor_data::MotorDataRep Roller(uint32_t rpm, uint32_t current, uint32_t pwm = 50)
{
  return Reading(&motor_data::MotorDataRep::mutable_roller_motor, rpm, current, pwm);
}

motor_data::MotorDataRep MainBrush(uint32_t rpm, uint32_t current, uint32_t pwm = 50)
{
  return Reading(&motor_data::MotorDataRep::mutable_main_brush_motor, rpm, current, pwm);
}

robot::MotorGroupSettings Group(int32_t start_pass = 0)
{
  robot::MotorGroupSettings settings;
  settings.main_brush.start_pass_threshold = start_pass;
  return settings;
}

TEST(Motors, PlainMotorStatesAsATable)
{
  struct Case
  {
    const char * what;
    uint32_t rpm;
    uint32_t current;
    uint32_t pwm;
    int32_t state;
  };
  const Case cases[] = {
    {"normal", 1000, 500, 50, robot::MOTOR_NORMAL},
    {"open circuit", 1000, 50, 50, robot::MOTOR_OPEN_CIRCUIT},
    {"current above the maximum at speed", 1000, 1300, 50, robot::MOTOR_BLOCK},
    {"current exactly the maximum is an overload", 1000, 1200, 50, robot::MOTOR_OVERLOAD},
    {"speed equal to rpm_min is not running", 100, 1300, 50, robot::MOTOR_NORMAL},
    {"idle PWM skips the check", 0, 0, 0, robot::MOTOR_IDLE},
  };
  for (const Case & c : cases) {
    SCOPED_TRACE(c.what);
    auto motor = robot::MakeMotor(4, Limits("roller_motor"), Group(), nullptr);
    // The plain motors only log; nothing is published for them.
    EXPECT_EQ(0, motor->Check(Roller(c.rpm, c.current, c.pwm)));
    EXPECT_EQ(c.state, motor->State());
  }
}

TEST(Motors, EdgeBrushesIdleAtTheReversePwm)
{
  auto edge = robot::MakeMotor(2, Limits("edge_left_motor"), Group(), nullptr);
  EXPECT_EQ(0, edge->Check(Reading(&motor_data::MotorDataRep::mutable_edge_left_motor, 0, 0, 100)));
  EXPECT_EQ(robot::MOTOR_IDLE, edge->State());
  // A report without the motor's record leaves its state alone.
  EXPECT_EQ(0, edge->Check(Roller(1000, 5000)));
  EXPECT_EQ(robot::MOTOR_IDLE, edge->State());
}

TEST(Motors, LimitsLeftAtZeroCheckNothing)
{
  MotorThres unset;
  unset.name = "main_brush_motor";
  auto brush = robot::MakeMotor(0, unset, Group(), nullptr);
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(0, brush->Check(MainBrush(1500, 900)));
  }
  EXPECT_EQ(robot::MOTOR_NORMAL, brush->State());
}

TEST(Motors, MainBrushSkipsItsFirstChecksAfterEachStart)
{
  auto brush = robot::MakeMotor(0, Limits("main_brush_motor"), Group(5), nullptr);
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(0, brush->Check(MainBrush(1000, 5000)));
    EXPECT_EQ(robot::MOTOR_UNCHECKED, brush->State());
  }
  EXPECT_EQ(kCancel, brush->Check(MainBrush(1000, 5000)));
  EXPECT_EQ(robot::MOTOR_BLOCK, brush->State());
  // Blocked: reported again at every check.
  EXPECT_EQ(kCancel, brush->Check(MainBrush(1000, 5000)));
  // Stopped and started again: the grace starts over.
  EXPECT_EQ(0, brush->Check(MainBrush(0, 0, 0)));
  EXPECT_EQ(robot::MOTOR_IDLE, brush->State());
  EXPECT_EQ(0, brush->Check(MainBrush(1000, 5000)));
}

TEST(Motors, MainBrushOverloadsWithinTheWindowTrigger)
{
  auto clock = std::make_shared<test_support::ManualClock>();
  auto brush = robot::MakeMotor(1, Limits("main_brush_motor2"), Group(),
      clock);
  auto overload = Reading(&motor_data::MotorDataRep::mutable_main_brush_motor2, 1000, 900, 50);
  auto normal = Reading(&motor_data::MotorDataRep::mutable_main_brush_motor2, 1000, 500, 50);
  EXPECT_EQ(0, brush->Check(overload));
  clock->Advance(std::chrono::seconds(10));
  EXPECT_EQ(0, brush->Check(normal));  // a normal reading does not reset the count
  EXPECT_EQ(0, brush->Check(overload));
  clock->Advance(std::chrono::seconds(10));
  EXPECT_EQ(kCancel, brush->Check(overload));  // three overloads in 20 s
  clock->Advance(std::chrono::seconds(1));
  EXPECT_EQ(kCancel, brush->Check(overload));  // and on with every further one in the window
}

TEST(Motors, MainBrushOverloadsSpreadOverTheWindowDoNotTrigger)
{
  auto clock = std::make_shared<test_support::ManualClock>();
  auto brush = robot::MakeMotor(0, Limits("main_brush_motor"), Group(), clock);
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(0, brush->Check(MainBrush(1000, 900)));
    clock->Advance(std::chrono::seconds(20));
  }
}

TEST(Motors, OverloadSettingsOutOfRangeFallBackToTheDefaults)
{
  for (auto [ring, look_back] : {std::pair{0, 2}, std::pair{3, 3}, std::pair{3, 0}}) {
    SCOPED_TRACE(ring);
    auto clock = std::make_shared<test_support::ManualClock>();
    robot::MotorGroupSettings settings = Group();
    settings.main_brush.ring_size = ring;
    settings.main_brush.look_back = look_back;
    auto brush = robot::MakeMotor(0, Limits("main_brush_motor"), settings, clock);
    EXPECT_EQ(0, brush->Check(MainBrush(1000, 900)));
    EXPECT_EQ(0, brush->Check(MainBrush(1000, 900)));
    EXPECT_EQ(kCancel, brush->Check(MainBrush(1000, 900)));
  }
}

TEST(Motors, EveryErrorOfTheMonitorHasItsOwnCode)
{
  const std::vector<int> codes = {
    robot::kErrorRobotInfoDeserialize, robot::kErrorCancelAllInLift,
    robot::kErrorTriggerStationTask, robot::kErrorBumperUnlock, robot::kErrorWrongEventSource,
    robot::kErrorEventNotAllowed, robot::kErrorSpeakCall, robot::kErrorHandleEvent,
    robot::kErrorEmergencyStop, robot::kErrorSleepManagerCall, robot::kErrorSleepManagerRefused,
    robot::kErrorCallDoTask, robot::kErrorProcterNotReset, robot::kErrorBadParameterText,
    robot::kErrorCloudLockWheel, robot::kErrorMotorOpenCircuit, robot::kErrorMotorOverload,
    robot::kErrorMotorBlock, robot::kErrorMainBrushCancelTask,
    robot::kErrorMainBrushOverloadSettings,
  };
  EXPECT_EQ(codes.size(), std::set<int>(codes.begin(), codes.end()).size());
}

TEST(Motors, OnlySixPositionsHaveAMotor)
{
  for (size_t position = 0; position < robot::kMotorPositions; ++position) {
    EXPECT_NE(nullptr, robot::MakeMotor(position, Limits("m"), Group(), nullptr));
  }
  EXPECT_EQ(nullptr, robot::MakeMotor(6, Limits("m"), Group(), nullptr));
}

}  // namespace
