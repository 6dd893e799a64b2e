#ifndef TASK_CENTER_TASK_ARM_GRASP_TASK_H
#define TASK_CENTER_TASK_ARM_GRASP_TASK_H

#include <chrono>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include <rclcpp_action/rclcpp_action.hpp>
#include <velkaron_protocol/action/arm_task_decision.hpp>

#include "common_util/steady_clock.h"
#include "task_center/task/action_goal_link.h"
#include "task_center/task/single_task.h"

namespace task_center
{

// Waits for the arm's answers to a goal, milliseconds.
constexpr int32_t kArmGoalTimeoutMs = 4000;
// Waits for the arm's answers to a cancel, milliseconds.
constexpr int32_t kArmCancelTimeoutMs = 2000;
// The longest an accepted grasp may run without a result; then the task ends in error.
constexpr std::chrono::seconds kArmResultLimit{180};

// Hands one waste to the robot arm: one goal to the arm controller's action, whose result
// becomes the task's status. A result naming one of the arm error codes stops the robot; the
// stop holds (whatever other tasks ask of the speed) until an arm grasp ends without a fault.
//
// The arm's answers are kept by a link the task cuts when it goes, so a late answer never
// touches a destroyed task, and are applied at the start of the task's step: the status has the
// scheduler thread as its one writer. The task never ends while its grasp may still run: an
// end, cancel or preemption cancels the goal first, and while the arm refuses the cancel the
// task stays in TASK_CANCELING with the robot held and cancels again on a back-off.
class ArmGraspTask : public SingleTask
{
public:
  using ArmTaskDecision = velkaron_protocol::action::ArmTaskDecision;
  using GoalHandle = rclcpp_action::ClientGoalHandle<ArmTaskDecision>;
  using WrappedResult = GoalHandle::WrappedResult;

  static constexpr int32_t kModel = 7;
  static constexpr int32_t kCmd = 101;
  static constexpr int32_t kKind = 2;

  explicit ArmGraspTask(int32_t waste_id);
  ~ArmGraspTask() override;

  bool DoTask() override;
  // A cancel the arm refuses goes on in the task's steps.
  bool DoCancel() override;
  // Stops the grasp; a preempted grasp is not resumed.
  bool DoPreempt() override;
  // An end waits for the grasp to stop.
  void SetTaskStatus(TaskStatus status) override;
  // Not while an answer of the arm waits to be applied or the result is overdue.
  bool IsRunning() override;

  // Sends goal_; TASK_RUNNING once the arm answered in time, TASK_ERROR (10004) otherwise.
  bool SendGraspRequest();

  // The arm's result, applied at the start of a step.
  void ResultCallback(const WrappedResult & result);

  int32_t WasteId() const {return waste_id_;}
  // Tests: the clock that bounds the waits for the goal's answer and for its result.
  void SetClock(std::shared_ptr<common_util::SteadyClock> clock) {clock_ = std::move(clock);}
  // The handle of the goal in flight, empty when none; callable from any thread.
  GoalHandle::SharedPtr GetGoalHandle() const;
  // The owner of the speed factor 0 an arm fault holds on the robot, one for every grasp.
  static const void * ArmFaultSpeedOwner();

  ArmTaskDecision::Goal goal_;

private:
  struct GoalLink;

  void SetGoalHandle(GoalHandle::SharedPtr goal_handle);
  // Ends a task whose goal came to nothing usable (10004, TASK_ERROR); false.
  bool FailGoal(const char * reason);
  // Applies the arm's refusal or result kept since the last step, and ends a grasp whose result
  // is overdue; false when the task has ended in error.
  bool ApplyArmAnswers();
  // Takes in the arm's refusal and results as they came: each ends the grasp as its result
  // callback says, one that is no outcome of the task's own ends it in error.
  void TakeInAnswers(const ActionGoalLink<ArmTaskDecision, ArmGraspTask>::Answers & taken);
  // Cancels the goal in flight; its result is kept for the end of the stop (EndStop).
  bool CancelGoal();
  // One try at stopping the grasp: true once it no longer runs.
  bool StopGrasp();
  bool LetGo(TaskStatus then);
  // The grasp has stopped: the task takes `then`, unless the grasp succeeded meanwhile, or had
  // ended on its own before any cancel of it, in which case it ends as it ended.
  void EndStop(TaskStatus then);
  // Writes the status the stop decided on, through whatever overrides SetTaskStatus.
  void TakeStatus(TaskStatus status);

  int32_t waste_id_;
  std::vector<int32_t> arm_exception_codes_;
  std::shared_ptr<GoalLink> link_;
  GoalRelease release_;
  std::shared_ptr<common_util::SteadyClock> clock_ = common_util::SystemSteadyClock();
};

}  // namespace task_center

#endif  // TASK_CENTER_TASK_ARM_GRASP_TASK_H
