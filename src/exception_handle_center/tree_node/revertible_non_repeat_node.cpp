#include "exception_handle_center/tree_node/revertible_non_repeat_node.h"

#include <memory>
#include <vector>

#include "exception_handle_center/exception_handle_center.h"
#include "exception_handle_center/tree_node/action_condition_node.h"
#include "task_center/robot_state.h"

namespace exception_handle_center
{

RevertibleNonRepeatNode::RevertibleNonRepeatNode(const std::string & name,
  const BT::NodeConfiguration & config, const std::string & action_name)
: BT::AsyncActionNode(name, config), action_name_(action_name)
{
  if (auto node = ExceptionHandleCenterInstance()) {
    const auto it = node->node_actions.find(action_name_);
    if (it != node->node_actions.end()) {
      action_ = it->second;
    }
  }
}

BT::PortsList RevertibleNonRepeatNode::providedPorts()
{
  return {BT::InputPort<int>(kCurrentErrPort)};
}

BT::NodeStatus RevertibleNonRepeatNode::tick()
{
  auto node = ExceptionHandleCenterInstance();
  int errornum = 0;
  if (!getInput(kCurrentErrPort, errornum)) {
    RCLCPP_INFO(node->get_logger(), "get cur_err failed, ignored");
    return BT::NodeStatus::SUCCESS;
  }
  if (!action_) {
    // The registry has no such action (a service client was missing at configuration).
    RCLCPP_ERROR(node->get_logger(), "ErrorCode: %d, %s does not exist, error %d not handled",
      kErrorClientNull, action_name_.c_str(), errornum);
    return BT::NodeStatus::FAILURE;
  }
  {
    std::lock_guard<std::mutex> ask_lock(action_->ask_mutex);
    if (action_->asking) {
      // The ask under way asks for this occurrence once more when it is answered: the tree is
      // free at once instead of waiting behind it on the action's lock.
      action_->joined.push_back({errornum, common_util::NextTimeOrder()});
      return BT::NodeStatus::SUCCESS;
    }
    action_->asking = true;
  }
  // Asked at every occurrence not joining an ask under way: a resume or a task started since the
  // last one runs unheld, and a hold asked of what is held already changes nothing.
  std::vector<int32_t> asked_for{errornum};
  bool done = false;
  for (bool first = true; !asked_for.empty(); first = false) {
    std::vector<int32_t> again;
    {
      // Held across the service call: one request per action at a time. Let go between asks, so
      // that a recovery step waiting for it is not held back while the error keeps coming.
      std::lock_guard<std::mutex> lock(action_->mutex);
      const bool answered = action_->DoActionUnlock() == BT::NodeStatus::SUCCESS;
      if (first) {
        done = answered;
      }
      const std::shared_ptr<task_center::RobotState> robot = task_center::GetRobotState();
      {
        std::lock_guard<std::mutex> ask_lock(action_->ask_mutex);
        // An occurrence that joined while this ask was on its way may have come after a resume
        // or a new task that the ask's answer predates: it is asked for once more. One before an
        // operator's resume is not: that resume lifted what it asked for, and the center does
        // not undo it.
        for (const NonRepeatNodeAction::Joined & occurrence : action_->joined) {
          (robot->OperatorResumedSince(occurrence.place) ? asked_for : again).push_back(
            occurrence.errornum);
        }
        action_->joined.clear();
        action_->asking = !again.empty();
      }
      for (const int32_t error : asked_for) {
        // Placed once answered, under the action's lock: a resume handled while the request was
        // on its way is older than the hold, and a recovery step judged before this place keeps
        // it.
        robot->NoteErrorHold(error);
        // Held for this error whatever the answer: one that came late or not at all may still
        // have been acted on, so the hold is undone once the error is over (undoing nothing is
        // harmless).
        action_->err_set.insert(error);
        // Queued again even when held already: a recovery step under way may have taken it out.
        node->error_manager.RecorderErr(error);
      }
    }
    asked_for = std::move(again);
  }
  return done ? BT::NodeStatus::SUCCESS : BT::NodeStatus::FAILURE;
}

}  // namespace exception_handle_center
