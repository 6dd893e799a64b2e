// The station's lease lost before the work: while driving, aligning, checking in, waiting for
// the water, or as the visit stops its devices.

#include "station_visits/second_generation_fixture.h"

namespace station_visits_test
{
namespace
{

TEST_F(VisitTest, LostLeaseDuringTheDriveEndsTheVisitAndDuringTheWorkLeadsOutInError)
{
  StartVisit(task_center::SUPPLY_PURE_CHARGE, PlannerServer::Outcome::kHold);
  auto visit = WaitVisitAt(StationVisit::APPROACH);
  ASSERT_TRUE(planner_->WaitForGoals(1));
  LoseTheStation(*visit);
  EXPECT_EQ(TaskStatus::TASK_ERROR, VisitEnd());
  EXPECT_EQ(0u, station_->Count("dockState"));

  planner_.reset();
  settings_.Set(&task_center::ParamManager::final_deep_self_clean_do_not_out, true);
  StartVisit(task_center::SUPPLY_PURE_CHARGE);
  visit = WaitVisitAt(StationVisit::WORK);
  ASSERT_TRUE(visit);
  LoseTheStation(*visit);
  EXPECT_EQ(TaskStatus::TASK_ERROR, VisitEnd());
  EXPECT_FALSE(robot_->in_station.load());
  // The failed visit can be taken up again.
  EXPECT_TRUE(center_->error_station_task_flag_.load());
  EXPECT_EQ(0, Call(200, 30003).code);
  EXPECT_TRUE(WaitUntil([this] {return QueueSize() == 1;}));
}

// The station's lease is lost during the work, the visit begins to wind its line down, and then
// its user cancels: the loss stays the visit's end, and its record says so.
TEST_F(VisitTest, ACancelAfterTheStationWasLostAtTheWorkKeepsTheVisitFailed)
{
  auto visit = RestingVisitWithItsLineHeld();
  ASSERT_TRUE(visit);
  auto sub = visit->SubTask();
  LoseTheStation(*visit);
  // The scheduler takes the loss up: the line is told to stop.
  ASSERT_TRUE(WaitUntil([&] {
      center_->task_scheduler_.RunCycle();
      return sub->InnerStatus() == task_center::StationInnerStatus::CANCEL;
    }));
  ASSERT_NO_FATAL_FAILURE(CancelCurrentTask());
  line_held_ = false;
  sub.reset();
  visit.reset();
  ExpectTheLossToEndTheVisit();
}

// The station's lease is lost as the work is about to begin, and the robot's user cancels before
// the visit has stepped since: the cancel ends the line that had not begun at once, and the
// loss still stays the visit's end, in its record too.
TEST_F(VisitTest, ACancelRightAfterTheStationWasLostAtTheWorkKeepsTheVisitFailed)
{
  auto visit = ChargingVisitAt(StationVisit::WORK, true);
  ASSERT_TRUE(visit);
  LoseTheStation(*visit);
  ASSERT_NO_FATAL_FAILURE(CancelCurrentTask());
  visit.reset();
  wanted_step_ = -1;
  ExpectTheLossToEndTheVisit();
}

// The station's lease is lost while the robot aligns in the station, waits for the station's
// word on its check-in or backs out of a station that refused it (a loss the visit takes up once
// the robot has checked in, or at its next approach), and the task center shuts down before the
// visit got there. The loss came before anything of the work could be
// told to the station, as one during the drive does: the visit ends in error and the station is
// marked failed, as they are when the station accepts the check-in just before the shutdown, not
// as a visit that was only cancelled. No "docked" stays behind.
class LossThenShutdownBeforeTheWorkTest : public VisitTest,
  public ::testing::WithParamInterface<int> {};

TEST_P(LossThenShutdownBeforeTheWorkTest, TheVisitEndsInErrorAndTheStationIsMarkedFailed)
{
  ExpectTheLossThenTheShutdownAtToFailTheVisit(GetParam());
}

INSTANTIATE_TEST_SUITE_P(Steps, LossThenShutdownBeforeTheWorkTest,
  ::testing::Values(StationVisit::ALIGN, StationVisit::CHECK_IN, StationVisit::BACK_OFF),
  [](const auto & info) {
    return std::string(info.param == StationVisit::ALIGN ? "WhileAligning" :
           info.param == StationVisit::CHECK_IN ? "WhileCheckingIn" :
           "WhileBackingOutOfARefusedCheckIn");
  });

// The station's lease is lost while the visit sets up, drives to the station or waits for its
// disinfectant water, and the visit is cancelled (by the task center's shutdown, or by the
// robot's user) before it has stepped since. The loss came before anything of the work could be
// told to the station, as one the visit acts on alone does: the visit ends in error and the
// station is marked failed, not as a visit that was only cancelled.
struct LossBeforeTheCheckInCase
{
  const char * name;
  int step;
  bool by_shutdown;
};

void PrintTo(const LossBeforeTheCheckInCase & c, std::ostream * os) {*os << c.name;}

class LossThenCancelBeforeTheCheckInTest : public VisitTest,
  public ::testing::WithParamInterface<LossBeforeTheCheckInCase> {};

TEST_P(LossThenCancelBeforeTheCheckInTest, TheVisitEndsInErrorAndTheStationIsMarkedFailed)
{
  const LossBeforeTheCheckInCase & c = GetParam();
  // Only the ticker steps the visit: it holds still at the step until the cancel has come.
  StopScheduler();
  velkaron_test::LogCapture log;
  MakePlanner(c.step == StationVisit::APPROACH ? PlannerServer::Outcome::kHold :
    PlannerServer::Outcome::kSucceed);
  // The water is prepared and never ready: the visit waits for it after the drive.
  station_->Silence("preWaterRequest");
  clock_while_preparing_ = false;
  EXPECT_EQ(0, Supply(10, task_center::DEEP_SELF_CLEAN_FINAL).code);
  // The drive is sent at the step: held only once the planner has its goal.
  const bool driving = c.step == StationVisit::APPROACH;
  auto visit = WaitVisitAt(c.step, !driving);
  ASSERT_TRUE(visit);
  if (driving) {
    ASSERT_TRUE(planner_->WaitForGoals(1));
    wanted_step_ = c.step;
    ASSERT_TRUE(TickerRoundPassed());
  }
  {
    // As the lease client calls it: on its thread, with the task-center mutex held.
    std::lock_guard<task_center::TaskCenterMutex> lock(center_->mutex_);
    ASSERT_EQ(c.step, visit->CurrentStep());
    EXPECT_TRUE(visit->BaseStationInvalidCb());
  }
  visit.reset();
  Seen seen;
  if (c.by_shutdown) {
    wanted_step_ = -1;
    const std::string end = EndLineAfterShutdown(log);
    ASSERT_FALSE(end.empty());
    seen = ParseEnd(end);
  } else {
    ASSERT_NO_FATAL_FAILURE(CancelCurrentTask());
    wanted_step_ = -1;
    VisitEnd(120s);
    seen = Last();
  }
  EXPECT_EQ(TaskStatus::TASK_ERROR, seen.status) << seen.record.ShortDebugString();
  ReleaseVisit();
  EXPECT_TRUE(center_->error_station_task_flag_.load());
  EXPECT_FALSE(robot_->in_station.load());
}

INSTANTIATE_TEST_SUITE_P(Steps, LossThenCancelBeforeTheCheckInTest, ::testing::Values(
    LossBeforeTheCheckInCase{"WhileSettingUpThenAShutdown", StationVisit::SET_UP, true},
    LossBeforeTheCheckInCase{"WhileDrivingThenAShutdown", StationVisit::APPROACH, true},
    LossBeforeTheCheckInCase{"WhileWaitingForTheWaterThenAShutdown", StationVisit::WAIT_WATER,
      true},
    LossBeforeTheCheckInCase{"WhileWaitingForTheWaterThenACancel", StationVisit::WAIT_WATER,
      false}),
  [](const auto & info) {return std::string(info.param.name);});

// The station's lease is lost while the robot waits for the station's word on its check-in, with
// approaches left; the station then refuses the check-in. The robot backs out of the station, and
// no new approach drives it to a station it no longer holds: the visit ends in error, the station
// marked failed, no "docked" left behind.
TEST_F(VisitTest, AStationLostAtARefusedCheckInWithApproachesLeftSendsNoNewApproach)
{
  const Seen seen = LoseTheStationThenRefuseTheCheckIn();
  EXPECT_EQ(TaskStatus::TASK_ERROR, seen.status) << seen.record.ShortDebugString();
  EXPECT_EQ(1u, planner_->Goals().size()) << "a new approach to the lost station";
  EXPECT_TRUE(center_->error_station_task_flag_.load());
  EXPECT_FALSE(robot_->in_station.load());
}

// The water is ready and the visit has entered its alignment but not yet asked for it when the
// station's lease is lost. Nothing of the visit has moved the robot into the station yet: the
// loss is taken up as one a step earlier (waiting for the water) is. No alignment is asked and no
// check-in is sent for a station the robot no longer holds; the visit ends in error and the
// station is marked failed.
TEST_F(VisitTest, AStationLostBeforeTheAlignmentIsAskedDoesNotAlignTheRobotIntoIt)
{
  // Only the ticker steps the visit: it holds still at the alignment until the loss has come.
  StopScheduler();
  auto visit = ChargingVisitAt(StationVisit::ALIGN, true);
  ASSERT_TRUE(visit);
  {
    // As the lease client calls it: on its thread, with the task-center mutex held.
    std::lock_guard<task_center::TaskCenterMutex> lock(center_->mutex_);
    ASSERT_EQ(StationVisit::ALIGN, visit->CurrentStep());
    ASSERT_EQ(TaskStatus::TASK_NEXTSTEP, visit->GetTaskStatus()) << "the alignment was asked";
    EXPECT_TRUE(visit->BaseStationInvalidCb());
  }
  ASSERT_EQ(0, align_requests_.load());
  visit.reset();
  wanted_step_ = -1;
  EXPECT_EQ(TaskStatus::TASK_ERROR, VisitEnd(120s)) << Last().record.ShortDebugString();
  ReleaseVisit();
  EXPECT_EQ(0u, station_->Count("checkStation")) << "a check-in went to the lost station";
  EXPECT_EQ(0, align_requests_.load()) << "the robot was aligned into the lost station";
  EXPECT_TRUE(center_->error_station_task_flag_.load());
  EXPECT_FALSE(robot_->in_station.load());
}

// The work is over and the visit switches the station's devices off when the station's lease is
// lost: the station was told how the work ended, and the visit ends well.
TEST_F(VisitTest, AStationLostWhileTheActuatorsAreStoppedLeavesTheVisitWell)
{
  auto visit = ChargingVisitAt(StationVisit::STOP_ACTUATORS, true);
  ASSERT_TRUE(visit);
  LoseTheStation(*visit);
  visit.reset();
  wanted_step_ = -1;
  EXPECT_EQ(TaskStatus::TASK_OVER, VisitEnd(120s)) << Last().record.ShortDebugString();
  EXPECT_EQ(0, Last().record.status()) << Last().record.ShortDebugString();
  ReleaseVisit();
  EXPECT_FALSE(center_->error_station_task_flag_.load());
}

// At an integrated station the station's lease is lost while the visit waits for the station's
// word on its check-in, or while the planner drives the robot off a station that refused it, and
// the task center then shuts down. The loss came before anything of the work could be told to the
// station: the visit ends in error and the station is marked failed, as when the visit goes on
// to its next approach or checks in, not as a visit that was only cancelled.
class SecondLossThenShutdownBeforeTheWorkTest : public SecondGenerationTest,
  public ::testing::WithParamInterface<int> {};

TEST_P(SecondLossThenShutdownBeforeTheWorkTest, TheVisitEndsInErrorAndTheStationIsMarkedFailed)
{
  ExpectTheLossThenTheShutdownAtToFailTheVisit(GetParam());
}

INSTANTIATE_TEST_SUITE_P(Steps, SecondLossThenShutdownBeforeTheWorkTest,
  ::testing::Values(StationVisit::CHECK_IN, StationVisit::BACK_OFF),
  [](const auto & info) {
    return std::string(info.param == StationVisit::CHECK_IN ? "WhileCheckingIn" :
           "DuringTheDriveOffOfARefusedCheckIn");
  });

// At an integrated station the lease is lost while the robot waits for the station's word on its
// check-in, with approaches left; the station then refuses the check-in. The planner drives the
// robot off the station, and no new approach follows: the visit ends in error, the station marked
// failed, no "docked" left behind.
TEST_F(SecondGenerationTest, AStationLostAtARefusedCheckInWithApproachesLeftSendsNoNewApproach)
{
  const Seen seen = LoseTheStationThenRefuseTheCheckIn();
  EXPECT_EQ(TaskStatus::TASK_ERROR, seen.status) << seen.record.ShortDebugString();
  const auto goals = planner_->Goals();
  ASSERT_EQ(2u, goals.size()) << "expected the approach and its drive-off only";
  EXPECT_EQ(400, goals[1].mode);
  EXPECT_TRUE(center_->error_station_task_flag_.load());
  EXPECT_FALSE(robot_->in_station.load());
}

}  // namespace
}  // namespace station_visits_test
