// A visit to a base station: its set-up and end, its cycle, cancel, preemption and status.
#include "task_center/task/station_task_total.h"

#include <mutex>
#include <utility>

#include "task_center/robot_state.h"
#include "task_center/task/task_checker.h"
#include "station_visit_shared.h"

namespace task_center
{

namespace
{

std::mutex g_default_context_mutex;
StationVisitContext g_default_context;

}  // namespace

void StationVisit::SetDefaultContext(const StationVisitContext & context)
{
  std::lock_guard<std::mutex> lock(g_default_context_mutex);
  g_default_context = context;
}

StationVisitContext StationVisit::DefaultContext()
{
  std::lock_guard<std::mutex> lock(g_default_context_mutex);
  return g_default_context;
}

StationVisit::StationVisit(
  std::string name, int32_t model, int32_t cmd, int32_t priority, const StationTaskParam & param,
  std::unique_ptr<velkaron_base_station_manager::BSHandle> handle, StationVisitContext context)
: MoveTask(model, cmd, priority, TaskKind::STATION, name + "_" + Stamp()),
  name_(std::move(name)),
  param_(param),
  bs_handle_(std::move(handle)),
  context_(std::move(context)),
  steps_(*this, Steps(), [this] {
      return static_cast<int64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
               Now().time_since_epoch()).count());
    })
{
  // The lease client calls it on its keep-alive thread with the task-center mutex held.
  auto release = [this] {return UnderTaskCenterMutex([this] {return BaseStationInvalidCb();});};
  if (bs_handle_) {
    bs_handle_->SetReleaseCallback(release);
  } else {
    bs_handle_ = std::make_unique<velkaron_base_station_manager::BSHandle>(
      release, SupplyTagMessage());
    if (bs_handle_->Get().station_id.empty()) {
      errornum_ = 30003;
      errormsg_ = name_ + " find no base station.";
      ReportError(kErrorNoStation, "%s", errormsg_.c_str());
      SetTaskStatus(TaskStatus::TASK_ERROR);
      return;
    }
  }
  if (P().procter_place_check_switch) {
    checkers_.push_back(std::make_shared<ProcterPlaceChecker>());
  }
}

StationVisit::~StationVisit()
{
  DetachGoalCallbacks();
  EndVisit();
}

void StationVisit::EndVisit()
{
  if (ended_) {
    return;
  }
  ended_ = true;
  report_listening_ = false;
  EndFromOutside();
  // Ended from outside before its switch-offs answered: the work's record still goes out.
  UploadDueRecord();
  // How the visit ended, with the record it keeps, in one line for whoever reads the log later.
  RCLCPP_INFO(TaskCenterLogger(), "%s ended: status %d, error %d, actuator error %d, record: %s",
    task_id_.c_str(), static_cast<int>(GetTaskStatus()), errornum_,
    station_task_ ? station_task_->ActuatorErrorNum() : 0, bs_record_.ShortDebugString().c_str());
  if (GetTaskStatus() == TaskStatus::TASK_ERROR ||
    (station_task_ && station_task_->GetTaskStatus() == TaskStatus::TASK_ERROR))
  {
    SetStationErrorFlag();
  }
  RemoveAlignListener();
  if (in_station_set_) {
    // A visit that failed after its check-in leaves no stale "docked" behind.
    GetRobotState()->SetInStation(false);
    in_station_set_ = false;
  }
  // The line's last exchanges go while its reply topics are still listed, then they all go.
  std::shared_ptr<MqttClient> owner = context_.mqtt_client;
  MqttClient * client = &Mqtt();
  // What the station still owes this visit comes late: the next visit does not take it.
  auto clear = [owner, client, exchanges = exchanges_] {
      if (exchanges) {
        exchanges->CloseAll();
      }
      client->ClearStationData();
    };
  if (station_task_) {
    station_task_->EndLine(clear);
    station_task_->EndActuators();
  } else {
    clear();
  }
}

void StationVisit::EndFromOutside()
{
  task_ended_ = true;
  if (prepare_job_) {
    prepare_job_->End();
    // A send that saw the preparation still wanted is over before the visit's end goes on.
    Mqtt().FenceSends();
  }
}

MqttClient & StationVisit::Mqtt()
{
  return context_.mqtt_client ? *context_.mqtt_client : MqttClient::GetInstance();
}

StationTaskContext StationVisit::SubTaskContext() const
{
  StationTaskContext context = context_.sub_task_context;
  if (!context.mqtt_client) {
    context.mqtt_client = context_.mqtt_client;
  }
  // The line's replies, the check-in's and the preparation's are matched in one place.
  context.exchanges = exchanges_;
  return context;
}

ActuatorWorker::Call StationVisit::ActuatorCall() const
{
  return context_.actuator_call ? context_.actuator_call : ActuatorWorker::BottomOperateCall();
}

bool StationVisit::Fail(int32_t errornum, const std::string & errormsg, int code)
{
  errornum_ = errornum;
  errormsg_ = errormsg;
  ReportError(code, "%s", errormsg_.c_str());
  SetTaskStatus(TaskStatus::TASK_ERROR);
  return false;
}

void StationVisit::RunCheckers()
{
  if (station_task_) {
    station_task_->RunCheckers();
  } else {
    TaskInterface::RunCheckers();
  }
}

bool StationVisit::NeedsWater() const
{
  return param_.supply_tag == DEEP_SELF_CLEAN_INSERT || param_.supply_tag == DEEP_SELF_CLEAN_FINAL ||
         param_.water_volume > 0;
}

bool StationVisit::NeedsTablets() const
{
  return param_.supply_tag == DEEP_SELF_CLEAN_INSERT || param_.supply_tag == DEEP_SELF_CLEAN_FINAL ||
         param_.tablets_num > 0;
}

common_util::SteadyClock::TimePoint StationVisit::Now() const
{
  const auto & clock = context_.sub_task_context.clock;
  return clock ? clock->Now() : std::chrono::steady_clock::now();
}

bool StationVisit::DoTask()
{
  const bool result = Step();
  if (IsEnded(GetTaskStatus())) {
    EndVisit();
  }
  return result;
}

bool StationVisit::Step()
{
  if (StepTakenByStop()) {
    return true;  // WhileGoalStops
  }
  if (async_error_ && (step_ == START_WORK || step_ == WORK) && CancelSubTask()) {
    RCLCPP_INFO(TaskCenterLogger(), "station task async handle error success");
    async_error_ = false;
  }
  ActOnReport();
  HandleStationError();
  if (EndForProcessEnd()) {
    return true;
  }
  const TaskStatus status = GetTaskStatus();
  switch (status) {
    case TaskStatus::TASK_IDLE:
      SetTaskStatus(TaskStatus::TASK_NEXTSTEP);
      SetStepStatus(CONNECT);
      return true;
    case TaskStatus::TASK_RUNNING:
      return step_ == ALIGN ? WaitAlignment() : true;
    case TaskStatus::TASK_OVER:
    case TaskStatus::TASK_CANCEL:
      return true;
    case TaskStatus::TASK_NEXTSTEP:
    case TaskStatus::TASK_CANCELING:
      return TaskStep();
    case TaskStatus::TASK_ERROR:
      return false;
    default:
      ReportError(kErrorVisit, "%s TaskStatus Unexpected get %d.", name_.c_str(),
        static_cast<int>(status));
      return true;
  }
}

bool StationVisit::CancelSubTask()
{
  return station_task_ && station_task_->DoCancel();
}

void StationVisit::HandleStationError()
{
  if (!station_error_) {
    return;
  }
  auto end_now = [this] {
      EndFromOutside();
      SetTaskStatus(TaskStatus::TASK_ERROR);
      station_error_ = false;
    };
  switch (step_.load()) {
    case CONNECT:
    case SET_UP:
    case WAIT_WATER:
      end_now();
      return;
    case ALIGN:
      // Before the alignment is asked the robot has not begun to drive in; once it has, the
      // loss is acted on when the robot has checked in.
      if (GetTaskStatus() == TaskStatus::TASK_NEXTSTEP) {
        end_now();
      }
      return;
    case APPROACH:
      EndFromOutside();
      if (CancelDrive()) {
        SetTaskStatus(TaskStatus::TASK_ERROR);
        station_error_ = false;
      }
      return;
    case START_WORK:
    case WORK:
      if (!lost_before_line_end_) {
        // The line had run to its end when the station was lost: that end stands, as after a
        // cancel that comes once the line has ended.
        RCLCPP_INFO(TaskCenterLogger(), "%s station lost after the in-station work ended.",
          name_.c_str());
        station_error_ = false;
        return;
      }
      if (!station_lost_) {
        // The station could not be told how the work ends: a failure, whatever else comes.
        station_lost_ = true;
        failed_ = true;
        RecordFailure(StationLostText());
      }
      SetTaskStatus(TaskStatus::TASK_CANCELING);
      if (CancelSubTask()) {
        station_error_ = false;
      }
      return;
    default:
      return;  // acted on once the robot has checked in, or never after the work
  }
}

// ---- Cancel, preemption, FSM status.

bool StationVisit::DoCancel()
{
  const bool result = CancelNow();
  if (IsEnded(GetTaskStatus())) {
    // Nothing of it runs any more: its work ends now, not whenever the last owner lets it go.
    EndVisit();
  }
  return result;
}

bool StationVisit::CancelNow()
{
  // A station loss that came before the cancel is acted on first: it stays the visit's end.
  HandleStationError();
  if (IsEnded(GetTaskStatus())) {
    return true;
  }
  const VisitStepRow * row = steps_.Find(step_.load());
  if (row == nullptr || !row->answers.Has(StepStop::kCancel)) {
    // Refused, and answered so: the visit goes on and ends as if no cancel had come; unless
    // the task center ends.
    return EndForProcessEnd();
  }
  switch (step_.load()) {
    case CONNECT:
    case SET_UP:
    case WAIT_WATER:
      cancel_requested_ = true;
      EndFromOutside();
      SetTaskStatus(TaskStatus::TASK_CANCEL);
      return true;
    case APPROACH:
      cancel_requested_ = true;
      EndFromOutside();
      return MoveTask::DoCancel();
    case START_WORK:
    case WORK:
      cancel_requested_ = true;
      SetTaskStatus(TaskStatus::TASK_CANCELING);
      return CancelSubTask();
    case END:
      cancel_requested_ = true;
      return End();
    default:
      return EndForProcessEnd();
  }
}

bool StationVisit::EndForProcessEnd()
{
  if (process_end_taken_ || !GetRobotState()->ProcessEnding() || IsEnded(GetTaskStatus())) {
    return false;
  }
  switch (step_.load()) {
    case ALIGN:
    case CHECK_IN:
    case BACK_OFF:
    case LEAVE:
    case RELOCATE:
    case SETTLE:
      break;
    case STOP_ACTUATORS:
      return false;  // runs to its end: no part is left on
    default:
      if (cancel_requested_) {
        return false;  // the cancel taken goes its own way; a later step above ends it here
      }
      // A step no cancel reached yet takes it its own way now, before it begins anything.
      RCLCPP_INFO(TaskCenterLogger(), "%s cancelled at step %d, the task center ends",
        name_.c_str(), step_.load());
      CancelNow();
      return true;
  }
  process_end_taken_ = true;
  RCLCPP_INFO(TaskCenterLogger(), "%s ends at step %d, the task center ends", name_.c_str(),
    step_.load());
  if (station_error_.load() && step_ != LEAVE && step_ != RELOCATE && step_ != SETTLE) {
    // A loss before the work, to be acted on once checked in: the visit ends with it.
    MarkFailed(name_ + " base station lost before the in-station work.");
  }
  cancel_requested_ = true;
  EndFromOutside();
  return CancelDrive();
}

bool StationVisit::DoPreempt()
{
  const VisitStepRow * row = steps_.Find(step_.load());
  return row != nullptr && row->answers.Has(StepStop::kPreempt) && station_task_ &&
         station_task_->DoPreempt();
}

void StationVisit::FillFsmStatus(velkaron_protocol::msg::TaskCenterFsmStatus & status)
{
  status.status = FSM_STATION;
  if (returning_) {
    status.sub_status = FSM_SUB_STATUS_RETURNNING;
  }
  if (self_cleaning_) {
    status.sub_status = FSM_SUB_STATUS_SELFCLEANNING;
  }
  if (supplying_) {
    status.sub_status = FSM_SUB_STATUS_SUPPLYING;
  }
  if (step_ == WORK && station_task_ && station_task_->IsChargingOn()) {
    status.sub_status = FSM_SUB_STATUS_CHARGING;
  }
}

}  // namespace task_center
