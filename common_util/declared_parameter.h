#ifndef COMMON_UTIL_DECLARED_PARAMETER_H
#define COMMON_UTIL_DECLARED_PARAMETER_H

#include <string>

#include <rclcpp/rclcpp.hpp>

namespace common_util
{

// A setting read by a step that may run more than once on its node (a configuration retried
// after a refusal, or run again after a cleanup): declared with its default and descriptor the
// first time, read as it stands after that, so a value set meanwhile is taken and the parameter
// layer's "already declared" is never met.
template<class T, class Node>
T DeclareOrRead(
  Node & node, const std::string & name, const T & default_value,
  const rcl_interfaces::msg::ParameterDescriptor & descriptor =
  rcl_interfaces::msg::ParameterDescriptor())
{
  if (node.has_parameter(name)) {
    return node.get_parameter(name).template get_value<T>();
  }
  return node.template declare_parameter<T>(name, default_value, descriptor);
}

// The same for a setting declared by its type alone, with no default (it must be given).
template<class Node>
rclcpp::Parameter DeclareOrReadTyped(
  Node & node, const std::string & name, rclcpp::ParameterType type)
{
  if (!node.has_parameter(name)) {
    node.declare_parameter(name, type);
  }
  return node.get_parameter(name);
}

}  // namespace common_util

#endif  // COMMON_UTIL_DECLARED_PARAMETER_H
