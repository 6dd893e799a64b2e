/*
 * Turns a topic and a numeric data type into a live subscriber with a callback attached. The
 * constructor maps each known type number to a creator method; addTopicSubscriber looks the number
 * up, builds the subscriber, checks that it reports the same type, and keeps it in subscribers_. A
 * request that fails either check is logged and leaves the list unchanged.
 */
#include "sensor_detection/sensor_topic_manager.h"

#include "sensor_detection/sensor_detection_constants.h"
#include "sensor_detection/sensor_rule.h"

namespace sensor_detection
{

SensorTopicManager::SensorTopicManager()
{
  using std::placeholders::_1;
  using std::placeholders::_2;
  // Each key must equal the data_type() of the subscriber its creator builds, otherwise
  // addTopicSubscriber turns that type away as a conflict. A new type needs a creator and an entry
  // here.
  subscriber_factory_map_.emplace(
    0, std::bind(&SensorTopicManager::createLaserTopicSubscriber, this, _1, _2));
  subscriber_factory_map_.emplace(
    1, std::bind(&SensorTopicManager::createPclTopicSubscriber, this, _1, _2));
  subscriber_factory_map_.emplace(
    2, std::bind(&SensorTopicManager::createUInt16MultiArrayTopicSubscriber, this, _1, _2));
  subscriber_factory_map_.emplace(
    3, std::bind(&SensorTopicManager::createImageTopicSubscriber, this, _1, _2));
}

std::shared_ptr<SensorTopicSubscriber> SensorTopicManager::createLaserTopicSubscriber(
  const std::string & topic, double sample_time)
{
  // node_ is read when the creator runs, not when it is bound, so it has to be set before the
  // first addTopicSubscriber, not before construction.
  return std::make_shared<LaserTopicSubscriber>(node_, topic, sample_time);
}

std::shared_ptr<SensorTopicSubscriber> SensorTopicManager::createPclTopicSubscriber(
  const std::string & topic, double sample_time)
{
  return std::make_shared<PclTopicSubscriber>(node_, topic, sample_time);
}

std::shared_ptr<SensorTopicSubscriber> SensorTopicManager::createUInt16MultiArrayTopicSubscriber(
  const std::string & topic, double sample_time)
{
  return std::make_shared<UInt16MultiArrayTopicSubscriber>(node_, topic, sample_time);
}

std::shared_ptr<SensorTopicSubscriber> SensorTopicManager::createImageTopicSubscriber(
  const std::string & topic, double sample_time)
{
  return std::make_shared<ImageTopicSubscriber>(node_, topic, sample_time);
}

void SensorTopicManager::addTopicSubscriber(
  const std::string & topic, int data_type, double sample_time,
  const SensorDataCallback & callback)
{
  RCLCPP_INFO(DetectionLogger(), "new subscriber with topic %s", topic.c_str());
  const auto creator = subscriber_factory_map_.find(data_type);
  if (creator == subscriber_factory_map_.end()) {
    RCLCPP_ERROR(DetectionLogger(), "ErrorCode: %d, sensor type [%d] has no subscriber for topic [%s]",
      kErrorUnknownDataType, data_type, topic.c_str());
    return;
  }
  // Every call builds its own subscriber, even for a topic that already has one, so callbacks for
  // the same topic do not share a subscriber.
  auto subscriber = creator->second(topic, sample_time);
  if (subscriber->data_type() != data_type) {
    RCLCPP_ERROR(DetectionLogger(),
      "ErrorCode: %d, sensor type [%d] is conflict to topic [%s] with type [%d]",
      kErrorTopicTypeConflict, data_type, topic.c_str(), subscriber->data_type());
    return;
  }
  // Attached before the subscriber joins the list, so no entry added here is without a callback.
  subscriber->callbacks_.push_back(callback);
  subscribers_.push_back(std::move(subscriber));
  RCLCPP_INFO(DetectionLogger(), "new callback with topic %s", topic.c_str());
}

}  // namespace sensor_detection
