#ifndef RCLCPP_SRC__RCL_LOGGING_HPP_
#define RCLCPP_SRC__RCL_LOGGING_HPP_

// The process's log outputs once a context is initialised, as rcl gives them: every record to
// the console (unless --disable-stdout-logs), to "/rosout" through the publisher of the node
// whose logger wrote it (unless --disable-rosout-logs), and to a log file per process, written
// through spdlog (unless --disable-external-lib-logs).

#include <memory>
#include <string>

#include "./ros_arguments.hpp"
#include "rcl_interfaces/msg/log.hpp"
#include "rclcpp/publisher.hpp"

namespace rclcpp
{
namespace detail
{

// The first call sets the outputs up from `arguments`; later ones only count.
void ConfigureLogging(const RosArguments & arguments);
// Undoes ConfigureLogging when the last configured context shuts down.
void ShutdownLogging();

// Whether nodes made now publish their records on "/rosout".
bool RosoutLogsEnabled();

// Publishes the records of `logger_name` through `publisher` for as long as the returned handle
// lives. A second node of the same logger name adds nothing: the first one's publisher stays.
std::shared_ptr<void> AddRosoutPublisher(
  const std::string & logger_name,
  const std::shared_ptr<rclcpp::Publisher<rcl_interfaces::msg::Log>> & publisher);

// ROS_LOG_DIR, else $ROS_HOME/log, else ~/.ros/log ("~" is the home directory).
std::string LogDirectory();
// This process's log file; empty while none is written.
std::string LogFilePath();

}  // namespace detail
}  // namespace rclcpp

#endif  // RCLCPP_SRC__RCL_LOGGING_HPP_
