#ifndef RCLCPP__CREATE_PUBLISHER_HPP_
#define RCLCPP__CREATE_PUBLISHER_HPP_

#include <memory>
#include <string>
#include <utility>

#include "rclcpp/node_interfaces/get_node_interfaces.hpp"
#include "rclcpp/publisher.hpp"
#include "rclcpp/publisher_options.hpp"
#include "rclcpp/qos.hpp"

namespace rclcpp
{
namespace detail
{

template<typename MessageT, typename AllocatorT, typename PublisherT>
std::shared_ptr<PublisherT> create_publisher(
  rclcpp::node_interfaces::NodeTopicsInterface & node_topics, const std::string & topic_name,
  const rclcpp::QoS & qos, const rclcpp::PublisherOptionsWithAllocator<AllocatorT> & options)
{
  auto publisher = std::make_shared<PublisherT>(
    node_topics.get_node_base_interface(), node_topics.resolve_topic_name(topic_name), qos,
    options);
  node_topics.add_publisher(publisher, options.callback_group);
  return publisher;
}

}  // namespace detail

// `node` is a node (pointer, shared pointer or reference) or its topics interface.
template<
  typename MessageT,
  typename AllocatorT = std::allocator<void>,
  typename PublisherT = rclcpp::Publisher<MessageT, AllocatorT>,
  typename NodeT>
std::shared_ptr<PublisherT> create_publisher(
  NodeT && node, const std::string & topic_name, const rclcpp::QoS & qos,
  const rclcpp::PublisherOptionsWithAllocator<AllocatorT> & options = (
    rclcpp::PublisherOptionsWithAllocator<AllocatorT>()))
{
  auto node_topics = rclcpp::node_interfaces::get_node_topics_interface(std::forward<NodeT>(node));
  return detail::create_publisher<MessageT, AllocatorT, PublisherT>(
    *node_topics, topic_name, qos, options);
}

}  // namespace rclcpp

#endif  // RCLCPP__CREATE_PUBLISHER_HPP_
