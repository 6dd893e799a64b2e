#ifndef TASK_CENTER_TASK_GOAL_RELEASE_H
#define TASK_CENTER_TASK_GOAL_RELEASE_H

#include <optional>
#include <string>

#include "task_center/robot_state.h"
#include "task_center/task/task_interface.h"

namespace task_center
{

// What a task that sends goals keeps while it lets go of them: a task that ends, is cancelled or
// is preempted stops what it started first, and takes its new status only once nothing of it
// runs any more. While a stop is under way the task holds the robot at speed 0 in its own name
// and keeps the status it is to take; the task's own step tries the stop again.
class GoalRelease
{
public:
  bool Pending() const {return then_.has_value();}
  // The status to take once the stop is over.
  TaskStatus Then() const {return then_.value_or(TaskStatus::TASK_CANCELING);}
  // What the stop under way (or the last) began for, whatever was asked since: a preemption's
  // keeps the goal's result for the task.
  TaskStatus BeganFor() const {return began_for_;}
  // The stop under way is still for a preemption: a cancel asked now replaces it (Ask).
  bool ForPreemption() const {return then_ == TaskStatus::TASK_ROBED;}

  // The task `who` lets go for `then`: `stop` tries once to stop what it started (true once
  // nothing runs); `set` writes the task's own status: `then` now, or TASK_CANCELING while the
  // stop goes on. True when the task took `then` at once.
  template <typename Stop, typename Set>
  bool LetGo(TaskStatus then, const std::string & who, Stop && stop, Set && set)
  {
    if (Pending()) {
      Ask(then);
      return false;
    }
    Begin(then);  // before the try, which asks what the stop is for
    if (stop()) {
      set(End());
      return true;
    }
    HoldRobot(who);
    set(TaskStatus::TASK_CANCELING);
    return false;
  }

  // At the start of the task's step: a stop under way is tried again; once it is over the task
  // takes the status it was to take. False while the stop goes on.
  template <typename Stop, typename Set>
  bool KeepStopping(Stop && stop, Set && set)
  {
    if (!Pending()) {
      return true;
    }
    if (!stop()) {
      return false;
    }
    set(End());
    return true;
  }

  // The task's SetTaskStatus, `write` being its base's: an end, or any status while a stop is
  // under way, lets go first (LetGo); any other, and the status a stop has decided on
  // (TakeStatus), is written at once. An end the task sets while a stop is under way replaces
  // the one the stop was for. Whatever overrides the task's SetTaskStatus sees the status once,
  // as asked.
  template <typename Stop, typename Write>
  void SetStatus(TaskStatus status, const std::string & who, Stop && stop, Write && write)
  {
    if (taking_ || (!Pending() && IsAliveStatus(status))) {
      write(status);
      return;
    }
    if (Pending() && !IsAliveStatus(status)) {
      // The task's own last word on its end holds, as it would had the end been written at once.
      then_ = status;
      return;
    }
    LetGo(status, who, stop, write);
  }
  // Writes the status a stop decided on through `set`, the task's own SetTaskStatus, so that
  // whatever overrides it sees the change.
  template <typename Set>
  void TakeStatus(TaskStatus status, Set && set)
  {
    taking_ = true;
    set(status);
    taking_ = false;
  }

  // A stop for `then` begins; nothing is held yet.
  void Begin(TaskStatus then)
  {
    then_ = then;
    began_for_ = then;
  }
  // The first try did not stop everything (a cancel taken waits for the goal's end): the robot
  // is held at 0 until End; `who` is the task's id.
  void HoldRobot(const std::string & who);
  // A status asked for while the stop is under way: an end replaces a preemption; the task's
  // own winding down (TASK_CANCELING) takes over whatever was asked before it, as its own step
  // decides the end once the goal has stopped; any other status waits for nothing and is
  // dropped.
  void Ask(TaskStatus status);
  // The stop is over: the robot is let go; returns the status to take.
  TaskStatus End();

private:
  std::optional<TaskStatus> then_;
  TaskStatus began_for_ = TaskStatus::TASK_IDLE;
  RobotSpeedHold hold_;
  bool taking_ = false;
};

}  // namespace task_center

#endif  // TASK_CENTER_TASK_GOAL_RELEASE_H
