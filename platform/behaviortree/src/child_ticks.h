// What the control and decorator nodes do alike with a child's status.
#ifndef BEHAVIORTREE_CPP_V3_SRC_CHILD_TICKS_H
#define BEHAVIORTREE_CPP_V3_SRC_CHILD_TICKS_H

#include "behaviortree_cpp_v3/behavior_tree.h"

namespace BT
{
namespace detail
{

[[noreturn]] inline void ThrowIdleChild()
{
  throw LogicError("A child node must never return IDLE");
}

// Halts the child if it is running and leaves it IDLE.
inline void ResetChild(TreeNode & child)
{
  if (child.status() == NodeStatus::RUNNING) {
    child.halt();
  }
  child.setStatus(NodeStatus::IDLE);
}

}  // namespace detail
}  // namespace BT

#endif  // BEHAVIORTREE_CPP_V3_SRC_CHILD_TICKS_H
