/*
 * Creates random goal ids and prints them as lowercase hex, with dashes before bytes 4, 6, 8 and
 * 10.
 */
#include "rclcpp_action/types.hpp"

#include <mutex>
#include <random>

namespace rclcpp_action
{

std::string to_string(const GoalUUID & goal_id)
{
  static const char digits[] = "0123456789abcdef";
  std::string text;
  text.reserve(2 * UUID_SIZE + 4);
  for (size_t i = 0; i < goal_id.size(); ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) {
      text.push_back('-');
    }
    text.push_back(digits[goal_id[i] >> 4]);
    text.push_back(digits[goal_id[i] & 0x0F]);
  }
  return text;
}

GoalUUID generate_goal_uuid()
{
  static std::mutex mutex;
  static std::mt19937_64 engine{std::random_device{}()};
  // Draws an int because the standard does not allow uint8_t here; the range 0 to 255 makes the
  // cast lossless.
  std::uniform_int_distribution<int> byte(0, 255);
  GoalUUID uuid;
  std::lock_guard<std::mutex> lock(mutex);
  for (auto & value : uuid) {
    value = static_cast<uint8_t>(byte(engine));
  }
  return uuid;
}

}  // namespace rclcpp_action
