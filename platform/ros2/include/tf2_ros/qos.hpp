/*
 * Sets queue depth and durability for the transform topics; the static profiles add
 * transient-local durability on both ends, because a replay needs the publisher and the
 * subscription to use it.
 */
#ifndef TF2_ROS__QOS_HPP_
#define TF2_ROS__QOS_HPP_

#include "rclcpp/qos.hpp"

namespace tf2_ros
{

class DynamicListenerQoS : public rclcpp::QoS
{
public:
  explicit DynamicListenerQoS(size_t depth = 100)
  : rclcpp::QoS(depth) {}
};

class DynamicBroadcasterQoS : public rclcpp::QoS
{
public:
  explicit DynamicBroadcasterQoS(size_t depth = 100)
  : rclcpp::QoS(depth) {}
};

/// Static transforms are published once; late listeners get them replayed.
class StaticListenerQoS : public rclcpp::QoS
{
public:
  explicit StaticListenerQoS(size_t depth = 100)
  : rclcpp::QoS(depth)
  {
    transient_local();
  }
};

class StaticBroadcasterQoS : public rclcpp::QoS
{
public:
  // With depth 1 a late listener is replayed just the last message, so that message must hold the
  // publisher's full set of static transforms.
  explicit StaticBroadcasterQoS(size_t depth = 1)
  : rclcpp::QoS(depth)
  {
    transient_local();
  }
};

}  // namespace tf2_ros

#endif  // TF2_ROS__QOS_HPP_
