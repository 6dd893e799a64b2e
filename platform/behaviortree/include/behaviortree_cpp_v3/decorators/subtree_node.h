#ifndef BEHAVIORTREE_CPP_V3_DECORATORS_SUBTREE_NODE_H
#define BEHAVIORTREE_CPP_V3_DECORATORS_SUBTREE_NODE_H

#include "behaviortree_cpp_v3/decorator_node.h"

namespace BT
{

// The root of an included tree; ticks it and answers its status.
class SubtreeNode : public DecoratorNode
{
public:
  explicit SubtreeNode(const std::string & name);
  NodeType type() const override final { return NodeType::SUBTREE; }

  static PortsList providedPorts()
  {
    return {InputPort<bool>("__shared_blackboard", false,
        "the subtree uses the blackboard of its parent")};
  }

private:
  NodeStatus tick() override;
};

// A subtree whose ports may be literals, with "__autoremap" mapping every key to the parent.
class SubtreePlusNode : public DecoratorNode
{
public:
  explicit SubtreePlusNode(const std::string & name);
  NodeType type() const override final { return NodeType::SUBTREE; }

  static PortsList providedPorts()
  {
    return {InputPort<bool>("__autoremap", false,
        "every port is mapped to the parent entry of the same name")};
  }

private:
  NodeStatus tick() override;
};

}  // namespace BT

#endif  // BEHAVIORTREE_CPP_V3_DECORATORS_SUBTREE_NODE_H
