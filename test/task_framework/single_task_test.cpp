// The default life cycle of single tasks: cancel, pause, recover, preempt and remove.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/task_center/scripted_task.h"
#include "task_center/log_capture.h"
#include "support/task_center/fake_robot_state.h"

namespace task_framework_test
{
// Fixtures and scripted tasks of the test kit.
using namespace velkaron_test;  // NOLINT
namespace single_task
{
namespace
{

// Drives single tasks through their status changes by writing status_ directly and then calling
// the life cycle methods by hand, with no scheduler running. The tests each build a fresh
// ScriptedTask with model 4 and priority 0, while the fixture keeps a fake robot state in place
// around them. Speeds() reads back what that fake recorded, which lets the preemption table check
// the robot's speed along with the task's status. Where log lines are counted, the capture is
// created before the call under test.
class SingleTaskTest : public ::testing::Test
{
protected:
  std::vector<double> Speeds() const {return robot_->Speeds();}

  velkaron_test::ScopedFakeRobotState robot_;
};

class PauseRecoverTest : public SingleTaskTest, public ::testing::WithParamInterface<TaskStatus> {};

TEST_P(PauseRecoverTest, RecoverRestoresExactlyTheStatusBeforeThePause)
{
  ScriptedTask task(4, 0, "t");
  // Storing the status directly reaches states such as TASK_CANCELING without running the steps
  // that normally lead there.
  task.status_.store(static_cast<int32_t>(GetParam()));
  ASSERT_TRUE(task.DoPause());
  EXPECT_EQ(TaskStatus::TASK_PAUSE, task.GetTaskStatus());
  // The pause has to save the old status before overwriting it, or the recover would have nothing
  // to return to.
  EXPECT_EQ(static_cast<int32_t>(GetParam()), task.saved_status_);
  EXPECT_EQ(task_center::kPausedTaskPriority, task.GetPriority());
  ASSERT_TRUE(task.DoRecover());
  EXPECT_EQ(GetParam(), task.GetTaskStatus());
  // -1 means that nothing is saved, so the recover must clear the slot as well as restore the
  // status and priority 0.
  EXPECT_EQ(-1, task.saved_status_);
  EXPECT_EQ(0, task.GetPriority());
}

// TASK_PAUSE is left out because a task that starts paused cannot show a return to a different,
// earlier status.
INSTANTIATE_TEST_SUITE_P(
  EveryStatusButPause, PauseRecoverTest,
  ::testing::Values(
    TaskStatus::TASK_IDLE, TaskStatus::TASK_RUNNING, TaskStatus::TASK_NEXTSTEP,
    TaskStatus::TASK_NEXTSTAGE, TaskStatus::TASK_OVER, TaskStatus::TASK_ERROR,
    TaskStatus::TASK_ROBED, TaskStatus::TASK_CANCEL, TaskStatus::TASK_CANCELING),
  [](const ::testing::TestParamInfo<TaskStatus> & info) {
    return "Status" + std::to_string(static_cast<int>(info.param));
  });

TEST_F(SingleTaskTest, RecoverOfATaskNotPausedChangesNothingAndLogsNothing)
{
  task_center_test::LogCapture log;
  ScriptedTask task(4, 0, "t");
  task.status_.store(static_cast<int32_t>(TaskStatus::TASK_RUNNING));
  // A leftover value other than -1 shows that the recover skips its reset too when the task is not
  // paused, yet still returns true.
  task.saved_status_ = 2;
  EXPECT_TRUE(task.DoRecover());
  EXPECT_EQ(TaskStatus::TASK_RUNNING, task.GetTaskStatus());
  EXPECT_EQ(2, task.saved_status_);
  EXPECT_EQ(0u, log.Count("SingleTask::DoRecover"));
}

struct PreemptCase
{
  TaskStatus before;
  bool result;
  TaskStatus after;
  // Speeds expected from the fake robot after the call; an empty list means none was recorded.
  std::vector<double> speeds;
};

class PreemptTest : public SingleTaskTest, public ::testing::WithParamInterface<PreemptCase> {};

// Refused while cancelling, and for an ended task: an end that has been applied stays.
TEST_P(PreemptTest, RefusedWhileCancellingOrEnded)
{
  task_center_test::LogCapture log;
  ScriptedTask task(4, 0, "t");
  task.status_.store(static_cast<int32_t>(GetParam().before));
  EXPECT_EQ(GetParam().result, task.DoPreempt());
  EXPECT_EQ(GetParam().after, task.GetTaskStatus());
  EXPECT_EQ(GetParam().speeds, Speeds());
  // One line is logged whether the preemption is accepted or refused.
  EXPECT_EQ(1u, log.Count("SingleTask::DoPreempt"));
}

INSTANTIATE_TEST_SUITE_P(
  Table, PreemptTest,
  ::testing::Values(
    // A preemption never writes the base factor: it would lift an exception report's stop.
    PreemptCase{TaskStatus::TASK_RUNNING, true, TaskStatus::TASK_ROBED, {}},
    PreemptCase{TaskStatus::TASK_IDLE, true, TaskStatus::TASK_ROBED, {}},
    PreemptCase{TaskStatus::TASK_PAUSE, true, TaskStatus::TASK_ROBED, {}},
    PreemptCase{TaskStatus::TASK_CANCELING, false, TaskStatus::TASK_CANCELING, {}},
    PreemptCase{TaskStatus::TASK_OVER, false, TaskStatus::TASK_OVER, {}},
    PreemptCase{TaskStatus::TASK_ERROR, false, TaskStatus::TASK_ERROR, {}},
    PreemptCase{TaskStatus::TASK_CANCEL, false, TaskStatus::TASK_CANCEL, {}}));

TEST_F(SingleTaskTest, CancelEndsTheTaskAndRemoveKeepsItsState)
{
  ScriptedTask task(4, 0, "t");
  task.status_.store(static_cast<int32_t>(TaskStatus::TASK_RUNNING));
  EXPECT_TRUE(task.DoCancel());
  EXPECT_EQ(TaskStatus::TASK_CANCEL, task.GetTaskStatus());
  EXPECT_FALSE(task.IsAlive());
  // Removal must not replace the end already reached, here TASK_CANCEL.
  EXPECT_TRUE(task.BeforeRemove());
  EXPECT_EQ(TaskStatus::TASK_CANCEL, task.GetTaskStatus());
}

TEST_F(SingleTaskTest, FsmSubStatusIsNeutralAndStatusLeftAsSet)
{
  ScriptedTask task(4, 0, "t");
  velkaron_protocol::msg::TaskCenterFsmStatus fsm;
  fsm.status = 2;
  // Starts non-zero so that the reset to 0 is visible.
  fsm.sub_status = 7;
  task.FillFsmStatus(fsm);
  EXPECT_EQ(2, fsm.status);
  EXPECT_EQ(0, fsm.sub_status);
}

}  // namespace
}  // namespace single_task
}  // namespace task_framework_test
