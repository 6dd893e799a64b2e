// Composite tasks: the mirror of the sub-task's status, the queries answered by the sub-task and
// the five operations passed on to it.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/task_center/scripted_task.h"
#include "task_center/log_capture.h"

namespace task_framework_test
{
// Fixtures and scripted tasks of the test kit.
using namespace velkaron_test;  // NOLINT
namespace
{

struct MirrorCase
{
  TaskStatus sub;
  bool kept;
  TaskStatus own;
  bool result;
};

class UpdateStatusTest : public ::testing::TestWithParam<MirrorCase> {};

TEST_P(UpdateStatusTest, MirrorsTheSubTask)
{
  const MirrorCase & c = GetParam();
  ScriptedComposite composite(4, 0, "job");
  composite.SetOwn(TaskStatus::TASK_RUNNING);
  composite.sub_task_ = MakeSub("zone", c.sub);
  EXPECT_EQ(c.result, composite.UpdateStatus());
  EXPECT_EQ(c.kept, composite.sub_task_ != nullptr);
  EXPECT_EQ(c.own, composite.OwnStatus());
  // Set through the virtual setter, also when nothing changes.
  EXPECT_EQ(std::vector<TaskStatus>{c.own}, composite.set_statuses);
  if (c.sub == TaskStatus::TASK_PAUSE) {
    EXPECT_EQ(static_cast<int32_t>(TaskStatus::TASK_RUNNING), composite.saved_status_);
  }
}

INSTANTIATE_TEST_SUITE_P(
  Table, UpdateStatusTest,
  ::testing::Values(
    //         sub status                  kept   own status                  result
    MirrorCase{TaskStatus::TASK_OVER, false, TaskStatus::TASK_NEXTSTAGE, true},
    MirrorCase{TaskStatus::TASK_ERROR, false, TaskStatus::TASK_ERROR, false},
    MirrorCase{TaskStatus::TASK_ROBED, true, TaskStatus::TASK_ROBED, true},
    MirrorCase{TaskStatus::TASK_PAUSE, true, TaskStatus::TASK_PAUSE, true},
    MirrorCase{TaskStatus::TASK_CANCEL, false, TaskStatus::TASK_CANCEL, false},
    MirrorCase{TaskStatus::TASK_IDLE, true, TaskStatus::TASK_RUNNING, true},
    MirrorCase{TaskStatus::TASK_RUNNING, true, TaskStatus::TASK_RUNNING, true},
    MirrorCase{TaskStatus::TASK_NEXTSTEP, true, TaskStatus::TASK_RUNNING, true},
    MirrorCase{TaskStatus::TASK_NEXTSTAGE, true, TaskStatus::TASK_RUNNING, true},
    MirrorCase{TaskStatus::TASK_CANCELING, true, TaskStatus::TASK_RUNNING, true}),
  [](const ::testing::TestParamInfo<MirrorCase> & info) {
    return "Sub" + std::to_string(static_cast<int>(info.param.sub));
  });

TEST(CompositeTaskTest, WithoutSubTaskUpdateStatusAsksForTheNextStage)
{
  ScriptedComposite composite(4, 0, "job");
  EXPECT_TRUE(composite.UpdateStatus());
  EXPECT_EQ(TaskStatus::TASK_NEXTSTAGE, composite.OwnStatus());
}

struct QueryCase
{
  TaskStatus sub;
  TaskStatus reported;
  bool alive;
  bool running;
  bool can_operate;
  int32_t priority;
};

class ForwardedQueryTest : public ::testing::TestWithParam<QueryCase> {};

TEST_P(ForwardedQueryTest, AnsweredByTheSubTask)
{
  const QueryCase & c = GetParam();
  ScriptedComposite composite(4, -3, "job");
  // The own status must not show through while a sub-task exists.
  composite.SetOwn(TaskStatus::TASK_CANCELING);
  auto sub = MakeSub("zone", c.sub);
  sub->priority_ = 1;
  composite.sub_task_ = sub;
  EXPECT_EQ(c.reported, composite.GetTaskStatus());
  EXPECT_EQ(c.alive, composite.IsAlive());
  EXPECT_EQ(c.running, composite.IsRunning());
  EXPECT_EQ(c.can_operate, composite.CanOperate());
  EXPECT_EQ(c.priority, composite.GetPriority());
}

INSTANTIATE_TEST_SUITE_P(
  Table, ForwardedQueryTest,
  ::testing::Values(
    QueryCase{TaskStatus::TASK_RUNNING, TaskStatus::TASK_RUNNING, true, true, true, 1},
    QueryCase{TaskStatus::TASK_OVER, TaskStatus::TASK_NEXTSTAGE, true, false, true, 1},
    QueryCase{TaskStatus::TASK_PAUSE, TaskStatus::TASK_PAUSE, true, false, true, -4},
    QueryCase{TaskStatus::TASK_CANCELING, TaskStatus::TASK_CANCELING, true, false, false, 1}),
  [](const ::testing::TestParamInfo<QueryCase> & info) {
    return "Sub" + std::to_string(static_cast<int>(info.param.sub));
  });

TEST(CompositeTaskTest, AFinishedSubTaskLeavesTheOwnStatusToDecideAliveness)
{
  ScriptedComposite composite(4, 0, "job");
  composite.sub_task_ = MakeSub("zone", TaskStatus::TASK_ERROR);
  composite.SetOwn(TaskStatus::TASK_RUNNING);
  EXPECT_TRUE(composite.IsAlive());
  composite.SetOwn(TaskStatus::TASK_ERROR);
  EXPECT_FALSE(composite.IsAlive());
}

TEST(CompositeTaskTest, WithoutSubTaskQueriesUseTheOwnStatus)
{
  ScriptedComposite composite(4, -3, "job");
  composite.SetOwn(TaskStatus::TASK_PAUSE);
  EXPECT_EQ(task_center::kPausedTaskPriority, composite.GetPriority());
  EXPECT_EQ(TaskStatus::TASK_PAUSE, composite.GetTaskStatus());
  composite.SetOwn(TaskStatus::TASK_CANCELING);
  EXPECT_FALSE(composite.CanOperate());
  EXPECT_EQ(-3, composite.GetPriority());
}

TEST(CompositeTaskTest, ChecksRunOnlyOnTheSubTask)
{
  struct Counter : task_center::TaskChecker
  {
    Counter()
    : TaskChecker(0) {}
    void Check() override {++checks;}
    int checks = 0;
  };
  ScriptedComposite composite(4, 0, "job");
  auto own = std::make_shared<Counter>();
  composite.checkers_ = {own};
  composite.RunCheckers();
  auto sub = MakeSub("zone", TaskStatus::TASK_RUNNING);
  auto sub_checker = std::make_shared<Counter>();
  sub->checkers_ = {sub_checker};
  composite.sub_task_ = sub;
  composite.RunCheckers();
  EXPECT_EQ(0, own->checks);
  EXPECT_EQ(1, sub_checker->checks);
}

TEST(CompositeDoTaskTest, FirstStepTakesTheFirstSubTaskAndStepsIt)
{
  ScriptedComposite composite(4, 0, "job");
  auto zone = MakeSub("zone", TaskStatus::TASK_IDLE);
  composite.next = {zone, MakeSub("station", TaskStatus::TASK_IDLE)};
  ASSERT_TRUE(composite.DoTask());
  EXPECT_EQ(zone, composite.sub_task_);
  EXPECT_EQ(1, zone->do_task_calls.load());
  EXPECT_EQ(TaskStatus::TASK_RUNNING, composite.OwnStatus());

  // A finished sub-task is dropped and the next one taken in the same step.
  zone->Set(TaskStatus::TASK_OVER);
  ASSERT_TRUE(composite.DoTask());
  EXPECT_EQ("station", composite.sub_task_->task_id_);
  EXPECT_EQ(2, composite.update_calls);
}

TEST(CompositeDoTaskTest, EmptyChainEndsInOneStep)
{
  ScriptedComposite composite(4, 0, "job");
  ASSERT_TRUE(composite.DoTask());
  EXPECT_EQ(
    (std::vector<TaskStatus>{TaskStatus::TASK_NEXTSTAGE, TaskStatus::TASK_RUNNING,
      TaskStatus::TASK_OVER}),
    composite.set_statuses);
  EXPECT_FALSE(composite.IsAlive());
}

TEST(CompositeDoTaskTest, ASubTaskStepFailureDoesNotFailTheComposite)
{
  ScriptedComposite composite(4, 0, "job");
  auto zone = MakeSub("zone", TaskStatus::TASK_RUNNING);
  zone->on_do_task = [](ScriptedTask &) {return false;};
  composite.sub_task_ = zone;
  EXPECT_TRUE(composite.DoTask());
  EXPECT_EQ(1, zone->do_task_calls.load());
}

struct FailCase
{
  const char * name;
  TaskStatus sub;            // status of the sub-task before the step
  bool update_result;
  bool robed_result;
  const char * error;        // logged error
  TaskStatus own;
};

void PrintTo(const FailCase & c, std::ostream * os) {*os << c.name;}

class CompositeFailureTest : public ::testing::TestWithParam<FailCase> {};

TEST_P(CompositeFailureTest, EndsTheCompositeWithItsError)
{
  const FailCase & c = GetParam();
  task_center_test::LogCapture log;
  ScriptedComposite composite(4, 0, "job");
  composite.update_result = c.update_result;
  composite.robed_recover_result = c.robed_result;
  composite.sub_task_ = MakeSub("zone", c.sub);
  EXPECT_FALSE(composite.DoTask());
  EXPECT_EQ(1u, log.Count(c.error));
  EXPECT_EQ(c.own, composite.OwnStatus());
  EXPECT_FALSE(composite.IsAlive());
}

INSTANTIATE_TEST_SUITE_P(
  Table, CompositeFailureTest,
  ::testing::Values(
    FailCase{"SubTaskError", TaskStatus::TASK_ERROR, true, true,
      "ErrorCode: 100500076, CompositeTask::DoTask UpdateStatus failed.", TaskStatus::TASK_ERROR},
    FailCase{"SubTaskCancelled", TaskStatus::TASK_CANCEL, true, true,
      "ErrorCode: 100500076, CompositeTask::DoTask UpdateStatus failed.",
      TaskStatus::TASK_CANCEL},
    FailCase{"NoNextSubTask", TaskStatus::TASK_OVER, false, true,
      "ErrorCode: 100500077, CompositeTask::DoTask AnalyseTaskDesc failed.",
      TaskStatus::TASK_ERROR},
    FailCase{"RobedRecoverFails", TaskStatus::TASK_ROBED, true, false,
      "ErrorCode: 100500078, CompositeTask::DoRobedRecover failed.", TaskStatus::TASK_ERROR}),
  [](const ::testing::TestParamInfo<FailCase> & info) {return info.param.name;});

TEST(CompositeDoTaskTest, APreemptedCompositeResumesItsKeptSubTask)
{
  ScriptedComposite composite(4, 0, "job");
  auto zone = MakeSub("zone", TaskStatus::TASK_RUNNING);
  composite.sub_task_ = zone;
  ASSERT_TRUE(composite.DoPreempt());
  EXPECT_EQ(TaskStatus::TASK_ROBED, zone->GetTaskStatus());
  zone->on_do_task = [](ScriptedTask & task) {
      task.Set(TaskStatus::TASK_RUNNING);
      return true;
    };
  ASSERT_TRUE(composite.DoTask());
  EXPECT_EQ(1, composite.robed_recover_calls);
  EXPECT_EQ(TaskStatus::TASK_RUNNING, composite.OwnStatus());
  EXPECT_EQ(zone, composite.sub_task_);
  EXPECT_EQ(1, zone->do_task_calls.load());
}

TEST(CompositeCancelTest, WithoutSubTaskCancelsAtOnce)
{
  ScriptedComposite composite(4, 0, "job");
  EXPECT_TRUE(composite.DoCancel());
  EXPECT_EQ(TaskStatus::TASK_CANCEL, composite.GetTaskStatus());
}

TEST(CompositeCancelTest, FollowsASubTaskThatNeedsTimeToStop)
{
  ScriptedComposite composite(4, 0, "job");
  auto zone = MakeSub("zone", TaskStatus::TASK_RUNNING);
  zone->on_cancel = [](ScriptedTask & task) {
      task.Set(TaskStatus::TASK_CANCELING);
      return true;
    };
  composite.sub_task_ = zone;
  EXPECT_TRUE(composite.DoCancel());
  EXPECT_NE(TaskStatus::TASK_CANCEL, composite.OwnStatus());
  EXPECT_TRUE(composite.IsAlive());

  zone->Set(TaskStatus::TASK_CANCEL);
  EXPECT_FALSE(composite.UpdateStatus());
  EXPECT_EQ(TaskStatus::TASK_CANCEL, composite.GetTaskStatus());
  EXPECT_FALSE(composite.IsAlive());
}

// A stage that ends cancelled on its own (nobody asked the job to cancel: its lease was lost, its
// goal was taken back) ends the job cancelled, and the job's end is reported with the code of a
// failed status update, as for a stage that failed: the site learns why the job stopped.
TEST(CompositeCancelTest, AStageCancelledOnItsOwnIsReportedWithTheUpdateCode)
{
  ScriptedComposite composite(4, 0, "job");
  composite.sub_task_ = MakeSub("zone", TaskStatus::TASK_RUNNING);
  ASSERT_TRUE(composite.DoTask());
  static_cast<ScriptedTask *>(composite.sub_task_.get())->Set(TaskStatus::TASK_CANCEL);
  task_center_test::LogCapture log;
  EXPECT_FALSE(composite.DoTask());
  EXPECT_EQ(TaskStatus::TASK_CANCEL, composite.OwnStatus());
  EXPECT_EQ(1u, log.Count("ErrorCode: 100500076, CompositeTask::DoTask UpdateStatus failed."))
    << "a stage that cancelled itself ends the job without the error report";
}

// The sub-task takes the cancel and then ends on its own before the task's next step: the cancel
// the task took is still under way (a second one is answered as such), and the task ends
// cancelled at that step.
TEST(CompositeCancelTest, ACancelTakenStaysUnderWayOnceTheSubTaskHasEnded)
{
  ScriptedComposite composite(4, 0, "job");
  auto zone = MakeSub("zone", TaskStatus::TASK_RUNNING);
  zone->on_cancel = [](ScriptedTask & task) {
      task.Set(TaskStatus::TASK_CANCELING);
      return true;
    };
  composite.sub_task_ = zone;
  EXPECT_FALSE(composite.CancelUnderWay());
  ASSERT_TRUE(composite.DoCancel());
  EXPECT_TRUE(composite.CancelUnderWay());

  zone->Set(TaskStatus::TASK_OVER);
  EXPECT_TRUE(composite.CancelUnderWay()) << "the cancel the task took was forgotten as its "
    "sub-task ended";
  EXPECT_FALSE(composite.UpdateStatus());
  EXPECT_EQ(TaskStatus::TASK_CANCEL, composite.GetTaskStatus());
  EXPECT_EQ(1, zone->cancel_calls.load());
}

// Whether a task is on its way out, and whether a cancel landing now has anything to add: a
// single task ending on its own keeps its end; a job whose stage ends on its own takes the
// cancel, ends cancelled and starts no further stage.
struct WindingDownCase
{
  const char * name;
  bool job;
  bool ending;
  bool cancelling;
  bool winding_down;
  bool nothing_to_add;
};

void PrintTo(const WindingDownCase & c, std::ostream * os) {*os << c.name;}

class WindingDownTest : public ::testing::TestWithParam<WindingDownCase> {};

TEST_P(WindingDownTest, AJobAnswersForItsStage)
{
  const WindingDownCase & c = GetParam();
  auto zone = MakeSub("zone", c.cancelling ? TaskStatus::TASK_CANCELING : TaskStatus::TASK_RUNNING);
  zone->ending = c.ending;
  ScriptedComposite composite(4, 0, "job");
  composite.sub_task_ = zone;
  zone->on_cancel = [](ScriptedTask & task) {
      task.Set(TaskStatus::TASK_CANCELING);
      return true;
    };
  task_center::TaskInterface & task =
    c.job ? static_cast<task_center::TaskInterface &>(composite) : *zone;
  EXPECT_EQ(c.winding_down, task.WindingDown());
  EXPECT_EQ(c.ending, task.EndUnderWay());
  EXPECT_EQ(c.nothing_to_add, task.CancelHasNothingToAdd());
  if (!c.job || c.nothing_to_add) {
    return;
  }
  // The job takes the cancel; a stage ending on its own is not asked, and keeps its end.
  ASSERT_TRUE(composite.DoCancel());
  EXPECT_EQ(c.ending ? 0 : 1, zone->cancel_calls.load());
  EXPECT_TRUE(composite.IsAlive());
  EXPECT_TRUE(composite.WindingDown());
  EXPECT_TRUE(composite.CancelHasNothingToAdd()) << "a second cancel would be taken again";
  EXPECT_FALSE(composite.EndUnderWay()) << "the job's end is its cancel, not its stage's end";
  zone->ending = false;
  zone->Set(TaskStatus::TASK_OVER);
  EXPECT_FALSE(composite.UpdateStatus());
  EXPECT_EQ(TaskStatus::TASK_CANCEL, composite.GetTaskStatus());
}

INSTANTIATE_TEST_SUITE_P(
  Table, WindingDownTest,
  ::testing::Values(
    //               name                 job    ending cancel winding nothing to add
    WindingDownCase{"SingleRunning", false, false, false, false, false},
    WindingDownCase{"SingleEnding", false, true, false, true, true},
    WindingDownCase{"SingleCancelling", false, false, true, true, true},
    WindingDownCase{"JobRunning", true, false, false, false, false},
    WindingDownCase{"JobWhoseStageEnds", true, true, false, true, false},
    WindingDownCase{"JobWhoseStageCancels", true, false, true, true, true}),
  [](const ::testing::TestParamInfo<WindingDownCase> & info) {return info.param.name;});

// A job whose stage is a job of its own (a rest at the waiting point reached by a ride): a
// cancel landing while the inner job's stage ends on its own ends both jobs cancelled once that
// stage has ended, and the inner job takes up no further stage meanwhile.
TEST(CompositeCancelTest, ANestedJobWhoseStageEndsOnItsOwnStartsNoFurtherStageAfterACancel)
{
  ScriptedComposite outer(4, 0, "job");
  auto inner = std::make_shared<ScriptedComposite>(4, 0, "rest");
  auto ride = MakeSub("ride", TaskStatus::TASK_RUNNING);
  auto docking = MakeSub("docking", TaskStatus::TASK_IDLE);
  inner->next = {ride, docking};
  outer.sub_task_ = inner;
  ASSERT_TRUE(outer.DoTask());
  ASSERT_EQ(ride, inner->sub_task_);
  // The ride ends on its own and still stops its goal.
  ride->Set(TaskStatus::TASK_CANCELING);
  ride->ending = true;
  ASSERT_FALSE(outer.CancelHasNothingToAdd());
  ASSERT_TRUE(outer.DoCancel());
  EXPECT_TRUE(outer.CancelHasNothingToAdd());
  EXPECT_EQ(0, ride->cancel_calls.load()) << "the ride's own end was replaced by the cancel";

  ride->ending = false;
  ride->Set(TaskStatus::TASK_OVER);
  for (int i = 0; i < 4 && outer.IsAlive(); ++i) {
    outer.DoTask();
  }
  EXPECT_EQ(0, docking->do_task_calls.load())
    << "the inner job took up its next stage after the cancel was taken";
  EXPECT_EQ(TaskStatus::TASK_CANCEL, outer.GetTaskStatus());
  EXPECT_FALSE(outer.IsAlive());
}

// A job took a cancel while its stage ended on its own; the stage has ended since, and the job
// meets a refused pause before the scheduler's next step: it has ended cancelled, and what is
// asked of it next (a second pause, a preemption by queued work) neither brings it back nor
// starts its next stage.
struct EndedJobCase
{
  const char * name;
  std::function<bool(ScriptedComposite &)> next_ask;
};

void PrintTo(const EndedJobCase & c, std::ostream * os) {*os << c.name;}

class EndedJobAskedAgainTest : public ::testing::TestWithParam<EndedJobCase> {};

TEST_P(EndedJobAskedAgainTest, StaysCancelled)
{
  ScriptedComposite job(4, 0, "job");
  auto zone = MakeSub("zone", TaskStatus::TASK_RUNNING);
  auto next_zone = MakeSub("next zone", TaskStatus::TASK_IDLE);
  job.next = {zone, next_zone};
  ASSERT_TRUE(job.DoTask());
  ASSERT_EQ(zone, job.sub_task_);
  zone->Set(TaskStatus::TASK_CANCELING);
  zone->ending = true;
  ASSERT_TRUE(job.DoCancel());
  // The zone's own step finishes its stop: it has ended, the job's step is still to come.
  zone->ending = false;
  zone->Set(TaskStatus::TASK_OVER);
  EXPECT_FALSE(job.DoPause()) << "a job whose cancel completes takes no pause";
  ASSERT_FALSE(job.IsAlive());

  GetParam().next_ask(job);
  EXPECT_EQ(TaskStatus::TASK_CANCEL, job.GetTaskStatus())
    << "a job that ended cancelled was brought back";
  EXPECT_FALSE(job.IsAlive());
  if (job.IsAlive() && job.GetTaskStatus() == TaskStatus::TASK_PAUSE) {
    job.DoRecover();
  }
  for (int i = 0; i < 3 && job.IsAlive(); ++i) {
    job.DoTask();
  }
  EXPECT_EQ(0, next_zone->do_task_calls.load()) << "the next zone started after the cancel";
}

INSTANTIATE_TEST_SUITE_P(
  Table, EndedJobAskedAgainTest,
  ::testing::Values(
    EndedJobCase{"SecondPause", [](ScriptedComposite & job) {return job.DoPause();}},
    EndedJobCase{"Preemption", [](ScriptedComposite & job) {return job.DoPreempt();}}),
  [](const ::testing::TestParamInfo<EndedJobCase> & info) {return info.param.name;});

TEST(CompositeCancelTest, ASubTaskThatCancelsAtOnceEndsTheComposite)
{
  ScriptedComposite composite(4, 0, "job");
  composite.sub_task_ = MakeSub("zone", TaskStatus::TASK_RUNNING);
  EXPECT_TRUE(composite.DoCancel());
  EXPECT_EQ(TaskStatus::TASK_CANCEL, composite.OwnStatus());
  EXPECT_FALSE(composite.IsAlive());
}

struct RefusalCase
{
  const char * name;
  bool (task_center::CompositeTask::* operation)();
  const char * error;
};

void PrintTo(const RefusalCase & c, std::ostream * os) {*os << c.name;}

class SubTaskRefusalTest : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(SubTaskRefusalTest, CopiesTheSubTaskErrorAndKeepsTheStatuses)
{
  task_center_test::LogCapture log;
  ScriptedComposite composite(4, 0, "job");
  auto zone = MakeSub("zone", TaskStatus::TASK_PAUSE);
  zone->errormsg_ = "planner busy";
  zone->on_cancel = zone->on_pause = zone->on_recover = [](ScriptedTask &) {return false;};
  composite.sub_task_ = zone;
  EXPECT_FALSE((composite.*GetParam().operation)());
  EXPECT_EQ(1u, log.Count(GetParam().error));
  EXPECT_EQ(10004, composite.errornum_);
  EXPECT_EQ("planner busy", composite.errormsg_);
  EXPECT_EQ(TaskStatus::TASK_PAUSE, zone->GetTaskStatus());
}

INSTANTIATE_TEST_SUITE_P(
  Table, SubTaskRefusalTest,
  ::testing::Values(
    RefusalCase{"Cancel", &task_center::CompositeTask::DoCancel,
      "ErrorCode: 100500004, Failed to cancel subtask, error : planner busy"},
    RefusalCase{"Pause", &task_center::CompositeTask::DoPause,
      "ErrorCode: 100500004, Failed to pause subtask, error : planner busy"},
    RefusalCase{"Recover", &task_center::CompositeTask::DoRecover,
      "ErrorCode: 100500004, Failed to recover subtask, error : planner busy"}),
  [](const ::testing::TestParamInfo<RefusalCase> & info) {return info.param.name;});

TEST(CompositePauseTest, PausingARunningCompositeAndRecoveringIt)
{
  ScriptedComposite composite(4, 0, "job");
  auto zone = MakeSub("zone", TaskStatus::TASK_RUNNING);
  composite.sub_task_ = zone;
  composite.SetOwn(TaskStatus::TASK_RUNNING);
  ASSERT_TRUE(composite.DoPause());
  EXPECT_EQ(TaskStatus::TASK_PAUSE, zone->GetTaskStatus());
  EXPECT_EQ(TaskStatus::TASK_PAUSE, composite.OwnStatus());
  EXPECT_EQ(static_cast<int32_t>(TaskStatus::TASK_RUNNING), composite.saved_status_);
  EXPECT_EQ(task_center::kPausedTaskPriority, composite.GetPriority());

  ASSERT_TRUE(composite.DoRecover());
  EXPECT_EQ(TaskStatus::TASK_RUNNING, zone->GetTaskStatus());
  EXPECT_EQ(TaskStatus::TASK_RUNNING, composite.GetTaskStatus());
  EXPECT_EQ(0, composite.GetPriority());
  EXPECT_EQ(-1, composite.saved_status_);
  // The own status catches up at the next step.
  ASSERT_TRUE(composite.DoTask());
  EXPECT_EQ(TaskStatus::TASK_RUNNING, composite.OwnStatus());
}

TEST(CompositePauseTest, PausingAQueuedCompositeSavesTheNextStage)
{
  ScriptedComposite composite(4, 0, "job");
  ASSERT_TRUE(composite.DoPause());
  EXPECT_EQ(TaskStatus::TASK_PAUSE, composite.GetTaskStatus());
  EXPECT_EQ(static_cast<int32_t>(TaskStatus::TASK_NEXTSTAGE), composite.saved_status_);
  EXPECT_EQ(task_center::kPausedTaskPriority, composite.GetPriority());
  ASSERT_TRUE(composite.DoRecover());
  EXPECT_EQ(TaskStatus::TASK_NEXTSTAGE, composite.GetTaskStatus());
  EXPECT_EQ(0, composite.GetPriority());
}

TEST(CompositePauseTest, ASubTaskStillPausingLeavesTheCompositeRunning)
{
  ScriptedComposite composite(4, 0, "job");
  auto zone = MakeSub("zone", TaskStatus::TASK_RUNNING);
  zone->on_pause = [](ScriptedTask &) {return true;};
  composite.sub_task_ = zone;
  ASSERT_TRUE(composite.DoPause());
  EXPECT_EQ(TaskStatus::TASK_RUNNING, composite.OwnStatus());
}

struct PreemptCase
{
  const char * name;
  bool with_sub;
  TaskStatus sub;
  bool sub_result;
  bool result;
};

void PrintTo(const PreemptCase & c, std::ostream * os) {*os << c.name;}

class CompositePreemptTest : public ::testing::TestWithParam<PreemptCase> {};

TEST_P(CompositePreemptTest, PassedToTheSubTask)
{
  const PreemptCase & c = GetParam();
  ScriptedComposite composite(4, 0, "job");
  std::shared_ptr<ScriptedTask> zone;
  if (c.with_sub) {
    zone = MakeSub("zone", c.sub);
    if (!c.sub_result) {
      zone->on_preempt = [](ScriptedTask &) {return false;};
    }
    composite.sub_task_ = zone;
  }
  EXPECT_EQ(c.result, composite.DoPreempt());
  if (zone) {
    EXPECT_EQ(c.sub == TaskStatus::TASK_CANCELING ? 0 : 1, zone->preempt_calls.load());
  }
  // The own status follows at the next mirror only.
  EXPECT_NE(TaskStatus::TASK_ROBED, composite.OwnStatus());
}

INSTANTIATE_TEST_SUITE_P(
  Table, CompositePreemptTest,
  ::testing::Values(
    PreemptCase{"NoSubTask", false, TaskStatus::TASK_IDLE, true, false},
    PreemptCase{"SubTaskCancelling", true, TaskStatus::TASK_CANCELING, true, false},
    PreemptCase{"SubTaskRefuses", true, TaskStatus::TASK_RUNNING, false, false},
    PreemptCase{"SubTaskPreempted", true, TaskStatus::TASK_RUNNING, true, true}),
  [](const ::testing::TestParamInfo<PreemptCase> & info) {return info.param.name;});

TEST(CompositeTaskTest, BeforeRemoveReachesTheSubTask)
{
  ScriptedComposite composite(4, 0, "job");
  auto zone = MakeSub("zone", TaskStatus::TASK_RUNNING);
  composite.sub_task_ = zone;
  EXPECT_TRUE(composite.BeforeRemove());
  EXPECT_EQ(1, zone->before_remove_calls.load());
}

}  // namespace
}  // namespace task_framework_test
