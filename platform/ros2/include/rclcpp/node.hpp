#ifndef RCLCPP__NODE_HPP_
#define RCLCPP__NODE_HPP_

#include <memory>
#include <string>

#include "rclcpp/detail/node_facade.hpp"
#include "rclcpp/macros.hpp"
#include "rclcpp/node_options.hpp"

namespace rclcpp
{

// A node: a named member of the graph that owns publishers, subscriptions, timers, services,
// clients and parameters. Throws rclcpp::exceptions::InvalidNodeNameError /
// InvalidNamespaceError for bad names and RCLError when the context is not initialised.
class Node : public std::enable_shared_from_this<Node>, public detail::NodeFacade
{
public:
  RCLCPP_SMART_PTR_DEFINITIONS(Node)

  explicit Node(const std::string & node_name, const NodeOptions & options = NodeOptions());

  explicit Node(
    const std::string & node_name, const std::string & namespace_,
    const NodeOptions & options = NodeOptions());

  virtual ~Node();
};

}  // namespace rclcpp

#endif  // RCLCPP__NODE_HPP_
