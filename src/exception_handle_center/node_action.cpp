/*
 * Carries out the two reactions that can be taken back, pausing the task and locking the wheels,
 * and undoes them again. DoActionUnlock performs an action and RecoveryAction reverses it, both
 * through service clients owned by the center. The errors an action is held for are kept in
 * err_set, so that a further error does not repeat the request. NodeActionInit needs the center
 * and both clients to exist, and registers the actions by name in the center's node_actions.
 */
#include "exception_handle_center/node_action.h"

#include "common_util/time_order.h"
#include "common_util/util_lifecycle.h"
#include "exception_handle_center/center_settings.h"
#include "exception_handle_center/exception_handle_center.h"
#include "exception_handle_center/exception_handle_center_constants.h"

namespace exception_handle_center
{

namespace
{
constexpr int32_t kModelTask = 7;
constexpr int32_t kCmdPause = 504;
constexpr int32_t kCmdResume = 505;
constexpr int64_t kReplyTimeoutMs = 10000;
constexpr int64_t kServerWaitMs = 1000;

// Falls back to a logger of a fixed name, so the actions can still log when there is no center
// instance.
rclcpp::Logger Logger()
{
  auto node = ExceptionHandleCenterInstance();
  return node ? node->get_logger() : rclcpp::get_logger("exception_handle_center");
}
}  // namespace

// Puts an error back among those that hold the action. A non-empty err_set means the action is
// already in force: with {12} held and errornum 15 no request is made, the answer is true and the
// set becomes {12, 15}. Only an empty set leads to DoActionUnlock. No lock is taken here, although
// err_set is read and changed.
bool NonRepeatNodeAction::RollbackActionUnlock(const int32_t & errornum)
{
  const bool done = !err_set.empty() || DoActionUnlock() == BT::NodeStatus::SUCCESS;
  if (!done) {
    RCLCPP_ERROR(Logger(), "ErrorCode: %d, rollback of %s for error %d failed",
      kErrorRollbackFailed, name.c_str(), errornum);
  }
  // Held again whatever the answer: what was asked may have been done, and is undone with the
  // error.
  err_set.insert(errornum);
  return done;
}

// A missing client counts as a failure just like a refused call. RecoveryAction sends the resume
// command with the same model and requester.
BT::NodeStatus PauseTaskAction::DoActionUnlock()
{
  RCLCPP_INFO(Logger(), "DoPauseTaskAction");
  if (!do_task_client_ ||
    !do_task_client_->Call(kModelTask, kCmdPause, common_util::kExceptionCenterRequester))
  {
    RCLCPP_ERROR(Logger(), "ErrorCode: %d, DoPauseTaskAction failed", kErrorPauseTaskFailed);
    return BT::NodeStatus::FAILURE;
  }
  return BT::NodeStatus::SUCCESS;
}

bool PauseTaskAction::RecoveryAction()
{
  RCLCPP_INFO(Logger(), "Do recovery task");
  if (!do_task_client_ ||
    !do_task_client_->Call(kModelTask, kCmdResume, common_util::kExceptionCenterRequester))
  {
    RCLCPP_ERROR(Logger(), "ErrorCode: %d, Do recovery task failed", kErrorResumeTaskFailed);
    return false;
  }
  return true;
}

// True only if the call went through and the answer is RESULT_OK. A failed call returns false
// without a log line of its own, while a refusal logs the result and message; both callers then
// add their own failure line.
bool LockWheelAction::CallWheelLock(int32_t value, int64_t timeout_ms)
{
  ServiceCallData<Service> data;
  data.request->operate_type = Service::Request::OPERATE_LOCK_WHEEL;
  data.request->operate_value = value;
  if (!SyncCallService<Service>(ExceptionHandleCenterInstance(), bottom_operate_client_, data,
    timeout_ms, kServerWaitMs))
  {
    return false;
  }
  if (data.response->result != Service::Response::RESULT_OK) {
    RCLCPP_ERROR(Logger(), "ErrorCode: %d, bottom_operate wheel lock %d refused with %d: %s",
      value == Service::Request::WHEEL_LOCK ? kErrorLockWheelFailed : kErrorUnlockWheelFailed,
      value, data.response->result, data.response->message.c_str());
    return false;
  }
  return true;
}

BT::NodeStatus LockWheelAction::DoActionUnlock()
{
  RCLCPP_INFO(Logger(), "DoLockWheelAction");
  auto node = ExceptionHandleCenterInstance();
  const auto & table = CenterSettingsTable();
  // Read at every lock: a time-out set while the center runs reaches the next one.
  const int64_t timeout_s = node ?
    table.Live(*node, &CenterSettings::lock_wheel_timeout).as_int() :
    table.Of(&CenterSettings::lock_wheel_timeout).default_value.get<int64_t>();
  // The setting counts seconds and the call takes milliseconds, so 5 becomes 5000.
  if (!CallWheelLock(Service::Request::WHEEL_LOCK, timeout_s * 1000)) {
    RCLCPP_ERROR(Logger(), "ErrorCode: %d, DoLockWheelAction failed", kErrorLockWheelFailed);
    return BT::NodeStatus::FAILURE;
  }
  return BT::NodeStatus::SUCCESS;
}

// Waits by the fixed kReplyTimeoutMs, not by lock_wheel_timeout, so changing that setting affects
// locking only.
bool LockWheelAction::RecoveryAction()
{
  RCLCPP_INFO(Logger(), "Do unlock wheel");
  if (!CallWheelLock(Service::Request::WHEEL_UNLOCK, kReplyTimeoutMs)) {
    RCLCPP_ERROR(Logger(), "ErrorCode: %d, unlock wheel failed", kErrorUnlockWheelFailed);
    return false;
  }
  return true;
}

bool NodeActionInit()
{
  auto node = ExceptionHandleCenterInstance();
  if (!node || !node->do_task_client || !node->bottom_operate_client) {
    RCLCPP_ERROR(Logger(), "ErrorCode: %d, ros srv client is nullptr", kErrorClientNull);
    return false;
  }
  // insert_or_assign replaces an action registered earlier under the same name; a plain insert
  // would keep the old object together with its old client.
  node->node_actions.insert_or_assign(names::pause_task_action,
    std::make_shared<PauseTaskAction>(names::pause_task_action, node->do_task_client));
  node->node_actions.insert_or_assign(names::lock_wheel_action,
    std::make_shared<LockWheelAction>(names::lock_wheel_action, node->bottom_operate_client));
  return true;
}

}  // namespace exception_handle_center
