#ifndef BEHAVIORTREE_CPP_V3_DECORATORS_REPEAT_NODE_H
#define BEHAVIORTREE_CPP_V3_DECORATORS_REPEAT_NODE_H

#include "behaviortree_cpp_v3/decorator_node.h"

namespace BT
{

// Ticks a succeeding child again until it has succeeded num_cycles times (-1: without end); a
// failure ends the repetition with FAILURE.
class RepeatNode : public DecoratorNode
{
public:
  RepeatNode(const std::string & name, int num_cycles);
  RepeatNode(const std::string & name, const NodeConfiguration & config);

  static PortsList providedPorts()
  {
    return {InputPort<int>(NUM_CYCLES, "times the child is repeated, -1 for ever")};
  }
  void halt() override;

  static constexpr const char * NUM_CYCLES = "num_cycles";

private:
  NodeStatus tick() override;

  int num_cycles_ = 1;
  int repeat_count_ = 0;
  bool read_parameter_from_ports_ = false;
};

}  // namespace BT

#endif  // BEHAVIORTREE_CPP_V3_DECORATORS_REPEAT_NODE_H
