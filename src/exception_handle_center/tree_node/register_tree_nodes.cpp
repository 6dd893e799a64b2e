#include "exception_handle_center/tree_node/register_tree_nodes.h"

#include "exception_handle_center/exception_handle_center.h"
#include "exception_handle_center/tree_node/action_condition_node.h"
#include "exception_handle_center/tree_node/non_revertible_repeat_node.h"
#include "exception_handle_center/tree_node/revertible_non_repeat_node.h"

namespace exception_handle_center
{

namespace
{

template <typename T>
BT::NodeBuilder Plain()
{
  return [](const std::string & name, const BT::NodeConfiguration & config) {
           return std::make_unique<T>(name, config);
         };
}

template <typename T>
void Register(BT::BehaviorTreeFactory & factory, BT::NodeType type, const std::string & id,
  const BT::NodeBuilder & builder = Plain<T>())
{
  // A second configuration keeps the registrations of the first.
  if (factory.builders().count(id) != 0) {
    return;
  }
  factory.registerBuilder(BT::TreeNodeManifest{type, id, T::providedPorts()}, builder);
}

// The "do_task" client is taken when the tree is built.
template <typename T>
BT::NodeBuilder WithDoTaskClient()
{
  return [](const std::string & name, const BT::NodeConfiguration & config) {
           auto node = ExceptionHandleCenterInstance();
           return std::make_unique<T>(name, config, node ? node->do_task_client : nullptr);
         };
}

}  // namespace

void RegisterTreeNodes(BT::BehaviorTreeFactory & factory)
{
  using BT::NodeType;
  Register<IsNeedUploadNode>(factory, NodeType::CONDITION, "IsNeedUpload");
  Register<UploadNode>(factory, NodeType::ACTION, "Upload");
  Register<IsNeedSpeakNode>(factory, NodeType::CONDITION, "IsNeedSpeak");
  Register<SpeakNode>(factory, NodeType::ACTION, "Speak");
  Register<IsNeedPauseTaskNode>(factory, NodeType::CONDITION, "IsNeedPauseTask");
  Register<PauseTaskNode>(factory, NodeType::ACTION, "PauseTask");
  Register<IsNeedLockWheel>(factory, NodeType::CONDITION, "IsNeedLockWheel");
  Register<LockWheelNode>(factory, NodeType::ACTION, "LockWheel");
  Register<IsNeedReturnTmpPoint>(factory, NodeType::CONDITION, "IsNeedReturnTmpPoint");
  Register<ReturnTmpPointNode>(factory, NodeType::ACTION, "ReturnTmpPoint",
    WithDoTaskClient<ReturnTmpPointNode>());
  Register<IsNeedDisplayNode>(factory, NodeType::CONDITION, "IsNeedDisplay");
  Register<DisplayNode>(factory, NodeType::ACTION, "Display");
  Register<IsNeedCancelCurTask>(factory, NodeType::CONDITION, "IsNeedCancelCurTask");
  Register<CancelCurTaskNode>(factory, NodeType::ACTION, "CancelCurTask",
    WithDoTaskClient<CancelCurTaskNode>());
}

}  // namespace exception_handle_center
