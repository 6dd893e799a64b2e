#ifndef BEHAVIORTREE_CPP_V3_CONTROLS_IF_THEN_ELSE_NODE_H
#define BEHAVIORTREE_CPP_V3_CONTROLS_IF_THEN_ELSE_NODE_H

#include "behaviortree_cpp_v3/control_node.h"

namespace BT
{

// Two or three children: the first is the condition; SUCCESS runs the second, FAILURE the third
// (or answers FAILURE when there is none).
class IfThenElseNode : public ControlNode
{
public:
  IfThenElseNode(const std::string & name) : ControlNode(name, {}) {}
  IfThenElseNode(const std::string & name, const NodeConfiguration & config)
  : ControlNode(name, config) {}
  void halt() override;

private:
  NodeStatus tick() override;
  size_t child_idx_ = 0;
};

}  // namespace BT

#endif  // BEHAVIORTREE_CPP_V3_CONTROLS_IF_THEN_ELSE_NODE_H
