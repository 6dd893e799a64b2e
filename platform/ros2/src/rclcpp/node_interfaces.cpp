#include <memory>
#include <stdexcept>
#include <string>
#include <utility>

#include "./names.hpp"
#include "./node_graph.hpp"
#include "rclcpp/detail/transport.hpp"
#include "rclcpp/exceptions.hpp"
#include "rclcpp/node_interfaces/node_base_interface.hpp"
#include "rclcpp/node_interfaces/node_clock_interface.hpp"
#include "rclcpp/node_interfaces/node_graph_interface.hpp"
#include "rclcpp/node_interfaces/node_logging_interface.hpp"
#include "rclcpp/node_interfaces/node_services_interface.hpp"
#include "rclcpp/node_interfaces/node_timers_interface.hpp"
#include "rclcpp/node_interfaces/node_topics_interface.hpp"

namespace rclcpp
{
namespace node_interfaces
{
namespace
{
rclcpp::CallbackGroup::SharedPtr GroupOrDefault(
  NodeBaseInterface * node_base, rclcpp::CallbackGroup::SharedPtr group, const char * what)
{
  if (!group) {
    return node_base->get_default_callback_group();
  }
  if (!node_base->callback_group_in_node(group)) {
    throw std::runtime_error(std::string("Cannot create ") + what + ", callback group not in node.");
  }
  return group;
}

void JoinGroup(
  const std::shared_ptr<detail::Executable> & entity, const rclcpp::CallbackGroup::SharedPtr & group)
{
  entity->GetGroupLink()->Set(group);
  group->AddEntity(entity);
}
}  // namespace

NodeLoggingInterface::NodeLoggingInterface(NodeBaseInterface * node_base)
: logger_(rclcpp::get_logger(detail::NodeLoggerName(node_base->get_fully_qualified_name())))
{}

rclcpp::Logger NodeLoggingInterface::get_logger() const {return logger_;}

const char * NodeLoggingInterface::get_logger_name() const {return logger_.get_name();}

NodeTimersInterface::NodeTimersInterface(NodeBaseInterface * node_base)
: node_base_(node_base)
{}

void NodeTimersInterface::add_timer(
  rclcpp::TimerBase::SharedPtr timer, rclcpp::CallbackGroup::SharedPtr callback_group)
{
  JoinGroup(timer, GroupOrDefault(node_base_, std::move(callback_group), "timer"));
}

NodeTopicsInterface::NodeTopicsInterface(
  NodeBaseInterface * node_base, NodeTimersInterface * node_timers)
: node_base_(node_base), node_timers_(node_timers)
{}

void NodeTopicsInterface::add_publisher(
  rclcpp::PublisherBase::SharedPtr publisher, rclcpp::CallbackGroup::SharedPtr callback_group)
{
  if (callback_group) {
    GroupOrDefault(node_base_, std::move(callback_group), "publisher");
  }
  publisher->link_->SetOwner(node_base_->GetGraphEntry());
}

void NodeTopicsInterface::add_subscription(
  rclcpp::SubscriptionBase::SharedPtr subscription,
  rclcpp::CallbackGroup::SharedPtr callback_group)
{
  JoinGroup(subscription, GroupOrDefault(node_base_, std::move(callback_group), "subscription"));
  subscription->link_->SetOwner(node_base_->GetGraphEntry());
}

NodeBaseInterface * NodeTopicsInterface::get_node_base_interface() const {return node_base_;}

NodeTimersInterface * NodeTopicsInterface::get_node_timers_interface() const {return node_timers_;}

std::string NodeTopicsInterface::resolve_topic_name(const std::string & name, bool only_expand) const
{
  return node_base_->resolve_topic_or_service_name(name, false, only_expand);
}

NodeServicesInterface::NodeServicesInterface(NodeBaseInterface * node_base)
: node_base_(node_base)
{}

void NodeServicesInterface::add_client(
  rclcpp::ClientBase::SharedPtr client_base_ptr, rclcpp::CallbackGroup::SharedPtr group)
{
  JoinGroup(client_base_ptr, GroupOrDefault(node_base_, std::move(group), "client"));
  client_base_ptr->link_->SetOwner(node_base_->GetGraphEntry());
}

void NodeServicesInterface::add_service(
  rclcpp::ServiceBase::SharedPtr service_base_ptr, rclcpp::CallbackGroup::SharedPtr group)
{
  JoinGroup(service_base_ptr, GroupOrDefault(node_base_, std::move(group), "service"));
  service_base_ptr->link_->SetOwner(node_base_->GetGraphEntry());
}

std::string NodeServicesInterface::resolve_service_name(
  const std::string & name, bool only_expand) const
{
  return node_base_->resolve_topic_or_service_name(name, true, only_expand);
}

NodeClockInterface::NodeClockInterface()
: ros_clock_(std::make_shared<rclcpp::Clock>(RCL_ROS_TIME))
{}

rclcpp::Clock::SharedPtr NodeClockInterface::get_clock() {return ros_clock_;}

rclcpp::Clock::ConstSharedPtr NodeClockInterface::get_clock() const {return ros_clock_;}

NodeGraphInterface::NodeGraphInterface(NodeBaseInterface * node_base)
: node_base_(node_base)
{}

size_t NodeGraphInterface::count_publishers(const std::string & topic_name) const
{
  return detail::Transport::Get().CountPublishers(
    node_base_->resolve_topic_or_service_name(topic_name, false));
}

size_t NodeGraphInterface::count_subscribers(const std::string & topic_name) const
{
  return detail::Transport::Get().CountSubscribers(
    node_base_->resolve_topic_or_service_name(topic_name, false));
}

std::map<std::string, std::vector<std::string>>
NodeGraphInterface::get_topic_names_and_types() const
{
  return detail::Transport::Get().GetNamesAndTypes(false);
}

std::map<std::string, std::vector<std::string>>
NodeGraphInterface::get_service_names_and_types() const
{
  return detail::Transport::Get().GetNamesAndTypes(true);
}

std::vector<std::string> NodeGraphInterface::get_node_names() const
{
  std::vector<std::string> names;
  for (const auto & node : detail::NodeGraph::Get().Nodes()) {
    names.push_back(detail::FullyQualifiedName(node.namespace_, node.name));
  }
  return names;
}

std::vector<std::pair<std::string, std::string>>
NodeGraphInterface::get_node_names_and_namespaces() const
{
  std::vector<std::pair<std::string, std::string>> names;
  for (const auto & node : detail::NodeGraph::Get().Nodes()) {
    names.emplace_back(node.name, node.namespace_);
  }
  return names;
}

namespace
{
// The endpoints of one node of the graph: its writers, or its readers.
std::map<std::string, std::vector<std::string>> NamesAndTypesByNode(
  const std::string & node_name, const std::string & namespace_, bool writers, bool services,
  const char * what)
{
  const std::string wanted_namespace = namespace_.empty() ? "/" : namespace_;
  for (const auto & node : detail::NodeGraph::Get().Nodes()) {
    if (node.name == node_name && node.namespace_ == wanted_namespace) {
      return detail::NamesAndTypesOf(writers ? node.writers : node.readers, services);
    }
  }
  throw std::runtime_error(
          std::string("failed to get ") + what + " names and types by node: node name "
          "non-existent: '" + detail::FullyQualifiedName(wanted_namespace, node_name) + "'");
}
}  // namespace

std::map<std::string, std::vector<std::string>>
NodeGraphInterface::get_publisher_names_and_types_by_node(
  const std::string & node_name, const std::string & namespace_, bool) const
{
  return NamesAndTypesByNode(node_name, namespace_, true, false, "publisher");
}

std::map<std::string, std::vector<std::string>>
NodeGraphInterface::get_subscriber_names_and_types_by_node(
  const std::string & node_name, const std::string & namespace_, bool) const
{
  return NamesAndTypesByNode(node_name, namespace_, false, false, "subscriber");
}

std::map<std::string, std::vector<std::string>>
NodeGraphInterface::get_service_names_and_types_by_node(
  const std::string & node_name, const std::string & namespace_) const
{
  return NamesAndTypesByNode(node_name, namespace_, false, true, "service");
}

std::map<std::string, std::vector<std::string>>
NodeGraphInterface::get_client_names_and_types_by_node(
  const std::string & node_name, const std::string & namespace_) const
{
  return NamesAndTypesByNode(node_name, namespace_, true, true, "client");
}

}  // namespace node_interfaces
}  // namespace rclcpp
