// Every moving task and its goal: a result ends the task whatever its code, and a task whose
// cancel the server refuses stays the goal's owner (cancelling, the robot held, cancelling again
// on a back-off) until the goal has ended. Each task runs against the scripted planner or arm,
// the lift server and the docking point of the map.
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "cloud/station_map_writer.h"
#include "cloud/temporary_docking_point.h"
#include "support/clock/manual_clock.h"
#include "support/grpc/loopback_server.h"
#include "support/grpc/scripted_lift_service.h"
#include "support/ros/log_capture.h"
#include "support/task_center/goal_tasks.h"
#include "task_center/grpc/lift_control_grpc.h"
#include "task_center/map_id_holder.h"
#include "task_center/task/goal_keeper.h"
#include "task_center/task/goal_registry.h"
#include "task_center/task/arm_grasp_task.h"
#include "task_center/task/base_patrol_sweep_task.h"
#include "task_center/task/navigation_task.h"
#include "task_center/task/take_elevator_task.h"
#include "task_center/task/temporary_docking_task.h"
#include "task_center/task/waste_handle_task.h"
#include "waste_handle_fixture.h"

namespace patrol_tasks_test
{
namespace goal_ownership
{
namespace
{

using namespace std::chrono_literals;
using task_center::TaskInterface;
using task_center::TaskStatus;

enum class Kind {kNavigation, kDocking, kWasteSweep, kWasteHandling, kRide, kArm};

class GoalOwnershipTest : public WasteHandleTest
{
protected:
  void SetUp() override
  {
    WasteHandleTest::SetUp();
    task_center::CurrentMapId.Set("floor1");
    cloud_test::WriteStationMap("floor1", "[-5.0, -2.0, 0.0]",
      {cloud_test::Point(cloud_test::mtm::bs, "B1", {10, 20}, {10, 30})});
    lift_.ScriptPlainRide();
    lift_server_ = std::make_unique<velkaron_test::LoopbackServer>(&lift_);
    task_center::LiftSystemClient::SetInstance(std::make_shared<task_center::LiftSystemClient>(
        common_util::GrpcChannelSettings{lift_server_->Address(), "", true},
        [] {return std::chrono::seconds(10);}));
  }

  void TearDown() override
  {
    task_.reset();
    WasteHandleTest::TearDown();
    task_center::LiftSystemClient::SetInstance(nullptr);
  }

  static bool UsesArm(Kind kind) {return kind == Kind::kArm;}

  // The task of `kind`, its waits on `clock`, not started yet.
  std::shared_ptr<TaskInterface> Make(Kind kind)
  {
    switch (kind) {
      case Kind::kNavigation: {
          auto task = velkaron_test::MakeNavigationGoalTask();
          task->SetAnswerClock(clock_);
          return task;
        }
      case Kind::kDocking: {
          auto task = std::make_shared<task_center::TemporaryDockingTask>(
            std::make_unique<temporary_docking_point::TdpHandle>([] {return true;}), true);
          task->SetAnswerClock(clock_);
          return task;
        }
      case Kind::kWasteSweep: {
          auto task = velkaron_test::MakeWasteSweepGoalTask();
          task->SetAnswerClock(clock_);
          return task;
        }
      case Kind::kWasteHandling: {
          Place(3, 0, 1.0, 0.0, 0.5, 0.0);
          auto task = std::make_shared<task_center::WasteHandleTask>(true, 1, 3,
              task_center::WastePose2d{0.5, 0.0, 0.0},
              task_center::RotRect{false, 1.0, 0.0, 1.5, 3.0, 0.0}, 1);
          task->SetAnswerClock(clock_);
          return task;
        }
      case Kind::kRide: {
          auto task = std::make_shared<task_center::TakeElevatorTask>("floor1", "floor2");
          task->SetClock(clock_);
          return task;
        }
      case Kind::kArm: {
          auto task = std::make_shared<task_center::ArmGraspTask>(1);
          task->SetClock(clock_);
          return task;
        }
    }
    return nullptr;
  }

  // One step, as the scheduler or the task's parent runs it.
  void Step()
  {
    std::lock_guard<task_center::TaskCenterMutex> lock(center_->mutex_);
    if (task_->IsAlive()) {
      task_->DoTask();
    }
  }

  bool StepUntil(const std::function<bool()> & done)
  {
    return velkaron_test::WaitUntil([&] {
               Step();
               return done();
             }, 20s);
  }

  // The task holds its goal's handle: the server's answer has been handled.
  bool HoldsItsGoal() const
  {
    if (auto grasp = std::dynamic_pointer_cast<task_center::ArmGraspTask>(task_)) {
      return grasp->GetGoalHandle() != nullptr;
    }
    auto move = std::dynamic_pointer_cast<task_center::MoveTask>(task_);
    return move && move->GetGoalHandle() != nullptr;
  }

  // Makes the task of `kind` and steps it until its server holds its goal and it holds the
  // goal's handle.
  void StartGoal(Kind kind)
  {
    task_ = Make(kind);
    ASSERT_NE(nullptr, task_);
    ASSERT_TRUE(StepUntil([&] {
        return (UsesArm(kind) ? arm_->Handles().size() == 1 : planner_->Handles().size() == 1) &&
        HoldsItsGoal();
      }));
  }

  // The server of `kind` keeps its goal running, its script otherwise as `edit` sets it.
  template <typename Edit>
  void HoldGoal(Kind kind, Edit edit)
  {
    if (UsesArm(kind)) {
      ArmServer::Script script = ArmScript(ArmServer::Outcome::kHold, 0);
      edit(script);
      arm_->SetScript(script);
    } else {
      PlannerServer::Script script;
      script.outcome = PlannerServer::Outcome::kHold;
      edit(script);
      planner_->SetScript(script);
    }
  }

  // The server of `kind` keeps its goal running and refuses every cancel of it.
  void HoldGoalAndRefuseCancels(Kind kind)
  {
    HoldGoal(kind, [](auto & script) {script.accept_cancel = false;});
  }

  // The server of `kind` keeps its goal running and takes its cancel, but the goal never ends
  // on it (the server lost the result); with `forget` it has restarted and knows no goal.
  void TakeCancelsSilently(Kind kind, bool forget = false)
  {
    HoldGoal(kind, [forget](auto & script) {
        script.end_on_cancel = false;
        script.forget_goals = forget;
      });
  }

  size_t CancelRequests(Kind kind) const
  {
    return UsesArm(kind) ? arm_->CancelRequestCount() : planner_->CancelRequestCount();
  }
  // The task's server has counted `count` cancels: one asked again goes without waiting for its
  // answer, so it reaches the server after the step that sent it.
  bool CancelsReached(Kind kind, size_t count) const
  {
    return UsesArm(kind) ? arm_->WaitForCancelRequests(count) :
           planner_->WaitForCancelRequests(count);
  }

  std::shared_ptr<test_support::ManualClock> clock_ = std::make_shared<test_support::ManualClock>();
  velkaron_test::ScriptedLiftService lift_;
  std::unique_ptr<velkaron_test::LoopbackServer> lift_server_;
  std::shared_ptr<TaskInterface> task_;
};

std::ostream & operator<<(std::ostream & out, Kind kind)
{
  const char * const names[] = {"Navigation", "Docking", "WasteSweep", "WasteHandling", "Ride",
    "Arm"};
  return out << names[static_cast<int>(kind)];
}

std::string KindName(const ::testing::TestParamInfo<Kind> & info)
{
  std::ostringstream name;
  name << info.param;
  return name.str();
}

// Every goal task: a new one gets every table below that takes this list by being added here.
const auto kEveryGoalTask = ::testing::Values(Kind::kNavigation, Kind::kDocking,
    Kind::kWasteSweep, Kind::kWasteHandling, Kind::kRide, Kind::kArm);

// ---- a result ends its task ----

// What a goal's server answers, and how each moving task ends on it.
struct ResultCase
{
  Kind kind;
  bool forget;  // the server answers for a goal it does not know: result code 0
  TaskStatus end;
  const char * logged;
};

std::ostream & operator<<(std::ostream & out, const ResultCase & c)
{
  return out << c.kind << (c.forget ? "Unknown" : "Aborted");
}

class GoalResultTable : public GoalOwnershipTest,
  public ::testing::WithParamInterface<ResultCase> {};

TEST_P(GoalResultTable, TheResultEndsTheTask)
{
  const ResultCase & c = GetParam();
  if (UsesArm(c.kind)) {
    ArmServer::Script script = ArmScript(ArmServer::Outcome::kAbort, 0);
    script.forget_goals = c.forget;
    arm_->SetScript(script);
  } else {
    PlannerServer::Script script;
    script.outcome = PlannerServer::Outcome::kAbort;
    script.forget_goals = c.forget;
    planner_->SetScript(script);
  }
  velkaron_test::LogCapture log;
  task_ = Make(c.kind);
  ASSERT_TRUE(StepUntil([&] {return !task_->IsAlive();}));
  EXPECT_EQ(c.end, task_->OwnStatus());
  EXPECT_EQ(1u, log.Count(c.logged));
  if (c.forget) {
    EXPECT_EQ(10004, task_->errornum_);
  }
}

constexpr char kUnknownLine[] = "ErrorCode: 100500241, ";

INSTANTIATE_TEST_SUITE_P(Table, GoalResultTable, ::testing::Values(
    ResultCase{Kind::kNavigation, true, TaskStatus::TASK_ERROR, kUnknownLine},
    ResultCase{Kind::kDocking, true, TaskStatus::TASK_ERROR, kUnknownLine},
    ResultCase{Kind::kWasteSweep, true, TaskStatus::TASK_ERROR, kUnknownLine},
    ResultCase{Kind::kWasteHandling, true, TaskStatus::TASK_ERROR, kUnknownLine},
    ResultCase{Kind::kRide, true, TaskStatus::TASK_ERROR, kUnknownLine},
    ResultCase{Kind::kArm, true, TaskStatus::TASK_ERROR, kUnknownLine},
    ResultCase{Kind::kNavigation, false, TaskStatus::TASK_ERROR,
      "NavigationTask action result receive abort"},
    ResultCase{Kind::kDocking, false, TaskStatus::TASK_ERROR,
      "TemporaryDockingTask::DoTask action result receive abort"},
    ResultCase{Kind::kWasteSweep, false, TaskStatus::TASK_ERROR,
      "BaseWasteSweepTask action result receive abort"},
    ResultCase{Kind::kRide, false, TaskStatus::TASK_ERROR,
      "TakeElevatorTask action result accept, aborted."},
    ResultCase{Kind::kArm, false, TaskStatus::TASK_ERROR,
      "ArmGraspTask action result receive abort"}),
  [](const ::testing::TestParamInfo<ResultCase> & info) {
    std::ostringstream name;
    name << info.param;
    return name.str();
  });

// Someone else (an operator's tool on the robot) cancels the planner's goals: the task's goal
// ends as canceled although the task never asked for it. That result ends the task too; a task
// that stays running with no goal and no wait bounded holds every queued task back for good.
class CanceledByOthersTable : public GoalOwnershipTest,
  public ::testing::WithParamInterface<Kind> {};

TEST_P(CanceledByOthersTable, ACanceledResultTheTaskDidNotAskForEndsIt)
{
  PlannerServer::Script hold;
  hold.outcome = PlannerServer::Outcome::kHold;
  planner_->SetScript(hold);
  ASSERT_NO_FATAL_FAILURE(StartGoal(GetParam()));
  auto other = rclcpp_action::create_client<Planner>(node_, "planner");
  ASSERT_TRUE(other->wait_for_action_server(std::chrono::seconds(5)));
  other->async_cancel_all_goals();
  ASSERT_TRUE(planner_->WaitForCancelRequests(1));
  ASSERT_TRUE(velkaron_test::WaitUntil([&] {return !planner_->Handles().at(0)->is_active();}));
  EXPECT_TRUE(StepUntil([&] {return !task_->IsAlive();}))
    << "the task stays " << static_cast<int>(task_->OwnStatus()) << " with no goal";
}

INSTANTIATE_TEST_SUITE_P(Table, CanceledByOthersTable,
  ::testing::Values(Kind::kNavigation, Kind::kWasteSweep), KindName);

// The same cancel by someone else: the task did not reach its target, so it must not end as if
// it had (TASK_OVER is reported upward as done); it ends in error with the code kept for it.
class CanceledByOthersEndTable : public GoalOwnershipTest,
  public ::testing::WithParamInterface<Kind> {};

TEST_P(CanceledByOthersEndTable, ACanceledResultTheTaskDidNotAskForIsAnError)
{
  PlannerServer::Script hold;
  hold.outcome = PlannerServer::Outcome::kHold;
  planner_->SetScript(hold);
  ASSERT_NO_FATAL_FAILURE(StartGoal(GetParam()));
  velkaron_test::LogCapture log;
  auto other = rclcpp_action::create_client<Planner>(node_, "planner");
  ASSERT_TRUE(other->wait_for_action_server(std::chrono::seconds(5)));
  other->async_cancel_all_goals();
  ASSERT_TRUE(planner_->WaitForCancelRequests(1));
  ASSERT_TRUE(velkaron_test::WaitUntil([&] {return !planner_->Handles().at(0)->is_active();}));
  ASSERT_TRUE(StepUntil([&] {return !task_->IsAlive();}));
  EXPECT_EQ(TaskStatus::TASK_ERROR, task_->OwnStatus())
    << "a goal cancelled by someone else ended the task as " <<
    static_cast<int>(task_->OwnStatus());
  EXPECT_EQ(1u, log.Count("ErrorCode: 100500248, "));
}

INSTANTIATE_TEST_SUITE_P(Table, CanceledByOthersEndTable,
  ::testing::Values(Kind::kNavigation, Kind::kDocking, Kind::kWasteSweep, Kind::kWasteHandling),
  KindName);

// A server that accepts the goal and never ends it: the task ends in error once the result is
// overdue on its clock, and the goal is cancelled.
class ResultLimitTable : public GoalOwnershipTest,
  public ::testing::WithParamInterface<Kind> {};

TEST_P(ResultLimitTable, AResultThatNeverComesEndsTheTaskAtItsLimit)
{
  const Kind kind = GetParam();
  if (UsesArm(kind)) {
    arm_->SetScript(ArmScript(ArmServer::Outcome::kHold, 0));
  } else {
    PlannerServer::Script hold;
    hold.outcome = PlannerServer::Outcome::kHold;
    planner_->SetScript(hold);
  }
  ASSERT_NO_FATAL_FAILURE(StartGoal(kind));
  const std::chrono::steady_clock::duration limit = UsesArm(kind) ?
    std::chrono::steady_clock::duration(task_center::kArmResultLimit) :
    std::chrono::steady_clock::duration(task_center::kMoveResultLimit);
  clock_->Advance(limit);
  Step();
  EXPECT_TRUE(task_->IsAlive());
  EXPECT_EQ(0u, CancelRequests(kind));
  clock_->Advance(1s);
  ASSERT_TRUE(StepUntil([&] {return !task_->IsAlive();}));
  EXPECT_EQ(TaskStatus::TASK_ERROR, task_->OwnStatus());
  EXPECT_EQ(10004, task_->errornum_);
  EXPECT_EQ(1u, CancelRequests(kind));
}

INSTANTIATE_TEST_SUITE_P(Table, ResultLimitTable,
  ::testing::Values(Kind::kNavigation, Kind::kDocking, Kind::kWasteSweep, Kind::kArm), KindName);

// An operator pauses a navigation (the robot held, its goal waiting with it) for longer than the
// move's result limit, then resumes: the goal has not overrun, the pause kept it from arriving;
// the task goes on instead of ending in error at its first step.
TEST_F(GoalOwnershipTest, APauseLongerThanTheResultLimitDoesNotFailTheResumedMove)
{
  PlannerServer::Script hold;
  hold.outcome = PlannerServer::Outcome::kHold;
  planner_->SetScript(hold);
  ASSERT_NO_FATAL_FAILURE(StartGoal(Kind::kNavigation));
  {
    std::lock_guard<task_center::TaskCenterMutex> lock(center_->mutex_);
    ASSERT_TRUE(task_->DoPause());
  }
  clock_->Advance(task_center::kMoveResultLimit + std::chrono::minutes(1));
  {
    std::lock_guard<task_center::TaskCenterMutex> lock(center_->mutex_);
    ASSERT_TRUE(task_->DoRecover());
  }
  clock_->Advance(1s);
  Step();
  EXPECT_TRUE(task_->IsAlive()) << "the resumed move ended with error " << task_->errornum_;
  EXPECT_EQ(0u, CancelRequests(Kind::kNavigation));
}

// An operator pauses a navigation (the robot held, its goal waiting with it), then cancels it.
// While the cancel waits for the planner's answer the goal is still the planner's to drive: the
// robot must stay held, not be let go for the length of the cancel's round trip.
TEST_F(GoalOwnershipTest, ACancelOfAPausedMoveKeepsTheRobotHeldWhileTheCancelIsAnswered)
{
  PlannerServer::Script hold;
  hold.outcome = PlannerServer::Outcome::kHold;
  hold.withhold_cancel_response = true;
  planner_->SetScript(hold);
  ASSERT_NO_FATAL_FAILURE(StartGoal(Kind::kNavigation));
  {
    std::lock_guard<task_center::TaskCenterMutex> lock(center_->mutex_);
    ASSERT_TRUE(task_->DoPause());
  }
  ASSERT_EQ(0.0, robot_->effective_speed.load());
  std::thread cancel([&] {
      std::lock_guard<task_center::TaskCenterMutex> lock(center_->mutex_);
      task_->DoCancel();
    });
  // The planner has the cancel and holds back its answer: the goal may still drive.
  const bool asked = planner_->WaitForCancelRequests(1);
  const double speed_while_cancelling = robot_->effective_speed.load();
  planner_->ReleaseResponses();
  cancel.join();
  ASSERT_TRUE(asked);
  EXPECT_EQ(0.0, speed_while_cancelling)
    << "the paused robot was let go while its goal's cancel was still unanswered";
}

// One fixture for the tables over every kind of goal task.
class GoalKindTable : public GoalOwnershipTest, public ::testing::WithParamInterface<Kind>
{
protected:
  enum class CancelAnswer { kRefused, kTakenSilently };

  // Starts the goal of the table's kind, its server answering cancels as `answer` says, and
  // cancels its task: the cancel is taken and goes on in the task's steps (TASK_CANCELING).
  // `log` captures what is logged from the cancel on.
  void StartGoalAndCancel(CancelAnswer answer, std::optional<velkaron_test::LogCapture> & log)
  {
    const Kind kind = GetParam();
    if (answer == CancelAnswer::kRefused) {
      HoldGoalAndRefuseCancels(kind);
    } else {
      TakeCancelsSilently(kind);
    }
    ASSERT_NO_FATAL_FAILURE(StartGoal(kind));
    log.emplace();
    {
      std::lock_guard<task_center::TaskCenterMutex> lock(center_->mutex_);
      EXPECT_TRUE(task_->DoCancel());
    }
    EXPECT_EQ(TaskStatus::TASK_CANCELING, task_->OwnStatus());
  }
};

// ---- a refused cancel keeps the task the goal's owner ----

using RefusedCancelTable = GoalKindTable;

TEST_P(RefusedCancelTable, TaskHoldsTheRobotAndCancelsAgainUntilTheGoalEnds)
{
  const Kind kind = GetParam();
  std::optional<velkaron_test::LogCapture> log;
  ASSERT_NO_FATAL_FAILURE(StartGoalAndCancel(CancelAnswer::kRefused, log));
  EXPECT_TRUE(task_->IsAlive());
  EXPECT_EQ(0.0, robot_->effective_speed.load());
  EXPECT_EQ(1u, CancelRequests(kind));
  EXPECT_EQ(1u, log->Count("ErrorCode: 100500242, "));
  // Within the back-off no cancel goes out. The first cancel waited for its answer; each later
  // one goes without waiting, and the next one asked is the marker that none went between.
  Step();
  Step();
  EXPECT_EQ(1u, CancelRequests(kind));
  clock_->Advance(task_center::kFirstStopRetry);
  Step();
  ASSERT_TRUE(CancelsReached(kind, 2u));
  EXPECT_EQ(2u, CancelRequests(kind));
  clock_->Advance(task_center::kFirstStopRetry);  // the back-off has doubled
  Step();
  EXPECT_EQ(2u, CancelRequests(kind));
  clock_->Advance(task_center::kFirstStopRetry);
  Step();
  ASSERT_TRUE(CancelsReached(kind, 3u));
  EXPECT_EQ(3u, CancelRequests(kind));
  EXPECT_EQ(TaskStatus::TASK_CANCELING, task_->OwnStatus());
  EXPECT_EQ(0.0, robot_->effective_speed.load());
  // The goal ends on its own: the task lets go of the robot and ends as cancelled.
  if (UsesArm(kind)) {
    arm_->AbortAll(ArmAction::Result());
  } else {
    planner_->AbortAll(Planner::Result());
  }
  ASSERT_TRUE(StepUntil([&] {return !task_->IsAlive();}));
  EXPECT_EQ(TaskStatus::TASK_CANCEL, task_->OwnStatus());
  EXPECT_EQ(1.0, robot_->effective_speed.load());
  EXPECT_EQ(3u, CancelRequests(kind));
  EXPECT_EQ(1u, UsesArm(kind) ? arm_->Goals().size() : planner_->Goals().size());
}

INSTANTIATE_TEST_SUITE_P(Table, RefusedCancelTable,
  ::testing::Values(Kind::kNavigation, Kind::kArm, Kind::kRide), KindName);

INSTANTIATE_TEST_SUITE_P(MoreTasks, RefusedCancelTable,
  ::testing::Values(Kind::kDocking, Kind::kWasteSweep, Kind::kWasteHandling), KindName);

// ---- a taken cancel with no end in sight is asked again ----

// The server takes the task's cancel and then goes silent: its result never comes (it lost it),
// and then it restarts and knows no goal. The task asks again on the back-off, the robot held
// (a server still cancelling refuses the second cancel: no failure), and the "unknown goal"
// answer of the restarted server is the goal's end: the task ends cancelled and lets the robot
// go, instead of holding it, the queue and the lift for the whole stop bound.
using TakenCancelTable = GoalKindTable;

TEST_P(TakenCancelTable, ATakenCancelWithNoEndIsAskedAgainUntilTheServerNoLongerKnowsTheGoal)
{
  const Kind kind = GetParam();
  std::optional<velkaron_test::LogCapture> log;
  ASSERT_NO_FATAL_FAILURE(StartGoalAndCancel(CancelAnswer::kTakenSilently, log));
  ASSERT_EQ(1u, CancelRequests(kind));
  Step();
  EXPECT_EQ(1u, CancelRequests(kind));
  // Asked again: the server, cancelling the goal already, refuses (its script never sees it).
  clock_->Advance(task_center::kFirstStopRetry);
  Step();
  EXPECT_EQ(TaskStatus::TASK_CANCELING, task_->OwnStatus());
  EXPECT_EQ(0.0, robot_->effective_speed.load());
  EXPECT_EQ(0u, log->Count("ErrorCode: 100500242, "));
  TakeCancelsSilently(kind, true);
  // The next ask, on the back-off, reaches the restarted server: the goal has ended.
  clock_->Advance(2 * task_center::kFirstStopRetry);
  ASSERT_TRUE(StepUntil([&] {return !task_->IsAlive();}))
    << "a taken cancel whose end never comes is not asked again";
  EXPECT_EQ(TaskStatus::TASK_CANCEL, task_->OwnStatus());
  EXPECT_EQ(1.0, robot_->effective_speed.load());
  EXPECT_EQ(2u, CancelRequests(kind));
}

INSTANTIATE_TEST_SUITE_P(Table, TakenCancelTable, kEveryGoalTask, KindName);

// The task went while its goal's cancel was taken and the goal had not ended: the keeper asks
// again on the back-off, and the restarted server's "unknown goal" answer lets the robot go.
TEST_F(GoalOwnershipTest, AGoalLetGoAfterItsCancelWasTakenIsAskedAgainByTheKeeper)
{
  TakeCancelsSilently(Kind::kNavigation);
  ASSERT_NO_FATAL_FAILURE(StartGoal(Kind::kNavigation));
  {
    std::lock_guard<task_center::TaskCenterMutex> lock(center_->mutex_);
    ASSERT_TRUE(task_->DoCancel());
  }
  task_.reset();
  ASSERT_EQ(1u, CancelRequests(Kind::kNavigation));
  ASSERT_EQ(0.0, robot_->effective_speed.load());
  TakeCancelsSilently(Kind::kNavigation, true);
  clock_->Advance(task_center::kFirstStopRetry);
  ASSERT_TRUE(planner_->WaitForCancelRequests(2)) << "the keeper never asks a taken cancel again";
  EXPECT_TRUE(velkaron_test::WaitUntil([&] {return robot_->effective_speed.load() == 1.0;}))
    << "the keeper holds the robot after the server said the goal is gone";
}

// A preemption whose cancel the server refuses: the preempted task stays the goal's owner
// (cancelling, the robot held, cancelling again on the back-off) and yields only once the goal
// has ended; the task that preempts never drives beside it.
class RefusedPreemptionTable : public GoalOwnershipTest,
  public ::testing::WithParamInterface<Kind> {};

TEST_P(RefusedPreemptionTable, PreemptedTaskHoldsTheRobotUntilTheGoalEnds)
{
  const Kind kind = GetParam();
  HoldGoalAndRefuseCancels(kind);
  ASSERT_NO_FATAL_FAILURE(StartGoal(kind));
  bool preempted = false;
  {
    std::lock_guard<task_center::TaskCenterMutex> lock(center_->mutex_);
    preempted = task_->DoPreempt();
  }
  EXPECT_TRUE(task_->IsAlive());
  EXPECT_EQ(1u, CancelRequests(kind));
  if (preempted) {
    // The scheduler hands over only to a robbed task; a cancelling one keeps the robot.
    EXPECT_EQ(TaskStatus::TASK_CANCELING, task_->GetTaskStatus());
  }
  EXPECT_NE(TaskStatus::TASK_ROBED, task_->GetTaskStatus());
  EXPECT_EQ(0.0, robot_->effective_speed.load());
  clock_->Advance(task_center::kFirstStopRetry);
  Step();
  ASSERT_TRUE(CancelsReached(kind, 2u));  // asked again without waiting
  EXPECT_EQ(2u, CancelRequests(kind));
  EXPECT_EQ(0.0, robot_->effective_speed.load());
  EXPECT_NE(TaskStatus::TASK_ROBED, task_->GetTaskStatus());
  if (UsesArm(kind)) {
    arm_->AbortAll(ArmAction::Result());
  } else {
    planner_->AbortAll(Planner::Result());
  }
  ASSERT_TRUE(StepUntil([&] {
      return !task_->IsAlive() || task_->GetTaskStatus() != TaskStatus::TASK_CANCELING;
    }));
  EXPECT_EQ(1.0, robot_->effective_speed.load());
}

// An operator cancels a task while it stops its goal for a preemption (the planner took the
// cancel; the goal winds down): the cancel replaces the preemption, and the task ends as
// cancelled once its goal has ended instead of being robbed and resumed later.
class CancelDuringPreemptionTable : public GoalOwnershipTest,
  public ::testing::WithParamInterface<Kind> {};

TEST_P(CancelDuringPreemptionTable, TheCancelReplacesThePreemption)
{
  PlannerServer::Script script;
  script.outcome = PlannerServer::Outcome::kHold;
  script.cancel_delay = std::chrono::hours(1);
  planner_->SetScript(script);
  ASSERT_NO_FATAL_FAILURE(StartGoal(GetParam()));
  bool cancelled = false;
  {
    std::lock_guard<task_center::TaskCenterMutex> lock(center_->mutex_);
    ASSERT_TRUE(task_->DoPreempt());
    ASSERT_EQ(TaskStatus::TASK_CANCELING, task_->GetTaskStatus());
    cancelled = task_->DoCancel();
  }
  EXPECT_TRUE(cancelled) << "a cancel during the preemption's stop was refused";
  planner_->ReportCanceledAll(Planner::Result());
  ASSERT_TRUE(StepUntil([&] {
      return !task_->IsAlive() || task_->GetTaskStatus() == TaskStatus::TASK_ROBED;
    }));
  EXPECT_EQ(TaskStatus::TASK_CANCEL, task_->OwnStatus());
}

INSTANTIATE_TEST_SUITE_P(Table, CancelDuringPreemptionTable,
  ::testing::Values(Kind::kNavigation, Kind::kWasteSweep, Kind::kWasteHandling), KindName);

INSTANTIATE_TEST_SUITE_P(Table, RefusedPreemptionTable,
  ::testing::Values(Kind::kNavigation, Kind::kWasteSweep, Kind::kWasteHandling, Kind::kArm),
  KindName);

// A goal running when the process is told to end is cancelled without waiting for an answer,
// and the robot is held.
TEST_F(GoalOwnershipTest, EndOfTheProcessCancelsEveryGoalInFlight)
{
  PlannerServer::Script hold;
  hold.outcome = PlannerServer::Outcome::kHold;
  planner_->SetScript(hold);
  ASSERT_NO_FATAL_FAILURE(StartGoal(Kind::kNavigation));
  auto grasp = std::dynamic_pointer_cast<task_center::ArmGraspTask>(Make(Kind::kArm));
  {
    std::lock_guard<task_center::TaskCenterMutex> lock(center_->mutex_);
    grasp->DoTask();
  }
  // The grasp's handle reaches its link once the arm's answer has been handled.
  ASSERT_TRUE(velkaron_test::WaitUntil([&grasp] {return grasp->GetGoalHandle() != nullptr;}));
  task_center::StopAllMotion();
  EXPECT_EQ(0.0, robot_->effective_speed.load());
  EXPECT_TRUE(planner_->WaitForCancelRequests(1));
  EXPECT_TRUE(arm_->WaitForCancelRequests(1));
}

// A grasp is cancelled in the step right after its send: the arm has accepted it, but its
// answer may reach the grasp's link only after the send returned. The cancel must still stop
// it; a grasp task that ends as cancelled with its grasp running leaves the arm moving while
// the waste handling lets the robot drive on.
TEST_F(GoalOwnershipTest, AGraspCancelledRightAfterItsSendIsStopped)
{
  arm_->SetScript(ArmScript(ArmServer::Outcome::kHold, 0));
  for (size_t i = 1; i <= 300; ++i) {
    auto grasp = Make(Kind::kArm);
    {
      std::lock_guard<task_center::TaskCenterMutex> lock(center_->mutex_);
      grasp->DoTask();
      grasp->DoCancel();
    }
    ASSERT_TRUE(arm_->WaitForGoals(i));
    const bool cancelled = arm_->WaitForCancelRequests(i, std::chrono::milliseconds(2000));
    ASSERT_TRUE(cancelled) << "send " << i << ": the grasp task is "
                           << static_cast<int>(grasp->OwnStatus())
                           << " and its accepted grasp was never cancelled";
  }
}

// ---- goals nobody owns any more ----

// A planner that holds every goal and whose answer to the goal is withheld until released.
class LateGoalTest : public GoalOwnershipTest
{
protected:
  // Steps a navigation until its send has timed out on the task's clock while the planner holds
  // back its answer: the task ends in error with the goal's answer still to come. A cancel the
  // planner takes ends the goal after `cancel_delay`. A hanging planner answers the goal by
  // itself a few seconds later and withholds its answers to cancels instead.
  void EndBySendTimeout(bool accept_cancel,
    std::chrono::milliseconds cancel_delay = std::chrono::milliseconds(0), bool hanging = false)
  {
    PlannerServer::Script script;
    script.outcome = PlannerServer::Outcome::kHold;
    script.withhold_goal_response = !hanging;
    script.goal_response_delay = hanging ? std::chrono::milliseconds(3000) :
      std::chrono::milliseconds(0);
    script.withhold_cancel_response = hanging;
    script.accept_cancel = accept_cancel;
    script.cancel_delay = cancel_delay;
    planner_->SetScript(script);
    task_ = Make(Kind::kNavigation);
    std::atomic<bool> done{false};
    std::thread step([&] {
        Step();
        done = true;
      });
    // The send's wait runs on the manual clock: moved on until the step gives up.
    ASSERT_TRUE(velkaron_test::WaitUntil([&] {
        clock_->Advance(1s);
        return done.load();
      }, 20s));
    step.join();
    ASSERT_FALSE(task_->IsAlive());
    ASSERT_EQ(TaskStatus::TASK_ERROR, task_->OwnStatus());
    ASSERT_EQ(0u, planner_->Handles().size());
  }

  // The planner's goal is accepted and still executing on the server.
  bool GoalStillExecuting() const
  {
    const auto handles = planner_->Handles();
    return handles.size() == 1 && handles[0]->is_executing();
  }
};

// The planner accepts the goal after the task gave up waiting and ended: the goal drives the
// robot with no task of its own; it must be cancelled (or the robot held) at once.
TEST_F(LateGoalTest, AGoalAcceptedAfterItsTaskEndedIsCancelled)
{
  // The goal winds down until the test reports it canceled.
  ASSERT_NO_FATAL_FAILURE(EndBySendTimeout(true, std::chrono::milliseconds(30000)));
  planner_->ReleaseResponses();
  ASSERT_TRUE(velkaron_test::WaitUntil([&] {return planner_->Handles().size() == 1;}));
  EXPECT_TRUE(planner_->WaitForCancelRequests(1)) << "the late goal runs with no owning task";
  EXPECT_EQ(0.0, robot_->effective_speed.load());
  // Once the goal has ended the robot is let go.
  ASSERT_TRUE(velkaron_test::WaitUntil([&] {return planner_->Handles().at(0)->is_canceling();}));
  planner_->ReportCanceledAll(Planner::Result());
  EXPECT_TRUE(velkaron_test::WaitUntil([&] {return robot_->effective_speed.load() == 1.0;}));
}

// The process is told to end while a goal is sent and not accepted yet: the goal is cancelled
// as soon as the planner accepts it.
TEST_F(LateGoalTest, EndOfTheProcessCancelsAGoalSentAndNotAcceptedYet)
{
  PlannerServer::Script script;
  script.outcome = PlannerServer::Outcome::kHold;
  script.withhold_goal_response = true;
  planner_->SetScript(script);
  task_ = Make(Kind::kNavigation);
  // The send waits on the manual clock for the answer the planner holds back.
  std::thread step([&] {Step();});
  const bool sent = planner_->WaitForGoals(1);
  if (sent) {
    task_center::StopAllMotion();
  }
  planner_->ReleaseResponses();
  step.join();
  ASSERT_TRUE(sent);
  EXPECT_EQ(0.0, robot_->effective_speed.load());
  EXPECT_TRUE(planner_->WaitForCancelRequests(1)) << "the goal accepted on the way out runs on";
}

// The task went before the planner's late accept, and the planner refuses the orphan's cancel:
// the one cancel sent for it is the last, and the robot is driven with nobody holding it.
TEST_F(LateGoalTest, AnOrphanGoalWhoseCancelIsRefusedKeepsTheRobotHeld)
{
  ASSERT_NO_FATAL_FAILURE(EndBySendTimeout(false));
  task_.reset();
  planner_->ReleaseResponses();
  ASSERT_TRUE(planner_->WaitForCancelRequests(1));
  ASSERT_TRUE(GoalStillExecuting());
  EXPECT_EQ(0.0, robot_->effective_speed.load()) << "orphan goal drives a robot nobody holds";
  clock_->Advance(task_center::kLastStopRetry);
  EXPECT_TRUE(planner_->WaitForCancelRequests(2)) << "nobody cancels the orphan goal again";
}

// The orphan's cancels go unanswered (the planner hangs): the keeper reports, once, that it
// could not stop the goal when its next cancel is due.
TEST_F(LateGoalTest, AnOrphanGoalWhoseCancelGoesUnansweredIsReported)
{
  velkaron_test::LogCapture log;
  ASSERT_NO_FATAL_FAILURE(EndBySendTimeout(true, std::chrono::milliseconds(0), true));
  task_.reset();
  ASSERT_TRUE(planner_->WaitForCancelRequests(1));
  const char * const reported =
    "ErrorCode: 100500242, the keeper of a goal nobody owns could not stop its goal";
  clock_->Advance(task_center::kFirstStopRetry);
  EXPECT_TRUE(velkaron_test::WaitUntil([&] {return log.Count(reported) == 1;}))
    << "a keeper whose cancels go unanswered reports nothing";
  EXPECT_EQ(0.0, robot_->effective_speed.load());
  planner_->ReleaseResponses();
}

// A task that is cancelling a goal the planner will not stop is destroyed (its parent or the
// process lets go of it): the goal still runs, so the robot must stay held.
TEST_F(GoalOwnershipTest, ATaskDestroyedWhileItsGoalIsBeingStoppedLeavesTheRobotHeld)
{
  PlannerServer::Script script;
  script.outcome = PlannerServer::Outcome::kHold;
  script.accept_cancel = false;
  planner_->SetScript(script);
  ASSERT_NO_FATAL_FAILURE(StartGoal(Kind::kNavigation));
  {
    std::lock_guard<task_center::TaskCenterMutex> lock(center_->mutex_);
    ASSERT_TRUE(task_->DoCancel());
  }
  ASSERT_EQ(TaskStatus::TASK_CANCELING, task_->OwnStatus());
  ASSERT_EQ(0.0, robot_->effective_speed.load());
  task_.reset();
  ASSERT_TRUE(planner_->WaitForCancelRequests(2));  // the destructor's, refused too
  ASSERT_TRUE(planner_->Handles().at(0)->is_executing());
  EXPECT_EQ(0.0, robot_->effective_speed.load())
    << "the goal still drives the robot after its task went";
}

// A waste handling renews its approach goal while the first one still drives (the target is not
// reliable yet); the planner refuses the renewal, or never answers it. The handling ends in
// error, but its first goal still runs: it must be cancelled, the robot held until it has ended.
class RenewalTable : public GoalOwnershipTest, public ::testing::WithParamInterface<bool> {};

TEST_P(RenewalTable, AGoalReplacedByASendThatFailsIsStillStopped)
{
  const bool unanswered = GetParam();
  PlannerServer::Script hold;
  hold.outcome = PlannerServer::Outcome::kHold;
  planner_->SetScript(hold);
  // Far from the robot: never reliable, so its approach goal is renewed every 1.5 s.
  Place(3, 0, 5.0, 0.0, 4.5, 0.0, false);
  auto handling = std::make_shared<task_center::WasteHandleTask>(true, 0, 3,
      task_center::WastePose2d{4.5, 0.0, 0.0},
      task_center::RotRect{false, 1.0, 0.0, 1.5, 3.0, 0.0}, 1);
  handling->SetAnswerClock(clock_);
  handling->SetClock(clock_);
  task_ = handling;
  ASSERT_TRUE(StepUntil([&] {return planner_->Handles().size() == 1 && HoldsItsGoal();}));
  PlannerServer::Script fail = hold;
  fail.accept = unanswered;
  fail.withhold_goal_response = unanswered;
  // The first goal's cancel waits for the release: the goal still runs when the handling ends.
  fail.withhold_cancel_response = true;
  planner_->SetScript(fail);
  clock_->Advance(2s);
  // A send waits for its answer on the manual clock: moved on until the step gives up.
  std::atomic<bool> ended{false};
  std::thread steps([&] {
      ended = StepUntil([&] {return !task_->IsAlive();});
    });
  ASSERT_TRUE(velkaron_test::WaitUntil([&] {
      clock_->Advance(1s);
      return ended.load() || !task_->IsAlive();
    }, 30s));
  steps.join();
  ASSERT_TRUE(ended.load());
  ASSERT_EQ(2u, planner_->Goals().size());
  EXPECT_EQ(TaskStatus::TASK_ERROR, task_->OwnStatus());
  ASSERT_TRUE(planner_->Handles().at(0)->is_executing());
  EXPECT_EQ(0.0, robot_->effective_speed.load())
    << "the handling ended and let go of the robot while its first goal still drives";
  planner_->ReleaseResponses();
  // Held, it never ends unless it is cancelled.
  EXPECT_TRUE(velkaron_test::WaitUntil([&] {return !planner_->Handles().at(0)->is_executing();}))
    << "nobody cancels the first goal";
}

INSTANTIATE_TEST_SUITE_P(Table, RenewalTable, ::testing::Values(false, true),
  [](const ::testing::TestParamInfo<bool> & info) {
    return std::string(info.param ? "Unanswered" : "Refused");
  });

// The process is told to end while a goal whose task went is still being stopped by the link
// (its cancels refused, the next one not due yet): that goal is in flight too and gets a cancel
// at once, like the goals tasks still own.
TEST_F(GoalOwnershipTest, EndOfTheProcessCancelsAGoalNobodyOwnsAtOnce)
{
  PlannerServer::Script script;
  script.outcome = PlannerServer::Outcome::kHold;
  script.accept_cancel = false;
  planner_->SetScript(script);
  ASSERT_NO_FATAL_FAILURE(StartGoal(Kind::kNavigation));
  {
    std::lock_guard<task_center::TaskCenterMutex> lock(center_->mutex_);
    ASSERT_TRUE(task_->DoCancel());
  }
  task_.reset();
  ASSERT_TRUE(planner_->WaitForCancelRequests(2));  // the task's and its destructor's
  ASSERT_TRUE(planner_->Handles().at(0)->is_executing());
  // The clock stands still: the keeper's next cancel is not due.
  task_center::StopAllMotion();
  EXPECT_TRUE(planner_->WaitForCancelRequests(3))
    << "a goal nobody owns is left out of the cancels sent on the way out";
}

// The scheduler sends a goal just after the process began to end (its cancels of the goals in
// flight have gone out, the process is killed within 100 ms): nobody cancels that goal, which
// drives the robot on once the process is gone.
TEST_F(GoalOwnershipTest, AGoalSentAfterTheProcessBeganToEndIsCancelled)
{
  PlannerServer::Script hold;
  hold.outcome = PlannerServer::Outcome::kHold;
  planner_->SetScript(hold);
  task_center::StopAllMotion();
  task_ = Make(Kind::kNavigation);
  ASSERT_NE(nullptr, task_);
  // The goal the planner took on the way out belongs to nobody, so the task never holds it.
  ASSERT_TRUE(StepUntil([&] {return planner_->Handles().size() == 1;}));
  EXPECT_TRUE(planner_->WaitForCancelRequests(1))
    << "a goal sent on the way out is never cancelled";
}

// The planner restarts while the task's goal runs: the new planner knows no goal and answers
// every cancel with an unknown goal id. No goal of the task runs any more, so its cancel ends;
// the task must not hold the robot and the queue for the whole stop bound (30 minutes).
TEST_F(GoalOwnershipTest, ACancelThePlannerAnswersWithAnUnknownGoalEndsTheStop)
{
  PlannerServer::Script hold;
  hold.outcome = PlannerServer::Outcome::kHold;
  planner_->SetScript(hold);
  ASSERT_NO_FATAL_FAILURE(StartGoal(Kind::kNavigation));
  PlannerServer::Script restarted = hold;
  restarted.forget_goals = true;
  planner_->SetScript(restarted);
  {
    std::lock_guard<task_center::TaskCenterMutex> lock(center_->mutex_);
    ASSERT_TRUE(task_->DoCancel());
  }
  ASSERT_GE(CancelRequests(Kind::kNavigation), 1u);
  for (int second = 0; second < 60 && task_->IsAlive(); ++second) {
    clock_->Advance(1s);
    Step();
  }
  EXPECT_FALSE(task_->IsAlive()) << "a minute on, still stopping a goal the planner does not know ("
                                 << CancelRequests(Kind::kNavigation) << " cancels)";
  EXPECT_EQ(1.0, robot_->effective_speed.load());
}

// The planner accepts the cancel but the goal has not ended (its canceled result has not come):
// the task lets go of the goal and the robot at once, before the goal has ended.
TEST_F(GoalOwnershipTest, AnAcceptedCancelHoldsTheRobotUntilTheGoalHasEnded)
{
  PlannerServer::Script script;
  script.outcome = PlannerServer::Outcome::kHold;
  script.cancel_delay = std::chrono::milliseconds(30000);
  planner_->SetScript(script);
  ASSERT_NO_FATAL_FAILURE(StartGoal(Kind::kNavigation));
  {
    std::lock_guard<task_center::TaskCenterMutex> lock(center_->mutex_);
    ASSERT_TRUE(task_->DoCancel());
  }
  ASSERT_TRUE(velkaron_test::WaitUntil([&] {return planner_->Handles().at(0)->is_canceling();}));
  EXPECT_TRUE(task_->IsAlive()) << "task ended while its goal is still being cancelled";
  EXPECT_EQ(0.0, robot_->effective_speed.load())
    << "robot let go while its goal has not ended";
  planner_->ReportCanceledAll(Planner::Result());
}

// The server takes the cancel and the goal winds down (its canceled result comes later): the
// stop has not failed, and an end the task sets meanwhile (a station visit cancels its drive,
// then fails) is the one it takes once the goal has ended.
class WindingDownTable : public GoalOwnershipTest,
  public ::testing::WithParamInterface<Kind> {};

TEST_P(WindingDownTable, AnEndSetWhileTheGoalWindsDownIsTheOneTaken)
{
  const Kind kind = GetParam();
  if (UsesArm(kind)) {
    ArmServer::Script script = ArmScript(ArmServer::Outcome::kHold, 0);
    script.cancel_delay = std::chrono::hours(1);
    arm_->SetScript(script);
  } else {
    PlannerServer::Script script;
    script.outcome = PlannerServer::Outcome::kHold;
    script.cancel_delay = std::chrono::hours(1);
    planner_->SetScript(script);
  }
  ASSERT_NO_FATAL_FAILURE(StartGoal(kind));
  velkaron_test::LogCapture log;
  {
    std::lock_guard<task_center::TaskCenterMutex> lock(center_->mutex_);
    ASSERT_TRUE(task_->DoCancel());
    task_->errornum_ = 10004;
    task_->SetTaskStatus(TaskStatus::TASK_ERROR);
  }
  EXPECT_EQ(TaskStatus::TASK_CANCELING, task_->OwnStatus());
  EXPECT_EQ(0.0, robot_->effective_speed.load());
  EXPECT_EQ(1u, CancelRequests(kind));
  EXPECT_EQ(0u, log.Count("ErrorCode: 100500242, ")) << "a taken cancel reported as failed";
  if (UsesArm(kind)) {
    arm_->ReportCanceledAll(ArmAction::Result());
  } else {
    planner_->ReportCanceledAll(Planner::Result());
  }
  ASSERT_TRUE(StepUntil([&] {return !task_->IsAlive();}));
  EXPECT_EQ(TaskStatus::TASK_ERROR, task_->OwnStatus());
  EXPECT_EQ(1.0, robot_->effective_speed.load());
}

INSTANTIATE_TEST_SUITE_P(Table, WindingDownTable,
  ::testing::Values(Kind::kNavigation, Kind::kArm), KindName);

// The task center begins to shut down (the robot held, no new goal may drive) while a task's
// send waits for its server's answer; the server then accepts the goal, which is cancelled on
// acceptance, and the shutdown's cancel-all reaches the task. The task was cancelled and never
// reached its target or took its waste: it ends cancelled, not done nor failed, and sends no
// further goal. The scheduler may step the task before the cancel-all reaches it
// (`stepped_first`).
struct ShutdownAcceptCase
{
  Kind kind;
  bool stepped_first;
};

std::ostream & operator<<(std::ostream & out, const ShutdownAcceptCase & c)
{
  return out << c.kind << (c.stepped_first ? "SteppedFirst" : "CancelledFirst");
}

class ShutdownAcceptTable : public GoalOwnershipTest,
  public ::testing::WithParamInterface<ShutdownAcceptCase> {};

TEST_P(ShutdownAcceptTable, AGoalAcceptedOnceTheShutdownBeganEndsItsTaskCancelled)
{
  const Kind kind = GetParam().kind;
  if (UsesArm(kind)) {
    arm_->SetScript(ArmScript(ArmServer::Outcome::kHold, 0, true, true));
  } else {
    PlannerServer::Script script;
    script.outcome = PlannerServer::Outcome::kHold;
    script.withhold_goal_response = true;
    planner_->SetScript(script);
  }
  task_ = Make(kind);
  ASSERT_NE(nullptr, task_);
  auto goals = [&] {return UsesArm(kind) ? arm_->Handles().size() : planner_->Handles().size();};
  std::atomic<bool> sent{false};
  // Stepped as the scheduler does until the send waits for the server's answer.
  std::thread step([&] {
      sent = StepUntil([&] {return goals() >= 1u;});
    });
  const bool waiting = UsesArm(kind) ? arm_->WaitForGoals(1) : planner_->WaitForGoals(1);
  if (waiting) {
    robot_->MarkProcessEnding();  // as the shutdown does first
  }
  planner_->ReleaseResponses();
  arm_->ReleaseResponses();
  step.join();
  ASSERT_TRUE(waiting);
  ASSERT_TRUE(sent.load());
  if (GetParam().stepped_first) {
    Step();
  }
  // The shutdown's cancel-all reaches the running task.
  {
    std::lock_guard<task_center::TaskCenterMutex> lock(center_->mutex_);
    if (task_->IsAlive()) {
      task_->DoCancel();
    }
  }
  ASSERT_TRUE(StepUntil([&] {return !task_->IsAlive();}));
  EXPECT_EQ(TaskStatus::TASK_CANCEL, task_->OwnStatus())
    << "a task cancelled by the shutdown ended as " << static_cast<int>(task_->OwnStatus());
  EXPECT_EQ(1u, goals()) << "a goal was sent after the shutdown began";
  EXPECT_TRUE(UsesArm(kind) ? arm_->WaitForCancelRequests(1) : planner_->WaitForCancelRequests(1))
    << "the goal accepted during the shutdown runs on";
}

INSTANTIATE_TEST_SUITE_P(Table, ShutdownAcceptTable,
  ::testing::ValuesIn([] {
    std::vector<ShutdownAcceptCase> cases;
    for (const Kind kind : {Kind::kNavigation, Kind::kDocking, Kind::kWasteSweep,
        Kind::kWasteHandling, Kind::kRide, Kind::kArm})
    {
      cases.push_back(ShutdownAcceptCase{kind, false});
      cases.push_back(ShutdownAcceptCase{kind, true});
    }
    return cases;
  }()),
  [](const ::testing::TestParamInfo<ShutdownAcceptCase> & info) {
    std::ostringstream name;
    name << info.param;
    return name.str();
  });

}  // namespace
}  // namespace goal_ownership
}  // namespace patrol_tasks_test
