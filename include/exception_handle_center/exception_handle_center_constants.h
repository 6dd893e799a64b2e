#ifndef EXCEPTION_HANDLE_CENTER_EXCEPTION_HANDLE_CENTER_CONSTANTS_H
#define EXCEPTION_HANDLE_CENTER_EXCEPTION_HANDLE_CENTER_CONSTANTS_H

#include <cstdint>
#include <string>

namespace exception_handle_center
{

// Package whose share directory holds the behaviour-tree file.
inline const std::string PackageName = "velkaron_task_center";

// Parameter names of the node "exception_handle_center".
namespace param
{
inline const std::string main_tree_xml = "main_tree_xml";
inline const std::string try_recovery_error_space = "try_recovery_error_space";
inline const std::string error_handler_thread_num = "error_handler_thread_num";
inline const std::string lock_wheel_timeout = "lock_wheel_timeout";
inline const std::string location_score_stable_time = "location_score_stable_time";
inline const std::string location_stable_time = "location_stable_time";
inline const std::string location_score_valid_time = "location_score_valid_time";
inline const std::string error_upload_server_address = "error_upload_server_address";
inline const std::string error_upload_server_crt = "error_upload_server_crt";
// Plain-text uploads only when this is true; otherwise a missing certificate disables them.
inline const std::string error_upload_allow_insecure = "error_upload_allow_insecure";
inline const std::string error_code_list = "error_code_list";
}  // namespace param

namespace param_default
{
// Relative to the package's share directory, joined without a separator.
inline const std::string main_tree_xml = "/xml/exception_handle_tree.xml";
inline constexpr int64_t try_recovery_error_space = 3;
inline constexpr int64_t error_handler_thread_num = 3;
inline constexpr int64_t lock_wheel_timeout = 60;
inline constexpr int64_t location_score_stable_time = 2;
inline constexpr int64_t location_stable_time = 2;
inline constexpr int64_t location_score_valid_time = 1;
inline const std::string error_upload_server_address = "report.velkaron.com:443";
inline const std::string error_upload_server_crt = "/etc/ssl/certs/ca-certificates.crt";
inline constexpr bool error_upload_allow_insecure = false;
}  // namespace param_default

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
