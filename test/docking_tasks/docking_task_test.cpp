// Temporary docking (10/105) and the rest at the waiting point (2/106): through "do_task" with a
// scripted planner, the docking point read from the map or leased from a real server.
#include <chrono>
#include <cmath>
#include <filesystem>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include <velkaron_protocol/action/planner.hpp>
#include <velkaron_protocol/msg/robot_event.hpp>

#include "cloud/scripted_lease_services.h"
#include "cloud/station_map_writer.h"
#include "map_files/map_dir_fixture.h"
#include "support/grpc/loopback_server.h"
#include "support/grpc/scripted_lift_service.h"
#include "support/ros/log_capture.h"
#include "support/ros/scripted_action_server.h"
#include "support/ros/topic_recorder.h"
#include "support/ros/wait.h"
#include "support/task_center/do_task_fixture.h"
#include "support/task_center/fake_robot_state.h"
#include "task_center/grpc/lift_control_grpc.h"
#include "task_center/map_id_holder.h"
#include "task_center/param_manager.h"
#include "task_center/task/temporary_docking_task.h"

namespace docking_tasks_test
{
namespace
{

using namespace std::chrono_literals;
using Planner = velkaron_protocol::action::Planner;
using PlannerServer = velkaron_test::ScriptedActionServer<Planner>;
using task_center::TaskStatus;
using velkaron_test::WaitUntil;
namespace mtm = manage_task_map;

constexpr char kMap[] = "floor1";

class DockingTest : public velkaron_test::DoTaskTest
{
protected:
  void SetUp() override
  {
    DoTaskTest::SetUp();
    events_ = std::make_unique<velkaron_test::TopicRecorder<velkaron_protocol::msg::RobotEvent>>(
      node_, "robot_event");
    PlannerServer::Script script;
    script.outcome = PlannerServer::Outcome::kHold;
    planner_ = std::make_unique<PlannerServer>(node_, "planner", script);
    task_center::CurrentMapId.Set(kMap);
    // The station point at cell (10, 20) heading to (10, 30): (-4.5, -1.0), yaw pi/2.
    cloud_test::WriteStationMap(kMap, "[-5.0, -2.0, 0.0]",
      {cloud_test::Point(mtm::bs, "B1", {10, 20}, {10, 30})});
    PaceScheduler();
    std::lock_guard<task_center::TaskCenterMutex> lock(center_->mutex_);
    center_->sleep_flag_ = false;
  }

  void TearDown() override
  {
    planner_->ReleaseResponses();
    DoTaskTest::TearDown();
    planner_.reset();
    temporary_docking_point::TdpClient::SetInstance(nullptr);
  }

  // Steps `task` from idle until its goal is sent, and waits until the planner has it.
  void SendGoal(task_center::TemporaryDockingTask & task)
  {
    {
      std::lock_guard<task_center::TaskCenterMutex> lock(center_->mutex_);
      ASSERT_TRUE(task.DoTask());   // idle -> next step
      ASSERT_TRUE(task.DoTask());   // goal prepared
      ASSERT_TRUE(task.DoTask());   // goal sent
    }
    ASSERT_TRUE(planner_->WaitForGoals(1));
    ASSERT_TRUE(WaitUntil([&] {return task.GetGoalHandle() != nullptr;}));
  }

  // Ends the drive once the planner executes its goal.
  void FinishDrive()
  {
    ASSERT_TRUE(WaitUntil([this] {return !planner_->Handles().empty();}));
    planner_->SucceedAll(Planner::Result());
  }

  // The robot on floor2, with the lift system served by `server`.
  void RideFromFloor2(velkaron_test::LoopbackServer & server)
  {
    task_center::LiftSystemClient::SetInstance(std::make_shared<task_center::LiftSystemClient>(
        common_util::GrpcChannelSettings{server.Address(), "", true},
        [] {return std::chrono::seconds(10);}));
    task_center::CurrentMapId.Set("floor2");
  }

  task_center::TaskInterface * WaitCurrent()
  {
    task_center::TaskInterface * current = nullptr;
    EXPECT_TRUE(WaitUntil([&] {return (current = Current()) != nullptr;}));
    return current;
  }

  velkaron_test::ScopedFakeRobotState robot_;
  std::unique_ptr<PlannerServer> planner_;
  std::unique_ptr<velkaron_test::TopicRecorder<velkaron_protocol::msg::RobotEvent>> events_;
};

TEST_F(DockingTest, DockingRequestDrivesToThePointAndEntersTheDockingStatus)
{
  const auto response = Call(10, 105);
  EXPECT_EQ(0, response.code);
  EXPECT_EQ("success!", response.message);
  ASSERT_TRUE(planner_->WaitForGoals(1));
  const Planner::Goal goal = planner_->Goals()[0];
  ASSERT_EQ(1u, goal.points.size());
  EXPECT_EQ("map", goal.points[0].header.frame_id);
  EXPECT_NEAR(-4.5, goal.points[0].pose.position.x, 1e-6);
  EXPECT_NEAR(-1.0, goal.points[0].pose.position.y, 1e-6);
  EXPECT_NEAR(std::sin(M_PI / 4), goal.points[0].pose.orientation.z, 1e-6);
  EXPECT_TRUE(events_->WaitForMessage([](const velkaron_protocol::msg::RobotEvent & e) {
      return e.event_id == task_center::kEventDockingDriveStarted;
    }));
  {
    std::lock_guard<task_center::TaskCenterMutex> lock(center_->mutex_);
    ASSERT_NE(nullptr, center_->current_task_);
    EXPECT_EQ(task_center::TaskKind::TEMPORARY_DOCKING, center_->current_task_->task_kind_);
    const auto fsm = center_->GetFsmStatus();
    EXPECT_EQ(task_center::FSM_DOCKING, fsm.status);
    EXPECT_EQ(task_center::FSM_SUB_STATUS_GO_DOCKING_POINT, fsm.sub_status);
  }
  FinishDrive();
  EXPECT_TRUE(WaitUntil([this] {return Status() == task_center::TASK_CENTER_DOCKING;}));
  // The finished run stays queued while the robot is docked (the scheduler idles).
  EXPECT_EQ(1u, QueueSize());

  // Docking again while docking: answered, nothing more queued.
  const auto again = Call(10, 105);
  EXPECT_EQ(0, again.code);
  EXPECT_EQ(1u, QueueSize());
  // Leaving the docking status lets the scheduler remove the finished run.
  EnterStatus(task_center::TASK_CENTER_NORMAL);
  EXPECT_TRUE(WaitUntil([this] {return QueueSize() == 0;}));
}

TEST_F(DockingTest, RestAtTheWaitingPointStaysUntilAnotherTaskComes)
{
  const auto response = Call(2, 106);
  EXPECT_EQ(0, response.code);
  FinishDrive();
  ASSERT_TRUE(WaitUntil([this] {
      std::lock_guard<task_center::TaskCenterMutex> lock(center_->mutex_);
      return center_->current_task_ != nullptr &&
      center_->GetFsmStatus().sub_status == task_center::FSM_SUB_REST_IN_WAIT_POINT &&
      center_->current_task_->GetTaskStatus() == TaskStatus::TASK_RUNNING;
    }));
  {
    std::lock_guard<task_center::TaskCenterMutex> lock(center_->mutex_);
    EXPECT_EQ(task_center::TaskKind::WAITING_POINT_REST, center_->current_task_->task_kind_);
    // Resting reports the lowest urgency: any job of priority 0 goes first.
    EXPECT_EQ(task_center::TaskPriority::STAY_IN_STATION, center_->current_task_->GetPriority());
    EXPECT_EQ(TaskStatus::TASK_RUNNING, center_->current_task_->GetTaskStatus());
  }
  EXPECT_EQ(task_center::TASK_CENTER_NORMAL, Status());
  // Resting again while resting: answered, nothing more queued.
  EXPECT_EQ(0, Call(2, 106).code);
  EXPECT_EQ(1u, QueueSize());

  // A new job preempts the rest, which ends at once.
  auto * job = Queue(std::make_unique<velkaron_test::ControlTask>(4, "job"), false);
  EXPECT_TRUE(WaitUntil([&] {return Current() == job;}));
  EXPECT_TRUE(WaitUntil([this] {return QueueSize() == 1;}));
}

// A rest asked for while a task is queued that would take the robot back from it (whatever its
// kind: the rest's work runs at the lowest priority) is refused, and that task runs on untouched.
TEST_F(DockingTest, RestThatAQueuedTaskWouldEndIsRefused)
{
  struct Case
  {
    const char * name;
    int32_t kind;
    int32_t priority;
    bool current;
  };
  for (const Case & c : {
      Case{"job current", task_center::TaskKind::CLEANING, task_center::TaskPriority::CLEANING,
        true},
      Case{"job queued", task_center::TaskKind::CLEANING, task_center::TaskPriority::CLEANING,
        false},
      Case{"navigation current", task_center::TaskKind::NAVIGATION,
        task_center::TaskPriority::NAVIGATION, true}})
  {
    SCOPED_TRACE(c.name);
    auto task = std::make_unique<velkaron_test::ControlTask>(4, "task", c.kind);
    task->priority_ = c.priority;
    auto * queued = Queue(std::move(task), c.current);
    velkaron_test::LogCapture log;
    const auto response = Call(2, 106);
    EXPECT_EQ(10009, response.code);
    EXPECT_EQ("add station task failed!", response.message);
    EXPECT_EQ(1u, log.Count("ErrorCode: 100500125, "));
    EXPECT_EQ(1u, QueueSize());
    EXPECT_EQ(0, queued->cancel_calls.load());
    EXPECT_EQ(0, queued->preempt_calls.load());
    EXPECT_TRUE(planner_->Goals().empty());
    std::lock_guard<task_center::TaskCenterMutex> lock(center_->mutex_);
    center_->task_queue_.clear();
    center_->current_task_ = nullptr;
    delete queued;
  }
}

TEST_F(DockingTest, MapWithoutStationPointRefusesTheRequest)
{
  cloud_test::WriteStationMap(kMap, "[-5.0, -2.0, 0.0]", {});
  velkaron_test::LogCapture log;
  const auto response = Call(10, 105);
  EXPECT_EQ(10009, response.code);
  EXPECT_EQ("find docking point failed.", response.message);
  EXPECT_EQ(0u, QueueSize());
  EXPECT_EQ(1u, log.Count("ErrorCode: 100500128, find docking point failed."));
}

TEST_F(DockingTest, PlannerAbortEndsTheRunInErrorWithItsEvent)
{
  EXPECT_EQ(0, Call(10, 105).code);
  ASSERT_TRUE(WaitUntil([this] {return !planner_->Handles().empty();}));
  planner_->AbortAll(Planner::Result());
  EXPECT_TRUE(events_->WaitForMessage([](const velkaron_protocol::msg::RobotEvent & e) {
      return e.event_id == task_center::kEventDockingAborted;
    }));
  EXPECT_TRUE(WaitUntil([this] {return QueueSize() == 0;}));
  EXPECT_EQ(task_center::TASK_CENTER_NORMAL, Status());
}

TEST_F(DockingTest, PlannerRefusalEndsTheRunInError)
{
  PlannerServer::Script script;
  script.accept = false;
  planner_->SetScript(script);
  velkaron_test::LogCapture log;
  EXPECT_EQ(0, Call(10, 105).code);
  ASSERT_TRUE(planner_->WaitForGoals(1));
  EXPECT_TRUE(WaitUntil([this] {return QueueSize() == 0;}));
  EXPECT_EQ(1u, log.Count("ErrorCode: 100500123, TemporaryDockingTask goal rejected by the planner"));
  EXPECT_EQ(task_center::TASK_CENTER_NORMAL, Status());
}

TEST_F(DockingTest, PointOnAnotherMapRidesTheElevatorFirst)
{
  // A lift system that has no waiting point to give: the ride, and with it the run, fails.
  velkaron_test::ScriptedLiftService lift;
  lift.wait_point = [](int, lift_system_cloud::GetTakeLiftWaitPointRsp * reply) {
      reply->set_status_code(lift_system_cloud::LIFT_SYSTEM_ERROR);
      return grpc::Status::OK;
    };
  velkaron_test::LoopbackServer server(&lift);
  RideFromFloor2(server);
  // The map reader reads bs_map when set: the point stays on floor1, a map the robot holds.
  settings_.Set(&task_center::ParamManager::bs_map, kMap);
  map_files_test::WriteHeldMap(kMap);
  velkaron_test::LogCapture log;
  EXPECT_EQ(0, Call(10, 105).code);
  EXPECT_TRUE(WaitUntil([this] {return QueueSize() == 0;}, 20s));
  EXPECT_EQ(1, lift.Count("GetTakeLiftWaitPoint"));
  EXPECT_TRUE(planner_->Goals().empty());
  EXPECT_GE(log.Count("Try to change map."), 1u);
  task_center::LiftSystemClient::SetInstance(nullptr);
}

// A point on a map the robot does not hold: no ride can bring it there, so the request is
// refused with the reason before the lift system is asked for anything.
TEST_F(DockingTest, PointOnAMapTheRobotDoesNotHoldEndsTheRunBeforeAnyRide)
{
  velkaron_test::ScriptedLiftService lift;
  velkaron_test::LoopbackServer server(&lift);
  RideFromFloor2(server);
  settings_.Set(&task_center::ParamManager::bs_map, kMap);
  std::filesystem::remove(map_files_test::MapDir() + "/" + kMap + "/map.pbstream");
  velkaron_test::LogCapture log;
  EXPECT_EQ(task_center::kDoTaskFailed, Call(10, 105).code);
  EXPECT_EQ(0u, QueueSize());
  EXPECT_EQ(1u,
    log.Count("ErrorCode: 100500176, docking point lies on map 'floor1', which is no map"));
  EXPECT_TRUE(lift.Calls().empty());
  EXPECT_TRUE(planner_->Goals().empty());
  EXPECT_EQ("floor2", task_center::CurrentMapId.Get());
  task_center::LiftSystemClient::SetInstance(nullptr);
}

// The point's map is known once the point is leased, before the answer: a point on a map the
// robot does not hold is refused then, as a request without a point is, instead of being
// answered 0 to a caller that then waits for a docking that never starts.
TEST_F(DockingTest, PointOnAMapTheRobotDoesNotHoldIsRefusedWhenAsked)
{
  velkaron_test::ScriptedLiftService lift;
  velkaron_test::LoopbackServer server(&lift);
  RideFromFloor2(server);
  settings_.Set(&task_center::ParamManager::bs_map, kMap);
  std::filesystem::remove(map_files_test::MapDir() + "/" + kMap + "/map.pbstream");
  for (const int32_t cmd : {105, 106}) {
    SCOPED_TRACE(cmd);
    const auto response = Call(cmd == 105 ? 10 : 2, cmd);
    EXPECT_NE(0, response.code) << response.message;
    EXPECT_TRUE(WaitUntil([this] {return QueueSize() == 0;}, 20s));
  }
  EXPECT_TRUE(lift.Calls().empty());
  task_center::LiftSystemClient::SetInstance(nullptr);
}

TEST_F(DockingTest, CancelBeforeTheDriveEndsAtOnceAndAfterItCancelsTheGoal)
{
  auto handle = std::make_unique<temporary_docking_point::TdpHandle>();
  task_center::TemporaryDockingTask before(std::move(handle), true);
  EXPECT_TRUE(before.DoCancel());
  EXPECT_EQ(TaskStatus::TASK_CANCEL, before.GetTaskStatus());
  EXPECT_FALSE(before.DoPause());
  EXPECT_FALSE(before.DoRecover());
  EXPECT_FALSE(before.DoPreempt());  // a docking run is not preempted
  EXPECT_EQ(TaskStatus::TASK_CANCEL, before.GetTaskStatus());

  task_center::TemporaryDockingTask driving(std::make_unique<temporary_docking_point::TdpHandle>(), true);
  ASSERT_NO_FATAL_FAILURE(SendGoal(driving));
  {
    std::lock_guard<task_center::TaskCenterMutex> lock(center_->mutex_);
    EXPECT_TRUE(driving.DoCancel());
  }
  EXPECT_TRUE(planner_->WaitForCancelRequests(1));
}

// A cancel that comes right as the planner's result does is kept: the result is applied on the
// scheduler thread and finds the rest cancelled. Another thread's move to the next step is held
// in its log line, so the cancel falls between the result's arrival and that move.
TEST_F(DockingTest, CancelArrivingWithThePlannerResultIsKept)
{
  velkaron_test::LogCapture log;
  log.HoldLinesContaining("new status : 2  [task_analyze]");
  task_center::TemporaryDockingTask rest(std::make_unique<temporary_docking_point::TdpHandle>(), false);
  ASSERT_NO_FATAL_FAILURE(SendGoal(rest));
  FinishDrive();
  // The result has reached the task's goal link.
  ASSERT_TRUE(WaitUntil([&] {return rest.GetGoalHandle() == nullptr;}));
  {
    std::lock_guard<task_center::TaskCenterMutex> lock(center_->mutex_);
    EXPECT_TRUE(rest.DoCancel());
    EXPECT_EQ(TaskStatus::TASK_CANCEL, rest.GetTaskStatus());
  }
  log.ReleaseHeld();
  // Scheduler steps until the result has been dealt with, wherever that happens.
  ASSERT_TRUE(WaitUntil([&] {
      std::lock_guard<task_center::TaskCenterMutex> lock(center_->mutex_);
      rest.DoTask();
      return log.Count("action result receive success") > 0;
    }));
  std::lock_guard<task_center::TaskCenterMutex> lock(center_->mutex_);
  rest.DoTask();
  EXPECT_EQ(TaskStatus::TASK_CANCEL, rest.GetTaskStatus());
  EXPECT_FALSE(rest.IsAlive());
}

// The drive's abort has reached the run's goal link but no step has applied it when a cancel
// comes: the run ends, as its drive did, and is not left running with its drive over. The cancel
// request removes a run that is not winding down, so one left alive here goes without an end.
TEST_F(DockingTest, CancelAfterTheDriveAbortedEndsTheRunAsTheDriveEnded)
{
  EXPECT_EQ(0, Call(10, 105).code);
  task_center::TaskInterface * const run = WaitCurrent();
  ASSERT_NE(nullptr, run);
  ASSERT_TRUE(planner_->WaitForGoals(1));
  ASSERT_TRUE(WaitUntil([&] {
      std::lock_guard<task_center::TaskCenterMutex> lock(center_->mutex_);
      return run->IsRunning();
    }));
  std::lock_guard<task_center::TaskCenterMutex> lock(center_->mutex_);
  // The scheduler cannot step the run meanwhile.
  planner_->AbortAll(Planner::Result());
  ASSERT_TRUE(WaitUntil([&] {return !run->IsRunning();}));
  ASSERT_EQ(TaskStatus::TASK_RUNNING, run->GetTaskStatus());
  EXPECT_TRUE(run->DoCancel());
  EXPECT_FALSE(run->IsAlive()) << "status " << static_cast<int>(run->GetTaskStatus());
  EXPECT_EQ(TaskStatus::TASK_ERROR, run->GetTaskStatus());
}

// The docking point leased from the site's service: one allocation per run, given back once the
// run has ended and its task is gone.
TEST_F(DockingTest, CloudModeLeasesThePointAndGivesItBack)
{
  cloud_test::ScriptedTdpService service;
  velkaron_test::LoopbackServer server(&service);
  temporary_docking_point::TdpClient::Settings settings;
  settings.channel = {server.Address(), "", true};
  settings.robot_id = "robot";
  settings.map_id = [] {return std::string(kMap);};
  temporary_docking_point::TdpClient::SetInstance(
    std::make_shared<temporary_docking_point::TdpClient>(settings));
  settings_.Set(&task_center::ParamManager::use_base_station_schedule, true);

  EXPECT_EQ(0, Call(10, 105).code);
  EXPECT_EQ(1, service.allocs.load());
  FinishDrive();
  EXPECT_TRUE(WaitUntil([this] {return Status() == task_center::TASK_CENTER_DOCKING;}));
  // Held while docked at the point; given back once the run is removed.
  EXPECT_EQ(0, service.frees.load());
  EnterStatus(task_center::TASK_CENTER_NORMAL);
  EXPECT_TRUE(WaitUntil([this] {return QueueSize() == 0;}));
  EXPECT_TRUE(WaitUntil([&] {return service.frees.load() == 1;}));
}

}  // namespace
}  // namespace docking_tasks_test
