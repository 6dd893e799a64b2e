/*
 * Holds what all nodes have in common: identity, status and port mapping. executeTick() runs the
 * derived tick() and passes its result to setStatus(), which stores it under `state_mutex_`, wakes
 * waiting threads and tells the subscribers, such as the loggers. The port functions work on the
 * texts in `config_` and tell a blackboard reference from a literal.
 */
#include "behaviortree_cpp_v3/tree_node.h"

#include <stdexcept>
#include <atomic>

namespace BT
{

namespace
{
// Atomic, so nodes built on different threads draw different numbers; the first is 1.
uint16_t NextUid()
{
  static std::atomic<uint16_t> uid{1};
  return uid++;
}
}  // namespace

TreeNode::TreeNode(std::string name, NodeConfiguration config)
: name_(std::move(name)), uid_(NextUid()), config_(std::move(config))
{
}

// If tick() throws, the status stays as tick() left it.
NodeStatus TreeNode::executeTick()
{
  const NodeStatus status = tick();
  setStatus(status);
  return status;
}

// The change is made under the state mutex and reported after it is let go (3.8.7
// src/tree_node.cpp:63-77): reports from two threads, such as an AsyncActionNode's own and the
// one of the control that resets it, may arrive in another order than the changes were made.
void TreeNode::setStatus(NodeStatus new_status)
{
  NodeStatus previous;
  {
    std::lock_guard<std::mutex> lock(state_mutex_);
    previous = status_;
    status_ = new_status;
  }
  // Setting the same status again wakes and reports nothing.
  if (previous != new_status) {
    state_condition_variable_.notify_all();
    state_change_signal_.notify(std::chrono::high_resolution_clock::now(), *this, previous,
      new_status);
  }
}

NodeStatus TreeNode::status() const
{
  std::lock_guard<std::mutex> lock(state_mutex_);
  return status_;
}

NodeStatus TreeNode::waitValidStatus()
{
  std::unique_lock<std::mutex> lock(state_mutex_);
  // The condition is tested under the lock and again after each wake-up, so a wake-up without a
  // change, or one for a change back to IDLE, goes on waiting.
  state_condition_variable_.wait(lock, [this] {return status_ != NodeStatus::IDLE;});
  return status_;
}

bool TreeNode::isHalted() const {return status() == NodeStatus::IDLE;}
const std::string & TreeNode::name() const {return name_;}
uint16_t TreeNode::UID() const {return uid_;}
const std::string & TreeNode::registrationName() const {return registration_ID_;}
const NodeConfiguration & TreeNode::config() const {return config_;}
NodeConfiguration & TreeNode::config() {return config_;}
void TreeNode::setRegistrationID(StringView id) {registration_ID_ = std::string(id);}

TreeNode::StatusChangeSubscriber TreeNode::subscribeToStatusChange(
  StatusChangeCallback callback)
{
  return state_change_signal_.subscribe(std::move(callback));
}

// Input ports are searched first, so a name in both maps gives the input's text. The view points
// into `config_` and holds only while that entry is unchanged.
StringView TreeNode::getRawPortValue(const std::string & key) const
{
  auto it = config_.input_ports.find(key);
  if (it == config_.input_ports.end()) {
    it = config_.output_ports.find(key);
    if (it == config_.output_ports.end()) {
      throw std::logic_error(detail::StrCatImpl("getRawPortValue(): ", key, " not found"));
    }
  }
  return it->second;
}

bool TreeNode::isBlackboardPointer(StringView text)
{
  // "{key}", or "${key}" as script-style files write it.
  if (text.size() < 3 || text.back() != '}') {
    return false;
  }
  // The key must not be empty: "{}" is too short for the test above, and "${}" fails the length
  // test here.
  return text.front() == '{' || (text.size() >= 4 && text[0] == '$' && text[1] == '{');
}

StringView TreeNode::stripBlackboardPointer(StringView text)
{
  if (!isBlackboardPointer(text)) {
    return StringView();
  }
  // Skips the opening and drops the closing brace: "{key}" has 5 characters and gives 5 - 1 - 1 =
  // 3 from position 1, "${key}" has 6 and gives 6 - 2 - 1 = 3 from position 2.
  const size_t open = text.front() == '$' ? 2 : 1;
  return text.substr(open, text.size() - open - 1);
}

// "=" stands for an entry named like the port. The result is a view into one of the two arguments,
// so it must not outlive their text.
Optional<StringView> TreeNode::getRemappedKey(StringView port_name, StringView remapping_value)
{
  if (remapping_value == "=") {
    return port_name;
  }
  if (isBlackboardPointer(remapping_value)) {
    return stripBlackboardPointer(remapping_value);
  }
  return nonstd::make_unexpected(std::string("Not a blackboard pointer"));
}

void TreeNode::emitStateChanged()
{
  // A node without a wake-up signal skips this without an error.
  if (wake_up_) {
    wake_up_->emitSignal();
  }
}

void TreeNode::setWakeUpInstance(std::shared_ptr<WakeUpSignal> instance)
{
  wake_up_ = std::move(instance);
}

// Changes only ports the node already has; a name found in neither map is ignored, and one found
// in both is changed in both.
void TreeNode::modifyPortsRemapping(const PortsRemapping & new_remapping)
{
  for (const auto & [port, value] : new_remapping) {
    auto in = config_.input_ports.find(port);
    if (in != config_.input_ports.end()) {
      in->second = value;
    }
    auto out = config_.output_ports.find(port);
    if (out != config_.output_ports.end()) {
      out->second = value;
    }
  }
}

}  // namespace BT
