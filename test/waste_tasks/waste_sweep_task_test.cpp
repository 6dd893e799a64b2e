// A waste sweep driven by the task center's scheduler against a scripted planner and a scripted
// "bottom_operate": the run, pause with water collection, recovery, preemption, cancellation.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <vector>

#include <velkaron_protocol/action/planner.hpp>
#include <velkaron_protocol/msg/clean_zone_status.hpp>
#include <velkaron_protocol/msg/robot_event.hpp>
#include <velkaron_protocol/srv/bottom_interact_srv.hpp>

#include "support/clock/manual_clock.h"
#include "support/ros/scripted_action_server.h"
#include "support/ros/scripted_service.h"
#include "support/ros/topic_recorder.h"
#include "support/ros/wait.h"
#include "support/task_center/do_task_fixture.h"
#include "support/task_center/fake_robot_state.h"
#include "task_center/task/base_waste_sweep_task.h"

namespace waste_tasks_test
{
namespace
{

using Planner = velkaron_protocol::action::Planner;
using PlannerServer = velkaron_test::ScriptedActionServer<Planner>;
using Bottom = velkaron_protocol::srv::BottomInteractSrv;
using ZoneStatus = velkaron_protocol::msg::CleanZoneStatus;
using RobotEvent = velkaron_protocol::msg::RobotEvent;
using task_center::TaskStatus;

// The sweep as the patrol and waste-handling tasks use it, recording its statuses.
class RecordingSweepTask : public task_center::BaseWasteSweepTask
{
public:
  explicit RecordingSweepTask(const task_center::ActionZone & zone)
  : BaseWasteSweepTask(false, false, zone, task_center::TASK_TYPE_TEMP) {}
  ~RecordingSweepTask() override {deleted->store(true);}

  void SetDynamicAdvanceDisReturnPath() override {}
  void SetTaskStatus(TaskStatus status) override
  {
    BaseWasteSweepTask::SetTaskStatus(status);
    statuses->Update([status](std::vector<TaskStatus> & all) {all.push_back(status);});
  }

  std::shared_ptr<velkaron_test::Watched<std::vector<TaskStatus>>> statuses =
    std::make_shared<velkaron_test::Watched<std::vector<TaskStatus>>>();
  std::shared_ptr<std::atomic<bool>> deleted = std::make_shared<std::atomic<bool>>(false);
};

task_center::ActionZone Zone(int points, task_center::EnumCleanType mop)
{
  task_center::ActionZone zone;
  zone.set_map_id_str("m1");
  zone.set_sweep(task_center::CLEAN_TYPE_STANDARD);
  zone.set_mop(mop);
  for (int i = 0; i < 4; ++i) {
    auto * corner = zone.add_zone();
    corner->set_x(i % 2);
    corner->set_y(i / 2);
  }
  auto * data = zone.mutable_action_data();
  for (int i = 0; i < points; ++i) {
    data->add_action_pts()->set_x(i);
  }
  data->set_num_of_points(points);
  return zone;
}

bool AllOff(const Bottom::Request & request)
{
  return request.operate_type == Bottom::Request::OPERATE_PROCTER && request.side_swp.cmd == 0 &&
         request.main_swp.cmd == 0 && request.squeegee_fan.cmd == 0 && request.roll_mop.cmd == 0;
}

class WasteSweepTaskTest : public velkaron_test::DoTaskTest
{
protected:
  void SetUp() override
  {
    velkaron_test::DoTaskTest::SetUp();
    events_ = std::make_unique<velkaron_test::TopicRecorder<RobotEvent>>(node_, "robot_event");
    zone_statuses_ = std::make_unique<velkaron_test::TopicRecorder<ZoneStatus>>(
      node_, "clean_zone_status");
    PlannerServer::Script script;
    script.outcome = PlannerServer::Outcome::kHold;
    geometry_msgs::msg::PoseStamped resume;
    resume.header.frame_id = "map";
    resume.pose.position.x = 1.5;
    resume.pose.orientation.w = 1.0;
    script.cancel_result.resume_points.push_back(resume);
    planner_ = std::make_unique<PlannerServer>(node_, "planner", script);
    bottom_ = std::make_unique<velkaron_test::ScriptedService<Bottom>>(node_, "bottom_operate");
    std::lock_guard<task_center::TaskCenterMutex> lock(center_->mutex_);
    center_->sleep_flag_ = false;
  }

  void TearDown() override
  {
    planner_->ReleaseResponses();
    velkaron_test::DoTaskTest::TearDown();
    planner_.reset();
    bottom_.reset();
  }

  RecordingSweepTask * Start(const task_center::ActionZone & zone)
  {
    std::lock_guard<task_center::TaskCenterMutex> lock(center_->mutex_);
    auto * task = new RecordingSweepTask(zone);
    task->SetClock(clock_);
    statuses_ = task->statuses;
    deleted_ = task->deleted;
    EXPECT_TRUE(center_->AddTaskUnlock(task));
    return task;
  }

  bool WaitStatus(TaskStatus status)
  {
    return statuses_->WaitFor([status](const std::vector<TaskStatus> & all) {
        return std::find(all.begin(), all.end(), status) != all.end();
      });
  }
  bool WaitLastStatus(TaskStatus status)
  {
    return statuses_->WaitFor([status](const std::vector<TaskStatus> & all) {
        return !all.empty() && all.back() == status;
      });
  }
  bool WaitDeleted() {return velkaron_test::WaitUntil([this] {return deleted_->load();});}
  bool WaitEvent(int32_t id)
  {
    return events_->WaitForMessage([id](const RobotEvent & e) {return e.event_id == id;});
  }

  // Ends goal number `count` as succeeded once the planner holds it and the task drives it.
  void SucceedGoal(size_t count)
  {
    ASSERT_TRUE(planner_->WaitForGoals(count));
    ASSERT_TRUE(velkaron_test::WaitUntil([&] {return planner_->Handles().size() >= count;}));
    ASSERT_TRUE(WaitLastStatus(TaskStatus::TASK_RUNNING));
    planner_->SucceedAll(Planner::Result());
  }

  // Runs the zone up to its first path leg: the start-point leg ends, the actuators go on.
  void RunToPathLeg(const task_center::ActionZone & zone)
  {
    task_ = Start(zone);
    SucceedGoal(1);
    ASSERT_TRUE(planner_->WaitForGoals(2));
    ASSERT_TRUE(velkaron_test::WaitUntil([&] {return planner_->Handles().size() >= 2;}));
    ASSERT_TRUE(WaitLastStatus(TaskStatus::TASK_RUNNING));
  }

  std::vector<int32_t> ZoneStatusCodes() const
  {
    std::vector<int32_t> codes;
    for (const auto & status : zone_statuses_->Messages()) {
      codes.push_back(status.status);
    }
    return codes;
  }

  velkaron_test::ScopedFakeRobotState robot_;
  std::shared_ptr<test_support::ManualClock> clock_ =
    std::make_shared<test_support::ManualClock>();
  std::unique_ptr<PlannerServer> planner_;
  std::unique_ptr<velkaron_test::ScriptedService<Bottom>> bottom_;
  std::unique_ptr<velkaron_test::TopicRecorder<RobotEvent>> events_;
  std::unique_ptr<velkaron_test::TopicRecorder<ZoneStatus>> zone_statuses_;
  RecordingSweepTask * task_ = nullptr;
  std::shared_ptr<velkaron_test::Watched<std::vector<TaskStatus>>> statuses_;
  std::shared_ptr<std::atomic<bool>> deleted_;
};

TEST_F(WasteSweepTaskTest, SweepsTheZoneWithTheActuatorsOnAndEnds)
{
  RunToPathLeg(Zone(3, task_center::CLEAN_TYPE_OFF));
  const auto goals = planner_->Goals();
  EXPECT_EQ(goals[0].mode, 0);
  ASSERT_EQ(goals[0].points.size(), 1u);
  EXPECT_EQ(goals[1].mode, 1);
  EXPECT_EQ(goals[1].points.size(), 3u);
  const auto on = bottom_->Requests().at(0);
  EXPECT_EQ(on.side_swp.cmd, 1);
  EXPECT_EQ(on.side_swp.duty, 60);
  EXPECT_EQ(on.main_swp.duty, 40);
  EXPECT_EQ(on.swp_lift.cmd, 1);
  EXPECT_EQ(on.roll_mop.cmd, 0);
  EXPECT_TRUE(WaitEvent(10000));
  ASSERT_TRUE(zone_statuses_->WaitForMessage([](const ZoneStatus & s) {return s.status == 1;}));
  EXPECT_EQ(zone_statuses_->Messages().front().zone_points.size(), 4u);

  SucceedGoal(2);
  ASSERT_TRUE(WaitDeleted());
  EXPECT_TRUE(WaitStatus(TaskStatus::TASK_OVER));
  EXPECT_TRUE(AllOff(bottom_->Requests().back()));
  EXPECT_TRUE(zone_statuses_->WaitFor([](const std::vector<ZoneStatus> & all) {
      return all.size() == 2 && all[0].status == 1 && all[1].status == 3;
    }));
  EXPECT_DOUBLE_EQ(robot_->effective_speed.load(), 1.0);
}

TEST_F(WasteSweepTaskTest, PauseCollectsTheWaterFirstAndRecoveryRestartsTheActuators)
{
  RunToPathLeg(Zone(3, task_center::CLEAN_TYPE_STANDARD));
  {
    std::lock_guard<task_center::TaskCenterMutex> lock(center_->mutex_);
    ASSERT_TRUE(center_->PauseTaskUnlock());
  }
  ASSERT_TRUE(WaitLastStatus(TaskStatus::TASK_PAUSE));
  const auto uptake = bottom_->Requests().back();
  EXPECT_EQ(uptake.squeegee_fan.cmd, 1);
  EXPECT_EQ(uptake.squeegee_fan.duty, 50);
  EXPECT_EQ(uptake.squeegee_lift.cmd, 1);
  EXPECT_EQ(uptake.mop_lift.cmd, 1);
  EXPECT_DOUBLE_EQ(robot_->effective_speed.load(), 0.0);
  {
    std::lock_guard<task_center::TaskCenterMutex> lock(center_->mutex_);
    EXPECT_EQ(task_->GetPriority(), task_center::kPausedTaskPriority);
  }

  const size_t before = bottom_->RequestCount();
  {
    std::lock_guard<task_center::TaskCenterMutex> lock(center_->mutex_);
    ASSERT_TRUE(center_->RecoverTaskUnlock());
  }
  ASSERT_TRUE(WaitLastStatus(TaskStatus::TASK_RUNNING));
  ASSERT_GT(bottom_->RequestCount(), before);
  EXPECT_EQ(bottom_->Requests()[before].roll_mop.cmd, 1);  // the actuators are back on
  EXPECT_DOUBLE_EQ(robot_->effective_speed.load(), 1.0);
  {
    std::lock_guard<task_center::TaskCenterMutex> lock(center_->mutex_);
    EXPECT_EQ(task_->priority_, 0);
    EXPECT_EQ(task_->GetPriority(), 0);
  }
  SucceedGoal(2);
  EXPECT_TRUE(WaitDeleted());
}

TEST_F(WasteSweepTaskTest, APreemptedSweepCollectsWaterYieldsAndResumesWhereItStopped)
{
  RunToPathLeg(Zone(3, task_center::CLEAN_TYPE_OFF));
  auto urgent = std::make_unique<velkaron_test::ControlTask>(2, "urgent");
  urgent->priority_ = task_center::TaskPriority::NAVIGATION;
  auto * raw = urgent.get();
  {
    std::lock_guard<task_center::TaskCenterMutex> lock(center_->mutex_);
    ASSERT_TRUE(center_->AddTaskUnlock(urgent.release()));
  }
  ASSERT_TRUE(planner_->WaitForCancelRequests(1));
  // The water is collected until the pause water uptake's time is up.
  ASSERT_TRUE(bottom_->WaitForRequests(2));
  EXPECT_EQ(bottom_->Requests()[1].squeegee_fan.duty, 50);
  ASSERT_TRUE(velkaron_test::WaitUntil([&] {
      clock_->Advance(std::chrono::seconds(1));
      // Robbed once by the goal's cancel, then for good once the water is collected.
      const auto all = statuses_->Get();
      return std::count(all.begin(), all.end(), TaskStatus::TASK_ROBED) == 2 &&
      all.back() == TaskStatus::TASK_ROBED;
    }, std::chrono::seconds(20)));
  EXPECT_TRUE(AllOff(bottom_->Requests().back()));
  ASSERT_TRUE(velkaron_test::WaitUntil([&] {
      std::lock_guard<task_center::TaskCenterMutex> lock(center_->mutex_);
      return center_->current_task_ == raw;
    }));
  raw->SetTaskStatus(TaskStatus::TASK_OVER);

  // Back at the top of the queue: a start-point leg to the resumption point, actuators on.
  ASSERT_TRUE(planner_->WaitForGoals(3));
  const auto resume = planner_->Goals()[2];
  EXPECT_EQ(resume.mode, 0);
  ASSERT_EQ(resume.points.size(), 1u);
  EXPECT_DOUBLE_EQ(resume.points[0].pose.position.x, 1.5);
  const size_t before = bottom_->RequestCount();
  SucceedGoal(3);
  ASSERT_TRUE(bottom_->WaitForRequests(before + 1));
  EXPECT_EQ(bottom_->Requests()[before].side_swp.cmd, 1);
  SucceedGoal(4);
  EXPECT_TRUE(WaitDeleted());
}

// A user's cancel ends as a cancel even when switching off fails, and the task's end does not
// lift a stop that the exception report asked for.
TEST_F(WasteSweepTaskTest, CancelEndsAsCancelAndLeavesSomeoneElsesStop)
{
  RunToPathLeg(Zone(3, task_center::CLEAN_TYPE_OFF));
  task_center::GetRobotState()->SetRobotSpeed(0.0);
  Bottom::Response refused;
  refused.result = 1;
  bottom_->Answer(refused);
  {
    std::lock_guard<task_center::TaskCenterMutex> lock(center_->mutex_);
    center_->CancelAllTaskUnlock();
  }
  ASSERT_TRUE(WaitDeleted());
  EXPECT_TRUE(WaitEvent(10011));
  EXPECT_EQ(statuses_->Get().back(), TaskStatus::TASK_CANCEL);
  const auto statuses = statuses_->Get();
  EXPECT_EQ(std::count(statuses.begin(), statuses.end(), TaskStatus::TASK_ERROR), 0);
  EXPECT_TRUE(zone_statuses_->WaitForMessage([](const ZoneStatus & s) {return s.status == 2;}));
  EXPECT_EQ(ZoneStatusCodes().back(), 2);
  EXPECT_DOUBLE_EQ(robot_->effective_speed.load(), 0.0);
}

TEST_F(WasteSweepTaskTest, ABumperPressedWhileSwitchingOnPausesTheSweep)
{
  Bottom::Response bumper;
  bumper.result = Bottom::Response::RESULT_BUMPER_TRIGGERED;
  bottom_->Answer(bumper);
  Start(Zone(3, task_center::CLEAN_TYPE_OFF));
  SucceedGoal(1);
  ASSERT_TRUE(WaitLastStatus(TaskStatus::TASK_PAUSE));
  EXPECT_TRUE(WaitEvent(10002));
  const auto statuses = statuses_->Get();
  EXPECT_EQ(std::count(statuses.begin(), statuses.end(), TaskStatus::TASK_ERROR), 0);
}

TEST_F(WasteSweepTaskTest, TasksMadeInOneSecondListenToTheirOwnCoveredPoints)
{
  std::lock_guard<task_center::TaskCenterMutex> lock(center_->mutex_);
  RecordingSweepTask first(Zone(3, task_center::CLEAN_TYPE_OFF));
  RecordingSweepTask second(Zone(3, task_center::CLEAN_TYPE_OFF));
  EXPECT_NE(first.ListenerName(), second.ListenerName());
  auto * covered = task_center::TopicSubManager::GetInstance()->topic_sub_covered_points;
  EXPECT_TRUE(covered->HasListenerUnlock(first.ListenerName()));
  EXPECT_TRUE(covered->HasListenerUnlock(second.ListenerName()));

  first.goal_.stamp = 7;
  second.goal_.stamp = 8;
  velkaron_protocol::msg::CoveredPoints message;
  message.action_id = 7;
  message.points.resize(2);
  covered->DispatchUnlock(message);
  EXPECT_EQ(first.covered_points_.size(), 2u);
  EXPECT_TRUE(second.covered_points_.empty());
}

}  // namespace
}  // namespace waste_tasks_test
