// Check-in answers owed to an earlier approach or an ended visit, late or given twice: none is
// taken as a later approach's answer.

#include "station_visits/visit_fixture.h"

namespace station_visits_test
{
namespace
{

TEST_F(VisitTest, ALateAnswerToAnEarlierCheckInIsNotTakenOnTheNextApproach)
{
  AnswerLikeAStation(false);
  velkaron_test::LogCapture log;
  StartVisit(task_center::SUPPLY_PURE_CHARGE, PlannerServer::Outcome::kHold);
  ASSERT_TRUE(Approach(1));
  // Refused once: the robot backs off and drives in again.
  ASSERT_TRUE(WaitUntil([this] {return planner_->Handles().size() == 2;}));
  station_->Silence("checkStation");
  // An answer nobody is waiting for comes now: dropped.
  AnswerTheCheckIn(true);
  ASSERT_TRUE(WaitUntil([&log] {return log.Count("answers no open exchange, dropped") >= 1;}));
  planner_->SucceedAll(Planner::Result());
  auto visit = WaitVisitAt(StationVisit::CHECK_IN);
  ASSERT_TRUE(visit);
  ASSERT_TRUE(station_->WaitForCount("checkStation", 2));
  const size_t passes = log.Count("StationTaskTotal CheckInBasestation");
  ASSERT_TRUE(WaitUntil([&] {
      return log.Count("StationTaskTotal CheckInBasestation") >= passes + 3;
    }));
  EXPECT_EQ(StationVisit::CHECK_IN, visit->CurrentStep());
  EXPECT_FALSE(robot_->in_station.load());
  EXPECT_EQ(0u, log.Count("POSE READY"));
}

// An answer to an earlier approach's check-in that comes after this approach's check-in went out
// is not this approach's answer.
TEST_F(VisitTest, AnAnswerOwedToAnEarlierCheckInIsNotTakenAfterTheNextCheckInWentOut)
{
  velkaron_test::LogCapture log;
  ASSERT_NO_FATAL_FAILURE(FirstApproachRefused());
  planner_->SucceedAll(Planner::Result());
  ASSERT_TRUE(station_->WaitForCount("checkStation", 3));
  // The answer to the first approach's second check-in comes now.
  AnswerTheCheckIn(true);
  ASSERT_TRUE(WaitUntil([&log] {
      return log.Count("answers an exchange closed before it came, dropped") >= 1;
    }));
  const size_t passes = log.Count("StationTaskTotal CheckInBasestation");
  ASSERT_TRUE(WaitUntil([&] {
      return log.Count("StationTaskTotal CheckInBasestation") >= passes + 3;
    }));
  auto visit = Visit();
  ASSERT_TRUE(visit);
  EXPECT_EQ(StationVisit::CHECK_IN, visit->CurrentStep());
  EXPECT_FALSE(robot_->in_station.load());
  // This approach's own answer is taken; it comes a second after the late one (the same reply
  // sooner is a copy of it).
  clock_->Advance(1s);
  AnswerTheCheckIn(true);
  EXPECT_TRUE(WaitUntil([this] {return robot_->in_station.load();}));
}

// The back-off and the next drive in take longer than an answer is owed: an answer to the first
// approach's last check-in that comes after the next approach's check-in went out is still not
// this approach's answer, however long the robot took to come back.
TEST_F(VisitTest, AnAnswerOwedToAnEarlierCheckInIsNotTakenAfterALongBackOff)
{
  velkaron_test::LogCapture log;
  ASSERT_NO_FATAL_FAILURE(FirstApproachRefused());
  // Backing off and driving in again takes a while.
  clock_->Advance(15s);
  planner_->SucceedAll(Planner::Result());
  ASSERT_TRUE(station_->WaitForCount("checkStation", 3));
  // The answer to the first approach's second check-in comes now: "ready", about the earlier
  // approach.
  AnswerTheCheckIn(true);
  // Visit passes have looked at it (or it was taken).
  ASSERT_NO_FATAL_FAILURE(ExpectTheAnswerNotTaken(log));
}

// A visit runs out of approaches while the station still owes an answer to its last check-in,
// and the robot is sent to the same station again. The answer owed to the failed visit comes
// only after the new visit's check-in went out: it is about where the robot stood then, not the
// new visit's answer, so the robot does not dock on it.
TEST_F(VisitTest, AnAnswerOwedToAnEndedVisitsCheckInIsNotTakenByTheNextVisit)
{
  velkaron_test::LogCapture log;
  ASSERT_NO_FATAL_FAILURE(EndedVisitOwesACheckInAnswer());
  ASSERT_NO_FATAL_FAILURE(NextVisitAtItsCheckIn(3));
  // The answer owed to the ended visit's second check-in comes now: "ready".
  AnswerTheCheckIn(true);
  ASSERT_NO_FATAL_FAILURE(ExpectTheAnswerNotTaken(log));
}

// As above, but the robot first leaves the station and is driven back, which takes longer than
// an answer is owed: the answer owed to the ended visit's last check-in that comes after the next
// visit's check-in went out is still about where the robot stood then, as an earlier approach's is
// within one visit however long its back-off took.
TEST_F(VisitTest, AnAnswerOwedToAnEndedVisitsCheckInIsNotTakenByTheNextVisitAfterALongDriveBack)
{
  velkaron_test::LogCapture log;
  ASSERT_NO_FATAL_FAILURE(EndedVisitOwesACheckInAnswer());
  // Leaving, and the drive back to the same station, take a while.
  clock_->Advance(30s);
  ASSERT_NO_FATAL_FAILURE(NextVisitAtItsCheckIn(3));
  // The answer owed to the ended visit's second check-in comes now: "ready".
  AnswerTheCheckIn(true);
  ASSERT_NO_FATAL_FAILURE(ExpectTheAnswerNotTaken(log));
}

// As above, with a station answer bound (conn_timeout_sec) of four check-in periods: the ended
// visit's only approach asked four times before the station, slow, refused the first. The
// answers owed to its other three check-ins come once the next visit has asked: all are about
// where the robot stood then, and none docks it.
TEST_F(VisitTest, AnswersOwedToAnEndedVisitsFourCheckInsAreNotTakenByTheNextVisit)
{
  settings_.Set(&task_center::ParamManager::align_retry_times, 1);
  settings_.Set(&task_center::ParamManager::heart_beat_sec, 10);
  settings_.Set(&task_center::ParamManager::conn_timeout_sec, 40);
  station_->Silence("checkStation");
  velkaron_test::LogCapture log;
  StartVisit(task_center::SUPPLY_PURE_CHARGE);
  ASSERT_TRUE(station_->WaitForCount("checkStation", 1));
  ASSERT_NO_FATAL_FAILURE(ResendsHeard(1, 4, 10s));
  AnswerTheCheckIn(false);
  EXPECT_EQ(TaskStatus::TASK_ERROR, VisitEnd(120s));
  ReleaseVisit();
  ASSERT_NO_FATAL_FAILURE(NextVisitAtItsCheckIn(5));
  // The answers owed to the ended visit's other check-ins: "ready" then, for it.
  for (int i = 0; i < 3; ++i) {
    AnswerTheCheckIn(true);
  }
  ASSERT_NO_FATAL_FAILURE(ExpectTheAnswerNotTaken(log));
}

// A visit's first approach is refused while the station, slow, still owes the answer to that
// approach's resend; its second approach asks three times, all within their answer bound, and the
// station stays silent until the visit gives up on it. What the station owes the ended visit
// comes, in the order asked, once the next visit to the same station has asked: every one of
// these answers is about where the robot stood then, and none docks it.
TEST_F(VisitTest, AnswersOwedToAnEndedVisitsTwoApproachesAreNotTakenByTheNextVisit)
{
  settings_.Set(&task_center::ParamManager::heart_beat_sec, 6);
  settings_.Set(&task_center::ParamManager::conn_timeout_sec, 13);
  settings_.Set(&task_center::ParamManager::max_mqtt_delay_time, 6);
  settings_.Set(&task_center::ParamManager::align_retry_times, 3);
  station_->Silence("checkStation");
  velkaron_test::LogCapture log;
  StartVisit(task_center::SUPPLY_PURE_CHARGE, PlannerServer::Outcome::kHold);
  // First approach: asked, asked again a period later; the first answer sends it off.
  EXPECT_TRUE(Approach(1));
  ASSERT_TRUE(station_->WaitForCount("checkStation", 1));
  ASSERT_NO_FATAL_FAILURE(ResendsHeard(1, 2, 6s));
  AnswerTheCheckIn(false);
  // Second approach: asked three times, each within the bound of the others; the station's
  // silence then ends the visit.
  EXPECT_TRUE(Approach(2));
  ASSERT_TRUE(station_->WaitForCount("checkStation", 3));
  ASSERT_NO_FATAL_FAILURE(ResendsHeard(3, 5, 6s));
  EXPECT_EQ(TaskStatus::TASK_ERROR, VisitEnd(120s));
  ReleaseVisit();
  settings_.Set(&task_center::ParamManager::max_mqtt_delay_time, 180);
  EXPECT_EQ(0, Supply(10, task_center::SUPPLY_PURE_CHARGE).code);
  EXPECT_TRUE(Approach(3));
  auto visit = WaitVisitAt(StationVisit::CHECK_IN);
  ASSERT_TRUE(visit);
  ASSERT_TRUE(station_->WaitForCount("checkStation", 6));
  // The answers owed to the ended visit: its first approach's resend, then its second
  // approach's three check-ins, the last "ready" for where the robot stood then.
  for (bool ready : {false, false, false, true}) {
    AnswerTheCheckIn(ready);
  }
  ASSERT_NO_FATAL_FAILURE(ExpectTheAnswerNotTaken(log));
}

// A station that answers one check-in twice, and an answer that comes only once the robot has
// moved on to its next approach: neither is taken as a later approach's answer, so the robot
// neither backs off again nor runs out of approaches.
TEST_F(VisitTest, ADuplicatedAndALateCheckInAnswerAreNotTakenAsALaterApproachs)
{
  station_->Silence("checkStation");
  velkaron_test::LogCapture log;
  // A visit pass has looked at what came: the answer was taken, or it would have been.
  auto passes_go_on = [&] {
      const size_t passes = log.Count("StationTaskTotal CheckInBasestation");
      return WaitUntil([&] {return log.Count("StationTaskTotal CheckInBasestation") >= passes + 2;});
    };
  StartVisit(task_center::SUPPLY_PURE_CHARGE, PlannerServer::Outcome::kHold);
  // First approach: one check-in, its "not ready" delivered twice.
  EXPECT_TRUE(Approach(1));
  ASSERT_TRUE(station_->WaitForCount("checkStation", 1));
  AnswerTheCheckIn(false);
  AnswerTheCheckIn(false);
  // Second approach: the station is slow, the robot asks twice; the first answer sends it off.
  EXPECT_TRUE(Approach(2));
  ASSERT_TRUE(station_->WaitForCount("checkStation", 2));
  ASSERT_NO_FATAL_FAILURE(ResendsHeard(2, 3, 2s));
  AnswerTheCheckIn(false);
  // Third approach: the answer owed to the second approach's resend comes after this one asked,
  // a second after the answer before it (the same reply sooner is a copy of that one).
  EXPECT_TRUE(Approach(3));
  ASSERT_TRUE(station_->WaitForCount("checkStation", 4));
  clock_->Advance(1s);
  AnswerTheCheckIn(false);
  ASSERT_TRUE(passes_go_on());
  auto visit = Visit();
  ASSERT_TRUE(visit);
  EXPECT_EQ(StationVisit::CHECK_IN, visit->CurrentStep());
  // Its own answer docks it.
  AnswerTheCheckIn(true);
  EXPECT_TRUE(WaitUntil([this] {return robot_->in_station.load();}));
  EXPECT_EQ(3u, planner_->Goals().size());
  // Each dropped with a line that says why.
  EXPECT_EQ(1u, log.Count("is a copy of the reply just matched, dropped"));
  EXPECT_EQ(1u, log.Count("answers an exchange closed before it came, dropped"));
}

// A station that answers each check-in twice and is slow with one of them: the first approach
// asks twice and its first answer, given twice, sends the robot off; the answer to the first
// approach's resend comes once the second approach has asked. It is about where the robot stood
// then and does not dock it.
TEST_F(VisitTest, ACheckInAnswerGivenTwiceDoesNotLetALateOneDockTheNextApproach)
{
  station_->Silence("checkStation");
  velkaron_test::LogCapture log;
  StartVisit(task_center::SUPPLY_PURE_CHARGE, PlannerServer::Outcome::kHold);
  EXPECT_TRUE(Approach(1));
  ASSERT_TRUE(station_->WaitForCount("checkStation", 1));
  ASSERT_NO_FATAL_FAILURE(ResendsHeard(1, 2, 2s));
  // The first check-in's answer, given twice.
  AnswerTheCheckIn(false);
  AnswerTheCheckIn(false);
  EXPECT_TRUE(Approach(2));
  ASSERT_TRUE(station_->WaitForCount("checkStation", 3));
  // The answer to the first approach's resend: "ready" where the robot stood then.
  AnswerTheCheckIn(true);
  ASSERT_NO_FATAL_FAILURE(ExpectTheAnswerNotTaken(log));
}

}  // namespace
}  // namespace station_visits_test
