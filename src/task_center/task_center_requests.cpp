// The task-center side of the cancel-all and sleep requests of "do_task".
#include <algorithm>

#include "robot/task_center.pb.h"
#include "task_center/neighbour_links.h"
#include "task_center/task/task_interface.h"
#include "task_center/task_center.h"

namespace task_center
{

namespace
{

// Cancels and deletes every queued task, top first.
void CancelQueuedTasksUnlock(TaskCenter & center)
{
  while (!center.task_queue_.empty()) {
    TaskInterface * const top = center.task_queue_.front();
    top->SetTaskStatus(TaskStatus::TASK_CANCEL);
    center.RemoveTaskUnlock(top, true);
  }
}

}  // namespace

void TaskCenter::CancelAllTaskUnlock()
{
  // A pending cancel-all goes on in the scheduler.
  if (cancel_all_flag_) {
    return;
  }
  TaskInterface * const current = current_task_;
  if (current != nullptr) {
    if (!current->DoCancel()) {
      cancel_all_flag_ = true;
      return;
    }
    if (current->GetTaskStatus() != TaskStatus::TASK_CANCEL) {
      RCLCPP_WARN(get_logger(), "current task may be execute cancel action, remove other task");
      // The current task winds down in the queue; everything else goes now.
      RemoveTaskUnlock(current, false);
      CancelQueuedTasksUnlock(*this);
      task_queue_.push_back(current);
      std::push_heap(task_queue_.begin(), task_queue_.end(), TaskPriorityCompare());
      cancel_all_flag_ = true;
      return;
    }
    RemoveTaskUnlock(current, true);
    current_task_ = nullptr;
  }
  CancelQueuedTasksUnlock(*this);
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
