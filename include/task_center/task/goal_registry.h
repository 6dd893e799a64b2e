#ifndef TASK_CENTER_TASK_GOAL_REGISTRY_H
#define TASK_CENTER_TASK_GOAL_REGISTRY_H

#include <cstddef>
#include <memory>
#include <mutex>
#include <unordered_set>

namespace task_center
{

class GoalRegistry;

// A goal link of the process, listed in the registry of the process's keeper of goals
// (g_goal_keeper) while it lives, so that a goal in flight can be cancelled when the process is
// told to end (CancelGoalsInFlight); the goals nobody owns any more are the keeper's own.
class GoalInFlight
{
public:
  GoalInFlight() = default;
  virtual ~GoalInFlight();
  GoalInFlight(const GoalInFlight &) = delete;
  GoalInFlight & operator=(const GoalInFlight &) = delete;

  // Sends a cancel of the goal held, if any, without waiting for the answer.
  virtual void CancelWithoutWaiting() = 0;

protected:
  // Joins the registry of the process's keeper; the derived constructor calls it once its
  // members are there, so that a cancel on the way out never meets a link half built. A link
  // made while the process has no keeper is listed nowhere.
  void Enter();
  // Leaves the registry it joined; the derived destructor calls it before its members go.
  void Leave();

private:
  // The registry joined; shared with the keeper, so that a link may outlive the keeper.
  std::shared_ptr<GoalRegistry> registry_;
};

// The goal links of one keeper of goals (the process's): each joins when it is made and leaves
// when it goes.
class GoalRegistry
{
public:
  void Add(GoalInFlight * link);
  void Remove(GoalInFlight * link);
  // Sends a cancel of the goal of every link listed, without waiting. Returns how many links it
  // went through.
  size_t CancelAllWithoutWaiting();

private:
  std::mutex mutex_;
  std::unordered_set<GoalInFlight *> links_;
};

// Sends a cancel of every goal in flight in the process, those of its links and those nobody
// owns any more; waits for no answer. Returns how many links it went through (none when the
// process has no keeper of goals).
size_t CancelGoalsInFlight();

// On the way out of the process, or of the task center: the robot is held at speed 0 and every
// goal in flight is cancelled, without waiting for any answer. From then on a goal accepted is
// nobody's: it is cancelled as soon as it is accepted (ProcessEnding). `why` opens the line.
void StopAllMotion(const char * why = "process ends");

// The process has begun to end (StopAllMotion) on the robot state in use: no new goal may
// drive the robot.
bool ProcessEnding();

}  // namespace task_center

#endif  // TASK_CENTER_TASK_GOAL_REGISTRY_H
