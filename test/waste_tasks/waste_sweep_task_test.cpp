// A waste sweep driven by the task center's scheduler against a scripted planner and a scripted
// "bottom_operate": the run, pause with water collection, recovery, preemption, cancellation.
#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <limits>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "support/ros/log_capture.h"
#include "support/task_center/planner_goal_check.h"
#include "task_center/task/task_params.h"
#include "waste_sweep_fixture.h"

namespace waste_tasks_test
{
namespace
{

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
  EXPECT_TRUE(velkaron_test::WaitUntil([&] {return robot_->effective_speed.load() == 1.0;}));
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
  ASSERT_NO_FATAL_FAILURE(PreemptUntilYielded());
  EXPECT_EQ(bottom_->Requests()[1].squeegee_fan.duty, 50);
  EXPECT_TRUE(AllOff(bottom_->Requests().back()));
  urgent_->SetTaskStatus(TaskStatus::TASK_OVER);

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
  task_center::GetRobotState()->StopRobot(common_util::NextTimeOrder());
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

// A pause comes while a user's cancel is still under way (the planner winds the goal down, the
// actuators are being switched off): the task is being stopped and the pause must not turn the
// cancel into a pause; the task ends as cancelled once its goal and actuators have stopped.
TEST_F(WasteSweepTaskTest, APauseDuringACancelLeavesTheCancel)
{
  RunToPathLeg(Zone(3, task_center::CLEAN_TYPE_OFF));
  PlannerServer::Script winding;
  winding.outcome = PlannerServer::Outcome::kHold;
  winding.cancel_delay = std::chrono::hours(1);
  planner_->SetScript(winding);
  Bottom::Response ok;
  bottom_->HoldAnswers(ok);
  const size_t switched = bottom_->RequestCount();
  {
    std::lock_guard<task_center::TaskCenterMutex> lock(center_->mutex_);
    center_->CancelAllTaskUnlock();
  }
  ASSERT_TRUE(planner_->WaitForCancelRequests(1));
  ASSERT_TRUE(bottom_->WaitForRequests(switched + 1));  // the switch-off, held
  ASSERT_TRUE(WaitLastStatus(TaskStatus::TASK_CANCELING));
  {
    std::lock_guard<task_center::TaskCenterMutex> lock(center_->mutex_);
    center_->PauseTaskUnlock();
  }
  planner_->ReportCanceledAll(Planner::Result());
  bottom_->Release();
  ASSERT_TRUE(velkaron_test::WaitUntil([&] {
      clock_->Advance(std::chrono::seconds(1));
      return deleted_->load();
    }, std::chrono::seconds(20))) << "the cancelled sweep stays, last status "
                                  << static_cast<int>(statuses_->Get().back());
  EXPECT_EQ(TaskStatus::TASK_CANCEL, statuses_->Get().back());
}

// How the planner ends the path leg's goal that a preemption cancels.
struct PreemptedGoalEnd
{
  const char * name;
  // The goal winds down until the test ends it, after the user's cancel.
  bool winds_down;
};

void PrintTo(const PreemptedGoalEnd & c, std::ostream * os) {*os << c.name;}

class CancelDuringPreemption : public WasteSweepTaskTest,
  public ::testing::WithParamInterface<PreemptedGoalEnd> {};

// The user cancels the sweep through "do_task" while a preemption stops it (its goal cancelled,
// its actuators collecting the water before they switch off): the cancel is kept, and the sweep
// ends cancelled once everything has stopped instead of yielding and coming back later.
TEST_P(CancelDuringPreemption, EndsTheSweepOnceItHasStopped)
{
  const PreemptedGoalEnd & c = GetParam();
  RunToPathLeg(Zone(3, task_center::CLEAN_TYPE_OFF));
  if (c.winds_down) {
    PlannerServer::Script winding;
    winding.outcome = PlannerServer::Outcome::kHold;
    winding.cancel_delay = std::chrono::hours(1);
    planner_->SetScript(winding);
  }
  ASSERT_NO_FATAL_FAILURE(Preempt());
  ASSERT_TRUE(WaitLastStatus(TaskStatus::TASK_CANCELING));
  const size_t before_cancel = statuses_->Get().size();
  EXPECT_EQ(0, Call(7, 503).code);
  if (c.winds_down) {
    // The goal still runs: the sweep holds the robot and stays until it has ended.
    EXPECT_FALSE(deleted_->load());
    EXPECT_EQ(0.0, robot_->effective_speed.load());
    planner_->ReportCanceledAll(Planner::Result());
  }
  // The urgent task runs once the sweep has let go of the robot, whichever way it did.
  ASSERT_TRUE(velkaron_test::WaitUntil([&] {
      clock_->Advance(std::chrono::seconds(1));
      std::lock_guard<task_center::TaskCenterMutex> lock(center_->mutex_);
      return center_->current_task_ == urgent_;
    }, std::chrono::seconds(20)));
  const auto statuses = statuses_->Get();
  EXPECT_TRUE(deleted_->load()) << "the cancelled sweep stays queued, last status " <<
    static_cast<int>(statuses.back());
  EXPECT_EQ(TaskStatus::TASK_CANCEL, statuses.back());
  // A goal that ended at once may have robbed it before the water uptake's wait began; after
  // the cancel it is never robbed again.
  EXPECT_EQ(0, std::count(statuses.begin() + before_cancel, statuses.end(),
    TaskStatus::TASK_ROBED));
  EXPECT_TRUE(WaitEvent(10011));
  EXPECT_TRUE(velkaron_test::WaitUntil([&] {return AllOff(bottom_->Requests().back());}));
  urgent_->SetTaskStatus(TaskStatus::TASK_OVER);
  ASSERT_TRUE(velkaron_test::WaitUntil([&] {
      std::lock_guard<task_center::TaskCenterMutex> lock(center_->mutex_);
      return center_->current_task_ == nullptr && center_->task_queue_.empty();
    }));
  EXPECT_EQ(2u, planner_->Goals().size()) << "the cancelled sweep drove again";
}

INSTANTIATE_TEST_SUITE_P(
  Table, CancelDuringPreemption,
  ::testing::Values(PreemptedGoalEnd{"GoalEndsAtOnce", false},
    PreemptedGoalEnd{"GoalWindsDown", true}),
  [](const ::testing::TestParamInfo<PreemptedGoalEnd> & info) {return info.param.name;});

// The user cancels while a preemption stops the sweep, and the controller refuses the
// switch-offs of the close-down: the robot is promised to the urgent task, which does not drive
// before the sweep's actuators are confirmed off; the sweep then ends cancelled.
TEST_F(WasteSweepTaskTest, ACancelDuringAPreemptionKeepsTheRobotUntilARefusedCloseIsDone)
{
  RunToPathLeg(Zone(3, task_center::CLEAN_TYPE_OFF));
  ASSERT_NO_FATAL_FAILURE(Preempt());
  ASSERT_TRUE(WaitLastStatus(TaskStatus::TASK_CANCELING));
  const size_t before = bottom_->RequestCount();
  Bottom::Response refused;
  refused.result = 1;
  bottom_->Answer(refused);
  EXPECT_EQ(0, Call(7, 503).code);
  const auto urgent_current = [&] {
      std::lock_guard<task_center::TaskCenterMutex> lock(center_->mutex_);
      return center_->current_task_ == urgent_;
    };
  // Either the urgent task takes the robot, or the sweep keeps asking for its switch-off.
  ASSERT_TRUE(velkaron_test::WaitUntil([&] {
      clock_->Advance(std::chrono::seconds(1));
      return urgent_current() || bottom_->RequestCount() >= before + 8;
    }, std::chrono::seconds(20)));
  EXPECT_FALSE(urgent_current()) << "the urgent task drives while the sweep's switch-off is "
    "refused; sweep gone: " << deleted_->load() << ", last status " <<
    static_cast<int>(statuses_->Get().back());
  Bottom::Response ok;
  bottom_->Answer(ok);
  ASSERT_TRUE(velkaron_test::WaitUntil([&] {
      clock_->Advance(std::chrono::seconds(1));
      return deleted_->load();
    }, std::chrono::seconds(20)));
  EXPECT_EQ(TaskStatus::TASK_CANCEL, statuses_->Get().back());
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

using Plan = velkaron_test::ScriptedService<Bottom>::Plan;

struct SwitchOnCase
{
  const char * name;
  Plan plan;                  // how the controller answers the switch-on
  bool refused = false;       // it answers with a refusal
  bool self_clean = false;    // the zone starts with a self clean: that is the switch-on
  int32_t errornum = 10004;
};

void PrintTo(const SwitchOnCase & c, std::ostream * os) {*os << c.name;}

class UnconfirmedSwitchOnTest
  : public WasteSweepTaskTest, public ::testing::WithParamInterface<SwitchOnCase>
{
};

// A switch-on whose answer never comes, or comes only after the call gave up on it, may have
// happened, and one the controller refused is not done: the task fails, and its end switches
// off what the switch-on was for.
TEST_P(UnconfirmedSwitchOnTest, FailsTheTaskAndItsEndSwitchesTheActuatorsOff)
{
  const SwitchOnCase c = GetParam();
  const auto switch_on = [c](const Bottom::Request & r) {
      return c.self_clean ? SelfCleanSwitch(r, true) :
             r.operate_type == Bottom::Request::OPERATE_PROCTER && r.side_swp.cmd == 1;
    };
  bottom_->PlanWith([c, switch_on](const Bottom::Request & r) {
      return switch_on(r) ? c.plan : Plan::kAnswer;
    });
  if (c.refused) {
    bottom_->AnswerWith([switch_on](const Bottom::Request & r) {
        Bottom::Response response;
        response.result = switch_on(r) ? 1 : Bottom::Response::RESULT_OK;
        return response;
      });
  }
  call_ = task_center::ActuatorWorker::BottomOperateCall(300);
  auto zone = Zone(3, task_center::CLEAN_TYPE_OFF);
  zone.set_self_clean_in_clean_start(c.self_clean);
  Start(zone);
  SucceedGoal(1);
  ASSERT_TRUE(WaitDeleted());
  if (c.plan == Plan::kHold) {
    bottom_->Release();
  }
  const auto statuses = statuses_->Get();
  EXPECT_EQ(std::count(statuses.begin(), statuses.end(), TaskStatus::TASK_ERROR), 1);
  EXPECT_EQ(errornum_->load(), c.errornum);
  // The switch-off goes out as the task's base is destroyed, after the recording part has gone.
  const auto switch_off = [c](const Bottom::Request & r) {
      return c.self_clean ? SelfCleanSwitch(r, false) : AllOff(r);
    };
  EXPECT_TRUE(velkaron_test::WaitUntil([this, switch_off] {
      const auto requests = bottom_->Requests();
      return requests.size() >= 2 && std::any_of(requests.begin() + 1, requests.end(), switch_off);
    })) << "no switch-off after the unconfirmed switch-on";
  EXPECT_TRUE(switch_on(bottom_->Requests().at(0)));
}

INSTANTIATE_TEST_SUITE_P(
  Answers, UnconfirmedSwitchOnTest,
  ::testing::Values(
    SwitchOnCase{"Never", Plan::kDrop},
    SwitchOnCase{"Late", Plan::kHold},
    SwitchOnCase{"SelfCleanNever", Plan::kDrop, false, true, 10009},
    SwitchOnCase{"SelfCleanRefused", Plan::kAnswer, true, true, 10009}),
  [](const ::testing::TestParamInfo<SwitchOnCase> & info) {return info.param.name;});

// The controller has gone silent as the sweep switches its actuators on: the sweep fails, and
// as it is removed the actuators, which may be on, get their switch-off, which waits for the
// silent controller too (30 s a call on the robot). The task center stays free meanwhile: its
// scheduler and every request take its mutex, and the switch-off has a thread of its own.
TEST_F(WasteSweepTaskTest, TheSwitchOffOfARemovedSweepDoesNotHoldTheTaskCenter)
{
  struct Gate
  {
    std::mutex mutex;
    std::condition_variable changed;
    bool open = false;
    std::vector<Bottom::Request> calls;
  };
  auto gate = std::make_shared<Gate>();
  // The switch-on goes unanswered; every later call waits until the test opens the gate.
  call_ = [gate](const Bottom::Request & request, Bottom::Response & response) {
      std::unique_lock<std::mutex> lock(gate->mutex);
      gate->calls.push_back(request);
      if (gate->calls.size() == 1) {
        return false;
      }
      gate->changed.wait(lock, [&gate] {return gate->open;});
      response.result = Bottom::Response::RESULT_OK;
      return true;
    };
  auto calls = [gate] {
      std::lock_guard<std::mutex> lock(gate->mutex);
      return gate->calls;
    };
  Start(Zone(3, task_center::CLEAN_TYPE_OFF));
  SucceedGoal(1);
  const bool closing = velkaron_test::WaitUntil([&] {return calls().size() >= 2;},
      std::chrono::seconds(20));
  bool free = false;
  if (closing) {
    free = velkaron_test::WaitUntil([this] {
        std::unique_lock<task_center::TaskCenterMutex> lock(center_->mutex_, std::try_to_lock);
        return lock.owns_lock();
      }, std::chrono::seconds(5));
  }
  {
    std::lock_guard<std::mutex> lock(gate->mutex);
    gate->open = true;
  }
  gate->changed.notify_all();
  ASSERT_TRUE(closing) << "no switch-off after the unanswered switch-on";
  EXPECT_TRUE(free) << "the task center was held while the switch-off waited for the controller";
  EXPECT_TRUE(WaitDeleted());
  EXPECT_TRUE(AllOff(calls().at(1)));
}

// Paused while the zone's self clean runs: the sweep collects the water and closes its
// cleaning actuators. The self clean is a switch of its own that the close does not switch off:
// it still gets its own switch-off before the task is gone.
TEST_F(WasteSweepTaskTest, APauseDuringTheSelfCleanStillSwitchesTheSelfCleanOff)
{
  ASSERT_NO_FATAL_FAILURE(PauseDuringTheSelfCleanUntilClosed());
  {
    std::lock_guard<task_center::TaskCenterMutex> lock(center_->mutex_);
    center_->CancelAllTaskUnlock();
  }
  ASSERT_TRUE(WaitDeleted());
  EXPECT_TRUE(velkaron_test::WaitUntil([this] {
      const auto requests = bottom_->Requests();
      return std::any_of(requests.begin() + 1, requests.end(),
      [](const Bottom::Request & r) {return SelfCleanSwitch(r, false);});
    }, std::chrono::seconds(5))) << "the self clean was never switched off";
}

// Paused while the zone's self clean runs and resumed once the water is collected: the pause
// leaves the self clean on, and the resumed sweep still ends it on its time (at the latest its
// setting's seconds after the resume), switching it off.
TEST_F(WasteSweepTaskTest, ASelfCleanLeftOnByAPauseStillEndsOnItsTime)
{
  ASSERT_NO_FATAL_FAILURE(PauseDuringTheSelfCleanUntilClosed());
  const auto self_clean_off = [](const Bottom::Request & r) {return SelfCleanSwitch(r, false);};
  const auto paused = bottom_->Requests();
  ASSERT_FALSE(std::any_of(paused.begin(), paused.end(), self_clean_off)) <<
    "the pause switched the self clean off";
  {
    std::lock_guard<task_center::TaskCenterMutex> lock(center_->mutex_);
    ASSERT_TRUE(center_->RecoverTaskUnlock());
  }
  ASSERT_TRUE(WaitLastStatus(TaskStatus::TASK_RUNNING));
  const size_t resumed = bottom_->RequestCount();
  const int lasts = task_center::ParamsOrDefaults()->sweep_task_self_clean_in_work_timeout;
  const auto switched_off = [&] {
      const auto requests = bottom_->Requests();
      return std::any_of(requests.begin() + resumed, requests.end(), self_clean_off);
    };
  for (int s = 0; s <= lasts && !switched_off(); ++s) {
    clock_->Advance(std::chrono::seconds(1));
  }
  // The clock stands past the self clean's time: the next scheduler cycles end it.
  EXPECT_TRUE(velkaron_test::WaitUntil(switched_off)) << "the self clean still runs " <<
    lasts + 1 << " s after the resume: it no longer ends on its time";
}

// The self clean's time runs out while the paused sweep still collects the water: its
// switch-off goes once the pause water uptake is closed, after that close and never beside it,
// and the sweep stays paused.
TEST_F(WasteSweepTaskTest, ASelfCleanEndingDuringThePauseWaterUptakeGoesOffAfterItsClose)
{
  settings_.Set(&task_center::ParamManager::sweep_task_self_clean_in_work_timeout, 5);
  ASSERT_NO_FATAL_FAILURE(RunToSelfCleaningLeg());
  {
    std::lock_guard<task_center::TaskCenterMutex> lock(center_->mutex_);
    ASSERT_TRUE(center_->PauseTaskUnlock());
  }
  ASSERT_TRUE(WaitLastStatus(TaskStatus::TASK_PAUSE));
  const size_t paused = bottom_->RequestCount();
  const size_t statuses_at_pause = statuses_->Get().size();
  const auto self_clean_off = [](const Bottom::Request & r) {return SelfCleanSwitch(r, false);};
  ASSERT_TRUE(velkaron_test::WaitUntil([&] {
      const auto requests = bottom_->Requests();
      if (std::any_of(requests.begin() + paused, requests.end(), self_clean_off)) {
        return true;
      }
      clock_->Advance(std::chrono::seconds(1));
      return false;
    }, std::chrono::seconds(30))) << "the self clean was not switched off during the pause";
  const auto requests = bottom_->Requests();
  const auto first_off = std::find_if(requests.begin() + paused, requests.end(), self_clean_off);
  EXPECT_TRUE(std::any_of(requests.begin() + paused, first_off, AllOff)) <<
    "the self clean's switch-off went before the pause water uptake's close";
  EXPECT_EQ(1, std::count_if(requests.begin() + paused, requests.end(), self_clean_off));
  EXPECT_EQ(statuses_at_pause, statuses_->Get().size()) << "the sweep left its pause";
  EXPECT_EQ(TaskStatus::TASK_PAUSE, statuses_->Get().back());
}

// Paused while the zone's self clean runs, the water collected, and the pause lasts: the self
// clean the pause leaves on still ends on its time (at the latest its setting's seconds plus one
// beat after the pause's close), switched off while the sweep stays paused, not only once the
// operator resumes, however long the pause.
TEST_F(WasteSweepTaskTest, ASelfCleanLeftOnByAPauseIsSwitchedOffOnItsTimeDuringThePause)
{
  ASSERT_NO_FATAL_FAILURE(PauseDuringTheSelfCleanUntilClosed());
  const size_t closed = bottom_->RequestCount();
  const auto self_clean_off = [](const Bottom::Request & r) {return SelfCleanSwitch(r, false);};
  const auto switched_off = [&] {
      const auto requests = bottom_->Requests();
      return std::any_of(requests.begin() + closed, requests.end(), self_clean_off);
    };
  const int lasts = task_center::ParamsOrDefaults()->sweep_task_self_clean_in_work_timeout;
  for (int s = 0; s <= lasts && !switched_off(); ++s) {
    clock_->Advance(std::chrono::seconds(1));
  }
  EXPECT_TRUE(velkaron_test::WaitUntil(switched_off)) << "the self clean still runs " <<
    lasts + 1 << " s after the pause's close, past its time, while the sweep is paused";
  EXPECT_EQ(TaskStatus::TASK_PAUSE, statuses_->Get().back());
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

TEST_F(WasteSweepTaskTest, AGoalThePlannerRefusesEndsTheSweepInError)
{
  struct Case
  {
    const char * name;
    size_t refused_goal;  // the start-point leg is goal 1, the path leg goal 2
  };
  // The path leg first: a refused goal is never among the planner's handles.
  const Case cases[] = {{"path leg", 2}, {"start-point leg", 1}};
  PlannerServer::Script refuse;
  refuse.accept = false;
  for (const auto & c : cases) {
    const size_t before = planner_->Goals().size();
    Start(Zone(3, task_center::CLEAN_TYPE_OFF));
    if (c.refused_goal == 2) {
      SucceedGoal(before + 1);
    }
    planner_->SetScript(refuse);
    // No result follows a refused goal: the sweep must not wait for one.
    ASSERT_TRUE(WaitDeleted()) << c.name;
    EXPECT_EQ(TaskStatus::TASK_ERROR, statuses_->Get().back()) << c.name;
    EXPECT_EQ(10004, errornum_->load()) << c.name;
    EXPECT_EQ(before + c.refused_goal, planner_->Goals().size()) << c.name;
    // The actuators, when they were switched on, go off again as the task goes.
    EXPECT_TRUE(velkaron_test::WaitUntil([&] {
        const auto requests = bottom_->Requests();
        const auto last_switch = std::find_if(requests.rbegin(), requests.rend(),
        [](const Bottom::Request & r) {return r.operate_type == Bottom::Request::OPERATE_PROCTER;});
        return last_switch == requests.rend() || AllOff(*last_switch);
      })) << c.name;
    PlannerServer::Script hold;
    hold.outcome = PlannerServer::Outcome::kHold;
    planner_->SetScript(hold);
  }
}

TEST_F(WasteSweepTaskTest, ALateCancelledResultIsNotTakenAsTheNextGoals)
{
  // More points than one goal carries: the preempted zone has a chunk left to return to.
  RunToPathLeg(Zone(task_center::kNavBatchSize + 3, task_center::CLEAN_TYPE_OFF));
  // The cancel is accepted, its canceled result comes only when the test says, and the answer
  // to the next goal waits for the release.
  PlannerServer::Script script;
  script.outcome = PlannerServer::Outcome::kHold;
  script.cancel_delay = std::chrono::hours(1);
  script.withhold_goal_response = true;
  planner_->SetScript(script);
  ASSERT_NO_FATAL_FAILURE(Preempt());
  // The water is collected and the actuators switched off while the leg's goal winds down: the
  // robot stays held and the sweep has not yielded.
  ASSERT_TRUE(velkaron_test::WaitUntil([&] {
      clock_->Advance(std::chrono::seconds(1));
      return bottom_->RequestCount() >= 3 && AllOff(bottom_->Requests().back());
    }));
  EXPECT_EQ(0.0, robot_->effective_speed.load());
  const auto held = statuses_->Get();
  EXPECT_EQ(0, std::count(held.begin(), held.end(), TaskStatus::TASK_ROBED));
  // The path leg's canceled result comes late: the sweep keeps it for its way back and yields.
  Planner::Result cancelled;
  cancelled.resume_points.resize(1);
  cancelled.resume_points[0].pose.orientation.w = 1.0;
  planner_->ReportCanceledAll(cancelled);
  ASSERT_NO_FATAL_FAILURE(WaitYielded());
  velkaron_test::LogCapture log;
  urgent_->SetTaskStatus(TaskStatus::TASK_OVER);
  ASSERT_TRUE(planner_->WaitForGoals(3));
  planner_->ReleaseResponses();
  ASSERT_TRUE(velkaron_test::WaitUntil([&] {return planner_->Handles().size() >= 3;}));
  ASSERT_TRUE(WaitLastStatus(TaskStatus::TASK_RUNNING));
  {
    std::lock_guard<task_center::TaskCenterMutex> lock(center_->mutex_);
    // Steps of the sweep while the return goal runs: the canceled result is not its end.
    for (int i = 0; i < 2; ++i) {
      ASSERT_TRUE(task_->DoTask());
      EXPECT_EQ(TaskStatus::TASK_RUNNING, task_->OwnStatus());
    }
  }
  EXPECT_EQ(0u, log.Count("ErrorCode: 100500082"));
  // The return goal's own end moves the sweep on.
  SucceedGoal(3);
  EXPECT_TRUE(planner_->WaitForGoals(4));
}

// The preempted leg's canceled result comes late, while the sweep still holds the robot for it
// (it yields only once the leg's goal has ended): neither the leg's rest nor the next chunk is
// lost.
TEST_F(WasteSweepTaskTest, ALateCancelledResultLosesNeitherTheLegNorTheNextChunk)
{
  RunToPathLeg(Zone(task_center::kNavBatchSize + 3, task_center::CLEAN_TYPE_OFF));
  PlannerServer::Script script;
  script.outcome = PlannerServer::Outcome::kHold;
  script.cancel_delay = std::chrono::hours(1);
  planner_->SetScript(script);
  ASSERT_NO_FATAL_FAILURE(Preempt());
  Planner::Result cancelled;
  cancelled.resume_points.resize(1);
  cancelled.resume_points[0].header.frame_id = "map";
  cancelled.resume_points[0].pose.position.x = 1500.0;
  cancelled.resume_points[0].pose.orientation.w = 1.0;
  planner_->ReportCanceledAll(cancelled);
  ASSERT_NO_FATAL_FAILURE(WaitYielded());
  urgent_->SetTaskStatus(TaskStatus::TASK_OVER);
  ASSERT_TRUE(planner_->WaitForGoals(3));
  ASSERT_TRUE(velkaron_test::WaitUntil([&] {return planner_->Handles().size() >= 3;}));
  // Every goal from the return on is driven to its end.
  ASSERT_NO_FATAL_FAILURE(DriveEveryGoalFrom(3));
  const auto goals = planner_->Goals();
  bool resumed = false;
  bool next_chunk = false;
  for (size_t i = 2; i < goals.size(); ++i) {
    for (const auto & pose : goals[i].points) {
      resumed = resumed || pose.pose.position.x == 1500.0;
      next_chunk = next_chunk || (goals[i].points.size() > 1 &&
        pose.pose.position.x == static_cast<double>(task_center::kNavBatchSize + 2));
    }
  }
  EXPECT_TRUE(resumed) << goals.size() << " goals; the leg's rest (from 1500) never sent";
  EXPECT_TRUE(next_chunk) << goals.size() << " goals; the next chunk (to " <<
    task_center::kNavBatchSize + 2 << ") never swept";
}

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInfinity = std::numeric_limits<double>::infinity();
// The paused sweep finds everything off after a refused switch-off.
constexpr const char kPausedAndOff[] = "Paused sweep task, everything off after a refused switch-off";

// The self clean a pause left on runs its time out while the sweep stays paused, and the
// controller refuses every switch-off a moment after it comes. The pause stands, the robot still:
// the switch-off goes again one close at a time on the back-off of every refused close-down,
// which doubles once per refused close (no back-off of eight seconds by the fourth close), each
// close taking the self clean's own switch-off with it and nothing beside it. Once the controller
// takes it the paused sweep sees everything off, and a resume switches the cleaning back on, the
// self clean no more.
TEST_F(WasteSweepTaskTest, ASelfCleanRefusedOnItsTimeWhilePausedGoesAgainOnTheBackOff)
{
  ASSERT_NO_FATAL_FAILURE(PauseDuringTheSelfCleanUntilClosed());
  const size_t closed = bottom_->RequestCount();
  const size_t statuses_at_close = statuses_->Get().size();
  velkaron_test::LogCapture log;
  Bottom::Response refused;
  refused.result = 1;
  bottom_->AnswerAfter(std::chrono::milliseconds(50), refused);
  const auto self_clean_off = [](const Bottom::Request & r) {return SelfCleanSwitch(r, false);};
  const auto sent_since = [&](auto which) {
      const auto requests = bottom_->Requests();
      return static_cast<size_t>(std::count_if(requests.begin() + closed, requests.end(), which));
    };
  const int lasts = task_center::ParamsOrDefaults()->sweep_task_self_clean_in_work_timeout;
  for (int s = 0; s <= lasts && sent_since(self_clean_off) == 0; ++s) {
    clock_->Advance(std::chrono::seconds(1));
  }
  size_t closes = 0;
  size_t long_backoffs = 0;
  ASSERT_TRUE(velkaron_test::WaitUntil([&] {
      closes = sent_since(AllOff);
      if (closes >= 4) {
        long_backoffs = log.Count("next close in 8000 ms") + log.Count("next close in 16000 ms");
        return true;
      }
      clock_->Advance(std::chrono::seconds(1));
      return deleted_->load();
    }, std::chrono::seconds(30))) << "the refused switch-off was not sent again";
  ASSERT_GE(closes, 4u) << "the sweep ended with its switch-off refused";
  EXPECT_EQ(0u, long_backoffs) << "the back-off doubled more than once per refused close";
  // The first switch-off, then one with each close.
  EXPECT_LE(sent_since(self_clean_off), closes + 1) << "a switch-off went beside a close";
  EXPECT_EQ(bottom_->RequestCount() - closed, sent_since(self_clean_off) + closes) <<
    "a call after the self clean's time is no switch-off";
  EXPECT_EQ(statuses_at_close, statuses_->Get().size()) << "the sweep left its pause";
  EXPECT_DOUBLE_EQ(0.0, robot_->effective_speed.load());

  bottom_->Answer(Bottom::Response());
  ASSERT_TRUE(velkaron_test::WaitUntil([&] {
      clock_->Advance(std::chrono::seconds(1));
      return log.Count(kPausedAndOff) > 0;
    }, std::chrono::seconds(30))) << "the paused sweep does not see everything off";
  EXPECT_EQ(statuses_at_close, statuses_->Get().size()) << "the sweep left its pause";
  const size_t off = bottom_->RequestCount();
  {
    std::lock_guard<task_center::TaskCenterMutex> lock(center_->mutex_);
    ASSERT_TRUE(center_->RecoverTaskUnlock());
  }
  ASSERT_TRUE(WaitLastStatus(TaskStatus::TASK_RUNNING));
  const auto requests = bottom_->Requests();
  EXPECT_TRUE(std::any_of(requests.begin() + off, requests.end(),
    [](const Bottom::Request & r) {return r.main_swp.cmd == 1;})) << "the cleaning stays off";
  EXPECT_FALSE(std::any_of(requests.begin() + off, requests.end(),
    [](const Bottom::Request & r) {return SelfCleanSwitch(r, true);})) <<
    "the resume switched the self clean on again";
}

// A cancelled path leg's resumption data that no goal may carry.
struct UnusableResumption
{
  const char * name;
  double x;
  double y;
  bool as_polygon;
};

void PrintTo(const UnusableResumption & c, std::ostream * os) {*os << c.name;}

class WasteSweepResumptionRefused : public WasteSweepTaskTest,
  public ::testing::WithParamInterface<UnusableResumption> {};

// The preempted sweep takes none of the planner's unusable resumption data: no goal carries it.
TEST_P(WasteSweepResumptionRefused, NoGoalCarriesIt)
{
  const UnusableResumption & c = GetParam();
  PlannerServer::Script script;
  script.outcome = PlannerServer::Outcome::kHold;
  geometry_msgs::msg::PoseStamped resume;
  resume.header.frame_id = "map";
  resume.pose.orientation.w = 1.0;
  if (c.as_polygon) {
    script.cancel_result.resume_points.push_back(resume);
    geometry_msgs::msg::Polygon polygon;
    for (const auto & [x, y] : {std::pair<double, double>{1.0, 1.0}, {c.x, c.y}, {3.0, 3.0}}) {
      geometry_msgs::msg::Point32 corner;
      corner.x = static_cast<float>(x);
      corner.y = static_cast<float>(y);
      polygon.points.push_back(corner);
    }
    script.cancel_result.resume_polygons.push_back(polygon);
  } else {
    resume.pose.position.x = c.x;
    resume.pose.position.y = c.y;
    script.cancel_result.resume_points.push_back(resume);
  }
  planner_->SetScript(script);
  RunToPathLeg(Zone(3, task_center::CLEAN_TYPE_OFF));
  ASSERT_NO_FATAL_FAILURE(PreemptUntilYielded());
  urgent_->SetTaskStatus(TaskStatus::TASK_OVER);
  ASSERT_TRUE(velkaron_test::WaitUntil([&] {
      return planner_->Goals().size() >= 3 || deleted_->load();
    }));
  const auto goals = planner_->Goals();
  for (size_t i = 0; i < goals.size(); ++i) {
    EXPECT_TRUE(velkaron_test::GoalIsUsable(goals[i])) << "goal " << i;
  }
  // Nothing usable to resume from: the cancelled leg is swept again from its start, not dropped.
  ASSERT_GE(goals.size(), 3u) << "the zone ended instead of sweeping its cancelled leg again";
  EXPECT_FALSE(deleted_->load());
}

INSTANTIATE_TEST_SUITE_P(
  Table, WasteSweepResumptionRefused,
  ::testing::Values(
    UnusableResumption{"PointNotANumber", kNaN, 1.0, false},
    UnusableResumption{"PointInfinite", 1.0, -kInfinity, false},
    UnusableResumption{"PointFarOutOfAnyMap", 1e12, 1.0, false},
    UnusableResumption{"PolygonNotANumber", kNaN, 1.0, true},
    UnusableResumption{"PolygonFarOutOfAnyMap", 1.0, 1e12, true}),
  [](const ::testing::TestParamInfo<UnusableResumption> & info) {return info.param.name;});

// A sweep over wastes has a path and no outline: each of its goals carries an outline of no
// corners. The planner's resumption that gives that outline back with where the leg stopped is
// the rest of the very leg: the return goes back to where it stopped, not to the leg's start.
TEST_F(WasteSweepTaskTest, APreemptedZoneWithoutOutlineResumesWhereItStopped)
{
  PlannerServer::Script script;
  script.outcome = PlannerServer::Outcome::kHold;
  geometry_msgs::msg::PoseStamped resume;
  resume.header.frame_id = "map";
  resume.pose.position.x = 1.5;
  resume.pose.orientation.w = 1.0;
  script.cancel_result.resume_points.push_back(resume);
  script.cancel_result.resume_polygons.resize(1);
  planner_->SetScript(script);
  auto zone = Zone(3, task_center::CLEAN_TYPE_OFF);
  zone.clear_zone();
  RunToPathLeg(zone);
  const auto leg = planner_->Goals()[1];
  ASSERT_EQ(script.cancel_result.resume_polygons, leg.polygons) << "the leg's outline has corners";
  ASSERT_NO_FATAL_FAILURE(PreemptUntilYielded());
  urgent_->SetTaskStatus(TaskStatus::TASK_OVER);
  ASSERT_TRUE(planner_->WaitForGoals(3));
  const auto back = planner_->Goals()[2];
  ASSERT_EQ(1u, back.points.size());
  EXPECT_DOUBLE_EQ(1.5, back.points[0].pose.position.x) << "the leg is swept again from its start";
}

// A preempted polygon zone's resumption polygon without corners covers nothing: it is refused,
// and the cancelled leg is sent again whole instead of the zone ending as swept.
TEST_F(WasteSweepTaskTest, APreemptedPolygonZoneSendsNoResumptionPolygonWithoutCorners)
{
  PlannerServer::Script script = HoldingWithResumptionAt(1.5);
  script.cancel_result.resume_polygons.resize(1);
  planner_->SetScript(script);
  auto zone = Zone(3, task_center::CLEAN_TYPE_OFF);
  zone.set_dynamic_nav(true);
  RunToPathLeg(zone);
  ASSERT_NO_FATAL_FAILURE(PreemptUntilYielded());
  urgent_->SetTaskStatus(TaskStatus::TASK_OVER);
  // Every goal from the return on is driven to its end.
  ASSERT_NO_FATAL_FAILURE(DriveEveryGoalFrom(3));
  const auto goals = planner_->Goals();
  ASSERT_GE(goals.size(), 3u) << "the zone ended instead of sweeping its cancelled leg again";
  for (size_t i = 0; i < goals.size(); ++i) {
    for (const auto & polygon : goals[i].polygons) {
      EXPECT_GE(polygon.points.size(), 3u) << "goal " << i << " carries a polygon without area";
    }
  }
  const Planner::Goal & cancelled = goals[1];
  EXPECT_TRUE(std::any_of(goals.begin() + 2, goals.end(), [&](const Planner::Goal & goal) {
      return goal.points == cancelled.points && goal.polygons == cancelled.polygons;
    })) << goals.size() << " goals; the cancelled leg was never sent again";
}


// A cruise's path leg, preempted: the return goal goes back to where the leg stopped (the
// planner's usable resumption) or, when that is refused, to the leg's own path; never to a pose
// nobody sent (the origin without a frame).
class WasteCruiseResumption : public WasteSweepTaskTest,
  public ::testing::WithParamInterface<std::pair<const char *, double>> {};

TEST_P(WasteCruiseResumption, TheReturnGoalGoesBackToThePath)
{
  task_type_ = task_center::TASK_TYPE_CRUISE;
  PlannerServer::Script script;
  script.outcome = PlannerServer::Outcome::kHold;
  geometry_msgs::msg::PoseStamped resume;
  resume.header.frame_id = "map";
  resume.pose.orientation.w = 1.0;
  resume.pose.position.x = GetParam().second;
  resume.pose.position.y = 0.0;
  script.cancel_result.resume_points = {resume};
  planner_->SetScript(script);
  RunToPathLeg(Zone(3, task_center::CLEAN_TYPE_OFF));
  const auto leg = planner_->Goals()[1];
  ASSERT_EQ(3u, leg.points.size());
  // A task of higher priority arrives: a cruise has no actuators on, it yields once the leg's
  // goal is cancelled.
  auto urgent = std::make_unique<velkaron_test::ControlTask>(2, "urgent");
  urgent->priority_ = task_center::TaskPriority::NAVIGATION;
  urgent_ = urgent.get();
  {
    std::lock_guard<task_center::TaskCenterMutex> lock(center_->mutex_);
    ASSERT_TRUE(center_->AddTaskUnlock(urgent.release()));
  }
  ASSERT_TRUE(planner_->WaitForCancelRequests(1));
  ASSERT_TRUE(velkaron_test::WaitUntil([&] {
      clock_->Advance(std::chrono::seconds(1));
      std::lock_guard<task_center::TaskCenterMutex> lock(center_->mutex_);
      return center_->current_task_ == urgent_;
    }, std::chrono::seconds(20)));
  urgent_->SetTaskStatus(TaskStatus::TASK_OVER);
  ASSERT_TRUE(velkaron_test::WaitUntil([&] {
      return planner_->Goals().size() >= 3 || deleted_->load();
    }));
  ASSERT_GE(planner_->Goals().size(), 3u) << "the cruise ended instead of going back";
  const auto back = planner_->Goals()[2];
  ASSERT_FALSE(back.points.empty());
  EXPECT_EQ("map", back.points[0].header.frame_id) << "the return goal goes to (" <<
    back.points[0].pose.position.x << ", " << back.points[0].pose.position.y <<
    ") in frame \"" << back.points[0].header.frame_id << "\"";
  if (std::isfinite(GetParam().second)) {
    EXPECT_EQ(GetParam().second, back.points[0].pose.position.x) << "usable resumption not taken";
  }
  // Back on the path, the rest of the cancelled leg is driven.
  SucceedGoal(3);
  ASSERT_TRUE(velkaron_test::WaitUntil([&] {
      return planner_->Goals().size() >= 4 || deleted_->load();
    }));
  ASSERT_GE(planner_->Goals().size(), 4u) << "the cruise ended after going back";
  EXPECT_FALSE(planner_->Goals()[3].points.empty()) << "the leg after going back carries no point";
}

// The start-point leg of a polygon zone is preempted: its goal carried the zone's outline while
// the chunk stayed waiting, so its canceled result's resumption data are already in that chunk.
// Back at the zone, the coverage goal carries the zone's outline once: the zone is covered
// once, not twice.
TEST_F(WasteSweepTaskTest, APreemptedStartLegCoversThePolygonZoneOnce)
{
  auto zone = Zone(3, task_center::CLEAN_TYPE_OFF);
  zone.set_dynamic_nav(true);
  PlannerServer::Script script;
  script.outcome = PlannerServer::Outcome::kHold;
  geometry_msgs::msg::PoseStamped resume;
  resume.header.frame_id = "map";
  resume.pose.orientation.w = 1.0;
  script.cancel_result.resume_points = {resume};
  geometry_msgs::msg::Polygon outline;
  for (const auto & corner : zone.zone()) {
    geometry_msgs::msg::Point32 point;
    point.x = static_cast<float>(corner.x());
    point.y = static_cast<float>(corner.y());
    outline.points.push_back(point);
  }
  script.cancel_result.resume_polygons = {outline};
  planner_->SetScript(script);
  task_ = Start(zone);
  ASSERT_TRUE(planner_->WaitForGoals(1));
  ASSERT_TRUE(velkaron_test::WaitUntil([&] {return planner_->Handles().size() >= 1;}));
  ASSERT_TRUE(WaitLastStatus(TaskStatus::TASK_RUNNING));
  const auto start = planner_->Goals()[0];
  ASSERT_EQ(200, start.mode);
  ASSERT_EQ(1u, start.polygons.size());
  auto urgent = std::make_unique<velkaron_test::ControlTask>(2, "urgent");
  urgent->priority_ = task_center::TaskPriority::NAVIGATION;
  urgent_ = urgent.get();
  {
    std::lock_guard<task_center::TaskCenterMutex> lock(center_->mutex_);
    ASSERT_TRUE(center_->AddTaskUnlock(urgent.release()));
  }
  ASSERT_TRUE(planner_->WaitForCancelRequests(1));
  ASSERT_TRUE(velkaron_test::WaitUntil([&] {
      clock_->Advance(std::chrono::seconds(1));
      std::lock_guard<task_center::TaskCenterMutex> lock(center_->mutex_);
      return center_->current_task_ == urgent_;
    }, std::chrono::seconds(20)));
  urgent_->SetTaskStatus(TaskStatus::TASK_OVER);
  // Back at the zone (through its start, or at once): the first coverage goal.
  std::optional<Planner::Goal> coverage;
  for (size_t n = 2; n < 6 && !coverage; ++n) {
    ASSERT_TRUE(velkaron_test::WaitUntil([&] {
        return planner_->Goals().size() >= n || deleted_->load();
      }));
    ASSERT_GE(planner_->Goals().size(), n) << "the zone ended without its coverage";
    const Planner::Goal goal = planner_->Goals()[n - 1];
    if (goal.mode == 201) {
      coverage = goal;
    } else {
      ASSERT_NO_FATAL_FAILURE(SucceedGoal(n));
    }
  }
  ASSERT_TRUE(coverage.has_value());
  EXPECT_EQ(1u, coverage->polygons.size()) << "the coverage goal carries the zone's outline " <<
    coverage->polygons.size() << " times";
}

INSTANTIATE_TEST_SUITE_P(
  Table, WasteCruiseResumption,
  ::testing::Values(std::make_pair("Usable", 1.5), std::make_pair("NotANumber", kNaN)),
  [](const auto & info) {return std::string(info.param.first);});

// The user cancels while the zone's self clean runs and the controller refuses its
// switch-off: as for a refused close, the cancel stands and the sweep ends cancelled, never in
// error.
TEST_F(WasteSweepTaskTest, ACancelStandsWhenTheSelfCleanSwitchOffIsRefused)
{
  ASSERT_NO_FATAL_FAILURE(RunToSelfCleaningLeg());
  Bottom::Response refused;
  refused.result = 1;
  bottom_->Answer(refused);
  EXPECT_EQ(0, Call(7, 503).code);
  ASSERT_TRUE(velkaron_test::WaitUntil([&] {
      clock_->Advance(std::chrono::seconds(1));
      return deleted_->load();
    }, std::chrono::seconds(20)));
  EXPECT_TRUE(WaitEvent(10011));
  const auto statuses = statuses_->Get();
  EXPECT_EQ(TaskStatus::TASK_CANCEL, statuses.back());
  EXPECT_EQ(0, std::count(statuses.begin(), statuses.end(), TaskStatus::TASK_ERROR));
}

// Where the sweep stands when the user's cancel comes: an actuator work under way, its answer
// held by the controller (or never given).
struct CancelInWait
{
  const char * name;
  bool water_uptake_at_start;
  bool self_clean;
  // The mop is used: a pause collects the water first.
  bool pause_first;
  // The controller never answers; the calls give up after a short while.
  bool silent;
  // Goals the sweep has sent when the cancel comes.
  size_t goals;
};

void PrintTo(const CancelInWait & c, std::ostream * os) {*os << c.name;}

class CancelDuringActuatorWait : public WasteSweepTaskTest,
  public ::testing::WithParamInterface<CancelInWait> {};

// The cancel is taken in the middle of the wait: the sweep switches everything off, sends no
// goal again and ends cancelled once the controller has answered (or given up on).
TEST_P(CancelDuringActuatorWait, EndsCancelledWithEverythingOff)
{
  const CancelInWait & c = GetParam();
  if (c.silent) {
    call_ = task_center::ActuatorWorker::BottomOperateCall(300);
  }
  auto zone = Zone(3, c.pause_first ? task_center::CLEAN_TYPE_STANDARD :
      task_center::CLEAN_TYPE_OFF);
  zone.set_self_clean_in_clean_start(c.self_clean);
  Bottom::Response ok;
  size_t before = 0;
  if (c.pause_first) {
    RunToPathLeg(zone);
    before = bottom_->RequestCount();
    c.silent ? bottom_->NeverAnswer() : bottom_->HoldAnswers(ok);
    std::lock_guard<task_center::TaskCenterMutex> lock(center_->mutex_);
    ASSERT_TRUE(center_->PauseTaskUnlock());
  } else {
    c.silent ? bottom_->NeverAnswer() : bottom_->HoldAnswers(ok);
    task_ = Start(zone, c.water_uptake_at_start);
    if (c.goals > 0) {
      SucceedGoal(1);
    }
  }
  ASSERT_TRUE(bottom_->WaitForRequests(before + 1));
  ASSERT_TRUE(WaitLastStatus(TaskStatus::TASK_CANCELING));
  EXPECT_EQ(0, Call(7, 503).code);
  if (!c.silent) {
    bottom_->Release();
  }
  ASSERT_TRUE(velkaron_test::WaitUntil([&] {
      clock_->Advance(std::chrono::seconds(1));
      return deleted_->load();
    }, std::chrono::seconds(20))) << "the cancelled sweep stays, last status " <<
    static_cast<int>(statuses_->Get().back());
  const auto statuses = statuses_->Get();
  EXPECT_EQ(TaskStatus::TASK_CANCEL, statuses.back());
  EXPECT_EQ(0, std::count(statuses.begin(), statuses.end(), TaskStatus::TASK_ERROR));
  EXPECT_TRUE(WaitEvent(10011));
  EXPECT_TRUE(velkaron_test::WaitUntil([&] {
      const auto requests = bottom_->Requests();
      return std::any_of(requests.begin() + before + 1, requests.end(), AllOff);
    })) << "nothing was switched off";
  EXPECT_EQ(c.goals, planner_->Goals().size()) << "the cancelled sweep drove again";
  std::lock_guard<task_center::TaskCenterMutex> lock(center_->mutex_);
  EXPECT_EQ(nullptr, center_->current_task_);
}

INSTANTIATE_TEST_SUITE_P(
  Table, CancelDuringActuatorWait,
  ::testing::Values(
    CancelInWait{"SwitchOn", false, false, false, false, 1},
    CancelInWait{"SwitchOnSilent", false, false, false, true, 1},
    CancelInWait{"WaterUptakeAtStart", true, false, false, false, 0},
    CancelInWait{"WaterUptakeAtStartSilent", true, false, false, true, 0},
    CancelInWait{"SelfClean", false, true, false, false, 1},
    CancelInWait{"SelfCleanSilent", false, true, false, true, 1},
    CancelInWait{"PauseWaterUptake", false, false, true, false, 2},
    CancelInWait{"PauseWaterUptakeSilent", false, false, true, true, 2}),
  [](const ::testing::TestParamInfo<CancelInWait> & info) {return info.param.name;});

// The path leg's result has come but waits for the next step when the user cancels: the cancel
// takes it in, and the sweep, its actuators still on, is cancelled once they are off. It is
// never reported ended before that and then brought back to winding down.
TEST_F(WasteSweepTaskTest, ACancelAfterAnUnappliedResultNeverEndsTheSweepTwice)
{
  RunToPathLeg(Zone(3, task_center::CLEAN_TYPE_OFF));
  {
    std::lock_guard<task_center::TaskCenterMutex> lock(center_->mutex_);
    planner_->SucceedAll(Planner::Result());
    // The result is with the task, not yet applied: the scheduler waits for the mutex.
    ASSERT_TRUE(velkaron_test::WaitUntil([&] {return !task_->IsRunning();}));
    ASSERT_TRUE(task_->DoCancel());
  }
  ASSERT_TRUE(velkaron_test::WaitUntil([&] {
      clock_->Advance(std::chrono::seconds(1));
      return deleted_->load();
    }, std::chrono::seconds(20)));
  const auto statuses = statuses_->Get();
  EXPECT_EQ(TaskStatus::TASK_CANCEL, statuses.back());
  EXPECT_EQ(1, std::count(statuses.begin(), statuses.end(), TaskStatus::TASK_CANCEL))
    << "the sweep was cancelled, then wound down again";
  EXPECT_TRUE(AllOff(bottom_->Requests().back()));
}

// The operator recovers the paused sweep and the user cancels it at once, while the water it
// collects is still being taken in: the recovery never brings the cancelled sweep back.
TEST_F(WasteSweepTaskTest, ARecoveryOvertakenByACancelNeverBringsTheSweepBack)
{
  RunToPathLeg(Zone(3, task_center::CLEAN_TYPE_STANDARD));
  {
    std::lock_guard<task_center::TaskCenterMutex> lock(center_->mutex_);
    ASSERT_TRUE(center_->PauseTaskUnlock());
  }
  ASSERT_TRUE(WaitLastStatus(TaskStatus::TASK_PAUSE));
  const size_t goals = planner_->Goals().size();
  {
    std::lock_guard<task_center::TaskCenterMutex> lock(center_->mutex_);
    ASSERT_TRUE(center_->RecoverTaskUnlock());
    ASSERT_TRUE(task_->DoCancel());
  }
  ASSERT_TRUE(velkaron_test::WaitUntil([&] {
      clock_->Advance(std::chrono::seconds(1));
      return deleted_->load();
    }, std::chrono::seconds(20))) << "the cancelled sweep stays, last status " <<
    static_cast<int>(statuses_->Get().back());
  const auto statuses = statuses_->Get();
  EXPECT_EQ(TaskStatus::TASK_CANCEL, statuses.back());
  EXPECT_EQ(1, std::count(statuses.begin(), statuses.end(), TaskStatus::TASK_CANCEL));
  EXPECT_EQ(goals, planner_->Goals().size()) << "the cancelled sweep drove again";
  EXPECT_TRUE(AllOff(bottom_->Requests().back()));
}

// The pause water uptake's time has run out and its close is still unanswered when the operator
// recovers: once the close is done, the sweep goes back to its path with the cleaning on again.
TEST_F(WasteSweepTaskTest, ARecoveryDuringTheTimedOutWaterUptakesCloseSwitchesTheCleaningBackOn)
{
  RunToPathLeg(Zone(3, task_center::CLEAN_TYPE_STANDARD));
  {
    std::lock_guard<task_center::TaskCenterMutex> lock(center_->mutex_);
    ASSERT_TRUE(center_->PauseTaskUnlock());
  }
  ASSERT_TRUE(WaitLastStatus(TaskStatus::TASK_PAUSE));
  Bottom::Response ok;
  bottom_->HoldAnswers(ok);
  const size_t paused = bottom_->RequestCount();
  ASSERT_TRUE(velkaron_test::WaitUntil([&] {
      clock_->Advance(std::chrono::seconds(1));
      return bottom_->RequestCount() > paused;
    }, std::chrono::seconds(20)));
  ASSERT_TRUE(AllOff(bottom_->Requests().back()));  // the water uptake's close, held
  {
    std::lock_guard<task_center::TaskCenterMutex> lock(center_->mutex_);
    ASSERT_TRUE(center_->RecoverTaskUnlock());
  }
  bottom_->Release();
  ASSERT_TRUE(WaitLastStatus(TaskStatus::TASK_RUNNING));
  const auto requests = bottom_->Requests();
  EXPECT_TRUE(std::any_of(requests.begin() + paused + 1, requests.end(),
    [](const Bottom::Request & r) {
      return r.operate_type == Bottom::Request::OPERATE_PROCTER && r.side_swp.cmd == 1;
    })) << "the recovered sweep drives its path with the cleaning off";
}

// The planner aborts the path leg, and the operator pauses before the sweep's next step took
// that result in: the abort ends the sweep in error, and the pause neither brings it back nor
// switches anything on for it.
TEST_F(WasteSweepTaskTest, APauseRightAfterAnAbortedLegLeavesTheSweepFailed)
{
  RunToPathLeg(Zone(3, task_center::CLEAN_TYPE_STANDARD));
  ASSERT_TRUE(velkaron_test::WaitUntil([&] {return task_->GetGoalHandle() != nullptr;}));
  StopPacing();
  planner_->AbortAll(Planner::Result());
  ASSERT_TRUE(velkaron_test::WaitUntil([&] {return task_->GetGoalHandle() == nullptr;}));
  const size_t before = bottom_->RequestCount();
  {
    std::lock_guard<task_center::TaskCenterMutex> lock(center_->mutex_);
    center_->PauseTaskUnlock();
  }
  PaceScheduler();
  // Either the sweep is gone, or it is paused.
  ASSERT_TRUE(velkaron_test::WaitUntil([&] {
      clock_->Advance(std::chrono::seconds(1));
      const auto all = statuses_->Get();
      return deleted_->load() || all.back() == TaskStatus::TASK_PAUSE;
    }, std::chrono::seconds(20)));
  const auto statuses = statuses_->Get();
  EXPECT_TRUE(deleted_->load()) << "the failed sweep stays, last status " <<
    static_cast<int>(statuses.back());
  EXPECT_EQ(std::count(statuses.begin(), statuses.end(), TaskStatus::TASK_ERROR), 1);
  EXPECT_EQ(std::count(statuses.begin(), statuses.end(), TaskStatus::TASK_PAUSE), 0);
  const auto requests = bottom_->Requests();
  for (size_t i = before; i < requests.size(); ++i) {
    EXPECT_EQ(0, requests[i].squeegee_fan.cmd) << "request " << i - before <<
      " after the abort switches the water uptake on";
  }
}

// How many switch-offs of the paused sweep's water uptake the controller refuses before it
// confirms one.
struct RefusedPauseClose
{
  const char * name;
  int refusals;
};

void PrintTo(const RefusedPauseClose & c, std::ostream * os) {*os << c.name;}

class RefusedPauseWaterUptakeClose : public WasteSweepTaskTest,
  public ::testing::WithParamInterface<RefusedPauseClose> {};

// The paused sweep collects the water until its time is up, and the controller refuses the
// switch-off: the robot stays held, the switch-off is sent again until it is confirmed, each
// refusal is reported, and the sweep is paused with everything off; a recovery then sweeps on.
TEST_P(RefusedPauseWaterUptakeClose, IsSentAgainUntilConfirmedAndTheSweepStaysPaused)
{
  const RefusedPauseClose & c = GetParam();
  RunToPathLeg(Zone(3, task_center::CLEAN_TYPE_STANDARD));
  {
    std::lock_guard<task_center::TaskCenterMutex> lock(center_->mutex_);
    ASSERT_TRUE(center_->PauseTaskUnlock());
  }
  ASSERT_TRUE(WaitLastStatus(TaskStatus::TASK_PAUSE));
  const size_t paused = bottom_->RequestCount();
  const size_t statuses_at_pause = statuses_->Get().size();
  velkaron_test::LogCapture log;
  auto seen = std::make_shared<std::atomic<int>>(0);
  const int refusals = c.refusals;
  bottom_->AnswerWith([seen, refusals](const Bottom::Request &) {
      Bottom::Response response;
      response.result = seen->fetch_add(1) < refusals ? 1 : Bottom::Response::RESULT_OK;
      return response;
    });
  const size_t closes = static_cast<size_t>(refusals) + 1;
  const bool confirmed = velkaron_test::WaitUntil([&] {
      clock_->Advance(std::chrono::seconds(1));
      return bottom_->RequestCount() >= paused + closes;
    }, std::chrono::seconds(20));
  ASSERT_TRUE(confirmed) << "the refused switch-off of the paused water uptake was not sent "
    "again; " << bottom_->RequestCount() - paused << " sent, last status " <<
    static_cast<int>(statuses_->Get().back());
  ASSERT_TRUE(log.WaitForLineContaining(kPausedAndOff)) << "the paused sweep does not see "
    "everything off";
  EXPECT_EQ(statuses_at_pause, statuses_->Get().size()) << "the sweep left its pause";
  EXPECT_EQ(TaskStatus::TASK_PAUSE, task_->GetTaskStatus());
  const auto requests = bottom_->Requests();
  ASSERT_EQ(paused + closes, requests.size()) << "the confirmed switch-off was sent again";
  for (size_t i = paused; i < requests.size(); ++i) {
    EXPECT_TRUE(AllOff(requests[i])) << "request " << i - paused << " after the pause";
  }
  EXPECT_FALSE(deleted_->load());
  EXPECT_EQ(0, errornum_->load());
  EXPECT_DOUBLE_EQ(robot_->effective_speed.load(), 0.0);
  EXPECT_GE(log.Count("ErrorCode: 100500004, a switch-off was refused"),
    static_cast<size_t>(refusals));

  {
    std::lock_guard<task_center::TaskCenterMutex> lock(center_->mutex_);
    ASSERT_TRUE(center_->RecoverTaskUnlock());
  }
  ASSERT_TRUE(WaitLastStatus(TaskStatus::TASK_RUNNING));
  const auto after = bottom_->Requests();
  ASSERT_GT(after.size(), requests.size());
  EXPECT_EQ(after[requests.size()].roll_mop.cmd, 1);  // the actuators are back on
  EXPECT_DOUBLE_EQ(robot_->effective_speed.load(), 1.0);
}

INSTANTIATE_TEST_SUITE_P(
  Table, RefusedPauseWaterUptakeClose,
  ::testing::Values(RefusedPauseClose{"RefusedOnce", 1}, RefusedPauseClose{"RefusedThrice", 3}),
  [](const ::testing::TestParamInfo<RefusedPauseClose> & info) {return info.param.name;});

// The paused sweep's water uptake times out and the controller refuses its switch-off; `accept`
// makes it confirm every request from then on. Returns once the sweep holds the robot to send
// the switch-off again.
class PausedCloseRefused : public WasteSweepTaskTest
{
protected:
  void PauseUntilTheCloseIsRefused()
  {
    RunToPathLeg(Zone(3, task_center::CLEAN_TYPE_STANDARD));
    {
      std::lock_guard<task_center::TaskCenterMutex> lock(center_->mutex_);
      ASSERT_TRUE(center_->PauseTaskUnlock());
    }
    ASSERT_TRUE(WaitLastStatus(TaskStatus::TASK_PAUSE));
    paused_requests_ = bottom_->RequestCount();
    auto accept = accept_;
    bottom_->AnswerWith([accept](const Bottom::Request &) {
        Bottom::Response response;
        response.result = accept->load() ? Bottom::Response::RESULT_OK : 1;
        return response;
      });
  }

  std::shared_ptr<std::atomic<bool>> accept_ = std::make_shared<std::atomic<bool>>(false);
  size_t paused_requests_ = 0;
};

// While the refused switch-off goes again, the planner reports the path leg done. Once
// everything is off the sweep is paused as before: the leg's end waits for the resume, as it
// does when it comes while paused, and nothing drives on or ends the sweep under the
// operator's pause.
TEST_F(PausedCloseRefused, ALegEndedMeanwhileWaitsForTheResume)
{
  ASSERT_NO_FATAL_FAILURE(PauseUntilTheCloseIsRefused());
  velkaron_test::LogCapture log;
  ASSERT_TRUE(velkaron_test::WaitUntil([&] {
      clock_->Advance(std::chrono::seconds(1));
      return bottom_->RequestCount() >= paused_requests_ + 2;
    }, std::chrono::seconds(20))) << "the refused switch-off was not sent again";
  ASSERT_EQ(TaskStatus::TASK_PAUSE, statuses_->Get().back());
  const size_t retrying = statuses_->Get().size();
  planner_->SucceedAll(Planner::Result());
  accept_->store(true);
  ASSERT_TRUE(velkaron_test::WaitUntil([&] {
      clock_->Advance(std::chrono::seconds(1));
      return log.Count(kPausedAndOff) > 0;
    }, std::chrono::seconds(20))) << "the paused sweep does not see everything off";
  {
    // The scheduler's cycle that saw everything off has ended.
    std::lock_guard<task_center::TaskCenterMutex> lock(center_->mutex_);
    const auto all = statuses_->Get();
    std::string after;
    for (size_t i = retrying; i < all.size(); ++i) {
      after += std::to_string(static_cast<int>(all[i])) + " ";
    }
    EXPECT_EQ(retrying, all.size()) << "statuses after the retry: " << after;
    ASSERT_FALSE(deleted_->load()) << "the paused sweep ended under the operator's pause";
    EXPECT_EQ(TaskStatus::TASK_PAUSE, task_->GetTaskStatus());
    EXPECT_EQ(2u, planner_->Goals().size());
  }
}

// An operator's resume comes after the controller refused the switch-off of the timed-out water
// uptake and before the scheduler took the refusal up. The controller confirms the resume's own
// switch-off: the sweep resumes instead of failing on the refusal the retry was there for.
TEST_F(PausedCloseRefused, AResumeBeforeTheRefusalIsTakenUpSweepsOn)
{
  ASSERT_NO_FATAL_FAILURE(PauseUntilTheCloseIsRefused());
  velkaron_test::LogCapture log;
  {
    std::lock_guard<task_center::TaskCenterMutex> lock(center_->mutex_);
    ASSERT_TRUE(velkaron_test::WaitUntil([&] {
        clock_->Advance(std::chrono::seconds(1));
        return log.Count("ErrorCode: 100500004, Close procter failed") > 0;
      }, std::chrono::seconds(20))) << "the water uptake's switch-off was not refused";
    ASSERT_EQ(TaskStatus::TASK_PAUSE, task_->GetTaskStatus());
    accept_->store(true);
    ASSERT_TRUE(center_->RecoverTaskUnlock());
  }
  ASSERT_TRUE(velkaron_test::WaitUntil([&] {
      clock_->Advance(std::chrono::seconds(1));
      const auto all = statuses_->Get();
      return deleted_->load() || all.back() == TaskStatus::TASK_RUNNING ||
      all.back() == TaskStatus::TASK_ERROR;
    }, std::chrono::seconds(20)));
  const auto all = statuses_->Get();
  EXPECT_EQ(0, std::count(all.begin(), all.end(), TaskStatus::TASK_ERROR)) <<
    "the resumed sweep failed on the refused switch-off, error " << errornum_->load();
  EXPECT_FALSE(deleted_->load());
}

// The operator resumes while the switch-off of the timed-out water uptake is still unanswered;
// the controller refuses it then and confirms the resume's own switch-off: the sweep resumes
// instead of failing on the refusal the resume took over from.
TEST_F(PausedCloseRefused, AResumeWhileTheSwitchOffIsUnansweredSweepsOn)
{
  RunToPathLeg(Zone(3, task_center::CLEAN_TYPE_STANDARD));
  {
    std::lock_guard<task_center::TaskCenterMutex> lock(center_->mutex_);
    ASSERT_TRUE(center_->PauseTaskUnlock());
  }
  ASSERT_TRUE(WaitLastStatus(TaskStatus::TASK_PAUSE));
  Bottom::Response refused;
  refused.result = 1;
  bottom_->HoldAnswers(refused);
  ASSERT_TRUE(velkaron_test::WaitUntil([&] {
      clock_->Advance(std::chrono::seconds(1));
      return bottom_->HeldCount() == 1;
    }, std::chrono::seconds(20))) << "the water uptake's switch-off was not sent";
  {
    std::lock_guard<task_center::TaskCenterMutex> lock(center_->mutex_);
    ASSERT_EQ(TaskStatus::TASK_PAUSE, task_->GetTaskStatus());
    ASSERT_TRUE(center_->RecoverTaskUnlock());
  }
  bottom_->Answer(Bottom::Response());
  bottom_->Release();
  ASSERT_TRUE(velkaron_test::WaitUntil([&] {
      clock_->Advance(std::chrono::seconds(1));
      const auto all = statuses_->Get();
      return deleted_->load() || all.back() == TaskStatus::TASK_RUNNING ||
      all.back() == TaskStatus::TASK_ERROR;
    }, std::chrono::seconds(20)));
  const auto all = statuses_->Get();
  EXPECT_EQ(0, std::count(all.begin(), all.end(), TaskStatus::TASK_ERROR)) <<
    "the resumed sweep failed on the refused switch-off, error " << errornum_->load();
  EXPECT_FALSE(deleted_->load());
}

// A zone swept without the mop: the operator's pause switches the brushes off, and the
// controller refuses that switch-off once. The robot stays held and the switch-off goes again;
// the sweep is paused once everything is off, as a refused switch-off of the paused water
// uptake leaves it.
TEST_F(PausedCloseRefused, ARefusedSwitchOffOfThePauseWithoutTheMopIsSentAgain)
{
  RunToPathLeg(Zone(3, task_center::CLEAN_TYPE_OFF));
  const size_t before = bottom_->RequestCount();
  auto seen = std::make_shared<std::atomic<int>>(0);
  bottom_->AnswerWith([seen](const Bottom::Request &) {
      Bottom::Response response;
      response.result = seen->fetch_add(1) < 1 ? 1 : Bottom::Response::RESULT_OK;
      return response;
    });
  {
    std::lock_guard<task_center::TaskCenterMutex> lock(center_->mutex_);
    ASSERT_TRUE(center_->PauseTaskUnlock());
  }
  ASSERT_TRUE(velkaron_test::WaitUntil([&] {
      clock_->Advance(std::chrono::seconds(1));
      return deleted_->load() || bottom_->RequestCount() >= before + 2;
    }, std::chrono::seconds(20)));
  EXPECT_FALSE(deleted_->load()) << "the paused sweep ended on the refused switch-off, error " <<
    errornum_->load();
  const auto all = statuses_->Get();
  EXPECT_EQ(0, std::count(all.begin(), all.end(), TaskStatus::TASK_ERROR));
}

// The operator's resume through "do_task" comes while the refused switch-off goes again: the
// sweep is paused as far as the operator can tell, so the resume is answered success and brings
// the sweep back once everything is off.
TEST_F(PausedCloseRefused, TheOperatorsResumeMeanwhileIsTakenAndResumesTheSweep)
{
  ASSERT_NO_FATAL_FAILURE(PauseUntilTheCloseIsRefused());
  ASSERT_TRUE(velkaron_test::WaitUntil([&] {
      clock_->Advance(std::chrono::seconds(1));
      return bottom_->RequestCount() >= paused_requests_ + 2;
    }, std::chrono::seconds(20))) << "the refused switch-off was not sent again";
  ASSERT_EQ(TaskStatus::TASK_PAUSE, statuses_->Get().back());
  EXPECT_EQ(0, Call(7, 505).code) << "the operator's resume of the paused sweep was refused";
  accept_->store(true);
  EXPECT_TRUE(velkaron_test::WaitUntil([&] {
      clock_->Advance(std::chrono::seconds(1));
      return statuses_->Get().back() == TaskStatus::TASK_RUNNING;
    }, std::chrono::seconds(10))) << "the sweep stays, last status " <<
    static_cast<int>(statuses_->Get().back());
}

// The user cancels while a close the paused sweep sends again is still unanswered: one close at
// a time, the cancel's close-down waits for that one's refusal and then goes on its back-off
// (eight seconds by then), never beside it.
TEST_F(PausedCloseRefused, ACancelWhileARetriedCloseIsUnansweredSendsNoCloseBesideIt)
{
  velkaron_test::LogCapture log;
  ASSERT_NO_FATAL_FAILURE(PauseUntilTheCloseIsRefused());
  ASSERT_TRUE(velkaron_test::WaitUntil([&] {
      clock_->Advance(std::chrono::seconds(1));
      return log.Count("next close in 4000 ms") > 0;
    }, std::chrono::seconds(20))) << "the refused switch-off was not sent again";
  // Every later close is held unanswered, the time it went out on the sweep's clock recorded.
  const auto ms = [](common_util::SteadyClock::TimePoint at) {
      return std::chrono::duration_cast<std::chrono::milliseconds>(at.time_since_epoch()).count();
    };
  auto sent_at = std::make_shared<velkaron_test::Watched<std::vector<int64_t>>>();
  bottom_->PlanWith([clock = clock_, sent_at, ms](const Bottom::Request & request) {
      if (AllOff(request)) {
        const int64_t now = ms(clock->Now());
        sent_at->Update([now](std::vector<int64_t> & all) {all.push_back(now);});
      }
      return velkaron_test::ScriptedService<Bottom>::Plan::kHold;
    });
  ASSERT_TRUE(velkaron_test::WaitUntil([&] {
      if (bottom_->HeldCount() >= 1) {
        return true;
      }
      clock_->Advance(std::chrono::seconds(1));
      return false;
    }, std::chrono::seconds(20))) << "the next close did not go";
  EXPECT_EQ(0, Call(7, 503).code);
  const size_t refusals = log.Count("a switch-off was refused again");
  const int64_t refused_at = ms(clock_->Now());
  bottom_->ReleaseHeld();
  ASSERT_TRUE(velkaron_test::WaitUntil([&] {
      return log.Count("a switch-off was refused again") > refusals;
    })) << "the held close's refusal was not taken up";
  ASSERT_TRUE(velkaron_test::WaitUntil([&] {
      if (sent_at->Get().size() >= 2) {
        return true;
      }
      clock_->Advance(std::chrono::seconds(1));
      return false;
    }, std::chrono::seconds(20))) << "no close went after the refusal";
  EXPECT_GE(sent_at->Get()[1] - refused_at, 8000) << "a close went " <<
    sent_at->Get()[1] - refused_at << " ms after the refusal of the one before, beside it";
  // Everything is confirmed off: the cancelled sweep ends.
  accept_->store(true);
  bottom_->PlanWith({});
  bottom_->Release();
  EXPECT_TRUE(velkaron_test::WaitUntil([&] {
      clock_->Advance(std::chrono::seconds(1));
      return deleted_->load();
    }, std::chrono::seconds(20)));
}

// A task of higher priority arrives while the paused sweep sends its refused switch-off again:
// the pause keeps the robot, so no preemption starts a close-down (nor the water collection of
// one) beside the retried close. Every call after the pause is a switch-off until everything is
// off; the urgent task takes the robot only once the sweep is cancelled.
TEST_F(PausedCloseRefused, AnUrgentTaskMeanwhileStartsNoCloseDownBesideTheRetriedClose)
{
  velkaron_test::LogCapture log;
  ASSERT_NO_FATAL_FAILURE(PauseUntilTheCloseIsRefused());
  ASSERT_TRUE(velkaron_test::WaitUntil([&] {
      clock_->Advance(std::chrono::seconds(1));
      return bottom_->RequestCount() >= paused_requests_ + 2;
    }, std::chrono::seconds(20))) << "the refused switch-off was not sent again";
  auto urgent = std::make_unique<velkaron_test::ControlTask>(2, "urgent");
  urgent->priority_ = task_center::TaskPriority::NAVIGATION;
  urgent_ = urgent.get();
  {
    std::lock_guard<task_center::TaskCenterMutex> lock(center_->mutex_);
    ASSERT_TRUE(center_->AddTaskUnlock(urgent.release()));
  }
  ASSERT_TRUE(velkaron_test::WaitUntil([&] {
      clock_->Advance(std::chrono::seconds(1));
      return bottom_->RequestCount() >= paused_requests_ + 3;
    }, std::chrono::seconds(20))) << "the refused switch-off was not sent again";
  accept_->store(true);
  ASSERT_TRUE(velkaron_test::WaitUntil([&] {
      clock_->Advance(std::chrono::seconds(1));
      return log.Count(kPausedAndOff) > 0;
    }, std::chrono::seconds(20))) << "the paused sweep does not see everything off";
  {
    std::lock_guard<task_center::TaskCenterMutex> lock(center_->mutex_);
    EXPECT_EQ(TaskStatus::TASK_PAUSE, task_->GetTaskStatus());
    EXPECT_NE(center_->current_task_, urgent_) << "the urgent task took the paused sweep's robot";
    const auto requests = bottom_->Requests();
    for (size_t i = paused_requests_; i < requests.size(); ++i) {
      EXPECT_TRUE(AllOff(requests[i]) || SelfCleanSwitch(requests[i], false)) <<
        "call " << i << " after the pause is no switch-off";
    }
  }
  EXPECT_EQ(0, Call(7, 503).code);
  EXPECT_TRUE(velkaron_test::WaitUntil([&] {
      std::lock_guard<task_center::TaskCenterMutex> lock(center_->mutex_);
      return center_->current_task_ == urgent_;
    })) << "the urgent task does not run once the paused sweep is cancelled";
  EXPECT_TRUE(WaitDeleted());
}

// How the operator ends the sweep while its refused switch-off goes again.
struct CancelWhileClosing
{
  const char * name;
  int32_t cmd;  // "do_task" 7/cmd
};

void PrintTo(const CancelWhileClosing & c, std::ostream * os) {*os << c.name;}

class CancelWhilePausedCloseRefused : public PausedCloseRefused,
  public ::testing::WithParamInterface<CancelWhileClosing> {};

// The sweep is cancelled while the controller goes on refusing the switch-off: the robot stays
// held and the sweep stays until everything is confirmed off, then it ends cancelled.
TEST_P(CancelWhilePausedCloseRefused, EndsCancelledOnlyOnceEverythingIsOff)
{
  ASSERT_NO_FATAL_FAILURE(PauseUntilTheCloseIsRefused());
  ASSERT_TRUE(velkaron_test::WaitUntil([&] {
      clock_->Advance(std::chrono::seconds(1));
      return bottom_->RequestCount() >= paused_requests_ + 2;
    }, std::chrono::seconds(20)));
  EXPECT_EQ(0, Call(7, GetParam().cmd).code);
  const size_t cancelled = bottom_->RequestCount();
  ASSERT_TRUE(velkaron_test::WaitUntil([&] {
      clock_->Advance(std::chrono::seconds(1));
      return bottom_->RequestCount() >= cancelled + 4 || deleted_->load();
    }, std::chrono::seconds(30))) << "the switch-off was not sent again";
  EXPECT_FALSE(deleted_->load()) << "the sweep ended with its switch-off refused";
  EXPECT_DOUBLE_EQ(0.0, robot_->effective_speed.load());
  accept_->store(true);
  ASSERT_TRUE(velkaron_test::WaitUntil([&] {
      clock_->Advance(std::chrono::seconds(1));
      return deleted_->load();
    }, std::chrono::seconds(30)));
  EXPECT_EQ(TaskStatus::TASK_CANCEL, statuses_->Get().back());
  EXPECT_TRUE(AllOff(bottom_->Requests().back()));
}

INSTANTIATE_TEST_SUITE_P(
  Table, CancelWhilePausedCloseRefused,
  ::testing::Values(CancelWhileClosing{"Cancel", 503}, CancelWhileClosing{"CancelAll", 506}),
  [](const ::testing::TestParamInfo<CancelWhileClosing> & info) {return info.param.name;});

// What the operator asks once the leg is given up, and whether the sweep is a job's step.
struct AfterTheAbortedLeg
{
  const char * name;
  int32_t cmd;  // "do_task" 7/cmd
  bool in_job;
};

void PrintTo(const AfterTheAbortedLeg & c, std::ostream * os) {*os << c.name;}

class LegAbortedWhilePausedCloseRefused : public PausedCloseRefused,
  public ::testing::WithParamInterface<AfterTheAbortedLeg> {};

// The planner gives the held path leg up while the paused sweep's refused switch-off goes again,
// and the operator then resumes or cancels: whatever the leg's end makes of the sweep, the robot
// stays held and the sweep stays until everything is confirmed off.
TEST_P(LegAbortedWhilePausedCloseRefused, KeepsTheRobotHeldUntilEverythingIsOff)
{
  in_job_ = GetParam().in_job;
  ASSERT_NO_FATAL_FAILURE(PauseUntilTheCloseIsRefused());
  ASSERT_TRUE(velkaron_test::WaitUntil([&] {
      clock_->Advance(std::chrono::seconds(1));
      return bottom_->RequestCount() >= paused_requests_ + 2;
    }, std::chrono::seconds(20))) << "the refused switch-off was not sent again";
  planner_->AbortAll(Planner::Result());
  ASSERT_TRUE(velkaron_test::WaitUntil([&] {return task_->GetGoalHandle() == nullptr;}));
  EXPECT_EQ(0, Call(7, GetParam().cmd).code);
  const size_t asked = bottom_->RequestCount();
  ASSERT_TRUE(velkaron_test::WaitUntil([&] {
      clock_->Advance(std::chrono::seconds(1));
      return bottom_->RequestCount() >= asked + 3 || deleted_->load();
    }, std::chrono::seconds(30)));
  EXPECT_FALSE(deleted_->load()) << "the sweep ended with its switch-off refused, last status " <<
    static_cast<int>(statuses_->Get().back());
  EXPECT_DOUBLE_EQ(0.0, robot_->effective_speed.load()) << "the robot was let go with the "
    "switch-off refused";
  accept_->store(true);
  EXPECT_TRUE(velkaron_test::WaitUntil([&] {
      clock_->Advance(std::chrono::seconds(1));
      return AllOff(bottom_->Requests().back());
    }, std::chrono::seconds(10))) << "the refused switch-off was never confirmed";
}

INSTANTIATE_TEST_SUITE_P(
  Table, LegAbortedWhilePausedCloseRefused,
  ::testing::Values(AfterTheAbortedLeg{"Resume", 505, false},
  AfterTheAbortedLeg{"Cancel", 503, false}, AfterTheAbortedLeg{"ResumeInAJob", 505, true},
  AfterTheAbortedLeg{"CancelInAJob", 503, true}),
  [](const ::testing::TestParamInfo<AfterTheAbortedLeg> & info) {return info.param.name;});

// A switch-off the sweep sends of its own while it runs, and what follows once it is done.
enum class OwnSwitchOff {kEndOfZone, kUptakeAtTheLegsEnd, kFanUptakeTimedOut, kSelfCleanTimedOut};

struct RefusedOwnSwitchOff
{
  const char * name;
  OwnSwitchOff which;
  TaskStatus after;         // the status once everything is off
  bool cleaning_back_on;    // the cleaning actuators are switched on after it
};

void PrintTo(const RefusedOwnSwitchOff & c, std::ostream * os) {*os << c.name;}

class RefusedOwnSwitchOffTest : public WasteSweepTaskTest,
  public ::testing::WithParamInterface<RefusedOwnSwitchOff>
{
protected:
  // Runs the sweep up to the switch-off, refusing every answer from just before it on.
  void RunUntilTheSwitchOffIsSent()
  {
    const auto refuse_from_now = [this] {
        auto accept = accept_;
        bottom_->AnswerWith([accept](const Bottom::Request &) {
            Bottom::Response response;
            response.result = accept->load() ? Bottom::Response::RESULT_OK : 1;
            return response;
          });
        refused_from_ = bottom_->RequestCount();
      };
    const auto advance_until_sent = [this] {
        return velkaron_test::WaitUntil([&] {
            clock_->Advance(std::chrono::seconds(5));
            return bottom_->RequestCount() > refused_from_;
          }, std::chrono::seconds(30));
      };
    auto zone = Zone(3, task_center::CLEAN_TYPE_OFF);
    switch (GetParam().which) {
      case OwnSwitchOff::kEndOfZone:
        ASSERT_NO_FATAL_FAILURE(RunToPathLeg(zone));
        refuse_from_now();
        ASSERT_NO_FATAL_FAILURE(SucceedGoal(2));
        break;
      case OwnSwitchOff::kUptakeAtTheLegsEnd:
        // The start-point leg of a zone without cleaning ends while the water uptake of the way
        // there still runs.
        zone.set_sweep(task_center::CLEAN_TYPE_OFF);
        task_ = Start(zone, true);
        ASSERT_TRUE(bottom_->WaitForRequests(1));
        refuse_from_now();
        ASSERT_NO_FATAL_FAILURE(SucceedGoal(1));
        break;
      case OwnSwitchOff::kFanUptakeTimedOut:
        task_ = Start(zone, true);
        ASSERT_TRUE(bottom_->WaitForRequests(1));
        ASSERT_TRUE(velkaron_test::WaitUntil([&] {
            clock_->Advance(std::chrono::seconds(1));
            return bottom_->RequestCount() >= 2;
          }, std::chrono::seconds(30))) << "the fan-only water uptake never started";
        ASSERT_TRUE(WaitLastStatus(TaskStatus::TASK_RUNNING));
        refuse_from_now();
        ASSERT_TRUE(advance_until_sent());
        break;
      case OwnSwitchOff::kSelfCleanTimedOut:
        zone.set_self_clean_in_clean_start(true);
        task_ = Start(zone);
        ASSERT_NO_FATAL_FAILURE(SucceedGoal(1));
        ASSERT_TRUE(bottom_->WaitForRequests(1));
        ASSERT_TRUE(SelfCleanSwitch(bottom_->Requests().at(0), true));
        ASSERT_TRUE(planner_->WaitForGoals(2));
        ASSERT_TRUE(WaitLastStatus(TaskStatus::TASK_RUNNING));
        refuse_from_now();
        ASSERT_TRUE(advance_until_sent());
        break;
    }
  }

  std::shared_ptr<std::atomic<bool>> accept_ = std::make_shared<std::atomic<bool>>(false);
  // The requests "bottom_operate" had before the first refused one.
  size_t refused_from_ = 0;
};

// The controller refuses a switch-off the sweep sends of its own accord (at the zone's end, at a
// leg's end during a water uptake, when a water uptake or the self clean has run its time): the
// robot stays held and the switch-off goes again until it is confirmed; then the sweep goes on
// as after a switch-off confirmed at once, with the robot's speed given back.
TEST_P(RefusedOwnSwitchOffTest, HoldsTheRobotAndGoesAgainUntilEverythingIsOff)
{
  ASSERT_NO_FATAL_FAILURE(RunUntilTheSwitchOffIsSent());
  ASSERT_TRUE(velkaron_test::WaitUntil([&] {
      clock_->Advance(std::chrono::seconds(1));
      return bottom_->RequestCount() >= refused_from_ + 3 || deleted_->load();
    }, std::chrono::seconds(30))) << "the refused switch-off was not sent again";
  const auto held = statuses_->Get();
  EXPECT_EQ(0, std::count(held.begin(), held.end(), TaskStatus::TASK_ERROR)) <<
    "the sweep failed on the refused switch-off, error " << errornum_->load();
  ASSERT_FALSE(deleted_->load());
  EXPECT_DOUBLE_EQ(0.0, robot_->effective_speed.load()) << "the robot was let go with the "
    "switch-off refused";

  const size_t refused = bottom_->RequestCount();
  accept_->store(true);
  const TaskStatus after = GetParam().after;
  EXPECT_TRUE(velkaron_test::WaitUntil([&] {
      clock_->Advance(std::chrono::seconds(1));
      return statuses_->Get().back() == after && robot_->effective_speed.load() == 1.0;
    }, std::chrono::seconds(30))) << "last status " << static_cast<int>(statuses_->Get().back()) <<
    ", speed " << robot_->effective_speed.load();
  const auto all = statuses_->Get();
  EXPECT_EQ(0, std::count(all.begin(), all.end(), TaskStatus::TASK_ERROR));
  const auto requests = bottom_->Requests();
  EXPECT_EQ(GetParam().cleaning_back_on, std::any_of(requests.begin() + refused, requests.end(),
    [](const Bottom::Request & r) {return r.main_swp.cmd == 1;}));
}

// Each refused close of the close-down doubles its back-off once, also when the self clean may
// still be on and every close takes its own switch-off with it (two calls, answered one after
// the other): when the fourth close goes out, the robot has waited at most one, two and four
// seconds between closes, and no back-off of eight seconds has been set.
TEST_P(RefusedOwnSwitchOffTest, EachRefusedCloseDoublesTheBackOffOnce)
{
  velkaron_test::LogCapture log;
  ASSERT_NO_FATAL_FAILURE(RunUntilTheSwitchOffIsSent());
  // A slow controller: each call is answered, refused, a moment after it came.
  Bottom::Response refused;
  refused.result = 1;
  bottom_->AnswerAfter(std::chrono::milliseconds(50), refused);
  size_t closes = 0;
  size_t long_backoffs = 0;
  ASSERT_TRUE(velkaron_test::WaitUntil([&] {
      const auto requests = bottom_->Requests();
      closes = static_cast<size_t>(std::count_if(requests.begin() + refused_from_,
        requests.end(), AllOff));
      if (closes >= 4) {
        long_backoffs = log.Count("next close in 8000 ms") + log.Count("next close in 16000 ms");
        return true;
      }
      clock_->Advance(std::chrono::seconds(1));
      return deleted_->load();
    }, std::chrono::seconds(30))) << "the refused close was not sent again";
  ASSERT_GE(closes, 4u) << "the sweep ended with its switch-off refused";
  EXPECT_EQ(0u, long_backoffs) << "the back-off doubled more than once per refused close; "
    "refusals reported: " << log.Count("a switch-off was refused again");
}

INSTANTIATE_TEST_SUITE_P(
  Table, RefusedOwnSwitchOffTest,
  ::testing::Values(
    RefusedOwnSwitchOff{"EndOfZone", OwnSwitchOff::kEndOfZone, TaskStatus::TASK_OVER, false},
    RefusedOwnSwitchOff{"UptakeAtTheLegsEnd", OwnSwitchOff::kUptakeAtTheLegsEnd,
      TaskStatus::TASK_RUNNING, false},
    RefusedOwnSwitchOff{"FanUptakeTimedOut", OwnSwitchOff::kFanUptakeTimedOut,
      TaskStatus::TASK_RUNNING, false},
    RefusedOwnSwitchOff{"SelfCleanTimedOut", OwnSwitchOff::kSelfCleanTimedOut,
      TaskStatus::TASK_RUNNING, true}),
  [](const ::testing::TestParamInfo<RefusedOwnSwitchOff> & info) {return info.param.name;});

// A zone that started with a self clean ends with the water uptake at its end while the self
// clean still runs, and the controller refuses the self clean's switch-off: the sweep is over
// only once everything is off, the robot held meanwhile, as at the end of a zone without the
// water uptake.
TEST_F(WasteSweepTaskTest, TheWaterUptakeAtTheEndIsOverOnlyOnceTheSelfCleanIsOff)
{
  auto refused_offs = std::make_shared<std::atomic<int>>(0);
  bottom_->AnswerWith([refused_offs](const Bottom::Request & r) {
      Bottom::Response response;
      if (SelfCleanSwitch(r, false)) {
        refused_offs->fetch_add(1);
        response.result = 1;
      }
      return response;
    });
  auto zone = Zone(3, task_center::CLEAN_TYPE_OFF);
  zone.set_sweep(task_center::CLEAN_TYPE_OFF);
  zone.set_self_clean_in_clean_start(true);
  task_ = Start(zone, false, true);
  ASSERT_NO_FATAL_FAILURE(SucceedGoal(1));
  ASSERT_TRUE(bottom_->WaitForRequests(1));
  ASSERT_TRUE(SelfCleanSwitch(bottom_->Requests().at(0), true));
  ASSERT_NO_FATAL_FAILURE(SucceedGoal(2));
  ASSERT_TRUE(bottom_->WaitForRequests(2)) << "the water uptake at the end never started";
  // The water uptake runs its time, then the fan's, and is switched off.
  ASSERT_TRUE(velkaron_test::WaitUntil([&] {
      clock_->Advance(std::chrono::seconds(1));
      return deleted_->load() || refused_offs->load() >= 2;
    }, std::chrono::seconds(40)));
  const auto all = statuses_->Get();
  EXPECT_FALSE(deleted_->load()) << "the sweep ended with the self clean's switch-off refused, "
    "last status " << static_cast<int>(all.back());
  EXPECT_EQ(0, std::count(all.begin(), all.end(), TaskStatus::TASK_OVER));
}

// The self clean's time is shorter than the water uptake's, and the zone is over with the self
// clean still on: the water uptake at the end runs, the self clean's time runs out during it.
// Its switch-off switches no cleaning on at the zone's end, and the sweep is over once the
// water uptake has run its time.
TEST_F(WasteSweepTaskTest, TheSelfCleanTimingOutDuringTheWaterUptakeAtTheEndEndsTheZone)
{
  settings_.Set(&task_center::ParamManager::sweep_task_self_clean_in_work_timeout, 10);
  auto zone = Zone(3, task_center::CLEAN_TYPE_OFF);
  zone.set_self_clean_in_clean_start(true);
  task_ = Start(zone, false, true);
  ASSERT_NO_FATAL_FAILURE(SucceedGoal(1));
  ASSERT_TRUE(bottom_->WaitForRequests(1));
  ASSERT_TRUE(SelfCleanSwitch(bottom_->Requests().at(0), true));
  ASSERT_NO_FATAL_FAILURE(SucceedGoal(2));
  ASSERT_TRUE(bottom_->WaitForRequests(2)) << "the water uptake at the end never started";
  const auto cleaning_on = [](const Bottom::Request & r) {
      return r.operate_type == Bottom::Request::OPERATE_PROCTER &&
             (r.main_swp.cmd == 1 || r.side_swp.cmd == 1);
    };
  EXPECT_TRUE(velkaron_test::WaitUntil([&] {
      clock_->Advance(std::chrono::seconds(1));
      return deleted_->load();
    }, std::chrono::seconds(40))) << "the sweep never ended, last status " <<
    static_cast<int>(statuses_->Get().back());
  const auto requests = bottom_->Requests();
  EXPECT_FALSE(std::any_of(requests.begin() + 1, requests.end(), cleaning_on)) <<
    "the cleaning was switched on at the zone's end";
}
// Where the sweep runs when the user cancels.
struct CancelAtTheEndsYield
{
  const char * name;
  bool in_job;
};

void PrintTo(const CancelAtTheEndsYield & c, std::ostream * os) {*os << c.name;}

class CancelAllWhileTheEndsUptakeYields : public WasteSweepTaskTest,
  public ::testing::WithParamInterface<CancelAtTheEndsYield> {};

// The water uptake at the zone's end runs when a task of higher priority arrives: the sweep stops
// it and switches off. The user cancels everything while that switch-off is still unanswered:
// the cancel replaces the preemption's end, and the sweep ends cancelled once everything is off,
// never over (a job would take an over as the step done and go on with its next one).
TEST_P(CancelAllWhileTheEndsUptakeYields, EndsCancelledOnceEverythingIsOff)
{
  in_job_ = GetParam().in_job;
  ASSERT_NO_FATAL_FAILURE(RunToPathLeg(Zone(3, task_center::CLEAN_TYPE_OFF), true));
  const size_t before_end = bottom_->RequestCount();
  const size_t statuses_before = statuses_->Get().size();
  ASSERT_NO_FATAL_FAILURE(SucceedGoal(2));
  // The water uptake at the end is on, the robot driving back to the start point.
  ASSERT_TRUE(bottom_->WaitForRequests(before_end + 1));
  ASSERT_TRUE(planner_->WaitForGoals(3));
  ASSERT_TRUE(statuses_->WaitFor([statuses_before](const std::vector<TaskStatus> & all) {
      return all.size() >= statuses_before + 3 && all.back() == TaskStatus::TASK_RUNNING;
    })) << "the water uptake at the end never ran";

  Bottom::Response ok;
  bottom_->HoldAnswers(ok);
  const size_t switched = bottom_->RequestCount();
  auto urgent = std::make_unique<velkaron_test::ControlTask>(2, "urgent");
  urgent->priority_ = task_center::TaskPriority::NAVIGATION;
  urgent_ = urgent.get();
  {
    std::lock_guard<task_center::TaskCenterMutex> lock(center_->mutex_);
    ASSERT_TRUE(center_->AddTaskUnlock(urgent.release()));
  }
  ASSERT_TRUE(bottom_->WaitForRequests(switched + 1));  // the switch-off, held
  ASSERT_TRUE(WaitLastStatus(TaskStatus::TASK_CANCELING));
  {
    std::lock_guard<task_center::TaskCenterMutex> lock(center_->mutex_);
    center_->CancelAllTaskUnlock();
  }
  bottom_->Release();
  ASSERT_TRUE(velkaron_test::WaitUntil([&] {
      clock_->Advance(std::chrono::seconds(1));
      return deleted_->load();
    }, std::chrono::seconds(20))) << "the sweep never ended, last status " <<
    static_cast<int>(statuses_->Get().back());
  EXPECT_EQ(TaskStatus::TASK_CANCEL, statuses_->Get().back());
}

INSTANTIATE_TEST_SUITE_P(
  Table, CancelAllWhileTheEndsUptakeYields,
  ::testing::Values(CancelAtTheEndsYield{"Alone", false}, CancelAtTheEndsYield{"InAJob", true}),
  [](const ::testing::TestParamInfo<CancelAtTheEndsYield> & info) {return info.param.name;});

// How the controller meets the switch-off of a preemption.
struct RefusedYield
{
  const char * name;
  // The self clean runs when the preemption comes: its stop is the switch-off.
  bool self_clean;
};

void PrintTo(const RefusedYield & c, std::ostream * os) {*os << c.name;}

class RefusedSwitchOffOnPreemption : public WasteSweepTaskTest,
  public ::testing::WithParamInterface<RefusedYield> {};

// A task of higher priority arrives while the path leg runs, and the controller refuses the
// switch-off that makes way for it. The sweep fails; it is not gone, and the urgent task does not
// drive, before what it switched on has been switched off.
TEST_P(RefusedSwitchOffOnPreemption, TheUrgentTaskWaitsForTheSwitchOff)
{
  const RefusedYield & c = GetParam();
  auto zone = Zone(3, task_center::CLEAN_TYPE_OFF);
  zone.set_self_clean_in_clean_start(c.self_clean);
  RunToPathLeg(zone);
  const size_t on = bottom_->RequestCount();
  Bottom::Response refused;
  refused.result = 1;
  bottom_->Answer(refused);
  // The first switch-off is refused; the next one is held.
  auto seen = std::make_shared<std::atomic<int>>(0);
  bottom_->PlanWith([seen](const Bottom::Request &) {
      return seen->fetch_add(1) == 0 ? Plan::kAnswer : Plan::kHold;
    });
  ASSERT_NO_FATAL_FAILURE(Preempt());
  ASSERT_TRUE(bottom_->WaitForRequests(on + 2, std::chrono::seconds(20)));
  const bool gone = deleted_->load();
  bool urgent_current = false;
  {
    std::lock_guard<task_center::TaskCenterMutex> lock(center_->mutex_);
    urgent_current = center_->current_task_ == urgent_;
  }
  bottom_->PlanWith(nullptr);
  bottom_->Release();
  EXPECT_FALSE(gone) << "the sweep was removed before its switch-off was sent again";
  EXPECT_FALSE(urgent_current) << "the urgent task drives while the sweep's actuators are on";
}

// The controller refuses the first switch-off that makes way for the urgent task and confirms
// every later one: the sweep ends in error once everything is off, and the urgent task runs.
TEST_P(RefusedSwitchOffOnPreemption, TheSweepEndsInErrorOnceEverythingIsOff)
{
  const RefusedYield & c = GetParam();
  auto zone = Zone(3, task_center::CLEAN_TYPE_OFF);
  zone.set_self_clean_in_clean_start(c.self_clean);
  RunToPathLeg(zone);
  const size_t on = bottom_->RequestCount();
  auto seen = std::make_shared<std::atomic<int>>(0);
  bottom_->AnswerWith([seen](const Bottom::Request &) {
      Bottom::Response response;
      response.result = seen->fetch_add(1) == 0 ? 1 : Bottom::Response::RESULT_OK;
      return response;
    });
  ASSERT_NO_FATAL_FAILURE(Preempt());
  const bool ended = velkaron_test::WaitUntil([&] {
      clock_->Advance(std::chrono::seconds(1));
      return deleted_->load();
    }, std::chrono::seconds(20));
  const size_t sent = bottom_->RequestCount() - on;
  ASSERT_TRUE(ended) << "the sweep never ends after its refused switch-off; " << sent <<
    " switch calls sent since the preemption, last status " <<
    static_cast<int>(statuses_->Get().back());
  EXPECT_EQ(TaskStatus::TASK_ERROR, statuses_->Get().back());
  EXPECT_LT(sent, 10u) << "the confirmed switch-off was sent again and again";
  EXPECT_TRUE(velkaron_test::WaitUntil([&] {
      std::lock_guard<task_center::TaskCenterMutex> lock(center_->mutex_);
      return center_->current_task_ == urgent_;
    }));
}

INSTANTIATE_TEST_SUITE_P(
  Table, RefusedSwitchOffOnPreemption,
  ::testing::Values(RefusedYield{"PauseWaterUptake", false}, RefusedYield{"SelfCleanStop", true}),
  [](const ::testing::TestParamInfo<RefusedYield> & info) {return info.param.name;});

// The bumper stopped the actuators' switch-on and paused the sweep; once it is released the
// operator resumes: the sweep switches on again and goes on with its path.
TEST_F(WasteSweepTaskTest, ARecoveryAfterABumperPauseResumesTheSweep)
{
  Bottom::Response bumper;
  bumper.result = Bottom::Response::RESULT_BUMPER_TRIGGERED;
  bottom_->Answer(bumper);
  Start(Zone(3, task_center::CLEAN_TYPE_OFF));
  SucceedGoal(1);
  ASSERT_TRUE(WaitLastStatus(TaskStatus::TASK_PAUSE));
  ASSERT_TRUE(WaitEvent(10002));
  Bottom::Response ok;
  bottom_->Answer(ok);
  {
    std::lock_guard<task_center::TaskCenterMutex> lock(center_->mutex_);
    ASSERT_TRUE(center_->RecoverTaskUnlock());
  }
  const bool went_on = velkaron_test::WaitUntil([&] {
      return deleted_->load() || planner_->Goals().size() >= 2;
    }, std::chrono::seconds(10));
  const auto statuses = statuses_->Get();
  std::string seen;
  for (const TaskStatus status : statuses) {
    seen += std::to_string(static_cast<int>(status)) + " ";
  }
  ASSERT_TRUE(went_on) << "the recovered sweep neither goes on nor ends, statuses " << seen;
  EXPECT_FALSE(deleted_->load()) << "the recovered sweep ended, statuses " << seen;
  EXPECT_EQ(0, std::count(statuses.begin(), statuses.end(), TaskStatus::TASK_ERROR));
  EXPECT_EQ(2u, planner_->Goals().size()) << "the sweep did not go on with its path";
}

// Paused while the zone's self clean runs and recovered, the sweep sweeps on; a task of higher
// priority then comes. The self clean, which no switch-off has ended, is switched off before the
// urgent task runs.
TEST_F(WasteSweepTaskTest, APreemptionAfterARecoveredSelfCleanSwitchesTheSelfCleanOff)
{
  ASSERT_NO_FATAL_FAILURE(RunToSelfCleaningLeg());
  {
    std::lock_guard<task_center::TaskCenterMutex> lock(center_->mutex_);
    ASSERT_TRUE(center_->PauseTaskUnlock());
  }
  ASSERT_TRUE(WaitLastStatus(TaskStatus::TASK_PAUSE));
  {
    std::lock_guard<task_center::TaskCenterMutex> lock(center_->mutex_);
    ASSERT_TRUE(center_->RecoverTaskUnlock());
  }
  ASSERT_TRUE(WaitLastStatus(TaskStatus::TASK_RUNNING));
  const size_t recovered = bottom_->RequestCount();
  ASSERT_NO_FATAL_FAILURE(Preempt());
  ASSERT_NO_FATAL_FAILURE(WaitYielded());
  const auto requests = bottom_->Requests();
  EXPECT_TRUE(std::any_of(requests.begin() + recovered, requests.end(),
    [](const Bottom::Request & r) {return SelfCleanSwitch(r, false);}))
    << "the urgent task runs with the sweep's self clean on";
}

// The bumper stops the switch-on of a recovery and pauses the sweep again; once it is released
// the operator recovers once more: the switch-on goes through and the sweep drives on. The
// bumper of before does not pause it again.
TEST_F(WasteSweepTaskTest, ASecondRecoveryAfterABumperPauseDrivesOn)
{
  RunToPathLeg(Zone(3, task_center::CLEAN_TYPE_OFF));
  {
    std::lock_guard<task_center::TaskCenterMutex> lock(center_->mutex_);
    ASSERT_TRUE(center_->PauseTaskUnlock());
  }
  ASSERT_TRUE(WaitLastStatus(TaskStatus::TASK_PAUSE));
  // Every pause is announced: the operator's, then the bumper's.
  const auto pauses = [this] {
      const auto events = events_->Messages();
      return std::count_if(events.begin(), events.end(),
               [](const RobotEvent & e) {return e.event_id == 10002;});
    };
  Bottom::Response bumper;
  bumper.result = Bottom::Response::RESULT_BUMPER_TRIGGERED;
  bottom_->Answer(bumper);
  {
    std::lock_guard<task_center::TaskCenterMutex> lock(center_->mutex_);
    ASSERT_TRUE(center_->RecoverTaskUnlock());
  }
  ASSERT_TRUE(velkaron_test::WaitUntil([&] {return pauses() >= 2;}));
  ASSERT_TRUE(WaitLastStatus(TaskStatus::TASK_PAUSE));
  Bottom::Response ok;
  bottom_->Answer(ok);
  const size_t before = bottom_->RequestCount();
  {
    std::lock_guard<task_center::TaskCenterMutex> lock(center_->mutex_);
    ASSERT_TRUE(center_->RecoverTaskUnlock());
  }
  ASSERT_TRUE(velkaron_test::WaitUntil([&] {
      const auto all = statuses_->Get();
      return (!all.empty() && all.back() == TaskStatus::TASK_RUNNING) || pauses() >= 3;
    }, std::chrono::seconds(10)));
  EXPECT_EQ(2, pauses()) << "paused again for the bumper of before";
  EXPECT_EQ(TaskStatus::TASK_RUNNING, statuses_->Get().back());
  EXPECT_GT(bottom_->RequestCount(), before);
}

// The operator recovers a sweep that collects the water in its pause; the bumper stops the
// switch-on that replaces the water uptake and pauses the sweep again. Once the bumper is
// released the operator recovers once more: the water uptake goes off and the sweep drives on.
TEST_F(WasteSweepTaskTest, ASecondRecoveryAfterABumperPauseDuringTheWaterUptakeDrivesOn)
{
  RunToPathLeg(Zone(3, task_center::CLEAN_TYPE_STANDARD));
  {
    std::lock_guard<task_center::TaskCenterMutex> lock(center_->mutex_);
    ASSERT_TRUE(center_->PauseTaskUnlock());
  }
  ASSERT_TRUE(WaitLastStatus(TaskStatus::TASK_PAUSE));
  Bottom::Response bumper;
  bumper.result = Bottom::Response::RESULT_BUMPER_TRIGGERED;
  bottom_->Answer(bumper);
  const size_t paused = bottom_->RequestCount();
  {
    std::lock_guard<task_center::TaskCenterMutex> lock(center_->mutex_);
    ASSERT_TRUE(center_->RecoverTaskUnlock());
  }
  // The operator's pause is announced, then the bumper's.
  ASSERT_TRUE(events_->WaitFor([](const std::vector<RobotEvent> & all) {
      return std::count_if(all.begin(), all.end(),
      [](const RobotEvent & e) {return e.event_id == 10002;}) >= 2;
    }));
  ASSERT_TRUE(WaitLastStatus(TaskStatus::TASK_PAUSE));
  Bottom::Response ok;
  bottom_->Answer(ok);
  {
    std::lock_guard<task_center::TaskCenterMutex> lock(center_->mutex_);
    ASSERT_TRUE(center_->RecoverTaskUnlock());
  }
  const bool drives = velkaron_test::WaitUntil([&] {
      clock_->Advance(std::chrono::seconds(1));
      const auto all = statuses_->Get();
      return !all.empty() && all.back() == TaskStatus::TASK_RUNNING;
    }, std::chrono::seconds(20));
  EXPECT_TRUE(drives) << "the recovered sweep never drives on, last status " <<
    static_cast<int>(statuses_->Get().back()) << ", " << bottom_->RequestCount() - paused <<
    " switch calls since the pause";
}

}  // namespace
}  // namespace waste_tasks_test
