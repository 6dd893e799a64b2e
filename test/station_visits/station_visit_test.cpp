// Whole visits to a first-generation station through the task center's scheduler: supply jobs
// through "do_task", every supply tag, a station emergency at each step, a lost lease, the
// disinfectant-water preparation.

#include "station_visits/visit_fixture.h"

namespace station_visits_test
{
namespace
{

TEST_F(VisitTest, OneClickReturnDrivesInChecksInAndRestsCharging)
{
  task_center::g_param_manager.Get()->final_deep_self_clean_do_not_out = true;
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

// The robot is parked at a temporary docking point while a mapping run is being started: the
// queue refuses the operator's return, and the refusal leaves the docking status as it was
// (switched to normal first, the robot still at the point would take a second docking request
// as a new one and leave a docking that is not ended).
TEST_F(VisitTest, AReturnTheQueueRefusesLeavesTheDockingStatus)
{
  {
    std::lock_guard<task_center::TaskCenterMutex> lock(center_->mutex_);
    center_->task_center_status_ = task_center::TASK_CENTER_DOCKING;
    center_->mapping_start_under_way_ = true;
  }
  const auto response = Supply(2, task_center::SUPPLY_PURE_CHARGE);
  EXPECT_NE(0, response.code) << response.message;
  std::lock_guard<task_center::TaskCenterMutex> lock(center_->mutex_);
  EXPECT_EQ(task_center::TASK_CENTER_DOCKING, center_->task_center_status_);
  center_->mapping_start_under_way_ = false;
  center_->task_center_status_ = task_center::TASK_CENTER_NORMAL;
}

TEST_F(VisitTest, CancelDuringTheDriveEndsCancelledAndStaysCancelled)
{
  MakePlanner(PlannerServer::Outcome::kHold);
  EXPECT_EQ(0, Supply(10, task_center::SUPPLY_PURE_CHARGE).code);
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
  MakePlanner(PlannerServer::Outcome::kSucceed);
  EXPECT_EQ(0, Supply(10, c.tag).code);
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

// The line went well, but the controller refuses every switch-off of the cleaning actuators, the
// line's own and the one the visit sends before it lets the robot out: they may still be on. The
// visit does not end as if all went well, and its record does not say so either.
TEST_F(VisitTest, ARefusedSwitchOffBeforeLeavingDoesNotEndTheVisitWell)
{
  MakePlanner(PlannerServer::Outcome::kSucceed);
  EXPECT_EQ(0, Supply(10, task_center::SUPPLY_ALL).code);
  const std::weak_ptr<StationVisit> weak = WaitVisitAt(StationVisit::WORK);
  std::atomic<int> refused{0};
  bottom_->AnswerWith([weak, &refused](const BottomOperate::Request & request) {
      BottomOperate::Response response;
      response.result = BottomOperate::Response::RESULT_OK;
      const auto visit = weak.lock();
      if (visit && visit->CurrentStep() >= StationVisit::WORK &&
        velkaron_test::StopsEveryChannel(request))
      {
        ++refused;
        response.result = BottomOperate::Response::RESULT_OK + 1;
      }
      return response;
    });
  const TaskStatus end = VisitEnd(120s);
  // The line's switch-off and the one before leaving.
  ASSERT_GE(refused.load(), 2) << "no switch-off of the actuators before leaving";
  EXPECT_NE(TaskStatus::TASK_OVER, end);
  EXPECT_EQ(1, Last().record.status());
  EXPECT_FALSE(robot_->in_station.load());
}

// A visit that goes well hands its record to the upload once, as its end line shows it.
TEST_F(VisitTest, AVisitHandsItsRecordToTheUploadOnce)
{
  const auto before = UploadedVisitRecordFiles();
  MakePlanner(PlannerServer::Outcome::kSucceed);
  EXPECT_EQ(0, Supply(10, task_center::SUPPLY_PURE_CHARGE).code);
  EXPECT_EQ(TaskStatus::TASK_OVER, VisitEnd(120s));
  ReleaseVisit();
  EXPECT_EQ(1, HandedOverSince(before, Last().record));
}

// The visit's switch-off before leaving was refused (charging may be on), and the task center shuts
// down as the visit is about to lead the robot out: the visit ends in error, not cancelled, and
// its record says the switch-off failed.
TEST_F(VisitTest, AShutdownAsAFailedVisitLeadsOutKeepsTheVisitFailed)
{
  task_center::g_param_manager.Get()->final_deep_self_clean_do_not_out = true;
  auto visit = ChargingVisit();
  ASSERT_TRUE(visit);
  std::atomic<int> refused{0};
  RefuseChargeOffs(refused);
  wanted_step_ = StationVisit::LEAVE;
  ASSERT_NO_FATAL_FAILURE(CancelCurrentTask());
  ASSERT_TRUE(WaitUntil([&] {return visit->CurrentStep() == StationVisit::LEAVE;}, 120s));
  visit.reset();

  const std::string line = EndLineAfterShutdown(visit_log_);
  ASSERT_FALSE(line.empty());
  const auto end = ParseEnd(line);
  EXPECT_EQ(TaskStatus::TASK_ERROR, end.status) << line;
  EXPECT_EQ(1, end.record.status()) << line;
  EXPECT_NE(std::string::npos, end.record.failmsg().find("switch-off")) << line;
}

// A cancelled visit whose charging switch-off before leaving the controller refuses: charging
// may still be on. The visit does not end as a clean cancel, and its record says that the
// switch-off failed, not only that the work was cancelled.
TEST_F(VisitTest, ACancelledVisitWhoseSwitchOffIsRefusedEndsInErrorAndItsRecordSaysWhy)
{
  task_center::g_param_manager.Get()->final_deep_self_clean_do_not_out = true;
  auto visit = ChargingVisit();
  ASSERT_TRUE(visit);
  std::atomic<int> refused{0};
  RefuseChargeOffs(refused);
  ASSERT_NO_FATAL_FAILURE(CancelCurrentTask());
  visit.reset();
  const TaskStatus end = VisitEnd(120s);
  ASSERT_GE(refused.load(), 2) << "the switch-off was not asked again before leaving";
  EXPECT_EQ(TaskStatus::TASK_ERROR, end);
  EXPECT_EQ(1, Last().record.status());
  EXPECT_NE(std::string::npos, Last().record.failmsg().find("switch-off"))
    << Last().record.failmsg();
  EXPECT_TRUE(center_->error_station_task_flag_.load());
}

// The switch-off before leaving is refused: charging may still be on and the visit has failed. A
// cancel that reaches the visit at its very last step, after the robot has left, does not turn
// that failure into a clean cancel: the visit ends in error and the station is marked failed.
TEST_F(VisitTest, ACancelAtTheLastStepKeepsAFailedSwitchOffAFailure)
{
  // Only the ticker steps the visit: a scheduler cycle beside it could end the visit at its last
  // step before the test saw it there.
  StopScheduler();
  MakePlanner(PlannerServer::Outcome::kSucceed);
  std::atomic<int> refused{0};
  RefuseChargeOffs(refused);
  EXPECT_EQ(0, Supply(10, task_center::SUPPLY_PURE_CHARGE).code);
  // The ticker holds still at the last step: no cycle runs it before the cancel.
  wanted_step_ = StationVisit::END;
  std::shared_ptr<StationVisit> visit;
  ASSERT_TRUE(WaitUntil([&] {
      visit = Visit();
      return visit && visit->CurrentStep() == StationVisit::END;
    }, 120s));
  ASSERT_GE(refused.load(), 1) << "no charging switch-off was refused";
  ASSERT_NO_FATAL_FAILURE(CancelCurrentTask());
  wanted_step_ = -1;
  visit.reset();
  EXPECT_EQ(TaskStatus::TASK_ERROR, VisitEnd(120s));
  EXPECT_EQ(1, Last().record.status());
  EXPECT_TRUE(center_->error_station_task_flag_.load());
}

// Charging that a visit could not switch off (every switch-off refused, the last ones after it
// too) may still be on: what may be on belongs to the robot's device, not to the visit that
// switched it on. The next visit, one that does not charge, may not end as if every device were
// known off: it sends the charging switch-off, or it does not end well.
TEST_F(VisitTest, ChargingAnEarlierVisitLeftPossiblyOnIsNotForgottenByTheNextVisit)
{
  task_center::g_param_manager.Get()->insert_self_clean_charge_switch = false;
  {
    task_center::StationVisitContext context = StationVisit::DefaultContext();
    context.actuator_call = task_center::ActuatorWorker::ServiceCall(node_, bottom_client_, 300);
    StationVisit::SetDefaultContext(context);
  }
  std::atomic<int> refused{0};
  RefuseChargeOffs(refused);
  MakePlanner(PlannerServer::Outcome::kSucceed);
  EXPECT_EQ(0, Supply(10, task_center::SUPPLY_PURE_CHARGE).code);
  EXPECT_EQ(TaskStatus::TASK_ERROR, VisitEnd(120s));
  ReleaseVisit();
  // Its last switch-offs have run, refused as well.
  WaitForTheLastSwitchOffs();
  ASSERT_GE(refused.load(), 2);
  // The controller answers every call from now on.
  BottomOperate::Response ok;
  ok.result = BottomOperate::Response::RESULT_OK;
  bottom_->Answer(ok);
  const size_t before = bottom_->RequestCount();
  EXPECT_EQ(0, Supply(10, task_center::DEEP_SELF_CLEAN_INSERT).code);
  const TaskStatus second = VisitEnd(180s);
  ReleaseVisit();
  WaitForTheLastSwitchOffs();
  const auto calls = bottom_->Requests();
  ASSERT_GE(calls.size(), before);
  const bool switched_off = std::any_of(calls.begin() + before, calls.end(), ChargeOff);
  EXPECT_TRUE(switched_off || (second != TaskStatus::TASK_OVER && Last().record.status() == 1))
    << "charging never switched off since the refusals, yet the next visit ended with status "
    << static_cast<int>(second) << " and record " << Last().record.ShortDebugString();
}

// The user cancels while the robot checks in. The visit either takes the cancel (and supplies
// nothing) or refuses it (and then goes on as if none had come): a refused cancel does not
// come back after the whole work as a cancelled visit whose record says the work was cancelled.
TEST_F(VisitTest, ACancelRefusedAtTheCheckInDoesNotEndTheFinishedWorkAsCancelled)
{
  MakePlanner(PlannerServer::Outcome::kSucceed);
  EXPECT_EQ(0, Supply(10, task_center::SUPPLY_PURE_CHARGE).code);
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
  const auto calls = bottom_->Requests();
  const bool charged = std::any_of(calls.begin(), calls.end(),
      [](const BottomOperate::Request & r) {
        return r.operate_type == BottomOperate::Request::OPERATE_CHARGE && r.charge_switch == 1;
      });
  EXPECT_FALSE(accepted && charged) << "a cancel taken at the check-in still charged";
  EXPECT_FALSE(!accepted && end == TaskStatus::TASK_CANCEL)
    << "the cancel was refused, yet the visit ended cancelled after its work";
  EXPECT_FALSE(charged && Last().record.failmsg().find("cancelled") != std::string::npos)
    << "the work ran in full, yet the record says: " << Last().record.failmsg();
}

// The station reports an error during the work, and a cancel comes before the line has ended;
// the station is reachable and hears the robot go out. The record does not claim the last
// exchanges were lost.
TEST_F(VisitTest, ACancelAfterAStationErrorDoesNotRecordLostLastExchanges)
{
  task_center::g_param_manager.Get()->final_deep_self_clean_do_not_out = true;
  velkaron_test::LogCapture log;
  auto visit = ChargingVisit();
  ASSERT_TRUE(visit);
  auto sub = visit->SubTask();
  ASSERT_TRUE(station_->WaitForCount("dockState", 1));
  ASSERT_TRUE(HoldLine());
  sub->Exchanges()->Opened(velkaron_mqtt::DockStateExchange(kStation));
  station_->PublishRaw(station_->Topic("dockStateRe"),
    R"({"rsp_header":{"err_code":3,"err_msg":"jam"}})");
  ASSERT_TRUE(WaitUntil([&log] {return log.Count("ErrorCode: 100500101") >= 1;}));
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

using RobotBase = velkaron_protocol::srv::RobotBase;
using MotorPlan = velkaron_test::ScriptedService<RobotBase>::Plan;

// With the motors off in the station, the motor service never answers the switch back on after
// the work: the visit fails, and the record it hands to the upload says so.
TEST_F(VisitTest, MotorsNotConfirmedOnAfterTheWorkFailTheVisitAndItsRecord)
{
  task_center::g_param_manager.Get()->motor_off_in_station = true;
  velkaron_test::ScriptedService<RobotBase> motors(node_, "/diff_bot/robot_base");
  motors.PlanWith([](const RobotBase::Request & request) {
      return request.motor_off ? MotorPlan::kAnswer : MotorPlan::kDrop;
    });
  const auto before = UploadedVisitRecordFiles();
  MakePlanner(PlannerServer::Outcome::kSucceed);
  EXPECT_EQ(0, Supply(10, task_center::SUPPLY_PURE_CHARGE).code);
  EXPECT_EQ(TaskStatus::TASK_ERROR, VisitEnd(120s));
  ReleaseVisit();
  EXPECT_EQ(1, HandedOverSince(before, Last().record));
  EXPECT_EQ(1, Last().record.status());
}

// The motor service never answers the switch-off of the motors as the work starts: the motors
// may be off. The visit fails, and the motors are switched on again before it ends.
TEST_F(VisitTest, MotorsSwitchedOffWithoutAnAnswerAreSwitchedOnAgain)
{
  task_center::g_param_manager.Get()->motor_off_in_station = true;
  velkaron_test::ScriptedService<RobotBase> motors(node_, "/diff_bot/robot_base");
  motors.PlanWith([](const RobotBase::Request & request) {
      return request.motor_off ? MotorPlan::kDrop : MotorPlan::kAnswer;
    });
  MakePlanner(PlannerServer::Outcome::kSucceed);
  EXPECT_EQ(0, Supply(10, task_center::SUPPLY_PURE_CHARGE).code);
  EXPECT_EQ(TaskStatus::TASK_ERROR, VisitEnd(120s));
  ReleaseVisit();
  const auto calls = motors.Requests();
  ASSERT_FALSE(calls.empty());
  EXPECT_TRUE(calls.front().motor_off);
  EXPECT_FALSE(calls.back().motor_off) << "the motors may be left off";
}

// The switch-off before leaving is never answered: the stop gives up after its time-out on the
// visit's own clock, and the robot is led out.
TEST_F(VisitTest, AnUnansweredStopBeforeLeavingTimesOutOnTheVisitClock)
{
  task_center::g_param_manager.Get()->final_deep_self_clean_do_not_out = true;
  task_center::g_param_manager.Get()->station_task_over_close_procter_timeout = 600;
  // The call itself waits longer than the test runs.
  task_center::StationVisitContext context = StationVisit::DefaultContext();
  context.actuator_call = task_center::ActuatorWorker::ServiceCall(node_, bottom_client_, 30000);
  StationVisit::SetDefaultContext(context);
  velkaron_test::LogCapture log;
  auto visit = ChargingVisit();
  ASSERT_TRUE(visit);
  // The line's switch-off is refused; the one before leaving is held.
  std::atomic<int> offs{0};
  RefuseChargeOffs(offs);
  auto seen = std::make_shared<std::atomic<int>>(0);
  bottom_->PlanWith([seen](const BottomOperate::Request & request) {
      using BottomPlan = velkaron_test::ScriptedService<BottomOperate>::Plan;
      return ChargeOff(request) && ++*seen > 1 ? BottomPlan::kHold : BottomPlan::kAnswer;
    });
  ASSERT_NO_FATAL_FAILURE(CancelCurrentTask());
  ASSERT_TRUE(WaitUntil([&] {return bottom_->HeldCount() >= 1;}, 60s));
  ASSERT_EQ(StationVisit::STOP_ACTUATORS, visit->CurrentStep());
  clock_->Advance(601s);
  EXPECT_TRUE(WaitUntil([&] {return visit->CurrentStep() > StationVisit::STOP_ACTUATORS;}, 20s));
  EXPECT_EQ(1u, log.Count("station task close procter timeout"));
  bottom_->PlanWith({});
  bottom_->Release();
  visit.reset();
  EXPECT_EQ(TaskStatus::TASK_ERROR, VisitEnd(120s));
}

TEST_F(VisitTest, DeepCleanPreparesDisinfectantWaterBeforeAligning)
{
  auto params = task_center::g_param_manager.Get();
  params->disinfectant = 500;
  params->milligram_per_tablet = 500;
  MakePlanner(PlannerServer::Outcome::kSucceed);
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
  EXPECT_EQ(0, Supply(10, task_center::DEEP_SELF_CLEAN_FINAL).code);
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
  MakePlanner(PlannerServer::Outcome::kSucceed);
  station_->Reply("preWaterRequest", R"({"rsp_header":{"err_code":3,"err_msg":"no tablets"}})");
  EXPECT_EQ(0, Supply(10, task_center::DEEP_SELF_CLEAN_INSERT).code);
  EXPECT_EQ(TaskStatus::TASK_ERROR, VisitEnd());
  EXPECT_EQ(0, align_requests_.load());
  ReleaseVisit();
  EXPECT_TRUE(center_->error_station_task_flag_.load());
}

// A station emergency at each step where the visit can be held.
struct EmergencyCase
{
  const char * name;
  int step;             // where the report arrives
  TaskStatus end;       // how the visit ends
  bool checks_in;       // the robot still docked
};

void PrintTo(const EmergencyCase & c, std::ostream * os) {*os << c.name;}

class EmergencyTest : public VisitTest, public ::testing::WithParamInterface<EmergencyCase> {};

TEST_P(EmergencyTest, EmergencyActsByStep)
{
  const EmergencyCase & c = GetParam();
  MakePlanner(c.step == StationVisit::APPROACH ? PlannerServer::Outcome::kHold :
    PlannerServer::Outcome::kSucceed);
  align_answers_ = c.step != StationVisit::ALIGN;
  task_center::g_param_manager.Get()->final_deep_self_clean_do_not_out =
    c.step == StationVisit::WORK;
  EXPECT_EQ(0, Supply(10, task_center::SUPPLY_PURE_CHARGE).code);
  auto visit = WaitVisitAt(c.step);
  ASSERT_TRUE(visit);
  if (c.step == StationVisit::APPROACH) {
    ASSERT_TRUE(planner_->WaitForGoals(1));
  }
  station_->PublishReport(Report(1));
  if (c.step == StationVisit::ALIGN) {
    // Taken up by the step machine, and acted on once the robot has checked in.
    ASSERT_TRUE(WaitUntil([this] {return center_->error_station_task_flag_.load();}));
    EXPECT_TRUE(visit->IsAlive());
    velkaron_protocol::msg::Align done;
    done.move_flag = 1;
    align_result_->publish(done);
  }
  visit.reset();
  EXPECT_EQ(c.end, VisitEnd());
  EXPECT_TRUE(center_->error_station_task_flag_.load());
  EXPECT_EQ(c.checks_in, station_->Count("checkStation") > 0);
  // Nothing of the work was done as asked: the record says so, and the robot left.
  EXPECT_EQ(c.checks_in ? 1 : 0, Last().record.status());
  EXPECT_EQ(10004, Last().errornum);
  EXPECT_FALSE(robot_->in_station.load());
  if (c.step == StationVisit::APPROACH) {
    EXPECT_GE(planner_->CancelRequestCount(), 1u);
  }
  // A second report changes nothing more.
  station_->PublishReport(Report(1));
}

INSTANTIATE_TEST_SUITE_P(Steps, EmergencyTest, ::testing::Values(
    EmergencyCase{"Approach", StationVisit::APPROACH, TaskStatus::TASK_ERROR, false},
    EmergencyCase{"Align", StationVisit::ALIGN, TaskStatus::TASK_ERROR, true},
    EmergencyCase{"Work", StationVisit::WORK, TaskStatus::TASK_ERROR, true}),
  [](const auto & info) {return std::string(info.param.name);});

TEST_F(VisitTest, MaterialFaultsCountOnlyForWhatTheVisitNeeds)
{
  MakePlanner(PlannerServer::Outcome::kHold);
  // Full tank at the same dose: the supply takes no water and no tablets.
  EXPECT_EQ(0, Supply(10, task_center::SUPPLY_ALL).code);
  auto visit = WaitVisitAt(StationVisit::APPROACH);
  ASSERT_TRUE(planner_->WaitForGoals(1));
  velkaron_test::LogCapture log;
  station_->PublishReport(Report(0, 1));
  station_->PublishReport(Report(0, 0, 1));  // manual charging: not a charging visit
  // An unreadable report is dropped; listening goes on.
  station_->PublishReport("{not json");
  station_->PublishReport(Report(1));
  visit.reset();
  EXPECT_EQ(TaskStatus::TASK_ERROR, VisitEnd());
  EXPECT_TRUE(center_->error_station_task_flag_.load());
  // Only the emergency, the last report, ended the visit.
  EXPECT_EQ(1u, log.Count("ErrorCode: 100500021, Rsp with unknow type message"));
  EXPECT_EQ(0u, log.Count("ErrorCode: 100500114"));
  EXPECT_EQ(1u, log.Count("ErrorCode: 100500111"));
}

TEST_F(VisitTest, AFullDustBagCountsOnlyWhileTheDustBoxIsCleaned)
{
  MakePlanner(PlannerServer::Outcome::kHold);
  velkaron_test::LogCapture log;
  EXPECT_EQ(0, Supply(10, task_center::SUPPLY_ALL).code);
  ASSERT_TRUE(WaitVisitAt(StationVisit::APPROACH));
  ASSERT_TRUE(planner_->WaitForGoals(1));
  station_->PublishReport(R"({"consumables_state":{"dust_bag":1}})");
  ASSERT_TRUE(WaitUntil([&log] {return log.Count("StationTaskTotal Message: ") >= 1;}));
  planner_->SucceedAll(Planner::Result());
  // The drive goes on into the station and the supply runs to its end.
  EXPECT_EQ(TaskStatus::TASK_OVER, VisitEnd(120s));
  EXPECT_EQ(0u, log.Count("ErrorCode: 100500114"));
  EXPECT_EQ(0, Last().record.status());
}

TEST_F(VisitTest, LostLeaseDuringTheDriveEndsTheVisitAndDuringTheWorkLeadsOutInError)
{
  MakePlanner(PlannerServer::Outcome::kHold);
  EXPECT_EQ(0, Supply(10, task_center::SUPPLY_PURE_CHARGE).code);
  auto visit = WaitVisitAt(StationVisit::APPROACH);
  ASSERT_TRUE(planner_->WaitForGoals(1));
  LoseTheStation(*visit);
  EXPECT_EQ(TaskStatus::TASK_ERROR, VisitEnd());
  EXPECT_EQ(0u, station_->Count("dockState"));

  planner_.reset();
  MakePlanner(PlannerServer::Outcome::kSucceed);
  task_center::g_param_manager.Get()->final_deep_self_clean_do_not_out = true;
  EXPECT_EQ(0, Supply(10, task_center::SUPPLY_PURE_CHARGE).code);
  visit = WaitVisitAt(StationVisit::WORK);
  ASSERT_TRUE(visit);
  LoseTheStation(*visit);
  EXPECT_EQ(TaskStatus::TASK_ERROR, VisitEnd());
  EXPECT_FALSE(robot_->in_station.load());
  // The failed visit can be taken up again.
  EXPECT_TRUE(center_->error_station_task_flag_.load());
  EXPECT_EQ(0, Call(200, 30003).code);
  EXPECT_TRUE(WaitUntil([this] {return QueueSize() == 1;}));
}

// The station's lease is lost during the work, the visit begins to wind its line down, and then
// its user cancels: the loss stays the visit's end, and its record says so.
TEST_F(VisitTest, ACancelAfterTheStationWasLostAtTheWorkKeepsTheVisitFailed)
{
  task_center::g_param_manager.Get()->final_deep_self_clean_do_not_out = true;
  auto visit = ChargingVisit();
  ASSERT_TRUE(visit);
  auto sub = visit->SubTask();
  ASSERT_TRUE(HoldLine());
  LoseTheStation(*visit);
  // The scheduler takes the loss up: the line is told to stop.
  ASSERT_TRUE(WaitUntil([&] {
      center_->task_scheduler_.RunCycle();
      return sub->InnerStatus() == task_center::StationInnerStatus::CANCEL;
    }));
  ASSERT_NO_FATAL_FAILURE(CancelCurrentTask());
  line_held_ = false;
  sub.reset();
  visit.reset();
  EXPECT_EQ(TaskStatus::TASK_ERROR, VisitEnd(120s));
  EXPECT_EQ(1, Last().record.status());
  EXPECT_NE(std::string::npos, Last().record.failmsg().find("base station lost"))
    << Last().record.failmsg();
  ReleaseVisit();
  EXPECT_TRUE(center_->error_station_task_flag_.load());
}

// The station's lease is lost as the work is about to begin, and the robot's user cancels before
// the visit has stepped since: the cancel ends the line that had not begun at once, and the
// loss still stays the visit's end, in its record too.
TEST_F(VisitTest, ACancelRightAfterTheStationWasLostAtTheWorkKeepsTheVisitFailed)
{
  auto visit = ChargingVisitAt(StationVisit::WORK, true);
  ASSERT_TRUE(visit);
  LoseTheStation(*visit);
  ASSERT_NO_FATAL_FAILURE(CancelCurrentTask());
  visit.reset();
  wanted_step_ = -1;
  EXPECT_EQ(TaskStatus::TASK_ERROR, VisitEnd(120s));
  EXPECT_EQ(1, Last().record.status());
  EXPECT_NE(std::string::npos, Last().record.failmsg().find("base station lost"))
    << Last().record.failmsg();
  ReleaseVisit();
  EXPECT_TRUE(center_->error_station_task_flag_.load());
}

// The visit stands at the start of its work or at the work with its line not yet begun when the
// station's lease is lost and the robot's user cancels, both before the visit has stepped since
// (or the lease was lost while the robot checked in, which the visit takes up once checked in);
// the cancel is the user's or the shutdown's. In any order the station was never told how the
// work ends: the visit ends in error, its record says the station was lost, the station is
// marked failed and no "docked" stays behind.
struct LossAndCancelCase
{
  const char * name;
  int step;
  bool loss_first;
  bool loss_at_check_in = false;
  bool by_shutdown = false;
};

void PrintTo(const LossAndCancelCase & c, std::ostream * os) {*os << c.name;}

class LossAndCancelTest : public VisitTest,
  public ::testing::WithParamInterface<LossAndCancelCase> {};

TEST_P(LossAndCancelTest, ALossAndACancelBeforeTheLineBeganFailTheVisitInEitherOrder)
{
  const LossAndCancelCase & c = GetParam();
  MakePlanner(PlannerServer::Outcome::kSucceed);
  if (c.loss_at_check_in) {
    station_->Silence("checkStation");
  }
  EXPECT_EQ(0, Supply(10, task_center::SUPPLY_PURE_CHARGE).code);
  auto visit = WaitVisitAt(c.loss_at_check_in ? StationVisit::CHECK_IN : c.step, true);
  ASSERT_TRUE(visit);
  auto lose = [&] {
      // As the lease client calls it: on its thread, with the task-center mutex held.
      std::lock_guard<task_center::TaskCenterMutex> lock(center_->mutex_);
      EXPECT_TRUE(visit->BaseStationInvalidCb());
    };
  if (c.loss_at_check_in) {
    ASSERT_TRUE(station_->WaitForCount("checkStation", 1));
    lose();
    // The station accepts the check-in; the visit steps until it stands at `c.step`.
    std::lock_guard<task_center::TaskCenterMutex> lock(center_->mutex_);
    station_->PublishRaw(station_->Topic("checkStationRe"),
      R"({"rsp_header":{"err_code":0},"robot_check":1,"check_type":0})");
    ASSERT_TRUE(WaitUntil([&] {
        if (center_->current_task_) {
          center_->current_task_->DoTask();
        }
        return visit->CurrentStep() == c.step;
      })) << "the check-in was never taken";
    wanted_step_ = c.step;
  }
  auto sub = visit->SubTask();
  ASSERT_TRUE(sub);
  ASSERT_EQ(task_center::StationInnerStatus::INIT, sub->InnerStatus());
  if (c.loss_first && !c.loss_at_check_in) {
    lose();
  }
  if (c.by_shutdown) {
    wanted_step_ = -1;
    ASSERT_EQ(lifecycle_msgs::msg::State::PRIMARY_STATE_FINALIZED, center_->shutdown().id());
  } else {
    ASSERT_NO_FATAL_FAILURE(CancelCurrentTask());
  }
  if (!c.loss_first && !c.loss_at_check_in) {
    lose();
  }
  sub.reset();
  visit.reset();
  wanted_step_ = -1;
  const TaskStatus end = VisitEnd(120s);
  EXPECT_EQ(TaskStatus::TASK_ERROR, end) << Last().record.ShortDebugString();
  EXPECT_EQ(1, Last().record.status()) << Last().record.ShortDebugString();
  EXPECT_NE(std::string::npos, Last().record.failmsg().find("base station lost"))
    << Last().record.failmsg();
  ReleaseVisit();
  EXPECT_TRUE(center_->error_station_task_flag_.load());
  EXPECT_FALSE(robot_->in_station.load());
}

INSTANTIATE_TEST_SUITE_P(Orders, LossAndCancelTest, ::testing::Values(
    LossAndCancelCase{"LossThenCancelAtTheStart", StationVisit::START_WORK, true},
    LossAndCancelCase{"CancelThenLossAtTheStart", StationVisit::START_WORK, false},
    LossAndCancelCase{"CancelThenLossAtTheWork", StationVisit::WORK, false},
    LossAndCancelCase{"LossAtTheCheckInThenCancelAtTheStart", StationVisit::START_WORK, false,
      true},
    LossAndCancelCase{"LossAtTheCheckInThenShutdownAtTheStart", StationVisit::START_WORK, false,
      true, true}),
  [](const auto & info) {return std::string(info.param.name);});

// The station's lease is lost while the robot aligns in the station, waits for the station's
// word on its check-in or backs out of a station that refused it (a loss the visit takes up once
// the robot has checked in, or at its next approach), and the task center shuts down before the
// visit got there. The loss came before anything of the work could be
// told to the station, as one during the drive does: the visit ends in error and the station is
// marked failed, as they are when the station accepts the check-in just before the shutdown, not
// as a visit that was only cancelled. No "docked" stays behind.
class LossThenShutdownBeforeTheWorkTest : public VisitTest,
  public ::testing::WithParamInterface<int> {};

TEST_P(LossThenShutdownBeforeTheWorkTest, TheVisitEndsInErrorAndTheStationIsMarkedFailed)
{
  const std::string end = LoseTheStationThenShutDownAt(GetParam());
  ASSERT_FALSE(end.empty());
  EXPECT_EQ(TaskStatus::TASK_ERROR, ParseEnd(end).status) << end;
  ReleaseVisit();
  EXPECT_TRUE(center_->error_station_task_flag_.load());
  EXPECT_FALSE(robot_->in_station.load());
}

INSTANTIATE_TEST_SUITE_P(Steps, LossThenShutdownBeforeTheWorkTest,
  ::testing::Values(StationVisit::ALIGN, StationVisit::CHECK_IN, StationVisit::BACK_OFF),
  [](const auto & info) {
    return std::string(info.param == StationVisit::ALIGN ? "WhileAligning" :
           info.param == StationVisit::CHECK_IN ? "WhileCheckingIn" :
           "WhileBackingOutOfARefusedCheckIn");
  });

// The station's lease is lost while the visit sets up, drives to the station or waits for its
// disinfectant water, and the visit is cancelled (by the task center's shutdown, or by the
// robot's user) before it has stepped since. The loss came before anything of the work could be
// told to the station, as one the visit acts on alone does: the visit ends in error and the
// station is marked failed, not as a visit that was only cancelled.
struct LossBeforeTheCheckInCase
{
  const char * name;
  int step;
  bool by_shutdown;
};

void PrintTo(const LossBeforeTheCheckInCase & c, std::ostream * os) {*os << c.name;}

class LossThenCancelBeforeTheCheckInTest : public VisitTest,
  public ::testing::WithParamInterface<LossBeforeTheCheckInCase> {};

TEST_P(LossThenCancelBeforeTheCheckInTest, TheVisitEndsInErrorAndTheStationIsMarkedFailed)
{
  const LossBeforeTheCheckInCase & c = GetParam();
  // Only the ticker steps the visit: it holds still at the step until the cancel has come.
  StopScheduler();
  velkaron_test::LogCapture log;
  MakePlanner(c.step == StationVisit::APPROACH ? PlannerServer::Outcome::kHold :
    PlannerServer::Outcome::kSucceed);
  // The water is prepared and never ready: the visit waits for it after the drive.
  station_->Silence("preWaterRequest");
  clock_while_preparing_ = false;
  EXPECT_EQ(0, Supply(10, task_center::DEEP_SELF_CLEAN_FINAL).code);
  // The drive is sent at the step: held only once the planner has its goal.
  const bool driving = c.step == StationVisit::APPROACH;
  auto visit = WaitVisitAt(c.step, !driving);
  ASSERT_TRUE(visit);
  if (driving) {
    ASSERT_TRUE(planner_->WaitForGoals(1));
    wanted_step_ = c.step;
    const uint64_t round = ticker_rounds_.load();
    ASSERT_TRUE(WaitUntil([&] {return ticker_rounds_.load() > round + 1;}));
  }
  {
    // As the lease client calls it: on its thread, with the task-center mutex held.
    std::lock_guard<task_center::TaskCenterMutex> lock(center_->mutex_);
    ASSERT_EQ(c.step, visit->CurrentStep());
    EXPECT_TRUE(visit->BaseStationInvalidCb());
  }
  visit.reset();
  Seen seen;
  if (c.by_shutdown) {
    wanted_step_ = -1;
    const std::string end = EndLineAfterShutdown(log);
    ASSERT_FALSE(end.empty());
    seen = ParseEnd(end);
  } else {
    ASSERT_NO_FATAL_FAILURE(CancelCurrentTask());
    wanted_step_ = -1;
    VisitEnd(120s);
    seen = Last();
  }
  EXPECT_EQ(TaskStatus::TASK_ERROR, seen.status) << seen.record.ShortDebugString();
  ReleaseVisit();
  EXPECT_TRUE(center_->error_station_task_flag_.load());
  EXPECT_FALSE(robot_->in_station.load());
}

INSTANTIATE_TEST_SUITE_P(Steps, LossThenCancelBeforeTheCheckInTest, ::testing::Values(
    LossBeforeTheCheckInCase{"WhileSettingUpThenAShutdown", StationVisit::SET_UP, true},
    LossBeforeTheCheckInCase{"WhileDrivingThenAShutdown", StationVisit::APPROACH, true},
    LossBeforeTheCheckInCase{"WhileWaitingForTheWaterThenAShutdown", StationVisit::WAIT_WATER,
      true},
    LossBeforeTheCheckInCase{"WhileWaitingForTheWaterThenACancel", StationVisit::WAIT_WATER,
      false}),
  [](const auto & info) {return std::string(info.param.name);});

// The drive to the station is cancelled, by the robot's user or by the task center's shutdown;
// the planner has taken the cancel but not yet ended the goal, and the visit, holding the robot,
// waits for that end when the station's lease is lost. The loss comes before the visit has ended
// and before anything of the work was told to the station, as one just before the cancel does:
// the visit ends in error and the station is marked failed, not as a visit that was only
// cancelled, and no further goal reaches the planner.
struct LossWhileTheDriveStopsCase
{
  const char * name;
  bool by_shutdown;
};

void PrintTo(const LossWhileTheDriveStopsCase & c, std::ostream * os) {*os << c.name;}

class LossWhileTheCancelledDriveStopsTest : public VisitTest,
  public ::testing::WithParamInterface<LossWhileTheDriveStopsCase> {};

TEST_P(LossWhileTheCancelledDriveStopsTest, TheVisitEndsInErrorAndTheStationIsMarkedFailed)
{
  const Seen seen = LoseTheStationWhileTheCancelledDriveStops(GetParam().by_shutdown);
  EXPECT_EQ(TaskStatus::TASK_ERROR, seen.status) << seen.record.ShortDebugString();
  EXPECT_TRUE(center_->error_station_task_flag_.load());
  EXPECT_EQ(1u, planner_->Goals().size());
  EXPECT_FALSE(robot_->in_station.load());
}

INSTANTIATE_TEST_SUITE_P(Cancels, LossWhileTheCancelledDriveStopsTest, ::testing::Values(
    LossWhileTheDriveStopsCase{"ByTheUser", false},
    LossWhileTheDriveStopsCase{"ByTheShutdown", true}),
  [](const auto & info) {return std::string(info.param.name);});

// A goal of the visit other than its first approach is stopped, by the robot's user or by the
// task center's shutdown, and the station's lease is lost while the planner winds the goal down:
// the next approach after a refused check-in, or, at an integrated station, the drive-off of the
// refused check-in. Nothing of the work was told to the station: the visit ends in error and the
// station is marked failed, no further goal reaches the planner, no "docked" is left behind.
struct LossWhileAGoalStopsCase
{
  const char * name;
  size_t goal;  // the goal stopped: 0 the first approach
  bool by_shutdown;
  // The planner refuses the cancel and the goal ends as reached.
  bool refuse_cancel = false;
};

void PrintTo(const LossWhileAGoalStopsCase & c, std::ostream * os) {*os << c.name;}

class LossWhileALaterGoalStopsTest : public VisitTest,
  public ::testing::WithParamInterface<LossWhileAGoalStopsCase> {};

TEST_P(LossWhileALaterGoalStopsTest, TheVisitEndsInErrorAndTheStationIsMarkedFailed)
{
  const Seen seen = LoseTheStationWhileAStoppedGoalStops(GetParam().goal, GetParam().by_shutdown,
      GetParam().refuse_cancel);
  EXPECT_EQ(TaskStatus::TASK_ERROR, seen.status) << seen.record.ShortDebugString();
  EXPECT_TRUE(center_->error_station_task_flag_.load());
  EXPECT_EQ(GetParam().goal + 1, planner_->Goals().size()) << "a goal after the stop";
  EXPECT_FALSE(robot_->in_station.load());
}

INSTANTIATE_TEST_SUITE_P(Goals, LossWhileALaterGoalStopsTest, ::testing::Values(
    LossWhileAGoalStopsCase{"TheNextApproachByTheUser", 1, false},
    LossWhileAGoalStopsCase{"TheNextApproachByTheShutdown", 1, true},
    LossWhileAGoalStopsCase{"TheFirstApproachReachedAfterARefusedCancelByTheUser", 0, false, true},
    LossWhileAGoalStopsCase{"TheFirstApproachReachedAfterARefusedCancelByTheShutdown", 0, true,
      true}),
  [](const auto & info) {return std::string(info.param.name);});

// The station's lease is lost while the robot waits for the station's word on its check-in, with
// approaches left; the station then refuses the check-in. The robot backs out of the station, and
// no new approach drives it to a station it no longer holds: the visit ends in error, the station
// marked failed, no "docked" left behind.
TEST_F(VisitTest, AStationLostAtARefusedCheckInWithApproachesLeftSendsNoNewApproach)
{
  const Seen seen = LoseTheStationThenRefuseTheCheckIn();
  EXPECT_EQ(TaskStatus::TASK_ERROR, seen.status) << seen.record.ShortDebugString();
  EXPECT_EQ(1u, planner_->Goals().size()) << "a new approach to the lost station";
  EXPECT_TRUE(center_->error_station_task_flag_.load());
  EXPECT_FALSE(robot_->in_station.load());
}

// The water is ready and the visit has entered its alignment but not yet asked for it when the
// station's lease is lost. Nothing of the visit has moved the robot into the station yet: the
// loss is taken up as one a step earlier (waiting for the water) is. No alignment is asked and no
// check-in is sent for a station the robot no longer holds; the visit ends in error and the
// station is marked failed.
TEST_F(VisitTest, AStationLostBeforeTheAlignmentIsAskedDoesNotAlignTheRobotIntoIt)
{
  // Only the ticker steps the visit: it holds still at the alignment until the loss has come.
  StopScheduler();
  auto visit = ChargingVisitAt(StationVisit::ALIGN, true);
  ASSERT_TRUE(visit);
  {
    // As the lease client calls it: on its thread, with the task-center mutex held.
    std::lock_guard<task_center::TaskCenterMutex> lock(center_->mutex_);
    ASSERT_EQ(StationVisit::ALIGN, visit->CurrentStep());
    ASSERT_EQ(TaskStatus::TASK_NEXTSTEP, visit->GetTaskStatus()) << "the alignment was asked";
    EXPECT_TRUE(visit->BaseStationInvalidCb());
  }
  ASSERT_EQ(0, align_requests_.load());
  visit.reset();
  wanted_step_ = -1;
  EXPECT_EQ(TaskStatus::TASK_ERROR, VisitEnd(120s)) << Last().record.ShortDebugString();
  ReleaseVisit();
  EXPECT_EQ(0u, station_->Count("checkStation")) << "a check-in went to the lost station";
  EXPECT_EQ(0, align_requests_.load()) << "the robot was aligned into the lost station";
  EXPECT_TRUE(center_->error_station_task_flag_.load());
  EXPECT_FALSE(robot_->in_station.load());
}

// The visit has begun its line (its first step at the work ran) but the line has not ticked yet
// when the robot's user cancels: the line stops before it has sent the station anything, and
// ends. The station's lease is then lost before the visit has stepped since. The station was told
// nothing of the work, as when the cancel comes before the line began: the visit ends in error,
// its record says the station was lost, and the station is marked failed.
TEST_F(VisitTest, AStationLostAfterACancelBeforeTheLinesFirstTickKeepsTheVisitFailed)
{
  // Only the test steps the visit from the work on.
  StopScheduler();
  auto visit = ChargingVisitAt(StationVisit::WORK, true);
  ASSERT_TRUE(visit);
  auto sub = visit->SubTask();
  ASSERT_TRUE(sub);
  line_held_ = true;
  ASSERT_EQ(task_center::StationInnerStatus::INIT, sub->InnerStatus());
  const size_t docks = station_->Count("dockState");
  const size_t supplies = station_->Count("supplyMaterialRequest");
  // One scheduler cycle: the visit's step at the work begins the line.
  center_->task_scheduler_.RunCycle();
  ASSERT_EQ(task_center::StationInnerStatus::RUNNING, sub->InnerStatus());
  ASSERT_NO_FATAL_FAILURE(CancelCurrentTask());
  ASSERT_TRUE(WaitUntil([&] {
      sub->TimerRun();
      sub->WaitActuatorsIdle(5s);
      clock_->Advance(1s);
      std::this_thread::sleep_for(20ms);
      return sub->InnerStatus() == task_center::StationInnerStatus::OVER;
    }, 60s)) << "the line never ended";
  // The station heard nothing of the line.
  EXPECT_EQ(docks, station_->Count("dockState"));
  EXPECT_EQ(supplies, station_->Count("supplyMaterialRequest"));
  ASSERT_EQ(StationVisit::WORK, visit->CurrentStep());
  LoseTheStation(*visit);
  line_held_ = false;
  sub.reset();
  visit.reset();
  wanted_step_ = -1;
  EXPECT_EQ(TaskStatus::TASK_ERROR, VisitEnd(120s)) << Last().record.ShortDebugString();
  EXPECT_NE(std::string::npos, Last().record.failmsg().find("base station lost"))
    << Last().record.ShortDebugString();
  ReleaseVisit();
  EXPECT_TRUE(center_->error_station_task_flag_.load());
  EXPECT_FALSE(robot_->in_station.load());
}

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
  task_center::g_param_manager.Get()->final_deep_self_clean_do_not_out = true;
  MakePlanner(PlannerServer::Outcome::kSucceed);
  velkaron_test::LogCapture log;
  auto visit = ChargingVisitAtWork();
  ASSERT_TRUE(visit);
  auto sub = visit->SubTask();
  ASSERT_TRUE(sub);
  // From here only the test steps the visit, until the loss has come.
  StopScheduler();
  ASSERT_TRUE(HoldLine());
  if (c.cancelled) {
    station_->ReplyWith("dockState", [](const std::string & payload) {
        if (payload.find("\"robot_desire\":2") != std::string::npos) {
          return std::optional<std::string>();
        }
        return std::optional<std::string>(
          R"({"rsp_header":{"err_code":0},"robot_state":2,"robot_desire":1})");
      });
    station_->ReplyWith("supplyMaterialRequest", [](const std::string & payload) {
        if (payload.find("\"action\":4") != std::string::npos) {
          return std::optional<std::string>();
        }
        return std::optional<std::string>(R"({"rsp_header":{"err_code":0},"supply_type":2})");
      });
    ASSERT_NO_FATAL_FAILURE(CancelCurrentTask());
  } else {
    sub->Exchanges()->Opened(velkaron_mqtt::DockStateExchange(kStation));
    station_->PublishRaw(station_->Topic("dockStateRe"),
      R"({"rsp_header":{"err_code":3,"err_msg":"jam"}})");
    ASSERT_TRUE(WaitUntil([&log] {return log.Count("ErrorCode: 100500101") >= 1;}));
  }
  ASSERT_TRUE(WaitUntil([&] {
      sub->TimerRun();
      sub->WaitActuatorsIdle(5s);
      clock_->Advance(1s);
      std::this_thread::sleep_for(20ms);
      return sub->InnerStatus() == task_center::StationInnerStatus::ERROR &&
      sub->ActiveSteps() == 0;
    }, 60s)) << "the line never ended";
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
  task_center::g_param_manager.Get()->final_deep_self_clean_do_not_out = true;
  auto visit = ChargingVisit();
  ASSERT_TRUE(visit);
  auto sub = visit->SubTask();
  ASSERT_TRUE(station_->WaitForCount("dockState", 1));
  ASSERT_TRUE(HoldLine());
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
    {
      std::lock_guard<std::mutex> lock(robot_->levels_mutex);
      robot_->levels.battery = 100;
    }
    std::lock_guard<task_center::TaskCenterMutex> lock(center_->mutex_);
    visit->DoPreempt();
  }
  auto tick = [&] {
      sub->TimerRun();
      sub->WaitActuatorsIdle(5s);
      clock_->Advance(1s);
      std::this_thread::sleep_for(20ms);
    };
  auto go_out_asked = [&] {
      const auto dock = station_->Requests("dockState");
      return std::any_of(dock.begin(), dock.end(), [](const auto & request) {
                 return request.payload.find("\"robot_desire\":2") != std::string::npos;
               });
    };
  ASSERT_TRUE(WaitUntil([&] {tick(); return go_out_asked();}, 60s)) << "no go-out was sent";
  ASSERT_NE(task_center::StationInnerStatus::OVER, sub->InnerStatus());
  LoseTheStation(*visit);
  answer_go_out->store(true);
  ASSERT_TRUE(WaitUntil([&] {
      tick();
      return sub->InnerStatus() == task_center::StationInnerStatus::OVER;
    }, 60s)) << "the line never ended with the station told";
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

// The work is over and the visit switches the station's devices off when the station's lease is
// lost: the station was told how the work ended, and the visit ends well.
TEST_F(VisitTest, AStationLostWhileTheActuatorsAreStoppedLeavesTheVisitWell)
{
  auto visit = ChargingVisitAt(StationVisit::STOP_ACTUATORS, true);
  ASSERT_TRUE(visit);
  LoseTheStation(*visit);
  visit.reset();
  wanted_step_ = -1;
  EXPECT_EQ(TaskStatus::TASK_OVER, VisitEnd(120s)) << Last().record.ShortDebugString();
  EXPECT_EQ(0, Last().record.status()) << Last().record.ShortDebugString();
  ReleaseVisit();
  EXPECT_FALSE(center_->error_station_task_flag_.load());
}

// The line has ended on its own (charged, the station heard the robot go out) when a cancel
// comes, before the visit has stepped since: the record keeps the line's own end.
TEST_F(VisitTest, ACancelAfterTheLineHasEndedKeepsTheLinesEndInTheRecord)
{
  task_center::g_param_manager.Get()->final_deep_self_clean_do_not_out = true;
  auto visit = ChargingVisit();
  ASSERT_TRUE(visit);
  auto sub = visit->SubTask();
  ASSERT_TRUE(HoldLine());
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
  task_center::g_param_manager.Get()->final_deep_self_clean_do_not_out = true;
  auto visit = ChargingVisit();
  ASSERT_TRUE(visit);
  auto sub = visit->SubTask();
  ASSERT_TRUE(HoldLine());
  ASSERT_TRUE(RunChargedLineToItsEnd(*visit, sub));
  LoseTheStation(*visit);
  line_held_ = false;
  sub.reset();
  visit.reset();
  VisitEnd(120s);
  EXPECT_EQ(0, Last().record.status()) << Last().record.failmsg();
}

// A charging visit of a robot whose battery is already full: the controller refuses to switch
// charging on, which nothing in the visit waits for. The visit ends as a charged one does, its
// record without a failure.
TEST_F(VisitTest, ARefusedChargeSwitchOnWithAFullBatteryEndsTheVisitWell)
{
  {
    std::lock_guard<std::mutex> lock(robot_->levels_mutex);
    robot_->levels.battery = 100;
  }
  bottom_->AnswerWith([](const BottomOperate::Request & request) {
      BottomOperate::Response response;
      const bool charge_on = request.operate_type == BottomOperate::Request::OPERATE_CHARGE &&
      request.charge_switch == 1;
      response.result = BottomOperate::Response::RESULT_OK + (charge_on ? 1 : 0);
      return response;
    });
  MakePlanner(PlannerServer::Outcome::kSucceed);
  EXPECT_EQ(0, Supply(10, task_center::SUPPLY_PURE_CHARGE).code);
  EXPECT_EQ(TaskStatus::TASK_OVER, VisitEnd(120s));
  EXPECT_EQ(0, Last().record.status()) << Last().record.failmsg();
  EXPECT_FALSE(robot_->in_station.load());
}

// The same full battery, but the controller never answers the charging switch-on: it may have
// switched charging on all the same. The visit ends as a charged one does, and charging gets its
// switch-off before the robot leaves.
TEST_F(VisitTest, AnUnansweredChargeSwitchOnWithAFullBatteryIsSwitchedOffAndEndsTheVisitWell)
{
  {
    std::lock_guard<std::mutex> lock(robot_->levels_mutex);
    robot_->levels.battery = 100;
  }
  bottom_->PlanWith([](const BottomOperate::Request & request) {
      using BottomPlan = velkaron_test::ScriptedService<BottomOperate>::Plan;
      return request.operate_type == BottomOperate::Request::OPERATE_CHARGE &&
             request.charge_switch == 1 ? BottomPlan::kDrop : BottomPlan::kAnswer;
    });
  MakePlanner(PlannerServer::Outcome::kSucceed);
  EXPECT_EQ(0, Supply(10, task_center::SUPPLY_PURE_CHARGE).code);
  EXPECT_EQ(TaskStatus::TASK_OVER, VisitEnd(120s));
  EXPECT_EQ(0, Last().record.status()) << Last().record.failmsg();
  EXPECT_FALSE(robot_->in_station.load());
  const auto calls = bottom_->Requests();
  int last_on = -1, last_off = -1;
  for (size_t i = 0; i < calls.size(); ++i) {
    if (calls[i].operate_type != BottomOperate::Request::OPERATE_CHARGE) {continue;}
    (calls[i].charge_switch == 1 ? last_on : last_off) = static_cast<int>(i);
  }
  ASSERT_GE(last_on, 0);
  EXPECT_GT(last_off, last_on) << "charging may be on and got no switch-off";
}

TEST_F(VisitTest, FailedInStationWorkStillLeadsOutButEndsTheVisitInError)
{
  MakePlanner(PlannerServer::Outcome::kSucceed);
  // The station refuses the robot's stay: the line ends in error.
  station_->Reply("dockState", R"({"rsp_header":{"err_code":3,"err_msg":"busy"}})");
  EXPECT_EQ(0, Supply(10, task_center::SUPPLY_PURE_CHARGE).code);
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

TEST_F(VisitTest, AFailureAfterTheCheckInClearsTheInStationFlag)
{
  // No motor service: switching the motors off in the station fails after the check-in.
  task_center::g_param_manager.Get()->motor_off_in_station = true;
  MakePlanner(PlannerServer::Outcome::kSucceed);
  EXPECT_EQ(0, Supply(10, task_center::SUPPLY_PURE_CHARGE).code);
  EXPECT_EQ(TaskStatus::TASK_ERROR, VisitEnd());
  EXPECT_EQ(10004, Last().errornum);
  EXPECT_FALSE(robot_->in_station.load());
  // Its line was still running: the last exchanges went before the station data, so no reply
  // topic outlives the visit.
  ReleaseVisit();
  EXPECT_TRUE(mqtt_->SubscribedTopics().empty());
}

TEST_F(VisitTest, ALateAnswerToAnEarlierCheckInIsNotTakenOnTheNextApproach)
{
  MakePlanner(PlannerServer::Outcome::kHold);
  AnswerLikeAStation(false);
  velkaron_test::LogCapture log;
  EXPECT_EQ(0, Supply(10, task_center::SUPPLY_PURE_CHARGE).code);
  ASSERT_TRUE(WaitUntil([this] {return planner_->Handles().size() == 1;}));
  planner_->SucceedAll(Planner::Result());
  // Refused once: the robot backs off and drives in again.
  ASSERT_TRUE(WaitUntil([this] {return planner_->Handles().size() == 2;}));
  station_->Silence("checkStation");
  // An answer nobody is waiting for comes now: dropped.
  station_->PublishRaw(station_->Topic("checkStationRe"),
    R"({"rsp_header":{"err_code":0},"robot_check":1,"check_type":0})");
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
  MakePlanner(PlannerServer::Outcome::kHold);
  station_->Silence("checkStation");
  velkaron_test::LogCapture log;
  EXPECT_EQ(0, Supply(10, task_center::SUPPLY_PURE_CHARGE).code);
  ASSERT_TRUE(WaitUntil([this] {return planner_->Handles().size() == 1;}));
  planner_->SucceedAll(Planner::Result());
  // Two check-ins of the first approach, the first answered "not ready": the robot backs off.
  ASSERT_TRUE(station_->WaitForCount("checkStation", 1));
  clock_->Advance(2s);
  ASSERT_TRUE(station_->WaitForCount("checkStation", 2));
  station_->PublishRaw(station_->Topic("checkStationRe"),
    R"({"rsp_header":{"err_code":0},"robot_check":2,"check_type":0})");
  ASSERT_TRUE(WaitUntil([this] {return planner_->Handles().size() == 2;}));
  planner_->SucceedAll(Planner::Result());
  ASSERT_TRUE(station_->WaitForCount("checkStation", 3));
  // The answer to the first approach's second check-in comes now.
  station_->PublishRaw(station_->Topic("checkStationRe"),
    R"({"rsp_header":{"err_code":0},"robot_check":1,"check_type":0})");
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
  station_->PublishRaw(station_->Topic("checkStationRe"),
    R"({"rsp_header":{"err_code":0},"robot_check":1,"check_type":0})");
  EXPECT_TRUE(WaitUntil([this] {return robot_->in_station.load();}));
}

// The back-off and the next drive in take longer than an answer is owed: an answer to the first
// approach's last check-in that comes after the next approach's check-in went out is still not
// this approach's answer, however long the robot took to come back.
TEST_F(VisitTest, AnAnswerOwedToAnEarlierCheckInIsNotTakenAfterALongBackOff)
{
  MakePlanner(PlannerServer::Outcome::kHold);
  station_->Silence("checkStation");
  velkaron_test::LogCapture log;
  EXPECT_EQ(0, Supply(10, task_center::SUPPLY_PURE_CHARGE).code);
  ASSERT_TRUE(WaitUntil([this] {return planner_->Handles().size() == 1;}));
  planner_->SucceedAll(Planner::Result());
  // Two check-ins of the first approach, the first answered "not ready": the robot backs off.
  ASSERT_TRUE(station_->WaitForCount("checkStation", 1));
  clock_->Advance(2s);
  ASSERT_TRUE(station_->WaitForCount("checkStation", 2));
  station_->PublishRaw(station_->Topic("checkStationRe"),
    R"({"rsp_header":{"err_code":0},"robot_check":2,"check_type":0})");
  ASSERT_TRUE(WaitUntil([this] {return planner_->Handles().size() == 2;}));
  // Backing off and driving in again takes a while.
  clock_->Advance(15s);
  planner_->SucceedAll(Planner::Result());
  ASSERT_TRUE(station_->WaitForCount("checkStation", 3));
  // The answer to the first approach's second check-in comes now: "ready", about the earlier
  // approach.
  station_->PublishRaw(station_->Topic("checkStationRe"),
    R"({"rsp_header":{"err_code":0},"robot_check":1,"check_type":0})");
  // Visit passes have looked at it (or it was taken).
  const size_t passes = log.Count("StationTaskTotal CheckInBasestation");
  ASSERT_TRUE(WaitUntil([&] {
      return log.Count("POSE READY") > 0 ||
             log.Count("StationTaskTotal CheckInBasestation") >= passes + 3;
    }));
  EXPECT_EQ(0u, log.Count("POSE READY"));
  EXPECT_FALSE(robot_->in_station.load());
  auto visit = Visit();
  ASSERT_TRUE(visit);
  EXPECT_EQ(StationVisit::CHECK_IN, visit->CurrentStep());
}

// A visit runs out of approaches while the station still owes an answer to its last check-in,
// and the robot is sent to the same station again. The answer owed to the failed visit comes
// only after the new visit's check-in went out: it is about where the robot stood then, not the
// new visit's answer, so the robot does not dock on it.
TEST_F(VisitTest, AnAnswerOwedToAnEndedVisitsCheckInIsNotTakenByTheNextVisit)
{
  task_center::g_param_manager.Get()->align_retry_times = 1;
  MakePlanner(PlannerServer::Outcome::kSucceed);
  station_->Silence("checkStation");
  velkaron_test::LogCapture log;
  EXPECT_EQ(0, Supply(10, task_center::SUPPLY_PURE_CHARGE).code);
  // Its only approach asks twice and is refused: the visit ends, the second answer still owed.
  ASSERT_TRUE(station_->WaitForCount("checkStation", 1));
  clock_->Advance(2s);
  ASSERT_TRUE(station_->WaitForCount("checkStation", 2));
  station_->PublishRaw(station_->Topic("checkStationRe"),
    R"({"rsp_header":{"err_code":0},"robot_check":2,"check_type":0})");
  EXPECT_EQ(TaskStatus::TASK_ERROR, VisitEnd(120s));
  ReleaseVisit();
  task_center::g_param_manager.Get()->align_retry_times = 3;
  EXPECT_EQ(0, Supply(10, task_center::SUPPLY_PURE_CHARGE).code);
  auto visit = WaitVisitAt(StationVisit::CHECK_IN);
  ASSERT_TRUE(visit);
  ASSERT_TRUE(station_->WaitForCount("checkStation", 3));
  // The answer owed to the ended visit's second check-in comes now: "ready".
  station_->PublishRaw(station_->Topic("checkStationRe"),
    R"({"rsp_header":{"err_code":0},"robot_check":1,"check_type":0})");
  const size_t passes = log.Count("StationTaskTotal CheckInBasestation");
  ASSERT_TRUE(WaitUntil([&] {
      return log.Count("POSE READY") > 0 ||
             log.Count("StationTaskTotal CheckInBasestation") >= passes + 3;
    }));
  EXPECT_EQ(0u, log.Count("POSE READY"));
  EXPECT_FALSE(robot_->in_station.load());
  EXPECT_EQ(StationVisit::CHECK_IN, visit->CurrentStep());
}

// As above, but the robot first leaves the station and is driven back, which takes longer than
// an answer is owed: the answer owed to the ended visit's last check-in that comes after the next
// visit's check-in went out is still about where the robot stood then, as an earlier approach's is
// within one visit however long its back-off took.
TEST_F(VisitTest, AnAnswerOwedToAnEndedVisitsCheckInIsNotTakenByTheNextVisitAfterALongDriveBack)
{
  task_center::g_param_manager.Get()->align_retry_times = 1;
  MakePlanner(PlannerServer::Outcome::kSucceed);
  station_->Silence("checkStation");
  velkaron_test::LogCapture log;
  EXPECT_EQ(0, Supply(10, task_center::SUPPLY_PURE_CHARGE).code);
  ASSERT_TRUE(station_->WaitForCount("checkStation", 1));
  clock_->Advance(2s);
  ASSERT_TRUE(station_->WaitForCount("checkStation", 2));
  station_->PublishRaw(station_->Topic("checkStationRe"),
    R"({"rsp_header":{"err_code":0},"robot_check":2,"check_type":0})");
  EXPECT_EQ(TaskStatus::TASK_ERROR, VisitEnd(120s));
  ReleaseVisit();
  // Leaving, and the drive back to the same station, take a while.
  clock_->Advance(30s);
  task_center::g_param_manager.Get()->align_retry_times = 3;
  EXPECT_EQ(0, Supply(10, task_center::SUPPLY_PURE_CHARGE).code);
  auto visit = WaitVisitAt(StationVisit::CHECK_IN);
  ASSERT_TRUE(visit);
  ASSERT_TRUE(station_->WaitForCount("checkStation", 3));
  // The answer owed to the ended visit's second check-in comes now: "ready".
  station_->PublishRaw(station_->Topic("checkStationRe"),
    R"({"rsp_header":{"err_code":0},"robot_check":1,"check_type":0})");
  const size_t passes = log.Count("StationTaskTotal CheckInBasestation");
  ASSERT_TRUE(WaitUntil([&] {
      return log.Count("POSE READY") > 0 ||
             log.Count("StationTaskTotal CheckInBasestation") >= passes + 3;
    }));
  EXPECT_EQ(0u, log.Count("POSE READY"));
  EXPECT_FALSE(robot_->in_station.load());
  EXPECT_EQ(StationVisit::CHECK_IN, visit->CurrentStep());
}

// As above, with a station answer bound (conn_timeout_sec) of four check-in periods: the ended
// visit's only approach asked four times before the station, slow, refused the first. The
// answers owed to its other three check-ins come once the next visit has asked: all are about
// where the robot stood then, and none docks it.
TEST_F(VisitTest, AnswersOwedToAnEndedVisitsFourCheckInsAreNotTakenByTheNextVisit)
{
  auto & params = *task_center::g_param_manager.Get();
  params.align_retry_times = 1;
  params.heart_beat_sec = 10;
  params.conn_timeout_sec = 40;
  MakePlanner(PlannerServer::Outcome::kSucceed);
  station_->Silence("checkStation");
  velkaron_test::LogCapture log;
  const std::string not_ready = R"({"rsp_header":{"err_code":0},"robot_check":2,"check_type":0})";
  const std::string ready = R"({"rsp_header":{"err_code":0},"robot_check":1,"check_type":0})";
  EXPECT_EQ(0, Supply(10, task_center::SUPPLY_PURE_CHARGE).code);
  ASSERT_TRUE(station_->WaitForCount("checkStation", 1));
  clock_->Advance(10s);
  ASSERT_TRUE(station_->WaitForCount("checkStation", 2));
  clock_->Advance(10s);
  ASSERT_TRUE(station_->WaitForCount("checkStation", 3));
  clock_->Advance(10s);
  ASSERT_TRUE(station_->WaitForCount("checkStation", 4));
  station_->PublishRaw(station_->Topic("checkStationRe"), not_ready);
  EXPECT_EQ(TaskStatus::TASK_ERROR, VisitEnd(120s));
  ReleaseVisit();
  params.align_retry_times = 3;
  EXPECT_EQ(0, Supply(10, task_center::SUPPLY_PURE_CHARGE).code);
  auto visit = WaitVisitAt(StationVisit::CHECK_IN);
  ASSERT_TRUE(visit);
  ASSERT_TRUE(station_->WaitForCount("checkStation", 5));
  // The answers owed to the ended visit's other check-ins: "ready" then, for it.
  for (int i = 0; i < 3; ++i) {
    station_->PublishRaw(station_->Topic("checkStationRe"), ready);
  }
  const size_t passes = log.Count("StationTaskTotal CheckInBasestation");
  ASSERT_TRUE(WaitUntil([&] {
      return log.Count("POSE READY") > 0 ||
             log.Count("StationTaskTotal CheckInBasestation") >= passes + 3;
    }));
  EXPECT_EQ(0u, log.Count("POSE READY"));
  EXPECT_FALSE(robot_->in_station.load());
  EXPECT_EQ(StationVisit::CHECK_IN, visit->CurrentStep());
}

// A visit's first approach is refused while the station, slow, still owes the answer to that
// approach's resend; its second approach asks three times, all within their answer bound, and the
// station stays silent until the visit gives up on it. What the station owes the ended visit
// comes, in the order asked, once the next visit to the same station has asked: every one of
// these answers is about where the robot stood then, and none docks it.
TEST_F(VisitTest, AnswersOwedToAnEndedVisitsTwoApproachesAreNotTakenByTheNextVisit)
{
  auto & params = *task_center::g_param_manager.Get();
  params.heart_beat_sec = 6;
  params.conn_timeout_sec = 13;
  params.max_mqtt_delay_time = 6;
  params.align_retry_times = 3;
  MakePlanner(PlannerServer::Outcome::kHold);
  station_->Silence("checkStation");
  velkaron_test::LogCapture log;
  const std::string not_ready = R"({"rsp_header":{"err_code":0},"robot_check":2,"check_type":0})";
  const std::string ready = R"({"rsp_header":{"err_code":0},"robot_check":1,"check_type":0})";
  auto approach = [&](size_t n) {
      EXPECT_TRUE(WaitUntil([&] {return planner_->Handles().size() == n;}));
      planner_->SucceedAll(Planner::Result());
    };
  EXPECT_EQ(0, Supply(10, task_center::SUPPLY_PURE_CHARGE).code);
  // First approach: asked, asked again a period later; the first answer sends it off.
  approach(1);
  ASSERT_TRUE(station_->WaitForCount("checkStation", 1));
  clock_->Advance(6s);
  ASSERT_TRUE(station_->WaitForCount("checkStation", 2));
  station_->PublishRaw(station_->Topic("checkStationRe"), not_ready);
  // Second approach: asked three times, each within the bound of the others; the station's
  // silence then ends the visit.
  approach(2);
  ASSERT_TRUE(station_->WaitForCount("checkStation", 3));
  clock_->Advance(6s);
  ASSERT_TRUE(station_->WaitForCount("checkStation", 4));
  clock_->Advance(6s);
  ASSERT_TRUE(station_->WaitForCount("checkStation", 5));
  EXPECT_EQ(TaskStatus::TASK_ERROR, VisitEnd(120s));
  ReleaseVisit();
  params.max_mqtt_delay_time = 180;
  EXPECT_EQ(0, Supply(10, task_center::SUPPLY_PURE_CHARGE).code);
  approach(3);
  auto visit = WaitVisitAt(StationVisit::CHECK_IN);
  ASSERT_TRUE(visit);
  ASSERT_TRUE(station_->WaitForCount("checkStation", 6));
  // The answers owed to the ended visit: its first approach's resend, then its second
  // approach's three check-ins, the last "ready" for where the robot stood then.
  for (const std::string * answer : {&not_ready, &not_ready, &not_ready, &ready}) {
    station_->PublishRaw(station_->Topic("checkStationRe"), *answer);
  }
  const size_t passes = log.Count("StationTaskTotal CheckInBasestation");
  ASSERT_TRUE(WaitUntil([&] {
      return log.Count("POSE READY") > 0 ||
             log.Count("StationTaskTotal CheckInBasestation") >= passes + 3;
    }));
  EXPECT_EQ(0u, log.Count("POSE READY"));
  EXPECT_FALSE(robot_->in_station.load());
  EXPECT_EQ(StationVisit::CHECK_IN, visit->CurrentStep());
}

// A station that answers one check-in twice, and an answer that comes only once the robot has
// moved on to its next approach: neither is taken as a later approach's answer, so the robot
// neither backs off again nor runs out of approaches.
TEST_F(VisitTest, ADuplicatedAndALateCheckInAnswerAreNotTakenAsALaterApproachs)
{
  MakePlanner(PlannerServer::Outcome::kHold);
  station_->Silence("checkStation");
  velkaron_test::LogCapture log;
  const std::string not_ready = R"({"rsp_header":{"err_code":0},"robot_check":2,"check_type":0})";
  const std::string ready = R"({"rsp_header":{"err_code":0},"robot_check":1,"check_type":0})";
  auto approach = [&](size_t n) {
      EXPECT_TRUE(WaitUntil([&] {return planner_->Handles().size() == n;}));
      planner_->SucceedAll(Planner::Result());
    };
  // A visit pass has looked at what came: the answer was taken, or it would have been.
  auto passes_go_on = [&] {
      const size_t passes = log.Count("StationTaskTotal CheckInBasestation");
      return WaitUntil([&] {return log.Count("StationTaskTotal CheckInBasestation") >= passes + 2;});
    };
  EXPECT_EQ(0, Supply(10, task_center::SUPPLY_PURE_CHARGE).code);
  // First approach: one check-in, its "not ready" delivered twice.
  approach(1);
  ASSERT_TRUE(station_->WaitForCount("checkStation", 1));
  station_->PublishRaw(station_->Topic("checkStationRe"), not_ready);
  station_->PublishRaw(station_->Topic("checkStationRe"), not_ready);
  // Second approach: the station is slow, the robot asks twice; the first answer sends it off.
  approach(2);
  ASSERT_TRUE(station_->WaitForCount("checkStation", 2));
  clock_->Advance(2s);
  ASSERT_TRUE(station_->WaitForCount("checkStation", 3));
  station_->PublishRaw(station_->Topic("checkStationRe"), not_ready);
  // Third approach: the answer owed to the second approach's resend comes after this one asked,
  // a second after the answer before it (the same reply sooner is a copy of that one).
  approach(3);
  ASSERT_TRUE(station_->WaitForCount("checkStation", 4));
  clock_->Advance(1s);
  station_->PublishRaw(station_->Topic("checkStationRe"), not_ready);
  ASSERT_TRUE(passes_go_on());
  auto visit = Visit();
  ASSERT_TRUE(visit);
  EXPECT_EQ(StationVisit::CHECK_IN, visit->CurrentStep());
  // Its own answer docks it.
  station_->PublishRaw(station_->Topic("checkStationRe"), ready);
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
  MakePlanner(PlannerServer::Outcome::kHold);
  station_->Silence("checkStation");
  velkaron_test::LogCapture log;
  const std::string not_ready = R"({"rsp_header":{"err_code":0},"robot_check":2,"check_type":0})";
  const std::string ready = R"({"rsp_header":{"err_code":0},"robot_check":1,"check_type":0})";
  auto approach = [&](size_t n) {
      EXPECT_TRUE(WaitUntil([&] {return planner_->Handles().size() == n;}));
      planner_->SucceedAll(Planner::Result());
    };
  EXPECT_EQ(0, Supply(10, task_center::SUPPLY_PURE_CHARGE).code);
  approach(1);
  ASSERT_TRUE(station_->WaitForCount("checkStation", 1));
  clock_->Advance(2s);
  ASSERT_TRUE(station_->WaitForCount("checkStation", 2));
  // The first check-in's answer, given twice.
  station_->PublishRaw(station_->Topic("checkStationRe"), not_ready);
  station_->PublishRaw(station_->Topic("checkStationRe"), not_ready);
  approach(2);
  ASSERT_TRUE(station_->WaitForCount("checkStation", 3));
  // The answer to the first approach's resend: "ready" where the robot stood then.
  station_->PublishRaw(station_->Topic("checkStationRe"), ready);
  const size_t passes = log.Count("StationTaskTotal CheckInBasestation");
  ASSERT_TRUE(WaitUntil([&] {
      return log.Count("POSE READY") > 0 ||
             log.Count("StationTaskTotal CheckInBasestation") >= passes + 3;
    }));
  EXPECT_EQ(0u, log.Count("POSE READY"));
  EXPECT_FALSE(robot_->in_station.load());
  auto visit = Visit();
  ASSERT_TRUE(visit);
  EXPECT_EQ(StationVisit::CHECK_IN, visit->CurrentStep());
}

// The preparation is asked once and its answer waited for up to prepare_water_timeout_sec: an
// acceptance that comes some seconds late is still its answer, and the water checks follow.
TEST_F(VisitTest, APreparationAcceptedAfterAFewSecondsGoesOnToTheWaterChecks)
{
  clock_while_preparing_ = false;
  // A visit that waits for an answer it dropped gives up sooner than half an hour.
  task_center::g_param_manager.Get()->prepare_water_timeout_sec = 300;
  MakePlanner(PlannerServer::Outcome::kSucceed);
  station_->Silence("preWaterRequest");
  velkaron_test::LogCapture log;
  EXPECT_EQ(0, Supply(10, task_center::DEEP_SELF_CLEAN_FINAL).code);
  ASSERT_TRUE(WaitVisitAt(StationVisit::WAIT_WATER));
  ASSERT_TRUE(PreparationRunsUntil([&] {return station_->Count("preWaterRequest") >= 1;}));
  // The station takes 15 s to accept (conn_timeout_sec is 10).
  const auto asked_at = clock_->Now();
  ASSERT_TRUE(PreparationRunsUntil([&] {return clock_->Now() - asked_at >= 15s;}));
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
  clock_while_preparing_ = false;
  task_center::g_param_manager.Get()->prepare_water_timeout_sec = 60;
  MakePlanner(PlannerServer::Outcome::kSucceed);
  station_->Silence("preWaterRequest");
  velkaron_test::LogCapture log;
  EXPECT_EQ(0, Supply(10, task_center::DEEP_SELF_CLEAN_FINAL).code);
  ASSERT_TRUE(WaitVisitAt(StationVisit::WAIT_WATER));
  // Nothing moves the clock before the request is out: it left at this instant.
  ASSERT_TRUE(station_->WaitForCount("preWaterRequest", 1));
  const auto asked_at = clock_->Now();
  ASSERT_TRUE(PreparationRunsUntil([&] {return clock_->Now() - asked_at >= 60s;}));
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

// A deep-cleaning visit is dropped while the station still owes it the answer to its water
// preparation; the station answers only once the robot no longer listens, so that answer never
// arrives. The next visit to the same station asks for its own water and the station accepts at
// once: that acceptance is the next visit's, and its water is prepared.
TEST_F(VisitTest, APreparationAnswerLostWithADroppedVisitDoesNotCostTheNextVisitItsWater)
{
  clock_while_preparing_ = false;
  task_center::g_param_manager.Get()->prepare_water_timeout_sec = 300;
  MakePlanner(PlannerServer::Outcome::kSucceed);
  station_->Silence("preWaterRequest");
  velkaron_test::LogCapture log;
  EXPECT_EQ(0, Supply(10, task_center::DEEP_SELF_CLEAN_FINAL).code);
  ASSERT_TRUE(WaitVisitAt(StationVisit::WAIT_WATER));
  ASSERT_TRUE(PreparationRunsUntil([&] {return station_->Count("preWaterRequest") >= 1;}));
  {
    std::lock_guard<task_center::TaskCenterMutex> lock(center_->mutex_);
    ASSERT_NE(nullptr, center_->current_task_);
    EXPECT_TRUE(center_->current_task_->DoCancel());
  }
  EXPECT_EQ(TaskStatus::TASK_CANCEL, VisitEnd());
  ReleaseVisit();
  // From now on the station accepts every preparation at once.
  station_->Reply("preWaterRequest", R"({"rsp_header":{"err_code":0}})");
  clock_while_preparing_ = true;
  EXPECT_EQ(0, Supply(10, task_center::DEEP_SELF_CLEAN_FINAL).code);
  EXPECT_EQ(TaskStatus::TASK_OVER, VisitEnd(120s));
  EXPECT_EQ(2u, station_->Count("preWaterRequest"));
  EXPECT_EQ(0u, log.Count("wait prepare water replay timeout"));
  EXPECT_EQ(0u, log.Count("answers an exchange closed before it came, dropped"));
}

// As above, but the station refuses the next visit's water (it has no tablets left): that refusal
// is the next visit's only answer. The visit fails on it at once, with the station's word, rather
// than waiting in front of the station for its whole preparation time.
TEST_F(VisitTest, APreparationAnswerLostWithADroppedVisitDoesNotSwallowTheNextVisitsRefusal)
{
  clock_while_preparing_ = false;
  task_center::g_param_manager.Get()->prepare_water_timeout_sec = 300;
  MakePlanner(PlannerServer::Outcome::kSucceed);
  station_->Silence("preWaterRequest");
  velkaron_test::LogCapture log;
  EXPECT_EQ(0, Supply(10, task_center::DEEP_SELF_CLEAN_FINAL).code);
  ASSERT_TRUE(WaitVisitAt(StationVisit::WAIT_WATER));
  ASSERT_TRUE(PreparationRunsUntil([&] {return station_->Count("preWaterRequest") >= 1;}));
  CancelCurrentTask();
  EXPECT_EQ(TaskStatus::TASK_CANCEL, VisitEnd());
  ReleaseVisit();
  // From now on the station refuses every preparation at once.
  station_->Reply("preWaterRequest", R"({"rsp_header":{"err_code":5,"err_msg":"no tablets"}})");
  clock_while_preparing_ = true;
  EXPECT_EQ(0, Supply(10, task_center::DEEP_SELF_CLEAN_FINAL).code);
  EXPECT_EQ(TaskStatus::TASK_ERROR, VisitEnd(120s));
  EXPECT_EQ(2u, station_->Count("preWaterRequest"));
  EXPECT_EQ(1u, log.Count("MQTT prepare disinfectant get error, code: 5"));
  EXPECT_EQ(0u, log.Count("wait prepare water replay timeout"));
}

// A deep-cleaning visit is dropped while its water check is on its way; the station answers it
// "ready" (the dropped visit's water) a few seconds late, only once the next visit to it has had
// its own preparation accepted and checks its own water. That answer says nothing of the water
// the next visit asked for, which the station never makes ready: the next visit keeps waiting
// for its own water and gives up on it, rather than going in on the dropped visit's word.
TEST_F(VisitTest, AWaterReadyOwedToACancelledVisitDoesNotReadyTheNextVisitsWater)
{
  clock_while_preparing_ = false;
  task_center::g_param_manager.Get()->prepare_water_timeout_sec = 60;
  MakePlanner(PlannerServer::Outcome::kHold);
  station_->Silence("checkStation");
  velkaron_test::LogCapture log;
  EXPECT_EQ(0, Supply(10, task_center::DEEP_SELF_CLEAN_FINAL).code);
  ASSERT_TRUE(planner_->WaitForGoals(1));
  // The dropped visit asks once: its clock stands still from its check on, and the station has
  // it before the visit goes.
  ASSERT_TRUE(PreparationRunsUntil([this] {return WaterChecksOwed() >= 1;}));
  ASSERT_TRUE(station_->WaitForCount("checkStation", 1));
  const auto first_check_at = clock_->Now();
  CancelCurrentTask();
  EXPECT_EQ(TaskStatus::TASK_CANCEL, VisitEnd());
  ReleaseVisit();
  planner_->ReleaseResponses();
  planner_.reset();
  MakePlanner(PlannerServer::Outcome::kSucceed);
  EXPECT_EQ(0, Supply(10, task_center::DEEP_SELF_CLEAN_FINAL).code);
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
  station_->ReplyWith("checkStation", [](const std::string & payload) {
      const bool water = payload.find("\"check_type\":1") != std::string::npos;
      return std::optional<std::string>(std::string(R"({"rsp_header":{"err_code":0},)") +
      R"("robot_check":)" + (water ? "2" : "1") + R"(,"check_type":)" + (water ? "1}" : "0}"));
    });
  clock_while_preparing_ = true;
  EXPECT_EQ(TaskStatus::TASK_ERROR, VisitEnd(120s));
  EXPECT_EQ(1u, log.Count("ErrorCode: 100500108, prepare water timeout"));
}

// The broker goes away while a deep-cleaning visit waits for its water and comes back within the
// visit's patience: the water checks due meanwhile are sent again later and the visit goes on.
TEST_F(VisitTest, ABrokerOutageWhileTheWaterIsPreparedIsRiddenOut)
{
  clock_while_preparing_ = false;
  MakePlanner(PlannerServer::Outcome::kSucceed);
  std::atomic<bool> ready{false};
  station_->ReplyWith("checkStation", [&ready](const std::string & payload) {
      const bool water = payload.find("\"check_type\":1") != std::string::npos;
      return std::optional<std::string>(std::string(R"({"rsp_header":{"err_code":0},)") +
      R"("robot_check":)" + (!water || ready ? "1" : "2") + R"(,"check_type":)" +
      (water ? "1}" : "0}"));
    });
  velkaron_test::LogCapture log;
  EXPECT_EQ(0, Supply(10, task_center::DEEP_SELF_CLEAN_FINAL).code);
  ASSERT_TRUE(WaitVisitAt(StationVisit::WAIT_WATER));
  ASSERT_TRUE(PreparationRunsUntil([&] {return station_->Count("checkStation") >= 1;}));
  ASSERT_NO_FATAL_FAILURE(DropTheLink());
  // Water checks fall due while the link is down.
  const auto down_at = clock_->Now();
  EXPECT_TRUE(PreparationRunsUntil([&] {return clock_->Now() - down_at >= 5s;}));
  ASSERT_NO_FATAL_FAILURE(BringTheLinkBack());
  ready = true;
  clock_while_preparing_ = true;
  EXPECT_EQ(TaskStatus::TASK_OVER, VisitEnd(120s));
  EXPECT_EQ(0u, log.Count("MQTT Prepare water check get error"));
  EXPECT_EQ(0u, log.Count("station task prepare check failed"));
}

// The station leaves the water checks unanswered for a while, then the broker goes away for
// less than the visit rides out: together longer than the station may stay silent, but the
// outage says nothing of the station, so the visit goes on once the link is back.
TEST_F(VisitTest, AnOutageAfterTheStationWasSilentOnTheWaterIsRiddenOut)
{
  task_center::g_param_manager.Get()->max_mqtt_delay_time = 30;
  clock_while_preparing_ = false;
  MakePlanner(PlannerServer::Outcome::kSucceed);
  station_->Silence("checkStation");
  velkaron_test::LogCapture log;
  EXPECT_EQ(0, Supply(10, task_center::DEEP_SELF_CLEAN_FINAL).code);
  ASSERT_TRUE(WaitVisitAt(StationVisit::WAIT_WATER));
  ASSERT_TRUE(PreparationRunsUntil([&] {return station_->Count("checkStation") >= 1;}));
  // Ten seconds of the station's silence with the link up, then twenty-five with it down.
  const auto first_check = clock_->Now();
  ASSERT_TRUE(PreparationRunsUntil([&] {return clock_->Now() - first_check >= 10s;}));
  ASSERT_NO_FATAL_FAILURE(DropTheLink());
  const auto down_at = clock_->Now();
  ASSERT_TRUE(PreparationRunsUntil([&] {return clock_->Now() - down_at >= 25s;}));
  EXPECT_EQ(0u, log.Count("prepare water check rsp timeout"));
  ASSERT_NO_FATAL_FAILURE(BringTheLinkBack());
  AnswerLikeAStation(true);
  clock_while_preparing_ = true;
  EXPECT_EQ(TaskStatus::TASK_OVER, VisitEnd(120s));
  EXPECT_EQ(0u, log.Count("prepare water check rsp timeout"));
  EXPECT_EQ(0u, log.Count("station task prepare check failed"));
}

// The station hears a water check each time the link to the broker comes back and leaves them
// all unanswered; the link drops again right after, each time for less than the visit rides out
// an outage. Every stretch of the station's silence with the link up is short, but the station
// has left the checks unanswered for several times max_mqtt_delay_time: the preparation gives
// up on the water, as the check-in gives up on a station that leaves it unanswered across short
// outages, and the robot does not wait in front of the station for the whole preparation time.
TEST_F(VisitTest, WaterChecksHeardAfterEveryShortOutageAndLeftUnansweredEndThePreparation)
{
  auto params = task_center::g_param_manager.Get();
  params->heart_beat_sec = 10;
  params->max_mqtt_delay_time = 30;
  params->prepare_water_timeout_sec = 600;
  clock_while_preparing_ = false;
  MakePlanner(PlannerServer::Outcome::kSucceed);
  station_->Silence("checkStation");
  velkaron_test::LogCapture log;
  EXPECT_EQ(0, Supply(10, task_center::DEEP_SELF_CLEAN_FINAL).code);
  ASSERT_TRUE(WaitVisitAt(StationVisit::WAIT_WATER));
  auto gave_up = [&] {return log.Count("prepare water check rsp timeout") >= 1;};
  // One second of the preparation's clock once it sleeps, then until it sleeps again.
  auto one_second = [&] {
      if (!clock_->WaitForSleeper(clock_->Now())) {
        return;
      }
      clock_->Advance(1s);
      clock_->WaitForSleeper(clock_->Now());
    };
  // Seconds one at a time until the station has one more water check; when it was sent.
  auto until_heard = [&](size_t sent) {
      for (int s = 0; s < 15 && !gave_up() && station_->Count("checkStation") == sent; ++s) {
        one_second();
        station_->WaitForCount("checkStation", sent + 1, 300ms);
      }
      return clock_->Now();
    };
  auto heard_at = until_heard(0);
  ASSERT_GE(station_->Count("checkStation"), 1u) << "no water check reached the station";
  const auto first_check = heard_at;
  for (int cycle = 1; cycle <= 6 && !gave_up(); ++cycle) {
    // The link drops right after the station heard a check, and stays away until a second before
    // the second resend is due (checks go eleven seconds apart): one resend is kept back.
    ASSERT_NO_FATAL_FAILURE(DropTheLink());
    while (!gave_up() && clock_->Now() - heard_at < 21s) {
      one_second();
    }
    ASSERT_NO_FATAL_FAILURE(BringTheLinkBack());
    const size_t sent = station_->Count("checkStation");
    heard_at = until_heard(sent);
    ASSERT_TRUE(gave_up() || station_->Count("checkStation") > sent) << "cycle " << cycle;
  }
  EXPECT_TRUE(gave_up())
    << station_->Count("checkStation") << " water checks heard and left unanswered over "
    << std::chrono::duration_cast<std::chrono::seconds>(clock_->Now() - first_check).count()
    << " s, the robot still waits for its water";
  clock_while_preparing_ = true;
  EXPECT_EQ(TaskStatus::TASK_ERROR, VisitEnd(120s));
}

// The station leaves the water checks unanswered for twenty seconds with the link up, then the
// broker goes away for twenty more: the outage pauses the count of the station's silence and
// does not start it afresh. Once the link is back the station stays silent, and the preparation
// gives up on it once the two stretches with the link up together pass max_mqtt_delay_time.
TEST_F(VisitTest, TheStationsSilenceBeforeAnOutageStillCountsOnTheWater)
{
  auto params = task_center::g_param_manager.Get();
  params->heart_beat_sec = 10;
  params->max_mqtt_delay_time = 30;
  params->prepare_water_timeout_sec = 600;
  clock_while_preparing_ = false;
  MakePlanner(PlannerServer::Outcome::kSucceed);
  station_->Silence("checkStation");
  velkaron_test::LogCapture log;
  EXPECT_EQ(0, Supply(10, task_center::DEEP_SELF_CLEAN_FINAL).code);
  ASSERT_TRUE(WaitVisitAt(StationVisit::WAIT_WATER));
  auto gave_up = [&] {return log.Count("prepare water check rsp timeout") >= 1;};
  ASSERT_TRUE(PreparationRunsUntil([&] {return station_->Count("checkStation") >= 1;}));
  const auto first_check = clock_->Now();
  ASSERT_TRUE(PreparationRunsUntil([&] {return clock_->Now() - first_check >= 20s;}));
  ASSERT_NO_FATAL_FAILURE(DropTheLink());
  const auto down_at = clock_->Now();
  ASSERT_TRUE(PreparationRunsUntil([&] {return clock_->Now() - down_at >= 20s;}));
  EXPECT_FALSE(gave_up());
  ASSERT_NO_FATAL_FAILURE(BringTheLinkBack());
  const auto up_at = clock_->Now();
  ASSERT_TRUE(ClockRunsUntil([&] {return gave_up() || clock_->Now() - up_at >= 20s;}));
  EXPECT_TRUE(gave_up()) << "the silence before the outage was forgotten";
  EXPECT_LE(clock_->Now() - up_at, 12s);
  clock_while_preparing_ = true;
  EXPECT_EQ(TaskStatus::TASK_ERROR, VisitEnd(120s));
  EXPECT_EQ(0u, log.Count("MQTT Prepare water check get error"));
}

// The station accepts the water preparation and the link to the broker drops before the first
// water check goes: the checks kept back meanwhile never reach the station. The link is back
// before the visit stops riding the outage out, and the next check reaches the station, which
// leaves it unanswered for less than max_mqtt_delay_time before it answers "ready". The station
// had no check to answer before that one: the preparation waits for it, the water is ready.
TEST_F(VisitTest, AStationSilentForLessThanItsBoundAfterTheFirstCheckThatReachedItGetsItsWater)
{
  auto params = task_center::g_param_manager.Get();
  params->heart_beat_sec = 10;
  params->max_mqtt_delay_time = 30;
  params->prepare_water_timeout_sec = 600;
  clock_while_preparing_ = false;
  MakePlanner(PlannerServer::Outcome::kSucceed);
  station_->Silence("preWaterRequest");
  station_->Silence("checkStation");
  velkaron_test::LogCapture log;
  EXPECT_EQ(0, Supply(10, task_center::DEEP_SELF_CLEAN_FINAL).code);
  ASSERT_TRUE(WaitVisitAt(StationVisit::WAIT_WATER));
  ASSERT_TRUE(station_->WaitForCount("preWaterRequest", 1));
  ASSERT_TRUE(clock_->WaitForSleeper(clock_->Now()));
  // Attached after the preparation's receivers: it counts the acceptance once they have it.
  auto counter = std::make_shared<LinkCounter>();
  mqtt_->Attach(counter);
  station_->PublishRaw(station_->Topic("preWaterRequestRe"), R"({"rsp_header":{"err_code":0}})");
  ASSERT_TRUE(WaitUntil([&] {return counter->replies.load() >= 1;}));
  ASSERT_NO_FATAL_FAILURE(DropTheLink());
  auto gave_up = [&] {return log.Count("prepare water check rsp timeout") >= 1;};
  // Twenty-seven seconds away: the first check, and the resends due meanwhile, are kept back.
  const auto down_at = clock_->Now();
  ASSERT_TRUE(PreparationRunsUntil([&] {return clock_->Now() - down_at >= 27s;}));
  EXPECT_EQ(0u, station_->Count("checkStation"));
  ASSERT_NO_FATAL_FAILURE(BringTheLinkBack());
  // The next resend reaches the station.
  ASSERT_TRUE(PreparationRunsUntil([&] {
      return gave_up() || station_->Count("checkStation") >= 1;
    }));
  ASSERT_FALSE(gave_up());
  const auto heard_at = clock_->Now();
  // The station leaves it unanswered for twenty-seven seconds.
  ASSERT_TRUE(ClockRunsUntil([&] {return gave_up() || clock_->Now() - heard_at >= 27s;}));
  EXPECT_FALSE(gave_up()) << "the preparation gave up "
    << std::chrono::duration_cast<std::chrono::seconds>(clock_->Now() - heard_at).count()
    << " s after the station had its first water check";
  // It answers the last check it had: the water is ready.
  AnswerLikeAStation(true);
  station_->PublishRaw(station_->Topic("checkStationRe"),
    R"({"rsp_header":{"err_code":0},"robot_check":1,"check_type":1})");
  clock_while_preparing_ = true;
  EXPECT_EQ(TaskStatus::TASK_OVER, VisitEnd(120s));
  EXPECT_EQ(0u, log.Count("MQTT Prepare water check get error"));
}

// A station that answered a water check "not ready" is asked again: the next check reaches it a
// heart beat later, or, when the link drops right after the answer, at the first heart beat once
// the link is back (the checks due meanwhile are kept back). The station leaves that check
// unanswered for less than max_mqtt_delay_time, then answers "ready". Between its answer and the
// next check the station had nothing to answer: the preparation waits for it, the water is ready.
// With the heart beat just below max_mqtt_delay_time, a station that answers each check within a
// few seconds is never silent for long.
struct LaterWaterCheckCase
{
  const char * name;
  int heart_beat_sec;
  int max_mqtt_delay_time;
  bool outage;  // the link drops right after the answer, for less than the visit rides out
  int silent_sec;  // how long the station leaves the next check unanswered
};

void PrintTo(const LaterWaterCheckCase & c, std::ostream * os) {*os << c.name;}

class LaterWaterCheckTest : public VisitTest,
  public ::testing::WithParamInterface<LaterWaterCheckCase> {};

TEST_P(LaterWaterCheckTest, AStationSilentForLessThanItsBoundAfterTheCheckThatReachedItGetsItsWater)
{
  const LaterWaterCheckCase & c = GetParam();
  auto params = task_center::g_param_manager.Get();
  params->heart_beat_sec = c.heart_beat_sec;
  params->max_mqtt_delay_time = c.max_mqtt_delay_time;
  params->prepare_water_timeout_sec = 600;
  clock_while_preparing_ = false;
  MakePlanner(PlannerServer::Outcome::kSucceed);
  station_->Silence("checkStation");
  velkaron_test::LogCapture log;
  EXPECT_EQ(0, Supply(10, task_center::DEEP_SELF_CLEAN_FINAL).code);
  ASSERT_TRUE(WaitVisitAt(StationVisit::WAIT_WATER));
  auto gave_up = [&] {return log.Count("prepare water check rsp timeout") >= 1;};
  ASSERT_TRUE(PreparationRunsUntil([&] {return station_->Count("checkStation") >= 1;}));
  // Attached after the preparation's receivers: it counts the answer once they have it.
  auto counter = std::make_shared<LinkCounter>();
  mqtt_->Attach(counter);
  station_->PublishRaw(station_->Topic("checkStationRe"),
    R"({"rsp_header":{"err_code":0},"robot_check":2,"check_type":1})");
  ASSERT_TRUE(WaitUntil([&] {return counter->replies.load() >= 1;}));
  if (c.outage) {
    ASSERT_NO_FATAL_FAILURE(DropTheLink());
    const auto down_at = clock_->Now();
    ASSERT_TRUE(PreparationRunsUntil([&] {return clock_->Now() - down_at >= 25s;}));
    EXPECT_EQ(1u, station_->Count("checkStation"));
    ASSERT_NO_FATAL_FAILURE(BringTheLinkBack());
  }
  // The next check reaches the station.
  ASSERT_TRUE(PreparationRunsUntil([&] {
      return gave_up() || station_->Count("checkStation") >= 2;
    }));
  ASSERT_FALSE(gave_up());
  const auto heard_at = clock_->Now();
  // The station leaves it unanswered a while.
  ASSERT_TRUE(ClockRunsUntil([&] {
      return gave_up() || clock_->Now() - heard_at >= std::chrono::seconds(c.silent_sec);
    }));
  EXPECT_FALSE(gave_up()) << "the preparation gave up "
    << std::chrono::duration_cast<std::chrono::seconds>(clock_->Now() - heard_at).count()
    << " s after the station had the check it was silent on";
  // It answers the last check it had: the water is ready.
  AnswerLikeAStation(true);
  station_->PublishRaw(station_->Topic("checkStationRe"),
    R"({"rsp_header":{"err_code":0},"robot_check":1,"check_type":1})");
  clock_while_preparing_ = true;
  EXPECT_EQ(TaskStatus::TASK_OVER, VisitEnd(120s));
  EXPECT_EQ(0u, log.Count("MQTT Prepare water check get error"));
}

INSTANTIATE_TEST_SUITE_P(Links, LaterWaterCheckTest, ::testing::Values(
    LaterWaterCheckCase{"LinkUp", 10, 30, false, 27},
    LaterWaterCheckCase{"OutageAfterTheAnswer", 10, 30, true, 27},
    LaterWaterCheckCase{"HeartBeatJustBelowTheBound", 14, 15, false, 3}),
  [](const auto & info) {return std::string(info.param.name);});

// The station refuses the water check, naming the check it refuses, or answers it with words that
// cannot be read: the preparation fails on that answer at once, not once the station's silence
// has run out.
struct WaterCheckRefusalCase
{
  const char * name;
  const char * reply;
};

void PrintTo(const WaterCheckRefusalCase & c, std::ostream * os) {*os << c.name;}

class WaterCheckRefusalTest : public VisitTest,
  public ::testing::WithParamInterface<WaterCheckRefusalCase> {};

TEST_P(WaterCheckRefusalTest, ARefusedWaterCheckEndsThePreparationAtOnce)
{
  auto params = task_center::g_param_manager.Get();
  params->heart_beat_sec = 10;
  params->max_mqtt_delay_time = 30;
  params->prepare_water_timeout_sec = 600;
  clock_while_preparing_ = false;
  MakePlanner(PlannerServer::Outcome::kSucceed);
  station_->Reply("checkStation", GetParam().reply);
  velkaron_test::LogCapture log;
  EXPECT_EQ(0, Supply(10, task_center::DEEP_SELF_CLEAN_FINAL).code);
  ASSERT_TRUE(WaitVisitAt(StationVisit::WAIT_WATER));
  // The refusal may end the preparation before it sleeps again.
  ASSERT_TRUE(ClockRunsUntil([&] {return station_->Count("checkStation") >= 1;}));
  const auto first_check = clock_->Now();
  // The answer reaches the robot before the clock moves on.
  ASSERT_TRUE(log.WaitForLineContaining("Topic: checkStationRe", 10s));
  auto ended = [&] {return log.Count("station task prepare check failed") >= 1;};
  auto gave_up = [&] {return log.Count("prepare water check rsp timeout") >= 1;};
  ASSERT_TRUE(ClockRunsUntil(ended));
  EXPECT_FALSE(gave_up()) << "the refusal was not taken; the preparation waited "
    << std::chrono::duration_cast<std::chrono::seconds>(clock_->Now() - first_check).count()
    << " s for a silent station";
  EXPECT_LE(clock_->Now() - first_check, 2s);
  clock_while_preparing_ = true;
  EXPECT_EQ(TaskStatus::TASK_ERROR, VisitEnd(120s));
  EXPECT_EQ(0, align_requests_.load());
}

INSTANTIATE_TEST_SUITE_P(Replies, WaterCheckRefusalTest, ::testing::Values(
    WaterCheckRefusalCase{"EchoesItsCheckType",
      R"({"rsp_header":{"err_code":3,"err_msg":"no water"},"check_type":1})"},
    WaterCheckRefusalCase{"Undecodable", "{not json"}),
  [](const auto & info) {return std::string(info.param.name);});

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
  MakePlanner(PlannerServer::Outcome::kHold);
  station_->Reply("checkStation", R"({"rsp_header":{"err_code":0},"robot_check":2,"check_type":1})");
  velkaron_test::LogCapture log;
  EXPECT_EQ(0, Supply(10, task_center::DEEP_SELF_CLEAN_FINAL).code);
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

TEST_F(VisitTest, CancelWhileTheBrokerConnectionIsPendingLeavesTheTaskCenterFree)
{
  MqttClientOptions options;
  options.connect_timeout = 30s;
  ASSERT_TRUE(UseMuteBroker(velkaron_test::MuteBroker::Mode::kSilent, options));
  MakePlanner(PlannerServer::Outcome::kSucceed);
  velkaron_test::LogCapture log;
  EXPECT_EQ(0, Supply(10, task_center::SUPPLY_PURE_CHARGE).code);
  ASSERT_TRUE(WaitUntil([&log] {return log.Count("Waiting for MQTT Connect.") >= 2;}));
  // Cancelled through "do_task": the visit is dropped under the task-center mutex, and the
  // request is answered within its time-out, as is the next one.
  EXPECT_EQ(0, Call(7, 503).code);
  EXPECT_EQ(0u, QueueSize());
  EXPECT_EQ(10009, Call(200, 30003).code);
  ReleaseVisit();
  EXPECT_TRUE(planner_->Goals().empty());
}

// A broker that never acknowledges the station report subscription: the task center answers
// meanwhile, and the visit gives up after the wait on its clock.
TEST_F(VisitTest, UnacknowledgedReportSubscriptionLeavesTheTaskCenterFreeAndFailsTheVisit)
{
  MqttClientOptions options;
  options.subscribe_timeout = 30s;
  auto mute = UseMuteBroker(velkaron_test::MuteBroker::Mode::kConnectOnly, options);
  ASSERT_TRUE(mute);
  MakePlanner(PlannerServer::Outcome::kSucceed);
  velkaron_test::LogCapture log;
  EXPECT_EQ(0, Supply(10, task_center::SUPPLY_PURE_CHARGE).code);
  ASSERT_TRUE(WaitUntil([this] {return mute_broker_->Received(8) >= 1;}));
  EXPECT_EQ(0, Call(101, 1001).code);
  ASSERT_TRUE(WaitUntil([&log] {
      return log.Count("Waiting for the station report subscription.") >= 2;
    }));
  auto visit = Visit();
  ASSERT_TRUE(visit);
  EXPECT_EQ(StationVisit::SET_UP, visit->CurrentStep());
  clock_->Advance(10s);
  EXPECT_EQ(TaskStatus::TASK_ERROR, VisitEnd());
  EXPECT_EQ(30003, Last().errornum);
  EXPECT_TRUE(planner_->Goals().empty());
  EXPECT_TRUE(mute->SubscribedTopics().empty());
}

// A broker that refuses the station report subscription: the visit does not go on deaf.
TEST_F(VisitTest, RefusedReportSubscriptionFailsTheVisitBeforeTheDrive)
{
  auto client = UseMuteBroker(velkaron_test::MuteBroker::Mode::kRefuseSubscriptions);
  ASSERT_TRUE(client);
  MakePlanner(PlannerServer::Outcome::kSucceed);
  velkaron_test::LogCapture log;
  EXPECT_EQ(0, Supply(10, task_center::SUPPLY_PURE_CHARGE).code);
  EXPECT_EQ(TaskStatus::TASK_ERROR, VisitEnd());
  EXPECT_EQ(30003, Last().errornum);
  EXPECT_EQ(1u, log.Count("cannot hear its station's reports."));
  EXPECT_TRUE(planner_->Goals().empty());
  EXPECT_TRUE(client->SubscribedTopics().empty());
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
  MakePlanner(PlannerServer::Outcome::kHold);
  station_->Silence("preWaterRequest");
  EXPECT_EQ(0, Supply(10, task_center::DEEP_SELF_CLEAN_FINAL).code);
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
  task_center::g_param_manager.Get()->prepare_water_timeout_sec = 60;
  MakePlanner(PlannerServer::Outcome::kHold);
  station_->Silence("preWaterRequest");
  velkaron_test::LogCapture log;
  auto pause = std::make_shared<PausedPublish>();
  if (c.held_at_the_cancel) {
    mqtt_->Attach(pause);
    pause->armed = true;
  }
  EXPECT_EQ(0, Supply(10, task_center::DEEP_SELF_CLEAN_FINAL).code);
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
  MakePlanner(PlannerServer::Outcome::kSucceed);
  EXPECT_EQ(0, Supply(10, task_center::DEEP_SELF_CLEAN_FINAL).code);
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
  task_center::g_param_manager.Get()->prepare_water_timeout_sec = 60;
  MakePlanner(PlannerServer::Outcome::kHold);
  station_->Silence("preWaterRequest");
  velkaron_test::LogCapture log;
  EXPECT_EQ(0, Supply(10, task_center::DEEP_SELF_CLEAN_FINAL).code);
  ASSERT_TRUE(station_->WaitForCount("preWaterRequest", 1));
  ASSERT_TRUE(planner_->WaitForGoals(1));
  CancelCurrentTask();
  EXPECT_EQ(TaskStatus::TASK_CANCEL, VisitEnd());
  ReleaseVisit();
  planner_->ReleaseResponses();
  planner_.reset();
  MakePlanner(PlannerServer::Outcome::kSucceed);
  EXPECT_EQ(0, Supply(10, task_center::DEEP_SELF_CLEAN_FINAL).code);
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
  task_center::g_param_manager.Get()->prepare_water_timeout_sec = 60;
  MakePlanner(PlannerServer::Outcome::kHold);
  station_->Silence("preWaterRequest");
  velkaron_test::LogCapture log;
  EXPECT_EQ(0, Supply(10, task_center::DEEP_SELF_CLEAN_FINAL).code);
  ASSERT_TRUE(station_->WaitForCount("preWaterRequest", 1));
  ASSERT_TRUE(planner_->WaitForGoals(1));
  CancelCurrentTask();
  EXPECT_EQ(TaskStatus::TASK_CANCEL, VisitEnd());
  ReleaseVisit();
  planner_->ReleaseResponses();
  planner_.reset();
  // Nothing is prepared for the next visit: its water never becomes ready.
  station_->ReplyWith("checkStation", [](const std::string & payload) {
      const bool water = payload.find("\"check_type\":1") != std::string::npos;
      return std::optional<std::string>(std::string(R"({"rsp_header":{"err_code":0},)") +
      R"("robot_check":)" + (water ? "2" : "1") + R"(,"check_type":)" + (water ? "1}" : "0}"));
    });
  MakePlanner(PlannerServer::Outcome::kSucceed);
  EXPECT_EQ(0, Supply(10, task_center::DEEP_SELF_CLEAN_FINAL).code);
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
  task_center::g_param_manager.Get()->prepare_water_timeout_sec = 60;
  MakePlanner(PlannerServer::Outcome::kHold);
  station_->Silence("preWaterRequest");
  velkaron_test::LogCapture log;
  auto pause = std::make_shared<PausedPublish>();
  mqtt_->Attach(pause);
  pause->armed = true;
  EXPECT_EQ(0, Supply(10, task_center::DEEP_SELF_CLEAN_FINAL).code);
  ASSERT_TRUE(WaitUntil([&] {return pause->paused.load();}));
  ASSERT_TRUE(planner_->WaitForGoals(1));
  CancelCurrentTask();
  EXPECT_EQ(TaskStatus::TASK_CANCEL, VisitEnd());
  planner_->ReleaseResponses();
  planner_.reset();
  clock_while_preparing_ = false;
  MakePlanner(PlannerServer::Outcome::kSucceed);
  EXPECT_EQ(0, Supply(10, task_center::DEEP_SELF_CLEAN_FINAL).code);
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
  clock_while_preparing_ = false;
  MakePlanner(PlannerServer::Outcome::kSucceed);
  if (!c.accepted) {
    station_->Silence("preWaterRequest");
  }
  if (c.check_answered) {
    station_->Reply("checkStation", R"({"rsp_header":{"err_code":0},"robot_check":2,"check_type":1})");
  } else {
    station_->Silence("checkStation");
  }
  velkaron_test::LogCapture log;
  EXPECT_EQ(0, Supply(10, task_center::DEEP_SELF_CLEAN_INSERT).code);
  ASSERT_TRUE(WaitVisitAt(StationVisit::WAIT_WATER));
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

TEST_F(VisitTest, BackOutStopsTheRobotWhenTheVisitIsGone)
{
  task_center::g_param_manager.Get()->out_base_station_time = 36;
  velkaron_test::LogCapture log;
  velkaron_test::TopicRecorder<geometry_msgs::msg::Twist> cmd_vel(node_, "cmd_vel");
  auto visit = ChargingVisitAt(StationVisit::LEAVE);
  ASSERT_TRUE(visit);
  ASSERT_TRUE(cmd_vel.WaitForMessage([](const geometry_msgs::msg::Twist & t) {
      return t.linear.x > 0.0;
    }, 15s));
  visit.reset();
  {
    // Everything removed, as a cancel of all tasks does.
    std::lock_guard<task_center::TaskCenterMutex> lock(center_->mutex_);
    for (auto * task : center_->task_queue_) {
      delete task;
    }
    center_->task_queue_.clear();
    center_->current_task_ = nullptr;
  }
  ReleaseVisit();
  // The back-out says it has ended after its last command: the stop.
  EXPECT_TRUE(WaitUntil([&log] {return log.Count("back out ended, the visit is gone") == 1;}));
  EXPECT_TRUE(WaitUntil([&] {
      const auto all = cmd_vel.Messages();
      return !all.empty() && all.back().linear.x == 0.0;
    }));
  // No motion followed the stop.
  const auto all = cmd_vel.Messages();
  const auto stop = std::find_if(all.begin(), all.end(),
      [](const geometry_msgs::msg::Twist & t) {return t.linear.x == 0.0;});
  EXPECT_TRUE(std::all_of(stop, all.end(),
      [](const geometry_msgs::msg::Twist & t) {return t.linear.x == 0.0;}));
}

// Shut down while the visit backs the robot out of the station (a step whose cancel the visit
// refuses), the task center leaves the robot standing: the last command the base got is a stop,
// not the back-out's drive.
TEST_F(VisitTest, AShutdownWhileBackingOutLeavesTheRobotStopped)
{
  velkaron_test::TopicRecorder<geometry_msgs::msg::Twist> cmd_vel(node_, "cmd_vel");
  ASSERT_TRUE(ShutDownWhileBackingOut(cmd_vel, 10));

  EXPECT_TRUE(WaitUntil([&] {
      const auto all = cmd_vel.Messages();
      return !all.empty() && all.back().linear.x == 0.0;
    }, 20s)) << "the last command the robot got drives it";
}

// Once the shutdown has told the base to stop, the back-out under way no longer drives it: the
// robot is held while the task center winds down, the way out of the station included.
TEST_F(VisitTest, NoBackOutDriveFollowsTheStopOfAShutdown)
{
  velkaron_test::TopicRecorder<geometry_msgs::msg::Twist> cmd_vel(node_, "cmd_vel");
  ASSERT_TRUE(ShutDownWhileBackingOut(cmd_vel, 3));

  // Until the shutdown the back-out sent only drives; the first stop after them is the
  // shutdown's.
  ASSERT_TRUE(WaitUntil([&] {
      const auto all = cmd_vel.Messages();
      return !all.empty() && all.back().linear.x == 0.0;
    }, 20s));
  const auto all = cmd_vel.Messages();
  const auto drive = std::find_if(all.begin(), all.end(),
      [](const geometry_msgs::msg::Twist & t) {return t.linear.x > 0.0;});
  const auto stop = std::find_if(drive, all.end(),
      [](const geometry_msgs::msg::Twist & t) {return t.linear.x == 0.0;});
  const auto drives_after = std::count_if(stop, all.end(),
      [](const geometry_msgs::msg::Twist & t) {return t.linear.x != 0.0;});
  EXPECT_EQ(0, drives_after) << "the back-out drove the robot after the shutdown's stop";
}

// A shutdown cuts the back-out out of the station short: the robot stands where the back-out
// stopped, not where a finished one would have left it, so localization is not told that the
// robot stands at the station's pose.
TEST_F(VisitTest, ABackOutCutShortByAShutdownDoesNotRelocateTheRobot)
{
  // A map with a localization state, on which a finished back-out relocates the robot.
  const std::string map = "f.pbstream";
  map_files_test::WriteHeldMap(map);
  cloud_test::WriteStationMap(map, "[-5.0, -2.0, 0.0]",
    {cloud_test::Point(mtm::bs, kStation, {10, 20}, {10, 30})});
  task_center::CurrentMapId.Set(map);
  velkaron_test::LogCapture log;
  velkaron_test::TopicRecorder<geometry_msgs::msg::Twist> cmd_vel(node_, "cmd_vel");
  const size_t loads_before = load_map_->RequestCount();
  ASSERT_TRUE(ShutDownWhileBackingOut(cmd_vel, 10));

  EXPECT_EQ(0u, log.Count("tasks still winding down"));
  ASSERT_GE(EndLines().size(), 1u) << "the visit never ended";
  EXPECT_EQ(loads_before, load_map_->RequestCount())
    << "localization was told the robot stands at the station after a back-out cut short";
  task_center::CurrentMapId.Set(kMap);
}

// Shut down while the robot backs off a station that refused its check-in: the back-out stops,
// and the visit winds down within the shutdown's wait rather than heading for another approach
// that no goal may drive any more.
TEST_F(VisitTest, AShutdownDuringTheBackOffOfARefusedCheckInWindsTheVisitDown)
{
  task_center::g_param_manager.Get()->out_base_station_time = 10;
  velkaron_test::LogCapture log;
  velkaron_test::TopicRecorder<geometry_msgs::msg::Twist> cmd_vel(node_, "cmd_vel");
  MakePlanner(PlannerServer::Outcome::kSucceed);
  AnswerLikeAStation(false);
  EXPECT_EQ(0, Supply(10, task_center::SUPPLY_PURE_CHARGE).code);
  ASSERT_TRUE(WaitVisitAt(StationVisit::BACK_OFF));
  ASSERT_TRUE(cmd_vel.WaitForMessage([](const geometry_msgs::msg::Twist & t) {
      return t.linear.x > 0.0;
    }, 15s));
  wanted_step_ = StationVisit::BACK_OFF;

  ASSERT_EQ(lifecycle_msgs::msg::State::PRIMARY_STATE_FINALIZED, center_->shutdown().id());

  EXPECT_EQ(0u, log.Count("tasks still winding down")) << "the visit never wound down";
}

// A shutdown comes while the alignment node aligns the robot in the station (a step whose cancel
// the visit refuses): it confirms the alignment during the shutdown, or, the robot held, not at
// all. The station may accept the check-in, yet no work starts in a task center that shuts down,
// and the visit winds down cancelled within the shutdown's wait.
struct AlignShutdownCase
{
  const char * name;
  bool confirmed;
};

class AlignShutdownTest : public VisitTest,
  public ::testing::WithParamInterface<AlignShutdownCase> {};

TEST_P(AlignShutdownTest, AShutdownWhileAligningStartsNoWorkAndWindsTheVisitDown)
{
  velkaron_test::LogCapture log;
  ASSERT_TRUE(ChargingVisitAligning(true));

  std::atomic<uint8_t> state{0};
  std::thread shutdown([&] {state = center_->shutdown().id();});
  const bool began = log.WaitForLineContaining("task center shuts down: the robot is held");
  if (GetParam().confirmed) {
    velkaron_protocol::msg::Align done;
    done.move_flag = 1;
    align_result_->publish(done);
  }
  shutdown.join();
  ASSERT_TRUE(began);
  ASSERT_EQ(lifecycle_msgs::msg::State::PRIMARY_STATE_FINALIZED, state.load());

  EXPECT_EQ(0u, log.Count("tasks still winding down"));
  const auto calls = bottom_->Requests();
  EXPECT_FALSE(std::any_of(calls.begin(), calls.end(), [](const BottomOperate::Request & r) {
      return r.operate_type == BottomOperate::Request::OPERATE_CHARGE && r.charge_switch == 1;
    })) << "charging was switched on while the task center shut down";
  EXPECT_EQ(0u, station_->Count("supplyMaterialRequest")) << "the station was asked to supply";
  const auto ends = EndLines();
  ASSERT_EQ(1u, ends.size()) << "the visit never ended";
  EXPECT_EQ(TaskStatus::TASK_CANCEL, ParseEnd(ends.back()).status) << ends.back();
}

INSTANTIATE_TEST_SUITE_P(Answers, AlignShutdownTest, ::testing::Values(
    AlignShutdownCase{"ConfirmedDuringTheShutdown", true},
    AlignShutdownCase{"NeverConfirmed", false}),
  [](const ::testing::TestParamInfo<AlignShutdownCase> & info) {
    return std::string(info.param.name);
  });

// Shut down while the robot charges in the station: the line takes the cancel and the station
// hears its end, yet the robot is held and no way out of the station is driven after the
// shutdown's stop: no back-out drive, and localization is not told that the robot stands where a
// finished back-out would have left it.
TEST_F(VisitTest, AShutdownWhileChargingDrivesNoWayOutAndDoesNotRelocateTheRobot)
{
  const std::string map = "w.pbstream";
  map_files_test::WriteHeldMap(map);
  cloud_test::WriteStationMap(map, "[-5.0, -2.0, 0.0]",
    {cloud_test::Point(mtm::bs, kStation, {10, 20}, {10, 30})});
  task_center::CurrentMapId.Set(map);
  velkaron_test::LogCapture log;
  velkaron_test::TopicRecorder<geometry_msgs::msg::Twist> cmd_vel(node_, "cmd_vel");
  MakePlanner(PlannerServer::Outcome::kSucceed);
  EXPECT_EQ(0, Supply(10, task_center::SUPPLY_PURE_CHARGE).code);
  ASSERT_TRUE(WaitVisitAt(StationVisit::WORK));
  const size_t loads_before = load_map_->RequestCount();

  const std::string end = EndLineAfterShutdown(log);
  ASSERT_FALSE(end.empty());
  EXPECT_EQ(TaskStatus::TASK_CANCEL, ParseEnd(end).status) << end;
  EXPECT_FALSE(Drove(cmd_vel))
    << "the robot was driven out of the station after the shutdown's stop";
  EXPECT_EQ(0u, log.Count("back out stopped, the task center shuts down"))
    << "a back-out was begun after the shutdown's stop";
  EXPECT_EQ(loads_before, load_map_->RequestCount())
    << "localization was told the robot stands out of the station after a shutdown in it";
  task_center::CurrentMapId.Set(kMap);
}

// The operator cancelled the charging visit and the station has gone silent, so the line's last
// exchanges wait on it; then the task center shuts down. The visit still winds down within the
// shutdown's wait, drives nothing after the stop and does not end as a finished visit.
TEST_F(VisitTest, AShutdownAfterACancelTakenWhileTheStationIsSilentWindsTheVisitDown)
{
  velkaron_test::LogCapture log;
  velkaron_test::TopicRecorder<geometry_msgs::msg::Twist> cmd_vel(node_, "cmd_vel");
  MakePlanner(PlannerServer::Outcome::kSucceed);
  EXPECT_EQ(0, Supply(10, task_center::SUPPLY_PURE_CHARGE).code);
  ASSERT_TRUE(WaitVisitAt(StationVisit::WORK));
  station_->SilenceAll();
  CancelCurrentTask();

  const std::string end = EndLineAfterShutdown(log);
  ASSERT_FALSE(end.empty());
  EXPECT_NE(TaskStatus::TASK_OVER, ParseEnd(end).status) << end;
  EXPECT_FALSE(Drove(cmd_vel))
    << "the robot was driven out of the station after the shutdown's stop";
  EXPECT_EQ(0u, log.Count("back out stopped, the task center shuts down"));
}

// The station's lease is lost during the charging work and the station has gone silent; then
// the task center shuts down. The visit winds down within the shutdown's wait, drives nothing
// after the stop, leaves no "docked" behind and ends in error.
TEST_F(VisitTest, AShutdownAfterTheStationIsLostDuringTheWorkWindsTheVisitDownInError)
{
  velkaron_test::LogCapture log;
  velkaron_test::TopicRecorder<geometry_msgs::msg::Twist> cmd_vel(node_, "cmd_vel");
  const auto visit = ChargingVisitAt(StationVisit::WORK);
  ASSERT_TRUE(visit);
  station_->SilenceAll();
  LoseTheStation(*visit);

  const std::string end = EndLineAfterShutdown(log);
  ASSERT_FALSE(end.empty());
  EXPECT_EQ(TaskStatus::TASK_ERROR, ParseEnd(end).status) << end;
  EXPECT_NE(std::string::npos, ParseEnd(end).record.failmsg().find("base station lost")) << end;
  EXPECT_FALSE(robot_->in_station.load());
  EXPECT_FALSE(Drove(cmd_vel))
    << "the robot was driven out of the station after the shutdown's stop";
}

// The station accepted the check-in just before the task center began to shut down: the visit
// is about to start its work when the shutdown marks the process's end. No work starts in a task
// center that shuts down: charging is never switched on, and the visit winds down cancelled
// within the shutdown's wait.
TEST_F(VisitTest, ACheckInAcceptedAsAShutdownBeginsStartsNoWork)
{
  // Only the test and the shutdown step the visit once it checks in: nothing may step it past the
  // start of its work between the test's hold and the shutdown's mark.
  StopScheduler();
  velkaron_test::LogCapture log;
  MakePlanner(PlannerServer::Outcome::kSucceed);
  station_->Silence("checkStation");
  EXPECT_EQ(0, Supply(10, task_center::SUPPLY_PURE_CHARGE).code);
  const auto visit = WaitVisitAt(StationVisit::CHECK_IN, true);
  ASSERT_TRUE(visit);
  // The ticker holds the visit at its check-in, which it may not have sent yet: the test steps it
  // until the check-in has reached the station.
  ASSERT_TRUE(WaitUntil([&] {
      {
        std::lock_guard<task_center::TaskCenterMutex> lock(center_->mutex_);
        if (center_->current_task_) {
          center_->current_task_->DoTask();
        }
      }
      return station_->WaitForCount("checkStation", 1, 200ms);
    }, 60s));
  // The ticker ends here: a cycle of its under way as the check-in is taken would step on.
  stop_ = true;
  ticker_.join();

  std::atomic<uint8_t> state{0};
  std::atomic<bool> held{false};
  std::atomic<bool> go{false};
  // The shutdown holds the robot, then waits until the visit stands at the start of its work
  // before it marks the process's end and cancels every task.
  robot_->after_hold = [&](double factor) {
      if (factor == 0.0 && !held.exchange(true)) {
        WaitUntil([&] {return go.load();}, 10s);
      }
    };
  std::thread shutdown([&] {state = center_->shutdown().id();});
  bool at_start = false;
  if (WaitUntil([&] {return held.load();})) {
    // The scheduler cannot step the visit meanwhile.
    std::lock_guard<task_center::TaskCenterMutex> lock(center_->mutex_);
    station_->PublishRaw(station_->Topic("checkStationRe"),
      R"({"rsp_header":{"err_code":0},"robot_check":1,"check_type":0})");
    at_start = WaitUntil([&] {
        if (center_->current_task_) {
          center_->current_task_->DoTask();
        }
        return visit->CurrentStep() == StationVisit::START_WORK;
      });
  }
  go = true;
  shutdown.join();
  robot_->after_hold = nullptr;
  ASSERT_TRUE(at_start) << "the check-in was never taken";
  ASSERT_EQ(lifecycle_msgs::msg::State::PRIMARY_STATE_FINALIZED, state.load());

  EXPECT_EQ(0u, log.Count("tasks still winding down"));
  const auto calls = bottom_->Requests();
  EXPECT_FALSE(std::any_of(calls.begin(), calls.end(), [](const BottomOperate::Request & r) {
      return r.operate_type == BottomOperate::Request::OPERATE_CHARGE && r.charge_switch == 1;
    })) << "charging was switched on while the task center shut down";
  const auto ends = EndLines();
  ASSERT_EQ(1u, ends.size()) << "the visit never ended";
  EXPECT_EQ(TaskStatus::TASK_CANCEL, ParseEnd(ends.back()).status) << ends.back();
}

TEST_F(VisitTest, VisitParametersSurviveZeroTabletSizeAndWashTimes)
{
  auto params = task_center::g_param_manager.Get();
  params->milligram_per_tablet = 0;
  params->wash_clean_once_time_sec = 0;
  params->wash_pause_once_time_sec = 0;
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

TEST_F(VisitTest, LongSilentDriveDoesNotTripTheStationWatchdogAtCheckIn)
{
  task_center::g_param_manager.Get()->final_deep_self_clean_do_not_out = true;
  MakePlanner(PlannerServer::Outcome::kHold);
  EXPECT_EQ(0, Supply(10, task_center::SUPPLY_PURE_CHARGE).code);
  ASSERT_TRUE(WaitVisitAt(StationVisit::APPROACH));
  ASSERT_TRUE(planner_->WaitForGoals(1));
  // A drive of more than max_mqtt_delay_time without a word from the station.
  clock_->Advance(
    std::chrono::seconds(task_center::g_param_manager.Get()->max_mqtt_delay_time + 20));
  // The station takes a while to answer the check-in: the robot asks again and again.
  station_->Silence("checkStation");
  ASSERT_TRUE(WaitUntil([this] {return !planner_->Handles().empty();}));
  planner_->SucceedAll(Planner::Result());
  // One check-in per heartbeat period while the station says nothing.
  for (size_t sent = 1; sent <= 3; ++sent) {
    ASSERT_TRUE(station_->WaitForCount("checkStation", sent));
    clock_->Advance(std::chrono::seconds(task_center::g_param_manager.Get()->heart_beat_sec));
  }
  AnswerLikeAStation(true);
  auto visit = WaitVisitAt(StationVisit::WORK);
  ASSERT_TRUE(visit);
  EXPECT_TRUE(visit->IsAlive());
}

TEST_F(VisitTest, TheDrivesEndIsAppliedByTheSchedulerNotOnThePlannersThread)
{
  MakePlanner(PlannerServer::Outcome::kHold);
  EXPECT_EQ(0, Supply(10, task_center::SUPPLY_PURE_CHARGE).code);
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

TEST_F(VisitTest, AlignmentNeverConfirmedFailsTheVisitAfterItsTimeOut)
{
  velkaron_test::LogCapture log;
  auto visit = ChargingVisitAligning();
  ASSERT_TRUE(visit);
  // Short of the bound the visit keeps waiting, at a whole scheduler cycle after the clock moved.
  clock_->Advance(task_center::kAlignConfirmTimeout - 1s);
  center_->task_scheduler_.RunCycle();
  EXPECT_TRUE(visit->IsAlive());
  EXPECT_EQ(StationVisit::ALIGN, visit->CurrentStep());
  clock_->Advance(2s);
  EXPECT_EQ(TaskStatus::TASK_ERROR, VisitEnd());
  EXPECT_EQ(10004, visit->errornum_);
  EXPECT_EQ(1u, log.Count("ErrorCode: 100500190, StationTaskTotal alignment not confirmed "
    "within 120 s."));
  // It never checked in; a confirmation arriving now changes nothing.
  EXPECT_EQ(0u, station_->Count("checkStation"));
  // A listener of our own sees it in the same dispatch as the visit's would, under the
  // task-center mutex; a whole scheduler cycle follows.
  std::atomic<int> delivered{0};
  auto * align = task_center::TopicSubManager::GetInstance()->topic_sub_align;
  {
    std::lock_guard<task_center::TaskCenterMutex> lock(center_->mutex_);
    align->addCallBackFunc("test_marker",
      [&delivered](const velkaron_protocol::msg::Align &) {++delivered;});
  }
  velkaron_protocol::msg::Align late;
  late.move_flag = 1;
  align_result_->publish(late);
  EXPECT_TRUE(WaitUntil([&delivered] {return delivered.load() >= 1;}));
  center_->task_scheduler_.RunCycle();
  {
    std::lock_guard<task_center::TaskCenterMutex> lock(center_->mutex_);
    align->rmCallbackFunc("test_marker");
  }
  EXPECT_EQ(TaskStatus::TASK_ERROR, visit->GetTaskStatus());
  EXPECT_EQ(StationVisit::ALIGN, visit->CurrentStep());
  EXPECT_FALSE(robot_->in_station.load());
}

TEST_F(VisitTest, CheckInGoesOutOncePerPeriodAndASilentStationEndsTheWait)
{
  velkaron_test::LogCapture log;
  auto visit = VisitAtAnUnansweredCheckIn();
  ASSERT_TRUE(visit);
  // Many passes of the step, one request: the clock has not moved.
  ASSERT_TRUE(WaitUntil([&log] {return log.Count("StationTaskTotal CheckInBasestation") >= 5;}));
  EXPECT_EQ(1u, station_->Count("checkStation"));
  // Each heartbeat period without an answer sends it once more, until the station has been
  // silent for longer than max_mqtt_delay_time (at the fifth send).
  for (size_t sent = 2; sent <= 5; ++sent) {
    clock_->Advance(10s);
    ASSERT_TRUE(station_->WaitForCount("checkStation", sent)) << sent;
  }
  // The robot backs off with no approach left: the visit fails without driving in again.
  EXPECT_EQ(TaskStatus::TASK_ERROR, VisitEnd());
  EXPECT_EQ(10004, visit->errornum_);
  EXPECT_EQ(1u, log.Count("ErrorCode: 100500029, "));
  EXPECT_EQ(5u, station_->Count("checkStation"));
  EXPECT_EQ(1u, planner_->Goals().size());
}

// What the station still publishes while it leaves the check-in unanswered.
enum class StationChatter {kReports, kStrayReplies};

struct ChatterCase
{
  const char * name;
  StationChatter chatter;
};

void PrintTo(const ChatterCase & c, std::ostream * os) {*os << c.name;}

class CheckInChatterTest : public VisitTest, public ::testing::WithParamInterface<ChatterCase> {};

// The station leaves the check-in unanswered but goes on publishing: its reports, or replies
// that answer nothing the robot asked (dropped as such). Neither answers the check-in: once the
// station has left it unanswered for longer than max_mqtt_delay_time the wait ends, as it does
// for a station that is silent altogether, and the visit fails instead of waiting at the station
// for ever.
TEST_P(CheckInChatterTest, ACheckInLeftUnansweredEndsTheWaitWhateverElseTheStationSays)
{
  velkaron_test::LogCapture log;
  auto visit = VisitAtAnUnansweredCheckIn();
  ASSERT_TRUE(visit);
  const bool reports = GetParam().chatter == StationChatter::kReports;
  const std::string heard_text = reports ? "/stationReport" : "answers no open exchange";
  // Ten heartbeat periods, over three times the bound: each brings one message of the station,
  // taken by the robot, and one more check-in.
  for (size_t period = 1; period <= 10 && visit->CurrentStep() == StationVisit::CHECK_IN;
    ++period)
  {
    const size_t heard = log.Count(heard_text);
    if (reports) {
      station_->PublishReport(Report(0));
    } else {
      station_->PublishRaw(station_->Topic("checkStationRe"),
        R"({"rsp_header":{"err_code":0},"robot_check":1,"check_type":2})");
    }
    ASSERT_TRUE(WaitUntil([&] {return log.Count(heard_text) > heard;})) << period;
    clock_->Advance(10s);
    ASSERT_TRUE(WaitUntil([&] {
        return station_->Count("checkStation") > period ||
        visit->CurrentStep() != StationVisit::CHECK_IN;
      })) << period;
  }
  ASSERT_NE(StationVisit::CHECK_IN, visit->CurrentStep())
    << station_->Count("checkStation") << " check-ins left unanswered, the robot still waits";
  visit.reset();
  EXPECT_EQ(TaskStatus::TASK_ERROR, VisitEnd(30s));
}

INSTANTIATE_TEST_SUITE_P(Chatter, CheckInChatterTest, ::testing::Values(
    ChatterCase{"Reports", StationChatter::kReports},
    ChatterCase{"StrayReplies", StationChatter::kStrayReplies}),
  [](const auto & info) {return std::string(info.param.name);});

// The station answers the check-in once it has left it unanswered for exactly as long as it may
// stay silent (max_mqtt_delay_time), its reports coming meanwhile: the answer checks the robot in.
TEST_F(VisitTest, ACheckInAnsweredAtTheSilenceBoundChecksTheRobotIn)
{
  velkaron_test::LogCapture log;
  auto visit = VisitAtAnUnansweredCheckIn();
  ASSERT_TRUE(visit);
  auto silent_for = [&](int seconds) {
      for (int s = 0; s < seconds; ++s) {
        if (s % 10 == 5) {
          const size_t heard = log.Count("/stationReport");
          station_->PublishReport(Report(0));
          ASSERT_TRUE(WaitUntil([&] {return log.Count("/stationReport") > heard;}));
        }
        const size_t passes = log.Count("StationTaskTotal CheckInBasestation");
        clock_->Advance(1s);
        ASSERT_TRUE(WaitUntil([&] {
            return log.Count("StationTaskTotal CheckInBasestation") > passes;
          })) << s;
        ASSERT_EQ(StationVisit::CHECK_IN, visit->CurrentStep()) << s;
      }
    };
  ASSERT_NO_FATAL_FAILURE(silent_for(30));
  EXPECT_EQ(0u, log.Count("check in unanswered"));
  station_->PublishRaw(station_->Topic("checkStationRe"),
    R"({"rsp_header":{"err_code":0},"robot_check":1,"check_type":0})");
  ASSERT_TRUE(WaitUntil([&] {return visit->CurrentStep() != StationVisit::CHECK_IN;}));
  EXPECT_GE(visit->CurrentStep(), StationVisit::START_WORK);
  EXPECT_EQ(0u, log.Count("check in unanswered"));
}

// The first approach's check-in meets a short link drop over its resend; once the link is back
// the station answers the check-in it had: "not ready", and the robot backs off and comes again.
// The drive back takes as long as the visit rides out an outage, and the link has just dropped
// again as the robot checks in once more: that outage has only begun, the check-in waits for the
// link, and once the station has it and answers "ready" the robot is checked in.
TEST_F(VisitTest, AnOutageAtTheNextApproachsCheckInIsRiddenOutAfterAnEarlierOne)
{
  auto params = task_center::g_param_manager.Get();
  params->heart_beat_sec = 10;
  params->max_mqtt_delay_time = 30;
  params->align_retry_times = 3;
  // The station's answer may come as late as four check-in periods.
  params->conn_timeout_sec = 40;
  station_->Silence("checkStation");
  MakePlanner(PlannerServer::Outcome::kSucceed);
  velkaron_test::LogCapture log;
  EXPECT_EQ(0, Supply(10, task_center::SUPPLY_PURE_CHARGE).code);
  auto visit = WaitVisitAt(StationVisit::CHECK_IN);
  ASSERT_TRUE(visit);
  ASSERT_TRUE(station_->WaitForCount("checkStation", 1));
  // The link drops and comes back.
  auto drop = [&] {
      ASSERT_NO_FATAL_FAILURE(DropTheLink());
    };
  auto back = [&] {
      ASSERT_NO_FATAL_FAILURE(BringTheLinkBack());
    };
  // A drop over the first approach's resend.
  ASSERT_NO_FATAL_FAILURE(drop());
  size_t lost = log.Count("mqtt connection loss");
  clock_->Advance(10s);
  ASSERT_TRUE(WaitUntil([&] {return log.Count("mqtt connection loss") > lost;}));
  ASSERT_NO_FATAL_FAILURE(back());
  // The answer to the first check-in: not ready. The robot comes again; its alignment is
  // confirmed once the drive back has taken max_mqtt_delay_time and the link has dropped again.
  align_answers_ = false;
  const int aligns = align_requests_.load();
  station_->PublishRaw(station_->Topic("checkStationRe"),
    R"({"rsp_header":{"err_code":0},"robot_check":2,"check_type":0})");
  ASSERT_TRUE(WaitUntil([&] {
      return align_requests_.load() > aligns && visit->CurrentStep() == StationVisit::ALIGN;
    }, 20s));
  ASSERT_EQ(2u, planner_->Goals().size());
  clock_->Advance(30s);
  ASSERT_NO_FATAL_FAILURE(drop());
  lost = log.Count("mqtt connection loss");
  velkaron_protocol::msg::Align done;
  done.move_flag = 1;
  align_result_->publish(done);
  ASSERT_TRUE(WaitUntil([&] {
      return log.Count("mqtt connection loss") > lost || !visit->IsAlive();
    }));
  EXPECT_EQ(0u, log.Count("MQTT check in get error"));
  ASSERT_EQ(StationVisit::CHECK_IN, visit->CurrentStep()) << "the check-in failed at once";
  ASSERT_NO_FATAL_FAILURE(back());
  AnswerLikeAStation(true);
  // The next resend reaches the station, which answers "ready"; the clock stands still from the
  // resend on, so the station's answer is not outrun by the next resend.
  const size_t heard = station_->Count("checkStation");
  ASSERT_TRUE(WaitUntil([&] {
      clock_->Advance(1s);
      std::this_thread::sleep_for(20ms);
      return station_->Count("checkStation") > heard ||
      visit->CurrentStep() != StationVisit::CHECK_IN;
    }, 20s));
  EXPECT_TRUE(WaitUntil([&] {return visit->CurrentStep() >= StationVisit::WORK;}));
  EXPECT_EQ(0u, log.Count("MQTT check in get error"));
}

// The station leaves the check-in unanswered for longer than max_mqtt_delay_time: the check-in
// has failed and the robot backs off with no approach left. The task center shuts down as the
// robot backs off: the visit failed before the shutdown came, and it ends failed, the station
// marked failed, as a failed visit that leads out when the shutdown comes does.
TEST_F(VisitTest, AShutdownAsAnUnansweredCheckInBacksOffKeepsTheVisitFailed)
{
  velkaron_test::LogCapture log;
  auto visit = VisitAtAnUnansweredCheckIn();
  ASSERT_TRUE(visit);
  wanted_step_ = StationVisit::BACK_OFF;
  for (size_t sent = 2; sent <= 5; ++sent) {
    clock_->Advance(10s);
    ASSERT_TRUE(station_->WaitForCount("checkStation", sent)) << sent;
  }
  ASSERT_TRUE(WaitUntil([&] {return visit->CurrentStep() == StationVisit::BACK_OFF;}));
  ASSERT_EQ(1u, log.Count("check in unanswered"));
  visit.reset();
  const std::string line = EndLineAfterShutdown(log);
  wanted_step_ = -1;
  ASSERT_FALSE(line.empty());
  EXPECT_EQ(TaskStatus::TASK_ERROR, ParseEnd(line).status) << line;
  EXPECT_TRUE(center_->error_station_task_flag_.load());
  EXPECT_FALSE(robot_->in_station.load());
}

// The station hears every check-in sent while the link is up and leaves each unanswered, while
// its reports keep coming; the link to the broker drops for a moment once the station has left
// the check-ins unanswered for almost max_mqtt_delay_time, each time over a resend. Every stretch
// of the station's silence is short of the bound, but four of them together are four times it:
// the wait must end, as it does for a station that leaves the check-in unanswered with the link
// up throughout, and not go on for as long as the link keeps dropping.
TEST_F(VisitTest, ACheckInLeftUnansweredAcrossShortLinkDropsEndsTheWait)
{
  velkaron_test::LogCapture log;
  auto visit = VisitAtAnUnansweredCheckIn();
  ASSERT_TRUE(visit);
  auto checking_in = [&] {return visit->CurrentStep() == StationVisit::CHECK_IN;};
  // One simulated second, the visit stepped after it; a report every ten keeps the station's
  // watchdog content.
  int second = 0;
  auto one_second = [&] {
      if (++second % 10 == 5 && mqtt_->IsConnected()) {
        const size_t heard = log.Count("/stationReport");
        station_->PublishReport(Report(0));
        EXPECT_TRUE(WaitUntil([&] {return log.Count("/stationReport") > heard;})) << second;
      }
      EXPECT_TRUE(CheckInSecond(log, *visit)) << second;
    };
  for (int drop = 1; drop <= 4 && checking_in(); ++drop) {
    // The station hears the check-ins of 29 s and answers none.
    for (int s = 0; s < 29 && checking_in(); ++s) {
      one_second();
    }
    if (!checking_in()) {
      break;
    }
    // The link drops over the next resend and comes back at once.
    ASSERT_NO_FATAL_FAILURE(DropTheLink());
    const size_t lost = log.Count("mqtt connection loss");
    for (int s = 0; s < 10 && checking_in() && log.Count("mqtt connection loss") == lost; ++s) {
      one_second();
    }
    ASSERT_NO_FATAL_FAILURE(BringTheLinkBack());
    // The next resend reaches the station.
    const size_t sent = station_->Count("checkStation");
    for (int s = 0; s < 10 && checking_in() && station_->Count("checkStation") == sent; ++s) {
      one_second();
      station_->WaitForCount("checkStation", sent + 1, 200ms);
    }
  }
  ASSERT_FALSE(checking_in())
    << station_->Count("checkStation") << " check-ins left unanswered over " << second
    << " s, the robot still waits at the station";
  visit.reset();
  EXPECT_EQ(TaskStatus::TASK_ERROR, VisitEnd(60s));
}

// The link to the broker is away most of the time: each outage is shorter than the visit rides
// out, and each time the link comes back a check-in resend reaches the station at once, which
// leaves it unanswered; the link drops again right after. The station hears a check-in every
// thirty seconds and leaves them all unanswered for several times max_mqtt_delay_time: the wait
// ends, as it does for a station silent with the link up, however briefly the link was up.
TEST_F(VisitTest, ACheckInHeardAfterEveryShortOutageAndLeftUnansweredEndsTheWait)
{
  velkaron_test::LogCapture log;
  auto visit = VisitAtAnUnansweredCheckIn();
  ASSERT_TRUE(visit);
  auto checking_in = [&] {return visit->CurrentStep() == StationVisit::CHECK_IN;};
  int second = 0;
  auto one_second = [&] {
      ++second;
      EXPECT_TRUE(CheckInSecond(log, *visit)) << second;
    };
  for (int cycle = 1; cycle <= 8 && checking_in(); ++cycle) {
    // The link drops right after the station heard a check-in.
    ASSERT_NO_FATAL_FAILURE(DropTheLink());
    // Twenty-nine seconds away: the resends meanwhile are kept back.
    for (int s = 0; s < 29 && checking_in(); ++s) {
      one_second();
    }
    if (!checking_in()) {
      break;
    }
    ASSERT_NO_FATAL_FAILURE(BringTheLinkBack());
    // The station reports as it does whenever the link is up.
    const size_t heard = log.Count("/stationReport");
    station_->PublishReport(Report(0));
    ASSERT_TRUE(WaitUntil([&] {return log.Count("/stationReport") > heard;}));
    // The resend due reaches the station.
    const size_t sent = station_->Count("checkStation");
    for (int s = 0; s < 10 && checking_in() && station_->Count("checkStation") == sent; ++s) {
      one_second();
      station_->WaitForCount("checkStation", sent + 1, 200ms);
    }
  }
  ASSERT_FALSE(checking_in())
    << station_->Count("checkStation") << " check-ins heard and left unanswered over " << second
    << " s, the robot still waits at the station";
  EXPECT_EQ(1u, log.Count("check in unanswered"));
  visit.reset();
  EXPECT_EQ(TaskStatus::TASK_ERROR, VisitEnd(60s));
}

// The link to the broker drops as the robot is aligned into the station, and from then on it is
// away at every check-in send: it comes back between two sends (the station's reports are heard
// then, as always with the link up) and drops again before the next. No check-in ever leaves the
// robot; each drop is shorter than the visit rides out, but the link never carries the request
// for several times max_mqtt_delay_time: the wait ends, the robot is not left at the station.
TEST_F(VisitTest, ACheckInALinkThatKeepsDroppingNeverCarriesEndsTheWait)
{
  velkaron_test::LogCapture log;
  auto params = task_center::g_param_manager.Get();
  params->heart_beat_sec = 10;
  params->max_mqtt_delay_time = 30;
  station_->Silence("checkStation");
  MakePlanner(PlannerServer::Outcome::kSucceed);
  align_answers_ = false;
  EXPECT_EQ(0, Supply(10, task_center::SUPPLY_PURE_CHARGE).code);
  ASSERT_TRUE(WaitUntil([&] {return align_requests_.load() >= 1;}, 20s));
  auto visit = Visit();
  ASSERT_TRUE(visit);
  auto checking_in = [&] {return visit->CurrentStep() == StationVisit::CHECK_IN;};
  ASSERT_NO_FATAL_FAILURE(DropTheLink());
  size_t lost = log.Count("mqtt connection loss");
  velkaron_protocol::msg::Align done;
  done.move_flag = 1;
  align_result_->publish(done);
  ASSERT_TRUE(WaitUntil([&] {return checking_in() && log.Count("mqtt connection loss") > lost;}));
  int second = 0;
  auto one_second = [&] {
      ++second;
      EXPECT_TRUE(CheckInSecond(log, *visit)) << second;
    };
  for (int cycle = 1; cycle <= 8 && checking_in(); ++cycle) {
    // Twenty-nine seconds away: the resends meanwhile are kept back.
    for (int s = 0; s < 29 && checking_in(); ++s) {
      one_second();
    }
    if (!checking_in()) {
      break;
    }
    // Back for a moment, the clock standing still: no resend is due while the link is up.
    ASSERT_NO_FATAL_FAILURE(BringTheLinkBack());
    const size_t heard = log.Count("/stationReport");
    station_->PublishReport(Report(0));
    ASSERT_TRUE(WaitUntil([&] {return log.Count("/stationReport") > heard;}));
    ASSERT_NO_FATAL_FAILURE(DropTheLink());
  }
  EXPECT_EQ(0u, station_->Count("checkStation"));
  ASSERT_FALSE(checking_in())
    << "no check-in left the robot over " << second
    << " s of a link down at every send, the robot still waits at the station";
  visit.reset();
  EXPECT_EQ(TaskStatus::TASK_ERROR, VisitEnd(60s));
}

// The station has the first check-in, and the link to the broker drops just before its resend;
// it stays away for less than the visit rides out an outage (max_mqtt_delay_time), but longer
// than is left of the station's silence bound. The check-in waits for the link as every exchange
// of the visit does; once the link is back the resend reaches the station, which answers "ready",
// and the robot is checked in.
TEST_F(VisitTest, AnOutageShorterThanTheVisitRidesOutDuringTheCheckInsCountIsRiddenOut)
{
  velkaron_test::LogCapture log;
  auto visit = VisitAtAnUnansweredCheckIn();
  ASSERT_TRUE(visit);
  auto checking_in = [&] {return visit->CurrentStep() == StationVisit::CHECK_IN;};
  auto one_second = [&] {
      EXPECT_TRUE(CheckInSecond(log, *visit));
    };
  // Nine seconds of the station's silence with the link up.
  for (int s = 0; s < 9; ++s) {
    one_second();
  }
  ASSERT_TRUE(checking_in());
  ASSERT_NO_FATAL_FAILURE(DropTheLink());
  // Twenty-five seconds of outage, the resends kept back meanwhile: less than the visit rides out.
  for (int s = 0; s < 25 && checking_in(); ++s) {
    one_second();
  }
  EXPECT_TRUE(checking_in()) << "the check-in gave up after an outage of 25 s, shorter than the "
    "30 s every other exchange of the visit rides out";
  EXPECT_EQ(0u, log.Count("check in unanswered"));
  ASSERT_NO_FATAL_FAILURE(BringTheLinkBack());
  AnswerLikeAStation(true);
  ASSERT_TRUE(WaitUntil([&] {
      clock_->Advance(1s);
      std::this_thread::sleep_for(20ms);
      return !checking_in();
    }, 20s));
  EXPECT_GE(visit->CurrentStep(), StationVisit::START_WORK);
  // Checked in on a line still alive: the outage did not count as the station's silence.
  EXPECT_EQ(0u, log.Count("MQTT connect time out"));
  EXPECT_EQ(0u, log.Count("do in-station task error"));
  visit.reset();
}

// The link to the broker drops for a few seconds at a time while the robot waits for the answer
// to its check-in; each outage is shorter than the visit rides out (max_mqtt_delay_time), the
// station's silence with the link up stays short of its bound, and every check-in resend due
// while the link is away is kept back. Once the link is back for good, the station answers the
// next resend "ready": the robot is checked in.
struct ShortDropsCase
{
  const char * name;
  // The outages, in simulated seconds since the station had the first check-in: [from, to).
  std::vector<std::pair<int, int>> drops;
};

void PrintTo(const ShortDropsCase & c, std::ostream * os) {*os << c.name;}

class CheckInShortDropsTest : public VisitTest,
  public ::testing::WithParamInterface<ShortDropsCase> {};

TEST_P(CheckInShortDropsTest, EachOutageIsRiddenOutAndTheAnswerChecksTheRobotIn)
{
  velkaron_test::LogCapture log;
  auto visit = VisitAtAnUnansweredCheckIn();
  ASSERT_TRUE(visit);
  auto checking_in = [&] {return visit->CurrentStep() == StationVisit::CHECK_IN;};
  auto report = [&] {
      const size_t heard = log.Count("/stationReport");
      station_->PublishReport(Report(0));
      ASSERT_TRUE(WaitUntil([&] {return log.Count("/stationReport") > heard;}));
    };
  int second = 0;
  // One simulated second, the visit stepped after it; the station reports every ten while the
  // link is up, which keeps the station's watchdog content.
  auto one_second = [&] {
      if (++second % 10 == 5 && mqtt_->IsConnected()) {
        report();
      }
      ASSERT_TRUE(CheckInSecond(log, *visit)) << second;
    };
  for (const auto & drop : GetParam().drops) {
    while (second < drop.first && checking_in()) {
      ASSERT_NO_FATAL_FAILURE(one_second());
    }
    ASSERT_NO_FATAL_FAILURE(DropTheLink());
    while (second < drop.second && checking_in()) {
      ASSERT_NO_FATAL_FAILURE(one_second());
    }
    ASSERT_NO_FATAL_FAILURE(BringTheLinkBack());
    ASSERT_TRUE(checking_in()) << "the check-in gave up " << second << " s after the station "
      "had the first, in an outage that began " << (second - drop.first) << " s before";
    ASSERT_NO_FATAL_FAILURE(report());
  }
  EXPECT_EQ(0u, log.Count("MQTT check in get error"));
  EXPECT_EQ(0u, log.Count("check in unanswered"));
  // The next resend reaches the station, which answers it "ready".
  AnswerLikeAStation(true);
  const size_t sent = station_->Count("checkStation");
  for (int s = 0; s < 10 && checking_in() && station_->Count("checkStation") == sent; ++s) {
    ASSERT_NO_FATAL_FAILURE(one_second());
    station_->WaitForCount("checkStation", sent + 1, 200ms);
  }
  ASSERT_TRUE(WaitUntil([&] {return !checking_in();}));
  EXPECT_GE(visit->CurrentStep(), StationVisit::START_WORK) << "backed off at " << second << " s";
  EXPECT_TRUE(WaitUntil([this] {return robot_->in_station.load();}));
  visit.reset();
}

INSTANTIATE_TEST_SUITE_P(Outages, CheckInShortDropsTest, ::testing::Values(
    // 4 s over the first resend, then 24 s over the next three.
    ShortDropsCase{"TwoDrops", {{8, 12}, {17, 41}}},
    // 4 s over each of the first two resends, then 14 s over the fourth.
    ShortDropsCase{"ThreeDrops", {{8, 12}, {18, 22}, {28, 42}}}),
  [](const auto & info) {return std::string(info.param.name);});

// The link to the broker drops for four seconds over each of the check-in's first three resends
// and comes back each time; the station, silent so far, answers while the link is up. The link
// drops again just before the visit next steps, which takes the answer as the fourth resend falls
// due and is kept back. The station's answer is the check-in's: "ready" checks the robot in,
// "not ready" costs one try, and neither fails the visit.
struct TakenAnswerCase
{
  const char * name;
  bool ready;
};

void PrintTo(const TakenAnswerCase & c, std::ostream * os) {*os << c.name;}

class AnswerAsAResendIsKeptBackTest : public VisitTest,
  public ::testing::WithParamInterface<TakenAnswerCase> {};

TEST_P(AnswerAsAResendIsKeptBackTest, TheAnswerTakenStands)
{
  // Only the test steps the visit at its check-in, once a simulated second.
  StopScheduler();
  // The station's answer may come as late as four check-in periods.
  task_center::g_param_manager.Get()->conn_timeout_sec = 40;
  velkaron_test::LogCapture log;
  auto visit = VisitAtAnUnansweredCheckIn();
  ASSERT_TRUE(visit);
  wanted_step_ = StationVisit::CHECK_IN;
  const uint64_t round = ticker_rounds_.load();
  ASSERT_TRUE(WaitUntil([&] {return ticker_rounds_.load() > round + 1;}));
  ASSERT_EQ(StationVisit::CHECK_IN, visit->CurrentStep());
  int second = 0;
  auto one_second = [&] {
      ++second;
      clock_->Advance(1s);
      center_->task_scheduler_.RunCycle();
    };
  auto drop = [&] {
      ASSERT_NO_FATAL_FAILURE(DropTheLink());
    };
  auto reconnect = [&] {
      ASSERT_NO_FATAL_FAILURE(BringTheLinkBack());
    };
  auto back = [&] {
      ASSERT_NO_FATAL_FAILURE(reconnect());
      // The station reports as it does whenever the link is up.
      const size_t heard = log.Count("/stationReport");
      station_->PublishReport(Report(0));
      ASSERT_TRUE(WaitUntil([&] {return log.Count("/stationReport") > heard;}));
    };
  for (int resend = 10; resend <= 30; resend += 10) {
    while (second < resend - 2) {
      one_second();
    }
    ASSERT_NO_FATAL_FAILURE(drop());
    while (second < resend + 2) {
      one_second();
    }
    ASSERT_NO_FATAL_FAILURE(back());
    ASSERT_EQ(StationVisit::CHECK_IN, visit->CurrentStep()) << second;
  }
  while (second < 39) {
    one_second();
  }
  ASSERT_EQ(StationVisit::CHECK_IN, visit->CurrentStep());
  EXPECT_EQ(0u, log.Count("check in unanswered"));
  const bool ready = GetParam().ready;
  station_->PublishRaw(station_->Topic("checkStationRe"), std::string(
      R"({"rsp_header":{"err_code":0},"robot_check":)") + (ready ? "1" : "2") +
    R"(,"check_type":0})");
  ASSERT_TRUE(log.WaitForLineContaining(ready ? "POSE READY" : "POSE NOT READY", 10s));
  ASSERT_NO_FATAL_FAILURE(drop());
  one_second();
  if (ready) {
    EXPECT_GE(visit->CurrentStep(), StationVisit::START_WORK) << "the station's \"ready\" was "
      "taken, yet the robot backs off";
    EXPECT_TRUE(robot_->in_station.load());
  } else {
    EXPECT_EQ(StationVisit::BACK_OFF, visit->CurrentStep());
    EXPECT_EQ(0, visit->errornum_) << "one \"not ready\" spent every try: " << visit->errormsg_;
  }
  ASSERT_NO_FATAL_FAILURE(reconnect());
  wanted_step_ = -1;
  visit.reset();
}

INSTANTIATE_TEST_SUITE_P(Answers, AnswerAsAResendIsKeptBackTest, ::testing::Values(
    TakenAnswerCase{"Ready", true},
    TakenAnswerCase{"NotReady", false}),
  [](const auto & info) {return std::string(info.param.name);});

// The link to the broker is down whenever the check-in falls due, from the first one on, and
// comes back for a few seconds in between, when the station reports as it does whenever the link
// is up. No check-in ever reaches the station: the robot does not wait at the station's door for
// ever, but gives up the check-in within a few times the station's silence bound.
TEST_F(VisitTest, ACheckInThatNeverLeavesTheRobotOverAFlappingLinkIsGivenUp)
{
  velkaron_test::LogCapture log;
  // Only the test steps the visit at its check-in, once a simulated second. The robot aligns once
  // the link has dropped.
  auto visit = AligningVisitSteppedByTheTest();
  ASSERT_TRUE(visit);
  int second = 0;
  auto one_second = [&] {
      ++second;
      SchedulerSecond();
    };
  auto drop = [&] {
      ASSERT_NO_FATAL_FAILURE(DropTheLink());
    };
  auto back = [&] {
      ASSERT_NO_FATAL_FAILURE(BringTheLinkBack());
      const size_t heard = log.Count("/stationReport");
      station_->PublishReport(Report(0));
      ASSERT_TRUE(WaitUntil([&] {return log.Count("/stationReport") > heard;}));
    };
  ASSERT_NO_FATAL_FAILURE(drop());
  ASSERT_TRUE(ConfirmAlignment(*visit));
  // The first check-in falls due now; each later one ten seconds after the one before.
  center_->task_scheduler_.RunCycle();
  ASSERT_EQ(StationVisit::CHECK_IN, visit->CurrentStep());
  for (int due = 10; due <= 150 && visit->CurrentStep() == StationVisit::CHECK_IN; due += 10) {
    while (second < due - 8) {
      one_second();
    }
    ASSERT_NO_FATAL_FAILURE(back());
    while (second < due - 2 && visit->CurrentStep() == StationVisit::CHECK_IN) {
      one_second();
    }
    ASSERT_NO_FATAL_FAILURE(drop());
    while (second < due + 1 && visit->CurrentStep() == StationVisit::CHECK_IN) {
      one_second();
    }
  }
  const int step = visit->CurrentStep();
  EXPECT_EQ(0u, station_->Count("checkStation"));
  EXPECT_NE(StationVisit::CHECK_IN, step) << "still checking in after " << second << " s";
  ASSERT_NO_FATAL_FAILURE(BringTheLinkBack());
  wanted_step_ = -1;
  visit.reset();
}

// The link to the broker drops as the robot is aligned into the station: the first check-in and
// the resends due while the link is away are kept back. The link is back before the visit stops
// riding the outage out, the next resend reaches the station, and the station, silent otherwise,
// answers it "ready" twenty-seven seconds later, within max_mqtt_delay_time: the station had no
// check-in to answer before that one, and the robot is checked in on a line still alive.
TEST_F(VisitTest, ACheckInFirstHeardAfterAnOutageIsGivenTheWholeSilenceBound)
{
  velkaron_test::LogCapture log;
  // Only the test steps the visit at its check-in, once a simulated second.
  auto visit = AligningVisitSteppedByTheTest();
  ASSERT_TRUE(visit);
  auto checking_in = [&] {return visit->CurrentStep() == StationVisit::CHECK_IN;};
  int second = 0;
  auto one_second = [&] {
      ++second;
      SchedulerSecond();
    };
  ASSERT_NO_FATAL_FAILURE(DropTheLink());
  ASSERT_TRUE(ConfirmAlignment(*visit));
  // The first check-in falls due now, the resends ten seconds apart; twenty-five seconds away.
  center_->task_scheduler_.RunCycle();
  while (second < 25 && checking_in()) {
    one_second();
  }
  ASSERT_TRUE(checking_in());
  ASSERT_NO_FATAL_FAILURE(BringTheLinkBack());
  while (second < 40 && checking_in() && station_->Count("checkStation") == 0) {
    one_second();
    station_->WaitForCount("checkStation", 1, 200ms);
  }
  ASSERT_EQ(1u, station_->Count("checkStation"));
  const int waited = SecondsCheckingIn(*visit, 27);
  ASSERT_TRUE(checking_in()) << "the check-in gave up " << waited
    << " s after the station had the first";
  ASSERT_NO_FATAL_FAILURE(AnswerReadyAndExpectCheckedIn(log, *visit));
  EXPECT_EQ(0u, log.Count("MQTT check in get error"));
  wanted_step_ = -1;
  visit.reset();
}

// The first approach's check-in waits 55 s, its station silent: the link drops between its
// resends, so the silence counted stays short of its bound; the station then answers "not ready".
// The robot comes again, and the station leaves the next check-in unanswered for 29 s before it
// answers "ready": the next approach has its whole wait, its count and its limit since the first
// check-in the station had taken afresh, and the robot is checked in.
TEST_F(VisitTest, TheNextApproachWaitsAsLongAsTheFirstAfterALongCheckIn)
{
  velkaron_test::LogCapture log;
  auto visit = VisitAtAnUnansweredCheckIn();
  ASSERT_TRUE(visit);
  auto checking_in = [&] {return visit->CurrentStep() == StationVisit::CHECK_IN;};
  auto report = [&] {
      const size_t heard = log.Count("/stationReport");
      station_->PublishReport(Report(0));
      ASSERT_TRUE(WaitUntil([&] {return log.Count("/stationReport") > heard;}));
    };
  int second = 0;
  auto one_second = [&] {
      ++second;
      ASSERT_TRUE(CheckInSecond(log, *visit)) << second;
    };
  // Away from a second after each resend to one before the next.
  for (int resend = 10; resend <= 40; resend += 10) {
    while (second < resend + 1) {
      ASSERT_NO_FATAL_FAILURE(one_second());
    }
    ASSERT_NO_FATAL_FAILURE(DropTheLink());
    while (second < resend + 9) {
      ASSERT_NO_FATAL_FAILURE(one_second());
    }
    ASSERT_NO_FATAL_FAILURE(BringTheLinkBack());
    ASSERT_NO_FATAL_FAILURE(report());
    ASSERT_TRUE(checking_in()) << second;
  }
  while (second < 55) {
    ASSERT_NO_FATAL_FAILURE(one_second());
  }
  ASSERT_TRUE(checking_in());
  ASSERT_EQ(0u, log.Count("check in unanswered"));
  // "Not ready": the robot backs off and comes again.
  const size_t sent = station_->Count("checkStation");
  station_->PublishRaw(station_->Topic("checkStationRe"),
    R"({"rsp_header":{"err_code":0},"robot_check":2,"check_type":0})");
  ASSERT_TRUE(WaitUntil([&] {return planner_->Goals().size() >= 2;}, 20s));
  ASSERT_TRUE(WaitUntil([&] {
      return checking_in() && station_->Count("checkStation") > sent;
    }, 20s));
  for (int s = 0; s < 29 && checking_in(); ++s) {
    if (s % 10 == 5) {
      ASSERT_NO_FATAL_FAILURE(report());
    }
    ASSERT_NO_FATAL_FAILURE(one_second());
  }
  ASSERT_TRUE(checking_in()) << "the next approach's check-in gave up within 29 s";
  station_->PublishRaw(station_->Topic("checkStationRe"),
    R"({"rsp_header":{"err_code":0},"robot_check":1,"check_type":0})");
  ASSERT_TRUE(WaitUntil([&] {return !checking_in();}));
  EXPECT_GE(visit->CurrentStep(), StationVisit::START_WORK);
  EXPECT_EQ(0u, log.Count("check in unanswered"));
  visit.reset();
}

// The station has the check-in and leaves it unanswered, and the link to the broker drops; the
// task center shuts down while the check-in waits for the link, its tries not spent. The visit
// winds down within the shutdown's wait, cancelled, the robot not in the station.
TEST_F(VisitTest, AShutdownWhileTheCheckInWaitsForTheLinkWindsTheVisitDownCancelled)
{
  velkaron_test::LogCapture log;
  auto visit = VisitAtAnUnansweredCheckIn();
  ASSERT_TRUE(visit);
  ASSERT_NO_FATAL_FAILURE(DropTheLink());
  // A resend is kept back.
  const size_t lost = log.Count("mqtt connection loss");
  clock_->Advance(10s);
  ASSERT_TRUE(WaitUntil([&] {return log.Count("mqtt connection loss") > lost;}));
  ASSERT_EQ(StationVisit::CHECK_IN, visit->CurrentStep());
  wanted_step_ = StationVisit::CHECK_IN;
  visit.reset();
  const std::string line = EndLineAfterShutdown(log);
  wanted_step_ = -1;
  ASSERT_TRUE(broker_.Start());
  ASSERT_FALSE(line.empty());
  EXPECT_EQ(TaskStatus::TASK_CANCEL, ParseEnd(line).status) << line;
  EXPECT_FALSE(robot_->in_station.load());
}

// Check-ins go out every five seconds. The station leaves those of twenty-six seconds unanswered
// with the link up, then the link drops for eight seconds, over one resend: the station's silence
// with the link up stays below its bound (max_mqtt_delay_time), and the outage is far shorter than
// the visit rides out. Once the link is back the resend reaches the station, which answers
// "ready", and the robot is checked in on a line still alive.
TEST_F(VisitTest, AShortOutageAfterAQuietSpellAtTheCheckInIsNotTakenForTheStationsSilence)
{
  velkaron_test::LogCapture log;
  auto visit = VisitAtAnUnansweredCheckIn();
  ASSERT_TRUE(visit);
  task_center::g_param_manager.Get()->heart_beat_sec = 5;
  auto checking_in = [&] {return visit->CurrentStep() == StationVisit::CHECK_IN;};
  auto one_second = [&] {
      EXPECT_TRUE(CheckInSecond(log, *visit));
    };
  for (int s = 0; s < 26; ++s) {
    one_second();
  }
  ASSERT_TRUE(checking_in());
  ASSERT_NO_FATAL_FAILURE(DropTheLink());
  for (int s = 0; s < 8 && checking_in(); ++s) {
    one_second();
  }
  EXPECT_TRUE(checking_in());
  ASSERT_NO_FATAL_FAILURE(BringTheLinkBack());
  AnswerLikeAStation(true);
  ASSERT_TRUE(WaitUntil([&] {
      clock_->Advance(1s);
      std::this_thread::sleep_for(20ms);
      return !checking_in();
    }, 20s));
  EXPECT_GE(visit->CurrentStep(), StationVisit::START_WORK);
  EXPECT_EQ(0u, log.Count("MQTT connect time out"));
  EXPECT_EQ(0u, log.Count("check in unanswered"));
  visit.reset();
}

// The station leaves the check-in unanswered until the robot backs off with no approach left; the
// back-out is over and the visit is about to find it has no try left when the task center shuts
// down. The visit had failed before the shutdown came: it ends failed, the station marked failed.
TEST_F(VisitTest, AShutdownAfterTheLastBackOffBeforeTheNextApproachKeepsTheVisitFailed)
{
  velkaron_test::LogCapture log;
  auto visit = VisitAtAnUnansweredCheckIn();
  ASSERT_TRUE(visit);
  wanted_step_ = StationVisit::APPROACH;
  for (size_t sent = 2; sent <= 5; ++sent) {
    clock_->Advance(10s);
    ASSERT_TRUE(station_->WaitForCount("checkStation", sent)) << sent;
  }
  ASSERT_TRUE(WaitUntil([&] {return visit->CurrentStep() == StationVisit::APPROACH;}, 20s));
  ASSERT_EQ(1u, log.Count("check in unanswered"));
  ASSERT_EQ(1u, planner_->Goals().size());
  visit.reset();
  const std::string line = EndLineAfterShutdown(log);
  wanted_step_ = -1;
  ASSERT_FALSE(line.empty());
  EXPECT_EQ(TaskStatus::TASK_ERROR, ParseEnd(line).status) << line;
  EXPECT_TRUE(center_->error_station_task_flag_.load());
  EXPECT_EQ(1u, planner_->Goals().size());
}

TEST_F(VisitTest, RecoveryWithoutAFailedVisitIsRefused)
{
  const auto response = Call(200, 30003);
  EXPECT_EQ(10009, response.code);
  EXPECT_EQ("error station info unvalid", response.message);
}

TEST_F(VisitTest, SupplyWithoutAStationOnTheMapIsRefusedAndRecorded)
{
  cloud_test::WriteStationMap(kMap, "[-5.0, -2.0, 0.0]", {});
  const auto response = Supply(10, task_center::SUPPLY_ALL);
  EXPECT_EQ(10009, response.code);
  EXPECT_EQ("find base station failed.", response.message);
  EXPECT_EQ(0u, QueueSize());
  EXPECT_TRUE(center_->error_station_task_flag_.load());
}

// A re-issue of the failed visit (200/30003) that finds no station leaves that visit recorded as
// failed: the station-task error is the one already raised, so it is neither reported nor
// announced (10045) again on every try of the robot monitor, and it is never seen cleared
// between the record and the raise.
TEST_F(VisitTest, RecoveryWithoutAStationDoesNotRaiseTheStationErrorAgain)
{
  cloud_test::WriteStationMap(kMap, "[-5.0, -2.0, 0.0]", {});
  velkaron_test::LogCapture log;
  ASSERT_EQ(10009, Supply(10, task_center::SUPPLY_ALL).code);
  ASSERT_TRUE(center_->error_station_task_flag_.load());
  for (int attempt = 0; attempt < 3; ++attempt) {
    EXPECT_EQ("find base station failed.", Call(200, 30003).message) << attempt;
  }
  EXPECT_TRUE(center_->error_station_task_flag_.load());
  EXPECT_EQ(1u, log.Count("station task happen error, try return tmp point"));
}

// The operator's return while the robot docks is refused (station busy): the failed visit the
// robot monitor recorded earlier stays as it was for its recovery (200/30003), not replaced by
// the refused request's own.
TEST_F(VisitTest, AReturnRefusedWhileDockingKeepsTheRecordedFailedVisit)
{
  cloud_test::WriteStationMap(kMap, "[-5.0, -2.0, 0.0]", {});
  task_center::SubTaskStationDesc failed;
  failed.set_tag(task_center::SUPPLY_PURE_CHARGE);
  failed.set_clean_time_sec(77);
  center_->SetStationInfo(failed, true);
  center_->SetErrorStationTaskFlag();
  {
    std::lock_guard<task_center::TaskCenterMutex> lock(center_->mutex_);
    ASSERT_TRUE(center_->SetTaskCenterStatus(task_center::TASK_CENTER_DOCKING));
  }
  const auto response = Supply(2, task_center::SUPPLY_ALL);
  EXPECT_NE(0, response.code);
  EXPECT_EQ("it's has triggered TemporaryDockingTask!", response.message);
  EXPECT_EQ(0u, QueueSize());
  std::lock_guard<task_center::TaskCenterMutex> lock(center_->mutex_);
  EXPECT_TRUE(center_->error_station_task_flag_.load());
  EXPECT_TRUE(center_->station_info_need_return_wait_point) << "the refused request's record";
  EXPECT_EQ(task_center::SUPPLY_PURE_CHARGE, center_->station_info_.tag());
  EXPECT_EQ(77, center_->station_info_.clean_time_sec());
}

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
    auto params = task_center::g_param_manager.Get();
    params->bs_map = kUpperMap;
    params->get_lift_status_freq = 0;
    params->open_door_freq = 0;
    params->take_lift_wait_switch_map_time = 0;
    params->get_lift_dev_info_interval = 0;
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

// A map whose id holds the state file's suffix: the relocation after leaving the station loads
// the description beside the map's own state file, as the map-set request does, not a file of a
// folder named after the id with its suffix replaced.
TEST_F(VisitTest, RelocationAfterLeavingLoadsTheDescriptionOfAMapWhoseIdHoldsTheStateSuffix)
{
  const std::string map = "f.pbstream";
  map_files_test::WriteHeldMap(map);
  cloud_test::WriteStationMap(map, "[-5.0, -2.0, 0.0]",
    {cloud_test::Point(mtm::bs, kStation, {10, 20}, {10, 30})});
  task_center::CurrentMapId.Set(map);
  {
    std::lock_guard<std::mutex> lock(robot_->levels_mutex);
    robot_->levels.battery = 100;
  }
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

// The second generation, on a station leased from the base-station manager on 127.0.0.1.
class SecondGenerationTest : public VisitTest
{
protected:
  void SetUp() override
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
    task_center::g_param_manager.Get()->use_base_station_schedule = true;
    // The manager grants "station-1", of the integrated type.
    integrated_ = std::make_unique<velkaron_test::ScriptedStation>(broker_, "station-1");
    ASSERT_TRUE(ConnectedSoon([this] {return integrated_->WaitReady(1ms);}));
    std::swap(station_, integrated_);
    TalkTo(*station_);
    AnswerLikeAStation(true);
  }

  void TearDown() override
  {
    VisitTest::TearDown();
    velkaron_base_station_manager::BaseStationManagerClient::SetInstance(nullptr);
    server_.reset();
  }

  // Lets a visit held by the test go on and end, through the task center's shutdown when
  // `shutdown`, else on its own; then looks that the station's loss is its end, in the record and
  // the station error flag, and that the robot is not left in the station.
  void ExpectEndedByTheLoss(velkaron_test::LogCapture & log, bool shutdown)
  {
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

  cloud_test::ScriptedStationManager manager_;
  std::unique_ptr<velkaron_test::LoopbackServer> server_;
  std::unique_ptr<velkaron_test::ScriptedStation> integrated_;
};

TEST_F(SecondGenerationTest, PureChargingVisitDrivesInAndThePlannerDrivesItOut)
{
  MakePlanner(PlannerServer::Outcome::kSucceed);
  EXPECT_EQ(0, Supply(10, task_center::SUPPLY_PURE_CHARGE).code);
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
  MakePlanner(PlannerServer::Outcome::kSucceed);
  AnswerLikeAStation(false);
  task_center::g_param_manager.Get()->align_retry_times = 2;
  // Each approach's answer comes at least a second after the one before, as driving out and in
  // takes: the same reply sooner is a copy of the one before.
  clock_while_checking_in_ = true;
  EXPECT_EQ(0, Supply(10, task_center::SUPPLY_PURE_CHARGE).code);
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
  MakePlanner(PlannerServer::Outcome::kHold);
  // Short leases: renewed on every keep-alive tick.
  manager_.valid_for_sec = 60;
  EXPECT_EQ(0, Supply(10, task_center::SUPPLY_PURE_CHARGE).code);
  ASSERT_TRUE(WaitVisitAt(StationVisit::APPROACH));
  ASSERT_TRUE(planner_->WaitForGoals(1));
  // The manager takes the station back at the next renewal.
  manager_.keep_alive = false;
  EXPECT_EQ(TaskStatus::TASK_ERROR, VisitEnd(30s));
  EXPECT_GE(planner_->CancelRequestCount(), 1u);
}

// At an integrated station the station's lease is lost while the visit waits for the station's
// word on its check-in, or while the planner drives the robot off a station that refused it, and
// the task center then shuts down. The loss came before anything of the work could be told to the
// station: the visit ends in error and the station is marked failed, as when the visit goes on
// to its next approach or checks in, not as a visit that was only cancelled.
class SecondLossThenShutdownBeforeTheWorkTest : public SecondGenerationTest,
  public ::testing::WithParamInterface<int> {};

TEST_P(SecondLossThenShutdownBeforeTheWorkTest, TheVisitEndsInErrorAndTheStationIsMarkedFailed)
{
  const std::string end = LoseTheStationThenShutDownAt(GetParam());
  ASSERT_FALSE(end.empty());
  EXPECT_EQ(TaskStatus::TASK_ERROR, ParseEnd(end).status) << end;
  ReleaseVisit();
  EXPECT_TRUE(center_->error_station_task_flag_.load());
  EXPECT_FALSE(robot_->in_station.load());
}

INSTANTIATE_TEST_SUITE_P(Steps, SecondLossThenShutdownBeforeTheWorkTest,
  ::testing::Values(StationVisit::CHECK_IN, StationVisit::BACK_OFF),
  [](const auto & info) {
    return std::string(info.param == StationVisit::CHECK_IN ? "WhileCheckingIn" :
           "DuringTheDriveOffOfARefusedCheckIn");
  });

// The planner drives the robot off an integrated station that refused its check-in when the task
// center shuts down; the visit takes the shutdown's end and asks for the drive-off's stop, which
// the planner takes a few seconds to report. The station's lease is lost meanwhile, the visit
// still waiting for its goal's end at the same step, before the robot ever checked in. As when the
// loss comes just before the shutdown (SecondLossThenShutdownBeforeTheWorkTest): the visit ends in
// error and the station is marked failed; the end does not hang on which came a moment first.
TEST_F(SecondGenerationTest, AStationLostWhileTheShutdownStopsTheDriveOffEndsTheVisitInError)
{
  velkaron_test::LogCapture log;
  PlannerServer::Script script;
  script.outcome = PlannerServer::Outcome::kHold;
  script.cancel_delay = 3s;
  planner_ = std::make_unique<PlannerServer>(node_, "planner", script);
  AnswerLikeAStation(false);
  EXPECT_EQ(0, Supply(10, task_center::SUPPLY_PURE_CHARGE).code);
  ASSERT_TRUE(planner_->WaitForGoals(1));
  planner_->SucceedAll(Planner::Result());
  auto visit = WaitVisitAt(StationVisit::BACK_OFF, true);
  ASSERT_TRUE(visit);
  ASSERT_TRUE(planner_->WaitForGoals(2, 60s)) << "no drive-off";
  ASSERT_TRUE(log.WaitForLineContaining("SecondStationTaskTotal::OutStation client.call success"));
  wanted_step_ = -1;

  std::atomic<uint8_t> state{0};
  std::thread shutdown([&] {state = center_->shutdown().id();});
  const bool taken = log.WaitForLineContaining("ends at step 6, the task center ends", 20s);
  bool lost_at_the_step = false;
  if (taken) {
    std::lock_guard<task_center::TaskCenterMutex> lock(center_->mutex_);
    lost_at_the_step = visit->CurrentStep() == StationVisit::BACK_OFF && visit->IsAlive();
    EXPECT_TRUE(visit->BaseStationInvalidCb());
  }
  visit.reset();
  shutdown.join();
  ASSERT_TRUE(taken) << "the visit never took the shutdown's end at the drive-off";
  ASSERT_TRUE(lost_at_the_step) << "the visit had ended before the loss";
  ASSERT_EQ(lifecycle_msgs::msg::State::PRIMARY_STATE_FINALIZED, state.load());
  EXPECT_EQ(0u, log.Count("tasks still winding down"));
  const auto ends = EndLines();
  ASSERT_EQ(1u, ends.size()) << "the visit never ended";
  EXPECT_EQ(TaskStatus::TASK_ERROR, ParseEnd(ends.back()).status) << ends.back();
  EXPECT_TRUE(center_->error_station_task_flag_.load());
  EXPECT_EQ(2u, planner_->Goals().size()) << "a goal reached the planner after the stop";
}

// At an integrated station the drive is cancelled, by the robot's user or by the task center's
// shutdown, and the lease is lost while the planner winds the cancelled goal down: the visit ends
// in error and the station is marked failed, as when the loss comes just before the cancel.
class SecondLossWhileTheCancelledDriveStopsTest : public SecondGenerationTest,
  public ::testing::WithParamInterface<LossWhileTheDriveStopsCase> {};

TEST_P(SecondLossWhileTheCancelledDriveStopsTest, TheVisitEndsInErrorAndTheStationIsMarkedFailed)
{
  const Seen seen = LoseTheStationWhileTheCancelledDriveStops(GetParam().by_shutdown);
  EXPECT_EQ(TaskStatus::TASK_ERROR, seen.status) << seen.record.ShortDebugString();
  EXPECT_TRUE(center_->error_station_task_flag_.load());
  EXPECT_EQ(1u, planner_->Goals().size());
  EXPECT_FALSE(robot_->in_station.load());
}

INSTANTIATE_TEST_SUITE_P(Cancels, SecondLossWhileTheCancelledDriveStopsTest, ::testing::Values(
    LossWhileTheDriveStopsCase{"ByTheUser", false},
    LossWhileTheDriveStopsCase{"ByTheShutdown", true}),
  [](const auto & info) {return std::string(info.param.name);});

class SecondLossWhileALaterGoalStopsTest : public SecondGenerationTest,
  public ::testing::WithParamInterface<LossWhileAGoalStopsCase> {};

TEST_P(SecondLossWhileALaterGoalStopsTest, TheVisitEndsInErrorAndTheStationIsMarkedFailed)
{
  const Seen seen = LoseTheStationWhileAStoppedGoalStops(GetParam().goal, GetParam().by_shutdown,
      GetParam().refuse_cancel);
  EXPECT_EQ(TaskStatus::TASK_ERROR, seen.status) << seen.record.ShortDebugString();
  EXPECT_TRUE(center_->error_station_task_flag_.load());
  EXPECT_EQ(GetParam().goal + 1, planner_->Goals().size()) << "a goal after the stop";
  EXPECT_FALSE(robot_->in_station.load());
}

INSTANTIATE_TEST_SUITE_P(Goals, SecondLossWhileALaterGoalStopsTest, ::testing::Values(
    LossWhileAGoalStopsCase{"TheDriveOffOfARefusedCheckInByTheShutdown", 1, true},
    LossWhileAGoalStopsCase{"TheNextApproachByTheUser", 2, false},
    LossWhileAGoalStopsCase{"TheNextApproachByTheShutdown", 2, true},
    LossWhileAGoalStopsCase{"TheFirstApproachReachedAfterARefusedCancelByTheUser", 0, false, true},
    LossWhileAGoalStopsCase{"TheDriveOffReachedAfterARefusedCancelByTheShutdown", 1, true, true}),
  [](const auto & info) {return std::string(info.param.name);});

// At an integrated station the lease is lost while the robot waits for the station's word on its
// check-in, with approaches left; the station then refuses the check-in. The planner drives the
// robot off the station, and no new approach follows: the visit ends in error, the station marked
// failed, no "docked" left behind.
TEST_F(SecondGenerationTest, AStationLostAtARefusedCheckInWithApproachesLeftSendsNoNewApproach)
{
  const Seen seen = LoseTheStationThenRefuseTheCheckIn();
  EXPECT_EQ(TaskStatus::TASK_ERROR, seen.status) << seen.record.ShortDebugString();
  const auto goals = planner_->Goals();
  ASSERT_EQ(2u, goals.size()) << "expected the approach and its drive-off only";
  EXPECT_EQ(400, goals[1].mode);
  EXPECT_TRUE(center_->error_station_task_flag_.load());
  EXPECT_FALSE(robot_->in_station.load());
}

// Shut down while the robot charges at an integrated station: the visit takes the cancel, the
// planner is asked to drive the robot out, and the shutdown ends once the visit has wound down,
// not at the end of its bound.
TEST_F(SecondGenerationTest, AShutdownWhileChargingWindsTheVisitDown)
{
  velkaron_test::LogCapture log;
  MakePlanner(PlannerServer::Outcome::kSucceed);
  EXPECT_EQ(0, Supply(10, task_center::SUPPLY_PURE_CHARGE).code);
  ASSERT_TRUE(WaitVisitAt(StationVisit::WORK));

  ASSERT_EQ(lifecycle_msgs::msg::State::PRIMARY_STATE_FINALIZED, center_->shutdown().id());

  EXPECT_EQ(0u, log.Count("tasks still winding down")) << "the visit never wound down";
  EXPECT_GE(EndLines().size(), 1u) << "the visit never ended";
}

// Shut down while the planner drives the robot off an integrated station that refused its
// check-in (a step whose cancel the visit refuses): the visit winds down within the shutdown's
// wait rather than waiting on another approach that no goal may drive any more.
TEST_F(SecondGenerationTest, AShutdownDuringTheDriveOffOfARefusedCheckInWindsTheVisitDown)
{
  velkaron_test::LogCapture log;
  MakePlanner(PlannerServer::Outcome::kSucceed);
  AnswerLikeAStation(false);
  EXPECT_EQ(0, Supply(10, task_center::SUPPLY_PURE_CHARGE).code);
  ASSERT_TRUE(WaitVisitAt(StationVisit::BACK_OFF, true));

  ASSERT_EQ(lifecycle_msgs::msg::State::PRIMARY_STATE_FINALIZED, center_->shutdown().id());

  EXPECT_EQ(0u, log.Count("tasks still winding down")) << "the visit never wound down";
}

// Where the planner drives the robot off an integrated station when the task center shuts down:
// after a refused check-in, or after the work. The drive-off goal was accepted before the
// shutdown and runs on; the robot, held at speed 0 by the shutdown, never gets to its end.
struct DriveOffCase
{
  const char * name;
  bool check_in_refused;
};

class DriveOffShutdownTest : public SecondGenerationTest,
  public ::testing::WithParamInterface<DriveOffCase> {};

TEST_P(DriveOffShutdownTest, AShutdownStopsTheDriveOffUnderWayAndWindsTheVisitDown)
{
  velkaron_test::LogCapture log;
  MakePlanner(PlannerServer::Outcome::kHold);
  AnswerLikeAStation(!GetParam().check_in_refused);
  EXPECT_EQ(0, Supply(10, task_center::SUPPLY_PURE_CHARGE).code);
  ASSERT_TRUE(planner_->WaitForGoals(1));
  // The robot reaches the station.
  planner_->SucceedAll(Planner::Result());
  ASSERT_TRUE(planner_->WaitForGoals(2, 60s)) << "no drive-off";
  ASSERT_EQ(400, planner_->Goals()[1].mode);
  // The visit holds the drive-off goal it sent.
  ASSERT_TRUE(log.WaitForLineContaining("SecondStationTaskTotal::OutStation client.call success"));
  const size_t cancels_before = planner_->CancelRequestCount();

  ASSERT_EQ(lifecycle_msgs::msg::State::PRIMARY_STATE_FINALIZED, center_->shutdown().id());

  EXPECT_EQ(0u, log.Count("tasks still winding down")) << "the visit waited on its drive-off";
  EXPECT_GT(planner_->CancelRequestCount(), cancels_before) << "the drive-off was never stopped";
  const auto ends = EndLines();
  ASSERT_EQ(1u, ends.size()) << "the visit never ended";
  // The shutdown's stop of the drive-off is no failure of the visit.
  EXPECT_NE(TaskStatus::TASK_ERROR, ParseEnd(ends.back()).status) << ends.back();
}

INSTANTIATE_TEST_SUITE_P(Steps, DriveOffShutdownTest, ::testing::Values(
    DriveOffCase{"BackOffOfARefusedCheckIn", true},
    DriveOffCase{"LeaveAfterTheWork", false}),
  [](const ::testing::TestParamInfo<DriveOffCase> & info) {return std::string(info.param.name);});

// The station refuses the check-in of the visit's only approach: the planner's drive-off is under
// way when a cancel or the task center's shutdown comes. The visit has failed before either: it
// ends failed and the station is marked failed, whichever of them meets the drive-off.
struct LastTryCase
{
  const char * name;
  bool shutdown;
};

class LastTryDriveOffTest : public SecondGenerationTest,
  public ::testing::WithParamInterface<LastTryCase> {};

TEST_P(LastTryDriveOffTest, TheDriveOffOfTheLastRefusedCheckInEndsTheVisitFailed)
{
  task_center::g_param_manager.Get()->align_retry_times = 1;
  velkaron_test::LogCapture log;
  MakePlanner(PlannerServer::Outcome::kHold);
  AnswerLikeAStation(false);
  EXPECT_EQ(0, Supply(10, task_center::SUPPLY_PURE_CHARGE).code);
  ASSERT_TRUE(planner_->WaitForGoals(1));
  planner_->SucceedAll(Planner::Result());
  ASSERT_TRUE(planner_->WaitForGoals(2, 60s)) << "no drive-off";
  ASSERT_EQ(400, planner_->Goals()[1].mode);
  ASSERT_TRUE(log.WaitForLineContaining("SecondStationTaskTotal::OutStation client.call success"));
  if (GetParam().shutdown) {
    ASSERT_EQ(lifecycle_msgs::msg::State::PRIMARY_STATE_FINALIZED, center_->shutdown().id());
  } else {
    {
      std::lock_guard<task_center::TaskCenterMutex> lock(center_->mutex_);
      ASSERT_NE(nullptr, center_->current_task_);
      center_->current_task_->DoCancel();
    }
    planner_->SucceedAll(Planner::Result());
  }
  const TaskStatus end = VisitEnd(120s);
  EXPECT_EQ(TaskStatus::TASK_ERROR, end);
  EXPECT_TRUE(center_->error_station_task_flag_.load());
  EXPECT_EQ(2u, planner_->Goals().size()) << "a new approach with no try left";
}

INSTANTIATE_TEST_SUITE_P(Ends, LastTryDriveOffTest, ::testing::Values(
    LastTryCase{"Cancel", false},
    LastTryCase{"Shutdown", true}),
  [](const ::testing::TestParamInfo<LastTryCase> & info) {return std::string(info.param.name);});

// The station refuses the check-in only once the task center has begun to shut down (a step
// whose cancel the visit refuses): no drive-off reaches the planner after the shutdown's stop,
// and the visit, which never checked in, ends cancelled, not as a visit done.
TEST_F(SecondGenerationTest, ACheckInRefusedDuringAShutdownEndsTheVisitCancelledWithoutADriveOff)
{
  velkaron_test::LogCapture log;
  MakePlanner(PlannerServer::Outcome::kSucceed);
  station_->Silence("checkStation");
  EXPECT_EQ(0, Supply(10, task_center::SUPPLY_PURE_CHARGE).code);
  ASSERT_TRUE(WaitVisitAt(StationVisit::CHECK_IN, true));
  ASSERT_TRUE(station_->WaitForCount("checkStation", 1));
  ASSERT_EQ(1u, planner_->Goals().size());

  std::atomic<uint8_t> state{0};
  std::thread shutdown([&] {state = center_->shutdown().id();});
  const bool began = log.WaitForLineContaining("task center shuts down: the robot is held");
  // The station's word on the check-in: not ready.
  station_->PublishRaw(station_->Topic("checkStationRe"),
    R"({"rsp_header":{"err_code":0},"robot_check":2,"check_type":0})");
  shutdown.join();
  ASSERT_TRUE(began);
  ASSERT_EQ(lifecycle_msgs::msg::State::PRIMARY_STATE_FINALIZED, state.load());

  EXPECT_EQ(0u, log.Count("tasks still winding down"));
  EXPECT_EQ(1u, planner_->Goals().size()) << "a drive-off reached the planner after the stop";
  const auto ends = EndLines();
  ASSERT_EQ(1u, ends.size()) << "the visit never ended";
  EXPECT_EQ(TaskStatus::TASK_CANCEL, ParseEnd(ends.back()).status) << ends.back();
}

// The planner ends the drive-off of a refused check-in as the task center begins to shut down,
// and a scheduler cycle holds the task-center mutex as the shutdown holds the robot: it takes the
// result and sends the next approach before the shutdown can mark the process's end. The mark
// and the cancel-all come in one locked step after that cycle: the approach is the visit's and
// is cancelled with it, nothing is sent once the process's end is marked, and the visit ends
// cancelled without waiting out the bound.
TEST_F(SecondGenerationTest, ADriveOffEndingAsAShutdownBeginsSendsNoNewApproach)
{
  velkaron_test::LogCapture log;
  task_center::g_param_manager.Get()->align_retry_times = 3;
  MakePlanner(PlannerServer::Outcome::kHold);
  AnswerLikeAStation(false);
  EXPECT_EQ(0, Supply(10, task_center::SUPPLY_PURE_CHARGE).code);
  ASSERT_TRUE(planner_->WaitForGoals(1));
  planner_->SucceedAll(Planner::Result());
  ASSERT_TRUE(planner_->WaitForGoals(2, 60s)) << "no drive-off";
  ASSERT_EQ(400, planner_->Goals()[1].mode);
  ASSERT_TRUE(log.WaitForLineContaining("SecondStationTaskTotal::OutStation client.call success"));
  const auto visit = Visit();
  ASSERT_TRUE(visit);
  ASSERT_EQ(StationVisit::BACK_OFF, visit->CurrentStep());
  ASSERT_TRUE(visit->GetGoalHandle()) << "the visit holds no drive-off goal";

  std::atomic<uint8_t> state{0};
  std::atomic<bool> held{false};
  std::atomic<bool> cycle_under_way{false};
  // A scheduler cycle takes the task-center mutex as the shutdown holds the robot.
  robot_->after_hold = [&](double factor) {
      if (factor == 0.0 && !held.exchange(true)) {
        WaitUntil([&] {return cycle_under_way.load();}, 10s);
      }
    };
  std::thread shutdown([&] {state = center_->shutdown().id();});
  bool marked_in_cycle = true;
  bool result_kept = false;
  size_t goals_before_mark = 0;
  if (WaitUntil([&] {return held.load();})) {
    std::lock_guard<task_center::TaskCenterMutex> lock(center_->mutex_);
    cycle_under_way = true;
    // The drive-off, accepted before the shutdown, ends meanwhile; its result is kept for the step.
    planner_->SucceedAll(Planner::Result());
    result_kept = WaitUntil([&visit] {return !visit->GetGoalHandle();});
    // The cycle steps the job: the next approach goes out, the process's end not yet marked.
    if (result_kept && center_->current_task_) {
      center_->current_task_->DoTask();
    }
    marked_in_cycle = task_center::GetRobotState()->ProcessEnding();
    goals_before_mark = planner_->Goals().size();
  }
  cycle_under_way = true;
  shutdown.join();
  robot_->after_hold = nullptr;
  ASSERT_TRUE(result_kept) << "the drive-off's result never reached the visit";
  ASSERT_EQ(lifecycle_msgs::msg::State::PRIMARY_STATE_FINALIZED, state.load());

  EXPECT_FALSE(marked_in_cycle) << "a cycle saw the process's end before the cancel-all";
  EXPECT_EQ(0u, log.Count("tasks still winding down"));
  EXPECT_EQ(goals_before_mark, planner_->Goals().size()) << "a goal was sent after the mark";
  if (goals_before_mark == 3) {
    EXPECT_TRUE(planner_->WaitForCancelRequests(1)) << "the approach was never cancelled";
  }
  const auto ends = EndLines();
  ASSERT_EQ(1u, ends.size()) << "the visit never ended";
  EXPECT_EQ(TaskStatus::TASK_CANCEL, ParseEnd(ends.back()).status) << ends.back();
}

// Shut down while the robot charges at an integrated station: the visit takes the cancel and the
// station hears the line's end, but no drive-off goal reaches the planner after the shutdown's
// stop: the robot is held and no new goal may drive it.
TEST_F(SecondGenerationTest, AShutdownWhileChargingSendsNoDriveOffAfterTheStop)
{
  velkaron_test::LogCapture log;
  MakePlanner(PlannerServer::Outcome::kSucceed);
  EXPECT_EQ(0, Supply(10, task_center::SUPPLY_PURE_CHARGE).code);
  ASSERT_TRUE(WaitVisitAt(StationVisit::WORK));
  ASSERT_EQ(1u, planner_->Goals().size());

  ASSERT_EQ(lifecycle_msgs::msg::State::PRIMARY_STATE_FINALIZED, center_->shutdown().id());

  EXPECT_EQ(0u, log.Count("tasks still winding down"));
  EXPECT_EQ(1u, planner_->Goals().size()) << "a drive-off reached the planner after the stop";
  const auto ends = EndLines();
  ASSERT_EQ(1u, ends.size()) << "the visit never ended";
  EXPECT_EQ(TaskStatus::TASK_CANCEL, ParseEnd(ends.back()).status) << ends.back();
}

// An operator's cancel of the drive to an integrated station was taken, its goal's end not yet
// answered, when the task center shuts down: the visit ends cancelled within the shutdown's wait
// and no further goal reaches the planner.
TEST_F(SecondGenerationTest, AShutdownAfterACancelTakenDuringTheDriveEndsTheVisitCancelled)
{
  velkaron_test::LogCapture log;
  MakePlanner(PlannerServer::Outcome::kHold);
  EXPECT_EQ(0, Supply(10, task_center::SUPPLY_PURE_CHARGE).code);
  ASSERT_TRUE(WaitVisitAt(StationVisit::APPROACH));
  ASSERT_TRUE(WaitUntil([this] {return !planner_->Handles().empty();}));
  {
    std::lock_guard<task_center::TaskCenterMutex> lock(center_->mutex_);
    ASSERT_NE(nullptr, center_->current_task_);
    center_->current_task_->DoCancel();
  }

  ASSERT_EQ(lifecycle_msgs::msg::State::PRIMARY_STATE_FINALIZED, center_->shutdown().id());

  EXPECT_EQ(0u, log.Count("tasks still winding down"));
  EXPECT_EQ(1u, planner_->Goals().size()) << "a goal reached the planner after the stop";
  const auto ends = EndLines();
  ASSERT_EQ(1u, ends.size()) << "the visit never ended";
  EXPECT_EQ(TaskStatus::TASK_CANCEL, ParseEnd(ends.back()).status) << ends.back();
}

// The robot's user cancels as the in-station work at an integrated station is about to begin,
// and the station's lease is lost before the visit has stepped since; then the visit goes on
// alone, or the task center shuts down. The cancel ended a line that had not begun, so nothing
// told the station how the work ended: the loss stays the visit's end, as when it comes just
// before the cancel, in the record and in the station error flag.
struct CancelThenLossCase
{
  const char * name;
  int step;       // the work about to begin, or begun and not yet stepped
  bool shutdown;  // the task center shuts down next
};

class CancelThenLossTest : public SecondGenerationTest,
  public ::testing::WithParamInterface<CancelThenLossCase> {};

TEST_P(CancelThenLossTest, AStationLostRightAfterACancelBeforeTheLineBeganKeepsTheVisitFailed)
{
  // Only the ticker steps the visit: it holds still at the step until the loss has come.
  StopScheduler();
  velkaron_test::LogCapture log;
  auto visit = ChargingVisitAt(GetParam().step, true);
  ASSERT_TRUE(visit);
  {
    std::lock_guard<task_center::TaskCenterMutex> lock(center_->mutex_);
    ASSERT_EQ(task_center::StationInnerStatus::INIT, visit->SubTask()->InnerStatus());
    ASSERT_NE(nullptr, center_->current_task_);
    center_->current_task_->DoCancel();
    EXPECT_TRUE(visit->BaseStationInvalidCb());
  }
  visit.reset();
  ExpectEndedByTheLoss(log, GetParam().shutdown);
}

INSTANTIATE_TEST_SUITE_P(Orders, CancelThenLossTest, ::testing::Values(
    CancelThenLossCase{"AtTheStartOfTheWork", StationVisit::START_WORK, false},
    CancelThenLossCase{"AtTheWorkBeforeItsFirstStep", StationVisit::WORK, false},
    CancelThenLossCase{"AtTheStartOfTheWorkThenAShutdown", StationVisit::START_WORK, true},
    CancelThenLossCase{"AtTheWorkThenAShutdown", StationVisit::WORK, true}),
  [](const ::testing::TestParamInfo<CancelThenLossCase> & info) {
    return std::string(info.param.name);
  });

// The robot's user cancels at an integrated station just after the visit's first step of the work
// has set its line going, before the line's first tick: the line stops with nothing sent, so
// nothing told the station how the work ended, as for a line cancelled before it began. The
// station's lease is lost right after; then the visit goes on alone, or the task center shuts
// down. The loss is the visit's end, as when the cancel comes before the line was set going.
class BegunLineCancelThenLossTest : public SecondGenerationTest,
  public ::testing::WithParamInterface<CancelThenLossCase> {};

TEST_P(BegunLineCancelThenLossTest, AStationLostAfterACancelBeforeTheLinesFirstTickKeepsItFailed)
{
  // Only the ticker steps the visit: it holds still at the work until the loss has come.
  StopScheduler();
  velkaron_test::LogCapture log;
  auto visit = ChargingVisitAt(GetParam().step, true);
  ASSERT_TRUE(visit);
  // The ticker leaves the line alone: its first tick is the test's.
  ASSERT_TRUE(HoldLine());
  const size_t told_before = station_->Count("dockState") + station_->Count("supplyMaterialRequest");
  {
    std::lock_guard<task_center::TaskCenterMutex> lock(center_->mutex_);
    ASSERT_EQ(task_center::StationInnerStatus::INIT, visit->SubTask()->InnerStatus());
    // The visit's first step of the work sets the line going.
    visit->DoTask();
    ASSERT_EQ(task_center::StationInnerStatus::RUNNING, visit->SubTask()->InnerStatus());
    ASSERT_NE(nullptr, center_->current_task_);
    center_->current_task_->DoCancel();
    // The line's first tick: it stops at once, with no step ever begun.
    visit->SubTask()->TimerRun();
    ASSERT_EQ(task_center::StationInnerStatus::OVER, visit->SubTask()->InnerStatus());
    EXPECT_TRUE(visit->BaseStationInvalidCb());
  }
  EXPECT_EQ(told_before,
    station_->Count("dockState") + station_->Count("supplyMaterialRequest"))
    << "the line told the station something";
  line_held_ = false;
  visit.reset();
  ExpectEndedByTheLoss(log, GetParam().shutdown);
}

INSTANTIATE_TEST_SUITE_P(Orders, BegunLineCancelThenLossTest, ::testing::Values(
    CancelThenLossCase{"AtTheWork", StationVisit::WORK, false},
    CancelThenLossCase{"AtTheWorkThenAShutdown", StationVisit::WORK, true}),
  [](const ::testing::TestParamInfo<CancelThenLossCase> & info) {
    return std::string(info.param.name);
  });

// A charging visit at an integrated station has failed at its work (the station's lease lost,
// a station emergency, a material fault, or, after the user's cancel, a refused charging
// switch-off before leaving) when the task center shuts down; the line's end runs on only once
// the shutdown's cancel-all has reached the visit. The visit winds down within the shutdown's
// wait, ends in error with its record saying why, raises the station error flag, leaves no
// "docked" behind, and no drive-off reaches the planner after the shutdown's stop.
enum class WorkFailure {kLoss, kEmergency, kMaterial, kRefusedSwitchOff};

struct FailedVisitShutdownCase
{
  const char * name;
  WorkFailure failure;
  const char * text;  // in the record's failure text
};

class FailedVisitShutdownTest : public SecondGenerationTest,
  public ::testing::WithParamInterface<FailedVisitShutdownCase> {};

TEST_P(FailedVisitShutdownTest, AShutdownWindsAFailedVisitDownInErrorWithoutADriveOff)
{
  task_center::g_param_manager.Get()->final_deep_self_clean_do_not_out = true;
  auto visit = ChargingVisit();
  ASSERT_TRUE(visit);
  std::atomic<int> refused{0};
  switch (GetParam().failure) {
    case WorkFailure::kRefusedSwitchOff:
      RefuseChargeOffs(refused);
      // The ticker holds still as the visit is about to lead the robot out.
      wanted_step_ = StationVisit::LEAVE;
      ASSERT_NO_FATAL_FAILURE(CancelCurrentTask());
      ASSERT_TRUE(WaitUntil([&] {return visit->CurrentStep() == StationVisit::LEAVE;}, 120s));
      ASSERT_GE(refused.load(), 1);
      break;
    case WorkFailure::kLoss: {
        ASSERT_TRUE(HoldLine());
        std::lock_guard<task_center::TaskCenterMutex> lock(center_->mutex_);
        EXPECT_TRUE(visit->BaseStationInvalidCb());
        break;
      }
    case WorkFailure::kEmergency:
    case WorkFailure::kMaterial:
      ASSERT_TRUE(HoldLine());
      station_->PublishReport(GetParam().failure == WorkFailure::kEmergency ? Report(1) :
        Report(0, 0, 1));
      // Taken up by the step machine.
      ASSERT_TRUE(WaitUntil([this] {return center_->error_station_task_flag_.load();}));
      break;
  }
  visit.reset();
  const size_t goals_before = planner_->Goals().size();

  velkaron_test::LogCapture log;
  std::atomic<uint8_t> state{0};
  std::thread shutdown([&] {state = center_->shutdown().id();});
  // A cancel already under way (the user's) has nothing the cancel-all adds to.
  const bool cancel_all = GetParam().failure == WorkFailure::kRefusedSwitchOff ||
    log.WaitForLineContaining("CompositeTask::DoCancel", 20s);
  line_held_ = false;
  shutdown.join();
  ASSERT_TRUE(cancel_all) << "the shutdown's cancel-all never reached the visit";
  ASSERT_EQ(lifecycle_msgs::msg::State::PRIMARY_STATE_FINALIZED, state.load());

  EXPECT_EQ(0u, log.Count("tasks still winding down"));
  const auto ends = EndLines();
  ASSERT_EQ(1u, ends.size()) << "the visit never ended";
  const Seen seen = ParseEnd(ends.back());
  EXPECT_EQ(TaskStatus::TASK_ERROR, seen.status) << ends.back();
  EXPECT_EQ(1, seen.record.status()) << ends.back();
  EXPECT_NE(std::string::npos, seen.record.failmsg().find(GetParam().text)) << ends.back();
  EXPECT_TRUE(center_->error_station_task_flag_.load());
  EXPECT_FALSE(robot_->in_station.load());
  EXPECT_EQ(goals_before, planner_->Goals().size())
    << "a drive-off reached the planner after the shutdown's stop";
}

INSTANTIATE_TEST_SUITE_P(Failures, FailedVisitShutdownTest, ::testing::Values(
    FailedVisitShutdownCase{"StationLost", WorkFailure::kLoss, "base station lost"},
    FailedVisitShutdownCase{"StationEmergency", WorkFailure::kEmergency, "emergency"},
    FailedVisitShutdownCase{"MaterialFault", WorkFailure::kMaterial, "manual_charge"},
    FailedVisitShutdownCase{"RefusedSwitchOff", WorkFailure::kRefusedSwitchOff, "switch-off"}),
  [](const ::testing::TestParamInfo<FailedVisitShutdownCase> & info) {
    return std::string(info.param.name);
  });

// The station's lease is lost while the robot checks in at an integrated station (the loss is
// acted on once the robot has checked in); the station accepts the check-in, and a cancel (the
// robot's user's, or the shutdown's cancel-all) comes as the work is about to begin, before the
// visit has stepped since. The loss came first: the cancel that ends the line not yet begun does
// not turn it into a loss after the work. The visit ends in error, its record says the station
// was lost, and the station error flag is raised.
struct LossAtTheCheckInCase
{
  const char * name;
  bool shutdown;  // the cancel is the shutdown's cancel-all; else the robot's user's
};

class LossAtTheCheckInTest : public SecondGenerationTest,
  public ::testing::WithParamInterface<LossAtTheCheckInCase> {};

TEST_P(LossAtTheCheckInTest, AStationLostAtTheCheckInThenACancelKeepsTheVisitFailed)
{
  // Only the ticker steps the visit, and it holds still where the test waits.
  StopScheduler();
  velkaron_test::LogCapture log;
  MakePlanner(PlannerServer::Outcome::kSucceed);
  station_->Silence("checkStation");
  EXPECT_EQ(0, Supply(10, task_center::SUPPLY_PURE_CHARGE).code);
  auto visit = WaitVisitAt(StationVisit::CHECK_IN, true);
  ASSERT_TRUE(visit);
  // The visit's step at the check-in sends it.
  ASSERT_TRUE(WaitUntil([this] {
      center_->task_scheduler_.RunCycle();
      return station_->Count("checkStation") >= 1;
    }));
  ASSERT_EQ(StationVisit::CHECK_IN, visit->CurrentStep());
  LoseTheStation(*visit);
  // The station accepts the check-in; the visit takes it and stands at the start of its work.
  station_->PublishRaw(station_->Topic("checkStationRe"),
    R"({"rsp_header":{"err_code":0},"robot_check":1,"check_type":0})");
  ASSERT_TRUE(WaitVisitAt(StationVisit::START_WORK, true)) << "the check-in was never taken";
  ASSERT_EQ(task_center::StationInnerStatus::INIT, visit->SubTask()->InnerStatus());
  visit.reset();
  if (!GetParam().shutdown) {
    ASSERT_NO_FATAL_FAILURE(CancelCurrentTask());
  }
  ExpectEndedByTheLoss(log, GetParam().shutdown);
}

INSTANTIATE_TEST_SUITE_P(Cancels, LossAtTheCheckInTest, ::testing::Values(
    LossAtTheCheckInCase{"ByTheUser", false},
    LossAtTheCheckInCase{"ByTheShutdown", true}),
  [](const ::testing::TestParamInfo<LossAtTheCheckInCase> & info) {
    return std::string(info.param.name);
  });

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
  task_center::g_param_manager.Get()->final_deep_self_clean_do_not_out = true;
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

// Deep self-cleaning at the integrated station, with every stage shortened to seconds.
class SecondSelfCleanTest : public SecondGenerationTest
{
protected:
  void SetUp() override
  {
    SecondGenerationTest::SetUp();
    auto params = task_center::g_param_manager.Get();
    // Long enough that each stage is polled, and so talks to the station, before it ends.
    params->clean_time_sec = 14;
    params->patient_time_sec = 1;
    params->dust_box_empty_timeout_sec = 10;
    params->dry_time_sec = 4;
    params->warm_dry_time_sec = 8;
    params->ultra_clean_delay_time = 2;
    params->ultra_clean_over_water_uptake_time = 2;
    params->dirty_tank_empty_timeout_sec = 5;
    params->dirty_tank_pump_over_time = 2;
    params->clean_tank_need_timeout_sec = 12;
    params->wash_clean_once_time_sec = 8;
    params->wash_pause_once_time_sec = 3;
    std::lock_guard<std::mutex> lock(robot_->levels_mutex);
    robot_->levels.battery = 40;
    robot_->levels.clean_water = 50;
  }

  // Once the robot has charged a while, the battery is full.
  void ChargeOnceSwitchedOn(const std::shared_ptr<StationVisit> & visit)
  {
    auto sub = visit->SubTask();
    ASSERT_TRUE(sub);
    ASSERT_TRUE(WaitUntil([&] {return sub->IsChargingOn();}, 120s)) << "never charging";
    EXPECT_TRUE(station_->WaitForCount("supplyMaterialRequest", 1));
    ASSERT_TRUE(LineRunsFor(30s));
    std::lock_guard<std::mutex> lock(robot_->levels_mutex);
    robot_->levels.battery = 95;
  }

  static int Field(const std::string & payload, const std::string & key)
  {
    const auto at = payload.find("\"" + key + "\":");
    return at == std::string::npos ? -1 : std::atoi(payload.c_str() + at + key.size() + 3);
  }

  // Supply types in the order of their first request.
  std::vector<int> FirstUse() const
  {
    std::vector<int> order;
    for (const auto & r : station_->Requests("supplyMaterialRequest")) {
      const int type = Field(r.payload, "supply_type");
      if (std::find(order.begin(), order.end(), type) == order.end()) {
        order.push_back(type);
      }
    }
    return order;
  }

  static int IndexOf(const std::vector<int> & order, int type)
  {
    const auto it = std::find(order.begin(), order.end(), type);
    return it == order.end() ? -1 : static_cast<int>(it - order.begin());
  }

  std::vector<int32_t> ChargeSwitches() const
  {
    std::vector<int32_t> switches;
    for (const auto & r : bottom_->Requests()) {
      if (r.operate_type == BottomOperate::Request::OPERATE_CHARGE) {
        switches.push_back(r.charge_switch);
      }
    }
    return switches;
  }

  int LastDesire() const
  {
    const auto dock = station_->Requests("dockState");
    return dock.empty() ? -1 : Field(dock.back().payload, "robot_desire");
  }
};

constexpr int kCharging = 2, kSewage = 4, kWire = 5, kFan = 6, kDust = 7, kCleanPump = 8,
  kWaterNoLimit = 10, kRake = 11;

struct SelfCleanCase
{
  const char * name;
  task_center::SupplyTag tag;
  bool charge_switch;  // insert_self_clean_charge_switch
  bool charges;
  bool hot_dry;
};

void PrintTo(const SelfCleanCase & c, std::ostream * os) {*os << c.name;}

class SecondSelfCleanVisitTest : public SecondSelfCleanTest,
  public ::testing::WithParamInterface<SelfCleanCase> {};

TEST_P(SecondSelfCleanVisitTest, VisitRunsTheLineInOrderAndLeaves)
{
  const SelfCleanCase & c = GetParam();
  task_center::g_param_manager.Get()->insert_self_clean_charge_switch = c.charge_switch;
  MakePlanner(PlannerServer::Outcome::kSucceed);
  EXPECT_EQ(0, Supply(10, c.tag).code);
  auto visit = WaitVisitAt(StationVisit::WORK);
  ASSERT_TRUE(visit);
  EXPECT_EQ(1u, station_->Count("preWaterRequest"));
  if (c.charges) {
    ChargeOnceSwitchedOn(visit);
  }
  visit.reset();
  EXPECT_EQ(TaskStatus::TASK_OVER, VisitEnd(180s));
  EXPECT_TRUE(EventSent(10028));
  EXPECT_TRUE(EventSent(10030));
  EXPECT_EQ(c.tag, Last().record.tag());
  EXPECT_EQ(0, Last().record.status());
  const auto goals = planner_->Goals();
  ASSERT_EQ(2u, goals.size());
  EXPECT_EQ(2, goals[0].mode);
  EXPECT_EQ(400, goals[1].mode);
  // The heartbeat said "staying" until its last request, which said "going out".
  EXPECT_EQ(1, Field(station_->Requests("dockState").front().payload, "robot_desire"));
  EXPECT_TRUE(WaitUntil([&] {return LastDesire() == 2;}));

  // Dust box, then the wash with the sewage pump and the rake; water after the wash.
  const auto order = FirstUse();
  for (int type : {kSewage, kCleanPump, kRake, kWaterNoLimit}) {
    EXPECT_LT(IndexOf(order, kDust), IndexOf(order, type)) << type;
  }
  EXPECT_LT(IndexOf(order, kCleanPump), IndexOf(order, kWaterNoLimit));
  EXPECT_EQ(c.hot_dry, IndexOf(order, kFan) >= 0);
  EXPECT_EQ(c.hot_dry, IndexOf(order, kWire) >= 0);
  if (c.hot_dry) {
    // Hot dry after the rake and before charging.
    EXPECT_LT(IndexOf(order, kRake), IndexOf(order, kFan));
    EXPECT_LT(IndexOf(order, kWire), IndexOf(order, kCharging));
  }
  EXPECT_EQ(c.charges, IndexOf(order, kCharging) >= 0);
  if (c.charges) {
    EXPECT_EQ(static_cast<int>(order.size()) - 1, IndexOf(order, kCharging));
  }
  // Charging on and off again, or never touched without the charge switch.
  EXPECT_EQ(c.charges ? std::vector<int32_t>({1, 0}) : std::vector<int32_t>{}, ChargeSwitches());
  EXPECT_EQ(0, Last().actuator_error);
  EXPECT_FALSE(robot_->in_station.load());
}

INSTANTIATE_TEST_SUITE_P(Lines, SecondSelfCleanVisitTest, ::testing::Values(
    SelfCleanCase{"InsertCharging", task_center::DEEP_SELF_CLEAN_INSERT, true, true, false},
    SelfCleanCase{"InsertChargeSwitchOff", task_center::DEEP_SELF_CLEAN_INSERT, false, false,
      false},
    SelfCleanCase{"FinalHotDry", task_center::DEEP_SELF_CLEAN_FINAL, true, true, true}),
  [](const auto & info) {return std::string(info.param.name);});

TEST_F(SecondSelfCleanTest, FinalSelfCleanStaysDockedUntilReleased)
{
  task_center::g_param_manager.Get()->final_deep_self_clean_do_not_out = true;
  {
    std::lock_guard<std::mutex> lock(robot_->levels_mutex);
    robot_->levels.battery = 100;
  }
  MakePlanner(PlannerServer::Outcome::kSucceed);
  EXPECT_EQ(0, Supply(10, task_center::DEEP_SELF_CLEAN_FINAL).code);
  auto visit = WaitVisitAt(StationVisit::WORK);
  ASSERT_TRUE(visit);
  EXPECT_TRUE(visit->Param().do_not_out);
  auto sub = visit->SubTask();
  ASSERT_TRUE(sub);
  // Hot dry and rinse over, charging on: the robot stays, full battery or not.
  ASSERT_TRUE(WaitUntil([&] {
      return sub->GetStepStatus(task_center::StationStep::TASK_HOT_DRY) == 4 &&
      sub->GetStepStatus(task_center::StationStep::TASK_CLEAN_TANK) == 4 && sub->IsChargingOn();
    }, 120s));
  ASSERT_TRUE(LineRunsFor(120s));
  EXPECT_EQ(StationVisit::WORK, visit->CurrentStep());
  EXPECT_TRUE(visit->IsAlive());
  EXPECT_EQ(1, LastDesire());
  {
    // A task ranked higher arrives: the stay is released, but the visit does not give way.
    std::lock_guard<task_center::TaskCenterMutex> lock(center_->mutex_);
    EXPECT_FALSE(visit->DoPreempt());
  }
  visit.reset();
  sub.reset();
  EXPECT_EQ(TaskStatus::TASK_OVER, VisitEnd(120s));
  EXPECT_TRUE(WaitUntil([&] {return LastDesire() == 2;}));
  EXPECT_EQ(std::vector<int32_t>({1, 0}), ChargeSwitches());
}

using Plan = velkaron_test::ScriptedService<BottomOperate>::Plan;

// How the controller answers the robot's charging switch-off.
struct SwitchOffCase
{
  const char * name;
  Plan plan;
  int32_t result;
};

void PrintTo(const SwitchOffCase & c, std::ostream * os) {*os << c.name;}

class FailedChargingSwitchOffTest : public SecondSelfCleanTest,
  public ::testing::WithParamInterface<SwitchOffCase> {};

// A charging switch-off that the controller refuses, never answers or answers only after the
// call gave up: charging may still be on. The line fails, the switch-off is sent again before
// the robot leaves, and the visit ends in error.
TEST_P(FailedChargingSwitchOffTest, LeadsOutAndEndsTheVisitInError)
{
  const SwitchOffCase & c = GetParam();
  auto off = [](const BottomOperate::Request & request) {
      return request.operate_type == BottomOperate::Request::OPERATE_CHARGE &&
             request.charge_switch == 0;
    };
  bottom_->AnswerWith([off, &c](const BottomOperate::Request & request) {
      BottomOperate::Response response;
      response.result = off(request) ? c.result : BottomOperate::Response::RESULT_OK;
      return response;
    });
  bottom_->PlanWith([off, &c](const BottomOperate::Request & request) {
      return off(request) ? c.plan : Plan::kAnswer;
    });
  // A controller that does not answer costs each call its time-out: kept short.
  task_center::StationVisitContext context = StationVisit::DefaultContext();
  context.actuator_call = task_center::ActuatorWorker::ServiceCall(node_, bottom_client_, 300);
  StationVisit::SetDefaultContext(context);
  {
    std::lock_guard<std::mutex> lock(robot_->levels_mutex);
    robot_->levels.battery = 100;
  }
  MakePlanner(PlannerServer::Outcome::kSucceed);
  EXPECT_EQ(0, Supply(10, task_center::DEEP_SELF_CLEAN_INSERT).code);
  EXPECT_EQ(TaskStatus::TASK_ERROR, VisitEnd(180s));
  EXPECT_EQ(1, Last().record.status());
  EXPECT_FALSE(Last().record.failmsg().empty());
  // It still drove out of the station, once the switch-off had been asked again.
  const auto goals = planner_->Goals();
  ASSERT_EQ(2u, goals.size());
  EXPECT_EQ(400, goals[1].mode);
  const auto switches = ChargeSwitches();
  EXPECT_GE(std::count(switches.begin(), switches.end(), 0), 2) << switches.size();
  EXPECT_FALSE(robot_->in_station.load());
}

INSTANTIATE_TEST_SUITE_P(Answers, FailedChargingSwitchOffTest, ::testing::Values(
    SwitchOffCase{"Refused", Plan::kAnswer, BottomOperate::Response::RESULT_OK + 1},
    SwitchOffCase{"NeverAnswered", Plan::kDrop, BottomOperate::Response::RESULT_OK},
    SwitchOffCase{"AnsweredLate", Plan::kHold, BottomOperate::Response::RESULT_OK}),
  [](const auto & info) {return std::string(info.param.name);});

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
  MakePlanner(PlannerServer::Outcome::kSucceed);
  EXPECT_EQ(0, Supply(10, c.tag).code);
  auto visit = WaitVisitAt(StationVisit::WORK);
  ASSERT_TRUE(visit);
  // Charging goes on until the battery is charged.
  const auto charging_asked = [this] {
      const auto types = SupplyTypes();
      return std::find(types.begin(), types.end(), 2) != types.end();
    };
  ASSERT_TRUE(WaitUntil(charging_asked, 120s));
  EXPECT_EQ(StationVisit::WORK, visit->CurrentStep());
  {
    std::lock_guard<std::mutex> lock(robot_->levels_mutex);
    robot_->levels.battery = 95;
  }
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
  MakePlanner(PlannerServer::Outcome::kSucceed);
  station_->Reply("supplyMaterialRequest", R"({"rsp_header":{"err_code":0},)");
  EXPECT_EQ(0, Supply(10, task_center::SUPPLY_ALL).code);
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
  task_center::g_param_manager.Get()->final_deep_self_clean_do_not_out = c.end != WorkEnd::kCharged;
  if (c.end == WorkEnd::kCharged) {
    std::lock_guard<std::mutex> lock(robot_->levels_mutex);
    robot_->levels.battery = 10;
  }
  MakePlanner(PlannerServer::Outcome::kSucceed);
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
  MakePlanner(PlannerServer::Outcome::kSucceed);
  auto visit = ChargingVisitAtWork();
  ASSERT_TRUE(visit);
  holder->Set(visit);
  auto sub = visit->SubTask();
  ASSERT_TRUE(HoldLine());
  // The station's answer to an asked heartbeat ends the work, or the robot's user does.
  const auto dock = velkaron_mqtt::DockStateExchange(kStation);
  if (c.end == WorkEnd::kStationError) {
    sub->Exchanges()->Opened(dock);
    station_->PublishRaw(station_->Topic("dockStateRe"),
      R"({"rsp_header":{"err_code":3,"err_msg":"jam"}})");
    ASSERT_TRUE(WaitUntil([&log] {return log.Count("ErrorCode: 100500101") >= 1;}));
  } else if (c.end == WorkEnd::kGoOutDisagreement) {
    sub->Exchanges()->Opened(dock);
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
    {
      std::lock_guard<std::mutex> lock(robot_->levels_mutex);
      robot_->levels.battery = 100;
    }
    std::lock_guard<task_center::TaskCenterMutex> lock(center_->mutex_);
    ASSERT_NE(nullptr, center_->current_task_);
    center_->current_task_->DoPreempt();
  } else if (c.end == WorkEnd::kCharged) {
    std::lock_guard<std::mutex> lock(robot_->levels_mutex);
    robot_->levels.battery = 100;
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
  task_center::g_param_manager.Get()->final_deep_self_clean_do_not_out = true;
  MakePlanner(PlannerServer::Outcome::kSucceed);
  velkaron_test::LogCapture log;
  EXPECT_EQ(0, Supply(10, task_center::SUPPLY_PURE_CHARGE).code);
  auto visit = WaitVisitAt(StationVisit::WORK);
  ASSERT_TRUE(visit);
  auto sub = visit->SubTask();
  ASSERT_TRUE(sub);
  ASSERT_TRUE(WaitUntil([&] {return sub->IsChargingOn();}, 60s));
  ASSERT_TRUE(station_->WaitForCount("supplyMaterialRequest", 1));
  ASSERT_TRUE(station_->WaitForCount("dockState", 1));
  ASSERT_TRUE(HoldLine());
  sub->Exchanges()->Opened(velkaron_mqtt::DockStateExchange(kStation));
  station_->PublishRaw(station_->Topic("dockStateRe"),
    R"({"rsp_header":{"err_code":3,"err_msg":"jam"}})");
  ASSERT_TRUE(WaitUntil([&log] {return log.Count("ErrorCode: 100500101") >= 1;}));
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

// What else ends the charging work of a visit whose charging switch-offs the controller refuses.
enum class RefusedOffEnd {kCancelUnconfirmed, kStationLost, kCharged};

struct RefusedOffCase
{
  const char * name;
  RefusedOffEnd end;
};

void PrintTo(const RefusedOffCase & c, std::ostream * os) {*os << c.name;}

class RefusedSwitchOffRecordTest : public VisitTest,
  public ::testing::WithParamInterface<RefusedOffCase> {};

// Every charging switch-off is refused, so charging may still be on when the robot leads out; the
// work ends by a cancel whose go-out and supply stop the station leaves unanswered, by the
// station's loss, or by a full battery. The visit fails, and its record says the switch-off
// failed (devices may be on), not only what else happened to the work.
TEST_P(RefusedSwitchOffRecordTest, TheRecordSaysTheSwitchOffFailed)
{
  static std::atomic<int> refused{0};
  refused = 0;
  RefuseChargeOffs(refused);
  TaskStatus end = TaskStatus::TASK_IDLE;
  if (GetParam().end == RefusedOffEnd::kCancelUnconfirmed) {
    end = CancelWithLastExchangesUnanswered(false);
  } else {
    const bool charged = GetParam().end == RefusedOffEnd::kCharged;
    task_center::g_param_manager.Get()->final_deep_self_clean_do_not_out = !charged;
    if (charged) {
      std::lock_guard<std::mutex> lock(robot_->levels_mutex);
      robot_->levels.battery = 10;
    }
    MakePlanner(PlannerServer::Outcome::kSucceed);
    auto visit = ChargingVisitAtWork();
    ASSERT_TRUE(visit);
    if (charged) {
      // Charged to the threshold: the line switches charging off on its own.
      std::lock_guard<std::mutex> lock(robot_->levels_mutex);
      robot_->levels.battery = 100;
    } else {
      LoseTheStation(*visit);
    }
    visit.reset();
    end = VisitEnd(120s);
  }
  EXPECT_EQ(TaskStatus::TASK_ERROR, end) << Last().record.ShortDebugString();
  EXPECT_GE(refused.load(), 2) << "the switch-off was not asked again before leaving";
  EXPECT_EQ(1, Last().record.status());
  EXPECT_NE(std::string::npos, Last().record.failmsg().find("switch-off"))
    << Last().record.failmsg();
  EXPECT_FALSE(robot_->in_station.load());
}

INSTANTIATE_TEST_SUITE_P(Ends, RefusedSwitchOffRecordTest, ::testing::Values(
    RefusedOffCase{"CancelWithUnconfirmedLastExchanges", RefusedOffEnd::kCancelUnconfirmed},
    RefusedOffCase{"StationLost", RefusedOffEnd::kStationLost},
    RefusedOffCase{"Charged", RefusedOffEnd::kCharged}),
  [](const auto & info) {return std::string(info.param.name);});

// A cancel-all asks the current job to cancel at every scheduler cycle until the job has ended.
// A visit winding down its in-station work must not queue one more round of switch-offs at each
// ask: with a controller that has stopped answering, every round costs a call time-out per part
// that may be on, the queue outgrows what the worker runs, the sub-task waits for an idle worker
// before it reports its end, and the visit never leaves the station.
TEST_F(VisitTest, ACancelAllAskedAtEveryCycleEndsAVisitWhoseControllerIsSilent)
{
  task_center::g_param_manager.Get()->final_deep_self_clean_do_not_out = true;
  {
    task_center::StationVisitContext context = StationVisit::DefaultContext();
    context.actuator_call = task_center::ActuatorWorker::ServiceCall(node_, bottom_client_, 300);
    StationVisit::SetDefaultContext(context);
  }
  auto visit = ChargingVisitAt(StationVisit::WORK);
  ASSERT_TRUE(visit);
  auto sub = visit->SubTask();
  ASSERT_TRUE(sub);
  ASSERT_TRUE(WaitUntil([&] {return sub->IsChargingOn();}, 60s));
  sub.reset();
  visit.reset();
  bottom_->NeverAnswer();
  EXPECT_EQ(0, Call(7, 506).code);
  // The robot's scheduler thread: a cycle every 50 ms here (200 ms on the robot, whose calls wait
  // 30 s instead of 0.3 s).
  std::atomic<bool> cycling{true};
  std::thread scheduler([&] {
      while (cycling) {
        center_->task_scheduler_.RunCycle();
        std::this_thread::sleep_for(50ms);
      }
    });
  const bool ended = WaitUntil([this] {return QueueSize() == 0;}, 60s);
  cycling = false;
  scheduler.join();
  // The controller answers again: whatever is still queued runs out.
  BottomOperate::Response ok;
  ok.result = BottomOperate::Response::RESULT_OK;
  bottom_->Answer(ok);
  EXPECT_TRUE(ended) << "the visit never ended";
  // The charging switch-off was never answered: charging may be on, so the cancelled visit fails.
  EXPECT_EQ(TaskStatus::TASK_ERROR, VisitEnd(60s));
  EXPECT_EQ(1, Last().record.status());
}

// What goes wrong while the visit is at one step of its table.
enum class Trouble {kOutage, kDeadController};

struct WalkCase
{
  std::string name;
  int step;
  Trouble trouble;
  // The robot's dust box is above the cleaning threshold: the line switches the dust-box
  // cleaning on.
  bool full_dust_box = false;
};

void PrintTo(const WalkCase & c, std::ostream * os) {*os << c.name;}

std::vector<WalkCase> WalkCases()
{
  std::vector<WalkCase> cases;
  for (const auto & row : StationVisit::Steps()) {
    std::string name = row.name;
    std::replace(name.begin(), name.end(), ' ', '_');
    cases.push_back({"outage_at_" + name, row.step, Trouble::kOutage});
    cases.push_back({"dead_controller_from_" + name, row.step, Trouble::kDeadController});
    if (row.step == StationVisit::WORK) {
      cases.push_back({"outage_at_" + name + "_full_dust_box", row.step, Trouble::kOutage, true});
      cases.push_back({"dead_controller_from_" + name + "_full_dust_box", row.step,
          Trouble::kDeadController, true});
    }
  }
  return cases;
}

// A full supply with water: the preparation, the check-in, a line with a heartbeat, supplies and
// a water check, and all three of the robot's devices.
class StepWalkTest : public VisitTest, public ::testing::WithParamInterface<WalkCase>
{
protected:
  void SetUp() override
  {
    VisitTest::SetUp();
    auto params = task_center::g_param_manager.Get();
    // The dust-box cleanings begin at once; the drain is short.
    params->dust_box_empty_threshold = 1;
    params->dirty_tank_empty_timeout_sec = 5;
    params->dirty_tank_pump_over_time = 2;
    params->clean_tank_enough_timeout_sec = 5;
    params->dust_box_empty_waiting_time_sec = 2;
    params->dust_box_empty_timeout_sec = 5;
    std::lock_guard<std::mutex> lock(robot_->levels_mutex);
    robot_->levels.clean_water = 50;
    robot_->levels.battery = 100;
    // The map has a localization state: the relocation after leaving succeeds.
    for (const char * file : {"/map.pgm", "/map.yaml", "/map.pbstream"}) {
      map_files_test::WriteFile(std::string("/") + kMap + file, "data");
    }
    // A controller that does not answer costs a call its time-out: kept short.
    task_center::StationVisitContext context = StationVisit::DefaultContext();
    context.actuator_call = task_center::ActuatorWorker::ServiceCall(node_, bottom_client_, 300);
    StationVisit::SetDefaultContext(context);
  }

  // Parts switched on and never switched off after their last switch-on.
  std::vector<std::string> LeftOn() const
  {
    using R = BottomOperate::Request;
    struct Part
    {
      const char * name;
      std::function<bool(const R &)> on;
      std::function<bool(const R &)> off;
    };
    const std::vector<Part> parts = {
      {"charging", [](const R & r) {return r.operate_type == R::OPERATE_CHARGE && r.charge_switch;},
        [](const R & r) {return r.operate_type == R::OPERATE_CHARGE && !r.charge_switch;}},
      {"dirty tank",
        [](const R & r) {return r.operate_type == R::OPERATE_DIRTY_TANK && r.dirty_tank_switch.cmd;},
        [](const R & r) {return r.operate_type == R::OPERATE_DIRTY_TANK && !r.dirty_tank_switch.cmd;}},
      {"actuators",
        [](const R & r) {return r.operate_type == R::OPERATE_PROCTER && r.dust_cover_rod.cmd;},
        [](const R & r) {return r.operate_type == R::OPERATE_PROCTER && !r.dust_cover_rod.cmd;}},
    };
    std::vector<std::string> left;
    const auto calls = bottom_->Requests();
    for (const auto & part : parts) {
      bool on = false;
      for (const auto & call : calls) {
        on = part.on(call) ? true : part.off(call) ? false : on;
      }
      if (on) {
        left.push_back(part.name);
      }
    }
    return left;
  }
};

// Every step of the table, with a broker outage there (well within the link's patience) and with
// a controller that stops answering there: the visit bears what the row's bound allows, every
// device that may be on is switched off before the robot leaves, and the visit ends.
TEST_P(StepWalkTest, EachStepBearsWhatItsRowSays)
{
  const WalkCase & c = GetParam();
  // Only the ticker steps the visit, so that it holds still at the walked step: a scheduler
  // cycle beside it could take a step that ends at once (the settling) before the test saw it.
  StopScheduler();
  const task_center::VisitStepRow & row = StationVisit::Steps()[c.step];
  if (c.full_dust_box) {
    std::lock_guard<std::mutex> lock(robot_->levels_mutex);
    robot_->levels.dust_box = 50;
  }
  MakePlanner(PlannerServer::Outcome::kSucceed);
  if (c.step == StationVisit::BACK_OFF) {
    // Refused once: the robot backs off and comes again.
    auto first = std::make_shared<std::atomic<bool>>(true);
    station_->ReplyWith("checkStation", [first](const std::string & payload) {
        const bool pose = payload.find("\"check_type\":0") != std::string::npos;
        const bool refuse = pose && first->exchange(false);
        const std::string type = pose ? "0" :
        payload.find("\"check_type\":1") != std::string::npos ? "1" : "2";
        return std::optional<std::string>(std::string(R"({"rsp_header":{"err_code":0},)") +
        R"("robot_check":)" + (refuse ? "2" : "1") + R"(,"check_type":)" + type + "}");
      });
  }
  // Steps another thread enters are held by holding what leads into them: the alignment node's
  // answer, the back-out's costmap clearing.
  align_answers_ = c.step != StationVisit::ALIGN;
  if (c.step == StationVisit::RELOCATE) {
    costmap_->HoldAnswers(nav2_msgs::srv::ClearEntireCostmap::Response());
  }
  velkaron_test::LogCapture log;
  const bool bears = row.bound != task_center::VisitBound::kConnectTimeout &&
    row.bound != task_center::VisitBound::kSubscribeTimeout;
  // A step that cannot bear an outage is held until the station is out of reach: let go, it may
  // finish before the outage begins.
  const bool held = c.trouble == Trouble::kOutage && !bears && c.step != StationVisit::RELOCATE;
  // Held from the start: the visit may pass the step before the supply's answer is back.
  if (c.step != StationVisit::RELOCATE) {
    wanted_step_ = c.step;
  }
  EXPECT_EQ(0, Supply(10, task_center::SUPPLY_ALL).code);
  if (c.step == StationVisit::RELOCATE) {
    ASSERT_TRUE(costmap_->WaitForRequests(1, 60s));
  } else {
    auto visit = WaitVisitAt(c.step, held);
    ASSERT_TRUE(visit);
  }
  // What lets the visit go on into the next step once the trouble has begun.
  auto go_on = [&] {
      if (c.step == StationVisit::ALIGN) {
        ASSERT_TRUE(WaitUntil([this] {return align_requests_.load() >= 1;}));
        velkaron_protocol::msg::Align done;
        done.move_flag = 1;
        align_result_->publish(done);
      } else if (c.step == StationVisit::RELOCATE) {
        costmap_->Release();
      }
    };
  clock_while_checking_in_ = true;
  if (c.trouble == Trouble::kOutage && !bears) {
    // Before the drive a station out of reach ends the visit without moving the robot; a wait
    // already under way ends by its time-out on the visit's clock.
    broker_.Stop();
    wanted_step_ = -1;
    go_on();
    WaitUntil([&] {
        clock_->Advance(1s);
        std::this_thread::sleep_for(50ms);
        return QueueSize() == 0;
      }, 60s);
    EXPECT_EQ(TaskStatus::TASK_ERROR, VisitEnd());
    EXPECT_TRUE(planner_->Goals().empty());
    EXPECT_TRUE(broker_.Start());
    return;
  }
  if (c.trouble == Trouble::kOutage) {
    if (row.exchange == task_center::VisitExchange::kPreparation) {
      // The outage meets the water checks, not a preparation request already on its way, whose
      // lost answer ends the visit by the answer's own time-out.
      ASSERT_TRUE(WaitUntil([&log] {return log.Count("Topic: preWaterRequestRe") >= 1;}));
    }
    ASSERT_NO_FATAL_FAILURE(DropTheLink());
    go_on();
    // Sends fall due meanwhile, the line's included; the ticker moves the clock at the steps it
    // runs, the test at the others.
    const auto from = clock_->Now();
    WaitUntil([&] {
        if (clock_->Now() - from >= 20s) {
          return true;
        }
        const int step = LookAtVisit().step;
        if (step != StationVisit::WORK && step != StationVisit::WAIT_WATER &&
          step != StationVisit::CHECK_IN && step != StationVisit::LEAVE &&
          step != StationVisit::SETTLE)
        {
          clock_->Advance(1s);
        }
        std::this_thread::sleep_for(50ms);
        return false;
      }, 30s);
    ASSERT_NO_FATAL_FAILURE(BringTheLinkBack());
  } else {
    bottom_->NeverAnswer();
    go_on();
  }
  // A controller that stops answering before the line has switched its devices off leaves their
  // switch-offs unconfirmed: the devices may be on, so the visit ends in error and its record
  // says so. Once the work is over the line's own switch-offs are confirmed: nothing is left on
  // for the stop before leaving to send.
  const bool off_unconfirmed =
    c.trouble == Trouble::kDeadController && c.step < StationVisit::STOP_ACTUATORS;
  EXPECT_EQ(off_unconfirmed ? TaskStatus::TASK_ERROR : TaskStatus::TASK_OVER, VisitEnd(180s))
    << Last().record.ShortDebugString();
  EXPECT_EQ(off_unconfirmed ? 1 : 0, Last().record.status());
  EXPECT_EQ(0u, log.Count("FAIL TO CONNECT BASESTAION"));
  EXPECT_EQ(0u, log.Count("station task prepare check failed"));
  EXPECT_EQ(0u, log.Count("StationTaskBase connect step FAIL"));
  // Whatever may have been switched on got its switch-off.
  EXPECT_EQ(std::vector<std::string>{}, LeftOn());
  // The station heard the robot go out and each supply stop.
  const auto dock = station_->Requests("dockState");
  ASSERT_FALSE(dock.empty());
  EXPECT_NE(std::string::npos, dock.back().payload.find("\"robot_desire\":2"));
  EXPECT_FALSE(robot_->in_station.load());
}

INSTANTIATE_TEST_SUITE_P(Steps, StepWalkTest, ::testing::ValuesIn(WalkCases()),
  [](const auto & info) {return info.param.name;});

// How the controller meets the dust-box cleaning's switch-on.
enum class DustBoxSwitchOn {kNeverAnswered, kRefused};

// The dust box is full, so the line cleans it, and the controller never answers (or refuses)
// the dust-box cleaning's switch-on. The switch-on goes once, its failure stops the line, every
// device gets its switch-off, the robot leaves and the visit ends in error.
class FullDustBoxTest : public StepWalkTest
{
protected:
  void EndsTheVisit(DustBoxSwitchOn answer)
  {
    auto params = task_center::g_param_manager.Get();
    params->dust_box_empty_waiting_time_sec = 2;
    params->dust_box_empty_timeout_sec = 5;
    {
      std::lock_guard<std::mutex> lock(robot_->levels_mutex);
      robot_->levels.dust_box = 50;
    }
    MakePlanner(PlannerServer::Outcome::kSucceed);
    EXPECT_EQ(0, Supply(10, task_center::SUPPLY_ALL).code);
    ASSERT_TRUE(WaitVisitAt(StationVisit::WORK));
    if (answer == DustBoxSwitchOn::kNeverAnswered) {
      bottom_->NeverAnswer();
    } else {
      bottom_->AnswerWith([](const BottomOperate::Request & request) {
          BottomOperate::Response response;
          const bool dust_box_clean = request.operate_type ==
          BottomOperate::Request::OPERATE_PROCTER && request.swp_lift.cmd == 1;
          response.result = BottomOperate::Response::RESULT_OK + (dust_box_clean ? 1 : 0);
          return response;
        });
    }
    EXPECT_EQ(TaskStatus::TASK_ERROR, VisitEnd(120s));
    EXPECT_EQ(1, Last().record.status());
    EXPECT_FALSE(Last().record.failmsg().empty());
    EXPECT_EQ(1u, visit_log_.Count("clean-dust-box switch-on failed, stop the line"));
    const auto calls = bottom_->Requests();
    EXPECT_EQ(1, std::count_if(calls.begin(), calls.end(), [](const BottomOperate::Request & r) {
        return r.operate_type == BottomOperate::Request::OPERATE_PROCTER && r.swp_lift.cmd == 1;
      }));
    EXPECT_EQ(std::vector<std::string>{}, LeftOn());
    EXPECT_FALSE(robot_->in_station.load());
  }
};

TEST_F(FullDustBoxTest, ACleaningSwitchOnNeverAnsweredStopsTheLineAndFailsTheVisit)
{
  EndsTheVisit(DustBoxSwitchOn::kNeverAnswered);
}

TEST_F(FullDustBoxTest, ACleaningSwitchOnRefusedStopsTheLineAndFailsTheVisit)
{
  EndsTheVisit(DustBoxSwitchOn::kRefused);
}

// A low battery: the charging step waits for it to rise.
class LowBatteryTest : public StepWalkTest
{
protected:
  using Plan = velkaron_test::ScriptedService<BottomOperate>::Plan;

  void SetUp() override
  {
    StepWalkTest::SetUp();
    std::lock_guard<std::mutex> lock(robot_->levels_mutex);
    robot_->levels.battery = 10;
  }

  // The controller meets the first charging switch-on by `plan`: the line stops, charging gets
  // its switch-off, the robot leaves and the visit and its record say it failed.
  void AFailedSwitchOnFailsTheVisit(Plan plan, bool do_not_out)
  {
    task_center::g_param_manager.Get()->final_deep_self_clean_do_not_out = do_not_out;
    auto first = std::make_shared<std::atomic<bool>>(true);
    bottom_->PlanWith([first, plan](const BottomOperate::Request & request) {
        const bool on = request.operate_type == BottomOperate::Request::OPERATE_CHARGE &&
        request.charge_switch == 1;
        return on && first->exchange(false) ? plan : Plan::kAnswer;
      });
    MakePlanner(PlannerServer::Outcome::kSucceed);
    EXPECT_EQ(0, Supply(10, task_center::SUPPLY_PURE_CHARGE).code);
    EXPECT_EQ(TaskStatus::TASK_ERROR, VisitEnd(120s)) << Last().record.ShortDebugString();
    EXPECT_EQ(1, Last().record.status());
    EXPECT_EQ(1u, visit_log_.Count("charging switch-on failed, stop the line"));
    EXPECT_EQ(std::vector<std::string>{}, LeftOn());
    EXPECT_FALSE(robot_->in_station.load());
    bottom_->PlanWith({});
    bottom_->Release();
  }
};

TEST_F(LowBatteryTest, ADroppedChargingSwitchOnFailsTheVisitAndIsSwitchedOff)
{
  AFailedSwitchOnFailsTheVisit(Plan::kDrop, false);
}

TEST_F(LowBatteryTest, ALateChargingSwitchOnFailsTheVisitAndIsSwitchedOff)
{
  AFailedSwitchOnFailsTheVisit(Plan::kHold, false);
}

TEST_F(LowBatteryTest, ADroppedChargingSwitchOnWhileRestingFailsTheVisitAndIsSwitchedOff)
{
  AFailedSwitchOnFailsTheVisit(Plan::kDrop, true);
}

// The controller answers the charging switch-on twice: the visit charges, switches charging off
// once the battery is up and ends well.
TEST_F(LowBatteryTest, AChargingSwitchOnAnsweredTwiceChargesAndEndsWell)
{
  auto first = std::make_shared<std::atomic<bool>>(true);
  bottom_->PlanWith([first](const BottomOperate::Request & request) {
      const bool on = request.operate_type == BottomOperate::Request::OPERATE_CHARGE &&
      request.charge_switch == 1;
      return on && first->exchange(false) ? Plan::kTwice : Plan::kAnswer;
    });
  MakePlanner(PlannerServer::Outcome::kSucceed);
  ASSERT_TRUE(ChargingVisitAtWork());
  {
    std::lock_guard<std::mutex> lock(robot_->levels_mutex);
    robot_->levels.battery = 100;
  }
  EXPECT_EQ(TaskStatus::TASK_OVER, VisitEnd(120s)) << Last().record.ShortDebugString();
  EXPECT_EQ(0, Last().record.status()) << Last().record.failmsg();
  EXPECT_EQ(std::vector<std::string>{}, LeftOn());
  EXPECT_FALSE(robot_->in_station.load());
}

// A broker outage well within the link's patience while the robot charges: the visit rides it
// out, charges to the threshold, switches charging off and ends well.
TEST_F(LowBatteryTest, AnOutageWhileChargingIsRiddenOut)
{
  velkaron_test::LogCapture log;
  MakePlanner(PlannerServer::Outcome::kSucceed);
  auto visit = ChargingVisitAtWork();
  ASSERT_TRUE(visit);
  ASSERT_NO_FATAL_FAILURE(DropTheLink());
  const auto from = clock_->Now();
  ASSERT_TRUE(WaitUntil([&] {return clock_->Now() - from >= 20s;}, 60s));
  ASSERT_NO_FATAL_FAILURE(BringTheLinkBack());
  {
    std::lock_guard<std::mutex> lock(robot_->levels_mutex);
    robot_->levels.battery = 100;
  }
  EXPECT_EQ(TaskStatus::TASK_OVER, VisitEnd(120s)) << Last().record.ShortDebugString();
  EXPECT_EQ(0, Last().record.status()) << Last().record.failmsg();
  EXPECT_EQ(0u, log.Count("FAIL TO CONNECT BASESTAION"));
  EXPECT_EQ(0u, log.Count("MQTT connect time out"));
  EXPECT_EQ(std::vector<std::string>{}, LeftOn());
  EXPECT_FALSE(robot_->in_station.load());
}

// A cancel while the robot charges and the controller has stopped answering: the charging may
// be on, so the visit ends in error and its record says so.
TEST_F(LowBatteryTest, ACancelWhileChargingWithADeadControllerEndsInError)
{
  MakePlanner(PlannerServer::Outcome::kSucceed);
  auto visit = ChargingVisitAtWork();
  ASSERT_TRUE(visit);
  bottom_->NeverAnswer();
  CancelCurrentTask();
  EXPECT_EQ(TaskStatus::TASK_ERROR, VisitEnd(120s)) << Last().record.ShortDebugString();
  EXPECT_EQ(1, Last().record.status());
  EXPECT_FALSE(Last().record.failmsg().empty());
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
  task_center::g_param_manager.Get()->final_deep_self_clean_do_not_out = true;
  MakePlanner(PlannerServer::Outcome::kSucceed);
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
  MakePlanner(PlannerServer::Outcome::kSucceed);
  auto visit = ChargingVisitAtWork();
  ASSERT_TRUE(visit);
  holder->Set(visit);
  auto sub = visit->SubTask();
  ASSERT_TRUE(HoldLine());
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

// A visit that cannot reach the broker at its start fails before the drive, and its error line
// says why.
TEST_F(VisitTest, AVisitThatCannotReachTheBrokerSaysWhyItFailed)
{
  MakePlanner(PlannerServer::Outcome::kSucceed);
  ASSERT_NO_FATAL_FAILURE(DropTheLink());
  velkaron_test::LogCapture log;
  EXPECT_EQ(0, Supply(10, task_center::SUPPLY_PURE_CHARGE).code);
  EXPECT_EQ(TaskStatus::TASK_ERROR, VisitEnd(90s));
  EXPECT_TRUE(planner_->Goals().empty());
  // The job's failure carries a number, as every other failed visit's does.
  EXPECT_NE(0, Last().errornum);
  const std::string code = "ErrorCode: 100500117, ";
  std::vector<std::string> texts;
  for (const auto & line : log.All()) {
    const auto at = line.find(code);
    if (at != std::string::npos) {
      texts.push_back(line.substr(at + code.size()));
    }
  }
  ASSERT_FALSE(texts.empty());
  for (const auto & text : texts) {
    EXPECT_NE(std::string::npos, text.find_first_not_of(" \r\n")) << "an error line without a text";
  }
  EXPECT_TRUE(broker_.Start());
}

// The robot takes a while to report itself aligned (well within the time the alignment is
// given), the station silent and nothing asked of it meanwhile. The first check-in then reaches
// the station, which answers it "ready" twenty-seven seconds later, within max_mqtt_delay_time
// since it had the first question of the visit: the robot is checked in on a line still alive.
struct SlowAlignmentCase
{
  const char * name;
  int aligning_sec;  // simulated seconds from the request to align to the robot's confirmation
};

void PrintTo(const SlowAlignmentCase & c, std::ostream * os) {*os << c.name;}

class SlowAlignmentTest : public VisitTest,
  public ::testing::WithParamInterface<SlowAlignmentCase> {};

TEST_P(SlowAlignmentTest, ACheckInAfterASlowAlignmentIsGivenTheWholeSilenceBound)
{
  velkaron_test::LogCapture log;
  auto visit = AligningVisitSteppedByTheTest();
  ASSERT_TRUE(visit);
  auto checking_in = [&] {return visit->CurrentStep() == StationVisit::CHECK_IN;};
  for (int second = 0; second < GetParam().aligning_sec; ++second) {
    SchedulerSecond();
    ASSERT_EQ(StationVisit::ALIGN, visit->CurrentStep()) << second;
  }
  ASSERT_EQ(0u, station_->Count("checkStation"));
  ASSERT_TRUE(ConfirmAlignment(*visit));
  center_->task_scheduler_.RunCycle();
  ASSERT_TRUE(station_->WaitForCount("checkStation", 1));
  const int waited = SecondsCheckingIn(*visit, 27);
  ASSERT_TRUE(checking_in()) << "the check-in gave up " << waited
    << " s after the station had the first";
  ASSERT_NO_FATAL_FAILURE(AnswerReadyAndExpectCheckedIn(log, *visit));
  wanted_step_ = -1;
  visit.reset();
}

INSTANTIATE_TEST_SUITE_P(
  Alignments, SlowAlignmentTest,
  ::testing::Values(
    SlowAlignmentCase{"aligned_at_once", 0},
    SlowAlignmentCase{"aligned_in_10_s", 10},
    SlowAlignmentCase{"aligned_in_20_s", 20},
    SlowAlignmentCase{"aligned_in_45_s", 45}),
  [](const auto & info) {return std::string(info.param.name);});

// The station answers the check-in "ready", hears the line's first requests, then goes silent on
// every topic, its link up. The line asks it something every heart beat (just below the publishing
// gap the watchdog takes for an interrupted link in the second case): the watchdog ends the line
// once the station has been silent for more than max_mqtt_delay_time, and the visit ends in error
// instead of keeping the robot in the station.
struct SilentAfterTheCheckInCase
{
  const char * name;
  int heart_beat_sec;
  int max_mqtt_interval_time;
  int max_mqtt_delay_time;
};

void PrintTo(const SilentAfterTheCheckInCase & c, std::ostream * os) {*os << c.name;}

class SilentAfterTheCheckInTest : public VisitTest,
  public ::testing::WithParamInterface<SilentAfterTheCheckInCase> {};

TEST_P(SilentAfterTheCheckInTest, TheWatchdogEndsTheLineOfAStationSilentSinceItsStart)
{
  const SilentAfterTheCheckInCase & c = GetParam();
  auto params = task_center::g_param_manager.Get();
  params->heart_beat_sec = c.heart_beat_sec;
  params->max_mqtt_interval_time = c.max_mqtt_interval_time;
  params->max_mqtt_delay_time = c.max_mqtt_delay_time;
  params->final_deep_self_clean_do_not_out = true;  // the charging stays on
  velkaron_test::LogCapture log;
  MakePlanner(PlannerServer::Outcome::kSucceed);
  ASSERT_TRUE(ChargingVisitAtWork());
  station_->SilenceAll();
  const auto silent_from = clock_->Now();
  ASSERT_TRUE(log.WaitForLineContaining("MQTT connect time out", 60s))
    << "the line still runs "
    << std::chrono::duration_cast<std::chrono::seconds>(clock_->Now() - silent_from).count()
    << " s after the station fell silent";
  const auto tripped_after =
    std::chrono::duration_cast<std::chrono::seconds>(clock_->Now() - silent_from).count();
  // Counted from the first request the station left unanswered (a heart beat after its last
  // word at the most), tripped at the first request after the bound, give or take the ticks seen
  // meanwhile.
  EXPECT_LE(tripped_after, c.max_mqtt_delay_time + 2 * c.heart_beat_sec + 5);
  EXPECT_EQ(TaskStatus::TASK_ERROR, VisitEnd(120s));
}

INSTANTIATE_TEST_SUITE_P(
  HeartBeats, SilentAfterTheCheckInTest,
  ::testing::Values(
    SilentAfterTheCheckInCase{"HeartBeatWellBelowTheGap", 10, 15, 30},
    SilentAfterTheCheckInCase{"HeartBeatJustBelowTheGap", 14, 15, 30}),
  [](const auto & info) {return std::string(info.param.name);});

// The line keeps the heartbeat it was built with. While the robot charges, the heartbeat setting
// and then the station's silence bound are shortened, each in order with the other; the station
// answers every request of the line at once, so it is never silent for longer than one of the
// line's own heartbeats: the robot goes on charging, its visit has not failed.
TEST_F(VisitTest, ShorterLinkSettingsWhileItChargesDoNotEndALineTheStationAnswers)
{
  auto params = task_center::g_param_manager.Get();
  params->heart_beat_sec = 10;
  params->final_deep_self_clean_do_not_out = true;
  MakePlanner(PlannerServer::Outcome::kSucceed);
  velkaron_test::LogCapture log;
  auto visit = ChargingVisitAtWork();
  ASSERT_TRUE(visit);
  auto sub = visit->SubTask();
  ASSERT_TRUE(sub);
  params->heart_beat_sec = 2;
  params->max_mqtt_delay_time = 5;
  station_->ClearRequests();
  // Forty simulated seconds of charging, or the work's end if it comes first.
  const auto until = clock_->Now() + 40s;
  ASSERT_TRUE(WaitUntil([&] {
      return clock_->Now() >= until || visit->CurrentStep() != StationVisit::WORK;
    }, 60s));
  EXPECT_EQ(0u, log.Count("MQTT connect time out"));
  EXPECT_EQ(StationVisit::WORK, visit->CurrentStep()) << "the work ended";
  EXPECT_EQ(task_center::StationInnerStatus::RUNNING, sub->InnerStatus());
  EXPECT_GE(station_->Count("dockState"), 3u) << "the line stopped asking";
  EXPECT_TRUE(sub->IsChargingOn());
}

// The broker goes away just as the in-station line starts: the line's first requests find no
// link. The outage is well within the link's patience, so the robot stays docked and keeps
// asking; once the link is back the station answers and the work goes on, or it stays silent and
// the visit ends in error instead of keeping the robot in the station.
struct OutageAtTheLinesStartCase
{
  const char * name;
  bool station_answers;  // once the link is back
};

void PrintTo(const OutageAtTheLinesStartCase & c, std::ostream * os) {*os << c.name;}

class OutageAtTheLinesStartTest : public VisitTest,
  public ::testing::WithParamInterface<OutageAtTheLinesStartCase> {};

TEST_P(OutageAtTheLinesStartTest, TheOutageIsRiddenOutAndOnlyTheStationsLaterSilenceEndsTheVisit)
{
  const OutageAtTheLinesStartCase & c = GetParam();
  task_center::g_param_manager.Get()->final_deep_self_clean_do_not_out = true;
  // Only the ticker steps the visit: the line starts when the test lets it.
  StopScheduler();
  velkaron_test::LogCapture log;
  auto visit = ChargingVisitAt(StationVisit::WORK, true);
  ASSERT_TRUE(visit);
  auto sub = visit->SubTask();
  ASSERT_TRUE(sub);
  ASSERT_EQ(task_center::StationInnerStatus::INIT, sub->InnerStatus());
  ASSERT_NO_FATAL_FAILURE(DropTheLink());
  wanted_step_ = -1;
  ASSERT_TRUE(WaitUntil([&] {
      return sub->InnerStatus() == task_center::StationInnerStatus::RUNNING;
    }));
  // 20 s of outage on the visit's clock from the line's start.
  ASSERT_TRUE(LineRunsFor(20s));
  EXPECT_EQ(StationVisit::WORK, visit->CurrentStep());
  EXPECT_EQ(task_center::StationInnerStatus::RUNNING, sub->InnerStatus());
  if (!c.station_answers) {
    station_->SilenceAll();
  }
  ASSERT_NO_FATAL_FAILURE(BringTheLinkBack());
  const size_t heard = station_->Count("dockState");
  ASSERT_TRUE(station_->WaitForCount("dockState", heard + 1, 60s));
  if (c.station_answers) {
    ASSERT_TRUE(LineRunsFor(60s));
    EXPECT_EQ(StationVisit::WORK, visit->CurrentStep());
    EXPECT_EQ(task_center::StationInnerStatus::RUNNING, sub->InnerStatus());
    EXPECT_EQ(0u, log.Count("MQTT connect time out"));
    CancelCurrentTask();
  }
  sub.reset();
  visit.reset();
  EXPECT_EQ(c.station_answers ? TaskStatus::TASK_CANCEL : TaskStatus::TASK_ERROR, VisitEnd(180s))
    << Last().record.ShortDebugString();
  // A silent station is given up on by the line's watchdog, not by the link's patience.
  EXPECT_EQ(!c.station_answers, log.Count("MQTT connect time out") > 0);
  EXPECT_FALSE(robot_->in_station.load());
}

INSTANTIATE_TEST_SUITE_P(
  Stations, OutageAtTheLinesStartTest,
  ::testing::Values(
    OutageAtTheLinesStartCase{"StationAnswersOnceTheLinkIsBack", true},
    OutageAtTheLinesStartCase{"StationSilentOnceTheLinkIsBack", false}),
  [](const auto & info) {return std::string(info.param.name);});

// The station answers the check-in and the line's first requests, then goes silent on every
// topic. Some time into its silence the broker goes away for a while (within the link's
// patience) and comes back; the station stays silent. Its silence with the link up before the
// outage still counts: the line is given up once the link-up silence passes max_mqtt_delay_time,
// neither counting the outage as silence nor starting the count anew after it, and the visit ends
// in error with the robot out of the station.
struct SilenceAroundAnOutageCase
{
  const char * name;
  int quiet_before_sec;  // simulated seconds of silence, the link up, before the outage
  int outage_sec;  // simulated seconds the broker is away
};

void PrintTo(const SilenceAroundAnOutageCase & c, std::ostream * os) {*os << c.name;}

class SilenceAroundAnOutageTest : public VisitTest,
  public ::testing::WithParamInterface<SilenceAroundAnOutageCase> {};

TEST_P(SilenceAroundAnOutageTest, TheLinkUpSilenceOnBothSidesEndsTheLine)
{
  const SilenceAroundAnOutageCase & c = GetParam();
  constexpr int kBound = 60;
  constexpr int kHeartBeat = 5;
  auto params = task_center::g_param_manager.Get();
  params->heart_beat_sec = kHeartBeat;
  params->max_mqtt_delay_time = kBound;
  params->final_deep_self_clean_do_not_out = true;  // the charging stays on
  velkaron_test::LogCapture log;
  MakePlanner(PlannerServer::Outcome::kSucceed);
  auto visit = ChargingVisitAtWork();
  ASSERT_TRUE(visit);
  auto sub = visit->SubTask();
  ASSERT_TRUE(sub);
  station_->SilenceAll();
  const auto silent_from = clock_->Now();
  ASSERT_TRUE(LineRunsFor(std::chrono::seconds(c.quiet_before_sec)));
  ASSERT_NO_FATAL_FAILURE(DropTheLink());
  const auto down_at = clock_->Now();
  ASSERT_TRUE(LineRunsFor(std::chrono::seconds(c.outage_sec)));
  // The broker's return takes real time: the line is held meanwhile, so that the outage stays
  // within the link's patience on the visit's clock.
  ASSERT_TRUE(HoldLine());
  EXPECT_EQ(task_center::StationInnerStatus::RUNNING, sub->InnerStatus());
  ASSERT_NO_FATAL_FAILURE(BringTheLinkBack());
  line_held_ = false;
  const auto outage =
    std::chrono::duration_cast<std::chrono::seconds>(clock_->Now() - down_at).count();
  EXPECT_EQ(0u, log.Count("MQTT connect time out")) << "given up before the link came back";
  const auto tripped_after = SecondsUntilTheLineStops(*sub, silent_from, 120s);
  ASSERT_NE(task_center::StationInnerStatus::RUNNING, sub->InnerStatus())
    << "the line still runs " << tripped_after << " s after the station fell silent";
  EXPECT_GE(log.Count("MQTT connect time out"), 1u) << "the line ended otherwise";
  // Not before the station has been silent for the bound with the link up...
  EXPECT_GE(tripped_after, kBound + outage - 2) << "outage " << outage << " s";
  // ...and not much later: the first unanswered request, the two heart beats on either side of
  // the outage that see the link change, and the ticks seen meanwhile.
  EXPECT_LE(tripped_after, kBound + outage + 3 * kHeartBeat + 5) << "outage " << outage << " s";
  sub.reset();
  visit.reset();
  EXPECT_EQ(TaskStatus::TASK_ERROR, VisitEnd(180s)) << Last().record.ShortDebugString();
  EXPECT_FALSE(robot_->in_station.load());
}

INSTANTIATE_TEST_SUITE_P(
  Outages, SilenceAroundAnOutageTest,
  ::testing::Values(
    SilenceAroundAnOutageCase{"Quiet30sThenAway20s", 30, 20},
    SilenceAroundAnOutageCase{"Quiet5sThenAway40s", 5, 40}),
  [](const auto & info) {return std::string(info.param.name);});

// Whatever the visit's line, a station that falls silent on every topic once the robot is at its
// work, its link up, is given up on soon after max_mqtt_delay_time: the line ends failed, and the
// visit ends in error with the robot out of the station, instead of keeping it docked.
class SilentAtTheWorkTest : public VisitTest, public ::testing::WithParamInterface<TagCase> {};

TEST_P(SilentAtTheWorkTest, TheLineEndsFailedSoonAfterTheBound)
{
  const TagCase & c = GetParam();
  constexpr int kBound = 30;
  constexpr int kHeartBeat = 5;
  auto params = task_center::g_param_manager.Get();
  params->heart_beat_sec = kHeartBeat;
  params->max_mqtt_delay_time = kBound;
  params->final_deep_self_clean_do_not_out = true;
  velkaron_test::LogCapture log;
  MakePlanner(PlannerServer::Outcome::kSucceed);
  EXPECT_EQ(0, Supply(10, c.tag).code);
  auto visit = WaitVisitAt(StationVisit::WORK, true);
  ASSERT_TRUE(visit);
  auto sub = visit->SubTask();
  ASSERT_TRUE(sub);
  station_->SilenceAll();
  const auto silent_from = clock_->Now();
  wanted_step_ = -1;
  ASSERT_TRUE(WaitUntil([&] {
      return sub->InnerStatus() != task_center::StationInnerStatus::INIT;
    }));
  const auto ended_after = SecondsUntilTheLineStops(*sub, silent_from, 60s);
  ASSERT_NE(task_center::StationInnerStatus::RUNNING, sub->InnerStatus())
    << "the line still runs " << ended_after << " s after the station fell silent";
  EXPECT_EQ(task_center::StationInnerStatus::ERROR, sub->InnerStatus());
  EXPECT_LE(ended_after, kBound + 3 * kHeartBeat + 5);
  sub.reset();
  visit.reset();
  EXPECT_EQ(TaskStatus::TASK_ERROR, VisitEnd(180s)) << Last().record.ShortDebugString();
  EXPECT_FALSE(robot_->in_station.load());
}

INSTANTIATE_TEST_SUITE_P(Tags, SilentAtTheWorkTest, ::testing::ValuesIn(kEveryTag),
  [](const auto & info) {return std::string(info.param.name);});


// The operator cancels the charging visit as the broker goes away: the go-out and the charging
// stop wait for the link. The task center then shuts down. The visit still winds down within the
// shutdown's wait, drives nothing after the stop, leaves no "docked" behind and does not end as a
// finished visit; that the station never heard the end is said.
TEST_F(VisitTest, AShutdownWhileTheLastExchangesWaitForTheBrokerWindsTheVisitDown)
{
  task_center::g_param_manager.Get()->final_deep_self_clean_do_not_out = true;
  velkaron_test::LogCapture log;
  velkaron_test::TopicRecorder<geometry_msgs::msg::Twist> cmd_vel(node_, "cmd_vel");
  MakePlanner(PlannerServer::Outcome::kSucceed);
  auto visit = ChargingVisitAtWork();
  ASSERT_TRUE(visit);
  auto sub = visit->SubTask();
  ASSERT_TRUE(HoldLine());
  ASSERT_NO_FATAL_FAILURE(DropTheLink());
  const size_t go_outs = station_->Count("dockState");
  CancelCurrentTask();
  line_held_ = false;
  // Kept back: the line's last exchanges wait for the link, well within its patience.
  ASSERT_TRUE(LineRunsFor(10s));
  EXPECT_EQ(StationVisit::WORK, visit->CurrentStep());
  EXPECT_EQ(task_center::StationInnerStatus::CANCEL, sub->InnerStatus());
  sub.reset();
  visit.reset();
  const std::string end = EndLineAfterShutdown(log);
  ASSERT_FALSE(end.empty());
  EXPECT_NE(TaskStatus::TASK_OVER, ParseEnd(end).status) << end;
  EXPECT_FALSE(robot_->in_station.load());
  EXPECT_FALSE(Drove(cmd_vel))
    << "the robot was driven out of the station after the shutdown's stop";
  EXPECT_EQ(0u, log.Count("back out stopped, the task center shuts down"));
  EXPECT_EQ(go_outs, station_->Count("dockState"));
  EXPECT_TRUE(broker_.Start());
}


// The operator cancels a charging visit; the station answers the go-out and the charging stop,
// then sends each answer again, at once and a few seconds later. The visit ends cancelled as
// asked, once: the answers given again neither fail the line nor make the robot tell the station
// anything more.
TEST_F(VisitTest, AGoOutAndAStopAnsweredAgainEndTheCancelledVisitAsAsked)
{
  task_center::g_param_manager.Get()->final_deep_self_clean_do_not_out = true;
  velkaron_test::LogCapture log;
  MakePlanner(PlannerServer::Outcome::kSucceed);
  auto visit = ChargingVisitAtWork();
  ASSERT_TRUE(visit);
  auto sub = visit->SubTask();
  ASSERT_TRUE(HoldLine());
  CancelCurrentTask();
  const std::string go_out_answer =
    R"({"rsp_header":{"err_code":0},"robot_state":2,"robot_desire":2})";
  const std::string stop_answer = R"({"rsp_header":{"err_code":0},"supply_type":2})";
  // The line's ticks by hand until the station has both last requests.
  ASSERT_TRUE(TickUntilTheLastRequestsLeft(*sub, 10s));
  // Both answers have reached the robot: the line ends at its next tick.
  ASSERT_TRUE(WaitUntil([&] {
      sub->TimerRun();
      sub->WaitActuatorsIdle(5s);
      clock_->Advance(1s);
      std::this_thread::sleep_for(20ms);
      return sub->InnerStatus() == task_center::StationInnerStatus::OVER;
    }, 60s));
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
