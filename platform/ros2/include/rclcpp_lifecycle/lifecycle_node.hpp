#ifndef RCLCPP_LIFECYCLE__LIFECYCLE_NODE_HPP_
#define RCLCPP_LIFECYCLE__LIFECYCLE_NODE_HPP_

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "lifecycle_msgs/msg/state.hpp"
#include "lifecycle_msgs/msg/transition.hpp"
#include "lifecycle_msgs/srv/change_state.hpp"
#include "lifecycle_msgs/srv/get_state.hpp"
#include "rclcpp/detail/node_facade.hpp"
#include "rclcpp/macros.hpp"
#include "rclcpp/node_options.hpp"
#include "rclcpp/service.hpp"
#include "rclcpp_lifecycle/lifecycle_publisher.hpp"
#include "rclcpp_lifecycle/managed_entity.hpp"
#include "rclcpp_lifecycle/node_interfaces/lifecycle_node_interface.hpp"
#include "rclcpp_lifecycle/state.hpp"
#include "rclcpp_lifecycle/transition.hpp"

namespace rclcpp_lifecycle
{

// A node with the managed lifecycle: unconfigured -> inactive -> active -> ... -> finalized.
// A transition runs the matching on_* callback: SUCCESS moves on, FAILURE goes back to the
// state it started from (shutting down ends finalized either way), ERROR (or an exception)
// runs on_error, whose SUCCESS leads to unconfigured and anything else to finalized. The base
// on_activate / on_deactivate switch the node's LifecyclePublishers on and off.
class LifecycleNode : public node_interfaces::LifecycleNodeInterface,
  public std::enable_shared_from_this<LifecycleNode>,
  public rclcpp::detail::NodeFacade
{
public:
  RCLCPP_SMART_PTR_DEFINITIONS(LifecycleNode)

  // With enable_communication_interface the node serves "<node>/change_state" and
  // "<node>/get_state".
  explicit LifecycleNode(
    const std::string & node_name, const rclcpp::NodeOptions & options = rclcpp::NodeOptions(),
    bool enable_communication_interface = true);

  LifecycleNode(
    const std::string & node_name, const std::string & namespace_,
    const rclcpp::NodeOptions & options = rclcpp::NodeOptions(),
    bool enable_communication_interface = true);

  virtual ~LifecycleNode();

  template<typename MessageT, typename AllocatorT = std::allocator<void>>
  std::shared_ptr<rclcpp_lifecycle::LifecyclePublisher<MessageT, AllocatorT>> create_publisher(
    const std::string & topic_name, const rclcpp::QoS & qos,
    const rclcpp::PublisherOptionsWithAllocator<AllocatorT> & options = (
      rclcpp::PublisherOptionsWithAllocator<AllocatorT>()))
  {
    using PublisherT = rclcpp_lifecycle::LifecyclePublisher<MessageT, AllocatorT>;
    auto publisher = rclcpp::detail::create_publisher<MessageT, AllocatorT, PublisherT>(
      *this->get_node_topics_interface(), topic_name, qos, options);
    this->add_managed_entity(publisher);
    return publisher;
  }

  const State & get_current_state();
  std::vector<State> get_available_states();
  std::vector<Transition> get_available_transitions();
  std::vector<Transition> get_transition_graph();

  // A transition that is not valid from the current state logs an error and changes nothing.
  const State & trigger_transition(const Transition & transition);
  const State & trigger_transition(
    const Transition & transition, LifecycleNodeInterface::CallbackReturn & cb_return_code);
  const State & trigger_transition(uint8_t transition_id);
  const State & trigger_transition(
    uint8_t transition_id, LifecycleNodeInterface::CallbackReturn & cb_return_code);

  const State & configure();
  const State & configure(LifecycleNodeInterface::CallbackReturn & cb_return_code);
  const State & cleanup();
  const State & cleanup(LifecycleNodeInterface::CallbackReturn & cb_return_code);
  const State & activate();
  const State & activate(LifecycleNodeInterface::CallbackReturn & cb_return_code);
  const State & deactivate();
  const State & deactivate(LifecycleNodeInterface::CallbackReturn & cb_return_code);
  const State & shutdown();
  const State & shutdown(LifecycleNodeInterface::CallbackReturn & cb_return_code);

  // Replace the matching virtual callback.
  bool register_on_configure(std::function<LifecycleNodeInterface::CallbackReturn(const State &)> fcn);
  bool register_on_cleanup(std::function<LifecycleNodeInterface::CallbackReturn(const State &)> fcn);
  bool register_on_shutdown(std::function<LifecycleNodeInterface::CallbackReturn(const State &)> fcn);
  bool register_on_activate(std::function<LifecycleNodeInterface::CallbackReturn(const State &)> fcn);
  bool register_on_deactivate(
    std::function<LifecycleNodeInterface::CallbackReturn(const State &)> fcn);
  bool register_on_error(std::function<LifecycleNodeInterface::CallbackReturn(const State &)> fcn);

  // Activate / deactivate every managed entity (publishers made by create_publisher).
  LifecycleNodeInterface::CallbackReturn on_activate(const State & previous_state) override;
  LifecycleNodeInterface::CallbackReturn on_deactivate(const State & previous_state) override;

protected:
  void add_managed_entity(std::weak_ptr<rclcpp_lifecycle::ManagedEntityInterface> managed_entity);

private:
  RCLCPP_DISABLE_COPY(LifecycleNode)

  using TransitionCallback = std::function<LifecycleNodeInterface::CallbackReturn(const State &)>;

  void Init(bool enable_communication_interface);
  // False when the transition is not valid from the current state.
  bool ChangeState(uint8_t transition_id, LifecycleNodeInterface::CallbackReturn & cb_return_code);
  LifecycleNodeInterface::CallbackReturn ExecuteCallback(
    uint8_t transition_state_id, const State & previous_state);
  void SetStateUnlock(uint8_t state_id);
  bool RegisterCallback(
    uint8_t transition_state_id, std::function<CallbackReturn(const State &)> fcn);

  std::recursive_mutex state_machine_mutex_;
  std::atomic<const State *> current_state_;
  std::map<uint8_t, TransitionCallback> callbacks_;

  std::mutex managed_entities_mutex_;
  std::vector<std::weak_ptr<rclcpp_lifecycle::ManagedEntityInterface>> weak_managed_entities_;

  rclcpp::Service<lifecycle_msgs::srv::ChangeState>::SharedPtr srv_change_state_;
  rclcpp::Service<lifecycle_msgs::srv::GetState>::SharedPtr srv_get_state_;
};

}  // namespace rclcpp_lifecycle

#endif  // RCLCPP_LIFECYCLE__LIFECYCLE_NODE_HPP_
