#ifndef RCLCPP_ACTION__CREATE_CLIENT_HPP_
#define RCLCPP_ACTION__CREATE_CLIENT_HPP_

#include <memory>
#include <string>
#include <utility>

#include "rclcpp/node_interfaces/get_node_interfaces.hpp"
#include "rclcpp_action/client.hpp"

namespace rclcpp_action
{

/// An action client on \p node (a node or lifecycle node pointer). Its responses, feedback and
/// status are handled in \p group (the node's default group when null).
template<typename ActionT, typename NodeT>
typename Client<ActionT>::SharedPtr
create_client(
  NodeT node,
  const std::string & name,
  rclcpp::CallbackGroup::SharedPtr group = nullptr,
  const rcl_action_client_options_t & options = rcl_action_client_get_default_options())
{
  return std::make_shared<Client<ActionT>>(node, name, group, options);
}

/// An action client on the node that owns these interfaces.
template<typename ActionT>
typename Client<ActionT>::SharedPtr
create_client(
  rclcpp::node_interfaces::NodeBaseInterface::SharedPtr /*node_base_interface*/,
  rclcpp::node_interfaces::NodeGraphInterface::SharedPtr /*node_graph_interface*/,
  rclcpp::node_interfaces::NodeLoggingInterface::SharedPtr /*node_logging_interface*/,
  rclcpp::node_interfaces::NodeWaitablesInterface::SharedPtr node_waitables_interface,
  const std::string & name,
  rclcpp::CallbackGroup::SharedPtr group = nullptr,
  const rcl_action_client_options_t & options = rcl_action_client_get_default_options())
{
  return rclcpp_action::create_client<ActionT>(
    node_waitables_interface->Node(), name, std::move(group), options);
}

}  // namespace rclcpp_action

#endif  // RCLCPP_ACTION__CREATE_CLIENT_HPP_
