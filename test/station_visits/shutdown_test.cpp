// The task center's shutdown at each step of a visit: it winds the visit down within its wait.

#include "station_visits/visit_fixture.h"

namespace station_visits_test
{
namespace
{

// A shutdown comes while the alignment node aligns the robot in the station (a step whose cancel
// the visit refuses): it confirms the alignment during the shutdown, or, the robot held, not at
// all. The station may accept the check-in, yet no work starts in a task center that shuts down,
// and the visit winds down cancelled within the shutdown's wait.
struct AlignShutdownCase
{
  const char * name;
  bool confirmed;
};

class AlignShutdownTest : public VisitTest,
  public ::testing::WithParamInterface<AlignShutdownCase> {};

TEST_P(AlignShutdownTest, AShutdownWhileAligningStartsNoWorkAndWindsTheVisitDown)
{
  velkaron_test::LogCapture log;
  ASSERT_TRUE(ChargingVisitAligning(true));

  std::atomic<uint8_t> state{0};
  std::thread shutdown([&] {state = center_->shutdown().id();});
  const bool began = log.WaitForLineContaining("task center shuts down: the robot is held");
  if (GetParam().confirmed) {
    Aligned();
  }
  shutdown.join();
  ASSERT_TRUE(began);
  ASSERT_EQ(lifecycle_msgs::msg::State::PRIMARY_STATE_FINALIZED, state.load());

  EXPECT_EQ(0u, log.Count("tasks still winding down"));
  EXPECT_FALSE(ChargingSwitchedOn()) << "charging was switched on while the task center shut down";
  EXPECT_EQ(0u, station_->Count("supplyMaterialRequest")) << "the station was asked to supply";
  const auto ends = EndLines();
  ASSERT_EQ(1u, ends.size()) << "the visit never ended";
  EXPECT_EQ(TaskStatus::TASK_CANCEL, ParseEnd(ends.back()).status) << ends.back();
}

INSTANTIATE_TEST_SUITE_P(Answers, AlignShutdownTest, ::testing::Values(
    AlignShutdownCase{"ConfirmedDuringTheShutdown", true},
    AlignShutdownCase{"NeverConfirmed", false}),
  [](const ::testing::TestParamInfo<AlignShutdownCase> & info) {
    return std::string(info.param.name);
  });

// Shut down while the robot charges in the station: the line takes the cancel and the station
// hears its end, yet the robot is held and no way out of the station is driven after the
// shutdown's stop: no back-out drive, and localization is not told that the robot stands where a
// finished back-out would have left it.
TEST_F(VisitTest, AShutdownWhileChargingDrivesNoWayOutAndDoesNotRelocateTheRobot)
{
  const std::string map = "w.pbstream";
  UseAMapWithAState(map);
  velkaron_test::LogCapture log;
  velkaron_test::TopicRecorder<geometry_msgs::msg::Twist> cmd_vel(node_, "cmd_vel");
  ASSERT_TRUE(ChargingVisitAt(StationVisit::WORK));
  const size_t loads_before = load_map_->RequestCount();

  const std::string end = EndLineAfterShutdown(log);
  ASSERT_FALSE(end.empty());
  EXPECT_EQ(TaskStatus::TASK_CANCEL, ParseEnd(end).status) << end;
  EXPECT_FALSE(Drove(cmd_vel))
    << "the robot was driven out of the station after the shutdown's stop";
  EXPECT_EQ(0u, log.Count("back out stopped, the task center shuts down"))
    << "a back-out was begun after the shutdown's stop";
  EXPECT_EQ(loads_before, load_map_->RequestCount())
    << "localization was told the robot stands out of the station after a shutdown in it";
  task_center::CurrentMapId.Set(kMap);
}

// The operator cancelled the charging visit and the station has gone silent, so the line's last
// exchanges wait on it; then the task center shuts down. The visit still winds down within the
// shutdown's wait, drives nothing after the stop and does not end as a finished visit.
TEST_F(VisitTest, AShutdownAfterACancelTakenWhileTheStationIsSilentWindsTheVisitDown)
{
  velkaron_test::LogCapture log;
  velkaron_test::TopicRecorder<geometry_msgs::msg::Twist> cmd_vel(node_, "cmd_vel");
  ASSERT_TRUE(ChargingVisitAt(StationVisit::WORK));
  station_->SilenceAll();
  CancelCurrentTask();

  const std::string end = EndLineAfterShutdown(log);
  ASSERT_FALSE(end.empty());
  EXPECT_NE(TaskStatus::TASK_OVER, ParseEnd(end).status) << end;
  EXPECT_FALSE(Drove(cmd_vel))
    << "the robot was driven out of the station after the shutdown's stop";
  EXPECT_EQ(0u, log.Count("back out stopped, the task center shuts down"));
}

// The station's lease is lost during the charging work and the station has gone silent; then
// the task center shuts down. The visit winds down within the shutdown's wait, drives nothing
// after the stop, leaves no "docked" behind and ends in error.
TEST_F(VisitTest, AShutdownAfterTheStationIsLostDuringTheWorkWindsTheVisitDownInError)
{
  velkaron_test::LogCapture log;
  velkaron_test::TopicRecorder<geometry_msgs::msg::Twist> cmd_vel(node_, "cmd_vel");
  const auto visit = ChargingVisitAt(StationVisit::WORK);
  ASSERT_TRUE(visit);
  station_->SilenceAll();
  LoseTheStation(*visit);

  const std::string end = EndLineAfterShutdown(log);
  ASSERT_FALSE(end.empty());
  EXPECT_EQ(TaskStatus::TASK_ERROR, ParseEnd(end).status) << end;
  EXPECT_NE(std::string::npos, ParseEnd(end).record.failmsg().find("base station lost")) << end;
  EXPECT_FALSE(robot_->in_station.load());
  EXPECT_FALSE(Drove(cmd_vel))
    << "the robot was driven out of the station after the shutdown's stop";
}

// The station accepted the check-in just before the task center began to shut down: the visit
// is about to start its work when the shutdown marks the process's end. No work starts in a task
// center that shuts down: charging is never switched on, and the visit winds down cancelled
// within the shutdown's wait.
TEST_F(VisitTest, ACheckInAcceptedAsAShutdownBeginsStartsNoWork)
{
  // Only the test and the shutdown step the visit once it checks in: nothing may step it past the
  // start of its work between the test's hold and the shutdown's mark.
  StopScheduler();
  velkaron_test::LogCapture log;
  station_->Silence("checkStation");
  const auto visit = ChargingVisitAt(StationVisit::CHECK_IN, true);
  ASSERT_TRUE(visit);
  // The ticker holds the visit at its check-in, which it may not have sent yet: the test steps it
  // until the check-in has reached the station.
  ASSERT_TRUE(WaitUntil([&] {
      {
        std::lock_guard<task_center::TaskCenterMutex> lock(center_->mutex_);
        if (center_->current_task_) {
          center_->current_task_->DoTask();
        }
      }
      return station_->WaitForCount("checkStation", 1, 200ms);
    }, 60s));
  // The ticker ends here: a cycle of its under way as the check-in is taken would step on.
  stop_ = true;
  ticker_.join();

  std::atomic<uint8_t> state{0};
  std::atomic<bool> held{false};
  std::atomic<bool> go{false};
  // The shutdown holds the robot, then waits until the visit stands at the start of its work
  // before it marks the process's end and cancels every task.
  robot_->after_hold = [&](double factor) {
      if (factor == 0.0 && !held.exchange(true)) {
        WaitUntil([&] {return go.load();}, 10s);
      }
    };
  std::thread shutdown([&] {state = center_->shutdown().id();});
  bool at_start = false;
  if (WaitUntil([&] {return held.load();})) {
    // The scheduler cannot step the visit meanwhile.
    std::lock_guard<task_center::TaskCenterMutex> lock(center_->mutex_);
    AnswerTheCheckIn(true);
    at_start = WaitUntil([&] {
        if (center_->current_task_) {
          center_->current_task_->DoTask();
        }
        return visit->CurrentStep() == StationVisit::START_WORK;
      });
  }
  go = true;
  shutdown.join();
  robot_->after_hold = nullptr;
  ASSERT_TRUE(at_start) << "the check-in was never taken";
  ASSERT_EQ(lifecycle_msgs::msg::State::PRIMARY_STATE_FINALIZED, state.load());

  EXPECT_EQ(0u, log.Count("tasks still winding down"));
  EXPECT_FALSE(ChargingSwitchedOn()) << "charging was switched on while the task center shut down";
  const auto ends = EndLines();
  ASSERT_EQ(1u, ends.size()) << "the visit never ended";
  EXPECT_EQ(TaskStatus::TASK_CANCEL, ParseEnd(ends.back()).status) << ends.back();
}

// The station leaves the check-in unanswered for longer than max_mqtt_delay_time: the check-in
// has failed and the robot backs off with no approach left. The task center shuts down as the
// robot backs off: the visit failed before the shutdown came, and it ends failed, the station
// marked failed, as a failed visit that leads out when the shutdown comes does.
TEST_F(VisitTest, AShutdownAsAnUnansweredCheckInBacksOffKeepsTheVisitFailed)
{
  velkaron_test::LogCapture log;
  ASSERT_NO_FATAL_FAILURE(CheckInGivenUpThenHeldAt(log, StationVisit::BACK_OFF));
  const std::string line = EndLineAfterShutdown(log);
  wanted_step_ = -1;
  ASSERT_FALSE(line.empty());
  EXPECT_EQ(TaskStatus::TASK_ERROR, ParseEnd(line).status) << line;
  EXPECT_TRUE(center_->error_station_task_flag_.load());
  EXPECT_FALSE(robot_->in_station.load());
}

// The station has the check-in and leaves it unanswered, and the link to the broker drops; the
// task center shuts down while the check-in waits for the link, its tries not spent. The visit
// winds down within the shutdown's wait, cancelled, the robot not in the station.
TEST_F(VisitTest, AShutdownWhileTheCheckInWaitsForTheLinkWindsTheVisitDownCancelled)
{
  velkaron_test::LogCapture log;
  auto visit = VisitAtAnUnansweredCheckIn();
  ASSERT_TRUE(visit);
  ASSERT_NO_FATAL_FAILURE(DropTheLink());
  // A resend is kept back.
  const size_t lost = log.Count("mqtt connection loss");
  clock_->Advance(10s);
  ASSERT_TRUE(WaitUntil([&] {return log.Count("mqtt connection loss") > lost;}));
  ASSERT_EQ(StationVisit::CHECK_IN, visit->CurrentStep());
  wanted_step_ = StationVisit::CHECK_IN;
  visit.reset();
  const std::string line = EndLineAfterShutdown(log);
  wanted_step_ = -1;
  ASSERT_TRUE(broker_.Start());
  ASSERT_FALSE(line.empty());
  EXPECT_EQ(TaskStatus::TASK_CANCEL, ParseEnd(line).status) << line;
  EXPECT_FALSE(robot_->in_station.load());
}

// The station leaves the check-in unanswered until the robot backs off with no approach left; the
// back-out is over and the visit is about to find it has no try left when the task center shuts
// down. The visit had failed before the shutdown came: it ends failed, the station marked failed.
TEST_F(VisitTest, AShutdownAfterTheLastBackOffBeforeTheNextApproachKeepsTheVisitFailed)
{
  velkaron_test::LogCapture log;
  ASSERT_NO_FATAL_FAILURE(CheckInGivenUpThenHeldAt(log, StationVisit::APPROACH));
  ASSERT_EQ(1u, planner_->Goals().size());
  const std::string line = EndLineAfterShutdown(log);
  wanted_step_ = -1;
  ASSERT_FALSE(line.empty());
  EXPECT_EQ(TaskStatus::TASK_ERROR, ParseEnd(line).status) << line;
  EXPECT_TRUE(center_->error_station_task_flag_.load());
  EXPECT_EQ(1u, planner_->Goals().size());
}

// The operator cancels the charging visit as the broker goes away: the go-out and the charging
// stop wait for the link. The task center then shuts down. The visit still winds down within the
// shutdown's wait, drives nothing after the stop, leaves no "docked" behind and does not end as a
// finished visit; that the station never heard the end is said.
TEST_F(VisitTest, AShutdownWhileTheLastExchangesWaitForTheBrokerWindsTheVisitDown)
{
  velkaron_test::LogCapture log;
  velkaron_test::TopicRecorder<geometry_msgs::msg::Twist> cmd_vel(node_, "cmd_vel");
  auto visit = RestingVisitWithItsLineHeld();
  ASSERT_TRUE(visit);
  auto sub = visit->SubTask();
  ASSERT_NO_FATAL_FAILURE(DropTheLink());
  const size_t go_outs = station_->Count("dockState");
  CancelCurrentTask();
  line_held_ = false;
  // Kept back: the line's last exchanges wait for the link, well within its patience.
  ASSERT_TRUE(LineRunsFor(10s));
  EXPECT_EQ(StationVisit::WORK, visit->CurrentStep());
  EXPECT_EQ(task_center::StationInnerStatus::CANCEL, sub->InnerStatus());
  sub.reset();
  visit.reset();
  const std::string end = EndLineAfterShutdown(log);
  ASSERT_FALSE(end.empty());
  EXPECT_NE(TaskStatus::TASK_OVER, ParseEnd(end).status) << end;
  EXPECT_FALSE(robot_->in_station.load());
  EXPECT_FALSE(Drove(cmd_vel))
    << "the robot was driven out of the station after the shutdown's stop";
  EXPECT_EQ(0u, log.Count("back out stopped, the task center shuts down"));
  EXPECT_EQ(go_outs, station_->Count("dockState"));
  EXPECT_TRUE(broker_.Start());
}

}  // namespace
}  // namespace station_visits_test
