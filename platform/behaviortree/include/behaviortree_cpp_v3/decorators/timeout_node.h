#ifndef BEHAVIORTREE_CPP_V3_DECORATORS_TIMEOUT_NODE_H
#define BEHAVIORTREE_CPP_V3_DECORATORS_TIMEOUT_NODE_H

#include <chrono>
#include <mutex>

#include "behaviortree_cpp_v3/decorator_node.h"
#include "behaviortree_cpp_v3/utils/timer_queue.h"

namespace BT
{

// Halts a child still RUNNING msec milliseconds after its first tick, at that moment, and wakes
// the tree; the next tick answers FAILURE. msec 0 sets no time limit.
template <typename _Clock = std::chrono::steady_clock, typename _Duration = typename _Clock::duration>
class TimeoutNode : public DecoratorNode
{
public:
  TimeoutNode(const std::string & name, unsigned milliseconds)
  : DecoratorNode(name, {}), msec_(milliseconds) {}
  TimeoutNode(const std::string & name, const NodeConfiguration & config)
  : DecoratorNode(name, config), read_parameter_from_ports_(true) {}

  ~TimeoutNode() override {timer_.cancelAll();}

  static PortsList providedPorts()
  {
    return {InputPort<unsigned>("msec", "after how many milliseconds the child is halted")};
  }

  void halt() override
  {
    std::lock_guard<std::mutex> lock(timeout_mutex_);
    timeout_started_ = false;
    timer_.cancelAll();
    DecoratorNode::halt();
  }

private:
  NodeStatus tick() override
  {
    if (read_parameter_from_ports_ && !getInput("msec", msec_)) {
      throw RuntimeError("Missing parameter [msec] in TimeoutNode");
    }
    std::lock_guard<std::mutex> lock(timeout_mutex_);
    if (!timeout_started_) {
      timeout_started_ = true;
      child_halted_ = false;
      setStatus(NodeStatus::RUNNING);
      const uint64_t run = ++run_;
      if (msec_ > 0) {
        timer_id_ = timer_.add(std::chrono::milliseconds(msec_), [this, run](bool aborted) {
              OnTimeout(run, aborted);
            });
      }
    }
    if (child_halted_) {
      timeout_started_ = false;
      return NodeStatus::FAILURE;
    }
    const NodeStatus status = child_node_->executeTick();
    if (status != NodeStatus::RUNNING) {
      timeout_started_ = false;
      timer_.cancel(timer_id_);
      haltChild();
    }
    return status;
  }

  // On the timer's thread: the child is halted now, not at the next tick.
  void OnTimeout(uint64_t run, bool aborted)
  {
    std::lock_guard<std::mutex> lock(timeout_mutex_);
    if (aborted || !timeout_started_ || run != run_ ||
      child_node_->status() != NodeStatus::RUNNING)
    {
      return;
    }
    child_halted_ = true;
    haltChild();
    emitStateChanged();
  }

  unsigned msec_ = 0;
  bool read_parameter_from_ports_ = false;
  std::mutex timeout_mutex_;
  bool timeout_started_ = false;
  bool child_halted_ = false;
  uint64_t timer_id_ = 0;
  // Tells a timer of an earlier run from the current one.
  uint64_t run_ = 0;
  // Last, so that its thread ends before the members it uses go.
  TimerQueue<_Clock, _Duration> timer_;
};

}  // namespace BT

#endif  // BEHAVIORTREE_CPP_V3_DECORATORS_TIMEOUT_NODE_H
