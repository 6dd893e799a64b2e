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
#include "task_center/task/goal_task.h"

namespace task_center
{

// Waits for the arm's answers to a goal, milliseconds.
constexpr int32_t kArmGoalTimeoutMs = 4000;
// Waits for the arm's answers to a cancel, milliseconds.
constexpr int32_t kArmCancelTimeoutMs = 2000;
// The longest an accepted grasp may run without a result; then the task ends in error.
constexpr std::chrono::seconds kArmResultLimit{180};

// Hands one waste to the robot arm: the leaf of the goal-task base for the arm controller's
// action, whose result becomes the task's status. A result naming one of the arm error codes
// stops the robot; the stop holds (whatever other tasks ask of the speed) until an arm grasp
// ends without a fault.
//
// Its policy: a grasp that succeeded before its cancel (or preemption) took effect keeps its
// success; what the arm answered before the task let go of it counts as it came (taken in once
// the grasp has stopped); a preempted grasp is not resumed.
class ArmGraspTask : public GoalTask<velkaron_protocol::action::ArmTaskDecision>
{
public:
  using ArmTaskDecision = velkaron_protocol::action::ArmTaskDecision;

  static constexpr int32_t kModel = 7;
  static constexpr int32_t kCmd = 101;
  static constexpr int32_t kKind = 2;

  explicit ArmGraspTask(int32_t waste_id);
  ~ArmGraspTask() override;

  bool DoTask() override;

  // Sends goal_; TASK_RUNNING once the arm answered in time, TASK_ERROR (10004) otherwise.
  bool SendGraspRequest();

  // The arm's result, applied at the start of a step.
  void ResultCallback(const WrappedResult & result);

  int32_t WasteId() const {return waste_id_;}
  // Tests: the clock that bounds the waits for the goal's answer and for its result.
  void SetClock(std::shared_ptr<common_util::SteadyClock> clock) {SetAnswerClock(std::move(clock));}
  // The owner of the speed factor 0 an arm fault holds on the robot, one for every grasp.
  static const void * ArmFaultSpeedOwner();

  ArmTaskDecision::Goal goal_;

private:
  std::shared_ptr<Client> GoalClient() const override;
  void TakeResult(const WrappedResult & result) override;
  // No result follows a refused goal: the task ends in error.
  void TakeRejection() override;
  // A running grasp whose result is overdue is cancelled and the task ends in error.
  void OnResultOverdue() override;
  // Ends a task whose goal came to nothing usable (10004, TASK_ERROR); false.
  bool FailGoal(const char * reason);

  int32_t waste_id_;
  std::vector<int32_t> arm_exception_codes_;
};

extern template class GoalTask<velkaron_protocol::action::ArmTaskDecision>;

}  // namespace task_center

#endif  // TASK_CENTER_TASK_ARM_GRASP_TASK_H
