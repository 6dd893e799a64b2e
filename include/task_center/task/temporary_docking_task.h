#ifndef TASK_CENTER_TASK_TEMPORARY_DOCKING_TASK_H
#define TASK_CENTER_TASK_TEMPORARY_DOCKING_TASK_H

#include <atomic>
#include <cstdint>
#include <memory>

#include "cloud/temporary_docking_point.h"
#include "task_center/task/composite_task.h"
#include "task_center/task/move_task.h"

namespace task_center
{

constexpr int kErrorDockingUnexpectedStatus = 100500118;
constexpr int kErrorDockingNavigation = 100500123;
constexpr int kErrorDockingNoPoint = 100500128;
constexpr int kErrorDockingQuaternion = 100500129;
constexpr int32_t kEventDockingDriveStarted = 10049;
constexpr int32_t kEventDockingReset = 10053;
constexpr int32_t kEventDockingAborted = 10010;
// Model and command of a docking run and of a rest at the waiting point.
constexpr int32_t kDockingModel = 2;
constexpr int32_t kDockingCmd = 105;

// Drives to the temporary docking point of its handle. Docking: on arrival the task center
// enters its docking status and the task ends. Resting (enable_docking false): the task stays
// running at the point until it is cancelled or preempted.
class TemporaryDockingTask : public MoveTask
{
public:
  enum DockStep : int32_t { kPrepare = 0, kDrive = 1, kArrived = 2 };

  TemporaryDockingTask(
    std::unique_ptr<temporary_docking_point::TdpHandle> handle, bool enable_docking);
  // Cuts the planner off, then gives the docking point back.
  ~TemporaryDockingTask() override;

  bool DoTask() override;
  bool DoCancel() override;
  bool DoRecover() override;
  bool DoPreempt() override;
  bool DoPause() override;
  void FillFsmStatus(velkaron_protocol::msg::TaskCenterFsmStatus & status) override;
  // Applied on the scheduler thread, at the start of DoTask.
  void ResultCallback(const WrappedResult & result) override;
  // A refused goal ends the run in error.
  void ResposeCallback(GoalHandle::SharedPtr goal_handle) override;

  int32_t DockStep() const {return dock_step_.load();}

  std::unique_ptr<temporary_docking_point::TdpHandle> tdp_handle_;
  const bool enable_docking_;

private:
  // Step 0: the goal at the docking point; false on failure (status TASK_ERROR).
  bool PrepareGoal();
  bool FailPrepare();

  // Atomic: the FSM status and tests read it from other threads.
  std::atomic<int32_t> dock_step_{kPrepare};
  std::atomic<int32_t> next_dock_step_{kPrepare};
};

// Holds the docking point's handle and gets the robot there: the docking task on the point's
// map. A point on another map needs an elevator ride first.
class TemporaryDockingCompositeTask : public CompositeTask
{
public:
  // Without a handle one is made, whose release callback cancels this composite.
  TemporaryDockingCompositeTask(
    int32_t model, int32_t cmd, std::unique_ptr<temporary_docking_point::TdpHandle> handle,
    bool enable_docking);
  ~TemporaryDockingCompositeTask() override;

  void FillFsmStatus(velkaron_protocol::msg::TaskCenterFsmStatus & status) override;
  bool UpdateSubTask() override;
  // The docking run still to start (after a ride to its floor) keeps the point's handle.
  bool HasNextStage() const override {return tdp_handle_ != nullptr;}

  std::unique_ptr<temporary_docking_point::TdpHandle> tdp_handle_;
  const bool enable_docking_;
};

}  // namespace task_center

#endif  // TASK_CENTER_TASK_TEMPORARY_DOCKING_TASK_H
