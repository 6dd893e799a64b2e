#ifndef BEHAVIORTREE_CPP_V3_CONTROL_NODE_H
#define BEHAVIORTREE_CPP_V3_CONTROL_NODE_H

#include <string>
#include <vector>

#include "behaviortree_cpp_v3/tree_node.h"

namespace BT
{

// A node with one or more children that decides which of them to tick.
class ControlNode : public TreeNode
{
public:
  ControlNode(const std::string & name, const NodeConfiguration & config);
  ~ControlNode() override = default;

  void addChild(TreeNode * child);
  size_t childrenCount() const;
  const std::vector<TreeNode *> & children() const;
  const TreeNode * child(size_t index) const;

  // Halts the children and goes back to IDLE.
  void halt() override;
  // Halts a RUNNING child and sets every child in range back to IDLE.
  void haltChildren();
  void haltChildren(size_t first);
  void haltChild(size_t index);
  // The same as haltChildren(), under the name later versions keep.
  void resetChildren();

  NodeType type() const override final { return NodeType::CONTROL; }

protected:
  std::vector<TreeNode *> children_nodes_;
};

}  // namespace BT

#endif  // BEHAVIORTREE_CPP_V3_CONTROL_NODE_H
