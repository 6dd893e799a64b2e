#ifndef RCLCPP_SRC__CLOCK_IMPL_HPP_
#define RCLCPP_SRC__CLOCK_IMPL_HPP_

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "rclcpp/clock.hpp"

namespace rclcpp
{

// State behind a Clock; a time source overrides ROS time here.
class Clock::Impl
{
public:
  explicit Impl(rcl_clock_type_t type);

  int64_t Now();
  bool RosTimeActive();
  // Caller holds `mutex`.
  bool RosTimeActiveUnlock() const {return type == RCL_ROS_TIME && ros_time_active_;}

  // Switch simulated time on or off, and move it (only while on).
  void SetRosTimeActive(bool active);
  void SetRosTime(int64_t nanoseconds);

  void AddJumpHandler(const std::shared_ptr<JumpHandler> & handler);

  const rcl_clock_type_t type;
  std::mutex clock_mutex;  // get_clock_mutex(): for users only

  std::mutex mutex;
  std::condition_variable changed;
  uint64_t changes = 0;

private:
  void NotifyJump(const rcl_time_jump_t & jump, bool before);
  std::vector<std::shared_ptr<JumpHandler>> MatchingHandlersUnlock(const rcl_time_jump_t & jump);

  bool ros_time_active_ = false;
  int64_t ros_time_ = 0;
  std::vector<std::weak_ptr<JumpHandler>> handlers_;
};

}  // namespace rclcpp

#endif  // RCLCPP_SRC__CLOCK_IMPL_HPP_
