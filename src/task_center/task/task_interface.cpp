/*
 * Common ground for the tasks: it runs their periodic checkers, answers questions about their
 * status and announces status changes. SetTaskStatus stores a new status and then has the task
 * center publish it, while the query methods read it back through GetTaskStatus.
 */
#include "task_center/task/task_interface.h"

#include <chrono>
#include <utility>

#include <rclcpp/rclcpp.hpp>

#include "robot/task_center.pb.h"
#include "task_center/error_report.h"
#include "task_center/map_id_holder.h"
#include "task_center/task_center.h"

namespace task_center
{

int32_t JobTypeSubStatus(int32_t task_type)
{
  switch (task_type) {
    case TASK_TYPE_CRON:
      return FSM_SUB_STATUS_CRON;
    case TASK_TYPE_TEMP:
      return FSM_SUB_STATUS_TEMP;
    case TASK_TYPE_CRUISE:
      return FSM_SUB_STATUS_CRUISE;
    default:
      return FSM_SUB_STATUS_IGNORE;
  }
}

// A task being cancelled still counts as alive; only over, error and cancel are ends.
bool IsAliveStatus(TaskStatus status)
{
  return status != TaskStatus::TASK_OVER && status != TaskStatus::TASK_ERROR &&
         status != TaskStatus::TASK_CANCEL;
}

TaskInterface::TaskInterface(
  int32_t model, int32_t cmd, int32_t priority, int32_t task_kind, std::string id)
: priority_(priority),
  model_(model),
  cmd_(cmd),
  task_id_(std::move(id)),
  task_kind_(task_kind)
{
}

void TaskInterface::RunCheckers()
{
  // By index: a check may change the list, and the copy keeps its checker alive meanwhile.
  for (size_t i = 0; i < checkers_.size(); ++i) {
    const std::shared_ptr<TaskChecker> checker = checkers_[i];
    if (!checker) {
      continue;
    }
    const int64_t now_ns = checker->NowNs();
    const int64_t last_run_ns = checker->last_run_ns_.load();
    if (now_ns < last_run_ns) {
      // The clock went back: the period starts again from now, neither stalled nor fired.
      checker->last_run_ns_.store(now_ns);
      continue;
    }
    if (!TaskChecker::IsDue(now_ns, last_run_ns, checker->period_ms_)) {
      continue;
    }
    // Stamped before the check runs, so the period counts from start to start and a MakeDue made
    // inside Check is not overwritten.
    checker->last_run_ns_.store(now_ns);
    checker->Check();
  }
}

bool TaskInterface::IsAlive()
{
  return IsAliveStatus(GetTaskStatus());
}

bool TaskInterface::IsRunning()
{
  return GetTaskStatus() == TaskStatus::TASK_RUNNING;
}

bool TaskInterface::CanOperate()
{
  return GetTaskStatus() != TaskStatus::TASK_CANCELING;
}

bool TaskInterface::CancelUnderWay()
{
  return GetTaskStatus() == TaskStatus::TASK_CANCELING;
}

// A paused task gives up its own priority for the shared paused one and has it back as soon as it
// leaves the pause.
int32_t TaskInterface::GetPriority()
{
  return GetTaskStatus() == TaskStatus::TASK_PAUSE ? kPausedTaskPriority : priority_;
}

TaskStatus TaskInterface::GetTaskStatus()
{
  return OwnStatus();
}

// The number and text stay on the task as well as being reported; the text is moved first, so the
// report reads the member.
void TaskInterface::RefuseRequest(std::string text)
{
  errornum_ = 10003;
  errormsg_ = std::move(text);
  ReportError(kErrorIllegalModelOrCmd, "%s", errormsg_.c_str());
}

bool TaskInterface::FillTaskAndMapId(velkaron_protocol::msg::TaskAndMapId & ids)
{
  ids.map_id = ReportedMapId();
  ids.task_id = task_id_;
  return true;
}

void TaskInterface::SetTaskStatus(TaskStatus status)
{
  const int32_t old_status = status_.load();
  const int32_t new_status = static_cast<int32_t>(status);
  // Setting the same status again is silent, so repeated calls do not publish anything.
  if (old_status == new_status) {
    return;
  }
  RCLCPP_INFO(TaskCenterLogger(),
    "%s Change task status, old status : %d, new status : %d  [task_analyze]",
    task_id_.c_str(), old_status, new_status);
  // The status is stored before publishing, so a reader called from PublishFsmStatus finds the new
  // value. Without a task center the change is kept but not announced.
  status_.exchange(new_status);
  const std::shared_ptr<TaskCenter> center = TaskCenterInstance();
  if (center) {
    center->PublishFsmStatus(false);
  }
}

}  // namespace task_center
