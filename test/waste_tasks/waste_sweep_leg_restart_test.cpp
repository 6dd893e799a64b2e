// The waste sweep's cleaning switched back on before a path leg after a close-down took it: what a
// preemption, a cancel or a pause right after that close-down does with it.
#include <algorithm>
#include <atomic>
#include <memory>
#include <ostream>

#include "task_center/task/task_params.h"
#include "waste_sweep_fixture.h"

namespace waste_tasks_test
{
namespace
{

using Plan = velkaron_test::ScriptedService<Bottom>::Plan;

bool CleaningOn(const Bottom::Request & r)
{
  return r.operate_type == Bottom::Request::OPERATE_PROCTER &&
         (r.main_swp.cmd == 1 || r.side_swp.cmd == 1);
}

class WasteSweepLegRestartTest : public WasteSweepTaskTest
{
protected:
  // A zone longer than one leg whose self clean starts with it. The self clean's time runs out
  // during the first path leg; its switch-off is held while the leg ends, so the leg's end is
  // taken during the wait. Once the switch-off is answered, the cleaning goes back on and the
  // close-down before the leg's result switches it off again; that close is held too. Returns
  // with the sweep in that close-down, its close held.
  void RunToTheCloseDownBeforeTheNextLeg()
  {
    bottom_->PlanWith([this](const Bottom::Request & r) {
        return (SelfCleanOff(r) && hold_self_clean_off_->load()) ||
        (AllOff(r) && hold_close_->load()) ? Plan::kHold : Plan::kAnswer;
      });
    auto zone = Zone(2500, task_center::CLEAN_TYPE_OFF);
    zone.set_self_clean_in_clean_start(true);
    task_ = Start(zone);
    ASSERT_NO_FATAL_FAILURE(SucceedGoal(1));
    ASSERT_TRUE(bottom_->WaitForRequests(1));
    ASSERT_TRUE(SelfCleanOn(bottom_->Requests().at(0)));
    ASSERT_TRUE(planner_->WaitForGoals(2));
    ASSERT_TRUE(velkaron_test::WaitUntil([&] {return planner_->Handles().size() >= 2;}));
    ASSERT_TRUE(WaitLastStatus(TaskStatus::TASK_RUNNING));
    clock_->Advance(std::chrono::seconds(
        task_center::ParamsOrDefaults()->sweep_task_self_clean_in_work_timeout));
    ASSERT_TRUE(velkaron_test::WaitUntil([&] {return bottom_->HeldCount() == 1;}));
    ASSERT_TRUE(SelfCleanOff(bottom_->Requests().back()));
    {
      std::lock_guard<task_center::TaskCenterMutex> lock(center_->mutex_);
      planner_->SucceedAll(Planner::Result());
      ASSERT_TRUE(velkaron_test::WaitUntil([&] {return task_->GoalAnswersPending();}));
    }
    // Taken during the wait: kept for once the wait is over.
    ASSERT_TRUE(velkaron_test::WaitUntil([&] {return !task_->GoalAnswersPending();}));
    hold_self_clean_off_->store(false);
    hold_close_->store(true);
    const size_t before = bottom_->RequestCount();
    bottom_->Release();
    // The cleaning back on, then the close before the leg's result, held.
    ASSERT_TRUE(velkaron_test::WaitUntil([&] {
        const auto requests = bottom_->Requests();
        return bottom_->HeldCount() == 1 && requests.size() > before &&
        std::any_of(requests.begin() + before, requests.end(), CleaningOn) &&
        AllOff(requests.back());
      }));
    ASSERT_EQ(TaskStatus::TASK_CANCELING, statuses_->Get().back());
  }

  // The close is answered: the close-down ends and the sweep is between legs.
  void ReleaseTheClose()
  {
    hold_close_->store(false);
    bottom_->Release();
  }

  std::shared_ptr<std::atomic<bool>> hold_self_clean_off_ = std::make_shared<std::atomic<bool>>(
    true);
  std::shared_ptr<std::atomic<bool>> hold_close_ = std::make_shared<std::atomic<bool>>(false);
};

// An urgent task queued during the close-down takes the robot as soon as it ends, between legs.
// Back at the top, the sweep first drives back to its path with the cleaning off (a start-point
// leg), as after any preemption; the cleaning goes on before the leg after it.
TEST_F(WasteSweepLegRestartTest, APreemptionRightAfterTheCloseDownStillGoesBackToThePathFirst)
{
  ASSERT_NO_FATAL_FAILURE(RunToTheCloseDownBeforeTheNextLeg());
  auto urgent = std::make_unique<velkaron_test::ControlTask>(2, "urgent");
  urgent->priority_ = task_center::TaskPriority::NAVIGATION;
  urgent_ = urgent.get();
  {
    std::lock_guard<task_center::TaskCenterMutex> lock(center_->mutex_);
    ASSERT_TRUE(center_->AddTaskUnlock(urgent.release()));
  }
  ReleaseTheClose();
  ASSERT_TRUE(WaitLastStatus(TaskStatus::TASK_ROBED));
  ASSERT_TRUE(velkaron_test::WaitUntil([&] {
      std::lock_guard<task_center::TaskCenterMutex> lock(center_->mutex_);
      return center_->current_task_ == urgent_;
    }));
  ASSERT_EQ(2u, planner_->Goals().size());
  const size_t yielded = bottom_->RequestCount();
  urgent_->SetTaskStatus(TaskStatus::TASK_OVER);

  ASSERT_TRUE(planner_->WaitForGoals(3));
  const auto requests = bottom_->Requests();
  EXPECT_FALSE(std::any_of(requests.begin() + yielded, requests.end(), CleaningOn)) <<
    "the cleaning went on where the urgent task left the robot, before the way back";
  EXPECT_EQ(0, planner_->Goals()[2].mode) << "the sweep went on with its coverage from where "
    "the urgent task left the robot, without the way back to its path";
}

// Path legs that run with no cleaning: a zone that cleans nothing, and a cruise.
struct LegsWithoutCleaning
{
  const char * name;
  bool zone_cleans;
  int32_t task_type;
};

void PrintTo(const LegsWithoutCleaning & c, std::ostream * os) {*os << c.name;}

class SelfCleanTimeUpOnLegsWithoutCleaning : public WasteSweepTaskTest,
  public ::testing::WithParamInterface<LegsWithoutCleaning> {};

// The self clean's time runs out during a path leg that runs with no cleaning: its switch-off
// leaves the leg as it was, and no cleaning is switched on for it.
TEST_P(SelfCleanTimeUpOnLegsWithoutCleaning, TheSwitchOffSwitchesNoCleaningOn)
{
  task_type_ = GetParam().task_type;
  auto zone = Zone(3, task_center::CLEAN_TYPE_OFF);
  if (!GetParam().zone_cleans) {
    zone.set_sweep(task_center::CLEAN_TYPE_OFF);
  }
  zone.set_self_clean_in_clean_start(true);
  task_ = Start(zone);
  ASSERT_NO_FATAL_FAILURE(SucceedGoal(1));
  ASSERT_TRUE(bottom_->WaitForRequests(1));
  ASSERT_TRUE(SelfCleanOn(bottom_->Requests().at(0)));
  ASSERT_TRUE(planner_->WaitForGoals(2));
  ASSERT_TRUE(velkaron_test::WaitUntil([&] {return planner_->Handles().size() >= 2;}));
  ASSERT_TRUE(WaitLastStatus(TaskStatus::TASK_RUNNING));
  clock_->Advance(std::chrono::seconds(
      task_center::ParamsOrDefaults()->sweep_task_self_clean_in_work_timeout));
  ASSERT_TRUE(velkaron_test::WaitUntil([&] {
      const auto requests = bottom_->Requests();
      return std::any_of(requests.begin() + 1, requests.end(), SelfCleanOff);
    }));
  // Back to the leg once the switch-off is through.
  ASSERT_TRUE(velkaron_test::WaitUntil([&] {
      const auto all = statuses_->Get();
      return all.size() >= 2 && all.back() == TaskStatus::TASK_RUNNING &&
      all[all.size() - 2] == TaskStatus::TASK_CANCELING;
    }));
  const auto requests = bottom_->Requests();
  EXPECT_FALSE(std::any_of(requests.begin() + 1, requests.end(), CleaningOn)) <<
    "the self clean's switch-off switched the cleaning on for a leg that runs without it";
  ASSERT_NO_FATAL_FAILURE(DriveEveryGoalFrom(2));
  EXPECT_TRUE(WaitDeleted());
}

INSTANTIATE_TEST_SUITE_P(Table, SelfCleanTimeUpOnLegsWithoutCleaning, ::testing::Values(
    LegsWithoutCleaning{"ZoneCleansNothing", false, task_center::TASK_TYPE_TEMP},
    LegsWithoutCleaning{"Cruise", true, task_center::TASK_TYPE_CRUISE}),
  [](const ::testing::TestParamInfo<LegsWithoutCleaning> & info) {return info.param.name;});

}  // namespace
}  // namespace waste_tasks_test
