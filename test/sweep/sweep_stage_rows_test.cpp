// The cleaning zone's stages as rows of the step machine, alone: what each answers and how it is
// marked, and the timed stages on the manual clock, one scheduler pass per call.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/clock/manual_clock.h"
#include "support/ros/ros_test.h"
#include "support/ros/wait.h"
#include "support/task_center/parts_off.h"
#include "support/task_center/setting_changes.h"
#include "support/task_center/fake_robot_state.h"
#include "support/task_center/task_records.h"
#include "task_center/param_manager.h"
#include "task_center/task/sweep_task.h"
#include "task_center/task_center.h"
#include "task_center/task_center_holders.h"

namespace sweep_test
{
namespace
{

using namespace std::chrono_literals;
using task_center::StepStop;
using task_center::SweepTask;

using task_center::BottomOperate;

class SweepStageRowsTest : public velkaron_test::RosTest
{
protected:
  // How the actuator controller meets the zone's calls.
  enum class Controller {kAnswers, kSilent, kRefuses};

  // A call that finds no answer gives up after this long on the test's clock.
  static constexpr std::chrono::seconds kCallTimeout{2};

  void SetUp() override
  {
    RosTest::SetUp();
    velkaron_test::StartWithEveryPartOff();
    center_ = std::make_shared<task_center::TaskCenter>(rclcpp::NodeOptions(),
        velkaron_test::MakeTaskRecords());
    task_center::SetTaskCenterInstance(center_);
    // The settings' defaults, without configuring the node.
    settings_.Use(std::make_shared<task_center::ParamManager>(nullptr));
    NewTask();
  }
  void TearDown() override
  {
    controller_ = Controller::kAnswers;
    task_.reset();
    velkaron_test::EndReleasedWorkers();
    settings_.Restore();
    RosTest::TearDown();
    task_center::SetTaskCenterInstance(nullptr);
  }

  // A zone task of its own, on the test's clock and controller.
  void NewTask()
  {
    task_.reset();
    task_ = std::make_unique<SweepTask>(false, zone_, 0, &points_, nullptr,
        [this](const BottomOperate::Request & request, BottomOperate::Response & response) {
          return ControllerCall(request, response);
        });
    task_->SetStageClock([this] {
        return std::chrono::duration_cast<std::chrono::milliseconds>(
          clock_.Now().time_since_epoch()).count();
      });
  }

  // One "bottom_operate" call as the controller meets it: answered, refused, or left without an
  // answer until the call's time-out has passed on the test's clock.
  bool ControllerCall(const BottomOperate::Request & request, BottomOperate::Response & response)
  {
    {
      std::lock_guard<std::mutex> lock(calls_mutex_);
      calls_.push_back(request);
    }
    switch (controller_.load()) {
      case Controller::kSilent: {
          std::mutex mutex;
          std::condition_variable wake;
          std::unique_lock<std::mutex> lock(mutex);
          clock_.WaitUntil(lock, wake, clock_.Now() + kCallTimeout,
            [this] {return controller_.load() != Controller::kSilent;});
          return false;
        }
      case Controller::kRefuses:
        response.result = BottomOperate::Response::RESULT_OK + 1;
        return true;
      default:
        response.result = BottomOperate::Response::RESULT_OK;
        return true;
    }
  }

  std::vector<BottomOperate::Request> Calls() const
  {
    std::lock_guard<std::mutex> lock(calls_mutex_);
    return calls_;
  }

  // One scheduler pass of the zone.
  void Pass()
  {
    std::lock_guard<task_center::TaskCenterMutex> lock(center_->mutex_);
    task_->DoTask();
  }

  test_support::ManualClock clock_;
  std::atomic<Controller> controller_{Controller::kAnswers};
  mutable std::mutex calls_mutex_;
  std::vector<BottomOperate::Request> calls_;
  std::shared_ptr<task_center::TaskCenter> center_;
  velkaron_test::SettingChanges settings_;
  velkaron_test::ScopedFakeRobotState robot_;
  task_center::CoveredPointList points_;
  task_center::ActionZone zone_;
  std::unique_ptr<SweepTask> task_;
};

enum Answers {kNone, kAll};

struct StageCase
{
  int32_t step;
  Answers answers;
  uint32_t marks;
  bool processing;
};

TEST_F(SweepStageRowsTest, EachStageAnswersAndIsMarkedAsTheZoneRuns)
{
  using namespace task_center;
  const uint32_t water = kInWaterUptake;
  const uint32_t robbed = kInRobbedRecovery;
  const StageCase cases[] = {
    {NavigationToStartPoint, kAll, kStopsGoal, false},
    {DoSelfCleanProcter, kNone, 0, true},
    {DoSelfCleanMove, kAll, kKeepsPath, false},
    {DoCleanProcter, kNone, 0, true},
    {DoSweep, kAll, kKeepsPath | kSweeping, false},
    {DoCleanWithoutWaterProcter, kNone, 0, false},
    {DoSweepWithoutWater, kAll, kKeepsPath | kSweeping, false},
    {GetWaterUptakePath, kAll, water, false},
    {DoWaterUptakeProcter, kNone, water, true},
    {GoWaterUptakeEndPoint, kAll, water, false},
    {DoFanWaterUptakeProcter, kNone, water, true},
    {DoFanWaterUptake, kAll, water, false},
    {DoFanWaterUptakeCloseProcter, kNone, water, true},
    {GoGuardSweepTransPoint, kAll, water, false},
    {DoGuardSweepProcter, kNone, water, true},
    {DoGuardSweep, kAll, water, false},
    {GetWaterUptakePathWithoutWaterClean, kAll, water, false},
    {DoWaterUptakeProcterWithoutWaterClean, kNone, water, true},
    {GoWaterUptakeEndPointWithoutWaterClean, kAll, water, false},
    {DoCleanCloseProcter, kNone, 0, true},
    {GoBackWaterUptakeStartPoint, kAll, water, false},
    {CloseProcterWhenCancel, kNone, 0, true},
    {CloseProcterWhenRobed, kNone, 0, true},
    {CloseProcterWhenPause, kNone, 0, true},
    {GetWaterUptakePathWhenRobed, kAll, robbed, false},
    {DoWaterUptakeProcterWhenRobed, kNone, robbed, false},
    {GoWaterUptakeEndPointWhenRobed, kAll, robbed, false},
    {GoBackWaterUptakeStartPointWhenRobed, kAll, robbed, false},
    {DoFanWaterUptakeProcterWhenRobed, kNone, robbed, false},
    {DoFanWaterUptakeWhenRobed, kAll, robbed, false},
    {DoFanWaterUptakeCloseProcterWhenRobed, kNone, robbed, false},
    {GoGuardSweepTransPointWhenRobed, kAll, robbed, false},
    {DoGuardSweepProcterWhenRobed, kNone, robbed, false},
    {DoGuardSweepWhenRobed, kAll, robbed, false},
    {DoDirtyCleanProcter, kNone, 0, false},
    {DoDirtyClean, kAll, kStopsGoal, false},
    {SwitchCleanReduceWaterProcter, kNone, 0, false},
    {DoSwitchWaterRollerProcterWhenClean, kNone, 0, false},
    {DoSwitchRollerAndMainBrushProcterWhenNoWaterClean, kNone, 0, false},
  };
  ASSERT_EQ(sizeof(cases) / sizeof(cases[0]), task_->Rows().size());
  const StopSet all{StepStop::kCancel, StepStop::kPause, StepStop::kPreempt};
  for (const StageCase & c : cases) {
    const SweepTask::Row * row = nullptr;
    for (const SweepTask::Row & candidate : task_->Rows()) {
      if (candidate.id == c.step) {
        row = &candidate;
      }
    }
    ASSERT_NE(nullptr, row) << "stage " << c.step;
    EXPECT_EQ(c.answers == kAll ? all : StopSet{}, row->answers) << "stage " << c.step;
    EXPECT_EQ(c.marks, row->marks) << "stage " << c.step;
    EXPECT_EQ(c.processing ? FSM_SUB_STATUS_PROCESSING : 0, row->status) << "stage " << c.step;
    // Only the fan and the self-cleaning move are timed; no stage has a bound that fails it.
    const bool timed = c.step == DoSelfCleanMove || c.step == DoFanWaterUptake ||
      c.step == DoFanWaterUptakeWhenRobed;
    EXPECT_EQ(timed, row->lasts.Named()) << "stage " << c.step;
    EXPECT_FALSE(row->bound.Named()) << "stage " << c.step;
  }
}

// The fan takes up the water for its setting's seconds from the stage's start, then closes.
TEST_F(SweepStageRowsTest, TheFanRunsForItsSettingFromItsStart)
{
  settings_.Set(&task_center::ParamManager::fan_water_uptake_timeout, 5);
  task_->SwitchTaskStep(task_center::DoFanWaterUptake, true);
  clock_.Advance(3s);  // the stage starts on the next pass: it is timed from there
  Pass();
  ASSERT_EQ(task_center::DoFanWaterUptake, task_->Step());
  clock_.Advance(4s);
  Pass();
  EXPECT_EQ(task_center::DoFanWaterUptake, task_->Step());
  clock_.Advance(1s);
  Pass();
  EXPECT_EQ(task_center::DoFanWaterUptakeCloseProcter, task_->Step());
}

// A fan time of none closes the fan on the first look.
TEST_F(SweepStageRowsTest, AFanTimeOfNoneClosesAtOnce)
{
  settings_.Set(&task_center::ParamManager::fan_water_uptake_timeout, 0);
  task_->SwitchTaskStep(task_center::DoFanWaterUptake, true);
  Pass();
  Pass();
  EXPECT_EQ(task_center::DoFanWaterUptakeCloseProcter, task_->Step());
}

// The self-cleaning move may go on through its setting's last second; the next it stops, the
// robot held still, and the cleaning actuators open.
TEST_F(SweepStageRowsTest, TheSelfCleaningMoveEndsTheSecondAfterItsSetting)
{
  settings_.Set(&task_center::ParamManager::sweep_task_self_clean_in_work_timeout, 10);
  task_->SwitchTaskStep(task_center::DoSelfCleanMove, false);
  task_->SetTaskStatus(task_center::TaskStatus::TASK_RUNNING);
  clock_.Advance(10s);
  Pass();
  EXPECT_EQ(task_center::DoSelfCleanMove, task_->Step());
  clock_.Advance(999ms);
  Pass();
  EXPECT_EQ(task_center::DoSelfCleanMove, task_->Step());
  clock_.Advance(1ms);
  Pass();
  EXPECT_EQ(task_center::DoCleanProcter, task_->Step());
  EXPECT_EQ(task_center::TaskStatus::TASK_NEXTSTEP, task_->GetTaskStatus());
}

// Every actuator stage of the zone (a stage that answers no stop: it waits for the actuators),
// taken from the zone's own rows, met by a controller that never answers and by one that
// refuses. The actuators are open before the stage, so the stages that close them have work.
// A silent controller is borne for the call's time-out on the test's clock and not longer; a
// refusal ends the stage on the pass after it. The stage sends its call once and once more for
// each retry its row allows, the zone ends in error, and once it has gone no actuator is left
// possibly on.
class SweepActuatorWalkTest : public SweepStageRowsTest,
  public ::testing::WithParamInterface<int>
{
protected:
  Controller Trouble() const
  {
    return GetParam() == 0 ? Controller::kSilent : Controller::kRefuses;
  }

  // Passes of the zone, the clock standing still, until `done` holds: whether it does.
  bool PassUntil(const std::function<bool()> & done)
  {
    return velkaron_test::WaitUntil([&] {
               Pass();
               return done();
             });
  }

  // The actuators opened for cleaning by a controller that answers.
  void OpenTheActuators()
  {
    zone_.set_sweep(task_center::CLEAN_TYPE_STANDARD);
    zone_.set_mop(task_center::CLEAN_TYPE_STANDARD);
    NewTask();
    controller_ = Controller::kAnswers;
    task_->SwitchTaskStep(task_center::DoCleanProcter, true);
    ASSERT_TRUE(PassUntil([this] {return task_->Step() == task_center::DoSweep;}));
    ASSERT_TRUE(task_->ProcterOpen());
  }
};

TEST_P(SweepActuatorWalkTest, EachActuatorStageEndsInErrorAndLeavesNothingOn)
{
  using task_center::TaskStatus;
  std::vector<std::pair<int32_t, std::string>> stages;
  for (const SweepTask::Row & row : task_->Rows()) {
    if (row.answers.Empty()) {
      stages.emplace_back(row.id, row.name);
    }
  }
  ASSERT_FALSE(stages.empty());
  for (const auto & stage : stages) {
    SCOPED_TRACE(stage.second);
    ASSERT_NO_FATAL_FAILURE(OpenTheActuators());
    const SweepTask::Row * row = nullptr;
    for (const SweepTask::Row & candidate : task_->Rows()) {
      row = candidate.id == stage.first ? &candidate : row;
    }
    ASSERT_NE(nullptr, row);
    const size_t before = Calls().size();
    controller_ = Trouble();
    task_->SwitchTaskStep(stage.first, true);
    const auto from = clock_.Now();
    auto ended = [this] {return task_->GetTaskStatus() == TaskStatus::TASK_ERROR;};
    if (Trouble() == Controller::kSilent) {
      // The call is out and waits for its time-out on the test's clock.
      Pass();
      ASSERT_TRUE(clock_.WaitForSleeper(from)) << "no call went out";
      clock_.Advance(kCallTimeout - 1ms);
      Pass();
      EXPECT_FALSE(ended()) << "gave up before the call's time-out";
      EXPECT_EQ(stage.first, task_->Step());
      clock_.Advance(1ms);
    }
    ASSERT_TRUE(PassUntil(ended)) << "still in " << task_->Step();
    EXPECT_EQ(stage.first, task_->Step());
    EXPECT_LE(clock_.Now() - from, Trouble() == Controller::kSilent ?
      std::chrono::duration_cast<test_support::ManualClock::Duration>(kCallTimeout) :
      test_support::ManualClock::Duration::zero());
    // Sent once, and again for each retry the row allows.
    EXPECT_EQ(before + 1 + static_cast<size_t>(row->retries.Get()), Calls().size());
    // The zone has gone: every part it may have left on is switched off, and confirmed.
    controller_ = Controller::kAnswers;
    task_.reset();
    ASSERT_TRUE(task_center::ActuatorWorker::JoinReleased(std::chrono::seconds(30)));
    task_center::ActuatorWorker record(
      [](const BottomOperate::Request &, BottomOperate::Response &) {return false;});
    EXPECT_FALSE(record.MayBeOn(~0u)) << "a part is left possibly on";
    const auto calls = Calls();
    ASSERT_FALSE(calls.empty());
    EXPECT_TRUE(velkaron_test::StopsEveryChannel(calls.back()));
  }
}

INSTANTIATE_TEST_SUITE_P(Controllers, SweepActuatorWalkTest, ::testing::Values(0, 1),
  [](const ::testing::TestParamInfo<int> & info) {
    return std::string(info.param == 0 ? "Silent" : "Refusing");
  });

}  // namespace
}  // namespace sweep_test
