#ifndef TASK_CENTER_TASK_GOAL_REGISTRY_H
#define TASK_CENTER_TASK_GOAL_REGISTRY_H

#include <cstddef>

namespace task_center
{

// Every goal link of the process, so that a goal in flight can be cancelled when the process is
// told to end (CancelGoalsInFlight); the goals nobody owns any more are the keeper's
// (GoalKeeper).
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
  // Joins the process's list; the derived constructor calls it once its members are there, so
  // that a cancel on the way out never meets a link half built.
  void Enter();
  // Leaves the process's list; the derived destructor calls it before its members go.
  void Leave();

private:
  bool listed_ = false;
};

// Sends a cancel of every goal in flight in the process, those of its links and those nobody
// owns any more; waits for no answer. Returns how many links it went through.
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
