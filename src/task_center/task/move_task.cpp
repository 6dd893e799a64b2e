/*
 * Turns the points and outline of an action zone into planner goals and sends them, as the common
 * base of the navigation and sweep tasks. UpdateNavData loads the next batch into points_ and
 * polygons_ and moves the cursor point_index_ on; the derived task copies or moves that batch into
 * goal_, and SendNavRequest sends it. Accepted, refused and overdue goals are logged or reported
 * here, while the derived classes decide what a result means for the task's status.
 */
#include "task_center/task/move_task.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <mutex>
#include <string>
#include <utility>

#include <rclcpp/rclcpp.hpp>

#include "common_util/async_action.h"
#include "map_files/goal_angle.h"
#include "task_center/task/goal_task_impl.h"
#include "task_center/client_manager.h"
#include "task_center/error_report.h"
#include "task_center/robot_state.h"
#include "task_center/task/task_params.h"
#include "task_center/task_center.h"
#include "task_center/task_center_holders.h"

namespace task_center
{

// Instantiates the GoalTask members for the planner action in this unit, where goal_task_impl.h is
// included, so that users of the class can link to them.
template class GoalTask<velkaron_protocol::action::Planner>;

namespace
{

using PlannerClient = rclcpp_action::Client<velkaron_protocol::action::Planner>;

std::shared_ptr<PlannerClient> PlannerClientOrNull()
{
  // The local pointer keeps the manager alive while its member is read; without a manager the
  // caller gets null.
  const std::shared_ptr<ClientManager> clients = g_client_manager.Get();
  return clients ? clients->planner_action_client_ : nullptr;
}

}  // namespace

geometry_msgs::msg::Polygon ZonePolygon(const ActionZone & zone)
{
  geometry_msgs::msg::Polygon polygon;
  for (const auto & pose : zone.zone()) {
    geometry_msgs::msg::Point32 point;
    point.x = static_cast<float>(pose.x());
    point.y = static_cast<float>(pose.y());
    point.z = 0.0f;
    polygon.points.push_back(point);
  }
  return polygon;
}

// Writes the pose on success only; on false the caller's pose is unchanged.
bool ActionPointToPose(const ActionPoint & point, geometry_msgs::msg::PoseStamped & pose)
{
  double angle = 0.0;
  if (!ReduceGoalAngle(point.angle(), &angle)) {
    return false;
  }
  const double z = std::sin(angle / 2.0);
  const double w = std::cos(angle / 2.0);
  if (std::isnan(z) || std::isnan(w)) {
    return false;
  }
  // Starting from a fresh pose leaves orientation x and y at zero, so that z and w alone form a
  // unit rotation about the vertical axis.
  pose = geometry_msgs::msg::PoseStamped();
  pose.header.frame_id = "map";
  pose.pose.position.x = point.x();
  pose.pose.position.y = point.y();
  pose.pose.position.z = point.z();
  pose.pose.orientation.z = z;
  pose.pose.orientation.w = w;
  return true;
}

MoveTask::MoveTask(
  int32_t model, int32_t cmd, int32_t priority, const int32_t & kind, std::string id)
: GoalTask(model, cmd, priority, kind, std::move(id), GoalPolicy{true, false, false,
    kCancelTimeoutMs, "~MoveTask handle goal_handle_", "MoveTask"})
{
}

MoveTask::~MoveTask()
{
  // Callbacks must be cut off before the members they use are destroyed. The derived destructors
  // do the same, because their overrides are already gone when this body runs.
  DetachGoalCallbacks();
}

std::shared_ptr<MoveTask::Client> MoveTask::GoalClient() const
{
  return PlannerClientOrNull();
}

bool MoveTask::DoPause()
{
  RCLCPP_INFO(TaskCenterLogger(), "MoveTask::DoPause");
  if (!MayPause()) {
    return false;
  }
  // A result waiting to be applied is applied by the first step after the recovery.
  SingleTask::DoPause();
  HoldPaused();
  return true;
}

bool MoveTask::DoRecover()
{
  RCLCPP_INFO(TaskCenterLogger(), "MoveTask::DoRecovery");
  SingleTask::DoRecover();
  ReleasePauseHold();
  return true;
}

// Only logs or reports the answer; the overrides in the derived classes call this first and then
// change status or results.
void MoveTask::ResposeCallback(GoalHandle::SharedPtr goal_handle)
{
  if (goal_handle) {
    RCLCPP_INFO(TaskCenterLogger(), "Goal accepted by server, waiting for result");
  } else {
    ReportError(kErrorGoalRejected, "Goal was rejected by server");
  }
}

void MoveTask::StaleResultCallback(const WrappedResult &)
{
}

void MoveTask::OnResultOverdue()
{
  ReportError(kErrorPlannerResultOverdue, "%s got no planner result in time", task_id_.c_str());
  // A task that has already ended keeps its status and error, but its overdue goal is given up all
  // the same.
  if (IsAlive()) {
    errornum_ = 10004;
    errormsg_ = "Planner result not received in time.";
    // The goal is cancelled first: the task ends once it has stopped.
    SetTaskStatus(TaskStatus::TASK_ERROR);
  }
  GiveUpOverdueGoal();
}

MoveTask::GoalAnswers MoveTask::TakeGoalAnswers()
{
  auto taken = TakeAnswers();
  if (taken.rejected) {
    ReportError(kErrorGoalRejected, "Goal was rejected by server");
  }
  return GoalAnswers{taken.rejected, std::move(taken.results), std::move(taken.stale)};
}

void MoveTask::FeedbackCallback(
  GoalHandle::SharedPtr, const std::shared_ptr<const Planner::Feedback>)
{
}

// With keep_goal_params the speed and overlap already in goal_ are sent as they stand; without it
// the standard clean mode values replace them. On false, errornum_ is 10004 and the caller sets
// the status.
bool MoveTask::SendNavRequest(bool keep_goal_params, int32_t timeout_ms)
{
  RCLCPP_INFO(TaskCenterLogger(), "MoveTask begin to send request.");
  if (!keep_goal_params) {
    goal_.max_speed = ParamOr(&ParamManager::standard_clean_mode_speed);
    goal_.path_overlap_distance =
      ParamOr(&ParamManager::standard_clean_mode_path_overlap_distance);
  }
  RCLCPP_INFO(TaskCenterLogger(),
    "MoveTask send nav request, goal_.max_speed = %f, goal_.path_overlap_distance = %d",
    goal_.max_speed, goal_.path_overlap_distance);
  const bool answered = SendGoal(goal_, timeout_ms);
  if (!answered) {
    errornum_ = 10004;
    errormsg_ = "Send MoveTask goal failed.";
  }
  return answered;
}

// Loads the next batch, and refuses while the last one is still waiting. A polygon zone loads all
// its points at once, a point zone at most kNavBatchSize: were that 100, a path of 250 points
// would load as 0 to 99, 100 to 199 and 200 to 249.
bool MoveTask::UpdateNavData()
{
  const bool polygon_mode = action_zone_.dynamic_nav();
  if (polygon_mode && !polygons_.empty()) {
    ReportError(kErrorNavDataPending, "There are %u polygons need send already.",
      static_cast<unsigned>(polygons_.size()));
    return false;
  }
  if (!polygon_mode && !points_.empty()) {
    ReportError(kErrorNavDataPending, "There are %u points need send already.",
      static_cast<unsigned>(points_.size()));
    return false;
  }
  const int32_t start = point_index_;
  const int32_t count = action_zone_.has_action_data() ?
    action_zone_.action_data().action_pts_size() : 0;
  int32_t end = count;
  if (!polygon_mode) {
    end = std::min(count, start + kNavBatchSize);
    // Running out of points is a success that adds nothing, so callers have to look at points_
    // themselves.
    if (start >= end) {
      RCLCPP_INFO(TaskCenterLogger(), "Points is over.");
      return true;
    }
  }
  // A zone without corners still adds one polygon, an empty one.
  polygons_.push_back(ZonePolygon(action_zone_));
  // Keeps the outline of the first load, since polygons_ itself is emptied and refilled as goals
  // are sent.
  if (zone_polygons_.empty()) {
    zone_polygons_ = polygons_;
  }
  // PathSweepTask sets point_index_ to -1 once its path is done; the lower bound keeps that value
  // from being used as an index.
  for (int32_t i = std::max(start, 0); i < end; ++i) {
    geometry_msgs::msg::PoseStamped pose;
    if (!ActionPointToPose(action_zone_.action_data().action_pts(i), pose)) {
      ReportError(kErrorQuaternionIllegal, "odom_quat_msg illegal");
      return false;
    }
    points_.push_back(pose);
  }
  point_index_ = end;
  return true;
}

}  // namespace task_center
