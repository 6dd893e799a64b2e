#ifndef RCLCPP_SRC__QOS_MATCH_HPP_
#define RCLCPP_SRC__QOS_MATCH_HPP_

// Whether a writer and a reader match, by the rules DDS applies (and so ROS 2 Humble): the one
// place that decides it, for endpoints of this process and for those met over the network.

#include <chrono>
#include <string>

#include "rclcpp/detail/transport.hpp"
#include "rclcpp/logger.hpp"
#include "rmw/types.h"

namespace rclcpp
{
namespace node_interfaces
{
class NodeBaseInterface;
}

namespace detail
{

// A QoS duration once mapped to DDS: rmw's default {0, 0}, and anything beyond DDS's range of
// seconds, is infinite (max()).
std::chrono::nanoseconds DdsDuration(const rmw_time_t & time);

// The policies DDS applies between a writer and its readers, as it holds them once ROS 2's QoS
// is mapped: all but the lifespan decide whether they match.
struct MatchQos
{
  enum Durability {kVolatile, kTransientLocal, kTransient, kPersistent};
  enum Liveliness {kAutomatic, kManualByParticipant, kManualByTopic};

  bool reliable = true;
  Durability durability = kVolatile;
  std::chrono::nanoseconds deadline = std::chrono::nanoseconds::max();
  Liveliness liveliness = kAutomatic;
  std::chrono::nanoseconds lease = std::chrono::nanoseconds::max();
  std::chrono::nanoseconds lifespan = std::chrono::nanoseconds::max();

  // What the DDS endpoint of a ROS 2 QoS gets; "system default" policies map as Fast DDS
  // endpoints get them from this library (reliable, volatile, automatic).
  static MatchQos FromRmw(const rmw_qos_profile_t & qos);
};

// Null when `writer` and `reader` match; else the incompatible policy, named as rclcpp names it
// ("RELIABILITY_QOS_POLICY", ...), the one DDS reports when several are.
const char * IncompatiblePolicy(const MatchQos & writer, const MatchQos & reader);

// When a sample `writer` writes now passes its lifespan (kNeverExpires for an infinite one):
// measured from its writing on the steady clock, as DDS measures source time. From then on it
// is neither taken from a reader's queue nor given to a late-joining reader.
SteadyTime LifespanEnd(const MatchQos & writer);

// Reads the clock only for a finite lifespan.
inline bool PastLifespan(SteadyTime lifespan_end)
{
  return lifespan_end != kNeverExpires && std::chrono::steady_clock::now() >= lifespan_end;
}

// A client and a service meet when the client's requests reach the service and its replies
// reach the client.
inline bool ServiceMatchesClient(const MatchQos & service, const MatchQos & client)
{
  return !IncompatiblePolicy(client, service) && !IncompatiblePolicy(service, client);
}

// The warning rclcpp gives by default when a publisher (`is_publisher`) or a subscription of the
// node meets an endpoint whose QoS keeps them apart, on the node's logger.
IncompatibleQosHandler IncompatibleQosWarning(
  rclcpp::node_interfaces::NodeBaseInterface * node_base, const std::string & topic_name,
  bool is_publisher);
IncompatibleQosHandler IncompatibleQosWarning(
  const rclcpp::Logger & logger, const std::string & topic_name, bool is_publisher);

}  // namespace detail
}  // namespace rclcpp

#endif  // RCLCPP_SRC__QOS_MATCH_HPP_
