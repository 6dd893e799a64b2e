#include "sensor_detection/sensor_topic_manager.h"

namespace sensor_detection
{

SensorTopicManager::SensorTopicManager()
{
  using std::placeholders::_1;
  using std::placeholders::_2;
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

}  // namespace sensor_detection
