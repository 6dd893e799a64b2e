#include "task_center/task/single_task.h"

#include <utility>

#include <rclcpp/rclcpp.hpp>

#include "robot/task_center.pb.h"
#include "task_center/error_report.h"

namespace task_center
{

SingleTask::SingleTask(
  int32_t model, int32_t cmd, int32_t priority, const int32_t & kind, std::string id)
: TaskInterface(model, cmd, priority, kind, std::move(id))
{
}

bool SingleTask::DoCancel()
{
  RCLCPP_INFO(TaskCenterLogger(), "SingleTask::DoCancel");
  SetTaskStatus(TaskStatus::TASK_CANCEL);
  return true;
}

bool SingleTask::DoPause()
{
  RCLCPP_INFO(TaskCenterLogger(), "SingleTask::DoPause");
  // Even an ended task: the recovery restores exactly the status it saved.
  saved_status_ = static_cast<int32_t>(GetTaskStatus());
  SetTaskStatus(TaskStatus::TASK_PAUSE);
  return true;
}

bool SingleTask::DoRecover()
{
  if (GetTaskStatus() != TaskStatus::TASK_PAUSE) {
    return true;
  }
  RCLCPP_INFO(TaskCenterLogger(), "SingleTask::DoRecover");
  SetTaskStatus(static_cast<TaskStatus>(saved_status_));
  saved_status_ = -1;
  return true;
}

bool SingleTask::DoPreempt()
{
  RCLCPP_INFO(TaskCenterLogger(), "SingleTask::DoPreempt");
  // An ended task is not brought back as robbed: the scheduler removes it at its step.
  if (!CanOperate() || !IsAlive()) {
    return false;
  }
  SetTaskStatus(TaskStatus::TASK_ROBED);
  return true;
}

bool SingleTask::BeforeRemove()
{
  RCLCPP_INFO(TaskCenterLogger(), "SingleTask::BeforeRemove");
  return true;
}

void SingleTask::FillFsmStatus(velkaron_protocol::msg::TaskCenterFsmStatus & status)
{
  status.sub_status = task_center::FSM_SUB_STATUS_IGNORE;
}

}  // namespace task_center
