#include "exception_handle_center/recovery_condition.h"

namespace exception_handle_center
{

namespace
{
// The shared instance of a condition kind, bound on first request to the holder's subscriber.
template <typename Condition, typename Sub>
std::shared_ptr<RecoveryConditon> SharedCondition(std::shared_ptr<Sub> TopicSubManager::* member)
{
  static const std::shared_ptr<RecoveryConditon> instance = [member] {
      auto holder = TopicSubManager::Instance();
      return std::shared_ptr<RecoveryConditon>(
        std::make_shared<Condition>(holder ? (*holder).*member : nullptr));
    }();
  return instance;
}
}  // namespace

bool LocationScoreStable::IsSatisfied()
{
  if (!sub_) {
    return false;
  }
  if (sub_->low_score) {
    return false;
  }
  const int64_t changed = sub_->low_score_change_time;
  return NowSeconds(*sub_->clock) - changed > sub_->location_score_stable_time;
}

std::shared_ptr<RecoveryConditon> LocationScoreStable::Instance()
{
  return SharedCondition<LocationScoreStable>(&TopicSubManager::track_location_sub);
}

bool LocalizationStatusStable::IsSatisfied()
{
  if (!sub_) {
    return false;
  }
  std::shared_lock<std::shared_mutex> lock(sub_->mutex);
  return sub_->stable_since != -1 &&
         NowSeconds(*sub_->clock) - sub_->stable_since > sub_->location_stable_time;
}

std::shared_ptr<RecoveryConditon> LocalizationStatusStable::Instance()
{
  return SharedCondition<LocalizationStatusStable>(&TopicSubManager::localization_status_sub);
}

bool EmergencyRelease::IsSatisfied()
{
  if (!sub_) {
    return false;
  }
  std::shared_lock<std::shared_mutex> lock(sub_->mutex);
  return sub_->received && !sub_->snapshot.emergency_stop;
}

std::shared_ptr<RecoveryConditon> EmergencyRelease::Instance()
{
  return SharedCondition<EmergencyRelease>(&TopicSubManager::robot_info_level_zero_sub);
}

bool LocalizationScoreDataRecovery::IsSatisfied()
{
  if (!sub_ || !sub_->has_score) {
    return false;
  }
  return NowSeconds(*sub_->clock) - sub_->last_score_time <= sub_->location_score_valid_time;
}

std::shared_ptr<RecoveryConditon> LocalizationScoreDataRecovery::Instance()
{
  return SharedCondition<LocalizationScoreDataRecovery>(&TopicSubManager::track_location_sub);
}

bool CloudLockWheelRecovery::IsSatisfied()
{
  if (!sub_) {
    return false;
  }
  std::lock_guard<std::mutex> lock(sub_->mutex);
  return !sub_->need_lock;
}

std::shared_ptr<RecoveryConditon> CloudLockWheelRecovery::Instance()
{
  return SharedCondition<CloudLockWheelRecovery>(&TopicSubManager::cloud_lock_wheel_sub);
}

}  // namespace exception_handle_center
