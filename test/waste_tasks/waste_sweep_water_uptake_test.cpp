// The waste sweep's water uptake through the scheduler: the squeegee and fan-only phases ended by
// their timers (on a manual clock), the return move at the end of the path, and what ends a
// final water uptake early.
#include <chrono>
#include <functional>
#include <string>

#include "task_center/task/task_params.h"
#include "waste_sweep_fixture.h"

namespace waste_tasks_test
{
namespace
{

using std::chrono::seconds;

bool SqueegeeUptake(const Bottom::Request & request)
{
  return request.operate_type == Bottom::Request::OPERATE_PROCTER &&
         request.squeegee_fan.cmd == 1 && request.squeegee_fan.duty == 50 &&
         request.squeegee_lift.cmd == 1 && request.mop_lift.cmd == 0 &&
         request.main_swp.cmd == 0 && request.roll_mop.cmd == 0;
}

bool FanOnlyUptake(const Bottom::Request & request)
{
  return request.operate_type == Bottom::Request::OPERATE_PROCTER &&
         request.squeegee_fan.cmd == 1 && request.squeegee_fan.duty == 50 &&
         request.squeegee_lift.cmd == 0 && request.mop_lift.cmd == 0 &&
         request.main_swp.cmd == 0 && request.roll_mop.cmd == 0;
}

class WasteSweepWaterUptakeTest : public WasteSweepTaskTest
{
public:
  void Pause()
  {
    std::lock_guard<task_center::TaskCenterMutex> lock(center_->mutex_);
    center_->PauseTaskUnlock();
  }
  void Preempt()
  {
    auto urgent = std::make_unique<velkaron_test::ControlTask>(2, "urgent");
    urgent->priority_ = task_center::TaskPriority::NAVIGATION;
    std::lock_guard<task_center::TaskCenterMutex> lock(center_->mutex_);
    ASSERT_TRUE(center_->AddTaskUnlock(urgent.release()));
  }

protected:
  // Moves the manual clock a second at a time until "bottom_operate" has `count` requests;
  // returns the seconds it moved, or -1 when they did not come.
  int AdvanceUntilRequests(size_t count)
  {
    int advanced = 0;
    const bool came = velkaron_test::WaitUntil([&] {
          if (bottom_->RequestCount() >= count) {
            return true;
          }
          clock_->Advance(seconds(1));
          ++advanced;
          return false;
        }, std::chrono::seconds(30));
    return came ? advanced : -1;
  }

  // The statuses set since the last one equal to `mark`.
  std::vector<TaskStatus> StatusesAfterLast(TaskStatus mark) const
  {
    const auto all = statuses_->Get();
    const auto last = std::find(all.rbegin(), all.rend(), mark);
    return std::vector<TaskStatus>(last.base(), all.end());
  }

  // Ends the path leg of a zone that collects water at its end; returns once the squeegee water
  // uptake runs and the return move is under way.
  void EndPathWithWaterUptake()
  {
    RunToPathLeg(Zone(3, task_center::CLEAN_TYPE_STANDARD), true);
    const size_t before = bottom_->RequestCount();
    SucceedGoal(2);
    ASSERT_TRUE(planner_->WaitForGoals(3));
    ASSERT_TRUE(bottom_->WaitForRequests(before + 1));
    EXPECT_TRUE(SqueegeeUptake(bottom_->Requests()[before]));
    ASSERT_TRUE(statuses_->WaitFor([](const std::vector<TaskStatus> & all) {
        const auto next = std::find(all.rbegin(), all.rend(), TaskStatus::TASK_NEXTSTEP);
        return std::find(all.rbegin(), next, TaskStatus::TASK_RUNNING) != next;
      }));
  }
};

TEST_F(WasteSweepWaterUptakeTest, AtThePathsEndTheWaterIsCollectedOnTheWayBackUntilTheTimersEnd)
{
  ASSERT_NO_FATAL_FAILURE(EndPathWithWaterUptake());
  // The return move goes to the first point of the start-point leg, slowly.
  const auto goals = planner_->Goals();
  const auto back = goals[2];
  EXPECT_EQ(back.mode, 0);
  ASSERT_EQ(back.points.size(), 1u);
  EXPECT_DOUBLE_EQ(back.points[0].pose.position.x, goals[0].points[0].pose.position.x);
  EXPECT_NE(back.points[0].pose.position.x, goals[1].points.back().pose.position.x);
  EXPECT_NEAR(robot_->effective_speed.load(), 0.3, 1e-6);

  // Its result changes nothing.
  ASSERT_TRUE(velkaron_test::WaitUntil([&] {return task_->GetGoalHandle() != nullptr;}));
  planner_->SucceedAll(Planner::Result());
  ASSERT_TRUE(velkaron_test::WaitUntil([&] {return task_->GetGoalHandle() == nullptr;}));

  // After the squeegee phase the robot stands while only the fan runs.
  const size_t squeegee = bottom_->RequestCount();
  const int squeegee_seconds = AdvanceUntilRequests(squeegee + 1);
  EXPECT_GE(squeegee_seconds, 15);
  EXPECT_TRUE(FanOnlyUptake(bottom_->Requests()[squeegee]));
  EXPECT_TRUE(velkaron_test::WaitUntil([&] {return robot_->effective_speed.load() == 0.0;}));
  ASSERT_TRUE(statuses_->WaitFor([](const std::vector<TaskStatus> & all) {
      return all.back() == TaskStatus::TASK_RUNNING;
    }));

  // Then everything goes off and the task is over.
  const int fan_seconds = AdvanceUntilRequests(squeegee + 2);
  EXPECT_GE(fan_seconds, 5);
  EXPECT_TRUE(AllOff(bottom_->Requests()[squeegee + 1]));
  ASSERT_TRUE(WaitDeleted());
  EXPECT_EQ(StatusesAfterLast(TaskStatus::TASK_NEXTSTEP), (std::vector<TaskStatus>{
      TaskStatus::TASK_CANCELING, TaskStatus::TASK_RUNNING,    // squeegee uptake on
      TaskStatus::TASK_CANCELING, TaskStatus::TASK_RUNNING,    // fan only
      TaskStatus::TASK_CANCELING, TaskStatus::TASK_OVER}));    // all off
  EXPECT_EQ(bottom_->RequestCount(), squeegee + 2);
  EXPECT_EQ(ZoneStatusCodes(), (std::vector<int32_t>{ZoneStatus::ZONE_START,
      ZoneStatus::ZONE_FINISH}));
  EXPECT_TRUE(velkaron_test::WaitUntil([&] {return robot_->effective_speed.load() == 1.0;}));
}

// Pausing or preempting the task while its final water uptake runs ends it instead.
struct EndingCase
{
  std::string name;
  int32_t zone_status;
  std::function<void(WasteSweepWaterUptakeTest &)> act;
};

class EndingWaterUptakeTest
  : public WasteSweepWaterUptakeTest, public ::testing::WithParamInterface<EndingCase>
{
};

TEST_P(EndingWaterUptakeTest, EndsTheTaskWithEverythingOff)
{
  ASSERT_NO_FATAL_FAILURE(EndPathWithWaterUptake());
  const size_t before = bottom_->RequestCount();
  GetParam().act(*this);
  ASSERT_TRUE(WaitDeleted());
  const auto statuses = statuses_->Get();
  EXPECT_EQ(statuses.back(), TaskStatus::TASK_OVER);
  EXPECT_EQ(std::count(statuses.begin(), statuses.end(), TaskStatus::TASK_PAUSE), 0);
  EXPECT_EQ(std::count(statuses.begin(), statuses.end(), TaskStatus::TASK_ROBED), 0);
  ASSERT_EQ(bottom_->RequestCount(), before + 1);
  EXPECT_TRUE(AllOff(bottom_->Requests().back()));
  EXPECT_EQ(ZoneStatusCodes(), (std::vector<int32_t>{ZoneStatus::ZONE_START,
      ZoneStatus::ZONE_FINISH, GetParam().zone_status}));
}

// The return move drives while the water is collected: before anything goes off, the robot
// stands and the move is cancelled, and it stands until the task is over.
TEST_P(EndingWaterUptakeTest, StopsTheReturnMoveBeforeSwitchingOff)
{
  ASSERT_NO_FATAL_FAILURE(EndPathWithWaterUptake());
  ASSERT_TRUE(velkaron_test::WaitUntil([&] {return task_->GetGoalHandle() != nullptr;}));
  const size_t cancels = planner_->CancelRequestCount();
  const size_t before = bottom_->RequestCount();
  Bottom::Response ok;
  bottom_->HoldAnswers(ok);
  GetParam().act(*this);
  ASSERT_TRUE(bottom_->WaitForRequests(before + 1));
  EXPECT_TRUE(AllOff(bottom_->Requests().back()));
  EXPECT_DOUBLE_EQ(robot_->effective_speed.load(), 0.0);
  EXPECT_TRUE(planner_->WaitForCancelRequests(cancels + 1));
  EXPECT_FALSE(deleted_->load());
  EXPECT_DOUBLE_EQ(robot_->effective_speed.load(), 0.0);
  bottom_->Release();
  ASSERT_TRUE(WaitDeleted());
  EXPECT_EQ(statuses_->Get().back(), TaskStatus::TASK_OVER);
  EXPECT_TRUE(velkaron_test::WaitUntil([&] {return robot_->effective_speed.load() == 1.0;}));
}

// The planner refuses to cancel the return move: the paused sweep holds the robot and asks
// again, and is over only once the move has ended, with everything off.
TEST_F(WasteSweepWaterUptakeTest, APauseHoldsTheRobotWhileTheReturnMovesCancelIsRefused)
{
  ASSERT_NO_FATAL_FAILURE(EndPathWithWaterUptake());
  ASSERT_TRUE(velkaron_test::WaitUntil([&] {return task_->GetGoalHandle() != nullptr;}));
  PlannerServer::Script refusing = HoldingWithResumptionAt(1.5);
  refusing.accept_cancel = false;
  planner_->SetScript(refusing);
  const size_t cancels = planner_->CancelRequestCount();
  const size_t before = bottom_->RequestCount();
  Pause();
  ASSERT_TRUE(bottom_->WaitForRequests(before + 1));
  EXPECT_TRUE(AllOff(bottom_->Requests().back()));
  ASSERT_TRUE(planner_->WaitForCancelRequests(cancels + 2));
  EXPECT_FALSE(deleted_->load()) << "the sweep ended while its return move may still drive";
  EXPECT_DOUBLE_EQ(robot_->effective_speed.load(), 0.0);
  planner_->SucceedAll(Planner::Result());
  ASSERT_TRUE(WaitDeleted());
  EXPECT_EQ(statuses_->Get().back(), TaskStatus::TASK_OVER);
  EXPECT_TRUE(velkaron_test::WaitUntil([&] {return robot_->effective_speed.load() == 1.0;}));
}

INSTANTIATE_TEST_SUITE_P(
  PauseAndPreemption, EndingWaterUptakeTest,
  ::testing::Values(
    EndingCase{"Pause", ZoneStatus::ZONE_PAUSE,
      [](WasteSweepWaterUptakeTest & test) {test.Pause();}},
    EndingCase{"Preemption", ZoneStatus::ZONE_PREEMPT,
      [](WasteSweepWaterUptakeTest & test) {test.Preempt();}}),
  [](const ::testing::TestParamInfo<EndingCase> & info) {return info.param.name;});

// A task of higher priority comes while the final water uptake runs, and the controller refuses
// the switch-off that ends it: the urgent task does not drive before the water uptake is
// confirmed off.
TEST_F(WasteSweepWaterUptakeTest, APreemptionWaitsForARefusedSwitchOffOfTheFinalWaterUptake)
{
  ASSERT_NO_FATAL_FAILURE(EndPathWithWaterUptake());
  const size_t before = bottom_->RequestCount();
  Bottom::Response refused;
  refused.result = 1;
  bottom_->Answer(refused);
  auto urgent = std::make_unique<velkaron_test::ControlTask>(2, "urgent");
  urgent->priority_ = task_center::TaskPriority::NAVIGATION;
  velkaron_test::ControlTask * const urgent_task = urgent.get();
  {
    std::lock_guard<task_center::TaskCenterMutex> lock(center_->mutex_);
    ASSERT_TRUE(center_->AddTaskUnlock(urgent.release()));
  }
  const auto urgent_current = [&] {
      std::lock_guard<task_center::TaskCenterMutex> lock(center_->mutex_);
      return center_->current_task_ == urgent_task;
    };
  // Either the urgent task takes the robot, or the sweep keeps asking for its switch-off.
  ASSERT_TRUE(velkaron_test::WaitUntil([&] {
      clock_->Advance(seconds(1));
      return urgent_current() || bottom_->RequestCount() >= before + 8;
    }, std::chrono::seconds(20)));
  EXPECT_FALSE(urgent_current()) << "the urgent task drives while the water uptake's switch-off "
    "is refused; sweep gone: " << deleted_->load() << ", last status " <<
    static_cast<int>(statuses_->Get().back());
  Bottom::Response ok;
  bottom_->Answer(ok);
  EXPECT_TRUE(velkaron_test::WaitUntil([&] {
      clock_->Advance(seconds(1));
      return deleted_->load();
    }, std::chrono::seconds(20)));
}

// The final water uptake is ended early by a pause or a preemption, alone or as the step of a
// job, and the controller refuses the first switch-off and confirms the next: the zone was swept
// and everything is confirmed off, so the sweep ends as it does without the refusal, done (a job
// would otherwise fail as a whole and sweep none of its further zones).
struct RefusedEndingCase
{
  const char * name;
  bool in_job;
  std::function<void(WasteSweepWaterUptakeTest &)> act;
};

void PrintTo(const RefusedEndingCase & c, std::ostream * os) {*os << c.name;}

class RefusedEndingWaterUptakeTest : public WasteSweepWaterUptakeTest,
  public ::testing::WithParamInterface<RefusedEndingCase> {};

TEST_P(RefusedEndingWaterUptakeTest, EndsDoneOnceTheSwitchOffIsConfirmed)
{
  in_job_ = GetParam().in_job;
  ASSERT_NO_FATAL_FAILURE(EndPathWithWaterUptake());
  const size_t before = bottom_->RequestCount();
  auto seen = std::make_shared<std::atomic<int>>(0);
  bottom_->AnswerWith([seen](const Bottom::Request &) {
      Bottom::Response response;
      response.result = seen->fetch_add(1) == 0 ? 1 : Bottom::Response::RESULT_OK;
      return response;
    });
  GetParam().act(*this);
  ASSERT_TRUE(velkaron_test::WaitUntil([&] {
      clock_->Advance(seconds(1));
      return deleted_->load();
    }, std::chrono::seconds(20))) << "the sweep never ended, last status " <<
    static_cast<int>(statuses_->Get().back());
  ASSERT_GE(bottom_->RequestCount(), before + 2) << "the refused switch-off was not sent again";
  EXPECT_TRUE(AllOff(bottom_->Requests().back()));
  EXPECT_EQ(TaskStatus::TASK_OVER, statuses_->Get().back()) << "a swept zone whose water uptake "
    "was confirmed off after one refusal ended as " << static_cast<int>(statuses_->Get().back());
}

INSTANTIATE_TEST_SUITE_P(
  Table, RefusedEndingWaterUptakeTest,
  ::testing::Values(
    RefusedEndingCase{"Pause", false, [](WasteSweepWaterUptakeTest & test) {test.Pause();}},
    RefusedEndingCase{"Preemption", false,
      [](WasteSweepWaterUptakeTest & test) {test.Preempt();}},
    RefusedEndingCase{"PauseInAJob", true,
      [](WasteSweepWaterUptakeTest & test) {test.Pause();}},
    RefusedEndingCase{"PreemptionInAJob", true,
      [](WasteSweepWaterUptakeTest & test) {test.Preempt();}}),
  [](const ::testing::TestParamInfo<RefusedEndingCase> & info) {return info.param.name;});

// A task of higher priority comes while the final water uptake runs, and the user cancels the
// sweep while the switch-off that ends the water uptake is still unanswered. The cancel is kept:
// once everything is off the sweep ends cancelled, never as done (a job would take that for the
// end of its stage and go on with the next one).
TEST_F(WasteSweepWaterUptakeTest, ACancelDuringThePreemptionOfTheFinalWaterUptakeEndsCancelled)
{
  ASSERT_NO_FATAL_FAILURE(EndPathWithWaterUptake());
  const size_t before = bottom_->RequestCount();
  Bottom::Response ok;
  bottom_->HoldAnswers(ok);
  ASSERT_NO_FATAL_FAILURE(Preempt());
  ASSERT_TRUE(bottom_->WaitForRequests(before + 1));
  EXPECT_TRUE(AllOff(bottom_->Requests().back()));
  EXPECT_EQ(0, Call(7, 503).code);
  EXPECT_FALSE(deleted_->load());
  bottom_->Release();
  ASSERT_TRUE(velkaron_test::WaitUntil([&] {
      clock_->Advance(seconds(1));
      return deleted_->load();
    }, std::chrono::seconds(20)));
  EXPECT_EQ(TaskStatus::TASK_CANCEL, statuses_->Get().back())
    << "the user's cancel, taken during the preemption's close-down, ended the sweep as done";
}

// The operator pauses while the final water uptake runs, and the controller refuses the
// switch-off that ends it: the sweep asks again until the water uptake is confirmed off, and
// does not end (nor let a queued task drive) with the squeegee and fan left on.
TEST_F(WasteSweepWaterUptakeTest, APauseWaitsForARefusedSwitchOffOfTheFinalWaterUptake)
{
  ASSERT_NO_FATAL_FAILURE(EndPathWithWaterUptake());
  const size_t before = bottom_->RequestCount();
  Bottom::Response refused;
  refused.result = 1;
  bottom_->Answer(refused);
  Pause();
  // Either the sweep is gone, or it keeps asking for its switch-off.
  ASSERT_TRUE(velkaron_test::WaitUntil([&] {
      clock_->Advance(seconds(1));
      return deleted_->load() || bottom_->RequestCount() >= before + 4;
    }, std::chrono::seconds(20)));
  EXPECT_FALSE(deleted_->load()) << "the paused sweep ended with its water uptake refused off; "
    << bottom_->RequestCount() - before << " switch-offs sent, last status " <<
    static_cast<int>(statuses_->Get().back());
  Bottom::Response ok;
  bottom_->Answer(ok);
  ASSERT_TRUE(velkaron_test::WaitUntil([&] {
      clock_->Advance(seconds(1));
      return deleted_->load();
    }, std::chrono::seconds(20)));
  EXPECT_TRUE(AllOff(bottom_->Requests().back()));
  EXPECT_NE(statuses_->Get().back(), TaskStatus::TASK_ERROR) << "a confirmed switch-off of a "
    "paused final water uptake ends the sweep in error";
}

// The operator pauses while the final water uptake runs and the planner refuses to cancel the
// return move; a cancel then comes. The sweep ends cancelled only once the move has ended, the
// robot held meanwhile.
TEST_F(WasteSweepWaterUptakeTest, ACancelAfterAPauseWhoseReturnMoveWillNotStopHoldsTheRobot)
{
  ASSERT_NO_FATAL_FAILURE(EndPathWithWaterUptake());
  ASSERT_TRUE(velkaron_test::WaitUntil([&] {return task_->GetGoalHandle() != nullptr;}));
  PlannerServer::Script refusing = HoldingWithResumptionAt(1.5);
  refusing.accept_cancel = false;
  planner_->SetScript(refusing);
  const size_t cancels = planner_->CancelRequestCount();
  Pause();
  ASSERT_TRUE(planner_->WaitForCancelRequests(cancels + 1));
  {
    std::lock_guard<task_center::TaskCenterMutex> lock(center_->mutex_);
    center_->CancelAllTaskUnlock();
  }
  ASSERT_TRUE(velkaron_test::WaitUntil([&] {
      clock_->Advance(seconds(1));
      return deleted_->load() || planner_->CancelRequestCount() >= cancels + 3;
    }, std::chrono::seconds(20)));
  EXPECT_FALSE(deleted_->load()) << "the sweep ended while its return move may still drive";
  EXPECT_DOUBLE_EQ(robot_->effective_speed.load(), 0.0);
  planner_->AbortAll(Planner::Result());
  ASSERT_TRUE(WaitDeleted());
  EXPECT_NE(statuses_->Get().back(), TaskStatus::TASK_ERROR);
  EXPECT_TRUE(velkaron_test::WaitUntil([&] {return robot_->effective_speed.load() == 1.0;}));
}

// Someone else cancels the return move while the final water uptake runs, and a pause or a
// preemption comes before the sweep's next step: the end that cancel gave the sweep stands,
// whatever the pause or preemption does next.
class EndedBeforePauseOrPreemption : public EndingWaterUptakeTest {};

TEST_P(EndedBeforePauseOrPreemption, KeepsTheErrorOfTheReturnMove)
{
  ASSERT_NO_FATAL_FAILURE(EndPathWithWaterUptake());
  ASSERT_TRUE(velkaron_test::WaitUntil([&] {return task_->GetGoalHandle() != nullptr;}));
  auto other = rclcpp_action::create_client<Planner>(node_, "planner");
  ASSERT_TRUE(other->wait_for_action_server(std::chrono::seconds(5)));
  StopPacing();
  other->async_cancel_all_goals();  // a cancel the sweep never asked for
  ASSERT_TRUE(velkaron_test::WaitUntil([&] {return task_->GetGoalHandle() == nullptr;}));
  GetParam().act(*this);
  PaceScheduler();
  ASSERT_TRUE(velkaron_test::WaitUntil([&] {
      clock_->Advance(seconds(1));
      return deleted_->load();
    }, std::chrono::seconds(20)));
  const auto statuses = statuses_->Get();
  EXPECT_EQ(statuses.back(), TaskStatus::TASK_ERROR) << "the sweep ended in error and was "
    "brought back by the " << GetParam().name;
  EXPECT_EQ(std::count(statuses.begin(), statuses.end(), TaskStatus::TASK_OVER), 0);
  EXPECT_EQ(std::count(statuses.begin(), statuses.end(), TaskStatus::TASK_ERROR), 1) <<
    "the ended sweep was brought back to wind down again by the " << GetParam().name;
  EXPECT_EQ(10004, errornum_->load());
}

INSTANTIATE_TEST_SUITE_P(
  PauseAndPreemption, EndedBeforePauseOrPreemption,
  ::testing::Values(
    EndingCase{"Pause", ZoneStatus::ZONE_PAUSE,
      [](WasteSweepWaterUptakeTest & test) {test.Pause();}},
    EndingCase{"Preemption", ZoneStatus::ZONE_PREEMPT,
      [](WasteSweepWaterUptakeTest & test) {test.Preempt();}}),
  [](const ::testing::TestParamInfo<EndingCase> & info) {return info.param.name;});

// A task of higher priority comes while the final water uptake runs and the return move still
// drives: the sweep ends once the water uptake is off, and the return move is stopped, and has
// ended, before the urgent task takes the robot.
TEST_F(WasteSweepWaterUptakeTest, APreemptionOfTheFinalWaterUptakeStopsTheReturnMoveFirst)
{
  ASSERT_NO_FATAL_FAILURE(EndPathWithWaterUptake());
  ASSERT_TRUE(velkaron_test::WaitUntil([&] {return task_->GetGoalHandle() != nullptr;}));
  PlannerServer::Script winding;
  winding.outcome = PlannerServer::Outcome::kHold;
  winding.cancel_delay = std::chrono::hours(1);
  planner_->SetScript(winding);
  const size_t cancels = planner_->CancelRequestCount();
  auto urgent = std::make_unique<velkaron_test::ControlTask>(2, "urgent");
  urgent->priority_ = task_center::TaskPriority::NAVIGATION;
  velkaron_test::ControlTask * const urgent_task = urgent.get();
  {
    std::lock_guard<task_center::TaskCenterMutex> lock(center_->mutex_);
    ASSERT_TRUE(center_->AddTaskUnlock(urgent.release()));
  }
  const auto urgent_current = [&] {
      std::lock_guard<task_center::TaskCenterMutex> lock(center_->mutex_);
      return center_->current_task_ == urgent_task;
    };
  // The water uptake goes off; then either the urgent task runs, or the return move is cancelled.
  ASSERT_TRUE(velkaron_test::WaitUntil([&] {
      clock_->Advance(seconds(1));
      return urgent_current() || planner_->CancelRequestCount() > cancels;
    }, std::chrono::seconds(20)));
  const bool urgent_drove = urgent_current();
  const size_t cancelled = planner_->CancelRequestCount() - cancels;
  planner_->ReportCanceledAll(Planner::Result());
  EXPECT_FALSE(urgent_drove) << "the urgent task runs while the sweep's return move drives; "
    << cancelled << " cancels sent, sweep gone: " << deleted_->load();
  EXPECT_GE(cancelled, 1u);
  ASSERT_TRUE(velkaron_test::WaitUntil([&] {
      clock_->Advance(seconds(1));
      return urgent_current();
    }, std::chrono::seconds(20)));
}

// A polygon zone's path has no points: the planner covers its outline. The zone is covered (a
// start leg and a coverage goal, both with the outline) before it is reported finished, and no
// goal goes to a pose nobody sent (the origin without a frame): with no start point sent there is
// nothing to return to after the water uptake, whose timers end it where the robot stands.
TEST_F(WasteSweepWaterUptakeTest, APolygonZonesReturnMoveGoesToNoPoseNobodySent)
{
  auto zone = Zone(0, task_center::CLEAN_TYPE_STANDARD);
  zone.set_dynamic_nav(true);
  ASSERT_NO_FATAL_FAILURE(RunToPathLeg(zone, true));
  const auto legs = planner_->Goals();
  EXPECT_EQ(200, legs[0].mode);
  EXPECT_EQ(1u, legs[0].polygons.size());
  EXPECT_EQ(201, legs[1].mode);
  EXPECT_EQ(1u, legs[1].polygons.size());
  const size_t before = bottom_->RequestCount();
  SucceedGoal(2);
  ASSERT_TRUE(bottom_->WaitForRequests(before + 1));
  EXPECT_TRUE(SqueegeeUptake(bottom_->Requests()[before]));
  ASSERT_GE(AdvanceUntilRequests(before + 3), 0);
  ASSERT_TRUE(WaitDeleted());
  EXPECT_TRUE(AllOff(bottom_->Requests()[before + 2]));
  const auto goals = planner_->Goals();
  EXPECT_EQ(2u, goals.size()) << "a return move went out";
  for (size_t i = 0; i < goals.size(); ++i) {
    for (const auto & pose : goals[i].points) {
      EXPECT_EQ("map", pose.header.frame_id) << "goal " << i << " (mode " << goals[i].mode <<
        ") goes to (" << pose.pose.position.x << ", " << pose.pose.position.y <<
        ") in frame \"" << pose.header.frame_id << "\"";
    }
  }
  EXPECT_EQ(ZoneStatusCodes(), (std::vector<int32_t>{ZoneStatus::ZONE_START,
      ZoneStatus::ZONE_FINISH}));
}

// A water uptake before the first leg runs while the robot drives to the start; its timers switch
// it to the fan alone and then off, and the path goes on.
TEST_F(WasteSweepWaterUptakeTest, AWaterUptakeAtTheStartEndsByItsTimersAndThePathGoesOn)
{
  Start(Zone(3, task_center::CLEAN_TYPE_STANDARD), true, false);
  ASSERT_TRUE(bottom_->WaitForRequests(1));
  EXPECT_TRUE(SqueegeeUptake(bottom_->Requests()[0]));
  ASSERT_TRUE(planner_->WaitForGoals(1));
  ASSERT_TRUE(WaitLastStatus(TaskStatus::TASK_RUNNING));
  EXPECT_EQ(planner_->Goals()[0].points.size(), 1u);
  EXPECT_NEAR(robot_->effective_speed.load(), 0.3, 1e-6);

  EXPECT_GE(AdvanceUntilRequests(2), 15);
  EXPECT_TRUE(FanOnlyUptake(bottom_->Requests()[1]));
  ASSERT_TRUE(WaitLastStatus(TaskStatus::TASK_RUNNING));
  EXPECT_GE(AdvanceUntilRequests(3), 5);
  EXPECT_TRUE(AllOff(bottom_->Requests()[2]));
  ASSERT_TRUE(WaitLastStatus(TaskStatus::TASK_RUNNING));
  EXPECT_TRUE(velkaron_test::WaitUntil([&] {return robot_->effective_speed.load() == 1.0;}));
  EXPECT_FALSE(deleted_->load());

  // The start-point leg arrives: actuators on, the path leg, the end.
  SucceedGoal(1);
  ASSERT_TRUE(bottom_->WaitForRequests(4));
  EXPECT_EQ(bottom_->Requests()[3].main_swp.cmd, 1);
  ASSERT_TRUE(planner_->WaitForGoals(2));
  EXPECT_EQ(planner_->Goals()[1].points.size(), 3u);
  SucceedGoal(2);
  EXPECT_TRUE(WaitDeleted());
  EXPECT_EQ(statuses_->Get().back(), TaskStatus::TASK_OVER);
}

// A water uptake that begins between two whole seconds of the clock still lasts its setting's
// whole time before its timer switches it to the fan alone.
TEST_F(WasteSweepWaterUptakeTest, AWaterUptakeBegunBetweenTwoSecondsLastsItsWholeTime)
{
  const auto ms = [](common_util::SteadyClock::TimePoint at) {
      return std::chrono::duration_cast<std::chrono::milliseconds>(at.time_since_epoch()).count();
    };
  auto asked_at = std::make_shared<velkaron_test::Watched<std::vector<int64_t>>>();
  bottom_->AnswerWith([clock = clock_, asked_at, ms](const Bottom::Request &) {
      const int64_t now = ms(clock->Now());
      asked_at->Update([now](std::vector<int64_t> & all) {all.push_back(now);});
      return Bottom::Response();
    });
  clock_->Advance(std::chrono::milliseconds(900));
  const int64_t begun = ms(clock_->Now());
  Start(Zone(3, task_center::CLEAN_TYPE_STANDARD), true, false);
  ASSERT_TRUE(bottom_->WaitForRequests(1));
  ASSERT_TRUE(planner_->WaitForGoals(1));
  // The water uptake has begun, the clock standing still.
  ASSERT_TRUE(WaitLastStatus(TaskStatus::TASK_RUNNING));
  ASSERT_TRUE(velkaron_test::WaitUntil([&] {
      if (bottom_->RequestCount() >= 2) {
        return true;
      }
      clock_->Advance(std::chrono::milliseconds(100));
      return false;
    }, std::chrono::seconds(30)));
  ASSERT_TRUE(FanOnlyUptake(bottom_->Requests()[1]));
  const int64_t lasts =
    1000 * static_cast<int64_t>(task_center::ParamsOrDefaults()->scraper_fan_water_uptake_timeout);
  EXPECT_GE(asked_at->Get().at(1) - begun, lasts) << "the water uptake was cut short";
}

// The return move cannot be sent: the task fails with the move's error, and the water uptake that
// the controller confirms only while the task goes is switched off again.
TEST_F(WasteSweepWaterUptakeTest, AReturnMoveThatCannotBeSentFailsTheTaskAndSwitchesOff)
{
  PlannerServer::Script script;
  script.outcome = PlannerServer::Outcome::kHold;
  // No cleaning: nothing is on when the water uptake is asked for.
  auto zone = Zone(3, task_center::CLEAN_TYPE_OFF);
  zone.set_sweep(task_center::CLEAN_TYPE_OFF);
  RunToPathLeg(zone, true);

  script.withhold_goal_response = true;
  planner_->SetScript(script);
  // The water uptake's switch-on is answered only after the task has failed.
  Bottom::Response ok;
  bottom_->HoldAnswers(ok);
  const size_t before = bottom_->RequestCount();
  SucceedGoal(2);
  ASSERT_TRUE(bottom_->WaitForRequests(before + 1));
  ASSERT_TRUE(statuses_->WaitFor([](const std::vector<TaskStatus> & all) {
      return all.back() == TaskStatus::TASK_ERROR;
    }, std::chrono::seconds(20)));
  EXPECT_EQ(errornum_->load(), 10004);
  bottom_->Release();
  // The self-clean stop is the last request the ending task sends, after everything went off.
  ASSERT_TRUE(bottom_->WaitForRequests(before + 3, std::chrono::seconds(40)));
  ASSERT_TRUE(WaitDeleted());
  planner_->ReleaseResponses();
  const auto requests = bottom_->Requests();
  ASSERT_EQ(requests.size(), before + 3);
  EXPECT_TRUE(SqueegeeUptake(requests[before]));
  EXPECT_TRUE(AllOff(requests[before + 1]));
  EXPECT_EQ(requests[before + 2].operate_type, Bottom::Request::OPERATE_SELF_CLEAN);
  EXPECT_FALSE(requests[before + 2].self_clean_switch);
  EXPECT_EQ(ZoneStatusCodes().back(), ZoneStatus::ZONE_ERROR);
}

// A polygon zone without path points preempted in its coverage: back at the zone it returns with
// the planner's resumption polygon alone and covers that; with no start pose ever sent, its final
// water uptake has no return move and ends by its timers where the robot stands.
TEST_F(WasteSweepWaterUptakeTest, APreemptedPolygonZoneResumesWithItsPolygonAndReturnsNowhere)
{
  auto zone = Zone(0, task_center::CLEAN_TYPE_STANDARD);
  zone.clear_action_data();
  zone.set_dynamic_nav(true);
  PlannerServer::Script script;
  script.outcome = PlannerServer::Outcome::kHold;
  geometry_msgs::msg::Polygon rest;
  for (auto [x, y] : std::vector<std::pair<float, float>>{{0.5f, 0.0f}, {1.0f, 0.0f},
      {1.0f, 1.0f}})
  {
    geometry_msgs::msg::Point32 point;
    point.x = x;
    point.y = y;
    rest.points.push_back(point);
  }
  script.cancel_result.resume_polygons = {rest};
  planner_->SetScript(script);
  ASSERT_NO_FATAL_FAILURE(RunToPathLeg(zone, true));
  ASSERT_NO_FATAL_FAILURE(PreemptUntilYielded());
  urgent_->SetTaskStatus(TaskStatus::TASK_OVER);
  ASSERT_TRUE(planner_->WaitForGoals(3));
  const auto back = planner_->Goals()[2];
  EXPECT_EQ(200, back.mode);
  EXPECT_TRUE(back.points.empty()) << "the way back goes to a pose of a zone that has none";
  ASSERT_EQ(1u, back.polygons.size());
  EXPECT_EQ(3u, back.polygons[0].points.size()) << "not the resumption polygon";
  ASSERT_NO_FATAL_FAILURE(SucceedGoal(3));
  ASSERT_TRUE(planner_->WaitForGoals(4));
  const auto coverage = planner_->Goals()[3];
  EXPECT_EQ(201, coverage.mode);
  ASSERT_EQ(1u, coverage.polygons.size());
  EXPECT_EQ(3u, coverage.polygons[0].points.size()) << "not the resumption polygon";
  const size_t before = bottom_->RequestCount();
  ASSERT_NO_FATAL_FAILURE(SucceedGoal(4));
  ASSERT_TRUE(bottom_->WaitForRequests(before + 1));
  EXPECT_TRUE(SqueegeeUptake(bottom_->Requests()[before]));
  ASSERT_GE(AdvanceUntilRequests(before + 3), 0);
  ASSERT_TRUE(WaitDeleted());
  EXPECT_EQ(statuses_->Get().back(), TaskStatus::TASK_OVER);
  const auto goals = planner_->Goals();
  EXPECT_EQ(4u, goals.size()) << "a return move went out";
  for (size_t i = 0; i < goals.size(); ++i) {
    for (const auto & pose : goals[i].points) {
      EXPECT_EQ("map", pose.header.frame_id) << "goal " << i << " (mode " << goals[i].mode <<
        ") goes to (" << pose.pose.position.x << ", " << pose.pose.position.y << ")";
    }
  }
  const auto codes = ZoneStatusCodes();
  EXPECT_EQ(1, std::count(codes.begin(), codes.end(), ZoneStatus::ZONE_FINISH));
}

// A job of two steps: the sweep's final water uptake runs out on its timers while the return move
// still drives, and the planner refuses the first cancel of that move, so the sweep is still
// stopping its goal when the user cancels the job. The cancel is answered success: the job ends
// cancelled and its next step never starts.
TEST_F(WasteSweepWaterUptakeTest, ACancelWhileTheZonesEndStopsTheReturnMoveEndsTheJob)
{
  in_job_ = true;
  auto next = std::make_shared<velkaron_test::ScriptedTask>(4, 0, "next zone");
  job_next_stage_ = next;
  ASSERT_NO_FATAL_FAILURE(EndPathWithWaterUptake());
  ASSERT_TRUE(velkaron_test::WaitUntil([&] {return task_->GetGoalHandle() != nullptr;}));
  PlannerServer::Script refusing = HoldingWithResumptionAt(1.5);
  refusing.accept_cancel = false;
  planner_->SetScript(refusing);
  const size_t cancels = planner_->CancelRequestCount();
  // The water uptake's timers end it; the sweep, everything off, stops its return move.
  const size_t squeegee = bottom_->RequestCount();
  ASSERT_GE(AdvanceUntilRequests(squeegee + 2), 0);
  ASSERT_TRUE(AllOff(bottom_->Requests().back()));
  ASSERT_TRUE(planner_->WaitForCancelRequests(cancels + 1)) << "the return move was never "
    "cancelled, last status " << static_cast<int>(statuses_->Get().back());
  ASSERT_FALSE(deleted_->load());
  EXPECT_EQ(0, Call(7, 503).code);
  planner_->SetScript(HoldingWithResumptionAt(1.5));
  ASSERT_TRUE(velkaron_test::WaitUntil([&] {
      clock_->Advance(seconds(1));
      return job_end_->load() >= 0 || next->do_task_calls.load() > 0;
    }, std::chrono::seconds(30))) << "the job neither ended nor went on";
  EXPECT_EQ(0, next->do_task_calls.load()) << "the job's next step started after the user's "
    "cancel was answered success";
  EXPECT_EQ(static_cast<int>(TaskStatus::TASK_CANCEL), job_end_->load());
}

}  // namespace
}  // namespace waste_tasks_test
