/*
 * Answers whether the state behind an error has recovered, judged from what the topic
 * subscriptions last stored. A condition does not wait: IsSatisfied compares stored flags and
 * times at the moment it is asked, and is false without a subscription. The Of functions take
 * conditions from the holder's map, so callers asking for the same type share one object.
 */
#include "exception_handle_center/recovery_condition.h"

namespace exception_handle_center
{

namespace
{
// Keyed by the condition's type. The reference points into the map, so the assignment fills the
// entry that operator[] has just created as null. The subscription passed in matters on that first
// call only; later calls return the stored condition.
template <typename Condition, typename Sub>
std::shared_ptr<RecoveryConditon> ConditionOver(
  TopicSubManager & holder, const std::shared_ptr<Sub> & sub)
{
  std::shared_ptr<RecoveryConditon> & condition = holder.conditions[typeid(Condition)];
  if (!condition) {
    condition = std::make_shared<Condition>(sub);
  }
  return condition;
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
  // Strictly greater: with a stable time of 5, a score that turned good at second 100 satisfies
  // this from second 106, not 105.
  return NowSeconds(*sub_->clock) - changed > sub_->location_score_stable_time;
}

std::shared_ptr<RecoveryConditon> LocationScoreStable::Of(TopicSubManager & holder)
{
  return ConditionOver<LocationScoreStable>(holder, holder.track_location_sub);
}

bool LocalizationStatusStable::IsSatisfied()
{
  if (!sub_) {
    return false;
  }
  std::shared_lock<std::shared_mutex> lock(sub_->mutex);
  // A lost status leaves -1 behind. It is ruled out first, because subtracting it would look like
  // a very long stable time.
  return sub_->stable_since != -1 &&
         NowSeconds(*sub_->clock) - sub_->stable_since > sub_->location_stable_time;
}

std::shared_ptr<RecoveryConditon> LocalizationStatusStable::Of(TopicSubManager & holder)
{
  return ConditionOver<LocalizationStatusStable>(holder, holder.localization_status_sub);
}

bool EmergencyRelease::IsSatisfied()
{
  if (!sub_) {
    return false;
  }
  std::shared_lock<std::shared_mutex> lock(sub_->mutex);
  // Before the first message the snapshot says nothing about the stop, so it does not count as
  // released.
  return sub_->received && !sub_->snapshot.emergency_stop;
}

std::shared_ptr<RecoveryConditon> EmergencyRelease::Of(TopicSubManager & holder)
{
  return ConditionOver<EmergencyRelease>(holder, holder.robot_info_level_zero_sub);
}

bool LocalizationScoreDataRecovery::IsSatisfied()
{
  if (!sub_ || !sub_->has_score) {
    return false;
  }
  // Any usable score counts here, even a low one. With a valid time of 3, a score from second 100
  // is good up to and including second 103.
  return NowSeconds(*sub_->clock) - sub_->last_score_time <= sub_->location_score_valid_time;
}

std::shared_ptr<RecoveryConditon> LocalizationScoreDataRecovery::Of(TopicSubManager & holder)
{
  return ConditionOver<LocalizationScoreDataRecovery>(holder, holder.track_location_sub);
}

bool CloudLockWheelRecovery::IsSatisfied()
{
  if (!sub_) {
    return false;
  }
  std::lock_guard<std::mutex> lock(sub_->mutex);
  return !sub_->need_lock;
}

std::shared_ptr<RecoveryConditon> CloudLockWheelRecovery::Of(TopicSubManager & holder)
{
  return ConditionOver<CloudLockWheelRecovery>(holder, holder.cloud_lock_wheel_sub);
}

}  // namespace exception_handle_center
