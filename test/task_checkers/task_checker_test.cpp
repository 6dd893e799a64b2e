// The task checkers on a driven clock, fed through the task center's subscription wrappers:
// each kind as a table of what it reads and what it reports.
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <rclcpp/rclcpp.hpp>

#include "common_util/outside_values.h"
#include "support/clock/manual_clock.h"
#include "support/ros/log_capture.h"
#include "support/task_center/setting_changes.h"
#include "task_center/param_manager.h"
#include "task_center/task/task_checker.h"
#include "task_center/task_center_holders.h"
#include "task_center/topic_sub_manager.h"

namespace task_checkers_test
{
namespace
{

using namespace std::chrono_literals;
using task_center::ActuatorRequest;
using task_center::TopicSubManager;

TopicSubManager & Subs() {return *TopicSubManager::GetInstance();}

template<typename Msg, typename Wrapper>
void Feed(Wrapper * wrapper, const Msg & msg)
{
  wrapper->subCallBack(std::make_shared<Msg>(msg));
}

// A reading as the robot monitor sends it: stamped. A message without a stamp is no reading.
template<typename Msg>
Msg Stamped(Msg msg)
{
  msg.header.stamp.sec = 1;
  return msg;
}

void LevelZero(bool emergency, int32_t dirty_water = 0)
{
  velkaron_protocol::msg::RobotInfoLevelZero msg;
  msg.emergency_stop = emergency;
  msg.dirty_water_can = dirty_water;
  Feed(Subs().topic_sub_robot_info_level_zero, msg);
}

class CheckerTest : public ::testing::Test
{
protected:
  void SetUp() override
  {
    LevelZero(false);
    Subs().topic_sub_track_location->SetClock(clock_);
  }
  void TearDown() override
  {
    Subs().topic_sub_track_location->SetClock(nullptr);
    LevelZero(false);
    Feed(Subs().topic_sub_procter_inplace, velkaron_protocol::msg::ProcterInplace());
    Feed(Subs().topic_sub_procter_limit, velkaron_protocol::msg::ProcterLimit());
    Feed(Subs().topic_sub_robot_motor_datas, velkaron_protocol::msg::RobotMotorDatas());
    Feed(Subs().topic_sub_fan_pressure, velkaron_protocol::msg::FanPressure());
    Feed(Subs().topic_sub_location_status,
      velkaron_localization_ros_msgs::msg::LocalizationStatus());
  }

  template<typename Checker>
  std::shared_ptr<Checker> Driven(std::shared_ptr<Checker> checker)
  {
    checker->SetClock(clock_);
    return checker;
  }

  // Checks at the start, after exactly `hold` and once more 1 ms later; how often `text` was
  // reported after each of the three.
  std::vector<size_t> RunHold(task_center::TaskChecker & checker, std::chrono::seconds hold,
    const std::string & text)
  {
    velkaron_test::LogCapture log;
    std::vector<size_t> counts;
    checker.Check();
    counts.push_back(log.Count(text));
    clock_->Advance(hold);
    checker.Check();
    counts.push_back(log.Count(text));
    clock_->Advance(1ms);
    checker.Check();
    counts.push_back(log.Count(text));
    return counts;
  }

  std::shared_ptr<test_support::ManualClock> clock_ = std::make_shared<test_support::ManualClock>();
};

const std::vector<size_t> kFiresAfterTheHold{0, 0, 1};
const std::vector<size_t> kNeverFires{0, 0, 0};

// ---- localization ----

TEST_F(CheckerTest, ScoreLossIsRaisedOnceAndItsRecoveryLogged)
{
  const std::string lost = "ErrorCode: 100500103, location score lost in task";
  auto checker = Driven(std::make_shared<task_center::LocationScoreChecker>());
  EXPECT_EQ(200, checker->period_ms_);
  velkaron_test::LogCapture log;
  Feed(Subs().topic_sub_track_location, velkaron_protocol::msg::TrackingLocalization());
  checker->Check();
  clock_->Advance(2s);
  checker->Check();  // exactly the threshold: nothing
  EXPECT_EQ(0u, log.Count(lost));
  clock_->Advance(1s);
  checker->Check();
  clock_->Advance(5s);
  checker->Check();
  EXPECT_EQ(1u, log.Count(lost));
  Feed(Subs().topic_sub_track_location, velkaron_protocol::msg::TrackingLocalization());
  checker->Check();
  EXPECT_EQ(1u, log.Count("location score lost recovery"));
  clock_->Advance(3s);
  checker->Check();
  EXPECT_EQ(2u, log.Count(lost));
}

// A checker made after the scores stopped (the next zone's) counts the loss from the last
// score's arrival, not from its own first check.
TEST_F(CheckerTest, ScoreLossCountsFromTheLastScoresArrival)
{
  const std::string lost = "ErrorCode: 100500103, location score lost in task";
  velkaron_test::LogCapture log;
  Feed(Subs().topic_sub_track_location, velkaron_protocol::msg::TrackingLocalization());
  clock_->Advance(3s);
  auto checker = Driven(std::make_shared<task_center::LocationScoreChecker>());
  checker->Check();
  EXPECT_EQ(1u, log.Count(lost));
  Feed(Subs().topic_sub_track_location, velkaron_protocol::msg::TrackingLocalization());
  clock_->Advance(1s);
  auto next = Driven(std::make_shared<task_center::LocationScoreChecker>());
  next->Check();
  EXPECT_EQ(1u, log.Count(lost));
}

TEST_F(CheckerTest, LocalizationLostIsRaisedOncePerLoss)
{
  const std::string lost = "ErrorCode: 100500150, localization status lost when task exec";
  task_center::LocationStatusChecker checker;
  velkaron_test::LogCapture log;
  velkaron_localization_ros_msgs::msg::LocalizationStatus status;
  status.status = 3;
  Feed(Subs().topic_sub_location_status, status);
  for (int i = 0; i < 5; ++i) {
    checker.Check();
  }
  EXPECT_EQ(1u, log.Count(lost));
  status.status = 1;
  Feed(Subs().topic_sub_location_status, status);
  checker.Check();
  EXPECT_EQ(1u, log.Count("location status lost recovery"));
  status.status = 3;
  Feed(Subs().topic_sub_location_status, status);
  checker.Check();
  EXPECT_EQ(2u, log.Count(lost));
}

// ---- actuators in place ----

struct InplaceCase
{
  const char * name;
  double age_sec;
  int vacuum;
  int mop;
  int32_t dust_box;
  int32_t roll_mop;
  int32_t squeegee;
  int32_t filter;
  const char * reported;  // "" for nothing
};

void PrintTo(const InplaceCase & c, std::ostream * os) {*os << c.name;}

class InplaceTable : public CheckerTest, public ::testing::WithParamInterface<InplaceCase> {};

TEST_P(InplaceTable, ReportsAtEveryRunWhileItsConditionHolds)
{
  const InplaceCase & c = GetParam();
  task_center::ActionZone zone;
  zone.set_vacuum(static_cast<task_center::EnumCleanType>(c.vacuum));
  zone.set_mop(static_cast<task_center::EnumCleanType>(c.mop));
  task_center::ProcterInplaceChecker checker(zone);
  EXPECT_EQ(1000, checker.period_ms_);
  velkaron_protocol::msg::ProcterInplace inplace;
  inplace.header.stamp = rclcpp::Clock().now() - rclcpp::Duration::from_seconds(c.age_sec);
  inplace.dust_box = c.dust_box;
  inplace.roll_mop = c.roll_mop;
  inplace.squeegee = c.squeegee;
  inplace.filter = c.filter;
  Feed(Subs().topic_sub_procter_inplace, inplace);
  velkaron_test::LogCapture log;
  checker.Check();
  checker.Check();
  if (std::string(c.reported).empty()) {
    EXPECT_EQ(0u, log.Count("ErrorCode:"));
  } else {
    EXPECT_EQ(2u, log.Count(c.reported));
  }
}

INSTANTIATE_TEST_SUITE_P(
  Table, InplaceTable,
  ::testing::Values(
    InplaceCase{"AllInPlace", 0.0, 1, 1, 1, 1, 1, 1, ""},
    InplaceCase{"BetweenValidAndLost", 3.0, 1, 1, 0, 0, 0, 0, ""},
    InplaceCase{"Lost", 6.0, 1, 1, 1, 1, 1, 1,
      "ErrorCode: 100500153, last procter inplace data is too old"},
    InplaceCase{"DustBoxMissingOnlyItCounts", 0.0, 1, 0, 0, 0, 0, 0,
      "ErrorCode: 100500152, procter inplace data error, dust_box is no in place"},
    InplaceCase{"SqueegeeMissing", 0.0, 0, 1, 0, 1, 0, 1,
      "ErrorCode: 100500152, procter inplace data error, roll_mop or squeegee or filter"},
    InplaceCase{"NotDetectedCountsAsInPlace", 0.0, 1, 1, -1, -1, -1, -1, ""},
    InplaceCase{"NothingAskedNothingChecked", 0.0, 0, 0, 0, 0, 0, 0, ""},
    // A reading stamped a day ahead of the clock is no reading yet: kept as fresh, it would be
    // judged for a day after the readings stopped, and never be taken for lost.
    InplaceCase{"StampedADayAhead", -86400.0, 1, 1, 1, 1, 1, 1, "ErrorCode:"}),
  [](const ::testing::TestParamInfo<InplaceCase> & info) {return info.param.name;});

// ---- lift positions ----

struct PlaceCase
{
  const char * name;
  int32_t swp_lift;
  int32_t mop_lift;
  int32_t squeegee_lift;
  bool in_call;
  velkaron_protocol::msg::ProcterInplace inplace;
  velkaron_protocol::msg::ProcterLimit limit;
  const char * text;
  std::vector<size_t> counts;
};

void PrintTo(const PlaceCase & c, std::ostream * os) {*os << c.name;}

velkaron_protocol::msg::ProcterInplace Inplace(int32_t roll_mop, int32_t squeegee)
{
  velkaron_protocol::msg::ProcterInplace msg;
  msg.roll_mop = roll_mop;
  msg.squeegee = squeegee;
  return msg;
}

velkaron_protocol::msg::ProcterLimit Limit(int32_t swp, int32_t mop, int32_t squeegee)
{
  velkaron_protocol::msg::ProcterLimit msg;
  msg.main_swp_rod = swp;
  msg.roll_mop_rod = mop;
  msg.squeegee_rod = squeegee;
  return Stamped(msg);
}

class PlaceTable : public CheckerTest, public ::testing::WithParamInterface<PlaceCase> {};

TEST_P(PlaceTable, FiresOnlyAfterMoreThanTheHoldTime)
{
  const PlaceCase & c = GetParam();
  ActuatorRequest request;
  std::mutex mutex;
  bool in_call = c.in_call;
  request.swp_lift.cmd = c.swp_lift;
  request.mop_lift.cmd = c.mop_lift;
  request.squeegee_lift.cmd = c.squeegee_lift;
  auto checker = Driven(std::make_shared<task_center::ProcterPlaceChecker>(
      request, mutex, in_call));
  EXPECT_EQ(7u, checker->rules_.size());
  Feed(Subs().topic_sub_procter_inplace, c.inplace);
  Feed(Subs().topic_sub_procter_limit, c.limit);
  EXPECT_EQ(c.counts, RunHold(*checker, 2s, std::string("ErrorCode: 100500154, ") + c.text));
}

INSTANTIATE_TEST_SUITE_P(
  Table, PlaceTable,
  ::testing::Values(
    PlaceCase{"AllLiftsWhereCommanded", 0, 0, 0, false, Inplace(1, 1), Limit(0, 0, 0),
      "", kNeverFires},
    PlaceCase{"BrushLiftDown", 0, 0, 0, false, Inplace(1, 1), Limit(1, 0, 0),
      "swp place not corrent", kFiresAfterTheHold},
    PlaceCase{"BrushLiftUpWhenCommandedDown", 1, 0, 0, false, Inplace(1, 1), Limit(0, 0, 0),
      "swp place not corrent", kFiresAfterTheHold},
    PlaceCase{"MopLiftWrong", 0, 1, 0, false, Inplace(1, 0), Limit(1, 0, 0),
      "roll mop place not corrent", kFiresAfterTheHold},
    PlaceCase{"MopNotDetected", 0, 0, 0, false, Inplace(-1, -1), Limit(0, 1, 1),
      "roll mop place not corrent", kNeverFires},
    PlaceCase{"SqueegeeCommandTwoExpectsFour", 0, 0, 2, false, Inplace(0, 1), Limit(0, 0, 3),
      "squeegee place not corrent", kFiresAfterTheHold},
    PlaceCase{"SqueegeeAtFour", 0, 0, 2, false, Inplace(0, 1), Limit(0, 0, 4),
      "squeegee place not corrent", kNeverFires},
    PlaceCase{"ActuatorCallUnderWay", 0, 0, 0, true, Inplace(1, 1), Limit(1, 1, 1),
      "place not corrent", kNeverFires},
    // Before the first rod positions the subscription holds a message made by nobody, every rod
    // reset: no reading, though the brush is commanded down.
    PlaceCase{"NoRodPositionEverReceived", 1, 0, 0, false, Inplace(1, 1),
      velkaron_protocol::msg::ProcterLimit(), "swp place not corrent", kNeverFires}),
  [](const ::testing::TestParamInfo<PlaceCase> & info) {return info.param.name;});

TEST_F(CheckerTest, OwnStorageCommandsEveryLiftUp)
{
  auto checker = Driven(std::make_shared<task_center::ProcterPlaceChecker>());
  Feed(Subs().topic_sub_procter_inplace, Inplace(0, 0));
  Feed(Subs().topic_sub_procter_limit, Limit(2, 0, 0));
  EXPECT_EQ(kFiresAfterTheHold, RunHold(*checker, 2s, "swp place not corrent"));
}

TEST_F(CheckerTest, EmergencyStopSuspendsTheRulesAndRestartsTheirTiming)
{
  auto checker = Driven(std::make_shared<task_center::ProcterPlaceChecker>());
  Feed(Subs().topic_sub_procter_limit, Limit(1, 0, 0));
  velkaron_test::LogCapture log;
  checker->Check();
  clock_->Advance(1s);
  LevelZero(true);
  for (int i = 0; i < 5; ++i) {
    checker->Check();
    clock_->Advance(1s);
  }
  EXPECT_EQ(0u, log.Count("swp place not corrent"));
  LevelZero(false);
  checker->Check();  // the end of the stop: timing starts over
  clock_->Advance(2s);
  checker->Check();
  EXPECT_EQ(0u, log.Count("swp place not corrent"));
  clock_->Advance(1ms);
  checker->Check();
  EXPECT_EQ(1u, log.Count("swp place not corrent"));
}

TEST_F(CheckerTest, LastingPlaceFaultIsReportedOncePerHold)
{
  auto checker = Driven(std::make_shared<task_center::ProcterPlaceChecker>());
  Feed(Subs().topic_sub_procter_limit, Limit(1, 0, 0));
  velkaron_test::LogCapture log;
  for (int i = 0; i < 10; ++i) {
    checker->Check();
    clock_->Advance(1s);
  }
  // Timed from 0, fired at 3, timed from 4, fired at 7.
  EXPECT_EQ(2u, log.Count("swp place not corrent"));
}

// ---- dirty-water tank ----

TEST_F(CheckerTest, FullDirtyTankIsReportedAtEveryRun)
{
  task_center::DirtyTankFillChecker checker;
  velkaron_test::LogCapture log;
  LevelZero(false, 99);
  checker.Check();
  EXPECT_EQ(0u, log.Count("ErrorCode:"));
  LevelZero(false, 100);
  checker.Check();
  checker.Check();
  EXPECT_EQ(2u, log.Count("ErrorCode: 100500155, dirty clean fill when clean"));
}

// ---- motor currents ----

struct CurrentCase
{
  const char * name;
  std::function<void(ActuatorRequest &)> command;
  std::function<void(velkaron_protocol::msg::RobotMotorDatas &)> motors;
  int hold_sec;
  const char * text;
  std::vector<size_t> counts;
};

void PrintTo(const CurrentCase & c, std::ostream * os) {*os << c.name;}

class CurrentTable : public CheckerTest, public ::testing::WithParamInterface<CurrentCase> {};

TEST_P(CurrentTable, LowCurrentOfACommandedMotorFiresAfterItsHold)
{
  const CurrentCase & c = GetParam();
  ActuatorRequest request;
  std::mutex mutex;
  bool in_call = false;
  c.command(request);
  auto checker = Driven(std::make_shared<task_center::CurrentChecker>(request, mutex, in_call));
  ASSERT_EQ(4u, checker->rules_.size());
  velkaron_protocol::msg::RobotMotorDatas motors;
  motors.suction_fan_motor.motor_current = 5000;
  motors.main_brush_motor.motor_current = 5000;
  motors.main_brush_motor2.motor_current = 5000;
  motors.roller_motor.motor_current = 5000;
  motors = Stamped(motors);
  c.motors(motors);
  Feed(Subs().topic_sub_robot_motor_datas, motors);
  EXPECT_EQ(c.counts,
    RunHold(*checker, std::chrono::seconds(c.hold_sec), std::string("ErrorCode: 100500158, ") +
    c.text));
}

using Motors = velkaron_protocol::msg::RobotMotorDatas;

INSTANTIATE_TEST_SUITE_P(
  Table, CurrentTable,
  ::testing::Values(
    CurrentCase{"SqueegeeFanLow", [](ActuatorRequest & r) {r.squeegee_fan.cmd = 1;},
      [](Motors & m) {m.suction_fan_motor.motor_current = 1999;}, 3,
      "squeegee fan current not normal", kFiresAfterTheHold},
    CurrentCase{"SqueegeeFanAtTheLimit", [](ActuatorRequest & r) {r.squeegee_fan.cmd = 1;},
      [](Motors & m) {m.suction_fan_motor.motor_current = 2000;}, 3,
      "squeegee fan current not normal", kNeverFires},
    CurrentCase{"NegativeReadsAsHuge", [](ActuatorRequest & r) {r.squeegee_fan.cmd = 1;},
      [](Motors & m) {m.suction_fan_motor.motor_current = -1;}, 3,
      "squeegee fan current not normal", kNeverFires},
    CurrentCase{"FanOff", [](ActuatorRequest &) {},
      [](Motors & m) {m.suction_fan_motor.motor_current = 0;}, 3,
      "squeegee fan current not normal", kNeverFires},
    CurrentCase{"SecondBrushMotorLow", [](ActuatorRequest & r) {r.main_swp.cmd = 1;},
      [](Motors & m) {m.main_brush_motor2.motor_current = 99;}, 5,
      "main swp fan motor2 current not normal", kFiresAfterTheHold},
    CurrentCase{"RollerLow", [](ActuatorRequest & r) {r.roll_mop.cmd = 3;},
      [](Motors & m) {m.roller_motor.motor_current = 10;}, 3,
      "roller current not normal", kFiresAfterTheHold},
    // Before the first motor readings the subscription holds a message made by nobody, every
    // current 0: no reading, though the fan is commanded on.
    CurrentCase{"NoMotorReadingEverReceived", [](ActuatorRequest & r) {r.squeegee_fan.cmd = 1;},
      [](Motors & m) {m = Motors();}, 3, "squeegee fan current not normal", kNeverFires}),
  [](const ::testing::TestParamInfo<CurrentCase> & info) {return info.param.name;});

// ---- fan pressure ----

struct FanCase
{
  const char * name;
  int32_t fan_cmd;
  int32_t pressure;
  std::vector<size_t> low;
  std::vector<size_t> high;
};

void PrintTo(const FanCase & c, std::ostream * os) {*os << c.name;}

class FanTable : public CheckerTest, public ::testing::WithParamInterface<FanCase> {};

TEST_P(FanTable, PressureOutOfItsLimitsWhileTheFanRuns)
{
  const FanCase & c = GetParam();
  ActuatorRequest request;
  std::mutex mutex;
  request.squeegee_fan.cmd = c.fan_cmd;
  velkaron_protocol::msg::FanPressure pressure;
  pressure.fan_pressure = c.pressure;
  Feed(Subs().topic_sub_fan_pressure, Stamped(pressure));
  auto low = Driven(std::make_shared<task_center::FanPressureLowChecker>(request, mutex));
  EXPECT_EQ(c.low, RunHold(*low, 3s, "ErrorCode: 100500159, fan pressure too low"));
  auto high = Driven(std::make_shared<task_center::FanPressureHighChecker>(request, mutex));
  EXPECT_EQ(c.high, RunHold(*high, 3s, "ErrorCode: 100500160, fan pressure too high"));
}

INSTANTIATE_TEST_SUITE_P(
  Table, FanTable,
  ::testing::Values(
    FanCase{"FanOffLow", 0, 0, kNeverFires, kNeverFires},
    FanCase{"FanOffHigh", 0, 99999, kNeverFires, kNeverFires},
    FanCase{"Low", 1, 999, kFiresAfterTheHold, kNeverFires},
    FanCase{"Normal", 1, 2000, kNeverFires, kNeverFires},
    FanCase{"High", 1, 4001, kNeverFires, kFiresAfterTheHold}),
  [](const ::testing::TestParamInfo<FanCase> & info) {return info.param.name;});

// Before the robot monitor has sent any fan pressure (the base marks its sensor absent or failed,
// so there is none to send) the subscription holds a message made by nobody: no stamp, a
// pressure of 0. That is no reading, and a running fan must not be judged "too low" by it.
TEST_F(CheckerTest, NoPressureEverReceivedIsNotJudgedTooLow)
{
  ActuatorRequest request;
  std::mutex mutex;
  request.squeegee_fan.cmd = 1;
  Feed(Subs().topic_sub_fan_pressure, velkaron_protocol::msg::FanPressure());
  auto low = Driven(std::make_shared<task_center::FanPressureLowChecker>(request, mutex));
  EXPECT_EQ(kNeverFires, RunHold(*low, 3s, "ErrorCode: 100500159, fan pressure too low"))
    << "a fan pressure never received was judged as a pressure of 0";
}

// The longest judge duration the record accepts (a day; longer ones refuse the start) holds the
// fan's low pressure for that long: turned into nanoseconds it must not overflow into a span that
// raises the error at the second check, 3 s after it began.
TEST_F(CheckerTest, AJudgeDurationMeantAsNeverDoesNotFireAtTheNextCheck)
{
  velkaron_test::SettingChanges settings;
  settings.Use(std::make_shared<task_center::ParamManager>(nullptr));
  settings.Set(&task_center::ParamManager::fan_pressure_judge_duration, kJudgeSecondsRange.most);
  settings.Set(&task_center::ParamManager::fan_pressure_low_threshold, 1000);
  settings.Set(&task_center::ParamManager::fan_pressure_high_threshold, 4000);
  ActuatorRequest request;
  std::mutex mutex;
  request.squeegee_fan.cmd = 1;
  velkaron_protocol::msg::FanPressure pressure;
  pressure.fan_pressure = 999;
  Feed(Subs().topic_sub_fan_pressure, Stamped(pressure));
  auto low = Driven(std::make_shared<task_center::FanPressureLowChecker>(request, mutex));
  EXPECT_EQ(kNeverFires, RunHold(*low, 3s, "ErrorCode: 100500159, fan pressure too low"));
}

}  // namespace
}  // namespace task_checkers_test
