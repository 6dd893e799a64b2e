/*
 * Derives a queue capacity from QoS: 0 for keep-all, otherwise the depth, at least 1.
 */
#include "./entity_queues.hpp"

namespace rclcpp
{

namespace detail
{

size_t QueueCapacity(const rmw_qos_profile_t & qos)
{
  if (qos.history == RMW_QOS_POLICY_HISTORY_KEEP_ALL) {
    return 0;
  }
  return qos.depth > 0 ? qos.depth : 1;
}

}  // namespace detail

}  // namespace rclcpp
