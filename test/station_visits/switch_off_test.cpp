// Switch-offs of charging and of the actuators that the controller refuses or never answers:
// the visit does not end as if every device were off.

#include "station_visits/visit_fixture.h"

namespace station_visits_test
{
namespace
{

// The line went well, but the controller refuses every switch-off of the cleaning actuators, the
// line's own and the one the visit sends before it lets the robot out: they may still be on. The
// visit does not end as if all went well, and its record does not say so either.
TEST_F(VisitTest, ARefusedSwitchOffBeforeLeavingDoesNotEndTheVisitWell)
{
  StartVisit(task_center::SUPPLY_ALL);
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

// The visit's switch-off before leaving was refused (charging may be on), and the task center shuts
// down as the visit is about to lead the robot out: the visit ends in error, not cancelled, and
// its record says the switch-off failed.
TEST_F(VisitTest, AShutdownAsAFailedVisitLeadsOutKeepsTheVisitFailed)
{
  settings_.Set(&task_center::ParamManager::final_deep_self_clean_do_not_out, true);
  auto visit = ChargingVisit();
  ASSERT_TRUE(visit);
  RefuseChargeOffs();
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
  settings_.Set(&task_center::ParamManager::final_deep_self_clean_do_not_out, true);
  auto visit = ChargingVisit();
  ASSERT_TRUE(visit);
  std::atomic<int> & refused = RefuseChargeOffs();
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
  std::atomic<int> & refused = RefuseChargeOffs();
  StartVisit(task_center::SUPPLY_PURE_CHARGE);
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
  settings_.Set(&task_center::ParamManager::insert_self_clean_charge_switch, false);
  {
    task_center::StationVisitContext context = StationVisit::DefaultContext();
    context.actuator_call = task_center::ActuatorWorker::ServiceCall(node_, bottom_client_, 300);
    StationVisit::SetDefaultContext(context);
  }
  std::atomic<int> & refused = RefuseChargeOffs();
  StartVisit(task_center::SUPPLY_PURE_CHARGE);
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

// The switch-off before leaving is never answered: the stop gives up after its time-out on the
// visit's own clock, and the robot is led out.
TEST_F(VisitTest, AnUnansweredStopBeforeLeavingTimesOutOnTheVisitClock)
{
  settings_.Set(&task_center::ParamManager::final_deep_self_clean_do_not_out, true);
  settings_.Set(&task_center::ParamManager::station_task_over_close_procter_timeout, 600);
  // The call itself waits longer than the test runs.
  task_center::StationVisitContext context = StationVisit::DefaultContext();
  context.actuator_call = task_center::ActuatorWorker::ServiceCall(node_, bottom_client_, 30000);
  StationVisit::SetDefaultContext(context);
  velkaron_test::LogCapture log;
  auto visit = ChargingVisit();
  ASSERT_TRUE(visit);
  // The line's switch-off is refused; the one before leaving is held.
  RefuseChargeOffs();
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

// A charging visit of a robot whose battery is already full: the controller refuses to switch
// charging on, which nothing in the visit waits for. The visit ends as a charged one does, its
// record without a failure.
TEST_F(VisitTest, ARefusedChargeSwitchOnWithAFullBatteryEndsTheVisitWell)
{
  BatteryAt(100);
  bottom_->AnswerWith([](const BottomOperate::Request & request) {
      BottomOperate::Response response;
      const bool charge_on = request.operate_type == BottomOperate::Request::OPERATE_CHARGE &&
      request.charge_switch == 1;
      response.result = BottomOperate::Response::RESULT_OK + (charge_on ? 1 : 0);
      return response;
    });
  StartVisit(task_center::SUPPLY_PURE_CHARGE);
  EXPECT_EQ(TaskStatus::TASK_OVER, VisitEnd(120s));
  EXPECT_EQ(0, Last().record.status()) << Last().record.failmsg();
  EXPECT_FALSE(robot_->in_station.load());
}

// The same full battery, but the controller never answers the charging switch-on: it may have
// switched charging on all the same. The visit ends as a charged one does, and charging gets its
// switch-off before the robot leaves.
TEST_F(VisitTest, AnUnansweredChargeSwitchOnWithAFullBatteryIsSwitchedOffAndEndsTheVisitWell)
{
  BatteryAt(100);
  bottom_->PlanWith([](const BottomOperate::Request & request) {
      using BottomPlan = velkaron_test::ScriptedService<BottomOperate>::Plan;
      return request.operate_type == BottomOperate::Request::OPERATE_CHARGE &&
             request.charge_switch == 1 ? BottomPlan::kDrop : BottomPlan::kAnswer;
    });
  StartVisit(task_center::SUPPLY_PURE_CHARGE);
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
  std::atomic<int> & refused = RefuseChargeOffs();
  TaskStatus end = TaskStatus::TASK_IDLE;
  if (GetParam().end == RefusedOffEnd::kCancelUnconfirmed) {
    end = CancelWithLastExchangesUnanswered(false);
  } else {
    const bool charged = GetParam().end == RefusedOffEnd::kCharged;
    settings_.Set(&task_center::ParamManager::final_deep_self_clean_do_not_out, !charged);
    if (charged) {
      BatteryAt(10);
    }
    auto visit = ChargingVisitAtWork();
    ASSERT_TRUE(visit);
    if (charged) {
      // Charged to the threshold: the line switches charging off on its own.
      BatteryAt(100);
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
  settings_.Set(&task_center::ParamManager::final_deep_self_clean_do_not_out, true);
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

}  // namespace
}  // namespace station_visits_test
