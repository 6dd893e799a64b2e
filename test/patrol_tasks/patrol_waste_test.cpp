// Waste handling during patrol cleaning: the trigger the scheduler runs for its current task,
// and a patrol job requested through "do_task" whose zone sweep yields to a detected waste, has
// it removed by a short sweep or by the arm, and returns to its path further on.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <velkaron_protocol/msg/detected_wastes.hpp>

#include "support/ros/log_capture.h"
#include "support/ros/topic_injector.h"
#include "support/task_center/scripted_task.h"
#include "task_center/map_id_holder.h"
#include "task_center/task/base_patrol_sweep_task.h"
#include "task_center/task/patrol_cleaning_composite_task.h"
#include "task_center/task_scheduler.h"
#include "waste_handle_fixture.h"

namespace patrol_tasks_test
{
namespace patrol_waste
{
namespace
{

using namespace std::chrono_literals;
using task_center::ActionZone;
using task_center::PatrolCleaningCompositeTask;
using task_center::TaskDesc;
using task_center::TaskInterface;
using task_center::TaskStatus;
using velkaron_test::ScriptedTask;

// One cleaning step on floor 1: a straight path along x from 0 to 6 m, swept with the brushes at
// `sweep` (off: driven without actuators).
TaskDesc StraightZoneJob(task_center::EnumCleanType sweep = task_center::CLEAN_TYPE_OFF)
{
  TaskDesc desc;
  desc.set_id("patrol-waste");
  auto * step = desc.add_sub_task();
  step->set_type(task_center::SubTaskDescTypeClean);
  ActionZone * zone = step->mutable_action_zone();
  zone->set_map_id_str("floor1");
  zone->set_sweep(sweep);
  auto * data = zone->mutable_action_data();
  data->add_action_pts()->set_x(0.0);
  data->add_action_pts()->set_x(6.0);
  data->set_num_of_points(2);
  return desc;
}

// ---- the trigger ----

class FakePatrolSweep : public ScriptedTask, public task_center::PatrolLegSource
{
public:
  explicit FakePatrolSweep(bool single_point)
  : ScriptedTask(4, 0, "sweep"), single_point_(single_point) {}
  bool SinglePointNavFlag() const override {return single_point_;}

private:
  bool single_point_;
};

class WasteTriggerTest : public WasteHandleTest
{
protected:
  void SetUp() override
  {
    WasteHandleTest::SetUp();
    task_center::CurrentMapId.Set("floor1");
    SetRobotPose(1.0, 0.0, 0.0);
    // Ahead of the robot beside the path: to be handled on the way.
    Place(7, 0, 1.4, 0.5, 1.4, 0.4);
  }

  // A patrol job sweeping its zone, its sweep on the path or on a one-pose leg.
  // `script`, when given, scripts the sweep's answers.
  std::unique_ptr<PatrolCleaningCompositeTask> PatrolJob(
    bool single_point, std::function<void(ScriptedTask &)> script = nullptr)
  {
    auto job = std::make_unique<PatrolCleaningCompositeTask>(1000, 2001, StraightZoneJob());
    task_center::PatrolStepMakers makers;
    makers.sweep = [single_point, script](bool, bool, const ActionZone &, int32_t, bool, bool,
        const ActionZone &) {
        auto sweep = std::make_shared<FakePatrolSweep>(single_point);
        if (script) {
          script(*sweep);
        }
        return sweep;
      };
    job->SetStepMakers(makers);
    job->PreparePaths(task_center::PatrolHeadingPass());
    {
      std::lock_guard<task_center::TaskCenterMutex> lock(center_->mutex_);
      EXPECT_TRUE(job->DoTask());
    }
    // Seen after the job's walk began, which forgets the wastes seen before.
    Place(7, 0, 1.4, 0.5, 1.4, 0.4);
    return job;
  }

  // The scheduler's waste step for `task`; true when waste handling is deferred.
  bool WasteStep(TaskInterface * task)
  {
    std::lock_guard<task_center::TaskCenterMutex> lock(center_->mutex_);
    return task_center::GetNeighbourLinks().waste_step(task);
  }

  size_t WasteHandleTasksQueued()
  {
    std::lock_guard<task_center::TaskCenterMutex> lock(center_->mutex_);
    return static_cast<size_t>(std::count_if(center_->task_queue_.begin(),
             center_->task_queue_.end(), [](TaskInterface * task) {
               return task->task_id_ == task_center::kWasteHandleCompositeTaskId;
             }));
  }
};

TEST_F(WasteTriggerTest, APatrolJobOnItsPathHasTheWasteHandled)
{
  SetCleanMode(1);
  auto job = PatrolJob(false);
  EXPECT_FALSE(WasteStep(job.get()));
  EXPECT_EQ(1u, WasteHandleTasksQueued());
  EXPECT_TRUE(EventSeen(50004));
  {
    std::lock_guard<task_center::TaskCenterMutex> lock(center_->mutex_);
    EXPECT_EQ(7, center_->waste_target_id_);
    EXPECT_FALSE(center_->depart_now_flag_);
  }
  std::lock_guard<std::mutex> lock(center_->handle_region_mutex_);
  ASSERT_NE(nullptr, center_->handle_region_polygon_);
  EXPECT_EQ(4u, center_->handle_region_polygon_->polygon.points.size());
}

// A cancel-all answered while the patrol job's sweep winds its cancel down takes the job; the
// job's waste step in the cycles until the cancel is over must not queue waste handling, which,
// queued after the cancel-all, would outlive it and drive the robot to the waste afterwards.
TEST_F(WasteTriggerTest, APatrolJobTakenByACancelAllQueuesNoWasteHandling)
{
  SetCleanMode(1);
  auto job = PatrolJob(false, [](ScriptedTask & sweep) {
        sweep.on_cancel = [](ScriptedTask & self) {
            self.Set(TaskStatus::TASK_CANCELING);
            return true;
          };
      });
  PatrolCleaningCompositeTask * const raw = job.get();
  {
    std::lock_guard<task_center::TaskCenterMutex> lock(center_->mutex_);
    ASSERT_TRUE(center_->AddCurrentTaskUnlock(job.release()));
    center_->CancelAllTaskUnlock();
    ASSERT_TRUE(center_->cancel_all_flag_) << "the job's cancel did not wind down";
    ASSERT_TRUE(raw->IsAlive());
  }
  WasteStep(raw);
  EXPECT_EQ(0u, WasteHandleTasksQueued())
    << "the job the cancel-all takes queued waste handling that outlives the cancel-all";
}

// The operator pauses the patrol job; its sweep's pause is under way (the actuators close
// first). The job's waste step meanwhile must not queue waste handling: that goes before the job
// and preempts it, the pause under way going with the preemption, and the robot drives to the
// waste although the operator paused it.
TEST_F(WasteTriggerTest, APatrolJobWhosePauseIsUnderWayQueuesNoWasteHandling)
{
  StopScheduler();
  SetCleanMode(1);
  auto job = PatrolJob(false, [](ScriptedTask & sweep) {
        sweep.on_pause = [](ScriptedTask &) {return true;};
      });
  PatrolCleaningCompositeTask * const raw = job.get();
  {
    std::lock_guard<task_center::TaskCenterMutex> lock(center_->mutex_);
    ASSERT_TRUE(center_->AddCurrentTaskUnlock(job.release()));
    center_->sleep_flag_ = false;
    ASSERT_TRUE(center_->PauseTaskUnlock());
    ASSERT_NE(raw->GetTaskStatus(), TaskStatus::TASK_PAUSE) << "the pause was not under way";
  }
  WasteStep(raw);
  EXPECT_EQ(0u, WasteHandleTasksQueued())
    << "the job the operator paused queued waste handling, which goes before it";
  // The next cycle keeps the paused job; it does not hand the robot to a waste handling.
  center_->task_scheduler_.RunCycle();
  std::lock_guard<task_center::TaskCenterMutex> lock(center_->mutex_);
  EXPECT_EQ(center_->current_task_, raw) << "the job the operator paused was preempted by "
                                         << center_->current_task_->task_id_;
}

// The patrol job's zone sweep has decided to end on its own (its leg's result overdue, say) and
// is still stopping its goal, the planner not having answered: the job is on its way out. Its
// waste step meanwhile must not queue waste handling, which would outlive the job and drive the
// robot to the waste after it.
TEST_F(WasteTriggerTest, APatrolJobWhoseZoneIsEndingOnItsOwnQueuesNoWasteHandling)
{
  SetCleanMode(1);
  FakePatrolSweep * zone = nullptr;
  auto job = PatrolJob(false, [&zone](ScriptedTask & sweep) {
        zone = static_cast<FakePatrolSweep *>(&sweep);
      });
  ASSERT_NE(zone, nullptr);
  {
    std::lock_guard<task_center::TaskCenterMutex> lock(center_->mutex_);
    zone->ending = true;
    zone->Set(TaskStatus::TASK_CANCELING);
    ASSERT_TRUE(job->IsAlive());
    ASSERT_FALSE(center_->PausedOrPausingUnlock(*job));
  }
  WasteStep(job.get());
  EXPECT_EQ(0u, WasteHandleTasksQueued())
    << "the job whose zone is ending queued waste handling that outlives it";
}

// The patrol job's only sweep has failed on its own and its goal is being stopped: the job is
// on its way out and ends with the sweep. Its waste step meanwhile must not queue waste
// handling, which would outlive the job and drive the robot to the waste after it failed.
TEST_F(WasteTriggerTest, APatrolJobWhoseSweepIsEndingQueuesNoWasteHandling)
{
  SetCleanMode(1);
  FakePatrolSweep * sweep = nullptr;
  auto job = PatrolJob(false, [&sweep](ScriptedTask & task) {
        sweep = static_cast<FakePatrolSweep *>(&task);
      });
  ASSERT_NE(nullptr, sweep);
  sweep->Set(TaskStatus::TASK_CANCELING);
  sweep->ending = true;
  ASSERT_TRUE(job->IsAlive());
  WasteStep(job.get());
  EXPECT_EQ(0u, WasteHandleTasksQueued())
    << "the job whose sweep is ending queued waste handling that outlives it";
  // The sweep's end is an error: so is the job's, and nothing of it is left to handle wastes for.
  sweep->ending = false;
  sweep->Set(TaskStatus::TASK_ERROR);
  {
    std::lock_guard<task_center::TaskCenterMutex> lock(center_->mutex_);
    EXPECT_FALSE(job->UpdateStatus());
  }
  EXPECT_FALSE(job->IsAlive());
}

// The patrol job's only zone sweep has ended within the job's step: done, failed or cancelled.
// The scheduler runs the job's waste step right after that step, before the job has taken in its
// sweep's end; the job ends at its next step. The waste step must not queue waste handling,
// which would outlive the job and drive the robot to the waste after it ended.
class WasteTriggerAfterTheLastZoneEndedTest : public WasteTriggerTest,
  public ::testing::WithParamInterface<TaskStatus> {};

TEST_P(WasteTriggerAfterTheLastZoneEndedTest, QueuesNoWasteHandling)
{
  SetCleanMode(1);
  FakePatrolSweep * sweep = nullptr;
  auto job = PatrolJob(false, [&sweep](ScriptedTask & task) {
        sweep = static_cast<FakePatrolSweep *>(&task);
      });
  ASSERT_NE(nullptr, sweep);
  {
    std::lock_guard<task_center::TaskCenterMutex> lock(center_->mutex_);
    sweep->Set(GetParam());
  }
  WasteStep(job.get());
  EXPECT_EQ(0u, WasteHandleTasksQueued())
    << "the job whose last zone has ended queued waste handling that outlives it";
  {
    std::lock_guard<task_center::TaskCenterMutex> lock(center_->mutex_);
    job->DoTask();
  }
  EXPECT_FALSE(job->IsAlive()) << "the job did not end with its last zone";
}

INSTANTIATE_TEST_SUITE_P(
  Table, WasteTriggerAfterTheLastZoneEndedTest,
  ::testing::Values(TaskStatus::TASK_OVER, TaskStatus::TASK_ERROR, TaskStatus::TASK_CANCEL),
  [](const ::testing::TestParamInfo<TaskStatus> & info) {
    switch (info.param) {
      case TaskStatus::TASK_OVER: return std::string("Done");
      case TaskStatus::TASK_ERROR: return std::string("Failed");
      default: return std::string("Cancelled");
    }
  });

TEST_F(WasteTriggerTest, OnlyAPatrolJobOnItsPathTriggersWasteHandling)
{
  struct Case
  {
    const char * name;
    int32_t clean_mode;
    std::function<std::unique_ptr<TaskInterface>()> make;
    bool deferred;
  };
  const std::vector<Case> cases = {
    // The sweep drives a one-pose leg: not now, asked again in 200 ms.
    {"one-pose leg", 1, [this] {return PatrolJob(true);}, true},
    // A task that claims the patrol model but is no patrol job is not asked anything.
    {"patrol model, other task", 1, [] {return std::make_unique<ScriptedTask>(1000, 0, "fake");},
      false},
    {"cleaning job", 1, [] {return std::make_unique<ScriptedTask>(4, 0, "sweep-job");}, false},
    {"waste handling off", 0, [this] {return PatrolJob(false);}, false},
  };
  for (const auto & c : cases) {
    const auto task = c.make();
    SetCleanMode(c.clean_mode);
    EXPECT_EQ(c.deferred, WasteStep(task.get())) << c.name;
    EXPECT_EQ(0u, WasteHandleTasksQueued()) << c.name;
  }
  EXPECT_EQ(0u, EventCount(50004));
  EXPECT_EQ(std::vector<int>({7}), Ids());
}

class WasteStepGrabTest : public WasteTriggerTest
{
protected:
  // Long enough that a call the test holds back never times out first.
  std::vector<rclcpp::Parameter> ExtraParameters() const override
  {
    return {rclcpp::Parameter("best_poses_service_timeout_milliseconds", 10000)};
  }
};

TEST_F(WasteStepGrabTest, TheGrabPoseServiceIsAskedWithoutTheTaskCenterMutex)
{
  auto job = PatrolJob(false);
  SetCleanMode(1);
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  grab_->AnswerWith([released](const MoveToGrab::Request &) {
      released.wait();
      MoveToGrab::Response keep;
      keep.flag = -1;
      return keep;
    });
  const size_t before = grab_->RequestCount();
  std::atomic<bool> step_done{false};
  std::thread step([&] {
      WasteStep(job.get());
      step_done = true;
    });
  const bool asked = grab_->WaitForRequests(before + 1);
  bool decided_before_answer = true;
  if (asked) {
    // A pause or a cancel takes the mutex while the service thinks, before any decision.
    std::lock_guard<task_center::TaskCenterMutex> lock(center_->mutex_);
    decided_before_answer = std::any_of(center_->task_queue_.begin(),
        center_->task_queue_.end(), [](TaskInterface * task) {
          return task->task_id_ == task_center::kWasteHandleCompositeTaskId;
        });
  }
  release.set_value();
  step.join();
  EXPECT_TRUE(asked);
  EXPECT_FALSE(decided_before_answer);
  EXPECT_TRUE(step_done);
  // The decision is made once the answer is in.
  EXPECT_EQ(1u, WasteHandleTasksQueued());
}

// ---- a patrol job end to end ----

using DetectedWastes = velkaron_protocol::msg::DetectedWastes;

class PatrolWasteJobTest : public WasteHandleTest
{
protected:
  // A return 0.75 m further on falls between points 0.1 m apart: the point after it is taken.
  std::vector<rclcpp::Parameter> ExtraParameters() const override
  {
    return {rclcpp::Parameter("advance_dis_return_preempted_path", 0.75)};
  }

  void SetUp() override
  {
    WasteHandleTest::SetUp();
    task_center::CurrentMapId.Set("floor1");
    SetRobotPose(1.0, 0.0, 0.0);
    // The planner holds every goal; a preempted path run resumes from x = 1.0 m on.
    PlannerServer::Script plan;
    plan.outcome = PlannerServer::Outcome::kHold;
    for (int i = 10; i <= 60; ++i) {
      geometry_msgs::msg::PoseStamped pose;
      pose.header.frame_id = "map";
      pose.pose.position.x = i * 0.1;
      pose.pose.orientation.w = 1.0;
      plan.cancel_result.resume_points.push_back(pose);
    }
    planner_->SetScript(plan);
    injector_ = std::make_unique<velkaron_test::TopicInjector<DetectedWastes>>(
      node_, "detected_wastes");
    ASSERT_TRUE(injector_->WaitForSubscribers());
  }

  // Perception reports one waste of `class_name` beside the path, whose best working pose the
  // best-pose service gives as (1.4, 0.4); an empty list reports none.
  void Detect(const std::vector<int32_t> & class_names)
  {
    MoveToGrab::Response best;
    best.flag = 0;
    best.best_work_pose.position.x = 1.4;
    best.best_work_pose.position.y = 0.4;
    best.best_work_pose.orientation.w = 1.0;
    grab_->Answer(best);
    DetectedWastes message;
    for (const int32_t class_name : class_names) {
      message.ids.push_back(7);
      message.class_names.push_back(class_name);
      geometry_msgs::msg::Pose pose;
      pose.position.x = 1.4;
      pose.position.y = 0.5;
      pose.orientation.w = 1.0;
      message.poses.push_back(pose);
      message.distances.push_back(0.5);
    }
    injector_->Publish(message);
  }

  // Ends the goal that is `count`-th overall once the planner holds it.
  Planner::Goal SucceedGoalNumber(size_t count)
  {
    EXPECT_TRUE(planner_->WaitForGoals(count, 15s));
    EXPECT_TRUE(velkaron_test::WaitUntil([&] {return planner_->Handles().size() >= count;}, 15s));
    const Planner::Goal goal = planner_->Goals().at(count - 1);
    planner_->SucceedAll(Planner::Result());
    return goal;
  }

  // Requests the job and runs it until its zone sweep follows the path (goal 2).
  void StartJobOnItsPath(const TaskDesc & job = StraightZoneJob())
  {
    const auto reply = Call(1000, 2001, velkaron_test::ToBytes(job));
    ASSERT_EQ(0, reply.code);
    const Planner::Goal start_leg = SucceedGoalNumber(1);
    EXPECT_EQ(0, start_leg.mode);
    ASSERT_TRUE(planner_->WaitForGoals(2));
    const Planner::Goal path_leg = planner_->Goals().at(1);
    EXPECT_EQ(1, path_leg.mode);
    EXPECT_EQ(61u, path_leg.points.size());
  }

  // After the waste is gone: the sweep returns to its path 0.75 m on, then follows the rest.
  void ExpectReturnToThePathAndEnd(size_t return_leg)
  {
    const Planner::Goal back = SucceedGoalNumber(return_leg);
    EXPECT_EQ(0, back.mode);
    ASSERT_EQ(1u, back.points.size());
    EXPECT_NEAR(1.7, back.points[0].pose.position.x, 1e-9);
    EXPECT_NEAR(0.0, back.points[0].pose.position.y, 1e-9);
    EXPECT_NEAR(1.0, back.points[0].pose.orientation.w, 1e-9);  // facing along the path
    ASSERT_TRUE(planner_->WaitForGoals(return_leg + 1));
    const Planner::Goal rest = planner_->Goals().at(return_leg);
    EXPECT_EQ(1, rest.mode);
    ASSERT_EQ(44u, rest.points.size());
    EXPECT_NEAR(1.7, rest.points.front().pose.position.x, 1e-9);
    SucceedGoalNumber(return_leg + 1);
    EXPECT_TRUE(velkaron_test::WaitUntil([this] {return QueueSize() == 0;}, 15s));
    EXPECT_TRUE(EventSeen(50001));
  }

  std::unique_ptr<velkaron_test::TopicInjector<DetectedWastes>> injector_;
};

TEST_F(PatrolWasteJobTest, AWasteOnTheWayIsSweptAndTheJobGoesOnFurtherAlong)
{
  StartJobOnItsPath();
  Detect({10});
  // The zone sweep yields: its goal is cancelled, the waste handling drives to the waste.
  ASSERT_TRUE(planner_->WaitForCancelRequests(1, 15s));
  EXPECT_TRUE(EventSeen(50004));
  const Planner::Goal approach = SucceedGoalNumber(3);
  EXPECT_EQ(0, approach.mode);
  EXPECT_NEAR(1.4, approach.points.at(0).pose.position.x, 1e-9);
  EXPECT_NEAR(0.4, approach.points.at(0).pose.position.y, 1e-9);
  // The short sweep: to its start, then along it over the waste.
  const Planner::Goal sweep_start = SucceedGoalNumber(4);
  EXPECT_NEAR(1.4, sweep_start.points.at(0).pose.position.x, 1e-9);
  const Planner::Goal sweep = SucceedGoalNumber(5);
  EXPECT_EQ(1, sweep.mode);
  ASSERT_GE(sweep.points.size(), 4u);
  EXPECT_GT(sweep.points.back().pose.position.y, 0.5);
  EXPECT_TRUE(EventSeen(10001));
  EXPECT_TRUE(velkaron_test::WaitUntil([this] {return Ids().empty();}));
  EXPECT_TRUE(EventSeen(50005));
  ExpectReturnToThePathAndEnd(6);
}

TEST_F(PatrolWasteJobTest, AfterAMoppedWasteTheZoneSweepsOnWithItsActuatorsOn)
{
  StartJobOnItsPath(StraightZoneJob(task_center::CLEAN_TYPE_STANDARD));
  ASSERT_FALSE(bottom_->Requests().empty());
  EXPECT_EQ(1, bottom_->Requests().front().main_swp.cmd);
  // A waste the short sweep mops: brushes, then the mop, then everything off.
  Detect({60});
  ASSERT_TRUE(planner_->WaitForCancelRequests(1, 15s));
  SucceedGoalNumber(3);
  SucceedGoalNumber(4);
  SucceedGoalNumber(5);
  EXPECT_TRUE(velkaron_test::WaitUntil([this] {return Ids().empty();}));
  // The return leg is sent once the short sweep has switched everything off.
  ASSERT_TRUE(planner_->WaitForGoals(6, 15s));
  const auto before_return = bottom_->Requests();
  ASSERT_FALSE(before_return.empty());
  EXPECT_EQ(0, before_return.back().main_swp.cmd);
  EXPECT_EQ(0, before_return.back().roll_mop.cmd);
  ExpectReturnToThePathAndEnd(6);
  // Back on its path, the zone switches its brushes on again before the rest of it.
  const auto after = bottom_->Requests();
  ASSERT_GT(after.size(), before_return.size());
  EXPECT_EQ(1, after[before_return.size()].main_swp.cmd);
}

TEST_F(PatrolWasteJobTest, AWasteDetectedTooFarOutIsRefused)
{
  velkaron_test::LogCapture log;
  DetectedWastes message;
  for (const double x : {1.4, 1e20}) {
    message.ids.push_back(message.ids.empty() ? 7 : 8);
    message.class_names.push_back(10);
    geometry_msgs::msg::Pose pose;
    pose.position.x = x;
    pose.position.y = 0.5;
    pose.orientation.w = 1.0;
    message.poses.push_back(pose);
    message.distances.push_back(0.5);
  }
  injector_->Publish(message);
  ASSERT_TRUE(velkaron_test::WaitUntil([this] {return !Ids().empty();}));
  EXPECT_EQ(std::vector<int>({7}), Ids());
  EXPECT_EQ(1u, log.Count("ErrorCode: 100500196, detected waste 8"));
}

struct ArmCase
{
  const char * name;
  ArmServer::Script script;
  bool removed;
};

void PrintTo(const ArmCase & c, std::ostream * os) {*os << c.name;}

class PatrolArmJobTest : public PatrolWasteJobTest,
  public ::testing::WithParamInterface<ArmCase> {};

TEST_P(PatrolArmJobTest, AnArmWasteIsGraspedOrLeftAndTheJobGoesOn)
{
  const ArmCase & c = GetParam();
  arm_->SetScript(c.script);
  StartJobOnItsPath();
  Detect({150});
  ASSERT_TRUE(planner_->WaitForCancelRequests(1, 15s));
  const Planner::Goal approach = SucceedGoalNumber(3);
  EXPECT_EQ(3, approach.mode);  // precise arrival for the arm
  ASSERT_TRUE(arm_->WaitForGoals(1));
  if (c.removed) {
    EXPECT_TRUE(velkaron_test::WaitUntil([this] {return Ids().empty();}));
  } else {
    // The handling ends in error and the waste stays; perception then no longer sees it.
    ASSERT_TRUE(velkaron_test::WaitUntil([this] {
        std::lock_guard<task_center::TaskCenterMutex> lock(center_->mutex_);
        return center_->task_queue_.size() == 1;
      }, 15s));
    EXPECT_EQ(std::vector<int>({7}), Ids());
    // A withheld answer holds the test node's callbacks: the planner must answer again.
    arm_->ReleaseResponses();
    Detect({});
    ASSERT_TRUE(velkaron_test::WaitUntil([this] {return Ids().empty();}));
  }
  ExpectReturnToThePathAndEnd(4);
}

INSTANTIATE_TEST_SUITE_P(
  Table, PatrolArmJobTest,
  ::testing::Values(
    ArmCase{"Success", ArmScript(ArmServer::Outcome::kSucceed, 0), true},
    ArmCase{"Failure", ArmScript(ArmServer::Outcome::kAbort, 0), false},
    ArmCase{"Rejection", ArmScript(ArmServer::Outcome::kSucceed, 0, false), false},
    ArmCase{"NoAnswer", ArmScript(ArmServer::Outcome::kSucceed, 0, true, true), false}),
  [](const ::testing::TestParamInfo<ArmCase> & info) {return info.param.name;});

TEST_F(PatrolWasteJobTest, CancellingThePatrolJobThroughItsOwnPairIsStillRefused)
{
  const auto reply = Call(1001, 2001);
  EXPECT_EQ(10009, reply.code);
  EXPECT_EQ("cancel patrol clean is not supported, use cancel task", reply.message);
}

}  // namespace
}  // namespace patrol_waste
}  // namespace patrol_tasks_test
