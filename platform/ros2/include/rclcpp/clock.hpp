#ifndef RCLCPP__CLOCK_HPP_
#define RCLCPP__CLOCK_HPP_

#include <functional>
#include <memory>
#include <mutex>

#include "rcl/time.h"
#include "rclcpp/context.hpp"
#include "rclcpp/contexts/default_context.hpp"
#include "rclcpp/duration.hpp"
#include "rclcpp/macros.hpp"
#include "rclcpp/time.hpp"

namespace rclcpp
{

class TimeSource;

class JumpHandler
{
public:
  RCLCPP_SMART_PTR_DEFINITIONS(JumpHandler)

  using pre_callback_t = std::function<void ()>;
  using post_callback_t = std::function<void (const rcl_time_jump_t &)>;

  JumpHandler(
    pre_callback_t pre_callback, post_callback_t post_callback,
    const rcl_jump_threshold_t & threshold);

  pre_callback_t pre_callback;
  post_callback_t post_callback;
  rcl_jump_threshold_t notice_threshold;
};

// A clock of one type. RCL_ROS_TIME follows system time until a time source (a node with
// use_sim_time true, fed by "/clock") overrides it; RCL_STEADY_TIME never jumps.
class Clock
{
public:
  RCLCPP_SMART_PTR_DEFINITIONS(Clock)

  explicit Clock(rcl_clock_type_t clock_type = RCL_SYSTEM_TIME);
  ~Clock();

  Time now() const;

  // Sleep until the clock reads `until` (follows simulated time when it is active); false when
  // the context shut down first or the clock type changed. Throws std::runtime_error when
  // `until` has another clock type.
  bool sleep_until(
    Time until,
    Context::SharedPtr context = contexts::get_global_default_context());

  bool sleep_for(
    Duration rel_time,
    Context::SharedPtr context = contexts::get_global_default_context());

  bool ros_time_is_active();

  rcl_clock_type_t get_clock_type() const noexcept;

  std::mutex & get_clock_mutex() noexcept;

  // The handler lives as long as the returned pointer is held.
  JumpHandler::SharedPtr create_jump_callback(
    JumpHandler::pre_callback_t pre_callback,
    JumpHandler::post_callback_t post_callback,
    const rcl_jump_threshold_t & threshold);

private:
  friend class TimeSource;
  class Impl;
  std::shared_ptr<Impl> impl_;
};

}  // namespace rclcpp

#endif  // RCLCPP__CLOCK_HPP_
