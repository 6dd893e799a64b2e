/*
 * Holds a signed span of time as one 64-bit count of nanoseconds and converts it to and from
 * message, chrono, rmw and floating-point forms. Addition, subtraction and scaling check the range
 * first and throw if the result would not fit. The compound operators assign only after those
 * return, so a throw leaves the left operand unchanged.
 */
#include "rclcpp/duration.hpp"

#include <cmath>
#include <cstdlib>
#include <limits>
#include <stdexcept>

#include "rclcpp/utilities.hpp"

namespace rclcpp
{
namespace
{
constexpr rcl_duration_value_t kSecond = 1000LL * 1000LL * 1000LL;
}

Duration::Duration()
: rcl_duration_{0}
{}

// The nanoseconds always add forward, even to negative seconds: (-2, 500000000) is -1.5 s. Seconds
// are widened to 64 bits before the multiplication, which would overflow in 32.
Duration::Duration(int32_t seconds, uint32_t nanoseconds)
: rcl_duration_{RCL_S_TO_NS(static_cast<int64_t>(seconds)) + static_cast<int64_t>(nanoseconds)}
{}

Duration::Duration(std::chrono::nanoseconds nanoseconds)
: rcl_duration_{nanoseconds.count()}
{}

Duration::Duration(const builtin_interfaces::msg::Duration & duration_msg)
: Duration(duration_msg.sec, duration_msg.nanosec)
{}

Duration::Duration(const rcl_duration_t & duration)
: rcl_duration_(duration)
{}

Duration::operator builtin_interfaces::msg::Duration() const
{
  builtin_interfaces::msg::Duration msg;
  // lldiv truncates toward zero, so a negative count leaves a negative remainder, which the
  // unsigned nanosec cannot hold. One second is borrowed instead: -1.5 s divides into -1 and
  // -500000000, and becomes sec -2, nanosec 500000000.
  auto result = std::lldiv(rcl_duration_.nanoseconds, kSecond);
  if (result.rem >= 0) {
    msg.sec = static_cast<int32_t>(result.quot);
    msg.nanosec = static_cast<uint32_t>(result.rem);
  } else {
    msg.sec = static_cast<int32_t>(result.quot - 1);
    msg.nanosec = static_cast<uint32_t>(kSecond + result.rem);
  }
  return msg;
}

Duration & Duration::operator=(const builtin_interfaces::msg::Duration & duration_msg)
{
  *this = Duration(duration_msg);
  return *this;
}

bool Duration::operator==(const rclcpp::Duration & rhs) const
{
  return rcl_duration_.nanoseconds == rhs.rcl_duration_.nanoseconds;
}

bool Duration::operator!=(const rclcpp::Duration & rhs) const {return !(*this == rhs);}

bool Duration::operator<(const rclcpp::Duration & rhs) const
{
  return rcl_duration_.nanoseconds < rhs.rcl_duration_.nanoseconds;
}

bool Duration::operator<=(const rclcpp::Duration & rhs) const {return !(rhs < *this);}
bool Duration::operator>=(const rclcpp::Duration & rhs) const {return !(*this < rhs);}
bool Duration::operator>(const rclcpp::Duration & rhs) const {return rhs < *this;}

Duration Duration::operator+(const rclcpp::Duration & rhs) const
{
  // Tested before adding, because signed overflow is undefined behaviour and could not be detected
  // reliably afterwards.
  if (rclcpp::add_will_overflow(rcl_duration_.nanoseconds, rhs.rcl_duration_.nanoseconds)) {
    throw std::overflow_error("addition leads to int64_t overflow");
  }
  if (rclcpp::add_will_underflow(rcl_duration_.nanoseconds, rhs.rcl_duration_.nanoseconds)) {
    throw std::underflow_error("addition leads to int64_t underflow");
  }
  return Duration::from_nanoseconds(rcl_duration_.nanoseconds + rhs.rcl_duration_.nanoseconds);
}

Duration & Duration::operator+=(const rclcpp::Duration & rhs)
{
  *this = *this + rhs;
  return *this;
}

Duration Duration::operator-(const rclcpp::Duration & rhs) const
{
  if (rclcpp::sub_will_overflow(rcl_duration_.nanoseconds, rhs.rcl_duration_.nanoseconds)) {
    throw std::overflow_error("duration subtraction leads to int64_t overflow");
  }
  if (rclcpp::sub_will_underflow(rcl_duration_.nanoseconds, rhs.rcl_duration_.nanoseconds)) {
    throw std::underflow_error("duration subtraction leads to int64_t underflow");
  }
  return Duration::from_nanoseconds(rcl_duration_.nanoseconds - rhs.rcl_duration_.nanoseconds);
}

Duration & Duration::operator-=(const rclcpp::Duration & rhs)
{
  *this = *this - rhs;
  return *this;
}

Duration Duration::operator*(double scale) const
{
  // A NaN must stop here: it compares false with both limits below and would reach the integer
  // cast.
  if (!std::isfinite(scale)) {
    throw std::runtime_error("abnormal scale in rclcpp::Duration");
  }
  // The product is formed in floating point so that one beyond int64_t can still be compared with
  // the limits. The final cast drops the fraction: 3 ns times 0.5 gives 1 ns.
  long double scaled = static_cast<long double>(rcl_duration_.nanoseconds) * scale;
  if (scaled > static_cast<long double>(std::numeric_limits<rcl_duration_value_t>::max())) {
    throw std::overflow_error("duration scaling leads to int64_t overflow");
  }
  if (scaled < static_cast<long double>(std::numeric_limits<rcl_duration_value_t>::min())) {
    throw std::underflow_error("duration scaling leads to int64_t underflow");
  }
  return Duration::from_nanoseconds(static_cast<rcl_duration_value_t>(scaled));
}

Duration & Duration::operator*=(double scale)
{
  *this = *this * scale;
  return *this;
}

Duration Duration::max()
{
  // Bounded by the message's int32 seconds, not by int64_t, so it converts to a message without
  // loss; larger counts can exist.
  return Duration(std::numeric_limits<int32_t>::max(), 999999999);
}

rcl_duration_value_t Duration::nanoseconds() const {return rcl_duration_.nanoseconds;}

double Duration::seconds() const
{
  // A double holds whole nanoseconds exactly only up to 2^53, about 104 days; longer spans may be
  // rounded.
  return std::chrono::duration<double>(std::chrono::nanoseconds(rcl_duration_.nanoseconds)).count();
}

Duration Duration::from_seconds(double seconds)
{
  return Duration::from_nanoseconds(static_cast<rcl_duration_value_t>(std::llround(seconds * 1e9)));
}

Duration Duration::from_nanoseconds(rcl_duration_value_t nanoseconds)
{
  Duration result;
  result.rcl_duration_.nanoseconds = nanoseconds;
  return result;
}

Duration Duration::from_rmw_time(rmw_time_t duration)
{
  const uint64_t limit = static_cast<uint64_t>(std::numeric_limits<rcl_duration_value_t>::max());
  // Saturates instead of throwing. Dividing the limit keeps the multiplication below from
  // wrapping: up to 9223372036 s passes.
  if (duration.sec > limit / static_cast<uint64_t>(kSecond)) {
    return Duration::from_nanoseconds(std::numeric_limits<rcl_duration_value_t>::max());
  }
  uint64_t total = duration.sec * static_cast<uint64_t>(kSecond);
  // The total is within the limit here, so the subtraction cannot wrap. At 9223372036 s, 854775807
  // ns still fit.
  if (duration.nsec > limit - total) {
    return Duration::from_nanoseconds(std::numeric_limits<rcl_duration_value_t>::max());
  }
  return Duration::from_nanoseconds(static_cast<rcl_duration_value_t>(total + duration.nsec));
}

rmw_time_t Duration::to_rmw_time() const
{
  // Both rmw fields are unsigned, so a negative count would turn into a huge time.
  if (rcl_duration_.nanoseconds < 0) {
    throw std::runtime_error("rmw_time_t cannot be negative");
  }
  rmw_time_t result;
  result.sec = static_cast<uint64_t>(rcl_duration_.nanoseconds / kSecond);
  result.nsec = static_cast<uint64_t>(rcl_duration_.nanoseconds % kSecond);
  return result;
}

}  // namespace rclcpp
