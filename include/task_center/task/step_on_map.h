#ifndef TASK_CENTER_TASK_STEP_ON_MAP_H
#define TASK_CENTER_TASK_STEP_ON_MAP_H

#include <functional>
#include <memory>
#include <string>

#include "task_center/task/task_interface.h"

namespace task_center
{

constexpr int kErrorNoElevatorRide = 100500176;

// What a composite task runs next for a step that lies on `step_map`: the step itself (made by
// `make_step`) when the robot is on that map; otherwise an elevator ride from the current map to
// it, after which the composite asks again and gets the step. Null when neither can be made
// (an unknown map on either side; the reason is reported). Runs under the task-center mutex,
// like UpdateSubTask.
std::shared_ptr<TaskInterface> NextStepOnMap(
  const std::string & step_map, const std::function<std::shared_ptr<TaskInterface>()> & make_step);

// The elevator ride a task takes from `current_map` to a step on `step_map`; null when no ride
// can reach it (StepMapRefusal; the reason is reported).
std::shared_ptr<TaskInterface> MakeRideToMap(
  const std::string & current_map, const std::string & step_map);

// Why a job's step on `step_map` could never be started for a robot on `current_map`: no ride
// joins an unknown map to another, and a ride goes only to a map this robot holds (as a ride
// request's target must). Empty when it can; checked before the job is queued.
std::string StepMapRefusal(const std::string & step_map, const std::string & current_map);

// Why a request's step on `step_map` (a station's, a docking point's) could never be started from
// the robot's current map (StepMapRefusal: the robot on no map, or the step's map not held). Empty
// when it can; checked when the request is answered, before anything is recorded or queued.
std::string UnheldStepMapRefusal(const std::string & step_map);

}  // namespace task_center

#endif  // TASK_CENTER_TASK_STEP_ON_MAP_H
