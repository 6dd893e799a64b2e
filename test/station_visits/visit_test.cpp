// Whole visits through "do_task": every tag's line, the drive, a cleaning job's visit and rest,
// the visit's record and its parameters.

#include "station_visits/visit_fixture.h"

namespace station_visits_test
{
namespace
{

TEST_F(VisitTest, OneClickReturnDrivesInChecksInAndRestsCharging)
{
  settings_.Set(&task_center::ParamManager::final_deep_self_clean_do_not_out, true);
  MakePlanner(PlannerServer::Outcome::kSucceed);
  const auto response = Supply(2, task_center::SUPPLY_ALL);
  EXPECT_EQ(0, response.code);
  EXPECT_EQ("success!", response.message);
  auto visit = WaitVisitAt(StationVisit::WORK);
  ASSERT_TRUE(visit);
  ASSERT_TRUE(planner_->WaitForGoals(1));
  EXPECT_EQ(2, planner_->Goals()[0].mode);
  EXPECT_TRUE(robot_->in_station.load());
  EXPECT_TRUE(EventSent(10055));
  EXPECT_TRUE(EventSent(10029));
  EXPECT_TRUE(EventSent(10026));
  EXPECT_GE(align_requests_.load(), 2);
  EXPECT_GE(station_->Count("checkStation"), 1u);
  // Full tank, same dose: no water, no preparation.
  EXPECT_EQ(0u, station_->Count("preWaterRequest"));
  // Do-not-out: the robot stays docked with the line running; the job is at rest.
  ASSERT_TRUE(LineRunsFor(120s));
  EXPECT_EQ(StationVisit::WORK, visit->CurrentStep());
  EXPECT_TRUE(visit->IsAlive());
  EXPECT_EQ(1u, QueueSize());
  EXPECT_TRUE(station_->WaitForCount("dockState", 1));
  {
    std::lock_guard<task_center::TaskCenterMutex> lock(center_->mutex_);
    const auto fsm = center_->GetFsmStatus();
    EXPECT_EQ(task_center::FSM_STATION, fsm.status);
    EXPECT_TRUE(fsm.sub_status == task_center::FSM_SUB_STATUS_SUPPLYING ||
      fsm.sub_status == task_center::FSM_SUB_STATUS_CHARGING) << fsm.sub_status;
  }
}

TEST_F(VisitTest, CancelDuringTheDriveEndsCancelledAndStaysCancelled)
{
  StartVisit(task_center::SUPPLY_PURE_CHARGE, PlannerServer::Outcome::kHold);
  auto visit = WaitVisitAt(StationVisit::APPROACH);
  ASSERT_TRUE(visit);
  ASSERT_TRUE(WaitUntil([this] {return !planner_->Handles().empty();}));
  {
    std::lock_guard<task_center::TaskCenterMutex> lock(center_->mutex_);
    ASSERT_NE(nullptr, center_->current_task_);
    EXPECT_TRUE(center_->current_task_->DoCancel());
  }
  EXPECT_EQ(TaskStatus::TASK_CANCEL, VisitEnd());
  // The planner's late "cancelled" result does not turn the cancel into a normal end: looked at
  // once the server has ended the goal and a scheduler cycle has run after that.
  EXPECT_TRUE(WaitUntil([this] {return planner_->CancelRequestCount() >= 1;}));
  ASSERT_TRUE(WaitUntil([this] {
      for (const auto & handle : planner_->Handles()) {
        if (handle->is_active()) {
          return false;
        }
      }
      return true;
    }));
  center_->task_scheduler_.RunCycle();
  EXPECT_EQ(TaskStatus::TASK_CANCEL, visit->GetTaskStatus());
  EXPECT_TRUE(EventSent(task_center::kEventSupplyCanceled));
}

// The planner answers for a goal it does not know (result code 0): the drive has ended without
// an outcome, and so has the visit, in error.
TEST_F(VisitTest, ADriveResultWithoutAnOutcomeEndsTheVisitInError)
{
  PlannerServer::Script forget;
  forget.forget_goals = true;
  planner_ = std::make_unique<PlannerServer>(node_, "planner", forget);
  EXPECT_EQ(0, Supply(10, task_center::SUPPLY_PURE_CHARGE).code);
  EXPECT_EQ(TaskStatus::TASK_ERROR, VisitEnd());
  EXPECT_EQ(1u, visit_log_.Count("ErrorCode: 100500241, "));
}

TEST_F(VisitTest, CleaningJobVisitsTheStationThenRestsAtTheWaitingPoint)
{
  MakePlanner(PlannerServer::Outcome::kSucceed);
  task_center::TaskDesc job;
  job.set_id("job-station");
  job.set_name("supply and rest");
  auto * station_step = job.add_sub_task();
  station_step->set_uuid("station-0");
  station_step->set_type(task_center::SubTaskDescTypeStation);
  station_step->mutable_station_desc()->set_tag(task_center::SUPPLY_PURE_CHARGE);
  auto * rest_step = job.add_sub_task();
  rest_step->set_uuid("rest-1");
  rest_step->set_type(task_center::SubTaskDescTypeWaitStationPointRest);
  const auto response = Call(4, 2001, velkaron_test::ToBytes(job));
  ASSERT_EQ(0, response.code) << response.message;

  auto visit = WaitVisitAt(StationVisit::WORK);
  ASSERT_TRUE(visit);
  EXPECT_EQ(task_center::SUPPLY_PURE_CHARGE, visit->Param().supply_tag);
  // Not the last step: the visit leaves the station again at the usual priority.
  EXPECT_FALSE(visit->Param().do_not_out);
  EXPECT_EQ(task_center::TaskPriority::STATION, visit->GetPriority());
  {
    std::lock_guard<task_center::TaskCenterMutex> lock(center_->mutex_);
    EXPECT_TRUE(center_->station_info_need_return_wait_point);
    EXPECT_EQ(task_center::SUPPLY_PURE_CHARGE, center_->station_info_.tag());
  }
  ASSERT_TRUE(WaitUntil([&] {return visit->GetTaskStatus() == TaskStatus::TASK_OVER;}, 120s));
  EXPECT_FALSE(robot_->in_station.load());

  // Then the rest: the drive to the station's waiting point, where the job stays.
  auto rest_reached = [this] {
      std::lock_guard<task_center::TaskCenterMutex> lock(center_->mutex_);
      auto * composite = dynamic_cast<task_center::CompositeTask *>(center_->current_task_);
      auto * rest = composite ? dynamic_cast<task_center::TemporaryDockingCompositeTask *>(
        composite->sub_task_.get()) : nullptr;
      auto * docking = rest ? dynamic_cast<task_center::TemporaryDockingTask *>(
        rest->sub_task_.get()) : nullptr;
      // Resting: the arrival has been applied and the step run on it.
      return docking && docking->DockStep() == task_center::TemporaryDockingTask::kArrived &&
             docking->GetTaskStatus() == TaskStatus::TASK_RUNNING;
    };
  ASSERT_TRUE(WaitUntil(rest_reached, 30s));
  EXPECT_EQ(1u, QueueSize());
  {
    std::lock_guard<task_center::TaskCenterMutex> lock(center_->mutex_);
    ASSERT_NE(nullptr, center_->current_task_);
    EXPECT_TRUE(center_->current_task_->DoCancel());
  }
  EXPECT_TRUE(WaitUntil([this] {return QueueSize() == 0;}, 30s));
}

class TagTest : public VisitTest, public ::testing::WithParamInterface<TagCase> {};

TEST_P(TagTest, VisitRunsItsLineLeavesAndEnds)
{
  const TagCase & c = GetParam();
  StartVisit(c.tag);
  ASSERT_TRUE(WaitVisitAt(StationVisit::WORK));
  EXPECT_EQ(TaskStatus::TASK_OVER, VisitEnd(120s));
  EXPECT_FALSE(robot_->in_station.load());
  EXPECT_EQ(c.prepares_water ? 1u : 0u, station_->Count("preWaterRequest"));
  if (c.begin_event != 0) {
    EXPECT_TRUE(EventSent(c.begin_event));
  }
  EXPECT_EQ(task_center::SupplyTag(c.tag), Last().record.tag());
  EXPECT_EQ(kStation, Last().record.bsid());
  EXPECT_EQ(0, Last().record.status());
  EXPECT_GT(Last().record.endat(), 0);
  // A visit that is gone leaves no station subscription behind.
  ReleaseVisit();
  EXPECT_TRUE(mqtt_->SubscribedTopics().empty());
}

INSTANTIATE_TEST_SUITE_P(Tags, TagTest, ::testing::ValuesIn(kEveryTag),
  [](const auto & info) {return std::string(info.param.name);});

// A visit that goes well hands its record to the upload once, as its end line shows it.
TEST_F(VisitTest, AVisitHandsItsRecordToTheUploadOnce)
{
  const auto before = UploadedVisitRecordFiles();
  StartVisit(task_center::SUPPLY_PURE_CHARGE);
  EXPECT_EQ(TaskStatus::TASK_OVER, VisitEnd(120s));
  ReleaseVisit();
  EXPECT_EQ(1, HandedOverSince(before, Last().record));
}

// The user cancels while the robot checks in. The visit either takes the cancel (and supplies
// nothing) or refuses it (and then goes on as if none had come): a refused cancel does not
// come back after the whole work as a cancelled visit whose record says the work was cancelled.
TEST_F(VisitTest, ACancelRefusedAtTheCheckInDoesNotEndTheFinishedWorkAsCancelled)
{
  StartVisit(task_center::SUPPLY_PURE_CHARGE);
  wanted_step_ = StationVisit::CHECK_IN;
  ASSERT_TRUE(WaitUntil([&] {
      auto visit = Visit();
      return visit && visit->CurrentStep() == StationVisit::CHECK_IN;
    }, 20s));
  bool accepted = false;
  {
    std::lock_guard<task_center::TaskCenterMutex> lock(center_->mutex_);
    ASSERT_NE(nullptr, center_->current_task_);
    accepted = center_->current_task_->DoCancel();
  }
  wanted_step_ = -1;
  const TaskStatus end = VisitEnd(120s);
  const bool charged = ChargingSwitchedOn();
  EXPECT_FALSE(accepted && charged) << "a cancel taken at the check-in still charged";
  EXPECT_FALSE(!accepted && end == TaskStatus::TASK_CANCEL)
    << "the cancel was refused, yet the visit ended cancelled after its work";
  EXPECT_FALSE(charged && Last().record.failmsg().find("cancelled") != std::string::npos)
    << "the work ran in full, yet the record says: " << Last().record.failmsg();
}

TEST_F(VisitTest, FailedInStationWorkStillLeadsOutButEndsTheVisitInError)
{
  // The station refuses the robot's stay: the line ends in error.
  station_->Reply("dockState", R"({"rsp_header":{"err_code":3,"err_msg":"busy"}})");
  StartVisit(task_center::SUPPLY_PURE_CHARGE);
  EXPECT_EQ(TaskStatus::TASK_ERROR, VisitEnd());
  EXPECT_EQ(1, Last().record.status());
  EXPECT_FALSE(Last().record.failmsg().empty());
  EXPECT_GT(Last().record.endat(), 0);
  // It left the station before ending.
  EXPECT_FALSE(robot_->in_station.load());
  ReleaseVisit();
  EXPECT_TRUE(center_->error_station_task_flag_.load());
  // The line's last exchanges went before the station data: no reply topic outlives the visit.
  EXPECT_TRUE(mqtt_->SubscribedTopics().empty());
}

TEST_F(VisitTest, VisitParametersSurviveZeroTabletSizeAndWashTimes)
{
  settings_.Set(&task_center::ParamManager::milligram_per_tablet, 0);
  settings_.Set(&task_center::ParamManager::wash_clean_once_time_sec, 0);
  settings_.Set(&task_center::ParamManager::wash_pause_once_time_sec, 0);
  task_center::SubTaskStationDesc description;
  description.set_tag(task_center::DEEP_SELF_CLEAN_FINAL);
  description.set_clean_time_sec(120);
  description.set_disinfectant(500);
  task_center::StationTaskParam param;
  EXPECT_TRUE(task_center::UpdateStationTaskParam(description, param));
  // 120 s of washing at 1.5 l/min: 3 litres; no tablet size, no tablets.
  EXPECT_EQ(3, param.water_volume);
  EXPECT_EQ(0, param.tablets_num);
  EXPECT_EQ(120, param.clean_time_sec);

  robot_->levels.clean_water = 50;
  description.set_tag(task_center::SUPPLY_ALL);
  task_center::StationTaskParam supply;
  EXPECT_TRUE(task_center::UpdateStationTaskParam(description, supply));
  EXPECT_EQ(8, supply.water_volume);  // half of the 16-litre tank
  EXPECT_EQ(0, supply.tablets_num);
  EXPECT_FALSE(supply.whole_tank);
}

TEST_F(VisitTest, TheDrivesEndIsAppliedByTheSchedulerNotOnThePlannersThread)
{
  StartVisit(task_center::SUPPLY_PURE_CHARGE, PlannerServer::Outcome::kHold);
  auto visit = WaitVisitAt(StationVisit::APPROACH);
  ASSERT_TRUE(visit);
  ASSERT_TRUE(WaitUntil([&] {return visit->GetGoalHandle() != nullptr;}));
  {
    // The scheduler cannot step the visit meanwhile.
    std::lock_guard<task_center::TaskCenterMutex> lock(center_->mutex_);
    planner_->SucceedAll(Planner::Result());
    // The result has reached the visit (its goal is over) but the visit has not moved on.
    ASSERT_TRUE(WaitUntil([&] {return visit->GetGoalHandle() == nullptr;}));
    EXPECT_EQ(StationVisit::APPROACH, visit->CurrentStep());
    EXPECT_NE(TaskStatus::TASK_NEXTSTEP, visit->OwnStatus());
  }
  EXPECT_TRUE(WaitUntil([&] {return visit->CurrentStep() != StationVisit::APPROACH;}));
}

// A map whose id holds the state file's suffix: the relocation after leaving the station loads
// the description beside the map's own state file, as the map-set request does, not a file of a
// folder named after the id with its suffix replaced.
TEST_F(VisitTest, RelocationAfterLeavingLoadsTheDescriptionOfAMapWhoseIdHoldsTheStateSuffix)
{
  const std::string map = "f.pbstream";
  UseAMapWithAState(map);
  BatteryAt(100);
  MakePlanner(PlannerServer::Outcome::kSucceed);
  ASSERT_EQ(0, Supply(2, task_center::SUPPLY_PURE_CHARGE).code);
  ASSERT_TRUE(WaitVisitAt(StationVisit::WORK));
  EXPECT_EQ(TaskStatus::TASK_OVER, VisitEnd(120s));
  EXPECT_FALSE(robot_->in_station.load());
  ASSERT_TRUE(WaitUntil([this] {return !load_map_->Requests().empty();}, 20s))
    << "the relocation after leaving loaded no map";
  const auto loads = load_map_->Requests();
  EXPECT_EQ(map_files_test::MapDir() + "/" + map + "/map.yaml", loads.back().map_url);
  task_center::CurrentMapId.Set(kMap);
}

}  // namespace
}  // namespace station_visits_test
