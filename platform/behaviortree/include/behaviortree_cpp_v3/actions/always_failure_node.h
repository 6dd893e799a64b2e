#ifndef BEHAVIORTREE_CPP_V3_ACTIONS_ALWAYS_FAILURE_NODE_H
#define BEHAVIORTREE_CPP_V3_ACTIONS_ALWAYS_FAILURE_NODE_H

#include "behaviortree_cpp_v3/action_node.h"

namespace BT
{

class AlwaysFailureNode : public SyncActionNode
{
public:
  AlwaysFailureNode(const std::string & name) : SyncActionNode(name, {}) {}
  AlwaysFailureNode(const std::string & name, const NodeConfiguration & config)
  : SyncActionNode(name, config) {}

private:
  NodeStatus tick() override { return NodeStatus::FAILURE; }
};

}  // namespace BT

#endif  // BEHAVIORTREE_CPP_V3_ACTIONS_ALWAYS_FAILURE_NODE_H
