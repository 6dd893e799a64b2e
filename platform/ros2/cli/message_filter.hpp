#ifndef ROS2_CLI__MESSAGE_FILTER_HPP_
#define ROS2_CLI__MESSAGE_FILTER_HPP_

// The `--filter` expressions of `topic echo` and `topic hz`: Humble evaluates them as Python with
// the message as `m`. This tool understands the part scripts use: fields of `m` ("m.data",
// "m.header.frame_id"), numbers, quoted strings, True/False, the comparisons == != < <= > >=,
// and, or, not, and parentheses.

#include <memory>
#include <optional>
#include <string>

#include "./message_value.hpp"

namespace ros2_cli
{

class MessageFilter
{
public:
  // Nothing, with the reason in `error`, for an expression outside that part.
  static std::optional<MessageFilter> Parse(const std::string & expression, std::string & error);

  bool Matches(const Value & message) const;

  struct Node;

private:
  std::shared_ptr<const Node> root_;
};

}  // namespace ros2_cli

#endif  // ROS2_CLI__MESSAGE_FILTER_HPP_
