#include "exception_handle_center/error/error_manager.h"

#include <algorithm>
#include <vector>

#include "exception_handle_center/center_settings.h"
#include "exception_handle_center/exception_handle_center.h"
#include "exception_handle_center/exception_handle_center_constants.h"
#include "exception_handle_center/node_action.h"
#include "task_center/robot_state.h"

namespace exception_handle_center
{

bool ErrorManager::Init(
  const std::shared_ptr<rclcpp_lifecycle::LifecycleNode> & node, TopicSubManager & holder)
{
  logger_ = node->get_logger();
  try {
    // Every number is checked before any is registered: none is kept as its low 32 bits.
    const std::vector<int64_t> list = CenterSettingsTable().DeclareChecked(
      *node, &CenterSettings::error_code_list).as_integer_array();
    // Built afresh: a configuration retried after a refusal keeps nothing of the one refused.
    for (ErrorTable * table : {&upload_errors, &speak_errors, &pause_task_errors,
        &lock_wheel_errors, &return_tmp_point_errors, &display_errors, &cancel_cur_task_errors,
        &all_errors})
    {
      table->clear();
    }
    RegisterError(std::make_shared<VelkaronError>(0, node, holder));
    for (const int64_t element : list) {
      RegisterError(std::make_shared<VelkaronError>(static_cast<int32_t>(element), node, holder));
    }
  } catch (const rclcpp::exceptions::InvalidParameterValueException &) {
    // Already logged, naming the parameter.
    return false;
  }
  return true;
}

void ErrorManager::RegisterError(const std::shared_ptr<VelkaronError> & record)
{
  const int32_t n = record->errornum;
  if (record->need_speak) {
    if (!record->speak_content.empty()) {
      speak_errors[n] = record;
    } else {
      RCLCPP_ERROR(logger_, "ErrorCode: %d, errornum %d need speak, but speak content is null",
        kErrorSpeakContentNull, n);
    }
  }
  if (record->need_upload) {
    upload_errors[n] = record;
  }
  if (record->need_pause_task) {
    pause_task_errors[n] = record;
  }
  if (record->need_lock_wheel) {
    lock_wheel_errors[n] = record;
  }
  if (record->need_return_tmp_point) {
    return_tmp_point_errors[n] = record;
  }
  if (record->need_display) {
    display_errors[n] = record;
  }
  if (record->need_cancel_cur_task) {
    cancel_cur_task_errors[n] = record;
  }
  all_errors[n] = record;
  if ((record->need_pause_task || record->need_lock_wheel) &&
    record->recovery_conditions.empty())
  {
    RCLCPP_INFO(logger_, "errornum %d has no recovery condition: its pause or wheel lock is "
      "held until the operator's resume", n);
  }
}

void ErrorManager::RecorderErr(const int32_t & errornum)
{
  std::lock_guard<std::mutex> lock(table_mutex);
  if (recorded_errors.count(errornum) != 0) {
    return;
  }
  RCLCPP_INFO(logger_, "Record err %d", errornum);
  const auto it = all_errors.find(errornum);
  if (it == all_errors.end()) {
    RCLCPP_INFO(logger_, "Err %d not regiester, record failed", errornum);
    return;
  }
  recovery_queue.push_back(it->second);
  recorded_errors.insert(errornum);
}

void ErrorManager::StartRecovery()
{
  std::lock_guard<std::mutex> step(step_mutex_);
  recovering_ = true;
}

void ErrorManager::StopRecovery()
{
  std::lock_guard<std::mutex> step(step_mutex_);
  recovering_ = false;
}

void ErrorManager::PutBack(const std::shared_ptr<VelkaronError> & record)
{
  std::lock_guard<std::mutex> lock(table_mutex);
  // An occurrence during the step may have queued it again already.
  if (recorded_errors.insert(record->errornum).second) {
    recovery_queue.push_back(record);
  }
}

std::deque<int32_t> ErrorManager::QueuedErrors() const
{
  std::lock_guard<std::mutex> lock(table_mutex);
  std::deque<int32_t> numbers;
  for (const auto & record : recovery_queue) {
    numbers.push_back(record->errornum);
  }
  return numbers;
}

void ErrorManager::RecoveryException(NodeActions & node_actions)
{
  std::lock_guard<std::mutex> step(step_mutex_);
  if (!recovering_) {
    return;
  }
  std::shared_ptr<VelkaronError> record;
  {
    std::lock_guard<std::mutex> lock(table_mutex);
    if (recovery_queue.empty()) {
      return;
    }
    record = recovery_queue.front();
    recovery_queue.pop_front();
    recorded_errors.erase(record->errornum);
  }
  const int32_t n = record->errornum;
  // Nothing says an error without conditions is over: its holds wait for the operator's resume.
  // That resume may have come while the center's pause was still under way and so left it
  // standing: the center undoes its own holds as for any other error.
  const bool by_operator = record->recovery_conditions.empty();
  const std::shared_ptr<task_center::RobotState> robot = task_center::GetRobotState();
  // Placed before the conditions are read: what they say covers only the holds granted earlier.
  const common_util::TimeOrder decided = robot->PlaceErrorDecision();
  auto every_hold_over = [&] {
      return by_operator ? robot->ErrorHoldReleasedByOperator(n) :
             !robot->ErrorHeldSince(n, decided);
    };
  if (by_operator ? !every_hold_over() : !record->CanRecovery()) {
    PutBack(record);
    return;
  }
  if (by_operator) {
    RCLCPP_INFO(logger_, "Error %d released by the operator's resume", n);
  }
  std::vector<NonRepeatNodeAction *> ordered;
  for (auto & entry : node_actions) {
    ordered.push_back(entry.second.get());
  }
  std::stable_sort(ordered.begin(), ordered.end(),
    [](const NonRepeatNodeAction * a, const NonRepeatNodeAction * b) {
      return a->RecoveryRank() < b->RecoveryRank();
    });
  std::vector<NonRepeatNodeAction *> released;
  bool freed = false;
  bool kept = false;
  for (NonRepeatNodeAction * undoing : ordered) {
    NonRepeatNodeAction & action = *undoing;
    std::unique_lock<std::mutex> lock(action.mutex);
    if (action.err_set.count(n) == 0) {
      continue;
    }
    // Judged again under the action's lock, where holds are granted: an occurrence granted a
    // hold after the error was found over keeps it, and asks again for what was freed before.
    if (!every_hold_over()) {
      kept = true;
      continue;
    }
    if (action.err_set.size() == 1) {
      if (!action.RecoveryAction()) {
        RCLCPP_ERROR(logger_,
          "ErrorCode: %d, recovery error %d failed, try rollback operation",
          kErrorRecoveryFailed, n);
        // Every action released in this step holds the error again, so the step leaves things
        // as they were before it.
        for (NonRepeatNodeAction * undone : released) {
          std::lock_guard<std::mutex> undone_lock(undone->mutex);
          undone->RollbackActionUnlock(n);
        }
        PutBack(record);
        return;
      }
      action.err_set.clear();
    }
    action.err_set.erase(n);
    // After the operator's resume nothing is held again: a rollback would undo that resume.
    if (!by_operator) {
      released.push_back(&action);
    }
    freed = true;
  }
  if (!kept) {
    RCLCPP_INFO(logger_, "Error %d recovery success", n);
    return;
  }
  // The occurrence that was granted a hold has queued the error again already.
  PutBack(record);
  if (freed) {
    RCLCPP_INFO(logger_, "Error %d recovery success up to the step, the holds it was granted "
      "since kept", n);
  } else {
    RCLCPP_INFO(logger_, "Error %d came again during its recovery step, holds kept", n);
  }
}

}  // namespace exception_handle_center
