#ifndef TASK_CENTER_TASK_GOAL_TASK_IMPL_H
#define TASK_CENTER_TASK_GOAL_TASK_IMPL_H

// The definitions of GoalTask: included by the one source that instantiates the base for its
// action (move_task.cpp, arm_grasp_task.cpp).

#include <string>
#include <utility>

#include <rclcpp/rclcpp.hpp>

#include "common_util/async_action.h"
#include "task_center/error_report.h"
#include "task_center/task/goal_task.h"
#include "task_center/task_center.h"

namespace task_center
{

template <typename ActionT>
GoalTask<ActionT>::GoalTask(
  int32_t model, int32_t cmd, int32_t priority, const int32_t & kind, std::string id,
  GoalPolicy policy)
: SingleTask(model, cmd, priority, kind, std::move(id)),
  policy_(policy),
  link_(std::make_shared<Link>())
{
  link_->task = this;
}

template <typename ActionT>
GoalTask<ActionT>::~GoalTask()
{
  link_->Detach();
  if (GetGoalHandle()) {
    RCLCPP_INFO(TaskCenterLogger(), "%s", policy_.gone_line);
    // A failed cancel is logged by the cancel itself; the keeper takes the goal over below. The
    // leaf has gone: the client is the one the goal was sent with. A goal asked before (by the
    // task or the process) is asked again as every later ask is: without waiting.
    CancelWith(link_->ClientInUse(), true);
    ClearGoalHandle();
  }
  link_->LetGoOfRunningGoal();
}

template <typename ActionT>
void GoalTask<ActionT>::SetAnswerClock(std::shared_ptr<const common_util::SteadyClock> clock)
{
  answer_clock_ = clock ? std::move(clock) : common_util::SystemSteadyClock();
}

template <typename ActionT>
void GoalTask<ActionT>::BoundResultWait(std::chrono::steady_clock::duration limit)
{
  result_limit_ = limit;
  link_->BoundStop(limit);  // a goal being stopped is waited for as long as its result
}

template <typename ActionT>
bool GoalTask<ActionT>::SendGoal(const typename ActionT::Goal & goal, int32_t timeout_ms)
{
  const std::shared_ptr<Client> client = GoalClient();
  // Answers to the goal sent before no longer count; the result is awaited from now on.
  link_->ExpectNewGoal(answer_clock_);
  const typename Client::SendGoalOptions options = QueuedGoalOptions(link_, client,
      [id = task_id_](const WrappedResult & result) {
        RCLCPP_INFO(TaskCenterLogger(), "%s result %d of an earlier goal, ignored", id.c_str(),
        static_cast<int>(result.code));
      });
  return link_->SendGoal(TaskCenterInstance(), client, goal, options, timeout_ms,
           *answer_clock_);
}

template <typename ActionT>
bool GoalTask<ActionT>::CancelGoal(bool drop_result)
{
  const std::shared_ptr<Client> sent_with = link_->ClientInUse();
  return CancelWith(sent_with ? sent_with : GoalClient(), drop_result);
}

template <typename ActionT>
bool GoalTask<ActionT>::CancelWith(const std::shared_ptr<Client> & client, bool drop_result)
{
  // A refused cancel gives the result back to the link: the goal is still running.
  return link_->CancelGoal(TaskCenterInstance(), client, drop_result,
           policy_.cancel_timeout_ms, *answer_clock_, task_id_,
           QueuedResultCallback<ActionT>(link_,
             [id = task_id_](const WrappedResult & result) {
               RCLCPP_INFO(TaskCenterLogger(), "%s result %d of an earlier goal, ignored",
               id.c_str(), static_cast<int>(result.code));
             }));
}

template <typename ActionT>
bool GoalTask<ActionT>::StopWhatRuns()
{
  const bool started_work_stopped = StopStartedWork();
  if (!link_->StillRunning(answer_clock_->Now())) {
    return started_work_stopped;
  }
  if (!link_->CancelDue(answer_clock_->Now())) {
    return false;
  }
  // A preempted task that keeps its result takes in the canceled result at a later step; a
  // cancel asked since the preemption makes the stop the task's end.
  const bool resumes = release_.ForPreemption() && policy_.keep_result_on_preemption;
  const bool keep_result = resumes || policy_.keep_success_on_cancel;
  if (!CancelGoal(!keep_result)) {
    return false;
  }
  if (!resumes) {
    ClearGoalHandle();
  }
  // A cancel taken stops the goal; it has stopped once its end has come.
  return started_work_stopped && !link_->StillRunning(answer_clock_->Now());
}

template <typename ActionT>
bool GoalTask<ActionT>::LetGo(TaskStatus then)
{
  return release_.LetGo(then, task_id_, [this] {return StopWhatRuns();},
           [this](TaskStatus status) {FinishStop(status, false);});
}

template <typename ActionT>
bool GoalTask<ActionT>::KeepStopping()
{
  if (!release_.Pending()) {
    return true;
  }
  // The step that ends the stop does nothing else: a preempted task takes in its goal's result
  // once it runs again.
  release_.KeepStopping([this] {return StopWhatRuns();},
    [this](TaskStatus then) {FinishStop(then, true);});
  return false;
}

template <typename ActionT>
void GoalTask<ActionT>::FinishStop(TaskStatus then, bool waited)
{
  if (waited) {
    RCLCPP_INFO(TaskCenterLogger(), "%s has stopped its goal, status %d", task_id_.c_str(),
      static_cast<int>(then));
  }
  // An ended task keeps its end: neither a late cancel nor a preemption rewrites it. A stop
  // that went on over steps is the task's own winding down, whose end it takes whatever its
  // leaf says of its life meanwhile, unless its goal's answers count as they came.
  if ((!waited || policy_.answers_count_at_stop) && !IsAlive()) {
    return;
  }
  const bool resumes = release_.BeganFor() == TaskStatus::TASK_ROBED && IsAliveStatus(then) &&
    policy_.keep_result_on_preemption;
  if (resumes || (!waited && !policy_.answers_count_at_stop)) {
    TakeStatus(then);  // a resumed task takes in the stopped goal's result itself
    return;
  }
  const Answers taken = link_->Take();
  if (policy_.answers_count_at_stop && !link_->CancelAsked()) {
    // The goal had ended before anyone stopped it: its answers count as they came.
    TakeIn(taken);
    if (!IsAlive()) {
      return;
    }
  } else if (policy_.keep_success_on_cancel) {
    // A goal that succeeded before its cancel took effect keeps its success; anything else the
    // stopped goal answered no longer counts.
    for (const auto & result : taken.results) {
      if (result.code == rclcpp_action::ResultCode::SUCCEEDED) {
        TakeResult(result);
        return;
      }
    }
  }
  TakeStatus(then);
}

template <typename ActionT>
void GoalTask<ActionT>::SetTaskStatus(TaskStatus status)
{
  // The one way to an end: never while a goal the task sent may still drive the robot.
  release_.SetStatus(status, task_id_, [this] {return StopWhatRuns();},
    [this](TaskStatus now) {
      SingleTask::SetTaskStatus(now);
      // A paused task's goal is held with the robot: its time does not count.
      own_counting_ = now != TaskStatus::TASK_PAUSE;
      CountRunningTime(own_counting_ && owner_counting_);
    });
}

template <typename ActionT>
void GoalTask<ActionT>::TakeStatus(TaskStatus status)
{
  release_.TakeStatus(status, [this](TaskStatus now) {SetTaskStatus(now);});
}

template <typename ActionT>
void GoalTask<ActionT>::CountWithOwner(bool owner_counting)
{
  owner_counting_ = owner_counting;
  CountRunningTime(own_counting_ && owner_counting_);
}

template <typename ActionT>
void GoalTask<ActionT>::CountRunningTime(bool counting)
{
  link_->CountResultWait(counting, answer_clock_->Now());
}

template <typename ActionT>
bool GoalTask<ActionT>::DoCancel()
{
  RCLCPP_INFO(TaskCenterLogger(), "%s DoCancel", policy_.log_name);
  if (!policy_.answers_count_at_stop) {
    TakeInAnswersBeforeCancel();
  }
  return CancelOwnGoal();
}

template <typename ActionT>
bool GoalTask<ActionT>::CancelOwnGoal()
{
  LetGo(TaskStatus::TASK_CANCEL);
  // Only now: a paused goal may drive again until its cancel is answered.
  pause_hold_.Release();
  return true;
}

template <typename ActionT>
bool GoalTask<ActionT>::DoPreempt()
{
  RCLCPP_INFO(TaskCenterLogger(), "%s DoPreempt", policy_.log_name);
  if (!IsAliveStatus(GetTaskStatus())) {
    return false;  // ended: removed at its step, not preempted
  }
  // An end applied before stays: nothing but the scheduler thread's steps writes the status.
  // The task that preempts waits while the goal is being stopped (TASK_CANCELING).
  LetGo(TaskStatus::TASK_ROBED);
  pause_hold_.Release();  // after the let-go, as for a cancel
  return true;
}

template <typename ActionT>
bool GoalTask<ActionT>::CancelUnderWay()
{
  return SingleTask::CancelUnderWay() && !release_.ForPreemption() && !EndUnderWay();
}

template <typename ActionT>
bool GoalTask<ActionT>::EndUnderWay() const
{
  return release_.Pending() && !IsAliveStatus(release_.Then()) &&
         release_.Then() != TaskStatus::TASK_CANCEL;
}

template <typename ActionT>
bool GoalTask<ActionT>::MayPause()
{
  // A task that has ended, is stopping its goal or winds down a cancel keeps to its end; one that
  // winds down otherwise, in a step that takes a pause, takes it.
  return IsAlive() && !release_.Pending() && (GetTaskStatus() != TaskStatus::TASK_CANCELING ||
         (!CancelUnderWay() && StepTakesPause()));
}

template <typename ActionT>
bool GoalTask<ActionT>::IsRunning()
{
  return SingleTask::IsRunning() && !link_->StepDue(answer_clock_->Now(), result_limit_);
}

template <typename ActionT>
bool GoalTask<ActionT>::ApplyAnswers(bool at_step)
{
  if (!KeepStopping()) {
    if (at_step) {
      WhileGoalStops();
    }
    return false;
  }
  if (at_step) {
    TakeStepAnswers();
  } else {
    TakeIn(link_->Take());
  }
  if (result_limit_ && link_->ResultOverdue(answer_clock_->Now(), *result_limit_)) {
    OnResultOverdue();
  }
  // An end applied here may have begun stopping the goal: the step waits for it.
  return !Stopping();
}

template <typename ActionT>
void GoalTask<ActionT>::TakeIn(const Answers & taken)
{
  for (const auto & result : taken.stale) {
    TakeStaleResult(result);
  }
  if (taken.rejected) {
    TakeRejection();
  }
  if (taken.feedback) {
    TakeFeedback(taken.feedback);
  }
  for (const auto & result : taken.results) {
    TakeResult(result);
  }
  EndOnResultsNotOwned(*this, taken, [this] {ClearGoalHandle();});
}

template <typename ActionT>
typename GoalTask<ActionT>::Answers GoalTask<ActionT>::TakeAnswers()
{
  Answers taken = link_->Take();
  EndOnResultsNotOwned(*this, taken, [this] {ClearGoalHandle();});
  return taken;
}

template <typename ActionT>
void GoalTask<ActionT>::GiveUpOverdueGoal()
{
  // However the task ended meanwhile, the overdue goal is given up once it no longer runs.
  if (!link_->StillRunning(answer_clock_->Now())) {
    link_->StopWaiting();
  }
}

}  // namespace task_center

#endif  // TASK_CENTER_TASK_GOAL_TASK_IMPL_H
