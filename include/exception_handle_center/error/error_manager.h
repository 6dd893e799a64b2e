#ifndef EXCEPTION_HANDLE_CENTER_ERROR_ERROR_MANAGER_H
#define EXCEPTION_HANDLE_CENTER_ERROR_ERROR_MANAGER_H

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <unordered_map>

#include <rclcpp_lifecycle/lifecycle_node.hpp>

#include "common_util/time_order.h"
#include "exception_handle_center/error/velkaron_error.h"

namespace exception_handle_center
{

class NonRepeatNodeAction;
using ErrorTable = std::unordered_map<int32_t, std::shared_ptr<VelkaronError>>;
using NodeActions = std::unordered_map<std::string, std::shared_ptr<NonRepeatNodeAction>>;

// The error table built from the node's parameters, and the queue of errors that hold a
// revertible reaction until their recovery conditions are met.
class ErrorManager
{
public:
  // Declares "error_code_list" and the per-error parameters; errors of the parameter layer
  // leave it as exceptions.
  void Init(const std::shared_ptr<rclcpp_lifecycle::LifecycleNode> & node,
    TopicSubManager & holder);
  void RegisterError(const std::shared_ptr<VelkaronError> & record);
  // Queues a registered error for recovery (once while it is queued).
  void RecorderErr(const int32_t & errornum);
  // The error asked for a hold just now: an error without recovery conditions keeps its holds
  // until an operator's resume later than this.
  void NoteHoldAsked(int32_t errornum);
  // One recovery step: examines the oldest queued error. An error recovers when its conditions
  // hold, or, when it has none, once the operator has resumed after its last hold was asked.
  void RecoveryException(NodeActions & node_actions);

  // For the intake and tests: the queued numbers, oldest first.
  std::deque<int32_t> QueuedErrors() const;

  ErrorTable upload_errors;
  ErrorTable speak_errors;
  ErrorTable pause_task_errors;
  ErrorTable lock_wheel_errors;
  ErrorTable return_tmp_point_errors;
  ErrorTable display_errors;
  ErrorTable cancel_cur_task_errors;
  mutable std::mutex table_mutex;
  std::deque<std::shared_ptr<VelkaronError>> recovery_queue;
  std::set<int32_t> recorded_errors;
  ErrorTable all_errors;

private:
  void PutBack(const std::shared_ptr<VelkaronError> & record);
  // Whether the operator resumed after the error's last hold was asked.
  bool ReleasedByOperator(int32_t errornum);
  // Guarded by table_mutex: the place of each error's last hold; one entry per error that ever
  // asked for one, kept, so that a hold asked while a recovery step runs is never forgotten.
  std::map<int32_t, common_util::TimeOrder> hold_asked_at_;
  rclcpp::Logger logger_ = rclcpp::get_logger("exception_handle_center");
};

}  // namespace exception_handle_center

#endif  // EXCEPTION_HANDLE_CENTER_ERROR_ERROR_MANAGER_H
