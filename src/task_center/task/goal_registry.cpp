#include "task_center/task/goal_registry.h"

#include <memory>
#include <mutex>
#include <unordered_set>

#include "task_center/error_report.h"
#include "task_center/robot_state.h"
#include "task_center/task/goal_keeper.h"
#include "task_center/task_center_holders.h"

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
  size_t links = 0;
  {
    std::lock_guard<std::mutex> lock(goals.mutex);
    for (GoalInFlight * link : goals.links) {
      link->CancelWithoutWaiting();
    }
    links = goals.links.size();
  }
  // Outside the links' lock: a cancel sent never waits for a goal being handed over.
  if (const std::shared_ptr<GoalKeeper> keeper = g_goal_keeper.Get()) {
    keeper->CancelAllWithoutWaiting();
  }
  return links;
}

void StopAllMotion(const char * why)
{
  RCLCPP_WARN(TaskCenterLogger(), "%s: robot held, goals in flight cancelled", why);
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
