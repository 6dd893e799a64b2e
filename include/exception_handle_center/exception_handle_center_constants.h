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
}  // namespace param_default

}  // namespace exception_handle_center

#endif  // EXCEPTION_HANDLE_CENTER_EXCEPTION_HANDLE_CENTER_CONSTANTS_H
