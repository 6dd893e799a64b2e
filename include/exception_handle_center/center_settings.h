#ifndef EXCEPTION_HANDLE_CENTER_CENTER_SETTINGS_H
#define EXCEPTION_HANDLE_CENTER_CENTER_SETTINGS_H

#include <cstdint>
#include <string>
#include <vector>

#include "common_util/setting_table.h"

namespace exception_handle_center
{

// The settings of the node "exception_handle_center", as its configuration keeps them: the
// node's own, then those of one error, each named after the error's number ("100_need_speak"),
// which the error's record reads.
struct CenterSettings
{
  std::string main_tree_xml;
  int64_t try_recovery_error_space = 0;
  int64_t error_handler_thread_num = 0;
  int64_t lock_wheel_timeout = 0;
  int64_t location_score_stable_time = 0;
  int64_t location_stable_time = 0;
  int64_t location_score_valid_time = 0;
  std::string error_upload_server_address;
  std::string error_upload_server_crt;
  bool error_upload_allow_insecure = false;
  std::vector<int64_t> error_code_list;

  // One error's.
  bool need_speak = false;
  std::string speak_content;
  bool need_upload = false;
  std::string upload_content;
  bool need_pause_task = false;
  bool recovery_location_score_stable = false;
  bool need_lock_wheel = false;
  bool recovery_location_status_stable = false;
  int32_t level = 0;
  bool recovery_emergency_release = false;
  bool need_return_tmp_point = false;
  bool need_display = false;
  std::string display_content;
  bool recovery_location_score_valid = false;
  bool recovery_cloud_not_need_lock = false;
  bool need_cancel_cur_task = false;
};

// The node's table: the only list of its settings.
const common_util::SettingTable<CenterSettings> & CenterSettingsTable();

}  // namespace exception_handle_center

#endif  // EXCEPTION_HANDLE_CENTER_CENTER_SETTINGS_H
