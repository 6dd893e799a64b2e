// Publishes messages on a topic as another node of the robot would.
#pragma once

#include <memory>
#include <string>

#include "rclcpp/rclcpp.hpp"
#include "support/ros/wait.h"

namespace velkaron_test {

template <class MsgT>
class TopicInjector {
 public:
  template <class NodeT>
  TopicInjector(const std::shared_ptr<NodeT>& node, const std::string& topic,
                const rclcpp::QoS& qos = rclcpp::QoS(10))
      : publisher_(node->template create_publisher<MsgT>(topic, qos)) {}

  void Publish(const MsgT& message) { publisher_->publish(message); }

  // How many subscriptions listen now.
  size_t SubscriberCount() const { return publisher_->get_subscription_count(); }

  // True once `count` subscriptions listen, so a first message is not lost to a late joiner.
  bool WaitForSubscribers(size_t count = 1, std::chrono::milliseconds timeout = kDefaultWait) {
    return WaitUntil([&] { return publisher_->get_subscription_count() >= count; }, timeout);
  }

 private:
  typename rclcpp::Publisher<MsgT>::SharedPtr publisher_;
};

}  // namespace velkaron_test
