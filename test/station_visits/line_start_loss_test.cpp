// The station's lease lost and a cancel around the start of the in-station line.

#include "station_visits/second_generation_fixture.h"

namespace station_visits_test
{
namespace
{

// The visit stands at the start of its work or at the work with its line not yet begun when the
// station's lease is lost and the robot's user cancels, both before the visit has stepped since
// (or the lease was lost while the robot checked in, which the visit takes up once checked in);
// the cancel is the user's or the shutdown's. In any order the station was never told how the
// work ends: the visit ends in error, its record says the station was lost, the station is
// marked failed and no "docked" stays behind.
struct LossAndCancelCase
{
  const char * name;
  int step;
  bool loss_first;
  bool loss_at_check_in = false;
  bool by_shutdown = false;
};

void PrintTo(const LossAndCancelCase & c, std::ostream * os) {*os << c.name;}

class LossAndCancelTest : public VisitTest,
  public ::testing::WithParamInterface<LossAndCancelCase> {};

TEST_P(LossAndCancelTest, ALossAndACancelBeforeTheLineBeganFailTheVisitInEitherOrder)
{
  const LossAndCancelCase & c = GetParam();
  if (c.loss_at_check_in) {
    station_->Silence("checkStation");
  }
  auto visit = ChargingVisitAt(c.loss_at_check_in ? StationVisit::CHECK_IN : c.step, true);
  ASSERT_TRUE(visit);
  auto lose = [&] {
      // As the lease client calls it: on its thread, with the task-center mutex held.
      std::lock_guard<task_center::TaskCenterMutex> lock(center_->mutex_);
      EXPECT_TRUE(visit->BaseStationInvalidCb());
    };
  if (c.loss_at_check_in) {
    ASSERT_TRUE(station_->WaitForCount("checkStation", 1));
    lose();
    // The station accepts the check-in; the visit steps until it stands at `c.step`.
    std::lock_guard<task_center::TaskCenterMutex> lock(center_->mutex_);
    AnswerTheCheckIn(true);
    ASSERT_TRUE(WaitUntil([&] {
        if (center_->current_task_) {
          center_->current_task_->DoTask();
        }
        return visit->CurrentStep() == c.step;
      })) << "the check-in was never taken";
    wanted_step_ = c.step;
  }
  auto sub = visit->SubTask();
  ASSERT_TRUE(sub);
  ASSERT_EQ(task_center::StationInnerStatus::INIT, sub->InnerStatus());
  if (c.loss_first && !c.loss_at_check_in) {
    lose();
  }
  if (c.by_shutdown) {
    wanted_step_ = -1;
    ASSERT_EQ(lifecycle_msgs::msg::State::PRIMARY_STATE_FINALIZED, center_->shutdown().id());
  } else {
    ASSERT_NO_FATAL_FAILURE(CancelCurrentTask());
  }
  if (!c.loss_first && !c.loss_at_check_in) {
    lose();
  }
  sub.reset();
  visit.reset();
  wanted_step_ = -1;
  const TaskStatus end = VisitEnd(120s);
  EXPECT_EQ(TaskStatus::TASK_ERROR, end) << Last().record.ShortDebugString();
  EXPECT_EQ(1, Last().record.status()) << Last().record.ShortDebugString();
  EXPECT_NE(std::string::npos, Last().record.failmsg().find("base station lost"))
    << Last().record.failmsg();
  ReleaseVisit();
  EXPECT_TRUE(center_->error_station_task_flag_.load());
  EXPECT_FALSE(robot_->in_station.load());
}

INSTANTIATE_TEST_SUITE_P(Orders, LossAndCancelTest, ::testing::Values(
    LossAndCancelCase{"LossThenCancelAtTheStart", StationVisit::START_WORK, true},
    LossAndCancelCase{"CancelThenLossAtTheStart", StationVisit::START_WORK, false},
    LossAndCancelCase{"CancelThenLossAtTheWork", StationVisit::WORK, false},
    LossAndCancelCase{"LossAtTheCheckInThenCancelAtTheStart", StationVisit::START_WORK, false,
      true},
    LossAndCancelCase{"LossAtTheCheckInThenShutdownAtTheStart", StationVisit::START_WORK, false,
      true, true}),
  [](const auto & info) {return std::string(info.param.name);});

// The visit has begun its line (its first step at the work ran) but the line has not ticked yet
// when the robot's user cancels: the line stops before it has sent the station anything, and
// ends. The station's lease is then lost before the visit has stepped since. The station was told
// nothing of the work, as when the cancel comes before the line began: the visit ends in error,
// its record says the station was lost, and the station is marked failed.
TEST_F(VisitTest, AStationLostAfterACancelBeforeTheLinesFirstTickKeepsTheVisitFailed)
{
  // Only the test steps the visit from the work on.
  StopScheduler();
  auto visit = ChargingVisitAt(StationVisit::WORK, true);
  ASSERT_TRUE(visit);
  auto sub = visit->SubTask();
  ASSERT_TRUE(sub);
  line_held_ = true;
  ASSERT_EQ(task_center::StationInnerStatus::INIT, sub->InnerStatus());
  const size_t docks = station_->Count("dockState");
  const size_t supplies = station_->Count("supplyMaterialRequest");
  // One scheduler cycle: the visit's step at the work begins the line.
  center_->task_scheduler_.RunCycle();
  ASSERT_EQ(task_center::StationInnerStatus::RUNNING, sub->InnerStatus());
  ASSERT_NO_FATAL_FAILURE(CancelCurrentTask());
  ASSERT_TRUE(LineTicksUntil(*sub, [&] {
      return sub->InnerStatus() == task_center::StationInnerStatus::OVER;
    })) << "the line never ended";
  // The station heard nothing of the line.
  EXPECT_EQ(docks, station_->Count("dockState"));
  EXPECT_EQ(supplies, station_->Count("supplyMaterialRequest"));
  ASSERT_EQ(StationVisit::WORK, visit->CurrentStep());
  LoseTheStation(*visit);
  line_held_ = false;
  sub.reset();
  visit.reset();
  wanted_step_ = -1;
  EXPECT_EQ(TaskStatus::TASK_ERROR, VisitEnd(120s)) << Last().record.ShortDebugString();
  EXPECT_NE(std::string::npos, Last().record.failmsg().find("base station lost"))
    << Last().record.ShortDebugString();
  ReleaseVisit();
  EXPECT_TRUE(center_->error_station_task_flag_.load());
  EXPECT_FALSE(robot_->in_station.load());
}

// The robot's user cancels as the in-station work at an integrated station is about to begin,
// and the station's lease is lost before the visit has stepped since; then the visit goes on
// alone, or the task center shuts down. The cancel ended a line that had not begun, so nothing
// told the station how the work ended: the loss stays the visit's end, as when it comes just
// before the cancel, in the record and in the station error flag.
struct CancelThenLossCase
{
  const char * name;
  int step;       // the work about to begin, or begun and not yet stepped
  bool shutdown;  // the task center shuts down next
};

class CancelThenLossTest : public SecondGenerationTest,
  public ::testing::WithParamInterface<CancelThenLossCase> {};

TEST_P(CancelThenLossTest, AStationLostRightAfterACancelBeforeTheLineBeganKeepsTheVisitFailed)
{
  // Only the ticker steps the visit: it holds still at the step until the loss has come.
  StopScheduler();
  velkaron_test::LogCapture log;
  auto visit = ChargingVisitAt(GetParam().step, true);
  ASSERT_TRUE(visit);
  {
    std::lock_guard<task_center::TaskCenterMutex> lock(center_->mutex_);
    ASSERT_EQ(task_center::StationInnerStatus::INIT, visit->SubTask()->InnerStatus());
    ASSERT_NE(nullptr, center_->current_task_);
    center_->current_task_->DoCancel();
    EXPECT_TRUE(visit->BaseStationInvalidCb());
  }
  visit.reset();
  ExpectEndedByTheLoss(log, GetParam().shutdown);
}

INSTANTIATE_TEST_SUITE_P(Orders, CancelThenLossTest, ::testing::Values(
    CancelThenLossCase{"AtTheStartOfTheWork", StationVisit::START_WORK, false},
    CancelThenLossCase{"AtTheWorkBeforeItsFirstStep", StationVisit::WORK, false},
    CancelThenLossCase{"AtTheStartOfTheWorkThenAShutdown", StationVisit::START_WORK, true},
    CancelThenLossCase{"AtTheWorkThenAShutdown", StationVisit::WORK, true}),
  [](const ::testing::TestParamInfo<CancelThenLossCase> & info) {
    return std::string(info.param.name);
  });

// The robot's user cancels at an integrated station just after the visit's first step of the work
// has set its line going, before the line's first tick: the line stops with nothing sent, so
// nothing told the station how the work ended, as for a line cancelled before it began. The
// station's lease is lost right after; then the visit goes on alone, or the task center shuts
// down. The loss is the visit's end, as when the cancel comes before the line was set going.
class BegunLineCancelThenLossTest : public SecondGenerationTest,
  public ::testing::WithParamInterface<CancelThenLossCase> {};

TEST_P(BegunLineCancelThenLossTest, AStationLostAfterACancelBeforeTheLinesFirstTickKeepsItFailed)
{
  // Only the ticker steps the visit: it holds still at the work until the loss has come.
  StopScheduler();
  velkaron_test::LogCapture log;
  auto visit = ChargingVisitAt(GetParam().step, true);
  ASSERT_TRUE(visit);
  // The ticker leaves the line alone: its first tick is the test's.
  ASSERT_TRUE(HoldLine());
  const size_t told_before = station_->Count("dockState") + station_->Count("supplyMaterialRequest");
  {
    std::lock_guard<task_center::TaskCenterMutex> lock(center_->mutex_);
    ASSERT_EQ(task_center::StationInnerStatus::INIT, visit->SubTask()->InnerStatus());
    // The visit's first step of the work sets the line going.
    visit->DoTask();
    ASSERT_EQ(task_center::StationInnerStatus::RUNNING, visit->SubTask()->InnerStatus());
    ASSERT_NE(nullptr, center_->current_task_);
    center_->current_task_->DoCancel();
    // The line's first tick: it stops at once, with no step ever begun.
    visit->SubTask()->TimerRun();
    ASSERT_EQ(task_center::StationInnerStatus::OVER, visit->SubTask()->InnerStatus());
    EXPECT_TRUE(visit->BaseStationInvalidCb());
  }
  EXPECT_EQ(told_before,
    station_->Count("dockState") + station_->Count("supplyMaterialRequest"))
    << "the line told the station something";
  line_held_ = false;
  visit.reset();
  ExpectEndedByTheLoss(log, GetParam().shutdown);
}

INSTANTIATE_TEST_SUITE_P(Orders, BegunLineCancelThenLossTest, ::testing::Values(
    CancelThenLossCase{"AtTheWork", StationVisit::WORK, false},
    CancelThenLossCase{"AtTheWorkThenAShutdown", StationVisit::WORK, true}),
  [](const ::testing::TestParamInfo<CancelThenLossCase> & info) {
    return std::string(info.param.name);
  });

// The station's lease is lost while the robot checks in at an integrated station (the loss is
// acted on once the robot has checked in); the station accepts the check-in, and a cancel (the
// robot's user's, or the shutdown's cancel-all) comes as the work is about to begin, before the
// visit has stepped since. The loss came first: the cancel that ends the line not yet begun does
// not turn it into a loss after the work. The visit ends in error, its record says the station
// was lost, and the station error flag is raised.
struct LossAtTheCheckInCase
{
  const char * name;
  bool shutdown;  // the cancel is the shutdown's cancel-all; else the robot's user's
};

class LossAtTheCheckInTest : public SecondGenerationTest,
  public ::testing::WithParamInterface<LossAtTheCheckInCase> {};

TEST_P(LossAtTheCheckInTest, AStationLostAtTheCheckInThenACancelKeepsTheVisitFailed)
{
  // Only the ticker steps the visit, and it holds still where the test waits.
  StopScheduler();
  velkaron_test::LogCapture log;
  station_->Silence("checkStation");
  auto visit = ChargingVisitAt(StationVisit::CHECK_IN, true);
  ASSERT_TRUE(visit);
  // The visit's step at the check-in sends it.
  ASSERT_TRUE(WaitUntil([this] {
      center_->task_scheduler_.RunCycle();
      return station_->Count("checkStation") >= 1;
    }));
  ASSERT_EQ(StationVisit::CHECK_IN, visit->CurrentStep());
  LoseTheStation(*visit);
  // The station accepts the check-in; the visit takes it and stands at the start of its work.
  AnswerTheCheckIn(true);
  ASSERT_TRUE(WaitVisitAt(StationVisit::START_WORK, true)) << "the check-in was never taken";
  ASSERT_EQ(task_center::StationInnerStatus::INIT, visit->SubTask()->InnerStatus());
  visit.reset();
  if (!GetParam().shutdown) {
    ASSERT_NO_FATAL_FAILURE(CancelCurrentTask());
  }
  ExpectEndedByTheLoss(log, GetParam().shutdown);
}

INSTANTIATE_TEST_SUITE_P(Cancels, LossAtTheCheckInTest, ::testing::Values(
    LossAtTheCheckInCase{"ByTheUser", false},
    LossAtTheCheckInCase{"ByTheShutdown", true}),
  [](const ::testing::TestParamInfo<LossAtTheCheckInCase> & info) {
    return std::string(info.param.name);
  });

}  // namespace
}  // namespace station_visits_test
