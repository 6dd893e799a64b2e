// Every goal task, driven alone, against every way its goal can end. Nothing runs beside the
// test: its own thread spins the executor that carries the goal's messages (at each reading of
// the task's clock while it waits for an answer, and between its steps), the scripted server
// ends goals only when told, the task steps when the test calls it, the clock moves only by the
// test's steps, and goals let go go to a keeper the test steps. A new goal task gets the whole
// table by being added to kGoalTasks.
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <ostream>
#include <sstream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>
#include <velkaron_protocol/action/arm_task_decision.hpp>
#include <velkaron_protocol/action/planner.hpp>

#include "support/clock/manual_clock.h"
#include "support/ros/log_capture.h"
#include "support/ros/scripted_action_server.h"
#include "support/ros/wait.h"
#include "support/task_center/do_task_fixture.h"
#include "support/task_center/fake_robot_state.h"
#include "task_center/map_id_holder.h"
#include "support/task_center/goal_tasks.h"
#include "task_center/task/arm_grasp_task.h"
#include "task_center/task/base_patrol_sweep_task.h"
#include "task_center/task/goal_keeper.h"
#include "task_center/task/goal_registry.h"
#include "task_center/task/navigation_task.h"
#include "task_center/task/path_sweep_task.h"

namespace planner_tasks_test
{
namespace
{

using namespace std::chrono_literals;
using task_center::TaskInterface;
using task_center::TaskStatus;
using Planner = velkaron_protocol::action::Planner;
using ArmAction = velkaron_protocol::action::ArmTaskDecision;
using PlannerServer = velkaron_test::ScriptedActionServer<Planner>;
using ArmServer = velkaron_test::ScriptedActionServer<ArmAction>;

enum class Kind {kNavigation, kWasteSweep, kArm};

// The goal tasks of the table.
constexpr Kind kGoalTasks[] = {Kind::kNavigation, Kind::kWasteSweep, Kind::kArm};

// How the goal ends.
enum class End
{
  kSucceeded,            // the server ends it succeeded
  kAborted,              // the server ends it aborted
  kUnknownCode,          // the server answers for a goal it does not know: result code 0
  kCanceledAsked,        // the task cancels, the server takes it and reports canceled
  kCanceledNotAsked,     // someone else cancels it
  kRefusedCancel,        // the server refuses the task's cancels, then the goal ends aborted
  kTakenCancelSilence,   // the server takes the cancel and goes silent past several back-offs
  kRestartBeforeCancel,  // the server restarts, then the task cancels: "unknown goal"
  kRestartAfterCancel,   // the server takes the cancel, restarts, is asked again
  kPreemption,           // the task is preempted; the server takes the cancel
  kProcessEnd,           // the process ends (StopAllMotion)
  kProcessEndIsACancel,  // the process ends; the server takes its cancel and ends the goal
  kRefusedThenRestart,   // the server refuses the cancel, restarts, is asked again
  kResultAfterTaskWent,  // a cancel taken, the task goes, then the goal ends canceled
  kRestartAfterTaskWent,  // a cancel taken, the task goes, then the server restarts
  kAcceptedAfterSendGivenUp,  // the server accepts the goal after the task gave up its send
  kPreemptedCanceledRestart,  // preempted, then cancelled while stopping; the server restarts
  kTakenCancelThenDeadServer,  // the server takes the cancel, then answers nothing past the bound
  kProcessEndThenDeadServer,  // the process ends, its cancel is taken, then the server dies
  kProcessEndThenTaskGoes,  // the process ends, its cancel is taken, the server dies, the task goes
  kCancelPreemptPauseResume,  // a cancel winds down; a preemption, a pause and a resume come
  kResultBeforeReaskAnswer,  // the goal ends canceled while a cancel asked again is unanswered
  kPreemptedRestart,     // preempted; the server takes the cancel, restarts, is asked again
  kPreemptedGoneRestart,  // preempted; the server takes the cancel and restarts; the task goes
  kRefusedThenDeadServer,  // the server refuses the cancel, then answers nothing, then restarts
  kProcessEndTaskGoesUnanswered,  // the process ends; its task goes before its cancel's answer
  kProcessEndUnknownGoal,  // the server restarted; the process ends: "unknown goal"
  kProcessEndDuringSend,  // the process ends while the task waits for its send's answer
  kRefusedThenTaskGoes,  // the server refuses every cancel; the task goes; the keeper asks on
  kProcessEndTaskGoesRacing,  // the process ends; its task goes while answers come on a thread
  kRefusedOnTheBackOff,  // the server refuses every cancel: each ask waits out its back-off
  kSucceededBeforeReaskAnswer,  // after a refusal, the goal succeeds while a re-ask is unanswered
  kRefusedPastTheBound,  // the server refuses every cancel past the stop's bound
  kTakenFirstAskAnsweredLate,  // the first cancel is taken once its wait has given up
  kUnknownFirstAskAnsweredLate,  // the server restarted; "unknown goal" once the wait gave up
  kRefusedFirstAskAnsweredLate,  // the first cancel is refused once its wait has given up
  kAcceptedLateClockReadFree,  // as kAcceptedAfterSendGivenUp, the task's clock read freely
  kProcessEndRefusedTaskGoes,  // the process ends; its task goes; then its cancels are refused
  kRefusedMoveCancelsOnTheBackOff,  // a path sweep's own move cancels, each refused
  kMoveCancelTakenOnTheReask,  // a path sweep's move cancel refused, then taken when asked again
};

constexpr End kEveryEnd[] = {End::kSucceeded, End::kAborted, End::kUnknownCode,
  End::kCanceledAsked, End::kCanceledNotAsked, End::kRefusedCancel, End::kTakenCancelSilence,
  End::kRestartBeforeCancel, End::kRestartAfterCancel, End::kPreemption, End::kProcessEnd,
  End::kProcessEndIsACancel, End::kRefusedThenRestart, End::kResultAfterTaskWent,
  End::kRestartAfterTaskWent, End::kAcceptedAfterSendGivenUp, End::kPreemptedCanceledRestart,
  End::kTakenCancelThenDeadServer, End::kProcessEndThenDeadServer, End::kProcessEndThenTaskGoes,
  End::kCancelPreemptPauseResume, End::kResultBeforeReaskAnswer,
  End::kPreemptedRestart, End::kPreemptedGoneRestart, End::kRefusedThenDeadServer,
  End::kProcessEndTaskGoesUnanswered, End::kProcessEndUnknownGoal, End::kProcessEndDuringSend,
  End::kRefusedThenTaskGoes, End::kProcessEndTaskGoesRacing, End::kRefusedOnTheBackOff,
  End::kSucceededBeforeReaskAnswer, End::kRefusedPastTheBound, End::kTakenFirstAskAnsweredLate,
  End::kUnknownFirstAskAnsweredLate, End::kRefusedFirstAskAnsweredLate,
  End::kAcceptedLateClockReadFree, End::kProcessEndRefusedTaskGoes,
  End::kRefusedMoveCancelsOnTheBackOff, End::kMoveCancelTakenOnTheReask};

std::ostream & operator<<(std::ostream & out, Kind kind)
{
  const char * const names[] = {"Navigation", "WasteSweep", "Arm"};
  return out << names[static_cast<int>(kind)];
}

std::ostream & operator<<(std::ostream & out, End end)
{
  const char * const names[] = {"Succeeded", "Aborted", "UnknownCode", "CanceledAsked",
    "CanceledNotAsked", "RefusedCancel", "TakenCancelSilence", "RestartBeforeCancel",
    "RestartAfterCancel", "Preemption", "ProcessEnd", "ProcessEndIsACancel", "RefusedThenRestart",
    "ResultAfterTaskWent", "RestartAfterTaskWent", "AcceptedAfterSendGivenUp",
    "PreemptedCanceledRestart", "TakenCancelThenDeadServer", "ProcessEndThenDeadServer",
    "ProcessEndThenTaskGoes", "CancelPreemptPauseResume", "ResultBeforeReaskAnswer",
    "PreemptedRestart", "PreemptedGoneRestart", "RefusedThenDeadServer",
    "ProcessEndTaskGoesUnanswered", "ProcessEndUnknownGoal", "ProcessEndDuringSend",
    "RefusedThenTaskGoes", "ProcessEndTaskGoesRacing",
    "RefusedOnTheBackOff", "SucceededBeforeReaskAnswer", "RefusedPastTheBound",
    "TakenFirstAskAnsweredLate", "UnknownFirstAskAnsweredLate", "RefusedFirstAskAnsweredLate",
    "AcceptedLateClockReadFree", "ProcessEndRefusedTaskGoes", "RefusedMoveCancelsOnTheBackOff",
    "MoveCancelTakenOnTheReask"};
  return out << names[static_cast<int>(end)];
}

// A server's script: the goal accepted and held until the test ends it.
template <typename Server>
typename Server::Script Held()
{
  typename Server::Script script;
  script.outcome = Server::Outcome::kHold;
  return script;
}

// A server's script: a cancel is taken and the goal never ends on it.
struct TakesCancelWithoutEnd
{
  template <typename Script>
  void operator()(Script & script) const {script.end_on_cancel = false;}
};
// A server's script: restarted, it knows none of the goals it had; a cancel is taken and the goal
// never ends on it.
struct RestartedTakingCancelWithoutEnd
{
  template <typename Script>
  void operator()(Script & script) const
  {
    script.end_on_cancel = false;
    script.forget_goals = true;
  }
};
// A server's script: every cancel is refused.
struct RefusesCancel
{
  template <typename Script>
  void operator()(Script & script) const {script.accept_cancel = false;}
};

class EveryGoalEndTable : public velkaron_test::DoTaskTest,
  public ::testing::WithParamInterface<std::tuple<Kind, End>>
{
protected:
  EveryGoalEndTable() {stepped_ = true;}

  void SetUp() override
  {
    DoTaskTest::SetUp();
    // The task is stepped by the test alone.
    StopScheduler();
    task_center::CurrentMapId.Set("floor1");
    planner_ = std::make_unique<PlannerServer>(node_, "planner", Held<PlannerServer>(),
        velkaron_test::DelayedRunner::Mode::kStepped);
    arm_ = std::make_unique<ArmServer>(node_, "/velkaronpro_action/arm_task", Held<ArmServer>(),
        velkaron_test::DelayedRunner::Mode::kStepped);
    // A wait of the task for an answer delivers it: the clock stands still meanwhile.
    clock_->OnEachNow([this] {executor_->SpinSome();});
  }

  void TearDown() override
  {
    // A task that goes while it holds its goal waits for its cancel's answer: still delivered.
    task_.reset();
    clock_->OnEachNow(nullptr);
    keeper_->End();
    DoTaskTest::TearDown();
    planner_.reset();
    arm_.reset();
  }

  Kind kind() const {return std::get<0>(GetParam());}
  bool UsesArm() const {return kind() == Kind::kArm;}

  std::shared_ptr<TaskInterface> Make()
  {
    switch (kind()) {
      case Kind::kNavigation: {
          auto task = velkaron_test::MakeNavigationGoalTask();
          task->SetAnswerClock(clock_);
          task->UseKeeper(keeper_);
          return task;
        }
      case Kind::kWasteSweep: {
          auto task = velkaron_test::MakeWasteSweepGoalTask();
          task->SetAnswerClock(clock_);
          task->UseKeeper(keeper_);
          return task;
        }
      case Kind::kArm: {
          auto task = std::make_shared<task_center::ArmGraspTask>(1);
          task->SetClock(clock_);
          task->UseKeeper(keeper_);
          return task;
        }
    }
    return nullptr;
  }

  // Every message and scripted answer due is delivered, on this thread.
  void Deliver()
  {
    for (int pass = 0; pass < 4; ++pass) {
      executor_->SpinSome();
      planner_->RunPending();
      arm_->RunPending();
    }
    executor_->SpinSome();
  }

  // One step of the task, as the scheduler runs it, once what came has been delivered.
  void Step()
  {
    Deliver();
    std::lock_guard<task_center::TaskCenterMutex> lock(center_->mutex_);
    if (task_->IsAlive()) {
      task_->DoTask();
    }
  }

  // One step on a thread of its own, as the scheduler runs it, the clock standing still: true
  // once it has returned. A step that waits on the clock instead is let go by moving the clock
  // on by `free`, and is false.
  bool StepsWithTheClockStill(std::chrono::steady_clock::duration free)
  {
    Deliver();
    return CallsWithTheClockStill([this] {task_->DoTask();}, free);
  }

  // `call` under the task-center mutex on a thread of its own, as the scheduler makes it, the
  // clock standing still: true once it has returned. A call that waits on the clock instead is
  // let go by moving the clock on by `free`, and is false.
  bool CallsWithTheClockStill(
    const std::function<void()> & call, std::chrono::steady_clock::duration free)
  {
    std::atomic<bool> returned{false};
    std::thread scheduler([&] {
        std::lock_guard<task_center::TaskCenterMutex> lock(center_->mutex_);
        call();
        returned = true;
      });
    const bool in_time = velkaron_test::WaitUntil([&] {return returned.load();});
    if (!in_time) {
      clock_->Advance(free);
    }
    scheduler.join();
    return in_time;
  }

  // Steps until `done`, at most `steps` times.
  bool StepUntil(const std::function<bool()> & done, int steps = 20)
  {
    for (int i = 0; i < steps && !done(); ++i) {
      Step();
    }
    return done();
  }

  bool HoldsItsGoal() const
  {
    if (auto grasp = std::dynamic_pointer_cast<task_center::ArmGraspTask>(task_)) {
      return grasp->GetGoalHandle() != nullptr;
    }
    auto move = std::dynamic_pointer_cast<task_center::MoveTask>(task_);
    return move && move->GetGoalHandle() != nullptr;
  }

  size_t ServerHandles() const
  {
    return UsesArm() ? arm_->Handles().size() : planner_->Handles().size();
  }
  size_t Goals() const {return UsesArm() ? arm_->Goals().size() : planner_->Goals().size();}
  // The longest the task's goal is waited for while it is being stopped.
  std::chrono::steady_clock::duration StopBound() const
  {
    return UsesArm() ? std::chrono::steady_clock::duration(task_center::kArmResultLimit) :
           task_center::kMoveResultLimit;
  }
  // The server of the task's kind dies: nothing it is asked is answered any more.
  void KillServer()
  {
    if (UsesArm()) {
      arm_->Remove();
    } else {
      planner_->Remove();
    }
  }
  // The server of the task's kind comes back, knowing none of the goals it had.
  void RestoreServer()
  {
    if (UsesArm()) {
      arm_->Restore();
    } else {
      planner_->Restore();
    }
  }
  size_t CancelRequests() const
  {
    return UsesArm() ? arm_->CancelRequestCount() : planner_->CancelRequestCount();
  }

  // The server of the task's kind takes `change` to its held script.
  void Script(const std::function<void(PlannerServer::Script &)> & change_planner,
    const std::function<void(ArmServer::Script &)> & change_arm)
  {
    if (UsesArm()) {
      ArmServer::Script script = Held<ArmServer>();
      change_arm(script);
      arm_->SetScript(script);
    } else {
      PlannerServer::Script script = Held<PlannerServer>();
      change_planner(script);
      planner_->SetScript(script);
    }
  }
  template <typename Change>
  void ScriptBoth(Change change)
  {
    Script([&](PlannerServer::Script & s) {change(s);}, [&](ArmServer::Script & s) {change(s);});
  }

  // `call` given the task's server and an empty result of its action.
  template <typename Call>
  void WithServer(Call call)
  {
    if (UsesArm()) {
      call(*arm_, ArmAction::Result());
    } else {
      call(*planner_, Planner::Result());
    }
  }

  // The server reports canceled every goal whose cancel it took.
  void ReportCanceled()
  {
    WithServer([](auto & server, const auto & result) {server.ReportCanceledAll(result);});
  }

  void SucceedGoal()
  {
    if (UsesArm()) {
      ArmAction::Result result;
      result.success = true;
      arm_->SucceedAll(result);
    } else {
      planner_->SucceedAll(Planner::Result());
    }
  }
  void AbortGoal()
  {
    WithServer([](auto & server, const auto & result) {server.AbortAll(result);});
  }
  // Someone else (an operator's tool) cancels every goal of the task's server.
  void CancelFromElsewhere()
  {
    if (UsesArm()) {
      auto other = rclcpp_action::create_client<ArmAction>(node_, "/velkaronpro_action/arm_task");
      other->async_cancel_all_goals();
      Deliver();
    } else {
      auto other = rclcpp_action::create_client<Planner>(node_, "planner");
      other->async_cancel_all_goals();
      Deliver();
    }
  }

  // Makes the task and steps it until its server holds its goal and it holds the goal's handle.
  void StartGoal()
  {
    task_ = Make();
    ASSERT_NE(nullptr, task_);
    ASSERT_TRUE(StepUntil([&] {return ServerHandles() == 1 && HoldsItsGoal();}));
  }

  // The task's goal started on a server scripted by `script`, and the task cancelled: its
  // cancel is asked once.
  template <typename Change>
  void StartAndCancel(Change script)
  {
    ScriptBoth(script);
    ASSERT_NO_FATAL_FAILURE(StartGoal());
    Locked([&] {EXPECT_TRUE(task_->DoCancel());});
    ASSERT_EQ(1u, CancelRequests());
  }

  // The task is made and stepped until its send goes out; the server's answer waits until the
  // task gave the send up, the clock moving on at each reading meanwhile, which also calls
  // `on_read` when given.
  void GiveUpTheSend(velkaron_test::LogCapture & log, const std::function<void()> & on_read)
  {
    const char * const sending = UsesArm() ? "ArmGraspTask begin to send request" :
      "send nav request";
    clock_->OnEachNow([this, &log, sending, on_read] {
        if (log.Count(sending) > 0) {
          clock_->Advance(100ms);
          if (on_read) {
            on_read();
          }
        }
      });
    task_ = Make();
    ASSERT_NE(nullptr, task_);
    for (int i = 0; i < 20 && log.Count(sending) == 0; ++i) {
      Step();
    }
    ASSERT_EQ(1u, log.Count(sending));
  }

  // The task's goal started, its server then scripted by `script`, and the task cancelled:
  // nothing is delivered while the cancel's wait runs, which gives up with the robot held. The
  // cancel's answer comes once the test delivers it.
  template <typename Change>
  void CancelAnsweredLate(Change script)
  {
    ASSERT_NO_FATAL_FAILURE(StartGoal());
    ScriptBoth(script);
    clock_->OnEachNow([this] {clock_->Advance(100ms);});
    Locked([&] {EXPECT_TRUE(task_->DoCancel());});
    clock_->OnEachNow([this] {executor_->SpinSome();});
    ASSERT_EQ(0u, CancelRequests()) << "the cancel was answered within its wait";
    ASSERT_EQ(TaskStatus::TASK_CANCELING, task_->OwnStatus());
    EXPECT_EQ(0.0, Speed());
    Deliver();
    ASSERT_EQ(1u, CancelRequests());
  }

  // The task's cancel taken, its goal winds down with no end in sight, a step taken.
  void StartWindingDown()
  {
    ASSERT_NO_FATAL_FAILURE(StartAndCancel(TakesCancelWithoutEnd()));
    Step();
    ASSERT_EQ(TaskStatus::TASK_CANCELING, task_->OwnStatus());
  }

  // The task's goal started on a server that takes a cancel without ending the goal, and the
  // task preempted; `preempted` says whether it let itself be. If so, the preemption's cancel
  // is asked once and the task waits for the goal's end.
  void StartPreempted(bool * preempted)
  {
    ScriptBoth(TakesCancelWithoutEnd());
    ASSERT_NO_FATAL_FAILURE(StartGoal());
    Locked([&] {*preempted = task_->DoPreempt();});
    if (!*preempted) {
      return;
    }
    ASSERT_EQ(1u, CancelRequests());
    ASSERT_EQ(TaskStatus::TASK_CANCELING, task_->GetTaskStatus());
  }

  // StartPreempted; if the task let itself be preempted, its server then restarts, and the
  // back-off after the preemption's cancel passes.
  void StartPreemptedThenServerRestarts(bool * preempted)
  {
    ASSERT_NO_FATAL_FAILURE(StartPreempted(preempted));
    if (*preempted) {
      ScriptBoth(RestartedTakingCancelWithoutEnd());
      clock_->Advance(task_center::kFirstStopRetry);
    }
  }

  // The keeper steps `rounds` times, each back-off passing after its step, then once more.
  void StepKeeperRounds(int rounds)
  {
    auto retry = task_center::kFirstStopRetry;
    for (int round = 0; round < rounds; ++round) {
      keeper_->Step();
      Deliver();
      clock_->Advance(retry);
      retry = task_center::NextStopRetry(retry);
    }
    keeper_->Step();
  }

  // The task, whose goal has ended, goes: it asks no cancel, and nothing is kept or held.
  void ExpectGoesWithoutAsking()
  {
    const size_t cancels = CancelRequests();
    Locked([&] {task_.reset();});
    Deliver();
    EXPECT_EQ(cancels, CancelRequests()) << "a task whose goal has ended cancels it as it goes";
    EXPECT_EQ(0u, keeper_->KeptCount());
    EXPECT_EQ(1.0, Speed());
  }

  // A path sweep cancels its move from one of its own stages, as the scheduler calls it, then
  // what came is delivered: true when the move's cancel was taken.
  bool CancelsMove(task_center::PathSweepTask & sweep)
  {
    bool taken = true;
    Locked([&] {taken = sweep.CancelMove(false);});
    Deliver();
    return taken;
  }

  void Locked(const std::function<void()> & call)
  {
    std::lock_guard<task_center::TaskCenterMutex> lock(center_->mutex_);
    call();
  }

  double Speed() const {return robot_->effective_speed.load();}

  velkaron_test::ScopedFakeRobotState robot_;
  std::shared_ptr<test_support::ManualClock> clock_ = std::make_shared<test_support::ManualClock>();
  std::shared_ptr<task_center::GoalKeeper> keeper_ =
    std::make_shared<task_center::GoalKeeper>(false);
  std::unique_ptr<PlannerServer> planner_;
  std::unique_ptr<ArmServer> arm_;
  std::shared_ptr<TaskInterface> task_;
};

TEST_P(EveryGoalEndTable, TheGoalsEndIsTheTasks)
{
  const End end = std::get<1>(GetParam());
  velkaron_test::LogCapture log;
  switch (end) {
    case End::kSucceeded: {
        ASSERT_NO_FATAL_FAILURE(StartGoal());
        // A sweep's move done, its next goes out: each succeeds in turn.
        ASSERT_TRUE(StepUntil([&] {
            SucceedGoal();
            return !task_->IsAlive();
          }));
        EXPECT_EQ(TaskStatus::TASK_OVER, task_->OwnStatus());
        Deliver();
        EXPECT_EQ(1.0, Speed());
        EXPECT_EQ(0u, keeper_->KeptCount());
        return;
      }
    case End::kAborted: {
        ASSERT_NO_FATAL_FAILURE(StartGoal());
        AbortGoal();
        ASSERT_TRUE(StepUntil([&] {return !task_->IsAlive();}));
        EXPECT_EQ(TaskStatus::TASK_ERROR, task_->OwnStatus());
        break;
      }
    case End::kUnknownCode: {
        ScriptBoth([](auto & s) {s.forget_goals = true;});
        task_ = Make();
        ASSERT_TRUE(StepUntil([&] {return !task_->IsAlive();}));
        EXPECT_EQ(TaskStatus::TASK_ERROR, task_->OwnStatus());
        EXPECT_EQ(10004, task_->errornum_);
        EXPECT_EQ(1u, log.Count("ErrorCode: 100500241, "));
        break;
      }
    case End::kCanceledAsked: {
        ASSERT_NO_FATAL_FAILURE(StartGoal());
        Locked([&] {EXPECT_TRUE(task_->DoCancel());});
        EXPECT_EQ(1u, CancelRequests());
        ASSERT_TRUE(StepUntil([&] {return !task_->IsAlive();}));
        EXPECT_EQ(TaskStatus::TASK_CANCEL, task_->OwnStatus());
        break;
      }
    case End::kCanceledNotAsked: {
        ASSERT_NO_FATAL_FAILURE(StartGoal());
        CancelFromElsewhere();
        ASSERT_EQ(1u, CancelRequests());
        ASSERT_TRUE(StepUntil([&] {return !task_->IsAlive();}))
          << "the task stays " << static_cast<int>(task_->OwnStatus()) << " with no goal";
        EXPECT_EQ(TaskStatus::TASK_ERROR, task_->OwnStatus());
        EXPECT_EQ(1u, log.Count("ErrorCode: 100500248, "));
        break;
      }
    case End::kRefusedCancel: {
        ScriptBoth([](auto & s) {s.accept_cancel = false;});
        ASSERT_NO_FATAL_FAILURE(StartGoal());
        Locked([&] {EXPECT_TRUE(task_->DoCancel());});
        EXPECT_EQ(TaskStatus::TASK_CANCELING, task_->OwnStatus());
        EXPECT_EQ(0.0, Speed());
        EXPECT_EQ(1u, CancelRequests());
        EXPECT_EQ(1u, log.Count("ErrorCode: 100500242, "));
        Step();
        Step();
        EXPECT_EQ(1u, CancelRequests());
        clock_->Advance(task_center::kFirstStopRetry);
        Step();
        EXPECT_EQ(2u, CancelRequests());
        clock_->Advance(task_center::kFirstStopRetry);  // the back-off has doubled
        Step();
        EXPECT_EQ(2u, CancelRequests());
        clock_->Advance(task_center::kFirstStopRetry);
        Step();
        EXPECT_EQ(3u, CancelRequests());
        EXPECT_EQ(TaskStatus::TASK_CANCELING, task_->OwnStatus());
        EXPECT_EQ(0.0, Speed());
        AbortGoal();
        ASSERT_TRUE(StepUntil([&] {return !task_->IsAlive();}));
        EXPECT_EQ(TaskStatus::TASK_CANCEL, task_->OwnStatus());
        EXPECT_EQ(3u, CancelRequests());
        break;
      }
    case End::kTakenCancelSilence: {
        ASSERT_NO_FATAL_FAILURE(StartAndCancel(TakesCancelWithoutEnd()));
        // Asked again on each back-off; the server, cancelling the goal already, refuses (its
        // script never sees it), and the robot stays held: no failure is reported.
        auto retry = task_center::kFirstStopRetry;
        for (int round = 0; round < 6; ++round) {
          clock_->Advance(retry);
          Step();
          retry = task_center::NextStopRetry(retry);
          EXPECT_EQ(TaskStatus::TASK_CANCELING, task_->OwnStatus()) << "round " << round;
          EXPECT_EQ(0.0, Speed()) << "round " << round;
        }
        EXPECT_EQ(0u, log.Count("ErrorCode: 100500242, "));
        // The server restarts: the next ask, on the back-off, is the goal's end.
        ScriptBoth(RestartedTakingCancelWithoutEnd());
        clock_->Advance(task_center::kLastStopRetry);
        ASSERT_TRUE(StepUntil([&] {return !task_->IsAlive();}, 3));
        EXPECT_EQ(TaskStatus::TASK_CANCEL, task_->OwnStatus());
        EXPECT_EQ(2u, CancelRequests());
        break;
      }
    case End::kRestartBeforeCancel: {
        ASSERT_NO_FATAL_FAILURE(StartGoal());
        ScriptBoth([](auto & s) {s.forget_goals = true;});
        Locked([&] {EXPECT_TRUE(task_->DoCancel());});
        EXPECT_EQ(1u, CancelRequests());
        ASSERT_TRUE(StepUntil([&] {return !task_->IsAlive();}, 3))
          << "a cancel answered \"unknown goal\" does not end the stop";
        EXPECT_EQ(TaskStatus::TASK_CANCEL, task_->OwnStatus());
        break;
      }
    case End::kRestartAfterCancel: {
        ASSERT_NO_FATAL_FAILURE(StartAndCancel(TakesCancelWithoutEnd()));
        Step();
        EXPECT_EQ(TaskStatus::TASK_CANCELING, task_->OwnStatus());
        ScriptBoth(RestartedTakingCancelWithoutEnd());
        Step();
        EXPECT_EQ(1u, CancelRequests()) << "asked again within the back-off";
        clock_->Advance(task_center::kFirstStopRetry);
        ASSERT_TRUE(StepUntil([&] {return !task_->IsAlive();}, 3))
          << "a taken cancel whose end never comes is not asked again";
        EXPECT_EQ(TaskStatus::TASK_CANCEL, task_->OwnStatus());
        EXPECT_EQ(2u, CancelRequests());
        break;
      }
    case End::kPreemption: {
        ASSERT_NO_FATAL_FAILURE(StartGoal());
        bool preempted = false;
        Locked([&] {preempted = task_->DoPreempt();});
        EXPECT_EQ(1u, CancelRequests());
        ASSERT_TRUE(StepUntil([&] {
            return !task_->IsAlive() || task_->GetTaskStatus() != TaskStatus::TASK_CANCELING;
          }));
        if (preempted) {
          EXPECT_EQ(TaskStatus::TASK_ROBED, task_->GetTaskStatus());
        }
        break;
      }
    case End::kProcessEnd: {
        ASSERT_NO_FATAL_FAILURE(StartGoal());
        task_center::StopAllMotion();
        EXPECT_EQ(0.0, Speed());
        Deliver();
        EXPECT_EQ(1u, CancelRequests());
        // The cancel taken, the goal ends canceled: the task ends (no rule says with which
        // status) and never sends again.
        ASSERT_TRUE(StepUntil([&] {return !task_->IsAlive();}));
        EXPECT_EQ(0.0, Speed()) << "the process ending keeps the robot still";
        EXPECT_EQ(0u, keeper_->KeptCount());
        EXPECT_EQ(1u, Goals());
        return;
      }
    case End::kProcessEndIsACancel: {
        ASSERT_NO_FATAL_FAILURE(StartGoal());
        task_center::StopAllMotion();
        Deliver();
        ASSERT_EQ(1u, CancelRequests());
        ASSERT_TRUE(StepUntil([&] {return !task_->IsAlive();}));
        // The process's own cancel is the task's: it ends cancelled, and nobody else is blamed.
        EXPECT_EQ(TaskStatus::TASK_CANCEL, task_->OwnStatus());
        EXPECT_EQ(0u, log.Count("ErrorCode: 100500248, "))
          << "the process's cancel is reported as someone else's";
        EXPECT_EQ(0u, keeper_->KeptCount());
        return;
      }
    case End::kRefusedThenRestart: {
        ASSERT_NO_FATAL_FAILURE(StartAndCancel(RefusesCancel()));
        clock_->Advance(task_center::kFirstStopRetry);
        Step();
        ASSERT_EQ(2u, CancelRequests());
        EXPECT_EQ(TaskStatus::TASK_CANCELING, task_->OwnStatus());
        ScriptBoth([](auto & s) {s.accept_cancel = false; s.forget_goals = true;});
        clock_->Advance(2 * task_center::kFirstStopRetry);
        ASSERT_TRUE(StepUntil([&] {return !task_->IsAlive();}, 3))
          << "an \"unknown goal\" answer after refusals does not end the stop";
        EXPECT_EQ(TaskStatus::TASK_CANCEL, task_->OwnStatus());
        EXPECT_EQ(3u, CancelRequests());
        break;
      }
    case End::kResultAfterTaskWent:
    case End::kRestartAfterTaskWent: {
        ASSERT_NO_FATAL_FAILURE(StartWindingDown());
        // The task goes while its goal winds down: the keeper holds the robot in its place.
        Locked([&] {task_.reset();});
        Deliver();
        ASSERT_EQ(1u, keeper_->KeptCount());
        EXPECT_EQ(0.0, Speed());
        if (end == End::kResultAfterTaskWent) {
          ReportCanceled();
          Deliver();
        } else {
          ScriptBoth(RestartedTakingCancelWithoutEnd());
          for (int round = 0; round < 3 && keeper_->KeptCount() > 0; ++round) {
            clock_->Advance(task_center::kLastStopRetry);
            keeper_->Step();
            Deliver();
          }
        }
        keeper_->Step();
        EXPECT_EQ(0u, keeper_->KeptCount()) << "the goal's end does not reach its keeper";
        EXPECT_EQ(1.0, Speed()) << "the keeper holds the robot past its goal's end";
        EXPECT_EQ(1u, Goals());
        return;
      }
    case End::kAcceptedAfterSendGivenUp: {
        ASSERT_NO_FATAL_FAILURE(GiveUpTheSend(log, nullptr));
        // The answer now comes within the executor's own pass: no reading of the clock spins.
        clock_->OnEachNow(nullptr);
        EXPECT_FALSE(HoldsItsGoal());
        Deliver();
        ASSERT_EQ(1u, Goals());
        // Accepted for nobody: the keeper holds the robot and cancels the goal until it ends.
        EXPECT_FALSE(HoldsItsGoal());
        ASSERT_EQ(1u, keeper_->KeptCount());
        EXPECT_EQ(0.0, Speed());
        keeper_->Step();
        Deliver();
        EXPECT_EQ(1u, CancelRequests());
        keeper_->Step();
        EXPECT_EQ(0u, keeper_->KeptCount());
        EXPECT_EQ(1.0, Speed());
        clock_->OnEachNow([this] {executor_->SpinSome();});
        StepUntil([&] {return !task_->IsAlive();}, 5);
        EXPECT_FALSE(HoldsItsGoal());
        EXPECT_EQ(1u, Goals()) << "the task sent again";
        return;
      }
    case End::kPreemptedCanceledRestart: {
        bool preempted = false;
        ASSERT_NO_FATAL_FAILURE(StartPreempted(&preempted));
        if (!preempted) {
          return;  // a task that refuses preemption has nothing to replace
        }
        // The operator cancels the task while its preemption waits for the goal's end.
        Locked([&] {EXPECT_TRUE(task_->DoCancel());});
        ScriptBoth(RestartedTakingCancelWithoutEnd());
        clock_->Advance(task_center::kLastStopRetry);
        ASSERT_TRUE(StepUntil([&] {return !task_->IsAlive();}, 3));
        EXPECT_EQ(TaskStatus::TASK_CANCEL, task_->OwnStatus());
        EXPECT_FALSE(HoldsItsGoal()) << "a task ended cancelled still holds its ended goal";
        ExpectGoesWithoutAsking();
        return;
      }
    case End::kTakenCancelThenDeadServer: {
        ASSERT_NO_FATAL_FAILURE(StartWindingDown());
        KillServer();
        // The cancel asked again goes out, and the step goes on without waiting for its answer:
        // the scheduler is not held for as long as the task would wait for a first cancel.
        clock_->Advance(task_center::kFirstStopRetry);
        EXPECT_TRUE(StepsWithTheClockStill(1min)) << "the step waits for the answer to a re-ask";
        EXPECT_EQ(TaskStatus::TASK_CANCELING, task_->OwnStatus());
        EXPECT_EQ(0.0, Speed());
        // Past the stop's bound the goal is the keeper's: the robot held, the goal asked again
        // on the back-off. Its cancel was taken: the unanswered asks are no failed stop, only
        // the overdue end is reported, once.
        clock_->Advance(StopBound() + 1ms);
        ASSERT_TRUE(StepUntil([&] {return !task_->IsAlive();}, 3));
        EXPECT_EQ(TaskStatus::TASK_CANCEL, task_->OwnStatus());
        ASSERT_EQ(1u, keeper_->KeptCount());
        StepKeeperRounds(4);
        EXPECT_EQ(1u, keeper_->KeptCount());
        EXPECT_EQ(0.0, Speed());
        EXPECT_EQ(1u, log.Count("ErrorCode: 100500242, the end of a goal being stopped did not"));
        EXPECT_EQ(0u, log.Count("could not stop its goal")) << "a taken cancel reported as failed";
        return;
      }
    case End::kProcessEndThenDeadServer:
    case End::kProcessEndThenTaskGoes: {
        // The process's cancel is taken: the goal winds down, then its server dies.
        ScriptBoth([](auto & s) {s.end_on_cancel = false;});
        ASSERT_NO_FATAL_FAILURE(StartGoal());
        task_center::StopAllMotion();
        Deliver();
        ASSERT_EQ(1u, CancelRequests());
        KillServer();
        if (end == End::kProcessEndThenTaskGoes) {
          // The process's tasks go: the one whose cancel was taken does not wait for a second
          // answer from a dead server, nor blames a stop that was taken.
          EXPECT_TRUE(CallsWithTheClockStill([this] {task_.reset();}, 1min))
            << "a task going waits for a new cancel of a goal the process's cancel stopped";
          Deliver();
        } else {
          // Past the stop's bound the goal is the keeper's.
          clock_->Advance(StopBound() + 1ms);
          ASSERT_TRUE(StepUntil([&] {return keeper_->KeptCount() == 1;}, 3));
        }
        ASSERT_EQ(1u, keeper_->KeptCount());
        StepKeeperRounds(4);
        EXPECT_EQ(1u, keeper_->KeptCount());
        EXPECT_EQ(0.0, Speed());
        EXPECT_EQ(0u, log.Count("could not stop its goal"))
          << "the process's taken cancel reported as a failed stop";
        // A task still there goes now; whether it waits for its server is the other row's.
        static_cast<void>(CallsWithTheClockStill([this] {task_.reset();}, 1min));
        return;
      }
    case End::kCancelPreemptPauseResume: {
        // A cancel taken winds down; a preemption, a pause and the operator's resume come
        // meanwhile: none of them undoes the cancel, lets the robot go or sends again.
        ASSERT_NO_FATAL_FAILURE(StartWindingDown());
        Locked([&] {task_->DoPreempt();});
        Step();
        Locked([&] {task_->DoPause();});
        Step();
        EXPECT_NE(TaskStatus::TASK_PAUSE, task_->GetTaskStatus());
        EXPECT_EQ(0.0, Speed());
        Locked([&] {task_->DoRecover();});
        clock_->Advance(task_center::kFirstStopRetry);
        Step();
        EXPECT_TRUE(task_->IsAlive());
        EXPECT_EQ(0.0, Speed()) << "the robot let go while its goal winds down";
        ReportCanceled();
        ASSERT_TRUE(StepUntil([&] {return !task_->IsAlive();}, 5));
        EXPECT_EQ(TaskStatus::TASK_CANCEL, task_->OwnStatus());
        break;
      }
    case End::kResultBeforeReaskAnswer: {
        // The cancel asked again goes out; before its answer is read the goal ends canceled.
        ASSERT_NO_FATAL_FAILURE(StartWindingDown());
        clock_->Advance(task_center::kFirstStopRetry);
        Step();  // the re-ask goes out, unanswered
        ReportCanceled();
        ASSERT_TRUE(StepUntil([&] {return !task_->IsAlive();}, 3));
        EXPECT_EQ(TaskStatus::TASK_CANCEL, task_->OwnStatus());
        EXPECT_EQ(0u, log.Count("ErrorCode: 100500242, "));
        EXPECT_EQ(0u, log.Count("ErrorCode: 100500248, "));
        break;
      }
    case End::kPreemptedRestart: {
        bool preempted = false;
        ASSERT_NO_FATAL_FAILURE(StartPreemptedThenServerRestarts(&preempted));
        if (!preempted) {
          return;  // a task that refuses preemption has nothing to stop for it
        }
        // The server restarted: the ask on the back-off is answered "unknown goal", the goal's
        // end. The preemption is over, and the task no longer holds the goal, nor waits for it.
        ASSERT_TRUE(StepUntil([&] {
            return !task_->IsAlive() || task_->GetTaskStatus() != TaskStatus::TASK_CANCELING;
          }, 3));
        ASSERT_EQ(2u, CancelRequests());
        EXPECT_FALSE(HoldsItsGoal()) << "the task holds a goal its server no longer knows";
        ExpectGoesWithoutAsking();
        return;
      }
    case End::kPreemptedGoneRestart: {
        bool preempted = false;
        ASSERT_NO_FATAL_FAILURE(StartPreemptedThenServerRestarts(&preempted));
        if (!preempted) {
          return;  // a task that refuses preemption has nothing to stop for it
        }
        // The server restarted, and the task goes while its goal is being stopped: its last ask
        // goes out as it goes and the keeper holds the robot in its place. The answer, "unknown
        // goal", comes once the task has gone: it is the goal's end, and the keeper's.
        // A task that keeps its goal's result across a preemption still holds the goal and
        // asks as it goes; another leaves the ask, due, to the keeper. Nothing is delivered
        // while the task goes: the answer comes once it has gone.
        const bool asks_as_it_goes = HoldsItsGoal();
        clock_->OnEachNow(nullptr);
        Locked([&] {task_.reset();});
        clock_->OnEachNow([this] {executor_->SpinSome();});
        Deliver();
        ASSERT_EQ(asks_as_it_goes ? 2u : 1u, CancelRequests()) << "the task's ask as it goes";
        if (!asks_as_it_goes) {
          keeper_->Step();
          Deliver();
        }
        keeper_->Step();  // the clock stands still: no ask of the keeper's is due
        EXPECT_EQ(2u, CancelRequests());
        EXPECT_EQ(0u, keeper_->KeptCount())
          << "the answer to the task's last ask does not reach the keeper";
        EXPECT_EQ(1.0, Speed()) << "the robot is held past its goal's end";
        return;
      }
    case End::kRefusedThenDeadServer: {
        ASSERT_NO_FATAL_FAILURE(StartAndCancel(RefusesCancel()));
        ASSERT_EQ(TaskStatus::TASK_CANCELING, task_->OwnStatus());
        KillServer();
        // The cancel asked again on the back-off goes to a server that answers nothing: the
        // step does not hold the scheduler (and the task center's lock) while it waits.
        clock_->Advance(task_center::kFirstStopRetry);
        EXPECT_TRUE(StepsWithTheClockStill(task_center::kLastStopRetry))
          << "the step waits for the answer to a cancel asked again after a refusal";
        EXPECT_EQ(TaskStatus::TASK_CANCELING, task_->OwnStatus());
        EXPECT_EQ(0.0, Speed());
        // The server comes back without the goal: the next ask is the goal's end.
        RestoreServer();
        clock_->Advance(task_center::kLastStopRetry);
        ASSERT_TRUE(StepUntil([&] {return !task_->IsAlive();}, 3));
        EXPECT_EQ(TaskStatus::TASK_CANCEL, task_->OwnStatus());
        break;
      }
    case End::kRefusedOnTheBackOff: {
        // Every ask is refused: the next goes exactly when its back-off has passed from the last
        // send, never a beat before; the back-off doubles up to its last and stays there. The
        // stop's failure is reported once, the robot held throughout.
        ASSERT_NO_FATAL_FAILURE(StartAndCancel(RefusesCancel()));
        auto retry = task_center::kFirstStopRetry;
        size_t asks = 1;
        for (int round = 0; round < 7; ++round) {
          clock_->Advance(retry - 1ms);
          Step();
          EXPECT_EQ(asks, CancelRequests()) << "asked before its back-off of " << retry.count();
          clock_->Advance(1ms);
          Step();
          EXPECT_EQ(++asks, CancelRequests()) << "not asked once its back-off of "
                                              << retry.count() << " ms had passed";
          EXPECT_EQ(0.0, Speed()) << "round " << round;
          retry = task_center::NextStopRetry(retry);
        }
        EXPECT_EQ(task_center::kLastStopRetry, retry);
        EXPECT_EQ(TaskStatus::TASK_CANCELING, task_->OwnStatus());
        EXPECT_EQ(1u, log.Count("could not stop its goal")) << "the failed stop reported again";
        AbortGoal();
        ASSERT_TRUE(StepUntil([&] {return !task_->IsAlive();}, 3));
        EXPECT_EQ(TaskStatus::TASK_CANCEL, task_->OwnStatus());
        break;
      }
    case End::kSucceededBeforeReaskAnswer: {
        // The first ask refused, the next goes out; before its answer is read the goal
        // succeeds. A grasp keeps its success; a move cancelled drops it.
        ASSERT_NO_FATAL_FAILURE(StartAndCancel(RefusesCancel()));
        clock_->Advance(task_center::kFirstStopRetry);
        clock_->OnEachNow(nullptr);
        Step();  // the re-ask goes out; nothing is delivered meanwhile
        ASSERT_EQ(1u, CancelRequests()) << "the re-ask reached the server before the result";
        SucceedGoal();
        arm_->RunPending();
        planner_->RunPending();
        executor_->SpinSome();  // the result reaches the task before the re-ask's answer
        clock_->OnEachNow([this] {executor_->SpinSome();});
        ASSERT_TRUE(StepUntil([&] {return !task_->IsAlive();}, 3));
        EXPECT_EQ(UsesArm() ? TaskStatus::TASK_OVER : TaskStatus::TASK_CANCEL, task_->OwnStatus());
        EXPECT_EQ(0u, log.Count("ErrorCode: 100500248, "));
        break;
      }
    case End::kRefusedPastTheBound: {
        // Every ask is refused until the stop's bound has passed: the goal is the keeper's, the
        // task ends cancelled and no longer holds the goal. The failed stop was reported by the
        // task: the keeper's refused asks are the same failure, not a second one.
        ASSERT_NO_FATAL_FAILURE(StartAndCancel(RefusesCancel()));
        ASSERT_EQ(1u, log.Count("could not stop its goal"));
        clock_->Advance(StopBound() + 1ms);
        ASSERT_TRUE(StepUntil([&] {return !task_->IsAlive();}, 3));
        EXPECT_EQ(TaskStatus::TASK_CANCEL, task_->OwnStatus());
        ASSERT_EQ(1u, keeper_->KeptCount());
        EXPECT_FALSE(HoldsItsGoal()) << "a task ended cancelled holds a goal its keeper stops";
        StepKeeperRounds(4);
        EXPECT_EQ(0.0, Speed());
        EXPECT_EQ(1u, log.Count("ErrorCode: 100500242, the end of a goal being stopped did not"));
        EXPECT_EQ(1u, log.Count("could not stop its goal"))
          << "one failed stop reported once by its task and again by the keeper";
        AbortGoal();
        Deliver();
        keeper_->Step();
        EXPECT_EQ(0u, keeper_->KeptCount());
        EXPECT_EQ(1.0, Speed());
        return;
      }
    case End::kAcceptedLateClockReadFree: {
        // Every reading of the task's clock while its send is given up and its goal accepted
        // late finds the task's goal link free: a clock may deliver answers, which take it.
        size_t reads_locked = 0;
        std::vector<std::thread> readers;
        const auto link_free = [&] {
            auto done = std::make_shared<std::atomic<bool>>(false);
            readers.emplace_back([this, done] {
                static_cast<void>(HoldsItsGoal());
                *done = true;
              });
            if (!velkaron_test::WaitUntil([&done] {return done->load();})) {
              ++reads_locked;
            }
          };
        ASSERT_NO_FATAL_FAILURE(GiveUpTheSend(log, link_free));
        clock_->OnEachNow(link_free);
        Deliver();
        clock_->OnEachNow([this] {executor_->SpinSome();});
        for (auto & reader : readers) {
          reader.join();
        }
        ASSERT_EQ(1u, Goals());
        EXPECT_EQ(0u, reads_locked) << "the task's clock is read under its goal link's lock";
        EXPECT_FALSE(HoldsItsGoal());
        EXPECT_EQ(1u, keeper_->KeptCount());
        keeper_->Step();
        Deliver();
        keeper_->Step();
        EXPECT_EQ(0u, keeper_->KeptCount());
        return;
      }
    case End::kRefusedMoveCancelsOnTheBackOff: {
        // A path sweep cancels its move from its own stages (a dirt report, a water uptake
        // over time): called again at each step after a refusal, it asks the server no faster
        // than the back-off of the task's stop, from the last ask sent.
        ScriptBoth(RefusesCancel());
        ASSERT_NO_FATAL_FAILURE(StartGoal());
        const auto sweep = std::dynamic_pointer_cast<task_center::PathSweepTask>(task_);
        if (!sweep) {
          return;  // only a path sweep cancels its move outside its stop
        }
        const auto cancel_move = [&] {return CancelsMove(*sweep);};
        auto retry = task_center::kFirstStopRetry;
        size_t asks = 0;
        for (int round = 0; round < 3; ++round) {
          EXPECT_FALSE(cancel_move());
          EXPECT_EQ(++asks, CancelRequests()) << "round " << round;
          clock_->Advance(retry - 1ms);
          EXPECT_FALSE(cancel_move());
          EXPECT_FALSE(cancel_move());
          EXPECT_EQ(asks, CancelRequests()) << "asked before its back-off of " << retry.count();
          clock_->Advance(1ms);
          retry = task_center::NextStopRetry(retry);
        }
        AbortGoal();
        Deliver();
        return;
      }
    case End::kMoveCancelTakenOnTheReask: {
        // The first move cancel is refused; the next, asked once its back-off has passed, is
        // taken, its answer coming after the ask returned. A stage that asks again before the
        // next back-off finds the move stopping: its cancel was taken, not failed.
        ScriptBoth(RefusesCancel());
        ASSERT_NO_FATAL_FAILURE(StartGoal());
        const auto sweep = std::dynamic_pointer_cast<task_center::PathSweepTask>(task_);
        if (!sweep) {
          return;  // only a path sweep cancels its move outside its stop
        }
        EXPECT_FALSE(CancelsMove(*sweep));
        ASSERT_EQ(1u, CancelRequests());
        clock_->Advance(task_center::kFirstStopRetry);
        ScriptBoth(TakesCancelWithoutEnd());
        static_cast<void>(CancelsMove(*sweep));  // sent without waiting, answered meanwhile
        ASSERT_EQ(2u, CancelRequests());
        EXPECT_TRUE(CancelsMove(*sweep)) << "a taken move cancel reported failed in its back-off";
        EXPECT_EQ(2u, CancelRequests());
        ReportCanceled();
        Deliver();
        return;
      }
    case End::kProcessEndRefusedTaskGoes: {
        // The process's cancel and the task's ask as it goes are refused once the keeper has
        // the goal: the refusals are its keeper's, which reports the failed stop once and asks
        // on its own back-off until the goal's end.
        ASSERT_NO_FATAL_FAILURE(StartGoal());
        ScriptBoth(RefusesCancel());
        clock_->OnEachNow(nullptr);  // nothing is delivered until the task has gone
        task_center::StopAllMotion();
        Locked([&] {task_.reset();});
        clock_->OnEachNow([this] {executor_->SpinSome();});
        Deliver();
        ASSERT_EQ(1u, keeper_->KeptCount());
        const size_t asked = CancelRequests();
        EXPECT_EQ(1u, log.Count("could not stop its goal")) << "the refusals not reported";
        keeper_->Step();  // the clock stands still: the back-off of the last ask runs
        Deliver();
        EXPECT_EQ(asked, CancelRequests()) << "the keeper asks before the back-off";
        clock_->Advance(task_center::kLastStopRetry);
        keeper_->Step();
        Deliver();
        EXPECT_EQ(asked + 1, CancelRequests());
        EXPECT_EQ(1u, keeper_->KeptCount());
        EXPECT_EQ(1u, log.Count("could not stop its goal")) << "one failed stop reported again";
        AbortGoal();
        Deliver();
        keeper_->Step();
        EXPECT_EQ(0u, keeper_->KeptCount()) << "the goal's end does not reach its keeper";
        return;
      }
    case End::kTakenFirstAskAnsweredLate: {
        // The late "taken" is noted: the goal winds down, the robot held, until its end; the
        // clock stands still, so nothing is asked again.
        ASSERT_NO_FATAL_FAILURE(CancelAnsweredLate(TakesCancelWithoutEnd()));
        Step();
        EXPECT_EQ(TaskStatus::TASK_CANCELING, task_->OwnStatus());
        EXPECT_EQ(0.0, Speed());
        ReportCanceled();
        ASSERT_TRUE(StepUntil([&] {return !task_->IsAlive();}, 3));
        EXPECT_EQ(TaskStatus::TASK_CANCEL, task_->OwnStatus());
        EXPECT_EQ(1u, CancelRequests());
        EXPECT_EQ(1u, log.Count("could not stop its goal"));
        EXPECT_EQ(0u, log.Count("ErrorCode: 100500248, "));
        break;
      }
    case End::kUnknownFirstAskAnsweredLate: {
        // The late "unknown goal" is the goal's end: the task ends at its next step, without
        // holding the robot for a back-off and asking again.
        ASSERT_NO_FATAL_FAILURE(CancelAnsweredLate([](auto & s) {s.forget_goals = true;}));
        ASSERT_TRUE(StepUntil([&] {return !task_->IsAlive();}, 3))
          << "a late \"unknown goal\" answer to the first cancel is lost";
        EXPECT_EQ(TaskStatus::TASK_CANCEL, task_->OwnStatus());
        EXPECT_EQ(1u, CancelRequests());
        break;
      }
    case End::kRefusedFirstAskAnsweredLate: {
        // The late refusal is the failure already reported for the unanswered ask: the next ask
        // goes on the back-off, and the failure is not reported again.
        ASSERT_NO_FATAL_FAILURE(CancelAnsweredLate(RefusesCancel()));
        Step();
        EXPECT_EQ(1u, CancelRequests());
        clock_->Advance(task_center::kFirstStopRetry);
        Step();
        EXPECT_EQ(2u, CancelRequests());
        EXPECT_EQ(TaskStatus::TASK_CANCELING, task_->OwnStatus());
        EXPECT_EQ(0.0, Speed());
        EXPECT_EQ(1u, log.Count("could not stop its goal"));
        AbortGoal();
        ASSERT_TRUE(StepUntil([&] {return !task_->IsAlive();}, 3));
        EXPECT_EQ(TaskStatus::TASK_CANCEL, task_->OwnStatus());
        break;
      }
    case End::kProcessEndTaskGoesUnanswered: {
        // The process's cancel goes out and the task goes before the server has answered it:
        // the ask the task makes as it goes follows the process's at once, which is no failed
        // stop for being unanswered a moment later. The cancel is taken; the keeper asks on.
        ScriptBoth(TakesCancelWithoutEnd());
        ASSERT_NO_FATAL_FAILURE(StartGoal());
        clock_->OnEachNow(nullptr);  // nothing is delivered until the task has gone
        task_center::StopAllMotion();
        Locked([&] {task_.reset();});
        clock_->OnEachNow([this] {executor_->SpinSome();});
        Deliver();
        ASSERT_EQ(1u, keeper_->KeptCount());
        StepKeeperRounds(3);
        EXPECT_EQ(1u, keeper_->KeptCount());
        EXPECT_EQ(0.0, Speed());
        EXPECT_EQ(0u, log.Count("could not stop its goal"))
          << "the process's cancel, sent a moment before the task went, reported as failed";
        ReportCanceled();
        Deliver();
        keeper_->Step();
        EXPECT_EQ(0u, keeper_->KeptCount()) << "the goal's end does not reach its keeper";
        EXPECT_EQ(1u, Goals());
        return;
      }
    case End::kProcessEndUnknownGoal: {
        // The server restarted without the goal; the process's cancel is answered "unknown
        // goal": the goal has ended, and the task with it. It neither waits on for a result
        // that never comes nor sends again.
        ASSERT_NO_FATAL_FAILURE(StartGoal());
        ScriptBoth([](auto & s) {s.forget_goals = true;});
        task_center::StopAllMotion();
        Deliver();
        ASSERT_EQ(1u, CancelRequests());
        EXPECT_TRUE(StepUntil([&] {return !task_->IsAlive();}))
          << "the task waits on, status " << static_cast<int>(task_->OwnStatus())
          << ", for a goal its server no longer knows";
        EXPECT_FALSE(HoldsItsGoal());
        EXPECT_EQ(0u, keeper_->KeptCount());
        EXPECT_EQ(1u, Goals()) << "the task sent again while the process ends";
        return;
      }
    case End::kProcessEndDuringSend: {
        // The process ends while the task waits for the answer to its send: the goal, accepted
        // once the process has begun to end, is stopped by the link (the keeper), and the task
        // is told and ends; it neither waits on for a result nor sends again.
        const char * const sending = UsesArm() ? "ArmGraspTask begin to send request" :
          "send nav request";
        bool stopped = false;
        bool stopping = false;
        clock_->OnEachNow([&] {
            if (stopping) {
              return;  // nothing is delivered while the process's cancel goes out
            }
            if (!stopped && log.Count(sending) > 0) {
              stopped = true;
              stopping = true;
              task_center::StopAllMotion();
              stopping = false;
            }
            executor_->SpinSome();
          });
        task_ = Make();
        ASSERT_NE(nullptr, task_);
        const bool sent = StepUntil([&] {return stopped && Goals() == 1;});
        clock_->OnEachNow([this] {executor_->SpinSome();});
        ASSERT_TRUE(sent);
        Deliver();
        EXPECT_EQ(1u, keeper_->KeptCount()) << "a goal accepted for nobody is not kept";
        EXPECT_EQ(0.0, Speed());
        EXPECT_TRUE(StepUntil([&] {return !task_->IsAlive();}, 10))
          << "the task waits on, status " << static_cast<int>(task_->OwnStatus())
          << ", for a goal the process's end stopped";
        EXPECT_FALSE(HoldsItsGoal());
        EXPECT_EQ(1u, Goals()) << "the task sent again while the process ends";
        return;
      }
    case End::kRefusedThenTaskGoes: {
        // The server refuses every cancel; the task goes and the keeper takes the same stop
        // over: its failure was reported once, by the task, and is not reported again.
        ASSERT_NO_FATAL_FAILURE(StartAndCancel(RefusesCancel()));
        ASSERT_EQ(1u, log.Count("could not stop its goal"));
        Locked([&] {task_.reset();});
        Deliver();
        ASSERT_EQ(1u, keeper_->KeptCount());
        StepKeeperRounds(3);
        EXPECT_EQ(0.0, Speed());
        EXPECT_EQ(1u, log.Count("could not stop its goal"))
          << "the same failed stop reported again once its keeper asks";
        AbortGoal();
        Deliver();
        keeper_->Step();
        EXPECT_EQ(0u, keeper_->KeptCount()) << "the goal's end does not reach its keeper";
        EXPECT_EQ(1.0, Speed());
        return;
      }
    case End::kProcessEndTaskGoesRacing: {
        // The answers come on a thread of their own while the process's cancel goes out and the
        // task goes, in whatever order: the goal ends with the keeper, which holds the robot
        // until the goal's end and then lets it go.
        ScriptBoth(TakesCancelWithoutEnd());
        ASSERT_NO_FATAL_FAILURE(StartGoal());
        clock_->OnEachNow(nullptr);  // one thread alone spins the executor
        std::atomic<bool> done{false};
        std::thread delivering([&] {
            while (!done) {
              Deliver();
            }
          });
        task_center::StopAllMotion();
        Locked([&] {task_.reset();});
        done = true;
        delivering.join();
        clock_->OnEachNow([this] {executor_->SpinSome();});
        Deliver();
        ASSERT_EQ(1u, keeper_->KeptCount());
        EXPECT_EQ(0.0, Speed());
        StepKeeperRounds(2);
        EXPECT_EQ(1u, keeper_->KeptCount());
        ReportCanceled();
        Deliver();
        keeper_->Step();
        EXPECT_EQ(0u, keeper_->KeptCount()) << "the goal's end does not reach its keeper";
        return;
      }
  }
  // Whatever the end, the task has let go of the robot and kept nothing for the keeper.
  Deliver();
  EXPECT_EQ(1.0, Speed());
  EXPECT_EQ(0u, keeper_->KeptCount());
  EXPECT_FALSE(HoldsItsGoal());
  if (end != End::kUnknownCode) {
    EXPECT_EQ(1u, Goals()) << "the task sent again after its goal's end";
  }
}

INSTANTIATE_TEST_SUITE_P(Table, EveryGoalEndTable,
  ::testing::Combine(::testing::ValuesIn(kGoalTasks), ::testing::ValuesIn(kEveryEnd)),
  [](const ::testing::TestParamInfo<std::tuple<Kind, End>> & info) {
    std::ostringstream name;
    name << std::get<0>(info.param) << std::get<1>(info.param);
    return name.str();
  });

}  // namespace
}  // namespace planner_tasks_test
