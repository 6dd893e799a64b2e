#ifndef TASK_CENTER_TASK_CENTER_CONSTANTS_H
#define TASK_CENTER_TASK_CENTER_CONSTANTS_H

#include <cstdint>
#include <string>

#include <boost/format.hpp>

#include "map_files/map_paths.h"

namespace task_center
{

inline const std::string kTaskCenterNodeName = "task_center";

// Topics the task center publishes on.
// How long a call waits for its server to appear, in milliseconds.
constexpr int64_t kServerWaitMs = 1000;

namespace pub_topic
{
inline const std::string cmd_vel = "cmd_vel";
inline const std::string fsm_status = "fsm_status";
inline const std::string taskid_and_mapid = "taskid_and_mapid";
inline const std::string localization_map_and_pose = "localization_map_and_pose";
inline const std::string align_request = "align_request";
inline const std::string robot_event = "robot_event";
inline const std::string clean_zone_status = "clean_zone_status";
inline const std::string exception_handle = "exception_handle";
inline const std::string task_progress = "task_progress";
}  // namespace pub_topic

// MapDirectory and HistoryMapFile live with the map-file readers (map_files/map_paths.h).
inline const std::string MappingConfigDirectory =
  "/opt/ros/humble/share/velkaron_mapping_ros/configuration_files";
inline const std::string MappingConfigFile = "mapping_lite.lua";

// Shared format objects: take a copy, feed it (received, expected) and call str().
inline const boost::format IllegalModelFormat("Input modelID %d illegal, shoule be %d");
inline const boost::format UnsupportedCmdFormat("ModelId %d unsupport CMD %d");

// Text defaults of settings of the node "task_center"; its table (ParamManager::Settings) holds
// every setting with its default.
namespace param_default
{
inline const std::string station_id = "1299768938805705708452971";
inline const std::string ApiServer_Addr_Url = "robot-api.velkaron.com:443";
inline const std::string base_station_manager_server_certificates_path =
  "/etc/ssl/certs/ca-certificates.crt";
inline const std::string task_manage_server_address = "127.0.0.1:8899";
inline const std::string bs_map = "";
inline const std::string MqttServer_Addr_Url = "mqtt.velkaron.com:1883";
inline const std::string marker_array_topic = "waste_marker_array";
inline const std::string waste_pose_array_topic = "waste_pose_array";
inline const std::string best_work_pose_array_topic = "waste_best_work_pose_array";
inline const std::string cur_target_best_work_pose_topic = "cur_target_best_work_pose";
// Default of every "*_action_mode" parameter.
inline const std::string action_mode = "standard";
}  // namespace param_default

}  // namespace task_center

#endif  // TASK_CENTER_TASK_CENTER_CONSTANTS_H
