#ifndef RCLCPP__NODE_INTERFACES__NODE_PARAMETERS_INTERFACE_HPP_
#define RCLCPP__NODE_INTERFACES__NODE_PARAMETERS_INTERFACE_HPP_

#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "rcl_interfaces/msg/list_parameters_result.hpp"
#include "rcl_interfaces/msg/parameter_descriptor.hpp"
#include "rcl_interfaces/msg/set_parameters_result.hpp"
#include "rclcpp/macros.hpp"
#include "rcl_interfaces/msg/parameter_event.hpp"
#include "rclcpp/node_interfaces/node_base_interface.hpp"
#include "rclcpp/node_interfaces/node_clock_interface.hpp"
#include "rclcpp/node_interfaces/node_topics_interface.hpp"
#include "rclcpp/parameter.hpp"
#include "rclcpp/publisher.hpp"
#include "rclcpp/qos.hpp"
#include "rclcpp/qos_overriding_options.hpp"

namespace rclcpp
{
class NodeOptions;

namespace node_interfaces
{

struct ParameterInfo
{
  rclcpp::ParameterValue value;
  rcl_interfaces::msg::ParameterDescriptor descriptor;
};

struct OnSetParametersCallbackHandle
{
  RCLCPP_SMART_PTR_DEFINITIONS(OnSetParametersCallbackHandle)

  using OnSetParametersCallbackType =
    std::function<rcl_interfaces::msg::SetParametersResult(const std::vector<rclcpp::Parameter> &)>;
  using OnParametersSetCallbackType = OnSetParametersCallbackType;

  OnSetParametersCallbackType callback;
};

// The node's parameters with ROS 2's typing rules. Initial values come from, in rising
// precedence: the context's global --ros-args (params files and -p, in command-line order),
// the node's own --ros-args, then NodeOptions::parameter_overrides. Declarations, changes and
// removals are published on "/parameter_events" unless
// NodeOptions::start_parameter_event_publisher is false.
class NodeParametersInterface
{
public:
  RCLCPP_SMART_PTR_ALIASES_ONLY(NodeParametersInterface)

  using OnParametersSetCallbackType = OnSetParametersCallbackHandle::OnSetParametersCallbackType;

  NodeParametersInterface(
    NodeBaseInterface * node_base, NodeTopicsInterface * node_topics,
    NodeClockInterface * node_clock, const rclcpp::NodeOptions & options);
  virtual ~NodeParametersInterface();

  const rclcpp::ParameterValue & declare_parameter(
    const std::string & name, const rclcpp::ParameterValue & default_value,
    const rcl_interfaces::msg::ParameterDescriptor & parameter_descriptor =
    rcl_interfaces::msg::ParameterDescriptor(),
    bool ignore_override = false);

  const rclcpp::ParameterValue & declare_parameter(
    const std::string & name, rclcpp::ParameterType type,
    const rcl_interfaces::msg::ParameterDescriptor & parameter_descriptor =
    rcl_interfaces::msg::ParameterDescriptor(),
    bool ignore_override = false);

  void undeclare_parameter(const std::string & name);

  bool has_parameter(const std::string & name) const;

  std::vector<rcl_interfaces::msg::SetParametersResult> set_parameters(
    const std::vector<rclcpp::Parameter> & parameters);

  rcl_interfaces::msg::SetParametersResult set_parameters_atomically(
    const std::vector<rclcpp::Parameter> & parameters);

  std::vector<rclcpp::Parameter> get_parameters(const std::vector<std::string> & names) const;

  rclcpp::Parameter get_parameter(const std::string & name) const;

  bool get_parameter(const std::string & name, rclcpp::Parameter & parameter) const;

  bool get_parameters_by_prefix(
    const std::string & prefix, std::map<std::string, rclcpp::Parameter> & parameters) const;

  std::vector<rcl_interfaces::msg::ParameterDescriptor> describe_parameters(
    const std::vector<std::string> & names) const;

  std::vector<uint8_t> get_parameter_types(const std::vector<std::string> & names) const;

  rcl_interfaces::msg::ListParametersResult list_parameters(
    const std::vector<std::string> & prefixes, uint64_t depth) const;

  OnSetParametersCallbackHandle::SharedPtr add_on_set_parameters_callback(
    OnParametersSetCallbackType callback);

  void remove_on_set_parameters_callback(const OnSetParametersCallbackHandle * const handler);

  const std::map<std::string, rclcpp::ParameterValue> & get_parameter_overrides() const;

  // Used by this library (time source): runs after parameters were set successfully.
  using PostSetHook = std::function<void (const std::vector<rclcpp::Parameter> &)>;
  void AddPostSetHook(PostSetHook hook);

private:
  RCLCPP_DISABLE_COPY(NodeParametersInterface)

  // Declares the read-only parameters that may override `qos` of a publisher on `topic`, and
  // applies their values.
  void DeclareQosOverrides(
    const std::string & topic, const rclcpp::QosOverridingOptions & overriding, rclcpp::QoS & qos);
  const rclcpp::ParameterValue & DeclareUnlock(
    const std::string & name, rclcpp::ParameterType type,
    const rclcpp::ParameterValue & default_value,
    rcl_interfaces::msg::ParameterDescriptor descriptor, bool ignore_override);
  rcl_interfaces::msg::SetParametersResult CheckAndCallUnlock(
    const std::vector<rclcpp::Parameter> & parameters,
    const std::map<std::string, ParameterInfo> & infos);
  void RunPostSetHooks(const std::vector<rclcpp::Parameter> & parameters);
  // Publishes what changed, when the node publishes parameter events.
  void PublishEventUnlock(
    std::vector<rclcpp::Parameter> new_parameters, std::vector<rclcpp::Parameter> changed,
    std::vector<rclcpp::Parameter> deleted);

  // Kept by value: a parameter service may still be answering after the node's other parts went.
  const std::string node_name_;
  const rclcpp::Clock::SharedPtr clock_;
  std::shared_ptr<rclcpp::Publisher<rcl_interfaces::msg::ParameterEvent>> events_publisher_;
  bool allow_undeclared_;
  std::map<std::string, rclcpp::ParameterValue> overrides_;

  mutable std::recursive_mutex mutex_;
  bool in_callback_ = false;
  std::map<std::string, ParameterInfo> parameters_;
  std::list<OnSetParametersCallbackHandle::WeakPtr> on_set_callbacks_;
  std::vector<PostSetHook> post_set_hooks_;
};

}  // namespace node_interfaces
}  // namespace rclcpp

#endif  // RCLCPP__NODE_INTERFACES__NODE_PARAMETERS_INTERFACE_HPP_
