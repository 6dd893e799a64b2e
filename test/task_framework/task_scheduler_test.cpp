// The scheduler, one cycle at a time: choosing, preempting, stepping and removing tasks, the
// cancel-all, the idle rules and the sleep that follows each cycle.
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common_util/time_order.h"
#include "robot/task_center.pb.h"
#include "support/clock/manual_clock.h"
#include "support/clock/wall_clock_shift.h"
#include "support/task_center/scheduler_fixture.h"
#include "task_center/log_capture.h"
#include "task_center/task_handler.h"

namespace task_framework_test
{
// Fixtures and scripted tasks of the test kit.
using namespace velkaron_test;  // NOLINT
namespace scheduler
{
namespace
{

using task_center::TaskScheduler;

constexpr int32_t kCleanModel = 4;

ScriptedTask * NewTask(
  const std::string & id, int32_t priority, int32_t model = kCleanModel,
  int32_t kind = task_center::TaskKind::CLEANING)
{
  return new ScriptedTask(model, priority, id, kind);
}

// A cancel-all left to the scheduler, as the request leaves it pending: it takes the tasks
// queued so far.
void PendCancelAll(task_center::TaskCenter & center)
{
  std::lock_guard<task_center::TaskCenterMutex> lock(center.mutex_);
  center.cancel_all_flag_ = true;
  center.order_->CancelAll(common_util::NextTimeOrder());
}

// A step that leaves the task waiting for its next step.
bool NextStep(ScriptedTask & task)
{
  task.Set(TaskStatus::TASK_NEXTSTEP);
  return true;
}

bool Finish(ScriptedTask & task)
{
  task.Set(TaskStatus::TASK_OVER);
  return true;
}

TEST_F(SchedulerTest, EmptyQueueSleepsHalfASecond)
{
  EXPECT_EQ(TaskScheduler::kEmptyQueuePeriod, Cycle());
  EXPECT_EQ(nullptr, Current());
}

TEST_F(SchedulerTest, TheTopBecomesCurrentAndIsSteppedFromTheNextCycle)
{
  ScriptedTask * older = Queue(NewTask("older", 0));
  ScriptedTask * station = Queue(NewTask("station", -4));
  EXPECT_EQ(TaskScheduler::kTaskPeriod, Cycle());
  EXPECT_EQ(station, Current());
  EXPECT_EQ(0, station->do_task_calls.load());
  EXPECT_EQ(TaskScheduler::kTaskPeriod, Cycle());
  EXPECT_EQ(1, station->do_task_calls.load());
  EXPECT_EQ(0, older->do_task_calls.load());
}

TEST_F(SchedulerTest, AFinishedTaskIsRemovedButItsTwinOfTheSameIdStays)
{
  ScriptedTask * first = Queue(NewTask("job_1", 0));
  ScriptedTask * twin = Queue(NewTask("job_1", 0));
  Deletion first_deleted;
  Deletion twin_deleted;
  first_deleted.Watch(first);
  twin_deleted.Watch(twin);
  first->on_do_task = Finish;

  Cycle();
  ASSERT_EQ(first, Current());
  EXPECT_EQ(TaskScheduler::kTaskPeriod, Cycle());
  EXPECT_EQ(1, first_deleted.Count());
  EXPECT_FALSE(twin_deleted.Deleted());
  EXPECT_EQ(nullptr, Current());
  EXPECT_EQ(1u, QueueSize());
  Cycle();
  EXPECT_EQ(twin, Current());
}

TEST_F(SchedulerTest, ATaskThatDiedBetweenStepsIsRemovedWithoutAStep)
{
  ScriptedTask * task = Queue(NewTask("job", 0));
  Deletion deletion;
  deletion.Watch(task);
  task->on_do_task = [](ScriptedTask &) {
      ADD_FAILURE() << "a dead task was stepped";
      return true;
    };
  Cycle();
  task->Set(TaskStatus::TASK_ERROR);
  EXPECT_EQ(TaskScheduler::kTaskPeriod, Cycle());
  EXPECT_TRUE(deletion.Deleted());
  EXPECT_EQ(nullptr, Current());
}

TEST_F(SchedulerTest, ARunningTaskIsCheckedButNotStepped)
{
  struct Counter : task_center::TaskChecker
  {
    Counter()
    : TaskChecker(0) {}
    void Check() override {++checks;}
    int checks = 0;
  };
  ScriptedTask * running = Queue(NewTask("job", 0));
  auto checker = std::make_shared<Counter>();
  running->checkers_ = {checker};
  Cycle();
  running->Set(TaskStatus::TASK_RUNNING);
  Cycle();
  Cycle();
  EXPECT_EQ(0, running->do_task_calls.load());
  EXPECT_EQ(2, checker->checks);
}

TEST_F(SchedulerTest, TheWasteHandlingCompositeIsSteppedAlsoWhileRunning)
{
  ScriptedTask * task = Queue(NewTask(task_center::kWasteHandleCompositeTaskId, 0));
  Cycle();
  task->Set(TaskStatus::TASK_RUNNING);
  Cycle();
  EXPECT_EQ(1, task->do_task_calls.load());
}

TEST_F(SchedulerTest, AFailedStepIsReportedAndTheTaskStaysCurrent)
{
  task_center_test::LogCapture log;
  ScriptedTask * task = Queue(NewTask("job", 0));
  task->on_do_task = [](ScriptedTask & t) {
      t.errornum_ = 10004;
      t.errormsg_ = "goal refused";
      t.Set(TaskStatus::TASK_NEXTSTEP);
      return false;
    };
  Cycle();
  Cycle();
  EXPECT_EQ(1u, log.Count(
      "ErrorCode: 100500056, Schedule DoTask failed, errornum_ = 10004, errormsg = goal refused"));
  EXPECT_EQ(task, Current());
}

TEST_F(SchedulerTest, ASmallerPriorityValuePreemptsAndThePreemptedTaskResumesAfter)
{
  ScriptedTask * clean = Queue(NewTask("clean", 0));
  clean->on_do_task = NextStep;
  Cycle();
  Cycle();
  ASSERT_EQ(TaskStatus::TASK_NEXTSTEP, clean->GetTaskStatus());

  ScriptedTask * supply = Queue(NewTask("supply", -4, kCleanModel, task_center::TaskKind::STATION));
  supply->on_do_task = Finish;
  Deletion supply_deleted;
  supply_deleted.Watch(supply);
  EXPECT_EQ(TaskScheduler::kTaskPeriod, Cycle());
  EXPECT_EQ(1, clean->preempt_calls.load());
  EXPECT_EQ(TaskStatus::TASK_ROBED, clean->GetTaskStatus());
  EXPECT_EQ(supply, Current());
  EXPECT_EQ(2u, QueueSize());

  Cycle();
  EXPECT_TRUE(supply_deleted.Deleted());
  Cycle();
  EXPECT_EQ(clean, Current());
  const int steps = clean->do_task_calls.load();
  Cycle();
  EXPECT_EQ(steps + 1, clean->do_task_calls.load());
}

// A job queued behind the running one waits for it, also when the wall clock stepped back in
// between (NTP, a replaced RTC battery): order in the queue is arrival, never wall-clock time.
TEST_F(SchedulerTest, AJobQueuedAfterTheWallClockSteppedBackWaitsItsTurn)
{
  ScriptedTask * first = Queue(NewTask("first", 0));
  first->on_do_task = NextStep;
  Cycle();
  ASSERT_EQ(first, Current());
  Cycle();
  test_support::ScopedWallClockShift stepped_back(std::chrono::hours(-1));
  ScriptedTask * later = Queue(NewTask("later", 0));
  later->on_do_task = NextStep;
  Cycle();
  EXPECT_EQ(first, Current());
  EXPECT_EQ(0, first->preempt_calls.load());
  EXPECT_EQ(0, later->do_task_calls.load());
}

// After a navigation robbed job A and ended, A runs on before jobs B and C, queued after A with
// the same priority, though all were queued within one second and the queue was rebuilt meanwhile.
TEST_F(SchedulerTest, ARobbedJobRunsOnBeforeEqualJobsQueuedAfterIt)
{
  ScriptedTask * job_a = Queue(NewTask("job_a", 0));
  ScriptedTask * job_b = Queue(NewTask("job_b", 0));
  ScriptedTask * job_c = Queue(NewTask("job_c", 0));
  for (ScriptedTask * job : {job_a, job_b, job_c}) {
    job->on_do_task = NextStep;
  }
  Cycle();
  ASSERT_EQ(job_a, Current());
  Cycle();
  ScriptedTask * nav = Queue(NewTask("nav", -1, 2, task_center::TaskKind::NAVIGATION));
  nav->on_do_task = Finish;
  Cycle();
  ASSERT_EQ(nav, Current());
  EXPECT_EQ(TaskStatus::TASK_ROBED, job_a->GetTaskStatus());
  Cycle();  // the navigation ends and goes
  Cycle();  // the next task is taken
  EXPECT_EQ(job_a, Current());
  EXPECT_EQ(0, job_b->do_task_calls.load());
  EXPECT_EQ(0, job_c->do_task_calls.load());
}

struct PreemptCase
{
  const char * name;
  TaskStatus current_status;
  bool preempt_result;
  int preempt_calls;
  bool switched;
};

void PrintTo(const PreemptCase & c, std::ostream * os) {*os << c.name;}

class PreemptionTest : public SchedulerTest, public ::testing::WithParamInterface<PreemptCase> {};

TEST_P(PreemptionTest, SwitchesOnlyWhenTheCurrentTaskGivesWay)
{
  const PreemptCase & c = GetParam();
  ScriptedTask * clean = Queue(NewTask("clean", 0));
  Cycle();
  clean->Set(c.current_status);
  clean->on_preempt = [&c](ScriptedTask & t) {
      if (c.preempt_result) {
        t.Set(TaskStatus::TASK_ROBED);
      }
      return c.preempt_result;
    };
  ScriptedTask * supply = Queue(NewTask("supply", -4));
  Cycle();
  EXPECT_EQ(c.preempt_calls, clean->preempt_calls.load());
  EXPECT_EQ(c.switched ? supply : clean, Current());
}

INSTANTIATE_TEST_SUITE_P(
  Table, PreemptionTest,
  ::testing::Values(
    PreemptCase{"Preempted", TaskStatus::TASK_NEXTSTEP, true, 1, true},
    PreemptCase{"Refuses", TaskStatus::TASK_NEXTSTEP, false, 1, false},
    PreemptCase{"CancellingIsNeverPreempted", TaskStatus::TASK_CANCELING, true, 0, false},
    PreemptCase{"AlreadyRobedSwitchesAtOnce", TaskStatus::TASK_ROBED, true, 0, true}),
  [](const ::testing::TestParamInfo<PreemptCase> & info) {return info.param.name;});

TEST_F(SchedulerTest, APreemptionThatStartsACancelDoesNotSwitch)
{
  ScriptedTask * clean = Queue(NewTask("clean", 0));
  Cycle();
  clean->on_preempt = [](ScriptedTask & t) {
      t.Set(TaskStatus::TASK_CANCELING);
      return true;
    };
  Queue(NewTask("supply", -4));
  EXPECT_EQ(TaskScheduler::kTaskPeriod, Cycle());
  EXPECT_EQ(clean, Current());
}

TEST_F(SchedulerTest, APriorityChangeResortsTheQueueWithoutLosingATwin)
{
  ScriptedTask * current = Queue(NewTask("job_1", 0));
  ScriptedTask * twin = Queue(NewTask("job_1", 0));
  Deletion twin_deleted;
  twin_deleted.Watch(twin);
  Cycle();
  ASSERT_EQ(current, Current());

  current->priority_ = 1;
  Cycle();
  EXPECT_EQ(2u, QueueSize());
  EXPECT_FALSE(twin_deleted.Deleted());
  // The twin now ranks first: the current task gives way to it.
  EXPECT_EQ(twin, Current());
  EXPECT_EQ(1, current->preempt_calls.load());
}

TEST_F(SchedulerTest, CancelAllCancelsAndDeletesEveryTaskOnce)
{
  ScriptedTask * current = Queue(NewTask("job_1", 0));
  Cycle();
  ScriptedTask * twin = Queue(NewTask("job_1", 0));
  ScriptedTask * other = Queue(NewTask("nav", -1));
  std::vector<Deletion> deletions(3);
  deletions[0].Watch(current);
  deletions[1].Watch(twin);
  deletions[2].Watch(other);
  PendCancelAll(*center_);
  EXPECT_EQ(TaskScheduler::kEmptyQueuePeriod, Cycle());
  for (const Deletion & deletion : deletions) {
    EXPECT_EQ(1, deletion.Count());
    EXPECT_EQ(TaskStatus::TASK_CANCEL, deletion.StatusAtDeletion());
  }
  EXPECT_EQ(0u, QueueSize());
  EXPECT_EQ(nullptr, Current());
  EXPECT_FALSE(center_->cancel_all_flag_);
}

TEST_F(SchedulerTest, CancelAllWaitsForACurrentTaskThatWindsDown)
{
  ScriptedTask * current = Queue(NewTask("clean", 0));
  Cycle();
  current->on_cancel = [](ScriptedTask & t) {
      if (t.GetTaskStatus() != TaskStatus::TASK_CANCEL) {
        t.Set(TaskStatus::TASK_CANCELING);
      }
      return true;
    };
  ScriptedTask * queued = Queue(NewTask("supply", -4));
  Deletion queued_deleted;
  queued_deleted.Watch(queued);
  PendCancelAll(*center_);
  Cycle();
  Cycle();
  EXPECT_FALSE(queued_deleted.Deleted());
  EXPECT_EQ(current, Current());
  EXPECT_EQ(0, current->preempt_calls.load());
  EXPECT_TRUE(center_->cancel_all_flag_);

  current->Set(TaskStatus::TASK_CANCEL);
  Cycle();
  EXPECT_TRUE(queued_deleted.Deleted());
  EXPECT_EQ(0u, QueueSize());
  EXPECT_FALSE(center_->cancel_all_flag_);
}

// A cancel-all landing while a task ends on its own (its goal still being stopped), answered at
// once or left to the scheduler: a single task keeps its own end and is removed once it has
// ended; a job takes the cancel, its stage keeping its end, and ends cancelled once the stage
// has ended without starting its next stage. The ending task itself is never cancelled.
struct CancelAllWhileEndingCase
{
  const char * name;
  bool job;
  bool answered_at_once;
  TaskStatus end;
};

void PrintTo(const CancelAllWhileEndingCase & c, std::ostream * os) {*os << c.name;}

class CancelAllWhileEndingTest : public SchedulerTest,
  public ::testing::WithParamInterface<CancelAllWhileEndingCase> {};

TEST_P(CancelAllWhileEndingTest, TheEndingTaskKeepsItsEndAndAJobEndsCancelled)
{
  const CancelAllWhileEndingCase & c = GetParam();
  auto stage = MakeSub("stage", TaskStatus::TASK_IDLE);
  stage->on_do_task = NextStep;
  auto next = MakeSub("next", TaskStatus::TASK_IDLE);
  task_center::TaskInterface * task = nullptr;
  Deletion deleted;
  if (c.job) {
    auto * job = Queue(new ScriptedComposite(kCleanModel, 0, "job"));
    job->next = {stage, next};
    deleted.Watch(job);
    task = job;
  } else {
    // Owned by the queue, which deletes it; not read once it is deleted.
    auto * single = Queue(NewTask("single", 0));
    stage = std::shared_ptr<ScriptedTask>(single, [](ScriptedTask *) {});
    single->on_do_task = NextStep;
    deleted.Watch(single);
    task = single;
  }
  for (int i = 0; i < 4 && stage->do_task_calls.load() == 0; ++i) {
    Cycle();
  }
  ASSERT_EQ(1, stage->do_task_calls.load());
  stage->on_do_task = [](ScriptedTask &) {return true;};
  stage->Set(TaskStatus::TASK_CANCELING);
  stage->ending = true;
  if (c.answered_at_once) {
    std::lock_guard<task_center::TaskCenterMutex> lock(center_->mutex_);
    center_->CancelAllTaskUnlock();
  } else {
    PendCancelAll(*center_);
  }
  Cycle();
  Cycle();
  EXPECT_EQ(0, stage->cancel_calls.load()) << "the own end was replaced by a cancel";
  EXPECT_EQ(task, Current());
  EXPECT_TRUE(center_->cancel_all_flag_);
  stage->ending = false;
  stage->Set(c.end);
  for (int i = 0; i < 4 && !deleted.Deleted(); ++i) {
    Cycle();
  }
  ASSERT_EQ(1, deleted.Count());
  EXPECT_EQ(c.job ? TaskStatus::TASK_CANCEL : c.end, deleted.StatusAtDeletion());
  EXPECT_EQ(0, next->do_task_calls.load()) << "the next stage started after the cancel-all";
  // The cancel-all is over at the latest in the next cycle, with nothing left of the task.
  Cycle();
  EXPECT_EQ(nullptr, Current());
  EXPECT_EQ(0u, QueueSize());
  EXPECT_FALSE(center_->cancel_all_flag_);
  EXPECT_EQ(0, next->do_task_calls.load());
}

INSTANTIATE_TEST_SUITE_P(
  Table, CancelAllWhileEndingTest,
  ::testing::Values(
    CancelAllWhileEndingCase{"SingleAtOnce", false, true, TaskStatus::TASK_ERROR},
    CancelAllWhileEndingCase{"SingleInTheScheduler", false, false, TaskStatus::TASK_ERROR},
    CancelAllWhileEndingCase{"JobAtOnce", true, true, TaskStatus::TASK_OVER},
    CancelAllWhileEndingCase{"JobInTheScheduler", true, false, TaskStatus::TASK_OVER}),
  [](const ::testing::TestParamInfo<CancelAllWhileEndingCase> & info) {return info.param.name;});

// A job whose stage is a job of its own (a rest at the waiting point: the ride to the point's
// floor, then the run to the point). The user's cancel or a cancel-all lands while the inner
// job's first stage ends on its own, its goal still being stopped: once that stage has ended,
// both jobs end cancelled and the inner job's next stage never starts.
enum class CancelBy { kUser, kCancelAllAtOnce, kCancelAllInTheScheduler };

struct NestedCancelCase
{
  const char * name;
  CancelBy by;
};

void PrintTo(const NestedCancelCase & c, std::ostream * os) {*os << c.name;}

class CancelWhileANestedStageEndsTest : public SchedulerTest,
  public ::testing::WithParamInterface<NestedCancelCase>
{
protected:
  void CancelNow(CancelBy by)
  {
    switch (by) {
      case CancelBy::kUser: {
          auto response = std::make_shared<task_center::TaskHandler::Response>();
          task_center::TaskHandler::GetInstance().HandleCancelTask(
            std::make_shared<task_center::TaskHandler::Request>(), response);
          break;
        }
      case CancelBy::kCancelAllAtOnce: {
          std::lock_guard<task_center::TaskCenterMutex> lock(center_->mutex_);
          center_->CancelAllTaskUnlock();
          break;
        }
      case CancelBy::kCancelAllInTheScheduler:
        PendCancelAll(*center_);
        break;
    }
  }
};

TEST_P(CancelWhileANestedStageEndsTest, TheInnerJobStartsNoFurtherStage)
{
  const NestedCancelCase & c = GetParam();
  auto ride = MakeSub("ride", TaskStatus::TASK_IDLE);
  ride->on_do_task = NextStep;
  auto run = MakeSub("run", TaskStatus::TASK_IDLE);
  run->on_do_task = NextStep;
  auto rest = std::make_shared<ScriptedComposite>(kCleanModel, 0, "rest");
  rest->next = {ride, run};
  auto * job = Queue(new ScriptedComposite(kCleanModel, 0, "job"));
  job->next = {rest};
  Deletion deleted;
  deleted.Watch(job);
  for (int i = 0; i < 6 && ride->do_task_calls.load() == 0; ++i) {
    Cycle();
  }
  ASSERT_EQ(1, ride->do_task_calls.load());
  // The ride has decided its own end and stops its goal.
  ride->on_do_task = [](ScriptedTask &) {return true;};
  ride->Set(TaskStatus::TASK_CANCELING);
  ride->ending = true;
  CancelNow(c.by);
  Cycle();
  Cycle();
  EXPECT_EQ(0, ride->cancel_calls.load()) << "the ride's own end was replaced by a cancel";
  ASSERT_EQ(job, Current());
  // The ride's goal has stopped: its own end comes.
  ride->ending = false;
  ride->Set(TaskStatus::TASK_OVER);
  for (int i = 0; i < 6 && !deleted.Deleted() && run->do_task_calls.load() == 0; ++i) {
    Cycle();
  }
  EXPECT_EQ(0, run->do_task_calls.load())
    << "the run to the point started after the cancel was answered";
  for (int i = 0; i < 6 && !deleted.Deleted(); ++i) {
    Cycle();
  }
  ASSERT_TRUE(deleted.Deleted()) << "the cancelled job goes on with status "
                                 << static_cast<int>(job->GetTaskStatus());
  EXPECT_EQ(TaskStatus::TASK_CANCEL, deleted.StatusAtDeletion());
  Cycle();
  EXPECT_EQ(nullptr, Current());
  EXPECT_FALSE(center_->cancel_all_flag_);
}

INSTANTIATE_TEST_SUITE_P(
  Table, CancelWhileANestedStageEndsTest,
  ::testing::Values(
    NestedCancelCase{"User", CancelBy::kUser},
    NestedCancelCase{"CancelAllAtOnce", CancelBy::kCancelAllAtOnce},
    NestedCancelCase{"CancelAllInTheScheduler", CancelBy::kCancelAllInTheScheduler}),
  [](const ::testing::TestParamInfo<NestedCancelCase> & info) {return info.param.name;});

// A cancel taken by a job while its stage ends on its own; the stage's step ends it, and a pause
// landing before the scheduler's next step is refused. Work queued above the job then comes: the
// job, cancelled, is removed and never takes up its next stage.
TEST_F(SchedulerTest, AJobCancelledAsItsStageEndsStaysCancelledThroughARefusedPause)
{
  auto stage = MakeSub("stage", TaskStatus::TASK_IDLE);
  stage->on_do_task = NextStep;
  auto next = MakeSub("next", TaskStatus::TASK_IDLE);
  auto * job = Queue(new ScriptedComposite(kCleanModel, 0, "job"));
  job->next = {stage, next};
  Deletion deleted;
  deleted.Watch(job);
  for (int i = 0; i < 4 && stage->do_task_calls.load() == 0; ++i) {
    Cycle();
  }
  ASSERT_EQ(1, stage->do_task_calls.load());
  stage->Set(TaskStatus::TASK_CANCELING);
  stage->ending = true;
  {
    // As the cancel handler takes it.
    std::lock_guard<task_center::TaskCenterMutex> lock(center_->mutex_);
    ASSERT_FALSE(job->CancelHasNothingToAdd());
    ASSERT_TRUE(job->DoCancel());
  }
  stage->on_do_task = [](ScriptedTask & task) {
      task.ending = false;
      task.Set(TaskStatus::TASK_OVER);
      return true;
    };
  Cycle();
  ASSERT_EQ(TaskStatus::TASK_OVER, stage->GetTaskStatus());
  {
    std::lock_guard<task_center::TaskCenterMutex> lock(center_->mutex_);
    EXPECT_FALSE(center_->PauseTaskUnlock()) << "a job ending cancelled took a pause";
  }
  ScriptedTask * station = Queue(NewTask("station", -4));
  station->on_do_task = Finish;
  for (int i = 0; i < 8 && !(deleted.Deleted() && Current() == nullptr && QueueSize() == 0); ++i) {
    Cycle();
  }
  EXPECT_EQ(0, next->do_task_calls.load()) << "the job's next stage started after its cancel";
  ASSERT_EQ(1, deleted.Count()) << "the cancelled job is still queued";
  EXPECT_EQ(TaskStatus::TASK_CANCEL, deleted.StatusAtDeletion());
}

// A task queued after the cancel-all, which preempted the task that refused its cancel, stays;
// the robbed task, queued before the cancel-all, goes.
TEST_F(SchedulerTest, CancelAllKeepsATaskQueuedAfterIt)
{
  ScriptedTask * clean = Queue(NewTask("clean", 0));
  Cycle();
  clean->on_cancel = [](ScriptedTask &) {return false;};
  Deletion clean_deleted;
  clean_deleted.Watch(clean);
  PendCancelAll(*center_);
  Cycle();
  ScriptedTask * supply = Queue(NewTask("supply", -4));
  supply->on_do_task = NextStep;
  Cycle();
  ASSERT_EQ(supply, Current());
  EXPECT_EQ(TaskStatus::TASK_ROBED, clean->GetTaskStatus());
  Cycle();
  EXPECT_EQ(1, clean_deleted.Count());
  EXPECT_EQ(TaskStatus::TASK_CANCEL, clean_deleted.StatusAtDeletion());
  EXPECT_EQ(supply, Current());
  EXPECT_EQ(1u, QueueSize());
  EXPECT_FALSE(center_->cancel_all_flag_);
}

// A job whose last stage has just ended has nothing left to run: work queued at that moment
// does not leave it waiting in the queue, where a cancel-all answered meanwhile would end the
// finished job as cancelled.
TEST_F(SchedulerTest, AJobWhoseLastStageEndedIsNotLeftQueuedForACancelAll)
{
  auto * job = Queue(new ScriptedComposite(kCleanModel, 0, "job"));
  auto stage = MakeSub("stage", TaskStatus::TASK_IDLE);
  stage->on_do_task = NextStep;
  job->next.push_back(stage);
  Deletion job_deleted;
  job_deleted.Watch(job);
  Cycle();
  Cycle();
  ASSERT_EQ(1u, job->StagesTakenUp());
  // Its only stage ends, and a navigation is asked for in the same moment.
  stage->Set(TaskStatus::TASK_OVER);
  ScriptedTask * nav = Queue(NewTask("nav", -1, 2, task_center::TaskKind::NAVIGATION));
  nav->on_do_task = NextStep;
  for (int i = 0; i < 4 && Current() != nav; ++i) {
    Cycle();
  }
  ASSERT_EQ(nav, Current());
  {
    std::lock_guard<task_center::TaskCenterMutex> lock(center_->mutex_);
    center_->CancelAllTaskUnlock();
  }
  ASSERT_EQ(1, job_deleted.Count());
  EXPECT_EQ(TaskStatus::TASK_OVER, job_deleted.StatusAtDeletion());
}

// A rest that ends as it is preempted leaves a job with nothing left: the work that preempted
// it runs on, and is not itself preempted by the finished job's own (higher) priority.
TEST_F(SchedulerTest, AJobEndedByItsPreemptionDoesNotPreemptTheWorkThatTookOver)
{
  auto * job = Queue(new ScriptedComposite(kCleanModel, -3, "rest_job"));
  auto rest = MakeSub("rest", TaskStatus::TASK_IDLE);
  rest->priority_ = 1;
  rest->on_do_task = [](ScriptedTask & t) {
      t.Set(TaskStatus::TASK_RUNNING);
      return true;
    };
  // Resting ends when other work comes; the rest itself gives nothing back.
  rest->on_preempt = [](ScriptedTask & t) {
      t.Set(TaskStatus::TASK_OVER);
      return false;
    };
  job->next.push_back(rest);
  Deletion job_deleted;
  job_deleted.Watch(job);
  Cycle();
  Cycle();
  ASSERT_EQ(TaskStatus::TASK_RUNNING, job->GetTaskStatus());

  ScriptedTask * clean = Queue(NewTask("clean", 0));
  clean->on_do_task = NextStep;
  for (int i = 0; i < 8 && !(job_deleted.Deleted() && Current() == clean); ++i) {
    Cycle();
  }
  ASSERT_TRUE(job_deleted.Deleted());
  EXPECT_EQ(TaskStatus::TASK_OVER, job_deleted.StatusAtDeletion());
  ASSERT_EQ(clean, Current());
  EXPECT_EQ(0, clean->preempt_calls.load());
}

// A job granted while the bumper held it yields between two stages to other work. Its grant
// goes with it and is spent when it runs again: a stop reported while it waited in the queue is
// newer than the grant and stays; the stop older than the grant is lifted.
TEST_F(SchedulerTest, AJobThatYieldedBetweenStagesKeepsAStopReportedWhileItWaited)
{
  Robot().StopRobot(common_util::NextTimeOrder());
  auto * job = Queue(new ScriptedComposite(kCleanModel, 0, "job"));
  auto first = MakeSub("first", TaskStatus::TASK_IDLE);
  first->on_do_task = NextStep;
  auto second = MakeSub("second", TaskStatus::TASK_IDLE);
  second->on_do_task = NextStep;
  job->next.push_back(first);
  job->next.push_back(second);
  {
    std::lock_guard<task_center::TaskCenterMutex> lock(center_->mutex_);
    center_->order_->Grant(job->asked_at_);
  }
  Robot().bumper = true;
  Cycle();
  Cycle();
  ASSERT_EQ(1u, job->StagesTakenUp());
  EXPECT_EQ(0.0, Robot().effective_speed.load());

  // The stage ends as a navigation comes: the job yields and waits in the queue.
  first->Set(TaskStatus::TASK_OVER);
  ScriptedTask * nav = Queue(NewTask("nav", -1, 2, task_center::TaskKind::NAVIGATION));
  nav->on_do_task = NextStep;
  for (int i = 0; i < 4 && Current() != nav; ++i) {
    Cycle();
  }
  ASSERT_EQ(nav, Current());
  Robot().bumper = false;
  Cycle();
  // A module reports a fault while the job waits.
  Robot().StopRobot(common_util::NextTimeOrder());
  nav->Set(TaskStatus::TASK_OVER);
  for (int i = 0; i < 6 && job->StagesTakenUp() < 2; ++i) {
    Cycle();
  }
  ASSERT_EQ(job, Current());
  ASSERT_EQ(2u, job->StagesTakenUp());
  EXPECT_EQ(0.0, Robot().effective_speed.load());
}

struct PeriodCase
{
  const char * name;
  int32_t model;
  // Puts the task center into the state under test once the task is current.
  std::function<void(SchedulerTest &, ScriptedTask &)> arrange;
  Period period;
  bool stepped;
};

void PrintTo(const PeriodCase & c, std::ostream * os) {*os << c.name;}

class PeriodTest : public SchedulerTest, public ::testing::WithParamInterface<PeriodCase>
{
public:
  static void LevelZero(bool in_charge)
  {
    auto msg = std::make_shared<velkaron_protocol::msg::RobotInfoLevelZero>();
    msg->in_charge = in_charge;
    task_center::TopicSubManager::GetInstance()->topic_sub_robot_info_level_zero->subCallBack(msg);
  }
  std::shared_ptr<task_center::TaskCenter> & Center() {return center_;}
  using SchedulerTest::Robot;
};

TEST_P(PeriodTest, SleepFollowsWhatTheCycleDid)
{
  const PeriodCase & c = GetParam();
  ScriptedTask * task = Queue(NewTask("job", 0, c.model));
  task->on_do_task = NextStep;
  Cycle();
  c.arrange(*this, *task);
  EXPECT_EQ(c.period, Cycle());
  EXPECT_EQ(c.stepped ? 1 : 0, task->do_task_calls.load());
}

INSTANTIATE_TEST_SUITE_P(
  Table, PeriodTest,
  ::testing::Values(
    PeriodCase{"Working", kCleanModel, [](SchedulerTest &, ScriptedTask &) {},
      TaskScheduler::kTaskPeriod, true},
    PeriodCase{"PatrolCleaning", task_center::kPatrolCleanModel,
      [](SchedulerTest &, ScriptedTask &) {}, TaskScheduler::kPatrolPeriod, true},
    PeriodCase{"PatrolDeferredByWasteHandling", task_center::kPatrolCleanModel,
      [](SchedulerTest &, ScriptedTask &) {
        task_center::GetNeighbourLinks().waste_step = [](task_center::TaskInterface *) {
            return true;
          };
      }, TaskScheduler::kTaskPeriod, true},
    PeriodCase{"Paused", kCleanModel,
      [](SchedulerTest &, ScriptedTask & t) {t.DoPause();}, TaskScheduler::kIdlePeriod, false},
    PeriodCase{"Asleep", kCleanModel,
      [](SchedulerTest & test, ScriptedTask &) {
        static_cast<PeriodTest &>(test).Center()->sleep_flag_ = true;
      }, TaskScheduler::kIdlePeriod, false},
    PeriodCase{"Upgrading", kCleanModel,
      [](SchedulerTest & test, ScriptedTask &) {
        static_cast<PeriodTest &>(test).Center()->task_center_status_ =
        task_center::TASK_CENTER_UPGRADE;
      }, TaskScheduler::kIdlePeriod, false},
    PeriodCase{"ChargingOutsideAStation", kCleanModel,
      [](SchedulerTest &, ScriptedTask &) {PeriodTest::LevelZero(true);},
      TaskScheduler::kIdlePeriod, false},
    PeriodCase{"ChargingInAStation", kCleanModel,
      [](SchedulerTest & test, ScriptedTask &) {
        PeriodTest::LevelZero(true);
        static_cast<PeriodTest &>(test).Robot().in_station = true;
      }, TaskScheduler::kTaskPeriod, true},
    PeriodCase{"DockingWithoutAStation", kCleanModel,
      [](SchedulerTest & test, ScriptedTask &) {
        static_cast<PeriodTest &>(test).Center()->task_center_status_ =
        task_center::TASK_CENTER_DOCKING;
      }, TaskScheduler::kIdlePeriod, false}),
  [](const ::testing::TestParamInfo<PeriodCase> & info) {return info.param.name;});

TEST_F(SchedulerTest, DockingEndsOnceABaseStationIsInUse)
{
  ScriptedTask * task = Queue(NewTask("job", 0));
  Cycle();
  {
    std::lock_guard<task_center::TaskCenterMutex> lock(center_->mutex_);
    ASSERT_TRUE(center_->SetTaskCenterStatus(task_center::TASK_CENTER_DOCKING));
  }
  EventIds();
  EXPECT_EQ(TaskScheduler::kIdlePeriod, Cycle());
  task_center::GetNeighbourLinks().base_station_in_use = [] {return true;};
  EXPECT_EQ(TaskScheduler::kTaskPeriod, Cycle());
  EXPECT_EQ(task_center::TASK_CENTER_NORMAL, center_->task_center_status_);
  EXPECT_EQ(std::vector<int32_t>{task_center::kEventDockingLeft}, EventIds());
  EXPECT_EQ(1, task->do_task_calls.load());
}

struct WakeUpCase
{
  const char * name;
  // Tasks made current while awake, then queued while asleep: (kind, FSM status reported).
  bool with_current;
  int32_t current_kind;
  int32_t current_fsm;
  int queued_after;
  bool docking;
  bool event;
};

void PrintTo(const WakeUpCase & c, std::ostream * os) {*os << c.name;}

class WakeUpTest : public SchedulerTest, public ::testing::WithParamInterface<WakeUpCase> {};

TEST_P(WakeUpTest, RaisesTheWakeUpEventOnlyWhileWorkWaits)
{
  const WakeUpCase & c = GetParam();
  if (c.with_current) {
    ScriptedTask * current = Queue(NewTask("current", 0, kCleanModel, c.current_kind));
    current->fsm_status = c.current_fsm;
    Cycle();
  }
  for (int i = 0; i < c.queued_after; ++i) {
    Queue(NewTask("queued_" + std::to_string(i), 0));
  }
  center_->sleep_flag_ = true;
  if (c.docking) {
    center_->task_center_status_ = task_center::TASK_CENTER_DOCKING;
  }
  EventIds();
  EXPECT_EQ(TaskScheduler::kIdlePeriod, Cycle());
  EXPECT_EQ(TaskScheduler::kIdlePeriod, Cycle());
  // At most one event per try_wake_up_space (20 s).
  EXPECT_EQ(c.event ? std::vector<int32_t>{task_center::kEventTryWakeUp} : std::vector<int32_t>{},
    EventIds());
}

INSTANTIATE_TEST_SUITE_P(
  Table, WakeUpTest,
  ::testing::Values(
    WakeUpCase{"NothingQueued", false, 0, -1, 0, false, false},
    WakeUpCase{"TaskQueued", false, 0, -1, 1, false, true},
    WakeUpCase{"DockedCleaningJobAlone", true, task_center::TaskKind::CLEANING,
      task_center::FSM_DOCKING, 0, false, false},
    WakeUpCase{"DockedCleaningJobAndMoreWork", true, task_center::TaskKind::CLEANING,
      task_center::FSM_DOCKING, 1, false, true},
    WakeUpCase{"CleaningJobNotDocked", true, task_center::TaskKind::CLEANING, -1, 0, false, true},
    WakeUpCase{"RestAlone", true, task_center::TaskKind::WAITING_POINT_REST, -1, 0, false, false},
    WakeUpCase{"RestAndMoreWork", true, task_center::TaskKind::WAITING_POINT_REST, -1, 1, false,
      true},
    WakeUpCase{"NavigationAlone", true, task_center::TaskKind::NAVIGATION, -1, 0, false, true},
    WakeUpCase{"WhileDocking", false, 0, -1, 1, true, false}),
  [](const ::testing::TestParamInfo<WakeUpCase> & info) {return info.param.name;});

// The reminder's spacing runs on the steady clock: a wall clock stepped back does not hold it
// back, and it comes again once the space has passed on that clock.
TEST_F(SchedulerTest, TheWakeUpReminderIsSpacedOnTheSteadyClock)
{
  auto clock = std::make_shared<test_support::ManualClock>();
  {
    std::lock_guard<task_center::TaskCenterMutex> lock(center_->mutex_);
    center_->task_scheduler_.SetClockUnlock(clock);
  }
  Queue(NewTask("queued", 0));
  center_->sleep_flag_ = true;
  EventIds();
  Cycle();
  ASSERT_EQ(std::vector<int32_t>{task_center::kEventTryWakeUp}, EventIds());
  test_support::ScopedWallClockShift stepped_back(std::chrono::hours(-1));
  clock->Advance(std::chrono::seconds(19));
  Cycle();
  EXPECT_EQ(std::vector<int32_t>{}, EventIds()) << "within the 20 s space";
  clock->Advance(std::chrono::seconds(1));
  Cycle();
  EXPECT_EQ(std::vector<int32_t>{task_center::kEventTryWakeUp}, EventIds());
}

TEST_F(SchedulerTest, AStatusChangeRepublishesTheFsmStatusOnlyWhenItChanges)
{
  ScriptedTask * task = Queue(NewTask("job", 0));
  Cycle();
  // A forced publication with a status of its own marks the end of what came before.
  auto marker = [this, task](int32_t status) {
      task->fsm_status = status;
      {
        std::lock_guard<task_center::TaskCenterMutex> lock(center_->mutex_);
        center_->PublishFsmStatus(true);
      }
      EXPECT_TRUE(fsm_->WaitForMessage([status](const FsmStatusMsg & m) {
          return m.status == status;
        }));
      task->fsm_status = -1;
      return fsm_->Count();
    };
  const size_t start = marker(101);
  task->Set(TaskStatus::TASK_RUNNING);
  const size_t changed = marker(102);
  EXPECT_EQ(start + 2, changed);
  EXPECT_EQ(task_center::FSM_WORKING, fsm_->Messages()[start].status);
  task->Set(TaskStatus::TASK_RUNNING);
  EXPECT_EQ(changed + 1, marker(103));
}

}  // namespace
}  // namespace scheduler
}  // namespace task_framework_test
