#include "rclcpp/publisher_base.hpp"

#include <memory>
#include <string>

#include "./qos_match.hpp"

namespace rclcpp
{

PublisherBase::PublisherBase(
  rclcpp::node_interfaces::NodeBaseInterface * node_base, const std::string & topic_name,
  const detail::TypeKey & type, const rclcpp::QoS & qos, bool use_default_callbacks)
: topic_name_(topic_name), qos_(qos),
  link_(detail::Transport::Get().AddPublisher(
      topic_name, type, qos.get_rmw_qos_profile(),
      use_default_callbacks ? detail::IncompatibleQosWarning(node_base, topic_name, true) :
      nullptr))
{}

PublisherBase::~PublisherBase() = default;

const char * PublisherBase::get_topic_name() const {return topic_name_.c_str();}

size_t PublisherBase::get_queue_size() const {return qos_.depth();}

size_t PublisherBase::get_subscription_count() const {return link_->SubscriptionCount();}

size_t PublisherBase::get_intra_process_subscription_count() const
{
  return link_->SubscriptionCount();
}

rclcpp::QoS PublisherBase::get_actual_qos() const {return qos_;}

bool PublisherBase::assert_liveliness() const
{
  link_->AssertLiveliness();
  return true;
}

bool PublisherBase::can_loan_messages() const {return false;}

void PublisherBase::PublishShared(const std::shared_ptr<const void> & message)
{
  link_->Publish(message);
}

void PublisherBase::PublishBorrowed(
  const void * message, std::shared_ptr<const void> (*share)(const void *))
{
  link_->PublishBorrowed(message, share);
}

bool PublisherBase::NobodyListens() const
{
  return qos_.durability() != rclcpp::DurabilityPolicy::TransientLocal &&
         link_->SubscriptionCount() == 0;
}

}  // namespace rclcpp
