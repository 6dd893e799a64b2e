#ifndef SENSOR_DETECTION_SENSOR_TOPIC_MANAGER_H
#define SENSOR_DETECTION_SENSOR_TOPIC_MANAGER_H

#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include <rclcpp_lifecycle/lifecycle_node.hpp>

#include "sensor_detection/sensor_topic_subscriber.h"

namespace sensor_detection
{

// Registry of the sensor detection center's topic subscribers.
class SensorTopicManager
{
public:
  using Creator =
    std::function<std::shared_ptr<SensorTopicSubscriber>(const std::string &, double)>;

  // Fills the creator table: data type number -> creator bound to this manager.
  SensorTopicManager();
  // The creators hold this manager's address.
  SensorTopicManager(const SensorTopicManager &) = delete;
  SensorTopicManager & operator=(const SensorTopicManager &) = delete;

  std::shared_ptr<SensorTopicSubscriber> createLaserTopicSubscriber(
    const std::string & topic, double sample_time);
  std::shared_ptr<SensorTopicSubscriber> createPclTopicSubscriber(
    const std::string & topic, double sample_time);
  std::shared_ptr<SensorTopicSubscriber> createUInt16MultiArrayTopicSubscriber(
    const std::string & topic, double sample_time);
  std::shared_ptr<SensorTopicSubscriber> createImageTopicSubscriber(
    const std::string & topic, double sample_time);

  // Makes a new subscriber for the topic (registrations are never merged) and gives it the
  // callback; nothing subscribes before the node's activation.
  void addTopicSubscriber(
    const std::string & topic, int data_type, double sample_time,
    const SensorDataCallback & callback);

  // The sensor detection node; set once before the first registration.
  std::weak_ptr<rclcpp_lifecycle::LifecycleNode> node_;
  std::unordered_map<int, Creator> subscriber_factory_map_;
  // Every subscriber made, in registration order.
  std::vector<std::shared_ptr<SensorTopicSubscriber>> subscribers_;
};

}  // namespace sensor_detection

#endif  // SENSOR_DETECTION_SENSOR_TOPIC_MANAGER_H
