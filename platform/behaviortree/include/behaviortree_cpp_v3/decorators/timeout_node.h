#ifndef BEHAVIORTREE_CPP_V3_DECORATORS_TIMEOUT_NODE_H
#define BEHAVIORTREE_CPP_V3_DECORATORS_TIMEOUT_NODE_H

#include <chrono>

#include "behaviortree_cpp_v3/decorator_node.h"

namespace BT
{

// Halts a child still RUNNING msec milliseconds after its first tick and answers FAILURE.
template <typename _Clock = std::chrono::steady_clock, typename _Duration = typename _Clock::duration>
class TimeoutNode : public DecoratorNode
{
public:
  TimeoutNode(const std::string & name, unsigned milliseconds)
  : DecoratorNode(name, {}), msec_(milliseconds) {}
  TimeoutNode(const std::string & name, const NodeConfiguration & config)
  : DecoratorNode(name, config), read_parameter_from_ports_(true) {}

  static PortsList providedPorts()
  {
    return {InputPort<unsigned>("msec", "after how many milliseconds the child is halted")};
  }

  void halt() override
  {
    started_ = false;
    DecoratorNode::halt();
  }

private:
  NodeStatus tick() override
  {
    if (read_parameter_from_ports_ && !getInput("msec", msec_)) {
      throw RuntimeError("Missing parameter [msec] in TimeoutNode");
    }
    if (!started_) {
      started_ = true;
      deadline_ = _Clock::now() + std::chrono::milliseconds(msec_);
      setStatus(NodeStatus::RUNNING);
    } else if (_Clock::now() >= deadline_) {
      started_ = false;
      haltChild();
      return NodeStatus::FAILURE;
    }
    const NodeStatus status = child_node_->executeTick();
    if (status != NodeStatus::RUNNING) {
      started_ = false;
      haltChild();
    }
    return status;
  }

  unsigned msec_ = 0;
  bool read_parameter_from_ports_ = false;
  bool started_ = false;
  typename _Clock::time_point deadline_;
};

}  // namespace BT

#endif  // BEHAVIORTREE_CPP_V3_DECORATORS_TIMEOUT_NODE_H
