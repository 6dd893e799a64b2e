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
