/*
 * Reports an error along two independent paths: a log line, and an exception message for codes
 * listed in the configuration. The message is published only while the node exists and is active.
 */
#include "task_center/error_report.h"

#include <cstdarg>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include <rcutils/logging.h>

#include "task_center/param_manager.h"
#include "task_center/task_center.h"
#include "task_center/topic_pub_manager.h"

namespace task_center
{

namespace
{

// Measures with a copy because vsnprintf uses up its list. The caller's args are spent on return
// and may only be ended. A formatting error gives an empty string, as empty text does.
std::string FormatText(const char * format, va_list args)
{
  va_list measure;
  va_copy(measure, args);
  const int size = std::vsnprintf(nullptr, 0, format, measure);
  va_end(measure);
  if (size <= 0) {
    return std::string();
  }
  std::vector<char> text(static_cast<size_t>(size) + 1);
  std::vsnprintf(text.data(), text.size(), format, args);
  return std::string(text.data(), static_cast<size_t>(size));
}

}  // namespace

rclcpp::Logger TaskCenterLogger()
{
  const std::shared_ptr<TaskCenter> node = TaskCenterInstance();
  // Falls back to a logger by name, so errors can be reported while there is no node instance.
  return node ? node->get_logger() : rclcpp::get_logger(kTaskCenterNodeName);
}

void ReportError(int code, const char * format, ...)
{
  const rclcpp::Logger logger = TaskCenterLogger();
  // Skips only the formatting when error logging is off; publishing below goes ahead regardless.
  if (rcutils_logging_logger_is_enabled_for(logger.get_name(), RCUTILS_LOG_SEVERITY_ERROR)) {
    va_list args;
    va_start(args, format);
    const std::string text = FormatText(format, args);
    va_end(args);
    RCLCPP_ERROR(logger, "ErrorCode: %d, %s", code, text.c_str());
  }
  const std::shared_ptr<TaskCenter> node = TaskCenterInstance();
  if (!node || !node->IsActive()) {
    return;
  }
  const std::shared_ptr<ParamManager> params = g_param_manager.Get();
  if (!params || params->error_code_list.count(code) == 0) {
    return;
  }
  TopicPubManager::GetInstance()->PublishExceptionHandle(code);
}

}  // namespace task_center
