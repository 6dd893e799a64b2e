// Depart-from-path decisions along a patrol path and in central cleaning.
#include <gtest/gtest.h>

#include <cmath>

#include "waste_fixture.h"

namespace waste_manager_test
{
namespace
{

class DepartPathTest : public WasteTest
{
protected:
  struct Decision
  {
    bool chosen = false;
    int id = -1;
    WasteObject waste;
    bool depart_now = false;
  };

  Decision Decide(const task_center::Path2d & path)
  {
    Decision decision;
    decision.chosen = wastes_->DoDepartPath(path, decision.id, decision.waste,
        decision.depart_now);
    return decision;
  }
};

TEST_F(DepartPathTest, BaseWastesOnThePathAreLeftToThePathRun)
{
  SetRobotPose(1.0, 0.0, 0.0);
  Place(1, 0, 3.0, 0.25, 3.0, 0.1);
  Place(2, 2, 3.05, -0.25, 3.0, -0.1);
  velkaron_test::LogCapture log;
  Decide(StraightPath(0.0, 6.0));
  EXPECT_EQ(log.Count("waste 1 within path region, do not depart"), 1u);
  EXPECT_EQ(Ids(), std::vector<int>{2});
}

TEST_F(DepartPathTest, DecisionTable)
{
  struct Case
  {
    const char * name;
    double robot_x;
    double waste_x;
    double waste_y;
    double best_x;
    double best_y;
    bool chosen;
    bool depart_now;
  };
  const Case cases[] = {
    // The best working pose lies ahead: leave when the robot is near its path point.
    {"ahead, 0.6 m to go", 1.0, 1.6, 0.5, 1.6, 0.4, false, false},
    {"ahead, 0.4 m to go", 1.0, 1.4, 0.5, 1.4, 0.4, true, false},
    // Both passed, 0.5 m back along the path: go back at once when near enough.
    {"passed, 1.0 m away", 3.0, 2.5, std::sqrt(0.75), 2.5, 0.6, true, true},
    {"passed, 1.5 m away", 3.0, 2.5, std::sqrt(2.0), 2.5, 0.6, false, false},
    // Best pose passed, waste still ahead beside the robot.
    {"beside, 0.7 m away", 3.0, 3.1, std::sqrt(0.48), 2.5, 0.6, true, false},
    {"beside, 0.8 m away", 3.0, 3.1, std::sqrt(0.63), 2.5, 0.6, false, false},
  };
  const auto path = StraightPath(0.0, 6.0);
  for (const auto & c : cases) {
    wastes_->Clear();
    SetRobotPose(c.robot_x, 0.0, 0.0);
    Place(7, 0, c.waste_x, c.waste_y, c.best_x, c.best_y);
    const Decision decision = Decide(path);
    EXPECT_EQ(decision.chosen, c.chosen) << c.name;
    EXPECT_EQ(decision.depart_now, c.depart_now) << c.name;
    if (c.chosen) {
      EXPECT_EQ(decision.id, 7) << c.name;
      EXPECT_NEAR(decision.waste.best_depart_pose.position.x, c.best_x, 1e-9) << c.name;
    }
  }
}

TEST_F(DepartPathTest, OfTwoCandidatesTheNearerBestWorkPoseWins)
{
  SetRobotPose(1.0, 0.0, 0.0);
  Place(1, 0, 1.4, 0.5, 1.4, 0.4);
  Place(2, 0, 1.2, -0.5, 1.2, -0.4);
  const Decision decision = Decide(StraightPath(0.0, 6.0));
  ASSERT_TRUE(decision.chosen);
  EXPECT_EQ(decision.id, 2);
}

TEST_F(DepartPathTest, ARealCornerAheadIsMarked)
{
  for (const double after : {1.0, 0.5}) {
    wastes_->Clear();
    auto path = StraightPath(0.0, 1.0);
    for (double y = 0.1; y <= after + 1e-9; y += 0.1) {
      geometry_msgs::msg::Pose2D point;
      point.x = 1.0;
      point.y = y;
      path.push_back(point);
    }
    wastes_->ComputePathPointAngle(path);
    SetRobotPose(0.0, 0.0, 0.0);
    Place(3, 0, 0.4, 0.5, 0.4, 0.4);
    velkaron_test::LogCapture log;
    const Decision decision = Decide(path);
    ASSERT_TRUE(decision.chosen) << after;
    if (after == 1.0) {
      EXPECT_TRUE(decision.waste.corner_rect_flag);
      EXPECT_NEAR(decision.waste.robot_corner_dis, 2.0, 1e-4);
    } else {
      EXPECT_FALSE(decision.waste.corner_rect_flag);
      EXPECT_EQ(log.Count("不满足实际角点条件，按照直线段处理"), 1u);
    }
  }
}

// Paths too short to give a direction and wastes far from the path read nothing outside it.
TEST_F(DepartPathTest, ShortPathsAndFarWastesAreNoDecision)
{
  SetRobotPose(0.0, 0.0, 0.0);
  Place(1, 0, 0.4, 0.5, 0.4, 0.4);
  Decision decision;
  decision.id = 99;
  EXPECT_FALSE(wastes_->DoDepartPath({}, decision.id, decision.waste, decision.depart_now));
  EXPECT_FALSE(wastes_->DoDepartPath(task_center::Path2d(1), decision.id, decision.waste,
    decision.depart_now));
  EXPECT_FALSE(wastes_->CentralCleanDoDepartPath(task_center::Path2d(1), decision.id,
    decision.waste));
  EXPECT_EQ(decision.id, 99);
  // The whole path lies more than 5 m from the robot.
  EXPECT_FALSE(Decide(StraightPath(10.0, 12.0)).chosen);
  // The best working pose is the path's last point.
  SetRobotPose(0.7, 0.0, 0.0);
  Place(1, 0, 1.0, 0.5, 1.0, 0.4);
  EXPECT_TRUE(Decide(StraightPath(0.0, 1.0)).chosen);
}

TEST_F(DepartPathTest, CentralCleaningTakesArmWastesAheadWithinReach)
{
  wastes_->central_clean_need_depart_dis_metric_ = 0.6f;
  SetRobotPose(1.0, 0.0, 0.0);
  Place(1, 2, 1.5, 0.3, 1.5, 0.1);
  Place(2, 0, 1.2, 0.3, 1.2, 0.1);   // a base waste: not for central cleaning
  const auto path = StraightPath(0.0, 6.0);
  int id = -1;
  WasteObject waste;
  ASSERT_TRUE(wastes_->CentralCleanDoDepartPath(path, id, waste));
  EXPECT_EQ(id, 1);
  EXPECT_DOUBLE_EQ(waste.best_depart_pose.position.x, 1.5);
  EXPECT_NEAR(waste.handle_region_center_pose2d.theta, 0.0, 1e-9);
  wastes_->central_clean_need_depart_dis_metric_ = 0.4f;
  EXPECT_FALSE(wastes_->CentralCleanDoDepartPath(path, id, waste));
}

}  // namespace
}  // namespace waste_manager_test
