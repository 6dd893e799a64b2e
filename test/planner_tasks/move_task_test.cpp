// The move task against a scripted planner: batches, goals, cancel and preemption, time-outs,
// late answers and the lock the task center holds meanwhile.
#include <atomic>
#include <chrono>
#include <cmath>
#include <functional>
#include <future>
#include <limits>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "planner_task_fixture.h"
#include "support/ros/log_capture.h"

namespace planner_tasks_test
{
namespace
{

using namespace std::chrono_literals;

// ---- batches ----

struct BatchCase
{
  const char * name;
  int points;
  bool polygon_mode;
  std::vector<size_t> batches;
};

void PrintTo(const BatchCase & c, std::ostream * os) {*os << c.name;}

class BatchTest : public ::testing::TestWithParam<BatchCase> {};

TEST_P(BatchTest, EachCallBuildsTheNextBatchOnceThePreviousWasTaken)
{
  const BatchCase & c = GetParam();
  RecordingMoveTask task;
  task.AddPoints(c.points);
  task.action_zone_.set_dynamic_nav(c.polygon_mode);
  auto * corner = task.action_zone_.add_zone();
  corner->set_x(1.5);
  corner->set_y(-2.5);
  corner->set_yaw(3.0);
  task.point_index_ = 0;
  for (const size_t expected : c.batches) {
    ASSERT_TRUE(task.UpdateNavData());
    EXPECT_EQ(expected, task.points_.size());
    ASSERT_EQ(1u, task.polygons_.size());
    ASSERT_EQ(1u, task.polygons_[0].points.size());
    EXPECT_FLOAT_EQ(1.5f, task.polygons_[0].points[0].x);
    EXPECT_FLOAT_EQ(-2.5f, task.polygons_[0].points[0].y);
    EXPECT_FLOAT_EQ(0.0f, task.polygons_[0].points[0].z);
    task.points_.clear();
    task.polygons_.clear();
  }
  EXPECT_EQ(1u, task.zone_polygons_.size());
  velkaron_test::LogCapture log;
  EXPECT_TRUE(task.UpdateNavData());
  EXPECT_TRUE(task.points_.empty());
  EXPECT_EQ(c.polygon_mode ? 0u : 1u, log.Count("Points is over."));
}

INSTANTIATE_TEST_SUITE_P(
  Table, BatchTest,
  ::testing::Values(
    BatchCase{"PointMode4500", 4500, false, {2000, 2000, 500}},
    BatchCase{"PointModeExactly2000", 2000, false, {2000}},
    BatchCase{"PolygonModeAllAtOnce", 4500, true, {4500}}),
  [](const ::testing::TestParamInfo<BatchCase> & info) {return info.param.name;});

TEST(MoveTaskData, BatchNotYetTakenIsRefused)
{
  RecordingMoveTask task;
  task.AddPoints(3);
  task.point_index_ = 0;
  ASSERT_TRUE(task.UpdateNavData());
  velkaron_test::LogCapture log;
  EXPECT_FALSE(task.UpdateNavData());
  EXPECT_EQ(1u, log.Count("ErrorCode: 100500074, There are 3 points need send already."));
  EXPECT_EQ(3u, task.points_.size());
  EXPECT_EQ(3, task.point_index_.load());

  task.action_zone_.set_dynamic_nav(true);
  EXPECT_FALSE(task.UpdateNavData());
  EXPECT_EQ(1u, log.Count("ErrorCode: 100500074, There are 1 polygons need send already."));
}

TEST(MoveTaskData, AnglesAreReducedByWholeTurnsAndANanStopsTheBatch)
{
  RecordingMoveTask task;
  task.AddPoints(1, 7.0);
  task.point_index_ = 0;
  ASSERT_TRUE(task.UpdateNavData());
  const double reduced = 7.0 - 2.0 * M_PI;
  const auto & pose = task.points_.at(0);
  EXPECT_EQ("map", pose.header.frame_id);
  EXPECT_EQ(0, pose.header.stamp.sec);
  EXPECT_DOUBLE_EQ(std::sin(reduced / 2.0), pose.pose.orientation.z);
  EXPECT_DOUBLE_EQ(std::cos(reduced / 2.0), pose.pose.orientation.w);

  RecordingMoveTask bad;
  bad.AddPoints(1, 0.5);
  bad.AddPoints(1, std::numeric_limits<double>::quiet_NaN());
  bad.point_index_ = 0;
  velkaron_test::LogCapture log;
  EXPECT_FALSE(bad.UpdateNavData());
  EXPECT_EQ(1u, log.Count("ErrorCode: 100500073, odom_quat_msg illegal"));
  EXPECT_EQ(1u, bad.points_.size());
  EXPECT_EQ(0, bad.point_index_.load());
}

// ---- goals ----

TEST_F(PlannerTaskTest, GoalCarriesThePointsAndTheConfiguredSpeedAndOverlap)
{
  RecordingMoveTask task;
  task.goal_.max_speed = 0.3f;
  task.goal_.path_width = 55;
  ASSERT_TRUE(SendLocked(task));
  ASSERT_TRUE(planner_->WaitForGoals(1));
  EXPECT_FLOAT_EQ(1.0f, planner_->Goals()[0].max_speed);
  EXPECT_EQ(20, planner_->Goals()[0].path_overlap_distance);
  EXPECT_EQ(55, planner_->Goals()[0].path_width);
  EXPECT_TRUE(WaitForHandle(task));

  // Kept goal parameters are sent as they stand.
  RecordingMoveTask kept;
  kept.goal_.max_speed = 0.3f;
  kept.goal_.path_overlap_distance = 7;
  {
    std::lock_guard<task_center::TaskCenterMutex> lock(center_->mutex_);
    ASSERT_TRUE(kept.SendNavRequest(true, 4000));
  }
  ASSERT_TRUE(planner_->WaitForGoals(2));
  EXPECT_FLOAT_EQ(0.3f, planner_->Goals()[1].max_speed);
  EXPECT_EQ(7, planner_->Goals()[1].path_overlap_distance);
}

TEST_F(PlannerTaskTest, SendFailsWithoutAServerOrAGoalAnswer)
{
  planner_->Remove();
  RecordingMoveTask absent;
  velkaron_test::LogCapture log;
  EXPECT_FALSE(SendLocked(absent, 300));
  EXPECT_EQ(1u, log.Count("ErrorCode: 100500034, Action server not exist"));
  EXPECT_EQ(10004, absent.errornum_);
  EXPECT_EQ("Send MoveTask goal failed.", absent.errormsg_);

  planner_->Restore();
  PlannerServer::Script script;
  script.outcome = PlannerServer::Outcome::kHold;
  script.withhold_goal_response = true;
  planner_->SetScript(script);
  RecordingMoveTask unanswered;
  EXPECT_FALSE(SendLocked(unanswered, 300));
  EXPECT_EQ(1u, log.Count("ErrorCode: 100500035, AsyncCallAction server send goal timeout"));
  EXPECT_EQ(10004, unanswered.errornum_);
}

TEST_F(PlannerTaskTest, RejectedGoalLeavesTheStatusAndNoHandle)
{
  PlannerServer::Script script;
  script.accept = false;
  planner_->SetScript(script);
  RecordingMoveTask task;
  task.status_.store(static_cast<int32_t>(TaskStatus::TASK_NEXTSTEP));
  velkaron_test::LogCapture log;
  ASSERT_TRUE(SendLocked(task));
  ASSERT_TRUE(StepUntil(task, [&log] {
      return log.Count("ErrorCode: 100500004, Goal was rejected by server") == 1;
    }));
  EXPECT_EQ(nullptr, task.GetGoalHandle());
  EXPECT_EQ(TaskStatus::TASK_NEXTSTEP, task.GetTaskStatus());
}

// A goal whose answer comes after the task has gone is cancelled, and reaches no task.
TEST_F(PlannerTaskTest, LateGoalAnswerAfterTheTaskWentCancelsTheGoal)
{
  PlannerServer::Script script;
  script.outcome = PlannerServer::Outcome::kHold;
  script.withhold_goal_response = true;
  planner_->SetScript(script);
  auto task = std::make_unique<RecordingMoveTask>();
  EXPECT_FALSE(SendLocked(*task, 300));
  task.reset();
  planner_->ReleaseResponses();
  EXPECT_TRUE(planner_->WaitForCancelRequests(1));
}

// ---- cancel and preemption ----

struct CancelCase
{
  const char * name;
  bool goal_sent;
  bool server_present;
  bool withhold_cancel_answer;
  // The cancel waits out its time-out: the goal may still run.
  bool waits;
  TaskStatus status;
};

void PrintTo(const CancelCase & c, std::ostream * os) {*os << c.name;}

class CancelTest : public PlannerTaskTest, public ::testing::WithParamInterface<CancelCase> {};

// A cancel ends the task once its goal has stopped; a goal the planner did not stop keeps the
// task (cancelling, the robot held) as its owner.
TEST_P(CancelTest, CancelEndsTheTaskOrKeepsItOwningItsGoal)
{
  const CancelCase & c = GetParam();
  RecordingMoveTask task;
  task.status_.store(static_cast<int32_t>(TaskStatus::TASK_RUNNING));
  if (c.goal_sent) {
    ASSERT_TRUE(SendLocked(task));
    ASSERT_TRUE(WaitForHandle(task));
  }
  PlannerServer::Script script;
  script.outcome = PlannerServer::Outcome::kHold;
  script.withhold_cancel_response = c.withhold_cancel_answer;
  planner_->SetScript(script);
  if (!c.server_present) {
    planner_->Remove();
  }
  const auto cancel = [&] {
      std::lock_guard<task_center::TaskCenterMutex> lock(center_->mutex_);
      return task.DoCancel();
    };
  // A cancel that fails waits out its time-out, on a clock the test moves.
  const bool result = !c.waits ? cancel() : PastAnswerTimeout(task,
      [&] {return !c.server_present || planner_->WaitForCancelRequests(1);}, cancel);
  EXPECT_TRUE(result);
  if (!c.waits) {
    // The cancel was taken: the task ends once its goal has ended.
    EXPECT_TRUE(WaitForStatus(task, c.status));
  }
  EXPECT_EQ(c.status, task.GetTaskStatus());
  EXPECT_EQ(0, task.errornum_);
  EXPECT_EQ(c.waits ? 0.0 : 1.0, robot_->effective_speed.load());
  if (!c.waits) {
    EXPECT_EQ(nullptr, task.GetGoalHandle());
  }
  planner_->ReleaseResponses();
  if (!c.server_present) {
    planner_->Restore();  // the task's own cancel on its way out finds the planner at once
  }
  // The result of a cancelled goal is dropped: once the goal has ended, the result of a later
  // goal on the same client comes behind it.
  if (c.goal_sent && c.server_present) {
    const auto goal = planner_->Handles()[0];
    ASSERT_TRUE(velkaron_test::WaitUntil([&goal] {return !goal->is_executing();}));
    planner_->ReportCanceledAll(Planner::Result());
    ASSERT_TRUE(velkaron_test::WaitUntil([&goal] {return !goal->is_active();}));
  }
  planner_->SetScript(PlannerServer::Script());
  RecordingMoveTask marker;
  marker.status_.store(static_cast<int32_t>(TaskStatus::TASK_RUNNING));
  ASSERT_TRUE(SendLocked(marker));
  ASSERT_TRUE(WaitForResults(marker, {rclcpp_action::ResultCode::SUCCEEDED}));
  {
    std::lock_guard<task_center::TaskCenterMutex> lock(center_->mutex_);
    task.DoTask();  // applies whatever the cancelled goal's link kept
  }
  EXPECT_TRUE(task.results.Get().empty());
}

INSTANTIATE_TEST_SUITE_P(
  Table, CancelTest,
  ::testing::Values(
    CancelCase{"NoGoalNoServer", false, false, false, false, TaskStatus::TASK_CANCEL},
    CancelCase{"NoGoal", false, true, false, false, TaskStatus::TASK_CANCEL},
    CancelCase{"GoalCancelled", true, true, false, false, TaskStatus::TASK_CANCEL},
    CancelCase{"GoalServerGone", true, false, false, true, TaskStatus::TASK_CANCELING},
    CancelCase{"GoalCancelUnanswered", true, true, true, true, TaskStatus::TASK_CANCELING}),
  [](const ::testing::TestParamInfo<CancelCase> & info) {return info.param.name;});

class LateCancelTest : public PlannerTaskTest, public ::testing::WithParamInterface<TaskStatus> {};

// A cancel that comes after the task has ended (its goal finished, or it failed) is only
// answered: the task keeps its end and sends the planner nothing.
TEST_P(LateCancelTest, TheEndedTaskKeepsItsEnd)
{
  RecordingMoveTask task;
  task.status_.store(static_cast<int32_t>(TaskStatus::TASK_RUNNING));
  ASSERT_TRUE(SendLocked(task));
  ASSERT_TRUE(WaitForHandle(task));
  planner_->SucceedAll(Planner::Result());
  ASSERT_TRUE(WaitForResults(task, {rclcpp_action::ResultCode::SUCCEEDED}));
  {
    std::lock_guard<task_center::TaskCenterMutex> lock(center_->mutex_);
    task.SetTaskStatus(GetParam());
    ASSERT_EQ(GetParam(), task.OwnStatus());
    EXPECT_TRUE(task.DoCancel());
    EXPECT_EQ(GetParam(), task.OwnStatus());
  }
  EXPECT_EQ(0u, planner_->CancelRequestCount());
  EXPECT_EQ(1.0, robot_->effective_speed.load());
}

INSTANTIATE_TEST_SUITE_P(
  Table, LateCancelTest, ::testing::Values(TaskStatus::TASK_OVER, TaskStatus::TASK_ERROR),
  [](const ::testing::TestParamInfo<TaskStatus> & info) {
    return info.param == TaskStatus::TASK_OVER ? std::string("Over") : std::string("Error");
  });

TEST_F(PlannerTaskTest, PreemptionKeepsTheResultCallbackForTheCanceledResult)
{
  RecordingMoveTask task;
  task.status_.store(static_cast<int32_t>(TaskStatus::TASK_RUNNING));
  ASSERT_TRUE(SendLocked(task));
  ASSERT_TRUE(WaitForHandle(task));
  {
    std::lock_guard<task_center::TaskCenterMutex> lock(center_->mutex_);
    ASSERT_TRUE(task.DoPreempt());
  }
  // Robbed once the goal has ended (its canceled result came), which is then taken in.
  EXPECT_TRUE(WaitForStatus(task, TaskStatus::TASK_ROBED));
  EXPECT_TRUE(WaitForResults(task, {rclcpp_action::ResultCode::CANCELED}));
}

// The send returns once the planner's answer has been handled, so a cancel right after it finds
// the goal's handle.
TEST_F(PlannerTaskTest, ACancelRightAfterTheSendCancelsTheGoal)
{
  RecordingMoveTask task;
  task.status_.store(static_cast<int32_t>(TaskStatus::TASK_RUNNING));
  ASSERT_TRUE(SendLocked(task));
  {
    std::lock_guard<task_center::TaskCenterMutex> lock(center_->mutex_);
    EXPECT_TRUE(task.DoCancel());
  }
  // The cancel waited for the planner's answer, so its request has been counted.
  EXPECT_EQ(1u, planner_->CancelRequestCount());
  // Cancelled once the goal has ended (its canceled result came).
  EXPECT_TRUE(WaitForStatus(task, TaskStatus::TASK_CANCEL));
}

// The planner does not answer the preemption's cancel: the task that preempts waits (the task is
// cancelling, the robot held) until the goal has ended; then the task is robbed and takes in the
// canceled result.
TEST_F(PlannerTaskTest, PreemptionWaitsWhileTheCancelIsNotAnswered)
{
  RecordingMoveTask task;
  task.status_.store(static_cast<int32_t>(TaskStatus::TASK_RUNNING));
  ASSERT_TRUE(SendLocked(task));
  ASSERT_TRUE(WaitForHandle(task));
  PlannerServer::Script script;
  script.outcome = PlannerServer::Outcome::kHold;
  script.withhold_cancel_response = true;
  planner_->SetScript(script);
  EXPECT_TRUE(PastAnswerTimeout(task, [&] {return planner_->WaitForCancelRequests(1);}, [&] {
      std::lock_guard<task_center::TaskCenterMutex> lock(center_->mutex_);
      return task.DoPreempt();
    }));
  EXPECT_EQ(TaskStatus::TASK_CANCELING, task.GetTaskStatus());
  EXPECT_EQ(0.0, robot_->effective_speed.load());
  planner_->ReleaseResponses();  // the cancel is taken after all; the goal ends canceled
  EXPECT_TRUE(WaitForResults(task, {rclcpp_action::ResultCode::CANCELED}));
  EXPECT_EQ(TaskStatus::TASK_ROBED, task.GetTaskStatus());
  EXPECT_EQ(1.0, robot_->effective_speed.load());
  EXPECT_EQ(0, task.errornum_);
}

// A move task that cancels and waits for the stop of its goal as a task does when it goes.
class GoingMoveTask : public RecordingMoveTask
{
public:
  using RecordingMoveTask::CancelGoal;
  using RecordingMoveTask::WaitGoalStopKnown;
};

// A task going cancels its goal without waiting (an ask came before) and waits until the stop
// is known. The late refusal of the earlier ask does not end that wait: the answer to the newest
// ask does, and here it is taken.
TEST_F(PlannerTaskTest, ALateAnswerToAnEarlierCancelLeavesTheNewestAwaited)
{
  GoingMoveTask task;
  task.status_.store(static_cast<int32_t>(TaskStatus::TASK_RUNNING));
  PlannerServer::Script script;
  script.outcome = PlannerServer::Outcome::kHold;
  script.answer_concurrently = true;
  planner_->SetScript(script);
  ASSERT_TRUE(SendLocked(task));
  ASSERT_TRUE(WaitForHandle(task));
  script.accept_cancel = false;
  script.held_cancels = {1, 2};
  planner_->SetScript(script);
  auto clock = std::make_shared<test_support::ManualClock>();
  task.SetAnswerClock(clock);
  const auto first = clock->RunPastTimeouts(std::chrono::seconds(10),
      [&] {return planner_->WaitForCancelRequests(1);}, [&] {
        std::lock_guard<task_center::TaskCenterMutex> lock(center_->mutex_);
        return task.CancelGoal(true);
      });
  ASSERT_TRUE(first.second);
  ASSERT_FALSE(first.first) << "the first ask was answered within its wait";
  // The second ask is taken once its answer goes out.
  script.accept_cancel = true;
  script.end_on_cancel = false;
  planner_->SetScript(script);
  clock->Advance(task_center::kFirstStopRetry);
  {
    std::lock_guard<task_center::TaskCenterMutex> lock(center_->mutex_);
    task.CancelGoal(true);
  }
  ASSERT_TRUE(planner_->WaitForCancelRequests(2));
  // The clock stands still: the wait ends on an answer alone. It reads the clock at each of its
  // slices: a few more once the first ask's answer has gone out give that answer its time.
  std::atomic<int> reads{0};
  auto waiting = std::async(std::launch::async, [&task, &clock, &reads] {
        clock->OnEachNow([&reads] {++reads;});
        const bool known = task.WaitGoalStopKnown();
        clock->OnEachNow(nullptr);
        return known;
      });
  planner_->ReleaseCancel(1);
  ASSERT_TRUE(planner_->WaitForCancelAnswers(1));
  const int seen = reads.load();
  velkaron_test::WaitUntil([&] {
      return reads.load() >= seen + 4 ||
             waiting.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
    });
  planner_->ReleaseCancel(2);
  if (waiting.wait_for(velkaron_test::kDefaultWait) != std::future_status::ready) {
    clock->Advance(std::chrono::seconds(10));
  }
  EXPECT_TRUE(waiting.get()) << "the wait ended on a late refusal of an earlier ask";
  task.SetAnswerClock(nullptr);
}

TEST_F(PlannerTaskTest, DestructionCancelsTheGoalInFlight)
{
  auto task = std::make_unique<RecordingMoveTask>();
  ASSERT_TRUE(SendLocked(*task));
  ASSERT_TRUE(WaitForHandle(*task));
  velkaron_test::LogCapture log;
  task.reset();
  EXPECT_EQ(1u, log.Count("~MoveTask handle goal_handle_"));
  EXPECT_EQ(1u, planner_->CancelRequestCount());
}

TEST_F(PlannerTaskTest, PauseHoldsAndRecoveryReleasesTheRobot)
{
  RecordingMoveTask task;
  task.status_.store(static_cast<int32_t>(TaskStatus::TASK_RUNNING));
  ASSERT_TRUE(task.DoPause());
  EXPECT_EQ(TaskStatus::TASK_PAUSE, task.GetTaskStatus());
  EXPECT_EQ(0.0, robot_->effective_speed.load());
  ASSERT_TRUE(task.DoRecover());
  EXPECT_EQ(TaskStatus::TASK_RUNNING, task.GetTaskStatus());
  EXPECT_EQ(1.0, robot_->effective_speed.load());
  ASSERT_TRUE(task.DoRecover());  // not paused: nothing more to release
  // The pause is the task's own hold; the task never writes the base factor (an exception
  // report's stop), which only the task center's resume lifts.
  EXPECT_TRUE(robot_->Speeds().empty());
}

// An exception report's stop outlasts every end of a task's own pause, the recovery included.
TEST_F(PlannerTaskTest, AnExceptionStopOutlastsEveryEndOfThePause)
{
  struct Case
  {
    const char * name;
    std::function<void(RecordingMoveTask &)> end_pause;
  };
  const std::vector<Case> cases = {
    {"preempted", [](RecordingMoveTask & task) {EXPECT_TRUE(task.DoPreempt());}},
    {"cancelled", [](RecordingMoveTask & task) {EXPECT_TRUE(task.DoCancel());}},
    {"deleted", [](RecordingMoveTask &) {}},
  };
  for (const auto & c : cases) {
    SCOPED_TRACE(c.name);
    {
      RecordingMoveTask task;
      task.status_.store(static_cast<int32_t>(TaskStatus::TASK_RUNNING));
      task_center::GetRobotState()->StopRobot(common_util::NextTimeOrder());  // an exception report
      ASSERT_TRUE(task.DoPause());
      c.end_pause(task);
      EXPECT_EQ(0.0, robot_->effective_speed.load());
    }
    EXPECT_EQ(0.0, robot_->effective_speed.load());
    RecordingMoveTask next;
    next.status_.store(static_cast<int32_t>(TaskStatus::TASK_RUNNING));
    ASSERT_TRUE(next.DoPause());
    ASSERT_TRUE(next.DoRecover());
    EXPECT_EQ(0.0, robot_->effective_speed.load());
    task_center::GetRobotState()->LiftStopBefore(common_util::NextTimeOrder());  // a later resume
  }
}

}  // namespace
}  // namespace planner_tasks_test
