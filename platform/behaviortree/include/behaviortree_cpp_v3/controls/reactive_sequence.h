#ifndef BEHAVIORTREE_CPP_V3_CONTROLS_REACTIVE_SEQUENCE_H
#define BEHAVIORTREE_CPP_V3_CONTROLS_REACTIVE_SEQUENCE_H

#include "behaviortree_cpp_v3/control_node.h"

namespace BT
{

// Ticks every child from the first on each tick; a RUNNING child halts the ones after it, a
// failing child halts all.
class ReactiveSequence : public ControlNode
{
public:
  explicit ReactiveSequence(const std::string & name) : ControlNode(name, {}) {}
  ReactiveSequence(const std::string & name, const NodeConfiguration & config)
  : ControlNode(name, config) {}

private:
  NodeStatus tick() override;
};

}  // namespace BT

#endif  // BEHAVIORTREE_CPP_V3_CONTROLS_REACTIVE_SEQUENCE_H
