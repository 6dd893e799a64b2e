// The waste handling task's removal of its target: a short sweep over base-group wastes or a
// grasp of the arm, built when the robot has reached the target's best working pose.
#include <cmath>
#include <vector>

#include <rclcpp/rclcpp.hpp>

#include "task_center/client_manager.h"
#include "task_center/error_report.h"
#include "task_center/map_id_holder.h"
#include "task_center/map_manager.h"
#include "task_center/task/arm_grasp_task.h"
#include "task_center/task/waste_handle_task.h"
#include "task_center/task/waste_path_geometry.h"
#include "task_center/task_center_holders.h"
#include "waste_manager/waste_manager.h"

namespace task_center
{

// Runs in status TASK_NEXTSTEP, normally twice for one target. The first pass builds the removal
// and starts it; when that ends, UpdateStatus sets TASK_NEXTSTEP again, and the second pass finds
// the queue empty and moves on to NextTarget. A false return makes DoTask end the whole handling
// in error.
bool WasteHandleTask::HandleSubtasks()
{
  if (stage_status_ != WASTE_HANDLE_STAGE) {
    RCLCPP_INFO(TaskCenterLogger(),
      "WasteHandleTaskError:: TASK_NEXTSTEP stage_status_ must be WASTE_HANDLE_STAGE");
    return false;
  }
  if (!subtasks_constructed_flag_) {
    ConstructWasteHandleSubtasks();
    // The builder leaves the new sub-task in cur_task_ as well as in the queue. It is dropped here
    // so that UpdateStatus and StopStartedWork see a sub-task only once it has been taken from the
    // queue and started.
    cur_task_.reset();
    subtasks_constructed_flag_ = true;
    if (errornum_ != 0) {
      // The removal could not be built: the wastes stay for another try.
      return false;
    }
  }
  // Empty means either that the last sub-task has ended or that nothing was built for the target.
  // Both clear the per-target flags, so the next target builds its own removal and may renew its
  // goal again.
  if (waste_handle_subtasks_.empty()) {
    RCLCPP_INFO(TaskCenterLogger(), "本次导航到点和垃圾处理任务已完成，进入下一阶段");
    SetTaskStatus(TaskStatus::TASK_NEXTSTAGE);
    subtasks_constructed_flag_ = false;
    precise_goal_fixed_flag_ = false;
    arm_retarget_flag_ = false;
    stage_status_ = DYNAMIC_NAVIGATION_RELIABLE_REGION_STAGE;
    RemoveHandledWastes();
    return true;
  }
  // If every queued sub-task is dropped here, the status stays TASK_NEXTSTEP, and the next step
  // ends this target through the empty-queue branch above.
  const std::shared_ptr<WasteManager> wastes = g_waste_manager.Get();
  while (!waste_handle_subtasks_.empty()) {
    // The pair is moved into locals before pop_front destroys the queue's entry, so the sub-task
    // outlives its place in the queue.
    auto [waste_id, task] = std::move(waste_handle_subtasks_.front());
    waste_handle_subtasks_.pop_front();
    // A grasp needs its waste still in the list, while a sweep runs along a path already laid out
    // and is started whether or not its waste is still listed.
    const bool valid = task->model_ == kSweepTaskModel || (wastes && wastes->HasObject(waste_id));
    if (!valid) {
      RCLCPP_INFO(TaskCenterLogger(), "subtask with waste id %d is removed", waste_id);
      continue;
    }
    RCLCPP_INFO(TaskCenterLogger(), "subtask with waste id %d is valid, cur_task_->DoTask();",
      waste_id);
    cur_task_ = std::move(task);
    cur_task_->DoTask();
    SetTaskStatus(TaskStatus::TASK_RUNNING);
    return true;
  }
  return true;
}

// Builds at most one sub-task for the current target. The wastes in a rectangle at the target are
// split into arm-group and base-group ones; an arm-group target gets a grasp, a base-group target
// a sweep. errornum_ is set only when the sweep could not be made.
void WasteHandleTask::ConstructWasteHandleSubtasks()
{
  RCLCPP_INFO(TaskCenterLogger(), "ConstructWasteHandleSubtasks");
  handled_waste_dict_.clear();
  if (!ReadTarget()) {
    // Gone since the robot set off (dropped as a duplicate, or no longer seen): nothing is
    // removed for it; the next step chooses among what is left of the region.
    RCLCPP_INFO(TaskCenterLogger(), "cur_target_id_ %d has left the list, nothing to remove for "
      "it", cur_target_id_);
    return;
  }
  const std::shared_ptr<WasteManager> wastes = g_waste_manager.Get();
  const auto & at = cur_target_object_.waste_pose.position;
  RCLCPP_INFO(TaskCenterLogger(), "cur_target_id_ is %d, waste pose xy is [%.4f, %.4f]",
    cur_target_id_, at.x, at.y);
  // The rectangle lies at the waste's present position but is turned to the yaw of the last
  // precise goal, as in the search of the precise stage.
  target_rot_rect_ = RotRect{false, at.x, at.y, target_rot_rect_width_, target_rot_rect_length_,
    precise_goal_pose2d_.yaw};
  WasteDict map_id_target;
  if (wastes) {
    wastes->SearchWastesInRotRect(target_rot_rect_, map_id_target);
  }
  // Everything found counts as handled at first; the two builders then replace this with just the
  // wastes their sub-task deals with.
  handled_waste_dict_ = map_id_target;

  WasteDict arm_wastes;
  WasteDict base_wastes;
  bool kind_one = false;
  for (const auto & [id, waste] : map_id_target) {
    (IsBaseWaste(waste) ? base_wastes : arm_wastes)[id] = waste;
    kind_one = kind_one || waste.kind == 1;
  }
  // Read by CreateFixedSweepTask to choose the mop setting, so it has to be set before the sweep
  // is built.
  kind_one_found_ = kind_one;

  if (!IsBaseWaste(cur_target_object_)) {
    if (!arm_wastes.empty() && arm_wastes.count(cur_target_id_) == 0) {
      // The target was not found again, but other arm-group wastes were: the first of them.
      const auto & updated = *arm_wastes.begin();
      RCLCPP_INFO(TaskCenterLogger(), "cur_target_id_ is %d and it is removed, updated "
        "cur_target_id_ is %d", cur_target_id_, updated.first);
      cur_target_id_ = updated.first;
      cur_target_object_ = updated.second;
    }
    HandleArmHandleWastes();
    return;
  }
  if (!base_wastes.empty() && arm_wastes.empty()) {
    RCLCPP_INFO(TaskCenterLogger(), "current RotRect : contain BASE_HANDLE_WASTE");
    CreateFixedSweepTask(base_wastes);
  }
}

// Queues a grasp for the current target alone. Narrowing handled_waste_dict_ to that one entry
// keeps the other wastes of the rectangle from being removed from the list with it.
void WasteHandleTask::HandleArmHandleWastes()
{
  RCLCPP_INFO(TaskCenterLogger(), "cur_target_id_ is %d, it is arm waste, 一次垃圾处理",
    cur_target_id_);
  WasteDict arm_wastes{{cur_target_id_, cur_target_object_}};
  RCLCPP_INFO(TaskCenterLogger(), "ARM_HANDLE_WASTE size is %zu", arm_wastes.size());
  const auto & best = cur_target_object_.best_work_pose.position;
  RCLCPP_INFO(TaskCenterLogger(), "arm handle waste id is %d, class name is %d, clean_mode is "
    "%d, best_work_pose x,y is [%.4f, %.4f]", cur_target_id_, cur_target_object_.class_name,
    cur_target_object_.kind, best.x, best.y);
  RCLCPP_INFO(TaskCenterLogger(), "当前的目标垃圾是机械臂抓取垃圾, arm handle waste id is %d",
    cur_target_id_);
  CreateArmGraspTask(cur_target_id_);
  handled_waste_dict_ = arm_wastes;
}

void WasteHandleTask::CreateArmGraspTask(int32_t waste_id)
{
  cur_task_.reset();
  cur_task_ = std::make_shared<ArmGraspTask>(waste_id);
  waste_handle_subtasks_.emplace_back(waste_id, cur_task_);
}

// Turns the sweep path into a zone and has sweep_maker_ build the sub-task from it. Sweep and
// vacuum are off; the mop is soft if a waste of kind 1 lay in the rectangle, otherwise off too.
bool WasteHandleTask::CreateFixedSweepTask(const WasteDict & base_wastes)
{
  RCLCPP_INFO(TaskCenterLogger(), "CreateFixedSweepTask:: map_id_target size is %zu",
    base_wastes.size());
  ActionZone zone;
  zone.set_map_id_str(GetMapId(CurrentMapId.Get()));
  zone.set_sweep(CLEAN_TYPE_OFF);
  zone.set_vacuum(CLEAN_TYPE_OFF);
  zone.set_mop(kind_one_found_ ? CLEAN_TYPE_SOFT : CLEAN_TYPE_OFF);
  std::vector<geometry_msgs::msg::Pose2D> path;
  // This may change cur_target_id_, so it must come before the queue entry below, which is filed
  // under that id.
  BuildSweepPath(path, base_wastes);
  ActionData * data = zone.mutable_action_data();
  data->set_num_of_points(static_cast<int32_t>(path.size()));
  for (const auto & pose : path) {
    ActionPoint * point = data->add_action_pts();
    point->set_x(pose.x);
    point->set_y(pose.y);
    point->set_z(0.0);
    point->set_angle(pose.theta);
  }
  cur_task_.reset();
  // An empty maker and a maker that returns nothing end alike: error 10009, which HandleSubtasks
  // turns into a failed step before any waste is taken off the list.
  if (sweep_maker_) {
    cur_task_ = sweep_maker_(false, false, zone, TASK_TYPE_TEMP, false, false, ActionZone());
  }
  if (!cur_task_) {
    errornum_ = 10009;
    errormsg_ = "WasteHandleTask could not make its sweep.";
    RCLCPP_ERROR(TaskCenterLogger(), "%s", errormsg_.c_str());
    return false;
  }
  waste_handle_subtasks_.emplace_back(cur_target_id_, cur_task_);
  handled_waste_dict_ = base_wastes;
  return true;
}

// Leaves the path untouched for an empty list. Otherwise it switches the target to the first entry
// and lays the path from that waste's best working pose past the wastes.
void WasteHandleTask::BuildSweepPath(
  std::vector<geometry_msgs::msg::Pose2D> & path, const WasteDict & base_wastes)
{
  if (base_wastes.empty()) {
    return;
  }
  // The first waste of the list becomes the target: the sweep is built for it.
  cur_target_id_ = base_wastes.begin()->first;
  cur_target_object_ = base_wastes.begin()->second;
  RCLCPP_INFO(TaskCenterLogger(), "BuildSweepPath, waste id is %d, map_id_target num is %zu",
    cur_target_id_, base_wastes.size());
  geometry_msgs::msg::Pose2D start;
  start.x = cur_target_object_.best_work_pose.position.x;
  start.y = cur_target_object_.best_work_pose.position.y;
  XYYaw best;
  PoseToXYYaw(cur_target_object_.best_work_pose, best);
  start.theta = best.yaw;
  std::vector<geometry_msgs::msg::Pose2D> others;
  // The target itself is in this list too, since the loop runs over all base-group wastes. Only
  // positions are filled in; theta keeps its default of zero.
  for (const auto & entry : base_wastes) {
    geometry_msgs::msg::Pose2D other;
    other.x = entry.second.waste_pose.position.x;
    other.y = entry.second.waste_pose.position.y;
    others.push_back(other);
  }
  path = BuildWasteSweepPath(start, cur_target_object_.waste_pose.position.x,
      cur_target_object_.waste_pose.position.y, others, sweep_path_extend_dis_);
}

}  // namespace task_center
