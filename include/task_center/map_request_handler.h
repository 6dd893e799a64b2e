#ifndef TASK_CENTER_MAP_REQUEST_HANDLER_H
#define TASK_CENTER_MAP_REQUEST_HANDLER_H

#include <memory>
#include <string>
#include <vector>

#include <rclcpp/rclcpp.hpp>
#include <velkaron_protocol/msg/localization_map_and_pose.hpp>
#include <velkaron_protocol/srv/task_center_srv.hpp>

namespace task_center
{

// The map requests of "do_task": make a map the default map and load it (102/2002), forget a
// deleted map (102/3001) and report the current map (101/1002). Each handler answers in the
// response and returns false only when loading the new map failed. They take no task-center
// lock and run on the "do_task" thread, one request at a time.
class MapRequestHandler
{
public:
  using Request = velkaron_protocol::srv::TaskCenterSrv::Request;
  using Response = velkaron_protocol::srv::TaskCenterSrv::Response;

  bool HandleMapSet(
    const std::shared_ptr<Request> & request, const std::shared_ptr<Response> & response);
  bool HandleMapDel(
    const std::shared_ptr<Request> & request, const std::shared_ptr<Response> & response);
  bool QueryLastMap(
    const std::shared_ptr<Request> & request, const std::shared_ptr<Response> & response);

private:
  // Reentrant group of the short-lived "globalpose" subscription, made by the first request.
  rclcpp::CallbackGroup::SharedPtr map_set_callback_group_;
};

// Loading the occupancy map that lies beside a map's localization state file.
enum class MapLoadResult
{
  kLoaded,
  // The path names no ".pbstream" file.
  kNoStateFile,
  // The map server did not answer in time or did not load the map.
  kLoadFailed,
};

// Asks "/map_server/load_map" for the ".yaml" beside `state_path` (its last ".pbstream"
// replaced) and waits up to 10 s for the answer. Reports nothing itself.
MapLoadResult LoadMapBesideState(const std::string & state_path);

// Publishes `pose` on "localization_map_and_pose" for the map of `state_path` and loads that
// map. Run under the map lock (a ChangeMap step), so localization hears of the current map.
MapLoadResult TellPoseAndLoadMapUnlock(
  velkaron_protocol::msg::LocalizationMapAndPose & pose, const std::string & state_path);

// Switches to `map_id` and tells localization `pose` on it before any other switch may come.
// Returns the ChangeMap paths; `*loaded` says how the load went when they are not empty.
std::vector<std::string> SwitchMapAndTellPose(const std::string & map_id,
  velkaron_protocol::msg::LocalizationMapAndPose & pose, MapLoadResult * loaded);

}  // namespace task_center

#endif  // TASK_CENTER_MAP_REQUEST_HANDLER_H
