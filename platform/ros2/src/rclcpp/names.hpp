#ifndef RCLCPP_SRC__NAMES_HPP_
#define RCLCPP_SRC__NAMES_HPP_

#include <string>
#include <vector>

#include "./ros_arguments.hpp"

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

// The remapping rules a node follows: those of its own arguments, then the process's (null when
// it has none). As in rcl, the first rule of its own that applies wins, else the first of the
// process's.
using RemapSources = std::vector<const RosArguments *>;

// "__node:=" rules for the node named `node_name` in its code.
std::string RemapNodeName(const RemapSources & sources, const std::string & node_name);

// "__ns:=" rules for the node `node_name` (already remapped) in `namespace_`.
std::string RemapNamespace(
  const RemapSources & sources, const std::string & node_name, const std::string & namespace_);

// "from:=to" rules for the expanded name `name` of the node's topic or service; both sides of a
// rule are expanded against the node's name and namespace. Throws InvalidTopicNameError or
// InvalidServiceNameError when the result is not a valid name.
std::string RemapTopicOrServiceName(
  const RemapSources & sources, const std::string & name, const std::string & node_name,
  const std::string & namespace_, bool is_service);

}  // namespace detail
}  // namespace rclcpp

#endif  // RCLCPP_SRC__NAMES_HPP_
