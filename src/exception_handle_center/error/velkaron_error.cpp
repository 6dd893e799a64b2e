/*
 * Holds what one error number asks for and judges whether the error may be recovered from. The
 * constructor reads the settings named after the number and collects the recovery conditions that
 * are switched on; CanRecovery later asks those conditions, whose data comes through the shared
 * topic holder.
 */
#include "exception_handle_center/error/velkaron_error.h"

#include "exception_handle_center/center_settings.h"
#include "exception_handle_center/exception_handle_center.h"

namespace exception_handle_center
{

VelkaronError::VelkaronError(
  int32_t number, const std::shared_ptr<rclcpp_lifecycle::LifecycleNode> & node,
  TopicSubManager & holder)
: errornum(number), logger_(node->get_logger())
{
  // The number starts each parameter name: 12 gives "12_need_speak".
  const std::string prefix = std::to_string(number);
  const auto & table = CenterSettingsTable();
  auto flag = [&](bool CenterSettings::* setting) {
      return table.Declare(*node, setting, prefix).as_bool();
    };
  auto text = [&](std::string CenterSettings::* setting) {
      return table.Declare(*node, setting, prefix).as_string();
    };
  // A condition is obtained from the holder only if its flag is set, so an error with no such flag
  // ends up with an empty list.
  auto condition = [&](bool CenterSettings::* setting,
      std::shared_ptr<RecoveryConditon> (*of)(TopicSubManager &)) {
      if (flag(setting)) {
        recovery_conditions.push_back(of(holder));
      }
    };
  need_speak = flag(&CenterSettings::need_speak);
  if (need_speak) {
    speak_content = text(&CenterSettings::speak_content);
  }
  need_upload = flag(&CenterSettings::need_upload);
  if (need_upload) {
    upload_content = text(&CenterSettings::upload_content);
  }
  need_pause_task = flag(&CenterSettings::need_pause_task);
  condition(&CenterSettings::recovery_location_score_stable, &LocationScoreStable::Of);
  need_lock_wheel = flag(&CenterSettings::need_lock_wheel);
  condition(&CenterSettings::recovery_location_status_stable, &LocalizationStatusStable::Of);
  // The checked variant is used because the value is narrowed from 64 to 32 bits.
  level = static_cast<int32_t>(
    table.DeclareChecked(*node, &CenterSettings::level, prefix).as_int());
  condition(&CenterSettings::recovery_emergency_release, &EmergencyRelease::Of);
  need_return_tmp_point = flag(&CenterSettings::need_return_tmp_point);
  need_display = flag(&CenterSettings::need_display);
  if (need_display) {
    display_content = text(&CenterSettings::display_content);
  }
  condition(&CenterSettings::recovery_location_score_valid,
    &LocalizationScoreDataRecovery::Of);
  condition(&CenterSettings::recovery_cloud_not_need_lock, &CloudLockWheelRecovery::Of);
  need_cancel_cur_task = flag(&CenterSettings::need_cancel_cur_task);
}

bool VelkaronError::CanRecovery() const
{
  // Without this test the loop would pass an empty list as satisfied, and an error meant to wait
  // for the operator would recover by itself.
  if (recovery_conditions.empty()) {
    return false;
  }
  // All conditions must hold at this moment; a null one counts as unmet. With two, the first met
  // and the second not, the result is false.
  for (const auto & condition : recovery_conditions) {
    if (!condition || !condition->IsSatisfied()) {
      return false;
    }
  }
  RCLCPP_INFO(logger_, "Error %d can try recovery", errornum);
  return true;
}

}  // namespace exception_handle_center
