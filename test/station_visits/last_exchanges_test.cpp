// The line's last exchanges (the go-out and the supply stop): answered, unanswered, lost to an
// outage or answered again, and the record they leave.

#include "station_visits/visit_fixture.h"

namespace station_visits_test
{
namespace
{

// The station reports an error during the work, and a cancel comes before the line has ended;
// the station is reachable and hears the robot go out. The record does not claim the last
// exchanges were lost.
TEST_F(VisitTest, ACancelAfterAStationErrorDoesNotRecordLostLastExchanges)
{
  velkaron_test::LogCapture log;
  auto visit = RestingVisitWithItsLineHeld();
  ASSERT_TRUE(visit);
  auto sub = visit->SubTask();
  ASSERT_TRUE(StationErrorAtTheHeartBeat(*sub, log));
  ASSERT_NO_FATAL_FAILURE(CancelCurrentTask());
  line_held_ = false;
  sub.reset();
  visit.reset();
  VisitEnd(120s);
  // The station heard the robot go out: its last exchanges reached it.
  const auto dock = station_->Requests("dockState");
  ASSERT_FALSE(dock.empty());
  EXPECT_NE(std::string::npos, dock.back().payload.find("\"robot_desire\":2"));
  EXPECT_EQ(0u, log.Count("FAIL TO CONNECT BASESTAION"));
  EXPECT_EQ(std::string::npos, Last().record.failmsg().find("did not reach the station"))
    << Last().record.failmsg();
}

// The visit whose requests a scripted station's handler is looking at, set by the test.
class VisitHolder
{
public:
  void Set(const std::shared_ptr<StationVisit> & visit)
  {
    std::lock_guard<std::mutex> lock(mutex_);
    visit_ = visit;
  }
  int Step() const
  {
    std::lock_guard<std::mutex> lock(mutex_);
    auto visit = visit_.lock();
    return visit ? visit->CurrentStep() : -1;
  }

private:
  mutable std::mutex mutex_;
  std::weak_ptr<StationVisit> visit_;
};

// How the in-station work is brought to its end while the broker is away.
enum class WorkEnd {kCancel, kStationError, kGoOutDisagreement, kPreempt, kCharged};

struct OutageAtTheEndCase
{
  const char * name;
  WorkEnd end;
  TaskStatus status;
  int record_status;
  const char * fail_msg;  // a text the record's FailMsg holds; "" for none
};

void PrintTo(const OutageAtTheEndCase & c, std::ostream * os) {*os << c.name;}

class OutageAtTheEndTest : public VisitTest,
  public ::testing::WithParamInterface<OutageAtTheEndCase> {};

// The end of the in-station work meets a broker outage: the station is told the robot goes out
// and its charging stops once the link is back, before the robot leaves; the record says how the
// work ended.
TEST_P(OutageAtTheEndTest, TheStationHearsTheEndBeforeTheRobotLeavesAndTheRecordSaysWhatHappened)
{
  const OutageAtTheEndCase & c = GetParam();
  // Charged to the threshold, a visit that need not stay ends its work on its own.
  settings_.Set(
    &task_center::ParamManager::final_deep_self_clean_do_not_out, c.end != WorkEnd::kCharged);
  if (c.end == WorkEnd::kCharged) {
    BatteryAt(10);
  }
  auto holder = std::make_shared<VisitHolder>();
  auto go_out_at = std::make_shared<std::atomic<int>>(-1);
  auto stop_at = std::make_shared<std::atomic<int>>(-1);
  station_->ReplyWith("dockState", [holder, go_out_at](const std::string & payload) {
      const bool out = payload.find("\"robot_desire\":2") != std::string::npos;
      if (out && go_out_at->load() < 0) {
        go_out_at->store(holder->Step());
      }
      return std::optional<std::string>(std::string(R"({"rsp_header":{"err_code":0},)") +
      R"("robot_state":2,"robot_desire":)" + (out ? "2}" : "1}"));
    });
  station_->ReplyWith("supplyMaterialRequest", [holder, stop_at](const std::string & payload) {
      if (payload.find("\"action\":4") != std::string::npos && stop_at->load() < 0) {
        stop_at->store(holder->Step());
      }
      return std::optional<std::string>(R"({"rsp_header":{"err_code":0},"supply_type":2})");
    });
  velkaron_test::LogCapture log;
  auto visit = ChargingVisitWithItsLineHeld();
  ASSERT_TRUE(visit);
  holder->Set(visit);
  auto sub = visit->SubTask();
  // The station's answer to an asked heartbeat ends the work, or the robot's user does.
  if (c.end == WorkEnd::kStationError) {
    ASSERT_TRUE(StationErrorAtTheHeartBeat(*sub, log));
  } else if (c.end == WorkEnd::kGoOutDisagreement) {
    sub->Exchanges()->Opened(velkaron_mqtt::DockStateExchange(kStation));
    station_->PublishRaw(station_->Topic("dockStateRe"),
      R"({"rsp_header":{"err_code":0},"robot_state":2,"robot_desire":2})");
    ASSERT_TRUE(WaitUntil([&log] {return log.Count("Robot desire and station desire not same.") >= 1;}));
  }
  ASSERT_NO_FATAL_FAILURE(DropTheLink());
  if (c.end == WorkEnd::kCancel) {
    std::lock_guard<task_center::TaskCenterMutex> lock(center_->mutex_);
    ASSERT_NE(nullptr, center_->current_task_);
    center_->current_task_->DoCancel();
  } else if (c.end == WorkEnd::kPreempt) {
    // Charged enough to be let go: a task asks for the robot.
    BatteryAt(100);
    std::lock_guard<task_center::TaskCenterMutex> lock(center_->mutex_);
    ASSERT_NE(nullptr, center_->current_task_);
    center_->current_task_->DoPreempt();
  } else if (c.end == WorkEnd::kCharged) {
    BatteryAt(100);
  }
  line_held_ = false;
  // Well within the patience of the link: the robot stays and keeps trying.
  ASSERT_TRUE(LineRunsFor(20s));
  EXPECT_EQ(StationVisit::WORK, visit->CurrentStep());
  EXPECT_TRUE(visit->IsAlive());
  EXPECT_EQ(0u, log.Count("FAIL TO CONNECT BASESTAION"));
  // The line runs on while both ends come back: a last exchange sent before the station has
  // subscribed again goes unanswered and is sent again until the station hears it.
  ASSERT_NO_FATAL_FAILURE(BringTheLinkBack());
  sub.reset();
  visit.reset();
  EXPECT_EQ(c.status, VisitEnd(120s));
  // Heard while the robot was still at work in the station.
  EXPECT_EQ(StationVisit::WORK, go_out_at->load());
  EXPECT_EQ(StationVisit::WORK, stop_at->load());
  EXPECT_EQ(c.record_status, Last().record.status());
  EXPECT_NE(std::string::npos, Last().record.failmsg().find(c.fail_msg)) << Last().record.failmsg();
  EXPECT_EQ(0u, log.Count("FAIL TO CONNECT BASESTAION"));
  EXPECT_FALSE(robot_->in_station.load());
}

INSTANTIATE_TEST_SUITE_P(Ends, OutageAtTheEndTest, ::testing::Values(
    OutageAtTheEndCase{"Cancel", WorkEnd::kCancel, TaskStatus::TASK_CANCEL, 0,
      "in-station work cancelled."},
    OutageAtTheEndCase{"StationError", WorkEnd::kStationError, TaskStatus::TASK_ERROR, 1, ""},
    OutageAtTheEndCase{"GoOutDisagreement", WorkEnd::kGoOutDisagreement, TaskStatus::TASK_OVER, 0,
      ""},
    OutageAtTheEndCase{"Preempt", WorkEnd::kPreempt, TaskStatus::TASK_OVER, 0, ""},
    OutageAtTheEndCase{"Charged", WorkEnd::kCharged, TaskStatus::TASK_OVER, 0, ""}),
  [](const auto & info) {return std::string(info.param.name);});

// A station error ends the work and the robot's user cancels while the line still winds down;
// the link is up, so the go-out and the supply stop reach the station. The record tells of a
// failed, cancelled work, not of last exchanges that did not reach the station.
TEST_F(VisitTest, ACancelWhileAFailedLineWindsDownRecordsWhatHappened)
{
  velkaron_test::LogCapture log;
  auto visit = RestingVisitWithItsLineHeld();
  ASSERT_TRUE(visit);
  auto sub = visit->SubTask();
  ASSERT_TRUE(StationErrorAtTheHeartBeat(*sub, log));
  {
    std::lock_guard<task_center::TaskCenterMutex> lock(center_->mutex_);
    ASSERT_NE(nullptr, center_->current_task_);
    center_->current_task_->DoCancel();
  }
  line_held_ = false;
  sub.reset();
  visit.reset();
  // The station's error failed the visit; the cancel after it does not make it a clean cancel.
  EXPECT_EQ(TaskStatus::TASK_ERROR, VisitEnd(120s));
  EXPECT_EQ(0u, log.Count("FAIL TO CONNECT BASESTAION"));
  const auto dock = station_->Requests("dockState");
  ASSERT_FALSE(dock.empty());
  EXPECT_NE(std::string::npos, dock.back().payload.find("\"robot_desire\":2"));
  EXPECT_EQ(std::string::npos, Last().record.failmsg().find("did not reach the station"))
    << Last().record.failmsg();
}

// A station error fails the in-station work; the station, in trouble, leaves the go-out and the
// supply stop unanswered, and the robot's user cancels while the failed line winds down. The
// link is up all along. The work failed before the cancel came: the visit ends in error, as it
// does when the station answers the last exchanges, and its record keeps the failure.
TEST_F(VisitTest, AFailedLineWhoseLastExchangesGoUnansweredStaysFailedWhenACancelComes)
{
  EXPECT_EQ(TaskStatus::TASK_ERROR, CancelWithLastExchangesUnanswered(true))
    << Last().record.ShortDebugString();
  EXPECT_EQ(1, Last().record.status());
  EXPECT_EQ(std::string::npos, Last().record.failmsg().find("cancelled"))
    << Last().record.failmsg();
  EXPECT_FALSE(robot_->in_station.load());
}

// The user cancels the work and the station, reachable, leaves the go-out and the supply stop
// unanswered: the work stopped as asked, so the visit ends cancelled, and its record says the
// station never confirmed the last exchanges (they left the robot).
TEST_F(VisitTest, ACancelWhoseLastExchangesGoUnansweredEndsCancelledAndRecordsThat)
{
  velkaron_test::LogCapture log;
  EXPECT_EQ(TaskStatus::TASK_CANCEL, CancelWithLastExchangesUnanswered(false))
    << Last().record.ShortDebugString();
  EXPECT_GE(log.Count("FAIL TO CONNECT BASESTAION"), 1u);
  EXPECT_EQ(1, Last().record.status());
  EXPECT_NE(std::string::npos, Last().record.failmsg().find("did not confirm its last exchanges"))
    << Last().record.failmsg();
  EXPECT_FALSE(robot_->in_station.load());
}

// Where a last exchange of a visit stands in the outage script: while `lose_answers` is set its
// answers are lost with the broker; once `after_outage` is set, the step the visit is in when it
// is first heard again is kept.
struct LostLastAnswers
{
  std::shared_ptr<VisitHolder> holder = std::make_shared<VisitHolder>();
  std::shared_ptr<std::atomic<bool>> lose_answers = std::make_shared<std::atomic<bool>>(true);
  std::shared_ptr<std::atomic<bool>> after_outage = std::make_shared<std::atomic<bool>>(false);

  // The station answers `topic` with `answer(last)`, `last` telling that the payload holds
  // `marker`; returns where the step of that last exchange heard again is kept (-1 until then).
  std::shared_ptr<std::atomic<int>> Script(
    velkaron_test::ScriptedStation & station, const std::string & topic,
    const std::string & marker, std::function<std::string(bool)> answer) const
  {
    auto heard_after = std::make_shared<std::atomic<int>>(-1);
    station.ReplyWith(topic,
      [holder = holder, lose = lose_answers, after = after_outage, heard_after, marker,
      answer = std::move(answer)](const std::string & payload) {
        const bool last = payload.find(marker) != std::string::npos;
        if (last && after->load() && heard_after->load() < 0) {
          heard_after->store(holder->Step());
        }
        if (last && lose->load()) {
          return std::optional<std::string>();
        }
        return std::optional<std::string>(answer(last));
      });
    return heard_after;
  }
};

// The user cancels a charging visit; the go-out and the charging stop leave the robot, and the
// broker goes away before the station's answers reach it. The outage is well within the link's
// patience: the robot stays and keeps telling the station until the link is back and the station
// has answered, as it does for a go-out that could not leave at all; it does not leave during
// the outage with a record that says nothing went wrong.
TEST_F(VisitTest, LastExchangesWhoseAnswersAnOutageLostAreHeardAgainBeforeTheRobotLeaves)
{
  settings_.Set(&task_center::ParamManager::final_deep_self_clean_do_not_out, true);
  const LostLastAnswers script;
  auto holder = script.holder;
  auto lose_answers = script.lose_answers;
  auto after_outage = script.after_outage;
  auto go_out_after = script.Script(*station_, "dockState", "\"robot_desire\":2",
      [](bool out) {
        return std::string(R"({"rsp_header":{"err_code":0},)") +
        R"("robot_state":2,"robot_desire":)" + (out ? "2}" : "1}");
      });
  auto stop_after = script.Script(*station_, "supplyMaterialRequest", "\"action\":4",
      [](bool) {return std::string(R"({"rsp_header":{"err_code":0},"supply_type":2})");});
  velkaron_test::LogCapture log;
  auto visit = ChargingVisitWithItsLineHeld();
  ASSERT_TRUE(visit);
  holder->Set(visit);
  auto sub = visit->SubTask();
  CancelCurrentTask();
  // The line's ticks by hand until the go-out and the stop have left the robot; the broker goes
  // at once, long before the station's answers are due.
  ASSERT_TRUE(TickUntilTheLastRequestsLeft(*sub, 5s));
  ASSERT_NO_FATAL_FAILURE(DropTheLink());
  line_held_ = false;
  // 20 s of outage on the visit's clock, well within the link's patience.
  const auto until = clock_->Now() + 20s;
  ASSERT_TRUE(WaitUntil([&] {
      return clock_->Now() >= until || visit->CurrentStep() != StationVisit::WORK;
    }, 60s));
  EXPECT_EQ(StationVisit::WORK, visit->CurrentStep()) << "the robot left during the outage";
  ASSERT_TRUE(HoldLine());
  lose_answers->store(false);
  after_outage->store(true);
  ASSERT_NO_FATAL_FAILURE(BringTheLinkBack());
  line_held_ = false;
  sub.reset();
  visit.reset();
  EXPECT_EQ(TaskStatus::TASK_CANCEL, VisitEnd(120s));
  // Heard again once the link was back, while the robot was still in the station.
  EXPECT_EQ(StationVisit::WORK, go_out_after->load());
  EXPECT_EQ(StationVisit::WORK, stop_after->load());
  EXPECT_EQ(0u, log.Count("did not answer the last request"));
  EXPECT_FALSE(robot_->in_station.load());
}

// The operator cancels a charging visit; the station answers the go-out and the charging stop,
// then sends each answer again, at once and a few seconds later. The visit ends cancelled as
// asked, once: the answers given again neither fail the line nor make the robot tell the station
// anything more.
TEST_F(VisitTest, AGoOutAndAStopAnsweredAgainEndTheCancelledVisitAsAsked)
{
  velkaron_test::LogCapture log;
  auto visit = RestingVisitWithItsLineHeld();
  ASSERT_TRUE(visit);
  auto sub = visit->SubTask();
  CancelCurrentTask();
  const std::string go_out_answer =
    R"({"rsp_header":{"err_code":0},"robot_state":2,"robot_desire":2})";
  const std::string stop_answer = R"({"rsp_header":{"err_code":0},"supply_type":2})";
  // The line's ticks by hand until the station has both last requests.
  ASSERT_TRUE(TickUntilTheLastRequestsLeft(*sub, 10s));
  // Both answers reach the robot: the line ends at a tick after.
  ASSERT_TRUE(LineTicksUntil(*sub, [&] {
      return sub->InnerStatus() == task_center::StationInnerStatus::OVER;
    }));
  const size_t docks = station_->Count("dockState");
  const size_t supplies = station_->Count("supplyMaterialRequest");
  const size_t dropped = log.Count(", dropped");
  station_->PublishRaw(station_->Topic("dockStateRe"), go_out_answer);
  station_->PublishRaw(station_->Topic("supplyMaterialRequestRe"), stop_answer);
  clock_->Advance(3s);
  station_->PublishRaw(station_->Topic("dockStateRe"), go_out_answer);
  station_->PublishRaw(station_->Topic("supplyMaterialRequestRe"), stop_answer);
  // The robot has had all four before the visit steps on.
  ASSERT_TRUE(WaitUntil([&] {return log.Count(", dropped") >= dropped + 4;}));
  line_held_ = false;
  sub.reset();
  visit.reset();
  EXPECT_EQ(TaskStatus::TASK_CANCEL, VisitEnd(120s)) << Last().record.ShortDebugString();
  EXPECT_EQ(0, Last().record.status()) << Last().record.failmsg();
  EXPECT_EQ(docks, station_->Count("dockState"));
  EXPECT_EQ(supplies, station_->Count("supplyMaterialRequest"));
  EXPECT_EQ(0u, log.Count("Robot desire and station desire not same."));
  EXPECT_EQ(0u, log.Count("StationTaskBase DealError"));
  EXPECT_FALSE(robot_->in_station.load());
}

}  // namespace
}  // namespace station_visits_test
