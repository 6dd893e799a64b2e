#ifndef SENSOR_DETECTION_SENSOR_TOPIC_SUBSCRIBER_H
#define SENSOR_DETECTION_SENSOR_TOPIC_SUBSCRIBER_H

#include <memory>
#include <string>
#include <vector>

#include <rclcpp/rclcpp.hpp>
#include <rclcpp_lifecycle/lifecycle_node.hpp>

#include "sensor_detection/sensor_data.h"

namespace sensor_detection
{

// Subscribes one sensor topic and hands each sample to its callbacks. Sampling itself comes
// with the sensor detectors, which are the only ones to register topics.
class SensorTopicSubscriber
{
public:
  SensorTopicSubscriber(
    const std::weak_ptr<rclcpp_lifecycle::LifecycleNode> & node, const std::string & topic,
    int data_type, double sample_time)
  : node_(node), topic_(topic), sample_time_(sample_time), data_type_(data_type)
  {
  }

  virtual void timerCallback() {}
  virtual void subscribe() {}
  virtual void unsubscribe() {}

  std::vector<SensorDataCallback> callbacks_;

protected:
  // Destroyed only through the concrete type.
  ~SensorTopicSubscriber() = default;

  rclcpp::TimerBase::SharedPtr timer_;
  std::weak_ptr<rclcpp_lifecycle::LifecycleNode> node_;
  rclcpp::CallbackGroup::SharedPtr callback_group_;
  std::string topic_;
  double sample_time_;
  int data_type_;
};

// The four kinds, one per message type; the code is the data type's number.
template <typename MsgT, int Code>
class TypedTopicSubscriber : public SensorTopicSubscriber
{
public:
  TypedTopicSubscriber(
    const std::weak_ptr<rclcpp_lifecycle::LifecycleNode> & node, const std::string & topic,
    double sample_time)
  : SensorTopicSubscriber(node, topic, Code, sample_time)
  {
  }

protected:
  typename rclcpp::Subscription<MsgT>::SharedPtr subscription_;
};

class LaserTopicSubscriber final : public TypedTopicSubscriber<sensor_msgs::msg::LaserScan, 0>
{
public:
  using TypedTopicSubscriber::TypedTopicSubscriber;
};

class PclTopicSubscriber final : public TypedTopicSubscriber<sensor_msgs::msg::PointCloud2, 1>
{
public:
  using TypedTopicSubscriber::TypedTopicSubscriber;
};

class UInt16MultiArrayTopicSubscriber final
  : public TypedTopicSubscriber<std_msgs::msg::UInt16MultiArray, 2>
{
public:
  using TypedTopicSubscriber::TypedTopicSubscriber;
};

class ImageTopicSubscriber final : public TypedTopicSubscriber<sensor_msgs::msg::Image, 3>
{
public:
  using TypedTopicSubscriber::TypedTopicSubscriber;
};

}  // namespace sensor_detection

#endif  // SENSOR_DETECTION_SENSOR_TOPIC_SUBSCRIBER_H
