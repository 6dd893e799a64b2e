// Whether, where and when the robot leaves its cleaning path for a waste.
#include <algorithm>
#include <cmath>
#include <vector>

#include "task_center/client_manager.h"
#include "waste_manager/waste_manager.h"

namespace task_center
{

namespace
{
// Slack of the ahead walk and least separation worth going back for, metres.
constexpr double kAheadSlack = 0.1;
// Shortest segment that counts at a corner or for a heading, metres.
constexpr double kShortestSegment = 0.04;
// How far the corner search may overrun its budget, metres.
constexpr double kCornerOverrun = 0.2;
// The central-cleaning point search stops once a point this near was found...
constexpr double kCentralGoodEnough = 0.5;
// ...and the current point is at least this far, metres.
constexpr double kCentralFarAway = 5.0;
// Start value of the nearest-point search. If no path point is nearer than this, the search stays
// at index 0.
constexpr double kNearestStart = 1000.0;
// This factor enters the corner decisions (90 degrees gives 1.57), while the two below only shape
// log output.
constexpr double kDegToRad = 3.14 / 180;
constexpr double kRadToDegHeading = 180 / 3.1415;
constexpr double kRadToDegDiff = 180 / 3.14;

rclcpp::Logger Logger() {return rclcpp::get_logger("task_center");}

// Needs i + 1 to be a valid index; the callers' loop conditions see to that.
double SegmentLength(const Path2d & path, size_t i)
{
  return PlanarDistance(path[i].x, path[i].y, path[i + 1].x, path[i + 1].y);
}

// Turns a heading into a quaternion about the vertical axis, which needs only z and w. For yaw 0
// that is z = 0, w = 1.
geometry_msgs::msg::Pose PoseOf(double x, double y, double yaw)
{
  geometry_msgs::msg::Pose pose;
  pose.position.x = x;
  pose.position.y = y;
  pose.orientation.z = std::sin(yaw / 2);
  pose.orientation.w = std::cos(yaw / 2);
  return pose;
}
}  // namespace

// Walks the path from `start` to the first bend sharper than the configured angle. `distance` is
// added to and not reset, so callers pass in 0, and on success it is the path length up to the
// corner point. With fewer than two points or a negative start the outputs are left untouched.
bool WasteManager::FindCorner(
  const Path2d & path, int start, double & distance, int & corner_index, double budget) const
{
  if (path.size() < 2 || start < 0) {
    return false;
  }
  // Set ahead of the search, so a walk that finds no corner leaves the point after the start here.
  corner_index = start + 1;
  const size_t size = path.size();
  const double corner = corner_angle_diff_metric_ * kDegToRad;
  for (size_t i = static_cast<size_t>(start); i + 1 < size; ++i) {
    const double h1 = std::atan2(path[i + 1].y - path[i].y, path[i + 1].x - path[i].x);
    const double length = SegmentLength(path, i);
    distance += length;
    if (i + 2 < size) {
      const double h2 = std::atan2(path[i + 2].y - path[i + 1].y, path[i + 2].x - path[i + 1].x);
      if (std::fabs(h2 - h1) > corner) {
        RCLCPP_INFO(Logger(), "FindCorner:: path point ind is %zu, 当前robot和corner point dis is "
          "%.4fm, dis_metric is %.4fm", i, distance, budget);
        RCLCPP_INFO(Logger(), "FindCorner:: angle diff is %.4f degree",
          std::fabs(h2 - h1) * kRadToDegDiff);
        RCLCPP_INFO(Logger(), "FindCorner:: cur_dis is %.4fm", length);
        // The direction of a very short segment says little, so a bend right after one is passed
        // over and the walk goes on.
        if (length >= kShortestSegment) {
          corner_index = static_cast<int>(i + 1);
          return true;
        }
      }
    }
    // With a budget of 3.0 m the walk gives up once it has covered 3.2 m. The corner test comes
    // first, so a bend at the end of the segment that crosses this limit still counts.
    if (distance - budget >= kCornerOverrun) {
      return false;
    }
  }
  return false;
}

// Measures how far the path runs on after a corner: up to the next corner, the end of the path, or
// the point where the walk gives up. FindCorner's answer is not needed, since the distance is
// filled in each of these cases.
double WasteManager::CheckCorner(const Path2d & path, int corner_index) const
{
  double distance = 0.0;
  int next_corner = 0;
  FindCorner(path, corner_index, distance, next_corner, region_width_ / 2);
  RCLCPP_INFO(Logger(), "CheckCorner:: total_dis_after_corner is %.4fm", distance);
  return distance;
}

// A bend counts as a corner only if the path runs on for more than half the region width behind
// it. With a width of 1.5 m, a run of 0.9 m counts, and one of 0.5 m is treated as straight.
// `robot_corner_dis` is written even when the result is false.
bool WasteManager::FindCornerWithinMetric(
  const Path2d & path, int robot_index, double & robot_corner_dis) const
{
  robot_corner_dis = 0.0;
  int corner_index = 0;
  if (!FindCorner(path, robot_index, robot_corner_dis, corner_index, region_length_)) {
    return false;
  }
  if (CheckCorner(path, corner_index) > region_width_ / 2) {
    return true;
  }
  RCLCPP_INFO(Logger(), "不满足实际角点条件，按照直线段处理");
  return false;
}

// Decides for one waste whether the robot leaves the path, and works out where. The caller must
// hold waste_mutex_ and pass at least two path points. The region centre and depart pose are
// written into `waste` even when the answer is no, and `depart_now` is written only when the
// working pose lies behind the robot.
bool WasteManager::DepartDecisionUnlock(
  const Path2d & path, int id, WasteObject & waste, const geometry_msgs::msg::Pose & robot,
  bool & depart_now)
{
  const size_t size = path.size();
  const double rx = robot.position.x;
  const double ry = robot.position.y;
  const auto & at = waste.waste_pose.position;
  const int robot_index = NearestPathPointIndex(path, rx, ry);
  const int best_index = NearestPathPointIndex(
    path, waste.best_work_pose.position.x, waste.best_work_pose.position.y);
  const int waste_index = NearestPathPointIndex(path, at.x, at.y);
  if (robot_index < 0 || best_index < 0 || waste_index < 0) {
    // Robot, best working pose or waste is away from this path: no decision to take here.
    RCLCPP_INFO(Logger(), "waste %d or the robot is more than 5m from the path, skip it", id);
    return false;
  }

  // Ahead walk along the path from the robot.
  enum class Stop {kAhead, kCorner, kEnd} stop = Stop::kEnd;
  // Stays in use only if the walk reaches the end of the path. The region is then centred on the
  // last point.
  size_t ahead_index = size - 1;
  const double corner = corner_angle_diff_metric_ * kDegToRad;
  double walked = 0.0;
  for (size_t i = static_cast<size_t>(robot_index); i + 1 < size; ++i) {
    walked += SegmentLength(path, i);
    // The index taken is the start of the segment that crosses the limit. With a centre distance
    // of 1.5 m and points 0.5 m apart from index 10, the sum passes 1.4 at i = 12, a point 1.0 m
    // along the path.
    if (walked > base_rect_center_dis_ - kAheadSlack) {
      stop = Stop::kAhead;
      ahead_index = i;
      break;
    }
    // Compares the headings stored in the points, unlike FindCorner, which derives them from
    // positions. The distance test above wins when both hold on one segment.
    if (std::fabs(path[i + 1].theta - path[i].theta) > corner) {
      stop = Stop::kCorner;
      break;
    }
  }

  const size_t b = static_cast<size_t>(best_index);
  // The last point has no following segment, so the one before it gives the direction. b - 1
  // cannot go below zero because the path has at least two points.
  const size_t from = b + 1 < size ? b : b - 1;
  double fx = path[from + 1].x - path[from].x;
  double fy = path[from + 1].y - path[from].y;
  const double norm = std::hypot(fx, fy);
  // Two equal points give no direction. The vector then stays zero and nothing is divided by zero.
  if (norm > 0.0) {
    fx /= norm;
    fy /= norm;
  }
  double cx = path[size - 1].x;
  double cy = path[size - 1].y;
  if (stop == Stop::kAhead) {
    cx = path[ahead_index].x;
    cy = path[ahead_index].y;
  } else if (stop == Stop::kCorner) {
    // Before a corner the centre is laid straight out from the robot, along the direction at the
    // depart point, and so does not follow the bend.
    cx = rx + fx * base_rect_center_dis_;
    cy = ry + fy * base_rect_center_dis_;
  }
  const double theta = path[b].theta;
  waste.handle_region_center_pose2d = {cx, cy, theta};
  waste.best_depart_pose = PoseOf(path[b].x, path[b].y, theta);

  const double depart_dis = PlanarDistance(rx, ry, path[b].x, path[b].y);
  const auto & robot_point = path[static_cast<size_t>(robot_index)];
  const auto & waste_point = path[static_cast<size_t>(waste_index)];
  const double back_dis = PlanarDistance(robot_point.x, robot_point.y, waste_point.x,
      waste_point.y);
  bool flag = false;
  // Positions are compared by path index. If the working pose is level or ahead, being near enough
  // to the depart point decides. If it is behind, the waste's own position does.
  if (best_index >= robot_index) {
    flag = need_depart_dis_metric_ >= depart_dis;
  } else {
    const double to_waste = PlanarDistance(rx, ry, at.x, at.y);
    if (waste_index < robot_index) {
      // A waste less than 0.1 m back is not worth turning round for, and `flag` stays false.
      if (back_dis >= kAheadSlack) {
        depart_now = true;
        flag = true;
        // Going back is called off beyond the maximum distance, and both flags are cleared so that
        // the waste is not taken as an ordinary one either.
        if (to_waste > depart_now_max_dis_metric_) {
          depart_now = false;
          flag = false;
        }
      }
    } else if (to_waste <= region_width_ / 2) {
      RCLCPP_INFO(Logger(), "垃圾位置在底盘前方");
      flag = true;
    }
  }

  RotRect region;
  region.center_x = cx;
  region.center_y = cy;
  region.angle = theta;
  region.length = region_length_;
  region.width = region_width_;
  const bool inside = IsInRotRect(region, at.x, at.y);
  // Inside the region `flag` alone decides. Outside it, only a waste that was passed and calls for
  // going back now is accepted.
  if (!(inside ? flag : (flag && depart_now))) {
    return false;
  }

  double robot_corner_dis = 0.0;
  if (FindCornerWithinMetric(path, robot_index, robot_corner_dis)) {
    waste.corner_rect_flag = true;
    waste.robot_corner_dis = static_cast<float>(after_corner_advanced_dis_ + robot_corner_dis);
    RCLCPP_INFO(Logger(), "corner_rect_flag is %d, robot_corner_dis is %.4fm, "
      "cur_target.robot_corner_dis is %.4fm", 1, robot_corner_dis,
      double(waste.robot_corner_dis));
  }
  RCLCPP_INFO(Logger(), "id is %d, current robot_pose and best_depart_pose dis is %.4fm, "
    "robot_path_index is %d, best_depart_pose_path_index is %d, depart", id, depart_dis,
    robot_index, best_index);
  RCLCPP_INFO(Logger(), "best_depart_pose xy is [%.4f, %.4f], robot_pose xy is [%.4f, %.4f]",
    path[b].x, path[b].y, rx, ry);
  RCLCPP_INFO(Logger(), "best_work_pose xy is [%.4f, %.4f], waste pose is [%.4f, %.4f]",
    waste.best_work_pose.position.x, waste.best_work_pose.position.y, at.x, at.y);
  RCLCPP_INFO(Logger(), "best_depart_pose angle is %.4f degree", theta * kRadToDegHeading);
  RCLCPP_INFO(Logger(), "handle_region_center_pose2d xy is [%.4f, %.4f], angle is %.4f degree",
    cx, cy, theta * kRadToDegHeading);
  RCLCPP_INFO(Logger(), "best_depart_pose_2d is xy is [%.4f, %.4f]", path[b].x, path[b].y);
  RCLCPP_INFO(Logger(), "the dis between handle_region_center_pose2d and best_depart_pose_2d is "
    "[%.4f]m", PlanarDistance(cx, cy, path[b].x, path[b].y));
  RCLCPP_INFO(Logger(), "forward_vec xy is [%.4f, %.4f]", fx, fy);
  return true;
}

// Picks the waste to leave the path for. The first one that needs going back for wins at once, in
// dictionary order, and the others compete by priority at the end. waste_mutex_ is taken here, so
// the caller must not hold it.
bool WasteManager::DoDepartPath(
  const Path2d & path, int & id, WasteObject & out, bool & depart_now, bool refresh_best_poses)
{
  WasteLock lock(waste_mutex_);
  // A single point gives no direction to leave from: treated as no path.
  if (path.size() < 2) {
    return false;
  }
  FilterWasteBasedPoseUnlock();
  // WasteStepUnlock passes false, having refreshed the poses itself before it calls.
  if (refresh_best_poses) {
    UpdateAllBestWorkPoseUnlock(lock);
  }

  WasteDict candidates;
  // Collected and removed after the loop, since erasing from waste_dict_ while iterating over it
  // could invalidate the iterator.
  std::vector<int> removals;
  for (auto & [waste_id, waste] : waste_dict_) {
    if (waste.kind == kWasteKindNeverHandled || !waste.best_work_pose_updated_flag) {
      continue;
    }
    // Wastes of the arm group skip this test, so lying near the path does not take them off the
    // list here.
    if (!InArmGroup(waste) && !waste.within_path_flag) {
      const auto & at = waste.waste_pose.position;
      for (const auto & point : path) {
        if (PlanarDistance(at.x, at.y, point.x, point.y) < waste_within_path_metric_) {
          waste.within_path_flag = true;
          RCLCPP_INFO(Logger(), "waste %d within path region, do not depart", waste_id);
          break;
        }
      }
    }
    if (waste.within_path_flag) {
      // The path run itself sweeps it.
      removals.push_back(waste_id);
      continue;
    }
    geometry_msgs::msg::Pose robot;
    robot.orientation.w = 1.0;
    // Without a robot pose nothing is removed in this call. The marks set above stay on the
    // wastes, so the next call collects them again.
    if (!GetRobotPose(robot)) {
      return false;
    }
    if (!DepartDecisionUnlock(path, waste_id, waste, robot, depart_now)) {
      continue;
    }
    if (depart_now) {
      RCLCPP_INFO(Logger(), "base should depart now");
      id = waste_id;
      // `out` is a copy, so the caller may use it after the lock is released and the entry
      // changes.
      out = waste;
      for (const int removed : removals) {
        RemoveObjectUnlock(removed);
      }
      return true;
    }
    candidates.emplace(waste_id, waste);
    RCLCPP_INFO(Logger(), "base should depart");
  }
  for (const int removed : removals) {
    RemoveObjectUnlock(removed);
  }
  return ChooseTopPriorityObjectUnlock(candidates, id, out);
}

// The central-cleaning variant considers only arm-group wastes and drops none for lying near the
// path. It has no "go back now" case, so each accepted waste goes through the priority choice.
bool WasteManager::CentralCleanDoDepartPath(
  const Path2d & path, int & id, WasteObject & out, bool refresh_best_poses)
{
  WasteLock lock(waste_mutex_);
  if (path.size() < 2) {
    return false;
  }
  FilterWasteBasedPoseUnlock();
  if (refresh_best_poses) {
    UpdateAllBestWorkPoseUnlock(lock);
  }

  WasteDict candidates;
  const size_t size = path.size();
  for (auto & [waste_id, waste] : waste_dict_) {
    if (!InArmGroup(waste) || waste.kind == kWasteKindNeverHandled ||
      !waste.best_work_pose_updated_flag)
    {
      continue;
    }
    geometry_msgs::msg::Pose robot;
    robot.orientation.w = 1.0;
    if (!GetRobotPose(robot)) {
      return false;
    }
    XYYaw pose;
    PoseToXYYaw(robot, pose);
    const double bx = waste.best_work_pose.position.x;
    const double by = waste.best_work_pose.position.y;

    // Counts the points looked at for this waste, for the log line below.
    match_central_clean_path_times_ = 0;
    size_t nearest = 0;
    double best = kNearestStart;
    for (size_t i = 0; i < size; ++i) {
      ++match_central_clean_path_times_;
      const double distance = PlanarDistance(path[i].x, path[i].y, bx, by);
      if (distance < best) {
        best = distance;
        nearest = i;
      }
      // Ends the search once a good point is known and the path has moved well away. With a best
      // of 0.3 m and a current point 6 m off it stops, so a later pass at 0.1 m is not considered.
      if (best <= kCentralGoodEnough && distance >= kCentralFarAway) {
        break;
      }
    }

    double dx = 0.0;
    double dy = 0.0;
    if (nearest + 1 < size) {
      size_t j = nearest;
      double sum = 0.0;
      // Steps on until at least 0.04 m is covered, so that points lying almost on top of each
      // other do not decide the heading.
      while (j + 1 < size && sum < kShortestSegment) {
        sum += SegmentLength(path, j);
        ++j;
      }
      dx = path[j].x - path[nearest].x;
      dy = path[j].y - path[nearest].y;
    } else {
      // At the end of the path the walk goes backwards, and the difference is taken from the
      // earlier to the later point, so the heading still follows the direction of travel.
      size_t j = nearest;
      double sum = 0.0;
      while (j > 0 && sum < kShortestSegment) {
        sum += SegmentLength(path, j - 1);
        --j;
      }
      dx = path[nearest].x - path[j].x;
      dy = path[nearest].y - path[j].y;
    }
    const double heading = std::atan2(dy, dx);

    RotRect region;
    region.center_x = pose.x;
    region.center_y = pose.y;
    region.angle = pose.yaw;
    region.length = central_clean_depart_region_h_;
    region.width = central_clean_depart_region_w_;
    // The path must pass through a rectangle centred on the robot and turned with it. Otherwise
    // the waste is skipped with its stored poses unchanged.
    if (!IsInRotRect(region, path[nearest].x, path[nearest].y)) {
      continue;
    }
    waste.handle_region_center_pose2d = {bx, by, heading};
    waste.best_depart_pose = waste.best_work_pose;

    // Distance to the working pose measured along the robot's heading only. From (1, 2) at yaw 0,
    // a pose at (3, 5) gives 2.0, and a pose behind the robot gives a negative value, which passes
    // the test below.
    const double ahead = (bx - pose.x) * std::cos(pose.yaw) + (by - pose.y) * std::sin(pose.yaw);
    if (central_clean_need_depart_dis_metric_ >= ahead) {
      RCLCPP_INFO(Logger(), "id is %d, current robot_work_pose_dis dis is %.4fm, depart", waste_id,
        PlanarDistance(pose.x, pose.y, bx, by));
      RCLCPP_INFO(Logger(), "best_depart_pose xy is [%.4f, %.4f], robot_pose xy is [%.4f, %.4f]",
        bx, by, pose.x, pose.y);
      RCLCPP_INFO(Logger(), "best_work_pose xy is [%.4f, %.4f], waste pose is [%.4f, %.4f]",
        bx, by, waste.waste_pose.position.x, waste.waste_pose.position.y);
      RCLCPP_INFO(Logger(), "handle_region_center_pose2d xy is [%.4f, %.4f], angle is %.4f degree",
        bx, by, heading * kRadToDegHeading);
      candidates.emplace(waste_id, waste);
      RCLCPP_INFO(Logger(), "base should depart");
      RCLCPP_INFO(Logger(), "best_depart_pose_path_index is [%d]", static_cast<int>(nearest));
      RCLCPP_INFO(Logger(), "match_central_clean_path_times_/path size is [%d/%d]",
        match_central_clean_path_times_, static_cast<int>(size));
    }
  }
  return ChooseTopPriorityObjectUnlock(candidates, id, out);
}

}  // namespace task_center
