#ifndef RCLCPP__SUBSCRIPTION_BASE_HPP_
#define RCLCPP__SUBSCRIPTION_BASE_HPP_

#include <chrono>
#include <memory>
#include <string>

#include "rclcpp/context.hpp"
#include "rclcpp/detail/executable.hpp"
#include "rclcpp/detail/transport.hpp"
#include "rclcpp/macros.hpp"
#include "rclcpp/qos.hpp"

namespace rclcpp
{
namespace node_interfaces
{
class NodeTopicsInterface;
}
namespace detail
{
class MessageQueue;
}
namespace node_interfaces
{
class NodeBaseInterface;
}

class SubscriptionBase : public detail::Executable
{
public:
  RCLCPP_SMART_PTR_DEFINITIONS_NOT_COPYABLE(SubscriptionBase)

  // `topic_name` is the fully resolved name. With `use_default_callbacks`, a publisher whose QoS
  // cannot serve this subscription is reported with a warning on the node's logger.
  SubscriptionBase(
    rclcpp::node_interfaces::NodeBaseInterface * node_base, const std::string & topic_name,
    const detail::TypeKey & type, const rclcpp::QoS & qos, bool use_default_callbacks = true);
  virtual ~SubscriptionBase();

  const char * get_topic_name() const;
  rclcpp::QoS get_actual_qos() const;
  size_t get_publisher_count() const;

  // Used by executors and wait_for_message.
  bool TakeReady(detail::TakenWork & work, SteadyTime & wake_at) override;
  bool HasReady() override;
  Kind GetKind() const override {return Kind::kSubscription;}
  void ExecuteTaken(detail::TakenWork & work) override;

  // Takes the oldest queued message without running the callback.
  bool TakeMessage(std::shared_ptr<const void> & message);
  // Waits until a message is queued, the deadline passes or the context shuts down.
  bool WaitForMessage(
    std::chrono::steady_clock::time_point deadline, const rclcpp::Context::SharedPtr & context);

protected:
  virtual void HandleMessage(const std::shared_ptr<const void> & message) = 0;

private:
  RCLCPP_DISABLE_COPY(SubscriptionBase)
  friend class node_interfaces::NodeTopicsInterface;  // lists the link's endpoints under the node

  std::string topic_name_;
  rclcpp::QoS qos_;
  std::shared_ptr<detail::MessageQueue> queue_;
  std::unique_ptr<detail::SubscriptionLink> link_;
};

}  // namespace rclcpp

#endif  // RCLCPP__SUBSCRIPTION_BASE_HPP_
