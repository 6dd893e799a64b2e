// rcutils console logging: severity per logger name with inheritance along "." and one
// process-wide output handler. The console line follows RCUTILS_CONSOLE_OUTPUT_FORMAT, goes to
// standard error (standard output with RCUTILS_LOGGING_USE_STDOUT=1) and is coloured by
// severity on a terminal or with RCUTILS_COLORIZED_OUTPUT=1.

#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <map>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <vector>

#include "./logging_output.hpp"
#include "rclcpp/logger.hpp"
#include "rcutils/logging.h"
#include "rcutils/time.h"

namespace
{

constexpr const char * kDefaultFormat = "[{severity}] [{time}] [{name}]: {message}";

enum class Token {Text, Severity, Name, Message, FunctionName, FileName, Time, TimeNanoseconds,
  LineNumber};

struct FormatPart
{
  Token token;
  std::string text;  // for Text
};

// What the environment asks of the console, read when logging is initialised.
struct ConsoleSettings
{
  std::vector<FormatPart> format;
  FILE * stream = stderr;
  bool colour = false;
};

struct LoggingState
{
  std::shared_mutex mutex;
  std::map<std::string, int, std::less<>> levels;
  std::atomic<int> default_level{RCUTILS_DEFAULT_LOGGER_DEFAULT_LEVEL};
  std::atomic<bool> has_levels{false};
  std::atomic<rcutils_logging_output_handler_t> handler{rcutils_logging_console_output_handler};
  std::mutex output_mutex;
  bool initialized = false;  // guarded by output_mutex, as the settings are
  ConsoleSettings console;
};

// "\n", "\t", ... in the format stand for the characters themselves.
std::string ExpandEscapes(const std::string & text)
{
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\\' || i + 1 == text.size()) {
      out += text[i];
      continue;
    }
    switch (text[++i]) {
      case 'a': out += '\a'; break;
      case 'b': out += '\b'; break;
      case 'n': out += '\n'; break;
      case 'r': out += '\r'; break;
      case 't': out += '\t'; break;
      case '\\': out += '\\'; break;
      default: out += '\\'; out += text[i]; break;
    }
  }
  return out;
}

// Splits the format into text and the tokens rcutils knows; an unknown "{...}" stays as text.
std::vector<FormatPart> ParseFormat(const std::string & format)
{
  static const std::pair<const char *, Token> kTokens[] = {
    {"severity", Token::Severity}, {"name", Token::Name}, {"message", Token::Message},
    {"function_name", Token::FunctionName}, {"file_name", Token::FileName},
    {"time", Token::Time}, {"time_as_nanoseconds", Token::TimeNanoseconds},
    {"line_number", Token::LineNumber}};
  std::vector<FormatPart> parts;
  auto add_text = [&parts](const std::string & text) {
      if (!parts.empty() && parts.back().token == Token::Text) {
        parts.back().text += text;
      } else {
        parts.push_back(FormatPart{Token::Text, text});
      }
    };
  size_t i = 0;
  while (i < format.size()) {
    size_t open = format.find('{', i);
    if (open == std::string::npos) {
      add_text(format.substr(i));
      break;
    }
    add_text(format.substr(i, open - i));
    size_t close = format.find('}', open);
    if (close == std::string::npos) {
      add_text(format.substr(open));
      break;
    }
    const std::string key = format.substr(open + 1, close - open - 1);
    bool known = false;
    for (const auto & token : kTokens) {
      if (key == token.first) {
        parts.push_back(FormatPart{token.second, ""});
        known = true;
        break;
      }
    }
    if (!known) {
      add_text(format.substr(open, close - open + 1));
    }
    i = close + 1;
  }
  return parts;
}

ConsoleSettings ReadConsoleSettings()
{
  ConsoleSettings settings;
  const char * format = std::getenv("RCUTILS_CONSOLE_OUTPUT_FORMAT");
  settings.format = ParseFormat(
    format && format[0] != '\0' ? ExpandEscapes(format) : std::string(kDefaultFormat));
  const char * use_stdout = std::getenv("RCUTILS_LOGGING_USE_STDOUT");
  settings.stream = use_stdout && std::string(use_stdout) == "1" ? stdout : stderr;
  const char * colour = std::getenv("RCUTILS_COLORIZED_OUTPUT");
  if (colour && std::string(colour) == "1") {
    settings.colour = true;
  } else if (colour && std::string(colour) == "0") {
    settings.colour = false;
  } else {
    settings.colour = isatty(fileno(settings.stream)) != 0;
  }
  return settings;
}

LoggingState & State()
{
  static LoggingState * state = new LoggingState();  // never destroyed: used by late loggers
  return *state;
}

// Reads the environment once after start-up or after rcutils_logging_shutdown.
const ConsoleSettings & ConsoleUnlock(LoggingState & state)
{
  if (!state.initialized) {
    state.console = ReadConsoleSettings();
    state.initialized = true;
  }
  return state.console;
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

const char * SeverityColour(int severity)
{
  switch (severity) {
    case RCUTILS_LOG_SEVERITY_DEBUG: return "\033[32m";  // green
    case RCUTILS_LOG_SEVERITY_INFO: return "\033[37m";  // white
    case RCUTILS_LOG_SEVERITY_WARN: return "\033[33m";  // yellow
    default: return "\033[31m";  // red: error and fatal
  }
}

std::string FormatLineUnlock(
  const std::vector<FormatPart> & format, const rcutils_log_location_t * location, int severity,
  const char * name, rcutils_time_point_value_t timestamp, const char * message)
{
  std::string line;
  char number[64];
  for (const auto & part : format) {
    switch (part.token) {
      case Token::Text: line += part.text; break;
      case Token::Severity: line += SeverityName(severity); break;
      case Token::Name: line += name ? name : ""; break;
      case Token::Message: line += message ? message : ""; break;
      case Token::FunctionName:
        line += location && location->function_name ? location->function_name : "";
        break;
      case Token::FileName:
        line += location && location->file_name ? location->file_name : "";
        break;
      case Token::LineNumber:
        snprintf(number, sizeof(number), "%zu", location ? location->line_number : 0);
        line += number;
        break;
      case Token::Time: {
          long long seconds = timestamp / 1000000000LL;  // NOLINT(runtime/int)
          long long nanoseconds = timestamp % 1000000000LL;  // NOLINT(runtime/int)
          if (nanoseconds < 0) {
            seconds -= 1;
            nanoseconds += 1000000000LL;
          }
          snprintf(number, sizeof(number), "%lld.%09lld", seconds, nanoseconds);
          line += number;
          break;
        }
      case Token::TimeNanoseconds:
        snprintf(number, sizeof(number), "%lld", static_cast<long long>(timestamp));  // NOLINT
        line += number;
        break;
    }
  }
  return line;
}

}  // namespace

namespace rclcpp
{
namespace detail
{

std::string FormatLogText(const char * format, va_list * args)
{
  char stack_buffer[1024];
  va_list args_copy;
  va_copy(args_copy, *args);
  int length = vsnprintf(stack_buffer, sizeof(stack_buffer), format, args_copy);
  va_end(args_copy);
  if (length < 0) {
    return "(message could not be formatted)";
  }
  if (static_cast<size_t>(length) < sizeof(stack_buffer)) {
    return std::string(stack_buffer, static_cast<size_t>(length));
  }
  std::vector<char> heap_buffer(static_cast<size_t>(length) + 1);
  va_copy(args_copy, *args);
  vsnprintf(heap_buffer.data(), heap_buffer.size(), format, args_copy);
  va_end(args_copy);
  return std::string(heap_buffer.data(), static_cast<size_t>(length));
}

std::string FormatLogLine(
  const rcutils_log_location_t * location, int severity, const char * name,
  rcutils_time_point_value_t timestamp, const char * message)
{
  LoggingState & state = State();
  std::lock_guard<std::mutex> lock(state.output_mutex);
  return FormatLineUnlock(
    ConsoleUnlock(state).format, location, severity, name, timestamp, message);
}

void WriteConsoleLine(
  const rcutils_log_location_t * location, int severity, const char * name,
  rcutils_time_point_value_t timestamp, const char * message)
{
  LoggingState & state = State();
  std::lock_guard<std::mutex> lock(state.output_mutex);
  const ConsoleSettings & console = ConsoleUnlock(state);
  std::string line = FormatLineUnlock(console.format, location, severity, name, timestamp, message);
  if (console.colour) {
    line = SeverityColour(severity) + line + "\033[0m";
  }
  line += '\n';
  fwrite(line.data(), 1, line.size(), console.stream);
  fflush(console.stream);
}

}  // namespace detail
}  // namespace rclcpp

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
  LoggingState & state = State();
  std::lock_guard<std::mutex> lock(state.output_mutex);
  ConsoleUnlock(state);
  return RCUTILS_RET_OK;
}

rcutils_ret_t rcutils_logging_shutdown(void)
{
  LoggingState & state = State();
  {
    std::unique_lock<std::shared_mutex> lock(state.mutex);
    state.levels.clear();
    state.has_levels = false;
    state.default_level = RCUTILS_DEFAULT_LOGGER_DEFAULT_LEVEL;
  }
  std::lock_guard<std::mutex> lock(state.output_mutex);
  state.initialized = false;  // the next initialisation reads the environment again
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
  const std::string text = rclcpp::detail::FormatLogText(format, args);
  rclcpp::detail::WriteConsoleLine(location, severity, name, timestamp, text.c_str());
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
