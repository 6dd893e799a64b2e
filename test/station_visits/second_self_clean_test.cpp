// Deep self-cleaning at an integrated station, every stage shortened to seconds.

#include "station_visits/second_generation_fixture.h"

namespace station_visits_test
{
namespace
{

// Deep self-cleaning at the integrated station, with every stage shortened to seconds.
class SecondSelfCleanTest : public SecondGenerationTest
{
protected:
  void SetUp() override
  {
    SecondGenerationTest::SetUp();
    // Long enough that each stage is polled, and so talks to the station, before it ends.
    settings_.Set(&task_center::ParamManager::clean_time_sec, 14);
    settings_.Set(&task_center::ParamManager::patient_time_sec, 1);
    settings_.Set(&task_center::ParamManager::dust_box_empty_timeout_sec, 10);
    settings_.Set(&task_center::ParamManager::dry_time_sec, 4);
    settings_.Set(&task_center::ParamManager::warm_dry_time_sec, 8);
    settings_.Set(&task_center::ParamManager::ultra_clean_delay_time, 2);
    settings_.Set(&task_center::ParamManager::ultra_clean_over_water_uptake_time, 2);
    settings_.Set(&task_center::ParamManager::dirty_tank_empty_timeout_sec, 5);
    settings_.Set(&task_center::ParamManager::dirty_tank_pump_over_time, 2);
    settings_.Set(&task_center::ParamManager::clean_tank_need_timeout_sec, 12);
    settings_.Set(&task_center::ParamManager::wash_clean_once_time_sec, 8);
    settings_.Set(&task_center::ParamManager::wash_pause_once_time_sec, 3);
    std::lock_guard<std::mutex> lock(robot_->levels_mutex);
    robot_->levels.battery = 40;
    robot_->levels.clean_water = 50;
  }

  // Once the robot has charged a while, the battery is full.
  void ChargeOnceSwitchedOn(const std::shared_ptr<StationVisit> & visit)
  {
    auto sub = visit->SubTask();
    ASSERT_TRUE(sub);
    ASSERT_TRUE(WaitUntil([&] {return sub->IsChargingOn();}, 120s)) << "never charging";
    EXPECT_TRUE(station_->WaitForCount("supplyMaterialRequest", 1));
    ASSERT_TRUE(LineRunsFor(30s));
    BatteryAt(95);
  }

  static int Field(const std::string & payload, const std::string & key)
  {
    const auto at = payload.find("\"" + key + "\":");
    return at == std::string::npos ? -1 : std::atoi(payload.c_str() + at + key.size() + 3);
  }

  // Supply types in the order of their first request.
  std::vector<int> FirstUse() const
  {
    std::vector<int> order;
    for (const auto & r : station_->Requests("supplyMaterialRequest")) {
      const int type = Field(r.payload, "supply_type");
      if (std::find(order.begin(), order.end(), type) == order.end()) {
        order.push_back(type);
      }
    }
    return order;
  }

  static int IndexOf(const std::vector<int> & order, int type)
  {
    const auto it = std::find(order.begin(), order.end(), type);
    return it == order.end() ? -1 : static_cast<int>(it - order.begin());
  }

  std::vector<int32_t> ChargeSwitches() const
  {
    std::vector<int32_t> switches;
    for (const auto & r : bottom_->Requests()) {
      if (r.operate_type == BottomOperate::Request::OPERATE_CHARGE) {
        switches.push_back(r.charge_switch);
      }
    }
    return switches;
  }

  int LastDesire() const
  {
    const auto dock = station_->Requests("dockState");
    return dock.empty() ? -1 : Field(dock.back().payload, "robot_desire");
  }
};

constexpr int kCharging = 2, kSewage = 4, kWire = 5, kFan = 6, kDust = 7, kCleanPump = 8,
  kWaterNoLimit = 10, kRake = 11;

struct SelfCleanCase
{
  const char * name;
  task_center::SupplyTag tag;
  bool charge_switch;  // insert_self_clean_charge_switch
  bool charges;
  bool hot_dry;
};

void PrintTo(const SelfCleanCase & c, std::ostream * os) {*os << c.name;}

class SecondSelfCleanVisitTest : public SecondSelfCleanTest,
  public ::testing::WithParamInterface<SelfCleanCase> {};

TEST_P(SecondSelfCleanVisitTest, VisitRunsTheLineInOrderAndLeaves)
{
  const SelfCleanCase & c = GetParam();
  settings_.Set(&task_center::ParamManager::insert_self_clean_charge_switch, c.charge_switch);
  StartVisit(c.tag);
  auto visit = WaitVisitAt(StationVisit::WORK);
  ASSERT_TRUE(visit);
  EXPECT_EQ(1u, station_->Count("preWaterRequest"));
  if (c.charges) {
    ChargeOnceSwitchedOn(visit);
  }
  visit.reset();
  EXPECT_EQ(TaskStatus::TASK_OVER, VisitEnd(180s));
  EXPECT_TRUE(EventSent(10028));
  EXPECT_TRUE(EventSent(10030));
  EXPECT_EQ(c.tag, Last().record.tag());
  EXPECT_EQ(0, Last().record.status());
  const auto goals = planner_->Goals();
  ASSERT_EQ(2u, goals.size());
  EXPECT_EQ(2, goals[0].mode);
  EXPECT_EQ(400, goals[1].mode);
  // The heartbeat said "staying" until its last request, which said "going out".
  EXPECT_EQ(1, Field(station_->Requests("dockState").front().payload, "robot_desire"));
  EXPECT_TRUE(WaitUntil([&] {return LastDesire() == 2;}));

  // Dust box, then the wash with the sewage pump and the rake; water after the wash.
  const auto order = FirstUse();
  for (int type : {kSewage, kCleanPump, kRake, kWaterNoLimit}) {
    EXPECT_LT(IndexOf(order, kDust), IndexOf(order, type)) << type;
  }
  EXPECT_LT(IndexOf(order, kCleanPump), IndexOf(order, kWaterNoLimit));
  EXPECT_EQ(c.hot_dry, IndexOf(order, kFan) >= 0);
  EXPECT_EQ(c.hot_dry, IndexOf(order, kWire) >= 0);
  if (c.hot_dry) {
    // Hot dry after the rake and before charging.
    EXPECT_LT(IndexOf(order, kRake), IndexOf(order, kFan));
    EXPECT_LT(IndexOf(order, kWire), IndexOf(order, kCharging));
  }
  EXPECT_EQ(c.charges, IndexOf(order, kCharging) >= 0);
  if (c.charges) {
    EXPECT_EQ(static_cast<int>(order.size()) - 1, IndexOf(order, kCharging));
  }
  // Charging on and off again, or never touched without the charge switch.
  EXPECT_EQ(c.charges ? std::vector<int32_t>({1, 0}) : std::vector<int32_t>{}, ChargeSwitches());
  EXPECT_EQ(0, Last().actuator_error);
  EXPECT_FALSE(robot_->in_station.load());
}

INSTANTIATE_TEST_SUITE_P(Lines, SecondSelfCleanVisitTest, ::testing::Values(
    SelfCleanCase{"InsertCharging", task_center::DEEP_SELF_CLEAN_INSERT, true, true, false},
    SelfCleanCase{"InsertChargeSwitchOff", task_center::DEEP_SELF_CLEAN_INSERT, false, false,
      false},
    SelfCleanCase{"FinalHotDry", task_center::DEEP_SELF_CLEAN_FINAL, true, true, true}),
  [](const auto & info) {return std::string(info.param.name);});

TEST_F(SecondSelfCleanTest, FinalSelfCleanStaysDockedUntilReleased)
{
  settings_.Set(&task_center::ParamManager::final_deep_self_clean_do_not_out, true);
  BatteryAt(100);
  StartVisit(task_center::DEEP_SELF_CLEAN_FINAL);
  auto visit = WaitVisitAt(StationVisit::WORK);
  ASSERT_TRUE(visit);
  EXPECT_TRUE(visit->Param().do_not_out);
  auto sub = visit->SubTask();
  ASSERT_TRUE(sub);
  // Hot dry and rinse over, charging on: the robot stays, full battery or not.
  ASSERT_TRUE(WaitUntil([&] {
      return sub->GetStepStatus(task_center::StationStep::TASK_HOT_DRY) == 4 &&
      sub->GetStepStatus(task_center::StationStep::TASK_CLEAN_TANK) == 4 && sub->IsChargingOn();
    }, 120s));
  ASSERT_TRUE(LineRunsFor(120s));
  EXPECT_EQ(StationVisit::WORK, visit->CurrentStep());
  EXPECT_TRUE(visit->IsAlive());
  EXPECT_EQ(1, LastDesire());
  {
    // A task ranked higher arrives: the stay is released, but the visit does not give way.
    std::lock_guard<task_center::TaskCenterMutex> lock(center_->mutex_);
    EXPECT_FALSE(visit->DoPreempt());
  }
  visit.reset();
  sub.reset();
  EXPECT_EQ(TaskStatus::TASK_OVER, VisitEnd(120s));
  EXPECT_TRUE(WaitUntil([&] {return LastDesire() == 2;}));
  EXPECT_EQ(std::vector<int32_t>({1, 0}), ChargeSwitches());
}

using Plan = velkaron_test::ScriptedService<BottomOperate>::Plan;

// How the controller answers the robot's charging switch-off.
struct SwitchOffCase
{
  const char * name;
  Plan plan;
  int32_t result;
};

void PrintTo(const SwitchOffCase & c, std::ostream * os) {*os << c.name;}

class FailedChargingSwitchOffTest : public SecondSelfCleanTest,
  public ::testing::WithParamInterface<SwitchOffCase> {};

// A charging switch-off that the controller refuses, never answers or answers only after the
// call gave up: charging may still be on. The line fails, the switch-off is sent again before
// the robot leaves, and the visit ends in error.
TEST_P(FailedChargingSwitchOffTest, LeadsOutAndEndsTheVisitInError)
{
  const SwitchOffCase & c = GetParam();
  auto off = [](const BottomOperate::Request & request) {
      return request.operate_type == BottomOperate::Request::OPERATE_CHARGE &&
             request.charge_switch == 0;
    };
  bottom_->AnswerWith([off, &c](const BottomOperate::Request & request) {
      BottomOperate::Response response;
      response.result = off(request) ? c.result : BottomOperate::Response::RESULT_OK;
      return response;
    });
  bottom_->PlanWith([off, &c](const BottomOperate::Request & request) {
      return off(request) ? c.plan : Plan::kAnswer;
    });
  // A controller that does not answer costs each call its time-out: kept short.
  task_center::StationVisitContext context = StationVisit::DefaultContext();
  context.actuator_call = task_center::ActuatorWorker::ServiceCall(node_, bottom_client_, 300);
  StationVisit::SetDefaultContext(context);
  BatteryAt(100);
  StartVisit(task_center::DEEP_SELF_CLEAN_INSERT);
  EXPECT_EQ(TaskStatus::TASK_ERROR, VisitEnd(180s));
  EXPECT_EQ(1, Last().record.status());
  EXPECT_FALSE(Last().record.failmsg().empty());
  // It still drove out of the station, once the switch-off had been asked again.
  const auto goals = planner_->Goals();
  ASSERT_EQ(2u, goals.size());
  EXPECT_EQ(400, goals[1].mode);
  const auto switches = ChargeSwitches();
  EXPECT_GE(std::count(switches.begin(), switches.end(), 0), 2) << switches.size();
  EXPECT_FALSE(robot_->in_station.load());
}

INSTANTIATE_TEST_SUITE_P(Answers, FailedChargingSwitchOffTest, ::testing::Values(
    SwitchOffCase{"Refused", Plan::kAnswer, BottomOperate::Response::RESULT_OK + 1},
    SwitchOffCase{"NeverAnswered", Plan::kDrop, BottomOperate::Response::RESULT_OK},
    SwitchOffCase{"AnsweredLate", Plan::kHold, BottomOperate::Response::RESULT_OK}),
  [](const auto & info) {return std::string(info.param.name);});

}  // namespace
}  // namespace station_visits_test
