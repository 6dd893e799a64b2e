/*
 * Decides how a step on a given map is reached: it is made at once when the robot is already
 * there, else an elevator ride to that map is made first. A ride that cannot be made is refused
 * with a reason in words, and an empty reason means that nothing stands in the way.
 */
#include "task_center/task/step_on_map.h"

#include <rclcpp/rclcpp.hpp>

#include "task_center/error_report.h"
#include "task_center/map_id_holder.h"
#include "task_center/map_manager.h"
#include "task_center/task/take_elevator_task.h"

namespace task_center
{

namespace
{

std::string HeldMapRefusal(const std::string & step_map)
{
  return CanChangeToMap(step_map) ? "" :
         "lies on map '" + step_map + "', which is no map of this robot";
}

}  // namespace

std::shared_ptr<TaskInterface> NextStepOnMap(
  const std::string & step_map, const std::function<std::shared_ptr<TaskInterface>()> & make_step)
{
  const std::string current_map = GetMapId(CurrentMapId.Get());
  if (step_map == current_map) {
    // Whatever make_step returns is passed on, null included.
    return make_step();
  }
  RCLCPP_INFO(TaskCenterLogger(), "Try to change map.");
  return MakeRideToMap(current_map, step_map);
}

std::shared_ptr<TaskInterface> MakeRideToMap(
  const std::string & current_map, const std::string & step_map)
{
  // Refused before the ride asks the lift system for anything.
  const std::string why = StepMapRefusal(step_map, current_map);
  if (!why.empty()) {
    ReportError(kErrorNoElevatorRide, "step %s", why.c_str());
    // Null tells the caller that there is no ride; the reason has been reported by then.
    return nullptr;
  }
  return std::make_shared<TakeElevatorTask>(current_map, step_map);
}

std::string StepMapRefusal(const std::string & step_map, const std::string & current_map)
{
  // Tested before the empty ids, so two empty ids count as the same map and are not refused.
  if (step_map == current_map) {
    return "";
  }
  if (step_map.empty() || current_map.empty()) {
    return "lies on map '" + step_map + "' while the robot is on map '" + current_map +
           "': no elevator ride can reach it";
  }
  return HeldMapRefusal(step_map);
}

std::string UnheldStepMapRefusal(const std::string & step_map)
{
  return StepMapRefusal(step_map, GetMapId(CurrentMapId.Get()));
}

}  // namespace task_center
