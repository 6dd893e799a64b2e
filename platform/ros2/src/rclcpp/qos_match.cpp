#include "./qos_match.hpp"

#include <chrono>
#include <cstdint>
#include <string>

#include "./names.hpp"
#include "rclcpp/detail/deadline.hpp"
#include "rclcpp/logging.hpp"
#include "rclcpp/node_interfaces/node_base_interface.hpp"

namespace rclcpp
{
namespace detail
{

std::chrono::nanoseconds DdsDuration(const rmw_time_t & time)
{
  // DDS counts seconds in 32 bits; its infinite duration is the largest.
  constexpr uint64_t kDdsInfiniteSeconds = 0x7fffffff;
  if ((time.sec == 0 && time.nsec == 0) || time.sec >= kDdsInfiniteSeconds) {
    return std::chrono::nanoseconds::max();
  }
  return std::chrono::seconds(time.sec) + std::chrono::nanoseconds(time.nsec);
}

MatchQos MatchQos::FromRmw(const rmw_qos_profile_t & qos)
{
  MatchQos out;
  out.reliable = qos.reliability != RMW_QOS_POLICY_RELIABILITY_BEST_EFFORT;
  out.durability = qos.durability == RMW_QOS_POLICY_DURABILITY_TRANSIENT_LOCAL ?
    kTransientLocal : kVolatile;
  out.deadline = DdsDuration(qos.deadline);
  out.liveliness = qos.liveliness == RMW_QOS_POLICY_LIVELINESS_MANUAL_BY_TOPIC ?
    kManualByTopic : kAutomatic;
  out.lease = DdsDuration(qos.liveliness_lease_duration);
  out.lifespan = DdsDuration(qos.lifespan);
  return out;
}

SteadyTime LifespanEnd(const MatchQos & writer)
{
  if (writer.lifespan == std::chrono::nanoseconds::max()) {
    return kNeverExpires;
  }
  return rclcpp::detail::DeadlineAfter(writer.lifespan);
}

const char * IncompatiblePolicy(const MatchQos & writer, const MatchQos & reader)
{
  // DDS reports the incompatible policy of the highest id: reliability, liveliness (kind or
  // lease), deadline, durability.
  if (!writer.reliable && reader.reliable) {
    return "RELIABILITY_QOS_POLICY";
  }
  if (writer.liveliness < reader.liveliness || writer.lease > reader.lease) {
    return "LIVELINESS_QOS_POLICY";
  }
  if (writer.deadline > reader.deadline) {
    return "DEADLINE_QOS_POLICY";
  }
  if (writer.durability < reader.durability) {
    return "DURABILITY_QOS_POLICY";
  }
  return nullptr;
}

IncompatibleQosHandler IncompatibleQosWarning(
  rclcpp::node_interfaces::NodeBaseInterface * node_base, const std::string & topic_name,
  bool is_publisher)
{
  return IncompatibleQosWarning(
    rclcpp::get_logger(
      node_base ? NodeLoggerName(node_base->get_fully_qualified_name()) : "rclcpp"),
    topic_name, is_publisher);
}

IncompatibleQosHandler IncompatibleQosWarning(
  const rclcpp::Logger & logger, const std::string & topic_name, bool is_publisher)
{
  if (is_publisher) {
    return [logger, topic_name](const char * policy) {
             RCLCPP_WARN(
               logger, "New subscription discovered on topic '%s', requesting incompatible QoS. "
               "No messages will be sent to it. Last incompatible policy: %s",
               topic_name.c_str(), policy);
           };
  }
  return [logger, topic_name](const char * policy) {
           RCLCPP_WARN(
             logger, "New publisher discovered on topic '%s', offering incompatible QoS. "
             "No messages will be received from it. Last incompatible policy: %s",
             topic_name.c_str(), policy);
         };
}

}  // namespace detail
}  // namespace rclcpp
