// The navigation task: construction from a request, its goal, the result table, preemption with
// the result arriving before the cancel answer, and the 2/1 request through "do_task".
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <functional>
#include <future>
#include <limits>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <action_msgs/msg/goal_status.hpp>
#include <gtest/gtest.h>

#include "planner_task_fixture.h"
#include "support/ros/log_capture.h"
#include "task_center/param_manager.h"
#include "task_center/task/navigation_task.h"
#include "task_center/task/task_checker.h"

namespace planner_tasks_test
{
namespace
{

using namespace std::chrono_literals;
using task_center::NavigationTask;
using task_center::PoseRequest;

PoseRequest Target(const std::string & map, std::vector<double> dims, double psi)
{
  PoseRequest request;
  request.set_map_id(7);
  request.set_map_id_str(map);
  for (const double value : dims) {
    request.add_dims(value);
  }
  request.mutable_euler()->set_psi(psi);
  return request;
}

struct ConstructCase
{
  const char * name;
  int32_t model;
  int32_t cmd;
  PoseRequest request;
  int32_t errornum;
  std::string errormsg;
  int points;           // action points built
  int num_of_points;
};

void PrintTo(const ConstructCase & c, std::ostream * os) {*os << c.name;}

class NavigationConstruct : public ::testing::TestWithParam<ConstructCase> {};

TEST_P(NavigationConstruct, RequestGivesOnePointOrARefusal)
{
  const ConstructCase & c = GetParam();
  NavigationTask task(c.model, c.cmd, c.request);
  EXPECT_EQ(c.errornum, task.errornum_);
  EXPECT_EQ(c.errormsg, task.errormsg_);
  EXPECT_EQ(c.points, task.action_zone_.action_data().action_pts_size());
  EXPECT_EQ(c.num_of_points, task.action_zone_.action_data().num_of_points());
  EXPECT_EQ(-1, task.priority_);
  EXPECT_EQ(task_center::TaskKind::NAVIGATION, task.task_kind_);
  EXPECT_EQ(0u, task.task_id_.find("navigation_initlocation_"));
}

INSTANTIATE_TEST_SUITE_P(
  Table, NavigationConstruct,
  ::testing::Values(
    ConstructCase{"Target", 2, 1, Target("m1", {1.0, 2.0}, 0.5), 0, "", 1, 1},
    ConstructCase{"NoPose", 2, 1, Target("m1", {1.0}, 0.5), 10006,
      "navigation target out of range", 0, 0},
    ConstructCase{"NoMap", 2, 1, Target("", {1.0, 2.0}, 0.5), 10008, "Map id illegal", 0, 0},
    ConstructCase{"WrongModel", 3, 1, Target("m1", {1.0, 2.0}, 0.5), 10003,
      "Input modelID 3 illegal, shoule be 2", 0, 0},
    ConstructCase{"WrongCmd", 2, 5, Target("m1", {1.0, 2.0}, 0.5), 10003,
      "ModelId 2 unsupport CMD 5", 0, 0},
    ConstructCase{"TargetNotANumber", 2, 1, Target("m1", {kNaN, 4.0}, 0.5), 10006,
      "navigation target out of range", 0, 0},
    ConstructCase{"TargetInfinite", 2, 1, Target("m1", {1.0, -kInfinity}, 0.5), 10006,
      "navigation target out of range", 0, 0},
    ConstructCase{"TargetFarOutOfAnyMap", 2, 1, Target("m1", {1.0, 1e12}, 0.5), 10006,
      "navigation target out of range", 0, 0},
    ConstructCase{"HeadingNotANumber", 2, 1, Target("m1", {1.0, 2.0}, kNaN), 10006,
      "navigation target out of range", 0, 0},
    ConstructCase{"HeadingInfinite", 2, 1, Target("m1", {1.0, 2.0}, kInfinity), 10006,
      "navigation target out of range", 0, 0}),
  [](const ::testing::TestParamInfo<ConstructCase> & info) {return info.param.name;});

TEST_F(PlannerTaskTest, CheckersFollowTheActuatorPlaceSwitch)
{
  NavigationTask with(2, 1, Target("m1", {1.0, 2.0}, 0.5));
  ASSERT_EQ(3u, with.checkers_.size());
  EXPECT_NE(nullptr, std::dynamic_pointer_cast<task_center::LocationScoreChecker>(with.checkers_[0]));
  EXPECT_NE(nullptr,
    std::dynamic_pointer_cast<task_center::LocationStatusChecker>(with.checkers_[1]));
  EXPECT_NE(nullptr, std::dynamic_pointer_cast<task_center::ProcterPlaceChecker>(with.checkers_[2]));
  EXPECT_EQ(200, with.checkers_[0]->period_ms_);

  settings_.Set(&task_center::ParamManager::procter_place_check_switch, false);
  NavigationTask without(2, 1, Target("m1", {1.0, 2.0}, 0.5));
  EXPECT_EQ(2u, without.checkers_.size());
}

// Runs DoTask as the scheduler does, under the task-center mutex.
bool Step(task_center::TaskCenter & center, NavigationTask & task)
{
  std::lock_guard<task_center::TaskCenterMutex> lock(center.mutex_);
  return task.DoTask();
}

TEST_F(PlannerTaskTest, FirstStepSendsOnePoseInPointMode)
{
  NavigationTask task(2, 1, Target("m1", {1.0, 2.0}, 0.5));
  ASSERT_TRUE(Step(*center_, task));
  EXPECT_EQ(TaskStatus::TASK_RUNNING, task.GetTaskStatus());
  ASSERT_TRUE(planner_->WaitForGoals(1));
  const auto goal = planner_->Goals()[0];
  EXPECT_EQ(0, goal.mode);
  EXPECT_EQ(0, goal.start_index);
  ASSERT_EQ(1u, goal.points.size());
  EXPECT_EQ("map", goal.points[0].header.frame_id);
  EXPECT_DOUBLE_EQ(1.0, goal.points[0].pose.position.x);
  EXPECT_DOUBLE_EQ(2.0, goal.points[0].pose.position.y);
  EXPECT_DOUBLE_EQ(std::sin(0.25), goal.points[0].pose.orientation.z);
  EXPECT_DOUBLE_EQ(std::cos(0.25), goal.points[0].pose.orientation.w);
  EXPECT_FLOAT_EQ(1.0f, goal.max_speed);
  // Running: the next steps only wait for the result.
  EXPECT_TRUE(Step(*center_, task));
  EXPECT_EQ(1u, planner_->Goals().size());
}

TEST_F(PlannerTaskTest, StepWithoutAPlannerFailsTheTask)
{
  planner_->Remove();
  NavigationTask task(2, 1, Target("m1", {1.0, 2.0}, 0.5));
  EXPECT_FALSE(PastAnswerTimeout(task, [] {return true;}, [&] {return Step(*center_, task);}));
  EXPECT_EQ(TaskStatus::TASK_ERROR, task.GetTaskStatus());
  EXPECT_EQ(10004, task.errornum_);
  EXPECT_EQ("Send MoveTask goal failed.", task.errormsg_);
}

TEST_F(PlannerTaskTest, RejectedGoalEndsTheNavigationInError)
{
  PlannerServer::Script script;
  script.accept = false;
  planner_->SetScript(script);
  NavigationTask task(2, 1, Target("m1", {1.0, 2.0}, 0.5));
  Step(*center_, task);
  EXPECT_TRUE(WaitForStatus(task, TaskStatus::TASK_ERROR));
}

struct ResultCase
{
  const char * name;
  PlannerServer::Outcome outcome;
  TaskStatus status;
  bool aborted_event;
};

void PrintTo(const ResultCase & c, std::ostream * os) {*os << c.name;}

class NavigationResult : public PlannerTaskTest,
  public ::testing::WithParamInterface<ResultCase> {};

TEST_P(NavigationResult, ResultCodeDecidesTheEnd)
{
  const ResultCase & c = GetParam();
  PlannerServer::Script script;
  script.outcome = c.outcome;
  planner_->SetScript(script);
  NavigationTask task(2, 1, Target("m1", {1.0, 2.0}, 0.5));
  ASSERT_TRUE(Step(*center_, task));
  ASSERT_TRUE(WaitForStatus(task, c.status));
  EXPECT_EQ(nullptr, task.GetGoalHandle());
  // The task's event goes out before its status changes, so ahead of a later event.
  constexpr int32_t kMarker = 99999;
  center_->PublishRobotEvent(kMarker, {});
  ASSERT_TRUE(events_->WaitForMessage(
      [](const velkaron_protocol::msg::RobotEvent & e) {return e.event_id == kMarker;}));
  const auto events = events_->Messages();
  EXPECT_EQ(c.aborted_event ? 1 : 0, std::count_if(events.begin(), events.end(),
    [](const velkaron_protocol::msg::RobotEvent & e) {return e.event_id == 10010;}));
}

INSTANTIATE_TEST_SUITE_P(
  Table, NavigationResult,
  ::testing::Values(
    ResultCase{"Succeeded", PlannerServer::Outcome::kSucceed, TaskStatus::TASK_OVER, false},
    ResultCase{"Aborted", PlannerServer::Outcome::kAbort, TaskStatus::TASK_ERROR, true}),
  [](const ::testing::TestParamInfo<ResultCase> & info) {return info.param.name;});

class NavigationResultBeforeCancel : public PlannerTaskTest,
  public ::testing::WithParamInterface<ResultCase> {};

// The planner's result came before a cancel, which finds it not yet applied: the navigation ends
// as its goal ended (a success done, an abort in error), and nothing is left to cancel.
TEST_P(NavigationResultBeforeCancel, ResultThatCameFirstDecidesTheEnd)
{
  const ResultCase & c = GetParam();
  NavigationTask task(2, 1, Target("m1", {1.0, 2.0}, 0.5));
  ASSERT_TRUE(Step(*center_, task));
  ASSERT_TRUE(WaitForHandle(task));
  if (c.outcome == PlannerServer::Outcome::kAbort) {
    planner_->AbortAll(NavigationTask::Planner::Result());
  } else {
    planner_->SucceedAll(NavigationTask::Planner::Result());
  }
  // The goal link drops the handle once it has the result; no step has applied it yet.
  ASSERT_TRUE(velkaron_test::WaitUntil([&task] {return task.GetGoalHandle() == nullptr;}));
  ASSERT_EQ(TaskStatus::TASK_RUNNING, task.OwnStatus());
  {
    std::lock_guard<task_center::TaskCenterMutex> lock(center_->mutex_);
    EXPECT_TRUE(task.DoCancel());
  }
  EXPECT_EQ(c.status, task.OwnStatus());
  EXPECT_EQ(0u, planner_->CancelRequestCount());
}

INSTANTIATE_TEST_SUITE_P(
  Table, NavigationResultBeforeCancel,
  ::testing::Values(
    ResultCase{"Succeeded", PlannerServer::Outcome::kSucceed, TaskStatus::TASK_OVER, false},
    ResultCase{"Aborted", PlannerServer::Outcome::kAbort, TaskStatus::TASK_ERROR, true}),
  [](const ::testing::TestParamInfo<ResultCase> & info) {return info.param.name;});

// A planner that answers for a goal it does not know (status 0, as after its restart): the result
// comes through the goal link like any other and ends the navigation in error with its own code.
TEST_F(PlannerTaskTest, ResultWithoutAnOutcomeEndsTheNavigationInError)
{
  PlannerServer::Script forget;
  forget.forget_goals = true;
  planner_->SetScript(forget);
  velkaron_test::LogCapture log;
  NavigationTask task(2, 1, Target("m1", {1.0, 2.0}, 0.5));
  ASSERT_TRUE(Step(*center_, task));
  ASSERT_TRUE(WaitForStatus(task, TaskStatus::TASK_ERROR));
  EXPECT_EQ(10004, task.errornum_);
  EXPECT_EQ(1u, log.Count("ErrorCode: 100500241, "));
  EXPECT_EQ(nullptr, task.GetGoalHandle());
}

TEST_F(PlannerTaskTest, PreemptedNavigationEndsWithTheCanceledResultAndIsNotResumed)
{
  NavigationTask task(2, 1, Target("m1", {1.0, 2.0}, 0.5));
  ASSERT_TRUE(Step(*center_, task));
  ASSERT_TRUE(WaitForHandle(task));
  {
    std::lock_guard<task_center::TaskCenterMutex> lock(center_->mutex_);
    ASSERT_TRUE(task.DoPreempt());
  }
  EXPECT_TRUE(WaitForStatus(task, TaskStatus::TASK_OVER));

  NavigationTask robbed(2, 1, Target("m1", {1.0, 2.0}, 0.5));
  robbed.status_.store(static_cast<int32_t>(TaskStatus::TASK_ROBED));
  EXPECT_TRUE(Step(*center_, robbed));
  EXPECT_EQ(TaskStatus::TASK_OVER, robbed.GetTaskStatus());
}

// A navigation whose preemption delivers the planner's result at the worst moment: after the
// preemption found the task alive, before it marks it robbed.
class RacingNavigationTask : public NavigationTask
{
public:
  using NavigationTask::NavigationTask;

  bool IsAlive() override
  {
    const bool alive = NavigationTask::IsAlive();
    if (alive && std::this_thread::get_id() == preempting_thread.load() && deliver_result) {
      preempting_thread = std::thread::id();
      deliver_result();
      delivered_during_check = true;
    }
    return alive;
  }

  // The pause reads the status it will restore: the result comes right after that read.
  TaskStatus GetTaskStatus() override
  {
    const TaskStatus status = NavigationTask::GetTaskStatus();
    if (std::this_thread::get_id() == pausing_thread.load() && deliver_result) {
      pausing_thread = std::thread::id();
      deliver_result();
      delivered_during_check = true;
    }
    return status;
  }

  void ResultCallback(const WrappedResult & result) override
  {
    NavigationTask::ResultCallback(result);
    ++results;
  }

  std::atomic<std::thread::id> preempting_thread{};
  std::atomic<std::thread::id> pausing_thread{};
  std::function<void()> deliver_result;
  std::atomic<bool> delivered_during_check{false};
  std::atomic<int> results{0};
};

// Starts `task`'s goal and arms it to have the planner `finish` that goal during its check.
class RacingTaskTest : public PlannerTaskTest
{
protected:
  void StartRacing(RacingNavigationTask & task, std::function<void()> finish)
  {
    ASSERT_TRUE(Step(*center_, task));
    ASSERT_TRUE(WaitForHandle(task));
    task.deliver_result = [&task, finish] {
        finish();
        // The client's handle shows the end before the result's callback runs: from here on
        // the window belongs to the callback alone, however slow the way to the client was.
        ASSERT_TRUE(velkaron_test::WaitUntil([&task] {
            const auto handle = task.GetGoalHandle();
            const int8_t status = handle ? handle->get_status() : 0;
            return !handle || status == action_msgs::msg::GoalStatus::STATUS_SUCCEEDED ||
            status == action_msgs::msg::GoalStatus::STATUS_CANCELED;
          }));
        // The link drops the handle once it has kept the result for the task's next step.
        ASSERT_TRUE(velkaron_test::WaitUntil([&task] {return task.GetGoalHandle() == nullptr;}));
      };
  }
};

TEST_F(RacingTaskTest, ResultBetweenTheAliveCheckAndTheRobbedMarkEndsThePreemptedTask)
{
  PlannerServer::Script script;
  script.outcome = PlannerServer::Outcome::kHold;
  // The cancel is accepted at once; the canceled result waits for the test.
  script.cancel_delay = std::chrono::hours(1);
  planner_->SetScript(script);
  RacingNavigationTask task(2, 1, Target("m1", {1.0, 2.0}, 0.5));
  ASSERT_NO_FATAL_FAILURE(StartRacing(task, [this] {
      planner_->ReportCanceledAll(NavigationTask::Planner::Result());
    }));
  {
    std::lock_guard<task_center::TaskCenterMutex> lock(center_->mutex_);
    ASSERT_TRUE(task.DoPreempt());
  }
  // The goal runs until its canceled result has come: the task is not robbed before.
  ASSERT_EQ(TaskStatus::TASK_CANCELING, task.OwnStatus());
  // The result comes after the scheduler found the task alive, before the step that marks it
  // robbed.
  task.preempting_thread = std::this_thread::get_id();
  SchedulerStep(task);
  EXPECT_TRUE(task.delivered_during_check.load());
  // The canceled result is applied by a later step and is the last word: the task has ended
  // and is not resumed as robbed.
  ASSERT_TRUE(StepUntil(task, [&task] {return !task.IsAlive();}));
  EXPECT_EQ(1, task.results.load());
  EXPECT_EQ(TaskStatus::TASK_OVER, task.OwnStatus());
}

TEST_F(RacingTaskTest, ResultWhileThePauseReadsTheStatusEndsTheTaskAndRecoveryKeepsItEnded)
{
  RacingNavigationTask task(2, 1, Target("m1", {1.0, 2.0}, 0.5));
  ASSERT_NO_FATAL_FAILURE(StartRacing(task, [this] {
      planner_->SucceedAll(NavigationTask::Planner::Result());
    }));
  task.pausing_thread = std::this_thread::get_id();
  {
    std::lock_guard<task_center::TaskCenterMutex> lock(center_->mutex_);
    ASSERT_TRUE(task.DoPause());
  }
  EXPECT_TRUE(task.delivered_during_check.load());
  {
    std::lock_guard<task_center::TaskCenterMutex> lock(center_->mutex_);
    ASSERT_TRUE(task.DoRecover());
  }
  // The succeeded result, applied by the next step, is the last word: no running task without
  // a goal.
  SchedulerStep(task);
  EXPECT_EQ(1, task.results.load());
  EXPECT_EQ(TaskStatus::TASK_OVER, task.OwnStatus());
}

// The result comes in the planner client's callback group before the cancel answer, while the
// preempting thread holds the task-center mutex and waits for that answer: the status change of
// the result must not wait for the mutex, or the cancel answer queued behind it never comes.
TEST_F(PlannerTaskTest, ResultBeforeTheCancelAnswerDoesNotStallThePreemption)
{
  NavigationTask task(2, 1, Target("m1", {1.0, 2.0}, 0.5));
  ASSERT_TRUE(Step(*center_, task));
  ASSERT_TRUE(WaitForHandle(task));
  PlannerServer::Script script;
  script.outcome = PlannerServer::Outcome::kHold;
  script.finish_before_cancel_answer = true;
  script.cancel_finish_outcome = PlannerServer::Outcome::kSucceed;
  script.cancel_response_delay = 300ms;
  planner_->SetScript(script);
  bool preempted = false;
  {
    std::lock_guard<task_center::TaskCenterMutex> lock(center_->mutex_);
    preempted = task.DoPreempt();
  }
  EXPECT_TRUE(preempted);
  // The succeeded result ended the task; the preemption did not bring it back.
  EXPECT_TRUE(WaitForStatus(task, TaskStatus::TASK_OVER));
  EXPECT_EQ(0, task.errornum_);
}

// The planner's result lands while a recovery, having found the task paused, restores its
// status: the result is applied by the task's next step, so the task ends instead of running on
// without a goal.
TEST_F(PlannerTaskTest, ResultWhileTheRecoveryRestoresTheStatusEndsTheTask)
{
  NavigationTask task(2, 1, Target("m1", {1.0, 2.0}, 0.5));
  ASSERT_TRUE(Step(*center_, task));
  ASSERT_TRUE(WaitForHandle(task));
  {
    std::lock_guard<task_center::TaskCenterMutex> lock(center_->mutex_);
    ASSERT_TRUE(task.DoPause());
  }
  velkaron_test::LogCapture log;
  log.HoldLinesContaining("SingleTask::DoRecover");
  auto recovering = std::async(std::launch::async, [this, &task] {
        std::lock_guard<task_center::TaskCenterMutex> lock(center_->mutex_);
        return task.DoRecover();
      });
  ASSERT_TRUE(velkaron_test::WaitUntil([&log] {return log.Count("SingleTask::DoRecover") == 1;}));
  planner_->SucceedAll(NavigationTask::Planner::Result());
  // The goal link drops the handle once it has the result.
  EXPECT_TRUE(velkaron_test::WaitUntil([&task] {return task.GetGoalHandle() == nullptr;}));
  log.ReleaseHeld();
  EXPECT_TRUE(recovering.get());
  SchedulerStep(task);
  EXPECT_EQ(TaskStatus::TASK_OVER, task.OwnStatus());
}

// A planner that accepts the goal and never ends it: the navigation ends in error once its
// result is overdue on the task's clock, and the goal is cancelled.
TEST_F(PlannerTaskTest, NavigationWithoutAResultEndsInErrorAfterItsLimit)
{
  auto clock = std::make_shared<test_support::ManualClock>();
  NavigationTask task(2, 1, Target("m1", {1.0, 2.0}, 0.5));
  task.SetAnswerClock(clock);
  ASSERT_TRUE(Step(*center_, task));
  ASSERT_TRUE(WaitForHandle(task));
  clock->Advance(std::chrono::minutes(30));
  SchedulerStep(task);
  EXPECT_EQ(TaskStatus::TASK_RUNNING, task.OwnStatus());
  clock->Advance(std::chrono::seconds(1));
  // The goal is cancelled first: the task ends once its canceled result has come.
  ASSERT_TRUE(StepUntil(task, [&task] {return !task.IsAlive();}));
  EXPECT_EQ(TaskStatus::TASK_ERROR, task.OwnStatus());
  EXPECT_EQ(10004, task.errornum_);
  EXPECT_TRUE(planner_->WaitForCancelRequests(1));
}

TEST_F(PlannerTaskTest, DestructionReleasesTheRobotButNotAnExceptionStop)
{
  {
    NavigationTask task(2, 1, Target("m1", {1.0, 2.0}, 0.5));
    task.status_.store(static_cast<int32_t>(TaskStatus::TASK_RUNNING));
    ASSERT_TRUE(task.DoPause());
    EXPECT_EQ(0.0, robot_->effective_speed.load());
  }
  EXPECT_EQ(1.0, robot_->effective_speed.load());
  ReportException();
  ASSERT_TRUE(velkaron_test::WaitUntil([this] {return robot_->effective_speed.load() == 0.0;}));
  {
    NavigationTask task(2, 1, Target("m1", {1.0, 2.0}, 0.5));
  }
  EXPECT_EQ(std::vector<double>{0.0}, robot_->Speeds());
  EXPECT_EQ(0.0, robot_->effective_speed.load());
}

// ---- through "do_task" ----

TEST_F(PlannerTaskTest, NavigationRequestIsQueuedRunAndRemovedOnceThePlannerSucceeds)
{
  PlannerServer::Script script;
  script.outcome = PlannerServer::Outcome::kSucceed;
  script.result_delay = 100ms;
  planner_->SetScript(script);
  {
    std::lock_guard<task_center::TaskCenterMutex> lock(center_->mutex_);
    center_->sleep_flag_ = false;
  }
  const auto response = Call(2, 1, velkaron_test::ToBytes(Target("m1", {3.0, 4.0}, 0.0)));
  EXPECT_EQ(0, response.code);
  EXPECT_EQ("success!", response.message);
  ASSERT_TRUE(planner_->WaitForGoals(1));
  EXPECT_DOUBLE_EQ(3.0, planner_->Goals()[0].points.at(0).pose.position.x);
  EXPECT_TRUE(velkaron_test::WaitUntil([this] {return QueueSize() == 0;}));
}

TEST_F(PlannerTaskTest, NavigationRequestWithAnUnusableTargetIsRefusedAndSendsNothing)
{
  PlannerServer::Script script;
  script.outcome = PlannerServer::Outcome::kSucceed;
  planner_->SetScript(script);
  {
    std::lock_guard<task_center::TaskCenterMutex> lock(center_->mutex_);
    center_->sleep_flag_ = false;
  }
  const auto refused = Call(2, 1, velkaron_test::ToBytes(Target("m1", {kNaN, 4.0}, 0.0)));
  EXPECT_EQ(10006, refused.code);
  EXPECT_EQ("navigation target out of range", refused.message);
  EXPECT_EQ(0u, QueueSize());
  // The next request's goal is the first the planner gets.
  ASSERT_EQ(0, Call(2, 1, velkaron_test::ToBytes(Target("m1", {3.0, 4.0}, 0.0))).code);
  ASSERT_TRUE(planner_->WaitForGoals(1));
  EXPECT_DOUBLE_EQ(3.0, planner_->Goals()[0].points.at(0).pose.position.x);
}

// A target of fewer than two coordinates is no target: the request must not send the robot to
// the map's origin (the all-zero point the task keeps) instead.
TEST_F(PlannerTaskTest, NavigationRequestWithoutATargetSendsTheRobotNowhere)
{
  PlannerServer::Script script;
  script.outcome = PlannerServer::Outcome::kSucceed;
  planner_->SetScript(script);
  {
    std::lock_guard<task_center::TaskCenterMutex> lock(center_->mutex_);
    center_->sleep_flag_ = false;
  }
  for (const std::vector<double> & dims : {std::vector<double>{}, std::vector<double>{3.0}}) {
    SCOPED_TRACE(dims.size());
    const auto response = Call(2, 1, velkaron_test::ToBytes(Target("m1", dims, 0.0)));
    EXPECT_NE(0, response.code);
    EXPECT_EQ(0u, QueueSize());
  }
  // A marker request: its goal is the first the planner gets.
  ASSERT_EQ(0, Call(2, 1, velkaron_test::ToBytes(Target("m1", {3.0, 4.0}, 0.0))).code);
  ASSERT_TRUE(planner_->WaitForGoals(1));
  EXPECT_DOUBLE_EQ(3.0, planner_->Goals()[0].points.at(0).pose.position.x);
}

TEST_F(PlannerTaskTest, NavigationRequestRefusedByTheQueueIsDeleted)
{
  EnterStatus(task_center::TASK_CENTER_TELECONTROL);
  const auto response = Call(2, 1, velkaron_test::ToBytes(Target("m1", {3.0, 4.0}, 0.0)));
  EXPECT_EQ(20003, response.code);
  EXPECT_EQ("current status ban add task!", response.message);
  EXPECT_EQ(0u, QueueSize());
}

}  // namespace
}  // namespace planner_tasks_test
