/*
 * Runs station visits against a station leased from a loopback base-station manager. SetUp builds
 * on the base fixture: server first, then the client singleton that needs its address, then the
 * scripted station. DrivingOff brings a visit to a drive-off under way, and ExpectEndedByTheLoss
 * lets a held visit finish and checks how it ended. Both use fatal assertions, which return only
 * from the helper, so a caller needs ASSERT_NO_FATAL_FAILURE to stop with them.
 */
#include "station_visits/second_generation_fixture.h"

namespace station_visits_test
{

void SecondGenerationTest::SetUp()
{
  VisitTest::SetUp();
  server_ = std::make_unique<velkaron_test::LoopbackServer>(&manager_);
  velkaron_base_station_manager::BaseStationManagerClient::Settings settings;
  settings.channel.target = server_->Address();
  settings.channel.allow_insecure = true;
  settings.robot_id = "robot";
  settings.map_id = [] {return std::string(kMap);};
  velkaron_base_station_manager::BaseStationManagerClient::SetInstance(
    std::make_shared<velkaron_base_station_manager::BaseStationManagerClient>(settings));
  settings_.Set(&task_center::ParamManager::use_base_station_schedule, true);
  // The manager grants "station-1", of the integrated type.
  integrated_ = std::make_unique<velkaron_test::ScriptedStation>(broker_, "station-1");
  ASSERT_TRUE(ConnectedSoon([this] {return integrated_->WaitReady(1ms);}));
  // From here station_ is the integrated station, and integrated_ keeps what the base fixture had
  // there.
  std::swap(station_, integrated_);
  TalkTo(*station_);
  AnswerLikeAStation(true);
}

void SecondGenerationTest::TearDown()
{
  VisitTest::TearDown();
  // The singleton lets go of its client while the server that client points at still exists.
  velkaron_base_station_manager::BaseStationManagerClient::SetInstance(nullptr);
  server_.reset();
}

void SecondGenerationTest::ExpectEndedByTheLoss(velkaron_test::LogCapture & log, bool shutdown)
{
  // Filled from the captured end line after a shutdown, else from the visit's own end, so both
  // paths share the checks below.
  Seen seen;
  if (shutdown) {
    // The shutdown's own cycles step the visit first.
    ASSERT_EQ(lifecycle_msgs::msg::State::PRIMARY_STATE_FINALIZED, center_->shutdown().id());
    wanted_step_ = -1;
    EXPECT_EQ(0u, log.Count("tasks still winding down"));
    const auto ends = EndLines();
    ASSERT_EQ(1u, ends.size()) << "the visit never ended";
    seen = ParseEnd(ends.back());
    EXPECT_EQ(1u, planner_->Goals().size()) << "a goal reached the planner after the stop";
  } else {
    wanted_step_ = -1;
    VisitEnd(120s);
    seen = Last();
    ReleaseVisit();
  }
  EXPECT_EQ(TaskStatus::TASK_ERROR, seen.status) << seen.record.ShortDebugString();
  EXPECT_EQ(10004, seen.errornum) << seen.record.ShortDebugString();
  EXPECT_EQ(1, seen.record.status()) << seen.record.ShortDebugString();
  EXPECT_NE(std::string::npos, seen.record.failmsg().find("base station lost"))
    << seen.record.ShortDebugString();
  EXPECT_TRUE(center_->error_station_task_flag_.load());
  EXPECT_FALSE(robot_->in_station.load());
}

void SecondGenerationTest::DrivingOff(velkaron_test::LogCapture & log, bool check_in_ready)
{
  MakePlanner(PlannerServer::Outcome::kHold);
  AnswerLikeAStation(check_in_ready);
  EXPECT_EQ(0, Supply(10, task_center::SUPPLY_PURE_CHARGE).code);
  ASSERT_TRUE(planner_->WaitForGoals(1));
  // The robot reaches the station.
  planner_->SucceedAll(Planner::Result());
  // SucceedAll ended only the approach; the drive-off goal comes later and stays held, so it is
  // still under way on return.
  ASSERT_TRUE(planner_->WaitForGoals(2, 60s)) << "no drive-off";
  ASSERT_EQ(400, planner_->Goals()[1].mode);
  // The visit holds the drive-off goal it sent.
  ASSERT_TRUE(log.WaitForLineContaining("SecondStationTaskTotal::OutStation client.call success"));
}

}  // namespace station_visits_test
