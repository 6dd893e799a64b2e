// The task-center side of the cancel-all and sleep requests of "do_task".
#include "robot/task_center.pb.h"
#include "task_center/neighbour_links.h"
#include "task_center/task/task_interface.h"
#include "task_center/task_center.h"

namespace task_center
{

void TaskCenter::CancelTakenQueuedTasksUnlock()
{
  // Top first, as the queue hands them out; looked for again after each removal, which rebuilds
  // the queue.
  while (true) {
    TaskInterface * top = nullptr;
    for (TaskInterface * const task : task_queue_) {
      if (task != current_task_ && order_->TakenByACancelAll(task->asked_at_) &&
        (top == nullptr || TaskPriorityCompare()(top, task)))
      {
        top = task;
      }
    }
    if (top == nullptr) {
      return;
    }
    CancelQueuedTaskUnlock(top);
  }
}

void TaskCenter::CancelQueuedTaskUnlock(TaskInterface * task)
{
  WithdrawGrantUnlock(*task);
  task->SetTaskStatus(TaskStatus::TASK_CANCEL);
  RemoveTaskUnlock(task, true);
}

void TaskCenter::CancelAllTaskUnlock(common_util::TimeOrder asked)
{
  // It takes what was asked before it, queued or still on its way (a request waiting for its
  // lease finds it taken once the lease has come).
  order_->CancelAll(asked);
  // A pending cancel-all goes on in the scheduler, now taking what came before this one as well.
  bool pending = cancel_all_flag_;
  TaskInterface * const current = current_task_;
  if (current != nullptr) {
    // Taken now, or by the scheduler once its own or a pending cancel-all's cancel completes:
    // either way its request is gone, and its grant with it before any release can spend it.
    WithdrawGrantUnlock(*current);
  }
  if (!pending && current != nullptr) {
    // A task the cancel has nothing to add to is left to the scheduler, which removes it once it
    // has ended.
    if (current->CancelHasNothingToAdd() || !current->DoCancel()) {
      pending = true;
    } else if (current->GetTaskStatus() != TaskStatus::TASK_CANCEL) {
      RCLCPP_WARN(get_logger(), "current task may be execute cancel action, remove other task");
      pending = true;
    } else {
      RemoveTaskUnlock(current, true);
      current_task_ = nullptr;
    }
  }
  // Every queued request goes now, so none of them can start while the current task refuses or
  // winds down its cancel: that task is all the scheduler has left to finish.
  CancelTakenQueuedTasksUnlock();
  if (pending) {
    cancel_all_flag_ = true;
    return;
  }
  ClearWaitingWastes();
}

bool TaskCenter::EntrySleep()
{
  const FsmStatus fsm = GetFsmStatus();
  const bool resting = fsm.status == FSM_DOCKING &&
    (fsm.sub_status == FSM_SUB_STATUS_DOCKING_STOP || fsm.sub_status == FSM_SUB_REST_IN_WAIT_POINT);
  if (fsm.status == FSM_IDLE || resting) {
    sleep_flag_ = true;
    return true;
  }
  RCLCPP_INFO(get_logger(), "current fsm can not sleep");
  return false;
}

}  // namespace task_center
