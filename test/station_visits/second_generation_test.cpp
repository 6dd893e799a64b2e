// Visits to an integrated station leased from the base-station manager: the drive in and out by
// the planner, the supply lines, the station's pose and its loss during the work.

#include "station_visits/second_generation_fixture.h"

namespace station_visits_test
{
namespace
{

TEST_F(SecondGenerationTest, PureChargingVisitDrivesInAndThePlannerDrivesItOut)
{
  StartVisit(task_center::SUPPLY_PURE_CHARGE);
  EXPECT_EQ(1, manager_.allocs.load());
  auto visit = WaitVisitAt(StationVisit::WORK);
  EXPECT_TRUE(std::dynamic_pointer_cast<task_center::SecondStationTaskTotal>(visit));
  visit.reset();
  EXPECT_EQ(TaskStatus::TASK_OVER, VisitEnd(60s));
  const auto goals = planner_->Goals();
  ASSERT_EQ(2u, goals.size());
  EXPECT_EQ(2, goals[0].mode);
  EXPECT_NEAR(1.5, goals[0].points[0].pose.position.x, 1e-9);
  EXPECT_EQ(400, goals[1].mode);
  EXPECT_NEAR(0.5, goals[1].move_distance, 1e-6);
  EXPECT_GE(station_->Count("dockState"), 1u);
  ReleaseVisit();
  // The lease goes back once nobody holds it.
  EXPECT_TRUE(WaitUntil([this] {return manager_.frees.load() >= 1;}, 10s));
}

TEST_F(SecondGenerationTest, RefusedCheckInDrivesOutByThePlannerAndTriesAgain)
{
  AnswerLikeAStation(false);
  settings_.Set(&task_center::ParamManager::align_retry_times, 2);
  // Each approach's answer comes at least a second after the one before, as driving out and in
  // takes: the same reply sooner is a copy of the one before.
  clock_while_checking_in_ = true;
  StartVisit(task_center::SUPPLY_PURE_CHARGE);
  EXPECT_EQ(TaskStatus::TASK_ERROR, VisitEnd(60s));
  // In, out, in, out: then no approaches are left.
  const auto goals = planner_->Goals();
  ASSERT_EQ(4u, goals.size());
  EXPECT_EQ(2, goals[0].mode);
  EXPECT_EQ(400, goals[1].mode);
  EXPECT_EQ(2, goals[2].mode);
  EXPECT_EQ(400, goals[3].mode);
  EXPECT_EQ(10004, Last().errornum);
}

TEST_F(SecondGenerationTest, LostLeaseDuringTheDriveEndsTheVisitInError)
{
  // Short leases: renewed on every keep-alive tick.
  manager_.valid_for_sec = 60;
  StartVisit(task_center::SUPPLY_PURE_CHARGE, PlannerServer::Outcome::kHold);
  ASSERT_TRUE(WaitVisitAt(StationVisit::APPROACH));
  ASSERT_TRUE(planner_->WaitForGoals(1));
  // The manager takes the station back at the next renewal.
  manager_.keep_alive = false;
  EXPECT_EQ(TaskStatus::TASK_ERROR, VisitEnd(30s));
  EXPECT_GE(planner_->CancelRequestCount(), 1u);
}

// The base-station manager takes the integrated station back while the robot charges in it: the
// lease is lost, and what the visit's handle knows of the station goes with it. The visit fails
// and the planner drives the robot out; localization is not then told that the robot stands
// anywhere but where the station put it: no pose is made up from a station that is no longer
// known.
TEST_F(SecondGenerationTest, AStationTakenBackDuringTheWorkDoesNotRelocateTheRobotAtAMadeUpPose)
{
  velkaron_test::TopicRecorder<velkaron_protocol::msg::LocalizationMapAndPose> told(node_,
    "localization_map_and_pose");
  velkaron_test::LogCapture log;
  // The station's map has a localization state: a visit that left the station relocates there.
  // The files this test adds go with it: the other tests' visits on that map do not relocate.
  std::vector<std::filesystem::path> added;
  for (const char * file : {"/map.pgm", "/map.yaml", "/map.pbstream"}) {
    const std::filesystem::path path = map_files_test::MapDir() + "/" + kMap + file;
    if (!std::filesystem::exists(path)) {
      added.push_back(path);
    }
  }
  struct Remove
  {
    std::vector<std::filesystem::path> & paths;
    ~Remove()
    {
      for (const auto & path : paths) {
        std::error_code ignored;
        std::filesystem::remove(path, ignored);
      }
    }
  } remove_added{added};
  map_files_test::WriteHeldMap(kMap);
  // Short leases: renewed on every keep-alive tick.
  manager_.valid_for_sec = 60;
  settings_.Set(&task_center::ParamManager::final_deep_self_clean_do_not_out, true);
  auto visit = ChargingVisit();
  ASSERT_TRUE(visit);
  ASSERT_EQ(1u, planner_->Goals().size());
  const double station_x = planner_->Goals()[0].points[0].pose.position.x;
  // The manager takes the station back at the next renewal.
  manager_.keep_alive = false;
  ASSERT_TRUE(log.WaitForLineContaining("base station invalid", 30s));
  visit.reset();
  EXPECT_EQ(TaskStatus::TASK_ERROR, VisitEnd(120s));
  ASSERT_GE(planner_->Goals().size(), 2u) << "the robot was not driven out";
  EXPECT_EQ(400, planner_->Goals()[1].mode);
  // A relocation tells localization the pose before it loads the map: when one was begun, its
  // pose has been published by the visit's end.
  if (log.Count("end station relocation") > 0 || !load_map_->Requests().empty()) {
    ASSERT_TRUE(told.WaitForMessage([](const auto &) {return true;}, 10s));
  }
  for (const auto & pose : told.Messages()) {
    EXPECT_NEAR(station_x, pose.pose.pose.position.x, 1e-6)
      << "localization was told the robot stands at (" << pose.pose.pose.position.x << ", "
      << pose.pose.pose.position.y << ")";
  }
}

// The base-station manager grants the integrated station without saying where it stands. The
// grant is refused as one without a usable place: the robot is not driven to a pose made up in
// its place (the map's origin).
TEST_F(SecondGenerationTest, AStationGrantedWithoutAPoseIsNotDrivenToAMadeUpPose)
{
  manager_.edit_alloc = [](velkaron_base_station_manager::AllocBaseStationRsp * reply) {
      reply->mutable_station_meta()->clear_pose();
    };
  MakePlanner(PlannerServer::Outcome::kSucceed);
  Supply(10, task_center::SUPPLY_PURE_CHARGE);
  EXPECT_TRUE(WaitUntil([this] {return QueueSize() == 0;}, 60s)) << "job still queued";
  EXPECT_GE(visit_log_.Count("granted without a pose"), 1u);
  ReleaseVisit();
  for (const auto & goal : planner_->Goals()) {
    if (goal.mode == 2 && !goal.points.empty()) {
      ADD_FAILURE() << "the robot was driven to (" << goal.points[0].pose.position.x << ", "
                    << goal.points[0].pose.position.y << ") for a station whose pose is unknown";
    }
  }
}

// A supply tag no station has a line for is refused with the request, before any visit starts.
TEST_F(SecondGenerationTest, ASupplyTagWithoutALineIsRefusedWithTheRequest)
{
  MakePlanner(PlannerServer::Outcome::kSucceed);
  EXPECT_EQ(10006, Supply(10, task_center::SupplyTag(7)).code);
  EXPECT_TRUE(planner_->Goals().empty());
}

struct SecondSupplyCase
{
  const char * name;
  task_center::SupplyTag tag;
  int clean_water;  // the robot's clean-water level: below full, the visit takes water
  bool power_out;
};

void PrintTo(const SecondSupplyCase & c, std::ostream * os) {*os << c.name;}

class SecondSupplyTest : public SecondGenerationTest,
  public ::testing::WithParamInterface<SecondSupplyCase>
{
protected:
  // The supply types the station was asked for, in the order first asked.
  std::vector<int> SupplyTypes() const
  {
    std::vector<int> types;
    for (const auto & r : station_->Requests("supplyMaterialRequest")) {
      const auto at = r.payload.find("\"supply_type\":");
      const int type = at == std::string::npos ? 0 : std::atoi(r.payload.c_str() + at + 14);
      if (std::find(types.begin(), types.end(), type) == types.end()) {
        types.push_back(type);
      }
    }
    return types;
  }

  velkaron_test::LogCapture log_;
};

TEST_P(SecondSupplyTest, SupplyVisitRunsTheLineOfItsTagAndLeaves)
{
  const SecondSupplyCase & c = GetParam();
  {
    std::lock_guard<std::mutex> lock(robot_->levels_mutex);
    robot_->levels.clean_water = c.clean_water;
    robot_->levels.battery = 50;
  }
  StartVisit(c.tag);
  auto visit = WaitVisitAt(StationVisit::WORK);
  ASSERT_TRUE(visit);
  // Charging goes on until the battery is charged.
  const auto charging_asked = [this] {
      const auto types = SupplyTypes();
      return std::find(types.begin(), types.end(), 2) != types.end();
    };
  ASSERT_TRUE(WaitUntil(charging_asked, 120s));
  EXPECT_EQ(StationVisit::WORK, visit->CurrentStep());
  BatteryAt(95);
  ASSERT_TRUE(std::dynamic_pointer_cast<task_center::SecondStationTaskTotal>(visit));
  const auto sub_task = visit->SubTask();
  if (c.power_out) {
    EXPECT_TRUE(std::dynamic_pointer_cast<task_center::SecondPowerOutSupplyTask>(sub_task));
    EXPECT_EQ(0u, sub_task->task_id_.rfind("SecondPowerOutSupplyTask_", 0));
  } else {
    EXPECT_TRUE(std::dynamic_pointer_cast<task_center::SecondSupplyTask>(sub_task));
    EXPECT_EQ(0u, sub_task->task_id_.rfind("SecondSupplyTask_", 0));
  }
  visit.reset();
  EXPECT_EQ(TaskStatus::TASK_OVER, VisitEnd(180s));
  EXPECT_FALSE(robot_->in_station.load());
  EXPECT_TRUE(EventSent(10026));
  EXPECT_TRUE(EventSent(10027));
  EXPECT_EQ(task_center::SupplyTag(c.tag), Last().record.tag());
  EXPECT_EQ("station-1", Last().record.bsid());
  EXPECT_EQ(0, Last().record.status());
  EXPECT_GT(Last().record.endat(), 0);
  // In by the planner, then out by it.
  const auto goals = planner_->Goals();
  ASSERT_EQ(2u, goals.size());
  EXPECT_EQ(2, goals[0].mode);
  EXPECT_EQ(400, goals[1].mode);
  // Water when the tank was not full (prepared, supplied, its end confirmed), the two dust-box
  // cleanings, charging; the last heartbeat says the robot goes out.
  const bool water = c.clean_water < 100;
  EXPECT_EQ(water ? 1u : 0u, station_->Count("preWaterRequest"));
  const std::vector<int> expected_types = water ? std::vector<int>{3, 7, 2} :
    std::vector<int>{7, 2};
  EXPECT_EQ(expected_types, SupplyTypes());
  const auto material = station_->Requests("supplyMaterialRequest");
  ASSERT_FALSE(material.empty());
  EXPECT_NE(std::string::npos, material.back().payload.find("\"action\":4"));
  bool finish_checked = false;
  for (const auto & r : station_->Requests("checkStation")) {
    finish_checked |= r.payload.find("\"check_type\":2") != std::string::npos;
  }
  EXPECT_EQ(water, finish_checked);
  const auto dock = station_->Requests("dockState");
  ASSERT_FALSE(dock.empty());
  EXPECT_NE(std::string::npos, dock.back().payload.find("\"robot_desire\":2"));
  // With no dirty-tank threshold (the default) the drain is done without a blocking report.
  EXPECT_EQ(0u, log_.Count("ErrorCode: 100500098"));
  EXPECT_GE(log_.Count(c.power_out ? "SecondPowerOutSupplyTask last TASK_EMPTY_TANK" :
    "SecondSupplyTask last TASK_EMPTY_TANK"), 1u);
  ReleaseVisit();
  EXPECT_TRUE(mqtt_->SubscribedTopics().empty());
}

INSTANTIATE_TEST_SUITE_P(Tags, SecondSupplyTest, ::testing::Values(
    SecondSupplyCase{"SupplyAll", task_center::SUPPLY_ALL, 100, false},
    SecondSupplyCase{"SupplyAllWithWater", task_center::SUPPLY_ALL, 50, false},
    SecondSupplyCase{"PowerOut", task_center::SUPPLY_POWER_OUT, 100, true}),
  [](const auto & info) {return std::string(info.param.name);});

TEST_F(SecondGenerationTest, UnreadableSupplyReplyFailsTheWorkAndTheVisitLeadsOutInError)
{
  velkaron_test::LogCapture log;
  station_->Reply("supplyMaterialRequest", R"({"rsp_header":{"err_code":0},)");
  StartVisit(task_center::SUPPLY_ALL);
  EXPECT_EQ(TaskStatus::TASK_ERROR, VisitEnd(120s));
  EXPECT_GE(log.Count("ErrorCode: 100500021, Rsp with unknow type message"), 1u);
  EXPECT_EQ(1, Last().record.status());
  EXPECT_FALSE(Last().record.failmsg().empty());
  // The robot left the station before the visit ended.
  const auto goals = planner_->Goals();
  ASSERT_EQ(2u, goals.size());
  EXPECT_EQ(400, goals[1].mode);
  EXPECT_FALSE(robot_->in_station.load());
  ReleaseVisit();
  EXPECT_TRUE(center_->error_station_task_flag_.load());
}

}  // namespace
}  // namespace station_visits_test
