#ifndef TASK_CENTER_TASK_COMPOSITE_TASK_H
#define TASK_CENTER_TASK_COMPOSITE_TASK_H

#include <cstdint>
#include <memory>
#include <string>

#include "task_center/task/task_interface.h"

namespace task_center
{

constexpr int kErrorSubTaskOperationFailed = 100500004;
constexpr int kErrorCompositeUpdateStatus = 100500076;
constexpr int kErrorCompositeUpdateSubTask = 100500077;
constexpr int kErrorCompositeRobedRecover = 100500078;
// Short task error code: a sub-task refused an operation.
constexpr int32_t kTaskErrorOperationFailed = 10004;

// A queue entry that works through a chain of sub-tasks, one at a time. Towards the scheduler it
// looks like its current sub-task; between two sub-tasks UpdateSubTask decides what comes next.
class CompositeTask : public TaskInterface
{
public:
  CompositeTask(int32_t model, int32_t cmd, int32_t priority, const int32_t & kind, std::string id);
  ~CompositeTask() override;

  void RunCheckers() override;
  void StepWhilePaused() override;
  bool DoTask() override;
  bool DoCancel() override;
  bool DoRecover() override;
  bool DoPreempt() override;
  bool BeforeRemove() override;
  bool DoPause() override;
  bool IsAlive() override;
  bool IsRunning() override;
  bool CanOperate() override;
  bool CancelUnderWay() override;
  // The stage's own end is the job's, unless the job took a cancel meanwhile (it then ends
  // cancelled); so is a stage that has ended and is not yet taken in.
  bool EndUnderWay() const override;
  // Only a cancel already taken: one landing while the stage ends on its own is taken by the
  // job, which then ends cancelled and starts no further stage.
  bool CancelHasNothingToAdd() override {return CancelUnderWay();}
  int32_t GetPriority() override;
  // The sub-task's status, a finished sub-task reading as TASK_NEXTSTAGE; else the own status.
  TaskStatus GetTaskStatus() override;
  void FillFsmStatus(velkaron_protocol::msg::TaskCenterFsmStatus & status) override = 0;

  // Runs when the composite continues after a preemption; the kept sub-task resumes by itself.
  virtual bool DoRobedRecover();
  // Stores the next sub-task in `sub_task_`, or leaves it empty to end the chain; false when the
  // next sub-task cannot be made.
  virtual bool UpdateSubTask() = 0;
  // Whether UpdateSubTask has a further sub-task to make. Between two sub-tasks the task yields to
  // waiting work only when it has one; one with nothing left ends as it is, without yielding.
  // A question: it takes no hold and logs nothing (a job waiting in the queue holds nothing).
  virtual bool HasNextStage() const {return false;}
  // Called as the task starts to wait: paused, or yielded to other work. What it holds only
  // while it runs can go here; the stage taken up again takes it anew.
  virtual void StartsWaiting() {}

  // Mirrors the sub-task's status into the own status and drops a sub-task that has ended;
  // false when the task has ended with an error or a cancel, or has ended at all and is asked
  // again before its removal (it stays ended).
  bool UpdateStatus();

  // How many sub-tasks this task has taken up so far. A count, not the sub-task's address: a
  // finished sub-task's memory may well hold the next one.
  uint64_t StagesTakenUp() const override {return stages_taken_up_;}

  std::shared_ptr<TaskInterface> sub_task_;

private:
  // Runs `make` (UpdateSubTask, DoRobedRecover), counting the sub-task it leaves in `sub_task_`
  // when that is a new one.
  bool TakeUpStage(bool (CompositeTask::*make)());
  // Copies a refusing sub-task's error into this task and reports it.
  void ReportSubTaskRefused(const char * operation);
  // Pauses the composite itself, to go back to `resume_to` when resumed; a paused one keeps
  // the status it goes back to.
  void PauseUnlessPaused(TaskStatus resume_to);

  // A pause the sub-task accepted and has not yet delivered (it winds down first).
  bool pause_owed_ = false;
  // A cancel the composite has taken and still owes while its sub-task winds down: however the
  // sub-task ends, the task ends cancelled (or failed).
  bool cancel_owed_ = false;
  uint64_t stages_taken_up_ = 0;
};

}  // namespace task_center

#endif  // TASK_CENTER_TASK_COMPOSITE_TASK_H
