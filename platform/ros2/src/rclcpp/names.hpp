#ifndef RCLCPP_SRC__NAMES_HPP_
#define RCLCPP_SRC__NAMES_HPP_

#include <string>

namespace rclcpp
{
namespace detail
{

// Throws InvalidNodeNameError.
void ValidateNodeName(const std::string & node_name);

// Makes the namespace absolute ("" -> "/", "ns" -> "/ns") and validates it; throws
// InvalidNamespaceError.
std::string NormalizeNamespace(const std::string & namespace_);

// A node's logger name: "/ns/sub/node" logs as "ns.sub.node".
std::string NodeLoggerName(const std::string & fully_qualified_name);

// Expands "~", "{node}", "{ns}"/"{namespace}" and makes a relative name absolute against the
// namespace, as ROS 2 does; throws InvalidTopicNameError or InvalidServiceNameError.
std::string ExpandTopicOrServiceName(
  const std::string & name, const std::string & node_name, const std::string & namespace_,
  bool is_service);

}  // namespace detail
}  // namespace rclcpp

#endif  // RCLCPP_SRC__NAMES_HPP_
