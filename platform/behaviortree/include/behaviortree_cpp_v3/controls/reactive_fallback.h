#ifndef BEHAVIORTREE_CPP_V3_CONTROLS_REACTIVE_FALLBACK_H
#define BEHAVIORTREE_CPP_V3_CONTROLS_REACTIVE_FALLBACK_H

#include "behaviortree_cpp_v3/control_node.h"

namespace BT
{

// Ticks every child from the first on each tick until one succeeds; a RUNNING child halts the
// ones after it.
class ReactiveFallback : public ControlNode
{
public:
  explicit ReactiveFallback(const std::string & name) : ControlNode(name, {}) {}
  ReactiveFallback(const std::string & name, const NodeConfiguration & config)
  : ControlNode(name, config) {}

private:
  NodeStatus tick() override;
};

}  // namespace BT

#endif  // BEHAVIORTREE_CPP_V3_CONTROLS_REACTIVE_FALLBACK_H
