#ifndef RCLCPP__PUBLISHER_HPP_
#define RCLCPP__PUBLISHER_HPP_

#include <memory>
#include <stdexcept>
#include <string>
#include <utility>

#include "rclcpp/detail/message_pool.hpp"
#include "rclcpp/detail/transport.hpp"
#include "rclcpp/publisher_base.hpp"
#include "rclcpp/publisher_options.hpp"
#include "rclcpp/qos.hpp"

namespace rclcpp
{

template<typename MessageT, typename AllocatorT = std::allocator<void>>
class Publisher : public PublisherBase
{
public:
  using PublishedType = MessageT;
  using ROSMessageType = MessageT;
  using MessageAllocatorTraits = std::allocator_traits<std::allocator<MessageT>>;
  using MessageAllocator = std::allocator<MessageT>;
  using MessageDeleter = std::default_delete<MessageT>;
  using MessageUniquePtr = std::unique_ptr<MessageT, MessageDeleter>;
  using MessageSharedPtr = std::shared_ptr<const MessageT>;

  RCLCPP_SMART_PTR_DEFINITIONS(Publisher<MessageT, AllocatorT>)

  // `topic` is the fully resolved name; use Node::create_publisher.
  Publisher(
    rclcpp::node_interfaces::NodeBaseInterface * node_base, const std::string & topic,
    const rclcpp::QoS & qos, const rclcpp::PublisherOptionsWithAllocator<AllocatorT> & options)
  : PublisherBase(
      node_base, topic, detail::MakeTypeKey<MessageT>(), qos, options.use_default_callbacks),
    options_(options)
  {}

  virtual ~Publisher() = default;

  // Hands the message to the subscriptions without copying it.
  virtual void publish(std::unique_ptr<MessageT, MessageDeleter> msg)
  {
    if (!msg) {
      throw std::invalid_argument("message cannot be nullptr");
    }
    this->PublishShared(detail::ShareMessage(std::move(msg)));
  }

  // Copies the message once when subscriptions of this process share it; other processes get
  // it encoded straight from `msg`.
  virtual void publish(const MessageT & msg)
  {
    if (this->NobodyListens()) {
      return;
    }
    this->PublishBorrowed(
      &msg, [](const void * message) -> std::shared_ptr<const void> {
        return detail::MakeSharedMessage(*static_cast<const MessageT *>(message));
      });
  }

  const rclcpp::PublisherOptionsWithAllocator<AllocatorT> & get_options() const {return options_;}

protected:
  rclcpp::PublisherOptionsWithAllocator<AllocatorT> options_;
};

}  // namespace rclcpp

#endif  // RCLCPP__PUBLISHER_HPP_
