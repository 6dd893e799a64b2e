/*
 * Describes a transition by id, label, start and goal state, and hands out copies of them.
 */
#include "rclcpp_lifecycle/transition.hpp"

#include <string>
#include <utility>

#include "lifecycle_msgs/msg/transition.hpp"

namespace rclcpp_lifecycle
{

Transition::Transition()
: Transition(lifecycle_msgs::msg::Transition::TRANSITION_CREATE, "create")
{}

// Takes no start or goal; a caller that needs them must use the constructor below.
Transition::Transition(uint8_t id, const std::string & label)
: id_(id), label_(label)
{}

Transition::Transition(uint8_t id, const std::string & label, State && start, State && goal)
: id_(id), label_(label), start_(std::move(start)), goal_(std::move(goal))
{}

uint8_t Transition::id() const {return id_;}
std::string Transition::label() const {return label_;}
State Transition::start_state() const {return start_;}
State Transition::goal_state() const {return goal_;}

}  // namespace rclcpp_lifecycle
