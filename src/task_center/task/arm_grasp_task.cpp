#include "task_center/task/arm_grasp_task.h"

#include <algorithm>
#include <ctime>
#include <mutex>
#include <string>
#include <utility>

#include <rclcpp/rclcpp.hpp>

#include "common_util/async_action.h"
#include "task_center/task/action_goal_link.h"
#include "task_center/client_manager.h"
#include "task_center/error_report.h"
#include "task_center/robot_state.h"
#include "task_center/task/task_params.h"
#include "task_center/task_center.h"
#include "task_center/task_center_holders.h"

namespace task_center
{

namespace
{

using ArmClient = rclcpp_action::Client<velkaron_protocol::action::ArmTaskDecision>;

std::shared_ptr<ArmClient> ArmClientOrNull()
{
  const std::shared_ptr<ClientManager> clients = g_client_manager.Get();
  return clients ? clients->arm_task_action_client_ : nullptr;
}

std::string ArmTaskName()
{
  return "Arm_Grasp_Task_" + std::to_string(static_cast<int32_t>(std::time(nullptr)));
}

// The arm's goal: the same values for every waste.
velkaron_protocol::action::ArmTaskDecision::Goal GraspGoal()
{
  velkaron_protocol::action::ArmTaskDecision::Goal goal;
  goal.task_type = 1;
  goal.task_mode = 1;
  goal.aux_value = 0.0;
  goal.target_pose.orientation.w = 1.0;
  goal.grasp_pose.orientation.w = 1.0;
  goal.place_pose.orientation.w = 1.0;
  goal.aux_value_1 = 0.0;
  goal.aux_value_2 = 0.0;
  goal.aux_value_3 = 0.0;
  return goal;
}

}  // namespace

// What the arm's callbacks hold instead of the task: they keep the answers for its step.
struct ArmGraspTask::GoalLink
  : ActionGoalLink<velkaron_protocol::action::ArmTaskDecision, ArmGraspTask>
{
};

ArmGraspTask::ArmGraspTask(int32_t waste_id)
: SingleTask(kModel, kCmd, TaskPriority::CLEANING, kKind, ArmTaskName()),
  goal_(GraspGoal()),
  waste_id_(waste_id),
  arm_exception_codes_(ParamOr(&ParamManager::exception_code_array,
    std::vector<int32_t>{1, 2, 3})),
  link_(std::make_shared<GoalLink>())
{
  link_->task = this;
  link_->BoundStop(kArmResultLimit);  // a grasp being stopped is waited for as long as its result
}

ArmGraspTask::~ArmGraspTask()
{
  link_->Detach();
  // A grasp still under way would go on with nobody waiting for it: stop the arm.
  const GoalHandle::SharedPtr handle = GetGoalHandle();
  if (handle) {
    RCLCPP_INFO(TaskCenterLogger(), "~ArmGraspTask cancel the arm goal still running");
    CancelGoal();
    SetGoalHandle(nullptr);
  }
  // A grasp that may still run is stopped by the link once the task has gone.
  link_->LetGoOfRunningGoal();
}

const void * ArmGraspTask::ArmFaultSpeedOwner()
{
  static const char owner = 0;
  return &owner;
}

ArmGraspTask::GoalHandle::SharedPtr ArmGraspTask::GetGoalHandle() const
{
  return link_->Handle();
}

void ArmGraspTask::SetGoalHandle(GoalHandle::SharedPtr goal_handle)
{
  link_->SetHandle(std::move(goal_handle));
}

bool ArmGraspTask::CancelGoal()
{
  // The result stays the task's: a success that comes before the cancel takes effect counts.
  return link_->CancelGoal(TaskCenterInstance(), ArmClientOrNull(), false, kArmCancelTimeoutMs,
           *clock_, task_id_, QueuedResultCallback<ArmTaskDecision>(link_));
}

bool ArmGraspTask::StopGrasp()
{
  if (!link_->StillRunning(clock_->Now())) {
    return true;
  }
  if (!link_->CancelDue(clock_->Now()) || !CancelGoal()) {
    return false;
  }
  SetGoalHandle(nullptr);
  // A cancel taken stops the grasp; it has stopped once its end has come.
  return !link_->StillRunning(clock_->Now());
}

bool ArmGraspTask::LetGo(TaskStatus then)
{
  return release_.LetGo(then, task_id_, [this] {return StopGrasp();},
           [this](TaskStatus status) {EndStop(status);});
}

void ArmGraspTask::SetTaskStatus(TaskStatus status)
{
  // The one way to an end: never while the grasp may still run.
  release_.SetStatus(status, task_id_, [this] {return StopGrasp();},
    [this](TaskStatus now) {SingleTask::SetTaskStatus(now);});
}

void ArmGraspTask::EndStop(TaskStatus then)
{
  // An ended grasp keeps its end: neither a late cancel nor a preemption rewrites it.
  if (!IsAlive()) {
    return;
  }
  const auto taken = link_->Take();
  if (!link_->CancelAsked()) {
    // The grasp had ended before anyone stopped it: its answers count as they came, a failure
    // as a failure, a cancel someone else sent as a cancel not asked for.
    TakeInAnswers(taken);
    if (!IsAlive()) {
      return;
    }
  } else {
    // A grasp that succeeded before its cancel took effect has the waste: its success stands.
    // Anything else the stopped grasp answered no longer counts.
    for (const auto & result : taken.results) {
      if (result.code == rclcpp_action::ResultCode::SUCCEEDED) {
        ResultCallback(result);
        return;
      }
    }
  }
  TakeStatus(then);
}

void ArmGraspTask::TakeInAnswers(
  const ActionGoalLink<ArmTaskDecision, ArmGraspTask>::Answers & taken)
{
  if (taken.rejected) {
    RCLCPP_INFO(TaskCenterLogger(), "Goal was rejected by server");
    // No result follows a refused goal.
    FailGoal("ArmGraspTask goal rejected.");
    return;
  }
  for (const auto & result : taken.results) {
    ResultCallback(result);
  }
  EndOnResultsNotOwned(*this, taken, [this] {SetGoalHandle(nullptr);});
}

void ArmGraspTask::TakeStatus(TaskStatus status)
{
  release_.TakeStatus(status, [this](TaskStatus now) {SetTaskStatus(now);});
}

bool ArmGraspTask::IsRunning()
{
  return SingleTask::IsRunning() && !link_->StepDue(clock_->Now(), kArmResultLimit);
}

bool ArmGraspTask::ApplyArmAnswers()
{
  const bool stopped = release_.KeepStopping([this] {return StopGrasp();},
      [this](TaskStatus then) {EndStop(then);});
  if (!stopped) {
    return true;  // the grasp is being stopped
  }
  const auto taken = link_->Take();
  if (!IsAlive()) {
    return OwnStatus() != TaskStatus::TASK_ERROR;  // an end applied stays
  }
  TakeInAnswers(taken);
  if (OwnStatus() == TaskStatus::TASK_ERROR) {
    return false;
  }
  if (OwnStatus() == TaskStatus::TASK_RUNNING &&
    link_->ResultOverdue(clock_->Now(), kArmResultLimit))
  {
    // The grasp, still running for all we know, is cancelled before the task ends.
    return FailGoal("ArmGraspTask got no result in time.");
  }
  return OwnStatus() != TaskStatus::TASK_ERROR;
}

bool ArmGraspTask::DoTask()
{
  const TaskStatus before = GetTaskStatus();
  const bool stopping = release_.Pending();
  const bool fine = ApplyArmAnswers();
  if (stopping) {
    return fine;  // the grasp was being stopped; its end is the task's end
  }
  if (GetTaskStatus() != before) {
    return fine;  // the arm's answer ended the grasp
  }
  switch (before) {
    case TaskStatus::TASK_RUNNING:
      return true;
    case TaskStatus::TASK_IDLE:
      return SendGraspRequest();
    case TaskStatus::TASK_NEXTSTEP:
      RCLCPP_INFO(TaskCenterLogger(), "ArmGraspTask should not reach TASK_NEXTSTEP");
      return SendGraspRequest();
    default:
      RCLCPP_INFO(TaskCenterLogger(), "ArmGraspTask reach to uncertain state");
      return false;
  }
}

bool ArmGraspTask::FailGoal(const char * reason)
{
  errornum_ = 10004;
  errormsg_ = reason;
  RCLCPP_INFO(TaskCenterLogger(), "ArmGraspTask ends: %s", reason);
  SetTaskStatus(TaskStatus::TASK_ERROR);
  return false;
}

bool ArmGraspTask::SendGraspRequest()
{
  PublishTaskEvent(50002);
  RCLCPP_INFO(TaskCenterLogger(), "ArmGraspTask begin to send request.");
  link_->ExpectNewGoal(clock_);
  const std::shared_ptr<ArmClient> client = ArmClientOrNull();
  const ArmClient::SendGoalOptions options = QueuedGoalOptions(link_, client);
  // A grasp the arm accepts after a send given up is nobody's: the link stops it.
  if (!link_->SendGoal(TaskCenterInstance(), client, goal_, options, kArmGoalTimeoutMs, *clock_)) {
    errornum_ = 10004;
    errormsg_ = "Send ArmGraspTask goal failed.";
    RCLCPP_INFO(TaskCenterLogger(), "ArmGraspTask::DoTask client.call failed");
    SetTaskStatus(TaskStatus::TASK_ERROR);
    return false;
  }
  RCLCPP_INFO(TaskCenterLogger(), "ArmGraspTask::DoTask client.call success");
  // The arm's answers that came meanwhile are kept for the next step, which applies them.
  SetTaskStatus(TaskStatus::TASK_RUNNING);
  return true;
}

void ArmGraspTask::ResultCallback(const WrappedResult & result)
{
  SetGoalHandle(nullptr);
  switch (result.code) {
    case rclcpp_action::ResultCode::CANCELED:
      RCLCPP_INFO(TaskCenterLogger(), "ArmGraspTask action result receive cancel.");
      SetTaskStatus(TaskStatus::TASK_OVER);
      return;
    case rclcpp_action::ResultCode::ABORTED:
      RCLCPP_INFO(TaskCenterLogger(), "ArmGraspTask action result receive abort, task_status:%d",
        static_cast<int>(GetTaskStatus()));
      PublishTaskEvent(10010);
      SetTaskStatus(TaskStatus::TASK_ERROR);
      return;
    case rclcpp_action::ResultCode::SUCCEEDED:
      break;
    default:
      return;  // no outcome: ended by the goal link
  }
  RCLCPP_INFO(TaskCenterLogger(), "ArmGraspTask action result receive success, task_status:%d",
    static_cast<int>(GetTaskStatus()));
  PublishTaskEvent(50003);
  const int32_t arm_code = result.result ? result.result->error_code : 0;
  const bool fault = std::find(arm_exception_codes_.begin(), arm_exception_codes_.end(),
      arm_code) != arm_exception_codes_.end();
  if (fault) {
    RCLCPP_INFO(TaskCenterLogger(), "机械臂出现异常，设置底盘速度为零，暂时请重启主控");
    // Held, not merely set: no other task may move the robot while the arm is faulty.
    GetRobotState()->HoldRobotSpeed(ArmFaultSpeedOwner(), 0.0);
    SetTaskStatus(TaskStatus::TASK_ERROR);
    return;
  }
  // The arm works again: a stop an earlier fault left is lifted.
  GetRobotState()->ReleaseRobotSpeed(ArmFaultSpeedOwner());
  SetTaskStatus(TaskStatus::TASK_OVER);
}

bool ArmGraspTask::DoCancel()
{
  RCLCPP_INFO(TaskCenterLogger(), "ArmGraspTask DoCancel");
  // A cancel the arm refuses goes on in the task's steps, with the robot held.
  LetGo(TaskStatus::TASK_CANCEL);
  return true;
}

bool ArmGraspTask::DoPreempt()
{
  RCLCPP_INFO(TaskCenterLogger(), "ArmGraspTask DoPreempt");
  if (!IsAlive()) {
    return false;
  }
  LetGo(TaskStatus::TASK_ROBED);
  return true;
}

}  // namespace task_center
