/*
 * Implements clocks over system, steady or overridable ROS time, with jump callbacks and
 * interruptible sleep. A Clock forwards to a shared Impl, whose mutex guards the ROS time
 * override, the handler list and the changes counter. Each applied change of ROS time runs the
 * matching pre-callbacks, stores the new state, bumps changes, wakes sleepers and then runs the
 * post-callbacks. sleep_until compares that counter with the value it saw earlier, so it rechecks
 * the time after every change.
 */
#include "rclcpp/clock.hpp"

#include <chrono>
#include <stdexcept>
#include <utility>

#include "./clock_impl.hpp"

namespace rclcpp
{
namespace
{
int64_t SystemNow()
{
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
    std::chrono::system_clock::now().time_since_epoch()).count();
}

int64_t SteadyNow()
{
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
    std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Switching ROS time on or off is judged by on_clock_change alone, whatever the delta. Otherwise a
// threshold of zero disables its direction: with min_forward 100 and min_backward 0, a delta of
// 150 matches, while 50 and -150 do not.
bool ThresholdMatches(const rcl_jump_threshold_t & threshold, const rcl_time_jump_t & jump)
{
  if (jump.clock_change == RCL_ROS_TIME_ACTIVATED ||
    jump.clock_change == RCL_ROS_TIME_DEACTIVATED)
  {
    return threshold.on_clock_change;
  }
  return (threshold.min_forward.nanoseconds > 0 &&
         jump.delta.nanoseconds >= threshold.min_forward.nanoseconds) ||
         (threshold.min_backward.nanoseconds < 0 &&
         jump.delta.nanoseconds <= threshold.min_backward.nanoseconds);
}
}  // namespace

JumpHandler::JumpHandler(
  pre_callback_t pre_callback, post_callback_t post_callback,
  const rcl_jump_threshold_t & threshold)
: pre_callback(std::move(pre_callback)), post_callback(std::move(post_callback)),
  notice_threshold(threshold)
{}

Clock::Impl::Impl(rcl_clock_type_t type_in)
: type(type_in)
{}

int64_t Clock::Impl::Now()
{
  switch (type) {
    case RCL_STEADY_TIME:
      return SteadyNow();
    case RCL_ROS_TIME: {
        std::lock_guard<std::mutex> lock(mutex);
        if (ros_time_active_) {
          return ros_time_;
        }
        return SystemNow();
      }
    default:
      return SystemNow();
  }
}

bool Clock::Impl::RosTimeActive()
{
  std::lock_guard<std::mutex> lock(mutex);
  return type == RCL_ROS_TIME && ros_time_active_;
}

// Caller holds mutex. The returned shared pointers keep the handlers alive through both callback
// rounds, even if their owners let go in between.
std::vector<std::shared_ptr<JumpHandler>> Clock::Impl::MatchingHandlersUnlock(
  const rcl_time_jump_t & jump)
{
  std::vector<std::shared_ptr<JumpHandler>> matching;
  size_t keep = 0;
  for (size_t i = 0; i < handlers_.size(); ++i) {
    auto handler = handlers_[i].lock();
    if (!handler) {
      continue;
    }
    // Live entries slide down over expired ones: with the second of three gone, the third moves to
    // slot 1 and the list shrinks to 2.
    handlers_[keep++] = handlers_[i];
    if (ThresholdMatches(handler->notice_threshold, jump)) {
      matching.push_back(std::move(handler));
    }
  }
  handlers_.resize(keep);
  return matching;
}

void Clock::Impl::SetRosTimeActive(bool active)
{
  std::vector<std::shared_ptr<JumpHandler>> handlers;
  rcl_time_jump_t jump{};
  {
    std::lock_guard<std::mutex> lock(mutex);
    // Setting the state it already has is no jump, so no callback runs and no sleeper wakes.
    if (type != RCL_ROS_TIME || ros_time_active_ == active) {
      return;
    }
    jump.clock_change = active ? RCL_ROS_TIME_ACTIVATED : RCL_ROS_TIME_DEACTIVATED;
    handlers = MatchingHandlersUnlock(jump);
  }
  // Callbacks run with mutex released, because one that calls now() on this ROS clock would lock
  // it again. Pre-callbacks still see the old time source.
  for (const auto & handler : handlers) {
    if (handler->pre_callback) {
      handler->pre_callback();
    }
  }
  {
    std::lock_guard<std::mutex> lock(mutex);
    ros_time_active_ = active;
    ++changes;
  }
  changed.notify_all();
  for (const auto & handler : handlers) {
    if (handler->post_callback) {
      handler->post_callback(jump);
    }
  }
}

void Clock::Impl::SetRosTime(int64_t nanoseconds)
{
  std::vector<std::shared_ptr<JumpHandler>> handlers;
  rcl_time_jump_t jump{};
  {
    std::lock_guard<std::mutex> lock(mutex);
    if (type != RCL_ROS_TIME) {
      return;
    }
    // While the override is off, the value is only stored; it shows once SetRosTimeActive(true)
    // runs, with no jump reported here.
    if (!ros_time_active_) {
      ros_time_ = nanoseconds;
      return;
    }
    jump.clock_change = RCL_ROS_TIME_NO_CHANGE;
    // Signed difference: moving from 1000 to 400 gives -600, which meets a min_backward of -500.
    jump.delta.nanoseconds = nanoseconds - ros_time_;
    handlers = MatchingHandlersUnlock(jump);
  }
  for (const auto & handler : handlers) {
    if (handler->pre_callback) {
      handler->pre_callback();
    }
  }
  {
    std::lock_guard<std::mutex> lock(mutex);
    ros_time_ = nanoseconds;
    ++changes;
  }
  changed.notify_all();
  for (const auto & handler : handlers) {
    if (handler->post_callback) {
      handler->post_callback(jump);
    }
  }
}

void Clock::Impl::AddJumpHandler(const std::shared_ptr<JumpHandler> & handler)
{
  std::lock_guard<std::mutex> lock(mutex);
  handlers_.push_back(handler);
}

Clock::Clock(rcl_clock_type_t clock_type)
: impl_(std::make_shared<Impl>(clock_type))
{
  if (clock_type == RCL_CLOCK_UNINITIALIZED) {
    throw std::invalid_argument("clock type must not be RCL_CLOCK_UNINITIALIZED");
  }
}

Clock::~Clock() = default;

Time Clock::now() const
{
  return Time(impl_->Now(), impl_->type);
}

// Returns true once the clock reaches until, and false if the context shuts down first. An invalid
// context or a time from another clock type throws.
bool Clock::sleep_until(Time until, Context::SharedPtr context)
{
  if (!context || !context->is_valid()) {
    throw std::runtime_error("context cannot be slept with because it's invalid");
  }
  if (until.get_clock_type() != impl_->type) {
    throw std::runtime_error("until's clock type does not match this clock's type");
  }
  // Shutdown wakes the sleeper through the clock's condition variable.
  std::weak_ptr<Impl> weak_impl = impl_;
  auto handle = context->add_on_shutdown_callback(
    [weak_impl]() {
      // The weak pointer lets the clock's state go even while this callback is still registered.
      if (auto impl = weak_impl.lock()) {
        {
          std::lock_guard<std::mutex> lock(impl->mutex);
          // Counting under the mutex keeps the wake-up from falling between a sleeper's predicate
          // check and its wait.
          ++impl->changes;
        }
        impl->changed.notify_all();
      }
    });
  bool reached = false;
  while (context->is_valid()) {
    uint64_t seen;
    {
      std::lock_guard<std::mutex> lock(impl_->mutex);
      // Read before the time: a change made after this line makes the predicate true at once, so
      // the sleeper cannot block on an outdated reading.
      seen = impl_->changes;
    }
    int64_t now = impl_->Now();
    if (now >= until.nanoseconds()) {
      reached = true;
      break;
    }
    std::unique_lock<std::mutex> lock(impl_->mutex);
    auto woken = [&]() {return impl_->changes != seen || !context->is_valid();};
    // The mutex is already held here, and RosTimeActive() would lock it a second time.
    if (impl_->RosTimeActiveUnlock()) {
      // Overridden time moves only through SetRosTime, so no real-time timeout applies.
      impl_->changed.wait(lock, woken);
    } else {
      // With until at 5 s and now at 3 s this waits up to 2 s; the loop then reads the clock again
      // before reporting success.
      impl_->changed.wait_for(lock, std::chrono::nanoseconds(until.nanoseconds() - now), woken);
    }
  }
  context->remove_on_shutdown_callback(handle);
  return reached;
}

bool Clock::sleep_for(Duration rel_time, Context::SharedPtr context)
{
  return sleep_until(now() + rel_time, std::move(context));
}

bool Clock::ros_time_is_active()
{
  return impl_->RosTimeActive();
}

rcl_clock_type_t Clock::get_clock_type() const noexcept
{
  return impl_->type;
}

// Separate from the mutex that guards the state, so a caller may hold it while calling now().
std::mutex & Clock::get_clock_mutex() noexcept
{
  return impl_->clock_mutex;
}

JumpHandler::SharedPtr Clock::create_jump_callback(
  JumpHandler::pre_callback_t pre_callback, JumpHandler::post_callback_t post_callback,
  const rcl_jump_threshold_t & threshold)
{
  auto handler = std::make_shared<JumpHandler>(
    std::move(pre_callback), std::move(post_callback), threshold);
  // The clock keeps only a weak reference: the callbacks stay active for as long as the caller
  // holds the returned handler.
  impl_->AddJumpHandler(handler);
  return handler;
}

}  // namespace rclcpp
