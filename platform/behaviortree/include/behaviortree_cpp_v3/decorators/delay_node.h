#ifndef BEHAVIORTREE_CPP_V3_DECORATORS_DELAY_NODE_H
#define BEHAVIORTREE_CPP_V3_DECORATORS_DELAY_NODE_H

#include <chrono>

#include "behaviortree_cpp_v3/decorator_node.h"

namespace BT
{

// Answers RUNNING for delay_msec milliseconds from its first tick, then ticks the child.
class DelayNode : public DecoratorNode
{
public:
  DelayNode(const std::string & name, unsigned milliseconds);
  DelayNode(const std::string & name, const NodeConfiguration & config);

  static PortsList providedPorts()
  {
    return {InputPort<unsigned>("delay_msec", "milliseconds before the child is ticked")};
  }
  void halt() override;

private:
  NodeStatus tick() override;

  unsigned msec_ = 0;
  bool read_parameter_from_ports_ = false;
  bool started_ = false;
  std::chrono::steady_clock::time_point due_;
};

}  // namespace BT

#endif  // BEHAVIORTREE_CPP_V3_DECORATORS_DELAY_NODE_H
