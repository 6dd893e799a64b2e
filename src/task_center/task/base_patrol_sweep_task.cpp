/*
 * Drives a sweep along a zone's path in legs, either as a patrol zone or as the short sweep of a
 * single waste, chosen by patrol_clean_flag_. DoRealTimeTask decides in each step whether the zone
 * is finished, the step has to wait or the next goal goes out. When a one-pose leg of a patrol
 * zone arrives, ApplyResult asks the waste manager whether a waste comes first; if so,
 * waste_need_handle_now_flag_ holds back further goals until DoPreempt hands over. OnReturnToPath
 * later picks the point where the path is resumed. nav_mutex_ guards the path while a leg is
 * chosen or the path is cut.
 */
#include "task_center/task/base_patrol_sweep_task.h"

#include <cmath>
#include <optional>
#include <string>
#include <utility>

#include <rclcpp/rclcpp.hpp>

#include "task_center/error_report.h"
#include "task_center/param_manager.h"
#include "task_center/task/task_params.h"
#include "task_center/task/waste_path_geometry.h"
#include "task_center/task_center_holders.h"
#include "waste_manager/waste_manager.h"

namespace task_center
{

namespace
{
constexpr int kErrorPatrolSweepWrongStatus = 100500070;
constexpr int kErrorPatrolSweepGoalFailed = 100500004;
constexpr int32_t kEventZoneDone = 10001;
const char kPatrolSweepName[] = "base_patrol_sweep_task";

// A zone without action data gives an empty path, which callers have to expect: ApplyResult and
// SetDynamicAdvanceDisReturnPath both test for it before use.
BasePatrolSweepTask::Path ZonePath(const ActionZone & zone)
{
  BasePatrolSweepTask::Path path;
  if (!zone.has_action_data()) {
    return path;
  }
  for (const auto & point : zone.action_data().action_pts()) {
    geometry_msgs::msg::Pose2D pose;
    pose.x = point.x();
    pose.y = point.y();
    pose.theta = point.angle();
    path.push_back(pose);
  }
  return path;
}

}  // namespace

// Passes no actuator call, so the constructor's default for it applies.
std::shared_ptr<TaskInterface> MakeBasePatrolSweepTask(
  bool water_uptake_at_start, bool water_uptake_at_end, const ActionZone & zone,
  int32_t task_type, bool patrol_clean_flag, bool last_patrol_zone_flag,
  const ActionZone & next_zone)
{
  return std::make_shared<BasePatrolSweepTask>(water_uptake_at_start, water_uptake_at_end, zone,
           task_type, patrol_clean_flag, last_patrol_zone_flag, next_zone);
}

BasePatrolSweepTask::BasePatrolSweepTask(
  const bool & water_uptake_at_start, const bool & water_uptake_at_end, const ActionZone & zone,
  int task_type, bool patrol_clean_flag, bool last_patrol_zone_flag, const ActionZone & next_zone,
  ActuatorWorker::Call actuator_call)
: BaseWasteSweepTask(water_uptake_at_start, water_uptake_at_end, zone, task_type,
    std::move(actuator_call)),
  next_action_zone_(next_zone),
  patrol_clean_flag_(patrol_clean_flag)
{
  // Every patrol sweep carries this name; the covered-points listener keeps its own key.
  task_id_ = kPatrolSweepName;
  // The short sweep stops here: its zone paths stay empty, and the code that uses them tests
  // patrol_clean_flag_ first.
  if (!patrol_clean_flag_) {
    // A waste's short sweep covers a few metres: its goals answer within a move's limit.
    BoundResultWait(kMoveResultLimit);
    return;
  }
  last_patrol_zone_flag_ = last_patrol_zone_flag;
  // Just the starting value; SetDynamicAdvanceDisReturnPath replaces it with another parameter on
  // a return to the path.
  advance_dis = ParamOr(&ParamManager::advance_dis_return_preempted_path);
  RCLCPP_INFO(TaskCenterLogger(), "Initializing BasePatrolSweepTask with advance_dis=%.4f m",
    advance_dis);
  action_zone_path_ = ZonePath(zone);
  RCLCPP_INFO(TaskCenterLogger(), "cur patrol_clean_subtask action_zone_path_ point num is %zu",
    action_zone_path_.size());
  // The last zone has no successor, so next_action_zone_path_ stays empty and next_zone is not
  // read for a path.
  if (!last_patrol_zone_flag_) {
    next_action_zone_path_ = ZonePath(next_zone);
    RCLCPP_INFO(TaskCenterLogger(),
      "next patrol_clean_subtask action_zone_path_ point num is %zu",
      next_action_zone_path_.size());
  }
}

// The callbacks are detached here, while this class's members still exist, because a goal answer
// could otherwise reach an object already partly destroyed.
BasePatrolSweepTask::~BasePatrolSweepTask()
{
  DetachGoalCallbacks();
}

bool BasePatrolSweepTask::DoRealTimeTask()
{
  const TaskStatus status = OwnStatus();
  // A value means the step is already decided and is returned as it is; an empty optional lets the
  // step go on.
  if (const std::optional<bool> answer = BeginRealTimeStep(
      status, kErrorPatrolSweepWrongStatus, "Base Central Sweep Task has wrong status"))
  {
    return *answer;
  }

  bool zone_done = false;
  {
    // The lock covers just the test and is released before FinishZone runs.
    std::lock_guard<std::mutex> lock(nav_mutex_);
    zone_done = PathDoneUnlock() ||
      (status == TaskStatus::TASK_NEXTSTAGE && !PathWaitingUnlock());
  }
  if (zone_done) {
    return FinishZone();
  }
  const int32_t leg_start = LegStart();
  // True means the work before this leg is not finished: the step succeeds without a goal and the
  // next step tries again.
  if (PrepareLegWork(status, leg_start)) {
    return true;
  }

  {
    // Chunk and goal are prepared under one lock, so the path cannot change between the two. The
    // functions called here must not lock nav_mutex_ again, as a std::mutex cannot be taken twice
    // by one thread. The goal is sent after the lock is released.
    std::lock_guard<std::mutex> lock(nav_mutex_);
    if (const std::optional<bool> answer = PrepareLegChunk()) {
      return *answer;
    }
    if (waste_need_handle_now_flag_) {
      // A waste is to be removed first: no goal until the waste handling has taken over.
      SetTaskStatus(TaskStatus::TASK_NEXTSTEP);
      return true;
    }
    switch (FillLegGoal(leg_start, status)) {
      case Leg::kStartPoint:
        single_point_nav_flag = true;
        break;
      case Leg::kCoverage:
        single_point_nav_flag = false;
        break;
      // A cruise leg leaves single_point_nav_flag as the previous leg set it.
      case Leg::kCruise:
        break;
    }
  }
  RCLCPP_INFO(TaskCenterLogger(), "single_point_nav_flag is %d", single_point_nav_flag);
  if (goal_.points.size() == 1) {
    RCLCPP_INFO(TaskCenterLogger(), "single_point_nav xy is [%.4f, %.4f]",
      goal_.points[0].pose.position.x, goal_.points[0].pose.position.y);
  }
  return SendLegGoal("BasePatrolSweepTask::DoRealTimeTask client.call success",
    kErrorPatrolSweepGoalFailed, "BasePatrolSweepTask::DoRealTimeTask client.call failed");
}

// The event is published for a waste's short sweep; a patrol zone ends without it.
void BasePatrolSweepTask::OnZoneOver()
{
  if (!patrol_clean_flag_) {
    PublishEvent(kEventZoneDone);
  }
}

void BasePatrolSweepTask::OnReturnToPath()
{
  RCLCPP_INFO(TaskCenterLogger(), "cur TaskStatus is TASK_ROBED, recover preempted path");
  SetDynamicAdvanceDisReturnPath();
  waste_need_handle_now_flag_ = false;
}

// Takes nav_mutex_ itself, so it must not be called with that lock held.
void BasePatrolSweepTask::SetDynamicAdvanceDisReturnPath()
{
  advance_dis = static_cast<double>(ParamOr(&ParamManager::dynamic_advance_dis));
  // The next zone's start is a way back only for a patrol zone that is not the last; a next
  // zone without points offers none.
  const bool next_zone = patrol_clean_flag_ && !last_patrol_zone_flag_ &&
    !next_action_zone_path_.empty();
  // Locked because the cut works on points_ and start_index, which the real-time step uses to
  // choose its next leg.
  std::lock_guard<std::mutex> lock(nav_mutex_);
  const ReturnPathCut cut = CutPathForReturn(points_, advance_dis,
      next_zone ? &next_action_zone_path_.front() : nullptr);
  start_index = cut.start_index;
}

void BasePatrolSweepTask::ApplyResult(const WrappedResult & result)
{
  // The base class goes first because the test below reads the status it leaves: the waste check
  // is made just when the goal succeeded and the sweep is to go on with a next step.
  BaseWasteSweepTask::ApplyResult(result);
  if (result.code != rclcpp_action::ResultCode::SUCCEEDED ||
    OwnStatus() != TaskStatus::TASK_NEXTSTEP)
  {
    return;
  }
  // The one-pose leg of a patrol zone has arrived: a waste may have to be removed before the
  // path run goes on.
  if (!patrol_clean_flag_ || !single_point_nav_flag || action_zone_path_.empty()) {
    return;
  }
  const std::shared_ptr<WasteManager> wastes = g_waste_manager.Get();
  if (!wastes) {
    return;
  }
  {
    // Held just for the emptiness test. The wastes may change once it is released, so the decision
    // rests on the answer of DoDepartPath and not on this test.
    std::lock_guard<std::mutex> lock(wastes->waste_mutex_);
    if (wastes->waste_dict_.empty()) {
      return;
    }
  }
  int id = 0;
  WasteObject waste;
  bool depart_now = false;
  if (wastes->DoDepartPath(action_zone_path_, id, waste, depart_now)) {
    // The two flags change together: the first makes the next real-time step return before filling
    // a goal, the second marks the one-pose leg as done, so the check is not repeated for it.
    waste_need_handle_now_flag_ = true;
    single_point_nav_flag = false;
    RCLCPP_INFO(TaskCenterLogger(),
      "返回巡检路径到达起点后，发现垃圾需要立即处理，则不下发路径跟随的导航目标");
    RCLCPP_INFO(TaskCenterLogger(), "waste_need_handle_now_flag_ is %d, single_point_nav_flag is %d",
      waste_need_handle_now_flag_, single_point_nav_flag);
  }
}

bool BasePatrolSweepTask::DoPreempt()
{
  // Goal answers that are already waiting are applied first, so that the checks below see their
  // outcome.
  ApplyGoalAnswers();
  PublishCleanZoneStatus(velkaron_protocol::msg::CleanZoneStatus::ZONE_PREEMPT);
  RCLCPP_INFO(TaskCenterLogger(), "SweepTask::DoPreempt");
  if (!CanOperate()) {
    return false;
  }
  // Both branches just log. No goal handle is expected here, because the flag is raised after a
  // leg has arrived and stops the next goal from being sent.
  if (waste_need_handle_now_flag_) {
    if (GetGoalHandle()) {
      RCLCPP_ERROR(TaskCenterLogger(),
        "waste_need_handle_now_flag_ is %d, [error] goal_handle_ must be nullptr",
        waste_need_handle_now_flag_);
    } else {
      RCLCPP_INFO(TaskCenterLogger(), "waste_need_handle_now_flag_ is %d, goal_handle_ is nullptr",
        waste_need_handle_now_flag_);
    }
  }
  // On failure the method leaves before lending the actuators, changing the speed or marking the
  // task as robed.
  if (!MoveTask::DoPreempt()) {
    return false;
  }
  RCLCPP_INFO(TaskCenterLogger(), "BasePatrolSweepTask::DoPreempt client.call success");
  // The actuators stay as they are: the waste handling drives on with them.
  procter_lent_ = procter_open_;
  SetSpeed(1.0);
  SetTaskStatus(TaskStatus::TASK_ROBED);
  // The robot will be away from the path, so the way back is treated as a one-pose leg, and its
  // arrival triggers the waste check in ApplyResult again.
  single_point_nav_flag = true;
  // Left set, the flag would make DoRealTimeTask return before filling a goal, and the path would
  // not be resumed.
  waste_need_handle_now_flag_ = false;
  return true;
}

}  // namespace task_center
