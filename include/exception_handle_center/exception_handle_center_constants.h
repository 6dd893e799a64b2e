#ifndef EXCEPTION_HANDLE_CENTER_EXCEPTION_HANDLE_CENTER_CONSTANTS_H
#define EXCEPTION_HANDLE_CENTER_EXCEPTION_HANDLE_CENTER_CONSTANTS_H

#include <cstdint>
#include <string>

namespace exception_handle_center
{

// Package whose share directory holds the behaviour-tree file.
inline const std::string PackageName = "velkaron_task_center";

// Topics, services and tree names of the node.
namespace names
{
inline const std::string exception_handle = "exception_handle";
inline const std::string tracking_localization_score = "tracking_localization_score";
inline const std::string localization_status = "localization_status";
inline const std::string robot_info_level_zero = "robot_info_level_zero";
inline const std::string cloud_lock_wheel = "cloud_lock_wheel";
inline const std::string robot_event = "robot_event";
inline const std::string do_task = "do_task";
inline const std::string bottom_operate = "bottom_operate";
inline const std::string pause_task_action = "pause_task_action";
inline const std::string lock_wheel_action = "lock_wheel_action";
// Root-blackboard entry that holds the error number of a tree's dispatch.
inline const std::string cur_err = "cur_err";
}  // namespace names

// Robot events of the exception handling center.
inline constexpr int32_t kEventSource = 3;
inline constexpr int32_t kEventSpeak = 60000;
inline constexpr int32_t kEventScreen = 60001;

}  // namespace exception_handle_center

#endif  // EXCEPTION_HANDLE_CENTER_EXCEPTION_HANDLE_CENTER_CONSTANTS_H
