#ifndef BEHAVIORTREE_CPP_V3_DECORATOR_NODE_H
#define BEHAVIORTREE_CPP_V3_DECORATOR_NODE_H

#include <functional>
#include <string>

#include "behaviortree_cpp_v3/tree_node.h"

namespace BT
{

// A node with exactly one child whose result it changes or repeats.
class DecoratorNode : public TreeNode
{
public:
  DecoratorNode(const std::string & name, const NodeConfiguration & config);
  ~DecoratorNode() override = default;

  void setChild(TreeNode * child);
  const TreeNode * child() const;
  TreeNode * child();

  void halt() override;
  // Halts a RUNNING child and sets it back to IDLE; resetChild() is the same.
  void haltChild();
  void resetChild();

  NodeType type() const override { return NodeType::DECORATOR; }
  NodeStatus executeTick() override;

protected:
  TreeNode * child_node_ = nullptr;

private:
  static bool AnswerPending(const TreeNode & child);
};

// A decorator given as a function of the child's status.
class SimpleDecoratorNode : public DecoratorNode
{
public:
  using TickFunctor = std::function<NodeStatus(NodeStatus, TreeNode &)>;

  SimpleDecoratorNode(
    const std::string & name, TickFunctor tick_functor, const NodeConfiguration & config);

protected:
  NodeStatus tick() override;

  TickFunctor tick_functor_;
};

}  // namespace BT

#endif  // BEHAVIORTREE_CPP_V3_DECORATOR_NODE_H
