#ifndef EXCEPTION_HANDLE_CENTER_RECOVERY_CONDITION_H
#define EXCEPTION_HANDLE_CENTER_RECOVERY_CONDITION_H

#include <memory>

#include "exception_handle_center/topic_sub_manager.h"

namespace exception_handle_center
{

// One condition that must hold before the revertible reactions of an error are undone.
class RecoveryConditon
{
public:
  virtual ~RecoveryConditon() = default;
  virtual bool IsSatisfied() = 0;
};

// Localization score at or above 0.5 for longer than location_score_stable_time.
class LocationScoreStable : public RecoveryConditon
{
public:
  explicit LocationScoreStable(std::shared_ptr<TrackLocationSub> sub) : sub_(std::move(sub)) {}
  bool IsSatisfied() override;
  // The condition of this kind over the subscriber of `holder`, shared by its errors.
  static std::shared_ptr<RecoveryConditon> Of(TopicSubManager & holder);

private:
  std::shared_ptr<TrackLocationSub> sub_;
};

// Localization not lost for longer than location_stable_time.
class LocalizationStatusStable : public RecoveryConditon
{
public:
  explicit LocalizationStatusStable(std::shared_ptr<LocalizationStatusSub> sub)
  : sub_(std::move(sub)) {}
  bool IsSatisfied() override;
  static std::shared_ptr<RecoveryConditon> Of(TopicSubManager & holder);

private:
  std::shared_ptr<LocalizationStatusSub> sub_;
};

// A robot state has arrived and its emergency stop is released.
class EmergencyRelease : public RecoveryConditon
{
public:
  explicit EmergencyRelease(std::shared_ptr<RobotInfoLevelZeroSub> sub) : sub_(std::move(sub)) {}
  bool IsSatisfied() override;
  static std::shared_ptr<RecoveryConditon> Of(TopicSubManager & holder);

private:
  std::shared_ptr<RobotInfoLevelZeroSub> sub_;
};

// A localization score arrived within location_score_valid_time.
class LocalizationScoreDataRecovery : public RecoveryConditon
{
public:
  explicit LocalizationScoreDataRecovery(std::shared_ptr<TrackLocationSub> sub)
  : sub_(std::move(sub)) {}
  bool IsSatisfied() override;
  static std::shared_ptr<RecoveryConditon> Of(TopicSubManager & holder);

private:
  std::shared_ptr<TrackLocationSub> sub_;
};

// The cloud does not ask for the wheels to stay locked.
class CloudLockWheelRecovery : public RecoveryConditon
{
public:
  explicit CloudLockWheelRecovery(std::shared_ptr<CloudLockWheelSub> sub) : sub_(std::move(sub)) {}
  bool IsSatisfied() override;
  static std::shared_ptr<RecoveryConditon> Of(TopicSubManager & holder);

private:
  std::shared_ptr<CloudLockWheelSub> sub_;
};

}  // namespace exception_handle_center

#endif  // EXCEPTION_HANDLE_CENTER_RECOVERY_CONDITION_H
