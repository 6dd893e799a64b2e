#include "./rcl_logging.hpp"

#include <errno.h>
#include <spdlog/logger.h>
#include <spdlog/sinks/basic_file_sink.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <utility>

#include "./logging_output.hpp"
#include "rcutils/logging_macros.h"

namespace rclcpp
{
namespace detail
{
namespace
{

using Log = rcl_interfaces::msg::Log;
using RosoutPublisher = rclcpp::Publisher<Log>;

struct RclLogging
{
  std::mutex mutex;  // configuration and the file logger
  size_t contexts = 0;
  std::shared_ptr<spdlog::logger> file;
  std::string file_path;
  std::atomic<bool> console{true};
  std::atomic<bool> rosout{false};
  std::atomic<bool> has_file{false};

  std::shared_mutex rosout_mutex;
  std::map<std::string, std::weak_ptr<RosoutPublisher>> rosout_publishers;
};

RclLogging & Logging()
{
  static RclLogging * logging = new RclLogging();  // records may come after exit() began
  return *logging;
}

// A record logged while this thread publishes one on /rosout reaches the other outputs only.
thread_local bool t_publishing_rosout = false;

void PublishRosout(
  const rcutils_log_location_t * location, int severity, const char * name,
  rcutils_time_point_value_t timestamp, const std::string & text)
{
  RclLogging & logging = Logging();
  std::shared_ptr<RosoutPublisher> publisher;
  {
    std::shared_lock<std::shared_mutex> lock(logging.rosout_mutex);
    auto it = logging.rosout_publishers.find(name);
    if (it == logging.rosout_publishers.end()) {
      return;
    }
    publisher = it->second.lock();
  }
  if (!publisher) {
    return;
  }
  Log record;
  record.stamp.sec = static_cast<int32_t>(timestamp / 1000000000LL);
  record.stamp.nanosec = static_cast<uint32_t>(timestamp % 1000000000LL);
  record.level = static_cast<uint8_t>(severity);
  record.name = name;
  record.msg = text;
  if (location) {
    record.file = location->file_name ? location->file_name : "";
    record.function = location->function_name ? location->function_name : "";
    record.line = static_cast<uint32_t>(location->line_number);
  }
  t_publishing_rosout = true;
  publisher->publish(record);
  t_publishing_rosout = false;
}

spdlog::level::level_enum FileLevel(int severity)
{
  switch (severity) {
    case RCUTILS_LOG_SEVERITY_DEBUG: return spdlog::level::debug;
    case RCUTILS_LOG_SEVERITY_INFO: return spdlog::level::info;
    case RCUTILS_LOG_SEVERITY_WARN: return spdlog::level::warn;
    case RCUTILS_LOG_SEVERITY_ERROR: return spdlog::level::err;
    default: return spdlog::level::critical;
  }
}

void WriteFile(
  const rcutils_log_location_t * location, int severity, const char * name,
  rcutils_time_point_value_t timestamp, const std::string & text)
{
  RclLogging & logging = Logging();
  std::shared_ptr<spdlog::logger> file;
  {
    std::lock_guard<std::mutex> lock(logging.mutex);
    file = logging.file;
  }
  if (file) {
    file->log(FileLevel(severity), FormatLogLine(location, severity, name, timestamp, text.c_str()));
  }
}

void OutputHandler(
  const rcutils_log_location_t * location, int severity, const char * name,
  rcutils_time_point_value_t timestamp, const char * format, va_list * args)
{
  RclLogging & logging = Logging();
  const std::string text = FormatLogText(format, args);
  if (logging.console.load(std::memory_order_relaxed)) {
    WriteConsoleLine(location, severity, name, timestamp, text.c_str());
  }
  if (logging.rosout.load(std::memory_order_relaxed) && !t_publishing_rosout) {
    PublishRosout(location, severity, name, timestamp, text);
  }
  if (logging.has_file.load(std::memory_order_relaxed)) {
    WriteFile(location, severity, name, timestamp, text);
  }
}

std::string ExpandUser(const std::string & path)
{
  const char * home = std::getenv("HOME");
  if (!path.empty() && path[0] == '~' && home && (path.size() == 1 || path[1] == '/')) {
    return home + path.substr(1);
  }
  return path;
}

std::string ExecutableName()
{
  std::string name = program_invocation_name ? program_invocation_name : "";
  size_t slash = name.rfind('/');
  return slash == std::string::npos ? name : name.substr(slash + 1);
}

// Opens "<dir>/<executable>_<pid>_<milliseconds since the epoch>.log", as rcl_logging_spdlog
// names it, each record one line in the console format.
std::shared_ptr<spdlog::logger> OpenLogFile(std::string & path)
{
  const std::string directory = LogDirectory();
  std::error_code error;
  std::filesystem::create_directories(directory, error);
  if (error) {
    RCUTILS_LOG_ERROR_NAMED(
      "rcl.logging", "Cannot create the log directory '%s': %s; no log file is written",
      directory.c_str(), error.message().c_str());
    return nullptr;
  }
  const auto milliseconds = std::chrono::duration_cast<std::chrono::milliseconds>(
    std::chrono::system_clock::now().time_since_epoch()).count();
  path = directory + "/" + ExecutableName() + "_" + std::to_string(getpid()) + "_" +
    std::to_string(milliseconds) + ".log";
  try {
    auto sink = std::make_shared<spdlog::sinks::basic_file_sink_mt>(path, false);
    auto logger = std::make_shared<spdlog::logger>("root", std::move(sink));
    logger->set_pattern("%v");
    logger->set_level(spdlog::level::debug);
    // Each record reaches the file at once: nothing is lost when the process is killed, and no
    // thread wakes to flush.
    logger->flush_on(spdlog::level::debug);
    return logger;
  } catch (const std::exception & ex) {
    RCUTILS_LOG_ERROR_NAMED(
      "rcl.logging", "Cannot open the log file '%s': %s; no log file is written", path.c_str(),
      ex.what());
    path.clear();
    return nullptr;
  }
}

}  // namespace

std::string LogDirectory()
{
  const char * log_dir = std::getenv("ROS_LOG_DIR");
  if (log_dir && log_dir[0] != '\0') {
    return ExpandUser(log_dir);
  }
  const char * ros_home = std::getenv("ROS_HOME");
  if (ros_home && ros_home[0] != '\0') {
    return ExpandUser(ros_home) + "/log";
  }
  return ExpandUser("~/.ros/log");
}

void ConfigureLogging(const RosArguments & arguments)
{
  RclLogging & logging = Logging();
  std::shared_ptr<spdlog::logger> file;
  std::string path;
  {
    std::lock_guard<std::mutex> lock(logging.mutex);
    if (logging.contexts++ != 0) {
      return;
    }
  }
  if (arguments.log_external_lib) {
    file = OpenLogFile(path);
  }
  {
    std::lock_guard<std::mutex> lock(logging.mutex);
    logging.file = std::move(file);
    logging.file_path = path;
    logging.has_file = logging.file != nullptr;
    logging.console = arguments.log_stdout;
    logging.rosout = arguments.log_rosout;
  }
  // A handler someone installed before (a test's capture) stays; the console default gives way.
  if (rcutils_logging_get_output_handler() == rcutils_logging_console_output_handler) {
    rcutils_logging_set_output_handler(OutputHandler);
  }
}

void ShutdownLogging()
{
  RclLogging & logging = Logging();
  {
    std::lock_guard<std::mutex> lock(logging.mutex);
    if (logging.contexts == 0 || --logging.contexts != 0) {
      return;
    }
    logging.has_file = false;
    logging.rosout = false;
    logging.file.reset();
    logging.file_path.clear();
  }
  if (rcutils_logging_get_output_handler() == OutputHandler) {
    rcutils_logging_set_output_handler(rcutils_logging_console_output_handler);
  }
}

bool RosoutLogsEnabled()
{
  return Logging().rosout.load();
}

std::shared_ptr<void> AddRosoutPublisher(
  const std::string & logger_name, const std::shared_ptr<RosoutPublisher> & publisher)
{
  RclLogging & logging = Logging();
  bool registered = false;
  {
    std::unique_lock<std::shared_mutex> lock(logging.rosout_mutex);
    auto & entry = logging.rosout_publishers[logger_name];
    // The first node of a name keeps publishing the records of that name.
    if (!entry.lock()) {
      entry = publisher;
      registered = true;
    }
  }
  // The handle holds the publisher, and takes it out of the map when it goes.
  return std::shared_ptr<void>(
    nullptr, [logger_name, publisher, registered](void *) {
      if (!registered) {
        return;
      }
      RclLogging & logging = Logging();
      std::unique_lock<std::shared_mutex> lock(logging.rosout_mutex);
      auto it = logging.rosout_publishers.find(logger_name);
      if (it != logging.rosout_publishers.end() && it->second.lock() == publisher) {
        logging.rosout_publishers.erase(it);
      }
    });
}

std::string LogFilePath()
{
  RclLogging & logging = Logging();
  std::lock_guard<std::mutex> lock(logging.mutex);
  return logging.file_path;
}

}  // namespace detail
}  // namespace rclcpp
