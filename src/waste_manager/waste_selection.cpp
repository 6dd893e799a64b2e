// Which wastes lie in a rectangle, which detections are one waste, which waste comes first,
// which wastes a grasp cleared and which way a path runs.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <vector>

#include "task_center/client_manager.h"
#include "task_center/task_center.h"
#include "waste_manager/waste_manager.h"

namespace task_center
{

namespace
{
// From the robot's centre to the front of its base, metres.
constexpr double kBaseFrontOffset = 0.525;
// Compared strictly against the absolute height difference: with a grasped height of 0.1, a waste
// at 0.25 is 0.15 away and counts as cleared, while one at 0.35 is 0.25 away and stays.
constexpr double kGraspedHeightTolerance = 0.2;
// Shares its 3.14 with kRadToDegDiff, so the two undo each other: a corner threshold of 30 degrees
// becomes about 0.5233 rad, and a difference of that size is logged as 30 again.
constexpr double kDegToRad = 3.14 / 180;
constexpr double kRadToDegHeading = 180 / 3.1415;
constexpr double kRadToDegDiff = 180 / 3.14;

rclcpp::Logger Logger() {return rclcpp::get_logger("task_center");}
}  // namespace

// The caller holds waste_mutex_ through lock, which is passed on to the work pose update.
// Near-duplicates are removed and work poses refreshed before the scan, so even a search changes
// waste_dict_. Matches are added to targets as copies; targets is not cleared first, and an id
// already in it keeps its old entry.
void WasteManager::SearchWastesInRotRectUnlock(
  WasteLock & lock, const RotRect & rect, WasteDict & targets)
{
  const rclcpp::Logger logger = Logger();
  RCLCPP_INFO(logger, "rot rect size is [%.4f, %.4f]", rect.width, rect.length);
  PrintObjectIdUnlock();
  FilterWasteBasedPoseUnlock();
  UpdateAllBestWorkPoseUnlock(lock);
  RCLCPP_INFO(logger, "SearchWastesInRotRect: waste in rot rect ids are:");
  for (const auto & [id, waste] : waste_dict_) {
    const auto & position = waste.waste_pose.position;
    if (waste.kind == kWasteKindNeverHandled || !IsInRotRect(rect, position.x, position.y)) {
      continue;
    }
    RCLCPP_INFO(logger, "SearchWastesInRotRect: waste in rot rect id : %d, best_work_pose xy is "
      "[%.4f, %.4f]", id, waste.best_work_pose.position.x, waste.best_work_pose.position.y);
    // Being inside the rectangle is not enough: without an updated best work pose the waste is
    // only logged, so callers do not get a target whose work pose was not refreshed.
    if (waste.best_work_pose_updated_flag) {
      RCLCPP_INFO(logger, "SearchWastesInRotRect: waste id is %d, add it to map_id_target, and Its "
        "best_work_pose_updated_flag is %d,", id, waste.best_work_pose_updated_flag);
      targets.emplace(id, waste);
    } else {
      RCLCPP_INFO(logger, "Although waste in RotRect, best_work_pose is not updated");
    }
  }
  RCLCPP_INFO(logger, "WastesInRotRect: map_id_target size is %zu", targets.size());
}

// Takes waste_mutex_ itself. Code that already holds the lock calls the Unlock form instead, as
// ClearAllArmWasteInGraspRotRect does.
void WasteManager::SearchWastesInRotRect(const RotRect & rect, WasteDict & targets)
{
  WasteLock lock(waste_mutex_);
  SearchWastesInRotRectUnlock(lock, rect, targets);
}

// Lets the caller choose which positions must lie in the rectangle. With (true, false) it selects
// as the overload without flags does; with (true, true) a waste inside whose best work pose lies
// outside is dropped; with (false, false) the rectangle excludes nothing, though the kind and
// updated-flag checks still apply.
void WasteManager::SearchWastesInRotRectUnlock(
  WasteLock & lock, const RotRect & rect, WasteDict & targets, bool waste_pose_in_rect,
  bool best_work_pose_in_rect)
{
  const rclcpp::Logger logger = Logger();
  RCLCPP_INFO(logger, "rot rect size is [%.4f, %.4f]", rect.width, rect.length);
  PrintObjectIdUnlock();
  FilterWasteBasedPoseUnlock();
  UpdateAllBestWorkPoseUnlock(lock);
  RCLCPP_INFO(logger, "SearchWastesInRotRect: waste in rot rect ids are:");
  for (const auto & [id, waste] : waste_dict_) {
    if (waste.kind == kWasteKindNeverHandled) {
      continue;
    }
    const auto & at = waste.waste_pose.position;
    const auto & best = waste.best_work_pose.position;
    // Each flag switches on its own test, and failing either requested test rejects the waste.
    if ((waste_pose_in_rect && !IsInRotRect(rect, at.x, at.y)) ||
      (best_work_pose_in_rect && !IsInRotRect(rect, best.x, best.y)))
    {
      continue;
    }
    RCLCPP_INFO(logger, "SearchWastesInRotRect: waste in rot rect id is : %d, best_work_pose xy "
      "is [%.4f, %.4f]", id, best.x, best.y);
    RCLCPP_INFO(logger, "SearchWastesInRotRect: waste in rot rect id is : %d, waste_pose xy is "
      "[%.4f, %.4f]", id, at.x, at.y);
    if (waste.best_work_pose_updated_flag) {
      RCLCPP_INFO(logger, "SearchWastesInRotRect: waste id is %d, add it to map_id_target, and Its "
        "best_work_pose_updated_flag is %d", id, waste.best_work_pose_updated_flag);
      targets.emplace(id, waste);
    } else {
      RCLCPP_INFO(logger, "Although waste in RotRect, best_work_pose is not updated");
    }
  }
  RCLCPP_INFO(logger, "WastesInRotRect: map_id_target size is %zu", targets.size());
}

// Thins out detections that lie too close together to be separate wastes. The ids are gathered
// first and removed afterwards, so waste_dict_ does not change while the pairs are being worked
// through.
void WasteManager::FilterWasteBasedPoseUnlock()
{
  std::vector<int> removed;
  for (const auto & pair : FindSameCircleWastes(waste_dict_, adjacent_waste_dis_threshold_)) {
    RCLCPP_INFO(Logger(), "id %d and id %d are in the same circle, removed id is %d",
      pair.kept_side, pair.other, pair.removed);
    // One waste can lose in several pairs: if 5 is to be removed in favour of both 2 and 3, it is
    // still listed, and removed, once.
    if (std::find(removed.begin(), removed.end(), pair.removed) == removed.end()) {
      removed.push_back(pair.removed);
    }
  }
  for (const int id : removed) {
    RemoveObjectUnlock(id);
  }
}

// Picks the candidate whose best work pose is nearest to the robot. On false, id and out keep the
// values the caller gave them.
bool WasteManager::ChooseTopPriorityObjectUnlock(
  const WasteDict & candidates, int & id, WasteObject & out)
{
  geometry_msgs::msg::Pose robot;
  robot.orientation.w = 1.0;
  // A failed pose lookup does not end the choice; it goes on with the position that robot then
  // holds.
  if (!GetRobotPose(robot)) {
    RCLCPP_INFO(Logger(), "get robot pose fail");
  }
  const int best = NearestBestWorkPose(candidates, waste_dict_, robot.position.x,
      robot.position.y);
  if (best < 0) {
    return false;  // none, or every candidate has left the list
  }
  id = best;
  // Read from waste_dict_ rather than from candidates, which may be an older copy, so the caller
  // gets the entry as it stands now.
  out = waste_dict_.at(best);
  RCLCPP_INFO(Logger(), "ChooseTopPriorityObject:: current target object id is %d,  "
    "best_work_pose xy is [%.4f, %.4f]", id, out.best_work_pose.position.x,
    out.best_work_pose.position.y);
  return true;
}

// Removes the arm-group wastes in a rectangle ahead of the robot that lie at about the grasped
// height. Without a robot pose the rectangle cannot be placed, so nothing is removed. A waste the
// search leaves out, for example for want of an updated work pose, also stays.
void WasteManager::ClearAllArmWasteInGraspRotRect(double grasped_height)
{
  WasteLock lock(waste_mutex_);
  geometry_msgs::msg::Pose robot;
  robot.orientation.w = 1.0;
  if (!GetRobotPose(robot)) {
    return;
  }
  XYYaw pose;
  PoseToXYYaw(robot, pose);
  RotRect rect;
  rect.angle = pose.yaw;
  rect.width = grasp_clear_rect_width_;
  rect.length = grasp_clear_rect_length_;
  // Half the length is added because the configured offset runs from the base front to the
  // rectangle's near edge, not to its centre. An offset of 0.1 and a length of 0.6 give 0.525 +
  // 0.1 + 0.3 = 0.925 from the robot's centre.
  const double ahead = kBaseFrontOffset + grasp_clear_rect_center_x_wrt_base_front_ +
    rect.length / 2;
  rect.center_x = pose.x + ahead * std::cos(pose.yaw);
  rect.center_y = pose.y + ahead * std::sin(pose.yaw);
  WasteDict targets;
  SearchWastesInRotRectUnlock(lock, rect, targets);
  RCLCPP_INFO(Logger(), "ClearAllArmWasteInGraspRotRect: arm grasp task finish, they are:");
  // Walks the copies in targets, so removing objects from the manager does not disturb the loop.
  for (const auto & [id, waste] : targets) {
    if (InArmGroup(waste) &&
      std::fabs(waste.waste_pose.position.z - grasped_height) < kGraspedHeightTolerance)
    {
      RemoveObjectUnlock(id);
      RCLCPP_INFO(Logger(), "ClearAllArmWasteInGraspRotRect: remove object id is %d", id);
    }
  }
}

// Gives each point the heading towards the next one. For (0,0), (1,0), (1,1) the angles are 0,
// pi/2 and pi/2. Paths of fewer than two points have no direction and are left as they are.
void WasteManager::ComputePathPointAngle(Path2d & path) const
{
  if (path.size() < 2) {
    return;
  }
  const auto start = std::chrono::steady_clock::now();
  const size_t size = path.size();
  const double corner = corner_angle_diff_metric_ * kDegToRad;
  for (size_t i = 0; i + 1 < size; ++i) {
    path[i].theta = std::atan2(path[i + 1].y - path[i].y, path[i + 1].x - path[i].x);
    // The last segment has no successor to compare with: with three points only i = 0 is checked.
    // A corner is only logged and does not alter theta.
    if (i + 2 < size) {
      const double next = std::atan2(path[i + 2].y - path[i + 1].y, path[i + 2].x - path[i + 1].x);
      const double diff = std::fabs(next - path[i].theta);
      if (diff > corner) {
        RCLCPP_INFO(Logger(), "point ind is %zu/%zu, point is [%.4f, %.4f], angle is %.4f degree",
          i, size, path[i].x, path[i].y, path[i].theta * kRadToDegHeading);
        RCLCPP_INFO(Logger(), "point ind is %zu/%zu, point is [%.4f, %.4f], angle is %.4f degree",
          i + 1, size, path[i + 1].x, path[i + 1].y, next * kRadToDegHeading);
        RCLCPP_INFO(Logger(), "ComputePathPointAngle:: angle diff is %.4f degree",
          diff * kRadToDegDiff);
      }
    }
  }
  // The end point has no next point, so it takes the heading of the last segment. The early return
  // for short paths keeps size - 2 in range.
  path[size - 1].theta = path[size - 2].theta;
  const double elapsed = std::chrono::duration<double, std::milli>(
    std::chrono::steady_clock::now() - start).count();
  RCLCPP_INFO(Logger(), "path size is %zu, ComputePathPointAngle duration is %f ms", size, elapsed);
}

// On false, out is not written, so the caller must check the result before using the distance.
bool WasteManager::GetRobotDisToPoint(double x, double y, double & out)
{
  geometry_msgs::msg::Pose robot;
  if (!GetRobotPose(robot)) {
    return false;
  }
  out = PlanarDistance(robot.position.x, robot.position.y, x, y);
  return true;
}

// When no point is found, index keeps its previous value; callers should set it beforehand to tell
// that case apart.
void WasteManager::FindNearestPathPointIndex(
  const Path2d & path, double x, double y, int & index) const
{
  const int found = NearestPathPointIndex(path, x, y);
  if (found >= 0) {
    index = found;
  }
}

}  // namespace task_center
