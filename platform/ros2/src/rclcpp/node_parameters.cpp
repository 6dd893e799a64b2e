#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "./ros_arguments.hpp"
#include "rclcpp/create_publisher.hpp"
#include "rclcpp/exceptions.hpp"
#include "rclcpp/node_interfaces/node_parameters_interface.hpp"
#include "rclcpp/node_options.hpp"

namespace rclcpp
{
namespace node_interfaces
{
namespace
{

const char kWrongType[] = "Wrong parameter type";

rcl_interfaces::msg::SetParametersResult Success()
{
  rcl_interfaces::msg::SetParametersResult result;
  result.successful = true;
  return result;
}

rcl_interfaces::msg::SetParametersResult Failure(const std::string & reason)
{
  rcl_interfaces::msg::SetParametersResult result;
  result.successful = false;
  result.reason = reason;
  return result;
}

bool InIntegerRange(int64_t value, const rcl_interfaces::msg::IntegerRange & range)
{
  if (value == range.from_value || value == range.to_value) {
    return true;
  }
  if (value < range.from_value || value > range.to_value) {
    return false;
  }
  return range.step == 0 || (static_cast<uint64_t>(value - range.from_value) % range.step) == 0;
}

// Equal within 100 units in the last place, as rclcpp takes a value to meet a range's end or step.
bool NearlyEqual(double a, double b)
{
  constexpr int kUlps = 100;
  return std::fabs(a - b) <= std::numeric_limits<double>::epsilon() * std::fabs(a + b) * kUlps;
}

bool InFloatingPointRange(double value, const rcl_interfaces::msg::FloatingPointRange & range)
{
  if (NearlyEqual(value, range.from_value) || NearlyEqual(value, range.to_value)) {
    return true;
  }
  if (value < range.from_value || value > range.to_value) {
    return false;
  }
  if (range.step == 0.0) {
    return true;
  }
  const double steps = std::round((value - range.from_value) / range.step);
  return NearlyEqual(value, range.from_value + steps * range.step);
}

// Gives a parameter its value; a dynamically typed one's descriptor takes the value's type, so
// describing it tells what it holds now.
void Hold(ParameterInfo & info, const rclcpp::ParameterValue & value)
{
  info.value = value;
  if (info.descriptor.dynamic_typing) {
    info.descriptor.type = static_cast<uint8_t>(value.get_type());
  }
}

// Type and range rules of one parameter against its descriptor; empty when acceptable.
std::string CheckParameter(
  const rclcpp::Parameter & parameter, const rcl_interfaces::msg::ParameterDescriptor & descriptor)
{
  const std::string & name = parameter.get_name();
  rclcpp::ParameterType new_type = parameter.get_type();
  if (!descriptor.dynamic_typing && descriptor.type != new_type) {
    return std::string(kWrongType) + ", parameter {" + name + "} is of type {" +
           rclcpp::to_string(static_cast<rclcpp::ParameterType>(descriptor.type)) +
           "}, setting it to {" + rclcpp::to_string(new_type) + "} is not allowed.";
  }
  if (new_type == rclcpp::PARAMETER_INTEGER && !descriptor.integer_range.empty() &&
    !InIntegerRange(parameter.as_int(), descriptor.integer_range.front()))
  {
    return "Parameter {" + name + "} doesn't comply with integer range.";
  }
  if (new_type == rclcpp::PARAMETER_DOUBLE && !descriptor.floating_point_range.empty() &&
    !InFloatingPointRange(parameter.as_double(), descriptor.floating_point_range.front()))
  {
    return "Parameter {" + name + "} doesn't comply with floating point range.";
  }
  return "";
}

// The words of a policy's values, as the parameters that override it hold them.
template<typename Policy>
struct PolicyWord
{
  Policy policy;
  const char * word;
};

const PolicyWord<rclcpp::HistoryPolicy> kHistoryWords[] = {
  {rclcpp::HistoryPolicy::KeepLast, "keep_last"}, {rclcpp::HistoryPolicy::KeepAll, "keep_all"},
  {rclcpp::HistoryPolicy::SystemDefault, "system_default"}};
const PolicyWord<rclcpp::ReliabilityPolicy> kReliabilityWords[] = {
  {rclcpp::ReliabilityPolicy::Reliable, "reliable"},
  {rclcpp::ReliabilityPolicy::BestEffort, "best_effort"},
  {rclcpp::ReliabilityPolicy::SystemDefault, "system_default"}};
const PolicyWord<rclcpp::DurabilityPolicy> kDurabilityWords[] = {
  {rclcpp::DurabilityPolicy::Volatile, "volatile"},
  {rclcpp::DurabilityPolicy::TransientLocal, "transient_local"},
  {rclcpp::DurabilityPolicy::SystemDefault, "system_default"}};

template<typename Policy, size_t N>
std::string WordOf(const PolicyWord<Policy>(&words)[N], Policy policy)
{
  for (const auto & entry : words) {
    if (entry.policy == policy) {
      return entry.word;
    }
  }
  return "unknown";
}

template<typename Policy, size_t N>
Policy PolicyOf(
  const PolicyWord<Policy>(&words)[N], const std::string & word, const std::string & name)
{
  for (const auto & entry : words) {
    if (word == entry.word) {
      return entry.policy;
    }
  }
  throw rclcpp::exceptions::InvalidParameterValueException(
          "parameter '" + name + "' has an unknown value '" + word + "'");
}

size_t CountDots(const std::string & text)
{
  return static_cast<size_t>(std::count(text.begin(), text.end(), '.'));
}

// Marks the owner as running set-callbacks while alive.
class CallbackScope
{
public:
  explicit CallbackScope(bool & flag)
  : flag_(flag) {flag_ = true;}
  ~CallbackScope() {flag_ = false;}

private:
  bool & flag_;
};

}  // namespace

NodeParametersInterface::NodeParametersInterface(
  NodeBaseInterface * node_base, NodeTopicsInterface * node_topics,
  NodeClockInterface * node_clock, const rclcpp::NodeOptions & options)
: node_name_(node_base->get_fully_qualified_name()), clock_(node_clock->get_clock()),
  allow_undeclared_(options.allow_undeclared_parameters())
{
  std::vector<const rclcpp::detail::RosArguments *> sources;
  std::shared_ptr<const rclcpp::detail::RosArguments> global;
  if (options.use_global_arguments() && options.context()) {
    global = rclcpp::detail::ContextAccess::GlobalArguments(*options.context());
    sources.push_back(global.get());
  }
  rclcpp::detail::RosArguments local;
  if (!options.arguments().empty()) {
    local = rclcpp::detail::ParseRosArguments(options.arguments());
    sources.push_back(&local);
  }
  overrides_ = rclcpp::detail::ResolveParameterOverrides(node_name_, sources);
  for (const auto & parameter : options.parameter_overrides()) {
    overrides_[parameter.get_name()] = parameter.get_parameter_value();
  }
  if (options.start_parameter_event_publisher()) {
    const auto & publisher_options = options.parameter_event_publisher_options();
    rclcpp::QoS qos = options.parameter_event_qos();
    DeclareQosOverrides("/parameter_events", publisher_options.qos_overriding_options, qos);
    events_publisher_ = rclcpp::detail::create_publisher<
      rcl_interfaces::msg::ParameterEvent, std::allocator<void>,
      rclcpp::Publisher<rcl_interfaces::msg::ParameterEvent>>(
      *node_topics, "/parameter_events", qos, rclcpp::PublisherOptions(publisher_options));
  }
  if (options.automatically_declare_parameters_from_overrides()) {
    for (const auto & entry : overrides_) {
      if (!has_parameter(entry.first)) {
        rcl_interfaces::msg::ParameterDescriptor descriptor;
        descriptor.dynamic_typing = true;
        declare_parameter(entry.first, entry.second, descriptor);
      }
    }
  }
}

NodeParametersInterface::~NodeParametersInterface() = default;

void NodeParametersInterface::DeclareQosOverrides(
  const std::string & topic, const rclcpp::QosOverridingOptions & overriding, rclcpp::QoS & qos)
{
  const std::string prefix = "qos_overrides." + topic + ".publisher." +
    (overriding.get_id().empty() ? "" : overriding.get_id() + ".");
  rcl_interfaces::msg::ParameterDescriptor read_only;
  read_only.read_only = true;
  for (const rclcpp::QosPolicyKind kind : overriding.get_policy_kinds()) {
    switch (kind) {
      case rclcpp::QosPolicyKind::Depth:
        qos.get_rmw_qos_profile().depth = static_cast<size_t>(declare_parameter(
            prefix + "depth", rclcpp::ParameterValue(static_cast<int64_t>(qos.depth())),
            read_only).get<int64_t>());
        break;
      case rclcpp::QosPolicyKind::Durability:
        qos.durability(PolicyOf(kDurabilityWords, declare_parameter(
            prefix + "durability",
            rclcpp::ParameterValue(WordOf(kDurabilityWords, qos.durability())),
            read_only).get<std::string>(), prefix + "durability"));
        break;
      case rclcpp::QosPolicyKind::History:
        qos.history(PolicyOf(kHistoryWords, declare_parameter(
            prefix + "history", rclcpp::ParameterValue(WordOf(kHistoryWords, qos.history())),
            read_only).get<std::string>(), prefix + "history"));
        break;
      case rclcpp::QosPolicyKind::Reliability:
        qos.reliability(PolicyOf(kReliabilityWords, declare_parameter(
            prefix + "reliability",
            rclcpp::ParameterValue(WordOf(kReliabilityWords, qos.reliability())),
            read_only).get<std::string>(), prefix + "reliability"));
        break;
    }
  }
}

const rclcpp::ParameterValue & NodeParametersInterface::declare_parameter(
  const std::string & name, const rclcpp::ParameterValue & default_value,
  const rcl_interfaces::msg::ParameterDescriptor & parameter_descriptor, bool ignore_override)
{
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  return DeclareUnlock(
    name, rclcpp::PARAMETER_NOT_SET, default_value, parameter_descriptor, ignore_override);
}

const rclcpp::ParameterValue & NodeParametersInterface::declare_parameter(
  const std::string & name, rclcpp::ParameterType type,
  const rcl_interfaces::msg::ParameterDescriptor & parameter_descriptor, bool ignore_override)
{
  if (type == rclcpp::PARAMETER_NOT_SET) {
    throw std::invalid_argument{
            "declare_parameter(): the provided parameter type cannot be rclcpp::PARAMETER_NOT_SET"};
  }
  if (parameter_descriptor.dynamic_typing) {
    throw std::invalid_argument{
            "declare_parameter(): cannot declare parameter of specific type and pass descriptor"
            " with `dynamic_typing=true`"};
  }
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  return DeclareUnlock(name, type, rclcpp::ParameterValue{}, parameter_descriptor, ignore_override);
}

const rclcpp::ParameterValue & NodeParametersInterface::DeclareUnlock(
  const std::string & name, rclcpp::ParameterType type,
  const rclcpp::ParameterValue & default_value,
  rcl_interfaces::msg::ParameterDescriptor descriptor, bool ignore_override)
{
  if (in_callback_) {
    throw rclcpp::exceptions::ParameterModifiedInCallbackException(
            "cannot declare a parameter from within set callback");
  }
  if (name.empty()) {
    throw rclcpp::exceptions::InvalidParametersException("parameter name must not be empty");
  }
  if (parameters_.count(name) != 0) {
    throw rclcpp::exceptions::ParameterAlreadyDeclaredException(
            "parameter '" + name + "' has already been declared");
  }
  if (!descriptor.dynamic_typing) {
    if (type == rclcpp::PARAMETER_NOT_SET) {
      type = default_value.get_type();
    }
    if (type == rclcpp::PARAMETER_NOT_SET) {
      throw rclcpp::exceptions::InvalidParameterTypeException(
              name, "cannot declare a statically typed parameter with an uninitialized value");
    }
    descriptor.type = static_cast<uint8_t>(type);
  }
  descriptor.name = name;

  const rclcpp::ParameterValue * initial_value = &default_value;
  auto override_it = overrides_.find(name);
  if (!ignore_override && override_it != overrides_.end()) {
    initial_value = &override_it->second;
  }

  ParameterInfo info;
  info.descriptor = descriptor;
  if (initial_value->get_type() != rclcpp::PARAMETER_NOT_SET) {
    std::map<std::string, ParameterInfo> staged{{name, info}};
    auto result = CheckAndCallUnlock({rclcpp::Parameter(name, *initial_value)}, staged);
    if (!result.successful) {
      if (result.reason.rfind(kWrongType, 0) == 0) {
        throw rclcpp::exceptions::InvalidParameterTypeException(name, result.reason);
      }
      throw rclcpp::exceptions::InvalidParameterValueException(
              "parameter '" + name + "' could not be set: " + result.reason);
    }
  }
  Hold(info, *initial_value);
  const rclcpp::ParameterValue & value = (parameters_[name] = std::move(info)).value;
  // Declared without a value: the event names no parameter. Humble rclcpp
  // node_parameters.cpp:354-364 (no new parameter) and :464 (the event goes out all the same).
  std::vector<rclcpp::Parameter> added;
  if (value.get_type() != rclcpp::PARAMETER_NOT_SET) {
    added.emplace_back(name, value);
  }
  PublishEventUnlock(std::move(added), {}, {});
  return value;
}

rcl_interfaces::msg::SetParametersResult NodeParametersInterface::CheckAndCallUnlock(
  const std::vector<rclcpp::Parameter> & parameters,
  const std::map<std::string, ParameterInfo> & infos)
{
  for (const auto & parameter : parameters) {
    std::string reason = CheckParameter(parameter, infos.at(parameter.get_name()).descriptor);
    if (!reason.empty()) {
      return Failure(reason);
    }
  }
  CallbackScope scope(in_callback_);
  for (auto it = on_set_callbacks_.begin(); it != on_set_callbacks_.end(); ) {
    auto handle = it->lock();
    if (!handle) {
      it = on_set_callbacks_.erase(it);
      continue;
    }
    auto result = handle->callback(parameters);
    if (!result.successful) {
      return result;
    }
    ++it;
  }
  return Success();
}

void NodeParametersInterface::undeclare_parameter(const std::string & name)
{
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  if (in_callback_) {
    throw rclcpp::exceptions::ParameterModifiedInCallbackException(
            "cannot undeclare a parameter from within set callback");
  }
  auto it = parameters_.find(name);
  if (it == parameters_.end()) {
    throw rclcpp::exceptions::ParameterNotDeclaredException(
            "cannot undeclare parameter '" + name + "' which has not yet been declared");
  }
  if (it->second.descriptor.read_only) {
    throw rclcpp::exceptions::ParameterImmutableException(
            "cannot undeclare parameter '" + name + "' because it is read-only");
  }
  if (!it->second.descriptor.dynamic_typing) {
    throw rclcpp::exceptions::InvalidParameterTypeException{
            name, "cannot undeclare a statically typed parameter"};
  }
  // No event: Humble rclcpp node_parameters.cpp undeclare_parameter ends at parameters_.erase().
  parameters_.erase(it);
}

bool NodeParametersInterface::has_parameter(const std::string & name) const
{
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  return parameters_.count(name) != 0;
}

std::vector<rcl_interfaces::msg::SetParametersResult> NodeParametersInterface::set_parameters(
  const std::vector<rclcpp::Parameter> & parameters)
{
  std::vector<rcl_interfaces::msg::SetParametersResult> results;
  results.reserve(parameters.size());
  for (const auto & parameter : parameters) {
    results.push_back(set_parameters_atomically({parameter}));
  }
  return results;
}

rcl_interfaces::msg::SetParametersResult NodeParametersInterface::set_parameters_atomically(
  const std::vector<rclcpp::Parameter> & parameters)
{
  rcl_interfaces::msg::SetParametersResult result;
  {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    if (in_callback_) {
      throw rclcpp::exceptions::ParameterModifiedInCallbackException(
              "cannot set or declare a parameter, or change the callback from within set callback");
    }
    std::map<std::string, ParameterInfo> staged;
    for (const auto & parameter : parameters) {
      const std::string & name = parameter.get_name();
      if (name.empty()) {
        throw rclcpp::exceptions::InvalidParametersException("parameter name must not be empty");
      }
      auto it = parameters_.find(name);
      if (it == parameters_.end()) {
        if (!allow_undeclared_) {
          throw rclcpp::exceptions::ParameterNotDeclaredException(
                  "parameter '" + name + "' cannot be set because it was not declared");
        }
        ParameterInfo info;
        info.descriptor.name = name;
        info.descriptor.dynamic_typing = true;
        staged[name] = info;
        continue;
      }
      if (it->second.descriptor.read_only) {
        return Failure("parameter '" + name + "' cannot be set because it is read-only");
      }
      staged[name] = it->second;
    }
    result = CheckAndCallUnlock(parameters, staged);
    if (!result.successful) {
      return result;
    }
    std::vector<rclcpp::Parameter> added;
    std::vector<rclcpp::Parameter> changed;
    std::vector<rclcpp::Parameter> deleted;
    for (const auto & parameter : parameters) {
      const std::string & name = parameter.get_name();
      auto held = parameters_.find(name);
      // Humble rclcpp node_parameters.cpp set_parameters_atomically undeclares only where
      // `rclcpp::PARAMETER_NOT_SET != it->second.value.get_type()`; others keep "not set" declared.
      if (parameter.get_type() == rclcpp::PARAMETER_NOT_SET && held != parameters_.end() &&
        held->second.value.get_type() != rclcpp::PARAMETER_NOT_SET)
      {
        parameters_.erase(held);
        deleted.push_back(parameter);
        continue;
      }
      if (held != parameters_.end()) {
        changed.push_back(parameter);
      } else if (parameter.get_type() != rclcpp::PARAMETER_NOT_SET) {
        added.push_back(parameter);  // declared without a value, it is named in no list
      }
      ParameterInfo & info = staged[name];
      Hold(info, parameter.get_parameter_value());
      parameters_[name] = info;
    }
    PublishEventUnlock(std::move(added), std::move(changed), std::move(deleted));
  }
  RunPostSetHooks(parameters);
  return result;
}

std::vector<rclcpp::Parameter> NodeParametersInterface::get_parameters(
  const std::vector<std::string> & names) const
{
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  std::vector<rclcpp::Parameter> results;
  results.reserve(names.size());
  for (const auto & name : names) {
    auto it = parameters_.find(name);
    if (it != parameters_.end()) {
      results.emplace_back(name, it->second.value);
    } else if (allow_undeclared_) {
      results.emplace_back(name, rclcpp::ParameterValue());
    } else {
      throw rclcpp::exceptions::ParameterNotDeclaredException(name);
    }
  }
  return results;
}

rclcpp::Parameter NodeParametersInterface::get_parameter(const std::string & name) const
{
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  auto it = parameters_.find(name);
  if (it != parameters_.end()) {
    if (it->second.value.get_type() != rclcpp::PARAMETER_NOT_SET ||
      it->second.descriptor.dynamic_typing)
    {
      return rclcpp::Parameter{name, it->second.value};
    }
    throw rclcpp::exceptions::ParameterUninitializedException(name);
  }
  if (allow_undeclared_) {
    return rclcpp::Parameter{name};
  }
  throw rclcpp::exceptions::ParameterNotDeclaredException(name);
}

bool NodeParametersInterface::get_parameter(
  const std::string & name, rclcpp::Parameter & parameter) const
{
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  auto it = parameters_.find(name);
  if (it != parameters_.end() && it->second.value.get_type() != rclcpp::PARAMETER_NOT_SET) {
    parameter = {name, it->second.value};
    return true;
  }
  return false;
}

bool NodeParametersInterface::get_parameters_by_prefix(
  const std::string & prefix, std::map<std::string, rclcpp::Parameter> & parameters) const
{
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  std::string prefix_with_dot = prefix.empty() ? prefix : prefix + ".";
  bool found = false;
  for (const auto & entry : parameters_) {
    if (entry.first.rfind(prefix_with_dot, 0) == 0) {
      std::string short_name = entry.first.substr(prefix_with_dot.size());
      parameters[short_name] = rclcpp::Parameter(entry.first, entry.second.value);
      found = true;
    }
  }
  return found;
}

std::vector<rcl_interfaces::msg::ParameterDescriptor>
NodeParametersInterface::describe_parameters(const std::vector<std::string> & names) const
{
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  std::vector<rcl_interfaces::msg::ParameterDescriptor> results;
  for (const auto & name : names) {
    auto it = parameters_.find(name);
    if (it != parameters_.end()) {
      results.push_back(it->second.descriptor);
    } else if (allow_undeclared_) {
      rcl_interfaces::msg::ParameterDescriptor descriptor;
      descriptor.name = name;
      results.push_back(descriptor);
    } else {
      throw rclcpp::exceptions::ParameterNotDeclaredException(name);
    }
  }
  return results;
}

std::vector<uint8_t> NodeParametersInterface::get_parameter_types(
  const std::vector<std::string> & names) const
{
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  std::vector<uint8_t> results;
  for (const auto & name : names) {
    auto it = parameters_.find(name);
    if (it != parameters_.end()) {
      results.push_back(static_cast<uint8_t>(it->second.value.get_type()));
    } else if (allow_undeclared_) {
      results.push_back(static_cast<uint8_t>(rclcpp::PARAMETER_NOT_SET));
    } else {
      throw rclcpp::exceptions::ParameterNotDeclaredException(name);
    }
  }
  return results;
}

rcl_interfaces::msg::ListParametersResult NodeParametersInterface::list_parameters(
  const std::vector<std::string> & prefixes, uint64_t depth) const
{
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  rcl_interfaces::msg::ListParametersResult result;
  // Below a prefix the separator that follows it counts as well.
  auto within_depth = [depth](const std::string & rest) {
      return depth == 0 || CountDots(rest) < depth;
    };
  for (const auto & entry : parameters_) {
    const std::string & name = entry.first;
    bool matches = prefixes.empty() && within_depth(name);
    for (const auto & prefix : prefixes) {
      if (name == prefix ||
        (name.rfind(prefix + ".", 0) == 0 && within_depth(name.substr(prefix.size()))))
      {
        matches = true;
        break;
      }
    }
    if (!matches) {
      continue;
    }
    result.names.push_back(name);
    size_t last_dot = name.rfind('.');
    if (last_dot != std::string::npos) {
      std::string parent = name.substr(0, last_dot);
      if (std::find(result.prefixes.begin(), result.prefixes.end(), parent) ==
        result.prefixes.end())
      {
        result.prefixes.push_back(parent);
      }
    }
  }
  return result;
}

OnSetParametersCallbackHandle::SharedPtr
NodeParametersInterface::add_on_set_parameters_callback(OnParametersSetCallbackType callback)
{
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  if (in_callback_) {
    throw rclcpp::exceptions::ParameterModifiedInCallbackException(
            "cannot add on set parameters callback from within set callback");
  }
  auto handle = std::make_shared<OnSetParametersCallbackHandle>();
  handle->callback = std::move(callback);
  on_set_callbacks_.emplace_front(handle);
  return handle;
}

void NodeParametersInterface::remove_on_set_parameters_callback(
  const OnSetParametersCallbackHandle * const handler)
{
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  if (in_callback_) {
    throw rclcpp::exceptions::ParameterModifiedInCallbackException(
            "cannot remove on set parameters callback from within set callback");
  }
  auto it = std::find_if(
    on_set_callbacks_.begin(), on_set_callbacks_.end(),
    [handler](const OnSetParametersCallbackHandle::WeakPtr & weak) {
      return weak.lock().get() == handler;
    });
  if (it == on_set_callbacks_.end()) {
    throw std::runtime_error("Callback doesn't exist");
  }
  on_set_callbacks_.erase(it);
}

const std::map<std::string, rclcpp::ParameterValue> &
NodeParametersInterface::get_parameter_overrides() const
{
  return overrides_;
}

void NodeParametersInterface::PublishEventUnlock(
  std::vector<rclcpp::Parameter> new_parameters, std::vector<rclcpp::Parameter> changed,
  std::vector<rclcpp::Parameter> deleted)
{
  if (!events_publisher_) {
    return;
  }
  rcl_interfaces::msg::ParameterEvent event;
  event.stamp = clock_->now();
  event.node = node_name_;
  for (const auto & parameter : new_parameters) {
    event.new_parameters.push_back(parameter.to_parameter_msg());
  }
  for (const auto & parameter : changed) {
    event.changed_parameters.push_back(parameter.to_parameter_msg());
  }
  for (const auto & parameter : deleted) {
    event.deleted_parameters.push_back(parameter.to_parameter_msg());
  }
  events_publisher_->publish(event);
}

void NodeParametersInterface::AddPostSetHook(PostSetHook hook)
{
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  post_set_hooks_.push_back(std::move(hook));
}

void NodeParametersInterface::RunPostSetHooks(const std::vector<rclcpp::Parameter> & parameters)
{
  std::vector<PostSetHook> hooks;
  {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    hooks = post_set_hooks_;
  }
  for (const auto & hook : hooks) {
    hook(parameters);
  }
}

}  // namespace node_interfaces
}  // namespace rclcpp
