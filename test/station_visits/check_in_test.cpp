// The check-in: its resends, the station's silence and chatter, the alignment before it.

#include "station_visits/visit_fixture.h"

namespace station_visits_test
{
namespace
{

TEST_F(VisitTest, LongSilentDriveDoesNotTripTheStationWatchdogAtCheckIn)
{
  settings_.Set(&task_center::ParamManager::final_deep_self_clean_do_not_out, true);
  StartVisit(task_center::SUPPLY_PURE_CHARGE, PlannerServer::Outcome::kHold);
  ASSERT_TRUE(WaitVisitAt(StationVisit::APPROACH));
  ASSERT_TRUE(planner_->WaitForGoals(1));
  // A drive of more than max_mqtt_delay_time without a word from the station.
  clock_->Advance(
    std::chrono::seconds(task_center::g_param_manager.Get()->max_mqtt_delay_time + 20));
  // The station takes a while to answer the check-in: the robot asks again and again.
  station_->Silence("checkStation");
  ASSERT_TRUE(WaitUntil([this] {return !planner_->Handles().empty();}));
  planner_->SucceedAll(Planner::Result());
  // One check-in per heartbeat period while the station says nothing.
  for (size_t sent = 1; sent <= 3; ++sent) {
    ASSERT_TRUE(station_->WaitForCount("checkStation", sent));
    clock_->Advance(std::chrono::seconds(task_center::g_param_manager.Get()->heart_beat_sec));
  }
  AnswerLikeAStation(true);
  auto visit = WaitVisitAt(StationVisit::WORK);
  ASSERT_TRUE(visit);
  EXPECT_TRUE(visit->IsAlive());
}

TEST_F(VisitTest, AlignmentNeverConfirmedFailsTheVisitAfterItsTimeOut)
{
  velkaron_test::LogCapture log;
  auto visit = ChargingVisitAligning();
  ASSERT_TRUE(visit);
  // Short of the bound the visit keeps waiting, at a whole scheduler cycle after the clock moved.
  clock_->Advance(task_center::kAlignConfirmTimeout - 1s);
  center_->task_scheduler_.RunCycle();
  EXPECT_TRUE(visit->IsAlive());
  EXPECT_EQ(StationVisit::ALIGN, visit->CurrentStep());
  clock_->Advance(2s);
  EXPECT_EQ(TaskStatus::TASK_ERROR, VisitEnd());
  EXPECT_EQ(10004, visit->errornum_);
  EXPECT_EQ(1u, log.Count("ErrorCode: 100500190, StationTaskTotal alignment not confirmed "
    "within 120 s."));
  // It never checked in; a confirmation arriving now changes nothing.
  EXPECT_EQ(0u, station_->Count("checkStation"));
  // A listener of our own sees it in the same dispatch as the visit's would, under the
  // task-center mutex; a whole scheduler cycle follows.
  std::atomic<int> delivered{0};
  auto * align = task_center::TopicSubManager::GetInstance()->topic_sub_align;
  {
    std::lock_guard<task_center::TaskCenterMutex> lock(center_->mutex_);
    align->addCallBackFunc("test_marker",
      [&delivered](const velkaron_protocol::msg::Align &) {++delivered;});
  }
  Aligned();
  EXPECT_TRUE(WaitUntil([&delivered] {return delivered.load() >= 1;}));
  center_->task_scheduler_.RunCycle();
  {
    std::lock_guard<task_center::TaskCenterMutex> lock(center_->mutex_);
    align->rmCallbackFunc("test_marker");
  }
  EXPECT_EQ(TaskStatus::TASK_ERROR, visit->GetTaskStatus());
  EXPECT_EQ(StationVisit::ALIGN, visit->CurrentStep());
  EXPECT_FALSE(robot_->in_station.load());
}

TEST_F(VisitTest, CheckInGoesOutOncePerPeriodAndASilentStationEndsTheWait)
{
  velkaron_test::LogCapture log;
  auto visit = VisitAtAnUnansweredCheckIn();
  ASSERT_TRUE(visit);
  // Many passes of the step, one request: the clock has not moved.
  ASSERT_TRUE(WaitUntil([&log] {return log.Count("StationTaskTotal CheckInBasestation") >= 5;}));
  EXPECT_EQ(1u, station_->Count("checkStation"));
  // Each heartbeat period without an answer sends it once more, until the station has been
  // silent for longer than max_mqtt_delay_time (at the fifth send).
  ASSERT_NO_FATAL_FAILURE(ResendsHeard(1, 5, 10s));
  // The robot backs off with no approach left: the visit fails without driving in again.
  EXPECT_EQ(TaskStatus::TASK_ERROR, VisitEnd());
  EXPECT_EQ(10004, visit->errornum_);
  EXPECT_EQ(1u, log.Count("ErrorCode: 100500029, "));
  EXPECT_EQ(5u, station_->Count("checkStation"));
  EXPECT_EQ(1u, planner_->Goals().size());
}

// What the station still publishes while it leaves the check-in unanswered.
enum class StationChatter {kReports, kStrayReplies};

struct ChatterCase
{
  const char * name;
  StationChatter chatter;
};

void PrintTo(const ChatterCase & c, std::ostream * os) {*os << c.name;}

class CheckInChatterTest : public VisitTest, public ::testing::WithParamInterface<ChatterCase> {};

// The station leaves the check-in unanswered but goes on publishing: its reports, or replies
// that answer nothing the robot asked (dropped as such). Neither answers the check-in: once the
// station has left it unanswered for longer than max_mqtt_delay_time the wait ends, as it does
// for a station that is silent altogether, and the visit fails instead of waiting at the station
// for ever.
TEST_P(CheckInChatterTest, ACheckInLeftUnansweredEndsTheWaitWhateverElseTheStationSays)
{
  velkaron_test::LogCapture log;
  auto visit = VisitAtAnUnansweredCheckIn();
  ASSERT_TRUE(visit);
  const bool reports = GetParam().chatter == StationChatter::kReports;
  const std::string heard_text = reports ? "/stationReport" : "answers no open exchange";
  // Ten heartbeat periods, over three times the bound: each brings one message of the station,
  // taken by the robot, and one more check-in.
  for (size_t period = 1; period <= 10 && visit->CurrentStep() == StationVisit::CHECK_IN;
    ++period)
  {
    const size_t heard = log.Count(heard_text);
    if (reports) {
      station_->PublishReport(Report(0));
    } else {
      station_->PublishRaw(station_->Topic("checkStationRe"),
        R"({"rsp_header":{"err_code":0},"robot_check":1,"check_type":2})");
    }
    ASSERT_TRUE(WaitUntil([&] {return log.Count(heard_text) > heard;})) << period;
    clock_->Advance(10s);
    ASSERT_TRUE(WaitUntil([&] {
        return station_->Count("checkStation") > period ||
        visit->CurrentStep() != StationVisit::CHECK_IN;
      })) << period;
  }
  ASSERT_NE(StationVisit::CHECK_IN, visit->CurrentStep())
    << station_->Count("checkStation") << " check-ins left unanswered, the robot still waits";
  visit.reset();
  EXPECT_EQ(TaskStatus::TASK_ERROR, VisitEnd(30s));
}

INSTANTIATE_TEST_SUITE_P(Chatter, CheckInChatterTest, ::testing::Values(
    ChatterCase{"Reports", StationChatter::kReports},
    ChatterCase{"StrayReplies", StationChatter::kStrayReplies}),
  [](const auto & info) {return std::string(info.param.name);});

// The station answers the check-in once it has left it unanswered for exactly as long as it may
// stay silent (max_mqtt_delay_time), its reports coming meanwhile: the answer checks the robot in.
TEST_F(VisitTest, ACheckInAnsweredAtTheSilenceBoundChecksTheRobotIn)
{
  velkaron_test::LogCapture log;
  auto visit = VisitAtAnUnansweredCheckIn();
  ASSERT_TRUE(visit);
  auto silent_for = [&](int seconds) {
      for (int s = 0; s < seconds; ++s) {
        if (s % 10 == 5) {
          ASSERT_TRUE(ReportHeard(log));
        }
        const size_t passes = log.Count("StationTaskTotal CheckInBasestation");
        clock_->Advance(1s);
        ASSERT_TRUE(WaitUntil([&] {
            return log.Count("StationTaskTotal CheckInBasestation") > passes;
          })) << s;
        ASSERT_EQ(StationVisit::CHECK_IN, visit->CurrentStep()) << s;
      }
    };
  ASSERT_NO_FATAL_FAILURE(silent_for(30));
  EXPECT_EQ(0u, log.Count("check in unanswered"));
  AnswerTheCheckIn(true);
  ASSERT_TRUE(WaitUntil([&] {return visit->CurrentStep() != StationVisit::CHECK_IN;}));
  EXPECT_GE(visit->CurrentStep(), StationVisit::START_WORK);
  EXPECT_EQ(0u, log.Count("check in unanswered"));
}

// The robot takes a while to report itself aligned (well within the time the alignment is
// given), the station silent and nothing asked of it meanwhile. The first check-in then reaches
// the station, which answers it "ready" twenty-seven seconds later, within max_mqtt_delay_time
// since it had the first question of the visit: the robot is checked in on a line still alive.
struct SlowAlignmentCase
{
  const char * name;
  int aligning_sec;  // simulated seconds from the request to align to the robot's confirmation
};

void PrintTo(const SlowAlignmentCase & c, std::ostream * os) {*os << c.name;}

class SlowAlignmentTest : public VisitTest,
  public ::testing::WithParamInterface<SlowAlignmentCase> {};

TEST_P(SlowAlignmentTest, ACheckInAfterASlowAlignmentIsGivenTheWholeSilenceBound)
{
  velkaron_test::LogCapture log;
  auto visit = AligningVisitSteppedByTheTest();
  ASSERT_TRUE(visit);
  for (int second = 0; second < GetParam().aligning_sec; ++second) {
    SchedulerSecond();
    ASSERT_EQ(StationVisit::ALIGN, visit->CurrentStep()) << second;
  }
  ASSERT_EQ(0u, station_->Count("checkStation"));
  ASSERT_TRUE(ConfirmAlignment(*visit));
  center_->task_scheduler_.RunCycle();
  ASSERT_TRUE(station_->WaitForCount("checkStation", 1));
  const int waited = SecondsCheckingIn(*visit, 27);
  ASSERT_TRUE(CheckingIn(*visit)) << "the check-in gave up " << waited
    << " s after the station had the first";
  ASSERT_NO_FATAL_FAILURE(AnswerReadyAndExpectCheckedIn(log, *visit));
  wanted_step_ = -1;
  visit.reset();
}

INSTANTIATE_TEST_SUITE_P(
  Alignments, SlowAlignmentTest,
  ::testing::Values(
    SlowAlignmentCase{"aligned_at_once", 0},
    SlowAlignmentCase{"aligned_in_10_s", 10},
    SlowAlignmentCase{"aligned_in_20_s", 20},
    SlowAlignmentCase{"aligned_in_45_s", 45}),
  [](const auto & info) {return std::string(info.param.name);});

}  // namespace
}  // namespace station_visits_test
