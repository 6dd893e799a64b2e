// Broker outages while the robot checks in: ridden out, or given up when the station stays
// silent.

#include "station_visits/visit_fixture.h"

namespace station_visits_test
{
namespace
{

// The first approach's check-in meets a short link drop over its resend; once the link is back
// the station answers the check-in it had: "not ready", and the robot backs off and comes again.
// The drive back takes as long as the visit rides out an outage, and the link has just dropped
// again as the robot checks in once more: that outage has only begun, the check-in waits for the
// link, and once the station has it and answers "ready" the robot is checked in.
TEST_F(VisitTest, AnOutageAtTheNextApproachsCheckInIsRiddenOutAfterAnEarlierOne)
{
  LinkTimes(10, 30);
  settings_.Set(&task_center::ParamManager::align_retry_times, 3);
  // The station's answer may come as late as four check-in periods.
  settings_.Set(&task_center::ParamManager::conn_timeout_sec, 40);
  station_->Silence("checkStation");
  velkaron_test::LogCapture log;
  auto visit = ChargingVisitAt(StationVisit::CHECK_IN);
  ASSERT_TRUE(visit);
  ASSERT_TRUE(station_->WaitForCount("checkStation", 1));
  // The link drops and comes back.
  auto drop = [&] {
      ASSERT_NO_FATAL_FAILURE(DropTheLink());
    };
  auto back = [&] {
      ASSERT_NO_FATAL_FAILURE(BringTheLinkBack());
    };
  // A drop over the first approach's resend.
  ASSERT_NO_FATAL_FAILURE(drop());
  size_t lost = log.Count("mqtt connection loss");
  clock_->Advance(10s);
  ASSERT_TRUE(WaitUntil([&] {return log.Count("mqtt connection loss") > lost;}));
  ASSERT_NO_FATAL_FAILURE(back());
  // The answer to the first check-in: not ready. The robot comes again; its alignment is
  // confirmed once the drive back has taken max_mqtt_delay_time and the link has dropped again.
  align_answers_ = false;
  const int aligns = align_requests_.load();
  AnswerTheCheckIn(false);
  ASSERT_TRUE(WaitUntil([&] {
      return align_requests_.load() > aligns && visit->CurrentStep() == StationVisit::ALIGN;
    }, 20s));
  ASSERT_EQ(2u, planner_->Goals().size());
  clock_->Advance(30s);
  ASSERT_NO_FATAL_FAILURE(drop());
  lost = log.Count("mqtt connection loss");
  Aligned();
  ASSERT_TRUE(WaitUntil([&] {
      return log.Count("mqtt connection loss") > lost || !visit->IsAlive();
    }));
  EXPECT_EQ(0u, log.Count("MQTT check in get error"));
  ASSERT_EQ(StationVisit::CHECK_IN, visit->CurrentStep()) << "the check-in failed at once";
  ASSERT_NO_FATAL_FAILURE(back());
  AnswerLikeAStation(true);
  // The next resend reaches the station, which answers "ready"; the clock stands still from the
  // resend on, so the station's answer is not outrun by the next resend.
  ASSERT_TRUE(UntilTheNextCheckInIsHeard(*visit, 20, [&] {CheckInSecond(log, *visit);}));
  EXPECT_TRUE(WaitUntil([&] {return visit->CurrentStep() >= StationVisit::WORK;}));
  EXPECT_EQ(0u, log.Count("MQTT check in get error"));
}

// The station hears every check-in sent while the link is up and leaves each unanswered, while
// its reports keep coming; the link to the broker drops for a moment once the station has left
// the check-ins unanswered for almost max_mqtt_delay_time, each time over a resend. Every stretch
// of the station's silence is short of the bound, but four of them together are four times it:
// the wait must end, as it does for a station that leaves the check-in unanswered with the link
// up throughout, and not go on for as long as the link keeps dropping.
TEST_F(VisitTest, ACheckInLeftUnansweredAcrossShortLinkDropsEndsTheWait)
{
  velkaron_test::LogCapture log;
  auto visit = VisitAtAnUnansweredCheckIn();
  ASSERT_TRUE(visit);
  // One simulated second, the visit stepped after it; a report every ten keeps the station's
  // watchdog content.
  int second = 0;
  auto one_second = [&] {
      if (++second % 10 == 5 && mqtt_->IsConnected()) {
        EXPECT_TRUE(ReportHeard(log)) << second;
      }
      EXPECT_TRUE(CheckInSecond(log, *visit)) << second;
    };
  for (int drop = 1; drop <= 4 && CheckingIn(*visit); ++drop) {
    // The station hears the check-ins of 29 s and answers none.
    for (int s = 0; s < 29 && CheckingIn(*visit); ++s) {
      one_second();
    }
    if (!CheckingIn(*visit)) {
      break;
    }
    // The link drops over the next resend and comes back at once.
    ASSERT_NO_FATAL_FAILURE(DropTheLink());
    const size_t lost = log.Count("mqtt connection loss");
    for (int s = 0; s < 10 && CheckingIn(*visit) && log.Count("mqtt connection loss") == lost;
      ++s)
    {
      one_second();
    }
    ASSERT_NO_FATAL_FAILURE(BringTheLinkBack());
    // The next resend reaches the station.
    UntilTheNextCheckInIsHeard(*visit, 10, one_second);
  }
  ASSERT_FALSE(CheckingIn(*visit))
    << station_->Count("checkStation") << " check-ins left unanswered over " << second
    << " s, the robot still waits at the station";
  visit.reset();
  EXPECT_EQ(TaskStatus::TASK_ERROR, VisitEnd(60s));
}

// The link to the broker is away most of the time: each outage is shorter than the visit rides
// out, and each time the link comes back a check-in resend reaches the station at once, which
// leaves it unanswered; the link drops again right after. The station hears a check-in every
// thirty seconds and leaves them all unanswered for several times max_mqtt_delay_time: the wait
// ends, as it does for a station silent with the link up, however briefly the link was up.
TEST_F(VisitTest, ACheckInHeardAfterEveryShortOutageAndLeftUnansweredEndsTheWait)
{
  velkaron_test::LogCapture log;
  auto visit = VisitAtAnUnansweredCheckIn();
  ASSERT_TRUE(visit);
  int second = 0;
  auto one_second = [&] {CountedCheckInSecond(log, *visit, second);};
  for (int cycle = 1; cycle <= 8 && CheckingIn(*visit); ++cycle) {
    // The link drops right after the station heard a check-in.
    ASSERT_NO_FATAL_FAILURE(DropTheLink());
    // Twenty-nine seconds away: the resends meanwhile are kept back.
    for (int s = 0; s < 29 && CheckingIn(*visit); ++s) {
      one_second();
    }
    if (!CheckingIn(*visit)) {
      break;
    }
    ASSERT_NO_FATAL_FAILURE(BringTheLinkBackAndReport(log));
    // The resend due reaches the station.
    UntilTheNextCheckInIsHeard(*visit, 10, one_second);
  }
  ASSERT_FALSE(CheckingIn(*visit))
    << station_->Count("checkStation") << " check-ins heard and left unanswered over " << second
    << " s, the robot still waits at the station";
  EXPECT_EQ(1u, log.Count("check in unanswered"));
  visit.reset();
  EXPECT_EQ(TaskStatus::TASK_ERROR, VisitEnd(60s));
}

// The link to the broker drops as the robot is aligned into the station, and from then on it is
// away at every check-in send: it comes back between two sends (the station's reports are heard
// then, as always with the link up) and drops again before the next. No check-in ever leaves the
// robot; each drop is shorter than the visit rides out, but the link never carries the request
// for several times max_mqtt_delay_time: the wait ends, the robot is not left at the station.
TEST_F(VisitTest, ACheckInALinkThatKeepsDroppingNeverCarriesEndsTheWait)
{
  velkaron_test::LogCapture log;
  LinkTimes(10, 30);
  station_->Silence("checkStation");
  align_answers_ = false;
  StartVisit(task_center::SUPPLY_PURE_CHARGE);
  ASSERT_TRUE(WaitUntil([&] {return align_requests_.load() >= 1;}, 20s));
  auto visit = Visit();
  ASSERT_TRUE(visit);
  ASSERT_NO_FATAL_FAILURE(DropTheLink());
  size_t lost = log.Count("mqtt connection loss");
  Aligned();
  ASSERT_TRUE(WaitUntil([&] {
      return CheckingIn(*visit) && log.Count("mqtt connection loss") > lost;
    }));
  int second = 0;
  auto one_second = [&] {CountedCheckInSecond(log, *visit, second);};
  for (int cycle = 1; cycle <= 8 && CheckingIn(*visit); ++cycle) {
    // Twenty-nine seconds away: the resends meanwhile are kept back.
    for (int s = 0; s < 29 && CheckingIn(*visit); ++s) {
      one_second();
    }
    if (!CheckingIn(*visit)) {
      break;
    }
    // Back for a moment, the clock standing still: no resend is due while the link is up.
    ASSERT_NO_FATAL_FAILURE(BringTheLinkBackAndReport(log));
    ASSERT_NO_FATAL_FAILURE(DropTheLink());
  }
  EXPECT_EQ(0u, station_->Count("checkStation"));
  ASSERT_FALSE(CheckingIn(*visit))
    << "no check-in left the robot over " << second
    << " s of a link down at every send, the robot still waits at the station";
  visit.reset();
  EXPECT_EQ(TaskStatus::TASK_ERROR, VisitEnd(60s));
}

// The station has the first check-in, and the link to the broker drops just before its resend;
// it stays away for less than the visit rides out an outage (max_mqtt_delay_time), but longer
// than is left of the station's silence bound. The check-in waits for the link as every exchange
// of the visit does; once the link is back the resend reaches the station, which answers "ready",
// and the robot is checked in.
TEST_F(VisitTest, AnOutageShorterThanTheVisitRidesOutDuringTheCheckInsCountIsRiddenOut)
{
  velkaron_test::LogCapture log;
  auto visit = VisitAtAnUnansweredCheckIn();
  ASSERT_TRUE(visit);
  auto one_second = [&] {
      EXPECT_TRUE(CheckInSecond(log, *visit));
    };
  // Nine seconds of the station's silence with the link up.
  for (int s = 0; s < 9; ++s) {
    one_second();
  }
  ASSERT_TRUE(CheckingIn(*visit));
  ASSERT_NO_FATAL_FAILURE(DropTheLink());
  // Twenty-five seconds of outage, the resends kept back meanwhile: less than the visit rides out.
  for (int s = 0; s < 25 && CheckingIn(*visit); ++s) {
    one_second();
  }
  EXPECT_TRUE(CheckingIn(*visit)) << "the check-in gave up after an outage of 25 s, shorter than "
    "the 30 s every other exchange of the visit rides out";
  EXPECT_EQ(0u, log.Count("check in unanswered"));
  ASSERT_NO_FATAL_FAILURE(BringTheLinkBack());
  ASSERT_TRUE(CheckedInOnTheNextResend(log, *visit));
  EXPECT_GE(visit->CurrentStep(), StationVisit::START_WORK);
  // Checked in on a line still alive: the outage did not count as the station's silence.
  EXPECT_EQ(0u, log.Count("MQTT connect time out"));
  EXPECT_EQ(0u, log.Count("do in-station task error"));
  visit.reset();
}

// The link to the broker drops for a few seconds at a time while the robot waits for the answer
// to its check-in; each outage is shorter than the visit rides out (max_mqtt_delay_time), the
// station's silence with the link up stays short of its bound, and every check-in resend due
// while the link is away is kept back. Once the link is back for good, the station answers the
// next resend "ready": the robot is checked in.
struct ShortDropsCase
{
  const char * name;
  // The outages, in simulated seconds since the station had the first check-in: [from, to).
  std::vector<std::pair<int, int>> drops;
};

void PrintTo(const ShortDropsCase & c, std::ostream * os) {*os << c.name;}

class CheckInShortDropsTest : public VisitTest,
  public ::testing::WithParamInterface<ShortDropsCase> {};

TEST_P(CheckInShortDropsTest, EachOutageIsRiddenOutAndTheAnswerChecksTheRobotIn)
{
  velkaron_test::LogCapture log;
  auto visit = VisitAtAnUnansweredCheckIn();
  ASSERT_TRUE(visit);
  auto report = [&] {
      ASSERT_TRUE(ReportHeard(log));
    };
  int second = 0;
  // One simulated second, the visit stepped after it; the station reports every ten while the
  // link is up, which keeps the station's watchdog content.
  auto one_second = [&] {
      if (++second % 10 == 5 && mqtt_->IsConnected()) {
        report();
      }
      ASSERT_TRUE(CheckInSecond(log, *visit)) << second;
    };
  for (const auto & drop : GetParam().drops) {
    while (second < drop.first && CheckingIn(*visit)) {
      ASSERT_NO_FATAL_FAILURE(one_second());
    }
    ASSERT_NO_FATAL_FAILURE(DropTheLink());
    while (second < drop.second && CheckingIn(*visit)) {
      ASSERT_NO_FATAL_FAILURE(one_second());
    }
    ASSERT_NO_FATAL_FAILURE(BringTheLinkBack());
    ASSERT_TRUE(CheckingIn(*visit)) << "the check-in gave up " << second << " s after the station "
      "had the first, in an outage that began " << (second - drop.first) << " s before";
    ASSERT_NO_FATAL_FAILURE(report());
  }
  EXPECT_EQ(0u, log.Count("MQTT check in get error"));
  EXPECT_EQ(0u, log.Count("check in unanswered"));
  // The next resend reaches the station, which answers it "ready".
  AnswerLikeAStation(true);
  ASSERT_NO_FATAL_FAILURE(UntilTheNextCheckInIsHeard(*visit, 10, one_second));
  ASSERT_TRUE(WaitUntil([&] {return !CheckingIn(*visit);}));
  EXPECT_GE(visit->CurrentStep(), StationVisit::START_WORK) << "backed off at " << second << " s";
  EXPECT_TRUE(WaitUntil([this] {return robot_->in_station.load();}));
  visit.reset();
}

INSTANTIATE_TEST_SUITE_P(Outages, CheckInShortDropsTest, ::testing::Values(
    // 4 s over the first resend, then 24 s over the next three.
    ShortDropsCase{"TwoDrops", {{8, 12}, {17, 41}}},
    // 4 s over each of the first two resends, then 14 s over the fourth.
    ShortDropsCase{"ThreeDrops", {{8, 12}, {18, 22}, {28, 42}}}),
  [](const auto & info) {return std::string(info.param.name);});

// The link to the broker drops for four seconds over each of the check-in's first three resends
// and comes back each time; the station, silent so far, answers while the link is up. The link
// drops again just before the visit next steps, which takes the answer as the fourth resend falls
// due and is kept back. The station's answer is the check-in's: "ready" checks the robot in,
// "not ready" costs one try, and neither fails the visit.
struct TakenAnswerCase
{
  const char * name;
  bool ready;
};

void PrintTo(const TakenAnswerCase & c, std::ostream * os) {*os << c.name;}

class AnswerAsAResendIsKeptBackTest : public VisitTest,
  public ::testing::WithParamInterface<TakenAnswerCase> {};

TEST_P(AnswerAsAResendIsKeptBackTest, TheAnswerTakenStands)
{
  // Only the test steps the visit at its check-in, once a simulated second.
  StopScheduler();
  // The station's answer may come as late as four check-in periods.
  settings_.Set(&task_center::ParamManager::conn_timeout_sec, 40);
  velkaron_test::LogCapture log;
  auto visit = VisitAtAnUnansweredCheckIn();
  ASSERT_TRUE(visit);
  wanted_step_ = StationVisit::CHECK_IN;
  ASSERT_TRUE(TickerRoundPassed());
  ASSERT_EQ(StationVisit::CHECK_IN, visit->CurrentStep());
  int second = 0;
  auto one_second = [&] {
      ++second;
      SchedulerSecond();
    };
  for (int resend = 10; resend <= 30; resend += 10) {
    while (second < resend - 2) {
      one_second();
    }
    ASSERT_NO_FATAL_FAILURE(DropTheLink());
    while (second < resend + 2) {
      one_second();
    }
    ASSERT_NO_FATAL_FAILURE(BringTheLinkBackAndReport(log));
    ASSERT_EQ(StationVisit::CHECK_IN, visit->CurrentStep()) << second;
  }
  while (second < 39) {
    one_second();
  }
  ASSERT_EQ(StationVisit::CHECK_IN, visit->CurrentStep());
  EXPECT_EQ(0u, log.Count("check in unanswered"));
  const bool ready = GetParam().ready;
  station_->PublishRaw(station_->Topic("checkStationRe"), std::string(
      R"({"rsp_header":{"err_code":0},"robot_check":)") + (ready ? "1" : "2") +
    R"(,"check_type":0})");
  ASSERT_TRUE(log.WaitForLineContaining(ready ? "POSE READY" : "POSE NOT READY", 10s));
  ASSERT_NO_FATAL_FAILURE(DropTheLink());
  one_second();
  if (ready) {
    EXPECT_GE(visit->CurrentStep(), StationVisit::START_WORK) << "the station's \"ready\" was "
      "taken, yet the robot backs off";
    EXPECT_TRUE(robot_->in_station.load());
  } else {
    EXPECT_EQ(StationVisit::BACK_OFF, visit->CurrentStep());
    EXPECT_EQ(0, visit->errornum_) << "one \"not ready\" spent every try: " << visit->errormsg_;
  }
  ASSERT_NO_FATAL_FAILURE(BringTheLinkBack());
  wanted_step_ = -1;
  visit.reset();
}

INSTANTIATE_TEST_SUITE_P(Answers, AnswerAsAResendIsKeptBackTest, ::testing::Values(
    TakenAnswerCase{"Ready", true},
    TakenAnswerCase{"NotReady", false}),
  [](const auto & info) {return std::string(info.param.name);});

// The link to the broker is down whenever the check-in falls due, from the first one on, and
// comes back for a few seconds in between, when the station reports as it does whenever the link
// is up. No check-in ever reaches the station: the robot does not wait at the station's door for
// ever, but gives up the check-in within a few times the station's silence bound.
TEST_F(VisitTest, ACheckInThatNeverLeavesTheRobotOverAFlappingLinkIsGivenUp)
{
  velkaron_test::LogCapture log;
  // Only the test steps the visit at its check-in, once a simulated second. The robot aligns once
  // the link has dropped; each check-in after the first falls due ten seconds after the one
  // before.
  auto visit = CheckingInWithTheLinkDown();
  ASSERT_TRUE(visit);
  int second = 0;
  auto one_second = [&] {++second; SchedulerSecond();};
  ASSERT_EQ(StationVisit::CHECK_IN, visit->CurrentStep());
  for (int due = 10; due <= 150 && visit->CurrentStep() == StationVisit::CHECK_IN; due += 10) {
    while (second < due - 8) {
      one_second();
    }
    ASSERT_NO_FATAL_FAILURE(BringTheLinkBackAndReport(log));
    while (second < due - 2 && visit->CurrentStep() == StationVisit::CHECK_IN) {
      one_second();
    }
    ASSERT_NO_FATAL_FAILURE(DropTheLink());
    while (second < due + 1 && visit->CurrentStep() == StationVisit::CHECK_IN) {
      one_second();
    }
  }
  const int step = visit->CurrentStep();
  EXPECT_EQ(0u, station_->Count("checkStation"));
  EXPECT_NE(StationVisit::CHECK_IN, step) << "still checking in after " << second << " s";
  ASSERT_NO_FATAL_FAILURE(BringTheLinkBack());
  wanted_step_ = -1;
  visit.reset();
}

// The link to the broker drops as the robot is aligned into the station: the first check-in and
// the resends due while the link is away are kept back. The link is back before the visit stops
// riding the outage out, the next resend reaches the station, and the station, silent otherwise,
// answers it "ready" twenty-seven seconds later, within max_mqtt_delay_time: the station had no
// check-in to answer before that one, and the robot is checked in on a line still alive.
TEST_F(VisitTest, ACheckInFirstHeardAfterAnOutageIsGivenTheWholeSilenceBound)
{
  velkaron_test::LogCapture log;
  // Only the test steps the visit at its check-in, once a simulated second; the resends go ten
  // seconds apart. Twenty-five seconds away.
  auto visit = CheckingInWithTheLinkDown();
  ASSERT_TRUE(visit);
  int second = 0;
  auto one_second = [&] {++second; SchedulerSecond();};
  while (second < 25 && CheckingIn(*visit)) {
    one_second();
  }
  ASSERT_TRUE(CheckingIn(*visit));
  ASSERT_NO_FATAL_FAILURE(BringTheLinkBack());
  while (second < 40 && CheckingIn(*visit) && station_->Count("checkStation") == 0) {
    one_second();
    station_->WaitForCount("checkStation", 1, 200ms);
  }
  ASSERT_EQ(1u, station_->Count("checkStation"));
  const int waited = SecondsCheckingIn(*visit, 27);
  ASSERT_TRUE(CheckingIn(*visit)) << "the check-in gave up " << waited
    << " s after the station had the first";
  ASSERT_NO_FATAL_FAILURE(AnswerReadyAndExpectCheckedIn(log, *visit));
  EXPECT_EQ(0u, log.Count("MQTT check in get error"));
  wanted_step_ = -1;
  visit.reset();
}

// The first approach's check-in waits 55 s, its station silent: the link drops between its
// resends, so the silence counted stays short of its bound; the station then answers "not ready".
// The robot comes again, and the station leaves the next check-in unanswered for 29 s before it
// answers "ready": the next approach has its whole wait, its count and its limit since the first
// check-in the station had taken afresh, and the robot is checked in.
TEST_F(VisitTest, TheNextApproachWaitsAsLongAsTheFirstAfterALongCheckIn)
{
  velkaron_test::LogCapture log;
  auto visit = VisitAtAnUnansweredCheckIn();
  ASSERT_TRUE(visit);
  auto report = [&] {
      ASSERT_TRUE(ReportHeard(log));
    };
  int second = 0;
  auto one_second = [&] {
      ++second;
      ASSERT_TRUE(CheckInSecond(log, *visit)) << second;
    };
  // Away from a second after each resend to one before the next.
  for (int resend = 10; resend <= 40; resend += 10) {
    while (second < resend + 1) {
      ASSERT_NO_FATAL_FAILURE(one_second());
    }
    ASSERT_NO_FATAL_FAILURE(DropTheLink());
    while (second < resend + 9) {
      ASSERT_NO_FATAL_FAILURE(one_second());
    }
    ASSERT_NO_FATAL_FAILURE(BringTheLinkBack());
    ASSERT_NO_FATAL_FAILURE(report());
    ASSERT_TRUE(CheckingIn(*visit)) << second;
  }
  while (second < 55) {
    ASSERT_NO_FATAL_FAILURE(one_second());
  }
  ASSERT_TRUE(CheckingIn(*visit));
  ASSERT_EQ(0u, log.Count("check in unanswered"));
  // "Not ready": the robot backs off and comes again.
  const size_t sent = station_->Count("checkStation");
  AnswerTheCheckIn(false);
  ASSERT_TRUE(WaitUntil([&] {return planner_->Goals().size() >= 2;}, 20s));
  ASSERT_TRUE(WaitUntil([&] {
      return CheckingIn(*visit) && station_->Count("checkStation") > sent;
    }, 20s));
  for (int s = 0; s < 29 && CheckingIn(*visit); ++s) {
    if (s % 10 == 5) {
      ASSERT_NO_FATAL_FAILURE(report());
    }
    ASSERT_NO_FATAL_FAILURE(one_second());
  }
  ASSERT_TRUE(CheckingIn(*visit)) << "the next approach's check-in gave up within 29 s";
  AnswerTheCheckIn(true);
  ASSERT_TRUE(WaitUntil([&] {return !CheckingIn(*visit);}));
  EXPECT_GE(visit->CurrentStep(), StationVisit::START_WORK);
  EXPECT_EQ(0u, log.Count("check in unanswered"));
  visit.reset();
}

// Check-ins go out every five seconds. The station leaves those of twenty-six seconds unanswered
// with the link up, then the link drops for eight seconds, over one resend: the station's silence
// with the link up stays below its bound (max_mqtt_delay_time), and the outage is far shorter than
// the visit rides out. Once the link is back the resend reaches the station, which answers
// "ready", and the robot is checked in on a line still alive.
TEST_F(VisitTest, AShortOutageAfterAQuietSpellAtTheCheckInIsNotTakenForTheStationsSilence)
{
  velkaron_test::LogCapture log;
  auto visit = VisitAtAnUnansweredCheckIn();
  ASSERT_TRUE(visit);
  settings_.Set(&task_center::ParamManager::heart_beat_sec, 5);
  auto one_second = [&] {
      EXPECT_TRUE(CheckInSecond(log, *visit));
    };
  for (int s = 0; s < 26; ++s) {
    one_second();
  }
  ASSERT_TRUE(CheckingIn(*visit));
  ASSERT_NO_FATAL_FAILURE(DropTheLink());
  for (int s = 0; s < 8 && CheckingIn(*visit); ++s) {
    one_second();
  }
  EXPECT_TRUE(CheckingIn(*visit));
  ASSERT_NO_FATAL_FAILURE(BringTheLinkBack());
  ASSERT_TRUE(CheckedInOnTheNextResend(log, *visit));
  EXPECT_GE(visit->CurrentStep(), StationVisit::START_WORK);
  EXPECT_EQ(0u, log.Count("MQTT connect time out"));
  EXPECT_EQ(0u, log.Count("check in unanswered"));
  visit.reset();
}

}  // namespace
}  // namespace station_visits_test
