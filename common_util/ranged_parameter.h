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

#endif  // COMMON_UTIL_RANGED_PARAMETER_H
