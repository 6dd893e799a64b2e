// Where a preempted patrol sweep returns to its path, and the short sweep path over a waste.
#include <cmath>
#include <vector>

#include <gtest/gtest.h>

#include "support/ros/log_capture.h"
#include "task_center/task/waste_path_geometry.h"

namespace patrol_tasks_test
{
namespace
{

using geometry_msgs::msg::Pose2D;
using geometry_msgs::msg::PoseStamped;
using task_center::BuildWasteSweepPath;
using task_center::CutPathForReturn;

// `count` points `spacing` apart from the origin along `heading`.
std::vector<PoseStamped> Line(int count, double spacing, double heading = 0.0)
{
  std::vector<PoseStamped> points(count);
  for (int i = 0; i < count; ++i) {
    points[i].pose.position.x = i * spacing * std::cos(heading);
    points[i].pose.position.y = i * spacing * std::sin(heading);
    points[i].pose.orientation.z = 0.3;  // recognisable: only the return point is turned
    points[i].pose.orientation.w = 0.9;
  }
  return points;
}

Pose2D Pose(double x, double y, double theta = 0.0)
{
  Pose2D pose;
  pose.x = x;
  pose.y = y;
  pose.theta = theta;
  return pose;
}

TEST(ReturnPath, ReturnPointLiesTheAdvanceDistanceAlongAndFacesThePath)
{
  auto points = Line(8, 0.1, M_PI / 2);
  const auto cut = CutPathForReturn(points, 0.35, nullptr);
  EXPECT_EQ(3, cut.start_index);
  ASSERT_EQ(5u, points.size());
  EXPECT_NEAR(0.3, points[0].pose.position.y, 1e-9);
  EXPECT_NEAR(std::sin(M_PI / 4), points[0].pose.orientation.z, 1e-9);
  EXPECT_NEAR(std::cos(M_PI / 4), points[0].pose.orientation.w, 1e-9);
  EXPECT_EQ(0.3, points[1].pose.orientation.z);
  EXPECT_FALSE(cut.next_zone_start);
}

TEST(ReturnPath, ZeroAdvanceReturnsWhereTheRunStopped)
{
  auto points = Line(4, 0.1);
  EXPECT_EQ(0, CutPathForReturn(points, 0.0, nullptr).start_index);
  EXPECT_EQ(4u, points.size());
  EXPECT_NEAR(0.0, points[0].pose.orientation.z, 1e-12);
}

// Shorter than the advance distance: the end point is left, facing along the last segment
// (there is no segment after it), or the next zone's start when it is close.
TEST(ReturnPath, ShortRemainderKeepsTheEndPointOrGoesToTheNextZone)
{
  const Pose2D next = Pose(3.0, 4.0, M_PI / 2);
  {
    auto points = Line(6, 0.1);
    velkaron_test::LogCapture log;
    const auto cut = CutPathForReturn(points, 0.7, nullptr);
    EXPECT_EQ(5, cut.start_index);
    EXPECT_EQ(1u, log.Count("SetDynamicAdvanceDisReturnPath:: 路径只剩下终点一个点"));
    ASSERT_EQ(1u, points.size());
    EXPECT_NEAR(0.5, points[0].pose.position.x, 1e-9);
    EXPECT_NEAR(0.0, points[0].pose.orientation.z, 1e-12);
    EXPECT_NEAR(1.0, points[0].pose.orientation.w, 1e-12);
  }
  {
    auto points = Line(6, 0.1);
    const auto cut = CutPathForReturn(points, 0.7, &next);
    EXPECT_TRUE(cut.next_zone_start);
    ASSERT_EQ(1u, points.size());
    EXPECT_EQ(3.0, points[0].pose.position.x);
    EXPECT_EQ(4.0, points[0].pose.position.y);
    EXPECT_NEAR(std::sin(M_PI / 4), points[0].pose.orientation.z, 1e-12);
  }
  {
    auto points = Line(16, 0.1);  // 1.5 m left: too far to skip to the next zone
    const auto cut = CutPathForReturn(points, 2.0, &next);
    EXPECT_FALSE(cut.next_zone_start);
    ASSERT_EQ(1u, points.size());
    EXPECT_NEAR(1.5, points[0].pose.position.x, 1e-9);
  }
}

TEST(ReturnPath, SinglePointIsLeftAsItIsAndAnEmptyPathIsNeverRead)
{
  const Pose2D next = Pose(3.0, 4.0);
  auto single = Line(1, 0.1);
  const auto cut = CutPathForReturn(single, 0.7, &next);
  EXPECT_EQ(0, cut.start_index);
  ASSERT_EQ(1u, single.size());
  EXPECT_EQ(0.0, single[0].pose.position.x);
  EXPECT_EQ(0.3, single[0].pose.orientation.z);
  EXPECT_FALSE(cut.next_zone_start);

  std::vector<PoseStamped> empty;
  EXPECT_EQ(0, CutPathForReturn(empty, 0.7, &next).start_index);
  EXPECT_TRUE(empty.empty());
}

TEST(WasteSweepPath, TargetHalfAMetreAheadGivesFifteenPoints)
{
  velkaron_test::LogCapture log;
  const auto path = BuildWasteSweepPath(Pose(1.0, 2.0), 1.5, 2.0, {}, 0.15f);
  ASSERT_EQ(15u, path.size());
  EXPECT_EQ(1u, log.Count("BuildSweepPath:: total distance is 0.7500m"));
  EXPECT_EQ(1u, log.Count("extend_num_points num is 4"));
  for (size_t i = 0; i < path.size(); ++i) {
    EXPECT_NEAR(1.0 + 0.05 * i, path[i].x, 1e-9);
    EXPECT_NEAR(2.0, path[i].y, 1e-9);
    EXPECT_EQ(0.0, path[i].theta);
  }
}

TEST(WasteSweepPath, ReachesPastTheFarthestBaseWasteAlongTheSweep)
{
  // Along +y; the wastes beyond the target lengthen the sweep, the one before it does not.
  const auto path = BuildWasteSweepPath(Pose(0.0, 0.0), 0.0, 0.5,
      {Pose(0.0, 0.5), Pose(0.1, 0.7), Pose(0.0, 0.3)}, 0.15f);
  EXPECT_EQ(19u, path.size());  // 0.7 m: 14 steps, the start, 4 of extension
  EXPECT_NEAR(0.9, path.back().y, 1e-9);
  EXPECT_NEAR(M_PI / 2, path.back().theta, 1e-12);
}

TEST(WasteSweepPath, StandingOnTheWasteSweepsAlongThePoseHeading)
{
  const auto path = BuildWasteSweepPath(Pose(1.0, 1.0, M_PI / 2), 1.0, 1.0,
      {Pose(1.0, 1.0), Pose(2.0, 2.0)}, 0.15f);
  ASSERT_EQ(5u, path.size());
  for (const auto & point : path) {
    EXPECT_TRUE(std::isfinite(point.x) && std::isfinite(point.y));
    EXPECT_NEAR(1.0, point.x, 1e-9);
    EXPECT_NEAR(M_PI / 2, point.theta, 1e-12);
  }
  EXPECT_NEAR(1.2, path.back().y, 1e-9);
}

}  // namespace
}  // namespace patrol_tasks_test
