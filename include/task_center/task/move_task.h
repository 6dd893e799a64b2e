#ifndef TASK_CENTER_TASK_MOVE_TASK_H
#define TASK_CENTER_TASK_MOVE_TASK_H

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <geometry_msgs/msg/polygon.hpp>
#include <geometry_msgs/msg/pose_stamped.hpp>
#include <rclcpp_action/rclcpp_action.hpp>
#include <velkaron_protocol/action/planner.hpp>

#include "robot/task_center.pb.h"
#include "task_center/task/single_task.h"

namespace task_center
{

constexpr int kErrorGoalRejected = 100500004;
constexpr int kErrorQuaternionIllegal = 100500073;
constexpr int kErrorNavDataPending = 100500074;

// Action points sent to the planner per goal in point mode.
constexpr int32_t kNavBatchSize = 2000;
// Waits for the planner's answers to a cancel, milliseconds.
constexpr int32_t kCancelTimeoutMs = 2000;

// The single task that drives the robot through the planner action: it turns its zone into
// batches of poses and polygons, sends them as goals and cancels the goal on cancel,
// preemption and destruction. Pause and recovery only set the robot's speed factor.
//
// The planner's answers reach the task through a link that the task cuts when it goes, so a
// late answer never touches a destroyed task. Every subclass destructor calls
// DetachGoalCallbacks() first, so no callback runs into a half-destroyed object.
class MoveTask : public SingleTask
{
public:
  using Planner = velkaron_protocol::action::Planner;
  using GoalHandle = rclcpp_action::ClientGoalHandle<Planner>;
  using WrappedResult = GoalHandle::WrappedResult;

  MoveTask(int32_t model, int32_t cmd, int32_t priority, const int32_t & kind, std::string id);
  ~MoveTask() override;

  bool DoCancel() override;
  bool DoRecover() override;
  bool DoPreempt() override;
  bool DoPause() override;

  // The planner answered the goal: stores the handle, empty when it rejected the goal.
  virtual void ResposeCallback(GoalHandle::SharedPtr goal_handle);
  virtual void FeedbackCallback(
    GoalHandle::SharedPtr goal_handle, const std::shared_ptr<const Planner::Feedback> feedback);
  // Maps the planner's result to the task's status; clears the goal handle.
  virtual void ResultCallback(const WrappedResult & result) = 0;
  // Sends goal_; true when the planner answered within timeout_ms (accepted or rejected).
  virtual bool SendNavRequest(bool keep_goal_params, int32_t timeout_ms);

  // Builds the next batch of points_ (and the zone polygon) from action_zone_.
  bool UpdateNavData();

  // The handle of the goal in flight, empty when none; guarded, callable from any thread.
  GoalHandle::SharedPtr GetGoalHandle() const;
  void SetGoalHandle(GoalHandle::SharedPtr goal_handle);
  void ClearGoalHandle() {SetGoalHandle(nullptr);}

  ActionZone action_zone_;
  int32_t point_index_ = -1;
  std::vector<geometry_msgs::msg::PoseStamped> points_;
  std::vector<geometry_msgs::msg::Polygon> polygons_;
  std::vector<geometry_msgs::msg::Polygon> zone_polygons_;
  Planner::Goal goal_;

protected:
  // Cuts the planner's callbacks off this task and waits for one that is running. Idempotent.
  void DetachGoalCallbacks();
  // Cancels the goal in flight; the result callback kept or dropped.
  bool CancelGoal(bool drop_result_callback, int32_t timeout_ms = kCancelTimeoutMs);

private:
  struct GoalLink;

  std::shared_ptr<GoalLink> link_;
};

// The pose of an action point: frame "map", the point's position, a rotation about the vertical
// axis by its angle. False when the angle names no heading.
bool ActionPointToPose(const ActionPoint & point, geometry_msgs::msg::PoseStamped & pose);

}  // namespace task_center

#endif  // TASK_CENTER_TASK_MOVE_TASK_H
