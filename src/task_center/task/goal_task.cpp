/*
 * Closes a task whose goal ended with an unknown result, by a cancel the task did not ask for, or
 * because the process ends. The event is logged or reported in each case, but the status changes
 * only while the task is alive, so an end already reached is kept.
 */
#include "task_center/task/goal_task.h"

#include "task_center/error_report.h"

namespace task_center
{

void EndOnUnknownResult(TaskInterface & task, int code)
{
  ReportError(kErrorGoalUnknownResult, "%s goal ended with unknown result code %d",
    task.task_id_.c_str(), code);
  if (task.IsAlive()) {
    // Number and text go in before the status, so they are in place when the task turns to
    // TASK_ERROR.
    task.errornum_ = 10004;
    task.errormsg_ = "Goal ended with an unknown result.";
    task.SetTaskStatus(TaskStatus::TASK_ERROR);
  }
}

void EndOnCancelNotAsked(TaskInterface & task)
{
  ReportError(kErrorGoalCancelNotAsked, "%s goal was cancelled, not by the task",
    task.task_id_.c_str());
  if (task.IsAlive()) {
    task.errornum_ = 10004;
    task.errormsg_ = "Goal cancelled by someone else.";
    task.SetTaskStatus(TaskStatus::TASK_ERROR);
  }
}

void EndOnProcessEnd(TaskInterface & task)
{
  RCLCPP_INFO(TaskCenterLogger(), "%s goal cancelled on acceptance, the process ends",
    task.task_id_.c_str());
  if (task.IsAlive()) {
    task.SetTaskStatus(TaskStatus::TASK_CANCEL);
  }
}

}  // namespace task_center
