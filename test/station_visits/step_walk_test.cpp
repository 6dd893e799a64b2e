// Every step of the visit's table with a broker outage and with a controller that stops
// answering; a full dust box and a low battery.

#include "station_visits/visit_fixture.h"

namespace station_visits_test
{
namespace
{

// What goes wrong while the visit is at one step of its table.
enum class Trouble {kOutage, kDeadController};

struct WalkCase
{
  std::string name;
  int step;
  Trouble trouble;
  // The robot's dust box is above the cleaning threshold: the line switches the dust-box
  // cleaning on.
  bool full_dust_box = false;
};

void PrintTo(const WalkCase & c, std::ostream * os) {*os << c.name;}

std::vector<WalkCase> WalkCases()
{
  std::vector<WalkCase> cases;
  for (const auto & row : StationVisit::Steps()) {
    std::string name = row.name;
    std::replace(name.begin(), name.end(), ' ', '_');
    cases.push_back({"outage_at_" + name, row.id, Trouble::kOutage});
    cases.push_back({"dead_controller_from_" + name, row.id, Trouble::kDeadController});
    if (row.id == StationVisit::WORK) {
      cases.push_back({"outage_at_" + name + "_full_dust_box", row.id, Trouble::kOutage, true});
      cases.push_back({"dead_controller_from_" + name + "_full_dust_box", row.id,
          Trouble::kDeadController, true});
    }
  }
  return cases;
}

// A full supply with water: the preparation, the check-in, a line with a heartbeat, supplies and
// a water check, and all three of the robot's devices.
class StepWalkTest : public VisitTest, public ::testing::WithParamInterface<WalkCase>
{
protected:
  void SetUp() override
  {
    VisitTest::SetUp();
    // The dust-box cleanings begin at once; the drain is short.
    settings_.Set(&task_center::ParamManager::dust_box_empty_threshold, 1);
    settings_.Set(&task_center::ParamManager::dirty_tank_empty_timeout_sec, 5);
    settings_.Set(&task_center::ParamManager::dirty_tank_pump_over_time, 2);
    settings_.Set(&task_center::ParamManager::clean_tank_enough_timeout_sec, 5);
    settings_.Set(&task_center::ParamManager::dust_box_empty_waiting_time_sec, 2);
    settings_.Set(&task_center::ParamManager::dust_box_empty_timeout_sec, 5);
    std::lock_guard<std::mutex> lock(robot_->levels_mutex);
    robot_->levels.clean_water = 50;
    robot_->levels.battery = 100;
    // The map has a localization state: the relocation after leaving succeeds.
    for (const char * file : {"/map.pgm", "/map.yaml", "/map.pbstream"}) {
      map_files_test::WriteFile(std::string("/") + kMap + file, "data");
    }
    // A controller that does not answer costs a call its time-out: kept short.
    task_center::StationVisitContext context = StationVisit::DefaultContext();
    context.actuator_call = task_center::ActuatorWorker::ServiceCall(node_, bottom_client_, 300);
    StationVisit::SetDefaultContext(context);
  }

  // Parts switched on and never switched off after their last switch-on.
  std::vector<std::string> LeftOn() const
  {
    using R = BottomOperate::Request;
    struct Part
    {
      const char * name;
      std::function<bool(const R &)> on;
      std::function<bool(const R &)> off;
    };
    const std::vector<Part> parts = {
      {"charging", [](const R & r) {return r.operate_type == R::OPERATE_CHARGE && r.charge_switch;},
        [](const R & r) {return r.operate_type == R::OPERATE_CHARGE && !r.charge_switch;}},
      {"dirty tank",
        [](const R & r) {return r.operate_type == R::OPERATE_DIRTY_TANK && r.dirty_tank_switch.cmd;},
        [](const R & r) {return r.operate_type == R::OPERATE_DIRTY_TANK && !r.dirty_tank_switch.cmd;}},
      {"actuators",
        [](const R & r) {return r.operate_type == R::OPERATE_PROCTER && r.dust_cover_rod.cmd;},
        [](const R & r) {return r.operate_type == R::OPERATE_PROCTER && !r.dust_cover_rod.cmd;}},
    };
    std::vector<std::string> left;
    const auto calls = bottom_->Requests();
    for (const auto & part : parts) {
      bool on = false;
      for (const auto & call : calls) {
        on = part.on(call) ? true : part.off(call) ? false : on;
      }
      if (on) {
        left.push_back(part.name);
      }
    }
    return left;
  }
};

// Every step of the table, with a broker outage there (well within the link's patience) and with
// a controller that stops answering there: the visit bears what the row's bound allows, every
// device that may be on is switched off before the robot leaves, and the visit ends.
TEST_P(StepWalkTest, EachStepBearsWhatItsRowSays)
{
  const WalkCase & c = GetParam();
  // Only the ticker steps the visit, so that it holds still at the walked step: a scheduler
  // cycle beside it could take a step that ends at once (the settling) before the test saw it.
  StopScheduler();
  const task_center::VisitStepRow & row = StationVisit::Steps()[c.step];
  if (c.full_dust_box) {
    std::lock_guard<std::mutex> lock(robot_->levels_mutex);
    robot_->levels.dust_box = 50;
  }
  MakePlanner(PlannerServer::Outcome::kSucceed);
  if (c.step == StationVisit::BACK_OFF) {
    // Refused once: the robot backs off and comes again.
    auto first = std::make_shared<std::atomic<bool>>(true);
    station_->ReplyWith("checkStation", [first](const std::string & payload) {
        const bool pose = payload.find("\"check_type\":0") != std::string::npos;
        const bool refuse = pose && first->exchange(false);
        const std::string type = pose ? "0" :
        payload.find("\"check_type\":1") != std::string::npos ? "1" : "2";
        return std::optional<std::string>(std::string(R"({"rsp_header":{"err_code":0},)") +
        R"("robot_check":)" + (refuse ? "2" : "1") + R"(,"check_type":)" + type + "}");
      });
  }
  // Steps another thread enters are held by holding what leads into them: the alignment node's
  // answer, the back-out's costmap clearing.
  align_answers_ = c.step != StationVisit::ALIGN;
  if (c.step == StationVisit::RELOCATE) {
    costmap_->HoldAnswers(nav2_msgs::srv::ClearEntireCostmap::Response());
  }
  velkaron_test::LogCapture log;
  const bool bears = task_center::VisitBoundOf(row) != task_center::VisitBound::kConnectTimeout &&
    task_center::VisitBoundOf(row) != task_center::VisitBound::kSubscribeTimeout;
  // A step that cannot bear an outage is held until the station is out of reach: let go, it may
  // finish before the outage begins.
  const bool held = c.trouble == Trouble::kOutage && !bears && c.step != StationVisit::RELOCATE;
  // Held from the start: the visit may pass the step before the supply's answer is back.
  if (c.step != StationVisit::RELOCATE) {
    wanted_step_ = c.step;
  }
  EXPECT_EQ(0, Supply(10, task_center::SUPPLY_ALL).code);
  if (c.step == StationVisit::RELOCATE) {
    ASSERT_TRUE(costmap_->WaitForRequests(1, 60s));
  } else {
    auto visit = WaitVisitAt(c.step, held);
    ASSERT_TRUE(visit);
  }
  // What lets the visit go on into the next step once the trouble has begun.
  auto go_on = [&] {
      if (c.step == StationVisit::ALIGN) {
        ASSERT_TRUE(WaitUntil([this] {return align_requests_.load() >= 1;}));
        Aligned();
      } else if (c.step == StationVisit::RELOCATE) {
        costmap_->Release();
      }
    };
  clock_while_checking_in_ = true;
  if (c.trouble == Trouble::kOutage && !bears) {
    // Before the drive a station out of reach ends the visit without moving the robot; a wait
    // already under way ends by its time-out on the visit's clock.
    broker_.Stop();
    wanted_step_ = -1;
    go_on();
    for (int second = 0; second < 600 && QueueSize() != 0; ++second) {
      TickerSecond();
    }
    EXPECT_EQ(TaskStatus::TASK_ERROR, VisitEnd());
    EXPECT_TRUE(planner_->Goals().empty());
    EXPECT_TRUE(broker_.Start());
    return;
  }
  if (c.trouble == Trouble::kOutage) {
    if (task_center::VisitExchangeOf(row) == task_center::VisitExchange::kPreparation) {
      // The outage meets the water checks, not a preparation request already on its way, whose
      // lost answer ends the visit by the answer's own time-out.
      ASSERT_TRUE(WaitUntil([&log] {return log.Count("Topic: preWaterRequestRe") >= 1;}));
    }
    ASSERT_NO_FATAL_FAILURE(DropTheLink());
    go_on();
    // Sends fall due meanwhile, the line's included; the ticker moves the clock at the steps it
    // runs, the test at the others.
    const auto from = clock_->Now();
    for (int second = 0; second < 200 && clock_->Now() - from < 20s; ++second) {
      VisitSecond();
    }
    ASSERT_NO_FATAL_FAILURE(BringTheLinkBack());
  } else {
    bottom_->NeverAnswer();
    go_on();
  }
  // A controller that stops answering before the line has switched its devices off leaves their
  // switch-offs unconfirmed: the devices may be on, so the visit ends in error and its record
  // says so. Once the work is over the line's own switch-offs are confirmed: nothing is left on
  // for the stop before leaving to send.
  const bool off_unconfirmed =
    c.trouble == Trouble::kDeadController && c.step < StationVisit::STOP_ACTUATORS;
  EXPECT_EQ(off_unconfirmed ? TaskStatus::TASK_ERROR : TaskStatus::TASK_OVER, VisitEnd(180s))
    << Last().record.ShortDebugString();
  EXPECT_EQ(off_unconfirmed ? 1 : 0, Last().record.status());
  EXPECT_EQ(0u, log.Count("FAIL TO CONNECT BASESTAION"));
  EXPECT_EQ(0u, log.Count("station task prepare check failed"));
  EXPECT_EQ(0u, log.Count("StationTaskBase connect step FAIL"));
  // Whatever may have been switched on got its switch-off.
  EXPECT_EQ(std::vector<std::string>{}, LeftOn());
  // The station heard the robot go out and each supply stop.
  const auto dock = station_->Requests("dockState");
  ASSERT_FALSE(dock.empty());
  EXPECT_NE(std::string::npos, dock.back().payload.find("\"robot_desire\":2"));
  EXPECT_FALSE(robot_->in_station.load());
}

INSTANTIATE_TEST_SUITE_P(Steps, StepWalkTest, ::testing::ValuesIn(WalkCases()),
  [](const auto & info) {return info.param.name;});

// How the controller meets the dust-box cleaning's switch-on.
enum class DustBoxSwitchOn {kNeverAnswered, kRefused};

// The dust box is full, so the line cleans it, and the controller never answers (or refuses)
// the dust-box cleaning's switch-on. The switch-on goes once, its failure stops the line, every
// device gets its switch-off, the robot leaves and the visit ends in error.
class FullDustBoxTest : public StepWalkTest
{
protected:
  void EndsTheVisit(DustBoxSwitchOn answer)
  {
    settings_.Set(&task_center::ParamManager::dust_box_empty_waiting_time_sec, 2);
    settings_.Set(&task_center::ParamManager::dust_box_empty_timeout_sec, 5);
    {
      std::lock_guard<std::mutex> lock(robot_->levels_mutex);
      robot_->levels.dust_box = 50;
    }
    StartVisit(task_center::SUPPLY_ALL);
    ASSERT_TRUE(WaitVisitAt(StationVisit::WORK));
    if (answer == DustBoxSwitchOn::kNeverAnswered) {
      bottom_->NeverAnswer();
    } else {
      bottom_->AnswerWith([](const BottomOperate::Request & request) {
          BottomOperate::Response response;
          const bool dust_box_clean = request.operate_type ==
          BottomOperate::Request::OPERATE_PROCTER && request.swp_lift.cmd == 1;
          response.result = BottomOperate::Response::RESULT_OK + (dust_box_clean ? 1 : 0);
          return response;
        });
    }
    EXPECT_EQ(TaskStatus::TASK_ERROR, VisitEnd(120s));
    EXPECT_EQ(1, Last().record.status());
    EXPECT_FALSE(Last().record.failmsg().empty());
    EXPECT_EQ(1u, visit_log_.Count("clean-dust-box switch-on failed, stop the line"));
    const auto calls = bottom_->Requests();
    EXPECT_EQ(1, std::count_if(calls.begin(), calls.end(), [](const BottomOperate::Request & r) {
        return r.operate_type == BottomOperate::Request::OPERATE_PROCTER && r.swp_lift.cmd == 1;
      }));
    EXPECT_EQ(std::vector<std::string>{}, LeftOn());
    EXPECT_FALSE(robot_->in_station.load());
  }
};

TEST_F(FullDustBoxTest, ACleaningSwitchOnNeverAnsweredStopsTheLineAndFailsTheVisit)
{
  EndsTheVisit(DustBoxSwitchOn::kNeverAnswered);
}

TEST_F(FullDustBoxTest, ACleaningSwitchOnRefusedStopsTheLineAndFailsTheVisit)
{
  EndsTheVisit(DustBoxSwitchOn::kRefused);
}

// A low battery: the charging step waits for it to rise.
class LowBatteryTest : public StepWalkTest
{
protected:
  using Plan = velkaron_test::ScriptedService<BottomOperate>::Plan;

  void SetUp() override
  {
    StepWalkTest::SetUp();
    BatteryAt(10);
  }

  // The controller meets the first charging switch-on by `plan`: the line stops, charging gets
  // its switch-off, the robot leaves and the visit and its record say it failed.
  void AFailedSwitchOnFailsTheVisit(Plan plan, bool do_not_out)
  {
    settings_.Set(&task_center::ParamManager::final_deep_self_clean_do_not_out, do_not_out);
    auto first = std::make_shared<std::atomic<bool>>(true);
    bottom_->PlanWith([first, plan](const BottomOperate::Request & request) {
        const bool on = request.operate_type == BottomOperate::Request::OPERATE_CHARGE &&
        request.charge_switch == 1;
        return on && first->exchange(false) ? plan : Plan::kAnswer;
      });
    StartVisit(task_center::SUPPLY_PURE_CHARGE);
    EXPECT_EQ(TaskStatus::TASK_ERROR, VisitEnd(120s)) << Last().record.ShortDebugString();
    EXPECT_EQ(1, Last().record.status());
    EXPECT_EQ(1u, visit_log_.Count("charging switch-on failed, stop the line"));
    EXPECT_EQ(std::vector<std::string>{}, LeftOn());
    EXPECT_FALSE(robot_->in_station.load());
    bottom_->PlanWith({});
    bottom_->Release();
  }
};

TEST_F(LowBatteryTest, ADroppedChargingSwitchOnFailsTheVisitAndIsSwitchedOff)
{
  AFailedSwitchOnFailsTheVisit(Plan::kDrop, false);
}

TEST_F(LowBatteryTest, ALateChargingSwitchOnFailsTheVisitAndIsSwitchedOff)
{
  AFailedSwitchOnFailsTheVisit(Plan::kHold, false);
}

TEST_F(LowBatteryTest, ADroppedChargingSwitchOnWhileRestingFailsTheVisitAndIsSwitchedOff)
{
  AFailedSwitchOnFailsTheVisit(Plan::kDrop, true);
}

// The controller answers the charging switch-on twice: the visit charges, switches charging off
// once the battery is up and ends well.
TEST_F(LowBatteryTest, AChargingSwitchOnAnsweredTwiceChargesAndEndsWell)
{
  auto first = std::make_shared<std::atomic<bool>>(true);
  bottom_->PlanWith([first](const BottomOperate::Request & request) {
      const bool on = request.operate_type == BottomOperate::Request::OPERATE_CHARGE &&
      request.charge_switch == 1;
      return on && first->exchange(false) ? Plan::kTwice : Plan::kAnswer;
    });
  ASSERT_TRUE(ChargingVisitAtWork());
  BatteryAt(100);
  EXPECT_EQ(TaskStatus::TASK_OVER, VisitEnd(120s)) << Last().record.ShortDebugString();
  EXPECT_EQ(0, Last().record.status()) << Last().record.failmsg();
  EXPECT_EQ(std::vector<std::string>{}, LeftOn());
  EXPECT_FALSE(robot_->in_station.load());
}

// A broker outage well within the link's patience while the robot charges: the visit rides it
// out, charges to the threshold, switches charging off and ends well.
TEST_F(LowBatteryTest, AnOutageWhileChargingIsRiddenOut)
{
  velkaron_test::LogCapture log;
  auto visit = ChargingVisitAtWork();
  ASSERT_TRUE(visit);
  ASSERT_NO_FATAL_FAILURE(DropTheLink());
  const auto from = clock_->Now();
  ASSERT_TRUE(WaitUntil([&] {return clock_->Now() - from >= 20s;}, 60s));
  ASSERT_NO_FATAL_FAILURE(BringTheLinkBack());
  BatteryAt(100);
  EXPECT_EQ(TaskStatus::TASK_OVER, VisitEnd(120s)) << Last().record.ShortDebugString();
  EXPECT_EQ(0, Last().record.status()) << Last().record.failmsg();
  EXPECT_EQ(0u, log.Count("FAIL TO CONNECT BASESTAION"));
  EXPECT_EQ(0u, log.Count("MQTT connect time out"));
  EXPECT_EQ(std::vector<std::string>{}, LeftOn());
  EXPECT_FALSE(robot_->in_station.load());
}

// A cancel while the robot charges and the controller has stopped answering: the charging may
// be on, so the visit ends in error and its record says so.
TEST_F(LowBatteryTest, ACancelWhileChargingWithADeadControllerEndsInError)
{
  auto visit = ChargingVisitAtWork();
  ASSERT_TRUE(visit);
  bottom_->NeverAnswer();
  CancelCurrentTask();
  EXPECT_EQ(TaskStatus::TASK_ERROR, VisitEnd(120s)) << Last().record.ShortDebugString();
  EXPECT_EQ(1, Last().record.status());
  EXPECT_FALSE(Last().record.failmsg().empty());
  EXPECT_FALSE(robot_->in_station.load());
}

}  // namespace
}  // namespace station_visits_test
