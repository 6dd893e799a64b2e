// The status model of every task: what each status means to the scheduler, status changes and
// the periodic checkers.
#include <chrono>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "support/clock/manual_clock.h"
#include "support/task_center/scripted_task.h"
#include "task_center/log_capture.h"
#include "task_center/task/task_checker.h"

namespace task_framework_test
{
// Fixtures and scripted tasks of the test kit.
using namespace velkaron_test;  // NOLINT
namespace
{

// Checks, mostly from tables, how a task's status steers its predicates and priority, and how
// RunCheckers() decides which periodic checkers to call. Each StatusCase row gives a status and
// the answers expected for it. Checker timing is tested both through a task, with a manual clock
// where time has to move, and directly on IsDue(). CountingChecker supplies the visible effect: a
// count, plus an optional hook run from inside Check().
struct StatusCase
{
  TaskStatus status;
  bool alive;
  bool running;
  bool can_operate;
  bool paused;
};

class StatusModelTest : public ::testing::TestWithParam<StatusCase> {};

TEST_P(StatusModelTest, PredicatesAndPriorityFollowTheStatus)
{
  const StatusCase & c = GetParam();
  // A negative, a zero and a positive base show that the priority is handed through unchanged,
  // except while paused, when kPausedTaskPriority replaces whatever base was given.
  for (const int32_t base : {-3, 0, 1}) {
    ScriptedTask task(4, base, "t");
    // Written straight into the field, so the predicates are tested apart from what Set() does.
    task.status_.store(static_cast<int32_t>(c.status));
    EXPECT_EQ(c.alive, task.IsAlive());
    EXPECT_EQ(c.running, task.IsRunning());
    EXPECT_EQ(c.can_operate, task.CanOperate());
    EXPECT_EQ(c.paused ? task_center::kPausedTaskPriority : base, task.GetPriority());
    EXPECT_EQ(c.status, task.GetTaskStatus());
  }
}

INSTANTIATE_TEST_SUITE_P(
  Table, StatusModelTest,
  ::testing::Values(
    //          status                      alive  running operate paused
    StatusCase{TaskStatus::TASK_IDLE, true, false, true, false},
    StatusCase{TaskStatus::TASK_RUNNING, true, true, true, false},
    StatusCase{TaskStatus::TASK_NEXTSTEP, true, false, true, false},
    StatusCase{TaskStatus::TASK_NEXTSTAGE, true, false, true, false},
    StatusCase{TaskStatus::TASK_OVER, false, false, true, false},
    StatusCase{TaskStatus::TASK_ERROR, false, false, true, false},
    StatusCase{TaskStatus::TASK_ROBED, true, false, true, false},
    StatusCase{TaskStatus::TASK_PAUSE, true, false, true, true},
    StatusCase{TaskStatus::TASK_CANCEL, false, false, true, false},
    StatusCase{TaskStatus::TASK_CANCELING, true, false, false, false}),
  [](const ::testing::TestParamInfo<StatusCase> & info) {
    // The number keeps the generated test names unique; TASK_IDLE, for example, becomes "Status0".
    return "Status" + std::to_string(static_cast<int>(info.param.status));
  });

TEST(TaskInterfaceTest, NewTaskIsIdleWithNothingSaved)
{
  ScriptedTask task(4, 0, "t", task_center::TaskKind::WAITING_POINT_REST);
  EXPECT_EQ(TaskStatus::TASK_IDLE, task.GetTaskStatus());
  EXPECT_EQ(-1, task.saved_status_);
  EXPECT_EQ(0, task.errornum_);
  EXPECT_EQ(7, task.task_kind_);
  EXPECT_TRUE(task.checkers_.empty());
}

TEST(TaskInterfaceTest, OnlyARealChangeIsLogged)
{
  task_center_test::LogCapture log;
  ScriptedTask task(4, 0, "job_1");
  // A new task is already idle, so this sets the same value and must log nothing.
  task.Set(TaskStatus::TASK_IDLE);
  EXPECT_EQ(0u, log.Count("[task_analyze]"));
  task.Set(TaskStatus::TASK_RUNNING);
  task.Set(TaskStatus::TASK_RUNNING);
  EXPECT_EQ(1u,
    log.Count("job_1 Change task status, old status : 0, new status : 1  [task_analyze]"));
  // The total is counted too: the second TASK_RUNNING must not have logged a line with some other
  // text.
  EXPECT_EQ(1u, log.Count("[task_analyze]"));
  EXPECT_EQ(TaskStatus::TASK_RUNNING, task.GetTaskStatus());
}

class CountingChecker : public task_center::TaskChecker
{
public:
  explicit CountingChecker(int64_t period_ms)
  : TaskChecker(period_ms) {}
  void Check() override
  {
    // Counted before the hook runs, because the hook may remove this checker from its task.
    ++checks;
    if (on_check) {
      on_check();
    }
  }
  int checks = 0;
  std::function<void()> on_check;
};

TEST(RunCheckersTest, EachCheckerRunsOncePerPeriod)
{
  ScriptedTask task(4, 0, "t");
  auto every_call = std::make_shared<CountingChecker>(0);
  auto hourly = std::make_shared<CountingChecker>(3600 * 1000);
  // The null entry sits in the middle, so it must be skipped without ending the loop before the
  // hourly checker.
  task.checkers_ = {every_call, nullptr, hourly};
  for (int i = 0; i < 3; ++i) {
    task.RunCheckers();
  }
  // A period of 0 is due on all three calls. The hourly checker runs on the first call, having
  // never run before, and is not due on the next two.
  EXPECT_EQ(3, every_call->checks);
  EXPECT_EQ(1, hourly->checks);
  EXPECT_GT(hourly->last_run_ns_.load(), 0);
}

// A clock that went back restarts the period from now: the checker neither fires at once nor
// waits for the clock to catch up with its last run.
TEST(RunCheckersTest, ClockSetBackRestartsThePeriodInsteadOfStalling)
{
  ScriptedTask task(4, 0, "t");
  auto clock = std::make_shared<test_support::ManualClock>();
  auto checker = std::make_shared<CountingChecker>(1000);
  checker->SetClock(clock);
  task.checkers_ = {checker};
  task.RunCheckers();
  ASSERT_EQ(1, checker->checks);
  // The last run now lies an hour in the future. The next call only restarts the period, so 999 ms
  // later the checker is still not due and one more millisecond makes the full 1000.
  clock->Advance(-std::chrono::hours(1));
  task.RunCheckers();
  EXPECT_EQ(1, checker->checks);
  clock->Advance(std::chrono::milliseconds(999));
  task.RunCheckers();
  EXPECT_EQ(1, checker->checks);
  clock->Advance(std::chrono::milliseconds(1));
  task.RunCheckers();
  EXPECT_EQ(2, checker->checks);
}

TEST(RunCheckersTest, PeriodTooLongToCountRunsOnceAndNeverAgain)
{
  ScriptedTask task(4, 0, "t");
  auto clock = std::make_shared<test_support::ManualClock>();
  // This many milliseconds cannot be expressed in nanoseconds in 64 bits. The period must count as
  // never over instead of wrapping to a small or negative one; the first run does not depend on
  // it.
  auto checker = std::make_shared<CountingChecker>(INT64_MAX);
  checker->SetClock(clock);
  task.checkers_ = {checker};
  task.RunCheckers();
  clock->Advance(std::chrono::hours(24 * 365));
  task.RunCheckers();
  EXPECT_EQ(1, checker->checks);
}

TEST(RunCheckersTest, ACheckerMayDropItselfWhileRunning)
{
  ScriptedTask task(4, 0, "t");
  auto first = std::make_shared<CountingChecker>(0);
  auto second = std::make_shared<CountingChecker>(0);
  // Empties the list while RunCheckers() is walking it.
  first->on_check = [&task] {task.checkers_.clear();};
  task.checkers_ = {first, second};
  // Leaves the task's list with the only reference held outside RunCheckers(). The hook then drops
  // that one too, so RunCheckers() must keep the checker alive until Check() returns.
  first.reset();
  task.RunCheckers();
  EXPECT_TRUE(task.checkers_.empty());
  EXPECT_EQ(0, second->checks);
}

struct DueCase
{
  int64_t elapsed_ns;
  int64_t period_ms;
  bool due;
};

class CheckerDueTest : public ::testing::TestWithParam<DueCase> {};

TEST_P(CheckerDueTest, DueOncePeriodHasPassed)
{
  // Large enough for a negative elapsed time, and small enough that adding INT64_MAX / 2 does not
  // overflow.
  const int64_t last = 1000000000000;
  EXPECT_EQ(GetParam().due,
    task_center::TaskChecker::IsDue(last + GetParam().elapsed_ns, last, GetParam().period_ms));
}

// Elapsed time is in nanoseconds and the period in milliseconds: 999999 ns is one short of 1 ms,
// and 1000000 ns is exactly due. With an elapsed time of -1 even a period of 0 is not due, because
// the clock went back.
INSTANTIATE_TEST_SUITE_P(
  Table, CheckerDueTest,
  ::testing::Values(
    DueCase{0, 0, true}, DueCase{999999, 1, false}, DueCase{1000000, 1, true},
    DueCase{-1, 0, false}, DueCase{5000000000, 5000, true}, DueCase{4999999999, 5000, false},
    DueCase{INT64_MAX / 2, INT64_MAX, false}));

}  // namespace
}  // namespace task_framework_test
