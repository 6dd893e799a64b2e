#include "rclcpp/node.hpp"

#include <memory>
#include <string>
#include <vector>

#include "./rcl_logging.hpp"
#include "./time_source.hpp"
#include "rclcpp/detail/node_facade.hpp"
#include "rclcpp/detail/node_parts.hpp"
#include "rclcpp/parameter_service.hpp"

namespace rclcpp
{
namespace detail
{

NodeParts::NodeParts(
  const std::string & node_name, const std::string & namespace_,
  const rclcpp::NodeOptions & options_in)
: options(options_in),
  base(std::make_shared<node_interfaces::NodeBaseInterface>(
      node_name, namespace_, options_in.context(), options_in.use_intra_process_comms(),
      options_in.enable_topic_statistics(), options_in.arguments(),
      options_in.use_global_arguments())),
  logging(std::make_shared<node_interfaces::NodeLoggingInterface>(base.get())),
  graph(std::make_shared<node_interfaces::NodeGraphInterface>(base.get())),
  timers(std::make_shared<node_interfaces::NodeTimersInterface>(base.get())),
  topics(std::make_shared<node_interfaces::NodeTopicsInterface>(base.get(), timers.get())),
  services(std::make_shared<node_interfaces::NodeServicesInterface>(base.get())),
  clock(std::make_shared<node_interfaces::NodeClockInterface>()),
  parameters(std::make_shared<node_interfaces::NodeParametersInterface>(
      base.get(), topics.get(), clock.get(), options_in)),
  time_source(std::make_shared<rclcpp::TimeSource>(
      clock->get_clock(), options_in.clock_qos(), logging->get_logger()))
{
  if (options.enable_rosout() && RosoutLogsEnabled()) {
    rosout = AddRosoutPublisher(
      logging->get_logger_name(),
      detail::create_publisher<
        rcl_interfaces::msg::Log, std::allocator<void>, rclcpp::Publisher<rcl_interfaces::msg::Log>>(
        *topics, "/rosout", options.rosout_qos(), rclcpp::PublisherOptions()));
  }
  time_source->Attach(*parameters);
  if (options.start_parameter_services()) {
    parameter_service = std::make_shared<rclcpp::ParameterService>(
      base, services, parameters);
  }
}

NodeParts::~NodeParts()
{
  rosout.reset();
  parameter_service.reset();
  time_source.reset();
}

NodeFacade::NodeFacade(
  const std::string & node_name, const std::string & namespace_,
  const rclcpp::NodeOptions & options)
: parts_(node_name, namespace_, options),
  waitables_(std::make_shared<node_interfaces::NodeWaitablesInterface>(this))
{}

NodeFacade::~NodeFacade() = default;

const char * NodeFacade::get_name() const {return parts_.base->get_name();}

const char * NodeFacade::get_namespace() const {return parts_.base->get_namespace();}

const char * NodeFacade::get_fully_qualified_name() const
{
  return parts_.base->get_fully_qualified_name();
}

rclcpp::Logger NodeFacade::get_logger() const {return parts_.logging->get_logger();}

rclcpp::CallbackGroup::SharedPtr NodeFacade::create_callback_group(
  rclcpp::CallbackGroupType group_type, bool automatically_add_to_executor_with_node)
{
  return parts_.base->create_callback_group(group_type, automatically_add_to_executor_with_node);
}

void NodeFacade::for_each_callback_group(
  const rclcpp::node_interfaces::NodeBaseInterface::CallbackGroupFunction & func)
{
  parts_.base->for_each_callback_group(func);
}

const rclcpp::ParameterValue & NodeFacade::declare_parameter(
  const std::string & name, const rclcpp::ParameterValue & default_value,
  const rcl_interfaces::msg::ParameterDescriptor & parameter_descriptor, bool ignore_override)
{
  return parts_.parameters->declare_parameter(
    name, default_value, parameter_descriptor, ignore_override);
}

const rclcpp::ParameterValue & NodeFacade::declare_parameter(
  const std::string & name, rclcpp::ParameterType type,
  const rcl_interfaces::msg::ParameterDescriptor & parameter_descriptor, bool ignore_override)
{
  return parts_.parameters->declare_parameter(name, type, parameter_descriptor, ignore_override);
}

void NodeFacade::undeclare_parameter(const std::string & name)
{
  parts_.parameters->undeclare_parameter(name);
}

bool NodeFacade::has_parameter(const std::string & name) const
{
  return parts_.parameters->has_parameter(name);
}

rcl_interfaces::msg::SetParametersResult NodeFacade::set_parameter(
  const rclcpp::Parameter & parameter)
{
  return parts_.parameters->set_parameters_atomically({parameter});
}

std::vector<rcl_interfaces::msg::SetParametersResult> NodeFacade::set_parameters(
  const std::vector<rclcpp::Parameter> & parameters)
{
  return parts_.parameters->set_parameters(parameters);
}

rcl_interfaces::msg::SetParametersResult NodeFacade::set_parameters_atomically(
  const std::vector<rclcpp::Parameter> & parameters)
{
  return parts_.parameters->set_parameters_atomically(parameters);
}

rclcpp::Parameter NodeFacade::get_parameter(const std::string & name) const
{
  return parts_.parameters->get_parameter(name);
}

bool NodeFacade::get_parameter(const std::string & name, rclcpp::Parameter & parameter) const
{
  return parts_.parameters->get_parameter(name, parameter);
}

std::vector<rclcpp::Parameter> NodeFacade::get_parameters(
  const std::vector<std::string> & names) const
{
  return parts_.parameters->get_parameters(names);
}

rcl_interfaces::msg::ParameterDescriptor NodeFacade::describe_parameter(
  const std::string & name) const
{
  auto result = parts_.parameters->describe_parameters({name});
  if (result.empty()) {
    throw rclcpp::exceptions::ParameterNotDeclaredException(name);
  }
  return result.front();
}

std::vector<rcl_interfaces::msg::ParameterDescriptor> NodeFacade::describe_parameters(
  const std::vector<std::string> & names) const
{
  return parts_.parameters->describe_parameters(names);
}

std::vector<uint8_t> NodeFacade::get_parameter_types(const std::vector<std::string> & names) const
{
  return parts_.parameters->get_parameter_types(names);
}

rcl_interfaces::msg::ListParametersResult NodeFacade::list_parameters(
  const std::vector<std::string> & prefixes, uint64_t depth) const
{
  return parts_.parameters->list_parameters(prefixes, depth);
}

NodeFacade::OnSetParametersCallbackHandle::SharedPtr NodeFacade::add_on_set_parameters_callback(
  OnParametersSetCallbackType callback)
{
  return parts_.parameters->add_on_set_parameters_callback(std::move(callback));
}

void NodeFacade::remove_on_set_parameters_callback(
  const OnSetParametersCallbackHandle * const handler)
{
  parts_.parameters->remove_on_set_parameters_callback(handler);
}

size_t NodeFacade::count_publishers(const std::string & topic_name) const
{
  return parts_.graph->count_publishers(topic_name);
}

size_t NodeFacade::count_subscribers(const std::string & topic_name) const
{
  return parts_.graph->count_subscribers(topic_name);
}

std::map<std::string, std::vector<std::string>> NodeFacade::get_topic_names_and_types() const
{
  return parts_.graph->get_topic_names_and_types();
}

std::map<std::string, std::vector<std::string>> NodeFacade::get_service_names_and_types() const
{
  return parts_.graph->get_service_names_and_types();
}

std::vector<std::string> NodeFacade::get_node_names() const
{
  return parts_.graph->get_node_names();
}

std::map<std::string, std::vector<std::string>> NodeFacade::get_publisher_names_and_types_by_node(
  const std::string & node_name, const std::string & namespace_, bool no_demangle) const
{
  return parts_.graph->get_publisher_names_and_types_by_node(node_name, namespace_, no_demangle);
}

std::map<std::string, std::vector<std::string>> NodeFacade::get_subscriber_names_and_types_by_node(
  const std::string & node_name, const std::string & namespace_, bool no_demangle) const
{
  return parts_.graph->get_subscriber_names_and_types_by_node(node_name, namespace_, no_demangle);
}

std::map<std::string, std::vector<std::string>> NodeFacade::get_service_names_and_types_by_node(
  const std::string & node_name, const std::string & namespace_) const
{
  return parts_.graph->get_service_names_and_types_by_node(node_name, namespace_);
}

rclcpp::Clock::SharedPtr NodeFacade::get_clock() {return parts_.clock->get_clock();}

rclcpp::Clock::ConstSharedPtr NodeFacade::get_clock() const
{
  return std::const_pointer_cast<const rclcpp::node_interfaces::NodeClockInterface>(
    parts_.clock)->get_clock();
}

rclcpp::Time NodeFacade::now() const {return get_clock()->now();}

rclcpp::node_interfaces::NodeBaseInterface::SharedPtr NodeFacade::get_node_base_interface()
{
  return parts_.base;
}

rclcpp::node_interfaces::NodeClockInterface::SharedPtr NodeFacade::get_node_clock_interface()
{
  return parts_.clock;
}

rclcpp::node_interfaces::NodeGraphInterface::SharedPtr NodeFacade::get_node_graph_interface()
{
  return parts_.graph;
}

rclcpp::node_interfaces::NodeLoggingInterface::SharedPtr NodeFacade::get_node_logging_interface()
{
  return parts_.logging;
}

rclcpp::node_interfaces::NodeTimersInterface::SharedPtr NodeFacade::get_node_timers_interface()
{
  return parts_.timers;
}

rclcpp::node_interfaces::NodeTopicsInterface::SharedPtr NodeFacade::get_node_topics_interface()
{
  return parts_.topics;
}

rclcpp::node_interfaces::NodeServicesInterface::SharedPtr
NodeFacade::get_node_services_interface()
{
  return parts_.services;
}

rclcpp::node_interfaces::NodeParametersInterface::SharedPtr
NodeFacade::get_node_parameters_interface()
{
  return parts_.parameters;
}

rclcpp::node_interfaces::NodeWaitablesInterface::SharedPtr
NodeFacade::get_node_waitables_interface()
{
  return waitables_;
}

const rclcpp::NodeOptions & NodeFacade::get_node_options() const {return parts_.options;}

}  // namespace detail

Node::Node(const std::string & node_name, const NodeOptions & options)
: Node(node_name, "", options)
{}

Node::Node(
  const std::string & node_name, const std::string & namespace_, const NodeOptions & options)
: detail::NodeFacade(node_name, namespace_, options)
{}

Node::~Node() = default;

}  // namespace rclcpp
