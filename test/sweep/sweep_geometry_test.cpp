// Dirty-zone geometry and the covered-points listeners of cleaning zones.
#include <limits>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "dirt_outline.h"
#include "support/ros/ros_test.h"
#include "support/task_center/fake_robot_state.h"
#include "task_center/task/sweep_task.h"
#include "task_center/task_center.h"
#include "task_center/task_center_holders.h"
#include "task_center/topic_sub_manager.h"
#include "support/task_center/task_records.h"

namespace sweep_test
{
namespace
{

using task_center::MakePolygon;
using task_center::PolygonOverlapRatio;

TEST(PolygonOverlapRatio, Table)
{
  // Corners run counter-clockwise, the direction that counts as having area here: the "clockwise"
  // case is the "inside" square with its order reversed and expects 0.
  const auto zone = MakePolygon(Ring({{0, 0}, {10, 0}, {10, 10}, {0, 10}}).points);
  struct Case
  {
    const char * name;
    std::vector<std::pair<float, float>> area;
    // Overlap relative to the smaller of the two areas: "inside" is 4/4, and "contains the zone"
    // is 100/100, not 100/625 = 0.16. Outlines without a usable area give 0, not an error or NaN.
    double ratio;
  };
  const std::vector<Case> cases = {
    {"inside", {{2, 2}, {4, 2}, {4, 4}, {2, 4}}, 1.0},
    {"contains the zone", {{-5, -5}, {20, -5}, {20, 20}, {-5, 20}}, 1.0},
    {"disjoint", {{20, 20}, {22, 20}, {22, 22}, {20, 22}}, 0.0},
    {"clockwise", {{2, 2}, {2, 4}, {4, 4}, {4, 2}}, 0.0},
    {"two points", {{2, 2}, {4, 4}}, 0.0},
    {"self-intersecting", {{2, 2}, {4, 4}, {4, 2}, {2, 4}}, 0.0},
    {"not finite", {{2, 2}, {std::numeric_limits<float>::quiet_NaN(), 2}, {4, 4}}, 0.0},
  };
  for (const auto & c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_NEAR(c.ratio, PolygonOverlapRatio(zone, MakePolygon(Ring(c.area).points)), 1e-6);
  }
  // 70 % of a small area inside the zone: 0.7, below the default threshold of 0.8.
  const auto part = MakePolygon(Ring({{7, 2}, {11.2857f, 2}, {11.2857f, 4}, {7, 4}}).points);
  // The part is 4.2857 m by 2 m, 8.5714 m², of which x from 7 to 10 lies inside: 6 / 8.5714 = 0.7.
  // The wider tolerance covers the rounded corner.
  EXPECT_NEAR(0.7, PolygonOverlapRatio(zone, part), 1e-3);
}

TEST(MakePolygon, ClosesRingsOfThreeOrMorePoints)
{
  // Four corners plus the first one repeated at the end; two points below stay as given.
  EXPECT_EQ(5u, MakePolygon(Ring({{0, 0}, {1, 0}, {1, 1}, {0, 1}}).points).outer().size());
  EXPECT_EQ(2u, MakePolygon(Ring({{0, 0}, {1, 0}}).points).outer().size());
}

class SweepListenerTest : public velkaron_test::RosTest
{
protected:
  void SetUp() override
  {
    RosTest::SetUp();
    center_ = std::make_shared<task_center::TaskCenter>(rclcpp::NodeOptions(),
      velkaron_test::MakeTaskRecords());
    task_center::SetTaskCenterInstance(center_);
  }
  void TearDown() override
  {
    RosTest::TearDown();
    // Unregisters the center so that the next test does not find this one.
    task_center::SetTaskCenterInstance(nullptr);
  }
  std::shared_ptr<task_center::TaskCenter> center_;
  // Built with the fixture, so the fake is in place before SetUp makes the task center.
  velkaron_test::ScopedFakeRobotState robot_;
};

TEST_F(SweepListenerTest, TasksOfTheSameSecondKeepTheirOwnCoveredPoints)
{
  std::lock_guard<task_center::TaskCenterMutex> lock(center_->mutex_);
  // Both lists are declared before the tasks that write to them through raw pointers, so they
  // outlive those tasks.
  task_center::CoveredPointList first_points;
  task_center::CoveredPointList second_points;
  task_center::ActionZone zone;
  zone.set_disinfectant_mgl(7);
  auto first = std::make_unique<task_center::SweepTask>(false, zone, 0, &first_points, nullptr);
  auto second = std::make_unique<task_center::SweepTask>(false, zone, 0, &second_points, nullptr);
  // Task ids name the second they were made in; listener names differ even for equal ids.
  EXPECT_NE(first->ListenerName(), second->ListenerName());
  // Even the same id asked twice gives two names, so a name cannot be recomputed from the id
  // later.
  EXPECT_NE(task_center::UniqueListenerName(first->task_id_),
    task_center::UniqueListenerName(first->task_id_));
  EXPECT_EQ(7, robot_->TargetDisinfectant());
  auto * sub = task_center::TopicSubManager::GetInstance()->topic_sub_covered_points;
  velkaron_protocol::msg::CoveredPoints msg;
  msg.action_id = 0;
  msg.points.resize(3);
  sub->DispatchUnlock(msg);
  EXPECT_EQ(3u, first_points.size());
  EXPECT_EQ(3u, second_points.size());
  // The predecessor goes; the successor still hears its goal's points.
  first.reset();
  msg.points.resize(5);
  sub->DispatchUnlock(msg);
  // Five, not eight: a report replaces the list instead of adding to it.
  EXPECT_EQ(5u, second_points.size());
  // Still three: the destroyed task's listener no longer writes to its list.
  EXPECT_EQ(3u, first_points.size());
  msg.action_id = 1;  // another goal's points
  msg.points.resize(1);
  sub->DispatchUnlock(msg);
  EXPECT_EQ(5u, second_points.size());
}

}  // namespace
}  // namespace sweep_test
