#include "exception_handle_center/tree_node/revertible_non_repeat_node.h"

#include <vector>

#include "exception_handle_center/exception_handle_center.h"
#include "exception_handle_center/tree_node/action_condition_node.h"

namespace exception_handle_center
{

RevertibleNonRepeatNode::RevertibleNonRepeatNode(const std::string & name,
  const BT::NodeConfiguration & config, const std::string & action_name)
: BT::AsyncActionNode(name, config), action_name_(action_name)
{
  if (auto node = g_exception_handle_center) {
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
  auto node = g_exception_handle_center;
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
      action_->joined.push_back(errornum);
      return BT::NodeStatus::SUCCESS;
    }
    action_->asking = true;
  }
  // Held across the service call: one request per action at a time.
  std::lock_guard<std::mutex> lock(action_->mutex);
  // Asked at every occurrence not joining an ask under way: a resume or a task started since the
  // last one runs unheld, and a hold asked of what is held already changes nothing.
  std::vector<int32_t> asked_for{errornum};
  bool done = false;
  for (bool first = true; !asked_for.empty(); first = false) {
    const bool answered = action_->DoActionUnlock() == BT::NodeStatus::SUCCESS;
    if (first) {
      done = answered;
    }
    std::vector<int32_t> joined;
    {
      std::lock_guard<std::mutex> ask_lock(action_->ask_mutex);
      joined.swap(action_->joined);
      // Occurrences that joined while this ask was on its way may have come after a resume or a
      // new task that the ask's answer predates: they are asked for once more.
      action_->asking = !joined.empty();
    }
    for (const int32_t error : asked_for) {
      // Placed once answered, under the action's lock: a resume handled while the request was on
      // its way is older than the hold, and a recovery step judged before this place keeps it.
      node->error_manager.NoteHoldGranted(error);
      // Held for this error whatever the answer: one that came late or not at all may still have
      // been acted on, so the hold is undone once the error is over (undoing nothing is harmless).
      action_->err_set.insert(error);
      // Queued again even when held already: a recovery step under way may have taken it out.
      node->error_manager.RecorderErr(error);
    }
    asked_for = std::move(joined);
  }
  return done ? BT::NodeStatus::SUCCESS : BT::NodeStatus::FAILURE;
}

}  // namespace exception_handle_center
