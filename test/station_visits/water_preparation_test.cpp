// The disinfectant water's preparation: its request, its answer and its time-outs.

#include "station_visits/visit_fixture.h"

namespace station_visits_test
{
namespace
{

TEST_F(VisitTest, DeepCleanPreparesDisinfectantWaterBeforeAligning)
{
  settings_.Set(&task_center::ParamManager::disinfectant, 500);
  settings_.Set(&task_center::ParamManager::milligram_per_tablet, 500);
  // Preparation accepted, water not ready at first.
  std::atomic<int> checks{0};
  station_->ReplyWith("checkStation", [&checks](const std::string & payload) {
      if (payload.find("\"check_type\":1") == std::string::npos) {
        return std::optional<std::string>(
          R"({"rsp_header":{"err_code":0},"robot_check":1,"check_type":0})");
      }
      const bool ready = ++checks >= 2;
      return std::optional<std::string>(std::string(R"({"rsp_header":{"err_code":0},)") +
      R"("robot_check":)" + (ready ? "1" : "2") + R"(,"check_type":1})");
    });
  StartVisit(task_center::DEEP_SELF_CLEAN_FINAL);
  ASSERT_TRUE(station_->WaitForCount("preWaterRequest", 1));
  const std::string request = station_->Requests("preWaterRequest")[0].payload;
  // 120 s of cleaning, 2/3 of it washing at 1.5 l/min: 2 litres, 2 tablets.
  EXPECT_NE(std::string::npos, request.find("\"water_volume\":2")) << request;
  EXPECT_NE(std::string::npos, request.find("\"disinfection_tablets_num\":2")) << request;
  ASSERT_TRUE(WaitVisitAt(StationVisit::WORK));
  EXPECT_GE(checks.load(), 2);
  EXPECT_EQ(TaskStatus::TASK_OVER, VisitEnd(120s));
}

TEST_F(VisitTest, PreparationRefusedEndsTheVisitInErrorBeforeAligning)
{
  station_->Reply("preWaterRequest", R"({"rsp_header":{"err_code":3,"err_msg":"no tablets"}})");
  StartVisit(task_center::DEEP_SELF_CLEAN_INSERT);
  EXPECT_EQ(TaskStatus::TASK_ERROR, VisitEnd());
  EXPECT_EQ(0, align_requests_.load());
  ReleaseVisit();
  EXPECT_TRUE(center_->error_station_task_flag_.load());
}

// The preparation is asked once and its answer waited for up to prepare_water_timeout_sec: an
// acceptance that comes some seconds late is still its answer, and the water checks follow.
TEST_F(VisitTest, APreparationAcceptedAfterAFewSecondsGoesOnToTheWaterChecks)
{
  velkaron_test::LogCapture log;
  ASSERT_NO_FATAL_FAILURE(PreparationAskedAndUnanswered());
  // The station takes 15 s to accept (conn_timeout_sec is 10).
  ASSERT_TRUE(PreparationRunsFor(15s));
  station_->PublishRaw(station_->Topic("preWaterRequestRe"), R"({"rsp_header":{"err_code":0}})");
  // Past the preparation the visit goes on without the clock, and may have ended already.
  EXPECT_TRUE(ClockRunsUntil([&] {return station_->Count("checkStation") >= 1;}))
    << "the preparation's answer was not taken";
  EXPECT_EQ(0u, log.Count("answers no open exchange, dropped"));
  clock_while_preparing_ = true;
  EXPECT_EQ(TaskStatus::TASK_OVER, VisitEnd(120s));
  EXPECT_EQ(0u, log.Count("station task prepare check failed"));
}

// The preparation waits for its answer through the whole last second of prepare_water_timeout_sec
// (it gives up only once more than that has passed): an acceptance that comes while it still
// waits is its answer, and the job goes on to its water check. The whole job is bounded by the
// same time from its start, so that check is past it at once.
TEST_F(VisitTest, APreparationAcceptedInTheLastSecondOfItsWaitIsTaken)
{
  settings_.Set(&task_center::ParamManager::prepare_water_timeout_sec, 60);
  station_->Silence("preWaterRequest");
  velkaron_test::LogCapture log;
  ASSERT_NO_FATAL_FAILURE(WaterVisitSteppedByTheTest());
  // Nothing moves the clock before the request is out: it left at this instant.
  ASSERT_TRUE(station_->WaitForCount("preWaterRequest", 1));
  ASSERT_TRUE(PreparationRunsFor(60s));
  // Still waiting: not yet more than 60 s have passed.
  EXPECT_EQ(0u, log.Count("wait prepare water replay timeout"));
  station_->PublishRaw(station_->Topic("preWaterRequestRe"), R"({"rsp_header":{"err_code":0}})");
  ASSERT_TRUE(WaitUntil([&log] {
      return log.Count("Topic: preWaterRequestRe") + log.Count("answers no open exchange") >= 1;
    }));
  EXPECT_EQ(0u, log.Count("answers no open exchange, dropped"));
  EXPECT_TRUE(ClockRunsUntil([&] {
      return station_->Count("checkStation") >= 1 ||
      log.Count("wait prepare water replay timeout") >= 1;
    }));
  EXPECT_EQ(0u, log.Count("wait prepare water replay timeout"));
  clock_while_preparing_ = true;
  EXPECT_EQ(TaskStatus::TASK_ERROR, VisitEnd(120s));
  EXPECT_EQ(1u, log.Count("ErrorCode: 100500108, prepare water timeout"));
}

// The preparation's time-outs, on the visit's clock.
struct PrepareTimeoutCase
{
  const char * name;
  bool accepted;          // the station accepts the preparation
  bool check_answered;    // and answers the water checks "not ready"
  int advance_sec;
  const char * error;
};

void PrintTo(const PrepareTimeoutCase & c, std::ostream * os) {*os << c.name;}

class PrepareTimeoutTest : public VisitTest,
  public ::testing::WithParamInterface<PrepareTimeoutCase> {};

TEST_P(PrepareTimeoutTest, ThePreparationGivesUpAndTheVisitEndsInError)
{
  const PrepareTimeoutCase & c = GetParam();
  if (!c.accepted) {
    station_->Silence("preWaterRequest");
  }
  if (c.check_answered) {
    station_->Reply("checkStation", R"({"rsp_header":{"err_code":0},"robot_check":2,"check_type":1})");
  } else {
    station_->Silence("checkStation");
  }
  velkaron_test::LogCapture log;
  ASSERT_NO_FATAL_FAILURE(WaterVisitSteppedByTheTest(task_center::DEEP_SELF_CLEAN_INSERT));
  // The preparation runs on the visit's clock, which only the test moves here.
  ASSERT_TRUE(PreparationRunsUntil([&] {
      return station_->Count(c.accepted ? "checkStation" : "preWaterRequest") >= 1;
    }));
  clock_->Advance(std::chrono::seconds(c.advance_sec));
  EXPECT_EQ(TaskStatus::TASK_ERROR, VisitEnd());
  EXPECT_EQ(1u, log.Count(c.error));
  EXPECT_EQ(1u, log.Count("ErrorCode: 100500106, station task prepare check failed"));
  EXPECT_EQ(0, align_requests_.load());
}

INSTANTIATE_TEST_SUITE_P(Waits, PrepareTimeoutTest, ::testing::Values(
    PrepareTimeoutCase{"NoPreparationReply", false, false, 1801,
      "ErrorCode: 100500107, wait prepare water replay timeout"},
    PrepareTimeoutCase{"SilentChecks", true, false, 181,
      "ErrorCode: 100500019, prepare water check rsp timeout"},
    PrepareTimeoutCase{"NeverReady", true, true, 1801, "ErrorCode: 100500108, prepare water timeout"}),
  [](const auto & info) {return std::string(info.param.name);});

}  // namespace
}  // namespace station_visits_test

namespace station_visits_test
{
namespace
{

// How the station meets the preparation at the walked row.
enum class Peer {kSilent, kRefusing};

struct PreparationWalkCase
{
  std::string name;
  task_center::StepSummary row;
  Peer peer;
};

void PrintTo(const PreparationWalkCase & c, std::ostream * os) {*os << c.name;}

std::vector<PreparationWalkCase> PreparationWalkCases()
{
  std::vector<PreparationWalkCase> cases;
  for (const task_center::StepSummary & row : StationVisit::PreparationSteps()) {
    std::string name = row.name;
    std::replace(name.begin(), name.end(), ' ', '_');
    cases.push_back({"silent_at_" + name, row, Peer::kSilent});
    cases.push_back({"refusing_at_" + name, row, Peer::kRefusing});
  }
  return cases;
}

// Every row of the preparation's machine, its station silent there and refusing there: a silent
// station is borne until the row's bound (from the run's start) and not a second longer; a
// refusal ends the preparation once the row's retries are spent. Either way the visit ends in
// error before aligning, and nothing the robot switched on is left on.
class PreparationWalkTest : public VisitTest,
  public ::testing::WithParamInterface<PreparationWalkCase>
{
protected:
  // What the station asks of the walked row: the topic of the request it waits at, and how the
  // station is scripted to hold the preparation there. False for a row the walk cannot reach.
  bool Reach(const std::string & row, Peer peer, std::string & topic)
  {
    const char * refusal = R"({"rsp_header":{"err_code":3,"err_msg":"refused"}})";
    if (row == "await the word") {
      topic = "preWaterRequest";
      if (peer == Peer::kSilent) {
        station_->Silence(topic);
      } else {
        station_->Reply(topic, refusal);
      }
      return true;
    }
    if (row == "check the water") {
      topic = "checkStation";
      if (peer == Peer::kSilent) {
        station_->Silence(topic);
      } else {
        station_->Reply(topic,
          R"({"rsp_header":{"err_code":3,"err_msg":"refused"},"robot_check":2,"check_type":1})");
      }
      return true;
    }
    return false;
  }
};

TEST_P(PreparationWalkTest, EachRowEndsAsItSays)
{
  const PreparationWalkCase & c = GetParam();
  // The preparation asks the station only: a row holds nothing and leaves nothing on, and every
  // wait has a bound.
  EXPECT_TRUE(c.row.holds.Empty());
  EXPECT_TRUE(c.row.off_at_end.Empty());
  ASSERT_TRUE(c.row.bound.Named()) << "a row with no bound waits for ever on a silent station";
  if (std::string(c.row.name) == "ask") {
    // The request is sent as the preparation begins, before the test can hold the link away.
    GTEST_SKIP() << "the first send leaves with the preparation's start";
  }
  settings_.Set(&task_center::ParamManager::prepare_water_timeout_sec, 60);
  std::string topic;
  ASSERT_TRUE(Reach(c.row.name, c.peer, topic)) << "no way into the row " << c.row.name;
  velkaron_test::LogCapture log;
  ASSERT_NO_FATAL_FAILURE(WaterVisitSteppedByTheTest(task_center::DEEP_SELF_CLEAN_INSERT));
  // Nothing moves the clock before the station has the request: the run began at this instant.
  // (A step of the clock taken before the station counted it would move the run's start away.)
  ASSERT_TRUE(station_->WaitForCount("preWaterRequest", 1));
  ASSERT_TRUE(PreparationRunsUntil([&] {return station_->Count("preWaterRequest") >= 1;}));
  const auto from = clock_->Now();
  auto ended = [&log] {
      return log.Count("timeout") + log.Count("get error") >= 1;
    };
  if (c.peer == Peer::kSilent) {
    // The bound is the setting's, read when used.
    const auto bound = std::chrono::seconds(c.row.bound.Get());
    ASSERT_EQ(60, c.row.bound.Get());
    ASSERT_TRUE(PreparationRunsUntil([&] {return ended() || clock_->Now() - from >= bound;}));
    EXPECT_FALSE(ended()) << "gave up after "
      << std::chrono::duration_cast<std::chrono::seconds>(clock_->Now() - from).count()
      << " s of a bound of " << bound.count() << " s";
    EXPECT_TRUE(ClockRunsUntil([&] {return ended() || clock_->Now() - from > bound + 1s;}));
    EXPECT_TRUE(ended());
    EXPECT_LE(clock_->Now() - from, bound + 1s);
  } else {
    // The row's own request is out: the refusal is taken on the poll after it.
    ASSERT_TRUE(PreparationRunsUntil([&] {return ended() || station_->Count(topic) >= 1;}));
    // The robot has taken every answer the station gave there before the clock moves on.
    ASSERT_TRUE(WaitUntil([&] {
        return log.Count("Topic: " + topic + "Re") >= station_->Count(topic);
      }));
    const auto asked = clock_->Now();
    EXPECT_TRUE(ClockRunsUntil([&] {
        return ended() || clock_->Now() - from > std::chrono::seconds(c.row.bound.Get());
      }));
    EXPECT_EQ(1u, log.Count("get error"));
    EXPECT_LE(clock_->Now() - asked, 1s);
    // Sent once and once more for each retry the row allows.
    EXPECT_EQ(static_cast<size_t>(c.row.retries.Get() + 1), station_->Count(topic));
  }
  clock_while_preparing_ = true;
  EXPECT_EQ(TaskStatus::TASK_ERROR, VisitEnd());
  EXPECT_EQ(1u, log.Count("ErrorCode: 100500106, station task prepare check failed"));
  EXPECT_EQ(0, align_requests_.load());
  EXPECT_EQ(std::vector<std::string>{}, LeftOn());
}

INSTANTIATE_TEST_SUITE_P(Rows, PreparationWalkTest, ::testing::ValuesIn(PreparationWalkCases()),
  [](const auto & info) {return info.param.name;});

}  // namespace
}  // namespace station_visits_test
