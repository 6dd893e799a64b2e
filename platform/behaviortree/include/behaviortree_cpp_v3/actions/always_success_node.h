#ifndef BEHAVIORTREE_CPP_V3_ACTIONS_ALWAYS_SUCCESS_NODE_H
#define BEHAVIORTREE_CPP_V3_ACTIONS_ALWAYS_SUCCESS_NODE_H

#include "behaviortree_cpp_v3/action_node.h"

namespace BT
{

class AlwaysSuccessNode : public SyncActionNode
{
public:
  AlwaysSuccessNode(const std::string & name) : SyncActionNode(name, {}) {}
  AlwaysSuccessNode(const std::string & name, const NodeConfiguration & config)
  : SyncActionNode(name, config) {}

private:
  NodeStatus tick() override { return NodeStatus::SUCCESS; }
};

}  // namespace BT

#endif  // BEHAVIORTREE_CPP_V3_ACTIONS_ALWAYS_SUCCESS_NODE_H
