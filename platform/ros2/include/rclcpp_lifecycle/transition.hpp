#ifndef RCLCPP_LIFECYCLE__TRANSITION_HPP_
#define RCLCPP_LIFECYCLE__TRANSITION_HPP_

#include <cstdint>
#include <string>

#include "rclcpp_lifecycle/state.hpp"

namespace rclcpp_lifecycle
{

// A lifecycle transition: an id from lifecycle_msgs::msg::Transition, its label and the
// states it goes between.
class Transition
{
public:
  Transition();
  explicit Transition(uint8_t id, const std::string & label = "");
  Transition(uint8_t id, const std::string & label, State && start, State && goal);
  Transition(const Transition & rhs) = default;
  Transition & operator=(const Transition & rhs) = default;
  virtual ~Transition() = default;

  uint8_t id() const;
  std::string label() const;
  State start_state() const;
  State goal_state() const;

private:
  uint8_t id_;
  std::string label_;
  State start_;
  State goal_;
};

}  // namespace rclcpp_lifecycle

#endif  // RCLCPP_LIFECYCLE__TRANSITION_HPP_
