#ifndef BEHAVIORTREE_CPP_V3_DECORATORS_BLACKBOARD_PRECONDITION_H
#define BEHAVIORTREE_CPP_V3_DECORATORS_BLACKBOARD_PRECONDITION_H

#include <cmath>
#include <limits>
#include <string>
#include <type_traits>

#include "behaviortree_cpp_v3/decorator_node.h"

namespace BT
{

// Ticks the child while value_A equals value_B, both read as T (floating-point values within a
// float's epsilon of each other count as equal); otherwise halts a running child and answers
// return_on_mismatch (FAILURE when not given).
template <typename T>
class BlackboardPreconditionNode : public DecoratorNode
{
public:
  BlackboardPreconditionNode(const std::string & name, const NodeConfiguration & config)
  : DecoratorNode(name, config) {}

  static PortsList providedPorts()
  {
    return {InputPort("value_A"), InputPort("value_B"),
      InputPort<NodeStatus>("return_on_mismatch")};
  }

private:
  static bool Same(const T & a, const T & b)
  {
    if constexpr (std::is_floating_point<T>::value) {
      return std::abs(a - b) <= static_cast<T>(std::numeric_limits<float>::epsilon());
    } else {
      return a == b;
    }
  }

  NodeStatus tick() override
  {
    setStatus(NodeStatus::RUNNING);
    T value_A;
    T value_B;
    if (getInput("value_A", value_A) && getInput("value_B", value_B) && Same(value_A, value_B)) {
      return child_node_->executeTick();
    }
    haltChild();
    NodeStatus mismatch = NodeStatus::FAILURE;
    getInput("return_on_mismatch", mismatch);
    return mismatch;
  }
};

}  // namespace BT

#endif  // BEHAVIORTREE_CPP_V3_DECORATORS_BLACKBOARD_PRECONDITION_H
