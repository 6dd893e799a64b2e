// The task center's shutdown during visits to an integrated station, the planner's drive-off
// under way or not.

#include "station_visits/second_generation_fixture.h"

namespace station_visits_test
{
namespace
{

// Shut down while the robot charges at an integrated station: the visit takes the cancel, the
// planner is asked to drive the robot out, and the shutdown ends once the visit has wound down,
// not at the end of its bound.
TEST_F(SecondGenerationTest, AShutdownWhileChargingWindsTheVisitDown)
{
  velkaron_test::LogCapture log;
  ASSERT_TRUE(ChargingVisitAt(StationVisit::WORK));

  ASSERT_EQ(lifecycle_msgs::msg::State::PRIMARY_STATE_FINALIZED, center_->shutdown().id());

  EXPECT_EQ(0u, log.Count("tasks still winding down")) << "the visit never wound down";
  EXPECT_GE(EndLines().size(), 1u) << "the visit never ended";
}

// Shut down while the planner drives the robot off an integrated station that refused its
// check-in (a step whose cancel the visit refuses): the visit winds down within the shutdown's
// wait rather than waiting on another approach that no goal may drive any more.
TEST_F(SecondGenerationTest, AShutdownDuringTheDriveOffOfARefusedCheckInWindsTheVisitDown)
{
  velkaron_test::LogCapture log;
  AnswerLikeAStation(false);
  ASSERT_TRUE(ChargingVisitAt(StationVisit::BACK_OFF, true));

  ASSERT_EQ(lifecycle_msgs::msg::State::PRIMARY_STATE_FINALIZED, center_->shutdown().id());

  EXPECT_EQ(0u, log.Count("tasks still winding down")) << "the visit never wound down";
}

// Where the planner drives the robot off an integrated station when the task center shuts down:
// after a refused check-in, or after the work. The drive-off goal was accepted before the
// shutdown and runs on; the robot, held at speed 0 by the shutdown, never gets to its end.
struct DriveOffCase
{
  const char * name;
  bool check_in_refused;
};

class DriveOffShutdownTest : public SecondGenerationTest,
  public ::testing::WithParamInterface<DriveOffCase> {};

TEST_P(DriveOffShutdownTest, AShutdownStopsTheDriveOffUnderWayAndWindsTheVisitDown)
{
  velkaron_test::LogCapture log;
  ASSERT_NO_FATAL_FAILURE(DrivingOff(log, !GetParam().check_in_refused));
  const size_t cancels_before = planner_->CancelRequestCount();

  ASSERT_EQ(lifecycle_msgs::msg::State::PRIMARY_STATE_FINALIZED, center_->shutdown().id());

  EXPECT_EQ(0u, log.Count("tasks still winding down")) << "the visit waited on its drive-off";
  EXPECT_GT(planner_->CancelRequestCount(), cancels_before) << "the drive-off was never stopped";
  const auto ends = EndLines();
  ASSERT_EQ(1u, ends.size()) << "the visit never ended";
  // The shutdown's stop of the drive-off is no failure of the visit.
  EXPECT_NE(TaskStatus::TASK_ERROR, ParseEnd(ends.back()).status) << ends.back();
}

INSTANTIATE_TEST_SUITE_P(Steps, DriveOffShutdownTest, ::testing::Values(
    DriveOffCase{"BackOffOfARefusedCheckIn", true},
    DriveOffCase{"LeaveAfterTheWork", false}),
  [](const ::testing::TestParamInfo<DriveOffCase> & info) {return std::string(info.param.name);});

// The station refuses the check-in of the visit's only approach: the planner's drive-off is under
// way when a cancel or the task center's shutdown comes. The visit has failed before either: it
// ends failed and the station is marked failed, whichever of them meets the drive-off.
struct LastTryCase
{
  const char * name;
  bool shutdown;
};

class LastTryDriveOffTest : public SecondGenerationTest,
  public ::testing::WithParamInterface<LastTryCase> {};

TEST_P(LastTryDriveOffTest, TheDriveOffOfTheLastRefusedCheckInEndsTheVisitFailed)
{
  settings_.Set(&task_center::ParamManager::align_retry_times, 1);
  velkaron_test::LogCapture log;
  ASSERT_NO_FATAL_FAILURE(DrivingOff(log, false));
  if (GetParam().shutdown) {
    ASSERT_EQ(lifecycle_msgs::msg::State::PRIMARY_STATE_FINALIZED, center_->shutdown().id());
  } else {
    {
      std::lock_guard<task_center::TaskCenterMutex> lock(center_->mutex_);
      ASSERT_NE(nullptr, center_->current_task_);
      center_->current_task_->DoCancel();
    }
    planner_->SucceedAll(Planner::Result());
  }
  const TaskStatus end = VisitEnd(120s);
  EXPECT_EQ(TaskStatus::TASK_ERROR, end);
  EXPECT_TRUE(center_->error_station_task_flag_.load());
  EXPECT_EQ(2u, planner_->Goals().size()) << "a new approach with no try left";
}

INSTANTIATE_TEST_SUITE_P(Ends, LastTryDriveOffTest, ::testing::Values(
    LastTryCase{"Cancel", false},
    LastTryCase{"Shutdown", true}),
  [](const ::testing::TestParamInfo<LastTryCase> & info) {return std::string(info.param.name);});

// The station refuses the check-in only once the task center has begun to shut down (a step
// whose cancel the visit refuses): no drive-off reaches the planner after the shutdown's stop,
// and the visit, which never checked in, ends cancelled, not as a visit done.
TEST_F(SecondGenerationTest, ACheckInRefusedDuringAShutdownEndsTheVisitCancelledWithoutADriveOff)
{
  velkaron_test::LogCapture log;
  station_->Silence("checkStation");
  ASSERT_TRUE(ChargingVisitAt(StationVisit::CHECK_IN, true));
  ASSERT_TRUE(station_->WaitForCount("checkStation", 1));
  ASSERT_EQ(1u, planner_->Goals().size());

  std::atomic<uint8_t> state{0};
  std::thread shutdown([&] {state = center_->shutdown().id();});
  const bool began = log.WaitForLineContaining("task center shuts down: the robot is held");
  // The station's word on the check-in: not ready.
  AnswerTheCheckIn(false);
  shutdown.join();
  ASSERT_TRUE(began);
  ASSERT_EQ(lifecycle_msgs::msg::State::PRIMARY_STATE_FINALIZED, state.load());

  EXPECT_EQ(0u, log.Count("tasks still winding down"));
  EXPECT_EQ(1u, planner_->Goals().size()) << "a drive-off reached the planner after the stop";
  const auto ends = EndLines();
  ASSERT_EQ(1u, ends.size()) << "the visit never ended";
  EXPECT_EQ(TaskStatus::TASK_CANCEL, ParseEnd(ends.back()).status) << ends.back();
}

// The planner ends the drive-off of a refused check-in as the task center begins to shut down,
// and a scheduler cycle holds the task-center mutex as the shutdown holds the robot: it takes the
// result and sends the next approach before the shutdown can mark the process's end. The mark
// and the cancel-all come in one locked step after that cycle: the approach is the visit's and
// is cancelled with it, nothing is sent once the process's end is marked, and the visit ends
// cancelled without waiting out the bound.
TEST_F(SecondGenerationTest, ADriveOffEndingAsAShutdownBeginsSendsNoNewApproach)
{
  velkaron_test::LogCapture log;
  settings_.Set(&task_center::ParamManager::align_retry_times, 3);
  ASSERT_NO_FATAL_FAILURE(DrivingOff(log, false));
  const auto visit = Visit();
  ASSERT_TRUE(visit);
  ASSERT_EQ(StationVisit::BACK_OFF, visit->CurrentStep());
  ASSERT_TRUE(visit->GetGoalHandle()) << "the visit holds no drive-off goal";

  std::atomic<uint8_t> state{0};
  std::atomic<bool> held{false};
  std::atomic<bool> cycle_under_way{false};
  // A scheduler cycle takes the task-center mutex as the shutdown holds the robot.
  robot_->after_hold = [&](double factor) {
      if (factor == 0.0 && !held.exchange(true)) {
        WaitUntil([&] {return cycle_under_way.load();}, 10s);
      }
    };
  std::thread shutdown([&] {state = center_->shutdown().id();});
  bool marked_in_cycle = true;
  bool result_kept = false;
  size_t goals_before_mark = 0;
  if (WaitUntil([&] {return held.load();})) {
    std::lock_guard<task_center::TaskCenterMutex> lock(center_->mutex_);
    cycle_under_way = true;
    // The drive-off, accepted before the shutdown, ends meanwhile; its result is kept for the step.
    planner_->SucceedAll(Planner::Result());
    result_kept = WaitUntil([&visit] {return !visit->GetGoalHandle();});
    // The cycle steps the job: the next approach goes out, the process's end not yet marked.
    if (result_kept && center_->current_task_) {
      center_->current_task_->DoTask();
    }
    marked_in_cycle = task_center::GetRobotState()->ProcessEnding();
    goals_before_mark = planner_->Goals().size();
  }
  cycle_under_way = true;
  shutdown.join();
  robot_->after_hold = nullptr;
  ASSERT_TRUE(result_kept) << "the drive-off's result never reached the visit";
  ASSERT_EQ(lifecycle_msgs::msg::State::PRIMARY_STATE_FINALIZED, state.load());

  EXPECT_FALSE(marked_in_cycle) << "a cycle saw the process's end before the cancel-all";
  EXPECT_EQ(0u, log.Count("tasks still winding down"));
  EXPECT_EQ(goals_before_mark, planner_->Goals().size()) << "a goal was sent after the mark";
  if (goals_before_mark == 3) {
    EXPECT_TRUE(planner_->WaitForCancelRequests(1)) << "the approach was never cancelled";
  }
  const auto ends = EndLines();
  ASSERT_EQ(1u, ends.size()) << "the visit never ended";
  EXPECT_EQ(TaskStatus::TASK_CANCEL, ParseEnd(ends.back()).status) << ends.back();
}

// Shut down while the robot charges at an integrated station: the visit takes the cancel and the
// station hears the line's end, but no drive-off goal reaches the planner after the shutdown's
// stop: the robot is held and no new goal may drive it.
TEST_F(SecondGenerationTest, AShutdownWhileChargingSendsNoDriveOffAfterTheStop)
{
  velkaron_test::LogCapture log;
  ASSERT_TRUE(ChargingVisitAt(StationVisit::WORK));
  ASSERT_EQ(1u, planner_->Goals().size());

  ASSERT_EQ(lifecycle_msgs::msg::State::PRIMARY_STATE_FINALIZED, center_->shutdown().id());

  EXPECT_EQ(0u, log.Count("tasks still winding down"));
  EXPECT_EQ(1u, planner_->Goals().size()) << "a drive-off reached the planner after the stop";
  const auto ends = EndLines();
  ASSERT_EQ(1u, ends.size()) << "the visit never ended";
  EXPECT_EQ(TaskStatus::TASK_CANCEL, ParseEnd(ends.back()).status) << ends.back();
}

// An operator's cancel of the drive to an integrated station was taken, its goal's end not yet
// answered, when the task center shuts down: the visit ends cancelled within the shutdown's wait
// and no further goal reaches the planner.
TEST_F(SecondGenerationTest, AShutdownAfterACancelTakenDuringTheDriveEndsTheVisitCancelled)
{
  velkaron_test::LogCapture log;
  StartVisit(task_center::SUPPLY_PURE_CHARGE, PlannerServer::Outcome::kHold);
  ASSERT_TRUE(WaitVisitAt(StationVisit::APPROACH));
  ASSERT_TRUE(WaitUntil([this] {return !planner_->Handles().empty();}));
  {
    std::lock_guard<task_center::TaskCenterMutex> lock(center_->mutex_);
    ASSERT_NE(nullptr, center_->current_task_);
    center_->current_task_->DoCancel();
  }

  ASSERT_EQ(lifecycle_msgs::msg::State::PRIMARY_STATE_FINALIZED, center_->shutdown().id());

  EXPECT_EQ(0u, log.Count("tasks still winding down"));
  EXPECT_EQ(1u, planner_->Goals().size()) << "a goal reached the planner after the stop";
  const auto ends = EndLines();
  ASSERT_EQ(1u, ends.size()) << "the visit never ended";
  EXPECT_EQ(TaskStatus::TASK_CANCEL, ParseEnd(ends.back()).status) << ends.back();
}

// A charging visit at an integrated station has failed at its work (the station's lease lost,
// a station emergency, a material fault, or, after the user's cancel, a refused charging
// switch-off before leaving) when the task center shuts down; the line's end runs on only once
// the shutdown's cancel-all has reached the visit. The visit winds down within the shutdown's
// wait, ends in error with its record saying why, raises the station error flag, leaves no
// "docked" behind, and no drive-off reaches the planner after the shutdown's stop.
enum class WorkFailure {kLoss, kEmergency, kMaterial, kRefusedSwitchOff};

struct FailedVisitShutdownCase
{
  const char * name;
  WorkFailure failure;
  const char * text;  // in the record's failure text
};

class FailedVisitShutdownTest : public SecondGenerationTest,
  public ::testing::WithParamInterface<FailedVisitShutdownCase> {};

TEST_P(FailedVisitShutdownTest, AShutdownWindsAFailedVisitDownInErrorWithoutADriveOff)
{
  settings_.Set(&task_center::ParamManager::final_deep_self_clean_do_not_out, true);
  auto visit = ChargingVisit();
  ASSERT_TRUE(visit);
  switch (GetParam().failure) {
    case WorkFailure::kRefusedSwitchOff: {
      std::atomic<int> & refused = RefuseChargeOffs();
      // The ticker holds still as the visit is about to lead the robot out.
      wanted_step_ = StationVisit::LEAVE;
      ASSERT_NO_FATAL_FAILURE(CancelCurrentTask());
      ASSERT_TRUE(WaitUntil([&] {return visit->CurrentStep() == StationVisit::LEAVE;}, 120s));
      ASSERT_GE(refused.load(), 1);
      break;
    }
    case WorkFailure::kLoss: {
        ASSERT_TRUE(HoldLine());
        std::lock_guard<task_center::TaskCenterMutex> lock(center_->mutex_);
        EXPECT_TRUE(visit->BaseStationInvalidCb());
        break;
      }
    case WorkFailure::kEmergency:
    case WorkFailure::kMaterial:
      ASSERT_TRUE(HoldLine());
      station_->PublishReport(GetParam().failure == WorkFailure::kEmergency ? Report(1) :
        Report(0, 0, 1));
      // Taken up by the step machine.
      ASSERT_TRUE(WaitUntil([this] {return center_->error_station_task_flag_.load();}));
      break;
  }
  visit.reset();
  const size_t goals_before = planner_->Goals().size();

  velkaron_test::LogCapture log;
  std::atomic<uint8_t> state{0};
  std::thread shutdown([&] {state = center_->shutdown().id();});
  // A cancel already under way (the user's) has nothing the cancel-all adds to.
  const bool cancel_all = GetParam().failure == WorkFailure::kRefusedSwitchOff ||
    log.WaitForLineContaining("CompositeTask::DoCancel", 20s);
  line_held_ = false;
  shutdown.join();
  ASSERT_TRUE(cancel_all) << "the shutdown's cancel-all never reached the visit";
  ASSERT_EQ(lifecycle_msgs::msg::State::PRIMARY_STATE_FINALIZED, state.load());

  EXPECT_EQ(0u, log.Count("tasks still winding down"));
  const auto ends = EndLines();
  ASSERT_EQ(1u, ends.size()) << "the visit never ended";
  const Seen seen = ParseEnd(ends.back());
  EXPECT_EQ(TaskStatus::TASK_ERROR, seen.status) << ends.back();
  EXPECT_EQ(1, seen.record.status()) << ends.back();
  EXPECT_NE(std::string::npos, seen.record.failmsg().find(GetParam().text)) << ends.back();
  EXPECT_TRUE(center_->error_station_task_flag_.load());
  EXPECT_FALSE(robot_->in_station.load());
  EXPECT_EQ(goals_before, planner_->Goals().size())
    << "a drive-off reached the planner after the shutdown's stop";
}

INSTANTIATE_TEST_SUITE_P(Failures, FailedVisitShutdownTest, ::testing::Values(
    FailedVisitShutdownCase{"StationLost", WorkFailure::kLoss, "base station lost"},
    FailedVisitShutdownCase{"StationEmergency", WorkFailure::kEmergency, "emergency"},
    FailedVisitShutdownCase{"MaterialFault", WorkFailure::kMaterial, "manual_charge"},
    FailedVisitShutdownCase{"RefusedSwitchOff", WorkFailure::kRefusedSwitchOff, "switch-off"}),
  [](const ::testing::TestParamInfo<FailedVisitShutdownCase> & info) {
    return std::string(info.param.name);
  });

}  // namespace
}  // namespace station_visits_test
