/*
 * Gives behavior tree conditions their common parts: tick reads the current error number from the
 * input port and passes it to Tick, and TableConditionTick succeeds when a chosen error table
 * holds the number.
 */
#include "exception_handle_center/tree_node/action_condition_node.h"

#include "exception_handle_center/exception_handle_center.h"

namespace exception_handle_center
{

BT::NodeStatus ActionConditionNode::tick()
{
  int errornum = 0;
  if (!getInput(kCurrentErrPort, errornum)) {
    RCLCPP_INFO(ExceptionHandleCenterInstance()->get_logger(), "get cur_err failed, ignored");
    return BT::NodeStatus::FAILURE;
  }
  return Tick(errornum);
}

// The pointer to member lets one function serve whichever table of error_manager the caller names.
BT::NodeStatus TableConditionTick(ErrorTable ErrorManager::* table, int errornum,
  const char * log_name)
{
  auto node = ExceptionHandleCenterInstance();
  // Filled at configuration, before any tree exists, and only read afterwards.
  if ((node->error_manager.*table).count(errornum) == 0) {
    return BT::NodeStatus::FAILURE;
  }
  RCLCPP_INFO(node->get_logger(), "errornum : %d, %s : %d", errornum, log_name, 1);
  return BT::NodeStatus::SUCCESS;
}

}  // namespace exception_handle_center
