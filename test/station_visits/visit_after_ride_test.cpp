// A station on another floor: the supply job rides the lift there, then visits it.

#include "station_visits/visit_fixture.h"

namespace station_visits_test
{
namespace
{

// The station stands on another floor: the supply job rides the lift there (a scripted lift
// server on 127.0.0.1), then visits it.
class VisitAfterRideTest : public VisitTest
{
protected:
  static constexpr char kUpperMap[] = "floor2";

  void SetUp() override
  {
    VisitTest::SetUp();
    for (const char * map : {kMap, kUpperMap}) {
      map_files_test::WriteHeldMap(map);
    }
    cloud_test::WriteStationMap(kUpperMap, "[-5.0, -2.0, 0.0]",
      {cloud_test::Point(mtm::bs, kStation, {10, 20}, {10, 30})});
    settings_.Set(&task_center::ParamManager::bs_map, kUpperMap);
    settings_.Set(&task_center::ParamManager::get_lift_status_freq, 0);
    settings_.Set(&task_center::ParamManager::open_door_freq, 0);
    settings_.Set(&task_center::ParamManager::take_lift_wait_switch_map_time, 0);
    settings_.Set(&task_center::ParamManager::get_lift_dev_info_interval, 0);
    lift_.ScriptPlainRide();
    lift_server_ = std::make_unique<velkaron_test::LoopbackServer>(&lift_);
    task_center::LiftSystemClient::SetInstance(std::make_shared<task_center::LiftSystemClient>(
        common_util::GrpcChannelSettings{lift_server_->Address(), "", true},
        [] {return std::chrono::seconds(10);}));
    localization_ = std::make_unique<velkaron_test::ScriptedService<LocalizationMode>>(
      node_, "localization_mode");
    // The ride's moves count as arrived only with a state.
    PlannerServer::Script script;
    script.outcome = PlannerServer::Outcome::kSucceed;
    script.result.state = 1;
    script.result_delay = 50ms;
    planner_ = std::make_unique<PlannerServer>(node_, "planner", script);
  }

  void TearDown() override
  {
    VisitTest::TearDown();
    task_center::LiftSystemClient::SetInstance(nullptr);
    lift_server_.reset();
  }

  using LocalizationMode = velkaron_localization_ros_msgs::srv::LocalizationMode;
  velkaron_test::ScriptedLiftService lift_;
  std::unique_ptr<velkaron_test::LoopbackServer> lift_server_;
  std::unique_ptr<velkaron_test::ScriptedService<LocalizationMode>> localization_;
};

TEST_F(VisitAfterRideTest, SupplyJobRidesToTheStationsFloorThenVisitsIt)
{
  const auto response = Supply(2, task_center::SUPPLY_PURE_CHARGE);
  ASSERT_EQ(0, response.code) << response.message;
  // The visit starts only once the ride has brought the robot onto the station's map.
  auto visit = WaitVisitAt(StationVisit::WORK);
  ASSERT_TRUE(visit);
  EXPECT_EQ(kUpperMap, task_center::CurrentMapId.Get());
  EXPECT_TRUE(WaitUntil([this] {return lift_.Count("EndTakeLift") == 1;}));
  EXPECT_EQ(TaskStatus::TASK_OVER, VisitEnd(120s));

  // The ride's moves (waiting point, lift's waiting point, into and out of the car), then the
  // drive into the station of the upper floor.
  std::vector<int32_t> modes;
  for (const auto & goal : planner_->Goals()) {
    modes.push_back(goal.mode);
  }
  EXPECT_EQ((std::vector<int32_t>{0, 0, 100, 101, 2}), modes);
  EXPECT_EQ(1, lift_.Count("OrderLift"));
  EXPECT_GE(station_->Count("checkStation"), 1u);
  EXPECT_GE(station_->Count("dockState"), 1u);
  EXPECT_EQ(kStation, Last().record.bsid());
  EXPECT_FALSE(robot_->in_station.load());
  // The target floor's map was loaded for the ride, and again by the relocation after leaving.
  const auto loads = load_map_->Requests();
  ASSERT_GE(loads.size(), 1u);
  for (const auto & load : loads) {
    EXPECT_NE(std::string::npos, load.map_url.find("floor2/map.yaml")) << load.map_url;
  }
}

// The station stands on a map the robot does not hold: no ride can bring it there, so the
// request is refused with the reason before the lift system is asked for anything.
TEST_F(VisitAfterRideTest, StationOnAMapTheRobotDoesNotHoldEndsTheJobBeforeAnyRide)
{
  std::filesystem::remove(map_files_test::MapDir() + "/" + kUpperMap + "/map.pbstream");
  velkaron_test::LogCapture log;
  const auto response = Supply(2, task_center::SUPPLY_PURE_CHARGE);
  EXPECT_EQ(task_center::kDoTaskFailed, response.code) << response.message;
  EXPECT_EQ(0u, QueueSize());
  EXPECT_EQ(1u, log.Count("ErrorCode: 100500176, station lies on map 'floor2', which is no map"));
  EXPECT_TRUE(lift_.Calls().empty());
  EXPECT_TRUE(planner_->Goals().empty());
  EXPECT_EQ(kMap, task_center::CurrentMapId.Get());
}

// The robot monitor's supply (10/103) to a station on a map the robot does not hold can never
// be done, and the station's map is known once the station is leased, before the answer: it is
// refused then, as a supply without a station is. Answered 0, the monitor keeps its supply as
// asked for and never asks again, while the job ends at its first step with no event.
TEST_F(VisitAfterRideTest, SupplyToAStationOnAMapTheRobotDoesNotHoldIsRefusedWhenAsked)
{
  std::filesystem::remove(map_files_test::MapDir() + "/" + kUpperMap + "/map.pbstream");
  const auto response = Supply(10, task_center::SUPPLY_PURE_CHARGE);
  EXPECT_NE(0, response.code) << response.message;
  EXPECT_EQ(0u, QueueSize());
  EXPECT_TRUE(lift_.Calls().empty());
}

// The re-issue of a failed visit (200/30003) towards such a station: refused when asked, the
// failed visit stays recorded for a later try instead of being cleared by a job that ends at
// its first step.
TEST_F(VisitAfterRideTest, RecoveryTowardsAStationOnAMapTheRobotDoesNotHoldKeepsTheFailedVisit)
{
  std::filesystem::remove(map_files_test::MapDir() + "/" + kUpperMap + "/map.pbstream");
  task_center::SubTaskStationDesc failed;
  failed.set_tag(task_center::SUPPLY_PURE_CHARGE);
  center_->SetStationInfo(failed, false);
  center_->SetErrorStationTaskFlag();
  const auto response = Call(200, 30003);
  EXPECT_NE(0, response.code) << response.message;
  EXPECT_TRUE(WaitUntil([this] {return QueueSize() == 0;}, 20s));
  EXPECT_TRUE(center_->error_station_task_flag_.load());
  EXPECT_TRUE(lift_.Calls().empty());
}

// A robot on no map (none loaded yet, or its map deleted) cannot ride to the station's floor:
// the job's first step refuses it. The request is refused when asked, as for an unheld map, so
// the failed visit already recorded stays recorded for the monitor's later try.
TEST_F(VisitAfterRideTest, SupplyWhileTheRobotIsOnNoMapIsRefusedWhenAskedAndKeepsTheFailedVisit)
{
  task_center::SubTaskStationDesc failed;
  failed.set_tag(task_center::SUPPLY_PURE_CHARGE);
  center_->SetStationInfo(failed, false);
  center_->SetErrorStationTaskFlag();
  // No map in use and none recorded (an earlier ride may have recorded the station's floor).
  task_center::CurrentMapId.Set("");
  std::filesystem::remove(task_center::ResolveFixedPath(task_center::HistoryMapFile));
  const auto response = Supply(2, task_center::SUPPLY_PURE_CHARGE);
  EXPECT_NE(0, response.code) << response.message;
  EXPECT_TRUE(WaitUntil([this] {return QueueSize() == 0;}, 20s));
  EXPECT_TRUE(center_->error_station_task_flag_.load());
  EXPECT_TRUE(lift_.Calls().empty());
  task_center::CurrentMapId.Set(kMap);
}

}  // namespace
}  // namespace station_visits_test
