/*
 * Subscribes to the two transform topics and passes their messages, marked dynamic or static, to
 * one callback on behalf of a buffer. With spin_thread, init puts both subscriptions into a
 * private callback group and then calls StartThread; without it the caller's options are used as
 * given. The buffer is held by reference and the subscriptions capture this, so the buffer must
 * outlive the listener, and the listener its callbacks.
 */
#ifndef TF2_ROS__TRANSFORM_LISTENER_H_
#define TF2_ROS__TRANSFORM_LISTENER_H_

#include <future>
#include <memory>
#include <string>
#include <thread>
#include <utility>

#include "rclcpp/rclcpp.hpp"
#include "tf2/buffer_core.h"
#include "tf2_msgs/msg/tf_message.hpp"
#include "tf2_ros/qos.hpp"

namespace tf2_ros
{

/// Feeds a buffer from "/tf" and "/tf_static". With spin_thread, its subscriptions are served by
/// a single-threaded executor on a thread of its own (and the buffer may wait in lookups);
/// otherwise by whatever executor spins the node.
class TransformListener
{
public:
  /// Listens through a node of its own.
  explicit TransformListener(tf2::BufferCore & buffer, bool spin_thread = true);

  // NodeT is anything init can use through ->, such as a shared pointer to a node.
  template<class NodeT, class AllocatorT = std::allocator<void>>
  TransformListener(
    tf2::BufferCore & buffer,
    NodeT && node,
    bool spin_thread = true,
    const rclcpp::QoS & qos = DynamicListenerQoS(),
    const rclcpp::QoS & static_qos = StaticListenerQoS(),
    const rclcpp::SubscriptionOptionsWithAllocator<AllocatorT> & options =
    rclcpp::SubscriptionOptionsWithAllocator<AllocatorT>(),
    const rclcpp::SubscriptionOptionsWithAllocator<AllocatorT> & static_options =
    rclcpp::SubscriptionOptionsWithAllocator<AllocatorT>())
  : buffer_(buffer)
  {
    init(
      std::forward<NodeT>(node), spin_thread, qos, static_qos, options, static_options);
  }

  virtual ~TransformListener();

private:
  template<class NodeT, class AllocatorT>
  void init(
    NodeT && node, bool spin_thread, const rclcpp::QoS & qos, const rclcpp::QoS & static_qos,
    const rclcpp::SubscriptionOptionsWithAllocator<AllocatorT> & options,
    const rclcpp::SubscriptionOptionsWithAllocator<AllocatorT> & static_options)
  {
    logger_ = std::make_shared<rclcpp::Logger>(node->get_logger());
    // Copies, since the options come in as const and their group may have to be replaced.
    auto dynamic_options = options;
    auto fixed_options = static_options;
    if (spin_thread) {
      // A group of its own, kept out of the node's executor, served by the listener's thread.
      callback_group_ = node->create_callback_group(
        rclcpp::CallbackGroupType::MutuallyExclusive, false);
      // Both subscriptions share one mutually exclusive group, so their callbacks never overlap. A
      // group set by the caller in the options is replaced here.
      dynamic_options.callback_group = callback_group_;
      fixed_options.callback_group = callback_group_;
    }
    using Message = tf2_msgs::msg::TFMessage;
    message_subscription_tf_ = rclcpp::create_subscription<Message>(
      node, "/tf", qos,
      [this](std::shared_ptr<const Message> message) {subscription_callback(message, false);},
      dynamic_options);
    message_subscription_tf_static_ = rclcpp::create_subscription<Message>(
      node, "/tf_static", static_qos,
      [this](std::shared_ptr<const Message> message) {subscription_callback(message, true);},
      fixed_options);
    if (spin_thread) {
      // Started last, so both subscriptions and their group are in place before the thread begins
      // to serve them.
      StartThread(node->get_node_base_interface());
    }
  }

  void StartThread(const rclcpp::node_interfaces::NodeBaseInterface::SharedPtr & node_base);
  void subscription_callback(
    const std::shared_ptr<const tf2_msgs::msg::TFMessage> & message, bool is_static);

  tf2::BufferCore & buffer_;
  std::shared_ptr<rclcpp::Logger> logger_;
  rclcpp::Node::SharedPtr optional_default_node_;
  // init leaves it null without spin_thread.
  rclcpp::CallbackGroup::SharedPtr callback_group_;
  rclcpp::Subscription<tf2_msgs::msg::TFMessage>::SharedPtr message_subscription_tf_;
  rclcpp::Subscription<tf2_msgs::msg::TFMessage>::SharedPtr message_subscription_tf_static_;
  std::shared_ptr<rclcpp::executors::SingleThreadedExecutor> executor_;
  // A std::thread that is still joinable when destroyed ends the program, so it has to be joined
  // before this member goes.
  std::thread dedicated_listener_thread_;
  std::future<void> spin_done_;
};

}  // namespace tf2_ros

#endif  // TF2_ROS__TRANSFORM_LISTENER_H_
