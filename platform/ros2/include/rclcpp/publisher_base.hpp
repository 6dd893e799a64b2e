#ifndef RCLCPP__PUBLISHER_BASE_HPP_
#define RCLCPP__PUBLISHER_BASE_HPP_

#include <memory>
#include <string>

#include "rclcpp/detail/transport.hpp"
#include "rclcpp/macros.hpp"
#include "rclcpp/qos.hpp"

namespace rclcpp
{
namespace node_interfaces
{
class NodeTopicsInterface;
class NodeBaseInterface;
}

class PublisherBase
{
public:
  RCLCPP_SMART_PTR_DEFINITIONS(PublisherBase)

  // `topic_name` is the fully resolved name. With `use_default_callbacks`, a subscription whose
  // QoS this publisher cannot serve is reported with a warning on the node's logger.
  PublisherBase(
    rclcpp::node_interfaces::NodeBaseInterface * node_base, const std::string & topic_name,
    const detail::TypeKey & type, const rclcpp::QoS & qos, bool use_default_callbacks = true);
  virtual ~PublisherBase();

  const char * get_topic_name() const;
  size_t get_queue_size() const;
  size_t get_subscription_count() const;
  size_t get_intra_process_subscription_count() const;
  rclcpp::QoS get_actual_qos() const;
  bool assert_liveliness() const;
  bool can_loan_messages() const;

protected:
  // Delivers to every matching subscription; copies nothing.
  void PublishShared(const std::shared_ptr<const void> & message);
  // Delivers a message the caller keeps; `share` copies it when a subscription must hold it.
  void PublishBorrowed(const void * message, std::shared_ptr<const void> (*share)(const void *));
  // True when nobody could receive a message published now (no subscription, no history kept).
  bool NobodyListens() const;

private:
  RCLCPP_DISABLE_COPY(PublisherBase)
  friend class node_interfaces::NodeTopicsInterface;  // lists the link's endpoints under the node

  std::string topic_name_;
  rclcpp::QoS qos_;
  std::unique_ptr<detail::PublisherLink> link_;
};

}  // namespace rclcpp

#endif  // RCLCPP__PUBLISHER_BASE_HPP_
