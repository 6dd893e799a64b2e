/*
 * Supplies a callback that cancels a task under the task center's lock, and a docking rest that is
 * null when no point is found or its construction leaves an error.
 */
#include "task_center/task/composite_steps.h"

#include <mutex>
#include <utility>

#include "cloud/temporary_docking_point.h"
#include "task_center/error_report.h"
#include "task_center/task/temporary_docking_task.h"
#include "task_center/task_center.h"

namespace task_center
{

// The callback keeps the bare pointer, so the task must outlive it.
std::function<bool()> CancelOnLeaseLoss(TaskInterface * task)
{
  // A task cancelled for its lost lease is taken back like any cancelled request: a grant it
  // keeps for the bumper's release goes with it.
  const auto cancel = [task](TaskCenter * center) {
      if (!task->DoCancel()) {
        return false;
      }
      if (center != nullptr) {
        center->WithdrawGrantUnlock(*task);
      }
      return true;
    };
  return [task, cancel] {
           const std::shared_ptr<TaskCenter> center = TaskCenterInstance();
           // Without a center there is no lock to take and no grant to withdraw; a thread already
           // holding the mutex goes on under its own hold.
           if (!center || center->mutex_.HeldByThisThread()) {
             return cancel(center.get());
           }
           // Declared after the shared pointer, the lock is released first, while the center still
           // exists.
           std::lock_guard<TaskCenterMutex> lock(center->mutex_);
           return cancel(center.get());
         };
}

std::shared_ptr<TaskInterface> MakeWaitPointRest()
{
  auto handle = std::make_unique<temporary_docking_point::TdpHandle>([] {return true;});
  if (handle->Get().tdp_id.empty()) {
    ReportError(kErrorDockingNoPoint, "find docking point failed.");
    return nullptr;
  }
  auto rest = std::make_shared<TemporaryDockingCompositeTask>(
    kDockingModel, kDockingCmd, std::move(handle), false);
  // A constructor returns no result, so failure is read from the error number.
  if (rest->errornum_ != 0) {
    return nullptr;
  }
  return rest;
}

}  // namespace task_center
