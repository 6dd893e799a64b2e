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
#include "robot/task_center.pb.h"
#include "task_center/robot_state.h"
#include "task_center/task/goal_task.h"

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

// The leaf of the goal-task base that drives the robot through the planner action: it turns
// its zone into batches of poses and polygons and sends them as goals. Pause only holds the
// robot (a hold of the task's own); recovery lets go of it and is the explicit resume that also
// lifts an exception report's stop.
//
// Its policy: a preempted move keeps its goal's result (its resumption data) for the step after
// it runs again; a cancelled move drops its result, and what the planner answered before a
// cancel is applied first (a result that came first ends the task as it ended). Every subclass
// destructor calls DetachGoalCallbacks() first.
class MoveTask : public GoalTask<velkaron_protocol::action::Planner>
{
public:
  using Planner = velkaron_protocol::action::Planner;

  MoveTask(int32_t model, int32_t cmd, int32_t priority, const int32_t & kind, std::string id);
  ~MoveTask() override;

  bool DoRecover() override;
  // Refused while a goal is being stopped.
  bool DoPause() override;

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

  // Builds the next batch of points_ (and the zone polygon) from action_zone_.
  bool UpdateNavData();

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

  // The bounded wait for the result has run out: the task ends in error (10004), its goal
  // cancelled first, unless it has ended already.
  void OnResultOverdue() override;
  // The answers kept, for tasks that apply them themselves; a refusal is reported, a result
  // without an outcome or cancelled by someone else ends the task in error.
  GoalAnswers TakeGoalAnswers();

private:
  std::shared_ptr<Client> GoalClient() const override;
  void TakeResult(const WrappedResult & result) override {ResultCallback(result);}
  void TakeRejection() override {ResposeCallback(nullptr);}
  void TakeFeedback(const std::shared_ptr<const Feedback> & feedback) override
  {
    FeedbackCallback(GetGoalHandle(), feedback);
  }
  void TakeStaleResult(const WrappedResult & result) override {StaleResultCallback(result);}
};

// The pose of an action point: frame "map", the point's position, a rotation about the vertical
// axis by its angle. False when the angle names no heading.
bool ActionPointToPose(const ActionPoint & point, geometry_msgs::msg::PoseStamped & pose);

extern template class GoalTask<velkaron_protocol::action::Planner>;

}  // namespace task_center

#endif  // TASK_CENTER_TASK_MOVE_TASK_H
