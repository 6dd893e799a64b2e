#ifndef RCLCPP__QOS_OVERRIDING_OPTIONS_HPP_
#define RCLCPP__QOS_OVERRIDING_OPTIONS_HPP_

#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

namespace rclcpp
{

// The policies an entity's QoS may take from read-only "qos_overrides.<topic>..." parameters.
enum class QosPolicyKind
{
  Depth,
  Durability,
  History,
  Reliability,
};

class QosOverridingOptions
{
public:
  QosOverridingOptions() = default;
  QosOverridingOptions(std::initializer_list<QosPolicyKind> policy_kinds, std::string id = {})
  : policy_kinds_(policy_kinds), id_(std::move(id))
  {}

  const std::string & get_id() const {return id_;}
  const std::vector<QosPolicyKind> & get_policy_kinds() const {return policy_kinds_;}

private:
  std::vector<QosPolicyKind> policy_kinds_;
  std::string id_;
};

}  // namespace rclcpp

#endif  // RCLCPP__QOS_OVERRIDING_OPTIONS_HPP_
