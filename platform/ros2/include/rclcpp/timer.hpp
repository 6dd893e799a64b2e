#ifndef RCLCPP__TIMER_HPP_
#define RCLCPP__TIMER_HPP_

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <type_traits>
#include <utility>

#include "rclcpp/clock.hpp"
#include "rclcpp/context.hpp"
#include "rclcpp/detail/executable.hpp"
#include "rclcpp/macros.hpp"

namespace rclcpp
{

// A periodic callback driven by its clock. Wall timers use the steady clock. Timers on a node's
// ROS-time clock follow simulated time when the node has use_sim_time set: publishing on
// "/clock" then moves them (this is the test seam for timer-driven code; see create_timer.hpp).
class TimerBase : public detail::Executable
{
public:
  RCLCPP_SMART_PTR_DEFINITIONS_NOT_COPYABLE(TimerBase)

  // Throws std::invalid_argument for a negative period or a null clock.
  TimerBase(
    Clock::SharedPtr clock, std::chrono::nanoseconds period, rclcpp::Context::SharedPtr context);
  virtual ~TimerBase();

  void cancel();
  bool is_canceled();

  // Restarts the period from now and un-cancels.
  void reset();

  virtual void execute_callback() = 0;

  Clock::SharedPtr get_clock();

  // Time left until the next call (negative when overdue), on the timer's clock.
  std::chrono::nanoseconds time_until_trigger();

  virtual bool is_steady() = 0;

  bool is_ready();

  bool TakeReady(detail::TakenWork & work, SteadyTime & wake_at) override;
  bool HasReady() override;
  Kind GetKind() const override {return Kind::kTimer;}
  void ExecuteTaken(detail::TakenWork & work) override;

protected:
  Clock::SharedPtr clock_;

private:
  RCLCPP_DISABLE_COPY(TimerBase)

  struct State;
  std::shared_ptr<State> state_;
  JumpHandler::SharedPtr jump_handler_;
};

using VoidCallbackType = std::function<void ()>;
using TimerCallbackType = std::function<void (TimerBase &)>;

// A timer on any clock; the callback takes nothing or the timer itself.
template<typename FunctorT>
class GenericTimer : public TimerBase
{
public:
  RCLCPP_SMART_PTR_DEFINITIONS(GenericTimer)

  explicit GenericTimer(
    Clock::SharedPtr clock, std::chrono::nanoseconds period, FunctorT && callback,
    rclcpp::Context::SharedPtr context)
  : TimerBase(std::move(clock), period, std::move(context)),
    callback_(std::forward<FunctorT>(callback))
  {
    static_assert(
      std::is_invocable_v<FunctorT &> || std::is_invocable_v<FunctorT &, TimerBase &>,
      "timer callback must take no argument or rclcpp::TimerBase &");
  }

  virtual ~GenericTimer()
  {
    this->cancel();
  }

  void execute_callback() override
  {
    if constexpr (std::is_invocable_v<FunctorT &>) {
      callback_();
    } else {
      callback_(*this);
    }
  }

  bool is_steady() override
  {
    return clock_->get_clock_type() == RCL_STEADY_TIME;
  }

protected:
  RCLCPP_DISABLE_COPY(GenericTimer)

  FunctorT callback_;
};

template<typename FunctorT>
class WallTimer : public GenericTimer<FunctorT>
{
public:
  RCLCPP_SMART_PTR_DEFINITIONS(WallTimer)

  WallTimer(
    std::chrono::nanoseconds period, FunctorT && callback, rclcpp::Context::SharedPtr context)
  : GenericTimer<FunctorT>(
      std::make_shared<Clock>(RCL_STEADY_TIME), period, std::move(callback), context)
  {}

protected:
  RCLCPP_DISABLE_COPY(WallTimer)
};

}  // namespace rclcpp

#endif  // RCLCPP__TIMER_HPP_
