#ifndef BEHAVIORTREE_CPP_V3_DECORATORS_INVERTER_NODE_H
#define BEHAVIORTREE_CPP_V3_DECORATORS_INVERTER_NODE_H

#include "behaviortree_cpp_v3/decorator_node.h"

namespace BT
{

// SUCCESS becomes FAILURE and FAILURE becomes SUCCESS; RUNNING stays.
class InverterNode : public DecoratorNode
{
public:
  InverterNode(const std::string & name) : DecoratorNode(name, {}) {}
  InverterNode(const std::string & name, const NodeConfiguration & config) : DecoratorNode(name, config) {}

private:
  NodeStatus tick() override;
};

}  // namespace BT

#endif  // BEHAVIORTREE_CPP_V3_DECORATORS_INVERTER_NODE_H
