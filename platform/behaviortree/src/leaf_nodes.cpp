/*
 * Gives the leaves of the tree their ways to run: within one tick, on a thread of their own, or
 * step by step through hooks. Synchronous and functor-based leaves answer from tick() directly. An
 * AsyncActionNode runs tick() on another thread, and its executeTick() starts that run, reports
 * RUNNING and later collects the result or the exception. A StatefulActionNode picks its hook by
 * the status left by the tick before, and SetBlackboard writes a text or copies an entry on the
 * blackboard.
 */
#include <iostream>
#include <tuple>

#include "behaviortree_cpp_v3/action_node.h"
#include "behaviortree_cpp_v3/actions/set_blackboard_node.h"
#include "behaviortree_cpp_v3/condition_node.h"

namespace BT
{

ActionNodeBase::ActionNodeBase(const std::string & name, const NodeConfiguration & config)
: LeafNode(name, config)
{
}

SyncActionNode::SyncActionNode(const std::string & name, const NodeConfiguration & config)
: ActionNodeBase(name, config)
{
}

NodeStatus SyncActionNode::executeTick()
{
  const NodeStatus status = ActionNodeBase::executeTick();
  // Tested on the result of the whole base tick, so it holds for every derived tick().
  if (status == NodeStatus::RUNNING) {
    throw LogicError("SyncActionNode MUST never return RUNNING");
  }
  return status;
}

SimpleActionNode::SimpleActionNode(
  const std::string & name, TickFunctor tick_functor, const NodeConfiguration & config)
: SyncActionNode(name, config), tick_functor_(std::move(tick_functor))
{
}

NodeStatus SimpleActionNode::tick()
{
  NodeStatus previous = status();
  // The functor then finds the node RUNNING when it looks at its status.
  if (previous == NodeStatus::IDLE) {
    setStatus(NodeStatus::RUNNING);
  }
  return tick_functor_(*this);
}

AsyncActionNode::AsyncActionNode(const std::string & name, const NodeConfiguration & config)
: ActionNodeBase(name, config)
{
}

AsyncActionNode::~AsyncActionNode()
{
  if (thread_handle_.valid()) {
    halt_requested_ = true;
    thread_handle_.wait();
  }
}

// Replaces the base version, which would run tick() on the caller's thread. An IDLE node starts a
// run; a RUNNING one just answers RUNNING; a finished one has its thread collected and its status
// returned without a restart.
NodeStatus AsyncActionNode::executeTick()
{
  // What the last run threw is thrown at this tick, before anything starts again.
  auto [error, current] = TakeOutcome();
  if (!error && current == NodeStatus::IDLE) {
    // Set before the thread exists; set afterwards, it could overwrite the result of a short run.
    setStatus(NodeStatus::RUNNING);
    // A request left over from an earlier halt would make the new run drop its result.
    halt_requested_ = false;
    // The async policy forces a thread of its own; a deferred run would not begin until someone
    // waited for it.
    thread_handle_ = std::async(std::launch::async, [this]() {
          try {
            const NodeStatus result = tick();
            // Once a halt was asked, the end the tick reports is nobody's: the status stays
            // RUNNING until the halting parent sets IDLE. 3.8.7 src/action_node.cpp:173-176
            if (!isHaltRequested()) {
              setStatus(result);
            }
          } catch (...) {
            std::cerr << "\nUncaught exception from the method tick(): [" << registrationName()
                      << "/" << name() << "]\n" << std::endl;
            // The error and the end of the run are seen together, so no tick restarts the run.
            std::lock_guard<std::mutex> lock(error_mutex_);
            exptr_ = std::current_exception();
            setStatus(NodeStatus::IDLE);
          }
          // Comes after the status is stored, so a tree woken by it finds the result.
          emitStateChanged();
        });
    // A short run may be over already; its result or error is then given in this same tick.
    std::tie(error, current) = TakeOutcome();
  }
  if (error || current != NodeStatus::RUNNING) {
    // The thread has ended (it sets the status last); collect it.
    if (thread_handle_.valid()) {
      thread_handle_.wait();
      thread_handle_ = {};
    }
    if (error) {
      std::rethrow_exception(error);
    }
  }
  return current;
}

// The lock is the one the thread holds while it stores an error and sets IDLE, so a caller cannot
// see that IDLE without the error. Taking the error clears it, so it is thrown once.
std::pair<std::exception_ptr, NodeStatus> AsyncActionNode::TakeOutcome()
{
  std::lock_guard<std::mutex> lock(error_mutex_);
  std::exception_ptr error = exptr_;
  exptr_ = nullptr;
  return {error, status()};
}

void AsyncActionNode::halt()
{
  // Set before the wait, so that a tick() which asks isHaltRequested() can end early. One that
  // does not ask keeps this call blocked until it returns.
  halt_requested_ = true;
  if (thread_handle_.valid()) {
    thread_handle_.wait();
  }
  thread_handle_ = {};
  // A halted action has nothing left to report.
  TakeOutcome();
}

// Calls onStart() on an IDLE node and onRunning() on a RUNNING one. TreeNode::executeTick() stores
// what is returned here, and that choice leads the next tick to the right hook.
NodeStatus StatefulActionNode::tick()
{
  const NodeStatus initial = status();
  if (initial == NodeStatus::IDLE) {
    const NodeStatus started = onStart();
    if (started == NodeStatus::IDLE) {
      throw LogicError("StatefulActionNode::onStart() must not return IDLE");
    }
    return started;
  }
  if (initial == NodeStatus::RUNNING) {
    const NodeStatus running = onRunning();
    if (running == NodeStatus::IDLE) {
      throw LogicError("StatefulActionNode::onRunning() must not return IDLE");
    }
    return running;
  }
  // Already finished and not reset: the old result is repeated and no hook is called.
  return initial;
}

void StatefulActionNode::halt()
{
  // onHalted() is for a run in progress; a node that is idle or finished just becomes IDLE.
  if (status() == NodeStatus::RUNNING) {
    onHalted();
  }
  setStatus(NodeStatus::IDLE);
}

ConditionNode::ConditionNode(const std::string & name, const NodeConfiguration & config)
: LeafNode(name, config)
{
}

SimpleConditionNode::SimpleConditionNode(
  const std::string & name, TickFunctor tick_functor, const NodeConfiguration & config)
: ConditionNode(name, config), tick_functor_(std::move(tick_functor))
{
}

NodeStatus SimpleConditionNode::tick()
{
  return tick_functor_(*this);
}

NodeStatus SetBlackboard::tick()
{
  const auto value_port = config().input_ports.find("value");
  if (value_port == config().input_ports.end()) {
    throw RuntimeError("missing port [value]");
  }
  const auto output_port = config().output_ports.find("output_key");
  if (output_port == config().output_ports.end()) {
    throw RuntimeError("missing port [output_key]");
  }
  // Tells a reference from a plain text: "{a}" gives the key a, and "=" the port's own name,
  // value. A text such as 42 gives no key and is written as it stands.
  const auto source = getRemappedKey("value", value_port->second);
  if (!source) {
    const Result written = setOutput("output_key", value_port->second);
    if (!written) {
      throw RuntimeError(written.error());
    }
    return NodeStatus::SUCCESS;
  }
  // "{key}" copies that entry as it is, whatever its type and the destination's, empty too.
  Blackboard & blackboard = *config().blackboard;
  const std::string key(source.value());
  Any copy;
  // An entry that is declared but has no value passes, and its emptiness is copied; it throws only
  // when the blackboard has no port information for the key either.
  if (!blackboard.getAnyCopy(key, copy) && blackboard.portInfo(key) == nullptr) {
    throw RuntimeError("missing port [value]");
  }
  const auto output = getRemappedKey("output_key", output_port->second);
  // A target of "{b}" writes to b, "=" writes to output_key, and any other text is taken as the
  // key itself.
  blackboard.replaceAny(output ? std::string(output.value()) : output_port->second,
    std::move(copy));
  return NodeStatus::SUCCESS;
}

}  // namespace BT
