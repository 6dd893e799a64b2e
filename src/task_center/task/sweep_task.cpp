/*
 * Sweeps one zone as a state machine. Each DoTask call applies the answers of the navigation goal,
 * then starts or polls the current stage of a table according to the task status, while
 * SwitchTaskStep picks the next stage. Actuator work runs on a worker owned by procter_, and the
 * stages only poll its outcome. Cancel, pause and preempt stop the goal and, if actuators are
 * open, go through a closing stage before the final status is reached. During the sweep, average
 * speed, remaining time and dirty zones decide which actuator stage comes next.
 */
#include "task_center/task/sweep_task.h"

#include <chrono>
#include <ctime>
#include <utility>

#include <rclcpp/rclcpp.hpp>

#include "task_center/error_report.h"
#include "task_center/param_manager.h"
#include "task_center/robot_state.h"
#include "task_center/task/task_params.h"
#include "task_center/task_center.h"
#include "task_center/task_center_holders.h"

namespace task_center
{

namespace
{

constexpr int kErrorSendGoal = 100500004;
constexpr int kErrorGuardPath = 100500104;
constexpr int32_t kEventCancelled = 10011;
constexpr int32_t kGoalTimeoutMs = 4000;
// Narrowed to the type in which the result code is compared in TakeSweepResult.
constexpr int8_t kSucceeded = static_cast<int8_t>(rclcpp_action::ResultCode::SUCCEEDED);

using ZoneStatus = velkaron_protocol::msg::CleanZoneStatus;

std::string SweepTaskId()
{
  return "Sweep_Task_" + std::to_string(static_cast<long>(std::time(nullptr)));
}

}  // namespace

SweepTask::SweepTask(
  const bool & need_water_uptake, const ActionZone & zone, int32_t task_type,
  CoveredPointList * covered_points, RemedyZoneCallback remedy_zone_callback,
  ActuatorWorker::Call actuator_call)
: PathSweepTask(4, 2001, TaskPriority::CLEANING, TaskKind::CLEANING, SweepTaskId(), zone,
    task_type, covered_points, std::move(remedy_zone_callback)),
  procter_(std::make_unique<SweepTaskProcter>(std::move(actuator_call))),
  rows_(BuildStageTable()),
  stages_(*this, rows_, [this] {return StageClockMs();})
{
  need_water_uptake_ = need_water_uptake;
  stages_.Enter(NavigationToStartPoint);
  const std::shared_ptr<RobotState> robot = GetRobotState();
  robot->SetTargetDisinfectant(zone.disinfectant_mgl());
  robot->SaveDisinfectantInfo();
  dirty_listener_name_ = ListenerName();
  if (auto * dirty = TopicSubManager::GetInstance()->topic_sub_dirty_recognition) {
    // Removing first replaces a listener left under the same name. The callback captures this, so
    // the destructor has to remove it under the name saved here.
    dirty->RemoveListener(dirty_listener_name_);
    dirty->AddListener(dirty_listener_name_,
      [this](const velkaron_protocol::msg::DirtyRecognition & msg) {DirtyRecognitionSubCb(msg);});
  }
  checkers_.push_back(std::make_shared<LocationScoreChecker>(200));
  checkers_.push_back(std::make_shared<LocationStatusChecker>(200));
  if (ParamOr(&ParamManager::procter_inpalce_check)) {
    auto checker = std::make_shared<ProcterInplaceChecker>(action_zone_);
    checkers_.push_back(checker);
  }
  // Several checkers are given the request and mutex that belong to procter_, so they must not
  // outlive it; the destructor clears them first.
  if (ParamOr(&ParamManager::procter_place_check_switch)) {
    checkers_.push_back(std::make_shared<ProcterPlaceChecker>(procter_->CheckerRequest(),
      procter_->CheckerMutex(), procter_->CheckerInCall()));
  }
  const bool mop = zone.mop() != CLEAN_TYPE_OFF;
  // The dirty tank and current checks are added only for zones that are mopped.
  if (mop && ParamOr(&ParamManager::dirty_tank_check_switch)) {
    checkers_.push_back(std::make_shared<DirtyTankFillChecker>());
  }
  if (mop && ParamOr(&ParamManager::current_check_switch)) {
    checkers_.push_back(std::make_shared<CurrentChecker>(procter_->CheckerRequest(),
      procter_->CheckerMutex(), procter_->CheckerInCall()));
  }
  if (ParamOr(&ParamManager::fan_pressure_check_switch)) {
    checkers_.push_back(std::make_shared<FanPressureLowChecker>(procter_->CheckerRequest(),
      procter_->CheckerMutex()));
    checkers_.push_back(std::make_shared<FanPressureHighChecker>(procter_->CheckerRequest(),
      procter_->CheckerMutex()));
  }
}

SweepTask::~SweepTask()
{
  // The listener and the goal callbacks lead back into this object, so both are cut off before the
  // members they use are taken down.
  if (auto * dirty = TopicSubManager::GetInstance()->topic_sub_dirty_recognition) {
    dirty->RemoveListener(dirty_listener_name_);
  }
  DetachGoalCallbacks();
  PublishEndZoneStatus();
  // Switches the actuators off (when they may be on) and waits for the worker.
  checkers_.clear();
  procter_.reset();
  speed_hold_.Release();
  RCLCPP_INFO(TaskCenterLogger(), "%s clean area : %.2f m^2 [task_analyze]", task_id_.c_str(),
    CleanArea());
  RCLCPP_INFO(TaskCenterLogger(), "%s work map : %s [task_analyze]", task_id_.c_str(),
    action_zone_.map_id_str().c_str());
}

void SweepTask::SetSpeed(double factor)
{
  speed_hold_.Set(factor);
}

// Built on Now(), like the sweep time and the speed cool-downs, so stage timing and these
// decisions follow one clock.
int64_t SweepTask::StageClockMs() const
{
  return std::chrono::duration_cast<std::chrono::milliseconds>(Now().time_since_epoch()).count();
}

// The result of Find is dereferenced unchecked: each value stored in step_ needs a row in the
// table.
const SweepTask::Row & SweepTask::Stage() const
{
  // The step is read atomically: the status and the covered points are asked from other threads.
  return *stages_.Find(step_.load());
}

// One tick of the task; false goes together with TASK_ERROR. A new task goes from idle to NEXTSTEP
// on its first tick, starts its stage on the second and polls it from the third on. A stage that
// switches sets NEXTSTEP again, so the following tick starts the new stage.
bool SweepTask::DoTask()
{
  if (!ApplyGoalAnswers()) {
    stages_.WhileStopping();
    return true;  // its goal is being stopped
  }
  stages_.FinishStop();
  const TaskStatus status = GetTaskStatus();
  switch (status) {
    case TaskStatus::TASK_RUNNING: {
        if (AwaitingResumption()) {
          // The stage sent nothing: it builds its goal once the cancelled goal's rest is in.
          if (ResumptionArrived()) {
            SetTaskStatus(TaskStatus::TASK_NEXTSTEP);
          }
          return true;
        }
        if (stages_.Poll()) {
          return true;
        }
        SetTaskStatus(TaskStatus::TASK_ERROR);
        return false;
      }
    case TaskStatus::TASK_IDLE:
      // Only a task starting from idle begins at the first point. NEXTSTEP and ROBED leave the
      // index alone, which lets a sweep go on where it stopped.
      point_index_ = 0;
      SetTaskStatus(TaskStatus::TASK_NEXTSTEP);
      return true;
    case TaskStatus::TASK_NEXTSTEP:
    case TaskStatus::TASK_ROBED:
      if (stages_.Start()) {
        SetTaskStatus(TaskStatus::TASK_RUNNING);
        return true;
      }
      SetTaskStatus(TaskStatus::TASK_ERROR);
      return false;
    case TaskStatus::TASK_NEXTSTAGE:
      SetTaskStatus(TaskStatus::TASK_OVER);
      return true;
    case TaskStatus::TASK_CANCELING: {
        // A cancel that has to close the actuators first: the task stays cancelling until
        // they are off and then ends as cancelled; it never goes back to a working stage.
        const bool ok = stages_.Started() ? stages_.Poll() : stages_.Start();
        if (!ok) {
          SetTaskStatus(TaskStatus::TASK_ERROR);
        }
        return ok;
      }
    default:
      return true;
  }
}

// Switching to the current step does nothing at all, not even setting NEXTSTEP. With set_next_step
// false the status is left to the caller, as for a cancel, which needs CANCELING instead.
void SweepTask::SwitchTaskStep(int32_t step, bool set_next_step)
{
  const int32_t old = step_.load();
  if (old == step) {
    return;
  }
  RCLCPP_INFO(TaskCenterLogger(), "%s change step, %d to %d [task_analyze]", task_id_.c_str(),
    old, step);
  if (set_next_step) {
    SetTaskStatus(TaskStatus::TASK_NEXTSTEP);
  }
  stages_.Enter(step);
  step_ = step;
}

// Goal answers are applied first, so that the decision rests on the state the goal has now.
bool SweepTask::DoCancel()
{
  ApplyGoalAnswers();
  RCLCPP_INFO(TaskCenterLogger(), "SweepTask DoCancel");
  // Already cancelled, or ending on its own while its goal is stopped: the end stays.
  if (WindingDown()) {
    return true;
  }
  return stages_.Answer(StepStop::kCancel);
}

// Any stop other than cancel and pause is handled as a preempt.
bool SweepTask::StopGoalFor(StepStop stop)
{
  switch (stop) {
    case StepStop::kCancel:
      return CancelFor();
    case StepStop::kPause:
      return PauseFor();
    default:
      return PreemptFor();
  }
}

// Stops the goal first; if that fails, the task ends in error with 10004 and the actuators are not
// touched here. With actuators open it ends as cancelled only after the closing stage, otherwise
// at once.
bool SweepTask::CancelFor()
{
  if (!CancelMove(false)) {
    errornum_ = 10004;
    errormsg_ = "Cancel task failed.";
    SetTaskStatus(TaskStatus::TASK_ERROR);
    return false;
  }
  ReleasePauseHold();  // once the goal is stopped, as for a cancel of any move
  RCLCPP_INFO(TaskCenterLogger(), "SweepTask::DoCancel client.call success");
  PublishEvent(kEventCancelled);
  if (procter_->ProcterOpen()) {
    // False keeps NEXTSTEP from being set: DoTask must run the closing stage from its CANCELING
    // branch.
    SwitchTaskStep(CloseProcterWhenCancel, false);
    SetTaskStatus(TaskStatus::TASK_CANCELING);
    return true;
  }
  SetTaskStatus(TaskStatus::TASK_CANCEL);
  return true;
}

bool SweepTask::DoPause()
{
  ApplyGoalAnswers();
  RCLCPP_INFO(TaskCenterLogger(), "SweepTask::DoPause");
  // A second pause succeeds without publishing the zone status or stopping anything again.
  if (GetTaskStatus() == TaskStatus::TASK_PAUSE) {
    RCLCPP_INFO(TaskCenterLogger(), "task already in pause");
    return true;
  }
  if (!Stage().answers.Has(StepStop::kPause)) {
    RCLCPP_INFO(TaskCenterLogger(), "task in procter, can not pause");
  }
  return stages_.Answer(StepStop::kPause);
}

// True means the pause was accepted, not that it is complete: with actuators open the status
// becomes PAUSE only after a closing stage.
bool SweepTask::PauseFor()
{
  if (GetTaskStatus() == TaskStatus::TASK_CANCELING) {
    RCLCPP_INFO(TaskCenterLogger(), "task in procter, can not pause");
    return false;
  }
  const Row & stage = Stage();
  PublishCleanZoneStatus(ZoneStatus::ZONE_PAUSE);
  // Water uptake is not paused but cut short: the goal, if there is one, is stopped and the task
  // goes on to close its actuators. False tells the caller that no pause takes place.
  if (stage.Marked(kInWaterUptake)) {
    RCLCPP_INFO(TaskCenterLogger(), "sweep task in water uptake, try end task");
    if (!GetGoalHandle() || CancelMove(false)) {
      SwitchTaskStep(DoCleanCloseProcter, true);
    }
    return false;
  }
  // Stages without any of these marks have no goal to stop here, so they count as cancelled. The
  // argument is true only for stages whose path is to be kept for resuming.
  bool cancelled = true;
  if (stage.Marked(kInRobbedRecovery | kStopsGoal)) {
    cancelled = CancelMove(false);
  } else if (stage.Marked(kKeepsPath)) {
    cancelled = CancelMove(true);
  }
  if (!cancelled) {
    SetTaskStatus(TaskStatus::TASK_ERROR);
    return false;
  }
  HoldPaused();
  // After the pause the sweep starts again from navigation, and without this it would ask for the
  // self-cleaning at the start once more.
  action_zone_.set_self_clean_in_clean_start(false);
  if (procter_->ProcterOpen()) {
    SwitchTaskStep(CloseProcterWhenPause, true);
    return true;
  }
  SetTaskStatus(TaskStatus::TASK_PAUSE);
  return true;
}

// Acts only on a paused task; in any other status it reports success and changes nothing.
bool SweepTask::DoRecover()
{
  ApplyGoalAnswers();
  RCLCPP_INFO(TaskCenterLogger(), "SweepTask::DoRecover");
  if (GetTaskStatus() != TaskStatus::TASK_PAUSE) {
    return true;
  }
  PublishCleanZoneStatus(ZoneStatus::ZONE_RECOVER);
  ReleasePauseHold();
  SwitchTaskStep(NavigationToStartPoint, true);
  // Needed although the switch above asks for NEXTSTEP: a task paused in NavigationToStartPoint is
  // already in that step, so the switch returns early and would leave it paused.
  SetTaskStatus(TaskStatus::TASK_NEXTSTEP);
  return true;
}

bool SweepTask::DoPreempt()
{
  ApplyGoalAnswers();
  PublishCleanZoneStatus(ZoneStatus::ZONE_PREEMPT);
  return stages_.Answer(StepStop::kPreempt);
}

// False means the robot cannot be handed over now, either because a stage has to finish first or
// because stopping failed. A task already robbed answers true, so asking again is harmless.
bool SweepTask::PreemptFor()
{
  if (GetTaskStatus() == TaskStatus::TASK_CANCELING) {
    return false;
  }
  if (GetTaskStatus() == TaskStatus::TASK_ROBED) {
    return true;
  }
  const Row & stage = Stage();
  // Such a stage is left to run on; switching here would start the recovery over.
  if (stage.Marked(kInRobbedRecovery)) {
    return false;
  }
  if (stage.Marked(kInWaterUptake)) {
    RCLCPP_INFO(TaskCenterLogger(), "sweep task in water uptake, try end task");
    if (GetGoalHandle() && !CancelMove(false)) {
      return false;
    }
    SwitchTaskStep(DoCleanCloseProcter, true);
    return false;
  }
  bool cancelled = true;
  if (stage.Marked(kStopsGoal)) {
    cancelled = CancelMove(false);
  } else if (stage.Marked(kKeepsPath)) {
    // Unlike a pause, a preempt drops the self-cleaning only if it interrupts that very move; in
    // the other stages the request stays.
    if (stage.id == DoSelfCleanMove) {
      action_zone_.set_self_clean_in_clean_start(false);
    }
    cancelled = CancelMove(true);
  }
  if (!cancelled) {
    SetTaskStatus(TaskStatus::TASK_ERROR);
    return false;
  }
  RCLCPP_INFO(TaskCenterLogger(), "SweepTask::DoPreempt client.call success");
  if (!procter_->ProcterOpen()) {
    // Robbed once the cancelled goal has ended: the preempting task waits for it meanwhile.
    SwitchTaskStep(NavigationToStartPoint, false);
    return MoveTask::DoPreempt();
  }
  // After mopping, a path for taking up the water is fetched before the actuators close; without
  // mopping they close directly. Either way they are still open now, hence false.
  SwitchTaskStep(action_zone_.mop() != CLEAN_TYPE_OFF ? GetWaterUptakePathWhenRobed :
    CloseProcterWhenRobed, true);
  return false;
}

void SweepTask::FillFsmStatus(velkaron_protocol::msg::TaskCenterFsmStatus & status)
{
  // A stage with its own status wins over the job type; zero means that it has none.
  if (Stage().status != 0) {
    status.sub_status = Stage().status;
    return;
  }
  // Another job type leaves the sub status as it was.
  const int32_t job_status = JobTypeSubStatus(task_type_);
  if (job_status != FSM_SUB_STATUS_IGNORE) {
    status.sub_status = job_status;
  }
}

// Without water on the floor the uptake stages are left out and the actuators close right away.
void SweepTask::OnPathDone()
{
  SwitchTaskStep(need_water_uptake_ ? GetWaterUptakePath : DoCleanCloseProcter, true);
}

bool SweepTask::IgnoreCoveredPoints()
{
  return Stage().Marked(kInWaterUptake | kInRobbedRecovery);
}

bool SweepTask::InSweepingStage()
{
  return Stage().Marked(kSweeping);
}

// ---- actuator stages

bool SweepTask::StartWork(const char * text, int type)
{
  RCLCPP_INFO(TaskCenterLogger(), "%s", text);
  // Only hands the work over, so true says nothing about its success; a failure shows up later
  // through ActuatorFailed when the stage is polled.
  procter_->StartAsyncThread(type, action_zone_);
  return true;
}

bool SweepTask::ActuatorFailed()
{
  const int32_t error = procter_->ErrorNum();
  if (error == 0) {
    return false;
  }
  // Copied here, on the scheduler thread: the worker never writes the task's own fields.
  errornum_ = error;
  errormsg_ = procter_->ErrorMsg();
  return true;
}

// Finished work is tested before the error number. While the work goes on without error the result
// is true, which keeps the stage waiting; false makes DoTask end the task in error.
bool SweepTask::WaitWork(const std::function<void()> & then)
{
  if (procter_->AsyncWorkDone()) {
    then();
    return true;
  }
  return !ActuatorFailed();
}

// Waits for the actuators to be reported closed, not for the worker's job to be done; otherwise
// the same as WaitWork.
bool SweepTask::WaitClosed(const std::function<void()> & then)
{
  if (!procter_->ProcterOpen()) {
    then();
    return true;
  }
  return !ActuatorFailed();
}

// ---- moves

bool SweepTask::NavigationToStart()
{
  RCLCPP_INFO(TaskCenterLogger(), "NavigationToStartPoint");
  if (!UpdateTaskGoal(true)) {
    return false;
  }
  // Nothing is sent yet, but the start counts as successful. DoTask waits for the rest of the
  // cancelled goal, then sets NEXTSTEP, and this stage runs again to send its goal.
  if (AwaitingResumption()) {
    return true;
  }
  if (SendNavRequest(true, kGoalTimeoutMs)) {
    RCLCPP_INFO(TaskCenterLogger(), "SweepTask::NavigationToStartPoint client.call success");
    return true;
  }
  ReportError(kErrorSendGoal, "SweepTask::NavigationToStartPoint client.call failed");
  return false;
}

bool SweepTask::SendCoverage(const char * text)
{
  RCLCPP_INFO(TaskCenterLogger(), "%s", text);
  // Actuator stages change in the middle of a path and come back here. A goal still running, or
  // ended but not yet evaluated, must not be replaced by a new one.
  if (!GoalEndApplied() && !GoalInFlight()) {
    return UpdateTargetAndSendNav();
  }
  RCLCPP_INFO(TaskCenterLogger(), "Robot already arrived target point or robot in move, skip trans");
  return true;
}

std::optional<bool> SweepTask::TakeSweepResult(
  const char * finish_text, const std::function<void()> & then)
{
  // Three outcomes: a failed move is left to HandleMoveResult; a finished path closes the zone and
  // runs then; a success with path left takes in the goal's end and sets NEXTSTEP, so the same
  // stage sends the remainder. Only the last returns nullopt, telling the caller to keep waiting.
  const NavResult result = GetNavResult();
  if (result.code != kSucceeded) {
    return HandleMoveResult();
  }
  if (PathFinished()) {
    PublishCleanZoneStatus(ZoneStatus::ZONE_FINISH);
    point_index_ = -1;
    RCLCPP_INFO(TaskCenterLogger(), "%s", finish_text);
    then();
    return true;
  }
  TakeInGoalEnd();
  SetTaskStatus(TaskStatus::TASK_NEXTSTEP);
  return std::nullopt;
}

bool SweepTask::WaitSelfCleanOver()
{
  if (GoalEndApplied()) {
    const std::optional<bool> taken = TakeSweepResult(
      "Sweep task over when self clean", [this] {SwitchTaskStep(DoWaterUptakeProcter, true);});
    if (taken) {
      return *taken;
    }
  }
  return true;
}

// Decides on each tick whether the sweep goes on unchanged. An ended goal comes before everything
// else, and a switch to dirty cleaning comes before the speed decisions.
bool SweepTask::WaitSweepOver()
{
  if (GoalEndApplied()) {
    return CleanHandleResultCallback();
  }
  // Water is stopped early only with dynamic navigation, when uptake is needed, and after a
  // minimum sweeping time. With a trigger of 30 and a threshold of 60, a remaining time of 25
  // switches after 60 seconds of sweeping but not after 50.
  if (remain_time_ <= ParamOr(&ParamManager::trig_advance_stop_water_time) &&
    action_zone_.dynamic_nav() && need_water_uptake_ &&
    Now() - sweep_start_time_ >=
    std::chrono::seconds(ParamOr(&ParamManager::can_water_uptake_threshold_time)))
  {
    SwitchTaskStep(DoCleanWithoutWaterProcter, true);
  }
  if (PendingDirtyZones() > 0 && SwitchToDirtyClean()) {
    return true;
  }
  if (CheckStopWaterRoller()) {
    // The stage is entered only when the roller is not stopped yet; otherwise each tick at low
    // speed would command the actuators again.
    if (!in_stop_water_roller_) {
      SwitchTaskStep(DoSwitchWaterRollerProcterWhenClean, true);
    }
    return true;
  }
  if (in_stop_water_roller_) {
    // The robot is fast enough again for the roller. If it is still below the speed for reduced
    // water, that mode follows directly, otherwise normal operation returns.
    SwitchTaskStep(CheckReduceWater() ? SwitchCleanReduceWaterProcter :
      DoSwitchWaterRollerProcterWhenClean, true);
    return true;
  }
  // Compares the wanted mode with the present one, so a switch happens only on a change, in either
  // direction.
  if (CheckReduceWater() != in_reduce_water) {
    SwitchTaskStep(SwitchCleanReduceWaterProcter, true);
  }
  return true;
}

bool SweepTask::WaitSweepOverWithoutWater()
{
  if (GoalEndApplied()) {
    const std::optional<bool> taken = TakeSweepResult(
      "Sweep task without water over", [this] {
        const int64_t dry = SecondsSince(stop_water_time_);
        // A short dry stretch shortens the uptake by its own length: with a threshold of 10, 5 dry
        // seconds cut an uptake time of 20 to 15. From the threshold on, the uptake variant
        // without water cleaning is used and the time is not changed.
        if (dry < ParamOr(&ParamManager::stop_water_time_down_threshold)) {
          water_uptake_time_ -= dry;
          SwitchTaskStep(GetWaterUptakePath, true);
        } else {
          SwitchTaskStep(GetWaterUptakePathWithoutWaterClean, true);
        }
      });
    if (taken) {
      return *taken;
    }
  }
  // Limits how long the floor is swept dry; after that the normal cleaning stage turns the water
  // back on.
  if (SecondsSince(stop_water_time_) >=
    ParamOr(&ParamManager::stop_water_time_up_threshold))
  {
    RCLCPP_INFO(TaskCenterLogger(), "stop water clean timeout, recovery water clean");
    SwitchTaskStep(DoCleanProcter, true);
  }
  if (PendingDirtyZones() > 0 && SwitchToDirtyClean()) {
    return true;
  }
  if (CheckStopWaterRoller() != in_stop_water_roller_) {
    SwitchTaskStep(DoSwitchRollerAndMainBrushProcterWhenNoWaterClean, true);
  }
  return true;
}

bool SweepTask::WaitWaterUptakePath(int32_t next)
{
  // Codes 1 and 3 are failures, 0 is success, and any other code keeps waiting. A failure still
  // moves on, with an empty path, so the next stage has to cope with having no points.
  switch (HandleGetWaterUptakeFuture()) {
    case 1:
    case 3:
      RCLCPP_WARN(TaskCenterLogger(), "Get water uptake point failed, use guard water uptake");
      water_uptake_path_.clear();
      SwitchTaskStep(next, true);
      break;
    case 0:
      SwitchTaskStep(next, true);
      break;
    default:
      break;
  }
  return true;
}

bool SweepTask::DoGuardSweepGoal()
{
  RCLCPP_INFO(TaskCenterLogger(), "DoGuardSweep");
  if (!water_uptake_path_valid_ || water_uptake_path_.empty()) {
    ReportError(kErrorGuardPath,
      "water uptake point size not pass and entry error step, stop water uptake");
    return false;
  }
  // Only the last point of the uptake path is driven to; assign also removes the points of the
  // previous goal.
  goal_.points.assign(1, water_uptake_path_.back());
  goal_.mode = 1;
  return SendWaterUptakeMove("SendGuardSweepPoint");
}

// ---- speed decisions

bool SweepTask::SpeedBelow(
  double threshold, int32_t cool_down, bool & result, TimePoint & check_time)
{
  // check_time moves only when the decision changes, so the cool-down runs from the last change
  // and holds that decision, which prevents rapid switching around the threshold.
  if (Now() - check_time < std::chrono::seconds(cool_down)) {
    return result;
  }
  const auto * odometry = TopicSubManager::GetInstance()->topic_sub_odometry;
  const std::deque<nav_msgs::msg::Odometry> history =
    odometry ? odometry->GetHistory() : std::deque<nav_msgs::msg::Odometry>();
  // Without odometry there is no average and a division by zero would follow. The answer is false,
  // and the stored decision stays untouched.
  if (history.empty()) {
    return false;
  }
  double sum = 0.0;
  for (const auto & odom : history) {
    sum += odom.twist.twist.linear.x;
  }
  // Mean forward speed, strictly below: samples 0.2, 0.3 and 0.1 average 0.2, which is below 0.3,
  // while a mean of exactly 0.3 is not. Reverse motion counts as negative and lowers the mean.
  const bool below = sum / static_cast<double>(history.size()) < threshold;
  if (below != result) {
    check_time = Now();
    result = below;
  }
  return below;
}

// Keeps its own stored decision and check time, so its cool-down runs independently of the one for
// the roller.
bool SweepTask::CheckReduceWater()
{
  if (action_zone_.mop() == CLEAN_TYPE_OFF) {
    return false;
  }
  return SpeedBelow(ParamOr(&ParamManager::reduce_water_line_velocity_threshold),
           ParamOr(&ParamManager::reduce_water_cool_down_time),
           reduce_water_result_, reduce_water_check_time_);
}

bool SweepTask::CheckStopWaterRoller()
{
  // Unlike the water decision, this one also applies to zones that are swept but not mopped.
  if (action_zone_.mop() == CLEAN_TYPE_OFF && action_zone_.sweep() == CLEAN_TYPE_OFF) {
    return false;
  }
  return SpeedBelow(ParamOr(&ParamManager::stop_water_roller_line_velocity_threshold),
           ParamOr(&ParamManager::stop_water_roller_cool_down_time),
           stop_water_roller_result_, stop_water_roller_check_time_);
}

}  // namespace task_center
