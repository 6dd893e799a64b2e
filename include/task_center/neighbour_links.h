#ifndef TASK_CENTER_NEIGHBOUR_LINKS_H
#define TASK_CENTER_NEIGHBOUR_LINKS_H

#include <functional>

namespace task_center
{

class TaskInterface;

// What the task center asks of services that are built and started beside it (the robot
// monitor is reached through the robot state, task_center/robot_state.h). Each link is set
// once at start-up by the component that serves it; an empty link answers the default given.
struct NeighbourLinks
{
  // The base-station lease client holds a lease or a registered handle; false.
  std::function<bool()> base_station_in_use;
  // The waste-handling trigger for the current task, run by the scheduler with the task-center
  // mutex held; true when the cleaning composite defers waste handling. Empty: nothing runs.
  std::function<bool(TaskInterface *)> waste_step;
  // Forgets the detected wastes waiting to be handled, under the waste manager's own mutex
  // (taken after the task-center mutex). Empty: nothing is forgotten.
  std::function<void()> clear_waiting_wastes;
};

// The process's links; written at start-up before the nodes run, then only read.
NeighbourLinks & GetNeighbourLinks();

// The link calls with their defaults.
bool BaseStationInUse();
void ClearWaitingWastes();

}  // namespace task_center

#endif  // TASK_CENTER_NEIGHBOUR_LINKS_H
