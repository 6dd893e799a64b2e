/*
 * Shapes two kinds of planar path for waste handling. One function trims an existing path in
 * place, so that a robot coming back joins it part of the way along, facing along the path. The
 * other lays out a new straight run of evenly spaced poses from a working pose through a waste and
 * beyond. Both work only on their arguments and keep no state between calls; the small helpers for
 * yaw and distance serve the trimming alone.
 */
#include "task_center/task/waste_path_geometry.h"

#include <algorithm>
#include <cmath>

#include <rclcpp/rclcpp.hpp>

#include "task_center/error_report.h"

namespace task_center
{

namespace
{

// Writes a pure yaw as a quaternion: a theta of pi/2 gives z and w of about 0.707 each. It leaves
// x and y alone, so they must already be 0 for the result to be a plain heading.
void SetHeading(geometry_msgs::msg::PoseStamped & pose, double theta)
{
  pose.pose.orientation.z = std::sin(theta / 2.0);
  pose.pose.orientation.w = std::cos(theta / 2.0);
}

double Distance(
  const geometry_msgs::msg::PoseStamped & a, const geometry_msgs::msg::PoseStamped & b)
{
  return std::hypot(b.pose.position.x - a.pose.position.x, b.pose.position.y - a.pose.position.y);
}

}  // namespace

ReturnPathCut CutPathForReturn(
  std::vector<geometry_msgs::msg::PoseStamped> & points, double advance_dis,
  const geometry_msgs::msg::Pose2D * next_zone_start)
{
  ReturnPathCut cut;
  const size_t n = points.size();
  RCLCPP_INFO(TaskCenterLogger(),
    "SetDynamicAdvanceDisReturnPath:: advance_dis is %.4fm, points_.size() is %zu", advance_dis,
    n);
  if (n == 0) {
    // Nothing to return to yet (the canceled result has not refilled the path).
    RCLCPP_INFO(TaskCenterLogger(), "SetDynamicAdvanceDisReturnPath:: no point left");
    return cut;
  }
  for (size_t i = 0; i + 1 < n; ++i) {
    cut.walked += Distance(points[i], points[i + 1]);
    if (cut.walked >= advance_dis) {
      cut.start_index = static_cast<int32_t>(i);
      break;
    }
  }
  // The walk never went past the distance (also when it stopped exactly on it).
  if (!(cut.walked > advance_dis)) {
    cut.start_index = static_cast<int32_t>(n - 1);
    RCLCPP_INFO(TaskCenterLogger(), "SetDynamicAdvanceDisReturnPath:: 路径只剩下终点一个点");
  }
  const size_t start = static_cast<size_t>(cut.start_index);
  RCLCPP_INFO(TaskCenterLogger(), "the dis between start_index and first point is %.4f m",
    cut.walked);
  RCLCPP_INFO(TaskCenterLogger(),
    "the dis between start_index and first point real_dis is %.4f m",
    Distance(points[start], points[0]));
  // A single point has no segment to take a heading from, so it goes back unchanged, without the
  // swap for the next zone's start.
  if (n < 2) {
    return cut;
  }
  // Along the path from the return point; from the last point, along the path's last segment.
  const auto & from = start + 1 < n ? points[start] : points[start - 1];
  const auto & to = start + 1 < n ? points[start + 1] : points[start];
  const double theta = std::atan2(to.pose.position.y - from.pose.position.y,
      to.pose.position.x - from.pose.position.x);
  RCLCPP_INFO(TaskCenterLogger(), "points_ first point angle is %.4f degree",
    theta * 180.0 / 3.1415);
  // Must come before the erase, which removes the point before start and invalidates the
  // references from and to.
  SetHeading(points[start], theta);
  if (start != 0) {
    points.erase(points.begin(), points.begin() + static_cast<std::ptrdiff_t>(start));
  }
  RCLCPP_INFO(TaskCenterLogger(),
    "BasePatrolSweepTask：： points_ pts_size is %d, start_index is %d， updated pts_size is %zu",
    static_cast<int>(n), cut.start_index, points.size());
  if (next_zone_start != nullptr && points.size() == 1 && cut.walked <= kNextZoneStartDistance) {
    points[0].pose.position.x = next_zone_start->x;
    points[0].pose.position.y = next_zone_start->y;
    // SetHeading writes only z and w, so any old tilt is cleared here.
    points[0].pose.orientation.x = 0.0;
    points[0].pose.orientation.y = 0.0;
    SetHeading(points[0], next_zone_start->theta);
    cut.next_zone_start = true;
    RCLCPP_INFO(TaskCenterLogger(),
      "巡检清洁任务的路径只剩下终点, 并且为非最终巡检区域，则将点换为下一区域的起点");
  }
  return cut;
}

std::vector<geometry_msgs::msg::Pose2D> BuildWasteSweepPath(
  const geometry_msgs::msg::Pose2D & best_work_pose, double waste_x, double waste_y,
  const std::vector<geometry_msgs::msg::Pose2D> & base_wastes, float extend_dis)
{
  const double vx = waste_x - best_work_pose.x;
  const double vy = waste_y - best_work_pose.y;
  double length = std::hypot(vx, vy);
  const bool has_direction = length > 0.0;
  // Standing on the waste: sweep along the pose's heading, over the extension only.
  const double angle = has_direction ? std::atan2(vy, vx) : best_work_pose.theta;
  RCLCPP_INFO(TaskCenterLogger(), "BuildSweepPath:: distance is %.4fm, angle is %.4f degree",
    length, angle * 180.0 / 3.1415);
  double project_dis = 0.0;
  if (has_direction) {
    for (const auto & other : base_wastes) {
      // Length of the other waste's offset along the sweep direction; sideways offset adds
      // nothing. From (0,0) to a waste at (2,0), another at (3,1) gives 1.0, so length grows to
      // 3.0. Wastes short of the target come out negative and lose to the initial 0.
      const double along = ((other.x - waste_x) * vx + (other.y - waste_y) * vy) / length;
      project_dis = std::max(project_dis, along);
    }
  }
  RCLCPP_INFO(TaskCenterLogger(), "BuildSweepPath:: project_dis is %.4fm", project_dis);
  if (project_dis > 0.0) {
    length += project_dis;
  }
  // Both parts round up separately, so the run never falls short: a length of 2.5 steps and an
  // extension of 1.2 give 3 + 1 + 2 = 6 points, the first on the working pose.
  const int32_t steps = static_cast<int32_t>(std::ceil(length / kWasteSweepPathStep));
  const int32_t extend = static_cast<int32_t>(
    std::ceil(static_cast<double>(extend_dis) / kWasteSweepPathStep));
  RCLCPP_INFO(TaskCenterLogger(), "extend_num_points num is %d", extend);
  const int32_t count = steps + 1 + extend;
  std::vector<geometry_msgs::msg::Pose2D> path;
  // A negative extend_dis can bring count below 0, which would turn into a huge size when cast;
  // the path is then empty.
  path.reserve(static_cast<size_t>(std::max(count, 0)));
  for (int32_t i = 0; i < count; ++i) {
    geometry_msgs::msg::Pose2D point;
    point.x = best_work_pose.x + i * kWasteSweepPathStep * std::cos(angle);
    point.y = best_work_pose.y + i * kWasteSweepPathStep * std::sin(angle);
    point.theta = angle;
    path.push_back(point);
  }
  RCLCPP_INFO(TaskCenterLogger(), "BuildSweepPath:: total distance is %.4fm",
    count * kWasteSweepPathStep);
  return path;
}

}  // namespace task_center
