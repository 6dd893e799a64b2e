#ifndef BEHAVIORTREE_CPP_V3_CONDITION_NODE_H
#define BEHAVIORTREE_CPP_V3_CONDITION_NODE_H

#include <functional>
#include <string>

#include "behaviortree_cpp_v3/leaf_node.h"

namespace BT
{

// A node that answers a question: SUCCESS or FAILURE, at once.
class ConditionNode : public LeafNode
{
public:
  ConditionNode(const std::string & name, const NodeConfiguration & config);
  ~ConditionNode() override = default;

  void halt() override {}
  NodeType type() const override final { return NodeType::CONDITION; }
};

// A condition given as a function.
class SimpleConditionNode : public ConditionNode
{
public:
  using TickFunctor = std::function<NodeStatus(TreeNode &)>;

  SimpleConditionNode(
    const std::string & name, TickFunctor tick_functor, const NodeConfiguration & config);
  ~SimpleConditionNode() override = default;

protected:
  NodeStatus tick() override;

  TickFunctor tick_functor_;
};

}  // namespace BT

#endif  // BEHAVIORTREE_CPP_V3_CONDITION_NODE_H
