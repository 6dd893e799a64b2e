#ifndef EXCEPTION_HANDLE_CENTER_ERROR_ERROR_MANAGER_H
#define EXCEPTION_HANDLE_CENTER_ERROR_ERROR_MANAGER_H

#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <unordered_map>

#include <rclcpp_lifecycle/lifecycle_node.hpp>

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
  // Declares "error_code_list" and the per-error parameters; false, after a line naming it, when
  // an integer is beyond its 32-bit member. Other errors of the parameter layer leave it as
  // exceptions.
  bool Init(const std::shared_ptr<rclcpp_lifecycle::LifecycleNode> & node,
    TopicSubManager & holder);
  void RegisterError(const std::shared_ptr<VelkaronError> & record);
  // Queues a registered error for recovery (once while it is queued).
  void RecorderErr(const int32_t & errornum);
  // One recovery step: examines the oldest queued error. An error recovers when its conditions
  // hold, or, when it has none, once the operator has resumed after its last hold was granted.
  // A hold granted after the step's decision, or after the operator's resume, is kept. The
  // task center's arbiter keeps the holds granted (RobotState::NoteErrorHold) and answers both,
  // through the robot-state interface.
  void RecoveryException(NodeActions & node_actions);
  // Recovery steps run only between these two; StopRecovery waits for a step under way, so
  // that nothing is undone once it returned.
  void StartRecovery();
  void StopRecovery();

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
  // Held through a whole recovery step; guards recovering_.
  std::mutex step_mutex_;
  bool recovering_ = false;
  rclcpp::Logger logger_ = rclcpp::get_logger("exception_handle_center");
};

}  // namespace exception_handle_center

#endif  // EXCEPTION_HANDLE_CENTER_ERROR_ERROR_MANAGER_H
