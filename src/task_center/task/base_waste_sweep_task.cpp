// The waste sweep's scheduler step, path run, planner results and clean-zone reports.
#include "task_center/task/base_waste_sweep_task.h"

#include <algorithm>
#include <chrono>
#include <ctime>
#include <optional>
#include <utility>
#include <string>

#include "task_center/error_report.h"
#include "task_center/param_manager.h"
#include "task_center/task/sweep_task_procter_param_factory.h"
#include "task_center/task_center_holders.h"
#include "task_center/robot_state.h"
#include "task_center/task_center.h"
#include "task_center/topic_pub_manager.h"

namespace task_center
{

namespace
{
constexpr int kErrorSweepCmd = 100500002;
constexpr int kErrorSweepGoalFailed = 100500004;
constexpr int kErrorSweepWrongStatus = 100500070;
constexpr int kErrorSweepDoTaskFailed = 100500081;
constexpr int kErrorSweepCloseFailed = 100500004;

constexpr int32_t kEventTaskPausedByWorker = 10002;
constexpr int32_t kEventSweepAborted = 10010;

constexpr int32_t kBumperErrorNum = 20004;
constexpr int32_t kSweepCmd = 2001;
constexpr int32_t kGoalTimeoutMs = 4000;

using ZoneStatus = velkaron_protocol::msg::CleanZoneStatus;

std::string TaskName()
{
  return "Sweep_Task_" + std::to_string(std::time(nullptr));
}
}  // namespace

// The covered points are kept in the task's own list, whose address is stable before it is
// built; the shared core only stores them there once goals run.
BaseWasteSweepTask::BaseWasteSweepTask(
  bool water_uptake_at_start, bool water_uptake_at_end, const ActionZone & zone,
  int task_type, ActuatorWorker::Call actuator_call)
: PathSweepTask(kSweepTaskModel, kSweepCmd, TaskPriority::CLEANING, 0, TaskName(), zone, task_type,
    &covered_points_, nullptr),
  water_uptake_at_start_(water_uptake_at_start),
  water_uptake_at_end_(water_uptake_at_end),
  wait_rows_(BuildWaitRows()),
  waits_(*this, wait_rows_, [this] {return StepClockMs();}),
  activity_rows_(BuildActivityRows()),
  activities_(*this, activity_rows_, [this] {return StepClockMs();}),
  worker_(std::make_unique<ActuatorWorker>(std::move(actuator_call)))
{
  waits_.Enter(kNoWait);
  activities_.Enter(kNoActivity);
}

BaseWasteSweepTask::~BaseWasteSweepTask()
{
  DetachGoalCallbacks();
  PublishEndZoneStatus();
  // A pause water uptake that waits for recovery ends now; then every actuator goes off, after
  // the task: the switch-offs hold nothing of it. A switch-on still under way counts once sent,
  // so whether anything may be on is judged from the device's record at the close's turn.
  ending_ = true;
  recover_changed_.notify_all();
  const bool flagged_on = procter_open_ || self_cleaning_ || WaterUptakeOn();
  const uint32_t unless_off = flagged_on ? 0 : kActuatorsPart | kSelfCleanPart;
  const auto fixed = [](const BottomRequest & request) {
      return [request] {return std::optional<BottomRequest>(request);};
    };
  const auto report = [](const char * what) {
      return [what](const BottomRequest &, const ActuatorOutcome & outcome) {
               if (!outcome.skipped && !outcome.Ok()) {
                 ReportError(kErrorSweepCloseFailed, "%s failed as the sweep ended", what);
               }
             };
    };
  std::vector<ActuatorWorker::Job> closes;
  // The close leaves the self clean as it is: its own switch-off follows.
  // The self clean's switch-off goes whenever the close went.
  auto close_sent = std::make_shared<std::atomic<bool>>(false);
  closes.push_back(ActuatorWorker::Job{
      fixed(SweepTaskProcterParamFactory::GetInstance()->GetCloseParam(
        WORK_CLOSE_PROCTER, action_zone_)),
      [close_sent, report = report("Close procter")](
        const BottomRequest & request, const ActuatorOutcome & outcome) {
        close_sent->store(!outcome.skipped);
        report(request, outcome);
      }, Switching{kActuatorsPart, false}, unless_off});
  closes.push_back(ActuatorWorker::Job{
      [close_sent]() -> std::optional<BottomRequest> {
        if (!close_sent->load()) {
          return std::nullopt;
        }
        return SelfCleanOffRequest();
      }, report("StopSelfClean"), Switching{kActuatorsPart | kSelfCleanPart, false}});
  ActuatorWorker::Release(std::move(worker_), std::move(closes));
  // Only this task's own hold goes: a stop someone else asked for stays.
  GetRobotState()->ReleaseRobotSpeed(this);
}

// ---- the scheduler step ----

bool BaseWasteSweepTask::DoTask()
{
  if (!ApplyGoalAnswers()) {
    return true;  // its goal is being stopped; its actuators' wait goes on afterwards
  }
  const TaskStatus at_start = OwnStatus();
  if (!RunWaitFunc()) {
    return false;
  }
  HandlePendingResult();
  JudgeTimeouts();
  if (SkipRealTimeTask(at_start)) {
    return true;
  }
  if (cmd_ != kSweepCmd) {
    errornum_ = 10009;
    errormsg_ = "BaseWasteSweepTask Dotask cmd error";
    ReportError(kErrorSweepCmd, "%s", errormsg_.c_str());
    SetTaskStatus(TaskStatus::TASK_ERROR);
    return false;
  }
  if (DoRealTimeTask()) {
    return true;
  }
  ReportError(kErrorSweepDoTaskFailed, "Sweep task DoTask failed");
  SetTaskStatus(TaskStatus::TASK_ERROR);
  return false;
}

bool BaseWasteSweepTask::RunWaitFunc()
{
  std::lock_guard<std::recursive_mutex> lock(wait_mutex_);
  if (OwnStatus() != TaskStatus::TASK_CANCELING || waits_.CurrentId() == kNoWait) {
    return true;
  }
  const bool failed_now = TakeWorkFailure();
  const bool own_wait_holds = (close_refused_ || OwnCloseDownUnlock()) && !yielding_ &&
    !cancel_requested_;
  if (own_wait_holds && errornum_ != 0 && errornum_ != kBumperErrorNum) {
    // A close-down of a pause (the end of the final water uptake, the resume of a pause whose
    // switch-off was refused): its switch-offs go again on the back-off, the robot held, and
    // its own wait goes on to end it once everything is off.
    NoteRefusedCloseUnlock(failed_now);
    errornum_ = 0;
    errormsg_.clear();
  } else if ((yielding_ || close_refused_ || SelfCleanOffOwed()) && errornum_ != 0 &&
    errornum_ != kBumperErrorNum)
  {
    // The robot is promised to another task, a refused switch-off is already being sent again,
    // or a timed activity's switch-off is owed, a cancel or not: the sweep ends only once
    // everything it may have on is confirmed off.
    if (failed_now || !close_refused_) {
      HoldUntilClosedUnlock(failed_now);
    }
  } else if (errornum_ != 0) {
    waits_.Enter(kNoWait);
    EndWaitChainUnlock();
    if (cancel_requested_) {
      // The user cancelled: the close-down failure is logged by the worker, the task ends as
      // cancelled.
      SetTaskStatus(TaskStatus::TASK_CANCEL);
    } else if (errornum_ == kBumperErrorNum) {
      // The switch-on the bumper stopped is still owed: the recovery brings the sweep back to
      // where the wait began, or to where the pause it was recovering from began.
      procter_restart_pending_ = true;
      BeginPause(wait_from_);
      // The sweep goes on after its recovery: the bumper is no failure of its own.
      errornum_ = 0;
      errormsg_.clear();
      PublishEvent(kEventTaskPausedByWorker);
      SetTaskStatus(TaskStatus::TASK_PAUSE);
    } else {
      SetTaskStatus(TaskStatus::TASK_ERROR);
    }
    return false;
  }
  if (own_wait_holds) {
    RetryCloseWhenDueUnlock();
  }
  // The state may install its successor while it runs.
  waits_.Poll();
  if (OwnStatus() != TaskStatus::TASK_CANCELING) {
    waits_.Enter(kNoWait);
    EndWaitChainUnlock();
  }
  return true;
}

bool BaseWasteSweepTask::OwnCloseDownUnlock() const
{
  const Row * state = waits_.Current();
  return state != nullptr && state->Marked(kOwnCloseDown);
}

bool BaseWasteSweepTask::TakeWorkFailure()
{
  // Taken over once: the worker's failure is acted on here and never again.
  std::lock_guard<std::mutex> error_lock(work_error_mutex_);
  if (work_errornum_ == 0) {
    return false;
  }
  errornum_ = std::exchange(work_errornum_, 0);
  errormsg_ = std::move(work_errormsg_);
  work_errormsg_.clear();
  return true;
}

void BaseWasteSweepTask::NoteRefusedCloseUnlock(bool refused_now)
{
  constexpr auto kFirstBackoff = std::chrono::seconds(1);
  constexpr auto kLongestBackoff = std::chrono::seconds(16);
  const uint64_t close = closes_posted_;
  if (!close_refused_) {
    RCLCPP_ERROR(TaskCenterLogger(), "ErrorCode: %d, a switch-off was refused (%d), the robot "
      "stays held until everything is off", kErrorSweepCloseFailed, errornum_);
    close_refused_ = true;
    close_backoff_ = common_util::SteadyClock::Duration::zero();
  } else if (refused_now && close == close_stepped_at_) {
    // Another call of the close that was refused (the self clean's switch-off that goes with
    // it): reported, and its back-off stands.
    RCLCPP_ERROR(TaskCenterLogger(), "ErrorCode: %d, a switch-off was refused again (%d), of "
      "the same close: its back-off stands", kErrorSweepCloseFailed, errornum_);
    if (!close_retry_at_) {
      close_retry_at_ = Now() + close_backoff_;
    }
    return;
  } else if (refused_now) {
    close_backoff_ = close_backoff_ == common_util::SteadyClock::Duration::zero() ?
      common_util::SteadyClock::Duration(kFirstBackoff) :
      std::min<common_util::SteadyClock::Duration>(2 * close_backoff_, kLongestBackoff);
    RCLCPP_ERROR(TaskCenterLogger(), "ErrorCode: %d, a switch-off was refused again (%d), "
      "next close in %lld ms", kErrorSweepCloseFailed, errornum_, static_cast<long long>(
        std::chrono::duration_cast<std::chrono::milliseconds>(close_backoff_).count()));
  }
  close_stepped_at_ = close;
  close_retry_at_ = Now() + close_backoff_;
}

void BaseWasteSweepTask::RetryCloseWhenDueUnlock()
{
  // One close at a time: the next goes only once every call of this one is answered, and a
  // refusal among them has set the back-off.
  if (close_retry_at_ && Now() >= *close_retry_at_ && CloseAnswered()) {
    close_retry_at_.reset();
    CloseEverything();
  }
}

bool BaseWasteSweepTask::CloseAnswered()
{
  // The worker first: a refusal is recorded before the worker is idle.
  if (!worker_->Idle()) {
    return false;
  }
  std::lock_guard<std::mutex> error_lock(work_error_mutex_);
  return work_errornum_ == 0;
}

void BaseWasteSweepTask::HoldUntilClosedUnlock(bool refused_now)
{
  NoteRefusedCloseUnlock(refused_now);
  SetSpeed(0.0);
  // Also in place of a cancel's wait: its close was refused, and the retries end it.
  Wait(kWaitClosedAfterFailure);
}

void BaseWasteSweepTask::StepWhilePaused()
{
  std::lock_guard<std::recursive_mutex> lock(wait_mutex_);
  if (OwnStatus() != TaskStatus::TASK_PAUSE) {
    return;
  }
  if (TakeWorkFailure()) {
    // The pause stands, its speed hold keeping the robot still: the refusal is reported and the
    // close goes again; it is no failure of the sweep.
    NoteRefusedCloseUnlock(true);
    errornum_ = 0;
    errormsg_.clear();
  }
  // The self clean the pause left on still ends on its time.
  activities_.PollThrough(StepStop::kPause);
  if (!close_refused_) {
    return;
  }
  if (!AnythingOn()) {
    RCLCPP_INFO(TaskCenterLogger(), "Paused sweep task, everything off after a refused switch-off");
    EndWaitChainUnlock();
    return;
  }
  RetryCloseWhenDueUnlock();
}

void BaseWasteSweepTask::EndWaitChainUnlock()
{
  yielding_ = false;
  EndCloseHoldUnlock();
}

void BaseWasteSweepTask::EndCloseHoldUnlock()
{
  close_refused_ = false;
  close_retry_at_.reset();
}

void BaseWasteSweepTask::HandlePendingResult()
{
  if (OwnStatus() == TaskStatus::TASK_CANCELING || pending_result_ == 0) {
    return;
  }
  if (!CloseDownBeforeResult(pending_result_)) {
    ApplyPendingResult();
  }
}

bool BaseWasteSweepTask::CloseDownBeforeResult(int32_t result)
{
  if (!AnythingOn()) {
    return false;
  }
  std::lock_guard<std::recursive_mutex> lock(wait_mutex_);
  pending_result_ = result;
  StopActivityTimer();
  // The robot is held before the switch-off goes out.
  HoldingCloseDown(kWaitCloseProcterWhenHandleReachDest, false);
  return true;
}

void BaseWasteSweepTask::ApplyPendingResult()
{
  switch (pending_result_) {
    case 1:
      SetTaskStatus(TaskStatus::TASK_NEXTSTEP);
      break;
    case 2:
      SetTaskStatus(TaskStatus::TASK_NEXTSTAGE);
      break;
    case 3:
      PublishEvent(kEventSweepAborted);
      SetTaskStatus(TaskStatus::TASK_ERROR);
      break;
    default:
      SetTaskStatus(TaskStatus::TASK_ERROR);
      break;
  }
  pending_result_ = 0;
}

void BaseWasteSweepTask::JudgeTimeouts()
{
  if (OwnStatus() == TaskStatus::TASK_CANCELING) {
    return;
  }
  activities_.Poll();
}

bool BaseWasteSweepTask::SkipRealTimeTask(TaskStatus at_start) const
{
  if (at_start == TaskStatus::TASK_CANCELING) {
    // The step that ends a wait sends nothing: whoever is stopping the task acts first.
    return true;
  }
  switch (OwnStatus()) {
    case TaskStatus::TASK_RUNNING:
    case TaskStatus::TASK_OVER:
    case TaskStatus::TASK_ERROR:
    case TaskStatus::TASK_PAUSE:
    case TaskStatus::TASK_CANCEL:
    case TaskStatus::TASK_CANCELING:
      return true;
    default:
      return false;
  }
}

bool BaseWasteSweepTask::IsRunning()
{
  return MoveTask::IsRunning() && !self_cleaning_ && !water_uptake_on_ &&
         !fan_water_uptake_on_;
}

// ---- the path run ----

std::optional<bool> BaseWasteSweepTask::BeginRealTimeStep(
  TaskStatus status, int wrong_status_code, const char * wrong_status_text)
{
  switch (status) {
    case TaskStatus::TASK_RUNNING:
      return true;
    case TaskStatus::TASK_IDLE:
      RCLCPP_INFO(TaskCenterLogger(), "Sweep Task stage and index init");
      point_index_ = 0;
      return std::nullopt;
    case TaskStatus::TASK_NEXTSTEP:
    case TaskStatus::TASK_NEXTSTAGE:
    case TaskStatus::TASK_ROBED:
      return std::nullopt;
    default:
      errornum_ = 10009;
      errormsg_ = wrong_status_text;
      ReportError(wrong_status_code, "%s:%d", wrong_status_text, static_cast<int>(status));
      return false;
  }
}

bool BaseWasteSweepTask::StartPendingWork()
{
  if (procter_restart_pending_ && (!procter_open_ || procter_lent_)) {
    if (procter_lent_) {
      // WaitReady then waits for this switch-on, not for the flag left from before.
      procter_lent_ = false;
      procter_open_ = false;
    }
    Wait(kWaitReady);
    return true;
  }
  if (self_clean_pending_ && !self_cleaning_) {
    Wait(kWaitStartSelfClean);
    return true;
  }
  return false;
}

bool BaseWasteSweepTask::SendLegGoal(
  const char * success_text, int error_code, const char * error_text)
{
  if (SendNavRequest(false, kGoalTimeoutMs)) {
    RCLCPP_INFO(TaskCenterLogger(), "%s", success_text);
    SetTaskStatus(TaskStatus::TASK_RUNNING);
    return true;
  }
  ReportError(error_code, "%s", error_text);
  SetTaskStatus(TaskStatus::TASK_ERROR);
  return false;
}

bool BaseWasteSweepTask::DoRealTimeTask()
{
  const TaskStatus status = OwnStatus();
  if (const std::optional<bool> answer =
    BeginRealTimeStep(status, kErrorSweepWrongStatus, "Sweep Task has wrong status"))
  {
    return *answer;
  }

  const int32_t leg_start = LegStart();
  bool zone_done = status == TaskStatus::TASK_NEXTSTAGE;
  if (!zone_done) {
    std::lock_guard<std::mutex> lock(nav_mutex_);
    zone_done = PathDoneUnlock();
  }
  if (zone_done) {
    return FinishZone();
  }
  if (PrepareLegWork(status, leg_start)) {
    return true;
  }

  {
    std::lock_guard<std::mutex> lock(nav_mutex_);
    if (const std::optional<bool> answer = PrepareLegChunk()) {
      return *answer;
    }
    FillLegGoal(leg_start, status);
  }
  return SendLegGoal("BaseWasteSweepTask::DoRealTimeTask client.call success",
    kErrorSweepGoalFailed, "BaseWasteSweepTask::DoRealTimeTask client.call failed");
}

bool BaseWasteSweepTask::FinishZone()
{
  PublishCleanZoneStatus(ZoneStatus::ZONE_FINISH);
  point_index_ = -1;
  RCLCPP_INFO(TaskCenterLogger(), "Sweep task over");
  if (water_uptake_at_end_) {
    Wait(kWaitStartWaterUptakeWhenComplete);
    return ReturnMoveAfterWaterUptake() ? WaterUptakeMove() : true;
  }
  if (AnythingOn()) {
    CloseDownZoneEnd();
    return true;
  }
  OnZoneOver();
  SetTaskStatus(TaskStatus::TASK_OVER);
  return true;
}

void BaseWasteSweepTask::CloseDownZoneEnd()
{
  // Over only once everything is off, the self clean included: a refused switch-off goes again,
  // the robot held from before the first switch-off.
  HoldingCloseDown(kWaitComplete, false);
}

bool BaseWasteSweepTask::PrepareLegWork(TaskStatus status, int32_t leg_start)
{
  if (StartPendingWork()) {
    return true;
  }
  if (water_uptake_at_start_ && leg_start == 0) {
    water_uptake_at_start_ = false;
    Wait(kWaitStartWaterUptakeWhileTransZone);
    return true;
  }
  const bool sweeps = task_type_ != TASK_TYPE_CRUISE && ZoneHasCleaning();
  procter_restart_pending_ = sweeps &&
    (leg_start == 0 || (status == TaskStatus::TASK_ROBED && leg_start >= 0));
  if (status == TaskStatus::TASK_ROBED) {
    OnReturnToPath();
  }
  self_clean_pending_ = false;
  if (leg_start == 0 && action_zone_.self_clean_in_clean_start()) {
    procter_restart_pending_ = false;
    self_clean_pending_ = true;
  } else if (leg_start != 0 && WaterUptakeOn()) {
    HoldingCloseDown(kWaitStopWaterUptakeWhenReachDest, false);
    return true;
  }
  return false;
}

int32_t BaseWasteSweepTask::LegStart() const
{
  const bool outline_loaded = action_zone_.dynamic_nav() && !zone_polygons_.empty();
  const int32_t next = point_index_;
  return next == 0 && outline_loaded ? 1 : next;
}

BaseWasteSweepTask::Leg BaseWasteSweepTask::FillLegGoal(int32_t leg_start, TaskStatus status)
{
  const bool dynamic = action_zone_.dynamic_nav();
  if (leg_start == 0 || status == TaskStatus::TASK_ROBED) {
    FillStartPointGoal(dynamic ? 200 : 0, true);
    if (!goal_.points.empty()) {
      target_pose_ = goal_.points.front();
    }
    nav_leg_ = 1;
    return Leg::kStartPoint;
  }
  if (task_type_ == TASK_TYPE_CRUISE) {
    FillCruiseGoal();
    nav_leg_ = 2;
    return Leg::kCruise;
  }
  if (nav_leg_ == 1) {
    AnnounceZoneStart(ZoneStartEvent());
  }
  FillCoverageGoal(dynamic ? 201 : 1, false);
  nav_leg_ = 2;
  return Leg::kCoverage;
}

bool BaseWasteSweepTask::WaterUptakeMove()
{
  RCLCPP_INFO(TaskCenterLogger(), "WaterUptakeMove");
  if (!target_pose_) {
    RCLCPP_INFO(TaskCenterLogger(), "no start point was sent, the water uptake's timers end it "
      "where the robot stands");
    return true;
  }
  goal_.mode = 0;
  goal_.points.assign(1, *target_pose_);
  const auto params = g_param_manager.Get();
  SetSpeed(params ? params->water_uptake_speed : 0.3);
  // Its result changes nothing: the water uptake's timers end it. It goes at the standard speed
  // and overlap, as the path legs before it.
  return_move_ = true;
  if (SendNavRequest(false, kGoalTimeoutMs)) {
    return true;
  }
  return_move_ = false;
  errornum_ = 10004;
  errormsg_ = "Send NavigationTask goal failed.";
  RCLCPP_INFO(TaskCenterLogger(), "%s", errormsg_.c_str());
  std::lock_guard<std::recursive_mutex> lock(wait_mutex_);
  waits_.Enter(kNoWait);
  return false;
}

void BaseWasteSweepTask::OnGoalResult(const WrappedResult & result)
{
  if (std::exchange(return_move_, false)) {
    RCLCPP_INFO(TaskCenterLogger(), "Receive result callback");
    return;
  }
  ApplyResult(result);
}

void BaseWasteSweepTask::OnGoalRejected()
{
  if (std::exchange(return_move_, false)) {
    RCLCPP_INFO(TaskCenterLogger(), "return move refused, the water uptake's timers end it");
    return;
  }
  if (!IsAlive()) {
    return;
  }
  errornum_ = 10004;
  errormsg_ = "BaseWasteSweepTask goal rejected.";
  RCLCPP_ERROR(TaskCenterLogger(), "%s", errormsg_.c_str());
  // A wait under way ends the task with this error once the actuator work allows.
  if (OwnStatus() != TaskStatus::TASK_CANCELING) {
    SetTaskStatus(TaskStatus::TASK_ERROR);
  }
}

void BaseWasteSweepTask::ApplyResult(const WrappedResult & result)
{
  const TaskStatus status = OwnStatus();
  switch (result.code) {
    case rclcpp_action::ResultCode::SUCCEEDED:
      RCLCPP_INFO(TaskCenterLogger(),
        "BaseWasteSweepTask action result receive success, task_status : %d",
        static_cast<int>(status));
      if (status == TaskStatus::TASK_PAUSE) {
        saved_status_ = static_cast<int32_t>(TaskStatus::TASK_NEXTSTEP);
      } else if (status == TaskStatus::TASK_CANCELING) {
        pending_result_ = 1;
      } else {
        SetTaskStatus(TaskStatus::TASK_NEXTSTEP);
      }
      break;
    case rclcpp_action::ResultCode::CANCELED: {
        std::lock_guard<std::mutex> lock(nav_mutex_);
        // The rest of the cancelled leg goes before the chunk waiting, if any.
        if (result.result) {
          RCLCPP_INFO(TaskCenterLogger(), "BaseWasteSweepTask action result receive cancel, get "
            "resumption points %ld, polygons %ld.",
            static_cast<long>(result.result->resume_points.size()),
            static_cast<long>(result.result->resume_polygons.size()));
          TakeResumptionUnlock(result);
        }
        break;
      }
    case rclcpp_action::ResultCode::ABORTED:
      RCLCPP_INFO(TaskCenterLogger(),
        "BaseWasteSweepTask action result receive abort, task_status : %d",
        static_cast<int>(status));
      if (result.result &&
        result.result->state == Planner::Result::STATE_NEXT_POINT_UNREACHABLE)
      {
        if (status == TaskStatus::TASK_CANCELING) {
          RCLCPP_INFO(TaskCenterLogger(), "next point unreachable, but robot processing async work");
          pending_result_ = 2;
        } else {
          RCLCPP_INFO(TaskCenterLogger(), "next point unreachable, step into next stage");
          SetTaskStatus(TaskStatus::TASK_NEXTSTAGE);
        }
      } else {
        RCLCPP_INFO(TaskCenterLogger(), "response state is not expect");
        if (status == TaskStatus::TASK_CANCELING) {
          pending_result_ = 3;
        } else if (!CloseDownBeforeResult(3)) {
          PublishEvent(kEventSweepAborted);
          SetTaskStatus(TaskStatus::TASK_ERROR);
        }
      }
      break;
    default:
      break;  // no outcome: the goal link ends the task
  }
}

void BaseWasteSweepTask::HandleTopicSubCoveredPoints(
  const velkaron_protocol::msg::CoveredPoints & msg)
{
  PathSweepTask::HandleTopicSubCoveredPoints(msg);
  if (msg.action_id == goal_.stamp) {
    RCLCPP_INFO(TaskCenterLogger(),
      "BaseWasteSweepTask receive covered_points_ msg, covered_points_ size is %zu",
      covered_points_.size());
  }
}

// ---- helpers ----

void BaseWasteSweepTask::Wait(WasteSweepWait state)
{
  std::lock_guard<std::recursive_mutex> lock(wait_mutex_);
  waits_.Enter(state);
  if (OwnStatus() != TaskStatus::TASK_CANCELING) {
    wait_from_ = OwnStatus();
  }
  SetTaskStatus(TaskStatus::TASK_CANCELING);
  waits_.Start();
}

bool BaseWasteSweepTask::Waiting()
{
  std::lock_guard<std::recursive_mutex> lock(wait_mutex_);
  return waits_.CurrentId() != kNoWait;
}

bool BaseWasteSweepTask::ZoneHasCleaning() const
{
  return action_zone_.sweep() != CLEAN_TYPE_OFF || action_zone_.vacuum() != CLEAN_TYPE_OFF ||
         action_zone_.mop() != CLEAN_TYPE_OFF;
}

void BaseWasteSweepTask::SetSpeed(double factor)
{
  GetRobotState()->HoldRobotSpeed(this, factor);
}

int64_t BaseWasteSweepTask::NowSec() const
{
  return std::chrono::duration_cast<std::chrono::seconds>(
    clock_->Now().time_since_epoch()).count();
}

}  // namespace task_center
