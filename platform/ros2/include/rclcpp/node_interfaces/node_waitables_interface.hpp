#ifndef RCLCPP__NODE_INTERFACES__NODE_WAITABLES_INTERFACE_HPP_
#define RCLCPP__NODE_INTERFACES__NODE_WAITABLES_INTERFACE_HPP_

#include "rclcpp/macros.hpp"

namespace rclcpp
{
namespace detail
{
class NodeFacade;
}  // namespace detail

namespace node_interfaces
{

// The waitables of one node. Action servers and clients are the only waitables here; they are
// made of the node's own services, clients and topics, so this interface only leads back to
// the node that owns it.
class NodeWaitablesInterface
{
public:
  RCLCPP_SMART_PTR_ALIASES_ONLY(NodeWaitablesInterface)

  explicit NodeWaitablesInterface(rclcpp::detail::NodeFacade * node)
  : node_(node) {}
  virtual ~NodeWaitablesInterface() = default;

  // Used by rclcpp_action of this library.
  rclcpp::detail::NodeFacade * Node() const {return node_;}

private:
  RCLCPP_DISABLE_COPY(NodeWaitablesInterface)

  rclcpp::detail::NodeFacade * node_;
};

}  // namespace node_interfaces
}  // namespace rclcpp

#endif  // RCLCPP__NODE_INTERFACES__NODE_WAITABLES_INTERFACE_HPP_
