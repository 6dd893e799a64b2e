#include "task_center/task/goal_release.h"

#include "task_center/error_report.h"

namespace task_center
{

void GoalRelease::HoldRobot(const std::string & who)
{
  hold_.Set(0.0);
  // A failed stop is reported where its cancel failed: here the goal may only be winding down.
  RCLCPP_INFO(TaskCenterLogger(), "%s holds the robot until its goal has stopped", who.c_str());
}

void GoalRelease::Ask(TaskStatus status)
{
  if (!then_) {
    return;
  }
  const bool end = !IsAliveStatus(status);
  const bool asked_end = !IsAliveStatus(*then_);
  if (status == TaskStatus::TASK_CANCELING || (end && !asked_end) ||
    (status == TaskStatus::TASK_ROBED && !asked_end))
  {
    then_ = status;
  }
}

TaskStatus GoalRelease::End()
{
  const TaskStatus then = Then();
  then_.reset();
  hold_.Release();
  return then;
}

}  // namespace task_center
