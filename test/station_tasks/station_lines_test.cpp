// Each first-generation line against the scripted station and "bottom_operate".
#include <thread>
#include <future>
#include <map>
#include <set>

#include "station_fixture.h"
#include "task_center/task/second_supply_task.h"
#include "task_center/task/self_sanitization_task.h"
#include "task_center/task/supply_task.h"

namespace velkaron_test {
namespace {

using velkaron_base_station_mqtt::EnumSupplyType;

struct LineCase {
  const char* name;
  std::function<std::shared_ptr<task_center::StationTaskWithProcter>(
      const task_center::StationTaskContext&, const task_center::ActuatorWorker::Call&)>
      make;
  task_center::RobotLevels levels;
  int charged_at_tick;  // battery set to 95 from this tick on
  std::set<int> stopped;   // supply types that get a stop request at their end
  std::set<int> unstopped; // supply types that run without one
  bool water_finish_check;
  std::vector<int32_t> operate_types;  // "bottom_operate" kinds in the order sent (dedup runs)
};

void PrintTo(const LineCase& c, std::ostream* os) { *os << c.name; }

class LineTest : public StationTest, public ::testing::WithParamInterface<LineCase> {};

TEST_P(LineTest, RunsItsStepsAndLeavesTheStation) {
  const auto& c = GetParam();
  robot_->levels = c.levels;
  station_->Reply("checkStation", R"({"rsp_header":{"err_code":0},"robot_check":1,"check_type":2})");
  auto task = c.make(Context(), Call());
  Start(task);
  const auto status = Run(task, 2000, [&](int tick) {
    if (tick == c.charged_at_tick) {
      std::lock_guard<std::mutex> lock(robot_->levels_mutex);
      robot_->levels.battery = 95;
    }
  });
  ASSERT_EQ(status, TaskStatus::TASK_OVER);

  // The heartbeat said "in and staying" until its last request, which said "going out".
  const auto dock = station_->Requests("dockState");
  ASSERT_GE(dock.size(), 2u);
  EXPECT_EQ(Field(dock.front().payload, "robot_desire"), 1);
  ASSERT_TRUE(WaitUntil([&] {
    return Field(station_->Requests("dockState").back().payload, "robot_desire") == 2;
  }));

  // Every supply the line ran, and how it ended.
  std::map<int, std::vector<int>> actions;
  WaitUntil([&] {
    actions.clear();
    for (const auto& r : station_->Requests("supplyMaterialRequest")) {
      actions[Field(r.payload, "supply_type")].push_back(Field(r.payload, "action"));
    }
    for (int t : c.stopped) {
      if (actions[t].empty() || actions[t].back() != 4) return false;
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
    EXPECT_NE(actions[t].front(), 4) << t;
    EXPECT_EQ(actions[t].back(), 4) << t;
  }
  for (int t : c.unstopped) {
    for (int a : actions[t]) EXPECT_NE(a, 4) << t;
  }
  EXPECT_EQ(station_->Count("checkStation") > 0, c.water_finish_check);

  // Actuator calls in order, and nothing left on.
  std::vector<int32_t> kinds;
  for (const auto& r : bottom_->Requests()) {
    if (kinds.empty() || kinds.back() != r.operate_type) kinds.push_back(r.operate_type);
  }
  EXPECT_EQ(kinds, c.operate_types);
  const auto calls = bottom_->Requests();
  int32_t last_charge = -1;
  for (const auto& r : calls) {
    if (r.operate_type == BottomOperate::Request::OPERATE_CHARGE) last_charge = r.charge_switch;
  }
  EXPECT_EQ(last_charge, 0);
  EXPECT_FALSE(task->IsChargingOn());
  EXPECT_EQ(task->ActuatorErrorNum(), 0);
  // Whether the actuators may be on is what their last confirmed call left them: a call that
  // stops every channel switched them off.
  const BottomOperate::Request* last_procter = nullptr;
  for (const auto& r : calls) {
    if (r.operate_type == BottomOperate::Request::OPERATE_PROCTER) last_procter = &r;
  }
  if (last_procter) {
    EXPECT_EQ(task->MayBeOn(task_center::StationTaskWithProcter::kActuators),
              !StopsEveryChannel(*last_procter));
  }
}

task_center::RobotLevels Levels(int battery, int clean, int dirty) {
  task_center::RobotLevels l;
  l.battery = battery;
  l.clean_water = clean;
  l.dirty_water = dirty;
  return l;
}

constexpr int32_t kProcter = 0, kCharge = 3, kTank = 6;

INSTANTIATE_TEST_SUITE_P(
    Lines, LineTest,
    ::testing::Values(
        LineCase{"supply_dust_and_charge",
                 [](auto ctx, auto call) {
                   task_center::SupplyOptions o;
                   o.station_id = "S1";
                   return std::make_shared<task_center::SupplyTask>(o, ctx, call);
                 },
                 Levels(50, 100, 0), 200, {kDust, kCharging}, {}, false,
                 // dust collection on, drain open, dust-box clean, drain closed, dust
                 // collection off, charging on and off
                 {kProcter, kTank, kProcter, kTank, kProcter, kCharge}},
        LineCase{"supply_replace_water_and_refill",
                 [](auto ctx, auto call) {
                   task_center::SupplyOptions o;
                   o.station_id = "S1";
                   o.replace_water = true;
                   o.water_needed = true;
                   return std::make_shared<task_center::SupplyTask>(o, ctx, call);
                 },
                 Levels(50, 0, 50), 200, {kWatering, kDust, kCharging}, {}, true,
                 // replacement through the tank, dust on, replacement off and drain open,
                 // dust-box clean and dust off, charging on, drain closed, charging off
                 {kTank, kProcter, kTank, kProcter, kCharge, kTank, kCharge}},
        LineCase{"power_out_supply",
                 [](auto ctx, auto call) {
                   task_center::SupplyOptions o;
                   o.station_id = "S1";
                   o.water_needed = true;
                   return std::make_shared<task_center::PowerOutSupplyTask>(o, ctx, call);
                 },
                 Levels(50, 100, 0), 200, {kWatering, kDust, kCharging}, {}, true,
                 {kProcter, kTank, kProcter, kTank, kProcter, kCharge}},
        // At an integrated station the dust box is emptied without a dust-box switch-on of the
        // robot's own; the dust collection, on since its step, is still switched off after it.
        LineCase{"second_supply_replace_water_and_refill",
                 [](auto ctx, auto call) {
                   task_center::SupplyOptions o;
                   o.station_id = "S1";
                   o.replace_water = true;
                   o.water_needed = true;
                   return std::make_shared<task_center::SecondSupplyTask>(o, ctx, call);
                 },
                 Levels(50, 0, 50), 200, {kWatering, kDust, kCharging}, {}, true,
                 // replacement through the tank, dust on, replacement off and drain open,
                 // dust off, charging on, drain closed, charging off
                 {kTank, kProcter, kTank, kProcter, kCharge, kTank, kCharge}},
        LineCase{"second_power_out_supply",
                 [](auto ctx, auto call) {
                   task_center::SupplyOptions o;
                   o.station_id = "S1";
                   return std::make_shared<task_center::SecondPowerOutSupplyTask>(o, ctx, call);
                 },
                 Levels(50, 100, 0), 200, {kDust, kCharging}, {}, false,
                 // dust collection on, drain open and closed, dust collection off, charging
                 // on and off
                 {kProcter, kTank, kProcter, kCharge}},
        LineCase{"pure_charging",
                 [](auto ctx, auto call) {
                   return std::make_shared<task_center::PureChargingSupplyTask>("S1", false,
                                                                                false, ctx, call);
                 },
                 Levels(50, 100, 0), 30, {kCharging}, {}, false, {kCharge}},
        LineCase{"insert_self_sanitization",
                 [](auto ctx, auto call) {
                   return std::make_shared<task_center::InsertSelfSanitizationTask>(
                       "S1", 70000, true, ctx, call);
                 },
                 Levels(40, 100, 0), 450, {kDust, kSewage, kCleanPump, kWaterNoLimit, kCharging},
                 {}, false,
                 // dust on, drain open, dust box / wash / dry, rinse on and drain closed,
                 // charging on, brushes stopped, charging off
                 {kProcter, kTank, kProcter, kTank, kCharge, kProcter, kCharge}},
        LineCase{"final_self_sanitization",
                 [](auto ctx, auto call) {
                   return std::make_shared<task_center::FinalSelfSanitizationTask>(
                       "S1", 30000, false, ctx, call);
                 },
                 Levels(40, 100, 0), 700,
                 {kDust, kSewage, kCleanPump, kWire, kWaterNoLimit, kCharging}, {kFan}, false,
                 // dust on, drain open, dust box / wash / dry / warm, rinse on and drain
                 // closed, hot dry ends, charging on and off
                 {kProcter, kTank, kProcter, kTank, kProcter, kCharge}}),
    [](const auto& info) { return std::string(info.param.name); });

// The owner drops a sub-task while its worker is inside a held "bottom_operate" call: the drop
// returns at once, and what the held call switched on is still switched off after it.
TEST_F(StationTest, DroppingASubTaskDuringAHeldActuatorCallDoesNotWait) {
  std::promise<void> release;
  const std::shared_future<void> released = release.get_future().share();
  auto calls = std::make_shared<Watched<std::vector<BottomOperate::Request>>>();
  task_center::ActuatorWorker::Call call = [released, calls](const BottomOperate::Request& request,
                                                            BottomOperate::Response& response) {
    calls->Update([&request](std::vector<BottomOperate::Request>& all) { all.push_back(request); });
    released.wait();
    response.result = BottomOperate::Response::RESULT_OK;
    return true;
  };
  auto task = std::make_shared<task_center::PureChargingSupplyTask>("S1", false, false, Context(),
                                                                     call);
  task->AsyncDealCharge(true);
  ASSERT_TRUE(calls->WaitFor([](const auto& all) { return all.size() == 1; }));
  auto dropped = std::async(std::launch::async, [&task] { task.reset(); });
  EXPECT_EQ(std::future_status::ready, dropped.wait_for(std::chrono::seconds(10)));
  release.set_value();
  EXPECT_TRUE(calls->WaitFor([](const auto& all) {
    return all.size() == 2 && all[1].operate_type == BottomOperate::Request::OPERATE_CHARGE &&
           all[1].charge_switch == 0;
  }));
  dropped.wait();
}

// A charge switch-off the controller never answered may not have happened, nor may it have:
// the next switch-on is sent, not skipped as if charging were still on.
TEST_F(StationTest, AChargeSwitchOnFollowsASwitchOffTheControllerDidNotAnswer) {
  using Request = BottomOperate::Request;
  bottom_->PlanWith([](const Request& r) {
    return r.operate_type == Request::OPERATE_CHARGE && r.charge_switch == 0
               ? ScriptedService<BottomOperate>::Plan::kDrop
               : ScriptedService<BottomOperate>::Plan::kAnswer;
  });
  auto task = std::make_shared<task_center::PureChargingSupplyTask>("S1", false, false, Context(),
                                                                    Call(300));
  task->AsyncDealCharge(true);
  task->AsyncDealCharge(false);
  task->AsyncDealCharge(true);
  ASSERT_TRUE(task->WaitActuatorsIdle(std::chrono::seconds(10)));
  std::vector<int32_t> switches;
  for (const auto& r : bottom_->Requests()) {
    if (r.operate_type == Request::OPERATE_CHARGE) switches.push_back(r.charge_switch);
  }
  EXPECT_EQ(switches, std::vector<int32_t>({1, 0, 1}));
}

// The dust collection's switch-on still waits behind a call the controller has not answered
// when the dust-box cleaning ends: its switch-off goes after it, and the charging begins with the
// dust cover and the dust collection stopped.
TEST_F(StationTest, ADustCollectionSwitchOnStillQueuedAtTheCleaningsEndIsSwitchedOffAfterIt) {
  using Request = BottomOperate::Request;
  settings_.Set(&task_center::ParamManager::dust_box_empty_threshold, 50);
  robot_->levels = Levels(50, 100, 0);
  bottom_->PlanWith([](const Request& r) {
    return r.operate_type == Request::OPERATE_DIRTY_TANK && r.dirty_tank_switch.cmd == 1
               ? ScriptedService<BottomOperate>::Plan::kHold
               : ScriptedService<BottomOperate>::Plan::kAnswer;
  });
  task_center::SupplyOptions o;
  o.station_id = "S1";
  // The tank's switch-on for the water replacement goes ahead of the dust collection's.
  o.replace_water = true;
  auto task = std::make_shared<task_center::SupplyTask>(o, Context(), Call(60000));
  Start(task);
  // The line runs on while the controller holds the dirty tank's switch-on.
  bool cleaning_ended = false;
  for (int i = 0; i < 120 && !cleaning_ended; ++i) {
    const TrafficMark before = Mark();
    task->TimerRun();
    Settle(before);
    task->DoTask();
    clock_->Advance(std::chrono::seconds(1));
    cleaning_ended = log_.Count("last TASK_CLEAN_DBOX, start TASK_CHANGE") >= 1;
  }
  ASSERT_TRUE(cleaning_ended);
  // The tank's switch-on may still be on its way to the controller, which then holds it.
  ASSERT_TRUE(WaitUntil([&] { return bottom_->HeldCount() == 1u; }));
  bottom_->PlanWith({});
  bottom_->Release();
  const auto charge_on = [this] {
    for (const auto& r : bottom_->Requests()) {
      if (r.operate_type == Request::OPERATE_CHARGE && r.charge_switch == 1) return true;
    }
    return false;
  };
  ASSERT_GE(TicksUntil(task, 30, charge_on), 0);
  ASSERT_TRUE(task->WaitActuatorsIdle(std::chrono::seconds(10)));
  const Request* last_procter = nullptr;
  const auto calls = bottom_->Requests();
  for (const auto& r : calls) {
    if (r.operate_type == Request::OPERATE_PROCTER) last_procter = &r;
  }
  ASSERT_NE(last_procter, nullptr);
  EXPECT_EQ(last_procter->dust_cover_rod.cmd, 0);
  EXPECT_EQ(last_procter->dust_collection.cmd, 0);
  EXPECT_EQ(task->MayBeOn(task_center::StationTaskWithProcter::kActuators),
            !StopsEveryChannel(*last_procter));
  // Its last switch-offs are answered while the controller is still there.
  task->EndActuators();
  EXPECT_TRUE(task->WaitActuatorsIdle(std::chrono::seconds(10)));
}

TEST_F(StationTest, SupplyEndsChargingOnAManualChargeReplyAndKeepsGoing) {
  robot_->levels = Levels(50, 100, 0);
  task_center::SupplyOptions o;
  o.station_id = "S1";
  auto task = std::make_shared<task_center::SupplyTask>(o, Context(), Call());
  Start(task);
  station_->ReplyWith("supplyMaterialRequest", [](const std::string& payload) {
    const bool charging = Field(payload, "supply_type") == 2;
    return std::optional<std::string>(charging
        ? R"({"rsp_header":{"err_code":6},"supply_type":2})"
        : R"({"rsp_header":{"err_code":0},"supply_type":7})");
  });
  EXPECT_EQ(Run(task, 1000), TaskStatus::TASK_OVER);
  EXPECT_TRUE(task->ManualCharging());
  EXPECT_EQ(log_.Count("SupplyTask finish charge, because manual charging"), 1u);
}

TEST_F(StationTest, DoNotOutModeHoldsTheRobotUntilPreemptionReleasesIt) {
  robot_->levels = Levels(50, 100, 0);
  auto task = std::make_shared<task_center::PureChargingSupplyTask>("S1", false, true, Context(),
                                                                    Call());
  Start(task);
  EXPECT_EQ(Run(task, 120), TaskStatus::TASK_RUNNING);
  EXPECT_FALSE(task->DoPreempt());
  EXPECT_TRUE(task->LeaveRequested());
  EXPECT_EQ(Run(task, 60), TaskStatus::TASK_OVER);
}

TEST_F(StationTest, DoNotOutModeLeavesWhenAnotherTaskWaits) {
  robot_->levels = Levels(50, 100, 0);
  queue_size_ = 2;
  auto task = std::make_shared<task_center::PureChargingSupplyTask>("S1", false, true, Context(),
                                                                    Call());
  Start(task);
  EXPECT_EQ(Run(task, 60), TaskStatus::TASK_OVER);
  EXPECT_EQ(log_.Count("find task need to do when do_not_out_mode on."), 1u);
}

TEST_F(StationTest, InsertWithoutChargingSendsNoChargingRequest) {
  robot_->levels = Levels(40, 100, 0);
  auto task = std::make_shared<task_center::InsertSelfSanitizationTask>("S1", 0, false, Context(),
                                                                        Call());
  Start(task);
  EXPECT_EQ(Run(task, 1000), TaskStatus::TASK_OVER);
  for (const auto& r : station_->Requests("supplyMaterialRequest")) {
    EXPECT_NE(Field(r.payload, "supply_type"), 2);
    EXPECT_NE(Field(r.payload, "supply_type"), 8);  // no wash time: no cleaning-pump phase
  }
}

}  // namespace
}  // namespace velkaron_test

namespace velkaron_test {
namespace {

// The controller refuses to switch charging on: the battery never rises, so the charging step's
// wait for it never ends by itself. A refused switch-on ends the line as the dust-box cleaning's
// does, instead of holding the robot in the station for ever with nothing said.
TEST_F(StationTest, ARefusedChargeSwitchOnDoesNotHoldTheRobotInTheStationForEver) {
  using Request = BottomOperate::Request;
  robot_->levels = Levels(50, 100, 0);
  bottom_->AnswerWith([](const Request& r) {
    BottomOperate::Response response;
    response.result = r.operate_type == Request::OPERATE_CHARGE && r.charge_switch == 1
                          ? BottomOperate::Response::RESULT_OK + 1
                          : BottomOperate::Response::RESULT_OK;
    return response;
  });
  auto task = std::make_shared<task_center::PureChargingSupplyTask>("S1", false, false, Context(),
                                                                    Call());
  Start(task);
  const auto status = Run(task, 900);
  ASSERT_TRUE(task->WaitActuatorsIdle(std::chrono::seconds(10)));
  const auto calls = bottom_->Requests();
  EXPECT_TRUE(std::any_of(calls.begin(), calls.end(), [](const Request& r) {
                            return r.operate_type == Request::OPERATE_CHARGE && r.charge_switch == 1;
                          }));
  EXPECT_EQ(status, TaskStatus::TASK_ERROR)
      << "charging was refused 900 s ago and the robot still waits in the station for its battery";
}

// The battery is already above the charging threshold when the charging step begins: the step
// does not wait for the battery, so nothing hangs on its switch-on. A controller that refuses to
// charge a full battery leaves the supply to end as it would have with charging confirmed.
TEST_F(StationTest, ARefusedChargeSwitchOnWithAFullBatteryDoesNotFailTheSupply) {
  using Request = BottomOperate::Request;
  robot_->levels = Levels(100, 100, 0);
  bottom_->AnswerWith([](const Request& r) {
    BottomOperate::Response response;
    response.result = r.operate_type == Request::OPERATE_CHARGE && r.charge_switch == 1
                          ? BottomOperate::Response::RESULT_OK + 1
                          : BottomOperate::Response::RESULT_OK;
    return response;
  });
  auto task = std::make_shared<task_center::PureChargingSupplyTask>("S1", false, false, Context(),
                                                                    Call());
  Start(task);
  const auto status = Run(task, 60);
  ASSERT_TRUE(task->WaitActuatorsIdle(std::chrono::seconds(10)));
  const auto calls = bottom_->Requests();
  ASSERT_TRUE(std::any_of(calls.begin(), calls.end(), [](const Request& r) {
    return r.operate_type == Request::OPERATE_CHARGE && r.charge_switch == 1;
  }));
  EXPECT_EQ(status, TaskStatus::TASK_OVER)
      << "a full battery's supply failed on a charging nobody waited for";
}


// The battery reads at the charging threshold just as the controller's refusal of the charging
// switch-on comes in, and below it again at the step's next look. The step then waits for a
// battery that nothing charges: the refusal has to end the line as it does when the battery reads
// below the threshold all along, not be forgotten because of one reading.
TEST_F(StationTest, ARefusedChargeSwitchOnSeenWithTheBatteryAtTheThresholdStillEndsTheLine) {
  using Request = BottomOperate::Request;
  settings_.Set(&task_center::ParamManager::change_threshold, 80);
  robot_->levels = Levels(79, 100, 0);
  std::atomic<bool> refused{false};
  bottom_->AnswerWith([this, &refused](const Request& r) {
    BottomOperate::Response response;
    response.result = BottomOperate::Response::RESULT_OK;
    if (r.operate_type == Request::OPERATE_CHARGE && r.charge_switch == 1) {
      response.result = BottomOperate::Response::RESULT_OK + 1;
      std::lock_guard<std::mutex> lock(robot_->levels_mutex);
      robot_->levels.battery = 80;
      refused = true;
    }
    return response;
  });
  auto task = std::make_shared<task_center::PureChargingSupplyTask>("S1", false, false, Context(),
                                                                    Call());
  Start(task);
  bool dropped = false;
  const auto status = Run(task, 900, [&](int) {
    if (refused.load() && !dropped) {
      dropped = true;
      std::lock_guard<std::mutex> lock(robot_->levels_mutex);
      robot_->levels.battery = 79;
    }
  });
  ASSERT_TRUE(refused.load());
  EXPECT_EQ(log_.Count("last TASK_CHANGE."), 0u);
  EXPECT_EQ(status, TaskStatus::TASK_ERROR)
      << "charging was refused 900 s ago and the robot still waits in the station for its battery";
}

// The dust box reads below its emptying threshold just as the controller's refusal of the
// dust-box cleaning's switch-on comes in, and above it again at the cleaning's next look. The
// cleaning then waits for a dust collection that was refused and is not asked again.
TEST_F(StationTest, ARefusedDustBoxSwitchOnSeenWithTheBoxBelowTheThresholdStillEndsTheLine) {
  using Request = BottomOperate::Request;
  settings_.Set(&task_center::ParamManager::dust_box_empty_threshold, 50);
  robot_->levels = Levels(95, 100, 0);
  robot_->levels.dust_box = 60;
  std::atomic<bool> refused{false};
  bottom_->AnswerWith([this, &refused](const Request& r) {
    BottomOperate::Response response;
    response.result = BottomOperate::Response::RESULT_OK;
    if (r.operate_type == Request::OPERATE_PROCTER && r.swp_lift.cmd == 1) {
      response.result = BottomOperate::Response::RESULT_OK + 1;
      std::lock_guard<std::mutex> lock(robot_->levels_mutex);
      robot_->levels.dust_box = 49;
      refused = true;
    }
    return response;
  });
  task_center::SupplyOptions o;
  o.station_id = "S1";
  auto task = std::make_shared<task_center::SupplyTask>(o, Context(), Call());
  Start(task);
  bool refilled = false;
  const auto status = Run(task, 900, [&](int) {
    if (refused.load() && !refilled) {
      refilled = true;
      std::lock_guard<std::mutex> lock(robot_->levels_mutex);
      robot_->levels.dust_box = 60;
    }
  });
  ASSERT_TRUE(refused.load());
  EXPECT_EQ(log_.Count("begin TASK_CLEAN_DBOX."), 0u);
  EXPECT_EQ(status, TaskStatus::TASK_ERROR)
      << "the dust-box cleaning's switch-on was refused 900 s ago and the line still waits";
}


// Do-not-out mode with a full battery: the controller refuses to charge it, as it may without
// do-not-out mode, where the supply then ends well. The robot is to stay docked until released;
// a refused charging of a full battery is no reason to fail the visit and drive it out.
TEST_F(StationTest, ARefusedChargeSwitchOnWithAFullBatteryKeepsTheDoNotOutStay) {
  using Request = BottomOperate::Request;
  robot_->levels = Levels(100, 100, 0);
  std::atomic<bool> refused{false};
  bottom_->AnswerWith([&refused](const Request& r) {
    BottomOperate::Response response;
    response.result = BottomOperate::Response::RESULT_OK;
    if (r.operate_type == Request::OPERATE_CHARGE && r.charge_switch == 1) {
      response.result = BottomOperate::Response::RESULT_OK + 1;
      refused = true;
    }
    return response;
  });
  auto task = std::make_shared<task_center::PureChargingSupplyTask>("S1", false, true, Context(),
                                                                    Call());
  Start(task);
  EXPECT_EQ(Run(task, 60), TaskStatus::TASK_RUNNING)
      << "a full battery's refused charging ended the do-not-out stay";
  ASSERT_TRUE(refused.load());
  EXPECT_FALSE(task->DoPreempt());
  EXPECT_EQ(Run(task, 60), TaskStatus::TASK_OVER);
  ASSERT_TRUE(task->WaitActuatorsIdle(std::chrono::seconds(10)));
  // The refused switch-on may have taken effect all the same: the switch-off is sent.
  const auto calls = bottom_->Requests();
  EXPECT_TRUE(std::any_of(calls.begin(), calls.end(), [](const Request& r) {
    return r.operate_type == Request::OPERATE_CHARGE && r.charge_switch == 0;
  }));
}

// Do-not-out mode with a low battery: the stay presumes a robot charging meanwhile, so a refused
// charging ends the line as it does without do-not-out mode, not at the release.
TEST_F(StationTest, ARefusedChargeSwitchOnOfALowBatteryEndsTheDoNotOutStay) {
  using Request = BottomOperate::Request;
  settings_.Set(&task_center::ParamManager::change_threshold, 80);
  robot_->levels = Levels(50, 100, 0);
  bottom_->AnswerWith([](const Request& r) {
    BottomOperate::Response response;
    response.result = r.operate_type == Request::OPERATE_CHARGE && r.charge_switch == 1
                          ? BottomOperate::Response::RESULT_OK + 1
                          : BottomOperate::Response::RESULT_OK;
    return response;
  });
  auto task = std::make_shared<task_center::PureChargingSupplyTask>("S1", false, true, Context(),
                                                                    Call());
  Start(task);
  EXPECT_EQ(Run(task, 900), TaskStatus::TASK_ERROR)
      << "charging was refused and the robot stays docked, uncharged, until released";
  EXPECT_FALSE(task->LeaveRequested());
}

// The second dust-box cleaning's switch-on is still with the controller when the box reads below
// its emptying threshold for one look, so the cleaning begins; then the box reads full again and
// the controller refuses the switch-on. The cleaning now waits for a box that nothing empties:
// the refusal has to end the line, not a time-out that ends the supply as if it had gone well.
TEST_F(StationTest, ADustBoxSwitchOnRefusedAfterTheCleaningBeganStillEndsTheLine) {
  using Request = BottomOperate::Request;
  using Plan = ScriptedService<BottomOperate>::Plan;
  settings_.Set(&task_center::ParamManager::dust_box_empty_threshold, 50);
  robot_->levels = Levels(95, 100, 0);
  robot_->levels.dust_box = 40;
  const auto is_switch_on = [](const Request& r) {
    return r.operate_type == Request::OPERATE_PROCTER && r.swp_lift.cmd == 1;
  };
  bottom_->AnswerWith([is_switch_on](const Request& r) {
    BottomOperate::Response response;
    response.result = is_switch_on(r) ? BottomOperate::Response::RESULT_OK + 1
                                      : BottomOperate::Response::RESULT_OK;
    return response;
  });
  bottom_->PlanWith([is_switch_on](const Request& r) {
    return is_switch_on(r) ? Plan::kHold : Plan::kAnswer;
  });
  task_center::SupplyOptions o;
  o.station_id = "S1";
  auto task = std::make_shared<task_center::SupplyTask>(o, Context(), Call(600000));
  Start(task);
  const auto set_box = [this](int level) {
    std::lock_guard<std::mutex> lock(robot_->levels_mutex);
    robot_->levels.dust_box = level;
  };
  // The first cleaning finds the box below the threshold and is skipped; the box then fills.
  ASSERT_GE(TicksUntil(task, 120, [this] { return log_.Count("last TASK_CLEAN_DBOX_FIRST.") > 0; }),
            0);
  set_box(60);
  // Ticks without waiting for the controller: the switch-on stays with it.
  const auto tick_only = [&] {
    const TrafficMark before = Mark();
    task->TimerRun();
    Settle(before);
    task->DoTask();
    clock_->Advance(std::chrono::seconds(1));
  };
  for (int i = 0; i < 120 && bottom_->HeldCount() == 0; ++i) tick_only();
  ASSERT_EQ(bottom_->HeldCount(), 1u);
  // One reading below the threshold, at the cleaning's begin: full again right after it.
  set_box(49);
  log_.HoldLinesContaining("begin TASK_CLEAN_DBOX.");
  for (int i = 0; i < 30 && log_.Count("begin TASK_CLEAN_DBOX.") < 2; ++i) {
    const TrafficMark before = Mark();
    std::atomic<bool> ticked{false};
    std::thread ticker([&] {
      task->TimerRun();
      ticked = true;
    });
    WaitUntil([&] { return ticked.load() || log_.Count("begin TASK_CLEAN_DBOX.") >= 2; },
              std::chrono::seconds(10));
    if (log_.Count("begin TASK_CLEAN_DBOX.") >= 2) set_box(60);
    log_.ReleaseHeld();
    ticker.join();
    Settle(before);
    task->DoTask();
    clock_->Advance(std::chrono::seconds(1));
  }
  ASSERT_EQ(log_.Count("begin TASK_CLEAN_DBOX."), 2u);
  bottom_->PlanWith({});
  bottom_->Release();
  ASSERT_TRUE(task->WaitActuatorsIdle(std::chrono::seconds(10)));
  ASSERT_TRUE(log_.WaitForLineContaining("do procter failed"));
  const auto status = Run(task, 900);
  EXPECT_EQ(log_.Count("last TASK_CLEAN_DBOX, start TASK_CHANGE."), 0u);
  EXPECT_EQ(status, TaskStatus::TASK_ERROR)
      << "the dust collection was refused and the supply ended as if the box had been emptied";
}

}  // namespace
}  // namespace velkaron_test

namespace velkaron_test {
namespace {

struct DustBoxAtStopCase {
  const char* name;
  bool station_error;  // the station reports an error instead of the robot being cancelled
};

void PrintTo(const DustBoxAtStopCase& c, std::ostream* os) { *os << c.name; }

class DustBoxAtStopTest : public StationTest,
                          public ::testing::WithParamInterface<DustBoxAtStopCase> {};

// The dust box is full and the cleaning's switch-on is still with the controller when the line is
// stopped (cancelled, or failed by the station). The controller then refuses it. Nobody waits for
// the cleaning any more: the line keeps the end it was given, and what the switch-on may have
// turned on is switched off after it.
TEST_P(DustBoxAtStopTest, ARefusalThatLandsWhileTheLineStopsKeepsItsEnd) {
  using Request = BottomOperate::Request;
  using Plan = ScriptedService<BottomOperate>::Plan;
  settings_.Set(&task_center::ParamManager::dust_box_empty_threshold, 50);
  robot_->levels = Levels(95, 100, 0);
  robot_->levels.dust_box = 60;
  const auto is_switch_on = [](const Request& r) {
    return r.operate_type == Request::OPERATE_PROCTER && r.swp_lift.cmd == 1;
  };
  bottom_->AnswerWith([is_switch_on](const Request& r) {
    BottomOperate::Response response;
    response.result = is_switch_on(r) ? BottomOperate::Response::RESULT_OK + 1
                                      : BottomOperate::Response::RESULT_OK;
    return response;
  });
  bottom_->PlanWith([is_switch_on](const Request& r) {
    return is_switch_on(r) ? Plan::kHold : Plan::kAnswer;
  });
  task_center::SupplyOptions o;
  o.station_id = "S1";
  auto task = std::make_shared<task_center::SupplyTask>(o, Context(), Call(600000));
  Start(task);
  for (int i = 0; i < 200 && bottom_->HeldCount() == 0; ++i) {
    const TrafficMark before = Mark();
    task->TimerRun();
    Settle(before);
    task->DoTask();
    clock_->Advance(std::chrono::seconds(1));
  }
  ASSERT_EQ(bottom_->HeldCount(), 1u);
  if (GetParam().station_error) {
    task->DealError();
  } else {
    task->DoCancel();
  }
  bottom_->PlanWith({});
  bottom_->Release();
  ASSERT_TRUE(task->WaitActuatorsIdle(std::chrono::seconds(10)));
  const auto status = Run(task, 300);
  EXPECT_EQ(status, GetParam().station_error ? TaskStatus::TASK_ERROR : TaskStatus::TASK_OVER);
  EXPECT_EQ(log_.Count("clean-dust-box switch-on failed, stop the line"), 0u);
  // The visit's stop before leaving, as after any end of the line.
  while (!task->TryStopProcter()) ASSERT_TRUE(task->WaitActuatorsIdle(std::chrono::seconds(10)));
  const auto calls = bottom_->Requests();
  const auto on = std::find_if(calls.begin(), calls.end(), is_switch_on);
  ASSERT_NE(on, calls.end());
  EXPECT_TRUE(std::any_of(on + 1, calls.end(), [](const Request& r) {
    return r.operate_type == Request::OPERATE_PROCTER && r.swp_lift.cmd == 0 &&
           r.dust_collection.cmd == 0 && r.dust_cover_rod.cmd == 0;
  })) << "no switch-off after the refused dust-box switch-on";
}

INSTANTIATE_TEST_SUITE_P(Stops, DustBoxAtStopTest,
                         ::testing::Values(DustBoxAtStopCase{"cancel", false},
                                           DustBoxAtStopCase{"station_error", true}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace velkaron_test

namespace velkaron_test {
namespace {

// The dust box is full and the broker goes away while the cleaning's switch-on is with the
// controller, which then refuses it. The line fails for the refusal, not for the outage: its
// last exchanges wait for the link, and the station hears the robot go out once it is back.
TEST_F(StationTest, ADustBoxSwitchOnRefusedDuringAnOutageFailsTheLineAndReachesTheStationLater) {
  using Request = BottomOperate::Request;
  using Plan = ScriptedService<BottomOperate>::Plan;
  settings_.Set(&task_center::ParamManager::dust_box_empty_threshold, 50);
  robot_->levels = Levels(95, 100, 0);
  robot_->levels.dust_box = 60;
  const auto is_switch_on = [](const Request& r) {
    return r.operate_type == Request::OPERATE_PROCTER && r.swp_lift.cmd == 1;
  };
  bottom_->AnswerWith([is_switch_on](const Request& r) {
    BottomOperate::Response response;
    response.result = is_switch_on(r) ? BottomOperate::Response::RESULT_OK + 1
                                      : BottomOperate::Response::RESULT_OK;
    return response;
  });
  bottom_->PlanWith([is_switch_on](const Request& r) {
    return is_switch_on(r) ? Plan::kHold : Plan::kAnswer;
  });
  task_center::SupplyOptions o;
  o.station_id = "S1";
  auto task = std::make_shared<task_center::SupplyTask>(o, Context(), Call(600000));
  Start(task);
  for (int i = 0; i < 200 && bottom_->HeldCount() == 0; ++i) {
    const TrafficMark before = Mark();
    task->TimerRun();
    Settle(before);
    task->DoTask();
    clock_->Advance(std::chrono::seconds(1));
  }
  ASSERT_EQ(bottom_->HeldCount(), 1u);
  broker_.Stop();
  ASSERT_TRUE(WaitUntil([&] { return !mqtt_->IsConnected(); }, std::chrono::seconds(10)));
  bottom_->PlanWith({});
  bottom_->Release();
  ASSERT_TRUE(task->WaitActuatorsIdle(std::chrono::seconds(10)));
  station_->ClearRequests();
  Run(task, 30);
  EXPECT_TRUE(task->IsAlive()) << static_cast<int>(task->GetTaskStatus());
  EXPECT_EQ(log_.Count("clean-dust-box switch-on failed, stop the line"), 1u);
  EXPECT_EQ(log_.Count("FAIL TO CONNECT BASESTAION"), 0u);
  ASSERT_TRUE(broker_.Start());
  ASSERT_TRUE(WaitUntil([&] { return mqtt_->IsConnected(); }, std::chrono::seconds(20)));
  ASSERT_TRUE(station_->WaitReady());
  EXPECT_EQ(Run(task, 120), TaskStatus::TASK_ERROR);
  EXPECT_EQ(log_.Count("FAIL TO CONNECT BASESTAION"), 0u);
  const auto dock = Sent("dockState", 1);
  ASSERT_FALSE(dock.empty());
  EXPECT_TRUE(Has(dock.back().payload, "\"robot_desire\":2"));
}

}  // namespace
}  // namespace velkaron_test
