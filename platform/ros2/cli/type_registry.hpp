#ifndef ROS2_CLI__TYPE_REGISTRY_HPP_
#define ROS2_CLI__TYPE_REGISTRY_HPP_

// The interface types the tool knows, by name ("pkg/msg/Name"), each with what the commands do
// with it, so that the commands themselves are written once for every type.

#include <yaml-cpp/yaml.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "./message_value.hpp"
#include "rclcpp/rclcpp.hpp"

namespace ros2_cli
{

// A publisher with the message it sends.
class MessagePublisher
{
public:
  virtual ~MessagePublisher() = default;
  virtual void Publish() = 0;
  virtual size_t SubscriptionCount() const = 0;
  virtual Value Message() const = 0;
};

// A message taken, converted only when asked: to values, or back to its CDR bytes.
struct ReceivedMessage
{
  std::function<Value()> value;
  std::function<std::vector<uint8_t>()> raw;
};
using MessageCallback = std::function<void(const ReceivedMessage & message)>;

struct MessageType
{
  // A message with every field at its default.
  std::function<Value()> default_value;
  std::function<rclcpp::SubscriptionBase::SharedPtr(
      rclcpp::Node &, const std::string & topic, const rclcpp::QoS &, MessageCallback)> subscribe;
  // Null with `error` set when `values` do not fit the type.
  std::function<std::unique_ptr<MessagePublisher>(
      rclcpp::Node &, const std::string & topic, const rclcpp::QoS &, const YAML::Node & values,
      std::string & error)> make_publisher;
};

// A client with the request it sends.
class ServiceCaller
{
public:
  virtual ~ServiceCaller() = default;
  virtual bool ServiceIsReady() const = 0;
  virtual bool WaitForService(std::chrono::nanoseconds timeout) = 0;
  virtual Value Request() const = 0;
  // The response, or nothing when the context was shut down (Ctrl-C) first.
  virtual std::optional<Value> Call() = 0;
};

struct ServiceType
{
  std::function<std::unique_ptr<ServiceCaller>(
      rclcpp::Node &, const std::string & service, const YAML::Node & values,
      std::string & error)> make_caller;
};

// How a goal went, as `ros2 action send_goal` reports it.
struct GoalOutcome
{
  bool server_found = false;
  bool accepted = false;
  std::string goal_id;  // 32 hex digits
  std::string status;   // "SUCCEEDED", "ABORTED", "CANCELED", ...
  std::optional<Value> result;
  bool interrupted = false;  // Ctrl-C before the result
};

// Prints as the goal's steps happen; `feedback` is null when feedback is not wanted.
struct GoalReporter
{
  std::function<void(const Value & goal)> sending;
  std::function<void(const std::string & goal_id)> accepted;
  std::function<void(const Value & feedback)> feedback;
  std::function<void()> canceling;
};

struct ActionType
{
  // Null with `error` set when `values` do not fit the goal type.
  std::function<std::optional<GoalOutcome>(
      rclcpp::Node &, const std::string & action, const YAML::Node & values,
      const GoalReporter & report, std::string & error)> send_goal;
};

// Null for a name the tool does not know.
const MessageType * FindMessageType(const std::string & name);
const ServiceType * FindServiceType(const std::string & name);
const ActionType * FindActionType(const std::string & name);

// "pkg/Name" means "pkg/msg/Name" (or srv, action), as the ROS 2 tools accept it.
std::string FullTypeName(const std::string & name, const std::string & kind);

}  // namespace ros2_cli

#endif  // ROS2_CLI__TYPE_REGISTRY_HPP_
