#include "rclcpp/node_interfaces/node_base_interface.hpp"

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "./dds_participant.hpp"
#include "./names.hpp"
#include "./node_graph.hpp"
#include "rclcpp/exceptions.hpp"

namespace rclcpp
{
namespace node_interfaces
{
namespace
{
constexpr int kRclNotInit = 101;  // RCL_RET_NOT_INIT
}  // namespace

NodeBaseInterface::NodeBaseInterface(
  const std::string & node_name, const std::string & namespace_in,
  rclcpp::Context::SharedPtr context, bool use_intra_process_default,
  bool enable_topic_statistics_default, const std::vector<std::string> & arguments,
  bool use_global_arguments)
: name_(node_name), context_(std::move(context)),
  use_intra_process_default_(use_intra_process_default),
  enable_topic_statistics_default_(enable_topic_statistics_default)
{
  if (!context_ || !context_->is_valid()) {
    throw rclcpp::exceptions::RCLError(
            kRclNotInit, "context argument is invalid (was rclcpp::init called?)",
            "failed to initialize rcl node: ");
  }
  rclcpp::detail::ValidateNodeName(node_name);
  rclcpp::detail::RequireProcessParticipant(context_->get_domain_id());
  namespace_ = rclcpp::detail::NormalizeNamespace(namespace_in);
  if (!arguments.empty()) {
    local_arguments_ = std::make_shared<const rclcpp::detail::RosArguments>(
      rclcpp::detail::ParseRosArguments(arguments));
  }
  if (use_global_arguments) {
    global_arguments_ = rclcpp::detail::ContextAccess::GlobalArguments(*context_);
  }
  const rclcpp::detail::RemapSources remaps{local_arguments_.get(), global_arguments_.get()};
  name_ = rclcpp::detail::RemapNodeName(remaps, name_);
  namespace_ = rclcpp::detail::RemapNamespace(remaps, name_, namespace_);
  fully_qualified_name_ = namespace_ == "/" ? "/" + name_ : namespace_ + "/" + name_;
  default_callback_group_ = std::make_shared<rclcpp::CallbackGroup>(
    rclcpp::CallbackGroupType::MutuallyExclusive);
  callback_groups_.push_back(default_callback_group_);
  graph_entry_ = rclcpp::detail::NodeGraph::Get().AddNode(name_, namespace_);
}

NodeBaseInterface::~NodeBaseInterface()
{
  // The executor drops this node's groups.
  NotifyExecutorMembership();
}

const char * NodeBaseInterface::get_name() const {return name_.c_str();}

const char * NodeBaseInterface::get_namespace() const {return namespace_.c_str();}

const char * NodeBaseInterface::get_fully_qualified_name() const
{
  return fully_qualified_name_.c_str();
}

rclcpp::Context::SharedPtr NodeBaseInterface::get_context() {return context_;}

rclcpp::CallbackGroup::SharedPtr NodeBaseInterface::create_callback_group(
  rclcpp::CallbackGroupType group_type, bool automatically_add_to_executor_with_node)
{
  auto group = std::make_shared<rclcpp::CallbackGroup>(
    group_type, automatically_add_to_executor_with_node);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    callback_groups_.push_back(group);
  }
  NotifyExecutorMembership();
  return group;
}

rclcpp::CallbackGroup::SharedPtr NodeBaseInterface::get_default_callback_group()
{
  return default_callback_group_;
}

bool NodeBaseInterface::callback_group_in_node(rclcpp::CallbackGroup::SharedPtr group)
{
  std::lock_guard<std::mutex> lock(mutex_);
  for (const auto & weak : callback_groups_) {
    if (weak.lock() == group) {
      return true;
    }
  }
  return false;
}

void NodeBaseInterface::for_each_callback_group(const CallbackGroupFunction & func)
{
  std::vector<rclcpp::CallbackGroup::SharedPtr> groups;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    size_t keep = 0;
    for (size_t i = 0; i < callback_groups_.size(); ++i) {
      if (auto group = callback_groups_[i].lock()) {
        groups.push_back(group);
        callback_groups_[keep++] = callback_groups_[i];
      }
    }
    callback_groups_.resize(keep);
  }
  for (const auto & group : groups) {
    func(group);
  }
}

std::atomic_bool & NodeBaseInterface::get_associated_with_executor_atomic()
{
  return associated_with_executor_;
}

bool NodeBaseInterface::get_use_intra_process_default() const {return use_intra_process_default_;}

bool NodeBaseInterface::get_enable_topic_statistics_default() const
{
  return enable_topic_statistics_default_;
}

std::string NodeBaseInterface::resolve_topic_or_service_name(
  const std::string & name, bool is_service, bool only_expand) const
{
  std::string expanded =
    rclcpp::detail::ExpandTopicOrServiceName(name, name_, namespace_, is_service);
  if (only_expand) {
    return expanded;
  }
  return rclcpp::detail::RemapTopicOrServiceName(
    {local_arguments_.get(), global_arguments_.get()}, expanded, name_, namespace_, is_service);
}

void NodeBaseInterface::SetExecutorNotifier(std::shared_ptr<rclcpp::detail::ExecutorNotifier> notifier)
{
  std::lock_guard<std::mutex> lock(mutex_);
  notifier_ = std::move(notifier);
}

void NodeBaseInterface::NotifyExecutorMembership()
{
  std::shared_ptr<rclcpp::detail::ExecutorNotifier> notifier;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    notifier = notifier_;
  }
  if (notifier) {
    notifier->NotifyMembership();
  }
}

}  // namespace node_interfaces
}  // namespace rclcpp
