#ifndef TASK_CENTER_TASK_LOCATION_TASK_H
#define TASK_CENTER_TASK_LOCATION_TASK_H

#include <cstdint>
#include <string>

#include <velkaron_protocol/msg/localization_map_and_pose.hpp>

#include "robot/task_center.pb.h"
#include "task_center/task/single_task.h"

namespace task_center
{

// Sets the robot's initial location on a map (model 1, command 1): switches the map, publishes
// the pose on "localization_map_and_pose" and has the map server load the map. Built, run once
// and deleted by its request; never queued.
class LocationTask : public SingleTask
{
public:
  LocationTask(int32_t model, int32_t cmd, const PoseRequest & request);

  // True once the pose is out and the map is loaded; otherwise errornum_ and errormsg_ say why.
  bool DoTask() override;

  // The filling of an accepted request: the map change and the initial pose.
  void ConstructInitLocationTask(const PoseRequest & request);

  velkaron_protocol::msg::LocalizationMapAndPose init_pose_;
  // The map switched to for the request: the pose is told only while it is still current.
  std::string map_id_;
};

}  // namespace task_center

#endif  // TASK_CENTER_TASK_LOCATION_TASK_H
