// How the in-station line ends, and what a cancel or the station's loss around its end does.

#include "station_visits/visit_fixture.h"

namespace station_visits_test
{
namespace
{

// The line has ended before the station's lease is lost, and the visit has not stepped since:
// the robot's user cancelled and the station, reachable, left the go-out and the supply stop
// unanswered until they were given up; or a station error failed the line and the station
// answered its last exchanges. Nothing more was owed to the station: the line's end stands, as
// after any loss that comes once the line has ended. The cancel stays a cancel, its record says
// the last exchanges went unconfirmed and the station is not marked failed; the failure keeps
// the line's own text in the record.
struct LossAfterTheLineEndedCase
{
  const char * name;
  bool cancelled;  // otherwise a station error failed the line
};

void PrintTo(const LossAfterTheLineEndedCase & c, std::ostream * os) {*os << c.name;}

class LossAfterTheLineEndedTest : public VisitTest,
  public ::testing::WithParamInterface<LossAfterTheLineEndedCase> {};

TEST_P(LossAfterTheLineEndedTest, TheLinesEndStands)
{
  const LossAfterTheLineEndedCase & c = GetParam();
  settings_.Set(&task_center::ParamManager::final_deep_self_clean_do_not_out, true);
  velkaron_test::LogCapture log;
  auto visit = ChargingVisitAtWork();
  ASSERT_TRUE(visit);
  auto sub = visit->SubTask();
  ASSERT_TRUE(sub);
  // From here only the test steps the visit, until the loss has come.
  StopScheduler();
  ASSERT_TRUE(HoldLine());
  if (c.cancelled) {
    LeaveTheLastExchangesUnanswered();
    ASSERT_NO_FATAL_FAILURE(CancelCurrentTask());
  } else {
    ASSERT_TRUE(StationErrorAtTheHeartBeat(*sub, log));
  }
  ASSERT_TRUE(LineTicksUntil(*sub, [&] {
      return sub->InnerStatus() == task_center::StationInnerStatus::ERROR &&
      sub->ActiveSteps() == 0;
    })) << "the line never ended";
  ASSERT_EQ(c.cancelled, sub->CancelEndUnconfirmed());
  ASSERT_EQ(StationVisit::WORK, visit->CurrentStep());
  LoseTheStation(*visit);
  line_held_ = false;
  sub.reset();
  visit.reset();
  const TaskStatus end = VisitEnd(120s);
  EXPECT_EQ(std::string::npos, Last().record.failmsg().find("base station lost"))
    << Last().record.ShortDebugString();
  ReleaseVisit();
  if (c.cancelled) {
    EXPECT_EQ(TaskStatus::TASK_CANCEL, end) << Last().record.ShortDebugString();
    EXPECT_NE(std::string::npos,
      Last().record.failmsg().find("did not confirm its last exchanges"))
      << Last().record.failmsg();
  } else {
    EXPECT_EQ(TaskStatus::TASK_ERROR, end) << Last().record.ShortDebugString();
  }
  EXPECT_FALSE(robot_->in_station.load());
}

INSTANTIATE_TEST_SUITE_P(Ends, LossAfterTheLineEndedTest, ::testing::Values(
    LossAfterTheLineEndedCase{"CancelledWithoutTheStationsWord", true},
    LossAfterTheLineEndedCase{"FailedByTheStation", false}),
  [](const auto & info) {return std::string(info.param.name);});

// The line has begun its own end (the battery is full, or the robot's user cancelled) and its
// go-out waits for the station's answer when the station's lease is lost; the station then
// answers and the line ends before the visit has stepped since. The loss came before the line's
// end: the visit fails and the station is marked failed, as when the visit steps in between,
// so the end does not hang on whether it did.
struct LossWhileTheLineEndsCase
{
  const char * name;
  bool cancelled;  // otherwise the battery is full and the stay released
};

void PrintTo(const LossWhileTheLineEndsCase & c, std::ostream * os) {*os << c.name;}

class LossWhileTheLineEndsTest : public VisitTest,
  public ::testing::WithParamInterface<LossWhileTheLineEndsCase> {};

TEST_P(LossWhileTheLineEndsTest, AStationLostWhileTheGoOutAwaitsItsAnswerFailsTheVisit)
{
  const LossWhileTheLineEndsCase & c = GetParam();
  auto visit = RestingVisitWithItsLineHeld();
  ASSERT_TRUE(visit);
  auto sub = visit->SubTask();
  auto answer_go_out = std::make_shared<std::atomic<bool>>(false);
  station_->ReplyWith("dockState", [answer_go_out](const std::string & payload) {
      const bool out = payload.find("\"robot_desire\":2") != std::string::npos;
      if (out && !answer_go_out->load()) {
        return std::optional<std::string>();
      }
      return std::optional<std::string>(std::string(R"({"rsp_header":{"err_code":0},)") +
      R"("robot_state":2,"robot_desire":)" + (out ? "2}" : "1}"));
    });
  if (c.cancelled) {
    ASSERT_NO_FATAL_FAILURE(CancelCurrentTask());
  } else {
    ReleaseTheChargedVisit(*visit);
  }
  auto go_out_asked = [&] {
      const auto dock = station_->Requests("dockState");
      return std::any_of(dock.begin(), dock.end(), [](const auto & request) {
                 return request.payload.find("\"robot_desire\":2") != std::string::npos;
               });
    };
  ASSERT_TRUE(LineTicksUntil(*sub, go_out_asked)) << "no go-out was sent";
  ASSERT_NE(task_center::StationInnerStatus::OVER, sub->InnerStatus());
  LoseTheStation(*visit);
  answer_go_out->store(true);
  ASSERT_TRUE(LineTicksUntil(*sub, [&] {
      return sub->InnerStatus() == task_center::StationInnerStatus::OVER;
    })) << "the line never ended with the station told";
  line_held_ = false;
  sub.reset();
  visit.reset();
  EXPECT_EQ(TaskStatus::TASK_ERROR, VisitEnd(120s)) << Last().record.ShortDebugString();
  EXPECT_EQ(1, Last().record.status()) << Last().record.ShortDebugString();
  EXPECT_NE(std::string::npos, Last().record.failmsg().find("base station lost"))
    << Last().record.failmsg();
  ReleaseVisit();
  EXPECT_TRUE(center_->error_station_task_flag_.load());
}

INSTANTIATE_TEST_SUITE_P(Ends, LossWhileTheLineEndsTest, ::testing::Values(
    LossWhileTheLineEndsCase{"Charged", false},
    LossWhileTheLineEndsCase{"Cancelled", true}),
  [](const auto & info) {return std::string(info.param.name);});

// The line has ended on its own (charged, the station heard the robot go out) when a cancel
// comes, before the visit has stepped since: the record keeps the line's own end.
TEST_F(VisitTest, ACancelAfterTheLineHasEndedKeepsTheLinesEndInTheRecord)
{
  auto visit = RestingVisitWithItsLineHeld();
  ASSERT_TRUE(visit);
  auto sub = visit->SubTask();
  ASSERT_TRUE(RunChargedLineToItsEnd(*visit, sub));
  ASSERT_NO_FATAL_FAILURE(CancelCurrentTask());
  line_held_ = false;
  sub.reset();
  visit.reset();
  VisitEnd(120s);
  EXPECT_EQ(0, Last().record.status()) << Last().record.failmsg();
  EXPECT_EQ(std::string::npos, Last().record.failmsg().find("cancelled"))
    << Last().record.failmsg();
}

// The station's disagreement on the robot's going out has begun to wind the line down when the
// robot's user cancels, before the line has ended: the visit ends cancelled, and its record
// says so, as for a cancel that came alone.
TEST_F(VisitTest, ACancelWhileTheLineStopsOnTheStationsWordIsRecordedAsACancel)
{
  auto [visit, sub] = LineStoppedByTheStationsGoOut(std::make_shared<std::atomic<int>>(0));
  ASSERT_TRUE(visit);
  ASSERT_NO_FATAL_FAILURE(CancelCurrentTask());
  line_held_ = false;
  sub.reset();
  visit.reset();
  const TaskStatus end = VisitEnd(120s);
  EXPECT_EQ(TaskStatus::TASK_CANCEL, end);
  EXPECT_NE(std::string::npos, Last().record.failmsg().find("cancelled"))
    << "ended " << static_cast<int>(end) << ", record: " << Last().record.ShortDebugString();
}

// The station wants the robot out and says so in its answer to a heart beat; the robot winds the
// line down and says "go out" at once. The station's answer to the go-out reads as its answer to
// the heart beat did, and comes within the same second: it is the go-out's own answer, taken the
// first time it is asked, not a copy to be dropped.
TEST_F(VisitTest, TheGoOutsAnswerRightAfterTheStationsWordToGoOutIsTakenTheFirstTime)
{
  auto go_outs = std::make_shared<std::atomic<int>>(0);
  velkaron_test::LogCapture log;
  auto [visit, sub] = LineStoppedByTheStationsGoOut(go_outs);
  ASSERT_TRUE(visit);
  line_held_ = false;
  sub.reset();
  visit.reset();
  VisitEnd(120s);
  EXPECT_EQ(1, go_outs->load());
  // The line's other exchanges may see copies of their own; the dock state's answers are none.
  const auto lines = log.All();
  EXPECT_EQ(0, std::count_if(lines.begin(), lines.end(), [](const std::string & line) {
      return line.find("dockStateRe") != std::string::npos &&
             line.find("is a copy of the reply just matched, dropped") != std::string::npos;
    }));
}

// The line has ended on its own, the station confirming its last exchanges, when the station's
// lease is lost, before the visit has stepped since: the station was told how the work ended,
// and the record keeps the line's own end.
TEST_F(VisitTest, AStationLostAfterTheLineHasEndedKeepsTheLinesEndInTheRecord)
{
  auto visit = RestingVisitWithItsLineHeld();
  ASSERT_TRUE(visit);
  auto sub = visit->SubTask();
  ASSERT_TRUE(RunChargedLineToItsEnd(*visit, sub));
  LoseTheStation(*visit);
  line_held_ = false;
  sub.reset();
  visit.reset();
  VisitEnd(120s);
  EXPECT_EQ(0, Last().record.status()) << Last().record.failmsg();
}

}  // namespace
}  // namespace station_visits_test
