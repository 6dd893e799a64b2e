#include "task_center/task/action_goal_link.h"

#include <mutex>
#include <unordered_set>

#include "task_center/error_report.h"

namespace task_center
{

namespace
{

struct GoalsInFlight
{
  std::mutex mutex;
  std::unordered_set<GoalInFlight *> links;
};

// Never destroyed: a link may go while the process exits.
GoalsInFlight & Goals()
{
  static auto * const goals = new GoalsInFlight();
  return *goals;
}

}  // namespace

void EndOnUnknownResult(TaskInterface & task, int code)
{
  ReportError(kErrorGoalUnknownResult, "%s goal ended with unknown result code %d",
    task.task_id_.c_str(), code);
  if (task.IsAlive()) {
    task.errornum_ = 10004;
    task.errormsg_ = "Goal ended with an unknown result.";
    task.SetTaskStatus(TaskStatus::TASK_ERROR);
  }
}

void GoalInFlight::Enter()
{
  GoalsInFlight & goals = Goals();
  std::lock_guard<std::mutex> lock(goals.mutex);
  goals.links.insert(this);
  listed_ = true;
}

GoalInFlight::~GoalInFlight()
{
  Leave();
}

void GoalInFlight::Leave()
{
  GoalsInFlight & goals = Goals();
  std::lock_guard<std::mutex> lock(goals.mutex);
  if (listed_) {
    goals.links.erase(this);
    listed_ = false;
  }
}

size_t CancelGoalsInFlight()
{
  GoalsInFlight & goals = Goals();
  std::lock_guard<std::mutex> lock(goals.mutex);
  for (GoalInFlight * link : goals.links) {
    link->CancelWithoutWaiting();
  }
  return goals.links.size();
}

void StopAllMotion()
{
  RCLCPP_WARN(TaskCenterLogger(), "process ends: robot held, goals in flight cancelled");
  static const char exit_owner = 0;
  GetRobotState()->HoldRobotSpeed(&exit_owner, 0.0);
  CancelGoalsInFlight();
}

void GoalRelease::HoldRobot(const std::string & who)
{
  hold_.Set(0.0);
  ReportError(kErrorGoalNotStopped,
    "%s could not stop its goal: the robot is held and the goal cancelled again", who.c_str());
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
