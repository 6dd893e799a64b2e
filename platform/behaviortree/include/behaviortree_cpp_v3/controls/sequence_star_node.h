#ifndef BEHAVIORTREE_CPP_V3_CONTROLS_SEQUENCE_STAR_NODE_H
#define BEHAVIORTREE_CPP_V3_CONTROLS_SEQUENCE_STAR_NODE_H

#include "behaviortree_cpp_v3/control_node.h"

namespace BT
{

// Like Sequence, but after a failure the next tick goes on from the child that failed.
class SequenceStarNode : public ControlNode
{
public:
  explicit SequenceStarNode(const std::string & name);
  SequenceStarNode(const std::string & name, const NodeConfiguration & config);
  void halt() override;

private:
  NodeStatus tick() override;
  size_t current_child_idx_ = 0;
};

}  // namespace BT

#endif  // BEHAVIORTREE_CPP_V3_CONTROLS_SEQUENCE_STAR_NODE_H
