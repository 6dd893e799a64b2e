#include "rclcpp/timer.hpp"

#include <algorithm>
#include <chrono>
#include <limits>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <utility>

#include "rclcpp/detail/deadline.hpp"

namespace rclcpp
{

// Kept apart from the timer so that a clock jump arriving while the timer is destroyed only
// touches state that is still alive.
struct TimerBase::State
{
  Clock::SharedPtr clock;
  std::mutex mutex;
  int64_t period_ns = 0;
  int64_t next_call_ns = 0;
  bool canceled = false;

  int64_t Now() const {return clock->now().nanoseconds();}
};

TimerBase::TimerBase(
  Clock::SharedPtr clock, std::chrono::nanoseconds period, rclcpp::Context::SharedPtr context)
: clock_(std::move(clock)), state_(std::make_shared<State>())
{
  (void)context;
  if (!clock_) {
    throw std::invalid_argument("clock cannot be null");
  }
  if (period < std::chrono::nanoseconds::zero()) {
    throw std::invalid_argument("timer period cannot be negative");
  }
  state_->clock = clock_;
  state_->period_ns = period.count();
  state_->next_call_ns = state_->Now() + state_->period_ns;
  if (clock_->get_clock_type() == RCL_ROS_TIME) {
    // ROS time may be driven by "/clock": wake the executor on every jump, and restart the
    // period when time goes back or switches between system and simulated time.
    std::weak_ptr<State> weak_state = state_;
    std::weak_ptr<detail::GroupLink> weak_link = GetGroupLink();
    rcl_jump_threshold_t threshold{};
    threshold.on_clock_change = true;
    threshold.min_forward.nanoseconds = 1;
    threshold.min_backward.nanoseconds = -1;
    jump_handler_ = clock_->create_jump_callback(
      nullptr,
      [weak_state, weak_link](const rcl_time_jump_t & jump) {
        auto state = weak_state.lock();
        if (!state) {
          return;
        }
        if (jump.clock_change != RCL_ROS_TIME_NO_CHANGE || jump.delta.nanoseconds < 0) {
          int64_t now = state->Now();
          std::lock_guard<std::mutex> lock(state->mutex);
          state->next_call_ns = now + state->period_ns;
        }
        if (auto link = weak_link.lock()) {
          link->Notify();
        }
      },
      threshold);
  }
}

TimerBase::~TimerBase() = default;

void TimerBase::cancel()
{
  std::lock_guard<std::mutex> lock(state_->mutex);
  state_->canceled = true;
}

bool TimerBase::is_canceled()
{
  std::lock_guard<std::mutex> lock(state_->mutex);
  return state_->canceled;
}

void TimerBase::reset()
{
  int64_t now = state_->Now();
  {
    std::lock_guard<std::mutex> lock(state_->mutex);
    state_->canceled = false;
    state_->next_call_ns = now + state_->period_ns;
  }
  NotifyReady();
}

Clock::SharedPtr TimerBase::get_clock()
{
  return clock_;
}

std::chrono::nanoseconds TimerBase::time_until_trigger()
{
  int64_t now = state_->Now();
  std::lock_guard<std::mutex> lock(state_->mutex);
  if (state_->canceled) {
    return std::chrono::nanoseconds::max();
  }
  return std::chrono::nanoseconds(state_->next_call_ns - now);
}

bool TimerBase::is_ready()
{
  return HasReady();
}

bool TimerBase::HasReady()
{
  int64_t now = state_->Now();
  std::lock_guard<std::mutex> lock(state_->mutex);
  return !state_->canceled && now >= state_->next_call_ns;
}

bool TimerBase::TakeReady(detail::TakenWork &, SteadyTime & wake_at)
{
  const int64_t now = state_->Now();
  std::lock_guard<std::mutex> lock(state_->mutex);
  if (state_->canceled) {
    return false;
  }
  const int64_t period = state_->period_ns;
  if (now >= state_->next_call_ns) {
    // Due: schedule the next call, skipping periods that were missed entirely.
    if (period <= 0) {
      state_->next_call_ns = now;
    } else {
      int64_t missed = (now - state_->next_call_ns) / period;
      state_->next_call_ns += (missed + 1) * period;
    }
    return true;
  }
  SteadyTime wake;
  switch (clock_->get_clock_type()) {
    case RCL_STEADY_TIME:
      wake = SteadyTime(std::chrono::nanoseconds(state_->next_call_ns));
      break;
    case RCL_ROS_TIME:
      if (clock_->ros_time_is_active()) {
        return false;  // simulated time: a jump notification wakes the executor
      }
      [[fallthrough]];
    default:
      wake = detail::DeadlineAfter(std::chrono::nanoseconds(state_->next_call_ns - now));
      break;
  }
  wake_at = std::min(wake_at, wake);
  return false;
}

void TimerBase::ExecuteTaken(detail::TakenWork &)
{
  execute_callback();
}

}  // namespace rclcpp
