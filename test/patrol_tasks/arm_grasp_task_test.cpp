// The arm grasp task against a scripted arm controller: the goal it sends, every kind of
// answer (success, arm fault, abort, rejection, no answer, no server), cancel, destruction with
// a grasp under way, and the stop an arm fault keeps on the robot.
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <action_msgs/msg/goal_status_array.hpp>
#include <gtest/gtest.h>
#include <velkaron_protocol/action/arm_task_decision.hpp>
#include <velkaron_protocol/msg/robot_event.hpp>

#include "support/clock/manual_clock.h"
#include "support/ros/log_capture.h"
#include "support/ros/scripted_action_server.h"
#include "support/ros/topic_injector.h"
#include "support/ros/topic_recorder.h"
#include "support/ros/wait.h"
#include "support/task_center/do_task_fixture.h"
#include "support/task_center/fake_robot_state.h"
#include "task_center/task/arm_grasp_task.h"

namespace patrol_tasks_test
{
namespace
{

using namespace std::chrono_literals;
using ArmAction = velkaron_protocol::action::ArmTaskDecision;
using ArmServer = velkaron_test::ScriptedActionServer<ArmAction>;
using task_center::ArmGraspTask;
using task_center::TaskStatus;

class ArmGraspTest : public velkaron_test::DoTaskTest
{
protected:
  void SetUp() override
  {
    DoTaskTest::SetUp();
    events_ = std::make_unique<velkaron_test::TopicRecorder<velkaron_protocol::msg::RobotEvent>>(
      node_, "robot_event");
    ArmServer::Script script;
    script.outcome = ArmServer::Outcome::kHold;
    arm_ = std::make_unique<ArmServer>(node_, "/velkaronpro_action/arm_task", script);
    PaceScheduler();
  }

  void TearDown() override
  {
    arm_->ReleaseResponses();
    DoTaskTest::TearDown();
    arm_.reset();
  }

  // One step of the task as the waste handling task runs it: on the scheduler thread, under
  // the task-center mutex.
  bool Step(ArmGraspTask & task)
  {
    std::lock_guard<task_center::TaskCenterMutex> lock(center_->mutex_);
    return task.DoTask();
  }

  // Runs `call` (a step or a cancel) with the task's waits for the arm on a manual clock, moved
  // on past the arm's time-outs once `sent` has seen the request go out, until `call` gave up.
  bool PastArmTimeout(ArmGraspTask & task, const std::function<bool()> & sent,
    const std::function<bool()> & call)
  {
    auto clock = std::make_shared<test_support::ManualClock>();
    task.SetClock(clock);
    const auto [result, seen] = clock->RunPastTimeouts(
      std::chrono::milliseconds(task_center::kArmGoalTimeoutMs), sent, call);
    EXPECT_TRUE(seen);
    return result;
  }

  bool Cancel(ArmGraspTask & task)
  {
    std::lock_guard<task_center::TaskCenterMutex> lock(center_->mutex_);
    return task.DoCancel();
  }

  // Steps the task as its runner does while it waits for an answer to apply, until `status`.
  bool WaitForStatus(ArmGraspTask & task, TaskStatus status,
    std::chrono::milliseconds timeout = velkaron_test::kDefaultWait)
  {
    return velkaron_test::WaitUntil([this, &task, status] {
               if (task.IsAlive() && !task.IsRunning()) {
                 Step(task);
               }
               return task.OwnStatus() == status;
             }, timeout);
  }

  bool EventSeen(int32_t id)
  {
    return events_->WaitForMessage([id](const velkaron_protocol::msg::RobotEvent & event) {
        return event.event_id == id && event.params.empty();
      });
  }

  size_t EventCount(int32_t id)
  {
    size_t count = 0;
    for (const auto & event : events_->Messages()) {
      count += event.event_id == id ? 1 : 0;
    }
    return count;
  }

  static ArmServer::Script Ends(ArmServer::Outcome outcome, int32_t arm_code)
  {
    ArmServer::Script script;
    script.outcome = outcome;
    script.result.success = outcome == ArmServer::Outcome::kSucceed;
    script.result.error_code = arm_code;
    return script;
  }

  velkaron_test::ScopedFakeRobotState robot_;
  std::unique_ptr<ArmServer> arm_;
  std::unique_ptr<velkaron_test::TopicRecorder<velkaron_protocol::msg::RobotEvent>> events_;
};

TEST_F(ArmGraspTest, IdentityAndTheSameGoalForEveryWaste)
{
  ArmGraspTask first(7);
  ArmGraspTask second(42);
  EXPECT_EQ(7, first.model_);
  EXPECT_EQ(101, first.cmd_);
  EXPECT_EQ(0, first.priority_);
  EXPECT_EQ(2, first.task_kind_);
  EXPECT_EQ(0u, first.task_id_.rfind("Arm_Grasp_Task_", 0));
  EXPECT_EQ(42, second.WasteId());

  ASSERT_TRUE(Step(first));
  ASSERT_TRUE(Step(second));
  ASSERT_TRUE(arm_->WaitForGoals(2));
  for (const auto & goal : arm_->Goals()) {
    EXPECT_EQ(1, goal.task_type);
    EXPECT_EQ(1, goal.task_mode);
    EXPECT_EQ(0.0, goal.aux_value);
    for (const auto * pose : {&goal.target_pose, &goal.grasp_pose, &goal.place_pose}) {
      EXPECT_EQ(0.0, pose->position.x);
      EXPECT_EQ(0.0, pose->position.y);
      EXPECT_EQ(0.0, pose->position.z);
      EXPECT_EQ(0.0, pose->orientation.x);
      EXPECT_EQ(0.0, pose->orientation.z);
      EXPECT_EQ(1.0, pose->orientation.w);
    }
    EXPECT_EQ(0.0, goal.aux_value_1);
    EXPECT_EQ(0.0, goal.aux_value_2);
    EXPECT_EQ(0.0, goal.aux_value_3);
  }
  EXPECT_TRUE(EventSeen(50002));
}

// ---- results ----

struct ResultCase
{
  const char * name;
  ArmServer::Outcome outcome;
  int32_t arm_code;
  TaskStatus status;
  int32_t event;          // published with the result
  bool stops_the_robot;
};

void PrintTo(const ResultCase & c, std::ostream * os) {*os << c.name;}

class ArmResultTest : public ArmGraspTest, public ::testing::WithParamInterface<ResultCase> {};

TEST_P(ArmResultTest, ResultBecomesTheTaskStatus)
{
  const ResultCase & c = GetParam();
  arm_->SetScript(Ends(c.outcome, c.arm_code));
  ArmGraspTask task(3);
  velkaron_test::LogCapture log;
  ASSERT_TRUE(Step(task));
  ASSERT_TRUE(WaitForStatus(task, c.status));
  EXPECT_TRUE(EventSeen(c.event));
  EXPECT_EQ(nullptr, task.GetGoalHandle());
  EXPECT_EQ(c.stops_the_robot ? 0.0 : 1.0, robot_->effective_speed.load());
  EXPECT_EQ(c.stops_the_robot ? 1u : 0u,
    log.Count("机械臂出现异常，设置底盘速度为零，暂时请重启主控"));
  // The status is final: a later step, a late cancel or a preemption changes nothing.
  EXPECT_FALSE(Step(task));
  task.DoCancel();
  task.DoPreempt();
  EXPECT_EQ(c.status, task.GetTaskStatus());
  EXPECT_EQ(0u, arm_->CancelRequestCount());
}

INSTANTIATE_TEST_SUITE_P(
  Table, ArmResultTest,
  ::testing::Values(
    ResultCase{"Success", ArmServer::Outcome::kSucceed, 0, TaskStatus::TASK_OVER, 50003, false},
    ResultCase{"SuccessUnlistedCode", ArmServer::Outcome::kSucceed, 4, TaskStatus::TASK_OVER,
      50003, false},
    ResultCase{"ArmFault1", ArmServer::Outcome::kSucceed, 1, TaskStatus::TASK_ERROR, 50003, true},
    ResultCase{"ArmFault2", ArmServer::Outcome::kSucceed, 2, TaskStatus::TASK_ERROR, 50003, true},
    ResultCase{"ArmFault3", ArmServer::Outcome::kSucceed, 3, TaskStatus::TASK_ERROR, 50003, true},
    ResultCase{"Aborted", ArmServer::Outcome::kAbort, 1, TaskStatus::TASK_ERROR, 10010, false}),
  [](const ::testing::TestParamInfo<ResultCase> & info) {return info.param.name;});

TEST_F(ArmGraspTest, ArmFaultListIsTheParameterAsTheTaskWasBuilt)
{
  // The record is read at configuration; the task copies it when built.
  settings_.Set(&task_center::ParamManager::exception_code_array, {7});
  ArmGraspTask task(1);
  settings_.Set(&task_center::ParamManager::exception_code_array, {1, 2, 3});
  arm_->SetScript(Ends(ArmServer::Outcome::kSucceed, 7));
  ASSERT_TRUE(Step(task));
  ASSERT_TRUE(WaitForStatus(task, TaskStatus::TASK_ERROR));
  EXPECT_EQ(0.0, robot_->effective_speed.load());
}

// The fault's stop outlives the tasks that release the robot on their way out, until the arm
// works again.
TEST_F(ArmGraspTest, ArmFaultKeepsTheRobotStoppedUntilAGraspEndsWithoutFault)
{
  arm_->SetScript(Ends(ArmServer::Outcome::kSucceed, 2));
  {
    ArmGraspTask faulty(1);
    ASSERT_TRUE(Step(faulty));
    ASSERT_TRUE(WaitForStatus(faulty, TaskStatus::TASK_ERROR));
  }
  // The operator's resume and a preempted task's end lift nothing the arm holds.
  task_center::GetRobotState()->SetRobotSpeed(1.0);
  {
    task_center::SingleTask * preempted = new ArmGraspTask(2);
    ASSERT_TRUE(preempted->DoPreempt());
    delete preempted;
  }
  EXPECT_EQ((std::vector<double>{1.0}), robot_->Speeds());
  EXPECT_EQ(0.0, robot_->effective_speed.load());

  arm_->SetScript(Ends(ArmServer::Outcome::kSucceed, 0));
  ArmGraspTask healthy(3);
  ASSERT_TRUE(Step(healthy));
  ASSERT_TRUE(WaitForStatus(healthy, TaskStatus::TASK_OVER));
  EXPECT_EQ(1.0, robot_->effective_speed.load());
}

TEST_F(ArmGraspTest, ResultBeforeTheSendReturnsIsNotOverwrittenByRunning)
{
  arm_->SetScript(Ends(ArmServer::Outcome::kSucceed, 0));
  for (int i = 0; i < 5; ++i) {
    ArmGraspTask task(i);
    ASSERT_TRUE(Step(task));
    ASSERT_TRUE(WaitForStatus(task, TaskStatus::TASK_OVER)) << "round " << i;
  }
}

// ---- goals that come to nothing ----

TEST_F(ArmGraspTest, RejectedGoalEndsTheTaskInsteadOfWaitingForever)
{
  ArmServer::Script script;
  script.accept = false;
  arm_->SetScript(script);
  ArmGraspTask task(1);
  velkaron_test::LogCapture log;
  // The refusal may arrive just after the send returned; the next step then ends the task.
  bool stepped = Step(task);
  ASSERT_TRUE(velkaron_test::WaitUntil([&] {
      if (task.OwnStatus() == TaskStatus::TASK_RUNNING) {
        stepped = Step(task);
      }
      return task.OwnStatus() == TaskStatus::TASK_ERROR;
    }));
  EXPECT_FALSE(stepped);
  EXPECT_EQ(10004, task.errornum_);
  EXPECT_EQ("ArmGraspTask goal rejected.", task.errormsg_);
  EXPECT_EQ(1u, log.Count("Goal was rejected by server"));
  EXPECT_EQ(nullptr, task.GetGoalHandle());
  EXPECT_EQ(1.0, robot_->effective_speed.load());
}

struct SendFailureCase
{
  const char * name;
  bool server_present;
  const char * log_text;
};

void PrintTo(const SendFailureCase & c, std::ostream * os) {*os << c.name;}

class ArmSendFailureTest : public ArmGraspTest,
  public ::testing::WithParamInterface<SendFailureCase> {};

TEST_P(ArmSendFailureTest, UnansweredOrUnservedGoalFailsTheTask)
{
  const SendFailureCase & c = GetParam();
  if (c.server_present) {
    ArmServer::Script script;
    script.outcome = ArmServer::Outcome::kHold;
    script.withhold_goal_response = true;
    arm_->SetScript(script);
  } else {
    arm_->Remove();
  }
  ArmGraspTask task(1);
  velkaron_test::LogCapture log;
  EXPECT_FALSE(PastArmTimeout(task,
    [&] {return !c.server_present || arm_->WaitForGoals(1);}, [&] {return Step(task);}));
  EXPECT_EQ(TaskStatus::TASK_ERROR, task.GetTaskStatus());
  EXPECT_EQ(10004, task.errornum_);
  EXPECT_EQ("Send ArmGraspTask goal failed.", task.errormsg_);
  EXPECT_EQ(1u, log.Count(c.log_text));
  EXPECT_EQ(1u, log.Count("ArmGraspTask::DoTask client.call failed"));
}

INSTANTIATE_TEST_SUITE_P(
  Table, ArmSendFailureTest,
  ::testing::Values(
    SendFailureCase{"NoAnswer", true,
      "ErrorCode: 100500035, AsyncCallAction server send goal timeout"},
    SendFailureCase{"NoServer", false, "ErrorCode: 100500034, Action server not exist"}),
  [](const ::testing::TestParamInfo<SendFailureCase> & info) {return info.param.name;});

// An answer that comes after the task gave up on it starts a grasp nobody waits for: it is
// cancelled at once.
TEST_F(ArmGraspTest, LateAnswerAfterTheTaskWentCancelsTheGrasp)
{
  ArmServer::Script script;
  script.outcome = ArmServer::Outcome::kHold;
  script.withhold_goal_response = true;
  arm_->SetScript(script);
  auto task = std::make_unique<ArmGraspTask>(1);
  EXPECT_FALSE(PastArmTimeout(*task, [&] {return arm_->WaitForGoals(1);},
    [&] {return Step(*task);}));
  task.reset();
  arm_->ReleaseResponses();
  EXPECT_TRUE(arm_->WaitForCancelRequests(1));
}

// ---- status table ----

struct StepCase
{
  const char * name;
  TaskStatus status;
};

void PrintTo(const StepCase & c, std::ostream * os) {*os << c.name;}

class ArmStepTest : public ArmGraspTest, public ::testing::WithParamInterface<StepCase> {};

TEST_P(ArmStepTest, StepInAnUnexpectedStatusFailsAndLeavesIt)
{
  ArmGraspTask task(1);
  task.status_.store(static_cast<int32_t>(GetParam().status));
  velkaron_test::LogCapture log;
  EXPECT_FALSE(Step(task));
  EXPECT_EQ(GetParam().status, task.GetTaskStatus());
  EXPECT_EQ(1u, log.Count("ArmGraspTask reach to uncertain state"));
  EXPECT_TRUE(arm_->Goals().empty());
}

INSTANTIATE_TEST_SUITE_P(
  Table, ArmStepTest,
  ::testing::Values(
    StepCase{"Over", TaskStatus::TASK_OVER},
    StepCase{"Error", TaskStatus::TASK_ERROR},
    StepCase{"Robed", TaskStatus::TASK_ROBED},
    StepCase{"Pause", TaskStatus::TASK_PAUSE},
    StepCase{"Cancel", TaskStatus::TASK_CANCEL},
    StepCase{"Canceling", TaskStatus::TASK_CANCELING},
    StepCase{"NextStage", TaskStatus::TASK_NEXTSTAGE}),
  [](const ::testing::TestParamInfo<StepCase> & info) {return info.param.name;});

TEST_F(ArmGraspTest, AnAcceptedGraspThatNeverEndsFailsTheTaskAfterItsLimit)
{
  auto clock = std::make_shared<test_support::ManualClock>();
  ArmGraspTask task(1);
  task.SetClock(clock);
  ASSERT_TRUE(Step(task));
  ASSERT_TRUE(arm_->WaitForGoals(1));
  ASSERT_TRUE(velkaron_test::WaitUntil([&] {return task.GetGoalHandle() != nullptr;}));
  clock->Advance(task_center::kArmResultLimit);
  ASSERT_TRUE(Step(task));  // at the limit: still waiting
  EXPECT_EQ(TaskStatus::TASK_RUNNING, task.OwnStatus());
  clock->Advance(1s);
  EXPECT_FALSE(Step(task));
  // The grasp is cancelled first: the task ends once its canceled result has come.
  ASSERT_TRUE(WaitForStatus(task, TaskStatus::TASK_ERROR));
  EXPECT_EQ(10004, task.errornum_);
  EXPECT_EQ("ArmGraspTask got no result in time.", task.errormsg_);
}

TEST_F(ArmGraspTest, NextStepSendsTheGoalAgainAndRunningWaits)
{
  ArmGraspTask task(1);
  task.status_.store(static_cast<int32_t>(TaskStatus::TASK_NEXTSTEP));
  velkaron_test::LogCapture log;
  ASSERT_TRUE(Step(task));
  EXPECT_EQ(1u, log.Count("ArmGraspTask should not reach TASK_NEXTSTEP"));
  EXPECT_EQ(TaskStatus::TASK_RUNNING, task.GetTaskStatus());
  ASSERT_TRUE(Step(task));
  ASSERT_TRUE(arm_->WaitForGoals(1));
  // A later task's goal, once accepted, reached the arm behind any goal the waiting step sent.
  ArmGraspTask marker(1);
  ASSERT_TRUE(Step(marker));
  ASSERT_TRUE(velkaron_test::WaitUntil([&marker] {return marker.GetGoalHandle() != nullptr;}));
  EXPECT_EQ(2u, arm_->Goals().size());
}

// ---- cancel and destruction ----

TEST_F(ArmGraspTest, CancelWithoutAGoalEndsAtOnce)
{
  arm_->Remove();
  ArmGraspTask task(1);
  EXPECT_TRUE(Cancel(task));
  EXPECT_EQ(TaskStatus::TASK_CANCEL, task.GetTaskStatus());
  EXPECT_EQ(0u, arm_->CancelRequestCount());
}

TEST_F(ArmGraspTest, CancelStopsTheGraspAndItsResultIsDropped)
{
  ArmGraspTask task(1);
  ASSERT_TRUE(Step(task));
  ASSERT_TRUE(velkaron_test::WaitUntil([&task] {return task.GetGoalHandle() != nullptr;}));
  EXPECT_TRUE(Cancel(task));
  EXPECT_EQ(1u, arm_->CancelRequestCount());
  EXPECT_EQ(nullptr, task.GetGoalHandle());
  // The task ends as cancelled once the grasp has ended (its canceled result came); that result
  // does not turn the cancel into TASK_OVER: the result of a later goal comes behind it.
  const auto goal = arm_->Handles()[0];
  ASSERT_TRUE(velkaron_test::WaitUntil([&goal] {return !goal->is_executing();}));
  arm_->ReportCanceledAll(ArmAction::Result());
  ASSERT_TRUE(velkaron_test::WaitUntil([&goal] {return !goal->is_active();}));
  ASSERT_TRUE(WaitForStatus(task, TaskStatus::TASK_CANCEL));
  arm_->SetScript(Ends(ArmServer::Outcome::kSucceed, 0));
  ArmGraspTask marker(1);
  ASSERT_TRUE(Step(marker));
  ASSERT_TRUE(WaitForStatus(marker, TaskStatus::TASK_OVER));
  EXPECT_EQ(TaskStatus::TASK_CANCEL, task.OwnStatus());
}

// The grasp succeeds just as it is cancelled: its result reaches the task before the arm's
// answer to the cancel. The waste is in the arm, so the grasp ends as done, not as cancelled.
TEST_F(ArmGraspTest, ASuccessThatComesWithTheCancelStands)
{
  ArmGraspTask task(1);
  // The task's waits for the arm's answers run on a clock that does not move: the cancel's
  // answer is waited for however long a loaded machine takes to bring it, instead of being
  // given up after the cancel's time-out of real time and asked again on the back-off.
  task.SetClock(std::make_shared<test_support::ManualClock>());
  ASSERT_TRUE(Step(task));
  ASSERT_TRUE(velkaron_test::WaitUntil([&task] {return task.GetGoalHandle() != nullptr;}));
  ArmServer::Script script = Ends(ArmServer::Outcome::kHold, 0);
  script.finish_before_cancel_answer = true;
  script.cancel_finish_outcome = ArmServer::Outcome::kSucceed;
  script.cancel_result.success = true;
  arm_->SetScript(script);
  Cancel(task);
  ASSERT_EQ(1u, arm_->CancelRequestCount());
  EXPECT_TRUE(WaitForStatus(task, TaskStatus::TASK_OVER))
    << "the grasp's success was lost, status " << static_cast<int>(task.OwnStatus());
}

// The arm's status tells that the grasp has ended before its result has come (status and result
// travel apart). A cancel meeting that status waits for the result, with the robot held; the
// result decides the end: the success stands instead of being lost to the cancel.
TEST_F(ArmGraspTest, AGraspWhoseStatusEndedBeforeItsResultCameEndsAsItsResultSays)
{
  ArmGraspTask task(1);
  ASSERT_TRUE(Step(task));
  ASSERT_TRUE(velkaron_test::WaitUntil([&task] {return task.GetGoalHandle() != nullptr;}));
  const auto handle = task.GetGoalHandle();
  // The arm's own word that the grasp executes comes first, so it cannot follow the end below.
  ASSERT_TRUE(velkaron_test::WaitUntil([&handle] {
      return handle->get_status() == action_msgs::msg::GoalStatus::STATUS_EXECUTING;
    }));
  velkaron_test::TopicInjector<action_msgs::msg::GoalStatusArray> status(node_,
    "/velkaronpro_action/arm_task/_action/status", rclcpp::QoS(1).reliable().transient_local());
  action_msgs::msg::GoalStatusArray ended;
  ended.status_list.resize(1);
  ended.status_list[0].goal_info.goal_id.uuid = handle->get_goal_id();
  ended.status_list[0].status = action_msgs::msg::GoalStatus::STATUS_SUCCEEDED;
  status.Publish(ended);
  ASSERT_TRUE(velkaron_test::WaitUntil([&handle] {
      return handle->get_status() == action_msgs::msg::GoalStatus::STATUS_SUCCEEDED;
    }));
  ArmServer::Script refuse = Ends(ArmServer::Outcome::kHold, 0);
  refuse.accept_cancel = false;  // the goal has ended
  arm_->SetScript(refuse);
  Cancel(task);
  EXPECT_EQ(TaskStatus::TASK_CANCELING, task.OwnStatus()) << "ended before its result came";
  EXPECT_EQ(0.0, robot_->effective_speed.load());
  ArmAction::Result success;
  success.success = true;
  arm_->SucceedAll(success);
  EXPECT_TRUE(WaitForStatus(task, TaskStatus::TASK_OVER))
    << "the grasp's success was lost, status " << static_cast<int>(task.OwnStatus());
  EXPECT_EQ(1.0, robot_->effective_speed.load());
}

// The arm does not answer the cancel: the grasp may still run, so the task stays its owner,
// cancelling with the robot held, until the grasp has ended.
TEST_F(ArmGraspTest, UnansweredCancelKeepsTheTaskUntilTheGraspEnds)
{
  ArmGraspTask task(1);
  ASSERT_TRUE(Step(task));
  ASSERT_TRUE(velkaron_test::WaitUntil([&task] {return task.GetGoalHandle() != nullptr;}));
  ArmServer::Script script;
  script.outcome = ArmServer::Outcome::kHold;
  script.withhold_cancel_response = true;
  arm_->SetScript(script);
  EXPECT_TRUE(PastArmTimeout(task, [&] {return arm_->WaitForCancelRequests(1);},
    [&] {return Cancel(task);}));
  EXPECT_EQ(TaskStatus::TASK_CANCELING, task.GetTaskStatus());
  EXPECT_EQ(0.0, robot_->effective_speed.load());
  arm_->ReleaseResponses();  // taken after all: the grasp ends canceled
  EXPECT_TRUE(WaitForStatus(task, TaskStatus::TASK_CANCEL));
  EXPECT_EQ(1.0, robot_->effective_speed.load());
  EXPECT_EQ(0, task.errornum_);
}

// The arm refuses every cancel and its grasp goes on: past the longest a result is waited for
// the task may end (the failed stop reported, the queue goes on), but the robot stays held and
// the grasp cancelled again for as long as it runs.
TEST_F(ArmGraspTest, AGraspTheArmWillNotStopKeepsTheRobotHeldPastItsResultLimit)
{
  velkaron_test::LogCapture log;
  auto clock = std::make_shared<test_support::ManualClock>();
  ArmGraspTask task(1);
  task.SetClock(clock);
  ASSERT_TRUE(Step(task));
  ASSERT_TRUE(velkaron_test::WaitUntil([&task] {return task.GetGoalHandle() != nullptr;}));
  ArmServer::Script refuse;
  refuse.outcome = ArmServer::Outcome::kHold;
  refuse.accept_cancel = false;
  arm_->SetScript(refuse);
  Cancel(task);
  ASSERT_EQ(TaskStatus::TASK_CANCELING, task.OwnStatus());
  const auto limit = task_center::kArmResultLimit + std::chrono::seconds(30);
  for (auto passed = std::chrono::seconds(0); passed < limit; passed += std::chrono::seconds(10)) {
    clock->Advance(std::chrono::seconds(10));
    Step(task);  // a cancel due is sent and its refusal waited for
  }
  EXPECT_GE(arm_->CancelRequestCount(), 10u);
  const auto goal = arm_->Handles().at(0);
  ASSERT_TRUE(goal->is_executing());  // the arm still grasps
  EXPECT_FALSE(task.IsAlive()) << "the task outlived the stop's bound";
  EXPECT_TRUE(velkaron_test::WaitUntil([&log] {
      return log.Count("ErrorCode: 100500242, the end of a goal being stopped did not come") == 1;
    }));
  EXPECT_EQ(0.0, robot_->effective_speed.load()) << "robot free while the arm still grasps";
  // The cancels go on after the task's end, on the longest back-off.
  const size_t cancels = arm_->CancelRequestCount();
  clock->Advance(task_center::kLastStopRetry);
  EXPECT_TRUE(arm_->WaitForCancelRequests(cancels + 1)) << "nobody cancels the grasp any more";
  EXPECT_EQ(0.0, robot_->effective_speed.load()) << "robot free while the arm still grasps";
  arm_->AbortAll(ArmAction::Result());
  EXPECT_TRUE(velkaron_test::WaitUntil([this] {return robot_->effective_speed.load() > 0.0;}))
    << "the robot stays held after the grasp has ended";
}

TEST_F(ArmGraspTest, DestructionCancelsAGraspStillUnderWay)
{
  auto task = std::make_unique<ArmGraspTask>(1);
  ASSERT_TRUE(Step(*task));
  ASSERT_TRUE(velkaron_test::WaitUntil([&task] {return task->GetGoalHandle() != nullptr;}));
  velkaron_test::LogCapture log;
  task.reset();
  EXPECT_EQ(1u, arm_->CancelRequestCount());
  EXPECT_EQ(1u, log.Count("~ArmGraspTask cancel the arm goal still running"));
}

TEST_F(ArmGraspTest, DestructionAfterTheResultSendsNoCancel)
{
  arm_->SetScript(Ends(ArmServer::Outcome::kSucceed, 0));
  auto task = std::make_unique<ArmGraspTask>(1);
  ASSERT_TRUE(Step(*task));
  ASSERT_TRUE(WaitForStatus(*task, TaskStatus::TASK_OVER));
  task.reset();
  // A later task's cancel, once answered, reached the arm behind any cancel of the destructor.
  ArmServer::Script hold;
  hold.outcome = ArmServer::Outcome::kHold;
  arm_->SetScript(hold);
  ArmGraspTask marker(1);
  ASSERT_TRUE(Step(marker));
  ASSERT_TRUE(velkaron_test::WaitUntil([&marker] {return marker.GetGoalHandle() != nullptr;}));
  ASSERT_TRUE(Cancel(marker));
  EXPECT_EQ(1u, arm_->CancelRequestCount());
}

}  // namespace
}  // namespace patrol_tasks_test
