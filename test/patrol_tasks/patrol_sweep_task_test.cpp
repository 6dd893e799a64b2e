// The patrol sweep task on its own: where a preempted zone returns to, and the hold when a waste
// must be removed as soon as the robot is back on its path.
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include <velkaron_protocol/msg/clean_zone_status.hpp>

#include "support/ros/log_capture.h"
#include "support/ros/topic_recorder.h"
#include "task_center/param_manager.h"
#include "task_center/task/base_patrol_sweep_task.h"
#include "waste_handle_fixture.h"

namespace patrol_tasks_test
{
namespace
{

using task_center::ActionZone;
using task_center::BasePatrolSweepTask;
using task_center::TaskStatus;

// A zone along x from `from` to `to` with a point every 0.1 m.
ActionZone LineZone(double from, double to, double y = 0.0, double angle = 0.0)
{
  ActionZone zone;
  zone.set_map_id_str("floor1");
  auto * data = zone.mutable_action_data();
  for (double x = from; x <= to + 1e-9; x += 0.1) {
    auto * point = data->add_action_pts();
    point->set_x(x);
    point->set_y(y);
    point->set_angle(angle);
  }
  data->set_num_of_points(data->action_pts_size());
  return zone;
}

std::vector<geometry_msgs::msg::PoseStamped> Remaining(double from, double to)
{
  std::vector<geometry_msgs::msg::PoseStamped> points;
  for (double x = from; x <= to + 1e-9; x += 0.1) {
    geometry_msgs::msg::PoseStamped pose;
    pose.pose.position.x = x;
    pose.pose.orientation.w = 1.0;
    points.push_back(pose);
  }
  return points;
}

class PatrolSweepTaskTest : public WasteHandleTest {};

TEST_F(PatrolSweepTaskTest, APreemptedZoneReturnsFurtherOnOrToTheNextZone)
{
  struct Case
  {
    const char * name;
    bool patrol;
    bool last;
    double remaining_to;  // the remaining path runs from x = 2.0 to here
    double dynamic_advance;
    double expected_x;
    double expected_y;
  };
  const Case cases[] = {
    {"far enough along the path", true, false, 4.0, 0.75, 2.7, 0.0},
    {"back where it stopped", true, false, 4.0, 0.0, 2.0, 0.0},
    {"short rest, next zone close", true, false, 2.5, 0.75, 7.0, 3.0},
    {"short rest in the last zone", true, true, 2.5, 0.75, 2.5, 0.0},
    {"long rest, next zone far", true, false, 3.5, 2.0, 3.5, 0.0},
    {"a waste's sweep has no next zone", false, false, 2.5, 0.75, 2.5, 0.0},
  };
  for (const auto & c : cases) {
    settings_.Set(
      &task_center::ParamManager::dynamic_advance_dis, static_cast<float>(c.dynamic_advance));
    BasePatrolSweepTask task(false, false, LineZone(0.0, 4.0), 0, c.patrol, c.last,
      LineZone(7.0, 9.0, 3.0, 1.5));
    task.points_ = Remaining(2.0, c.remaining_to);
    task.SetDynamicAdvanceDisReturnPath();
    ASSERT_FALSE(task.points_.empty()) << c.name;
    const auto & back = task.points_.front().pose;
    EXPECT_NEAR(c.expected_x, back.position.x, 1e-6) << c.name;
    EXPECT_NEAR(c.expected_y, back.position.y, 1e-6) << c.name;
    EXPECT_DOUBLE_EQ(c.dynamic_advance, task.advance_dis) << c.name;
  }
  // Nothing left to return to (the cancelled goal's answer has not come): nothing is read.
  BasePatrolSweepTask empty(false, false, LineZone(0.0, 4.0), 0, true, false, ActionZone());
  empty.SetDynamicAdvanceDisReturnPath();
  EXPECT_TRUE(empty.points_.empty());
  EXPECT_EQ(0, empty.start_index);
}

TEST_F(PatrolSweepTaskTest, AWasteToHandleAtOnceHoldsTheZoneUntilItIsPreempted)
{
  SetRobotPose(1.0, 0.0, 0.0);
  auto * task = new BasePatrolSweepTask(false, false, LineZone(0.0, 6.0), 0, true, false,
    LineZone(7.0, 9.0));
  {
    std::lock_guard<task_center::TaskCenterMutex> lock(center_->mutex_);
    ASSERT_TRUE(center_->AddTaskUnlock(task));
  }
  ASSERT_TRUE(planner_->WaitForGoals(1));
  EXPECT_EQ(0, planner_->Goals().at(0).mode);
  // Seen while the robot drove to the zone's start: to be handled before the path run.
  Place(7, 0, 1.4, 0.5, 1.4, 0.4);
  SucceedGoal(1);
  ASSERT_TRUE(velkaron_test::WaitUntil([&] {
      std::lock_guard<task_center::TaskCenterMutex> lock(center_->mutex_);
      return task->waste_need_handle_now_flag_;
    }));
  velkaron_test::LogCapture log;
  {
    std::lock_guard<task_center::TaskCenterMutex> lock(center_->mutex_);
    // Further steps send no path goal while the waste waits.
    for (int i = 0; i < 3; ++i) {
      ASSERT_TRUE(task->DoTask());
      EXPECT_EQ(TaskStatus::TASK_NEXTSTEP, task->OwnStatus());
    }
    EXPECT_EQ(1u, planner_->Goals().size());
    EXPECT_FALSE(task->SinglePointNavFlag());
    // The waste handling takes over.
    ASSERT_TRUE(task->DoPreempt());
    EXPECT_EQ(TaskStatus::TASK_ROBED, task->OwnStatus());
    EXPECT_TRUE(task->SinglePointNavFlag());
    EXPECT_FALSE(task->waste_need_handle_now_flag_);
  }
  EXPECT_EQ(1u, log.Count("waste_need_handle_now_flag_ is 1, goal_handle_ is nullptr"));
  // A patrol zone's sweeping is not announced.
  EXPECT_EQ(0u, EventCount(10000));
}

TEST_F(PatrolSweepTaskTest, AGoalThePlannerRefusesEndsTheZoneInError)
{
  PlannerServer::Script refuse;
  refuse.accept = false;
  planner_->SetScript(refuse);
  velkaron_test::TopicRecorder<velkaron_protocol::msg::CleanZoneStatus> zone_statuses(node_,
    "clean_zone_status");
  velkaron_test::LogCapture log;
  auto * task = new BasePatrolSweepTask(false, false, LineZone(0.0, 6.0), 0, true, false,
    LineZone(7.0, 9.0));
  {
    std::lock_guard<task_center::TaskCenterMutex> lock(center_->mutex_);
    ASSERT_TRUE(center_->AddTaskUnlock(task));
  }
  // No result follows a refused goal: the zone must not wait for one.
  ASSERT_TRUE(velkaron_test::WaitUntil([&] {
      std::lock_guard<task_center::TaskCenterMutex> lock(center_->mutex_);
      return center_->current_task_ == nullptr && center_->task_queue_.empty();
    }));
  EXPECT_EQ(1u, planner_->Goals().size());
  EXPECT_EQ(1u, log.Count("BaseWasteSweepTask goal rejected."));
  EXPECT_TRUE(zone_statuses.WaitForMessage([](const velkaron_protocol::msg::CleanZoneStatus & s) {
      return s.status == velkaron_protocol::msg::CleanZoneStatus::ZONE_ERROR;
    }));
}

}  // namespace
}  // namespace patrol_tasks_test
