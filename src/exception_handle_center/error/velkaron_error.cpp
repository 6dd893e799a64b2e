#include "exception_handle_center/error/velkaron_error.h"

#include "common_util/declared_parameter.h"
#include "common_util/ranged_parameter.h"
#include "exception_handle_center/exception_handle_center.h"

namespace exception_handle_center
{

VelkaronError::VelkaronError(
  int32_t number, const std::shared_ptr<rclcpp_lifecycle::LifecycleNode> & node,
  TopicSubManager & holder)
: errornum(number), logger_(node->get_logger())
{
  const std::string prefix = std::to_string(number);
  auto flag = [&](const char * suffix) {
      return common_util::DeclareOrRead<bool>(*node, prefix + suffix, false);
    };
  auto text = [&](const char * suffix) {
      return common_util::DeclareOrRead<std::string>(*node, prefix + suffix, "");
    };
  auto condition = [&](const char * suffix,
      std::shared_ptr<RecoveryConditon> (*of)(TopicSubManager &)) {
      if (flag(suffix)) {
        recovery_conditions.push_back(of(holder));
      }
    };
  need_speak = flag("_need_speak");
  if (need_speak) {
    speak_content = text("_speak_content");
  }
  need_upload = flag("_need_upload");
  if (need_upload) {
    upload_content = text("_upload_content");
  }
  need_pause_task = flag("_need_pause_task");
  condition("_recovery_location_score_stable", &LocationScoreStable::Of);
  need_lock_wheel = flag("_need_lock_wheel");
  condition("_recovery_location_status_stable", &LocalizationStatusStable::Of);
  level = DeclareInt32Checked(*node, kErrorParameterOutOfRange, prefix + "_level", 0);
  condition("_recovery_emergency_release", &EmergencyRelease::Of);
  need_return_tmp_point = flag("_need_return_tmp_point");
  need_display = flag("_need_display");
  if (need_display) {
    display_content = text("_display_content");
  }
  condition("_recovery_location_score_valid", &LocalizationScoreDataRecovery::Of);
  condition("_recovery_cloud_not_need_lock", &CloudLockWheelRecovery::Of);
  need_cancel_cur_task = flag("_need_cancel_cur_task");
}

bool VelkaronError::CanRecovery() const
{
  if (recovery_conditions.empty()) {
    return false;
  }
  for (const auto & condition : recovery_conditions) {
    if (!condition || !condition->IsSatisfied()) {
      return false;
    }
  }
  RCLCPP_INFO(logger_, "Error %d can try recovery", errornum);
  return true;
}

}  // namespace exception_handle_center
