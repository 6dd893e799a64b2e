#ifndef RCLCPP__MESSAGE_INFO_HPP_
#define RCLCPP__MESSAGE_INFO_HPP_

namespace rclcpp
{

// Metadata of a taken message. Messages travel in-process, so there is none to carry yet.
class MessageInfo
{
public:
  MessageInfo() = default;
  virtual ~MessageInfo() = default;
};

}  // namespace rclcpp

#endif  // RCLCPP__MESSAGE_INFO_HPP_
