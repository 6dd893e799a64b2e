#ifndef BEHAVIORTREE_CPP_V3_CONTROLS_REACTIVE_FALLBACK_H
#define BEHAVIORTREE_CPP_V3_CONTROLS_REACTIVE_FALLBACK_H

#include "behaviortree_cpp_v3/control_node.h"

namespace BT
{

// Ticks every child from the first on each tick until one succeeds; a RUNNING child puts every
// other child back to IDLE (halting a running one).
class ReactiveFallback : public ControlNode
{
public:
  explicit ReactiveFallback(const std::string & name) : ControlNode(name, {}) {}
  ReactiveFallback(const std::string & name, const NodeConfiguration & config)
  : ControlNode(name, config) {}

  // With `enable`, a second child that answers RUNNING while the node runs throws LogicError.
  static void EnableException(bool enable);

private:
  NodeStatus tick() override;
  void halt() override;

  int running_child_ = -1;

  static bool throw_if_multiple_running;
};

}  // namespace BT

#endif  // BEHAVIORTREE_CPP_V3_CONTROLS_REACTIVE_FALLBACK_H
