/*
 * Builds action servers, either from a node pointer or from a node's separate interfaces. The
 * interface overload only finds the node and forwards to the other, which constructs the Server.
 * Argument count keeps them apart: the first takes at most seven, the second needs at least eight.
 */
#ifndef RCLCPP_ACTION__CREATE_SERVER_HPP_
#define RCLCPP_ACTION__CREATE_SERVER_HPP_

#include <memory>
#include <string>
#include <utility>

#include "rclcpp/node_interfaces/get_node_interfaces.hpp"
#include "rclcpp_action/server.hpp"

namespace rclcpp_action
{

/// An action server on \p node (a node or lifecycle node pointer).
template<typename ActionT, typename NodeT>
typename Server<ActionT>::SharedPtr
create_server(
  NodeT node,
  const std::string & name,
  typename Server<ActionT>::GoalCallback handle_goal,
  typename Server<ActionT>::CancelCallback handle_cancel,
  typename Server<ActionT>::AcceptedCallback handle_accepted,
  const rcl_action_server_options_t & options = rcl_action_server_get_default_options(),
  rclcpp::CallbackGroup::SharedPtr group = nullptr)
{
  // The constructor wants the options ahead of the callbacks, unlike this function's own parameter
  // order. Server derives from enable_shared_from_this, so it is created already owned by a
  // shared_ptr.
  return std::make_shared<Server<ActionT>>(
    node, name, options, handle_goal, handle_cancel, handle_accepted, group);
}

/// An action server on the node that owns these interfaces.
template<typename ActionT>
typename Server<ActionT>::SharedPtr
create_server(
  rclcpp::node_interfaces::NodeBaseInterface::SharedPtr /*node_base_interface*/,
  rclcpp::node_interfaces::NodeClockInterface::SharedPtr /*node_clock_interface*/,
  rclcpp::node_interfaces::NodeLoggingInterface::SharedPtr /*node_logging_interface*/,
  rclcpp::node_interfaces::NodeWaitablesInterface::SharedPtr node_waitables_interface,
  const std::string & name,
  typename Server<ActionT>::GoalCallback handle_goal,
  typename Server<ActionT>::CancelCallback handle_cancel,
  typename Server<ActionT>::AcceptedCallback handle_accepted,
  const rcl_action_server_options_t & options = rcl_action_server_get_default_options(),
  rclcpp::CallbackGroup::SharedPtr group = nullptr)
{
  // Only the waitables interface is used, to reach the node, and it must not be null because it is
  // dereferenced. The other three are ignored.
  return rclcpp_action::create_server<ActionT>(
    node_waitables_interface->Node(), name, std::move(handle_goal), std::move(handle_cancel),
    std::move(handle_accepted), options, std::move(group));
}

}  // namespace rclcpp_action

#endif  // RCLCPP_ACTION__CREATE_SERVER_HPP_
