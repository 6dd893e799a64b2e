#ifndef BEHAVIORTREE_CPP_V3_CONTROLS_SEQUENCE_NODE_H
#define BEHAVIORTREE_CPP_V3_CONTROLS_SEQUENCE_NODE_H

#include "behaviortree_cpp_v3/control_node.h"

namespace BT
{

// Ticks the children in order while they succeed and continues a RUNNING child on the next tick.
// A failing child halts the others and the next tick starts from the first child again.
class SequenceNode : public ControlNode
{
public:
  explicit SequenceNode(const std::string & name);
  SequenceNode(const std::string & name, const NodeConfiguration & config);
  void halt() override;

private:
  NodeStatus tick() override;
  size_t current_child_idx_ = 0;
};

}  // namespace BT

#endif  // BEHAVIORTREE_CPP_V3_CONTROLS_SEQUENCE_NODE_H
