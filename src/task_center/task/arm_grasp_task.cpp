#include "task_center/task/arm_grasp_task.h"

#include <algorithm>
#include <ctime>
#include <mutex>
#include <string>
#include <utility>

#include <rclcpp/rclcpp.hpp>

#include "common_util/async_action.h"
#include "task_center/task/goal_task_impl.h"
#include "task_center/client_manager.h"
#include "task_center/error_report.h"
#include "task_center/robot_state.h"
#include "task_center/task/task_params.h"
#include "task_center/task_center.h"
#include "task_center/task_center_holders.h"

namespace task_center
{

template class GoalTask<velkaron_protocol::action::ArmTaskDecision>;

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

ArmGraspTask::ArmGraspTask(int32_t waste_id)
: GoalTask(kModel, kCmd, TaskPriority::CLEANING, kKind, ArmTaskName(),
    GoalPolicy{false, true, true, kArmCancelTimeoutMs,
      "~ArmGraspTask cancel the arm goal still running", "ArmGraspTask"}),
  goal_(GraspGoal()),
  waste_id_(waste_id),
  arm_exception_codes_(ParamOr(&ParamManager::exception_code_array))
{
  BoundResultWait(kArmResultLimit);
}

ArmGraspTask::~ArmGraspTask()
{
  DetachGoalCallbacks();
}

const void * ArmGraspTask::ArmFaultSpeedOwner()
{
  static const char owner = 0;
  return &owner;
}

std::shared_ptr<ArmGraspTask::Client> ArmGraspTask::GoalClient() const
{
  return ArmClientOrNull();
}

void ArmGraspTask::TakeRejection()
{
  if (IsAlive()) {
    RCLCPP_INFO(TaskCenterLogger(), "Goal was rejected by server");
    FailGoal("ArmGraspTask goal rejected.");
  }
}

void ArmGraspTask::TakeResult(const WrappedResult & result)
{
  // An ended grasp keeps its end: a result applied after it changes nothing.
  if (IsAlive()) {
    ResultCallback(result);
  }
}

void ArmGraspTask::OnResultOverdue()
{
  if (OwnStatus() == TaskStatus::TASK_RUNNING) {
    // The grasp, still running for all we know, is cancelled before the task ends.
    FailGoal("ArmGraspTask got no result in time.");
  }
}

bool ArmGraspTask::DoTask()
{
  const TaskStatus before = GetTaskStatus();
  const bool stopping = Stopping();
  const bool stopped = ApplyGoalAnswers() || !Stopping();
  // An error this step decided on fails it, also while the grasp is being stopped for it.
  const bool fine = OwnStatus() != TaskStatus::TASK_ERROR && (stopping || !EndUnderWay());
  if (stopping || !stopped) {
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
  if (!SendGoal(goal_, kArmGoalTimeoutMs)) {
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

}  // namespace task_center
