// rcutils console logging: severity per logger name with inheritance along "." and one
// process-wide output handler.

#include <stdio.h>
#include <string.h>

#include <atomic>
#include <cctype>
#include <chrono>
#include <map>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <vector>

#include "rclcpp/logger.hpp"
#include "rcutils/logging.h"
#include "rcutils/time.h"

namespace
{

struct LoggingState
{
  std::shared_mutex mutex;
  std::map<std::string, int, std::less<>> levels;
  std::atomic<int> default_level{RCUTILS_DEFAULT_LOGGER_DEFAULT_LEVEL};
  std::atomic<bool> has_levels{false};
  std::atomic<rcutils_logging_output_handler_t> handler{rcutils_logging_console_output_handler};
  std::mutex output_mutex;
};

LoggingState & State()
{
  static LoggingState * state = new LoggingState();  // never destroyed: used by late loggers
  return *state;
}

bool IsValidSeverity(int level)
{
  return level == RCUTILS_LOG_SEVERITY_UNSET || level == RCUTILS_LOG_SEVERITY_DEBUG ||
         level == RCUTILS_LOG_SEVERITY_INFO || level == RCUTILS_LOG_SEVERITY_WARN ||
         level == RCUTILS_LOG_SEVERITY_ERROR || level == RCUTILS_LOG_SEVERITY_FATAL;
}

const char * SeverityName(int severity)
{
  switch (severity) {
    case RCUTILS_LOG_SEVERITY_DEBUG: return "DEBUG";
    case RCUTILS_LOG_SEVERITY_INFO: return "INFO";
    case RCUTILS_LOG_SEVERITY_WARN: return "WARN";
    case RCUTILS_LOG_SEVERITY_ERROR: return "ERROR";
    case RCUTILS_LOG_SEVERITY_FATAL: return "FATAL";
    default: return "UNSET";
  }
}

}  // namespace

extern "C" {

const char * const g_rcutils_log_severity_names[RCUTILS_LOG_SEVERITY_FATAL + 1] = {
  "UNSET", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
  "DEBUG", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
  "INFO", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
  "WARN", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
  "ERROR", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
  "FATAL",
};

rcutils_ret_t rcutils_system_time_now(rcutils_time_point_value_t * now)
{
  if (now == nullptr) {
    return RCUTILS_RET_INVALID_ARGUMENT;
  }
  *now = std::chrono::duration_cast<std::chrono::nanoseconds>(
    std::chrono::system_clock::now().time_since_epoch()).count();
  return RCUTILS_RET_OK;
}

rcutils_ret_t rcutils_steady_time_now(rcutils_time_point_value_t * now)
{
  if (now == nullptr) {
    return RCUTILS_RET_INVALID_ARGUMENT;
  }
  *now = std::chrono::duration_cast<std::chrono::nanoseconds>(
    std::chrono::steady_clock::now().time_since_epoch()).count();
  return RCUTILS_RET_OK;
}

rcutils_ret_t rcutils_logging_initialize(void)
{
  State();
  return RCUTILS_RET_OK;
}

rcutils_ret_t rcutils_logging_shutdown(void)
{
  LoggingState & state = State();
  std::unique_lock<std::shared_mutex> lock(state.mutex);
  state.levels.clear();
  state.has_levels = false;
  state.default_level = RCUTILS_DEFAULT_LOGGER_DEFAULT_LEVEL;
  return RCUTILS_RET_OK;
}

rcutils_ret_t rcutils_logging_severity_level_from_string(
  const char * severity_string, void * allocator, int * severity)
{
  (void)allocator;
  if (severity_string == nullptr || severity == nullptr) {
    return RCUTILS_RET_INVALID_ARGUMENT;
  }
  std::string upper(severity_string);
  for (char & c : upper) {
    c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  }
  static const std::pair<const char *, int> kNames[] = {
    {"UNSET", RCUTILS_LOG_SEVERITY_UNSET}, {"DEBUG", RCUTILS_LOG_SEVERITY_DEBUG},
    {"INFO", RCUTILS_LOG_SEVERITY_INFO}, {"WARN", RCUTILS_LOG_SEVERITY_WARN},
    {"ERROR", RCUTILS_LOG_SEVERITY_ERROR}, {"FATAL", RCUTILS_LOG_SEVERITY_FATAL}};
  for (const auto & name : kNames) {
    if (upper == name.first) {
      *severity = name.second;
      return RCUTILS_RET_OK;
    }
  }
  return RCUTILS_RET_LOGGING_SEVERITY_STRING_INVALID;
}

rcutils_logging_output_handler_t rcutils_logging_get_output_handler(void)
{
  return State().handler.load();
}

void rcutils_logging_set_output_handler(rcutils_logging_output_handler_t function)
{
  State().handler.store(function ? function : rcutils_logging_console_output_handler);
}

void rcutils_logging_console_output_handler(
  const rcutils_log_location_t * location, int severity, const char * name,
  rcutils_time_point_value_t timestamp, const char * format, va_list * args)
{
  (void)location;
  char stack_buffer[1024];
  std::vector<char> heap_buffer;
  char * text = stack_buffer;
  va_list args_copy;
  va_copy(args_copy, *args);
  int length = vsnprintf(stack_buffer, sizeof(stack_buffer), format, args_copy);
  va_end(args_copy);
  if (length < 0) {
    text = const_cast<char *>("(message could not be formatted)");
  } else if (static_cast<size_t>(length) >= sizeof(stack_buffer)) {
    heap_buffer.resize(static_cast<size_t>(length) + 1);
    va_copy(args_copy, *args);
    vsnprintf(heap_buffer.data(), heap_buffer.size(), format, args_copy);
    va_end(args_copy);
    text = heap_buffer.data();
  }
  int64_t seconds = timestamp / 1000000000LL;
  int64_t nanoseconds = timestamp % 1000000000LL;
  if (nanoseconds < 0) {
    seconds -= 1;
    nanoseconds += 1000000000LL;
  }
  FILE * stream = severity >= RCUTILS_LOG_SEVERITY_WARN ? stderr : stdout;
  std::lock_guard<std::mutex> lock(State().output_mutex);
  fprintf(
    stream, "[%s] [%lld.%09lld] [%s]: %s\n", SeverityName(severity),
    static_cast<long long>(seconds), static_cast<long long>(nanoseconds),  // NOLINT
    name ? name : "", text);
  fflush(stream);
}

int rcutils_logging_get_default_logger_level(void)
{
  return State().default_level.load();
}

void rcutils_logging_set_default_logger_level(int level)
{
  if (level == RCUTILS_LOG_SEVERITY_UNSET) {
    level = RCUTILS_DEFAULT_LOGGER_DEFAULT_LEVEL;
  }
  if (IsValidSeverity(level)) {
    State().default_level = level;
  }
}

int rcutils_logging_get_logger_leveln(const char * name, size_t name_length)
{
  if (name == nullptr) {
    return -1;
  }
  if (name_length == 0) {
    return rcutils_logging_get_default_logger_level();
  }
  LoggingState & state = State();
  std::shared_lock<std::shared_mutex> lock(state.mutex);
  auto it = state.levels.find(std::string_view(name, name_length));
  return it == state.levels.end() ? RCUTILS_LOG_SEVERITY_UNSET : it->second;
}

int rcutils_logging_get_logger_level(const char * name)
{
  if (name == nullptr) {
    return -1;
  }
  return rcutils_logging_get_logger_leveln(name, strlen(name));
}

rcutils_ret_t rcutils_logging_set_logger_level(const char * name, int level)
{
  if (name == nullptr || !IsValidSeverity(level)) {
    return RCUTILS_RET_INVALID_ARGUMENT;
  }
  if (name[0] == '\0') {
    rcutils_logging_set_default_logger_level(level);
    return RCUTILS_RET_OK;
  }
  LoggingState & state = State();
  std::unique_lock<std::shared_mutex> lock(state.mutex);
  if (level == RCUTILS_LOG_SEVERITY_UNSET) {
    auto it = state.levels.find(std::string_view(name));
    if (it != state.levels.end()) {
      state.levels.erase(it);
    }
  } else {
    state.levels[name] = level;
  }
  state.has_levels = !state.levels.empty();
  return RCUTILS_RET_OK;
}

int rcutils_logging_get_logger_effective_level(const char * name)
{
  LoggingState & state = State();
  if (name == nullptr || name[0] == '\0' || !state.has_levels.load(std::memory_order_relaxed)) {
    return state.default_level.load(std::memory_order_relaxed);
  }
  std::string_view current(name);
  std::shared_lock<std::shared_mutex> lock(state.mutex);
  while (!current.empty()) {
    auto it = state.levels.find(current);
    if (it != state.levels.end()) {
      return it->second;
    }
    size_t dot = current.rfind('.');
    if (dot == std::string_view::npos) {
      break;
    }
    current = current.substr(0, dot);
  }
  return state.default_level.load(std::memory_order_relaxed);
}

bool rcutils_logging_logger_is_enabled_for(const char * name, int severity)
{
  return severity >= rcutils_logging_get_logger_effective_level(name);
}

void rcutils_log(
  const rcutils_log_location_t * location, int severity, const char * name, const char * format,
  ...)
{
  if (!rcutils_logging_logger_is_enabled_for(name, severity)) {
    return;
  }
  rcutils_time_point_value_t now = 0;
  rcutils_system_time_now(&now);
  va_list args;
  va_start(args, format);
  State().handler.load()(location, severity, name ? name : "", now, format, &args);
  va_end(args);
}

}  // extern "C"

namespace rclcpp
{

Logger get_logger(const std::string & name)
{
  return Logger(name);
}

const char * Logger::get_name() const
{
  return name_ ? name_->c_str() : nullptr;
}

Logger Logger::get_child(const std::string & suffix)
{
  if (!name_) {
    return Logger();
  }
  return Logger(*name_ + "." + suffix);
}

void Logger::set_level(Level level)
{
  rcutils_ret_t ret = rcutils_logging_set_logger_level(
    name_ ? name_->c_str() : "", static_cast<int>(level));
  if (ret != RCUTILS_RET_OK) {
    throw std::runtime_error("Couldn't set logger level: invalid argument");
  }
}

}  // namespace rclcpp
