#ifndef RCLCPP__WAIT_FOR_MESSAGE_HPP_
#define RCLCPP__WAIT_FOR_MESSAGE_HPP_

#include <chrono>
#include <memory>
#include <string>

#include "rclcpp/detail/deadline.hpp"
#include "rclcpp/node.hpp"
#include "rclcpp/subscription.hpp"

namespace rclcpp
{

// Waits for the next message on `subscription` and takes it into `out` without running the
// callback. A negative time_to_wait waits without limit. False on timeout or shutdown.
template<class MsgT, class Rep = int64_t, class Period = std::milli>
bool wait_for_message(
  MsgT & out, std::shared_ptr<rclcpp::Subscription<MsgT>> subscription,
  std::shared_ptr<rclcpp::Context> context,
  std::chrono::duration<Rep, Period> time_to_wait = std::chrono::duration<Rep, Period>(-1))
{
  auto deadline = std::chrono::steady_clock::time_point::max();
  if (time_to_wait >= std::chrono::duration<Rep, Period>::zero()) {
    deadline = detail::DeadlineAfter(time_to_wait);
  }
  if (!subscription->WaitForMessage(deadline, context)) {
    return false;
  }
  rclcpp::MessageInfo info;
  return subscription->take(out, info);
}

// Same, on a temporary subscription of `node` to `topic` that no executor serves.
template<class MsgT, class Rep = int64_t, class Period = std::milli>
bool wait_for_message(
  MsgT & out, rclcpp::Node::SharedPtr node, const std::string & topic,
  std::chrono::duration<Rep, Period> time_to_wait = std::chrono::duration<Rep, Period>(-1))
{
  rclcpp::SubscriptionOptions options;
  options.callback_group =
    node->create_callback_group(rclcpp::CallbackGroupType::MutuallyExclusive, false);
  auto subscription = node->create_subscription<MsgT>(
    topic, 1, [](const std::shared_ptr<const MsgT>) {}, options);
  return wait_for_message<MsgT, Rep, Period>(
    out, subscription, node->get_node_options().context(), time_to_wait);
}

}  // namespace rclcpp

#endif  // RCLCPP__WAIT_FOR_MESSAGE_HPP_
