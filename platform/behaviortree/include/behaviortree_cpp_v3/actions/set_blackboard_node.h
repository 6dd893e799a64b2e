#ifndef BEHAVIORTREE_CPP_V3_ACTIONS_SET_BLACKBOARD_NODE_H
#define BEHAVIORTREE_CPP_V3_ACTIONS_SET_BLACKBOARD_NODE_H

#include "behaviortree_cpp_v3/action_node.h"

namespace BT
{

// Writes the text of "value" into the entry named by "output_key".
class SetBlackboard : public SyncActionNode
{
public:
  SetBlackboard(const std::string & name, const NodeConfiguration & config)
  : SyncActionNode(name, config) {}

  static PortsList providedPorts()
  {
    return {InputPort("value", "value to write"),
      BidirectionalPort("output_key", "name of the entry to write")};
  }

private:
  NodeStatus tick() override;
};

}  // namespace BT

#endif  // BEHAVIORTREE_CPP_V3_ACTIONS_SET_BLACKBOARD_NODE_H
