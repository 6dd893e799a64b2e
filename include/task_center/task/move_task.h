#ifndef TASK_CENTER_TASK_MOVE_TASK_H
#define TASK_CENTER_TASK_MOVE_TASK_H

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <geometry_msgs/msg/polygon.hpp>
#include <geometry_msgs/msg/pose_stamped.hpp>
#include <rclcpp_action/rclcpp_action.hpp>
#include <velkaron_protocol/action/planner.hpp>

#include "common_util/steady_clock.h"
#include "task_center/task/action_goal_link.h"
#include "robot/task_center.pb.h"
#include "task_center/robot_state.h"
#include "task_center/task/single_task.h"

namespace task_center
{

constexpr int kErrorGoalRejected = 100500004;
constexpr int kErrorQuaternionIllegal = 100500073;
constexpr int kErrorNavDataPending = 100500074;
constexpr int kErrorPlannerResultOverdue = 100500168;

// Action points sent to the planner per goal in point mode.
constexpr int32_t kNavBatchSize = 2000;
// Waits for the planner's answers to a cancel, milliseconds.
constexpr int32_t kCancelTimeoutMs = 2000;
// The longest a move to a point may run without the planner's result; then the task ends in
// error. Sweeps, whose goals cover a whole zone, set no bound.
constexpr std::chrono::minutes kMoveResultLimit{30};

// A zone's outline as a planner goal carries it (corners in single precision); no corners for a
// zone without one.
geometry_msgs::msg::Polygon ZonePolygon(const ActionZone & zone);

// The single task that drives the robot through the planner action: it turns its zone into
// batches of poses and polygons, sends them as goals and cancels the goal on cancel,
// preemption and destruction. Pause only holds the robot (a hold of the task's own); recovery
// lets go of it and is the explicit resume that also lifts an exception report's stop.
//
// The task never lets go of a goal that may still drive the robot: every end, cancel and
// preemption goes through SetTaskStatus or LetGo, which stop the goal (and whatever else the
// task started, StopStartedWork) first. When the planner refuses the cancel the task stays in
// TASK_CANCELING, holds the robot at speed 0 and cancels again on a bounded back-off at the start
// of its steps, until the goal has ended; then it takes the status it was to take.
//
// The planner's answers are kept by a link that the task cuts when it goes, so a late answer
// never touches a destroyed task, and are applied at the start of the task's step
// (ApplyGoalAnswers): the task's status is written on the scheduler thread only. Every subclass
// destructor calls DetachGoalCallbacks() first.
class MoveTask : public SingleTask
{
public:
  using Planner = velkaron_protocol::action::Planner;
  using GoalHandle = rclcpp_action::ClientGoalHandle<Planner>;
  using WrappedResult = GoalHandle::WrappedResult;

  MoveTask(int32_t model, int32_t cmd, int32_t priority, const int32_t & kind, std::string id);
  ~MoveTask() override;

  // What the planner answered before the cancel is taken in first (TakeInAnswersBeforeCancel): a
  // result that came first ends the task as it ended, and the cancel keeps that end. Cancelling
  // while the planner refuses the cancel goes on in the task's steps (TASK_CANCELING).
  bool DoCancel() override;
  bool DoRecover() override;
  // A preemption the planner's cancel refusal holds up goes on in the task's steps
  // (TASK_CANCELING), and ends robbed once the goal has ended.
  bool DoPreempt() override;
  // Stopping the goal for a preemption is no cancel: a cancel then replaces the preemption, and
  // the task ends cancelled once the goal has ended. Stopping it for an end of the task's own
  // (EndUnderWay) is none either.
  bool CancelUnderWay() override;
  // The goal is being stopped for an end (error, over) the task has decided on, not a cancel.
  bool EndUnderWay() const override;
  // Refused while a goal is being stopped.
  bool DoPause() override;
  // An end (over, error, cancel) waits for the goal and whatever else the task started to stop.
  void SetTaskStatus(TaskStatus status) override;
  // Not while an answer of the planner waits to be applied or the result is overdue: the
  // scheduler steps the task then.
  bool IsRunning() override;

  // The planner's answers, applied by ApplyGoalAnswers on the scheduler thread.
  // The planner refused the goal (an empty handle): no result will follow.
  virtual void ResposeCallback(GoalHandle::SharedPtr goal_handle);
  // The latest feedback of the goal since the last step.
  virtual void FeedbackCallback(
    GoalHandle::SharedPtr goal_handle, const std::shared_ptr<const Planner::Feedback> feedback);
  // Maps the planner's result to the task's status; clears the goal handle. Only the result of
  // the goal last sent and accepted comes here.
  virtual void ResultCallback(const WrappedResult & result) = 0;
  // The late result of an earlier goal (cancelled or replaced; its arrival was logged); dropped
  // unless overridden.
  virtual void StaleResultCallback(const WrappedResult & result);
  // Sends goal_; true when the planner answered within timeout_ms (accepted or rejected).
  virtual bool SendNavRequest(bool keep_goal_params, int32_t timeout_ms);

  // The task runs as a part of another one (a sub-task): its time counts only while its owner's
  // does, so that no wait or bound of it runs out while the owner is paused.
  void CountWithOwner(bool owner_counting);

  // Tests: the clock that bounds the waits for the planner's answers to a goal and a cancel,
  // and for its result; null for the system's.
  void SetAnswerClock(std::shared_ptr<const common_util::SteadyClock> clock);

  // Builds the next batch of points_ (and the zone polygon) from action_zone_.
  bool UpdateNavData();

  // The handle of the goal in flight, empty when none; guarded, callable from any thread.
  GoalHandle::SharedPtr GetGoalHandle() const;
  void SetGoalHandle(GoalHandle::SharedPtr goal_handle);
  void ClearGoalHandle() {SetGoalHandle(nullptr);}

  ActionZone action_zone_;
  // Atomic: actuator workers read it while the scheduler thread moves it on.
  std::atomic<int32_t> point_index_{-1};
  std::vector<geometry_msgs::msg::PoseStamped> points_;
  std::vector<geometry_msgs::msg::Polygon> polygons_;
  std::vector<geometry_msgs::msg::Polygon> zone_polygons_;
  Planner::Goal goal_;

protected:
  // What came from the planner for the goal last sent, for tasks that apply it themselves.
  struct GoalAnswers
  {
    bool rejected = false;
    std::vector<WrappedResult> results;
    // Late results of goals sent before (their arrival is logged as it happens).
    std::vector<WrappedResult> stale;
  };

  // Cuts the planner's callbacks off this task and waits for one that is running. Idempotent.
  void DetachGoalCallbacks();
  // Applies what the planner answered since the last step, on the scheduler thread under the
  // task-center mutex: late results of earlier goals, a refusal, the latest feedback, the
  // goal's result (one without an outcome ends the task in error); then a result overdue ends
  // the task (OnResultOverdue). Each step of a moving task starts with it: false while the task
  // stops its goal, and the step does nothing else then.
  bool ApplyGoalAnswers();
  // Takes in what the planner answered before a cancel, as the task's step would: the cancel
  // then finds the task ended if its goal's result came first. Tasks that take their answers in
  // their own way override it.
  virtual void TakeInAnswersBeforeCancel() {ApplyGoalAnswers();}
  // The cancel itself, without taking in what came before it: for a task whose own step decides
  // its end right after.
  bool CancelOwnGoal();
  // A stop under way is tried again (when its back-off allows) and, once nothing the task
  // started runs any more, the task takes the status it was to take. False while it goes on
  // and in the call that ends it; true when no stop is under way.
  bool KeepStopping();
  // Lets go of what the task started for `then`: cancels the goal (its result kept for a
  // preemption, dropped otherwise) and stops what StopStartedWork stops; the task takes `then`
  // at once, or once they have stopped. True when it took `then` at once. A task that has
  // ended keeps its end. TASK_CANCELING is the task's own winding down: its own step decides
  // the end once the goal has stopped.
  bool LetGo(TaskStatus then);
  // Besides its goal, what the task started (sub-tasks, actuators) is stopped here when it lets
  // go; true once none of it runs. Tried again at each step while the stop goes on.
  virtual bool StopStartedWork() {return true;}
  // A goal is being stopped before the task takes its next status.
  bool Stopping() const {return release_.Pending();}
  // The task lets go of what it started to make way for a preemption.
  bool LettingGoForPreemption() const {return release_.BeganFor() == TaskStatus::TASK_ROBED;}
  // The task is alive, and neither a stop of its goal nor a cancel is under way: a pause would
  // not undo either, nor revive an end.
  bool MayPause();
  // Whether the task's time counts from now on: not while it is paused, so that no wait or bound
  // of the task runs out on a pause (the wait for its goal's result, CountResultWait). A task
  // that keeps bounds of its own counts them here too, calling this one.
  virtual void CountRunningTime(bool counting);
  // From now on a goal's result is awaited for at most `limit` on the answer clock; for the
  // constructor.
  void BoundResultWait(std::chrono::steady_clock::duration limit);
  // The bounded wait for the result has run out: the goal is cancelled and the task ends in
  // error (10004), unless it has ended already.
  virtual void OnResultOverdue();
  // The answers kept, for tasks that apply them themselves; a refusal is reported, a result
  // without an outcome or cancelled by someone else ends the task in error.
  GoalAnswers TakeGoalAnswers();
  // A refusal or a result is kept for TakeGoalAnswers and not yet taken.
  bool GoalAnswersWaiting() const;
  // A goal was sent and its end has not been applied yet: its result (or refusal) has not come,
  // or waits for the next step.
  bool GoalInFlight() const;
  // The end (result or refusal) of the goal last sent has been applied and not yet taken in by
  // the task (TakeInGoalEnd); a new send clears it.
  bool GoalEndApplied() const;
  void TakeInGoalEnd();
  // Cancels the goal in flight, waiting for the planner's answer up to the task's cancel
  // time-out; the result callback kept or dropped. A refusal is noted: the next cancel of the
  // goal waits for its back-off.
  bool CancelGoal(bool drop_result_callback);
  // The wait for the planner's answer to a cancel; for the constructor.
  void SetCancelTimeout(int32_t timeout_ms) {cancel_timeout_ms_ = timeout_ms;}
  // The stop of a pause, for tasks that pause their own way: the robot stays still while a
  // cancelled goal of theirs may still drive it.
  void HoldPaused() {pause_hold_.Set(0.0);}
  void LetGoPaused() {pause_hold_.Release();}

private:
  struct GoalLink;

  // One try at stopping what the task started: true once nothing of it runs.
  bool StopWhatRuns();
  // Writes the status a stop decided on, through whatever overrides SetTaskStatus.
  void TakeStatus(TaskStatus status);

  std::shared_ptr<GoalLink> link_;
  GoalRelease release_;
  std::optional<std::chrono::steady_clock::duration> result_limit_;
  // Whether the task's time counts by its own status (not paused) and by its owner's.
  bool own_counting_ = true;
  bool owner_counting_ = true;
  int32_t cancel_timeout_ms_ = kCancelTimeoutMs;
  std::shared_ptr<const common_util::SteadyClock> answer_clock_ = common_util::SystemSteadyClock();
  // The stop of a pause; let go on recovery, preemption, cancel and destruction.
  RobotSpeedHold pause_hold_;
};

// The pose of an action point: frame "map", the point's position, a rotation about the vertical
// axis by its angle. False when the angle names no heading.
bool ActionPointToPose(const ActionPoint & point, geometry_msgs::msg::PoseStamped & pose);

}  // namespace task_center

#endif  // TASK_CENTER_TASK_MOVE_TASK_H
