#include "exception_handle_center/center_settings.h"

#include <string>

#include "common_util/outside_values.h"
#include "exception_handle_center/exception_handle_center.h"

namespace exception_handle_center
{

namespace
{

using Rows = common_util::SettingRows<CenterSettings>;

// Trees of the pool: one at least, or no error is ever handled; each has a thread.
constexpr UsableRange kTreeCount{1, 64};

// With no tree file the center has nothing to react with: its configuration is refused.
std::string TreeFileNamed(const std::string &, const rclcpp::ParameterValue & value)
{
  return value.get<std::string>().empty() ? "tree_xml is null" : std::string();
}

}  // namespace

// The node's settings in the order it declares them. The tree file is relative to the share
// directory of the package, joined without a separator; the wheel lock's time-out is read at
// every lock, the others at each configuration (and the pool's and the recovery's again at
// each activation).
const common_util::SettingTable<CenterSettings> & CenterSettingsTable()
{
  static const common_util::SettingTable<CenterSettings> table{kErrorParameterOutOfRange, {
    Rows::Text("main_tree_xml", &CenterSettings::main_tree_xml, "/xml/exception_handle_tree.xml")
    .Ruled(&TreeFileNamed, kErrorTreeXmlNull),
    Rows::Int64("try_recovery_error_space", &CenterSettings::try_recovery_error_space, 3,
      kPeriodSecondsRange),
    Rows::Int64("error_handler_thread_num", &CenterSettings::error_handler_thread_num, 3,
      kTreeCount),
    Rows::Int64("lock_wheel_timeout", &CenterSettings::lock_wheel_timeout, 60,
      kPeriodSecondsRange).Live(),
    Rows::Int64("location_score_stable_time", &CenterSettings::location_score_stable_time, 2,
      kWaitWholeSecondsRange),
    Rows::Int64("location_score_valid_time", &CenterSettings::location_score_valid_time, 1,
      kWaitWholeSecondsRange),
    Rows::Int64("location_stable_time", &CenterSettings::location_stable_time, 2,
      kWaitWholeSecondsRange),
    // Nothing leaves the robot until an address is given; plain-text uploads only when
    // error_upload_allow_insecure is true, otherwise a missing certificate disables them.
    Rows::Text("error_upload_server_crt", &CenterSettings::error_upload_server_crt,
      "/etc/ssl/certs/ca-certificates.crt"),
    Rows::Text("error_upload_server_address", &CenterSettings::error_upload_server_address,
      "report.velkaron.com:443"),
    Rows::Flag("error_upload_allow_insecure", &CenterSettings::error_upload_allow_insecure,
      false),
    // The errors the center reacts to, each kept in 32 bits; it must be given.
    Rows::Int32List("error_code_list", &CenterSettings::error_code_list),
    // One error's, named after its number: "<number><suffix>".
    Rows::Flag("_need_speak", &CenterSettings::need_speak, false).Suffix(),
    Rows::Text("_speak_content", &CenterSettings::speak_content, "").Suffix(),
    Rows::Flag("_need_upload", &CenterSettings::need_upload, false).Suffix(),
    Rows::Text("_upload_content", &CenterSettings::upload_content, "").Suffix(),
    Rows::Flag("_need_pause_task", &CenterSettings::need_pause_task, false).Suffix(),
    Rows::Flag("_recovery_location_score_stable",
      &CenterSettings::recovery_location_score_stable, false).Suffix(),
    Rows::Flag("_need_lock_wheel", &CenterSettings::need_lock_wheel, false).Suffix(),
    Rows::Flag("_recovery_location_status_stable",
      &CenterSettings::recovery_location_status_stable, false).Suffix(),
    Rows::Int32("_level", &CenterSettings::level, 0).Suffix(),
    Rows::Flag("_recovery_emergency_release", &CenterSettings::recovery_emergency_release,
      false).Suffix(),
    Rows::Flag("_need_return_tmp_point", &CenterSettings::need_return_tmp_point, false)
    .Suffix(),
    Rows::Flag("_need_display", &CenterSettings::need_display, false).Suffix(),
    Rows::Text("_display_content", &CenterSettings::display_content, "").Suffix(),
    Rows::Flag("_recovery_location_score_valid", &CenterSettings::recovery_location_score_valid,
      false).Suffix(),
    Rows::Flag("_recovery_cloud_not_need_lock", &CenterSettings::recovery_cloud_not_need_lock,
      false).Suffix(),
    Rows::Flag("_need_cancel_cur_task", &CenterSettings::need_cancel_cur_task, false).Suffix(),
  }};
  return table;
}

}  // namespace exception_handle_center
