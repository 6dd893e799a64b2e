// Captures what the process logs through rcutils while alive, for tests of log texts.
#pragma once

#include <rcutils/logging.h>

#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

namespace velkaron_test
{

class LogCapture
{
public:
  LogCapture()
  {
    std::lock_guard<std::mutex> lock(Mutex());
    previous_ = rcutils_logging_get_output_handler();
    Lines().clear();
    rcutils_logging_set_output_handler(&LogCapture::Handler);
  }

  ~LogCapture()
  {
    std::lock_guard<std::mutex> lock(Mutex());
    rcutils_logging_set_output_handler(previous_);
  }

  LogCapture(const LogCapture &) = delete;
  LogCapture & operator=(const LogCapture &) = delete;

  // Every line logged so far, as "<severity> <logger>: <text>".
  std::vector<std::string> All() const
  {
    std::lock_guard<std::mutex> lock(Mutex());
    return Lines();
  }

  // Number of lines that contain `text`.
  size_t Count(const std::string & text) const
  {
    size_t count = 0;
    for (const auto & line : All()) {
      if (line.find(text) != std::string::npos) {
        ++count;
      }
    }
    return count;
  }

private:
  static void Handler(
    const rcutils_log_location_t *, int severity, const char * name, rcutils_time_point_value_t,
    const char * format, va_list * args)
  {
    va_list copy;
    va_copy(copy, *args);
    char text[2048];
    std::vsnprintf(text, sizeof(text), format, copy);
    va_end(copy);
    const char * level = severity >= RCUTILS_LOG_SEVERITY_ERROR ? "ERROR" :
      severity >= RCUTILS_LOG_SEVERITY_WARN ? "WARN" :
      severity >= RCUTILS_LOG_SEVERITY_INFO ? "INFO" : "DEBUG";
    std::lock_guard<std::mutex> lock(Mutex());
    Lines().push_back(std::string(level) + " " + name + ": " + text);
  }

  static std::mutex & Mutex()
  {
    static std::mutex mutex;
    return mutex;
  }

  static std::vector<std::string> & Lines()
  {
    static std::vector<std::string> lines;
    return lines;
  }

  rcutils_logging_output_handler_t previous_ = nullptr;
};

}  // namespace velkaron_test

// The name the task center suites have used.
namespace task_center_test
{
using velkaron_test::LogCapture;
}  // namespace task_center_test
