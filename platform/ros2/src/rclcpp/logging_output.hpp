#ifndef RCLCPP_SRC__LOGGING_OUTPUT_HPP_
#define RCLCPP_SRC__LOGGING_OUTPUT_HPP_

#include <stdarg.h>

#include <string>

#include "rcutils/logging.h"

namespace rclcpp
{
namespace detail
{

// A record's text from its printf-style format.
std::string FormatLogText(const char * format, va_list * args);

// The line RCUTILS_CONSOLE_OUTPUT_FORMAT makes of a record, without colour or line end.
std::string FormatLogLine(
  const rcutils_log_location_t * location, int severity, const char * name,
  rcutils_time_point_value_t timestamp, const char * message);

// Writes a record to the console as rcutils does: formatted, coloured when asked, one line.
void WriteConsoleLine(
  const rcutils_log_location_t * location, int severity, const char * name,
  rcutils_time_point_value_t timestamp, const char * message);

}  // namespace detail
}  // namespace rclcpp

#endif  // RCLCPP_SRC__LOGGING_OUTPUT_HPP_
