#ifndef BEHAVIORTREE_CPP_V3_DECORATORS_KEEP_RUNNING_UNTIL_FAILURE_NODE_H
#define BEHAVIORTREE_CPP_V3_DECORATORS_KEEP_RUNNING_UNTIL_FAILURE_NODE_H

#include "behaviortree_cpp_v3/decorator_node.h"

namespace BT
{

// RUNNING while the child succeeds or runs; FAILURE when it fails.
class KeepRunningUntilFailureNode : public DecoratorNode
{
public:
  KeepRunningUntilFailureNode(const std::string & name) : DecoratorNode(name, {}) {}
  KeepRunningUntilFailureNode(const std::string & name, const NodeConfiguration & config) : DecoratorNode(name, config) {}

private:
  NodeStatus tick() override;
};

}  // namespace BT

#endif  // BEHAVIORTREE_CPP_V3_DECORATORS_KEEP_RUNNING_UNTIL_FAILURE_NODE_H
