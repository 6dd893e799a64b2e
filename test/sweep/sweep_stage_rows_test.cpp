// The cleaning zone's stages as rows of the step machine, alone: what each answers and how it is
// marked, and the timed stages on the manual clock, one scheduler pass per call.
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>

#include <gtest/gtest.h>

#include "support/clock/manual_clock.h"
#include "support/ros/ros_test.h"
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

class SweepStageRowsTest : public velkaron_test::RosTest
{
protected:
  void SetUp() override
  {
    RosTest::SetUp();
    center_ = std::make_shared<task_center::TaskCenter>(rclcpp::NodeOptions(),
        velkaron_test::MakeTaskRecords());
    task_center::SetTaskCenterInstance(center_);
    // The settings' defaults, without configuring the node.
    params_ = std::make_shared<task_center::ParamManager>(nullptr);
    task_center::g_param_manager.Set(params_);
    task_ = std::make_unique<SweepTask>(false, zone_, 0, &points_, nullptr);
    task_->SetStageClock([this] {
        return std::chrono::duration_cast<std::chrono::milliseconds>(
          clock_.Now().time_since_epoch()).count();
      });
  }
  void TearDown() override
  {
    task_.reset();
    task_center::g_param_manager.Set(nullptr);
    RosTest::TearDown();
    task_center::SetTaskCenterInstance(nullptr);
  }

  // One scheduler pass of the zone.
  void Pass()
  {
    std::lock_guard<task_center::TaskCenterMutex> lock(center_->mutex_);
    task_->DoTask();
  }

  test_support::ManualClock clock_;
  std::shared_ptr<task_center::TaskCenter> center_;
  std::shared_ptr<task_center::ParamManager> params_;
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
  params_->fan_water_uptake_timeout = 5;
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
  params_->fan_water_uptake_timeout = 0;
  task_->SwitchTaskStep(task_center::DoFanWaterUptake, true);
  Pass();
  Pass();
  EXPECT_EQ(task_center::DoFanWaterUptakeCloseProcter, task_->Step());
}

// The self-cleaning move may go on through its setting's last second; the next it stops, the
// robot held still, and the cleaning actuators open.
TEST_F(SweepStageRowsTest, TheSelfCleaningMoveEndsTheSecondAfterItsSetting)
{
  params_->sweep_task_self_clean_in_work_timeout = 10;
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

}  // namespace
}  // namespace sweep_test
