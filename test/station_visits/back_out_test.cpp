// The robot backing out of the station when the visit is gone or the task center shuts down.

#include "station_visits/visit_fixture.h"

namespace station_visits_test
{
namespace
{

TEST_F(VisitTest, BackOutStopsTheRobotWhenTheVisitIsGone)
{
  settings_.Set(&task_center::ParamManager::out_base_station_time, 36);
  velkaron_test::LogCapture log;
  velkaron_test::TopicRecorder<geometry_msgs::msg::Twist> cmd_vel(node_, "cmd_vel");
  auto visit = ChargingVisitAt(StationVisit::LEAVE);
  ASSERT_TRUE(visit);
  ASSERT_TRUE(cmd_vel.WaitForMessage([](const geometry_msgs::msg::Twist & t) {
      return t.linear.x > 0.0;
    }, 15s));
  visit.reset();
  {
    // Everything removed, as a cancel of all tasks does.
    std::lock_guard<task_center::TaskCenterMutex> lock(center_->mutex_);
    for (auto * task : center_->task_queue_) {
      delete task;
    }
    center_->task_queue_.clear();
    center_->current_task_ = nullptr;
  }
  ReleaseVisit();
  // The back-out says it has ended after its last command: the stop.
  EXPECT_TRUE(WaitUntil([&log] {return log.Count("back out ended, the visit is gone") == 1;}));
  EXPECT_TRUE(WaitUntil([&] {
      const auto all = cmd_vel.Messages();
      return !all.empty() && all.back().linear.x == 0.0;
    }));
  // No motion followed the stop.
  const auto all = cmd_vel.Messages();
  const auto stop = std::find_if(all.begin(), all.end(),
      [](const geometry_msgs::msg::Twist & t) {return t.linear.x == 0.0;});
  EXPECT_TRUE(std::all_of(stop, all.end(),
      [](const geometry_msgs::msg::Twist & t) {return t.linear.x == 0.0;}));
}

// Shut down while the visit backs the robot out of the station (a step whose cancel the visit
// refuses), the task center leaves the robot standing: the last command the base got is a stop,
// not the back-out's drive.
TEST_F(VisitTest, AShutdownWhileBackingOutLeavesTheRobotStopped)
{
  velkaron_test::TopicRecorder<geometry_msgs::msg::Twist> cmd_vel(node_, "cmd_vel");
  ASSERT_TRUE(ShutDownWhileBackingOut(cmd_vel, 10));

  EXPECT_TRUE(WaitUntil([&] {
      const auto all = cmd_vel.Messages();
      return !all.empty() && all.back().linear.x == 0.0;
    }, 20s)) << "the last command the robot got drives it";
}

// Once the shutdown has told the base to stop, the back-out under way no longer drives it: the
// robot is held while the task center winds down, the way out of the station included.
TEST_F(VisitTest, NoBackOutDriveFollowsTheStopOfAShutdown)
{
  velkaron_test::TopicRecorder<geometry_msgs::msg::Twist> cmd_vel(node_, "cmd_vel");
  ASSERT_TRUE(ShutDownWhileBackingOut(cmd_vel, 3));

  // Until the shutdown the back-out sent only drives; the first stop after them is the
  // shutdown's.
  ASSERT_TRUE(WaitUntil([&] {
      const auto all = cmd_vel.Messages();
      return !all.empty() && all.back().linear.x == 0.0;
    }, 20s));
  const auto all = cmd_vel.Messages();
  const auto drive = std::find_if(all.begin(), all.end(),
      [](const geometry_msgs::msg::Twist & t) {return t.linear.x > 0.0;});
  const auto stop = std::find_if(drive, all.end(),
      [](const geometry_msgs::msg::Twist & t) {return t.linear.x == 0.0;});
  const auto drives_after = std::count_if(stop, all.end(),
      [](const geometry_msgs::msg::Twist & t) {return t.linear.x != 0.0;});
  EXPECT_EQ(0, drives_after) << "the back-out drove the robot after the shutdown's stop";
}

// A shutdown cuts the back-out out of the station short: the robot stands where the back-out
// stopped, not where a finished one would have left it, so localization is not told that the
// robot stands at the station's pose.
TEST_F(VisitTest, ABackOutCutShortByAShutdownDoesNotRelocateTheRobot)
{
  // A map with a localization state, on which a finished back-out relocates the robot.
  const std::string map = "f.pbstream";
  UseAMapWithAState(map);
  velkaron_test::LogCapture log;
  velkaron_test::TopicRecorder<geometry_msgs::msg::Twist> cmd_vel(node_, "cmd_vel");
  const size_t loads_before = load_map_->RequestCount();
  ASSERT_TRUE(ShutDownWhileBackingOut(cmd_vel, 10));

  EXPECT_EQ(0u, log.Count("tasks still winding down"));
  ASSERT_GE(EndLines().size(), 1u) << "the visit never ended";
  EXPECT_EQ(loads_before, load_map_->RequestCount())
    << "localization was told the robot stands at the station after a back-out cut short";
  task_center::CurrentMapId.Set(kMap);
}

// Shut down while the robot backs off a station that refused its check-in: the back-out stops,
// and the visit winds down within the shutdown's wait rather than heading for another approach
// that no goal may drive any more.
TEST_F(VisitTest, AShutdownDuringTheBackOffOfARefusedCheckInWindsTheVisitDown)
{
  settings_.Set(&task_center::ParamManager::out_base_station_time, 10);
  velkaron_test::LogCapture log;
  velkaron_test::TopicRecorder<geometry_msgs::msg::Twist> cmd_vel(node_, "cmd_vel");
  AnswerLikeAStation(false);
  ASSERT_TRUE(ChargingVisitAt(StationVisit::BACK_OFF));
  ASSERT_TRUE(cmd_vel.WaitForMessage([](const geometry_msgs::msg::Twist & t) {
      return t.linear.x > 0.0;
    }, 15s));
  wanted_step_ = StationVisit::BACK_OFF;

  ASSERT_EQ(lifecycle_msgs::msg::State::PRIMARY_STATE_FINALIZED, center_->shutdown().id());

  EXPECT_EQ(0u, log.Count("tasks still winding down")) << "the visit never wound down";
}

}  // namespace
}  // namespace station_visits_test
