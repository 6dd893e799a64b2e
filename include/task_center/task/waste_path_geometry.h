#ifndef TASK_CENTER_TASK_WASTE_PATH_GEOMETRY_H
#define TASK_CENTER_TASK_WASTE_PATH_GEOMETRY_H

#include <cstdint>
#include <vector>

#include <geometry_msgs/msg/pose2_d.hpp>
#include <geometry_msgs/msg/pose_stamped.hpp>

namespace task_center
{

// Step of the short sweep path over a waste, metres.
constexpr double kWasteSweepPathStep = 0.05;
// A patrol zone whose remaining path is at most this long returns straight to the next zone's
// start, metres.
constexpr double kNextZoneStartDistance = 1.4;

// Where a preempted patrol sweep returns to its path.
struct ReturnPathCut
{
  // Index, in the path before the cut, of the return point.
  int32_t start_index = 0;
  // Length of path walked from the first point to the return point's successor.
  double walked = 0.0;
  // The single point left was moved to the next zone's start.
  bool next_zone_start = false;
};

// Cuts the remaining path `points` so that its first point is the first one whose successor
// lies `advance_dis` or more along the path (the last point when the path is shorter), facing
// along the path; the points before it are erased. An empty path is left empty. With
// `next_zone_start` given, a single point left after a walk of at most 1.4 m is moved to that
// pose.
ReturnPathCut CutPathForReturn(
  std::vector<geometry_msgs::msg::PoseStamped> & points, double advance_dis,
  const geometry_msgs::msg::Pose2D * next_zone_start);

// The straight sweep path over a waste: from the best working pose through the waste, past the
// farthest of `base_wastes` along that direction, on by `extend_dis`, in whole 5 cm steps, every
// point facing along the path. When the best working pose lies on the waste the path runs along
// the pose's own heading.
std::vector<geometry_msgs::msg::Pose2D> BuildWasteSweepPath(
  const geometry_msgs::msg::Pose2D & best_work_pose, double waste_x, double waste_y,
  const std::vector<geometry_msgs::msg::Pose2D> & base_wastes, float extend_dis);

}  // namespace task_center

#endif  // TASK_CENTER_TASK_WASTE_PATH_GEOMETRY_H
