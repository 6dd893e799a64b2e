#ifndef EXCEPTION_HANDLE_CENTER_TREE_NODE_ACTION_CONDITION_NODE_H
#define EXCEPTION_HANDLE_CENTER_TREE_NODE_ACTION_CONDITION_NODE_H

#include <string>

#include <behaviortree_cpp_v3/condition_node.h>

#include "exception_handle_center/error/error_manager.h"

namespace exception_handle_center
{

// Port through which every node of the trees reads the error number.
inline const char * const kCurrentErrPort = "current_err";

// A condition on the current error number ("current_err").
class ActionConditionNode : public BT::ConditionNode
{
public:
  ActionConditionNode(const std::string & name, const BT::NodeConfiguration & config)
  : BT::ConditionNode(name, config) {}

  static BT::PortsList providedPorts() {return {BT::InputPort<int>(kCurrentErrPort)};}

  // FAILURE when no number can be read.
  BT::NodeStatus tick() override;
  virtual BT::NodeStatus Tick(const int & errornum) = 0;
};

// The lookup shared by the conditions: SUCCESS, with "errornum : <n>, <log_name> : 1", when the
// error is filed in the table.
BT::NodeStatus TableConditionTick(ErrorTable ErrorManager::* table, int errornum,
  const char * log_name);

// SUCCESS when the error is filed in one table of the error table.
template <ErrorTable ErrorManager::* Table, const char * LogName>
class TableConditionNode : public ActionConditionNode
{
public:
  using ActionConditionNode::ActionConditionNode;
  BT::NodeStatus Tick(const int & errornum) override
  {
    return TableConditionTick(Table, errornum, LogName);
  }
};

inline constexpr char kIsNeedUpload[] = "IsNeedUpload";
inline constexpr char kIsNeedSpeak[] = "IsNeedSpeak";
inline constexpr char kIsNeedPauseTask[] = "IsNeedPauseTask";
// The lock-wheel condition logs under this name.
inline constexpr char kIsNeedStopMove[] = "IsNeedStopMove";
inline constexpr char kIsNeedReturnTmpPoint[] = "IsNeedReturnTmpPoint";
inline constexpr char kIsNeedDisplay[] = "IsNeedDisplay";
inline constexpr char kIsNeedCancelCurTask[] = "IsNeedCancelCurTask";

using IsNeedUploadNode = TableConditionNode<&ErrorManager::upload_errors, kIsNeedUpload>;
using IsNeedSpeakNode = TableConditionNode<&ErrorManager::speak_errors, kIsNeedSpeak>;
using IsNeedPauseTaskNode =
  TableConditionNode<&ErrorManager::pause_task_errors, kIsNeedPauseTask>;
using IsNeedLockWheel = TableConditionNode<&ErrorManager::lock_wheel_errors, kIsNeedStopMove>;
using IsNeedReturnTmpPoint =
  TableConditionNode<&ErrorManager::return_tmp_point_errors, kIsNeedReturnTmpPoint>;
using IsNeedDisplayNode = TableConditionNode<&ErrorManager::display_errors, kIsNeedDisplay>;
using IsNeedCancelCurTask =
  TableConditionNode<&ErrorManager::cancel_cur_task_errors, kIsNeedCancelCurTask>;

}  // namespace exception_handle_center

#endif  // EXCEPTION_HANDLE_CENTER_TREE_NODE_ACTION_CONDITION_NODE_H
