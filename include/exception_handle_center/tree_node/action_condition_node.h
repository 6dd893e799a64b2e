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

// SUCCESS when the error is filed in one table of the error table.
class TableConditionNode : public ActionConditionNode
{
public:
  TableConditionNode(const std::string & name, const BT::NodeConfiguration & config,
    ErrorTable ErrorManager::* table, const char * log_name)
  : ActionConditionNode(name, config), table_(table), log_name_(log_name) {}

  BT::NodeStatus Tick(const int & errornum) override;

private:
  ErrorTable ErrorManager::* table_;
  const char * log_name_;
};

#define EXCEPTION_HANDLE_CENTER_CONDITION(Class, Table, LogName) \
  class Class : public TableConditionNode \
  { \
public: \
    Class(const std::string & name, const BT::NodeConfiguration & config) \
    : TableConditionNode(name, config, &ErrorManager::Table, LogName) {} \
  }

EXCEPTION_HANDLE_CENTER_CONDITION(IsNeedUploadNode, upload_errors, "IsNeedUpload");
EXCEPTION_HANDLE_CENTER_CONDITION(IsNeedSpeakNode, speak_errors, "IsNeedSpeak");
EXCEPTION_HANDLE_CENTER_CONDITION(IsNeedPauseTaskNode, pause_task_errors, "IsNeedPauseTask");
EXCEPTION_HANDLE_CENTER_CONDITION(IsNeedLockWheel, lock_wheel_errors, "IsNeedStopMove");
EXCEPTION_HANDLE_CENTER_CONDITION(IsNeedReturnTmpPoint, return_tmp_point_errors,
  "IsNeedReturnTmpPoint");
EXCEPTION_HANDLE_CENTER_CONDITION(IsNeedDisplayNode, display_errors, "IsNeedDisplay");
EXCEPTION_HANDLE_CENTER_CONDITION(IsNeedCancelCurTask, cancel_cur_task_errors,
  "IsNeedCancelCurTask");

#undef EXCEPTION_HANDLE_CENTER_CONDITION

}  // namespace exception_handle_center

#endif  // EXCEPTION_HANDLE_CENTER_TREE_NODE_ACTION_CONDITION_NODE_H
