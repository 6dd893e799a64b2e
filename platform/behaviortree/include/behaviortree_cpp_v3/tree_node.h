#ifndef BEHAVIORTREE_CPP_V3_TREE_NODE_H
#define BEHAVIORTREE_CPP_V3_TREE_NODE_H

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "behaviortree_cpp_v3/basic_types.h"
#include "behaviortree_cpp_v3/blackboard.h"
#include "behaviortree_cpp_v3/utils/signal.hpp"
#include "behaviortree_cpp_v3/utils/wakeup_signal.hpp"

namespace BT
{

// What a node is built with: its blackboard and the values of its ports in the tree text.
struct NodeConfiguration
{
  Blackboard::Ptr blackboard;
  PortsRemapping input_ports;
  PortsRemapping output_ports;
};

// Base of every node of a tree.
class TreeNode
{
public:
  using Ptr = std::shared_ptr<TreeNode>;
  using StatusChangeSignal = Signal<TimePoint, const TreeNode &, NodeStatus, NodeStatus>;
  using StatusChangeSubscriber = StatusChangeSignal::Subscriber;
  using StatusChangeCallback = StatusChangeSignal::CallableFunction;

  TreeNode(std::string name, NodeConfiguration config);
  virtual ~TreeNode() = default;

  TreeNode(const TreeNode &) = delete;
  TreeNode & operator=(const TreeNode &) = delete;

  // Ticks the node and records the status it answers.
  virtual NodeStatus executeTick();
  // Stops a RUNNING node.
  virtual void halt() = 0;
  virtual NodeType type() const = 0;

  bool isHalted() const;
  NodeStatus status() const;
  void setStatus(NodeStatus new_status);
  // Blocks until the status is no longer IDLE.
  NodeStatus waitValidStatus();

  const std::string & name() const;
  uint16_t UID() const;
  const std::string & registrationName() const;
  const NodeConfiguration & config() const;

  StatusChangeSubscriber subscribeToStatusChange(StatusChangeCallback callback);

  // Reads an input port: a literal of the tree text, or the blackboard entry it refers to.
  template <typename T>
  Result getInput(const std::string & key, T & destination) const;
  template <typename T>
  Optional<T> getInput(const std::string & key) const
  {
    T value;
    auto result = getInput(key, value);
    if (!result) {
      return nonstd::make_unexpected(result.error());
    }
    return value;
  }

  // The text the tree gave a port, unresolved ("{key}" or a literal); throws std::logic_error
  // for a port the node was not given.
  StringView getRawPortValue(const std::string & key) const;

  // Writes an output port's blackboard entry; throws LogicError on a type clash.
  template <typename T>
  Result setOutput(const std::string & key, const T & value);

  static bool isBlackboardPointer(StringView text);
  static StringView stripBlackboardPointer(StringView text);
  static Optional<StringView> getRemappedKey(StringView port_name, StringView remapping_value);

  void emitStateChanged();
  void setWakeUpInstance(std::shared_ptr<WakeUpSignal> instance);
  void modifyPortsRemapping(const PortsRemapping & new_remapping);

  // Set by the factory when the node is made.
  void setRegistrationID(StringView id);

protected:
  virtual NodeStatus tick() = 0;

  NodeConfiguration & config();

private:
  const std::string name_;
  NodeStatus status_ = NodeStatus::IDLE;
  mutable std::mutex state_mutex_;
  std::condition_variable state_condition_variable_;
  StatusChangeSignal state_change_signal_;
  const uint16_t uid_;
  NodeConfiguration config_;
  std::string registration_ID_;
  std::shared_ptr<WakeUpSignal> wake_up_;
};

template <typename T>
inline Result TreeNode::getInput(const std::string & key, T & destination) const
{
  const auto remap_it = config_.input_ports.find(key);
  if (remap_it == config_.input_ports.end()) {
    return nonstd::make_unexpected(detail::StrCatImpl(
               "getInput() failed because NodeConfiguration::input_ports does not contain the key: [",
               key, "]"));
  }
  try {
    const auto remapped = getRemappedKey(key, remap_it->second);
    if (!remapped) {
      destination = convertFromString<T>(remap_it->second);
      return {};
    }
    if (!config_.blackboard) {
      return nonstd::make_unexpected(std::string(
                 "getInput() trying to access a Blackboard(BB) entry, but BB is invalid"));
    }
    Any value;
    if (!config_.blackboard->getAnyCopy(std::string(remapped.value()), value)) {
      return nonstd::make_unexpected(detail::StrCatImpl(
                 "getInput() failed because it was unable to find the key [", key,
                 "] remapped to [", remapped.value(), "]"));
    }
    destination = value.cast<T>();
    return {};
  } catch (const std::exception & error) {
    return nonstd::make_unexpected(std::string(error.what()));
  }
}

template <typename T>
inline Result TreeNode::setOutput(const std::string & key, const T & value)
{
  if (!config_.blackboard) {
    return nonstd::make_unexpected(std::string(
               "setOutput() failed: trying to access a Blackboard(BB) entry, but BB is invalid"));
  }
  const auto remap_it = config_.output_ports.find(key);
  if (remap_it == config_.output_ports.end()) {
    return nonstd::make_unexpected(detail::StrCatImpl(
               "setOutput() failed: NodeConfiguration::output_ports does not contain the key: [",
               key, "]"));
  }
  // "{key}" and "=" name the entry through the port; a plain text is the entry's name itself.
  const auto remapped = getRemappedKey(key, remap_it->second);
  const std::string entry = remapped ? std::string(remapped.value()) : remap_it->second;
  // A value of another type than the entry's throws LogicError, as Blackboard::set() does.
  config_.blackboard->set(entry, value);
  return {};
}

// Connects every port of T to the blackboard entry of the same name ("="), for a node made by hand
// instead of from a tree file.
template <typename T>
inline void assignDefaultRemapping(NodeConfiguration & config)
{
  for (const auto & [port, info] : getProvidedPorts<T>()) {
    if (info.direction() != PortDirection::OUTPUT) {
      config.input_ports[port] = "=";
    }
    if (info.direction() != PortDirection::INPUT) {
      config.output_ports[port] = "=";
    }
  }
}

}  // namespace BT

#endif  // BEHAVIORTREE_CPP_V3_TREE_NODE_H
