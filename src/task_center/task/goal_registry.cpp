/*
 * Links each goal in flight to the keeper's registry, so that one call can cancel them all. Enter
 * adds a link and Leave or the destructor removes it, both under the registry's mutex.
 * StopAllMotion marks the process as ending, holds the robot, and then cancels the linked goals
 * and those the keeper has taken over.
 */
#include "task_center/task/goal_registry.h"

#include <memory>
#include <mutex>

#include "task_center/error_report.h"
#include "task_center/robot_state.h"
#include "task_center/task/goal_keeper.h"
#include "task_center/task_center_holders.h"

namespace task_center
{

void GoalInFlight::Enter()
{
  if (const std::shared_ptr<GoalKeeper> keeper = g_goal_keeper.Get()) {
    registry_ = keeper->Registry();
    registry_->Add(this);
  }
}

GoalInFlight::~GoalInFlight()
{
  Leave();
}

void GoalInFlight::Leave()
{
  // Moving the pointer out leaves the member null, so the destructor's Leave after an explicit one
  // does nothing.
  if (const std::shared_ptr<GoalRegistry> registry = std::move(registry_)) {
    registry->Remove(this);
  }
}

void GoalRegistry::Add(GoalInFlight * link)
{
  std::lock_guard<std::mutex> lock(mutex_);
  links_.insert(link);
}

void GoalRegistry::Remove(GoalInFlight * link)
{
  std::lock_guard<std::mutex> lock(mutex_);
  links_.erase(link);
}

size_t GoalRegistry::CancelAllWithoutWaiting()
{
  std::lock_guard<std::mutex> lock(mutex_);
  // The lock stays held for the whole loop, so no link can be removed while it is being cancelled.
  // CancelWithoutWaiting must therefore not come back to Add or Remove.
  for (GoalInFlight * link : links_) {
    link->CancelWithoutWaiting();
  }
  return links_.size();
}

size_t CancelGoalsInFlight()
{
  const std::shared_ptr<GoalKeeper> keeper = g_goal_keeper.Get();
  if (!keeper) {
    return 0;
  }
  const size_t links = keeper->Registry()->CancelAllWithoutWaiting();
  // Outside the links' lock: a cancel sent never waits for a goal being handed over.
  keeper->CancelAllWithoutWaiting();
  return links;
}

void StopAllMotion(const char * why)
{
  RCLCPP_WARN(TaskCenterLogger(), "%s: robot held, goals in flight cancelled", why);
  // Only its address matters: it names the same owner of the hold on every call.
  static const char exit_owner = 0;
  const std::shared_ptr<RobotState> robot = GetRobotState();
  // Marked first: a goal accepted from now on is cancelled as soon as it is accepted.
  robot->MarkProcessEnding();
  robot->HoldRobotSpeed(&exit_owner, 0.0);
  CancelGoalsInFlight();
}

bool ProcessEnding()
{
  return GetRobotState()->ProcessEnding();
}

}  // namespace task_center
