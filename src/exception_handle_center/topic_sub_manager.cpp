/*
 * Listens to the center's topics and keeps what they last said for the recovery conditions to
 * read. The callbacks store flags, times and snapshots, except for the exception topic, whose
 * configured codes go straight on to the center. Create builds the holders and gives the timed
 * ones a common clock, Subscribe opens the subscriptions afterwards, and Unsubscribe closes them.
 * Localization status, robot info and the cloud wheel lock are each guarded by their holder's own
 * mutex.
 */
#include "exception_handle_center/topic_sub_manager.h"

#include "common_util/outside_values.h"
#include "exception_handle_center/center_settings.h"
#include "exception_handle_center/exception_handle_center.h"
#include "exception_handle_center/exception_handle_center_constants.h"

namespace exception_handle_center
{

namespace
{
std::mutex g_next_clock_mutex;
// Clock for holders made by Create; null means the system's steady clock. Create does not clear
// it, so it stays in use for later holders until SetClockForNextInstance sets another or null.
std::shared_ptr<common_util::SteadyClock> g_next_clock;
}  // namespace

// Whole seconds with the fraction dropped, so readings at 1.9 and 2.1 differ by 1 although only
// 0.2 seconds passed. The clock is steady, not a calendar: only differences between readings carry
// meaning.
int64_t NowSeconds(const common_util::SteadyClock & clock)
{
  return std::chrono::duration_cast<std::chrono::seconds>(clock.Now().time_since_epoch()).count();
}

TrackLocationSub::TrackLocationSub(rclcpp_lifecycle::LifecycleNode & node,
  std::shared_ptr<common_util::SteadyClock> steady_clock)
: TopicSubBase(names::tracking_localization_score, 1),
  location_score_stable_time(CenterSettingsTable().Declare(node,
      &CenterSettings::location_score_stable_time).as_int()),
  location_score_valid_time(CenterSettingsTable().Declare(node,
      &CenterSettings::location_score_valid_time).as_int()),
  clock(std::move(steady_clock)),
  logger(node.get_logger())
{
}

// The change time moves only when the score crosses 0.5, while last_score_time moves with each
// usable score. Scores of 0.4, 0.3, 0.6 and 0.7 at seconds 10 to 13 leave low_score false, a
// change time of 12 and a last score time of 13. LocationScoreStable thus measures an unbroken
// good run.
void TrackLocationSub::SubCallBack(
  const std::shared_ptr<velkaron_protocol::msg::TrackingLocalization> msg)
{
  const double score = msg->score;
  // No score at all: neither a good one to resume on nor a sign that scores came back.
  if (!UsableScore(score)) {
    RCLCPP_ERROR(logger, "ErrorCode: %d, localization score %f is no number, refused",
      kErrorPlaneInputRefused, score);
    return;
  }
  const int64_t now = NowSeconds(*clock);
  if (score < 0.5 && !low_score) {
    low_score_change_time = now;
    low_score = true;
  } else if (score >= 0.5 && low_score) {
    // The time is written before the flag because LocationScoreStable reads them the other way
    // round. Swapped, it could see the good score beside the time of the earlier fall and count
    // too long a run.
    low_score_change_time = now;
    low_score = false;
  }
  // Written before has_score, which LocalizationScoreDataRecovery tests first, so the flag is not
  // raised ahead of the first time.
  last_score_time = now;
  has_score = true;
}

ExceptionSub::ExceptionSub() : TopicSubBase(names::exception_handle, 10) {}

void ExceptionSub::SubCallBack(const std::shared_ptr<velkaron_protocol::msg::ExceptionHandle> msg)
{
  auto node = ExceptionHandleCenterInstance();
  if (!node) {
    return;
  }
  // The table is filled at configuration, before any subscription exists, and never changes.
  if (node->error_manager.all_errors.count(msg->error_code) == 0) {
    RCLCPP_DEBUG(node->get_logger(), "Sub no config error_code: %d", msg->error_code);
    return;
  }
  node->AddWaitHandleError(msg->error_code);
}

LocalizationStatusSub::LocalizationStatusSub(rclcpp_lifecycle::LifecycleNode & node,
  std::shared_ptr<common_util::SteadyClock> steady_clock)
: TopicSubBase(names::localization_status, 1),
  location_stable_time(CenterSettingsTable().Declare(node,
      &CenterSettings::location_stable_time).as_int()),
  clock(std::move(steady_clock))
{
}

// Any status but STATUS_LOST counts as stable, and stable_since keeps the start of the run through
// later messages. Lost at second 20, then other states at 22 and 25, leaves 22; with a wait of 5
// the condition holds from second 28.
void LocalizationStatusSub::SubCallBack(
  const std::shared_ptr<velkaron_localization_ros_msgs::msg::LocalizationStatus> msg)
{
  std::unique_lock<std::shared_mutex> lock(mutex);
  if (msg->status == velkaron_localization_ros_msgs::msg::LocalizationStatus::STATUS_LOST) {
    stable_since = -1;
  } else if (stable_since == -1) {
    stable_since = NowSeconds(*clock);
  }
}

RobotInfoLevelZeroSub::RobotInfoLevelZeroSub() : TopicSubBase(names::robot_info_level_zero, 1) {}

void RobotInfoLevelZeroSub::SubCallBack(
  const std::shared_ptr<velkaron_protocol::msg::RobotInfoLevelZero> msg)
{
  // Snapshot and flag change under one exclusive lock, so EmergencyRelease cannot see a
  // half-copied message.
  std::unique_lock<std::shared_mutex> lock(mutex);
  snapshot = *msg;
  received = true;
}

CloudLockWheelSub::CloudLockWheelSub() : TopicSubBase(names::cloud_lock_wheel, 1) {}

void CloudLockWheelSub::SubCallBack(const std::shared_ptr<velkaron_protocol::msg::CloudLockWheel> msg)
{
  std::lock_guard<std::mutex> lock(mutex);
  need_lock = msg->lock_wheel;
}

std::shared_ptr<TopicSubManager> TopicSubManager::Create(rclcpp_lifecycle::LifecycleNode & node)
{
  auto holder = std::make_shared<TopicSubManager>();
  {
    // The inner scope releases the lock before the holders are built, so parameters are not
    // declared while it is held.
    std::lock_guard<std::mutex> lock(g_next_clock_mutex);
    holder->clock = g_next_clock ? g_next_clock : common_util::SystemSteadyClock();
  }
  holder->track_location_sub = std::make_shared<TrackLocationSub>(node, holder->clock);
  holder->exception_sub = std::make_shared<ExceptionSub>();
  holder->localization_status_sub = std::make_shared<LocalizationStatusSub>(node, holder->clock);
  holder->robot_info_level_zero_sub = std::make_shared<RobotInfoLevelZeroSub>();
  holder->cloud_lock_wheel_sub = std::make_shared<CloudLockWheelSub>();
  return holder;
}

void TopicSubManager::SetClockForNextInstance(std::shared_ptr<common_util::SteadyClock> clock)
{
  std::lock_guard<std::mutex> lock(g_next_clock_mutex);
  g_next_clock = std::move(clock);
}

// Error reports get a callback group apart from the four state topics, so a multi-threaded
// executor can take in an error while a state callback is running.
void TopicSubManager::Subscribe(rclcpp_lifecycle::LifecycleNode & node,
  rclcpp::CallbackGroup::SharedPtr exception_group, rclcpp::CallbackGroup::SharedPtr state_group)
{
  exception_sub->Subscribe(node, exception_sub, exception_group);
  track_location_sub->Subscribe(node, track_location_sub, state_group);
  localization_status_sub->Subscribe(node, localization_status_sub, state_group);
  robot_info_level_zero_sub->Subscribe(node, robot_info_level_zero_sub, state_group);
  cloud_lock_wheel_sub->Subscribe(node, cloud_lock_wheel_sub, state_group);
}

// Drops the subscriptions only. The holders and their stored state remain, so conditions built
// over them keep a valid pointer.
void TopicSubManager::Unsubscribe()
{
  track_location_sub->subscription.reset();
  exception_sub->subscription.reset();
  localization_status_sub->subscription.reset();
  robot_info_level_zero_sub->subscription.reset();
  cloud_lock_wheel_sub->subscription.reset();
}

// Gives running holders new waits without restarting their time counts, so a run already under way
// is measured by the new value: good since second 100, a wait cut from 10 to 3 at second 105 is
// satisfied at once.
void TopicSubManager::TakeWaits(const CenterSettings & settings)
{
  track_location_sub->location_score_stable_time = settings.location_score_stable_time;
  track_location_sub->location_score_valid_time = settings.location_score_valid_time;
  // Exclusive, because LocalizationStatusStable reads location_stable_time under the shared side
  // of this mutex.
  std::unique_lock<std::shared_mutex> lock(localization_status_sub->mutex);
  localization_status_sub->location_stable_time = settings.location_stable_time;
}

}  // namespace exception_handle_center
