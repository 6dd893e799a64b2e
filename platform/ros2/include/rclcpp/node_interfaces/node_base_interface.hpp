#ifndef RCLCPP__NODE_INTERFACES__NODE_BASE_INTERFACE_HPP_
#define RCLCPP__NODE_INTERFACES__NODE_BASE_INTERFACE_HPP_

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "rclcpp/callback_group.hpp"
#include "rclcpp/context.hpp"
#include "rclcpp/detail/executor_notifier.hpp"
#include "rclcpp/detail/transport.hpp"
#include "rclcpp/macros.hpp"

namespace rclcpp
{
namespace node_interfaces
{

// Name, namespace, context and callback groups of one node.
class NodeBaseInterface
{
public:
  RCLCPP_SMART_PTR_ALIASES_ONLY(NodeBaseInterface)

  // Validates the node name and namespace (throws rclcpp::exceptions::InvalidNodeNameError or
  // InvalidNamespaceError) and requires a valid context (throws rclcpp::exceptions::RCLError).
  // The remapping rules of `arguments` (the node's own "--ros-args"), then those the context was
  // given when `use_global_arguments`, rename the node and its topics and services.
  NodeBaseInterface(
    const std::string & node_name, const std::string & namespace_,
    rclcpp::Context::SharedPtr context, bool use_intra_process_default = false,
    bool enable_topic_statistics_default = false,
    const std::vector<std::string> & arguments = {}, bool use_global_arguments = true);
  virtual ~NodeBaseInterface();

  const char * get_name() const;
  const char * get_namespace() const;
  const char * get_fully_qualified_name() const;

  rclcpp::Context::SharedPtr get_context();

  rclcpp::CallbackGroup::SharedPtr create_callback_group(
    rclcpp::CallbackGroupType group_type, bool automatically_add_to_executor_with_node = true);
  rclcpp::CallbackGroup::SharedPtr get_default_callback_group();
  bool callback_group_in_node(rclcpp::CallbackGroup::SharedPtr group);

  using CallbackGroupFunction = std::function<void (rclcpp::CallbackGroup::SharedPtr)>;
  void for_each_callback_group(const CallbackGroupFunction & func);

  std::atomic_bool & get_associated_with_executor_atomic();

  bool get_use_intra_process_default() const;
  bool get_enable_topic_statistics_default() const;

  // Expands "~" and "{node}"/"{ns}", makes relative names absolute against the namespace and,
  // unless `only_expand`, applies the remapping rules; throws InvalidTopicNameError /
  // InvalidServiceNameError for names ROS rejects.
  std::string resolve_topic_or_service_name(
    const std::string & name, bool is_service, bool only_expand = false) const;

  // Used by this library: the node's entry in the graph, which lists its entities' endpoints.
  const std::shared_ptr<detail::EndpointOwner> & GetGraphEntry() const {return graph_entry_;}

  // Used by executors of this library: which executor to wake when groups or entities change.
  void SetExecutorNotifier(std::shared_ptr<detail::ExecutorNotifier> notifier);
  void NotifyExecutorMembership();

private:
  RCLCPP_DISABLE_COPY(NodeBaseInterface)

  std::string name_;
  std::string namespace_;
  std::string fully_qualified_name_;
  rclcpp::Context::SharedPtr context_;
  bool use_intra_process_default_;
  bool enable_topic_statistics_default_;
  // The node's own remapping rules and the context's (either may be null).
  std::shared_ptr<const detail::RosArguments> local_arguments_;
  std::shared_ptr<const detail::RosArguments> global_arguments_;
  std::atomic_bool associated_with_executor_{false};

  mutable std::mutex mutex_;
  rclcpp::CallbackGroup::SharedPtr default_callback_group_;
  std::vector<rclcpp::CallbackGroup::WeakPtr> callback_groups_;
  std::shared_ptr<detail::ExecutorNotifier> notifier_;
  std::shared_ptr<detail::EndpointOwner> graph_entry_;
};

}  // namespace node_interfaces
}  // namespace rclcpp

#endif  // RCLCPP__NODE_INTERFACES__NODE_BASE_INTERFACE_HPP_
