#ifndef EXCEPTION_HANDLE_CENTER_TREE_NODE_REVERTIBLE_NON_REPEAT_NODE_H
#define EXCEPTION_HANDLE_CENTER_TREE_NODE_REVERTIBLE_NON_REPEAT_NODE_H

#include <memory>
#include <string>

#include <behaviortree_cpp_v3/action_node.h>

#include "exception_handle_center/node_action.h"

namespace exception_handle_center
{

// A tree node of a shared revertible action: asks for its hold at every occurrence of an error
// and counts the errors for which it is in force. Runs on a thread of its own, so that holds in
// one Parallel are asked at once and none waits for another's answer.
class RevertibleNonRepeatNode : public BT::AsyncActionNode
{
public:
  RevertibleNonRepeatNode(const std::string & name, const BT::NodeConfiguration & config,
    const std::string & action_name);

  static BT::PortsList providedPorts();
  BT::NodeStatus tick() override;

private:
  std::string action_name_;
  std::shared_ptr<NonRepeatNodeAction> action_;
};

class PauseTaskNode : public RevertibleNonRepeatNode
{
public:
  PauseTaskNode(const std::string & name, const BT::NodeConfiguration & config)
  : RevertibleNonRepeatNode(name, config, "pause_task_action") {}
};

class LockWheelNode : public RevertibleNonRepeatNode
{
public:
  LockWheelNode(const std::string & name, const BT::NodeConfiguration & config)
  : RevertibleNonRepeatNode(name, config, "lock_wheel_action") {}
};

}  // namespace exception_handle_center

#endif  // EXCEPTION_HANDLE_CENTER_TREE_NODE_REVERTIBLE_NON_REPEAT_NODE_H
