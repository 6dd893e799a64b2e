#ifndef BEHAVIORTREE_CPP_V3_DECORATORS_FORCE_SUCCESS_NODE_H
#define BEHAVIORTREE_CPP_V3_DECORATORS_FORCE_SUCCESS_NODE_H

#include "behaviortree_cpp_v3/decorator_node.h"

namespace BT
{

// Every finished child counts as SUCCESS; RUNNING stays.
class ForceSuccessNode : public DecoratorNode
{
public:
  ForceSuccessNode(const std::string & name) : DecoratorNode(name, {}) {}
  ForceSuccessNode(const std::string & name, const NodeConfiguration & config) : DecoratorNode(name, config) {}

private:
  NodeStatus tick() override;
};

}  // namespace BT

#endif  // BEHAVIORTREE_CPP_V3_DECORATORS_FORCE_SUCCESS_NODE_H
