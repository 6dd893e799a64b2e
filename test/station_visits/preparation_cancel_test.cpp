// Visits cancelled while their water is prepared, and what the station owes them afterwards.

#include "station_visits/visit_fixture.h"

namespace station_visits_test
{
namespace
{

// The station's answer to the preparations of the visit after one dropped while the station
// still owed it its preparation's answer, and what the next visit makes of it.
struct NextAnswerCase
{
  const char * name;
  const char * reply;  // the station's answer to every preparation from the drop on
  TaskStatus end;      // how the next visit ends
  // Log lines and how often each is written by then.
  std::vector<std::pair<const char *, size_t>> lines;
};

void PrintTo(const NextAnswerCase & c, std::ostream * os) {*os << c.name;}

class LostPreparationAnswerTest : public VisitTest,
  public ::testing::WithParamInterface<NextAnswerCase> {};

// A deep-cleaning visit is dropped while the station still owes it the answer to its water
// preparation; the station answers only once the robot no longer listens, so that answer never
// arrives. The next visit to the same station asks for its own water and the station answers at
// once: that answer is the next visit's only one. An acceptance prepares its water; a refusal
// (no tablets left) fails the visit at once, with the station's word, rather than waiting in
// front of the station for its whole preparation time.
TEST_P(LostPreparationAnswerTest, TheNextVisitTakesTheStationsAnswerAsItsOwn)
{
  const NextAnswerCase & c = GetParam();
  velkaron_test::LogCapture log;
  ASSERT_NO_FATAL_FAILURE(PreparationAskedAndUnanswered());
  {
    std::lock_guard<task_center::TaskCenterMutex> lock(center_->mutex_);
    ASSERT_NE(nullptr, center_->current_task_);
    EXPECT_TRUE(center_->current_task_->DoCancel());
  }
  EXPECT_EQ(TaskStatus::TASK_CANCEL, VisitEnd());
  ReleaseVisit();
  station_->Reply("preWaterRequest", c.reply);
  clock_while_preparing_ = true;
  EXPECT_EQ(0, Supply(10, task_center::DEEP_SELF_CLEAN_FINAL).code);
  EXPECT_EQ(c.end, VisitEnd(120s));
  EXPECT_EQ(2u, station_->Count("preWaterRequest"));
  for (const auto & [line, count] : c.lines) {
    EXPECT_EQ(count, log.Count(line)) << line;
  }
}

INSTANTIATE_TEST_SUITE_P(NextAnswers, LostPreparationAnswerTest, ::testing::Values(
    NextAnswerCase{"Accepted", R"({"rsp_header":{"err_code":0}})", TaskStatus::TASK_OVER,
      {{"wait prepare water replay timeout", 0},
        {"answers an exchange closed before it came, dropped", 0}}},
    NextAnswerCase{"Refused", R"({"rsp_header":{"err_code":5,"err_msg":"no tablets"}})",
      TaskStatus::TASK_ERROR,
      {{"MQTT prepare disinfectant get error, code: 5", 1},
        {"wait prepare water replay timeout", 0}}}),
  [](const auto & info) {return std::string(info.param.name);});

// A deep-cleaning visit is dropped while its water check is on its way; the station answers it
// "ready" (the dropped visit's water) a few seconds late, only once the next visit to it has had
// its own preparation accepted and checks its own water. That answer says nothing of the water
// the next visit asked for, which the station never makes ready: the next visit keeps waiting
// for its own water and gives up on it, rather than going in on the dropped visit's word.
TEST_F(VisitTest, AWaterReadyOwedToACancelledVisitDoesNotReadyTheNextVisitsWater)
{
  clock_while_preparing_ = false;
  settings_.Set(&task_center::ParamManager::prepare_water_timeout_sec, 60);
  station_->Silence("checkStation");
  velkaron_test::LogCapture log;
  StartVisit(task_center::DEEP_SELF_CLEAN_FINAL, PlannerServer::Outcome::kHold);
  ASSERT_TRUE(planner_->WaitForGoals(1));
  // The dropped visit asks once: its clock stands still from its check on, and the station has
  // it before the visit goes.
  ASSERT_TRUE(PreparationRunsUntil([this] {return WaterChecksOwed() >= 1;}));
  ASSERT_TRUE(station_->WaitForCount("checkStation", 1));
  const auto first_check_at = clock_->Now();
  ASSERT_NO_FATAL_FAILURE(CancelTheVisitHeldOnItsDrive());
  StartVisit(task_center::DEEP_SELF_CLEAN_FINAL);
  // The next visit's own check is owed beside the dropped visit's, and the station has it: the
  // reply topic, dropped with the dropped visit, is listened on again.
  ASSERT_TRUE(PreparationRunsUntil([this] {return WaterChecksOwed() >= 2;}));
  ASSERT_TRUE(station_->WaitForCount("checkStation", 2));
  // Still within the answer bound of the dropped visit's check.
  ASSERT_LT(clock_->Now() - first_check_at,
    std::chrono::seconds(task_center::g_param_manager.Get()->conn_timeout_sec));
  // The dropped visit's answer; from now on the station answers the next visit's water checks:
  // its water is never ready.
  station_->PublishRaw(station_->Topic("checkStationRe"),
    R"({"rsp_header":{"err_code":0},"robot_check":1,"check_type":1})");
  ASSERT_TRUE(WaitUntil([&log] {
      return log.Count("StationCheckWaterObserver Message") +
      log.Count("answers no open exchange") + log.Count("answers an exchange closed") >= 1;
    }));
  WaterNeverReady();
  clock_while_preparing_ = true;
  EXPECT_EQ(TaskStatus::TASK_ERROR, VisitEnd(120s));
  EXPECT_EQ(1u, log.Count("ErrorCode: 100500108, prepare water timeout"));
}

// Pauses the first publish after it was armed, on the publishing thread, until resumed.
class PausedPublish : public observer::Observer
{
public:
  void MessageArrived(mqtt::const_message_ptr) override {}
  void OnPublish() override
  {
    if (!armed.exchange(false)) {
      return;
    }
    paused = true;
    WaitUntil([this] {return resumed.load();}, 20s);
  }
  std::atomic<bool> armed{false};
  std::atomic<bool> paused{false};
  std::atomic<bool> resumed{false};
};

// A water check the preparation is sending while the visit ends goes out before the visit's end
// or not at all: its reply topic does not outlive the visit.
TEST_F(VisitTest, AWaterCheckSentAsTheVisitEndsLeavesNoReplyTopicBehind)
{
  clock_while_preparing_ = false;
  station_->Reply("checkStation", R"({"rsp_header":{"err_code":0},"robot_check":2,"check_type":1})");
  velkaron_test::LogCapture log;
  StartVisit(task_center::DEEP_SELF_CLEAN_FINAL, PlannerServer::Outcome::kHold);
  ASSERT_TRUE(planner_->WaitForGoals(1));
  ASSERT_TRUE(PreparationRunsUntil([&] {return station_->Count("checkStation") >= 1;}));
  auto pause = std::make_shared<PausedPublish>();
  mqtt_->Attach(pause);
  pause->armed = true;
  clock_->Advance(2s);
  ASSERT_TRUE(WaitUntil([&] {return pause->paused.load();}));
  {
    std::lock_guard<task_center::TaskCenterMutex> lock(center_->mutex_);
    ASSERT_NE(nullptr, center_->current_task_);
    EXPECT_TRUE(center_->current_task_->DoCancel());
  }
  EXPECT_EQ(TaskStatus::TASK_CANCEL, VisitEnd());
  // A check re-sent before the cancel is the visit's own; the one held back must not follow.
  const size_t checks_at_the_end = station_->Count("checkStation");
  pause->resumed = true;
  EXPECT_TRUE(WaitUntil([&log] {return log.Count("not sent, its visit has ended") >= 1;}));
  EXPECT_TRUE(mqtt_->SubscribedTopics().empty());
  EXPECT_FALSE(mqtt_->Holds(station_->Topic("checkStationRe")));
  EXPECT_EQ(checks_at_the_end, station_->Count("checkStation"));
}

// A cancel while the water is prepared, as the scheduler or a "do_task" request drops the visit.
struct PreparationCancelCase
{
  const char * name;
  bool through_do_task;  // the request's handler drops the job at once
};

void PrintTo(const PreparationCancelCase & c, std::ostream * os) {*os << c.name;}

class PreparationCancelTest : public VisitTest,
  public ::testing::WithParamInterface<PreparationCancelCase> {};

TEST_P(PreparationCancelTest, CancelWhileTheWaterIsPreparedEndsThePreparation)
{
  const PreparationCancelCase & c = GetParam();
  station_->Silence("preWaterRequest");
  StartVisit(task_center::DEEP_SELF_CLEAN_FINAL, PlannerServer::Outcome::kHold);
  ASSERT_TRUE(station_->WaitForCount("preWaterRequest", 1));
  ASSERT_TRUE(planner_->WaitForGoals(1));
  if (c.through_do_task) {
    EXPECT_EQ(0, Call(7, 503).code);
  } else {
    std::lock_guard<task_center::TaskCenterMutex> lock(center_->mutex_);
    ASSERT_NE(nullptr, center_->current_task_);
    EXPECT_TRUE(center_->current_task_->DoCancel());
  }
  EXPECT_EQ(TaskStatus::TASK_CANCEL, VisitEnd());
  EXPECT_TRUE(EventSent(task_center::kEventSupplyCanceled));
  // Dropped with the preparation still waiting for the station.
  ReleaseVisit();
  EXPECT_TRUE(mqtt_->SubscribedTopics().empty());
  EXPECT_EQ(0u, station_->Count("checkStation"));
}

INSTANTIATE_TEST_SUITE_P(Drops, PreparationCancelTest, ::testing::Values(
    PreparationCancelCase{"ByTheScheduler", false},
    PreparationCancelCase{"ThroughDoTask", true}),
  [](const auto & info) {return std::string(info.param.name);});

// How a visit is cancelled while its water preparation is under way.
struct PreparationLeftCase
{
  const char * name;
  // The preparation's request is held on its way out until the visit has ended, and then not
  // sent; otherwise it goes out and the station never answers it (the request was lost).
  bool held_at_the_cancel;
};

void PrintTo(const PreparationLeftCase & c, std::ostream * os) {*os << c.name;}

class PreparationLeftTest : public VisitTest,
  public ::testing::WithParamInterface<PreparationLeftCase> {};

// The next visit to the same station asks again and the station accepts at once: that
// acceptance is the next visit's answer, and its water is prepared.
TEST_P(PreparationLeftTest, TheNextVisitsPreparationTakesItsOwnAnswer)
{
  const PreparationLeftCase & c = GetParam();
  settings_.Set(&task_center::ParamManager::prepare_water_timeout_sec, 60);
  station_->Silence("preWaterRequest");
  velkaron_test::LogCapture log;
  auto pause = std::make_shared<PausedPublish>();
  if (c.held_at_the_cancel) {
    mqtt_->Attach(pause);
    pause->armed = true;
  }
  StartVisit(task_center::DEEP_SELF_CLEAN_FINAL, PlannerServer::Outcome::kHold);
  if (c.held_at_the_cancel) {
    ASSERT_TRUE(WaitUntil([&] {return pause->paused.load();}));
  } else {
    ASSERT_TRUE(station_->WaitForCount("preWaterRequest", 1));
  }
  ASSERT_TRUE(planner_->WaitForGoals(1));
  CancelCurrentTask();
  EXPECT_EQ(TaskStatus::TASK_CANCEL, VisitEnd());
  pause->resumed = true;
  if (c.held_at_the_cancel) {
    ASSERT_TRUE(WaitUntil([&log] {return log.Count("not sent, its visit has ended") >= 1;}));
  }
  ReleaseVisit();
  const size_t asked = station_->Count("preWaterRequest");
  planner_->ReleaseResponses();
  planner_.reset();
  station_->Reply("preWaterRequest", R"({"rsp_header":{"err_code":0}})");
  StartVisit(task_center::DEEP_SELF_CLEAN_FINAL);
  ASSERT_TRUE(station_->WaitForCount("preWaterRequest", asked + 1));
  EXPECT_EQ(TaskStatus::TASK_OVER, VisitEnd(180s));
  EXPECT_EQ(0u, log.Count("answers an exchange closed before it came, dropped"));
  EXPECT_EQ(0u, log.Count("wait prepare water replay timeout"));
  EXPECT_EQ(0u, log.Count("station task prepare check failed"));
}

INSTANTIATE_TEST_SUITE_P(Cancels, PreparationLeftTest, ::testing::Values(
    PreparationLeftCase{"RequestLost", false},
    PreparationLeftCase{"RequestHeldAtTheCancel", true}),
  [](const auto & info) {return std::string(info.param.name);});

// The station refuses a cancelled visit's preparation only once the next visit to it has asked
// for its own water. A reply names no request, and the cancelled visit's entry went with it: the
// next visit takes that refusal as its own and fails at once with the station's code, rather than
// keeping an entry that would swallow a later visit's own refusal and leave it waiting out its
// whole preparation time.
TEST_F(VisitTest, APreparationRefusalOwedToACancelledVisitFailsTheNextVisitAtOnce)
{
  velkaron_test::LogCapture log;
  ASSERT_NO_FATAL_FAILURE(CancelAVisitOwedItsPreparationAnswer());
  StartVisit(task_center::DEEP_SELF_CLEAN_FINAL);
  ASSERT_TRUE(station_->WaitForCount("preWaterRequest", 2));
  station_->PublishRaw(station_->Topic("preWaterRequestRe"),
    R"({"rsp_header":{"err_code":5,"err_msg":"busy"}})");
  EXPECT_EQ(TaskStatus::TASK_ERROR, VisitEnd(120s));
  EXPECT_EQ(1u, log.Count("MQTT prepare disinfectant get error, code: 5"));
  EXPECT_EQ(0u, log.Count("wait prepare water replay timeout"));
}

// The station accepts a cancelled visit's preparation only once the next visit to it has asked
// for its own water, and then refuses that next visit's request (it has no tablets left for a
// second one) and prepares nothing for it. The refusal is the next visit's own answer: the visit
// fails on it at once with the station's word, rather than taking the earlier acceptance as its
// own, dropping its refusal and waiting out its whole preparation time for water that never
// comes.
TEST_F(VisitTest, APreparationAcceptanceOwedToACancelledVisitDoesNotSwallowTheNextVisitsRefusal)
{
  velkaron_test::LogCapture log;
  ASSERT_NO_FATAL_FAILURE(CancelAVisitOwedItsPreparationAnswer());
  // Nothing is prepared for the next visit: its water never becomes ready.
  WaterNeverReady();
  StartVisit(task_center::DEEP_SELF_CLEAN_FINAL);
  ASSERT_TRUE(station_->WaitForCount("preWaterRequest", 2));
  // The cancelled visit's acceptance, then the next visit's refusal, in the order asked.
  station_->PublishRaw(station_->Topic("preWaterRequestRe"), R"({"rsp_header":{"err_code":0}})");
  station_->PublishRaw(station_->Topic("preWaterRequestRe"),
    R"({"rsp_header":{"err_code":5,"err_msg":"no tablets"}})");
  EXPECT_EQ(TaskStatus::TASK_ERROR, VisitEnd(120s));
  EXPECT_EQ(1u, log.Count("MQTT prepare disinfectant get error, code: 5"));
  EXPECT_EQ(0u, log.Count("prepare water timeout"));
  EXPECT_EQ(0u, log.Count("answers no open exchange, dropped"));
}

// The cancelled visit's preparation request is held on its way out until the next visit to the
// same station has asked for its own water, and only then finds that its visit has ended and is
// not sent. The next visit's acceptance is still its own.
TEST_F(VisitTest, APreparationRequestNotSentAfterTheNextVisitAskedLeavesThatVisitItsAnswer)
{
  settings_.Set(&task_center::ParamManager::prepare_water_timeout_sec, 60);
  station_->Silence("preWaterRequest");
  velkaron_test::LogCapture log;
  auto pause = std::make_shared<PausedPublish>();
  mqtt_->Attach(pause);
  pause->armed = true;
  StartVisit(task_center::DEEP_SELF_CLEAN_FINAL, PlannerServer::Outcome::kHold);
  ASSERT_TRUE(WaitUntil([&] {return pause->paused.load();}));
  ASSERT_TRUE(planner_->WaitForGoals(1));
  CancelCurrentTask();
  EXPECT_EQ(TaskStatus::TASK_CANCEL, VisitEnd());
  planner_->ReleaseResponses();
  planner_.reset();
  clock_while_preparing_ = false;
  StartVisit(task_center::DEEP_SELF_CLEAN_FINAL);
  ASSERT_TRUE(station_->WaitForCount("preWaterRequest", 1));
  // The held request goes on now and is not sent.
  pause->resumed = true;
  ASSERT_TRUE(WaitUntil([&log] {return log.Count("not sent, its visit has ended") >= 1;}));
  station_->PublishRaw(station_->Topic("preWaterRequestRe"), R"({"rsp_header":{"err_code":0}})");
  ASSERT_TRUE(WaitUntil([&log] {
      return log.Count("Topic: preWaterRequestRe") >= 1 ||
             log.Count("answers no open exchange, dropped") >= 1;
    }));
  EXPECT_EQ(0u, log.Count("answers no open exchange, dropped"));
  clock_while_preparing_ = true;
  EXPECT_EQ(TaskStatus::TASK_OVER, VisitEnd(180s));
  EXPECT_EQ(0u, log.Count("wait prepare water replay timeout"));
}

}  // namespace
}  // namespace station_visits_test
