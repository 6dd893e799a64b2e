// The water checks: the station's silence, broker outages and refusals while the water is
// prepared.

#include "station_visits/visit_fixture.h"

namespace station_visits_test
{
namespace
{

// The broker goes away while a deep-cleaning visit waits for its water and comes back within the
// visit's patience: the water checks due meanwhile are sent again later and the visit goes on.
TEST_F(VisitTest, ABrokerOutageWhileTheWaterIsPreparedIsRiddenOut)
{
  std::atomic<bool> ready{false};
  station_->ReplyWith("checkStation", [&ready](const std::string & payload) {
      const bool water = payload.find("\"check_type\":1") != std::string::npos;
      return std::optional<std::string>(std::string(R"({"rsp_header":{"err_code":0},)") +
      R"("robot_check":)" + (!water || ready ? "1" : "2") + R"(,"check_type":)" +
      (water ? "1}" : "0}"));
    });
  velkaron_test::LogCapture log;
  ASSERT_NO_FATAL_FAILURE(WaterVisitSteppedByTheTest());
  ASSERT_TRUE(PreparationRunsUntil([&] {return station_->Count("checkStation") >= 1;}));
  ASSERT_NO_FATAL_FAILURE(DropTheLink());
  // Water checks fall due while the link is down.
  EXPECT_TRUE(PreparationRunsFor(5s));
  ASSERT_NO_FATAL_FAILURE(BringTheLinkBack());
  ready = true;
  clock_while_preparing_ = true;
  EXPECT_EQ(TaskStatus::TASK_OVER, VisitEnd(120s));
  EXPECT_EQ(0u, log.Count("MQTT Prepare water check get error"));
  EXPECT_EQ(0u, log.Count("station task prepare check failed"));
}

// The station leaves the water checks unanswered for a while, then the broker goes away for
// less than the visit rides out: together longer than the station may stay silent, but the
// outage says nothing of the station, so the visit goes on once the link is back.
TEST_F(VisitTest, AnOutageAfterTheStationWasSilentOnTheWaterIsRiddenOut)
{
  settings_.Set(&task_center::ParamManager::max_mqtt_delay_time, 30);
  station_->Silence("checkStation");
  velkaron_test::LogCapture log;
  ASSERT_NO_FATAL_FAILURE(WaterVisitSteppedByTheTest());
  ASSERT_TRUE(PreparationRunsUntil([&] {return station_->Count("checkStation") >= 1;}));
  // Ten seconds of the station's silence with the link up, then twenty-five with it down.
  ASSERT_TRUE(PreparationRunsFor(10s));
  ASSERT_NO_FATAL_FAILURE(DropTheLink());
  ASSERT_TRUE(PreparationRunsFor(25s));
  EXPECT_EQ(0u, log.Count("prepare water check rsp timeout"));
  ASSERT_NO_FATAL_FAILURE(BringTheLinkBack());
  AnswerLikeAStation(true);
  clock_while_preparing_ = true;
  EXPECT_EQ(TaskStatus::TASK_OVER, VisitEnd(120s));
  EXPECT_EQ(0u, log.Count("prepare water check rsp timeout"));
  EXPECT_EQ(0u, log.Count("station task prepare check failed"));
}

// The station hears a water check each time the link to the broker comes back and leaves them
// all unanswered; the link drops again right after, each time for less than the visit rides out
// an outage. Every stretch of the station's silence with the link up is short, but the station
// has left the checks unanswered for several times max_mqtt_delay_time: the preparation gives
// up on the water, as the check-in gives up on a station that leaves it unanswered across short
// outages, and the robot does not wait in front of the station for the whole preparation time.
TEST_F(VisitTest, WaterChecksHeardAfterEveryShortOutageAndLeftUnansweredEndThePreparation)
{
  WaterCheckTimes();
  station_->Silence("checkStation");
  velkaron_test::LogCapture log;
  ASSERT_NO_FATAL_FAILURE(WaterVisitSteppedByTheTest());
  auto gave_up = [&] {return GaveUpOnTheWater(log);};
  // One second of the preparation's clock once it sleeps, then until it sleeps again.
  auto one_second = [&] {
      if (!clock_->WaitForSleeper(clock_->Now())) {
        return;
      }
      clock_->Advance(1s);
      clock_->WaitForSleeper(clock_->Now());
    };
  // Seconds one at a time until the station has one more water check; when it was sent.
  auto until_heard = [&](size_t sent) {
      for (int s = 0; s < 15 && !gave_up() && station_->Count("checkStation") == sent; ++s) {
        one_second();
        station_->WaitForCount("checkStation", sent + 1, 300ms);
      }
      return clock_->Now();
    };
  auto heard_at = until_heard(0);
  ASSERT_GE(station_->Count("checkStation"), 1u) << "no water check reached the station";
  const auto first_check = heard_at;
  for (int cycle = 1; cycle <= 6 && !gave_up(); ++cycle) {
    // The link drops right after the station heard a check, and stays away until a second before
    // the second resend is due (checks go eleven seconds apart): one resend is kept back.
    ASSERT_NO_FATAL_FAILURE(DropTheLink());
    while (!gave_up() && clock_->Now() - heard_at < 21s) {
      one_second();
    }
    ASSERT_NO_FATAL_FAILURE(BringTheLinkBack());
    const size_t sent = station_->Count("checkStation");
    heard_at = until_heard(sent);
    ASSERT_TRUE(gave_up() || station_->Count("checkStation") > sent) << "cycle " << cycle;
  }
  EXPECT_TRUE(gave_up())
    << station_->Count("checkStation") << " water checks heard and left unanswered over "
    << std::chrono::duration_cast<std::chrono::seconds>(clock_->Now() - first_check).count()
    << " s, the robot still waits for its water";
  clock_while_preparing_ = true;
  EXPECT_EQ(TaskStatus::TASK_ERROR, VisitEnd(120s));
}

// The station leaves the water checks unanswered for twenty seconds with the link up, then the
// broker goes away for twenty more: the outage pauses the count of the station's silence and
// does not start it afresh. Once the link is back the station stays silent, and the preparation
// gives up on it once the two stretches with the link up together pass max_mqtt_delay_time.
TEST_F(VisitTest, TheStationsSilenceBeforeAnOutageStillCountsOnTheWater)
{
  WaterCheckTimes();
  station_->Silence("checkStation");
  velkaron_test::LogCapture log;
  ASSERT_NO_FATAL_FAILURE(WaterVisitSteppedByTheTest());
  auto gave_up = [&] {return GaveUpOnTheWater(log);};
  ASSERT_TRUE(PreparationRunsUntil([&] {return station_->Count("checkStation") >= 1;}));
  ASSERT_TRUE(PreparationRunsFor(20s));
  ASSERT_NO_FATAL_FAILURE(DropTheLink());
  ASSERT_TRUE(PreparationRunsFor(20s));
  EXPECT_FALSE(gave_up());
  ASSERT_NO_FATAL_FAILURE(BringTheLinkBack());
  const auto up_at = clock_->Now();
  ASSERT_TRUE(ClockRunsUntil([&] {return gave_up() || clock_->Now() - up_at >= 20s;}));
  EXPECT_TRUE(gave_up()) << "the silence before the outage was forgotten";
  EXPECT_LE(clock_->Now() - up_at, 12s);
  clock_while_preparing_ = true;
  EXPECT_EQ(TaskStatus::TASK_ERROR, VisitEnd(120s));
  EXPECT_EQ(0u, log.Count("MQTT Prepare water check get error"));
}

// The station accepts the water preparation and the link to the broker drops before the first
// water check goes: the checks kept back meanwhile never reach the station. The link is back
// before the visit stops riding the outage out, and the next check reaches the station, which
// leaves it unanswered for less than max_mqtt_delay_time before it answers "ready". The station
// had no check to answer before that one: the preparation waits for it, the water is ready.
TEST_F(VisitTest, AStationSilentForLessThanItsBoundAfterTheFirstCheckThatReachedItGetsItsWater)
{
  WaterCheckTimes();
  station_->Silence("preWaterRequest");
  station_->Silence("checkStation");
  velkaron_test::LogCapture log;
  ASSERT_NO_FATAL_FAILURE(WaterVisitSteppedByTheTest());
  ASSERT_TRUE(station_->WaitForCount("preWaterRequest", 1));
  ASSERT_TRUE(clock_->WaitForSleeper(clock_->Now()));
  ASSERT_TRUE(AnswerTaken("preWaterRequestRe", R"({"rsp_header":{"err_code":0}})"));
  ASSERT_NO_FATAL_FAILURE(DropTheLink());
  // Twenty-seven seconds away: the first check, and the resends due meanwhile, are kept back.
  ASSERT_TRUE(PreparationRunsFor(27s));
  EXPECT_EQ(0u, station_->Count("checkStation"));
  ASSERT_NO_FATAL_FAILURE(BringTheLinkBack());
  // The next resend reaches the station, which leaves it unanswered for twenty-seven seconds.
  ASSERT_NO_FATAL_FAILURE(
    WaterCheckLeftUnansweredThenReady(log, 1, 27s, "its first water check"));
}

// A station that answered a water check "not ready" is asked again: the next check reaches it a
// heart beat later, or, when the link drops right after the answer, at the first heart beat once
// the link is back (the checks due meanwhile are kept back). The station leaves that check
// unanswered for less than max_mqtt_delay_time, then answers "ready". Between its answer and the
// next check the station had nothing to answer: the preparation waits for it, the water is ready.
// With the heart beat just below max_mqtt_delay_time, a station that answers each check within a
// few seconds is never silent for long.
struct LaterWaterCheckCase
{
  const char * name;
  int heart_beat_sec;
  int max_mqtt_delay_time;
  bool outage;  // the link drops right after the answer, for less than the visit rides out
  int silent_sec;  // how long the station leaves the next check unanswered
};

void PrintTo(const LaterWaterCheckCase & c, std::ostream * os) {*os << c.name;}

class LaterWaterCheckTest : public VisitTest,
  public ::testing::WithParamInterface<LaterWaterCheckCase> {};

TEST_P(LaterWaterCheckTest, AStationSilentForLessThanItsBoundAfterTheCheckThatReachedItGetsItsWater)
{
  const LaterWaterCheckCase & c = GetParam();
  WaterCheckTimes(c.heart_beat_sec, c.max_mqtt_delay_time);
  station_->Silence("checkStation");
  velkaron_test::LogCapture log;
  ASSERT_NO_FATAL_FAILURE(WaterVisitSteppedByTheTest());
  ASSERT_TRUE(PreparationRunsUntil([&] {return station_->Count("checkStation") >= 1;}));
  ASSERT_TRUE(AnswerTaken("checkStationRe",
    R"({"rsp_header":{"err_code":0},"robot_check":2,"check_type":1})"));
  if (c.outage) {
    ASSERT_NO_FATAL_FAILURE(DropTheLink());
    ASSERT_TRUE(PreparationRunsFor(25s));
    EXPECT_EQ(1u, station_->Count("checkStation"));
    ASSERT_NO_FATAL_FAILURE(BringTheLinkBack());
  }
  // The next check reaches the station, which leaves it unanswered a while.
  ASSERT_NO_FATAL_FAILURE(WaterCheckLeftUnansweredThenReady(log, 2,
    std::chrono::seconds(c.silent_sec), "the check it was silent on"));
}

INSTANTIATE_TEST_SUITE_P(Links, LaterWaterCheckTest, ::testing::Values(
    LaterWaterCheckCase{"LinkUp", 10, 30, false, 27},
    LaterWaterCheckCase{"OutageAfterTheAnswer", 10, 30, true, 27},
    LaterWaterCheckCase{"HeartBeatJustBelowTheBound", 14, 15, false, 3}),
  [](const auto & info) {return std::string(info.param.name);});

// The station refuses the water check, naming the check it refuses, or answers it with words that
// cannot be read: the preparation fails on that answer at once, not once the station's silence
// has run out.
struct WaterCheckRefusalCase
{
  const char * name;
  const char * reply;
};

void PrintTo(const WaterCheckRefusalCase & c, std::ostream * os) {*os << c.name;}

class WaterCheckRefusalTest : public VisitTest,
  public ::testing::WithParamInterface<WaterCheckRefusalCase> {};

TEST_P(WaterCheckRefusalTest, ARefusedWaterCheckEndsThePreparationAtOnce)
{
  WaterCheckTimes();
  station_->Reply("checkStation", GetParam().reply);
  velkaron_test::LogCapture log;
  ASSERT_NO_FATAL_FAILURE(WaterVisitSteppedByTheTest());
  // The refusal may end the preparation before it sleeps again.
  ASSERT_TRUE(ClockRunsUntil([&] {return station_->Count("checkStation") >= 1;}));
  const auto first_check = clock_->Now();
  // The answer reaches the robot before the clock moves on.
  ASSERT_TRUE(log.WaitForLineContaining("Topic: checkStationRe", 10s));
  auto ended = [&] {return log.Count("station task prepare check failed") >= 1;};
  auto gave_up = [&] {return GaveUpOnTheWater(log);};
  ASSERT_TRUE(ClockRunsUntil(ended));
  EXPECT_FALSE(gave_up()) << "the refusal was not taken; the preparation waited "
    << std::chrono::duration_cast<std::chrono::seconds>(clock_->Now() - first_check).count()
    << " s for a silent station";
  EXPECT_LE(clock_->Now() - first_check, 2s);
  clock_while_preparing_ = true;
  EXPECT_EQ(TaskStatus::TASK_ERROR, VisitEnd(120s));
  EXPECT_EQ(0, align_requests_.load());
}

INSTANTIATE_TEST_SUITE_P(Replies, WaterCheckRefusalTest, ::testing::Values(
    WaterCheckRefusalCase{"EchoesItsCheckType",
      R"({"rsp_header":{"err_code":3,"err_msg":"no water"},"check_type":1})"},
    WaterCheckRefusalCase{"Undecodable", "{not json"}),
  [](const auto & info) {return std::string(info.param.name);});

}  // namespace
}  // namespace station_visits_test
