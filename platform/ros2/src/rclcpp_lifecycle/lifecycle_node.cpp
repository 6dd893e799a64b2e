/*
 * Runs a node through its managed life cycle: a request is looked up in a fixed table, the
 * matching transition state is entered, the callback for that state runs, and its result picks the
 * state the node comes to rest in. The named methods, trigger_transition and the change_state
 * service all end in ChangeState, which holds state_machine_mutex_ for the whole transition,
 * callback included. The current state is an atomic pointer, so get_current_state reads it without
 * that lock. Managed entities have their own mutex and are switched by the default on_activate and
 * on_deactivate.
 */
#include "rclcpp_lifecycle/lifecycle_node.hpp"

#include <algorithm>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "lifecycle_msgs/msg/state.hpp"
#include "lifecycle_msgs/msg/transition.hpp"
#include "rclcpp/logging.hpp"

namespace rclcpp_lifecycle
{
namespace
{
using StateMsg = lifecycle_msgs::msg::State;
using TransitionMsg = lifecycle_msgs::msg::Transition;
using CallbackReturn = node_interfaces::LifecycleNodeInterface::CallbackReturn;

const char * StateLabel(uint8_t id)
{
  switch (id) {
    case StateMsg::PRIMARY_STATE_UNCONFIGURED: return "unconfigured";
    case StateMsg::PRIMARY_STATE_INACTIVE: return "inactive";
    case StateMsg::PRIMARY_STATE_ACTIVE: return "active";
    case StateMsg::PRIMARY_STATE_FINALIZED: return "finalized";
    case StateMsg::TRANSITION_STATE_CONFIGURING: return "configuring";
    case StateMsg::TRANSITION_STATE_CLEANINGUP: return "cleaningup";
    case StateMsg::TRANSITION_STATE_SHUTTINGDOWN: return "shuttingdown";
    case StateMsg::TRANSITION_STATE_ACTIVATING: return "activating";
    case StateMsg::TRANSITION_STATE_DEACTIVATING: return "deactivating";
    case StateMsg::TRANSITION_STATE_ERRORPROCESSING: return "errorprocessing";
    default: return "unknown";
  }
}

State MakeState(uint8_t id)
{
  return State(id, StateLabel(id));
}

// One immutable State per id: the current state is a pointer into this table, so a reader on
// another thread never sees a State while a transition rewrites it.
const State & SharedState(uint8_t id)
{
  // Built once on first use, which C++ makes thread-safe, and not changed afterwards, so
  // references to its entries stay valid after the state machine lock is released.
  static const std::vector<State> table = [] {
      std::vector<State> states;
      // The counter is an int because a uint8_t would wrap from 255 to 0 and the loop would not
      // end. With 256 entries in id order, table[id] is in range for any uint8_t.
      for (int i = 0; i <= 255; ++i) {
        states.push_back(MakeState(static_cast<uint8_t>(i)));
      }
      return states;
    }();
  return table[id];
}

// A transition a caller may request: from a primary state through a transition state.
struct RequestableTransition
{
  uint8_t id;
  const char * label;
  // The node must be in this state, or the request is refused.
  uint8_t start;
  // Held while the callback runs, and also the key of that callback in callbacks_.
  uint8_t transition_state;
};

// Each pair of start and label occurs once, so a label and the current state pick at most one row.
// No row starts from finalized or from a transition state, so requests made there find nothing.
const RequestableTransition kRequestable[] = {
  {TransitionMsg::TRANSITION_CONFIGURE, "configure", StateMsg::PRIMARY_STATE_UNCONFIGURED,
    StateMsg::TRANSITION_STATE_CONFIGURING},
  {TransitionMsg::TRANSITION_CLEANUP, "cleanup", StateMsg::PRIMARY_STATE_INACTIVE,
    StateMsg::TRANSITION_STATE_CLEANINGUP},
  {TransitionMsg::TRANSITION_ACTIVATE, "activate", StateMsg::PRIMARY_STATE_INACTIVE,
    StateMsg::TRANSITION_STATE_ACTIVATING},
  {TransitionMsg::TRANSITION_DEACTIVATE, "deactivate", StateMsg::PRIMARY_STATE_ACTIVE,
    StateMsg::TRANSITION_STATE_DEACTIVATING},
  {TransitionMsg::TRANSITION_UNCONFIGURED_SHUTDOWN, "shutdown",
    StateMsg::PRIMARY_STATE_UNCONFIGURED, StateMsg::TRANSITION_STATE_SHUTTINGDOWN},
  {TransitionMsg::TRANSITION_INACTIVE_SHUTDOWN, "shutdown", StateMsg::PRIMARY_STATE_INACTIVE,
    StateMsg::TRANSITION_STATE_SHUTTINGDOWN},
  {TransitionMsg::TRANSITION_ACTIVE_SHUTDOWN, "shutdown", StateMsg::PRIMARY_STATE_ACTIVE,
    StateMsg::TRANSITION_STATE_SHUTTINGDOWN},
};

// Where a transition state leads for each callback result (ERROR always to errorprocessing).
uint8_t ResolveGoal(uint8_t transition_state, CallbackReturn result, uint8_t start)
{
  if (result == CallbackReturn::ERROR) {
    return StateMsg::TRANSITION_STATE_ERRORPROCESSING;
  }
  const bool success = result == CallbackReturn::SUCCESS;
  switch (transition_state) {
    // FAILURE leads back to where the transition began: a failed configure ends in unconfigured, a
    // failed deactivate in active.
    case StateMsg::TRANSITION_STATE_CONFIGURING:
      return success ? StateMsg::PRIMARY_STATE_INACTIVE : StateMsg::PRIMARY_STATE_UNCONFIGURED;
    case StateMsg::TRANSITION_STATE_CLEANINGUP:
      return success ? StateMsg::PRIMARY_STATE_UNCONFIGURED : StateMsg::PRIMARY_STATE_INACTIVE;
    case StateMsg::TRANSITION_STATE_ACTIVATING:
      return success ? StateMsg::PRIMARY_STATE_ACTIVE : StateMsg::PRIMARY_STATE_INACTIVE;
    case StateMsg::TRANSITION_STATE_DEACTIVATING:
      return success ? StateMsg::PRIMARY_STATE_INACTIVE : StateMsg::PRIMARY_STATE_ACTIVE;
    case StateMsg::TRANSITION_STATE_SHUTTINGDOWN:
      // SUCCESS and FAILURE both finalize, so a callback cannot hold off a shutdown by returning
      // FAILURE.
      return StateMsg::PRIMARY_STATE_FINALIZED;
    default:
      return start;
  }
}

const char * ResultText(CallbackReturn result)
{
  switch (result) {
    case CallbackReturn::SUCCESS: return "SUCCESS";
    case CallbackReturn::FAILURE: return "FAILURE";
    default: return "ERROR";
  }
}
}  // namespace

LifecycleNode::LifecycleNode(
  const std::string & node_name, const rclcpp::NodeOptions & options,
  bool enable_communication_interface)
: LifecycleNode(node_name, "", options, enable_communication_interface)
{}

LifecycleNode::LifecycleNode(
  const std::string & node_name, const std::string & namespace_,
  const rclcpp::NodeOptions & options, bool enable_communication_interface)
: rclcpp::detail::NodeFacade(node_name, namespace_, options),
  current_state_(&SharedState(StateMsg::PRIMARY_STATE_UNCONFIGURED))
{
  Init(enable_communication_interface);
}

LifecycleNode::~LifecycleNode() = default;

// Fills the callback table before the services are created, so an early request finds its callback
// in place.
void LifecycleNode::Init(bool enable_communication_interface)
{
  // Virtual callbacks are looked up at call time so that overrides apply.
  callbacks_[StateMsg::TRANSITION_STATE_CONFIGURING] =
    [this](const State & state) {return on_configure(state);};
  callbacks_[StateMsg::TRANSITION_STATE_CLEANINGUP] =
    [this](const State & state) {return on_cleanup(state);};
  callbacks_[StateMsg::TRANSITION_STATE_SHUTTINGDOWN] =
    [this](const State & state) {return on_shutdown(state);};
  callbacks_[StateMsg::TRANSITION_STATE_ACTIVATING] =
    [this](const State & state) {return on_activate(state);};
  callbacks_[StateMsg::TRANSITION_STATE_DEACTIVATING] =
    [this](const State & state) {return on_deactivate(state);};
  callbacks_[StateMsg::TRANSITION_STATE_ERRORPROCESSING] =
    [this](const State & state) {return on_error(state);};

  if (!enable_communication_interface) {
    return;
  }
  const std::string node_name = get_name();
  srv_change_state_ = create_service<lifecycle_msgs::srv::ChangeState>(
    node_name + "/change_state",
    [this](
      const std::shared_ptr<lifecycle_msgs::srv::ChangeState::Request> request,
      std::shared_ptr<lifecycle_msgs::srv::ChangeState::Response> response) {
      uint8_t transition_id = request->transition.id;
      // A label wins over the id in the request: "shutdown" sent to an inactive node becomes
      // TRANSITION_INACTIVE_SHUTDOWN whatever id came with it. A label that does not fit the
      // current state is refused and does not fall back to the id.
      if (!request->transition.label.empty()) {
        // A label names the transition from the current state.
        std::lock_guard<std::recursive_mutex> lock(state_machine_mutex_);
        bool found = false;
        for (const auto & transition : kRequestable) {
          if (transition.start == current_state_.load()->id() &&
          request->transition.label == transition.label)
          {
            transition_id = transition.id;
            found = true;
            break;
          }
        }
        if (!found) {
          response->success = false;
          return;
        }
      }
      CallbackReturn result = CallbackReturn::ERROR;
      // True only if the transition started and its own callback returned SUCCESS; after an ERROR
      // it is false even when on_error brought the node back to unconfigured. ChangeState checks
      // the start state again, so an id found from a label is refused if the state has moved on
      // since the lock was released.
      response->success = ChangeState(transition_id, result) && result == CallbackReturn::SUCCESS;
    });
  srv_get_state_ = create_service<lifecycle_msgs::srv::GetState>(
    node_name + "/get_state",
    [this](
      const std::shared_ptr<lifecycle_msgs::srv::GetState::Request>,
      std::shared_ptr<lifecycle_msgs::srv::GetState::Response> response) {
      // Waits for a transition running on another thread, so the reply then gives the state that
      // transition ended in.
      std::lock_guard<std::recursive_mutex> lock(state_machine_mutex_);
      response->current_state.id = current_state_.load()->id();
      response->current_state.label = current_state_.load()->label();
    });
}

// During a transition on another thread this can return a transition state such as configuring.
// The reference stays valid, but it does not follow later changes.
const State & LifecycleNode::get_current_state()
{
  return *current_state_.load();
}

std::vector<State> LifecycleNode::get_available_states()
{
  std::vector<State> states;
  for (uint8_t id : {StateMsg::PRIMARY_STATE_UNKNOWN, StateMsg::PRIMARY_STATE_UNCONFIGURED,
      StateMsg::PRIMARY_STATE_INACTIVE, StateMsg::PRIMARY_STATE_ACTIVE,
      StateMsg::PRIMARY_STATE_FINALIZED, StateMsg::TRANSITION_STATE_CONFIGURING,
      StateMsg::TRANSITION_STATE_CLEANINGUP, StateMsg::TRANSITION_STATE_SHUTTINGDOWN,
      StateMsg::TRANSITION_STATE_ACTIVATING, StateMsg::TRANSITION_STATE_DEACTIVATING,
      StateMsg::TRANSITION_STATE_ERRORPROCESSING})
  {
    states.push_back(MakeState(id));
  }
  return states;
}

// Lists what ChangeState would accept now: an inactive node gets cleanup, activate and shutdown, a
// finalized one gets an empty list. The goal state of each entry is the transition state, not the
// primary state reached afterwards.
std::vector<Transition> LifecycleNode::get_available_transitions()
{
  std::lock_guard<std::recursive_mutex> lock(state_machine_mutex_);
  std::vector<Transition> transitions;
  for (const auto & transition : kRequestable) {
    if (transition.start == current_state_.load()->id()) {
      transitions.emplace_back(
        transition.id, transition.label, MakeState(transition.start),
        MakeState(transition.transition_state));
    }
  }
  return transitions;
}

// Needs no lock, since it reads only the constant table and not the current state.
std::vector<Transition> LifecycleNode::get_transition_graph()
{
  std::vector<Transition> transitions;
  for (const auto & transition : kRequestable) {
    transitions.emplace_back(
      transition.id, transition.label, MakeState(transition.start),
      MakeState(transition.transition_state));
  }
  return transitions;
}

// Called with state_machine_mutex_ held, so writers do not overlap; the atomic store serves the
// readers that take no lock.
void LifecycleNode::SetStateUnlock(uint8_t state_id)
{
  current_state_.store(&SharedState(state_id));
}

// A missing or empty callback counts as SUCCESS. A std::exception is logged and becomes ERROR,
// which sends the node to error processing instead of leaving it stuck in the transition state.
CallbackReturn LifecycleNode::ExecuteCallback(
  uint8_t transition_state_id, const State & previous_state)
{
  auto it = callbacks_.find(transition_state_id);
  if (it == callbacks_.end() || !it->second) {
    return CallbackReturn::SUCCESS;
  }
  try {
    return it->second(previous_state);
  } catch (const std::exception & ex) {
    RCLCPP_ERROR(
      get_logger(), "Caught exception in callback for transition %d", transition_state_id);
    RCLCPP_ERROR(get_logger(), "Original error: %s", ex.what());
    return CallbackReturn::ERROR;
  }
}

// Returns whether a transition was started, not whether it went well: that is in cb_return_code,
// which stays untouched when the request is refused. For example, activate on an inactive node
// enters activating and runs the callback; SUCCESS ends in active, FAILURE in inactive, and ERROR
// goes through errorprocessing to unconfigured or finalized.
bool LifecycleNode::ChangeState(uint8_t transition_id, CallbackReturn & cb_return_code)
{
  // The mutex is recursive, so a callback may call back into the node on this thread. A transition
  // it requests is refused, because the current state is then a transition state and matches no
  // row.
  std::lock_guard<std::recursive_mutex> lock(state_machine_mutex_);
  const RequestableTransition * transition = nullptr;
  for (const auto & candidate : kRequestable) {
    if (candidate.id == transition_id && candidate.start == current_state_.load()->id()) {
      transition = &candidate;
      break;
    }
  }
  if (transition == nullptr) {
    RCLCPP_ERROR(
      get_logger(), "Unable to start transition %u from current state %s: "
      "Transition is not registered.", transition_id, current_state_.load()->label().c_str());
    return false;
  }
  // Taken before the state is replaced, because both the callback and the error callback are told
  // where the node started.
  const State initial_state = *current_state_.load();
  SetStateUnlock(transition->transition_state);
  cb_return_code = ExecuteCallback(transition->transition_state, initial_state);
  uint8_t goal = ResolveGoal(transition->transition_state, cb_return_code, initial_state.id());
  RCLCPP_DEBUG(
    get_logger(), "Transition %s from %s returned %s", transition->label,
    initial_state.label().c_str(), ResultText(cb_return_code));
  if (goal == StateMsg::TRANSITION_STATE_ERRORPROCESSING) {
    SetStateUnlock(StateMsg::TRANSITION_STATE_ERRORPROCESSING);
    // Kept in a separate variable so that cb_return_code still tells the caller ERROR.
    CallbackReturn error_result =
      ExecuteCallback(StateMsg::TRANSITION_STATE_ERRORPROCESSING, initial_state);
    // Only SUCCESS recovers the node. FAILURE, ERROR or a caught exception finalizes it, so a
    // failing error callback does not start error processing again.
    goal = error_result == CallbackReturn::SUCCESS ?
      StateMsg::PRIMARY_STATE_UNCONFIGURED : StateMsg::PRIMARY_STATE_FINALIZED;
  }
  SetStateUnlock(goal);
  return true;
}

const State & LifecycleNode::trigger_transition(const Transition & transition)
{
  return trigger_transition(transition.id());
}

const State & LifecycleNode::trigger_transition(
  const Transition & transition, LifecycleNodeInterface::CallbackReturn & cb_return_code)
{
  return trigger_transition(transition.id(), cb_return_code);
}

// Drops the callback result, so the caller can judge only by the state returned.
const State & LifecycleNode::trigger_transition(uint8_t transition_id)
{
  CallbackReturn result = CallbackReturn::SUCCESS;
  return trigger_transition(transition_id, result);
}

const State & LifecycleNode::trigger_transition(
  uint8_t transition_id, LifecycleNodeInterface::CallbackReturn & cb_return_code)
{
  // Taken here as well as in ChangeState, so that no other thread can start a transition before
  // the load below. The state returned is the one this request led to, or the unchanged one if it
  // was refused.
  std::lock_guard<std::recursive_mutex> lock(state_machine_mutex_);
  ChangeState(transition_id, cb_return_code);
  return *current_state_.load();
}

// Like the named methods below, this only chooses the id. Called from an unsuitable state, it logs
// an error and returns the current state.
const State & LifecycleNode::configure()
{
  return trigger_transition(TransitionMsg::TRANSITION_CONFIGURE);
}

const State & LifecycleNode::configure(LifecycleNodeInterface::CallbackReturn & cb_return_code)
{
  return trigger_transition(TransitionMsg::TRANSITION_CONFIGURE, cb_return_code);
}

const State & LifecycleNode::cleanup()
{
  return trigger_transition(TransitionMsg::TRANSITION_CLEANUP);
}

const State & LifecycleNode::cleanup(LifecycleNodeInterface::CallbackReturn & cb_return_code)
{
  return trigger_transition(TransitionMsg::TRANSITION_CLEANUP, cb_return_code);
}

const State & LifecycleNode::activate()
{
  return trigger_transition(TransitionMsg::TRANSITION_ACTIVATE);
}

const State & LifecycleNode::activate(LifecycleNodeInterface::CallbackReturn & cb_return_code)
{
  return trigger_transition(TransitionMsg::TRANSITION_ACTIVATE, cb_return_code);
}

const State & LifecycleNode::deactivate()
{
  return trigger_transition(TransitionMsg::TRANSITION_DEACTIVATE);
}

const State & LifecycleNode::deactivate(LifecycleNodeInterface::CallbackReturn & cb_return_code)
{
  return trigger_transition(TransitionMsg::TRANSITION_DEACTIVATE, cb_return_code);
}

const State & LifecycleNode::shutdown()
{
  CallbackReturn result = CallbackReturn::SUCCESS;
  return shutdown(result);
}

const State & LifecycleNode::shutdown(LifecycleNodeInterface::CallbackReturn & cb_return_code)
{
  // Keeps the state from changing between the choice of the id and the transition.
  std::lock_guard<std::recursive_mutex> lock(state_machine_mutex_);
  // Also used for states without a shutdown row: on a finalized node this id does not match its
  // start state, so ChangeState refuses it and the node stays finalized.
  uint8_t transition_id = TransitionMsg::TRANSITION_UNCONFIGURED_SHUTDOWN;
  switch (current_state_.load()->id()) {
    case StateMsg::PRIMARY_STATE_INACTIVE:
      transition_id = TransitionMsg::TRANSITION_INACTIVE_SHUTDOWN;
      break;
    case StateMsg::PRIMARY_STATE_ACTIVE:
      transition_id = TransitionMsg::TRANSITION_ACTIVE_SHUTDOWN;
      break;
    default:
      break;
  }
  return trigger_transition(transition_id, cb_return_code);
}

// Replaces the entry made by Init, so the virtual method is no longer called for that state. Waits
// while a transition runs on another thread.
bool LifecycleNode::RegisterCallback(
  uint8_t transition_state_id, std::function<CallbackReturn(const State &)> fcn)
{
  std::lock_guard<std::recursive_mutex> lock(state_machine_mutex_);
  callbacks_[transition_state_id] = std::move(fcn);
  return true;
}

bool LifecycleNode::register_on_configure(std::function<CallbackReturn(const State &)> fcn)
{
  return RegisterCallback(StateMsg::TRANSITION_STATE_CONFIGURING, std::move(fcn));
}

bool LifecycleNode::register_on_cleanup(std::function<CallbackReturn(const State &)> fcn)
{
  return RegisterCallback(StateMsg::TRANSITION_STATE_CLEANINGUP, std::move(fcn));
}

bool LifecycleNode::register_on_shutdown(std::function<CallbackReturn(const State &)> fcn)
{
  return RegisterCallback(StateMsg::TRANSITION_STATE_SHUTTINGDOWN, std::move(fcn));
}

// The default on_activate is what activates the managed entities. Once a function is registered
// here, they are activated only if it calls that method or does so itself; register_on_deactivate
// works the same way.
bool LifecycleNode::register_on_activate(std::function<CallbackReturn(const State &)> fcn)
{
  return RegisterCallback(StateMsg::TRANSITION_STATE_ACTIVATING, std::move(fcn));
}

bool LifecycleNode::register_on_deactivate(std::function<CallbackReturn(const State &)> fcn)
{
  return RegisterCallback(StateMsg::TRANSITION_STATE_DEACTIVATING, std::move(fcn));
}

bool LifecycleNode::register_on_error(std::function<CallbackReturn(const State &)> fcn)
{
  return RegisterCallback(StateMsg::TRANSITION_STATE_ERRORPROCESSING, std::move(fcn));
}

// The node holds its entities weakly. The live ones are collected as shared pointers, so they
// cannot be destroyed during the calls, and those already gone are skipped.
CallbackReturn LifecycleNode::on_activate(const State &)
{
  std::vector<std::shared_ptr<ManagedEntityInterface>> entities;
  {
    std::lock_guard<std::mutex> lock(managed_entities_mutex_);
    for (const auto & weak : weak_managed_entities_) {
      if (auto entity = weak.lock()) {
        entities.push_back(entity);
      }
    }
  }
  // Runs after the lock is released: managed_entities_mutex_ is not recursive, so an entity that
  // called add_managed_entity from here would otherwise deadlock.
  for (const auto & entity : entities) {
    entity->on_activate();
  }
  return CallbackReturn::SUCCESS;
}

CallbackReturn LifecycleNode::on_deactivate(const State &)
{
  std::vector<std::shared_ptr<ManagedEntityInterface>> entities;
  {
    std::lock_guard<std::mutex> lock(managed_entities_mutex_);
    for (const auto & weak : weak_managed_entities_) {
      if (auto entity = weak.lock()) {
        entities.push_back(entity);
      }
    }
  }
  for (const auto & entity : entities) {
    entity->on_deactivate();
  }
  return CallbackReturn::SUCCESS;
}

// Drops expired entries first, so the list does not grow with entities that are long gone.
// Duplicates are not checked: an entity added twice gets each call twice. One added while the node
// is active is not activated until the next activation.
void LifecycleNode::add_managed_entity(
  std::weak_ptr<rclcpp_lifecycle::ManagedEntityInterface> managed_entity)
{
  std::lock_guard<std::mutex> lock(managed_entities_mutex_);
  weak_managed_entities_.erase(
    std::remove_if(
      weak_managed_entities_.begin(), weak_managed_entities_.end(),
      [](const std::weak_ptr<ManagedEntityInterface> & weak) {return weak.expired();}),
    weak_managed_entities_.end());
  weak_managed_entities_.push_back(std::move(managed_entity));
}

}  // namespace rclcpp_lifecycle
