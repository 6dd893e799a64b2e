#include "rclcpp/subscription_base.hpp"

#include <chrono>
#include <memory>
#include <string>

#include "./entity_queues.hpp"
#include "./qos_match.hpp"

namespace rclcpp
{

SubscriptionBase::SubscriptionBase(
  rclcpp::node_interfaces::NodeBaseInterface * node_base, const std::string & topic_name,
  const detail::TypeKey & type, const rclcpp::QoS & qos, bool use_default_callbacks)
: topic_name_(topic_name), qos_(qos),
  queue_(std::make_shared<detail::MessageQueue>(
      detail::QueueCapacity(qos.get_rmw_qos_profile()), GetGroupLink())),
  link_(detail::Transport::Get().AddSubscription(
      topic_name, type, qos.get_rmw_qos_profile(), queue_,
      use_default_callbacks ? detail::IncompatibleQosWarning(node_base, topic_name, false) :
      nullptr))
{}

SubscriptionBase::~SubscriptionBase() = default;

const char * SubscriptionBase::get_topic_name() const {return topic_name_.c_str();}

rclcpp::QoS SubscriptionBase::get_actual_qos() const {return qos_;}

size_t SubscriptionBase::get_publisher_count() const {return link_->PublisherCount();}

bool SubscriptionBase::TakeReady(detail::TakenWork & work, SteadyTime &)
{
  return queue_->Pop(work.message);
}

bool SubscriptionBase::HasReady()
{
  return !queue_->Empty();
}

void SubscriptionBase::ExecuteTaken(detail::TakenWork & work)
{
  HandleMessage(work.message);
}

bool SubscriptionBase::TakeMessage(std::shared_ptr<const void> & message)
{
  return queue_->Pop(message);
}

bool SubscriptionBase::WaitForMessage(
  std::chrono::steady_clock::time_point deadline, const rclcpp::Context::SharedPtr & context)
{
  return queue_->WaitForItem(deadline, context);
}

}  // namespace rclcpp
