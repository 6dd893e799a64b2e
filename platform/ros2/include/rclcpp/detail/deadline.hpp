#ifndef RCLCPP__DETAIL__DEADLINE_HPP_
#define RCLCPP__DETAIL__DEADLINE_HPP_

#include <chrono>

namespace rclcpp
{
namespace detail
{

// The moment `timeout` after `now`, clamped to [now, time_point::max()]: a time-out too long to
// add (nanoseconds::max(), hours::max(), an infinite double) is a wait without end, not an
// overflow into the past. A negative, zero or NaN time-out is `now`.
template<class Rep, class Period>
std::chrono::steady_clock::time_point DeadlineAfter(
  std::chrono::duration<Rep, Period> timeout,
  std::chrono::steady_clock::time_point now = std::chrono::steady_clock::now())
{
  using SteadyTime = std::chrono::steady_clock::time_point;
  if (!(timeout > std::chrono::duration<Rep, Period>::zero())) {
    return now;
  }
  // Compared in long double, which holds every 64-bit count exactly and any unit without overflow.
  using Exact = std::chrono::duration<long double, SteadyTime::period>;
  if (Exact(timeout) >= Exact(SteadyTime::max() - now)) {
    return SteadyTime::max();
  }
  return now + std::chrono::duration_cast<SteadyTime::duration>(timeout);
}

}  // namespace detail
}  // namespace rclcpp

#endif  // RCLCPP__DETAIL__DEADLINE_HPP_
