#ifndef RCLCPP_LIFECYCLE__STATE_HPP_
#define RCLCPP_LIFECYCLE__STATE_HPP_

#include <cstdint>
#include <string>

namespace rclcpp_lifecycle
{

// A lifecycle state: an id from lifecycle_msgs::msg::State and its label ("unconfigured", ...).
class State
{
public:
  State();
  State(uint8_t id, const std::string & label);
  State(const State & rhs) = default;
  State & operator=(const State & rhs) = default;
  virtual ~State() = default;

  uint8_t id() const;
  std::string label() const;

private:
  uint8_t id_;
  std::string label_;
};

}  // namespace rclcpp_lifecycle

#endif  // RCLCPP_LIFECYCLE__STATE_HPP_
