#ifndef RCLCPP__RATE_HPP_
#define RCLCPP__RATE_HPP_

#include <chrono>
#include <memory>
#include <thread>

#include "rclcpp/macros.hpp"

namespace rclcpp
{

class RateBase
{
public:
  RCLCPP_SMART_PTR_DEFINITIONS_NOT_COPYABLE(RateBase)

  virtual ~RateBase() = default;
  virtual bool sleep() = 0;
  virtual bool is_steady() const = 0;
  virtual void reset() = 0;
};

// Keeps a loop at a fixed period: sleep() waits for the rest of the current period.
template<class Clock = std::chrono::high_resolution_clock>
class GenericRate : public RateBase
{
public:
  RCLCPP_SMART_PTR_DEFINITIONS(GenericRate)

  explicit GenericRate(double rate)
  : GenericRate<Clock>(
      std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::duration<double>(1.0 / rate)))
  {}

  explicit GenericRate(std::chrono::nanoseconds period)
  : period_(period), last_interval_(Clock::now())
  {}

  // False when the loop already overran its period (then no sleep happens).
  bool sleep() override
  {
    auto now = Clock::now();
    if (now < last_interval_) {
      // The clock went backwards: start counting again from now.
      last_interval_ = now;
    }
    auto next_interval = last_interval_ + period_;
    if (next_interval <= now) {
      // Overran; if by more than a whole period, do not try to catch up.
      last_interval_ = (now > next_interval + period_) ? now : next_interval;
      return false;
    }
    last_interval_ = next_interval;
    std::this_thread::sleep_for(next_interval - now);
    return true;
  }

  bool is_steady() const override {return Clock::is_steady;}

  void reset() override {last_interval_ = Clock::now();}

  std::chrono::nanoseconds period() const {return period_;}

private:
  RCLCPP_DISABLE_COPY(GenericRate)

  std::chrono::nanoseconds period_;
  using ClockDurationNano = std::chrono::duration<typename Clock::rep, std::nano>;
  std::chrono::time_point<Clock, ClockDurationNano> last_interval_;
};

using Rate = GenericRate<std::chrono::system_clock>;
using WallRate = GenericRate<std::chrono::steady_clock>;

}  // namespace rclcpp

#endif  // RCLCPP__RATE_HPP_
