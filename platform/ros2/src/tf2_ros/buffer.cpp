#include "tf2_ros/buffer.h"

#include <chrono>
#include <utility>

#include "rclcpp/detail/deadline.hpp"

namespace tf2_ros
{

Buffer::Buffer(rclcpp::Clock::SharedPtr clock, tf2::Duration cache_time, rclcpp::Node::SharedPtr)
: BufferCore(cache_time), clock_(std::move(clock))
{
}

geometry_msgs::msg::TransformStamped
Buffer::lookupTransform(
  const std::string & target_frame, const std::string & source_frame,
  const tf2::TimePoint & time, const tf2::Duration timeout) const
{
  // The wait only decides when to look; the lookup itself reports why it failed.
  canTransform(target_frame, source_frame, time, timeout);
  return lookupTransform(target_frame, source_frame, time);
}

geometry_msgs::msg::TransformStamped
Buffer::lookupTransform(
  const std::string & target_frame, const std::string & source_frame,
  const rclcpp::Time & time, const rclcpp::Duration timeout) const
{
  return lookupTransform(target_frame, source_frame, fromRclcpp(time), fromRclcpp(timeout));
}

bool
Buffer::canTransform(
  const std::string & target_frame, const std::string & source_frame,
  const tf2::TimePoint & target_time, const tf2::Duration timeout, std::string * errstr) const
{
  if (timeout > tf2::Duration::zero() && !isUsingDedicatedThread()) {
    if (errstr) {
      *errstr = threading_error;
    }
    return false;
  }
  const auto deadline = rclcpp::detail::DeadlineAfter(timeout);
  while (true) {
    const uint64_t seen = changeCount();
    if (canTransform(target_frame, source_frame, target_time, errstr)) {
      return true;
    }
    if (!rclcpp::ok() || std::chrono::steady_clock::now() >= deadline ||
      !waitForChange(seen, deadline))
    {
      return canTransform(target_frame, source_frame, target_time, errstr);
    }
  }
}

bool
Buffer::canTransform(
  const std::string & target_frame, const std::string & source_frame,
  const rclcpp::Time & time, const rclcpp::Duration timeout, std::string * errstr) const
{
  return canTransform(target_frame, source_frame, fromRclcpp(time), fromRclcpp(timeout), errstr);
}

}  // namespace tf2_ros
