// The second-generation self-cleaning lines against the scripted station and "bottom_operate":
// line order, hot dry, charging and its switch-off, the dirty-tank threshold and pump overrun.
#include <condition_variable>
#include <map>
#include <set>

#include "station_fixture.h"
#include "task_center/task/second_final_self_sanitization_task.h"
#include "task_center/task/second_insert_self_sanitization_task.h"

namespace velkaron_test {
namespace {

using Request = BottomOperate::Request;
using task_center::StationStep;

bool IsChargeOff(const Request& r) {
  return r.operate_type == Request::OPERATE_CHARGE && r.charge_switch == 0;
}

class SecondLineTest : public StationTest {
 protected:
  void SetUp() override {
    StationTest::SetUp();
    // Short stages: every wait of the line in a few simulated seconds.
    settings_.Set(&task_center::ParamManager::heart_beat_sec, 1);
    settings_.Set(&task_center::ParamManager::patient_time_sec, 1);
    settings_.Set(&task_center::ParamManager::dust_box_empty_timeout_sec, 3);
    settings_.Set(&task_center::ParamManager::dry_time_sec, 3);
    settings_.Set(&task_center::ParamManager::warm_dry_time_sec, 3);
    settings_.Set(&task_center::ParamManager::ultra_clean_delay_time, 2);
    settings_.Set(&task_center::ParamManager::ultra_clean_over_water_uptake_time, 2);
    settings_.Set(&task_center::ParamManager::dirty_tank_empty_timeout_sec, 5);
    settings_.Set(&task_center::ParamManager::dirty_tank_pump_over_time, 3);
    settings_.Set(&task_center::ParamManager::clean_tank_need_timeout_sec, 3);
    settings_.Set(&task_center::ParamManager::wash_clean_once_time_sec, 4);
    settings_.Set(&task_center::ParamManager::wash_pause_once_time_sec, 2);
    robot_->levels.battery = 100;
    robot_->levels.clean_water = 100;
    robot_->levels.dirty_water = 0;
  }

  // The service call, with the charging switch-off held or failed as the test says.
  task_center::ActuatorWorker::Call GatedCall() {
    auto inner = Call();
    return [this, inner](const Request& request, BottomOperate::Response& response) {
      if (IsChargeOff(request)) {
        std::unique_lock<std::mutex> lock(gate_mutex_);
        off_calls_++;
        gate_changed_.notify_all();
        gate_changed_.wait(lock, [this] { return !hold_charge_off_; });
        if (fail_charge_off_) {
          response.result = BottomOperate::Response::RESULT_OK + 1;
          return true;
        }
      }
      return inner(request, response);
    };
  }

  bool ChargeOffHeld() {
    std::lock_guard<std::mutex> lock(gate_mutex_);
    return off_calls_ > 0;
  }

  // Runs the line until its charging switch-off hangs at the controller.
  bool RunUntilChargeOffHeld(const std::shared_ptr<task_center::StationTaskWithProcter>& task) {
    // Each tick's switches end before the clock moves on, but for the switch-off, which hangs.
    bool held = false;
    for (int i = 0; i < 2000 && !held; ++i) {
      const TrafficMark before = Mark();
      task->TimerRun();
      EXPECT_TRUE(WaitUntil([&] {
        return ChargeOffHeld() || task->WaitActuatorsIdle(std::chrono::milliseconds(1));
      }, std::chrono::seconds(10)));
      Settle(before);
      task->DoTask();
      clock_->Advance(std::chrono::seconds(1));
      held = ChargeOffHeld();
    }
    return held;
  }

  void ReleaseChargeOff() {
    std::lock_guard<std::mutex> lock(gate_mutex_);
    hold_charge_off_ = false;
    gate_changed_.notify_all();
  }

  // Supply types in the order of their first request.
  std::vector<int> FirstUse() {
    std::vector<int> order;
    for (const auto& r : station_->Requests("supplyMaterialRequest")) {
      const int type = Field(r.payload, "supply_type");
      if (std::find(order.begin(), order.end(), type) == order.end()) order.push_back(type);
    }
    return order;
  }

  static int IndexOf(const std::vector<int>& order, int type) {
    const auto it = std::find(order.begin(), order.end(), type);
    return it == order.end() ? -1 : static_cast<int>(it - order.begin());
  }

  std::mutex gate_mutex_;
  std::condition_variable gate_changed_;
  bool hold_charge_off_ = false;
  bool fail_charge_off_ = false;
  int off_calls_ = 0;
};

struct SecondLineCase {
  const char* name;
  bool final_line;
  bool charge_switch;        // the inserted line's
  std::vector<int> before;   // pairs (a, b): a is first used before b
  std::set<int> stopped;     // supply types that end with a stop request
  std::set<int> unstopped;   // supply types that run without one
  bool charges;              // the robot's charging is switched on and off
};

void PrintTo(const SecondLineCase& c, std::ostream* os) { *os << c.name; }

class SecondLineOrderTest : public SecondLineTest,
                            public ::testing::WithParamInterface<SecondLineCase> {};

TEST_P(SecondLineOrderTest, RunsItsStagesInOrderAndLeaves) {
  const auto& c = GetParam();
  robot_->levels.battery = 40;
  robot_->levels.clean_water = 50;  // the water supply runs to its time-out
  settings_.Set(&task_center::ParamManager::clean_tank_need_timeout_sec, 15);
  std::shared_ptr<task_center::StationTaskWithProcter> task;
  if (c.final_line) {
    task = std::make_shared<task_center::SecondFinalSelfSanitizationTask>("S1", 10, false, false,
                                                                          Context(), Call());
  } else {
    task = std::make_shared<task_center::SecondInsertSelfSanitizationTask>(
        "S1", 10, false, c.charge_switch, Context(), Call());
  }
  Start(task);
  int charging_ticks = 0;
  const auto status = Run(task, 3000, [&](int) {
    // Charged a while after charging began: the battery decides the end of charging.
    if (task->IsChargingOn() && ++charging_ticks == 10) {
      std::lock_guard<std::mutex> lock(robot_->levels_mutex);
      robot_->levels.battery = 95;
    }
  });
  ASSERT_EQ(status, TaskStatus::TASK_OVER);

  // Stay in until the last heartbeat, which says "going out".
  const auto dock = station_->Requests("dockState");
  ASSERT_GE(dock.size(), 2u);
  EXPECT_EQ(Field(dock.front().payload, "robot_desire"), 1);
  ASSERT_TRUE(WaitUntil([&] {
    return Field(station_->Requests("dockState").back().payload, "robot_desire") == 2;
  }));

  std::map<int, std::vector<int>> actions;
  WaitUntil([&] {
    actions.clear();
    for (const auto& r : station_->Requests("supplyMaterialRequest")) {
      actions[Field(r.payload, "supply_type")].push_back(Field(r.payload, "action"));
    }
    for (int t : c.stopped) {
      if (actions.count(t) == 0 || actions[t].back() != 4) return false;
    }
    return true;
  });
  std::set<int> seen;
  for (const auto& [type, list] : actions) seen.insert(type);
  std::set<int> expected = c.stopped;
  expected.insert(c.unstopped.begin(), c.unstopped.end());
  EXPECT_EQ(seen, expected);
  for (int t : c.stopped) {
    ASSERT_FALSE(actions[t].empty()) << t;
    EXPECT_EQ(actions[t].back(), 4) << t;
  }
  for (int t : c.unstopped) {
    for (int a : actions[t]) EXPECT_NE(a, 4) << t;
  }
  const auto order = FirstUse();
  for (size_t i = 0; i + 1 < c.before.size(); i += 2) {
    EXPECT_GE(IndexOf(order, c.before[i]), 0) << c.before[i];
    EXPECT_LT(IndexOf(order, c.before[i]), IndexOf(order, c.before[i + 1]))
        << c.before[i] << " before " << c.before[i + 1];
  }
  // The integrated station leaves the brushes and the mop lift alone.
  std::vector<int32_t> charge_switches;
  for (const auto& r : bottom_->Requests()) {
    if (r.operate_type == Request::OPERATE_CHARGE) charge_switches.push_back(r.charge_switch);
    if (r.operate_type == Request::OPERATE_PROCTER) {
      EXPECT_EQ(r.main_swp.cmd, 0);
      EXPECT_EQ(r.swp_lift.cmd, 0);
    }
  }
  EXPECT_EQ(charge_switches, c.charges ? std::vector<int32_t>({1, 0}) : std::vector<int32_t>{});
  EXPECT_FALSE(task->IsChargingOn());
  EXPECT_EQ(task->ActuatorErrorNum(), 0);
  // With the default threshold the tank stages end by time, without a blocking alarm.
  EXPECT_EQ(log_.Count("Dirty water can blocking"), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Lines, SecondLineOrderTest,
    ::testing::Values(
        SecondLineCase{"insert_with_charging", false, true,
                       {kDust, kSewage, kDust, kCleanPump, kDust, kRake, kRake, kWaterNoLimit,
                        kCleanPump, kWaterNoLimit, kWaterNoLimit, kCharging},
                       {kDust, kSewage, kCleanPump, kRake, kWaterNoLimit, kCharging}, {}, true},
        SecondLineCase{"insert_without_charging", false, false,
                       {kDust, kSewage, kDust, kRake, kCleanPump, kWaterNoLimit},
                       {kDust, kSewage, kCleanPump, kRake, kWaterNoLimit}, {}, false},
        SecondLineCase{"final_with_hot_dry", true, false,
                       {kDust, kSewage, kRake, kFan, kRake, kWire, kFan, kCharging, kWire,
                        kCharging, kCleanPump, kWaterNoLimit},
                       {kDust, kSewage, kCleanPump, kRake, kWire, kWaterNoLimit, kCharging}, {kFan},
                       true}),
    [](const auto& info) { return std::string(info.param.name); });

// The robot leaves only once its charging is off: the heartbeat waits for the switch-off.
TEST_F(SecondLineTest, InsertedLineEndsOnlyOnceChargingIsSwitchedOff) {
  robot_->levels.battery = 95;
  hold_charge_off_ = true;
  auto task = std::make_shared<task_center::SecondInsertSelfSanitizationTask>(
      "S1", 0, false, true, Context(), GatedCall());
  Start(task);
  ASSERT_TRUE(RunUntilChargeOffHeld(task)) << "charging never switched off";
  for (int i = 0; i < 30; ++i) {
    const TrafficMark before = Mark();
    task->TimerRun();
    Settle(before);
    task->DoTask();
    clock_->Advance(std::chrono::seconds(1));
  }
  EXPECT_EQ(task->GetTaskStatus(), TaskStatus::TASK_RUNNING);
  EXPECT_NE(task->GetStepStatus(StationStep::TASK_CHANGE), StationStep::FINISHED);
  EXPECT_EQ(Field(station_->Requests("dockState").back().payload, "robot_desire"), 1);
  ReleaseChargeOff();
  EXPECT_EQ(Run(task, 200), TaskStatus::TASK_OVER);
  EXPECT_FALSE(task->IsChargingOn());
  EXPECT_TRUE(WaitUntil([&] {
    return Field(station_->Requests("dockState").back().payload, "robot_desire") == 2;
  }));
}

TEST_F(SecondLineTest, FailedChargingSwitchOffEndsTheLineWithAnError) {
  robot_->levels.battery = 95;
  fail_charge_off_ = true;
  auto task = std::make_shared<task_center::SecondInsertSelfSanitizationTask>(
      "S1", 0, false, true, Context(), GatedCall());
  Start(task);
  EXPECT_EQ(Run(task, 2000), TaskStatus::TASK_ERROR);
  EXPECT_EQ(task->ActuatorErrorNum(), 10009);
  EXPECT_EQ(log_.Count("charging switch-off failed"), 1u);
  EXPECT_TRUE(task->IsChargingOn());
  EXPECT_NE(task->GetStepStatus(StationStep::TASK_CHANGE), StationStep::FINISHED);
}

// Once its actuators have been ended, a switch answered late no longer acts on the line: the
// refused switch-off's answer does not stop it.
TEST_F(SecondLineTest, ASwitchAnsweredAfterTheActuatorsEndNoLongerActsOnTheLine) {
  robot_->levels.battery = 95;
  hold_charge_off_ = true;
  fail_charge_off_ = true;
  auto task = std::make_shared<task_center::SecondInsertSelfSanitizationTask>(
      "S1", 0, false, true, Context(), GatedCall());
  Start(task);
  ASSERT_TRUE(RunUntilChargeOffHeld(task)) << "charging never switched off";
  task->EndActuators();
  ReleaseChargeOff();
  // The refused switch-off and the end's own attempt have both been answered.
  ASSERT_TRUE(task->WaitActuatorsIdle(std::chrono::seconds(10)));
  EXPECT_EQ(log_.Count("charging switch-off failed"), 0u);
  EXPECT_NE(task->InnerStatus(), task_center::StationInnerStatus::ERROR);
}

struct TankCase {
  const char* name;
  int threshold;
  int dirty;
  size_t blocking_alarms;  // "Dirty water can blocking": the drain's and the rinse's
};

void PrintTo(const TankCase& c, std::ostream* os) { *os << c.name; }

class DirtyTankThresholdTest : public SecondLineTest,
                               public ::testing::WithParamInterface<TankCase> {};

TEST_P(DirtyTankThresholdTest, DrainAndRinseEndAsTheThresholdSays) {
  const auto& c = GetParam();
  settings_.Set(&task_center::ParamManager::dirty_tank_empty_threshold, c.threshold);
  robot_->levels.dirty_water = c.dirty;
  auto task = std::make_shared<task_center::SecondInsertSelfSanitizationTask>(
      "S1", 4, false, false, Context(), Call());
  Start(task);
  EXPECT_EQ(Run(task, 2000), TaskStatus::TASK_OVER);
  EXPECT_EQ(log_.Count("Dirty water can blocking"), c.blocking_alarms);
  EXPECT_EQ(log_.Count("last TASK_EMPTY_TANK, dirty_water_can_ is"), 2u);  // gate and drain
  EXPECT_EQ(log_.Count("last TASK_CLEAN_TANK"), 1u);
}

INSTANTIATE_TEST_SUITE_P(
    Thresholds, DirtyTankThresholdTest,
    ::testing::Values(TankCase{"no_threshold_full_tank", -1, 60, 0},
                      TankCase{"no_threshold_empty_tank", -1, 0, 0},
                      TankCase{"threshold_reached", 10, 5, 0},
                      TankCase{"threshold_blocked", 10, 60, 2}),
    [](const auto& info) { return std::string(info.param.name); });

// The drain at the start takes the first pump overrun; the rinse still gets one of its own.
TEST_F(SecondLineTest, RinseGetsItsOwnPumpOverrunAfterTheDrainTookOne) {
  settings_.Set(&task_center::ParamManager::dirty_tank_empty_threshold, 10);
  settings_.Set(&task_center::ParamManager::dirty_tank_pump_over_time, 15);
  // The wash starts long after the drain has ended.
  settings_.Set(&task_center::ParamManager::dust_box_empty_timeout_sec, 10);
  robot_->levels.dirty_water = 0;
  robot_->levels.clean_water = 0;
  auto task = std::make_shared<task_center::SecondInsertSelfSanitizationTask>(
      "S1", 4, false, false, Context(), Call());
  Start(task);
  std::optional<common_util::SteadyClock::TimePoint> drain_end, rinse_begin, rinse_end;
  auto mark = [&](std::optional<common_util::SteadyClock::TimePoint>& at, const char* text) {
    if (!at && log_.Count(text) > 0) at = clock_->Now();
  };
  EXPECT_EQ(Run(task, 2000,
                [&](int) {
                  mark(drain_end, "AsyncDealDirtyTank finish dirty-water tank.");
                  mark(rinse_begin, "begin TASK_CLEAN_TANK");
                  mark(rinse_end, "last TASK_CLEAN_TANK");
                }),
            TaskStatus::TASK_OVER);
  mark(rinse_end, "last TASK_CLEAN_TANK");
  ASSERT_TRUE(drain_end && rinse_begin && rinse_end);
  EXPECT_LE(*drain_end, *rinse_begin);
  EXPECT_GE(*rinse_end - *rinse_begin, std::chrono::seconds(15));
}

// Without a wash the line is built with the wash done; the mop still waits for the station.
TEST_F(SecondLineTest, NoWashTurnsTheMopOnlyInTheStation) {
  auto task = std::make_shared<task_center::SecondFinalSelfSanitizationTask>("S1", 0, false, false,
                                                                             Context(), Call());
  task->InsertLine();
  EXPECT_TRUE(task->WaitActuatorsIdle(std::chrono::seconds(10)));
  EXPECT_EQ(task->GetStepStatus(StationStep::TASK_CLEAN_BOTTOM), StationStep::FINISHED);
  EXPECT_TRUE(bottom_->Requests().empty());
  mqtt_->Attach(task);
  SubscribeReplies();
  task->SetInStation();
  EXPECT_TRUE(task->DoTask());
  EXPECT_EQ(Run(task, 2000), TaskStatus::TASK_OVER);
  const auto calls = bottom_->Requests();
  const auto dry = std::find_if(calls.begin(), calls.end(), [this](const Request& r) {
    return r.operate_type == Request::OPERATE_PROCTER && r.roll_mop.cmd == 1 &&
           r.roll_mop.duty == params_->roll_mop_duty_dry;
  });
  EXPECT_NE(dry, calls.end());
}

}  // namespace
}  // namespace velkaron_test
