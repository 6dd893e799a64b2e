/*
 * Holds what the subscribers of the different message types share: the topic, the sampling period,
 * the callback list and the log lines. A sample passed to Deliver goes to every registered
 * callback.
 */
#include "sensor_detection/sensor_topic_subscriber.h"

#include <exception>

#include "sensor_detection/sensor_detection_constants.h"
#include "sensor_detection/sensor_rule.h"
#include "sensor_detection/timer_period.h"

namespace sensor_detection
{

SensorTopicSubscriber::SensorTopicSubscriber(
  const std::weak_ptr<rclcpp_lifecycle::LifecycleNode> & node, const std::string & topic,
  int data_type, double sample_time)
: node_(node), topic_(topic), sample_time_(sample_time), data_type_(data_type)
{
}

const rclcpp::CallbackGroup::SharedPtr & SensorTopicSubscriber::CallbackGroupUnlock(
  const std::shared_ptr<rclcpp_lifecycle::LifecycleNode> & node)
{
  // Created on first use and then reused, so all who ask share one mutually exclusive group and
  // their callbacks never overlap. The check takes no lock itself, so first calls must not run
  // concurrently.
  if (!callback_group_) {
    callback_group_ = node->create_callback_group(
      rclcpp::CallbackGroupType::MutuallyExclusive, true);
  }
  return callback_group_;
}

std::chrono::milliseconds SensorTopicSubscriber::SamplePeriod() const
{
  return ToTimerPeriod(sample_time_).period;
}

void SensorTopicSubscriber::Deliver(const std::shared_ptr<SensorData> & sample) const
{
  // Callbacks run one after another on the caller's thread, in the order they were added, and all
  // receive the same sample object; a slow one delays the rest.
  for (const auto & callback : callbacks_) {
    callback(sample);
  }
}

void SensorTopicSubscriber::LogSampleTaken() const
{
  RCLCPP_DEBUG(DetectionLogger(), "topic [%s] data get", topic_.c_str());
}

void SensorTopicSubscriber::LogSampleMissed() const
{
  RCLCPP_DEBUG(DetectionLogger(), "get topic [%s] data failed", topic_.c_str());
}

void SensorTopicSubscriber::LogTopicRefused(const std::exception & why) const
{
  RCLCPP_ERROR(DetectionLogger(), "ErrorCode: %d, topic [%s] is no valid topic name, not listened "
    "to: %s", kErrorTopicNameInvalid, topic_.c_str(), why.what());
}

}  // namespace sensor_detection
