#ifndef RCLCPP__SUBSCRIPTION_HPP_
#define RCLCPP__SUBSCRIPTION_HPP_

#include <memory>
#include <string>
#include <utility>

#include "rclcpp/any_subscription_callback.hpp"
#include "rclcpp/message_info.hpp"
#include "rclcpp/qos.hpp"
#include "rclcpp/subscription_base.hpp"
#include "rclcpp/subscription_options.hpp"

namespace rclcpp
{

template<typename MessageT, typename AllocatorT = std::allocator<void>>
class Subscription : public SubscriptionBase
{
public:
  using SubscribedType = MessageT;
  using ROSMessageType = MessageT;
  using MessageDeleter = std::default_delete<MessageT>;
  using ConstMessageSharedPtr = std::shared_ptr<const MessageT>;
  using MessageUniquePtr = std::unique_ptr<MessageT, MessageDeleter>;

  RCLCPP_SMART_PTR_DEFINITIONS(Subscription)

  // `topic_name` is the fully resolved name; use Node::create_subscription.
  template<typename CallbackT>
  Subscription(
    rclcpp::node_interfaces::NodeBaseInterface * node_base, const std::string & topic_name,
    const rclcpp::QoS & qos, CallbackT && callback,
    const rclcpp::SubscriptionOptionsWithAllocator<AllocatorT> & options)
  : SubscriptionBase(
      node_base, topic_name, detail::MakeTypeKey<MessageT>(), qos, options.use_default_callbacks),
    options_(options)
  {
    any_callback_.set(std::forward<CallbackT>(callback));
  }

  // Takes the oldest queued message into `message_out` without calling the callback.
  bool take(MessageT & message_out, rclcpp::MessageInfo & message_info_out)
  {
    (void)message_info_out;
    std::shared_ptr<const void> message;
    if (!this->TakeMessage(message)) {
      return false;
    }
    message_out = *std::static_pointer_cast<const MessageT>(message);
    return true;
  }

protected:
  void HandleMessage(const std::shared_ptr<const void> & message) override
  {
    any_callback_.dispatch(std::static_pointer_cast<const MessageT>(message));
  }

private:
  rclcpp::SubscriptionOptionsWithAllocator<AllocatorT> options_;
  AnySubscriptionCallback<MessageT, AllocatorT> any_callback_;
};

}  // namespace rclcpp

#endif  // RCLCPP__SUBSCRIPTION_HPP_
