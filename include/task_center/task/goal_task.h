#ifndef TASK_CENTER_TASK_GOAL_TASK_H
#define TASK_CENTER_TASK_GOAL_TASK_H

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include <rclcpp_action/rclcpp_action.hpp>

#include "common_util/steady_clock.h"
#include "task_center/robot_state.h"
#include "task_center/task/action_goal_link.h"
#include "task_center/task/goal_keeper.h"
#include "task_center/task/goal_release.h"
#include "task_center/task/single_task.h"

namespace task_center
{

// A goal that ended without an outcome ends its task: error 10004, reported with its own code.
void EndOnUnknownResult(TaskInterface & task, int code);
// A goal ended cancelled by someone else ends its task: error 10004, reported with its own code.
void EndOnCancelNotAsked(TaskInterface & task);
// A goal cancelled on acceptance because the process ends (StopAllMotion) ends its task
// cancelled: the process's end cancels every task, and no result of that goal counts.
void EndOnProcessEnd(TaskInterface & task);

// Each result in `taken` that is no outcome of the task's own ends it: one without an outcome
// (EndOnUnknownResult), a cancel it never asked for (EndOnCancelNotAsked), or the cancel of a
// goal accepted once the process had begun to end (EndOnProcessEnd). `forget` drops the task's
// handle of the ended goal first.
template <typename Answers, typename Forget>
void EndOnResultsNotOwned(TaskInterface & task, const Answers & taken, Forget && forget)
{
  for (const auto & result : taken.unknown) {
    forget();
    EndOnUnknownResult(task, static_cast<int>(result.code));
  }
  for (size_t i = 0; i < taken.canceled_not_asked.size(); ++i) {
    forget();
    EndOnCancelNotAsked(task);
  }
  if (taken.ended_for_process_end) {
    forget();
    EndOnProcessEnd(task);
  }
}

// What a leaf of GoalTask chooses; every other rule is the base's.
struct GoalPolicy
{
  // A preempted task keeps its goal's result (its resumption data) for the step after it runs
  // again; otherwise a stopped goal's result is dropped with the cancel.
  bool keep_result_on_preemption = false;
  // A goal the task cancelled that succeeded before the cancel took effect keeps its success.
  bool keep_success_on_cancel = false;
  // What the goal answered before the task let go of it counts as it came, taken in once the
  // stop is over; otherwise it is applied before a cancel (TakeInAnswersBeforeCancel).
  bool answers_count_at_stop = false;
  // The wait for the server's answer to a cancel, milliseconds.
  int32_t cancel_timeout_ms = 2000;
  // The line logged when the task goes while it holds its goal (which it cancels).
  const char * gone_line = "a goal task goes while its goal runs: cancelled";
  // The name its cancel and preemption are logged under ("<name> DoCancel").
  const char * log_name = "GoalTask";
};

// The base of every task that sends a goal to an action server (the planner, the arm), as a
// behaviour tree's action node is to its action: it owns sending, acceptance, feedback, the
// result and its bound, the cancel and its back-off, preemption, the let-go and the task's
// status, which only it writes. A leaf names its server (GoalClient) and what each answer means
// (TakeResult, TakeRejection, TakeFeedback, OnResultOverdue), and its few policy choices
// (GoalPolicy).
//
// The rules, written once here: every result ends the task's goal (one without an outcome, or a
// cancel the task never asked for, ends the task in error); an end, a cancel and a preemption
// stop the goal and whatever else the task started (StopStartedWork) before the task takes its
// new status; a goal is let go only once it has ended; while a cancel is refused, or taken with
// no end in sight, the task holds the robot in TASK_CANCELING and asks again on the back-off at
// the start of its steps (an "unknown goal" answer is the goal's end). A goal still running when
// the task goes, or accepted after it gave up the send, goes to the process's keeper.
//
// The server's answers are kept by a link the task cuts when it goes, and applied at the start
// of the task's step on the scheduler thread (ApplyGoalAnswers). A step machine that sends goals
// uses the same three calls: SendGoal, ApplyGoalAnswers (or GoalInFlight to poll the end), and
// WindDown to stop it.
template <typename ActionT>
class GoalTask : public SingleTask
{
public:
  using GoalHandle = rclcpp_action::ClientGoalHandle<ActionT>;
  using WrappedResult = typename GoalHandle::WrappedResult;
  using Client = rclcpp_action::Client<ActionT>;
  using Feedback = typename ActionT::Feedback;
  using Link = ActionGoalLink<ActionT, GoalTask>;
  using Answers = typename Link::Answers;

  GoalTask(
    int32_t model, int32_t cmd, int32_t priority, const int32_t & kind, std::string id,
    GoalPolicy policy);
  // Cancels a goal still held; one that may still run goes to the keeper.
  ~GoalTask() override;

  // A cancel the server refuses, or takes without an end, goes on in the task's steps
  // (TASK_CANCELING), the robot held.
  bool DoCancel() override;
  // Stops the goal and whatever else the task started; the task ends robbed once they stopped.
  bool DoPreempt() override;
  // Stopping the goal for a preemption is no cancel: a cancel then replaces the preemption.
  // Stopping it for an end of the task's own (EndUnderWay) is none either.
  bool CancelUnderWay() override;
  // The goal is being stopped for an end (error, over) the task has decided on, not a cancel.
  bool EndUnderWay() const override;
  // The one way to a status: an end waits for the goal and what else the task started to stop.
  void SetTaskStatus(TaskStatus status) override;
  // Not while an answer waits to be applied or the result is overdue: the scheduler steps the
  // task then.
  bool IsRunning() override;

  // The handle of the goal in flight, empty when none; callable from any thread.
  typename GoalHandle::SharedPtr GetGoalHandle() const {return link_->Handle();}
  void SetGoalHandle(typename GoalHandle::SharedPtr handle) {link_->SetHandle(std::move(handle));}
  void ClearGoalHandle() {SetGoalHandle(nullptr);}

  // Tests: the clock that bounds the waits for the server's answers and for the result; null
  // for the system's.
  void SetAnswerClock(std::shared_ptr<const common_util::SteadyClock> clock);
  // Tests: the keeper the task's goals let go are handed to (the process's otherwise).
  void UseKeeper(std::shared_ptr<GoalKeeper> keeper) {link_->UseKeeper(std::move(keeper));}

  // The task runs as a part of another one: its time counts only while its owner's does.
  void CountWithOwner(bool owner_counting);

protected:
  // ---- the leaf's part ----
  // The server's client; null when there is none.
  virtual std::shared_ptr<Client> GoalClient() const = 0;
  // The result of the goal last sent and accepted, with an outcome.
  virtual void TakeResult(const WrappedResult & result) = 0;
  // The server refused the goal: no result will follow.
  virtual void TakeRejection() = 0;
  // The latest feedback of the goal since the last step.
  virtual void TakeFeedback(const std::shared_ptr<const Feedback> &) {}
  // The late result of an earlier goal (its arrival was logged).
  virtual void TakeStaleResult(const WrappedResult &) {}
  // The bounded wait for the result has run out (BoundResultWait): by default the goal is
  // given up once it no longer runs (GiveUpOverdueGoal); a leaf ends the task its own way.
  virtual void OnResultOverdue() {GiveUpOverdueGoal();}
  // Besides its goal, what the task started (sub-tasks, actuators) is stopped here when it lets
  // go; true once none of it runs. Tried again at each step while the stop goes on.
  virtual bool StopStartedWork() {return true;}
  // Takes in what the server answered before a cancel, as the task's step would (the step's
  // own hooks, TakeStepAnswers and WhileGoalStops, aside).
  virtual void TakeInAnswersBeforeCancel() {ApplyAnswers(false);}
  // What the server answered since the last step, at a step with no stop under way: by default
  // each answer goes to its hook (TakeResult, TakeRejection, ...); a leaf that applies them its
  // own way takes them here (TakeAnswers).
  virtual void TakeStepAnswers() {TakeIn(link_->Take());}
  // A step taken up by the stop of the goal (it goes on, or ends in this step): the base tries
  // the stop again and the step does nothing else; the leaf notes here what happened meanwhile.
  virtual void WhileGoalStops() {}
  // Whether the task's time counts from now on (the wait for the result among it).
  virtual void CountRunningTime(bool counting);

  // ---- the steps ----
  // Sends `goal`; true once the server answered within timeout_ms (accepted or refused). A goal
  // accepted after a send given up goes to the keeper.
  bool SendGoal(const typename ActionT::Goal & goal, int32_t timeout_ms);
  // Applies what the server answered since the last step (TakeStepAnswers), then a result
  // overdue. Each step of a goal task starts with it: false while the task stops its goal (the
  // step does nothing else) and when an answer began a stop.
  bool ApplyGoalAnswers() {return ApplyAnswers(true);}
  // The same start, for a step that goes on whatever the answers began: true when the stop of
  // the goal under way took up the step, which then does nothing else.
  bool StepTakenByStop()
  {
    const bool stopping = Stopping();
    ApplyGoalAnswers();
    return stopping;
  }
  // The answers kept, for tasks that apply them themselves; those that are no outcome of the
  // task's own end it.
  Answers TakeAnswers();
  // The cancel itself, without taking in what came before it.
  bool CancelOwnGoal();
  // The task winds down on its own (TASK_CANCELING): its goal and what it started are stopped
  // as a cancel stops them, tried again at its steps, and its own step decides the end.
  void WindDown() {LetGo(TaskStatus::TASK_CANCELING);}
  // Cancels the goal in flight, waiting for the answer up to the cancel time-out; its result
  // dropped or kept. False while the goal may run on as before.
  bool CancelGoal(bool drop_result);
  // No cancel of the goal was refused or taken yet, or the back-off after the last has passed:
  // a cancel asked outside the task's stop (CancelGoal) waits for it as the stop does.
  bool GoalCancelDue() const {return link_->CancelDue(answer_clock_->Now());}
  // Waits, up to the cancel time-out, until the stop of the goal is known (a cancel of it taken
  // or answered, or its end): what depends on the robot having stopped driving waits for it when
  // the last ask went without waiting. True once a cancel was taken or the goal no longer runs.
  bool WaitGoalStopKnown() {return link_->WaitStopKnown(policy_.cancel_timeout_ms, *answer_clock_);}
  // Cuts the server's callbacks off this task; idempotent.
  void DetachGoalCallbacks() {link_->Detach();}

  // A goal is being stopped before the task takes its next status.
  bool Stopping() const {return release_.Pending();}
  // The task lets go of what it started to make way for a preemption.
  bool LettingGoForPreemption() const {return release_.BeganFor() == TaskStatus::TASK_ROBED;}
  // Alive, and neither a stop nor a cancel is under way: a pause would undo neither.
  bool MayPause();
  // A refusal or a result is kept and not yet taken.
  bool GoalAnswersWaiting() const {return link_->HasAnswers();}
  // A goal was sent and its end has not been applied yet.
  bool GoalInFlight() const {return link_->AwaitingResult() || link_->HasAnswers();}
  // The end of the goal last sent has been applied and not yet taken in (TakeInGoalEnd).
  bool GoalEndApplied() const {return link_->EndTaken();}
  void TakeInGoalEnd() {link_->EndTakenIn();}
  // An overdue goal that no longer runs is waited for no more.
  void GiveUpOverdueGoal();

  // From now on a result is awaited for at most `limit` on the answer clock, and a goal being
  // stopped as long; for the constructor.
  void BoundResultWait(std::chrono::steady_clock::duration limit);
  void SetCancelTimeout(int32_t timeout_ms) {policy_.cancel_timeout_ms = timeout_ms;}
  const common_util::SteadyClock & AnswerClock() const {return *answer_clock_;}

  // The stop of a pause: the robot stays still while a paused goal is held; let go on recovery,
  // preemption, cancel and destruction.
  void HoldPaused() {pause_hold_.Set(0.0);}
  void ReleasePauseHold() {pause_hold_.Release();}

private:
  // The step's start (`at_step`) or a cancel's: a stop under way is tried again; otherwise the
  // answers are taken in, then a result overdue.
  bool ApplyAnswers(bool at_step);
  // A stop under way is tried again (when its back-off allows) and, once nothing the task
  // started runs any more, the task takes the status it was to take. False while it goes on and
  // in the call that ends it; true when no stop is under way.
  bool KeepStopping();
  // Lets go of what the task started for `then`: the task takes `then` at once, or once its goal
  // and work have stopped. True when it took `then` at once. A task that has ended keeps its end.
  // TASK_CANCELING is the task's own winding down: its own step decides the end.
  bool LetGo(TaskStatus then);
  bool CancelWith(const std::shared_ptr<Client> & client, bool drop_result);
  // One try at stopping what the task started: true once nothing of it runs.
  bool StopWhatRuns();
  // The stop for `then` is over (`waited`: over a step after it began): the goal's answers
  // count as the policy says, and the task takes `then`.
  void FinishStop(TaskStatus then, bool waited);
  // Applies the answers: stale results, the refusal, feedback, results, and ends that are no
  // outcome of the task's own.
  void TakeIn(const Answers & taken);
  // Writes the status a stop decided on, through whatever overrides SetTaskStatus.
  void TakeStatus(TaskStatus status);

  GoalPolicy policy_;
  std::shared_ptr<Link> link_;
  GoalRelease release_;
  std::optional<std::chrono::steady_clock::duration> result_limit_;
  bool own_counting_ = true;
  bool owner_counting_ = true;
  std::shared_ptr<const common_util::SteadyClock> answer_clock_ =
    common_util::SystemSteadyClock();
  RobotSpeedHold pause_hold_;
};

}  // namespace task_center

#endif  // TASK_CENTER_TASK_GOAL_TASK_H
