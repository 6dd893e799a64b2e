#ifndef COMMON_UTIL_RANGED_PARAMETER_H
#define COMMON_UTIL_RANGED_PARAMETER_H

#include <cstdint>
#include <stdexcept>
#include <string>

#include <rclcpp/rclcpp.hpp>

#include "common_util/declared_parameter.h"
#include "common_util/outside_values.h"

// The refusal line of an integer setting out of its range, naming the parameter.
inline void LogIntSettingOutOfRange(
  const rclcpp::Logger & logger, int error_code, const std::string & name, UsableRange usable)
{
  RCLCPP_ERROR(logger, "ErrorCode: %d, parameter %s is out of its range %ld to %ld, refused",
    error_code, name.c_str(), static_cast<long>(usable.least),
    static_cast<long>(usable.most));
}

// Why a setting's value is refused: "parameter <name> is <value>, out of its range ...".
inline std::string IntSettingRefusal(const std::string & name, int64_t value, UsableRange usable)
{
  return "parameter " + name + " is " + std::to_string(value) + ", out of its range " +
         std::to_string(usable.least) + " to " + std::to_string(usable.most);
}

inline std::string RealSettingRefusal(
  const std::string & name, double value, UsableRealRange usable)
{
  return "parameter " + name + " is " + std::to_string(value) + ", out of its range " +
         (usable.above_least ? "above " : "") + std::to_string(usable.least) + " to " +
         std::to_string(usable.most);
}

// Refuses the start for an integer setting a 32-bit member cannot hold: a line naming it, then
// the parameter layer's exception.
template<class Node>
void RefuseBeyondInt32(Node & node, int error_code, const std::string & name, int64_t value)
{
  if (kInt32Range.Holds(value)) {
    return;
  }
  const std::string why = IntSettingRefusal(name, value, kInt32Range);
  RCLCPP_ERROR(node.get_logger(), "ErrorCode: %d, %s, refused", error_code, why.c_str());
  throw rclcpp::exceptions::InvalidParameterValueException(why);
}

// An integer setting kept in a 32-bit member, checked as it is declared or read again
// (RefuseBeyondInt32).
template<class Node>
int32_t DeclareInt32Checked(
  Node & node, int error_code, const std::string & name, int64_t default_value)
{
  const int64_t value = common_util::DeclareOrRead<int64_t>(node, name, default_value);
  RefuseBeyondInt32(node, error_code, name, value);
  return static_cast<int32_t>(value);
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
    return common_util::DeclareOrRead<int64_t>(node, name, default_value, descriptor);
  } catch (const rclcpp::exceptions::InvalidParameterValueException &) {
    LogIntSettingOutOfRange(node.get_logger(), error_code, name, usable);
    throw;
  }
}

#endif  // COMMON_UTIL_RANGED_PARAMETER_H
