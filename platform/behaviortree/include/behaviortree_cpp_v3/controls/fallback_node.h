#ifndef BEHAVIORTREE_CPP_V3_CONTROLS_FALLBACK_NODE_H
#define BEHAVIORTREE_CPP_V3_CONTROLS_FALLBACK_NODE_H

#include "behaviortree_cpp_v3/control_node.h"

namespace BT
{

// Ticks the children in order until one succeeds; a RUNNING child is continued on the next tick.
class FallbackNode : public ControlNode
{
public:
  explicit FallbackNode(const std::string & name);
  FallbackNode(const std::string & name, const NodeConfiguration & config);
  void halt() override;

private:
  NodeStatus tick() override;
  size_t current_child_idx_ = 0;
};

}  // namespace BT

#endif  // BEHAVIORTREE_CPP_V3_CONTROLS_FALLBACK_NODE_H
