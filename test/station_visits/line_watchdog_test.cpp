// The line's watchdog: a station silent at its work, around an outage, or at the line's start.

#include "station_visits/visit_fixture.h"

namespace station_visits_test
{
namespace
{

// The station answers the check-in "ready", hears the line's first requests, then goes silent on
// every topic, its link up. The line asks it something every heart beat (just below the publishing
// gap the watchdog takes for an interrupted link in the second case): the watchdog ends the line
// once the station has been silent for more than max_mqtt_delay_time, and the visit ends in error
// instead of keeping the robot in the station.
struct SilentAfterTheCheckInCase
{
  const char * name;
  int heart_beat_sec;
  int max_mqtt_interval_time;
  int max_mqtt_delay_time;
};

void PrintTo(const SilentAfterTheCheckInCase & c, std::ostream * os) {*os << c.name;}

class SilentAfterTheCheckInTest : public VisitTest,
  public ::testing::WithParamInterface<SilentAfterTheCheckInCase> {};

TEST_P(SilentAfterTheCheckInTest, TheWatchdogEndsTheLineOfAStationSilentSinceItsStart)
{
  const SilentAfterTheCheckInCase & c = GetParam();
  settings_.Set(&task_center::ParamManager::heart_beat_sec, c.heart_beat_sec);
  settings_.Set(&task_center::ParamManager::max_mqtt_interval_time, c.max_mqtt_interval_time);
  settings_.Set(&task_center::ParamManager::max_mqtt_delay_time, c.max_mqtt_delay_time);
  // The charging stays on.
  settings_.Set(&task_center::ParamManager::final_deep_self_clean_do_not_out, true);
  velkaron_test::LogCapture log;
  ASSERT_TRUE(ChargingVisitAtWork());
  station_->SilenceAll();
  const auto silent_from = clock_->Now();
  ASSERT_TRUE(log.WaitForLineContaining("MQTT connect time out", 60s))
    << "the line still runs "
    << std::chrono::duration_cast<std::chrono::seconds>(clock_->Now() - silent_from).count()
    << " s after the station fell silent";
  const auto tripped_after =
    std::chrono::duration_cast<std::chrono::seconds>(clock_->Now() - silent_from).count();
  // Counted from the first request the station left unanswered (a heart beat after its last
  // word at the most), tripped at the first request after the bound, give or take the ticks seen
  // meanwhile.
  EXPECT_LE(tripped_after, c.max_mqtt_delay_time + 2 * c.heart_beat_sec + 5);
  EXPECT_EQ(TaskStatus::TASK_ERROR, VisitEnd(120s));
}

INSTANTIATE_TEST_SUITE_P(
  HeartBeats, SilentAfterTheCheckInTest,
  ::testing::Values(
    SilentAfterTheCheckInCase{"HeartBeatWellBelowTheGap", 10, 15, 30},
    SilentAfterTheCheckInCase{"HeartBeatJustBelowTheGap", 14, 15, 30}),
  [](const auto & info) {return std::string(info.param.name);});

// The line keeps the heartbeat it was built with. While the robot charges, the heartbeat setting
// and then the station's silence bound are shortened, each in order with the other; the station
// answers every request of the line at once, so it is never silent for longer than one of the
// line's own heartbeats: the robot goes on charging, its visit has not failed.
TEST_F(VisitTest, ShorterLinkSettingsWhileItChargesDoNotEndALineTheStationAnswers)
{
  settings_.Set(&task_center::ParamManager::heart_beat_sec, 10);
  settings_.Set(&task_center::ParamManager::final_deep_self_clean_do_not_out, true);
  velkaron_test::LogCapture log;
  auto visit = ChargingVisitAtWork();
  ASSERT_TRUE(visit);
  auto sub = visit->SubTask();
  ASSERT_TRUE(sub);
  LinkTimes(2, 5);
  station_->ClearRequests();
  // Forty simulated seconds of charging, or the work's end if it comes first.
  const auto until = clock_->Now() + 40s;
  ASSERT_TRUE(WaitUntil([&] {
      return clock_->Now() >= until || visit->CurrentStep() != StationVisit::WORK;
    }, 60s));
  EXPECT_EQ(0u, log.Count("MQTT connect time out"));
  EXPECT_EQ(StationVisit::WORK, visit->CurrentStep()) << "the work ended";
  EXPECT_EQ(task_center::StationInnerStatus::RUNNING, sub->InnerStatus());
  EXPECT_GE(station_->Count("dockState"), 3u) << "the line stopped asking";
  EXPECT_TRUE(sub->IsChargingOn());
}

// The broker goes away just as the in-station line starts: the line's first requests find no
// link. The outage is well within the link's patience, so the robot stays docked and keeps
// asking; once the link is back the station answers and the work goes on, or it stays silent and
// the visit ends in error instead of keeping the robot in the station.
struct OutageAtTheLinesStartCase
{
  const char * name;
  bool station_answers;  // once the link is back
};

void PrintTo(const OutageAtTheLinesStartCase & c, std::ostream * os) {*os << c.name;}

class OutageAtTheLinesStartTest : public VisitTest,
  public ::testing::WithParamInterface<OutageAtTheLinesStartCase> {};

TEST_P(OutageAtTheLinesStartTest, TheOutageIsRiddenOutAndOnlyTheStationsLaterSilenceEndsTheVisit)
{
  const OutageAtTheLinesStartCase & c = GetParam();
  settings_.Set(&task_center::ParamManager::final_deep_self_clean_do_not_out, true);
  // Only the ticker steps the visit: the line starts when the test lets it.
  StopScheduler();
  velkaron_test::LogCapture log;
  auto visit = ChargingVisitAt(StationVisit::WORK, true);
  ASSERT_TRUE(visit);
  auto sub = visit->SubTask();
  ASSERT_TRUE(sub);
  ASSERT_EQ(task_center::StationInnerStatus::INIT, sub->InnerStatus());
  ASSERT_NO_FATAL_FAILURE(DropTheLink());
  wanted_step_ = -1;
  ASSERT_TRUE(WaitUntil([&] {
      return sub->InnerStatus() == task_center::StationInnerStatus::RUNNING;
    }));
  // 20 s of outage on the visit's clock from the line's start.
  ASSERT_TRUE(LineRunsFor(20s));
  EXPECT_EQ(StationVisit::WORK, visit->CurrentStep());
  EXPECT_EQ(task_center::StationInnerStatus::RUNNING, sub->InnerStatus());
  if (!c.station_answers) {
    station_->SilenceAll();
  }
  ASSERT_NO_FATAL_FAILURE(BringTheLinkBack());
  const size_t heard = station_->Count("dockState");
  ASSERT_TRUE(station_->WaitForCount("dockState", heard + 1, 60s));
  if (c.station_answers) {
    ASSERT_TRUE(LineRunsFor(60s));
    EXPECT_EQ(StationVisit::WORK, visit->CurrentStep());
    EXPECT_EQ(task_center::StationInnerStatus::RUNNING, sub->InnerStatus());
    EXPECT_EQ(0u, log.Count("MQTT connect time out"));
    CancelCurrentTask();
  }
  sub.reset();
  visit.reset();
  EXPECT_EQ(c.station_answers ? TaskStatus::TASK_CANCEL : TaskStatus::TASK_ERROR, VisitEnd(180s))
    << Last().record.ShortDebugString();
  // A silent station is given up on by the line's watchdog, not by the link's patience.
  EXPECT_EQ(!c.station_answers, log.Count("MQTT connect time out") > 0);
  EXPECT_FALSE(robot_->in_station.load());
}

INSTANTIATE_TEST_SUITE_P(
  Stations, OutageAtTheLinesStartTest,
  ::testing::Values(
    OutageAtTheLinesStartCase{"StationAnswersOnceTheLinkIsBack", true},
    OutageAtTheLinesStartCase{"StationSilentOnceTheLinkIsBack", false}),
  [](const auto & info) {return std::string(info.param.name);});

// The station answers the check-in and the line's first requests, then goes silent on every
// topic. Some time into its silence the broker goes away for a while (within the link's
// patience) and comes back; the station stays silent. Its silence with the link up before the
// outage still counts: the line is given up once the link-up silence passes max_mqtt_delay_time,
// neither counting the outage as silence nor starting the count anew after it, and the visit ends
// in error with the robot out of the station.
struct SilenceAroundAnOutageCase
{
  const char * name;
  int quiet_before_sec;  // simulated seconds of silence, the link up, before the outage
  int outage_sec;  // simulated seconds the broker is away
};

void PrintTo(const SilenceAroundAnOutageCase & c, std::ostream * os) {*os << c.name;}

class SilenceAroundAnOutageTest : public VisitTest,
  public ::testing::WithParamInterface<SilenceAroundAnOutageCase> {};

TEST_P(SilenceAroundAnOutageTest, TheLinkUpSilenceOnBothSidesEndsTheLine)
{
  const SilenceAroundAnOutageCase & c = GetParam();
  constexpr int kBound = 60;
  constexpr int kHeartBeat = 5;
  LinkTimes(kHeartBeat, kBound);
  // The charging stays on.
  settings_.Set(&task_center::ParamManager::final_deep_self_clean_do_not_out, true);
  velkaron_test::LogCapture log;
  auto visit = ChargingVisitAtWork();
  ASSERT_TRUE(visit);
  auto sub = visit->SubTask();
  ASSERT_TRUE(sub);
  station_->SilenceAll();
  const auto silent_from = clock_->Now();
  ASSERT_TRUE(LineRunsFor(std::chrono::seconds(c.quiet_before_sec)));
  ASSERT_NO_FATAL_FAILURE(DropTheLink());
  const auto down_at = clock_->Now();
  ASSERT_TRUE(LineRunsFor(std::chrono::seconds(c.outage_sec)));
  // The broker's return takes real time: the line is held meanwhile, so that the outage stays
  // within the link's patience on the visit's clock.
  ASSERT_TRUE(HoldLine());
  EXPECT_EQ(task_center::StationInnerStatus::RUNNING, sub->InnerStatus());
  ASSERT_NO_FATAL_FAILURE(BringTheLinkBack());
  line_held_ = false;
  const auto outage =
    std::chrono::duration_cast<std::chrono::seconds>(clock_->Now() - down_at).count();
  EXPECT_EQ(0u, log.Count("MQTT connect time out")) << "given up before the link came back";
  const auto tripped_after = SecondsUntilTheLineStops(*sub, silent_from, 120s);
  ASSERT_NE(task_center::StationInnerStatus::RUNNING, sub->InnerStatus())
    << "the line still runs " << tripped_after << " s after the station fell silent";
  EXPECT_GE(log.Count("MQTT connect time out"), 1u) << "the line ended otherwise";
  // Not before the station has been silent for the bound with the link up...
  EXPECT_GE(tripped_after, kBound + outage - 2) << "outage " << outage << " s";
  // ...and not much later: the first unanswered request, the two heart beats on either side of
  // the outage that see the link change, and the ticks seen meanwhile.
  EXPECT_LE(tripped_after, kBound + outage + 3 * kHeartBeat + 5) << "outage " << outage << " s";
  sub.reset();
  visit.reset();
  EXPECT_EQ(TaskStatus::TASK_ERROR, VisitEnd(180s)) << Last().record.ShortDebugString();
  EXPECT_FALSE(robot_->in_station.load());
}

INSTANTIATE_TEST_SUITE_P(
  Outages, SilenceAroundAnOutageTest,
  ::testing::Values(
    SilenceAroundAnOutageCase{"Quiet30sThenAway20s", 30, 20},
    SilenceAroundAnOutageCase{"Quiet5sThenAway40s", 5, 40}),
  [](const auto & info) {return std::string(info.param.name);});

// Whatever the visit's line, a station that falls silent on every topic once the robot is at its
// work, its link up, is given up on soon after max_mqtt_delay_time: the line ends failed, and the
// visit ends in error with the robot out of the station, instead of keeping it docked.
class SilentAtTheWorkTest : public VisitTest, public ::testing::WithParamInterface<TagCase> {};

TEST_P(SilentAtTheWorkTest, TheLineEndsFailedSoonAfterTheBound)
{
  const TagCase & c = GetParam();
  constexpr int kBound = 30;
  constexpr int kHeartBeat = 5;
  LinkTimes(kHeartBeat, kBound);
  settings_.Set(&task_center::ParamManager::final_deep_self_clean_do_not_out, true);
  velkaron_test::LogCapture log;
  StartVisit(c.tag);
  auto visit = WaitVisitAt(StationVisit::WORK, true);
  ASSERT_TRUE(visit);
  auto sub = visit->SubTask();
  ASSERT_TRUE(sub);
  station_->SilenceAll();
  const auto silent_from = clock_->Now();
  // The test runs the line's seconds itself, once a cycle has started it: the clock stands still
  // from the line's end until the time it took is read.
  line_held_ = true;
  wanted_step_ = -1;
  ASSERT_TRUE(WaitUntil([&] {
      center_->task_scheduler_.RunCycle();
      return sub->InnerStatus() != task_center::StationInnerStatus::INIT;
    }));
  LineTicksUntil(*sub, [&] {
      return sub->InnerStatus() != task_center::StationInnerStatus::RUNNING;
    });
  const auto ended_after =
    std::chrono::duration_cast<std::chrono::seconds>(clock_->Now() - silent_from).count();
  line_held_ = false;
  ASSERT_NE(task_center::StationInnerStatus::RUNNING, sub->InnerStatus())
    << "the line still runs " << ended_after << " s after the station fell silent";
  EXPECT_EQ(task_center::StationInnerStatus::ERROR, sub->InnerStatus());
  EXPECT_LE(ended_after, kBound + 3 * kHeartBeat + 5);
  sub.reset();
  visit.reset();
  EXPECT_EQ(TaskStatus::TASK_ERROR, VisitEnd(180s)) << Last().record.ShortDebugString();
  EXPECT_FALSE(robot_->in_station.load());
}

INSTANTIATE_TEST_SUITE_P(Tags, SilentAtTheWorkTest, ::testing::ValuesIn(kEveryTag),
  [](const auto & info) {return std::string(info.param.name);});

// The same table with the link settings reloaded while the line runs, as an operator may: the
// heart beat is shortened below the one the line was built with, then the publishing gap below
// that heart beat, and the bound shortened too. The station falls silent at the line's start or a
// built heart beat into it. The line keeps its own heart beat, whose gaps are no interruption: it
// ends, failed, its last exchanges not waited for, within the reloaded bound of the first request
// the station left unanswered plus one heart beat of the line and a cycle, and the robot leaves.
// The case: the kind of visit, and the simulated seconds the station answers after the reload.
class SilentAfterAReloadTest : public VisitTest,
  public ::testing::WithParamInterface<std::tuple<TagCase, int>> {};

TEST_P(SilentAfterAReloadTest, TheRobotLeavesWithinOneBoundOfTheSilence)
{
  const TagCase & c = std::get<0>(GetParam());
  const int answered_for_sec = std::get<1>(GetParam());
  constexpr int kBuiltHeartBeat = 10;
  constexpr int kBound = 30;
  constexpr int kCycle = 2;
  LinkTimes(kBuiltHeartBeat, 60);
  settings_.Set(&task_center::ParamManager::max_mqtt_interval_time, 15);
  settings_.Set(&task_center::ParamManager::final_deep_self_clean_do_not_out, true);
  velkaron_test::LogCapture log;
  StartVisit(c.tag);
  auto visit = WaitVisitAt(StationVisit::WORK, true);
  ASSERT_TRUE(visit);
  auto sub = visit->SubTask();
  ASSERT_TRUE(sub);
  wanted_step_ = -1;
  ASSERT_TRUE(WaitUntil([&] {
      return sub->InnerStatus() == task_center::StationInnerStatus::RUNNING;
    }));
  // Each in order with the other at every step.
  settings_.Set(&task_center::ParamManager::heart_beat_sec, 5);
  settings_.Set(&task_center::ParamManager::max_mqtt_interval_time, 8);
  settings_.Set(&task_center::ParamManager::max_mqtt_delay_time, kBound);
  if (answered_for_sec > 0) {
    ASSERT_TRUE(LineRunsFor(std::chrono::seconds(answered_for_sec)));
    ASSERT_EQ(task_center::StationInnerStatus::RUNNING, sub->InnerStatus());
  }
  station_->SilenceAll();
  station_->ClearRequests();
  ASSERT_TRUE(WaitUntil([&] {return !station_->Requests().empty();}, 60s));
  const auto asked_at = clock_->Now();
  const auto ended_after = SecondsUntilTheLineHasEnded(*sub, asked_at, 90s);
  ASSERT_TRUE(sub->RanToItsEnd())
    << "the line has not ended " << ended_after << " s after the station fell silent";
  EXPECT_EQ(task_center::StationInnerStatus::ERROR, sub->InnerStatus());
  EXPECT_GE(log.Count("MQTT connect time out"), 1u) << "the line ended otherwise";
  EXPECT_LE(ended_after, kBound + kBuiltHeartBeat + kCycle);
  sub.reset();
  visit.reset();
  EXPECT_EQ(TaskStatus::TASK_ERROR, VisitEnd(180s)) << Last().record.ShortDebugString();
  EXPECT_FALSE(robot_->in_station.load());
}

INSTANTIATE_TEST_SUITE_P(Tags, SilentAfterAReloadTest,
  ::testing::Combine(::testing::ValuesIn(kEveryTag), ::testing::Values(0, 10)),
  [](const auto & info) {
    return std::string(std::get<0>(info.param).name) + "SilentAfter" +
    std::to_string(std::get<1>(info.param)) + "s";
  });

}  // namespace
}  // namespace station_visits_test
