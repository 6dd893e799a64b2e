#include "map_files_log.h"

#include <cstdarg>
#include <cstdio>

#include <rclcpp/rclcpp.hpp>

namespace task_center {
namespace map_files_internal {

void LogError(int code, const char* format, ...) {
  char text[1024];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof(text), format, args);
  va_end(args);
  // The readers work for the task center, so their errors go to its logger.
  RCLCPP_ERROR(rclcpp::get_logger("task_center"), "ErrorCode: %d, %s", code, text);
}

}  // namespace map_files_internal
}  // namespace task_center
