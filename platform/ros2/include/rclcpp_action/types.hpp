#ifndef RCLCPP_ACTION__TYPES_HPP_
#define RCLCPP_ACTION__TYPES_HPP_

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "action_msgs/msg/goal_info.hpp"
#include "action_msgs/msg/goal_status.hpp"

namespace rclcpp_action
{

static constexpr size_t UUID_SIZE = 16;

using GoalUUID = std::array<uint8_t, UUID_SIZE>;
using GoalStatus = action_msgs::msg::GoalStatus;
using GoalInfo = action_msgs::msg::GoalInfo;

/// The id in the 8-4-4-4-12 hexadecimal form.
std::string to_string(const GoalUUID & goal_id);

/// A new random goal id.
GoalUUID generate_goal_uuid();

}  // namespace rclcpp_action

namespace std
{

template<>
struct hash<rclcpp_action::GoalUUID>
{
  size_t operator()(const rclcpp_action::GoalUUID & uuid) const noexcept
  {
    // FNV-1a over the 16 bytes.
    size_t result = 14695981039346656037ULL;
    for (uint8_t byte : uuid) {
      result = (result ^ byte) * 1099511628211ULL;
    }
    return result;
  }
};

}  // namespace std

#endif  // RCLCPP_ACTION__TYPES_HPP_
