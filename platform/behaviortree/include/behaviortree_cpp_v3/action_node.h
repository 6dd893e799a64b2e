#ifndef BEHAVIORTREE_CPP_V3_ACTION_NODE_H
#define BEHAVIORTREE_CPP_V3_ACTION_NODE_H

#include <atomic>
#include <cstring>
#include <exception>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

#include "behaviortree_cpp_v3/leaf_node.h"

namespace BT
{

// Base of the action nodes.
class ActionNodeBase : public LeafNode
{
public:
  ActionNodeBase(const std::string & name, const NodeConfiguration & config);
  ~ActionNodeBase() override = default;

  NodeType type() const override final { return NodeType::ACTION; }
};

// An action that finishes within its tick: SUCCESS or FAILURE, never RUNNING.
class SyncActionNode : public ActionNodeBase
{
public:
  SyncActionNode(const std::string & name, const NodeConfiguration & config);
  ~SyncActionNode() override = default;

  // Throws LogicError when tick() answers RUNNING.
  NodeStatus executeTick() override;
  void halt() override {}
};

// A synchronous action given as a function.
class SimpleActionNode : public SyncActionNode
{
public:
  using TickFunctor = std::function<NodeStatus(TreeNode &)>;

  SimpleActionNode(
    const std::string & name, TickFunctor tick_functor, const NodeConfiguration & config);
  ~SimpleActionNode() override = default;

protected:
  NodeStatus tick() override final;

  TickFunctor tick_functor_;
};

// An action whose tick() runs on a thread of its own; the node answers RUNNING meanwhile, and
// what tick() throws is thrown by the next tick. A long tick() should check isHaltRequested().
class AsyncActionNode : public ActionNodeBase
{
public:
  AsyncActionNode(const std::string & name, const NodeConfiguration & config);
  ~AsyncActionNode() override;

  bool isHaltRequested() const { return halt_requested_.load(); }
  NodeStatus executeTick() override final;
  // Asks tick() to stop and waits for it.
  void halt() override;

private:
  // Tells whether a finished status has been answered yet.
  friend class DecoratorNode;

  // Takes what the last run threw together with the status, both read in one step.
  std::pair<std::exception_ptr, NodeStatus> TakeOutcome();

  std::mutex error_mutex_;
  std::exception_ptr exptr_;
  std::atomic_bool halt_requested_{false};
  std::future<void> thread_handle_;
};

// An action that runs over several ticks: onStart on the first, onRunning while RUNNING,
// onHalted when halted while RUNNING.
class StatefulActionNode : public ActionNodeBase
{
public:
  StatefulActionNode(const std::string & name, const NodeConfiguration & config)
  : ActionNodeBase(name, config) {}

  NodeStatus tick() override final;
  void halt() override final;

  virtual NodeStatus onStart() = 0;
  virtual NodeStatus onRunning() = 0;
  virtual void onHalted() = 0;
};

}  // namespace BT

#endif  // BEHAVIORTREE_CPP_V3_ACTION_NODE_H
