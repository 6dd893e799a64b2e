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
#include "task_center/task/action_goal_link.h"
#include "task_center/client_manager.h"
#include "task_center/error_report.h"
#include "task_center/robot_state.h"
#include "task_center/task/task_params.h"
#include "task_center/task_center.h"
#include "task_center/task_center_holders.h"

namespace task_center
{

namespace
{

using PlannerClient = rclcpp_action::Client<velkaron_protocol::action::Planner>;

std::shared_ptr<PlannerClient> PlannerClientOrNull()
{
  const std::shared_ptr<ClientManager> clients = g_client_manager.Get();
  return clients ? clients->planner_action_client_ : nullptr;
}

void LogStaleResult(const std::string & task_id, const MoveTask::WrappedResult & result)
{
  RCLCPP_INFO(TaskCenterLogger(), "%s result %d of an earlier goal, ignored", task_id.c_str(),
    static_cast<int>(result.code));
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

// What the planner's callbacks hold instead of the task.
struct MoveTask::GoalLink : ActionGoalLink<velkaron_protocol::action::Planner, MoveTask>
{
};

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
: SingleTask(model, cmd, priority, kind, std::move(id)),
  link_(std::make_shared<GoalLink>())
{
  link_->task = this;
}

MoveTask::~MoveTask()
{
  DetachGoalCallbacks();
  if (GetGoalHandle()) {
    RCLCPP_INFO(TaskCenterLogger(), "~MoveTask handle goal_handle_");
    // A failed cancel is logged by the cancel itself; nothing more can be done here.
    CancelGoal(true);
    ClearGoalHandle();
  }
  // A goal that may still run is stopped by the link once the task has gone.
  link_->LetGoOfRunningGoal();
}

void MoveTask::DetachGoalCallbacks()
{
  link_->Detach();
}

MoveTask::GoalHandle::SharedPtr MoveTask::GetGoalHandle() const
{
  return link_->Handle();
}

void MoveTask::SetGoalHandle(GoalHandle::SharedPtr goal_handle)
{
  link_->SetHandle(std::move(goal_handle));
}

void MoveTask::BoundResultWait(std::chrono::steady_clock::duration limit)
{
  result_limit_ = limit;
  link_->BoundStop(limit);  // a goal being stopped is waited for as long as its result
}

void MoveTask::SetAnswerClock(std::shared_ptr<const common_util::SteadyClock> clock)
{
  answer_clock_ = clock ? std::move(clock) : common_util::SystemSteadyClock();
}

bool MoveTask::CancelGoal(bool drop_result_callback)
{
  // A refused cancel gives the result back to the link: the goal is still running.
  return link_->CancelGoal(TaskCenterInstance(), PlannerClientOrNull(), drop_result_callback,
           cancel_timeout_ms_, *answer_clock_, task_id_,
           QueuedResultCallback<Planner>(link_,
             [id = task_id_](const WrappedResult & result) {LogStaleResult(id, result);}));
}

bool MoveTask::StopWhatRuns()
{
  const bool started_work_stopped = StopStartedWork();
  if (!link_->StillRunning(answer_clock_->Now())) {
    return started_work_stopped;
  }
  if (!link_->CancelDue(answer_clock_->Now())) {
    return false;
  }
  // A preempted task takes in the canceled result (its resumption data) at a later step.
  const bool drop_result = !LettingGoForPreemption();
  if (!CancelGoal(drop_result)) {
    return false;
  }
  if (drop_result) {
    ClearGoalHandle();
  }
  // A cancel taken stops the goal; it has stopped once its end has come.
  return started_work_stopped && !link_->StillRunning(answer_clock_->Now());
}

bool MoveTask::LetGo(TaskStatus then)
{
  return release_.LetGo(then, task_id_, [this] {return StopWhatRuns();},
           [this](TaskStatus status) {
             // An ended task keeps its end: neither a late cancel nor a preemption rewrites it.
             if (IsAlive()) {
               TakeStatus(status);
             }
           });
}

bool MoveTask::KeepStopping()
{
  if (!release_.Pending()) {
    return true;
  }
  // The step that ends the stop does nothing else: a preempted task takes in its goal's result
  // once it runs again.
  release_.KeepStopping([this] {return StopWhatRuns();},
           [this](TaskStatus then) {
             RCLCPP_INFO(TaskCenterLogger(), "%s has stopped its goal, status %d",
             task_id_.c_str(), static_cast<int>(then));
             // A preempted task takes in the stopped goal's result; for an ended one it no
             // longer counts.
             if (release_.BeganFor() != TaskStatus::TASK_ROBED || !IsAliveStatus(then)) {
               link_->Take();
             }
             TakeStatus(then);
           });
  return false;
}

void MoveTask::SetTaskStatus(TaskStatus status)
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

void MoveTask::CountWithOwner(bool owner_counting)
{
  owner_counting_ = owner_counting;
  CountRunningTime(own_counting_ && owner_counting_);
}

void MoveTask::CountRunningTime(bool counting)
{
  link_->CountResultWait(counting, answer_clock_->Now());
}

void MoveTask::TakeStatus(TaskStatus status)
{
  release_.TakeStatus(status, [this](TaskStatus now) {SetTaskStatus(now);});
}

bool MoveTask::DoCancel()
{
  RCLCPP_INFO(TaskCenterLogger(), "MoveTask DoCancel");
  TakeInAnswersBeforeCancel();
  return CancelOwnGoal();
}

bool MoveTask::CancelOwnGoal()
{
  // A cancel the planner refuses goes on in the task's steps, with the robot held.
  LetGo(TaskStatus::TASK_CANCEL);
  // Only now: a paused goal may drive again until its cancel is answered.
  pause_hold_.Release();
  return true;
}

bool MoveTask::DoPreempt()
{
  RCLCPP_INFO(TaskCenterLogger(), "MoveTask DoPreempt");
  if (!IsAliveStatus(GetTaskStatus())) {
    return false;  // ended: removed at its step, not preempted
  }
  // The handle stays: the link keeps the canceled result for the next step. An end applied
  // before stays: nothing but the scheduler thread's steps writes the status. The task that
  // preempts waits while the goal is being stopped (TASK_CANCELING).
  LetGo(TaskStatus::TASK_ROBED);
  pause_hold_.Release();  // after the let-go, as for a cancel
  return true;
}

bool MoveTask::CancelUnderWay()
{
  return SingleTask::CancelUnderWay() && !release_.ForPreemption() && !EndUnderWay();
}

bool MoveTask::EndUnderWay() const
{
  return release_.Pending() && !IsAliveStatus(release_.Then()) &&
         release_.Then() != TaskStatus::TASK_CANCEL;
}

bool MoveTask::DoPause()
{
  RCLCPP_INFO(TaskCenterLogger(), "MoveTask::DoPause");
  if (!MayPause()) {
    return false;
  }
  // A result waiting to be applied is applied by the first step after the recovery.
  SingleTask::DoPause();
  pause_hold_.Set(0.0);
  return true;
}

bool MoveTask::MayPause()
{
  // A task that has ended, is stopping its goal or winds down a cancel keeps to its end.
  return IsAlive() && !release_.Pending() && GetTaskStatus() != TaskStatus::TASK_CANCELING;
}

bool MoveTask::DoRecover()
{
  RCLCPP_INFO(TaskCenterLogger(), "MoveTask::DoRecovery");
  SingleTask::DoRecover();
  pause_hold_.Release();
  return true;
}

bool MoveTask::IsRunning()
{
  return SingleTask::IsRunning() && !link_->StepDue(answer_clock_->Now(), result_limit_);
}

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

bool MoveTask::ApplyGoalAnswers()
{
  if (!KeepStopping()) {
    return false;
  }
  const auto taken = link_->Take();
  for (const auto & result : taken.stale) {
    StaleResultCallback(result);
  }
  if (taken.rejected) {
    ResposeCallback(nullptr);
  }
  if (taken.feedback) {
    FeedbackCallback(GetGoalHandle(), taken.feedback);
  }
  for (const auto & result : taken.results) {
    ResultCallback(result);
  }
  EndOnResultsNotOwned(*this, taken, [this] {ClearGoalHandle();});
  if (result_limit_ && link_->ResultOverdue(answer_clock_->Now(), *result_limit_)) {
    OnResultOverdue();
  }
  // An end applied here may have begun stopping the goal: the step waits for it.
  return !Stopping();
}

void MoveTask::OnResultOverdue()
{
  ReportError(kErrorPlannerResultOverdue, "%s got no planner result in time", task_id_.c_str());
  if (IsAlive()) {
    errornum_ = 10004;
    errormsg_ = "Planner result not received in time.";
    // The goal is cancelled first: the task ends once it has stopped.
    SetTaskStatus(TaskStatus::TASK_ERROR);
  }
  // However the task ended meanwhile, the overdue goal is given up.
  if (!link_->StillRunning(answer_clock_->Now())) {
    link_->StopWaiting();
  }
}

MoveTask::GoalAnswers MoveTask::TakeGoalAnswers()
{
  auto taken = link_->Take();
  if (taken.rejected) {
    ReportError(kErrorGoalRejected, "Goal was rejected by server");
  }
  EndOnResultsNotOwned(*this, taken, [this] {ClearGoalHandle();});
  return GoalAnswers{taken.rejected, std::move(taken.results), std::move(taken.stale)};
}

bool MoveTask::GoalAnswersWaiting() const
{
  return link_->HasAnswers();
}

bool MoveTask::GoalInFlight() const
{
  return link_->AwaitingResult() || link_->HasAnswers();
}

bool MoveTask::GoalEndApplied() const
{
  return link_->EndTaken();
}

void MoveTask::TakeInGoalEnd()
{
  link_->EndTakenIn();
}

void MoveTask::FeedbackCallback(
  GoalHandle::SharedPtr, const std::shared_ptr<const Planner::Feedback>)
{
}

bool MoveTask::SendNavRequest(bool keep_goal_params, int32_t timeout_ms)
{
  RCLCPP_INFO(TaskCenterLogger(), "MoveTask begin to send request.");
  if (!keep_goal_params) {
    goal_.max_speed = ParamOr(&ParamManager::standard_clean_mode_speed, 1.0f);
    goal_.path_overlap_distance =
      ParamOr(&ParamManager::standard_clean_mode_path_overlap_distance, int32_t{20});
  }
  const std::shared_ptr<PlannerClient> client = PlannerClientOrNull();
  // Answers to the goal sent before no longer count; the result is awaited from now on.
  link_->ExpectNewGoal(answer_clock_);
  const PlannerClient::SendGoalOptions options = QueuedGoalOptions(link_, client,
      [id = task_id_](const WrappedResult & result) {LogStaleResult(id, result);});
  RCLCPP_INFO(TaskCenterLogger(),
    "MoveTask send nav request, goal_.max_speed = %f, goal_.path_overlap_distance = %d",
    goal_.max_speed, goal_.path_overlap_distance);
  // A goal the planner accepts after a send given up is nobody's: the link stops it.
  const bool answered = link_->SendGoal(TaskCenterInstance(), client, goal_, options, timeout_ms,
      *answer_clock_);
  if (!answered) {
    errornum_ = 10004;
    errormsg_ = "Send MoveTask goal failed.";
  }
  return answered;
}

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
    if (start >= end) {
      RCLCPP_INFO(TaskCenterLogger(), "Points is over.");
      return true;
    }
  }
  polygons_.push_back(ZonePolygon(action_zone_));
  if (zone_polygons_.empty()) {
    zone_polygons_ = polygons_;
  }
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
