#ifndef BEHAVIORTREE_CPP_V3_CONTROLS_WHILE_DO_ELSE_NODE_H
#define BEHAVIORTREE_CPP_V3_CONTROLS_WHILE_DO_ELSE_NODE_H

#include "behaviortree_cpp_v3/control_node.h"

namespace BT
{

// Three children: the condition is ticked on every tick; SUCCESS runs the second child (halting
// the third), FAILURE the third (halting the second).
class WhileDoElseNode : public ControlNode
{
public:
  WhileDoElseNode(const std::string & name) : ControlNode(name, {}) {}
  WhileDoElseNode(const std::string & name, const NodeConfiguration & config)
  : ControlNode(name, config) {}
  void halt() override;

private:
  NodeStatus tick() override;
};

}  // namespace BT

#endif  // BEHAVIORTREE_CPP_V3_CONTROLS_WHILE_DO_ELSE_NODE_H
