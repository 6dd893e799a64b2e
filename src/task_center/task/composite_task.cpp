#include "task_center/task/composite_task.h"

#include <utility>

#include <rclcpp/rclcpp.hpp>

#include "task_center/error_report.h"

namespace task_center
{

CompositeTask::CompositeTask(
  int32_t model, int32_t cmd, int32_t priority, const int32_t & kind, std::string id)
: TaskInterface(model, cmd, priority, kind, std::move(id))
{
}

CompositeTask::~CompositeTask()
{
  sub_task_.reset();
}

bool CompositeTask::UpdateStatus()
{
  if (!sub_task_) {
    if (!IsAliveStatus(OwnStatus())) {
      // Ended (over, failed or cancelled) and not yet removed: asked again meanwhile (a pause,
      // a preemption), the task stays ended and takes up no further stage.
      return false;
    }
    // Paused between two sub-tasks: the next one starts only with the resume.
    if (OwnStatus() != TaskStatus::TASK_PAUSE) {
      SetTaskStatus(TaskStatus::TASK_NEXTSTAGE);
    }
    return true;
  }
  switch (sub_task_->GetTaskStatus()) {
    case TaskStatus::TASK_OVER:
      sub_task_.reset();
      if (cancel_owed_) {
        // The stage wound down a cancel the task took and ended on its own meanwhile: the task
        // is cancelled all the same, and no further stage starts.
        pause_owed_ = false;
        SetTaskStatus(TaskStatus::TASK_CANCEL);
        return false;
      }
      if (std::exchange(pause_owed_, false) || OwnStatus() == TaskStatus::TASK_PAUSE) {
        // The sub-task ended paused, or instead of pausing: the pause holds before the next
        // one, which starts with the resume.
        RCLCPP_INFO(TaskCenterLogger(), "subtask ended while pausing: task pauses before the next");
        PauseUnlessPaused(TaskStatus::TASK_NEXTSTAGE);
        saved_status_ = static_cast<int32_t>(TaskStatus::TASK_NEXTSTAGE);
        return true;
      }
      SetTaskStatus(TaskStatus::TASK_NEXTSTAGE);
      return true;
    case TaskStatus::TASK_ERROR:
      sub_task_.reset();
      pause_owed_ = false;
      SetTaskStatus(TaskStatus::TASK_ERROR);
      return false;
    case TaskStatus::TASK_ROBED:
      SetTaskStatus(TaskStatus::TASK_ROBED);
      return true;
    case TaskStatus::TASK_PAUSE:
      pause_owed_ = false;
      PauseUnlessPaused(static_cast<TaskStatus>(status_.load()));
      return true;
    case TaskStatus::TASK_CANCEL:
      sub_task_.reset();
      pause_owed_ = false;
      SetTaskStatus(TaskStatus::TASK_CANCEL);
      return false;
    default:
      SetTaskStatus(TaskStatus::TASK_RUNNING);
      return true;
  }
}

bool CompositeTask::DoTask()
{
  if (!UpdateStatus()) {
    ReportError(kErrorCompositeUpdateStatus, "CompositeTask::DoTask UpdateStatus failed.");
    return false;
  }
  switch (OwnStatus()) {
    case TaskStatus::TASK_NEXTSTAGE:
      if (!TakeUpStage(&CompositeTask::UpdateSubTask)) {
        ReportError(kErrorCompositeUpdateSubTask, "CompositeTask::DoTask AnalyseTaskDesc failed.");
        SetTaskStatus(TaskStatus::TASK_ERROR);
        return false;
      }
      SetTaskStatus(TaskStatus::TASK_RUNNING);
      break;
    case TaskStatus::TASK_ROBED:
      if (!TakeUpStage(&CompositeTask::DoRobedRecover)) {
        ReportError(kErrorCompositeRobedRecover, "CompositeTask::DoRobedRecover failed.");
        // A kept sub-task would keep the failed composite alive and retried every cycle.
        sub_task_.reset();
        SetTaskStatus(TaskStatus::TASK_ERROR);
        return false;
      }
      SetTaskStatus(TaskStatus::TASK_RUNNING);
      break;
    case TaskStatus::TASK_PAUSE:
      // Paused between two sub-tasks (see UpdateStatus): nothing runs until the resume.
      if (!sub_task_) {
        return true;
      }
      break;
    default:
      break;
  }
  if (sub_task_) {
    // Only the sub-task's status counts, at the next UpdateStatus.
    sub_task_->DoTask();
  } else {
    SetTaskStatus(TaskStatus::TASK_OVER);
  }
  return true;
}

bool CompositeTask::TakeUpStage(bool (CompositeTask::*make)())
{
  // Kept over the call, so that a sub-task made meanwhile cannot take this one's memory.
  const std::shared_ptr<TaskInterface> left = sub_task_;
  const bool made = (this->*make)();
  if (sub_task_ && sub_task_ != left) {
    ++stages_taken_up_;
  }
  return made;
}

bool CompositeTask::DoCancel()
{
  RCLCPP_INFO(TaskCenterLogger(), "CompositeTask::DoCancel");
  if (!UpdateStatus()) {
    // Ended: one already cancelled (by a lost lease, say) has nothing to add; another end stays.
    return OwnStatus() == TaskStatus::TASK_CANCEL;
  }
  if (!sub_task_) {
    pause_owed_ = false;
    SetTaskStatus(TaskStatus::TASK_CANCEL);
    return true;
  }
  if (sub_task_->EndUnderWay() && sub_task_->CancelHasNothingToAdd()) {
    // The sub-task is ending on its own and keeps its end; the task takes the cancel and ends
    // cancelled once the sub-task has ended. A sub-task that is a job takes the cancel itself
    // below, so that it starts no further stage of its own.
    RCLCPP_INFO(TaskCenterLogger(), "Current subtask is ending, task is cancelled after it");
    pause_owed_ = false;
    cancel_owed_ = true;
    return true;
  }
  if (!sub_task_->DoCancel()) {
    ReportSubTaskRefused("cancel");
    return false;
  }
  // Cancelled, the sub-task ends: it owes no pause any more.
  pause_owed_ = false;
  // The cancel may take in an end that came before it: a stage that failed fails the task, any
  // other end of the stage cancels the rest of the task.
  const TaskStatus stage = sub_task_->GetTaskStatus();
  if (stage == TaskStatus::TASK_CANCEL || stage == TaskStatus::TASK_OVER ||
    stage == TaskStatus::TASK_ERROR)
  {
    sub_task_.reset();
    SetTaskStatus(
      stage == TaskStatus::TASK_ERROR ? TaskStatus::TASK_ERROR : TaskStatus::TASK_CANCEL);
    return true;
  }
  RCLCPP_INFO(TaskCenterLogger(), "Current task is begining cancelled");
  cancel_owed_ = true;
  return true;
}

bool CompositeTask::DoRecover()
{
  RCLCPP_INFO(TaskCenterLogger(), "CompositeTask::DoRecover");
  if (!UpdateStatus()) {
    return false;
  }
  if (OwnStatus() != TaskStatus::TASK_PAUSE) {
    return true;
  }
  // Without a sub-task the composite paused between two of them: its next one starts as it
  // resumes.
  if (sub_task_) {
    if (!sub_task_->DoRecover()) {
      ReportSubTaskRefused("recover");
      return false;
    }
    if (sub_task_->GetTaskStatus() == TaskStatus::TASK_CANCELING) {
      RCLCPP_INFO(TaskCenterLogger(), "Current subtask is begining recovered");
      return true;
    }
  }
  pause_owed_ = false;
  SetTaskStatus(saved_status_ < 0 ? TaskStatus::TASK_NEXTSTAGE :
    static_cast<TaskStatus>(saved_status_));
  saved_status_ = -1;
  return true;
}

bool CompositeTask::DoPreempt()
{
  RCLCPP_DEBUG(TaskCenterLogger(), "CompositeTask::DoPreempt");
  if (!UpdateStatus()) {
    return false;
  }
  if (!sub_task_) {
    if (OwnStatus() == TaskStatus::TASK_NEXTSTAGE && HasNextStage()) {
      // Nothing runs between two sub-tasks: the next one is made once the task is current again.
      RCLCPP_INFO(TaskCenterLogger(), "Composite task preempted between two subtasks");
      StartsWaiting();
      return true;
    }
    RCLCPP_INFO(TaskCenterLogger(),
      "Composite task currently has no subtask,preemption failed, waiting for subtask update");
    return false;
  }
  if (!sub_task_->CanOperate()) {
    ReportError(kErrorSubTaskOperationFailed, "Subtask can not assert");
    return false;
  }
  if (!sub_task_->DoPreempt()) {
    RCLCPP_DEBUG(TaskCenterLogger(), "Current subtask preempt return fail.");
    return false;
  }
  pause_owed_ = false;
  // The own status follows at the next UpdateStatus.
  if (sub_task_->GetTaskStatus() == TaskStatus::TASK_ROBED) {
    RCLCPP_INFO(TaskCenterLogger(), "CompositeTask robed success");
  } else {
    RCLCPP_INFO(TaskCenterLogger(), "Current subtask is beging preempted");
  }
  StartsWaiting();
  return true;
}

bool CompositeTask::DoPause()
{
  RCLCPP_INFO(TaskCenterLogger(), "CompositeTask::DoPause");
  if (!UpdateStatus()) {
    return false;
  }
  if (sub_task_) {
    if (!sub_task_->DoPause()) {
      ReportSubTaskRefused("pause");
      return false;
    }
    if (sub_task_->GetTaskStatus() != TaskStatus::TASK_PAUSE) {
      // Owed until the sub-task pauses; should it end instead, UpdateStatus pauses the composite.
      pause_owed_ = true;
      RCLCPP_INFO(TaskCenterLogger(), "Current subtask is begining paused");
      return true;
    }
  }
  PauseUnlessPaused(static_cast<TaskStatus>(status_.load()));
  return true;
}

void CompositeTask::PauseUnlessPaused(TaskStatus resume_to)
{
  if (OwnStatus() == TaskStatus::TASK_PAUSE) {
    return;
  }
  saved_status_ = static_cast<int32_t>(resume_to);
  SetTaskStatus(TaskStatus::TASK_PAUSE);
  StartsWaiting();
}

bool CompositeTask::BeforeRemove()
{
  RCLCPP_INFO(TaskCenterLogger(), "CompositeTask::BeforeRemove");
  if (sub_task_) {
    sub_task_->BeforeRemove();
  }
  return true;
}

void CompositeTask::RunCheckers()
{
  if (sub_task_) {
    sub_task_->RunCheckers();
  }
}

void CompositeTask::StepWhilePaused()
{
  if (sub_task_) {
    sub_task_->StepWhilePaused();
  }
}

bool CompositeTask::IsAlive()
{
  if (sub_task_ && sub_task_->IsAlive()) {
    return true;
  }
  return IsAliveStatus(OwnStatus());
}

bool CompositeTask::IsRunning()
{
  return sub_task_ ? sub_task_->IsRunning() : OwnStatus() == TaskStatus::TASK_RUNNING;
}

bool CompositeTask::CanOperate()
{
  return sub_task_ ? sub_task_->CanOperate() : OwnStatus() != TaskStatus::TASK_CANCELING;
}

bool CompositeTask::CancelUnderWay()
{
  // A cancel the task took counts until the task ends, whatever its sub-task does meanwhile.
  return cancel_owed_ ||
         (sub_task_ ? sub_task_->CancelUnderWay() : OwnStatus() == TaskStatus::TASK_CANCELING);
}

bool CompositeTask::EndUnderWay() const
{
  // A stage that has ended is not taken in until the task's next step: until then the task
  // starts nothing new for it either.
  return !cancel_owed_ && sub_task_ && (sub_task_->EndUnderWay() || !sub_task_->IsAlive());
}

int32_t CompositeTask::GetPriority()
{
  if (sub_task_) {
    return sub_task_->GetPriority();
  }
  return OwnStatus() == TaskStatus::TASK_PAUSE ? kPausedTaskPriority : priority_;
}

TaskStatus CompositeTask::GetTaskStatus()
{
  if (!sub_task_) {
    return OwnStatus();
  }
  // Read once: the sub-task's status may change on another thread between two reads.
  const TaskStatus status = sub_task_->GetTaskStatus();
  return status == TaskStatus::TASK_OVER ? TaskStatus::TASK_NEXTSTAGE : status;
}

bool CompositeTask::DoRobedRecover()
{
  return true;
}

void CompositeTask::ReportSubTaskRefused(const char * operation)
{
  errornum_ = kTaskErrorOperationFailed;
  errormsg_ = sub_task_->errormsg_;
  ReportError(kErrorSubTaskOperationFailed, "Failed to %s subtask, error : %s", operation,
    errormsg_.c_str());
}

}  // namespace task_center
