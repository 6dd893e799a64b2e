// The waste sweep's actuator works, their timers, the wait states and pause, recovery,
// preemption and cancellation.
#include <chrono>
#include <iostream>
#include <optional>

#include "task_center/error_report.h"
#include "task_center/param_manager.h"
#include "task_center/robot_state.h"
#include "task_center/task/base_waste_sweep_task.h"
#include "task_center/task/sweep_task_procter_param_factory.h"
#include "task_center/task/task_params.h"
#include "task_center/task_center_holders.h"

namespace task_center
{

namespace
{
constexpr int kErrorWorkFailed = 100500004;
constexpr int kErrorBumperTriggered = 100500015;
constexpr int32_t kEventSweepCancelled = 10011;
// How often the pause water uptake looks for a recovery request.
constexpr auto kRecoverPoll = std::chrono::milliseconds(200);

rclcpp::Logger Log() {return TaskCenterLogger();}

using ZoneStatus = velkaron_protocol::msg::CleanZoneStatus;
}  // namespace

// ---- the works ----

BaseWasteSweepTask::BottomRequest BaseWasteSweepTask::ProcterRequest()
{
  const auto params = ParamsOrDefaults();
  const auto & p = *params;
  RCLCPP_INFO(Log(), "Begin To Do Procter");
  const int sweep = action_zone_.sweep();
  const int vacuum = action_zone_.vacuum();
  const int mop = action_zone_.mop();
  BottomRequest r;
  r.operate_type = BottomRequest::OPERATE_PROCTER;
  r.side_swp.cmd = 1;
  r.side_swp.duty = p.standard_edge_swp;
  if (sweep != CLEAN_TYPE_OFF) {
    r.main_swp.cmd = 1;
    r.main_swp.duty =
      CleanLevelDuty(sweep, p.soft_main_swp, p.standard_main_swp, p.strong_main_swp);
    r.swp_lift.cmd = 1;
  }
  if (vacuum != CLEAN_TYPE_OFF) {
    r.squeegee_fan.cmd = 1;
    r.squeegee_fan.duty = CleanLevelDuty(vacuum, p.soft_squeegee_fan, p.standard_squeegee_fan,
        p.strong_squeegee_fan);
    r.squeegee_lift.cmd = 1;
  }
  if (mop != CLEAN_TYPE_OFF) {
    r.roll_mop.cmd = 1;
    r.mop_pump.cmd = 1;
    r.roll_mop.duty =
      CleanLevelDuty(mop, p.soft_roll_mop, p.standard_roll_mop, p.strong_roll_mop);
    r.mop_pump.duty =
      CleanLevelDuty(mop, p.soft_mop_pump, p.standard_mop_pump, p.strong_mop_pump);
    r.mop_lift.cmd = 1;
    mop_used_ = true;
  }
  RCLCPP_INFO(Log(), "BaseWasteSweepTask::DoProcter sweep_type : %d, vacuum_type : %d, "
    "mop_type : %d", sweep, vacuum, mop);
  std::cout << "side_swp.cmd : " << r.side_swp.cmd << "\nside_swp.duty : " << r.side_swp.duty <<
    "\nmain_swp.cmd : " << r.main_swp.cmd << "\nmain_swp.duty : " << r.main_swp.duty <<
    "\nswp_lift.cmd : " << r.swp_lift.cmd << "\nsqueegee_fan.cmd : " << r.squeegee_fan.cmd <<
    "\nsqueegee_fan.duty : " << r.squeegee_fan.duty << "\nsqueegee_lift.cmd : " <<
    r.squeegee_lift.cmd << "\nroll_mop.cmd : " << r.roll_mop.cmd << "\nroll_mop.duty : " <<
    r.roll_mop.duty << "\nmop_pump.cmd : " << r.mop_pump.cmd << "\nmop_pump.duty : " <<
    r.mop_pump.duty << "\nmop_lift.cmd : " << r.mop_lift.cmd << std::endl;
  return r;
}

BaseWasteSweepTask::BottomRequest BaseWasteSweepTask::WaterUptakeRequest(int model) const
{
  BottomRequest r;
  r.operate_type = BottomRequest::OPERATE_PROCTER;
  r.squeegee_fan.cmd = 1;
  r.squeegee_fan.duty = ParamsOrDefaults()->water_uptake_vacuum_key;
  if (model == WORK_PAUSE_WATER_UPTAKE) {
    r.squeegee_lift.cmd = 1;
    r.mop_lift.cmd = 1;
  } else if (model == 0) {
    r.squeegee_lift.cmd = 1;
  }
  return r;
}

void BaseWasteSweepTask::StartAsyncThread(int type)
{
  RCLCPP_INFO(Log(), "Sweep task async work type : %d", type);
  auto done = [this, type](const BottomRequest &, const ActuatorOutcome & outcome) {
      OnWorkDone(type, outcome);
    };
  auto fixed = [](const BottomRequest & request) {
      return [request] {return std::optional<BottomRequest>(request);};
    };
  const auto factory = SweepTaskProcterParamFactory::GetInstance();
  // A stop of the self clean switches everything off, as its answer is taken; a close switches
  // the cleaning actuators only (CloseEverything adds the self clean's switch-off).
  const Switching kOn{kActuatorsPart, true};
  const Switching kAllOff{kActuatorsPart | kSelfCleanPart, false};
  switch (type) {
    case WORK_PROCTER:
      worker_->Post([this] {return std::optional<BottomRequest>(ProcterRequest());}, done, kOn);
      break;
    case WORK_CLOSE_PROCTER:
    case WORK_STOP_WATER_UPTAKE:
      RCLCPP_INFO(Log(), type == WORK_CLOSE_PROCTER ? "Close procter" :
        "StopTransZoneWaterUptake");
      ++closes_posted_;
      worker_->Post(fixed(factory->GetCloseParam(type, action_zone_)), done,
        Switching{kActuatorsPart, false});
      break;
    case WORK_START_SELF_CLEAN:
      RCLCPP_INFO(Log(), "StartSelfCleanDuringWork");
      worker_->Post(fixed(factory->GetSelfCleanParam(type, action_zone_)), done,
        Switching{kSelfCleanPart, true});
      break;
    case WORK_STOP_SELF_CLEAN:
      ++closes_posted_;
      worker_->Post([this] {
          RCLCPP_INFO(Log(), "StopSelfClean");
          SetSpeed(0.0);
          return std::optional<BottomRequest>(SelfCleanOffRequest());
        }, done, kAllOff);
      break;
    case WORK_PAUSE_WATER_UPTAKE:
      RCLCPP_INFO(Log(), "StartPauseWaterUptake");
      worker_->Post(fixed(WaterUptakeRequest(WORK_PAUSE_WATER_UPTAKE)), done, kOn);
      break;
    case WORK_SQUEEGEE_WATER_UPTAKE:
    case WORK_FAN_WATER_UPTAKE:
      worker_->Post([this, type] {
          const int model = type == WORK_FAN_WATER_UPTAKE ? 1 : 0;
          RCLCPP_INFO(Log(), "StartTransZoneWaterUptake, model %d", model);
          if (model == 1) {
            SetSpeed(0.0);
          }
          return std::optional<BottomRequest>(WaterUptakeRequest(model));
        }, done, kOn);
      break;
    default:
      break;
  }
}

void BaseWasteSweepTask::CloseEverything()
{
  StartAsyncThread(WORK_CLOSE_PROCTER);
  // Decided at its turn, after the close: a self clean that may be on is switched off too.
  worker_->Post(ActuatorWorker::Job{[this]() -> std::optional<BottomRequest> {
      RCLCPP_INFO(Log(), "StopSelfClean");
      return SelfCleanOffRequest();
    }, [this](const BottomRequest &, const ActuatorOutcome & outcome) {
      OnSelfCleanOff(outcome);
    }, Switching{kSelfCleanPart, false}, kSelfCleanPart});
}

BaseWasteSweepTask::BottomRequest BaseWasteSweepTask::SelfCleanOffRequest()
{
  BottomRequest r;
  r.operate_type = BottomRequest::OPERATE_SELF_CLEAN;
  r.self_clean_switch = false;
  return r;
}

void BaseWasteSweepTask::OnSelfCleanOff(const ActuatorOutcome & outcome)
{
  if (outcome.skipped) {
    return;  // the self clean was known to be off
  }
  if (!outcome.Ok()) {
    FailWork(10004, "StopSelfClean failed", kErrorWorkFailed, "StopSelfClean client.call failed");
    return;
  }
  self_cleaning_ = false;
}

void BaseWasteSweepTask::FailWork(
  int32_t errornum, const std::string & errormsg, int code, const char * text)
{
  ReportError(code, "%s", text);
  std::lock_guard<std::mutex> lock(work_error_mutex_);
  work_errornum_ = errornum;
  work_errormsg_ = errormsg;
}

void BaseWasteSweepTask::OnWorkDone(int type, const ActuatorOutcome & outcome)
{
  // What is on now is set before what went off is cleared, so a wait state never sees a
  // moment with everything off in between. The self clean is a switch of its own: only its
  // confirmed switch-off clears it.
  enum On {kNone, kProcter, kSelfClean, kUptake, kFanUptake};
  const auto switch_to = [this](On on) {
      std::atomic<bool> * flags[] = {
        nullptr, &procter_open_, &self_cleaning_, &water_uptake_on_, &fan_water_uptake_on_};
      if (flags[on] != nullptr) {
        *flags[on] = true;
      }
      for (int i = kProcter; i <= kFanUptake; ++i) {
        if (i != on && i != kSelfClean) {
          *flags[i] = false;
        }
      }
    };
  const auto all_off = [&switch_to] {switch_to(kNone);};
  switch (type) {
    case WORK_PROCTER:
      if (!outcome.replied) {
        FailWork(10004, "Call bottom_operate failed", kErrorWorkFailed,
          "Call bottom_operate failed, DoProcter failed");
      } else if (outcome.result == BottomOperate::Response::RESULT_BUMPER_TRIGGERED) {
        FailWork(20004, "robot in bumper trig, can not do procter", kErrorBumperTriggered,
          "robot in bumper trig, can not do procter");
      } else if (!outcome.Ok()) {
        FailWork(10009, "do procter failed", kErrorWorkFailed, "do procter failed");
      } else {
        SetSpeed(1.0);
        switch_to(kProcter);
      }
      break;
    case WORK_CLOSE_PROCTER:
    case WORK_STOP_WATER_UPTAKE:
      if (!outcome.Ok()) {
        FailWork(10004, "Close procter failed", kErrorWorkFailed, "Close procter failed");
      } else {
        all_off();
        if (type == WORK_STOP_WATER_UPTAKE) {
          SetSpeed(1.0);
        }
      }
      break;
    case WORK_START_SELF_CLEAN:
      // Refused fails the work as unanswered does; the end switches it off either way.
      if (!outcome.Ok()) {
        FailWork(10009, "StartSelfCleanDuringWork failed", kErrorWorkFailed,
          "BaseWasteSweepTask::StartSelfCleanDuringWork client.call failed");
      } else {
        RCLCPP_INFO(Log(), "StartSelfCleanDuringWork client.call success");
        switch_to(kSelfClean);
        mop_used_ = true;
      }
      break;
    case WORK_STOP_SELF_CLEAN:
      // A refusal is only recorded: the scheduler's step decides how the sweep ends.
      if (outcome.Ok()) {
        all_off();
      }
      OnSelfCleanOff(outcome);
      break;
    case WORK_PAUSE_WATER_UPTAKE:
      if (!outcome.Ok()) {
        FailWork(10004, "Start pause water uptake failed", kErrorWorkFailed,
          "Start pause water uptake failed");
      } else {
        PauseWaterUptakeHold([&switch_to] {switch_to(kUptake);});
      }
      break;
    case WORK_SQUEEGEE_WATER_UPTAKE:
    case WORK_FAN_WATER_UPTAKE:
      if (!outcome.Ok()) {
        FailWork(10004, "start water uptake failed", kErrorWorkFailed, "start water uptake failed");
      } else if (type == WORK_SQUEEGEE_WATER_UPTAKE) {
        SetSpeed(ParamsOrDefaults()->water_uptake_speed);
        switch_to(kUptake);
      } else {
        switch_to(kFanUptake);
      }
      break;
    default:
      break;
  }
}

void BaseWasteSweepTask::PauseWaterUptakeHold(const std::function<void()> & switched_on)
{
  const int64_t limit_sec = ParamsOrDefaults()->pause_water_uptake_timeout;
  const auto started = clock_->Now();
  const auto limit = std::chrono::seconds(limit_sec);
  // Held up to the post of what follows: a cancel taken meanwhile is either seen here, or
  // queues its close-down behind that post. The water uptake shows on only once the hold
  // waits, so a recovery that sees it on either wakes the hold or finds it gone.
  std::unique_lock<std::mutex> lock(recover_mutex_);
  recover_requested_ = false;
  uptake_held_ = true;
  switched_on();
  while (!recover_requested_ && !ending_ && !cancel_requested_ &&
    clock_->Now() - started < limit)
  {
    recover_changed_.wait_for(lock, kRecoverPoll);
  }
  uptake_held_ = false;
  if (ending_) {
    return;
  }
  // The scheduler's wait (WaitPauseWaterUptakeClose) takes the recovery on once the water
  // uptake has given way, to the cleaning or to nothing; the worker writes no status.
  if (recover_requested_.exchange(false) && !cancel_requested_ && nav_leg_ != 1 &&
    point_index_ >= 0 && ZoneHasCleaning())
  {
    StartAsyncThread(WORK_PROCTER);
    return;
  }
  StartAsyncThread(WORK_CLOSE_PROCTER);
}

// ---- the timers ----

void BaseWasteSweepTask::StopSelfCleanOnTime()
{
  if (OwnStatus() == TaskStatus::TASK_PAUSE) {
    // The pause stands. A close already being sent again switches the self clean off with the
    // rest; else its switch-off goes once the worker has answered what went before it (the
    // pause water uptake's close), and a refusal goes again on the pause's back-off. The
    // activity ends once the switch-off is confirmed.
    std::lock_guard<std::recursive_mutex> lock(wait_mutex_);
    if (!SelfCleanOffOwed()) {
      StopActivityTimer();
      return;
    }
    if (close_refused_ || !CloseAnswered()) {
      return;
    }
    RCLCPP_INFO(Log(), "self clean timeout while paused, current_time %ld",
      static_cast<long>(NowSec()));
    StartAsyncThread(WORK_STOP_SELF_CLEAN);
    return;
  }
  // Once the path is done, the zone's end switches the self clean off with everything else: a
  // stop of its own would cut the water uptake at the end short and switch the cleaning back on.
  if (!self_cleaning_ || point_index_ < 0) {
    return;
  }
  RCLCPP_INFO(Log(), "self clean timeout , current_time %ld", static_cast<long>(NowSec()));
  procter_restart_pending_ = true;
  // The activity stays until its held close-down has switched the self clean off.
  HoldingCloseDown(kWaitStopSelfClean, false);
}

void BaseWasteSweepTask::FanUptakeOnTime()
{
  if (!water_uptake_on_) {
    return;
  }
  RCLCPP_INFO(Log(), "water uptake timeout , current_time %ld", static_cast<long>(NowSec()));
  StopActivityTimer();
  Wait(kWaitStartFanUptake);
}

void BaseWasteSweepTask::EndFanUptakeOnTime()
{
  if (!fan_water_uptake_on_) {
    return;
  }
  RCLCPP_INFO(Log(), "water uptake (model fan) timeout , current_time %ld",
    static_cast<long>(NowSec()));
  StopActivityTimer();
  if (point_index_ < 0) {
    // The water uptake at the zone's end is done: the zone's own close-down ends the sweep.
    CloseDownZoneEnd();
    return;
  }
  HoldingCloseDown(kWaitStopTransZoneWaterUptake, false);
}

// ---- the wait states ----

void BaseWasteSweepTask::StartActivity(
  WasteSweepActivity activity, const char * started, TaskStatus next)
{
  activities_.Enter(activity);
  RCLCPP_INFO(Log(), started, static_cast<long>(NowSec()));
  SetTaskStatus(next);
}

void BaseWasteSweepTask::WaitReady()
{
  if (procter_open_) {
    RCLCPP_INFO(Log(), "Ready sweep task, procter over");
    SetTaskStatus(TaskStatus::TASK_NEXTSTEP);
  }
}

void BaseWasteSweepTask::WaitStartSelfClean()
{
  if (self_cleaning_) {
    SetSpeed(ParamsOrDefaults()->self_clean_in_work_speed);
    StartActivity(kSelfCleanActivity, "start self clean in work, timestamp %ld",
      TaskStatus::TASK_NEXTSTEP);
  }
}

void BaseWasteSweepTask::WaitStopSelfClean()
{
  if (self_cleaning_) {
    return;
  }
  {
    // The switch-off is done: a refusal of the switch-on that follows is none of its own.
    std::lock_guard<std::recursive_mutex> lock(wait_mutex_);
    EndCloseHoldUnlock();
  }
  StopActivityTimer();
  if (procter_restart_pending_ && !procter_open_) {
    procter_restart_pending_ = false;
    Wait(kWaitProcterAfterSelfClean);
    return;
  }
  SetSpeed(1.0);
  SetTaskStatus(TaskStatus::TASK_NEXTSTEP);
}

void BaseWasteSweepTask::WaitProcterAfterSelfClean()
{
  if (procter_open_) {
    SetTaskStatus(TaskStatus::TASK_RUNNING);
    SetSpeed(1.0);
  }
}

void BaseWasteSweepTask::WaitStartWaterUptakeWhileTransZone()
{
  if (water_uptake_on_) {
    StartActivity(kSqueegeeUptakeActivity, "start trans zone water uptake over, timestamp %ld",
      TaskStatus::TASK_NEXTSTEP);
  }
}

void BaseWasteSweepTask::WaitStopWaterUptakeWhenReachDest()
{
  if (!WaterUptakeOn()) {
    RCLCPP_INFO(Log(), "stop trans zone water uptake over");
    // The held close-down gives the leg its speed back, also after a switch-off sent again.
    SetSpeed(1.0);
    SetTaskStatus(TaskStatus::TASK_NEXTSTEP);
  }
}

void BaseWasteSweepTask::WaitStartFanUptake()
{
  if (fan_water_uptake_on_ && !water_uptake_on_) {
    StartActivity(kFanUptakeActivity,
      "start trans zone water uptake model fan over, timestamp %ld", TaskStatus::TASK_RUNNING);
  }
}

void BaseWasteSweepTask::WaitStopTransZoneWaterUptake()
{
  if (!WaterUptakeOn()) {
    RCLCPP_INFO(Log(), "trans zone water uptake complete");
    SetSpeed(1.0);
    SetTaskStatus(TaskStatus::TASK_RUNNING);
  }
}

void BaseWasteSweepTask::WaitStartWaterUptakeWhenComplete()
{
  if (water_uptake_on_) {
    StartActivity(kSqueegeeUptakeActivity, "start water uptake when complete over, timestamp %ld",
      TaskStatus::TASK_RUNNING);
  }
}

void BaseWasteSweepTask::WaitComplete()
{
  // Also when it ends a water uptake (the cleaning actuators are off then already): the task is
  // over only once the water uptake is off too.
  if (!AnythingOn()) {
    RCLCPP_INFO(Log(), "End sweep task, close procter over");
    SetTaskStatus(TaskStatus::TASK_OVER);
  }
}

void BaseWasteSweepTask::WaitCloseProcterWhenHandleReachDest()
{
  if (!AnythingOn()) {
    RCLCPP_INFO(Log(), "Complete close procter when reach dest point");
    SetSpeed(1.0);
    ApplyPendingResult();
  }
}

void BaseWasteSweepTask::WaitPause()
{
  if (!procter_open_) {
    RCLCPP_INFO(Log(), "Pause sweep task, close procter over");
    SetTaskStatus(TaskStatus::TASK_PAUSE);
  }
}

void BaseWasteSweepTask::WaitPauseSelfClean()
{
  if (!self_cleaning_) {
    RCLCPP_INFO(Log(), "Pause self clean over");
    SetTaskStatus(TaskStatus::TASK_PAUSE);
  }
}

void BaseWasteSweepTask::WaitPauseWaterUptakeReady()
{
  if (water_uptake_on_) {
    StopActivityTimerForPause();
    RCLCPP_INFO(Log(), "Pause sweep task, start pause water uptake ready");
    SetTaskStatus(TaskStatus::TASK_PAUSE);
  }
}

void BaseWasteSweepTask::WaitPauseWaterUptakeClose()
{
  if (!water_uptake_on_) {
    RCLCPP_INFO(Log(), "Recovery sweep task, close pause water uptake and do procter over");
    // A water uptake that closed on its own time took no recovery: it is taken now, as any
    // other; one that gave way to the cleaning has switched it on already.
    recover_requested_ = false;
    ResumeFromPause();
  }
}

void BaseWasteSweepTask::WaitRecovery()
{
  if (procter_open_) {
    RCLCPP_INFO(Log(), "Recovery sweep task, procter over");
    DoRecoverMove();
  }
}

void BaseWasteSweepTask::WaitRobed()
{
  if (procter_open_ || WaterUptakeOn()) {
    return;
  }
  // The robot goes to the other task with nothing of this one on: a self clean the close left
  // on gets its own switch-off first.
  if (AnythingOn()) {
    Wait(kWaitRobedSelfClean);
    return;
  }
  RCLCPP_INFO(Log(), "Rob sweep task, close procter over");
  SetSpeed(1.0);
  SetTaskStatus(TaskStatus::TASK_ROBED);
}

void BaseWasteSweepTask::WaitRobedSelfClean()
{
  if (!AnythingOn()) {
    RCLCPP_INFO(Log(), "Robed self clean over");
    SetTaskStatus(TaskStatus::TASK_ROBED);
    SetSpeed(1.0);
  }
}

void BaseWasteSweepTask::WaitClosedAfterFailure()
{
  if (!AnythingOn()) {
    RCLCPP_INFO(Log(), "Sweep task stopped after a refused switch-off, everything off");
    SetTaskStatus(ClosedDownEnd());
    return;
  }
  RetryCloseWhenDueUnlock();
}

void BaseWasteSweepTask::WaitCancelSelfClean()
{
  if (!self_cleaning_) {
    RCLCPP_INFO(Log(), "Cancel self clean over");
    SetTaskStatus(ClosedDownEnd());
  }
}

void BaseWasteSweepTask::WaitCancelClosed()
{
  if (!AnythingOn()) {
    RCLCPP_INFO(Log(), "Cancel sweep task, everything off");
    SetTaskStatus(ClosedDownEnd());
  }
}

void BaseWasteSweepTask::WaitResumeSelfCleanOff()
{
  if (!SelfCleanOffOwed()) {
    RCLCPP_INFO(Log(), "Recovery sweep task, self clean off");
    StopActivityTimer();
    ResumeFromPause();
  }
}

TaskStatus BaseWasteSweepTask::ClosedDownEnd() const
{
  // A sweep whose path was done and that yields or gives the robot up while closing down keeps
  // its own end: the close-down, refused and sent again or answered late, has switched
  // everything off. A cancel of its own (the user's or a cancel-all, also after a preemption
  // began) ends a yielding sweep cancelled; the cancel of an owner giving the robot up is none.
  if (point_index_ < 0 && (gave_up_robot_ || (yielding_ && !cancel_requested_))) {
    return TaskStatus::TASK_OVER;
  }
  return cancel_requested_ ? TaskStatus::TASK_CANCEL : TaskStatus::TASK_ERROR;
}

// ---- pause, recovery, preemption, cancellation ----

bool BaseWasteSweepTask::DoPause()
{
  ApplyGoalAnswers();
  if (!MayPause()) {
    RCLCPP_INFO(Log(), "BaseWasteSweepTask is being stopped, can not pause");
    return false;
  }
  PublishCleanZoneStatus(ZoneStatus::ZONE_PAUSE);
  if (point_index_ < 0 && WaterUptakeOn()) {
    EndFinalWaterUptake();
    HoldingCloseDown(kWaitComplete, false);
    return true;
  }
  if (OwnStatus() != TaskStatus::TASK_PAUSE) {
    RCLCPP_INFO(Log(), "BaseWasteSweepTask::DoPause client.call success");
    // The task's own priority stays: GetPriority reports -4 while it is paused.
    BeginPause(OwnStatus());
  }
  if (mop_used_) {
    Wait(kWaitPauseWaterUptakeReady);
    mop_used_ = false;
    return true;
  }
  // The pause's switch-offs hold the robot, and go again while refused, until they are done.
  if (procter_open_ || WaterUptakeOn()) {
    StopActivityTimerForPause();
    HoldingCloseDown(kWaitPause, false);
    return true;
  }
  if (self_cleaning_) {
    HoldingCloseDown(kWaitPauseSelfClean, false);
    return true;
  }
  SetTaskStatus(TaskStatus::TASK_PAUSE);
  return true;
}

void BaseWasteSweepTask::EndFinalWaterUptake()
{
  StopActivityTimer();
  RCLCPP_INFO(Log(), "Ending water uptake");
  // The robot stands where it is, and the return move is stopped as a cancel stops a goal: tried
  // again at the task's steps while the planner refuses, its result no longer counting. The
  // close-down that follows switches everything off.
  SetSpeed(0.0);
  return_move_ = false;
  WindDown();
}

void BaseWasteSweepTask::BeginPause(TaskStatus from)
{
  SetSpeed(0.0);
  // A pause that stops a recovery under way keeps the status that recovery brings back.
  if (from != TaskStatus::TASK_PAUSE) {
    saved_status_ = static_cast<int32_t>(from);
  }
}

bool BaseWasteSweepTask::DoRecover()
{
  ApplyGoalAnswers();
  PublishCleanZoneStatus(ZoneStatus::ZONE_RECOVER);
  RCLCPP_INFO(Log(), "BaseWasteSweepTask DoRecover");
  if (OwnStatus() != TaskStatus::TASK_PAUSE) {
    return true;
  }
  {
    // The resume takes over from a switch-off refused while paused: the refusal and its retry
    // are dropped, and the resume's own switch-offs and switch-ons follow. Its switch-offs go
    // on the same back-off while refused (RunWaitFunc).
    std::lock_guard<std::recursive_mutex> lock(wait_mutex_);
    if (TakeWorkFailure()) {
      RCLCPP_INFO(Log(), "Resume after a refused switch-off (%d), closing again", errornum_);
      errornum_ = 0;
      errormsg_.clear();
      close_refused_ = true;
    }
    close_retry_at_.reset();
  }
  if (water_uptake_on_) {
    RCLCPP_INFO(Log(), "Close water uptake for recover");
    // A close-down of its own: a refusal, also of a switch-off sent before the resume and
    // answered after it, holds the robot and goes again until the water uptake is off. The
    // hold that waits is woken; one that has ended (its time ran out, or the switch that was to
    // replace the water uptake did not happen) is closed.
    HoldingCloseDown(kWaitPauseWaterUptakeClose, false);
    return true;
  }
  return ResumeFromPause();
}

bool BaseWasteSweepTask::ResumeFromPause()
{
  {
    // Everything is off: a refusal of the switch-ons that follow is none of the pause's.
    std::lock_guard<std::recursive_mutex> lock(wait_mutex_);
    EndCloseHoldUnlock();
  }
  // A self clean whose time ended during the pause goes off first, through a close-down that
  // sends a refused switch-off again: the resume carries it on.
  if (SelfCleanOffOwed()) {
    HoldingCloseDown(kWaitResumeSelfCleanOff, false);
    return true;
  }
  if (!procter_open_ && nav_leg_ != 1 && point_index_ >= 0 && ZoneHasCleaning()) {
    RCLCPP_INFO(Log(), "Do procter for recover");
    Wait(kWaitRecovery);
    return true;
  }
  return DoRecoverMove();
}

bool BaseWasteSweepTask::DoRecoverMove()
{
  RCLCPP_INFO(Log(), "BaseWasteSweepTask DoRecoverMove");
  SetTaskStatus(TaskStatus::TASK_PAUSE);
  // The recovery of a moving task, with the speed factor set through the task's own hold.
  SingleTask::DoRecover();
  SetSpeed(1.0);
  RCLCPP_INFO(Log(), "BaseWasteSweepTask::DoRecover client.call success");
  return true;
}

bool BaseWasteSweepTask::DoPreempt()
{
  ApplyGoalAnswers();
  PublishCleanZoneStatus(ZoneStatus::ZONE_PREEMPT);
  RCLCPP_INFO(Log(), "BaseWasteSweepTask::DoPreempt");
  if (OwnStatus() == TaskStatus::TASK_CANCELING) {
    return false;
  }
  if (!IsAlive()) {
    // A result taken in just now ended the sweep: it keeps its end.
    RCLCPP_INFO(Log(), "BaseWasteSweepTask has ended, nothing to preempt");
    return false;
  }
  if (point_index_ < 0 && WaterUptakeOn()) {
    EndFinalWaterUptake();
    HoldingCloseDown(kWaitComplete, true);
    return false;
  }
  if (!MoveTask::DoPreempt()) {
    return false;
  }
  RCLCPP_INFO(Log(), "BaseWasteSweepTask::DoPreempt client.call success");
  // The robot is held before the actuators' switch goes out.
  if (procter_open_ || WaterUptakeOn()) {
    HoldingCloseDown(kWaitRobed, true);
    return true;
  }
  if (self_cleaning_) {
    HoldingCloseDown(kWaitRobedSelfClean, true);
    return true;
  }
  SetSpeed(1.0);
  SetTaskStatus(TaskStatus::TASK_ROBED);
  return true;
}

void BaseWasteSweepTask::HoldingCloseDown(WasteSweepWait state, bool yield)
{
  std::lock_guard<std::recursive_mutex> lock(wait_mutex_);
  // The robot stays where it is until the close-down has ended, held before its switch goes out.
  SetSpeed(0.0);
  Wait(state);
  yielding_ = yield;
}

bool BaseWasteSweepTask::CancelGivingUpTheRobot()
{
  const bool taken = DoCancel();
  std::lock_guard<std::recursive_mutex> lock(wait_mutex_);
  gave_up_robot_ = true;
  if (waits_.CurrentId() != kNoWait) {
    SetSpeed(0.0);
    yielding_ = true;
  }
  return taken;
}

bool BaseWasteSweepTask::CancelUnderWay()
{
  return IsAlive() && cancel_requested_;
}

bool BaseWasteSweepTask::DoCancel()
{
  ApplyGoalAnswers();
  RCLCPP_INFO(Log(), "BaseWasteSweepTask DoCancel");
  if (!IsAlive()) {
    // Already over: a cancel-all that comes back to it only collects it, and its end stays.
    return true;
  }
  if (CancelUnderWay()) {
    return false;
  }
  if (EndUnderWay()) {
    // Its end is decided and its return move is being stopped: the end stays.
    RCLCPP_INFO(Log(), "BaseWasteSweepTask is ending, its end stays");
    return true;
  }
  // Kept apart from the status: the waits of a preemption or a switch are TASK_CANCELING too.
  {
    std::lock_guard<std::mutex> lock(recover_mutex_);
    cancel_requested_ = true;
  }
  recover_changed_.notify_all();
  const bool waiting = Waiting();
  const bool closing = procter_open_ || WaterUptakeOn();
  PublishEvent(kEventSweepCancelled);
  if (!waiting && !closing && !self_cleaning_) {
    MoveTask::DoCancel();
    RCLCPP_INFO(Log(), "BaseWasteSweepTask::DoCancel client.call success");
    return true;
  }
  // Something is or may be on: the sweep winds down. The goal stops (a preemption's stop goes
  // on), and the wait, never the goal's stop, ends the sweep cancelled once that is off.
  WindDown();
  ReleasePauseHold();
  if (waiting || closing) {
    // Another wait's end no longer counts: whatever it or the path may have switched on goes
    // off, the self clean included.
    RCLCPP_INFO(Log(), waiting ? "cancel during an actuator wait, close everything" :
      "start close procter");
    // A switch-off already refused and being sent again keeps the robot held until it is off.
    // One close at a time: the cancel's goes on the back-off, or once the close still unanswered
    // is refused too; at once when neither holds it up.
    std::lock_guard<std::recursive_mutex> lock(wait_mutex_);
    if (close_refused_) {
      if (!close_retry_at_ && CloseAnswered()) {
        close_retry_at_ = Now();
      }
      Wait(kWaitClosedAfterFailure);
    } else {
      Wait(kWaitCancelClosed);
    }
  } else {
    RCLCPP_INFO(Log(), "start cancel self clean");
    Wait(kWaitCancelSelfClean);
  }
  return true;
}

}  // namespace task_center
