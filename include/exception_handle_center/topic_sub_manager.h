#ifndef EXCEPTION_HANDLE_CENTER_TOPIC_SUB_MANAGER_H
#define EXCEPTION_HANDLE_CENTER_TOPIC_SUB_MANAGER_H

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <typeindex>
#include <unordered_map>

#include <rclcpp_lifecycle/lifecycle_node.hpp>
#include <velkaron_localization_ros_msgs/msg/localization_status.hpp>
#include <velkaron_protocol/msg/cloud_lock_wheel.hpp>
#include <velkaron_protocol/msg/exception_handle.hpp>
#include <velkaron_protocol/msg/robot_info_level_zero.hpp>
#include <velkaron_protocol/msg/tracking_localization.hpp>

#include "common_util/steady_clock.h"

namespace exception_handle_center
{

class RecoveryConditon;
struct CenterSettings;

// One subscription of the exception handling center and what it keeps.
template <typename Msg>
class TopicSubBase
{
public:
  TopicSubBase(std::string topic_name, int32_t queue_depth)
  : topic(std::move(topic_name)), depth(queue_depth) {}
  virtual ~TopicSubBase() = default;

  virtual void SubCallBack(const std::shared_ptr<Msg> msg) = 0;

  // Subscribes SubCallBack with keep-last `depth`; the caller keeps `self` alive meanwhile.
  template <typename Self>
  void Subscribe(rclcpp_lifecycle::LifecycleNode & node, const std::shared_ptr<Self> & self,
    rclcpp::CallbackGroup::SharedPtr group)
  {
    rclcpp::SubscriptionOptions options;
    options.callback_group = std::move(group);
    std::weak_ptr<Self> weak = self;
    subscription = node.create_subscription<Msg>(topic, rclcpp::QoS(depth),
        [weak](const std::shared_ptr<Msg> msg) {
          if (auto sub = weak.lock()) {
            sub->SubCallBack(msg);
          }
        }, options);
  }

  typename rclcpp::Subscription<Msg>::SharedPtr subscription;
  std::string topic;
  int32_t depth;
};

// Seconds on the steady clock of the holder: ages and periods only, never wall time.
int64_t NowSeconds(const common_util::SteadyClock & clock);

class TrackLocationSub : public TopicSubBase<velkaron_protocol::msg::TrackingLocalization>
{
public:
  TrackLocationSub(rclcpp_lifecycle::LifecycleNode & node,
    std::shared_ptr<common_util::SteadyClock> clock);
  void SubCallBack(const std::shared_ptr<velkaron_protocol::msg::TrackingLocalization> msg)
  override;

  std::atomic<bool> low_score{false};
  // -1: no change yet.
  std::atomic<int64_t> low_score_change_time{-1};
  int64_t location_score_stable_time;
  // Seconds of the last score; none yet while has_score is false.
  std::atomic<bool> has_score{false};
  std::atomic<int64_t> last_score_time{0};
  int64_t location_score_valid_time;
  std::shared_ptr<common_util::SteadyClock> clock;
  rclcpp::Logger logger;
};

class ExceptionSub : public TopicSubBase<velkaron_protocol::msg::ExceptionHandle>
{
public:
  ExceptionSub();
  // Queues a registered error number; drops others.
  void SubCallBack(const std::shared_ptr<velkaron_protocol::msg::ExceptionHandle> msg) override;
};

class LocalizationStatusSub
  : public TopicSubBase<velkaron_localization_ros_msgs::msg::LocalizationStatus>
{
public:
  LocalizationStatusSub(rclcpp_lifecycle::LifecycleNode & node,
    std::shared_ptr<common_util::SteadyClock> clock);
  void SubCallBack(
    const std::shared_ptr<velkaron_localization_ros_msgs::msg::LocalizationStatus> msg)
  override;

  std::shared_mutex mutex;
  // Since when the status has been other than lost; -1 while lost or before any message.
  int64_t stable_since = -1;
  int64_t location_stable_time;
  std::shared_ptr<common_util::SteadyClock> clock;
};

class RobotInfoLevelZeroSub : public TopicSubBase<velkaron_protocol::msg::RobotInfoLevelZero>
{
public:
  RobotInfoLevelZeroSub();
  void SubCallBack(const std::shared_ptr<velkaron_protocol::msg::RobotInfoLevelZero> msg)
  override;

  std::shared_mutex mutex;
  velkaron_protocol::msg::RobotInfoLevelZero snapshot;
  bool received = false;
};

class CloudLockWheelSub : public TopicSubBase<velkaron_protocol::msg::CloudLockWheel>
{
public:
  CloudLockWheelSub();
  void SubCallBack(const std::shared_ptr<velkaron_protocol::msg::CloudLockWheel> msg) override;

  std::mutex mutex;
  bool need_lock = false;
};

// The holder of one center's five subscribers; its recovery conditions read these.
class TopicSubManager
{
public:
  // A new holder for `node` (declaring its parameters there).
  static std::shared_ptr<TopicSubManager> Create(rclcpp_lifecycle::LifecycleNode & node);
  // Clock for the holders made next (tests); the system steady clock by default.
  static void SetClockForNextInstance(std::shared_ptr<common_util::SteadyClock> clock);

  void Subscribe(rclcpp_lifecycle::LifecycleNode & node,
    rclcpp::CallbackGroup::SharedPtr exception_group, rclcpp::CallbackGroup::SharedPtr state_group);
  void Unsubscribe();
  // The localization waits of a later configuration, taken while unsubscribed: no recovery
  // condition reads them then.
  void TakeWaits(const CenterSettings & settings);

  std::shared_ptr<TrackLocationSub> track_location_sub;
  std::shared_ptr<ExceptionSub> exception_sub;
  std::shared_ptr<LocalizationStatusSub> localization_status_sub;
  std::shared_ptr<RobotInfoLevelZeroSub> robot_info_level_zero_sub;
  std::shared_ptr<CloudLockWheelSub> cloud_lock_wheel_sub;
  std::shared_ptr<common_util::SteadyClock> clock;
  // One recovery condition of each kind over these subscribers; filled at configuration.
  std::unordered_map<std::type_index, std::shared_ptr<RecoveryConditon>> conditions;
};

}  // namespace exception_handle_center

#endif  // EXCEPTION_HANDLE_CENTER_TOPIC_SUB_MANAGER_H
