// The waste sweep driven by the task center's scheduler against a scripted planner and a
// scripted "bottom_operate", with a manual clock for its timers.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <utility>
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
#include "support/task_center/scripted_task.h"
#include "task_center/task/base_waste_sweep_task.h"

namespace waste_tasks_test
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
  explicit RecordingSweepTask(
    const task_center::ActionZone & zone, bool water_uptake_at_start = false,
    bool water_uptake_at_end = false,
    task_center::ActuatorWorker::Call call = task_center::ActuatorWorker::BottomOperateCall(),
    int32_t task_type = task_center::TASK_TYPE_TEMP)
  : BaseWasteSweepTask(water_uptake_at_start, water_uptake_at_end, zone, task_type,
      std::move(call)) {}
  ~RecordingSweepTask() override {deleted->store(true);}

  void SetDynamicAdvanceDisReturnPath() override {}
  void SetTaskStatus(TaskStatus status) override
  {
    BaseWasteSweepTask::SetTaskStatus(status);
    errornum->store(errornum_);
    statuses->Update([status](std::vector<TaskStatus> & all) {all.push_back(status);});
  }

  std::shared_ptr<velkaron_test::Watched<std::vector<TaskStatus>>> statuses =
    std::make_shared<velkaron_test::Watched<std::vector<TaskStatus>>>();
  std::shared_ptr<std::atomic<bool>> deleted = std::make_shared<std::atomic<bool>>(false);
  // The task's error code at its last status change.
  std::shared_ptr<std::atomic<int32_t>> errornum = std::make_shared<std::atomic<int32_t>>(0);
};

inline task_center::ActionZone Zone(int points, task_center::EnumCleanType mop)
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

inline bool AllOff(const Bottom::Request & request)
{
  return request.operate_type == Bottom::Request::OPERATE_PROCTER && request.side_swp.cmd == 0 &&
         request.main_swp.cmd == 0 && request.squeegee_fan.cmd == 0 && request.roll_mop.cmd == 0;
}

inline bool SelfCleanSwitch(const Bottom::Request & request, bool on)
{
  return request.operate_type == Bottom::Request::OPERATE_SELF_CLEAN &&
         request.self_clean_switch == on;
}

inline bool SelfCleanOff(const Bottom::Request & request) {return SelfCleanSwitch(request, false);}
inline bool SelfCleanOn(const Bottom::Request & request) {return SelfCleanSwitch(request, true);}

class WasteSweepTaskTest : public velkaron_test::DoTaskTest
{
protected:
  void SetUp() override
  {
    velkaron_test::DoTaskTest::SetUp();
    events_ = std::make_unique<velkaron_test::TopicRecorder<RobotEvent>>(node_, "robot_event");
    zone_statuses_ = std::make_unique<velkaron_test::TopicRecorder<ZoneStatus>>(
      node_, "clean_zone_status");
    const PlannerServer::Script script = HoldingWithResumptionAt(1.5);
    // On a node of its own: a goal answer it holds back does not hold up "bottom_operate".
    planner_node_ = MakeNode("planner_node");
    planner_ = std::make_unique<PlannerServer>(planner_node_, "planner", script);
    bottom_ = std::make_unique<velkaron_test::ScriptedService<Bottom>>(node_, "bottom_operate");
    PaceScheduler();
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

  RecordingSweepTask * Start(
    const task_center::ActionZone & zone, bool water_uptake_at_start = false,
    bool water_uptake_at_end = false)
  {
    std::lock_guard<task_center::TaskCenterMutex> lock(center_->mutex_);
    auto * task = new RecordingSweepTask(zone, water_uptake_at_start, water_uptake_at_end, call_,
        task_type_);
    task->SetClock(clock_);
    statuses_ = task->statuses;
    deleted_ = task->deleted;
    errornum_ = task->errornum;
    if (in_job_) {
      // The sweep as one step of a cleaning job.
      auto * job = new velkaron_test::ScriptedComposite(4, 0, "job");
      job->next.push_back(std::shared_ptr<task_center::TaskInterface>(task));
      if (job_next_stage_) {
        job->next.push_back(job_next_stage_);
      }
      job->on_delete = [end = job_end_](velkaron_test::ScriptedComposite & gone) {
          end->store(static_cast<int>(gone.GetTaskStatus()));
        };
      EXPECT_TRUE(center_->AddTaskUnlock(job));
      return task;
    }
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
  // A planner that holds its goals and answers a cancel with a resumption at (x, 0).
  static PlannerServer::Script HoldingWithResumptionAt(double x)
  {
    PlannerServer::Script script;
    script.outcome = PlannerServer::Outcome::kHold;
    geometry_msgs::msg::PoseStamped resume;
    resume.header.frame_id = "map";
    resume.pose.position.x = x;
    resume.pose.orientation.w = 1.0;
    script.cancel_result.resume_points.push_back(resume);
    return script;
  }

  // Drives every goal from the `first`-th on (up to the ninth) to its end, until the sweep sends
  // no next goal.
  void DriveEveryGoalFrom(size_t first)
  {
    for (size_t n = first; n < 10; ++n) {
      // The sweep sends its next goal or ends.
      velkaron_test::WaitUntil([&] {return planner_->Goals().size() >= n || deleted_->load();});
      if (planner_->Goals().size() < n) {
        return;
      }
      ASSERT_NO_FATAL_FAILURE(SucceedGoal(n));
    }
  }

  void RunToPathLeg(const task_center::ActionZone & zone, bool water_uptake_at_end = false)
  {
    task_ = Start(zone, false, water_uptake_at_end);
    SucceedGoal(1);
    ASSERT_TRUE(planner_->WaitForGoals(2));
    ASSERT_TRUE(velkaron_test::WaitUntil([&] {return planner_->Handles().size() >= 2;}));
    ASSERT_TRUE(WaitLastStatus(TaskStatus::TASK_RUNNING));
  }

  // A zone whose self clean starts with it: the self clean is switched on and the
  // self-cleaning move is under way.
  void RunToSelfCleaningLeg()
  {
    auto zone = Zone(3, task_center::CLEAN_TYPE_STANDARD);
    zone.set_self_clean_in_clean_start(true);
    task_ = Start(zone);
    SucceedGoal(1);
    ASSERT_TRUE(bottom_->WaitForRequests(1));
    ASSERT_TRUE(SelfCleanSwitch(bottom_->Requests().at(0), true));
    ASSERT_TRUE(planner_->WaitForGoals(2));
    ASSERT_TRUE(velkaron_test::WaitUntil([&] {return planner_->Handles().size() >= 2;}));
    ASSERT_TRUE(WaitLastStatus(TaskStatus::TASK_RUNNING));
  }

  // Paused while the zone's self clean runs: the sweep collects the water, and once the pause
  // water uptake's time passes it closes its cleaning actuators, the self clean left on.
  void PauseDuringTheSelfCleanUntilClosed()
  {
    ASSERT_NO_FATAL_FAILURE(RunToSelfCleaningLeg());
    const size_t before = bottom_->RequestCount();
    {
      std::lock_guard<task_center::TaskCenterMutex> lock(center_->mutex_);
      ASSERT_TRUE(center_->PauseTaskUnlock());
    }
    ASSERT_TRUE(WaitLastStatus(TaskStatus::TASK_PAUSE));
    // Any close since the pause: a self clean whose time ends meanwhile may follow it at once.
    ASSERT_TRUE(velkaron_test::WaitUntil([&] {
        clock_->Advance(std::chrono::seconds(1));
        const auto requests = bottom_->Requests();
        return std::any_of(requests.begin() + std::min(before, requests.size()), requests.end(),
        AllOff);
      }, std::chrono::seconds(20))) << "the pause water uptake was not closed";
  }

  // A task of higher priority arrives while the path leg runs: the sweep cancels its goal,
  // collects the water until the pause water uptake's time is up, switches off and yields once
  // the goal has ended.
  void PreemptUntilYielded()
  {
    ASSERT_NO_FATAL_FAILURE(Preempt());
    ASSERT_NO_FATAL_FAILURE(WaitYielded());
  }

  // The urgent task is queued: the sweep cancels its goal and starts collecting the water.
  void Preempt()
  {
    auto urgent = std::make_unique<velkaron_test::ControlTask>(2, "urgent");
    urgent->priority_ = task_center::TaskPriority::NAVIGATION;
    urgent_ = urgent.get();
    {
      std::lock_guard<task_center::TaskCenterMutex> lock(center_->mutex_);
      ASSERT_TRUE(center_->AddTaskUnlock(urgent.release()));
    }
    ASSERT_TRUE(planner_->WaitForCancelRequests(1));
    ASSERT_TRUE(bottom_->WaitForRequests(2));
  }

  // The water uptake's time passes: the sweep switches off, yields and the urgent task runs.
  void WaitYielded()
  {
    ASSERT_TRUE(velkaron_test::WaitUntil([&] {
        clock_->Advance(std::chrono::seconds(1));
        // Robbed for good once its goal has ended and the water is collected (a cancel whose
        // goal ended at once robs it before the water is collected too).
        const auto all = statuses_->Get();
        return all.size() >= 2 && all.back() == TaskStatus::TASK_ROBED &&
        all[all.size() - 2] == TaskStatus::TASK_CANCELING;
      }, std::chrono::seconds(20)));
    ASSERT_TRUE(velkaron_test::WaitUntil([&] {
        std::lock_guard<task_center::TaskCenterMutex> lock(center_->mutex_);
        return center_->current_task_ == urgent_;
      }));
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
  // How the tasks started next call "bottom_operate".
  task_center::ActuatorWorker::Call call_ = task_center::ActuatorWorker::BottomOperateCall();
  // Whether the tasks started next run as the one step of a job (a composite task).
  bool in_job_ = false;
  // A stage the job takes up after the sweep (none when unset).
  std::shared_ptr<task_center::TaskInterface> job_next_stage_;
  // The job's status as it was deleted; -1 while it lives.
  std::shared_ptr<std::atomic<int>> job_end_ = std::make_shared<std::atomic<int>>(-1);
  // The kind of job the sweep runs for: a cruise drives its path's points alone.
  int32_t task_type_ = task_center::TASK_TYPE_TEMP;
  std::shared_ptr<test_support::ManualClock> clock_ =
    std::make_shared<test_support::ManualClock>();
  rclcpp::Node::SharedPtr planner_node_;
  std::unique_ptr<PlannerServer> planner_;
  std::unique_ptr<velkaron_test::ScriptedService<Bottom>> bottom_;
  std::unique_ptr<velkaron_test::TopicRecorder<RobotEvent>> events_;
  std::unique_ptr<velkaron_test::TopicRecorder<ZoneStatus>> zone_statuses_;
  RecordingSweepTask * task_ = nullptr;
  // The task that preempted the sweep; owned by the task center.
  velkaron_test::ControlTask * urgent_ = nullptr;
  std::shared_ptr<velkaron_test::Watched<std::vector<TaskStatus>>> statuses_;
  std::shared_ptr<std::atomic<bool>> deleted_;
  std::shared_ptr<std::atomic<int32_t>> errornum_;
};

}  // namespace waste_tasks_test
