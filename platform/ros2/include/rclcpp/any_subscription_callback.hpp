#ifndef RCLCPP__ANY_SUBSCRIPTION_CALLBACK_HPP_
#define RCLCPP__ANY_SUBSCRIPTION_CALLBACK_HPP_

#include <functional>
#include <memory>
#include <stdexcept>
#include <type_traits>
#include <utility>

namespace rclcpp
{

// Holds a subscription callback of any accepted form and calls it with a shared message:
//   void(const M &), void(std::shared_ptr<const M>), void(const std::shared_ptr<const M> &),
//   void(std::shared_ptr<M>), void(const std::shared_ptr<M> &), void(std::unique_ptr<M>).
// Mutable forms get their own copy, as the message is shared with other subscriptions.
template<typename MessageT, typename AllocatorT = std::allocator<void>>
class AnySubscriptionCallback
{
public:
  using ConstRefCallback = std::function<void (const MessageT &)>;
  using ConstSharedPtrCallback = std::function<void (std::shared_ptr<const MessageT>)>;
  using SharedPtrCallback = std::function<void (std::shared_ptr<MessageT>)>;
  using UniquePtrCallback = std::function<void (std::unique_ptr<MessageT>)>;

  template<typename CallbackT>
  AnySubscriptionCallback & set(CallbackT callback)
  {
    if constexpr (std::is_invocable_v<CallbackT &, const MessageT &>) {
      const_ref_ = std::move(callback);
    } else if constexpr (std::is_invocable_v<CallbackT &, std::shared_ptr<const MessageT>>) {
      const_shared_ = std::move(callback);
    } else if constexpr (std::is_invocable_v<CallbackT &, std::shared_ptr<MessageT>>) {
      shared_ = std::move(callback);
    } else if constexpr (std::is_invocable_v<CallbackT &, std::unique_ptr<MessageT>>) {
      unique_ = std::move(callback);
    } else {
      static_assert(
        std::is_invocable_v<CallbackT &, const MessageT &>,
        "subscription callback must take const M &, std::shared_ptr<const M>, "
        "std::shared_ptr<M> or std::unique_ptr<M>");
    }
    return *this;
  }

  void dispatch(const std::shared_ptr<const MessageT> & message)
  {
    if (const_ref_) {
      const_ref_(*message);
    } else if (const_shared_) {
      const_shared_(message);
    } else if (shared_) {
      shared_(std::make_shared<MessageT>(*message));
    } else if (unique_) {
      unique_(std::make_unique<MessageT>(*message));
    } else {
      throw std::runtime_error("subscription callback is not set");
    }
  }

private:
  ConstRefCallback const_ref_;
  ConstSharedPtrCallback const_shared_;
  SharedPtrCallback shared_;
  UniquePtrCallback unique_;
};

}  // namespace rclcpp

#endif  // RCLCPP__ANY_SUBSCRIPTION_CALLBACK_HPP_
