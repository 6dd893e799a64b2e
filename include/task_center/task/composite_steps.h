#ifndef TASK_CENTER_TASK_COMPOSITE_STEPS_H
#define TASK_CENTER_TASK_COMPOSITE_STEPS_H

#include <functional>
#include <memory>

#include "task_center/task/task_interface.h"

namespace task_center
{

// A base-station lease's release callback that cancels `task`. It runs on the lease client's
// keep-alive thread, which may already hold the task-center mutex: the mutex is taken only when
// this thread does not hold it.
std::function<bool()> CancelOnLeaseLoss(TaskInterface * task);

// The rest at the waiting point of a docking point the robot holds for it; null when no docking
// point is known ("find docking point failed." reported) or the rest could not be made.
std::shared_ptr<TaskInterface> MakeWaitPointRest();

}  // namespace task_center

#endif  // TASK_CENTER_TASK_COMPOSITE_STEPS_H
