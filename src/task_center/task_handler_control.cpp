// The control requests of "do_task": cancel, pause and resume, cancel-all, tele-control,
// upgrade, sleep and wake-up, leaving the docking status and the main switch.
#include <mutex>
#include <string>

#include "common_util/time_order.h"
#include "robot/task_center.pb.h"
#include "task_center/error_report.h"
#include "task_center/robot_state.h"
#include "task_center/task/task_interface.h"
#include "task_center/task_center.h"
#include "task_center/task_handler.h"
#include "task_center/topic_sub_manager.h"
#include "task_handler_reply.h"

namespace task_center
{

namespace
{

constexpr int32_t kTeleControlStart = 501;
constexpr int32_t kTeleControlStop = 502;
constexpr int32_t kUpgradeEnter = 30001;
constexpr int32_t kUpgradeLeave = 30002;

const char kDisableAssert[] = "Disable assert current task";
const char kOnItsWay[] = "work on its way becomes current next";

// A mapping run is current, or its start is under way and it becomes current once started.
bool MappingUnlock(const TaskCenter & center)
{
  const TaskInterface * const current = center.current_task_;
  return center.mapping_start_under_way_ ||
         (current != nullptr && current->model_ == kMappingTaskModel);
}

// Pause (true) or resume (false) of the current task, shared by 7/504 and 7/505.
void PauseOrRecover(TaskCenter & center, bool pause, const TakenRequest & request,
  const TaskHandler::ResponsePtr & response)
{
  TaskInterface * const current = center.current_task_;
  const Requester who = RequesterOf(request);
  const bool center_pause = pause && who == Requester::kExceptionCenter;
  // With no task current, the center's pause still stops the robot for whatever runs next
  // (below), unless a request is on its way; the operator's would find nothing to pause while
  // work that becomes current next is on its way.
  const bool on_its_way = center_pause ? center.order_->RequestsOnTheirWay() :
    center.WorkComesNextUnlock();
  // An ended task still current pauses nothing, as none: the toggle judges it the same way.
  if (pause && (current == nullptr || !current->IsAlive()) && on_its_way) {
    RefuseAsBusyUnlock(center, request, response, kOnItsWay);
    return;
  }
  // A task being cancelled can be neither paused nor resumed: that is a refusal. With no task
  // there is nothing to pause; a resume still lets a stopped robot move on and the operator's is
  // noted for the holds that wait for it, or it is refused as with a task.
  const bool operable = current == nullptr || current->CanOperate();
  if (current == nullptr || !operable) {
    RCLCPP_INFO(center.get_logger(), "%s", kDisableAssert);
  }
  const bool done = operable &&
    (pause ? center.PauseTaskUnlock(who) : center.RecoverTaskUnlock(who, request.place));
  if (done && center_pause) {
    // The center's pause holds the robot whatever becomes of the task it found (none, or one
    // that ends): only a later grant or a resume lifts it.
    center.order_->Stop(request.place, StopOwner::kCenterPause, *GetRobotState());
  } else if (pause && !done) {
    // A refused pause stops nothing now; the center's holds the work that comes next instead.
    center.CarryRefusedPauseUnlock(who, request.place);
  }
  if (!operable) {
    Reply(response, kDoTaskFailed, std::string(kDisableAssert) + "!");
    return;
  }
  Reply(response, done ? kDoTaskSuccess : kDoTaskFailed, done ? kReplySuccess : "fail!");
}

}  // namespace

bool TaskHandler::HandleCancelTask(const RequestPtr & request, const ResponsePtr & response)
{
  RCLCPP_INFO(TaskCenterLogger(), "request from web step into TaskHandler::HandleCancelTask");
  const std::shared_ptr<TaskCenter> center = TaskCenterOrRefuse(response);
  if (!center) {
    return true;
  }
  std::lock_guard<TaskCenterMutex> lock(center->mutex_);
  TaskInterface * const current = center->current_task_;
  if (current == nullptr || !current->IsAlive() || current->CancelHasNothingToAdd()) {
    if (current != nullptr) {
      // The request is taken back all the same: a grant it still keeps goes with it.
      center->WithdrawGrantUnlock(*current);
    }
    if (center->NewWorkComesNextUnlock()) {
      // What becomes current next is on its way: the cancel takes it there.
      center->order_->CarryCancel(request->place);
      RCLCPP_INFO(center->get_logger(), "%s: the cancel takes it", kOnItsWay);
    }
    RCLCPP_INFO(center->get_logger(), "%s", kDisableAssert);
    Reply(response, kDoTaskSuccess, kReplySuccess);
    return true;
  }
  RCLCPP_INFO(center->get_logger(), "cancel task after get current task");
  if (!current->DoCancel()) {
    Reply(response, kDoTaskFailed, "fail!");
    return true;
  }
  RCLCPP_INFO(center->get_logger(), "cancel task after cancel action");
  center->WithdrawGrantUnlock(*current);
  // While cancelling it stays current; the scheduler removes it when the cancel completes.
  if (current->GetTaskStatus() != TaskStatus::TASK_CANCELING) {
    // By pointer: a queued task that happens to share the id must survive.
    center->RemoveTaskUnlock(current, true);
    center->current_task_ = nullptr;
  }
  RCLCPP_INFO(center->get_logger(), "cancel task after remove task");
  Reply(response, kDoTaskSuccess, kReplySuccess);
  return true;
}

bool TaskHandler::HandlePauseTask(const RequestPtr & request, const ResponsePtr & response)
{
  RCLCPP_INFO(TaskCenterLogger(), "request from web step into TaskHandler::HandlePauseTask");
  const std::shared_ptr<TaskCenter> center = TaskCenterOrRefuse(response);
  if (!center) {
    return true;
  }
  std::lock_guard<TaskCenterMutex> lock(center->mutex_);
  PauseOrRecover(*center, true, *request, response);
  return true;
}

bool TaskHandler::HandleRecoverTask(const RequestPtr & request, const ResponsePtr & response)
{
  RCLCPP_INFO(TaskCenterLogger(), "request from web step into TaskHandler::HandleRecoverTask");
  const std::shared_ptr<TaskCenter> center = TaskCenterOrRefuse(response);
  if (!center) {
    return true;
  }
  std::lock_guard<TaskCenterMutex> lock(center->mutex_);
  PauseOrRecover(*center, false, *request, response);
  return true;
}

bool TaskHandler::HandlePauseSingle(const RequestPtr & request, const ResponsePtr & response)
{
  RCLCPP_INFO(TaskCenterLogger(), "Req into HandlePauseSingle");
  const std::shared_ptr<TaskCenter> center = TaskCenterOrRefuse(response);
  if (!center) {
    return true;
  }
  std::lock_guard<TaskCenterMutex> lock(center->mutex_);
  TaskInterface * const current = center->current_task_;
  if (current == nullptr || !current->IsAlive()) {
    if (center->WorkComesNextUnlock()) {
      RefuseAsBusyUnlock(*center, *request, response, kOnItsWay);
      return true;
    }
    Reply(response, kDoTaskSuccess, kReplySuccess);
    return true;
  }
  if (!current->CanOperate()) {
    RCLCPP_INFO(center->get_logger(), "%s", kDisableAssert);
    Reply(response, kDoTaskFailed, std::string(kDisableAssert) + "!");
    return true;
  }
  const bool done = current->GetTaskStatus() == TaskStatus::TASK_PAUSE ?
    center->RecoverTaskUnlock(Requester::kOperator, request->place) : center->PauseTaskUnlock();
  Reply(response, done ? kDoTaskSuccess : kDoTaskFailed, done ? kReplySuccess : "fail!");
  return true;
}

bool TaskHandler::HandleCancelAllTask(const RequestPtr & request, const ResponsePtr & response)
{
  RCLCPP_INFO(TaskCenterLogger(), "Req into HandleCancelAllTask");
  const std::shared_ptr<TaskCenter> center = TaskCenterOrRefuse(response);
  if (!center) {
    return true;
  }
  std::lock_guard<TaskCenterMutex> lock(center->mutex_);
  if (center->task_center_status_ == TASK_CENTER_DOCKING) {
    RCLCPP_INFO(center->get_logger(), "TaskCenter is docking, Turn task_center status to normal");
    center->SetTaskCenterStatus(TASK_CENTER_NORMAL);
  }
  center->CancelAllTaskUnlock(request->place);
  // Accepted either way: what cannot be cancelled now (a cancel under way or refused) is
  // finished by the scheduler, and the reply says so.
  if (center->cancel_all_flag_) {
    Reply(response, kDoTaskSuccess, "TaskCenter is undergoing asynchronous operations");
  } else {
    Reply(response, kDoTaskSuccess, kReplySuccess);
  }
  return true;
}

bool TaskHandler::HandleTeleControl(const RequestPtr & request, const ResponsePtr & response)
{
  RCLCPP_INFO(TaskCenterLogger(), "request from web step into TaskHandler::HandleTeleControl");
  const std::shared_ptr<TaskCenter> center = TaskCenterOrRefuse(response);
  if (!center) {
    return true;
  }
  std::lock_guard<TaskCenterMutex> lock(center->mutex_);
  if (request->cmd == kTeleControlStart) {
    if (center->task_center_status_ == TASK_CENTER_TELECONTROL) {
      Reply(response, kDoTaskSuccess, kReplySuccess);
      return true;
    }
    if (!center->IdleUnlock() && !MappingUnlock(*center)) {
      Reply(response, kDoTaskBusy, "TaskCenter is busy");
      return true;
    }
    if (center->SetTaskCenterStatus(TASK_CENTER_TELECONTROL)) {
      Reply(response, kDoTaskSuccess, kReplySuccess);
    } else {
      Reply(response, kDoTaskFailed, "TaskCenter status is not normal");
    }
    return true;
  }
  if (request->cmd == kTeleControlStop) {
    RCLCPP_INFO(center->get_logger(), "request step into cmd telecontrol stop");
    // Only tele-control is left here: an upgrade or a docking keeps its status.
    if (center->task_center_status_ == TASK_CENTER_TELECONTROL) {
      center->SetTaskCenterStatus(TASK_CENTER_NORMAL);
    }
    if (TopicSubTeleControl::IdleCheckRunning()) {
      RCLCPP_INFO(center->get_logger(), "begin to cancel telecontrol_thread");
      TopicSubTeleControl::StopIdleCheck();
    }
    Reply(response, kDoTaskSuccess, kReplySuccess);
    return true;
  }
  Reply(response, kDoTaskCmdNotExist, "cmd not support");
  return true;
}

bool TaskHandler::HandleUpgrade(const RequestPtr & request, const ResponsePtr & response)
{
  RCLCPP_INFO(TaskCenterLogger(), "handle upgrade");
  const std::shared_ptr<TaskCenter> center = TaskCenterOrRefuse(response);
  if (!center) {
    return true;
  }
  std::lock_guard<TaskCenterMutex> lock(center->mutex_);
  // Accepted changes leave the response as it started: code 0, empty text.
  if (request->cmd == kUpgradeEnter) {
    if (!center->IdleUnlock() || !center->SetTaskCenterStatus(TASK_CENTER_UPGRADE)) {
      Reply(response, kDoTaskBusy, "TaskCenter is busy");
    }
    return true;
  }
  if (request->cmd == kUpgradeLeave) {
    if (center->task_center_status_ != TASK_CENTER_UPGRADE) {
      Reply(response, kDoTaskFailed, "TaskCenter is not in OTA status");
      return true;
    }
    center->SetTaskCenterStatus(TASK_CENTER_NORMAL);
    return true;
  }
  Reply(response, kDoTaskCmdNotExist, "cmd not support");
  return true;
}

bool TaskHandler::HandleSleep(const RequestPtr &, const ResponsePtr & response)
{
  RCLCPP_INFO(TaskCenterLogger(), "Req into HandleSleep");
  const std::shared_ptr<TaskCenter> center = TaskCenterOrRefuse(response);
  if (!center) {
    return true;
  }
  std::lock_guard<TaskCenterMutex> lock(center->mutex_);
  if (center->EntrySleep()) {
    Reply(response, kDoTaskSuccess, kReplySuccess);
  } else {
    Reply(response, kDoTaskFailed, "can not sleep");
  }
  return true;
}

bool TaskHandler::HandleWakeup(const RequestPtr &, const ResponsePtr & response)
{
  RCLCPP_INFO(TaskCenterLogger(), "Req into HandleWakeup");
  const std::shared_ptr<TaskCenter> center = TaskCenterOrRefuse(response);
  if (!center) {
    return true;
  }
  std::lock_guard<TaskCenterMutex> lock(center->mutex_);
  center->sleep_flag_ = false;
  Reply(response, kDoTaskSuccess, kReplySuccess);
  return true;
}

bool TaskHandler::HandleOutDockingStatus(const RequestPtr &, const ResponsePtr & response)
{
  RCLCPP_INFO(TaskCenterLogger(), "HandleOutDockingStatus");
  const std::shared_ptr<TaskCenter> center = TaskCenterOrRefuse(response);
  if (!center) {
    return true;
  }
  std::lock_guard<TaskCenterMutex> lock(center->mutex_);
  if (center->task_center_status_ == TASK_CENTER_DOCKING) {
    RCLCPP_INFO(center->get_logger(), "release task center docking");
    center->SetTaskCenterStatus(TASK_CENTER_NORMAL);
  }
  Reply(response, kDoTaskSuccess, kReplySuccess);
  return true;
}

bool TaskHandler::HandleMainSwitch(const RequestPtr & request, const ResponsePtr & response)
{
  SetMainSwitch main_switch;
  const uint8_t * begin = request->biz_data.data();
  if (!ParseProtobufData(begin, begin + request->biz_data.size(), main_switch)) {
    ReportError(kErrorParseBizData, "Parse request biz_data failed");
    Reply(response, kDoTaskPayloadUnreadable, kReplyPayloadUnreadable);
    return true;
  }
  main_switch_.store(main_switch.open_switch());
  Reply(response, kDoTaskSuccess, kReplySuccess);
  return true;
}

bool TaskHandler::HandleCancelPatrolClean(const RequestPtr &, const ResponsePtr & response)
{
  RCLCPP_INFO(TaskCenterLogger(),
    "request from web step into TaskHandler::HandleCancelPatrolClean");
  // It cancels nothing, so it must not claim success; 7/503 and 7/506 stop a patrol job.
  Reply(response, kDoTaskFailed, "cancel patrol clean is not supported, use cancel task");
  return true;
}

}  // namespace task_center
