// An active task center with its scheduler thread, a scripted planner, "bottom_operate" and
// water-uptake-path services, topic injectors for covered points, dirt and odometry, and a
// real task-management server on 127.0.0.1 receiving the job records.
#pragma once

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <nav_msgs/msg/odometry.hpp>
#include <velkaron_protocol/action/planner.hpp>
#include <velkaron_protocol/msg/clean_zone_status.hpp>
#include <velkaron_protocol/msg/covered_points.hpp>
#include <velkaron_protocol/msg/dirty_recognition.hpp>
#include <velkaron_protocol/msg/robot_event.hpp>
#include <velkaron_protocol/msg/task_progress.hpp>
#include <velkaron_protocol/srv/bottom_interact_srv.hpp>
#include <velkaron_protocol/srv/water_uptake_path.hpp>

#include "map_files/map_paths.h"
#include "support/grpc/loopback_server.h"
#include "support/grpc/scripted_task_manage.h"
#include "support/ros/log_capture.h"
#include "support/ros/scripted_action_server.h"
#include "support/ros/scripted_service.h"
#include "support/ros/topic_injector.h"
#include "support/ros/topic_recorder.h"
#include "support/ros/wait.h"
#include "support/task_center/do_task_fixture.h"
#include "support/task_center/fake_robot_state.h"
#include "support/task_center/planner_goal_check.h"
#include "task_center/map_id_holder.h"
#include "task_center/task/composite_task.h"
#include "task_center/task/sweep_task.h"
#include "task_center/topic_sub_manager.h"

namespace sweep_test
{

using namespace std::chrono_literals;
using Planner = velkaron_protocol::action::Planner;
using PlannerServer = velkaron_test::ScriptedActionServer<Planner>;
using BottomOperate = velkaron_protocol::srv::BottomInteractSrv;
using WaterUptakePath = velkaron_protocol::srv::WaterUptakePath;
using ZoneStatus = velkaron_protocol::msg::CleanZoneStatus;
using task_center::TaskStatus;

constexpr char kMap[] = "floor1";
// Above every speed at which the zone switches its water or mop.
constexpr double kCruisingSpeed = 0.5;

inline geometry_msgs::msg::PoseStamped Pose(double x, double y)
{
  geometry_msgs::msg::PoseStamped pose;
  pose.header.frame_id = "map";
  pose.pose.position.x = x;
  pose.pose.position.y = y;
  pose.pose.orientation.w = 1.0;
  return pose;
}

// A square zone of 10 m, its outline clockwise as the maps give it, with a path of `points`
// points along y = 1.
inline task_center::ActionZone Zone(task_center::EnumCleanType mop, int points = 3)
{
  task_center::ActionZone zone;
  zone.set_map_id_str(kMap);
  zone.set_sweep(task_center::CLEAN_TYPE_STANDARD);
  zone.set_vacuum(task_center::CLEAN_TYPE_STANDARD);
  zone.set_mop(mop);
  for (auto [x, y] : std::vector<std::pair<double, double>>{{0, 0}, {0, 10}, {10, 10}, {10, 0}}) {
    auto * pose = zone.add_zone();
    pose->set_x(x);
    pose->set_y(y);
  }
  auto * data = zone.mutable_action_data();
  for (int i = 0; i < points; ++i) {
    auto * point = data->add_action_pts();
    point->set_x(1.0 + i);
    point->set_y(1.0);
  }
  data->set_num_of_points(points);
  return zone;
}

using velkaron_test::GoalIsUsable;

inline task_center::TaskDesc Job(const std::vector<task_center::ActionZone> & zones)
{
  task_center::TaskDesc desc;
  desc.set_id("job-1");
  desc.set_name("lobby");
  desc.set_task_type(task_center::TASK_TYPE_TEMP);
  int i = 0;
  for (const auto & zone : zones) {
    auto * step = desc.add_sub_task();
    step->set_uuid("zone-" + std::to_string(i++));
    step->set_type(task_center::SubTaskDescTypeClean);
    *step->mutable_action_zone() = zone;
  }
  return desc;
}

class SweepJobTest : public velkaron_test::DoTaskTest
{
protected:
  std::vector<rclcpp::Parameter> ExtraParameters() const override
  {
    return {
      rclcpp::Parameter("task_manage_server_address", upload_server_->Address()),
      rclcpp::Parameter("water_uptake_time", 0),
      rclcpp::Parameter("fan_water_uptake_timeout", 0),
    };
  }

  void SetUp() override
  {
    // Records an earlier test left in the process's outbox are not for this test's server.
    std::filesystem::remove_all(
      task_center::ResolveFixedPath(task_center::TaskUploadOutboxDirectory));
    upload_server_ = std::make_unique<velkaron_test::LoopbackServer>(&task_manage_);
    task_center::CurrentMapId.Set(kMap);
    DoTaskTest::SetUp();
    {
      // Awake: the scheduler runs queued work.
      std::lock_guard<task_center::TaskCenterMutex> lock(center_->mutex_);
      center_->sleep_flag_ = false;
    }
    PlannerServer::Script script;
    script.outcome = PlannerServer::Outcome::kHold;
    Planner::Result cancelled;
    cancelled.resume_points = {Pose(2.0, 1.0), Pose(3.0, 1.0)};
    script.cancel_result = cancelled;
    planner_ = std::make_unique<PlannerServer>(node_, "planner", script);
    bottom_ = std::make_unique<velkaron_test::ScriptedService<BottomOperate>>(node_,
        "bottom_operate");
    water_ = std::make_unique<velkaron_test::ScriptedService<WaterUptakePath>>(node_,
        "/velkaron_nav2_custom_planning/WaterUptakePath");
    WaterUptakePath::Response path;
    for (int i = 0; i < 5; ++i) {
      path.path.push_back(Pose(5.0 + i, 9.0));
    }
    water_->Answer(path);
    covered_ = std::make_unique<velkaron_test::TopicInjector<velkaron_protocol::msg::CoveredPoints>>(
      node_, "cleaning_report");
    dirty_ = std::make_unique<velkaron_test::TopicInjector<
          velkaron_protocol::msg::DirtyRecognition>>(node_, "DirtyRecognition");
    odom_ = std::make_unique<velkaron_test::TopicInjector<nav_msgs::msg::Odometry>>(node_,
        "/diff_bot/odom");
    ASSERT_NO_FATAL_FAILURE(Cruise());
    zone_status_ = std::make_unique<velkaron_test::TopicRecorder<ZoneStatus>>(node_,
        "clean_zone_status");
    progress_ = std::make_unique<velkaron_test::TopicRecorder<
          velkaron_protocol::msg::TaskProgress>>(node_, "task_progress");
    events_ = std::make_unique<velkaron_test::TopicRecorder<velkaron_protocol::msg::RobotEvent>>(
      node_, "robot_event");
    PaceScheduler();
  }

  void TearDown() override
  {
    planner_->ReleaseResponses();
    DoTaskTest::TearDown();
    planner_.reset();
    upload_server_.reset();
    task_center::CurrentMapId.Set("");
  }

  velkaron_test::DoTaskSrv::Response Request(const task_center::TaskDesc & desc)
  {
    return Call(4, 2001, velkaron_test::ToBytes(desc));
  }

  bool JobGone()
  {
    return Current() == nullptr && QueueSize() == 0;
  }

  // The running zone, or null; the caller holds the task-center mutex.
  task_center::SweepTask * ZoneUnlocked()
  {
    auto * job = dynamic_cast<task_center::CompositeTask *>(center_->current_task_);
    return job ? dynamic_cast<task_center::SweepTask *>(job->sub_task_.get()) : nullptr;
  }

  // The status of the running zone, or -1 without one.
  int ZoneStep()
  {
    std::lock_guard<task_center::TaskCenterMutex> lock(center_->mutex_);
    auto * zone = ZoneUnlocked();
    return zone ? zone->Step() : -1;
  }

  TaskStatus CurrentStatus()
  {
    std::lock_guard<task_center::TaskCenterMutex> lock(center_->mutex_);
    return center_->current_task_ ? center_->current_task_->GetTaskStatus() :
           TaskStatus::TASK_IDLE;
  }

  // Answers each goal the planner gets with success, after `on_goal` has seen it, until the job
  // is gone or `until` holds. The goals seen so far stay in planner_->Goals().
  bool Drive(
    const std::function<void(size_t, const Planner::Goal &)> & on_goal = {},
    const std::function<bool()> & until = {})
  {
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (std::chrono::steady_clock::now() < deadline) {
      if (JobGone() || (until && until())) {
        return true;
      }
      const size_t next = answered_ + 1;
      if (planner_->WaitForGoals(next, 200ms)) {
        // Accepted and executing before it can be finished.
        if (!velkaron_test::WaitUntil([&] {return planner_->Handles().size() >= next;})) {
          return false;
        }
        if (until && until()) {
          return true;  // the new goal stays held
        }
        if (on_goal) {
          on_goal(next, planner_->Goals()[next - 1]);
        }
        Planner::Result result;
        result.state = 1;
        result.clean_area = 1.5f;
        // Only the newest goal is still executing.
        planner_->SucceedAll(result);
        answered_ = next;
      }
    }
    return false;
  }

  // Requests a job of one zone and drives it into its sweep step with the coverage goal held.
  void RunToCoverage(task_center::EnumCleanType mop) {RunToCoverage(Zone(mop));}
  void RunToCoverage(const task_center::ActionZone & zone)
  {
    ASSERT_EQ(0, Request(Job({zone})).code);
    ASSERT_NO_FATAL_FAILURE(DriveToCoverage());
  }

  // The same, where the request may refuse the job (10006): `refused` tells, and a refused job
  // leaves nothing queued.
  void RunToCoverageUnlessRefused(const task_center::ActionZone & zone, bool * refused)
  {
    const auto reply = Request(Job({zone}));
    *refused = reply.code == 10006;
    if (*refused) {
      EXPECT_EQ(0u, QueueSize());
      return;
    }
    ASSERT_EQ(0, reply.code) << reply.message;
    ASSERT_NO_FATAL_FAILURE(DriveToCoverage());
  }

  void DriveToCoverage()
  {
    ASSERT_TRUE(Drive({}, [&] {return planner_->Goals().size() >= 2;}));
    ASSERT_TRUE(velkaron_test::WaitUntil([&] {return ZoneStep() == task_center::DoSweep;}));
  }

  // The goals held from the coverage goal on succeed, each reporting `clean_area` cleaned, and
  // the job is driven to its end, whose analysis `log` has seen once this returns.
  void SucceedCleaning(float clean_area, velkaron_test::LogCapture & log)
  {
    ASSERT_TRUE(velkaron_test::WaitUntil([&] {return planner_->Handles().size() >= 2;}));
    Planner::Result result;
    result.state = 1;
    result.clean_area = clean_area;
    planner_->SucceedAll(result);
    answered_ = 2;
    ASSERT_TRUE(Drive());
    ASSERT_TRUE(velkaron_test::WaitUntil([&] {return log.Count("[task_analyze]") > 0;}));
  }

  // Requests a job of one zone whose goal to the zone's start point the planner holds (a cancel
  // of it winds down for an hour), then queues a navigation that preempts the job. `job` is the
  // job, `urgent` the preempting task.
  void PreemptOnTheWayToTheZone(
    task_center::TaskInterface ** job, velkaron_test::ControlTask ** urgent)
  {
    PlannerServer::Script script;
    script.outcome = PlannerServer::Outcome::kHold;
    script.cancel_delay = std::chrono::hours(1);
    planner_->SetScript(script);
    ASSERT_EQ(0, Request(Job({Zone(task_center::CLEAN_TYPE_STANDARD)})).code);
    ASSERT_TRUE(planner_->WaitForGoals(1));
    ASSERT_TRUE(velkaron_test::WaitUntil([&] {return planner_->Handles().size() == 1;}));
    ASSERT_EQ(task_center::NavigationToStartPoint, ZoneStep());
    *job = Current();
    auto task = std::make_unique<velkaron_test::ControlTask>(2, "urgent",
        task_center::TaskKind::NAVIGATION);
    task->priority_ = task_center::TaskPriority::NAVIGATION;
    *urgent = Queue(std::move(task), false);
  }

  // The goal of the zone preempted on its way ends cancelled; the preempting task `urgent` then
  // takes over and ends, after which either the job is gone or its zone drives again
  // (`resumed`).
  void EndThePreemption(velkaron_test::ControlTask * urgent, bool * resumed)
  {
    planner_->ReportCanceledAll(Planner::Result());
    ASSERT_TRUE(velkaron_test::WaitUntil([&] {return Current() == urgent;}));
    const size_t before = planner_->Goals().size();
    {
      std::lock_guard<task_center::TaskCenterMutex> lock(center_->mutex_);
      urgent->SetTaskStatus(TaskStatus::TASK_OVER);
    }
    ASSERT_TRUE(velkaron_test::WaitUntil([&] {
        return JobGone() || planner_->Goals().size() > before;
      }));
    *resumed = planner_->Goals().size() > before;
  }

  // The operator pauses the zone held in its coverage goal and resumes it; every goal after the
  // coverage goal is then answered until the job is gone.
  void PauseRecoverAndDrive()
  {
    ASSERT_EQ(0, Call(7, 504).code);
    ASSERT_TRUE(velkaron_test::WaitUntil([&] {return CurrentStatus() == TaskStatus::TASK_PAUSE;}));
    ASSERT_EQ(0, Call(7, 505).code);
    answered_ = 2;
    ASSERT_TRUE(Drive());
  }

  std::vector<int32_t> EventIds() const
  {
    std::vector<int32_t> ids;
    for (const auto & event : events_->Messages()) {
      ids.push_back(event.event_id);
    }
    return ids;
  }

  void PublishSpeed(double speed)
  {
    nav_msgs::msg::Odometry odom;
    odom.twist.twist.linear.x = speed;
    odom_->Publish(odom);
  }

  // The odometry history outlives a test in this process: an earlier test's slow driving would
  // switch this test's water and mop, so every test starts with a full history at cruising speed.
  void Cruise()
  {
    const auto * odometry = task_center::TopicSubManager::GetInstance()->topic_sub_odometry;
    ASSERT_NE(nullptr, odometry);
    ASSERT_TRUE(odom_->WaitForSubscribers());
    ASSERT_TRUE(velkaron_test::WaitUntil([&] {
        PublishSpeed(kCruisingSpeed);
        std::this_thread::sleep_for(1ms);  // paces the odometry, no timing assumed
        const auto history = odometry->GetHistory();
        return history.size() == task_center::TopicSubOdometry::kHistorySize &&
        std::all_of(history.begin(), history.end(), [](const nav_msgs::msg::Odometry & odom) {
          return odom.twist.twist.linear.x == kCruisingSpeed;
        });
      }));
  }

  velkaron_test::ScriptedTaskManage task_manage_;
  std::unique_ptr<velkaron_test::LoopbackServer> upload_server_;
  velkaron_test::ScopedFakeRobotState robot_;
  std::unique_ptr<PlannerServer> planner_;
  size_t answered_ = 0;
  std::unique_ptr<velkaron_test::ScriptedService<BottomOperate>> bottom_;
  std::unique_ptr<velkaron_test::ScriptedService<WaterUptakePath>> water_;
  std::unique_ptr<velkaron_test::TopicInjector<velkaron_protocol::msg::CoveredPoints>> covered_;
  std::unique_ptr<velkaron_test::TopicInjector<velkaron_protocol::msg::DirtyRecognition>> dirty_;
  std::unique_ptr<velkaron_test::TopicInjector<nav_msgs::msg::Odometry>> odom_;
  std::unique_ptr<velkaron_test::TopicRecorder<ZoneStatus>> zone_status_;
  std::unique_ptr<velkaron_test::TopicRecorder<velkaron_protocol::msg::TaskProgress>> progress_;
  std::unique_ptr<velkaron_test::TopicRecorder<velkaron_protocol::msg::RobotEvent>> events_;
};

}  // namespace sweep_test
