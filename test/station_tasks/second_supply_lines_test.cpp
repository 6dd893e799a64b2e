// The supply lines at an integrated station: how they judge the station's supply replies, and
// how the dirty-water tank drains with and without a level threshold.
#include "station_fixture.h"
#include "task_center/task/second_supply_task.h"
#include "task_center/task/supply_task.h"

namespace velkaron_test {
namespace {

using task_center::StationInnerStatus;
using task_center::StationStep;

std::shared_ptr<task_center::SupplyLineTask> MakeSupply(
    bool integrated, const task_center::StationTaskContext& context,
    const task_center::ActuatorWorker::Call& call) {
  task_center::SupplyOptions options;
  options.station_id = "S1";
  if (integrated) return std::make_shared<task_center::SecondSupplyTask>(options, context, call);
  return std::make_shared<task_center::SupplyTask>(options, context, call);
}

struct SupplyReplyCase {
  const char* name;
  bool integrated;
  const char* payload;  // on supplyMaterialRequestRe
  int inner;            // inner status afterwards
  const char* log;      // logged while handling it
};

void PrintTo(const SupplyReplyCase& c, std::ostream* os) { *os << c.name; }

class SupplyReplyTest : public StationTest,
                        public ::testing::WithParamInterface<SupplyReplyCase> {};

TEST_P(SupplyReplyTest, JudgesTheStationsAnswer) {
  const auto& c = GetParam();
  auto task = MakeSupply(c.integrated, Context(), Call());
  Start(task);
  ReplyAsAsked(*station_, *task, "supplyMaterialRequestRe", c.payload);
  // A harmless reply behind it: once that has been handled, so has the one under test.
  ReplyAsAsked(*station_, *task, "checkStationRe",
               R"({"rsp_header":{"err_code":0},"robot_check":1,"check_type":0})");
  ASSERT_TRUE(WaitUntil([&] { return log_.Count("POSE READY") > 0; }, std::chrono::seconds(20)));
  EXPECT_GE(log_.Count(c.log), 1u) << c.log;
  EXPECT_EQ(task->InnerStatus(), c.inner);
  const bool failed = c.inner == StationInnerStatus::ERROR;
  EXPECT_EQ(task->DoTask(), !failed);
  EXPECT_EQ(task->GetTaskStatus(), failed ? TaskStatus::TASK_ERROR : TaskStatus::TASK_RUNNING);
}

INSTANTIATE_TEST_SUITE_P(
    Replies, SupplyReplyTest,
    ::testing::Values(
        SupplyReplyCase{"unreadable_fails", true, R"({"rsp_header":)", StationInnerStatus::ERROR,
                        "ErrorCode: 100500021, Rsp with unknow type message"},
        SupplyReplyCase{"unknown_field_fails", true, R"({"rsp_header":{"err_code":0},"bogus":1})",
                        StationInnerStatus::ERROR, "ErrorCode: 100500021"},
        SupplyReplyCase{"success_goes_on", true, R"({"rsp_header":{"err_code":0},"supply_type":7})",
                        StationInnerStatus::RUNNING, "Topic: supplyMaterialRequestRe"},
        SupplyReplyCase{"manual_charge_on_dust_goes_on", true,
                        R"({"rsp_header":{"err_code":6},"supply_type":7})",
                        StationInnerStatus::RUNNING, "Station add water finished!!!"},
        SupplyReplyCase{"manual_charge_on_charging_goes_on", true,
                        R"({"rsp_header":{"err_code":6},"supply_type":2})",
                        StationInnerStatus::RUNNING, "hand charging open, stop charging task"},
        SupplyReplyCase{"water_finished_goes_on", true,
                        R"({"rsp_header":{"err_code":29},"supply_type":3})",
                        StationInnerStatus::RUNNING, "Station add water finished!!!"},
        SupplyReplyCase{"emergency_fails", true, R"({"rsp_header":{"err_code":5},"supply_type":7})",
                        StationInnerStatus::ERROR, "ErrorCode: 100500112"},
        SupplyReplyCase{"station_error_fails", true,
                        R"({"rsp_header":{"err_code":3,"err_msg":"jam"},"supply_type":7})",
                        StationInnerStatus::ERROR,
                        "ErrorCode: 100500096, MQTT Material get error, code: 3, msg : jam"},
        // The first generation as before: an unreadable reply is only reported, a manual-charge
        // conflict on another supply is an error.
        SupplyReplyCase{"first_generation_unreadable_is_reported", false, R"({"rsp_header":)",
                        StationInnerStatus::RUNNING, "ErrorCode: 100500021"},
        SupplyReplyCase{"first_generation_manual_charge_on_dust_fails", false,
                        R"({"rsp_header":{"err_code":6},"supply_type":7})",
                        StationInnerStatus::ERROR, "ErrorCode: 100500096"}),
    [](const auto& info) { return std::string(info.param.name); });

struct DrainCase {
  const char* name;
  int threshold;      // dirty_tank_empty_threshold
  int dirty;          // dirty-water level at the start
  int emptied_at;     // tick from which the level reads 5; -1: never
  int min_sec;        // the drain lasts at least (begin to end, simulated seconds)
  int max_sec;        // and at most
  bool opens;         // the drain is switched on (and off again)
  bool blocked;       // "Dirty water can blocking" is reported
};

void PrintTo(const DrainCase& c, std::ostream* os) { *os << c.name; }

class DrainTest : public StationTest, public ::testing::WithParamInterface<DrainCase> {};

// Time-out 30 s, pump-over 5 s; the line's steps share the ticks, so an end comes a few
// simulated seconds after it is due.
TEST_P(DrainTest, DrainsByLevelOrByTimeAndReportsOnlyARealBlock) {
  const auto& c = GetParam();
  settings_.Set(&task_center::ParamManager::heart_beat_sec, 1);
  settings_.Set(&task_center::ParamManager::dirty_tank_empty_timeout_sec, 30);
  settings_.Set(&task_center::ParamManager::dirty_tank_pump_over_time, 5);
  settings_.Set(&task_center::ParamManager::dirty_tank_empty_threshold, c.threshold);
  robot_->levels.dirty_water = c.dirty;
  auto task = MakeSupply(true, Context(), Call());
  Start(task);
  auto now_sec = [this] {
    return static_cast<int>(
        std::chrono::duration_cast<std::chrono::seconds>(clock_->Now().time_since_epoch()).count());
  };
  int ready_at = -1;
  const int done_at = TicksUntil(
      task, 200,
      [&] {
        const int drain = task->GetStepStatus(StationStep::TASK_EMPTY_TANK);
        if (ready_at < 0 && drain >= StationStep::READY) ready_at = now_sec();
        return drain == StationStep::FINISHED;
      },
      [&](int tick) {
        if (tick == c.emptied_at) {
          std::lock_guard<std::mutex> lock(robot_->levels_mutex);
          robot_->levels.dirty_water = 5;
        }
      });
  ASSERT_GE(done_at, 0) << "the drain never ended";
  ASSERT_GE(ready_at, 0);
  const int took = now_sec() - ready_at;
  EXPECT_GE(took, c.min_sec);
  EXPECT_LE(took, c.max_sec);
  EXPECT_EQ(log_.Count("ErrorCode: 100500098, Dirty water can blocking"), c.blocked ? 1u : 0u);
  ASSERT_TRUE(task->WaitActuatorsIdle(std::chrono::seconds(10)));
  std::vector<int32_t> switches;
  for (const auto& r : bottom_->Requests()) {
    if (r.operate_type == BottomOperate::Request::OPERATE_DIRTY_TANK) {
      switches.push_back(r.dirty_tank_switch.cmd);
    }
  }
  EXPECT_EQ(switches, c.opens ? std::vector<int32_t>({1, 0}) : std::vector<int32_t>{});
  EXPECT_EQ(task->InnerStatus(), StationInnerStatus::RUNNING);
}

INSTANTIATE_TEST_SUITE_P(
    Thresholds, DrainTest,
    ::testing::Values(
        // No level threshold (the default): the drain runs its time and pump-over, then is done.
        DrainCase{"no_threshold_drains_for_its_time", -1, 50, -1, 35, 50, true, false},
        DrainCase{"no_threshold_with_an_empty_tank", -1, 0, -1, 35, 50, true, false},
        // A real threshold: the level ends the drain, or it is blocked.
        DrainCase{"level_reached", 10, 50, 8, 10, 25, true, false},
        DrainCase{"level_never_reached_is_blocked", 10, 50, -1, 35, 50, true, true},
        DrainCase{"already_empty_is_not_opened", 10, 5, -1, 5, 15, false, false}),
    [](const auto& info) { return std::string(info.param.name); });

struct DustStartCase {
  const char* name;
  bool integrated;
  int min_tick;  // the first dust-box cleaning may begin from this tick
  int max_tick;
};

void PrintTo(const DustStartCase& c, std::ostream* os) { *os << c.name; }

class DustStartTest : public StationTest, public ::testing::WithParamInterface<DustStartCase> {};

// With a dust-collection wait of 10 s: the integrated station's line waits it once from the
// start; the first generation's first exchange comes after the wait and it waits again.
TEST_P(DustStartTest, TheDustCollectionWaitsBeforeTheDustBoxIsCleaned) {
  const auto& c = GetParam();
  settings_.Set(&task_center::ParamManager::dust_box_empty_waiting_time_sec, 10);
  auto task = MakeSupply(c.integrated, Context(), Call());
  Start(task);
  const int at = TicksUntil(task, 100, [&] {
    return task->GetStepStatus(StationStep::TASK_CLEAN_DBOX_FIRST) >= StationStep::READY;
  });
  EXPECT_GE(at, c.min_tick);
  EXPECT_LE(at, c.max_tick);
}

INSTANTIATE_TEST_SUITE_P(
    Generations, DustStartTest,
    ::testing::Values(DustStartCase{"integrated_station", true, 10, 15},
                      DustStartCase{"first_generation", false, 20, 26}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace velkaron_test
