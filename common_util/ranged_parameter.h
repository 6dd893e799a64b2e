#ifndef COMMON_UTIL_RANGED_PARAMETER_H
#define COMMON_UTIL_RANGED_PARAMETER_H

#include <cstdint>
#include <string>

#include <rclcpp/rclcpp.hpp>

#include "common_util/outside_values.h"

// The refusal line of an integer setting out of its range, naming the parameter.
inline void LogIntSettingOutOfRange(
  const rclcpp::Logger & logger, int error_code, const std::string & name, UsableRange usable)
{
  RCLCPP_ERROR(logger, "ErrorCode: %d, parameter %s is out of its range %ld to %ld, refused",
    error_code, name.c_str(), static_cast<long>(usable.least),
    static_cast<long>(usable.most));
}

// An integer setting declared with its range, so that every setter is held to it; out of it the
// start is refused (the parameter layer throws) with a line naming the parameter.
template<class Node>
int64_t DeclareIntInRange(
  Node & node, int error_code, const std::string & name, int64_t default_value,
  UsableRange usable)
{
  rcl_interfaces::msg::ParameterDescriptor descriptor;
  rcl_interfaces::msg::IntegerRange range;
  range.from_value = usable.least;
  range.to_value = usable.most;
  descriptor.integer_range.push_back(range);
  try {
    return node.template declare_parameter<int64_t>(name, default_value, descriptor);
  } catch (const rclcpp::exceptions::InvalidParameterValueException &) {
    LogIntSettingOutOfRange(node.get_logger(), error_code, name, usable);
    throw;
  }
}

#endif  // COMMON_UTIL_RANGED_PARAMETER_H
