/*
 * Converts times and durations between tf2 chrono types, builtin_interfaces messages and rclcpp
 * types, and declares the lookup interface that carries stamped data into another frame.
 * BufferInterface::transform reads the frame and time from the data, gets the transform from the
 * derived class's lookupTransform and hands both to tf2::doTransform. A new data type therefore
 * needs the getFrameId, getTimestamp and doTransform templates of tf2 to work for it, and no
 * change here.
 */
#ifndef TF2_ROS__BUFFER_INTERFACE_H_
#define TF2_ROS__BUFFER_INTERFACE_H_

#include <string>

#include "builtin_interfaces/msg/duration.hpp"
#include "builtin_interfaces/msg/time.hpp"
#include "geometry_msgs/msg/transform_stamped.hpp"
#include "rclcpp/duration.hpp"
#include "rclcpp/time.hpp"
#include "tf2/convert.h"
#include "tf2/time.h"

namespace tf2_ros
{

inline builtin_interfaces::msg::Time toMsg(const tf2::TimePoint & t)
{
  const auto nanoseconds = t.time_since_epoch().count();
  builtin_interfaces::msg::Time time_msg;
  // Whole seconds and the rest: 2250000000 ns gives sec 2 and nanosec 250000000.
  time_msg.sec = static_cast<int32_t>(nanoseconds / 1000000000);
  time_msg.nanosec = static_cast<uint32_t>(nanoseconds % 1000000000);
  return time_msg;
}

inline tf2::TimePoint fromMsg(const builtin_interfaces::msg::Time & time_msg)
{
  return tf2::TimePoint(
    std::chrono::seconds(time_msg.sec) + std::chrono::nanoseconds(time_msg.nanosec));
}

inline builtin_interfaces::msg::Duration toMsg(const tf2::Duration & t)
{
  builtin_interfaces::msg::Duration duration_msg;
  const auto nanoseconds = t.count();
  duration_msg.sec = static_cast<int32_t>(nanoseconds / 1000000000);
  duration_msg.nanosec = static_cast<uint32_t>(nanoseconds % 1000000000);
  return duration_msg;
}

inline tf2::Duration fromMsg(const builtin_interfaces::msg::Duration & duration_msg)
{
  return std::chrono::seconds(duration_msg.sec) + std::chrono::nanoseconds(duration_msg.nanosec);
}

inline double timeToSec(const builtin_interfaces::msg::Time & time_msg)
{
  // A double near 1.7e9 seconds has a step of about 0.24 microseconds, so present-day times lose
  // their last nanosecond digits.
  return tf2::timeToSec(fromMsg(time_msg));
}

inline tf2::TimePoint fromRclcpp(const rclcpp::Time & time)
{
  // The nanosecond count alone crosses over; the clock that the time belongs to is lost.
  return tf2::TimePoint(std::chrono::nanoseconds(time.nanoseconds()));
}

inline rclcpp::Time toRclcpp(const tf2::TimePoint & time)
{
  return rclcpp::Time(time.time_since_epoch().count());
}

inline tf2::Duration fromRclcpp(const rclcpp::Duration & duration)
{
  return tf2::Duration(std::chrono::nanoseconds(duration.nanoseconds()));
}

inline rclcpp::Duration toRclcpp(const tf2::Duration & duration)
{
  return rclcpp::Duration(std::chrono::nanoseconds(duration));
}

/// Lookups with waiting, and transforming stamped data into another frame.
class BufferInterface
{
public:
  virtual ~BufferInterface() = default;

  /// \throws tf2::TransformException (see tf2::BufferCore::lookupTransform)
  virtual geometry_msgs::msg::TransformStamped
  lookupTransform(
    const std::string & target_frame, const std::string & source_frame,
    const tf2::TimePoint & time, const tf2::Duration timeout) const = 0;

  virtual bool
  canTransform(
    const std::string & target_frame, const std::string & source_frame,
    const tf2::TimePoint & time, const tf2::Duration timeout,
    std::string * errstr = nullptr) const = 0;

  /// \p in expressed in \p target_frame (needs the tf2::doTransform of its type).
  template<class T>
  T & transform(
    const T & in, T & out, const std::string & target_frame,
    tf2::Duration timeout = tf2::durationFromSec(0.0)) const
  {
    // The lookup is evaluated before doTransform is entered, so out is untouched when it throws. A
    // zero stamp in the data becomes TimePointZero and asks for the latest transform.
    tf2::doTransform(
      in, out,
      lookupTransform(target_frame, tf2::getFrameId(in), tf2::getTimestamp(in), timeout));
    return out;
  }

  template<class T>
  T transform(
    const T & in, const std::string & target_frame,
    tf2::Duration timeout = tf2::durationFromSec(0.0)) const
  {
    // T must be default-constructible. The inner call returns a reference to out, which is copied
    // into the result before out goes away.
    T out;
    return transform(in, out, target_frame, timeout);
  }
};

}  // namespace tf2_ros

#endif  // TF2_ROS__BUFFER_INTERFACE_H_
