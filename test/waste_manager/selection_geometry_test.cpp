// The selection geometry as tables: rotated rectangle, merge, nearest, cleared by a grasp.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <set>
#include <tuple>
#include <utility>
#include <vector>

#include "waste_fixture.h"

namespace waste_manager_test
{
namespace
{

using task_center::RotRect;

RotRect Rect(double cx, double cy, double width, double length, double angle)
{
  RotRect rect;
  rect.center_x = cx;
  rect.center_y = cy;
  rect.width = width;
  rect.length = length;
  rect.angle = angle;
  return rect;
}

TEST(RotRectTest, InsideTestTable)
{
  struct Case {RotRect rect; double x; double y; bool inside;};
  const double quarter = M_PI / 2;
  const Case cases[] = {
    {Rect(0, 0, 1, 2, 0), 1.0, 0.0, true},      // on the end edge
    {Rect(0, 0, 1, 2, 0), 0.0, 0.5, true},      // on the side edge
    {Rect(0, 0, 1, 2, 0), 1.01, 0.0, false},
    {Rect(0, 0, 1, 2, 0), 0.0, 0.51, false},
    {Rect(0, 0, 1, 2, quarter), 0.0, 0.9, true},  // length now runs along y
    {Rect(0, 0, 1, 2, quarter), 0.9, 0.0, false},
    {Rect(2, 2, 1, 2, M_PI / 4), 2.6, 2.6, true},
    {Rect(2, 2, 1, 2, M_PI / 4), 2.4, 1.6, false},
  };
  for (const auto & c : cases) {
    EXPECT_EQ(task_center::IsInRotRect(c.rect, c.x, c.y), c.inside)
      << c.x << "," << c.y << " angle " << c.rect.angle;
  }
}

// The indexed search finds what a scan of every pair finds, in the same order.
TEST(SameCircleTest, MatchesAScanOfEveryPair)
{
  std::mt19937 random(3);
  std::uniform_real_distribution<double> where(0.0, 3.0);
  std::uniform_int_distribution<int> kind(0, 3);
  task_center::WasteDict wastes;
  for (int id = 0; id < 300; ++id) {
    WasteObject waste;
    waste.kind = kind(random);
    waste.waste_pose.position.x = where(random);
    waste.waste_pose.position.y = where(random);
    waste.waste_pose.position.z = where(random) < 0.3 ? 0.25 : 0.0;
    wastes.emplace(id, waste);
  }
  std::vector<std::tuple<int, int, int>> expected;
  std::set<int> removed;
  for (const auto & [a_id, a] : wastes) {
    if (removed.count(a_id) != 0) {
      continue;
    }
    for (const auto & [b_id, b] : wastes) {
      const auto & ap = a.waste_pose.position;
      const auto & bp = b.waste_pose.position;
      if (b_id != a_id && task_center::InArmGroup(a) == task_center::InArmGroup(b) &&
        std::fabs(ap.z - bp.z) < 0.2 &&
        0.2 >= static_cast<float>(std::hypot(ap.x - bp.x, ap.y - bp.y)))
      {
        removed.insert(std::max(a_id, b_id));
        expected.emplace_back(a_id, b_id, std::max(a_id, b_id));
      }
    }
  }
  std::vector<std::tuple<int, int, int>> found;
  for (const auto & pair : task_center::FindSameCircleWastes(wastes, 0.2)) {
    found.emplace_back(pair.kept_side, pair.other, pair.removed);
  }
  EXPECT_FALSE(expected.empty());
  EXPECT_EQ(found, expected);
}

class SelectionTest : public WasteTest {};

TEST_F(SelectionTest, SameCircleWastesMergeIntoTheSmallestId)
{
  struct Case
  {
    const char * name;
    std::vector<std::tuple<int, int, double, double, double>> wastes;  // id kind x y z
    std::vector<int> kept;
  };
  const Case cases[] = {
    {"0.2 m apart", {{1, 0, 0, 0, 0}, {2, 0, 0.2, 0, 0}}, {1}},
    {"0.21 m apart", {{1, 0, 0, 0, 0}, {2, 0, 0.21, 0, 0}}, {1, 2}},
    {"arm and base", {{1, 2, 0, 0, 0}, {2, 0, 0.05, 0, 0}}, {1, 2}},
    {"heights 0.2 apart", {{1, 2, 0, 0, 0}, {2, 2, 0.1, 0, 0.2}}, {1, 2}},
    {"three in one", {{5, 0, 0, 0, 0}, {7, 0, 0.1, 0, 0}, {9, 0, 0.05, 0.05, 0}}, {5}},
  };
  for (const auto & c : cases) {
    wastes_->Clear();
    for (const auto & [id, kind, x, y, z] : c.wastes) {
      Place(id, kind, x, y, x, y, z);
    }
    {
      std::lock_guard<std::mutex> lock(wastes_->waste_mutex_);
      wastes_->FilterWasteBasedPoseUnlock();
    }
    EXPECT_EQ(Ids(), c.kept) << c.name;
  }
}

TEST_F(SelectionTest, NearestBestWorkPoseIsChosen)
{
  SetRobotPose(1.0, 0.0, 0.0);
  Place(1, 0, 5.0, 0.0, 4.0, 0.0);
  Place(2, 0, 3.0, 0.0, 2.0, 0.0);
  task_center::WasteDict candidates;
  {
    std::lock_guard<std::mutex> lock(wastes_->waste_mutex_);
    candidates = wastes_->waste_dict_;
  }
  int id = -1;
  WasteObject chosen;
  std::lock_guard<std::mutex> lock(wastes_->waste_mutex_);
  ASSERT_TRUE(wastes_->ChooseTopPriorityObjectUnlock(candidates, id, chosen));
  EXPECT_EQ(id, 2);
  EXPECT_DOUBLE_EQ(chosen.best_work_pose.position.x, 2.0);
  id = -1;
  EXPECT_FALSE(wastes_->ChooseTopPriorityObjectUnlock({}, id, chosen));
  EXPECT_EQ(id, -1);
}

// A candidate gone from the list since the candidates were taken is not chosen, however near
// the robot the map's origin lies: it is not read as a waste there.
TEST_F(SelectionTest, ACandidateGoneFromTheListIsNotChosen)
{
  SetRobotPose(0.2, 0.0, 0.0);
  Place(1, 0, 5.0, 0.0, 4.0, 0.0);
  Place(2, 0, 3.0, 0.0, 2.0, 0.0);
  task_center::WasteDict candidates;
  std::lock_guard<std::mutex> lock(wastes_->waste_mutex_);
  candidates = wastes_->waste_dict_;
  wastes_->RemoveObjectUnlock(2);
  int id = -1;
  WasteObject chosen;
  ASSERT_TRUE(wastes_->ChooseTopPriorityObjectUnlock(candidates, id, chosen));
  EXPECT_EQ(id, 1);
  EXPECT_DOUBLE_EQ(chosen.best_work_pose.position.x, 4.0);
  wastes_->RemoveObjectUnlock(1);
  id = -1;
  EXPECT_FALSE(wastes_->ChooseTopPriorityObjectUnlock(candidates, id, chosen));
  EXPECT_EQ(id, -1);
}

TEST_F(SelectionTest, SearchKeepsEarlierCopiesAndSkipsUnansweredOrNeverHandled)
{
  Place(1, 0, 1.0, 0.0, 1.0, 0.0);
  Place(2, 3, 1.0, 0.5, 1.0, 0.5);       // never handled
  Place(3, 0, 1.0, -0.5, 1.0, -0.5);
  Place(4, 2, 8.0, 0.0, 8.0, 0.0);       // outside
  {
    std::lock_guard<std::mutex> lock(wastes_->waste_mutex_);
    wastes_->waste_dict_[3].best_work_pose_updated_flag = false;
  }
  task_center::WasteDict targets;
  WasteObject old;
  old.class_name = 999;
  targets[1] = old;
  wastes_->SearchWastesInRotRect(Rect(1, 0, 2, 2, 0), targets);
  ASSERT_EQ(targets.size(), 1u);
  EXPECT_EQ(targets[1].class_name, 999);

  // With neither pose required inside, every handled waste with a pose qualifies.
  targets.clear();
  task_center::WasteManager::WasteLock lock(wastes_->waste_mutex_);
  wastes_->SearchWastesInRotRectUnlock(lock, Rect(1, 0, 2, 2, 0), targets, false, false);
  EXPECT_EQ(targets.size(), 2u);
  EXPECT_EQ(targets.count(4), 1u);
}

TEST_F(SelectionTest, AGraspClearsArmWastesAtItsHeightInReach)
{
  // Facing +y: the grasp rectangle is centred 1.275 m ahead.
  SetRobotPose(0.0, 0.0, M_PI / 2);
  Place(1, 2, 0.0, 1.275, 0.0, 1.0, 0.3);   // cleared
  Place(2, 0, 0.1, 1.3, 0.1, 1.0, 0.3);     // base waste: stays
  Place(3, 2, -0.1, 1.2, -0.1, 1.0, 0.6);   // other height: stays
  Place(4, 2, 1.275, 0.0, 1.0, 0.0, 0.3);   // not ahead: stays
  wastes_->ClearAllArmWasteInGraspRotRect(0.3);
  EXPECT_EQ(Ids(), (std::vector<int>{2, 3, 4}));
}

TEST_F(SelectionTest, PathAnglesAndNearestPoint)
{
  task_center::Path2d path(2);
  path[1].x = 1.0;
  path[1].y = 1.0;
  wastes_->ComputePathPointAngle(path);
  EXPECT_DOUBLE_EQ(path[0].theta, M_PI / 4);
  EXPECT_DOUBLE_EQ(path[1].theta, M_PI / 4);

  const auto line = StraightPath(0.0, 1.0);
  int index = 42;
  wastes_->FindNearestPathPointIndex(line, 0.52, 0.1, index);
  EXPECT_EQ(index, 5);
  index = 42;
  wastes_->FindNearestPathPointIndex(line, 1.0, 5.01, index);
  EXPECT_EQ(index, 42);
  wastes_->FindNearestPathPointIndex({}, 0.0, 0.0, index);
  EXPECT_EQ(index, 42);
}

// The robot pose from the transform tree is checked where the waste selection takes it: a pose
// far out of any map is no pose, and no distance is measured from it.
TEST_F(SelectionTest, ARobotPoseFarOutOfAnyMapIsNoPose)
{
  for (const auto & [x, y] : std::vector<std::pair<double, double>>{{1e12, 0.0}, {0.0, -1e12}}) {
    SCOPED_TRACE(::testing::PrintToString(std::make_pair(x, y)));
    SetRobotPose(x, y, 0.0);
    geometry_msgs::msg::Pose robot;
    EXPECT_FALSE(wastes_->GetRobotPose(robot));
    double distance = 0.0;
    EXPECT_FALSE(wastes_->GetRobotDisToPoint(1.0, 1.0, distance));
  }
  SetRobotPose(1.0, 2.0, 0.0);
  geometry_msgs::msg::Pose robot;
  ASSERT_TRUE(wastes_->GetRobotPose(robot));
  EXPECT_DOUBLE_EQ(2.0, robot.position.y);
}

}  // namespace
}  // namespace waste_manager_test
