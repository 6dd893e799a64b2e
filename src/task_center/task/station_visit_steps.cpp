// The station visit's steps: the step table and each step but the alignment and the check-in.
#include "task_center/task/station_task_total.h"

#include <string>

#include "mqtt/station_topic_observer.h"
#include "task_center/robot_state.h"
#include "station_visit_shared.h"

namespace task_center
{

void StationVisit::SetStepStatus(const int & step)
{
  const int old = step_.exchange(step);
  if (old != step) {
    RCLCPP_INFO(TaskCenterLogger(), "change step status %d to %d", old, step);
  }
  // The same step set again goes on as it was.
  if (old != step || steps_.CurrentId() != step) {
    steps_.Enter(step);
  }
}

void StationVisit::SwitchOffDevice(StepDevice device)
{
  uint32_t part = 0;
  switch (device) {
    case StepDevice::kStationActuators: part = StationTaskWithProcter::kActuators; break;
    case StepDevice::kCharging: part = StationTaskWithProcter::kCharging; break;
    case StepDevice::kDirtyTank: part = StationTaskWithProcter::kDirtyTank; break;
    default: return;
  }
  const VisitStepRow * row = steps_.Current();
  if (row == nullptr || !station_task_ || left_on_reported_ || !station_task_->MayBeOn(part)) {
    return;
  }
  // Once per visit: the actuator stop already reported its failure.
  left_on_reported_ = true;
  std::string parts;
  for (const auto & on : {std::make_pair(StationTaskWithProcter::kActuators, "actuators"),
      std::make_pair(StationTaskWithProcter::kCharging, "charging"),
      std::make_pair(StationTaskWithProcter::kDirtyTank, "dirty-water tank")})
  {
    if (station_task_->MayBeOn(on.first)) {
      parts += parts.empty() ? on.second : std::string(", ") + on.second;
    }
  }
  ReportError(kErrorCloseProcter, "%s may still be on after step %s: %s", name_.c_str(),
    row->name, parts.c_str());
}

bool StationVisit::StepRuns()
{
  return !IsEnded(GetTaskStatus());
}

void StationVisit::OnStepOverdue(const VisitStepRow & row, int64_t, int64_t)
{
  switch (row.id) {
    case SET_UP:
      // Deaf to the station's emergencies the visit must not go on.
      Fail(30003, name_ + " cannot hear its station's reports.", kErrorVisit);
      return;
    case ALIGN:
      RemoveAlignListener();
      Fail(10004, name_ + " alignment not confirmed within " +
        std::to_string(kAlignConfirmTimeout.count()) + " s.", kErrorAlignTimeout);
      return;
    case STOP_ACTUATORS:
      ReportError(kErrorCloseProcterTimeout,
        "station task close procter timeout, try go out station");
      EndStop(false);
      return;
    default:
      return;
  }
}

void StationVisit::EnterNextStep()
{
  SetTaskStatus(TaskStatus::TASK_NEXTSTEP);
  SetStepStatus(next_step_.load());
}

void StationVisit::BackOutDoneUnlock(int next)
{
  if (GetTaskStatus() == TaskStatus::TASK_RUNNING && next_step_ == next) {
    EnterNextStep();
  }
}

bool StationVisit::CancelDrive()
{
  // The cancelled goal's result must not end the visit as done: its status is decided here,
  // whatever the goal answered before.
  return CancelOwnGoal();
}

namespace
{

StepAmount SettingOf(int32_t ParamManager::* member)
{
  return StepAmount::Read([member] {return static_cast<int64_t>(P().*member);});
}

}  // namespace

const std::vector<VisitStepRow> & StationVisit::Steps()
{
  using E = VisitExchange;
  using B = VisitBound;
  using V = StationVisit;
  using Row = VisitStepRow;
  const auto wait = [](StationVisit &) {return true;};
  // A step answers a cancel unless its row says otherwise; only the work answers a preemption.
  // Before the work and after its stop no part of the sub-task may be left on; from the start of
  // the work on, the line may switch every part, and the actuator stop ends it.
  const DeviceSet parts{StepDevice::kStationActuators, StepDevice::kCharging,
    StepDevice::kDirtyTank};
  static const std::vector<VisitStepRow> steps = {
    Row(CONNECT, "connect", &V::Connect, &V::Connect)
    .Marks(VisitMarks(E::kConnect, B::kConnectTimeout)).OffAtEnd(parts),
    // Fails once the whole kReportSubscribeTimeout has passed since the subscription went out:
    // it bears one whole second less.
    Row(SET_UP, "set up", &V::SetStationTask, &V::AwaitReportSubscription)
    .Bound(StepAmount::Value(kReportSubscribeTimeout.count() - 1), BoundScope::kStart)
    .Marks(VisitMarks(E::kSubscription, B::kSubscribeTimeout)).OffAtEnd(parts),
    // The preparation starts at the set-up and runs beside the drive. Each approach takes one of
    // align_retry_times, over the whole visit; a check-in that fails uses them all up.
    Row(APPROACH, "approach", &V::Approach, &V::Approach)
    .Retries(SettingOf(&ParamManager::align_retry_times), RetryScope::kRun)
    .Marks(VisitMarks(E::kPreparation, B::kSendFailureRule)).OffAtEnd(parts),
    Row(WAIT_WATER, "wait for the water", &V::WaitWater, &V::WaitWater)
    .Marks(VisitMarks(E::kPreparation, B::kSendFailureRule)).OffAtEnd(parts),
    // The alignment node confirms within kAlignConfirmTimeout of the request.
    Row(ALIGN, "align", &V::AlignRequest, &V::AlignRequest)
    .Bound(StepAmount::Value(kAlignConfirmTimeout.count()), BoundScope::kStart)
    .Marks(VisitMarks(E::kNone, B::kNone)).OffAtEnd(parts).Answers({}),
    Row(CHECK_IN, "check in", &V::CheckInBasestation, &V::CheckInBasestation)
    .Marks(VisitMarks(E::kCheckIn, B::kSendFailureRule)).OffAtEnd(parts).Answers({}),
    Row(BACK_OFF, "back off", &V::BackOff, &V::BackOff)
    .Marks(VisitMarks(E::kNone, B::kNone)).OffAtEnd(parts).Answers({}),
    Row(START_WORK, "start the work", &V::StartWork, &V::StartWork)
    .Marks(VisitMarks(E::kLine, B::kSendFailureRule)),
    // Its end waits for the line's end, last exchanges included.
    Row(WORK, "work", &V::Work, &V::Work).Marks(VisitMarks(E::kLine, B::kSendFailureRule))
    .Answers({StepStop::kCancel, StepStop::kPreempt}),
    Row(STOP_ACTUATORS, "stop the actuators", &V::StopActuators, &V::StopActuators)
    .Bound(SettingOf(&ParamManager::station_task_over_close_procter_timeout), BoundScope::kStart)
    .Marks(VisitMarks(E::kNone, B::kNone)).OffAtEnd(parts).Answers({}),
    Row(LEAVE, "leave", &V::BeginLeave, wait).Lasts(StepAmount::Value(kLeaveWait.count()),
      &V::Leave).Marks(VisitMarks(E::kNone, B::kNone)).OffAtEnd(parts).Answers({}),
    Row(RELOCATE, "relocate", &V::Relocate, &V::Relocate)
    .Marks(VisitMarks(E::kNone, B::kNone)).OffAtEnd(parts).Answers({}),
    Row(SETTLE, "settle", &V::BeginSettle, wait)
    .Lasts(SettingOf(&ParamManager::out_station_wait_location_stable_time), &V::Settle)
    .Marks(VisitMarks(E::kNone, B::kNone)).OffAtEnd(parts).Answers({}),
    Row(END, "end", &V::End, &V::End).Marks(VisitMarks(E::kNone, B::kNone)).OffAtEnd(parts),
  };
  return steps;
}

bool StationVisit::TaskStep()
{
  if (steps_.CurrentId() != step_.load()) {
    return true;
  }
  return steps_.Started() ? steps_.Poll() : steps_.Start();
}

bool StationVisit::BackOff()
{
  SetTaskStatus(TaskStatus::TASK_RUNNING);
  next_step_ = APPROACH;
  return StartBackOut(APPROACH);
}

bool StationVisit::Relocate()
{
  SetStepStatus(OutStationRelocation() ? SETTLE : END);
  return true;
}

bool StationVisit::Connect()
{
  // Never waits: a visit ended meanwhile leaves the attempt to the library's time-out.
  switch (Mqtt().StartConnect()) {
    case MqttClient::ConnectState::CONNECTED:
      RCLCPP_INFO(TaskCenterLogger(), "MQTT Connect success.");
      SetStepStatus(SET_UP);
      return true;
    case MqttClient::ConnectState::PENDING:
      RCLCPP_INFO(TaskCenterLogger(), "Waiting for MQTT Connect.");
      return true;
    default:
      // A failure says why, as the set-up's others do.
      return Fail(30003, name_ + " cannot reach the MQTT broker.", kErrorConnect);
  }
}

bool StationVisit::SetStationTask()
{
  if (!CreateNavData()) {
    if (GetTaskStatus() == TaskStatus::TASK_ERROR) {
      return false;
    }
    return Fail(30003, name_ + " create NavToStation data error.", kErrorNavigation);
  }
  const velkaron_base_station_manager::StationInfo station = bs_handle_->Get();
  station_id_ = station.station_id;
  // Kept for the relocation after the back-out: a lease lost meanwhile clears the handle's copy.
  station_meta_ = station.station_meta;
  const std::string failure = name_ + " create StationTask fail.";
  if (station_id_.empty()) {
    return Fail(30003, failure, kErrorVisit);
  }
  // What the station still owes an earlier visit is matched there, not by this one: every
  // answer still on its way is dropped until the link's delay bound. A request the station lost
  // costs this visit one answer per approach while its resends come faster than the answer
  // bound, within that bound only; the check-in asks again each heart beat and counts only
  // "not ready" against its approaches, so no approach is lost to it.
  exchanges_ = velkaron_mqtt::StationExchanges(Mqtt(), station_id_,
      context_.sub_task_context.clock, ExchangeAnswerBound());
  bs_record_.set_bsid(station_id_);
  bs_record_.set_tag(static_cast<SupplyTag>(param_.supply_tag));
  bs_record_.set_watercost(param_.water_volume);
  station_task_ = MakeSubTask(station_id_);
  if (!station_task_) {
    ReportError(kErrorVisit, "Invalid supply tag %d.", param_.supply_tag);
    return Fail(30003, failure, kErrorVisit);
  }
  MqttClient & client = Mqtt();
  client.Attach(station_task_);
  report_topic_ = "clean_robot_station/" + station_id_ + "/stationReport";
  // Never waits for the broker here: the scheduler holds the task-center mutex.
  if (client.StartSubscription(report_topic_) == MqttClient::SubscribeState::REFUSED) {
    return Fail(30003, name_ + " cannot hear its station's reports.", kErrorVisit);
  }
  return AwaitReportSubscription();
}

bool StationVisit::AwaitReportSubscription()
{
  MqttClient & client = Mqtt();
  switch (client.SubscriptionState(report_topic_)) {
    case MqttClient::SubscribeState::PENDING:
      if (steps_.Overdue()) {
        return false;
      }
      RCLCPP_INFO(TaskCenterLogger(), "Waiting for the station report subscription.");
      return true;
    case MqttClient::SubscribeState::REFUSED:
      return Fail(30003, name_ + " cannot hear its station's reports.", kErrorVisit);
    case MqttClient::SubscribeState::ACKNOWLEDGED:
      break;
  }
  SetStepStatus(APPROACH);
  client.Attach(shared_from_this());
  report_listening_ = true;
  station_task_->InsertLine();
  return PrepareDisinfectantWater();
}

bool StationVisit::Approach()
{
  if (station_fault_) {
    // A station fault found before the check-in was accepted: no new approach.
    return Fail(10004, errormsg_, kErrorVisit);
  }
  if (!steps_.TakeRetry()) {
    return Fail(10004, name_ + " adjust in station out of retry times.", kErrorOutOfRetries);
  }
  if (!CreateNavData()) {
    return false;
  }
  // Running before the send: a quick result must find the visit running, not be overwritten.
  next_step_ = WAIT_WATER;
  SetTaskStatus(TaskStatus::TASK_RUNNING);
  if (!NavToStation()) {
    return Fail(10004, name_ + " NavToStation error.", kErrorNavigation);
  }
  return true;
}

bool StationVisit::WaitWater()
{
  if (prepare_running_ && prepare_job_) {
    StationTaskPrepareResult result = 1;
    {
      std::lock_guard<std::mutex> lock(prepare_job_->mutex);
      if (!prepare_job_->finished) {
        return true;
      }
      result = prepare_job_->result;
    }
    prepare_running_ = false;
    if (result != 0) {
      ReportError(kErrorPrepareCheck, "station task prepare check failed");
      SetTaskStatus(TaskStatus::TASK_ERROR);
      return false;
    }
  }
  RCLCPP_INFO(TaskCenterLogger(), "prepare check success, start adjust in");
  SetStepStatus(ALIGN);
  return true;
}

bool StationVisit::StartWork()
{
  if (station_fault_) {
    // Checked in after a station fault: nothing is supplied, the robot only leaves.
    CancelSubTask();
    async_error_ = false;
    SetStepStatus(STOP_ACTUATORS);
    return true;
  }
  if (!station_task_ || !StartInStationWork()) {
    return Fail(10004, name_ + " init in-station task error.", kErrorVisit);
  }
  returning_ = false;
  if (param_.supply_tag == SUPPLY_ALL || param_.supply_tag == SUPPLY_POWER_OUT) {
    PublishTaskEvent(kEventSupplyBegins);
    supplying_ = true;
  } else if (param_.supply_tag == DEEP_SELF_CLEAN_INSERT ||
    param_.supply_tag == DEEP_SELF_CLEAN_FINAL)
  {
    PublishTaskEvent(kEventSelfCleanBegins);
    self_cleaning_ = true;
  }
  bs_record_.set_startat(NowSeconds());
  SetStepStatus(WORK);
  if (P().motor_off_in_station && !SwitchMotor(true)) {
    // The motors may be off all the same: the line ends, and they are switched on again after it.
    FailInStation(name_ + " SwitchMotor error.");
    if (!CancelSubTask()) {
      async_error_ = true;
    }
  }
  return true;
}

bool StationVisit::Work()
{
  if (!station_task_->DoTask()) {
    ReportError(kErrorVisit, "%s do in-station task error.", name_.c_str());
  }
  if (station_task_->IsAlive()) {
    return true;
  }
  RecordWorkEnd();
  if (param_.supply_tag == SUPPLY_ALL || param_.supply_tag == SUPPLY_POWER_OUT) {
    PublishTaskEvent(kEventSupplyEnds);
    supplying_ = false;
  } else if (param_.supply_tag == DEEP_SELF_CLEAN_INSERT ||
    param_.supply_tag == DEEP_SELF_CLEAN_FINAL)
  {
    PublishTaskEvent(kEventSelfCleanEnds);
    self_cleaning_ = false;
  }
  bs_record_.set_endat(NowSeconds());
  // Uploaded once the switch-offs before leaving have answered: they may still fail the visit.
  record_due_ = true;
  if (motors_may_be_off_ && !SwitchMotor(false)) {
    FailInStation(name_ + " SwitchMotor error.");
  }
  SetStepStatus(STOP_ACTUATORS);
  return true;
}

bool StationVisit::StopActuators()
{
  if (!station_task_) {
    RCLCPP_WARN(TaskCenterLogger(), "unknown reason station task is nullptr, try adjust out");
    EndStop(true);
    return true;
  }
  if (station_task_->TryStopProcter()) {
    if (station_task_->ActuatorErrorNum() != 0 || station_task_->StopFailed()) {
      ReportError(kErrorCloseProcter, "station task close procter failed, try go out station");
    } else {
      RCLCPP_INFO(TaskCenterLogger(), "stop station inside procter success, time : %d",
        static_cast<int>(NowSeconds()));
    }
    EndStop(!station_task_->StopFailed());
    return true;
  }
  // Past the row's bound the stop gives up and the robot is led out (OnStepOverdue).
  steps_.Overdue();
  return true;
}

bool StationVisit::BeginLeave()
{
  steps_.RestartTimer();
  return true;
}

bool StationVisit::Leave()
{
  RCLCPP_INFO(TaskCenterLogger(), "wheel future ready.");
  next_step_ = RELOCATE;
  SetTaskStatus(TaskStatus::TASK_RUNNING);
  return StartBackOut(RELOCATE);
}

bool StationVisit::BeginSettle()
{
  steps_.RestartTimer();
  return true;
}

bool StationVisit::Settle()
{
  RCLCPP_INFO(TaskCenterLogger(), "wait location stable over");
  SetStepStatus(END);
  return true;
}

bool StationVisit::End()
{
  GetRobotState()->SetInStation(false);
  in_station_set_ = false;
  SetTaskStatus(cancel_requested_ ? TaskStatus::TASK_CANCEL : TaskStatus::TASK_OVER);
  return true;
}

}  // namespace task_center
