// The waste-handling trigger: while a cleaning job with waste handling runs, the scheduler asks
// here in every cycle whether a detected waste must be removed now, and queues the task that
// removes it.
#include <algorithm>
#include <cmath>
#include <memory>
#include <mutex>

#include <rclcpp/rclcpp.hpp>

#include "task_center/client_manager.h"
#include "task_center/error_report.h"
#include "task_center/task/base_clean_composite_task.h"
#include "task_center/task/patrol_cleaning_composite_task.h"
#include "task_center/task/waste_handle_task.h"
#include "task_center/task_center.h"
#include "task_center/task_center_holders.h"
#include "waste_manager/waste_manager.h"

namespace task_center
{

namespace
{
constexpr int32_t kEventWasteHandleCreated = 50004;

// The path of the step the job runs now; empty when the job has none prepared.
const BaseCleanCompositeTask::Path & CurrentStepPath(const BaseCleanCompositeTask & job)
{
  static const BaseCleanCompositeTask::Path kNone;
  if (job.stage_ < 0 || static_cast<size_t>(job.stage_) >= job.paths_.size()) {
    return kNone;
  }
  return job.paths_[static_cast<size_t>(job.stage_)];
}

// Whether the job lets waste handling start now: it can tell, and the robot follows its path.
bool JobAllowsWasteHandling(BaseCleanCompositeTask & job)
{
  bool single_point_nav = true;
  return job.GetSinglePointNavStatus(&single_point_nav) && !single_point_nav;
}

enum class Gate {kNone, kDefer, kGo};

// Whether the waste step goes on for `task` in handling mode `mode`: not at all, not now, or
// now, with the path of the patrol step the robot is on.
Gate WasteStepGate(
  TaskInterface * task, int32_t mode, bool central_cleaning, BaseCleanCompositeTask::Path * path)
{
  const bool patrol_job = task->model_ == PatrolCleaningCompositeTask::kModel;
  if (!patrol_job && !(central_cleaning && task->model_ == kSweepTaskModel)) {
    return Gate::kNone;
  }
  if (mode == 1) {
    // Only a patrol job knows the path its waste decisions are made on.
    auto * job = dynamic_cast<PatrolCleaningCompositeTask *>(task);
    if (job == nullptr) {
      RCLCPP_DEBUG(TaskCenterLogger(), "current task %s is not a patrol job, no waste step",
        task->task_id_.c_str());
      return Gate::kNone;
    }
    if (!JobAllowsWasteHandling(*job)) {
      return Gate::kDefer;
    }
    *path = CurrentStepPath(*job);
    return Gate::kGo;
  }
  auto * job = dynamic_cast<BaseCleanCompositeTask *>(task);
  if (job == nullptr) {
    RCLCPP_DEBUG(TaskCenterLogger(), "current task %s is not a cleaning job, no waste step",
      task->task_id_.c_str());
    return Gate::kNone;
  }
  return JobAllowsWasteHandling(*job) ? Gate::kGo : Gate::kDefer;
}

bool SamePath(const BaseCleanCompositeTask::Path & a, const BaseCleanCompositeTask::Path & b)
{
  return std::equal(a.begin(), a.end(), b.begin(), b.end(),
           [](const geometry_msgs::msg::Pose2D & p, const geometry_msgs::msg::Pose2D & q) {
             return p.x == q.x && p.y == q.y && p.theta == q.theta;
           });
}

// Gives the task-center mutex back for its life when this thread holds it, and takes it again.
class TaskCenterMutexGivenBack
{
public:
  explicit TaskCenterMutexGivenBack(TaskCenterMutex & mutex)
  : mutex_(mutex), held_(mutex.HeldByThisThread())
  {
    if (held_) {
      mutex_.unlock();
    }
  }
  ~TaskCenterMutexGivenBack()
  {
    if (held_) {
      mutex_.lock();
    }
  }
  TaskCenterMutexGivenBack(const TaskCenterMutexGivenBack &) = delete;
  TaskCenterMutexGivenBack & operator=(const TaskCenterMutexGivenBack &) = delete;

private:
  TaskCenterMutex & mutex_;
  const bool held_;
};

}  // namespace

int32_t TaskCenter::WasteCleanMode()
{
  std::lock_guard<std::mutex> lock(waste_clean_mode_mutex_);
  return waste_clean_mode_;
}

bool TaskCenter::WasteStepUnlock(TaskInterface * task)
{
  depart_now_flag_ = false;
  const std::shared_ptr<WasteManager> wastes = g_waste_manager.Get();
  const int32_t mode = WasteCleanMode();
  // A job paused or pausing, or on its way out, queues nothing: the handling would go before
  // it and take the robot from its pause, or outlive its cancel.
  if (task == nullptr || mode == 0 || !wastes || !TaskGoesOnUnlock(*task)) {
    return false;
  }
  {
    std::lock_guard<std::mutex> lock(wastes->waste_mutex_);
    if (wastes->waste_dict_.empty()) {
      return false;
    }
  }
  BaseCleanCompositeTask::Path path;
  switch (WasteStepGate(task, mode, central_cleaning_waste_handle_flag_, &path)) {
    case Gate::kNone:
      return false;
    case Gate::kDefer:
      return true;
    case Gate::kGo:
      break;
  }

  const bool was_current = current_task_ == task;
  {
    // The grab-pose service may take its full time-out per waste: pause, cancel and new
    // requests go on meanwhile.
    TaskCenterMutexGivenBack given_back(mutex_);
    wastes->UpdateAllBestWorkPose();
  }
  // Judged again on what holds now; a task no longer current is compared by address only.
  if (was_current && current_task_ != task) {
    return false;
  }
  BaseCleanCompositeTask::Path path_now;
  if (!TaskGoesOnUnlock(*task) || WasteCleanMode() != mode ||
    WasteStepGate(task, mode, central_cleaning_waste_handle_flag_, &path_now) != Gate::kGo ||
    !SamePath(path, path_now))
  {
    return false;
  }

  const bool create = mode == 1 ?
    wastes->DoDepartPath(path, waste_target_id_, waste_target_, depart_now_flag_, false) :
    CentralCleanSelectUnlock(false);
  if (create) {
    CreateWasteHandleTaskUnlock();
  }
  return false;
}

bool TaskCenter::CentralCleanSelectUnlock(bool refresh_best_poses)
{
  std::shared_ptr<std::vector<geometry_msgs::msg::Pose2D>> path;
  {
    std::lock_guard<std::mutex> lock(cropped_path_mutex_);
    path = cropped_path_;
  }
  const std::shared_ptr<WasteManager> wastes = g_waste_manager.Get();
  if (!path || !wastes) {
    return false;
  }
  return wastes->CentralCleanDoDepartPath(*path, waste_target_id_, waste_target_,
           refresh_best_poses);
}

void TaskCenter::CreateWasteHandleTaskUnlock()
{
  const std::shared_ptr<WasteManager> wastes = g_waste_manager.Get();
  RCLCPP_INFO(get_logger(), "WasteHandleTask target_object id is %d", waste_target_id_);
  RCLCPP_INFO(get_logger(), "TaskCenter:: depart_now_flag_ is %s",
    depart_now_flag_ ? "true" : "false");
  RCLCPP_INFO(get_logger(), "%s", depart_now_flag_ ? "立即前往处理遗漏垃圾" : "do not depart now");

  geometry_msgs::msg::Pose robot;
  if (wastes && wastes->GetRobotPose(robot)) {
    const auto & depart = waste_target_.best_depart_pose.position;
    RCLCPP_INFO(get_logger(), "TaskCenter::need depart, cur robot best_depart_pose dis is %.4fm",
      PlanarDistance(robot.position.x, robot.position.y, depart.x, depart.y));
  }
  const auto & best = waste_target_.best_work_pose.position;
  RCLCPP_INFO(get_logger(), "CreateWasteHandleTask init nav point is [%.4f, %.4f]", best.x,
    best.y);

  const int32_t mode = WasteCleanMode();
  RotRect region;
  const auto & center = waste_target_.handle_region_center_pose2d;
  if (mode == 1 && !depart_now_flag_) {
    region = RotRect{waste_target_.corner_rect_flag, center.x, center.y,
      wastes ? wastes->region_width_ : 1.5, wastes ? wastes->region_length_ : 3.0, center.theta};
  } else if (mode == 1) {
    XYYaw waste;
    PoseToXYYaw(waste_target_.waste_pose, waste);
    const double side = wastes ? wastes->missing_waste_rect_width_ : 0.7;
    region = RotRect{false, waste.x, waste.y, side, side, waste.yaw};
  } else {
    region = RotRect{false, center.x, center.y,
      wastes ? wastes->central_clean_handle_region_w_ : 0.2,
      wastes ? wastes->central_clean_handle_region_h_ : 1.0, center.theta};
  }

  auto polygon = std::make_shared<geometry_msgs::msg::PolygonStamped>();
  polygon->header.frame_id = "map";
  const double half_l = region.length / 2.0;
  const double half_w = region.width / 2.0;
  const double c = std::cos(region.angle);
  const double s = std::sin(region.angle);
  for (const auto & [x, y] : {std::pair<double, double>{half_l, half_w}, {-half_l, half_w},
      {-half_l, -half_w}, {half_l, -half_w}})
  {
    geometry_msgs::msg::Point32 corner;
    corner.x = static_cast<float>(x * c - y * s + region.center_x);
    corner.y = static_cast<float>(x * s + y * c + region.center_y);
    polygon->polygon.points.push_back(corner);
  }
  {
    std::lock_guard<std::mutex> lock(handle_region_mutex_);
    handle_region_polygon_ = polygon;
  }

  XYYaw start;
  PoseToXYYaw(waste_target_.best_work_pose, start);
  auto * task = new WasteHandleTask(!depart_now_flag_,
      waste_target_.reliable_flag ? 1 : 0, waste_target_id_,
      WastePose2d{start.x, start.y, start.yaw}, region, mode);
  if (task->errornum_ != 0) {
    delete task;
  } else if (AddTaskUnlock(task)) {
    RCLCPP_INFO(get_logger(), "create waste_handle_composite_task finish");
  } else {
    delete task;
  }
  PublishRobotEvent(kEventWasteHandleCreated, {});
}

}  // namespace task_center
