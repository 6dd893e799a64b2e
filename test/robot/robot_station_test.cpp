// The robot data pass: status flags, their events, the power button and the automatic station
// visits against a scripted "do_task" server.
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <lifecycle_msgs/msg/state.hpp>
#include <velkaron_protocol/msg/exception_handle.hpp>

#include "robot/task_center.pb.h"
#include "task_center/client_manager.h"
#include "task_center/param_manager.h"
#include "task_center/task_center.h"
#include "task_center/task_center_holders.h"
#include "waste_manager/waste_manager.h"
#include "robot_fixture.h"
#include "support/process_state_changes.h"
#include "support/ros/topic_recorder.h"
#include "support/task_center/task_records.h"

namespace
{

using robot_test::RobotNodeTest;
using namespace std::chrono_literals;

// Flat copy of one recorded "do_task" request, so that a test can compare the whole ordered list
// of requests in a single EXPECT_EQ.
struct Visit
{
  int32_t model;
  int32_t cmd;
  int32_t tag;  // supply tag; -1 for the station-description payload
};

// std::vector's equality, and so EXPECT_EQ on a visit list, rests on this operator. A field added
// to Visit but not compared here would let differing visits pass as equal.
bool operator==(const Visit & a, const Visit & b)
{
  return a.model == b.model && a.cmd == b.cmd && a.tag == b.tag;
}

// gtest finds this operator by argument-dependent lookup and prints readable visits when an
// expectation fails, in place of raw bytes.
std::ostream & operator<<(std::ostream & out, const Visit & v)
{
  return out << "(" << v.model << ", " << v.cmd << ", tag " << v.tag << ")";
}

// Every event of the pass is spoken with its id.
std::vector<rclcpp::Parameter> EventTexts()
{
  // A larger number is less important, so at 1000 the state speech ranks behind every event below.
  std::vector<rclcpp::Parameter> p = {rclcpp::Parameter("in_no_status_priority", int64_t{1000})};
  const std::pair<const char *, const char *> strategies[] = {
    {"in_emergency_stop_pressed", "10016"}, {"in_emergency_stop_released", "10017"},
    {"in_collision_bar_triggered", "10018"}, {"in_charging_status", "10019"},
    {"in_low_battery", "10020"}, {"insufficient_clean_water", "10021"},
    {"full_dirty_water", "10022"}, {"full_dust_box", "10023"},
  };
  for (const auto & [name, text] : strategies) {
    // All eight events share priority 10. An equally important speech may replace the current one,
    // so no event is held back by the one spoken before it.
    p.emplace_back(std::string(name) + "_priority", int64_t{10});
    p.emplace_back(std::string(name) + "_speak_content", std::string(text));
  }
  return p;
}

class RobotStation : public RobotNodeTest
{
protected:
  // The extra parameters follow the event texts. The robot starts out working, so a test about
  // another state calls SetFsm after Start.
  void Start(std::vector<rclcpp::Parameter> extra = {})
  {
    std::vector<rclcpp::Parameter> p = EventTexts();
    p.insert(p.end(), extra.begin(), extra.end());
    StartRobot(p);
    SetFsm(task_center::FSM_WORKING, task_center::FSM_SUB_STATUS_CRON);
  }

  // Delivers one report and runs the data pass directly instead of waiting for a timer. A failed
  // ASSERT leaves only this helper, not the calling test, and the pass is then not run.
  void Pass(const robot::RobotInfo & info)
  {
    ASSERT_EQ(0, Send(info));
    robot_->HandleRobotData();
  }

  // Rebuilds the visits from the requests the scripted server has recorded. The list is
  // cumulative: a test that expects two visits sees the first one again at the front.
  std::vector<Visit> Visits() const
  {
    std::vector<Visit> visits;
    for (const auto & request : do_task_->Requests()) {
      // Copying by iterator range keeps zero bytes, which a serialized protobuf message may
      // contain.
      const std::string bytes(request.biz_data.begin(), request.biz_data.end());
      Visit v{request.model, request.cmd, -1};
      // Only model 10 carries a supply tag. Requests of other models keep tag -1 and must have an
      // empty payload, which is checked here for every test that reads the visits.
      if (request.model == 10) {
        task_center::SupplyTagMessage tag;
        EXPECT_TRUE(tag.ParseFromString(bytes));
        v.tag = tag.tag();
      } else {
        EXPECT_TRUE(bytes.empty());  // an empty station description
      }
      visits.push_back(v);
    }
    return visits;
  }

  // The refusal stays in force until the test sets another answer, so each visit requested in
  // between is turned down.
  void Refuse()
  {
    DoTask::Response refused;
    refused.code = 20001;
    refused.message = "it's has triggered StationTask!";
    do_task_->Answer(refused);
  }
};

robot::RobotInfo Battery(int32_t ratio, int32_t charge = 2)
{
  robot::RobotInfo info;
  robot_test::SetBattery(info, ratio, charge);
  return info;
}

TEST_F(RobotStation, NothingHappensBeforeTheFirstSensorData)
{
  Start();
  robot::RobotInfo report;
  // The button is reported as pressed, but the message has no sensor data, so the pass must
  // neither set the flag nor speak.
  report.mutable_clean_robot_report()->set_emergency_btn(cleaning_component::EmergencyStop);
  Pass(report);
  EXPECT_FALSE(robot_->EmergencyStopPressed());
  EXPECT_TRUE(Spoken().empty());
}

TEST_F(RobotStation, LowBatteryAsksForOneSupplyVisit)
{
  Start();
  Pass(Battery(9));
  // The drop from 9 to 8 is a new level and is spoken again, while the accepted visit is still
  // marked as triggered and is not requested twice.
  Pass(Battery(8));
  EXPECT_EQ((std::vector<Visit>{{10, 103, task_center::SUPPLY_ALL}}), Visits());
  EXPECT_TRUE(robot_->GetStationFlags().supply_triggered);
  EXPECT_EQ((std::vector<std::string>{"10020", "10020"}), Spoken());  // at each new level
  EXPECT_TRUE(robot_->CurrentStrategyState().low_battery);

  Pass(Battery(50));  // the need is gone
  EXPECT_FALSE(robot_->GetStationFlags().supply_triggered);
  EXPECT_FALSE(robot_->CurrentStrategyState().low_battery);
  EXPECT_EQ(50, robot_->Levels().battery);
}

TEST_F(RobotStation, ARefusedVisitIsAskedForAgainAfter120Seconds)
{
  Start();
  Refuse();
  Pass(Battery(9));
  // The flag stays false after a refusal, so it is the waiting time and not the flag that holds
  // back this second request.
  Pass(Battery(9));
  EXPECT_EQ(1u, Visits().size());
  EXPECT_FALSE(robot_->GetStationFlags().supply_triggered);
  // The limit is exclusive: at exactly 120 s nothing is sent, and one second later the request
  // goes out.
  clock_->Advance(120s);
  Pass(Battery(9));
  EXPECT_EQ(1u, Visits().size());
  clock_->Advance(1s);
  // The accepting answer must be in place before the pass, because the request is sent during it.
  do_task_->Answer(DoTask::Response());
  Pass(Battery(9));
  EXPECT_EQ(2u, Visits().size());
  EXPECT_TRUE(robot_->GetStationFlags().supply_triggered);
}

TEST_F(RobotStation, LowBatteryWhileChargingOrInTheStationAsksForNothing)
{
  Start();
  Pass(Battery(50, bottom_internal::NotCharging));
  // At 5 the low-battery state is set, yet charging suppresses both the speech 10020 and the
  // visit. Only the change to charging, 10019, is spoken.
  Pass(Battery(5, bottom_internal::Charging));
  EXPECT_TRUE(robot_->CurrentStrategyState().charging);
  EXPECT_TRUE(robot_->CurrentStrategyState().low_battery);
  SetFsm(task_center::FSM_STATION, task_center::FSM_SUB_STATUS_SUPPLYING);
  Pass(Battery(4, bottom_internal::NotCharging));
  EXPECT_FALSE(robot_->CurrentStrategyState().charging);
  EXPECT_TRUE(Visits().empty());
  EXPECT_EQ((std::vector<std::string>{"10019"}), Spoken());
}

TEST_F(RobotStation, ShortWaterAsksForAPowerOutVisitAfterTheSupplyVisit)
{
  Start();
  robot::RobotInfo info = Battery(9);
  // One reading carries two values: the low byte 0x05 is the clean-water level 5 and the high byte
  // 0x0A is the water volume 10.
  robot_test::SetReading(info.mutable_sensor_data()->mutable_clean_water_can(), 0x0A05);
  Pass(info);
  EXPECT_EQ((std::vector<Visit>{{10, 103, task_center::SUPPLY_ALL}}), Visits());
  EXPECT_EQ(5, robot_->Levels().clean_water);
  EXPECT_EQ(10, robot_->WaterVolume());
  // Both needs exist from the first pass, but only one visit is requested then. Once the wait is
  // over the supply visit is already triggered, so the power-out visit gets its turn.
  clock_->Advance(121s);
  Pass(info);
  EXPECT_EQ((std::vector<Visit>{{10, 103, task_center::SUPPLY_ALL},
      {10, 103, task_center::SUPPLY_POWER_OUT}}), Visits());
  EXPECT_TRUE(robot_->GetStationFlags().power_out_triggered);
}

TEST_F(RobotStation, AFailedStationTaskIsRecoveredOnceDocked)
{
  Start();
  Refuse();
  Event(0, 10045);
  Pass(Battery(80));
  EXPECT_TRUE(Visits().empty());  // not docked yet
  Event(0, 10046);
  Pass(Battery(80));
  ASSERT_EQ(1u, Visits().size());
  EXPECT_EQ((Visit{200, 30003, -1}), Visits().back());
  // The recovery request was refused, so the error stays set and the next attempt, accepted after
  // the wait, clears it.
  EXPECT_TRUE(robot_->GetStationFlags().station_task_error);
  clock_->Advance(121s);
  do_task_->Answer(DoTask::Response());
  Pass(Battery(80));
  EXPECT_EQ(2u, Visits().size());
  EXPECT_FALSE(robot_->GetStationFlags().station_task_error);
}

TEST_F(RobotStation, EmergencyStopInALiftCancelsAllTasks)
{
  struct Case
  {
    int32_t sub_status;
    bool cancels;
  };
  const Case cases[] = {
    {task_center::FSM_TAKE_LIFT, true},
    {task_center::FSM_WAIT_LIFT_ASSIGN, false},
    {task_center::FSM_GO_WAIT_POINT, false},
  };
  for (const Case & c : cases) {
    SCOPED_TRACE(c.sub_status);
    Start();
    {
    // The inner block destroys the recorder, which was built on node_, before TearDown runs at the
    // end of the round.
    velkaron_test::TopicRecorder<velkaron_protocol::msg::ExceptionHandle> errors(
      node_, "exception_handle");
    SetFsm(task_center::FSM_LIFT, c.sub_status);
    robot::RobotInfo info = Battery(80);
    info.mutable_clean_robot_report()->set_emergency_btn(cleaning_component::EmergencyStop);
    Pass(info);
    // The exception is expected in all three lift states; only the cancelling request depends on
    // the sub-status.
    EXPECT_TRUE(errors.WaitForMessage([](const velkaron_protocol::msg::ExceptionHandle & m) {
        return m.error_code == robot::kErrorEmergencyStop;
      }));
    EXPECT_EQ(c.cancels ? 1u : 0u, Visits().size());
    if (c.cancels) {
      EXPECT_EQ((Visit{7, 506, -1}), Visits().front());
    }
    }
    // Each case needs a fresh node and an empty request list. The SetUp after the last case gives
    // gtest's own TearDown a fixture to take down.
    TearDown();
    SetUp();
  }
}

TEST_F(RobotStation, EmergencyAndBumperEventsFollowTheirChanges)
{
  Start({rclcpp::Parameter("station_task_switch", false)});
  robot::RobotInfo info = Battery(80);
  auto * report = info.mutable_clean_robot_report();
  // The first pair speaks 10016 and 10018 and its repeat nothing. The button's release is spoken
  // once, the bumper's not at all, and the bumper's return to 2 in the last pair gives the second
  // 10018.
  for (auto [button, bumper] : {std::pair{2, 2}, std::pair{2, 2}, std::pair{0, 0},
      std::pair{1, 1}, std::pair{1, 2}})
  {
    report->set_emergency_btn(static_cast<cleaning_component::EmergencyStatus>(button));
    report->set_bumper_status(static_cast<cleaning_component::BumperStatus>(bumper));
    Pass(info);
  }
  EXPECT_EQ((std::vector<std::string>{"10016", "10018", "10017", "10018"}), Spoken());
}

TEST_F(RobotStation, ThePowerButtonPowersOffOncePerPress)
{
  Start();
  robot::RobotInfo info = Battery(80);
  // Four of the six values are 1, but only two commands are expected: a button that stays pressed
  // does not send the command again.
  for (auto button : {1, 1, 0, 1, 2, 1}) {
    info.mutable_clean_robot_report()->set_power_btn(
      static_cast<cleaning_component::PowerButtonEnum>(button));
    Pass(info);
  }
  const auto commands = runner_->commands.Get();
  ASSERT_EQ(2u, commands.size());
  // Never waits for a password.
  EXPECT_EQ((std::vector<std::string>{"sudo", "-n", "shutdown", "-P", "now"}), commands.front());
}

TEST_F(RobotStation, AFullDustBoxIsAnnouncedOnceAndNeedsTheSwitchForAVisit)
{
  Start({rclcpp::Parameter("station_task_switch", false)});
  // With the threshold at 5 s, the 10 s of work below are enough for the reading of 95 to raise
  // the alarm.
  robot_->SetDustbinWorkTimeThreshold(5);
  robot::RobotInfo info = Battery(80);
  robot_test::SetReading(info.mutable_sensor_data()->mutable_dust_box(), 95);
  Pass(info);  // starts the work clock
  clock_->Advance(10s);
  Pass(info);  // 10 s of work
  EXPECT_EQ(10, robot_->DustBinWorkTime());
  Pass(info);
  Pass(info);
  EXPECT_TRUE(robot_->Levels().dust_box_alarm);
  EXPECT_EQ((std::vector<std::string>{"10023"}), Spoken());
  EXPECT_TRUE(Visits().empty());
  // The reading is still 95, so the alarm clearing here shows that a full reading alone does not
  // raise it without the work time.
  robot_->ResetDustBinWorkTime();
  Pass(info);
  EXPECT_FALSE(robot_->Levels().dust_box_alarm);
}

// The dust box's work-time threshold is a setting of the task center that the robot monitor
// goes by. Set between a cleanup and the next configuration of the task center, it reaches the
// task center's settings, and the robot monitor judges the dust box by it as well.
TEST_F(RobotStation, AWorkTimeThresholdSetBetweenACleanupAndTheNextConfigureReachesTheMonitor)
{
  // What the task center's configuration fills comes back as it was when the test ends.
  velkaron_test::ProcessStateChanges kept;
  kept.Keep(task_center::g_param_manager);
  kept.Keep(task_center::g_waste_manager);
  kept.Keep(task_center::g_client_manager);
  rclcpp::NodeOptions options;
  // The first threshold, 5 s, lies below the 10 s of work done later. A monitor still going by it
  // would raise the alarm, which is what lets the final expectations tell the two settings apart.
  options.parameter_overrides({
      rclcpp::Parameter("error_code_list", std::vector<int64_t>{100500057, 100500144}),
      rclcpp::Parameter("dustbin_work_time_threshold", int64_t{5})});
  auto center = std::make_shared<task_center::TaskCenter>(options,
    velkaron_test::MakeTaskRecords());
  task_center::SetTaskCenterInstance(center);
  ASSERT_EQ(lifecycle_msgs::msg::State::PRIMARY_STATE_INACTIVE, center->configure().id());
  // The monitor starts while the task center is configured with the old threshold, so the new one
  // has to reach it while it runs.
  Start({rclcpp::Parameter("station_task_switch", false)});
  // A lifecycle node can be configured only from the unconfigured state, so the cleanup has to
  // come before the second configure.
  ASSERT_EQ(lifecycle_msgs::msg::State::PRIMARY_STATE_UNCONFIGURED, center->cleanup().id());
  ASSERT_TRUE(center->set_parameter(
      rclcpp::Parameter("dustbin_work_time_threshold", int64_t{3600})).successful);
  ASSERT_EQ(lifecycle_msgs::msg::State::PRIMARY_STATE_INACTIVE, center->configure().id());
  ASSERT_EQ(3600, task_center::g_param_manager.Get()->dustbin_work_time_threshold);

  robot::RobotInfo info = Battery(80);
  robot_test::SetReading(info.mutable_sensor_data()->mutable_dust_box(), 95);
  Pass(info);  // starts the work clock
  clock_->Advance(10s);
  Pass(info);  // 10 s of work: far below the threshold now set
  Pass(info);
  ASSERT_EQ(10, robot_->DustBinWorkTime());

  EXPECT_FALSE(robot_->Levels().dust_box_alarm);
  EXPECT_TRUE(Spoken().empty());
  task_center::SetTaskCenterInstance(nullptr);
}

TEST_F(RobotStation, WorkTimeCountsEveryPartOfASecondOnce)
{
  Start();
  robot::RobotInfo info = Battery(80);
  robot_test::SetReading(info.mutable_sensor_data()->mutable_dust_box(), 10);
  Pass(info);  // starts the work clock
  // A timer that fires a little early each time: 20 passes 999 ms apart are 19.98 s of work.
  for (int i = 0; i < 20; ++i) {
    clock_->Advance(999ms);
    Pass(info);
  }
  // 20 × 0.999 s = 19.98 s, reported as 19 whole seconds. Cutting each pass down to whole seconds
  // would give 0.
  EXPECT_EQ(19, robot_->DustBinWorkTime());
  // Time outside work is not counted later.
  SetFsm(task_center::FSM_IDLE);
  clock_->Advance(30s);
  Pass(info);
  SetFsm(task_center::FSM_WORKING, task_center::FSM_SUB_STATUS_CRON);
  // The 1.02 s since the idle pass add one second: 19 + 1 = 20. The 0.98 s left over from before
  // the idle time are not carried across it, or the sum would be 21.
  clock_->Advance(1020ms);
  Pass(info);
  EXPECT_EQ(20, robot_->DustBinWorkTime());
}

TEST_F(RobotStation, TheMopWaterSumAddsEveryPass)
{
  Start();
  robot::RobotInfo info = Battery(80);
  robot_test::SetReading(info.mutable_sensor_data()->mutable_mop_water_speed(), 7);
  Pass(info);
  // The same unchanged reading is added again: 7 + 7 = 14.
  Pass(info);
  EXPECT_EQ(14, robot_->MopWaterSum());
}

}  // namespace

namespace
{

TEST_F(RobotStation, StationEventsAreHandledWhileAVisitRequestWaitsForItsAnswer)
{
  Start();
  // Answers must be held before the pass starts, or the request could be answered before the event
  // arrives.
  do_task_->HoldAnswers(DoTask::Response());
  // The pass blocks until its request is answered, so it needs a thread of its own while the test
  // sends the event.
  std::thread pass([this] {Pass(Battery(9));});
  ASSERT_TRUE(do_task_->WaitForRequests(1));
  // The task center reports a failed station task while the supply request is under way.
  Event(0, 10045);
  EXPECT_TRUE(robot_->GetStationFlags().station_task_error);
  // Release has to come before join, since the pass is still waiting for the held answer.
  do_task_->Release();
  pass.join();
  // The request was accepted before the failure was known: it does not count as triggered.
  EXPECT_FALSE(robot_->GetStationFlags().supply_triggered);
}

}  // namespace
