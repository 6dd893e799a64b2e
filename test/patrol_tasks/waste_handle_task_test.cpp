// The waste handling task run by the scheduler against a scripted planner and arm: the approach,
// the short sweep or the grasp, the removal of the handled wastes, the next waste of the region
// and the ways a handling ends early.
#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include <geometry_msgs/msg/polygon_stamped.hpp>
#include <gtest/gtest.h>

#include "support/clock/manual_clock.h"
#include "support/ros/log_capture.h"
#include "support/task_center/scripted_task.h"
#include "task_center/param_manager.h"
#include "task_center/task/waste_handle_task.h"
#include "waste_handle_fixture.h"

namespace patrol_tasks_test
{
namespace waste_handle
{
namespace
{

using namespace std::chrono_literals;
using task_center::ActionZone;
using task_center::RotRect;
using task_center::TaskStatus;
using task_center::WasteHandleTask;
using task_center::WastePose2d;
using velkaron_test::ScriptedTask;

// The task recording its statuses and its deletion, both outliving it.
class RecordingWasteHandleTask : public WasteHandleTask
{
public:
  using WasteHandleTask::WasteHandleTask;
  ~RecordingWasteHandleTask() override {deleted->store(true);}

  // The planner's answer has come and waits for the task's next step.
  bool AnswerWaiting() const {return GoalAnswersWaiting();}

  void SetTaskStatus(TaskStatus status) override
  {
    WasteHandleTask::SetTaskStatus(status);
    statuses->Update([status](std::vector<TaskStatus> & all) {all.push_back(status);});
  }

  std::shared_ptr<velkaron_test::Watched<std::vector<TaskStatus>>> statuses =
    std::make_shared<velkaron_test::Watched<std::vector<TaskStatus>>>();
  std::shared_ptr<std::atomic<bool>> deleted = std::make_shared<std::atomic<bool>>(false);
};

struct SweepCall
{
  ActionZone zone;
  int32_t task_type;
  bool patrol;
  std::shared_ptr<ScriptedTask> task;
};

class WasteHandleTaskTest : public WasteHandleTest
{
protected:
  // A handle region 3 m long along x around (1, 0).
  static RotRect Region()
  {
    return RotRect{false, 1.0, 0.0, 1.5, 3.0, 0.0};
  }

  // Starts the handling of waste `id` on its own manual clock, with a planner that aborts every
  // approach goal.
  std::shared_ptr<test_support::ManualClock> StartWithEveryApproachAborted(int id)
  {
    PlannerServer::Script abort;
    abort.outcome = PlannerServer::Outcome::kAbort;
    planner_->SetScript(abort);
    auto clock = std::make_shared<test_support::ManualClock>();
    Start(id, true, 1, clock);
    return clock;
  }

  // Awaits each renewal of the approach goal before `clock` moves on by its period (2 s), until
  // the handling ends; `goals` counts the goals sent, from the count given.
  void RenewUntilTheEnd(test_support::ManualClock & clock, size_t & goals)
  {
    ASSERT_TRUE(velkaron_test::WaitUntil([&] {
        if (deleted_->load()) {
          return true;
        }
        if (planner_->WaitForGoals(goals + 1, 50ms)) {
          ++goals;
          clock.Advance(2s);
        }
        return false;
      }, 30s));
  }

  // Queues a task for waste `id` as the trigger would, starting at its best working pose. Its
  // short sweep is a scripted task unless `real_sweep`.
  void Start(int id, bool regular = true, int32_t mode = 1,
    std::shared_ptr<common_util::SteadyClock> clock = nullptr, bool real_sweep = false)
  {
    const task_center::WasteObject target = wastes_->GetObject(id);
    const WastePose2d start{target.best_work_pose.position.x, target.best_work_pose.position.y,
      0.0};
    std::lock_guard<task_center::TaskCenterMutex> lock(center_->mutex_);
    auto * task = new RecordingWasteHandleTask(regular, target.reliable_flag ? 1 : 0, id, start,
        Region(), mode);
    if (!real_sweep) {
      task->SetSweepMaker([this](bool, bool, const ActionZone & zone, int32_t type, bool patrol,
        bool, const ActionZone &) {
          auto sweep = std::make_shared<ScriptedTask>(4, 0, "sweep");
          std::lock_guard<std::mutex> sweeps_lock(sweeps_mutex_);
          sweeps_.push_back(SweepCall{zone, type, patrol, sweep});
          return sweep;
        });
    }
    if (clock) {
      task->SetClock(clock);
    }
    statuses_ = task->statuses;
    deleted_ = task->deleted;
    task_ = task;
    ASSERT_TRUE(center_->AddTaskUnlock(task));
  }

  bool WaitDeletedWith(TaskStatus status, std::chrono::milliseconds timeout = 10s)
  {
    return velkaron_test::WaitUntil([this] {return deleted_->load();}, timeout) &&
           statuses_->WaitFor([status](const std::vector<TaskStatus> & all) {
               return !all.empty() && all.back() == status;
             });
  }

  // The handle region as the trigger shows it while its handling runs.
  std::shared_ptr<geometry_msgs::msg::PolygonStamped> PublishHandleRegion()
  {
    auto polygon = std::make_shared<geometry_msgs::msg::PolygonStamped>();
    polygon->header.frame_id = "map";
    for (const auto & [x, y] : {std::pair<double, double>{0.0, 0.5}, {2.0, 0.5}, {2.0, -0.5}}) {
      geometry_msgs::msg::Point32 point;
      point.x = static_cast<float>(x);
      point.y = static_cast<float>(y);
      polygon->polygon.points.push_back(point);
    }
    std::lock_guard<std::mutex> lock(center_->handle_region_mutex_);
    center_->handle_region_polygon_ = polygon;
    return polygon;
  }

  size_t SweepCount()
  {
    std::lock_guard<std::mutex> lock(sweeps_mutex_);
    return sweeps_.size();
  }

  SweepCall SweepAt(size_t i)
  {
    std::lock_guard<std::mutex> lock(sweeps_mutex_);
    return sweeps_.at(i);
  }

  std::shared_ptr<velkaron_test::Watched<std::vector<TaskStatus>>> statuses_;
  std::shared_ptr<std::atomic<bool>> deleted_;
  // The task last queued; valid until deleted_ is set.
  RecordingWasteHandleTask * task_ = nullptr;
  std::mutex sweeps_mutex_;
  std::vector<SweepCall> sweeps_;
};

TEST_F(WasteHandleTaskTest, IdentityAndTheReturnDistanceItLeavesForTheSweep)
{
  Place(1, 0, 1.0, 0.0, 0.5, 0.0);
  Place(2, 2, 2.0, 0.0, 1.5, 0.0);
  struct Case {int id; bool regular; int32_t mode; bool corner; float expected;};
  const Case cases[] = {
    {1, true, 1, false, 0.7f},     // advance_dis_return_preempted_path
    {1, false, 1, false, 0.0f},    // the robot left its path at once: back where it stopped
    {2, true, 1, true, 1.25f},     // the target's distance to the corner
    {1, false, 2, false, 0.2f}};   // central cleaning: central_clean_need_depart_dis_metric
  for (const auto & c : cases) {
    {
      std::lock_guard<std::mutex> lock(wastes_->waste_mutex_);
      wastes_->waste_dict_[c.id].corner_rect_flag = c.corner;
      wastes_->waste_dict_[c.id].robot_corner_dis = 1.25f;
    }
    WasteHandleTask task(c.regular, 0, c.id, WastePose2d{0.5, 0.0, 0.0}, Region(), c.mode);
    EXPECT_EQ("waste_handle_composite_task", task.task_id_);
    EXPECT_EQ(-2, task.priority_);
    EXPECT_EQ(2, task.model_);
    EXPECT_EQ(1, task.cmd_);
    EXPECT_EQ(2, task.task_kind_);
    EXPECT_DOUBLE_EQ(task.buffer_waste_handle_region_.length, 3.0 + 2 * 0.6f);
    EXPECT_FLOAT_EQ(c.expected, task_center::g_param_manager.Get()->dynamic_advance_dis) << c.id;
  }
  // A task that starts precisely announces which removal it heads for.
  WasteHandleTask base(true, 1, 1, WastePose2d{0.5, 0.0, 0.0}, Region(), 1);
  EXPECT_TRUE(EventSeen(50006));
  WasteHandleTask arm(true, 1, 2, WastePose2d{1.5, 0.0, 0.0}, Region(), 1);
  EXPECT_TRUE(EventSeen(50007));
}

TEST_F(WasteHandleTaskTest, BaseWastesAreSweptInOneRunAndRemoved)
{
  // The target with another base waste 0.1 m beyond it; an arm waste elsewhere in the region.
  Place(1, 0, 1.0, 0.0, 0.5, 0.0);
  // Both seen from the same best working pose: the path is the same whichever leads.
  Place(2, 1, 1.27, 0.05, 0.5, 0.0);
  Start(1);
  ASSERT_TRUE(planner_->WaitForGoals(1));
  const auto goal = planner_->Goals().at(0);
  EXPECT_EQ(0, goal.mode);  // a base-group target is approached in the ordinary mode
  ASSERT_EQ(1u, goal.points.size());
  EXPECT_DOUBLE_EQ(0.5, goal.points[0].pose.position.x);
  SucceedGoal(1);

  ASSERT_TRUE(velkaron_test::WaitUntil([this] {return SweepCount() == 1;}));
  const SweepCall sweep = SweepAt(0);
  EXPECT_EQ(task_center::TASK_TYPE_TEMP, sweep.task_type);
  EXPECT_FALSE(sweep.patrol);
  EXPECT_EQ(task_center::CLEAN_TYPE_OFF, sweep.zone.sweep());
  EXPECT_EQ(task_center::CLEAN_TYPE_SOFT, sweep.zone.mop());  // a kind-1 waste is mopped
  // From the best working pose through the target, 0.27 m past it to waste 2, on by 0.15 m.
  const auto & points = sweep.zone.action_data().action_pts();
  ASSERT_EQ(16 + 1 + 4, points.size());
  EXPECT_NEAR(0.5, points.Get(0).x(), 1e-9);
  EXPECT_NEAR(0.5 + 20 * 0.05, points.Get(20).x(), 0.01);
  EXPECT_NEAR(0.0, points.Get(20).angle(), 0.1);
  EXPECT_EQ(std::vector<int>({1, 2}), Ids());

  sweep.task->Set(TaskStatus::TASK_OVER);
  ASSERT_TRUE(WaitDeletedWith(TaskStatus::TASK_OVER));
  EXPECT_TRUE(Ids().empty());
  EXPECT_TRUE(EventSeen(50005));
  EXPECT_EQ(1.0, robot_->effective_speed.load());
}

struct ArmCase
{
  const char * name;
  ArmServer::Script script;
  TaskStatus end;
  bool waste_removed;
};

void PrintTo(const ArmCase & c, std::ostream * os) {*os << c.name;}

class WasteHandleArmTest : public WasteHandleTaskTest,
  public ::testing::WithParamInterface<ArmCase> {};

TEST_P(WasteHandleArmTest, TheArmGraspDecidesHowTheHandlingEnds)
{
  const ArmCase & c = GetParam();
  arm_->SetScript(c.script);
  Place(5, 2, 1.0, 0.0, 0.5, 0.0);
  // Another arm waste beside it, outside the grasp's reach: handled next.
  Place(6, 2, 0.8, 0.2, 0.6, 0.3);
  const auto region = PublishHandleRegion();
  Start(5);
  ASSERT_TRUE(planner_->WaitForGoals(1));
  EXPECT_EQ(3, planner_->Goals().at(0).mode);  // precise arrival for the arm
  SucceedGoal(1);
  ASSERT_TRUE(arm_->WaitForGoals(1));
  EXPECT_TRUE(EventSeen(50002));
  if (c.end == TaskStatus::TASK_OVER) {
    // The grasp took the target; the region's other waste is handled next.
    ASSERT_TRUE(planner_->WaitForGoals(2, 10s));
    EXPECT_EQ(std::vector<int>({6}), Ids());
    EXPECT_DOUBLE_EQ(0.6, planner_->Goals().at(1).points.at(0).pose.position.x);
    arm_->SetScript(ArmScript(ArmServer::Outcome::kSucceed, 0));
    SucceedGoal(2);
  }
  ASSERT_TRUE(WaitDeletedWith(c.end, 15s));
  EXPECT_EQ(c.waste_removed ? std::vector<int>{} : std::vector<int>({5, 6}), Ids());
  EXPECT_EQ(0u, SweepCount());
  // However the handling ended, its region is no longer shown.
  std::lock_guard<std::mutex> lock(center_->handle_region_mutex_);
  EXPECT_NE(region, center_->handle_region_polygon_);
}

INSTANTIATE_TEST_SUITE_P(
  Table, WasteHandleArmTest,
  ::testing::Values(
    ArmCase{"Success", ArmScript(ArmServer::Outcome::kSucceed, 0), TaskStatus::TASK_OVER, true},
    ArmCase{"ArmFault", ArmScript(ArmServer::Outcome::kSucceed, 2), TaskStatus::TASK_ERROR, false},
    ArmCase{"Aborted", ArmScript(ArmServer::Outcome::kAbort, 0), TaskStatus::TASK_ERROR, false},
    ArmCase{"Rejected", ArmScript(ArmServer::Outcome::kSucceed, 0, false),
      TaskStatus::TASK_ERROR, false},
    ArmCase{"NoAnswer", ArmScript(ArmServer::Outcome::kSucceed, 0, true, true),
      TaskStatus::TASK_ERROR, false}),
  [](const ::testing::TestParamInfo<ArmCase> & info) {return info.param.name;});

TEST_F(WasteHandleTaskTest, ATargetThatDisappearsOnTheWayEndsTheRegion)
{
  Place(3, 0, 1.0, 0.0, 0.5, 0.0, false);
  Start(3);
  ASSERT_TRUE(planner_->WaitForGoals(1));
  EXPECT_EQ(0, planner_->Goals().at(0).mode);
  {
    std::lock_guard<std::mutex> lock(wastes_->waste_mutex_);
    wastes_->waste_dict_.clear();
  }
  ASSERT_TRUE(WaitDeletedWith(TaskStatus::TASK_OVER));
  EXPECT_TRUE(EventSeen(50005));
  EXPECT_EQ(0u, SweepCount());
}

TEST_F(WasteHandleTaskTest, AGoalThePlannerRefusesFailsTheHandling)
{
  Place(3, 0, 1.0, 0.0, 0.5, 0.0);
  PlannerServer::Script refuse;
  refuse.accept = false;
  planner_->SetScript(refuse);
  Start(3);
  // No result would ever come for it: the task must not wait.
  ASSERT_TRUE(WaitDeletedWith(TaskStatus::TASK_ERROR));
  EXPECT_EQ(std::vector<int>({3}), Ids());
}

TEST_F(WasteHandleTaskTest, ATargetThatNeverBecomesReliableEndsTheHandlingInError)
{
  // Far from the robot: never reliable; the planner keeps aborting the approach goals.
  Place(3, 0, 5.0, 0.0, 4.5, 0.0, false);
  velkaron_test::LogCapture log;
  auto clock = StartWithEveryApproachAborted(3);
  // Each renewal of the goal is awaited before the clock moves on by more than its period.
  size_t goals = 0;
  ASSERT_NO_FATAL_FAILURE(RenewUntilTheEnd(*clock, goals));
  ASSERT_TRUE(WaitDeletedWith(TaskStatus::TASK_ERROR));
  EXPECT_EQ(1u, log.Count("ErrorCode: 100500086"));
  // Goals every 2 s for 60 s at most, and one more.
  EXPECT_LE(goals, 32u);
  EXPECT_GE(goals, 30u);
}

// A reliable target the planner can never reach (every approach aborted): its precise stage runs
// out after pid_nav_timeout and abandons it. The region holds no other waste, so the handling
// must end rather than choose the abandoned target again and again; otherwise the cleaning it
// interrupted never resumes.
TEST_F(WasteHandleTaskTest, AReliableTargetThePlannerNeverReachesEndsTheHandling)
{
  Place(3, 0, 1.0, 0.0, 0.5, 0.0);  // reliable: the precise stage at once
  auto clock = StartWithEveryApproachAborted(3);
  ASSERT_TRUE(planner_->WaitForGoals(1));
  // Half an hour of the task's clock in 5 s strides, each once the handling had time to step.
  for (int stride = 0; stride < 360 && !deleted_->load(); ++stride) {
    planner_->WaitForGoals(planner_->Goals().size() + 1, 20ms);
    clock->Advance(5s);
  }
  EXPECT_TRUE(deleted_->load()) << "still approaching the abandoned target after 30 min, "
                                << planner_->Goals().size() << " approach goals sent";
}

// A target near enough to be seen reliably, for which no pose to arrive at ever comes, and the
// first approach goal aborted: it is given up in the time a reliable target has, and the region,
// holding no other waste to handle, is done.
TEST_F(WasteHandleTaskTest, AReliableTargetWithoutAPoseToArriveAtIsGivenUp)
{
  Place(3, 0, 0.8, 0.0, 0.5, 0.0, false);  // 0.8 m from the robot: reliable by its distance
  {
    std::lock_guard<std::mutex> lock(wastes_->waste_mutex_);
    wastes_->waste_dict_[3].best_work_pose_updated_flag = false;
  }
  velkaron_test::LogCapture log;
  auto clock = StartWithEveryApproachAborted(3);
  ASSERT_TRUE(planner_->WaitForGoals(1));
  for (int stride = 0; stride < 360 && !deleted_->load(); ++stride) {
    planner_->WaitForGoals(planner_->Goals().size() + 1, 20ms);
    clock->Advance(5s);
  }
  ASSERT_TRUE(WaitDeletedWith(TaskStatus::TASK_OVER))
    << "still approaching after 30 min, " << planner_->Goals().size() << " goals sent";
  EXPECT_EQ(1u, log.Count("waste 3 not reached in time"));
  EXPECT_TRUE(EventSeen(50005));
  EXPECT_EQ(std::vector<int>({3}), Ids());
}

// The approach bound counts running time only: a handling paused for ten minutes in its
// approach goes on after the resumption, and ends in error only once it has run for the bound.
TEST_F(WasteHandleTaskTest, APauseDoesNotCountAgainstTheApproach)
{
  Place(3, 0, 5.0, 0.0, 4.5, 0.0, false);  // far: never reliable
  auto clock = std::make_shared<test_support::ManualClock>();
  velkaron_test::LogCapture log;
  Start(3, true, 1, clock);
  ASSERT_TRUE(planner_->WaitForGoals(1));
  // 30 s into the approach the goal is renewed.
  clock->Advance(30s);
  ASSERT_TRUE(planner_->WaitForGoals(2));
  {
    std::lock_guard<task_center::TaskCenterMutex> lock(center_->mutex_);
    ASSERT_TRUE(task_->DoPause());
  }
  clock->Advance(10min);
  {
    std::lock_guard<task_center::TaskCenterMutex> lock(center_->mutex_);
    ASSERT_TRUE(task_->DoRecover());
  }
  // The renewal after the resumption: the handling still approaches.
  clock->Advance(2s);
  ASSERT_TRUE(planner_->WaitForGoals(3)) << "the pause ended the approach";
  EXPECT_FALSE(deleted_->load());
  EXPECT_EQ(0u, log.Count("ErrorCode: 100500086"));
  // Another 30 s of running time and the bound has run out; each renewal is awaited before the
  // clock moves on.
  size_t goals = 3;
  clock->Advance(2s);
  ASSERT_NO_FATAL_FAILURE(RenewUntilTheEnd(*clock, goals));
  ASSERT_TRUE(WaitDeletedWith(TaskStatus::TASK_ERROR));
  EXPECT_EQ(1u, log.Count("ErrorCode: 100500086"));
  EXPECT_GE(goals, 15u);  // renewed every 2 s over the 28 s of running time left
}

TEST_F(WasteHandleTaskTest, APreemptedHandlingIsNotResumed)
{
  Place(3, 0, 1.0, 0.0, 0.5, 0.0);
  Start(3);
  ASSERT_TRUE(planner_->WaitForGoals(1));
  ASSERT_TRUE(velkaron_test::WaitUntil([&] {return planner_->Handles().size() == 1;}));
  // A task that outranks it arrives (a base-station visit) and is done.
  auto * station = new ScriptedTask(3, -4, "station");
  {
    std::lock_guard<task_center::TaskCenterMutex> lock(center_->mutex_);
    ASSERT_TRUE(center_->AddTaskUnlock(station));
  }
  ASSERT_TRUE(planner_->WaitForCancelRequests(1));
  ASSERT_TRUE(velkaron_test::WaitUntil([this, station] {return Current() == station;}));
  {
    std::lock_guard<task_center::TaskCenterMutex> lock(center_->mutex_);
    station->Set(TaskStatus::TASK_OVER);
  }
  ASSERT_TRUE(WaitDeletedWith(TaskStatus::TASK_OVER));
  EXPECT_EQ(std::vector<int>({3}), Ids());
  EXPECT_TRUE(EventSeen(50005));  // the cleaning job goes on
}

// A task that outranks the handling arrives (a base-station visit) while the removal runs: the
// handling stops what it started before that task takes its first step.
class WasteHandlePreemptTest : public WasteHandleTaskTest
{
protected:
  // Queues the station visit; `at_first_step` runs on its first step.
  ScriptedTask * Preempt(std::function<void()> at_first_step)
  {
    auto * station = new ScriptedTask(3, -4, "station");
    station->on_do_task = [first = std::make_shared<bool>(true), at_first_step](ScriptedTask &) {
        if (std::exchange(*first, false)) {
          at_first_step();
        }
        return true;
      };
    std::lock_guard<task_center::TaskCenterMutex> lock(center_->mutex_);
    EXPECT_TRUE(center_->AddTaskUnlock(station));
    return station;
  }

  // The visit is done: the handling it preempted ends with `handling_end` and is not resumed.
  void FinishVisit(ScriptedTask * station, TaskStatus handling_end = TaskStatus::TASK_OVER)
  {
    ASSERT_TRUE(velkaron_test::WaitUntil([this, station] {return Current() == station;}));
    {
      std::lock_guard<task_center::TaskCenterMutex> lock(center_->mutex_);
      station->Set(TaskStatus::TASK_OVER);
    }
    ASSERT_TRUE(WaitDeletedWith(handling_end));
  }

  // The short sweep over one waste ends with `end` (and `errornum`) while the scheduler stands,
  // so that no step of the handling takes that end in before a station visit preempts it.
  void PreemptJustAfterTheSweepEnds(TaskStatus end, int errornum, ScriptedTask ** station)
  {
    Place(1, 0, 1.0, 0.0, 0.5, 0.0);
    Start(1);
    SucceedGoal(1);
    ASSERT_TRUE(velkaron_test::WaitUntil([this] {return SweepCount() == 1;}));
    ASSERT_TRUE(statuses_->WaitFor([](const std::vector<TaskStatus> & all) {
        return !all.empty() && all.back() == TaskStatus::TASK_RUNNING;
      }));
    StopPacing();
    {
      std::lock_guard<task_center::TaskCenterMutex> lock(center_->mutex_);
      if (errornum != 0) {
        SweepAt(0).task->errornum_ = errornum;
      }
      SweepAt(0).task->Set(end);
    }
    *station = Preempt([] {});
    PaceScheduler();
  }
};

TEST_F(WasteHandlePreemptTest, TheGraspIsCancelledBeforeThePreemptingTaskMoves)
{
  Place(5, 2, 1.0, 0.0, 0.5, 0.0);
  Start(5);
  SucceedGoal(1);
  ASSERT_TRUE(velkaron_test::WaitUntil([this] {return arm_->Handles().size() == 1;}));
  std::atomic<size_t> arm_cancels{0};
  ScriptedTask * station = Preempt([&] {arm_cancels = arm_->CancelRequestCount();});
  ASSERT_TRUE(velkaron_test::WaitUntil([this, station] {return Current() == station;}));
  ASSERT_TRUE(velkaron_test::WaitUntil([station] {return station->do_task_returns.load() > 0;}));
  EXPECT_EQ(1u, arm_cancels.load());
  ASSERT_NO_FATAL_FAILURE(FinishVisit(station));
  EXPECT_EQ(1u, planner_->Goals().size());  // the handling did not drive on
}

// The arm refuses the cancel: the handling keeps the robot held and the visit waits until the
// grasp has ended.
TEST_F(WasteHandlePreemptTest, AGraspTheArmWillNotCancelHoldsThePreemptingTaskBack)
{
  Place(5, 2, 1.0, 0.0, 0.5, 0.0);
  Start(5);
  SucceedGoal(1);
  ASSERT_TRUE(velkaron_test::WaitUntil([this] {return arm_->Handles().size() == 1;}));
  ArmServer::Script refuse = ArmScript(ArmServer::Outcome::kHold, 0);
  refuse.accept_cancel = false;
  arm_->SetScript(refuse);
  std::atomic<bool> grasp_over{false};
  ScriptedTask * station = Preempt([&] {EXPECT_TRUE(grasp_over.load());});
  // Cancelled again on the back-off while the visit waits.
  ASSERT_TRUE(arm_->WaitForCancelRequests(2, 10s));
  EXPECT_NE(station, Current());
  EXPECT_EQ(0.0, robot_->effective_speed.load());
  grasp_over = true;
  arm_->AbortAll(ArmAction::Result());
  ASSERT_NO_FATAL_FAILURE(FinishVisit(station));
  EXPECT_EQ(1.0, robot_->effective_speed.load());
}

// The approach has just arrived when the visit preempts the handling: its success waits for the
// handling's next step. A preempted handling is not resumed, so once the visit is done the
// handling ends without grasping where the robot no longer stands.
TEST_F(WasteHandlePreemptTest, AnArrivalThatMeetsThePreemptionDoesNotResumeTheHandling)
{
  Place(5, 2, 1.0, 0.0, 0.5, 0.0);
  Start(5);
  ASSERT_TRUE(planner_->WaitForGoals(1));
  ASSERT_TRUE(velkaron_test::WaitUntil([this] {return planner_->Handles().size() == 1;}));
  ASSERT_TRUE(velkaron_test::WaitUntil([this] {return Current() == task_;}));
  // No step of the handling between the arrival and the preemption.
  StopPacing();
  planner_->SucceedAll(Planner::Result());
  ASSERT_TRUE(velkaron_test::WaitUntil([this] {
      std::lock_guard<task_center::TaskCenterMutex> lock(center_->mutex_);
      return task_->AnswerWaiting();
    }));
  ScriptedTask * station = Preempt([] {});
  PaceScheduler();
  ASSERT_NO_FATAL_FAILURE(FinishVisit(station));
  EXPECT_TRUE(arm_->Goals().empty()) << "the preempted handling grasped after the visit";
  EXPECT_EQ(std::vector<int>({5}), Ids());
}

// The grasp has failed when a visit preempts the handling, before any step took the arm's answer
// in: aborted by the arm, or cancelled by someone else. The grasp ended as it ended: the handling
// is not resumed, and it ends in error as a handling whose grasp failed does, not as done.
struct GraspFailure
{
  const char * name;
  bool aborted;  // else cancelled by someone else
};

void PrintTo(const GraspFailure & c, std::ostream * os) {*os << c.name;}

class GraspFailedBeforePreemption : public WasteHandlePreemptTest,
  public ::testing::WithParamInterface<GraspFailure> {};

TEST_P(GraspFailedBeforePreemption, TheFailedGraspFailsTheHandling)
{
  Place(5, 2, 1.0, 0.0, 0.5, 0.0);
  Start(5);
  SucceedGoal(1);
  ASSERT_TRUE(velkaron_test::WaitUntil([this] {return arm_->Handles().size() == 1;}));
  ASSERT_TRUE(statuses_->WaitFor([](const std::vector<TaskStatus> & all) {
      return !all.empty() && all.back() == TaskStatus::TASK_RUNNING;
    }));
  // No step of the handling between the arm's answer and the preemption.
  StopPacing();
  if (GetParam().aborted) {
    arm_->AbortAll(ArmAction::Result());
  } else {
    auto other = rclcpp_action::create_client<ArmAction>(node_, "/velkaronpro_action/arm_task");
    ASSERT_TRUE(other->wait_for_action_server(std::chrono::seconds(5)));
    other->async_cancel_all_goals();
    ASSERT_TRUE(arm_->WaitForCancelRequests(1));
    ASSERT_TRUE(velkaron_test::WaitUntil([&] {return !arm_->Handles().at(0)->is_active();}));
  }
  ASSERT_TRUE(velkaron_test::WaitUntil([this] {
      std::lock_guard<task_center::TaskCenterMutex> lock(center_->mutex_);
      const auto & grasp = task_->cur_task_;
      return grasp && grasp->GetTaskStatus() == TaskStatus::TASK_RUNNING && !grasp->IsRunning();
    }));
  ScriptedTask * station = Preempt([] {});
  PaceScheduler();
  ASSERT_TRUE(velkaron_test::WaitUntil([this, station] {return Current() == station;}));
  {
    std::lock_guard<task_center::TaskCenterMutex> lock(center_->mutex_);
    station->Set(TaskStatus::TASK_OVER);
  }
  ASSERT_TRUE(velkaron_test::WaitUntil([this] {return deleted_->load();}));
  EXPECT_EQ(TaskStatus::TASK_ERROR, statuses_->Get().back()) << "the failed grasp ended as done";
  EXPECT_EQ(std::vector<int>({5}), Ids());
  EXPECT_EQ(1u, arm_->Goals().size());
}

INSTANTIATE_TEST_SUITE_P(
  Table, GraspFailedBeforePreemption,
  ::testing::Values(
    GraspFailure{"Aborted", true}, GraspFailure{"CanceledByOthers", false}),
  [](const ::testing::TestParamInfo<GraspFailure> & info) {return info.param.name;});

// The short sweep has swept its wastes when a visit preempts the handling, before the handling's
// next step took the sweep's end in. The wastes are off the floor: they leave the list, as those
// of a grasp that succeeds as it is stopped do, instead of sending the robot back for them.
TEST_F(WasteHandlePreemptTest, WastesSweptJustBeforeThePreemptionLeaveTheList)
{
  ScriptedTask * station = nullptr;
  ASSERT_NO_FATAL_FAILURE(PreemptJustAfterTheSweepEnds(TaskStatus::TASK_OVER, 0, &station));
  ASSERT_NO_FATAL_FAILURE(FinishVisit(station));
  EXPECT_TRUE(Ids().empty()) << "the swept waste stays listed";
}

// The short sweep has failed when a visit preempts the handling, before the handling's next step
// took the failure in: the handling is not resumed, and it ends in error, not as done.
TEST_F(WasteHandlePreemptTest, ASweepThatFailedJustBeforeThePreemptionFailsTheHandling)
{
  ScriptedTask * station = nullptr;
  ASSERT_NO_FATAL_FAILURE(PreemptJustAfterTheSweepEnds(TaskStatus::TASK_ERROR, 10004, &station));
  ASSERT_NO_FATAL_FAILURE(FinishVisit(station, TaskStatus::TASK_ERROR));
  EXPECT_EQ(std::vector<int>({1}), Ids());
  EXPECT_EQ(1u, planner_->Goals().size());
}

// The short sweep over a mopped waste: its goal is cancelled and its actuators switched off
// before the visit takes its first step.
TEST_F(WasteHandlePreemptTest, TheShortSweepStopsItsGoalAndActuatorsBeforeThePreemptingTaskMoves)
{
  Place(1, 1, 1.0, 0.0, 0.5, 0.0);
  Start(1, true, 1, nullptr, true);
  SucceedGoal(1);  // the approach
  SucceedGoal(2);  // the sweep's way to its start
  // The sweep has switched the mop on and drives its path.
  ASSERT_TRUE(bottom_->WaitForRequests(1));
  ASSERT_TRUE(planner_->WaitForGoals(3));
  ASSERT_TRUE(velkaron_test::WaitUntil([this] {return planner_->Handles().size() == 3;}));
  std::atomic<size_t> goal_cancels{0};
  std::atomic<bool> switched_off{false};
  ScriptedTask * station = Preempt([&] {
      goal_cancels = planner_->CancelRequestCount();
      const auto requests = bottom_->Requests();
      switched_off = requests.size() >= 2 &&
        requests.back().operate_type == Bottom::Request::OPERATE_PROCTER &&
        requests.back().roll_mop.cmd == 0 && requests.back().squeegee_fan.cmd == 0;
    });
  ASSERT_TRUE(velkaron_test::WaitUntil([station] {return station->do_task_returns.load() > 0;}));
  EXPECT_EQ(1u, goal_cancels.load());
  EXPECT_TRUE(switched_off.load());
  ASSERT_NO_FATAL_FAILURE(FinishVisit(station));
  EXPECT_EQ(3u, planner_->Goals().size());
}

// The short sweep over a mopped waste drives its path with the mop on, and the controller refuses
// the switch-off when a visit preempts the handling: the visit does not take its first step
// while the sweep's actuators may still be on; the switch-off is asked again until confirmed.
TEST_F(WasteHandlePreemptTest, ARefusedSwitchOffOfTheShortSweepHoldsThePreemptingTaskBack)
{
  Place(1, 1, 1.0, 0.0, 0.5, 0.0);
  Start(1, true, 1, nullptr, true);
  SucceedGoal(1);  // the approach
  SucceedGoal(2);  // the sweep's way to its start
  ASSERT_TRUE(bottom_->WaitForRequests(1));
  ASSERT_TRUE(planner_->WaitForGoals(3));
  ASSERT_TRUE(velkaron_test::WaitUntil([this] {return planner_->Handles().size() == 3;}));
  const size_t before = bottom_->RequestCount();
  Bottom::Response refused;
  refused.result = 1;
  bottom_->Answer(refused);
  ScriptedTask * station = Preempt([] {});
  // Either the visit takes its first step, or the sweep keeps asking for its switch-off.
  ASSERT_TRUE(velkaron_test::WaitUntil([&] {
      return station->do_task_returns.load() > 0 || bottom_->RequestCount() >= before + 4;
    }, std::chrono::seconds(30)));
  EXPECT_EQ(0, station->do_task_returns.load()) << "the visit drives while the short sweep's "
    "switch-off was refused; " << bottom_->RequestCount() - before << " switch-offs sent";
  bottom_->Answer(Bottom::Response());
  ASSERT_TRUE(velkaron_test::WaitUntil([station] {return station->do_task_returns.load() > 0;},
    std::chrono::seconds(60)));
  const auto requests = bottom_->Requests();
  ASSERT_GT(requests.size(), before);
  EXPECT_EQ(0, requests.back().roll_mop.cmd);
  ASSERT_NO_FATAL_FAILURE(FinishVisit(station, TaskStatus::TASK_OVER));
}

// The short sweep has driven its path and is switching its mop off when a visit preempts the
// handling, and the controller refuses that switch-off: the visit does not take its first step
// while the mop may still be on; the switch-off is asked again until confirmed, and the finished
// sweep then keeps its own end.
TEST_F(WasteHandlePreemptTest, ARefusedSwitchOffAtTheShortSweepsEndHoldsThePreemptingTaskBack)
{
  Place(1, 1, 1.0, 0.0, 0.5, 0.0);
  Start(1, true, 1, nullptr, true);
  SucceedGoal(1);  // the approach
  SucceedGoal(2);  // the sweep's way to its start
  ASSERT_TRUE(bottom_->WaitForRequests(1));
  ASSERT_TRUE(planner_->WaitForGoals(3));
  ASSERT_TRUE(velkaron_test::WaitUntil([this] {return planner_->Handles().size() == 3;}));
  const size_t before = bottom_->RequestCount();
  Bottom::Response refused;
  refused.result = 1;
  bottom_->HoldAnswers(refused);
  SucceedGoal(3);  // the sweep's path: its end switches the mop off, held
  ASSERT_TRUE(bottom_->WaitForRequests(before + 1));
  ASSERT_EQ(0, bottom_->Requests().back().roll_mop.cmd);
  velkaron_test::LogCapture log;
  ScriptedTask * station = Preempt([] {});
  ASSERT_TRUE(velkaron_test::WaitUntil([&] {return log.Count("MoveTask DoPreempt") > 0;}));
  bottom_->Release();
  // Either the visit takes its first step, or the sweep keeps asking for its switch-off.
  ASSERT_TRUE(velkaron_test::WaitUntil([&] {
      return station->do_task_returns.load() > 0 || bottom_->RequestCount() >= before + 4;
    }, std::chrono::seconds(30)));
  EXPECT_EQ(0, station->do_task_returns.load()) << "the visit drives while the short sweep's "
    "switch-off was refused; " << bottom_->RequestCount() - before << " switch calls sent";
  bottom_->Answer(Bottom::Response());
  ASSERT_TRUE(velkaron_test::WaitUntil([station] {return station->do_task_returns.load() > 0;},
    std::chrono::seconds(60)));
  EXPECT_EQ(0, bottom_->Requests().back().roll_mop.cmd);
  // The path was done and everything is off in the end: the sweep keeps its own end.
  ASSERT_NO_FATAL_FAILURE(FinishVisit(station, TaskStatus::TASK_OVER));
}

// How the short sweep's path ends just before a visit preempts the handling, its switch-off
// still unanswered; and what that end must make of the handling.
struct SweepEndMeetingPreemption
{
  const char * name;
  bool path_aborted;
  TaskStatus handling_end;
  bool waste_listed;
};

void PrintTo(const SweepEndMeetingPreemption & c, std::ostream * os) {*os << c.name;}

class ShortSweepEndMeetsPreemption : public WasteHandlePreemptTest,
  public ::testing::WithParamInterface<SweepEndMeetingPreemption> {};

// The short sweep over a mopped waste ends its path (the planner gives it up, or it is done)
// and switches its mop off; a visit preempts the handling before that switch-off is answered,
// and the controller then confirms it. The sweep's own end still counts: a given-up path fails
// the handling, a finished one takes the swept waste off the list.
TEST_P(ShortSweepEndMeetsPreemption, TheSweepsOwnEndCountsForTheHandling)
{
  Place(1, 1, 1.0, 0.0, 0.5, 0.0);
  Start(1, true, 1, nullptr, true);
  SucceedGoal(1);  // the approach
  SucceedGoal(2);  // the sweep's way to its start
  ASSERT_TRUE(bottom_->WaitForRequests(1));
  ASSERT_TRUE(planner_->WaitForGoals(3));
  ASSERT_TRUE(velkaron_test::WaitUntil([this] {return planner_->Handles().size() == 3;}));
  const size_t before = bottom_->RequestCount();
  bottom_->HoldAnswers(Bottom::Response());
  // How fast the robot may drive as the switch-off reaches the controller.
  auto speed_at_switch_off = std::make_shared<std::atomic<double>>(-1.0);
  bottom_->PlanWith([this, speed_at_switch_off](const Bottom::Request & request) {
      if (request.roll_mop.cmd == 0 && speed_at_switch_off->load() < 0.0) {
        speed_at_switch_off->store(robot_->effective_speed.load());
      }
      return velkaron_test::ScriptedService<Bottom>::Plan::kAnswer;
    });
  if (GetParam().path_aborted) {
    planner_->AbortAll(Planner::Result());
  } else {
    SucceedGoal(3);
  }
  ASSERT_TRUE(bottom_->WaitForRequests(before + 1));
  ASSERT_EQ(0, bottom_->Requests().back().roll_mop.cmd);
  EXPECT_EQ(0.0, speed_at_switch_off->load()) << "the mop was switched off with the robot free";
  velkaron_test::LogCapture log;
  ScriptedTask * station = Preempt([] {});
  ASSERT_TRUE(velkaron_test::WaitUntil([&] {return log.Count("MoveTask DoPreempt") > 0;}));
  bottom_->Release();
  bottom_->Answer(Bottom::Response());
  ASSERT_NO_FATAL_FAILURE(FinishVisit(station, GetParam().handling_end));
  EXPECT_EQ(GetParam().waste_listed ? std::vector<int>({1}) : std::vector<int>{}, Ids());
  EXPECT_EQ(3u, planner_->Goals().size()) << "the robot was sent back over the short sweep";
}

INSTANTIATE_TEST_SUITE_P(
  Table, ShortSweepEndMeetsPreemption,
  ::testing::Values(
    SweepEndMeetingPreemption{"PathGivenUp", true, TaskStatus::TASK_ERROR, true},
    SweepEndMeetingPreemption{"PathDone", false, TaskStatus::TASK_OVER, false}),
  [](const ::testing::TestParamInfo<SweepEndMeetingPreemption> & info) {return info.param.name;});

// The short sweep is switching its mop on when a visit preempts the handling: the handling waits
// for the switch-on and then has it switched off; the sweep must not send the goal of its path
// while it is being stopped.
TEST_F(WasteHandlePreemptTest, TheShortSweepSendsNoGoalOnceItsStopBegan)
{
  Place(1, 1, 1.0, 0.0, 0.5, 0.0);
  Start(1, true, 1, nullptr, true);
  bottom_->HoldAnswers(Bottom::Response());
  SucceedGoal(1);  // the approach
  SucceedGoal(2);  // the sweep's way to its start
  ASSERT_TRUE(bottom_->WaitForRequests(1));  // the mop's switch-on, held
  std::atomic<size_t> goals_at_first_step{0};
  ScriptedTask * station = Preempt([&] {goals_at_first_step = planner_->Goals().size();});
  // The handling has begun to stop its sweep: the robot is held.
  ASSERT_TRUE(velkaron_test::WaitUntil([this] {return robot_->effective_speed.load() == 0.0;}));
  bottom_->Release();
  ASSERT_TRUE(velkaron_test::WaitUntil([station] {return station->do_task_returns.load() > 0;}));
  EXPECT_EQ(2u, goals_at_first_step.load())
    << "the sweep sent the goal of its path while the handling was stopping it";
  ASSERT_NO_FATAL_FAILURE(FinishVisit(station));
}

// The planner aborts the short sweep's path while its mop is on: the sweep holds the robot and
// switches everything off before it ends in error. A visit preempts the handling while that
// switch-off is under way (answered late, or refused and asked again). The sweep had failed
// before the preemption: the handling is not resumed and ends in error, as one whose sweep failed
// just before the preemption does, not as done.
struct AbortBeforePreemption
{
  const char * name;
  bool refused;  // the switch-off is refused until the visit has preempted; else answered late
};

void PrintTo(const AbortBeforePreemption & c, std::ostream * os) {*os << c.name;}

class ShortSweepAbortedBeforePreemption : public WasteHandlePreemptTest,
  public ::testing::WithParamInterface<AbortBeforePreemption> {};

TEST_P(ShortSweepAbortedBeforePreemption, TheAbortFailsTheHandling)
{
  Place(1, 1, 1.0, 0.0, 0.5, 0.0);
  Start(1, true, 1, nullptr, true);
  SucceedGoal(1);  // the approach
  SucceedGoal(2);  // the sweep's way to its start
  ASSERT_TRUE(bottom_->WaitForRequests(1));
  ASSERT_TRUE(planner_->WaitForGoals(3));
  ASSERT_TRUE(velkaron_test::WaitUntil([this] {return planner_->Handles().size() == 3;}));
  const size_t before = bottom_->RequestCount();
  Bottom::Response refused;
  refused.result = 1;
  if (GetParam().refused) {
    bottom_->Answer(refused);
  } else {
    bottom_->HoldAnswers(Bottom::Response());
  }
  velkaron_test::LogCapture log;
  planner_->AbortAll(Planner::Result());  // not an unreachable point: the sweep fails
  // The sweep's close-down before its end: the mop's switch-off, held or refused and sent again.
  ASSERT_TRUE(bottom_->WaitForRequests(before + (GetParam().refused ? 2 : 1), 10s));
  EXPECT_EQ(0, bottom_->Requests().at(before).roll_mop.cmd);
  EXPECT_EQ(0.0, robot_->effective_speed.load());
  ScriptedTask * station = Preempt([] {});
  ASSERT_TRUE(velkaron_test::WaitUntil([&] {return log.Count("MoveTask DoPreempt") > 0;}));
  if (GetParam().refused) {
    bottom_->Answer(Bottom::Response());
  } else {
    bottom_->Release();
  }
  ASSERT_TRUE(velkaron_test::WaitUntil([station] {return station->do_task_returns.load() > 0;},
    60s));
  EXPECT_EQ(0, bottom_->Requests().back().roll_mop.cmd);
  ASSERT_TRUE(velkaron_test::WaitUntil([this, station] {return Current() == station;}));
  {
    std::lock_guard<task_center::TaskCenterMutex> lock(center_->mutex_);
    station->Set(TaskStatus::TASK_OVER);
  }
  ASSERT_TRUE(velkaron_test::WaitUntil([this] {return deleted_->load();}));
  EXPECT_EQ(TaskStatus::TASK_ERROR, statuses_->Get().back())
    << "the sweep's abort, met by the preemption during its close-down, ended the handling as done";
  EXPECT_EQ(std::vector<int>({1}), Ids());
  EXPECT_EQ(3u, planner_->Goals().size());
}

INSTANTIATE_TEST_SUITE_P(
  Table, ShortSweepAbortedBeforePreemption,
  ::testing::Values(
    AbortBeforePreemption{"SwitchOffAnsweredLate", false},
    AbortBeforePreemption{"SwitchOffRefused", true}),
  [](const ::testing::TestParamInfo<AbortBeforePreemption> & info) {return info.param.name;});

// The handling is paused while its short sweep drives its path, for longer than a move's result
// is waited for. The sweep's goal is held with the robot meanwhile: after the resumption the
// sweep goes on, its goal neither cancelled nor the handling failed for the paused time.
TEST_F(WasteHandlePreemptTest, APauseDuringTheShortSweepDoesNotCountAgainstItsResult)
{
  Place(1, 1, 1.0, 0.0, 0.5, 0.0);
  auto clock = std::make_shared<test_support::ManualClock>();
  Start(1, true, 1, nullptr, true);
  {
    std::lock_guard<task_center::TaskCenterMutex> lock(center_->mutex_);
    task_->SetSweepMaker([clock, make = task_center::DefaultPatrolStepMakers().sweep](
        bool start, bool end, const ActionZone & zone, int32_t type, bool patrol, bool last,
        const ActionZone & next) {
        auto sweep = make(start, end, zone, type, patrol, last, next);
        if (auto * move = dynamic_cast<task_center::MoveTask *>(sweep.get())) {
          move->SetAnswerClock(clock);
        }
        return sweep;
      });
  }
  SucceedGoal(1);  // the approach
  SucceedGoal(2);  // the sweep's way to its start
  ASSERT_TRUE(bottom_->WaitForRequests(1));
  ASSERT_TRUE(planner_->WaitForGoals(3));
  ASSERT_TRUE(velkaron_test::WaitUntil([this] {return planner_->Handles().size() == 3;}));
  {
    std::lock_guard<task_center::TaskCenterMutex> lock(center_->mutex_);
    ASSERT_TRUE(task_->DoPause());
  }
  clock->Advance(task_center::kMoveResultLimit + 5min);
  {
    std::lock_guard<task_center::TaskCenterMutex> lock(center_->mutex_);
    ASSERT_TRUE(task_->DoRecover());
  }
  // A few steps of the resumed handling, each seen through its status.
  for (int step = 0; step < 5 && !deleted_->load(); ++step) {
    const size_t seen = statuses_->Get().size();
    statuses_->WaitFor([seen](const std::vector<TaskStatus> & all) {return all.size() > seen;},
      1s);
  }
  EXPECT_FALSE(deleted_->load()) << "the resumed handling ended";
  EXPECT_EQ(0u, planner_->CancelRequestCount()) << "the sweep's goal was cancelled";
  planner_->SucceedAll(Planner::Result());
}

// The target leaves the list while the robot is on its way to it; the next waste of the region,
// a metre and more further on, is chosen while the goal towards the old one still runs. That goal
// arrives before the goal towards the new target is sent: the robot stands at the old target's
// working pose, so the new target is driven to first, never grasped from there.
TEST_F(WasteHandleTaskTest, AnArrivalAtAGoneTargetIsNotTakenForTheNextTarget)
{
  Place(5, 2, 1.0, 0.0, 0.5, 0.0);
  Place(6, 2, 2.2, 0.5, 1.7, 0.5);  // in the region, out of reach from 5's working pose
  Start(5);
  ASSERT_TRUE(planner_->WaitForGoals(1));
  ASSERT_TRUE(velkaron_test::WaitUntil([this] {return planner_->Handles().size() == 1;}));
  ASSERT_TRUE(statuses_->WaitFor([](const std::vector<TaskStatus> & all) {
      return !all.empty() && all.back() == TaskStatus::TASK_RUNNING;
    }));
  StopPacing();
  {
    std::lock_guard<std::mutex> lock(wastes_->waste_mutex_);
    wastes_->waste_dict_.erase(5);
  }
  // The step that finds the target gone, then the one that chooses waste 6.
  auto last_is = [this](TaskStatus status) {
      return statuses_->WaitFor([status](const std::vector<TaskStatus> & all) {
               return !all.empty() && all.back() == status;
             }, 0ms);
    };
  for (int cycle = 0; cycle < 50 && !last_is(TaskStatus::TASK_NEXTSTAGE); ++cycle) {
    center_->task_scheduler_.RunCycle();
  }
  ASSERT_TRUE(last_is(TaskStatus::TASK_NEXTSTAGE));
  center_->task_scheduler_.RunCycle();
  ASSERT_TRUE(last_is(TaskStatus::TASK_IDLE));
  {
    std::lock_guard<task_center::TaskCenterMutex> lock(center_->mutex_);
    ASSERT_EQ(6, task_->cur_target_id_);
  }
  // The old goal arrives before the next step.
  planner_->SucceedAll(Planner::Result());
  ASSERT_TRUE(velkaron_test::WaitUntil([this] {
      std::lock_guard<task_center::TaskCenterMutex> lock(center_->mutex_);
      return task_->AnswerWaiting();
    }));
  PaceScheduler();
  ASSERT_TRUE(velkaron_test::WaitUntil([this] {
      return planner_->Goals().size() >= 2 || !arm_->Goals().empty();
    }));
  EXPECT_TRUE(arm_->Goals().empty()) << "waste 6 grasped from waste 5's working pose";
  ASSERT_EQ(2u, planner_->Goals().size());
  EXPECT_DOUBLE_EQ(1.7, planner_->Goals().at(1).points.at(0).pose.position.x);
  EXPECT_EQ(std::vector<int>({6}), Ids());
}

TEST_F(WasteHandleTaskTest, AnExceptionStopOutlastsTheHandlingUntilTheOperatorStartsATask)
{
  Place(3, 0, 1.0, 0.0, 0.5, 0.0);
  Start(3);
  ASSERT_TRUE(planner_->WaitForGoals(1));
  ReportException();
  auto stopped = [&] {return robot_->effective_speed.load() == 0.0;};
  ASSERT_TRUE(velkaron_test::WaitUntil(stopped));
  // The handling ends and is deleted: the stop stays.
  {
    std::lock_guard<task_center::TaskCenterMutex> lock(center_->mutex_);
    ASSERT_NE(nullptr, center_->current_task_);
    ASSERT_TRUE(center_->current_task_->DoCancel());
  }
  ASSERT_TRUE(WaitDeletedWith(TaskStatus::TASK_CANCEL));
  EXPECT_TRUE(stopped());
  // A task the operator starts moves once it runs.
  task_center::PoseRequest target;
  target.set_map_id_str("m1");
  target.add_dims(3.0);
  target.add_dims(4.0);
  EXPECT_EQ(0, Call(2, 1, velkaron_test::ToBytes(target)).code);
  EXPECT_TRUE(velkaron_test::WaitUntil([this] {return robot_->effective_speed.load() == 1.0;}));
  EXPECT_NE(nullptr, Current());
}

TEST_F(WasteHandleTaskTest, ABaseTargetBesideAnArmWasteIsNotSweptButForgotten)
{
  Place(1, 0, 1.0, 0.0, 0.5, 0.0);
  Place(2, 2, 1.05, 0.1, 0.6, 0.1);
  Place(9, 0, 5.0, 0.0, 4.5, 0.0);  // outside the search rectangle
  WasteHandleTask task(true, 1, 1, WastePose2d{0.5, 0.0, 0.0}, Region(), 1);
  task.SetSweepMaker([](bool, bool, const ActionZone &, int32_t, bool, bool,
    const ActionZone &) {
      ADD_FAILURE() << "no sweep expected";
      return std::make_shared<ScriptedTask>(4, 0, "sweep");
    });
  std::lock_guard<task_center::TaskCenterMutex> lock(center_->mutex_);
  task.stage_status_ = task_center::WASTE_HANDLE_STAGE;
  task.SetTaskStatus(TaskStatus::TASK_NEXTSTEP);
  ASSERT_TRUE(task.DoTask());
  EXPECT_EQ(TaskStatus::TASK_NEXTSTAGE, task.OwnStatus());
  EXPECT_EQ(task_center::DYNAMIC_NAVIGATION_RELIABLE_REGION_STAGE, task.stage_status_);
  EXPECT_EQ(std::vector<int>({9}), Ids());
}

// The arm target is not found again where the robot arrived (no pose for it came), but a base
// waste and another arm waste are: the grasp is for the arm waste.
TEST_F(WasteHandleTaskTest, AReChosenArmTargetIsAnArmWaste)
{
  Place(5, 2, 1.0, 0.0, 0.5, 0.0);
  {
    std::lock_guard<std::mutex> lock(wastes_->waste_mutex_);
    wastes_->waste_dict_[5].best_work_pose_updated_flag = false;
  }
  Place(1, 0, 1.25, 0.0, 0.75, 0.0);  // listed first
  Place(2, 2, 0.75, 0.0, 0.25, 0.0);
  WasteHandleTask task(true, 1, 5, WastePose2d{0.5, 0.0, 0.0}, Region(), 1);
  std::lock_guard<task_center::TaskCenterMutex> lock(center_->mutex_);
  task.ConstructWasteHandleSubtasks();
  EXPECT_EQ(2, task.cur_target_id_);
  EXPECT_EQ(2, task.cur_target_object_.kind);
  ASSERT_EQ(1u, task.waste_handle_subtasks_.size());
  EXPECT_EQ(2, task.waste_handle_subtasks_.front().first);
  ASSERT_EQ(1u, task.handled_waste_dict_.size());
  EXPECT_EQ(1u, task.handled_waste_dict_.count(2));
}

// The arm target is gone from the list when the robot arrives at its working pose (dropped as a
// duplicate, or no longer seen). Where it lay is known: the removal is looked for there, never
// around the map's origin, where a base waste far outside the handle region lies.
TEST_F(WasteHandleTaskTest, AnArmTargetGoneOnArrivalIsNotLookedForAtTheMapOrigin)
{
  Place(5, 2, 11.0, 0.0, 10.5, 0.0);
  Place(6, 2, 11.25, 0.0, 10.75, 0.0);  // another arm waste beside it
  Place(7, 0, 0.1, 0.0, -0.4, 0.0);  // 11 m away, by the map's origin
  const RotRect far_region{false, 11.0, 0.0, 1.5, 3.0, 0.0};
  WasteHandleTask task(true, 1, 5, WastePose2d{10.5, 0.0, 0.0}, far_region, 1);
  std::atomic<int> sweeps{0};
  task.SetSweepMaker([&sweeps](bool, bool, const ActionZone &, int32_t, bool, bool,
    const ActionZone &) {
      ++sweeps;
      return std::make_shared<ScriptedTask>(4, 0, "sweep");
    });
  {
    std::lock_guard<std::mutex> lock(wastes_->waste_mutex_);
    wastes_->waste_dict_.erase(5);
  }
  std::lock_guard<task_center::TaskCenterMutex> lock(center_->mutex_);
  task.stage_status_ = task_center::WASTE_HANDLE_STAGE;
  task.SetTaskStatus(TaskStatus::TASK_NEXTSTEP);
  task.DoTask();
  EXPECT_EQ(0, sweeps.load()) << "a sweep was built around the map's origin";
  for (const auto & subtask : task.waste_handle_subtasks_) {
    EXPECT_NE(7, subtask.first);
  }
  EXPECT_EQ(0u, task.handled_waste_dict_.count(7));
  EXPECT_EQ(std::vector<int>({6, 7}), Ids());
}

// The process begins to end (the robot held, no new goal may drive) while the handling's grasp
// is sent and not answered yet; the arm then accepts it, and the grasp is stopped at once.
// Nothing was picked up: the handling does not end as done, whether its step or the shutdown's
// cancel-all comes first.
TEST_F(WasteHandleTaskTest, AGraspAcceptedOnceTheProcessBeganToEndIsNotTakenAsDone)
{
  Place(5, 2, 1.0, 0.0, 0.5, 0.0);
  arm_->SetScript(ArmScript(ArmServer::Outcome::kHold, 0, true, true));
  Start(5);
  SucceedGoal(1);
  ASSERT_TRUE(arm_->WaitForGoals(1));
  robot_->MarkProcessEnding();  // the shutdown's first step, while the grasp's send waits
  arm_->ReleaseResponses();
  ASSERT_TRUE(arm_->WaitForCancelRequests(1)) << "the grasp accepted during the shutdown runs on";
  ASSERT_EQ(lifecycle_msgs::msg::State::PRIMARY_STATE_FINALIZED, center_->shutdown().id());
  ASSERT_TRUE(velkaron_test::WaitUntil([this] {return deleted_->load();}));
  EXPECT_NE(TaskStatus::TASK_OVER, statuses_->Get().back()) << "the stopped grasp ended as done";
  EXPECT_EQ(1u, arm_->Goals().size());
  EXPECT_EQ(1u, planner_->Goals().size());
}

}  // namespace
}  // namespace waste_handle
}  // namespace patrol_tasks_test
