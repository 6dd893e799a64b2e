// The station's lease lost while the planner winds a stopped goal of the visit down.

#include "station_visits/second_generation_fixture.h"

namespace station_visits_test
{
namespace
{

// The drive to the station is cancelled, by the robot's user or by the task center's shutdown;
// the planner has taken the cancel but not yet ended the goal, and the visit, holding the robot,
// waits for that end when the station's lease is lost. The loss comes before the visit has ended
// and before anything of the work was told to the station, as one just before the cancel does:
// the visit ends in error and the station is marked failed, not as a visit that was only
// cancelled, and no further goal reaches the planner.
struct LossWhileTheDriveStopsCase
{
  const char * name;
  bool by_shutdown;
};

void PrintTo(const LossWhileTheDriveStopsCase & c, std::ostream * os) {*os << c.name;}

class LossWhileTheCancelledDriveStopsTest : public VisitTest,
  public ::testing::WithParamInterface<LossWhileTheDriveStopsCase> {};

TEST_P(LossWhileTheCancelledDriveStopsTest, TheVisitEndsInErrorAndTheStationIsMarkedFailed)
{
  ExpectTheLossWhileTheGoalStopsToFailTheVisit(0, GetParam().by_shutdown);
}

INSTANTIATE_TEST_SUITE_P(Cancels, LossWhileTheCancelledDriveStopsTest, ::testing::Values(
    LossWhileTheDriveStopsCase{"ByTheUser", false},
    LossWhileTheDriveStopsCase{"ByTheShutdown", true}),
  [](const auto & info) {return std::string(info.param.name);});

// A goal of the visit other than its first approach is stopped, by the robot's user or by the
// task center's shutdown, and the station's lease is lost while the planner winds the goal down:
// the next approach after a refused check-in, or, at an integrated station, the drive-off of the
// refused check-in. Nothing of the work was told to the station: the visit ends in error and the
// station is marked failed, no further goal reaches the planner, no "docked" is left behind.
struct LossWhileAGoalStopsCase
{
  const char * name;
  size_t goal;  // the goal stopped: 0 the first approach
  bool by_shutdown;
  // The planner refuses the cancel and the goal ends as reached.
  bool refuse_cancel = false;
};

void PrintTo(const LossWhileAGoalStopsCase & c, std::ostream * os) {*os << c.name;}

class LossWhileALaterGoalStopsTest : public VisitTest,
  public ::testing::WithParamInterface<LossWhileAGoalStopsCase> {};

TEST_P(LossWhileALaterGoalStopsTest, TheVisitEndsInErrorAndTheStationIsMarkedFailed)
{
  ExpectTheLossWhileTheGoalStopsToFailTheVisit(GetParam().goal, GetParam().by_shutdown,
    GetParam().refuse_cancel);
}

INSTANTIATE_TEST_SUITE_P(Goals, LossWhileALaterGoalStopsTest, ::testing::Values(
    LossWhileAGoalStopsCase{"TheNextApproachByTheUser", 1, false},
    LossWhileAGoalStopsCase{"TheNextApproachByTheShutdown", 1, true},
    LossWhileAGoalStopsCase{"TheFirstApproachReachedAfterARefusedCancelByTheUser", 0, false, true},
    LossWhileAGoalStopsCase{"TheFirstApproachReachedAfterARefusedCancelByTheShutdown", 0, true,
      true}),
  [](const auto & info) {return std::string(info.param.name);});

// The planner drives the robot off an integrated station that refused its check-in when the task
// center shuts down; the visit takes the shutdown's end and asks for the drive-off's stop, which
// the planner takes a few seconds to report. The station's lease is lost meanwhile, the visit
// still waiting for its goal's end at the same step, before the robot ever checked in. As when the
// loss comes just before the shutdown (SecondLossThenShutdownBeforeTheWorkTest): the visit ends in
// error and the station is marked failed; the end does not hang on which came a moment first.
TEST_F(SecondGenerationTest, AStationLostWhileTheShutdownStopsTheDriveOffEndsTheVisitInError)
{
  velkaron_test::LogCapture log;
  PlannerServer::Script script;
  script.outcome = PlannerServer::Outcome::kHold;
  script.cancel_delay = 3s;
  planner_ = std::make_unique<PlannerServer>(node_, "planner", script);
  AnswerLikeAStation(false);
  EXPECT_EQ(0, Supply(10, task_center::SUPPLY_PURE_CHARGE).code);
  ASSERT_TRUE(planner_->WaitForGoals(1));
  planner_->SucceedAll(Planner::Result());
  auto visit = WaitVisitAt(StationVisit::BACK_OFF, true);
  ASSERT_TRUE(visit);
  ASSERT_TRUE(planner_->WaitForGoals(2, 60s)) << "no drive-off";
  ASSERT_TRUE(log.WaitForLineContaining("SecondStationTaskTotal::OutStation client.call success"));
  wanted_step_ = -1;

  std::atomic<uint8_t> state{0};
  std::thread shutdown([&] {state = center_->shutdown().id();});
  const bool taken = log.WaitForLineContaining("ends at step 6, the task center ends", 20s);
  bool lost_at_the_step = false;
  if (taken) {
    std::lock_guard<task_center::TaskCenterMutex> lock(center_->mutex_);
    lost_at_the_step = visit->CurrentStep() == StationVisit::BACK_OFF && visit->IsAlive();
    EXPECT_TRUE(visit->BaseStationInvalidCb());
  }
  visit.reset();
  shutdown.join();
  ASSERT_TRUE(taken) << "the visit never took the shutdown's end at the drive-off";
  ASSERT_TRUE(lost_at_the_step) << "the visit had ended before the loss";
  ASSERT_EQ(lifecycle_msgs::msg::State::PRIMARY_STATE_FINALIZED, state.load());
  EXPECT_EQ(0u, log.Count("tasks still winding down"));
  const auto ends = EndLines();
  ASSERT_EQ(1u, ends.size()) << "the visit never ended";
  EXPECT_EQ(TaskStatus::TASK_ERROR, ParseEnd(ends.back()).status) << ends.back();
  EXPECT_TRUE(center_->error_station_task_flag_.load());
  EXPECT_EQ(2u, planner_->Goals().size()) << "a goal reached the planner after the stop";
}

// At an integrated station the drive is cancelled, by the robot's user or by the task center's
// shutdown, and the lease is lost while the planner winds the cancelled goal down: the visit ends
// in error and the station is marked failed, as when the loss comes just before the cancel.
class SecondLossWhileTheCancelledDriveStopsTest : public SecondGenerationTest,
  public ::testing::WithParamInterface<LossWhileTheDriveStopsCase> {};

TEST_P(SecondLossWhileTheCancelledDriveStopsTest, TheVisitEndsInErrorAndTheStationIsMarkedFailed)
{
  ExpectTheLossWhileTheGoalStopsToFailTheVisit(0, GetParam().by_shutdown);
}

INSTANTIATE_TEST_SUITE_P(Cancels, SecondLossWhileTheCancelledDriveStopsTest, ::testing::Values(
    LossWhileTheDriveStopsCase{"ByTheUser", false},
    LossWhileTheDriveStopsCase{"ByTheShutdown", true}),
  [](const auto & info) {return std::string(info.param.name);});

class SecondLossWhileALaterGoalStopsTest : public SecondGenerationTest,
  public ::testing::WithParamInterface<LossWhileAGoalStopsCase> {};

TEST_P(SecondLossWhileALaterGoalStopsTest, TheVisitEndsInErrorAndTheStationIsMarkedFailed)
{
  ExpectTheLossWhileTheGoalStopsToFailTheVisit(GetParam().goal, GetParam().by_shutdown,
    GetParam().refuse_cancel);
}

INSTANTIATE_TEST_SUITE_P(Goals, SecondLossWhileALaterGoalStopsTest, ::testing::Values(
    LossWhileAGoalStopsCase{"TheDriveOffOfARefusedCheckInByTheShutdown", 1, true},
    LossWhileAGoalStopsCase{"TheNextApproachByTheUser", 2, false},
    LossWhileAGoalStopsCase{"TheNextApproachByTheShutdown", 2, true},
    LossWhileAGoalStopsCase{"TheFirstApproachReachedAfterARefusedCancelByTheUser", 0, false, true},
    LossWhileAGoalStopsCase{"TheDriveOffReachedAfterARefusedCancelByTheShutdown", 1, true, true}),
  [](const auto & info) {return std::string(info.param.name);});

}  // namespace
}  // namespace station_visits_test
