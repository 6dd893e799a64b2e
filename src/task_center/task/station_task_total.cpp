#include "task_center/task/station_task_total.h"

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <ctime>
#include <thread>
#include <utility>

#include <geometry_msgs/msg/twist.hpp>
#include <nav2_msgs/srv/clear_entire_costmap.hpp>
#include <rclcpp/rclcpp.hpp>
#include <velkaron_protocol/msg/localization_map_and_pose.hpp>
#include <velkaron_protocol/srv/robot_base.hpp>

#include "common_util/thread_name.h"
#include "common_util/util_lifecycle.h"
#include "mqtt/mqtt_client.h"
#include "mqtt/open_exchanges.h"
#include "mqtt/station_json.h"
#include "mqtt/station_topic_observer.h"
#include "mqtt/station_topics.h"
#include "robot/base_station_mqtt.pb.h"
#include "task_center/client_manager.h"
#include "task_center/do_task_request.h"
#include "task_center/error_report.h"
#include "task_center/grpc/task_upload.h"
#include "task_center/map_id_holder.h"
#include "task_center/map_manager.h"
#include "task_center/map_request_handler.h"
#include "task_center/param_manager.h"
#include "task_center/robot_state.h"
#include "task_center/task/supply_task.h"
#include "task_center/task/second_station_task_total.h"
#include "task_center/task/self_sanitization_task.h"
#include "task_center/task/task_checker.h"
#include "task_center/task_center.h"
#include "task_center/task_center_holders.h"
#include "task_center/topic_pub_manager.h"
#include "task_center/topic_sub_manager.h"

namespace task_center
{

namespace
{

constexpr int kErrorReplyTimeout = 100500019;
constexpr int kErrorReportUnreadable = 100500021;
constexpr int kErrorOutOfRetries = 100500029;
constexpr int kErrorNavigation = 100500030;
constexpr int kErrorNoStation = 100500031;
constexpr int kErrorVisit = 100500032;
constexpr int kErrorStationReply = 100500096;
constexpr int kErrorPrepareCheck = 100500106;
constexpr int kErrorPrepareReplyWait = 100500107;
constexpr int kErrorPrepareTimeout = 100500108;
constexpr int kErrorEmergencyPrepare = 100500110;
constexpr int kErrorEmergencyGoBack = 100500111;
constexpr int kErrorEmergencyWork = 100500112;
constexpr int kErrorEmergencyOver = 100500113;
constexpr int kErrorMaterial = 100500114;
constexpr int kErrorConnect = 100500117;
constexpr int kErrorCloseProcter = 100500126;
constexpr int kErrorCloseProcterTimeout = 100500127;

constexpr int32_t kEventAlign = 10025;
constexpr int32_t kEventSupplyBegins = 10026;
constexpr int32_t kEventSupplyEnds = 10027;
constexpr int32_t kEventSelfCleanBegins = 10028;
constexpr int32_t kEventDriveStarted = 10029;
constexpr int32_t kEventSelfCleanEnds = 10030;
constexpr int32_t kEventDriveAborted = 10010;

constexpr int32_t kSendTimeoutMs = 4000;
constexpr int64_t kServiceTimeoutMs = 10000;
constexpr double kTwoPi = 6.283185307179586;
constexpr double kBackOutSpeed = 0.05;
constexpr auto kLeaveWait = std::chrono::seconds(5);
// The broker's acknowledgement of the station report subscription is awaited this long.
constexpr auto kReportSubscribeTimeout = std::chrono::seconds(10);

const ParamManager & P()
{
  static const ParamManager unloaded(nullptr);
  const std::shared_ptr<ParamManager> params = g_param_manager.Get();
  return params ? *params : unloaded;
}

int64_t NowSeconds()
{
  return static_cast<int64_t>(std::time(nullptr));
}

// Runs `body` with the task-center mutex held, taking it only when this thread does not hold it.
template<class Fn>
auto UnderTaskCenterMutex(Fn && body)
{
  const std::shared_ptr<TaskCenter> center = TaskCenterInstance();
  if (!center || center->mutex_.HeldByThisThread()) {
    return body();
  }
  std::lock_guard<TaskCenterMutex> lock(center->mutex_);
  return body();
}

void SetStationErrorFlag()
{
  UnderTaskCenterMutex([] {
      const std::shared_ptr<TaskCenter> center = TaskCenterInstance();
      if (center) {
        center->SetErrorStationTaskFlagUnlock(true);
      }
    });
}

// The heading of the station pose: whole turns beyond ±2π removed. False for no heading.
bool StationQuaternion(double yaw, geometry_msgs::msg::Quaternion & q)
{
  while (yaw > kTwoPi) {
    yaw -= kTwoPi;
  }
  while (yaw < -kTwoPi) {
    yaw += kTwoPi;
  }
  q.x = 0.0;
  q.y = 0.0;
  q.z = std::sin(yaw / 2.0);
  q.w = std::cos(yaw / 2.0);
  return !std::isnan(q.z) && !std::isnan(q.w);
}

bool IsEnded(TaskStatus status)
{
  return status == TaskStatus::TASK_OVER || status == TaskStatus::TASK_ERROR ||
         status == TaskStatus::TASK_CANCEL;
}

std::string Stamp()
{
  return std::to_string(NowSeconds());
}

std::mutex g_default_context_mutex;
StationVisitContext g_default_context;

}  // namespace

struct PrepareJob
{
  std::string station_id;
  StationTaskParam param;
  // Keeps a client of the visit's own alive; the process's client lives for ever.
  std::shared_ptr<MqttClient> client_owner;
  MqttClient * client = nullptr;
  std::shared_ptr<common_util::SteadyClock> clock;
  // The station's, from the visit: the replies of the preparation are matched there.
  std::shared_ptr<velkaron_mqtt::OpenExchanges> exchanges;

  std::mutex mutex;
  std::condition_variable changed;
  bool ended = false;
  bool finished = false;
  StationTaskPrepareResult result = 1;

  bool Ended()
  {
    std::lock_guard<std::mutex> lock(mutex);
    return ended;
  }
  void End()
  {
    {
      std::lock_guard<std::mutex> lock(mutex);
      ended = true;
    }
    changed.notify_all();
  }
  // Sleeps `period` of the job's clock, or less once the visit has ended.
  void Pause(std::chrono::milliseconds period)
  {
    std::unique_lock<std::mutex> lock(mutex);
    clock->WaitUntil(lock, changed, clock->Now() + period, [this] {return ended;});
  }
  int64_t SecondsSince(common_util::SteadyClock::TimePoint start) const
  {
    return std::chrono::duration_cast<std::chrono::seconds>(clock->Now() - start).count();
  }
};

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
  align_retry_times_(P().align_retry_times),
  param_(param),
  bs_handle_(std::move(handle)),
  context_(std::move(context))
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

void StationVisit::SetStepStatus(const int & step)
{
  const int old = step_.exchange(step);
  if (old != step) {
    RCLCPP_INFO(TaskCenterLogger(), "change step status %d to %d", old, step);
    CheckLeftOn(old);
  }
}

void StationVisit::CheckLeftOn(int step)
{
  const auto & steps = Steps();
  if (step < 0 || step >= static_cast<int>(steps.size()) || !station_task_ || left_on_reported_) {
    return;
  }
  const uint32_t left_on = StationTaskWithProcter::kAllParts & ~steps[step].may_be_on;
  if (!station_task_->MayBeOn(left_on)) {
    return;
  }
  // Once per visit: the actuator stop already reported its failure.
  left_on_reported_ = true;
  std::string parts;
  for (const auto & part : {std::make_pair(StationTaskWithProcter::kActuators, "actuators"),
      std::make_pair(StationTaskWithProcter::kCharging, "charging"),
      std::make_pair(StationTaskWithProcter::kDirtyTank, "dirty-water tank")})
  {
    if (station_task_->MayBeOn(part.first)) {
      parts += parts.empty() ? part.second : std::string(", ") + part.second;
    }
  }
  ReportError(kErrorCloseProcter, "%s may still be on after step %s: %s", name_.c_str(),
    steps[step].name, parts.c_str());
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

// ---- The step machine.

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

bool StationVisit::CancelDrive()
{
  // The cancelled goal's result must not end the visit as done: its status is decided here,
  // whatever the goal answered before.
  return CancelOwnGoal();
}

const std::vector<VisitStepRow> & StationVisit::Steps()
{
  using E = VisitExchange;
  using B = VisitBound;
  constexpr uint32_t kNothing = 0;
  // From the start of the work on, the line may switch every part; the actuator stop ends it.
  constexpr uint32_t kLineParts = StationTaskWithProcter::kAllParts;
  static const std::vector<VisitStepRow> steps = {
    {CONNECT, "connect", E::kConnect, B::kConnectTimeout, kNothing, &StationVisit::Connect},
    {SET_UP, "set up", E::kSubscription, B::kSubscribeTimeout, kNothing,
      &StationVisit::SetStationTask},
    // The preparation starts at the set-up and runs beside the drive.
    {APPROACH, "approach", E::kPreparation, B::kSendFailureRule, kNothing, &StationVisit::Approach},
    {WAIT_WATER, "wait for the water", E::kPreparation, B::kSendFailureRule, kNothing,
      &StationVisit::WaitWater},
    {ALIGN, "align", E::kNone, B::kNone, kNothing, &StationVisit::AlignRequest},
    {CHECK_IN, "check in", E::kCheckIn, B::kSendFailureRule, kNothing,
      &StationVisit::CheckInBasestation},
    {BACK_OFF, "back off", E::kNone, B::kNone, kNothing, &StationVisit::BackOff},
    {START_WORK, "start the work", E::kLine, B::kSendFailureRule, kLineParts,
      &StationVisit::StartWork},
    // Its end waits for the line's end, last exchanges included.
    {WORK, "work", E::kLine, B::kSendFailureRule, kLineParts, &StationVisit::Work},
    {STOP_ACTUATORS, "stop the actuators", E::kNone, B::kNone, kNothing,
      &StationVisit::StopActuators},
    {LEAVE, "leave", E::kNone, B::kNone, kNothing, &StationVisit::Leave},
    {RELOCATE, "relocate", E::kNone, B::kNone, kNothing, &StationVisit::Relocate},
    {SETTLE, "settle", E::kNone, B::kNone, kNothing, &StationVisit::Settle},
    {END, "end", E::kNone, B::kNone, kNothing, &StationVisit::End},
  };
  return steps;
}

bool StationVisit::TaskStep()
{
  const auto & steps = Steps();
  const int step = step_.load();
  if (step < 0 || step >= static_cast<int>(steps.size())) {
    return true;
  }
  return (this->*steps[step].run)();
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
  if (report_subscription_started_) {
    return AwaitReportSubscription();
  }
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
  report_subscription_started_ = true;
  report_subscription_since_ = Now();
  return AwaitReportSubscription();
}

bool StationVisit::AwaitReportSubscription()
{
  MqttClient & client = Mqtt();
  switch (client.SubscriptionState(report_topic_)) {
    case MqttClient::SubscribeState::PENDING:
      if (Now() - report_subscription_since_ < kReportSubscribeTimeout) {
        RCLCPP_INFO(TaskCenterLogger(), "Waiting for the station report subscription.");
        return true;
      }
      // Deaf to the station's emergencies the visit must not go on.
      return Fail(30003, name_ + " cannot hear its station's reports.", kErrorVisit);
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
  if (align_retry_times_ <= 0) {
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

bool StationVisit::AlignRequest()
{
  PublishTaskEvent(kEventAlign);
  auto * subs = TopicSubManager::GetInstance();
  if (subs && subs->topic_sub_align && !align_listening_) {
    std::weak_ptr<StationVisit> weak = weak_from_this();
    subs->topic_sub_align->addCallBackFunc(task_id_,
      [weak](const velkaron_protocol::msg::Align & msg) {
        if (auto self = weak.lock()) {
          self->AlignResultCb(msg);
        }
      });
    align_listening_ = true;
  }
  next_step_ = CHECK_IN;
  align_requested_at_ = Now();
  check_in_sent_ = false;  // every approach checks in afresh
  check_in_silence_.Stop();
  check_in_judge_.Reset();  // an earlier approach's failed send is not this one's
  SetTaskStatus(TaskStatus::TASK_RUNNING);
  AsyncCallAlign(false, 0);
  return true;
}

bool StationVisit::WaitAlignment()
{
  // The listener runs under the task-center mutex, as this does: a confirmation either entered
  // the check-in before this pass or comes too late and is ignored.
  if (Now() - align_requested_at_ <= kAlignConfirmTimeout) {
    return true;
  }
  RemoveAlignListener();
  return Fail(10004, name_ + " alignment not confirmed within " +
           std::to_string(kAlignConfirmTimeout.count()) + " s.", kErrorAlignTimeout);
}

void StationVisit::AlignResultCb(const velkaron_protocol::msg::Align & msg)
{
  if (msg.move_flag == 1 && step_ == ALIGN && GetTaskStatus() == TaskStatus::TASK_RUNNING) {
    EnterNextStep();
  }
}

void StationVisit::RemoveAlignListener()
{
  if (!align_listening_) {
    return;
  }
  align_listening_ = false;
  UnderTaskCenterMutex([this] {
      auto * subs = TopicSubManager::GetInstance();
      if (subs && subs->topic_sub_align) {
        subs->topic_sub_align->rmCallbackFunc(task_id_);
      }
    });
}

void StationVisit::AsyncCallAlign(bool success_flag, int move_flag)
{
  velkaron_protocol::msg::Align msg;
  msg.task_id = 1;
  msg.move_flag = move_flag;
  msg.success_flag = success_flag ? 1 : 0;
  auto * pubs = TopicPubManager::GetInstance();
  if (pubs && pubs->publisher_align) {
    pubs->publisher_align->Publish(msg);
  }
  RCLCPP_INFO(TaskCenterLogger(), "send aligned info move_flag:%d, success_flag:%d", move_flag,
    success_flag ? 1 : 0);
}

velkaron_mqtt::ExchangeId StationVisit::CheckInExchange() const
{
  return velkaron_mqtt::CheckExchange(station_id_, velkaron_base_station_mqtt::ENUM_IN_POSE);
}

bool StationVisit::CheckInBasestation()
{
  RemoveAlignListener();
  RCLCPP_INFO(TaskCenterLogger(), "%s CheckInBasestation", name_.c_str());
  int answer = station_task_ ? station_task_->TakeCheckInResult() : StationCheckResult::FAILED;
  if (!check_in_sent_ && answer != StationCheckResult::FAILED) {
    // An answer taken before this approach asked belongs to an earlier one; a failure of the
    // line stays.
    answer = StationCheckResult::NONE;
  }
  // Once per approach, and again only while the station leaves it unanswered for a whole
  // period; the sub-task's watchdog ends the wait when the station stays silent. An answer taken
  // now stands: nothing is sent again for it.
  const common_util::SteadyClock::TimePoint now = Now();
  if (answer == StationCheckResult::NONE &&
    (!check_in_sent_ || now - check_in_sent_at_ >= CheckInResendPeriod()) && !SendCheckIn(now))
  {
    answer = StationCheckResult::FAILED;
  }
  if (answer == StationCheckResult::NONE && CheckInLeftUnanswered(now)) {
    answer = StationCheckResult::FAILED;
  }
  if (answer != StationCheckResult::NONE && exchanges_) {
    // This approach has its answer: what the station still owes its check-ins comes late.
    exchanges_->Closed(CheckInExchange());
  }
  switch (answer) {
    case StationCheckResult::POSE_READY:
      AsyncCallAlign(true, 1);
      GetRobotState()->SetInStation(true);
      in_station_set_ = true;
      SetStepStatus(START_WORK);
      return true;
    case StationCheckResult::POSE_NOT_READY:
      --align_retry_times_;
      NoteTriesSpent();
      SetStepStatus(BACK_OFF);
      return true;
    case StationCheckResult::FAILED:
      SetStepStatus(BACK_OFF);
      align_retry_times_ = 0;
      NoteTriesSpent();
      RCLCPP_INFO(TaskCenterLogger(), "Waiting for rsp check station");
      return true;
    default:
      RCLCPP_INFO(TaskCenterLogger(), "Waiting for rsp check station");
      return true;
  }
}

bool StationVisit::SendCheckIn(common_util::SteadyClock::TimePoint now)
{
  velkaron_base_station_mqtt::StationCheckReq request;
  request.mutable_req_header()->mutable_msg_id()->set_uuid(StationMsgIdCheckStation);
  request.mutable_req_header()->mutable_robot_id()->set_uuid(station_id_);
  request.set_check_type(velkaron_base_station_mqtt::ENUM_IN_POSE);
  MqttClient & client = Mqtt();
  const auto status = velkaron_mqtt::SendExchange(client, exchanges_.get(), request,
      CheckInExchange(), velkaron_mqtt::FormatTopic(StationTopicCheckStation, station_id_));
  // Not sent while the link is away: sent again after the resend period.
  check_in_sent_ = true;
  check_in_sent_at_ = now;
  switch (check_in_judge_.Judge(status, client, now)) {
    case velkaron_mqtt::SendVerdict::SENT:
      if (!check_in_silence_.Counting()) {
        check_in_silence_.Start(now, client.LinksMade());
      }
      return true;
    case velkaron_mqtt::SendVerdict::RETRY:
      // The link is away: the station's silence pauses meanwhile (CheckInLeftUnanswered).
      return true;
    default:
      ReportError(kErrorStationReply, "MQTT check in get error, code: %d, msg : %s",
        static_cast<int>(status), MqttClient::SendStatusText(status));
      return false;
  }
}

void StationVisit::NoteTriesSpent()
{
  if (align_retry_times_ > 0) {
    return;
  }
  // The visit fails at its next approach; a cancel or the shutdown before it keeps that end.
  MarkFailed(name_ + " adjust in station out of retry times.");
}

bool StationVisit::CheckInLeftUnanswered(common_util::SteadyClock::TimePoint now)
{
  // Whatever else the station says (its reports keep the sub-task's watchdog content), a check-in
  // it leaves unanswered as long as the visit waits for a silent station ends the wait. Only
  // time with the link up counts: an outage is the send-failure rule's to judge.
  const auto bound = std::chrono::seconds(P().max_mqtt_delay_time);
  MqttClient & client = Mqtt();
  if (!check_in_silence_.Exceeds(now, client.IsConnected(), client.LinksMade(), bound)) {
    return false;
  }
  ReportError(kErrorReplyTimeout, "%s check in unanswered for %d s", name_.c_str(),
    static_cast<int>(bound.count()));
  return true;
}

std::chrono::seconds StationVisit::CheckInResendPeriod() const
{
  // The heartbeat period, kept below the publish gap after which the sub-task's watchdog takes
  // a silence for an interrupted link and stops counting it.
  const ParamManager & p = P();
  const int below_gap = p.max_mqtt_interval_time - 1;
  return std::chrono::seconds(std::max(1, std::min(p.heart_beat_sec, below_gap)));
}

common_util::SteadyClock::TimePoint StationVisit::Now() const
{
  const auto & clock = context_.sub_task_context.clock;
  return clock ? clock->Now() : std::chrono::steady_clock::now();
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

void StationVisit::RecordWorkEnd()
{
  // A cancel that came once the line had ended leaves the line's own end in the record.
  const bool cancelled = cancel_requested_ && station_task_->CancelTaken();
  if (station_task_->GetTaskStatus() != TaskStatus::TASK_ERROR) {
    if (cancelled) {
      // Cancelled as asked: not a failure, and the record says it was cancelled.
      if (bs_record_.failmsg().empty()) {
        bs_record_.set_failmsg(name_ + " in-station work cancelled.");
      }
    }
    return;
  }
  std::string what;
  if (cancelled && station_task_->CancelEndUnconfirmed()) {
    // The work stopped as asked; only the station's word on its last exchanges is missing.
    what = name_ + " in-station work cancelled; the station did not confirm its last exchanges.";
  } else {
    // The work failed: the robot still leaves, and the visit then ends in error.
    failed_ = true;
    what = station_task_->errormsg_.empty() ? station_task_->ActuatorErrorMsg() :
      station_task_->errormsg_;
    if (what.empty()) {
      what = errormsg_.empty() ? name_ + " do in-station task error." : errormsg_;
    }
  }
  bs_record_.set_status(1);
  // A station fault recorded first keeps its text.
  if (bs_record_.failmsg().empty()) {
    bs_record_.set_failmsg(what);
  }
}

bool StationVisit::StopActuators()
{
  const auto now = Now();
  if (!close_procter_started_) {
    close_procter_started_ = true;
    close_procter_since_ = now;
  }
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
  if (now - close_procter_since_ >
    std::chrono::seconds(P().station_task_over_close_procter_timeout))
  {
    ReportError(kErrorCloseProcterTimeout, "station task close procter timeout, try go out station");
    EndStop(false);
  }
  return true;
}

void StationVisit::EndStop(bool switched_off)
{
  if (!switched_off) {
    failed_ = true;
    const std::string text = name_ + " switch-off before leaving failed, devices may be on.";
    if (bs_record_.status() == 1 && !bs_record_.failmsg().empty()) {
      // What failed first keeps its text; that devices may be on is said beside it.
      bs_record_.set_failmsg(bs_record_.failmsg() + " " + text);
    }
    RecordFailure(text);
  }
  UploadDueRecord();
  SetStepStatus(LEAVE);
}

void StationVisit::UploadDueRecord()
{
  if (!record_due_) {
    return;
  }
  record_due_ = false;
  task_manage::TaskDataManageReq upload;
  upload.set_cmd(task_manage::CMD_UPLOAD_BS_RECORD);
  *upload.mutable_bsrecorddata() = bs_record_;
  UploadTaskRecord(upload);
}

bool StationVisit::Leave()
{
  const auto now = Now();
  if (!leave_wait_started_) {
    leave_wait_started_ = true;
    leave_wait_until_ = now + kLeaveWait;
  }
  if (now < leave_wait_until_) {
    return true;
  }
  RCLCPP_INFO(TaskCenterLogger(), "wheel future ready.");
  next_step_ = RELOCATE;
  SetTaskStatus(TaskStatus::TASK_RUNNING);
  return StartBackOut(RELOCATE);
}

bool StationVisit::Settle()
{
  const auto now = Now();
  if (!settle_started_) {
    settle_started_ = true;
    const int seconds = P().out_station_wait_location_stable_time;
    settle_until_ = now + std::chrono::seconds(seconds > 0 ? seconds : 0);
  }
  if (now < settle_until_) {
    return true;
  }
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

void StationVisit::SetTaskStatus(TaskStatus status)
{
  MoveTask::SetTaskStatus(EndAfterFailures(status));
}

TaskStatus StationVisit::EndAfterFailures(TaskStatus asked)
{
  if (asked != TaskStatus::TASK_OVER && asked != TaskStatus::TASK_CANCEL) {
    return asked;
  }
  // A failure stays a failure when a cancel came too: devices may be on, and the record says so.
  if (!failed_ && !station_fault_) {
    return asked;
  }
  KeepFirstError(name_ + " do in-station task error.");
  return TaskStatus::TASK_ERROR;
}

std::string StationVisit::StationLostText() const
{
  return name_ + " base station lost during in-station work.";
}

// ---- Drive in, alignment, motors, relocation.

bool StationVisit::CreateNavData()
{
  const velkaron_base_station_manager::StationInfo station = bs_handle_->Get();
  if (station.station_id.empty()) {
    return false;
  }
  goal_.mode = 2;
  goal_.start_index = 0;
  goal_.points.resize(1);
  geometry_msgs::msg::PoseStamped & pose = goal_.points[0];
  const pose::Pose & at = station.station_meta.pose();
  if (!StationQuaternion(at.yaw(), pose.pose.orientation)) {
    return Fail(10006, "odom_quat_msg illegal", kErrorNavigation);
  }
  pose.header.frame_id = "map";
  pose.pose.position.x = at.x();
  pose.pose.position.y = at.y();
  pose.pose.position.z = 0.0;
  RCLCPP_INFO(TaskCenterLogger(), "point_%d -> [ %f, %f, %f]", 0, at.x(), at.y(), 0.0);
  return true;
}

bool StationVisit::NavToStation()
{
  if (!SendNavRequest(false, kSendTimeoutMs)) {
    ReportError(kErrorNavigation, "%s::DoTask client.call failed", name_.c_str());
    SetTaskStatus(TaskStatus::TASK_ERROR);
    return false;
  }
  PublishTaskEvent(kEventDriveStarted);
  returning_ = true;
  RCLCPP_INFO(TaskCenterLogger(), "%s::DoTask client.call success", name_.c_str());
  return true;
}

void StationVisit::WhileGoalStops()
{
  // Its goal is being stopped, so the visit ends: the robot will not check in, and a station
  // lost meanwhile fails it, as a loss before the stop would have.
  if (station_error_ && step_ < START_WORK) {
    MarkFailed(name_ + " base station lost before the in-station work.");
    SetTaskStatus(TaskStatus::TASK_ERROR);  // taken once the stop is over
    station_error_ = false;
  }
}

void StationVisit::TakeStepAnswers()
{
  const GoalAnswers answers = TakeGoalAnswers();
  if (answers.rejected && IsAlive()) {
    ReportError(kErrorNavigation, "%s goal rejected by the planner", name_.c_str());
    SetTaskStatus(TaskStatus::TASK_ERROR);
  }
  for (const auto & result : answers.results) {
    ResultCallback(result);
  }
}

void StationVisit::ResultCallback(const WrappedResult & result)
{
  ClearGoalHandle();
  switch (result.code) {
    case rclcpp_action::ResultCode::SUCCEEDED:
      if (GetTaskStatus() != TaskStatus::TASK_RUNNING) {
        return;  // the visit was ended meanwhile
      }
      EnterNextStep();
      RCLCPP_INFO(TaskCenterLogger(),
        "Supply Task action result receive success, task_status:%d, reach the station point",
        static_cast<int>(GetTaskStatus()));
      return;
    case rclcpp_action::ResultCode::ABORTED:
      ReportError(kErrorNavigation, "ChargeTask action result receive abort, task_status:%d",
        static_cast<int>(GetTaskStatus()));
      PublishTaskEvent(kEventDriveAborted);
      SetTaskStatus(TaskStatus::TASK_ERROR);
      return;
    case rclcpp_action::ResultCode::CANCELED:
      RCLCPP_INFO(TaskCenterLogger(), "ChargeTask action result receive cancel.");
      // A visit that was cancelled or failed keeps that end.
      if (!IsEnded(GetTaskStatus())) {
        SetTaskStatus(cancel_requested_ ? TaskStatus::TASK_CANCEL : TaskStatus::TASK_OVER);
      }
      return;
    default:
      return;  // no outcome: the goal link ends the visit
  }
}

bool StationVisit::SwitchMotor(bool off)
{
  // Sent is enough: a switch-off without an answer may have happened.
  if (off) {
    motors_may_be_off_ = true;
  }
  ServiceCallData<velkaron_protocol::srv::RobotBase> data;
  data.request->motor_off = off;
  const std::shared_ptr<ClientManager> clients = g_client_manager.Get();
  const bool ok = SyncCallService<velkaron_protocol::srv::RobotBase>(TaskCenterInstance(),
      clients ? clients->robot_base_client_ : nullptr, data, kServiceTimeoutMs, kServerWaitMs);
  RCLCPP_INFO(TaskCenterLogger(), ok ? "Parking success" : "Service call error");
  if (ok && !off) {
    motors_may_be_off_ = false;
  }
  return ok;
}

namespace
{

// Tells localization the station pose on the map of `files` and loads that map; the caller holds
// the map lock.
bool RelocateOnMapUnlock(const std::vector<std::string> & files, const pose::Pose & at,
  velkaron_protocol::msg::LocalizationMapAndPose & msg)
{
  const std::string & state_path = files[kMapStatePathIndex];
  msg.header.frame_id = "map";
  msg.pose.pose.position.x = at.x();
  msg.pose.pose.position.y = at.y();
  msg.pose.pose.position.z = 0.0;
  msg.pose.covariance.fill(0.0);
  msg.pose.covariance[0] = 0.25;
  msg.pose.covariance[7] = 0.25;
  msg.pose.covariance[35] = 0.06853891945200942;
  switch (TellPoseAndLoadMapUnlock(msg, state_path)) {
    case MapLoadResult::kLoaded:
      return true;
    case MapLoadResult::kNoStateFile:
      RCLCPP_WARN(TaskCenterLogger(), "Not find key '.pbstream' in %s, end station relocation",
        state_path.c_str());
      return false;
    case MapLoadResult::kLoadFailed:
      break;
  }
  RCLCPP_WARN(TaskCenterLogger(), "SyncCallService to load map error! end station relocation");
  return false;
}

}  // namespace

bool StationVisit::OutStationRelocation()
{
  if (station_id_.empty() || !station_meta_.has_pose()) {
    RCLCPP_WARN(TaskCenterLogger(), "%s knows no station pose, end station relocation",
      name_.c_str());
    return false;
  }
  velkaron_protocol::msg::LocalizationMapAndPose msg;
  const pose::Pose & at = station_meta_.pose();
  if (!StationQuaternion(at.yaw(), msg.pose.pose.orientation)) {
    RCLCPP_WARN(TaskCenterLogger(), "odom_quat_msg illegal, end station take");
    return false;
  }
  // The map is read, switched to and told under one lock, so another caller's switch in between
  // is not undone.
  bool relocated = false;
  const std::vector<std::string> files = ChangeToCurrentMap(CurrentMapId,
      [&at, &msg, &relocated](const std::vector<std::string> & switched) {
        relocated = RelocateOnMapUnlock(switched, at, msg);
      });
  if (files.size() <= kMapStatePathIndex) {
    RCLCPP_WARN(TaskCenterLogger(), "map %s has no localization state file, end station relocation",
      GetMapId(CurrentMapId.Get()).c_str());
    return false;
  }
  return relocated;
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
      // Refused, and answered so: the visit goes on and ends as if no cancel had come; unless
      // the task center ends.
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
  return step_ == WORK && station_task_ && station_task_->DoPreempt();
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

// ---- Station reports and a lost lease.

bool StationVisit::BaseStationInvalidCb()
{
  RCLCPP_WARN(TaskCenterLogger(), "base station invalid, try cancel task");
  // Judged as it comes, whenever the visit acts on it (at its next step, or once the robot has
  // checked in): lost before the line ran to its end is a failure. A line cancelled before it
  // began never ran: the station was told nothing of the work.
  if (!station_task_ || !station_task_->RanToItsEnd()) {
    lost_before_line_end_ = true;
  }
  station_error_ = true;
  return true;
}

void StationVisit::MessageArrived(mqtt::const_message_ptr message)
{
  if (!report_listening_ || !message || message->get_topic() != report_topic_) {
    return;
  }
  const std::string & payload = message->get_payload_str();
  RCLCPP_INFO(TaskCenterLogger(), "%s Topic: %s", name_.c_str(), message->get_topic().c_str());
  RCLCPP_INFO(TaskCenterLogger(), "%s Message: %s", name_.c_str(), payload.c_str());
  velkaron_base_station_mqtt::StationReport report;
  if (!velkaron_mqtt::StationJsonToMessage(payload, &report)) {
    ReportError(kErrorReportUnreadable, "Rsp with unknow type message");
    return;
  }
  int finding = 0;
  std::string material;
  const auto & tag = param_.supply_tag;
  const bool deep = tag == DEEP_SELF_CLEAN_INSERT || tag == DEEP_SELF_CLEAN_FINAL;
  const auto & consumables = report.consumables_state();
  if (report.abnormal_info().emergency_stop() != 0) {
    finding = 1;
  } else if (consumables.tap_water() != 0 && NeedsWater()) {
    material = "tap_water";
  } else if (consumables.disinfectant_tables() != 0 && NeedsTablets()) {
    material = "disinfectant";
  } else if (consumables.dust_bag() != 0 && station_task_ && station_task_->DustBagInUse()) {
    material = "dust_bag";
  } else if (report.state_info().work_state().manual_charge_state() != 0 &&
    (deep || tag == SUPPLY_PURE_CHARGE))
  {
    material = "manual_charge";
  }
  if (finding == 0 && material.empty()) {
    return;
  }
  if (!report_listening_.exchange(false)) {
    return;  // another report was first
  }
  {
    std::lock_guard<std::mutex> lock(report_mutex_);
    pending_material_ = material;
  }
  // Acted on by the step machine, under the task-center mutex.
  pending_report_ = finding == 1 ? 1 : 2;
}

void StationVisit::ActOnReport()
{
  const int finding = pending_report_.exchange(0);
  if (finding == 0) {
    return;
  }
  SetStationErrorFlag();
  if (finding == 1) {
    StationEmergencyHandle();
    return;
  }
  std::string material;
  {
    std::lock_guard<std::mutex> lock(report_mutex_);
    material = pending_material_;
  }
  MatiralErrorHandle(material);
}

void StationVisit::StationEmergencyHandle()
{
  const int step = step_.load();
  switch (step) {
    case CONNECT:
    case SET_UP:
      EndFromOutside();
      Fail(10004, "station happen emergency, station task stop prepare", kErrorEmergencyPrepare);
      return;
    case APPROACH:
    case WAIT_WATER:
      EndFromOutside();
      if (step == APPROACH) {
        CancelDrive();
      }
      Fail(10004, "station happen emergency, station task stop goback", kErrorEmergencyGoBack);
      return;
    case ALIGN:
    case CHECK_IN:
    case BACK_OFF:
      async_error_ = true;
      FailAfterApproach("station happen emergency, station task stop goback");
      return;
    case START_WORK:
    case WORK:
      ReportError(kErrorEmergencyWork, "station happen emergency, station task try stop work");
      if (!CancelSubTask()) {
        async_error_ = true;
      }
      FailAfterApproach("station happen emergency, station task try stop work");
      return;
    default:
      ReportError(kErrorEmergencyOver, "station happen emergency, but station task is over");
      return;
  }
}

void StationVisit::MatiralErrorHandle(const std::string & material)
{
  const int step = step_.load();
  const std::string text = "station matirial " + material +
    " happen error, stop station task, station total task step : " + std::to_string(step);
  switch (step) {
    case CONNECT:
    case SET_UP:
    case APPROACH:
    case WAIT_WATER:
      EndFromOutside();
      if (step == APPROACH) {
        CancelDrive();
      }
      // Before the robot reached the station nothing was supplied: the visit failed.
      Fail(10004, text, kErrorMaterial);
      return;
    case ALIGN:
    case CHECK_IN:
    case BACK_OFF:
      async_error_ = true;
      break;
    case START_WORK:
    case WORK:
      if (!CancelSubTask()) {
        async_error_ = true;
      }
      break;
    default:
      return;
  }
  FailAfterApproach(text);
  ReportError(kErrorMaterial, "%s", text.c_str());
}

void StationVisit::FailAfterApproach(const std::string & text)
{
  station_fault_ = true;
  RecordFailure(text);
}

void StationVisit::FailInStation(const std::string & text)
{
  ReportError(kErrorVisit, "%s", text.c_str());
  failed_ = true;
  RecordFailure(text);
}

void StationVisit::RecordFailure(const std::string & text)
{
  // A note of a cancel is no failure: the failure's text takes its place.
  if (bs_record_.failmsg().empty() || bs_record_.status() != 1) {
    bs_record_.set_failmsg(text);
  }
  bs_record_.set_status(1);
  KeepFirstError(text);
}

void StationVisit::KeepFirstError(const std::string & text)
{
  // The first failure stays the visit's error.
  if (errornum_ == 0) {
    errornum_ = 10004;
    errormsg_ = text;
  }
}

void StationVisit::MarkFailed(const std::string & text)
{
  failed_ = true;
  KeepFirstError(text);
}

// ---- Disinfectant water.

bool StationVisit::PrepareDisinfectantWater()
{
  const bool deep = param_.supply_tag == DEEP_SELF_CLEAN_INSERT ||
    param_.supply_tag == DEEP_SELF_CLEAN_FINAL;
  const bool supply = param_.supply_tag == SUPPLY_ALL || param_.supply_tag == SUPPLY_POWER_OUT;
  if (!deep && !(supply && param_.water_volume > 0)) {
    return true;
  }
  prepare_running_ = true;
  RCLCPP_INFO(TaskCenterLogger(), "start prepare disinfectant water");
  auto job = std::make_shared<PrepareJob>();
  job->station_id = bs_handle_->Get().station_id;
  job->param = param_;
  job->client_owner = context_.mqtt_client;
  job->client = &Mqtt();
  job->clock = context_.sub_task_context.clock ? context_.sub_task_context.clock :
    common_util::SystemSteadyClock();
  job->exchanges = exchanges_;
  prepare_job_ = job;
  // The job holds only its own state: the visit may go at any time without waiting for it.
  std::thread([job] {
      common_util::NameThisThread("water_prepare");
      const StationTaskPrepareResult result = ExecPrepareDisinfectantWater(*job);
      {
        std::lock_guard<std::mutex> lock(job->mutex);
        job->result = result;
        job->finished = true;
      }
      job->changed.notify_all();
    }).detach();
  return true;
}

StationTaskPrepareResult StationVisit::ExecPrepareDisinfectantWater(PrepareJob & job)
{
  const common_util::SteadyClock::TimePoint start = job.clock->Now();
  const std::string & station_id = job.station_id;
  if (station_id.empty()) {
    return 1;
  }
  const ParamManager & p = P();
  MqttClient & client = *job.client;
  velkaron_base_station_mqtt::PrepareDisinfectantReq request;
  request.mutable_req_header()->mutable_msg_id()->set_uuid(StationMsgIdPreWaterRequest);
  request.mutable_req_header()->mutable_robot_id()->set_uuid(station_id);
  auto * action = request.mutable_cmd()->mutable_action_cmd();
  action->set_action(velkaron_base_station_mqtt::ENUM_ACTION_SOFT);
  action->set_supply_type(velkaron_base_station_mqtt::ENUM_SUPPLY_PREPARE_DISINFECTANT);
  action->set_duration(0);
  request.mutable_cmd()->set_disinfection_tablets_num(job.param.tablets_num);
  request.mutable_cmd()->set_water_volume(job.param.water_volume);
  auto prepare_reply = std::make_shared<velkaron_base_station_mqtt::PrepareDisinfectantRsp>();
  auto prepare_observer = std::make_shared<PrepareDisinfectantObserver>(
    prepare_reply, station_id, job.exchanges);
  client.Attach(prepare_observer);
  // Nothing of the preparation leaves the robot once its visit has ended.
  const MqttClient::SendWanted wanted = [&job] {return !job.Ended();};
  velkaron_mqtt::SendJudge judge;
  // The preparation gives up once more than prepare_water_timeout_sec whole seconds have passed
  // since it began, that is at this instant; its request, sent once, is owed its answer until
  // then, and nothing is asked that nobody would wait for.
  const common_util::SteadyClock::TimePoint gives_up_at =
    start + std::chrono::seconds(p.prepare_water_timeout_sec) + std::chrono::seconds(1);
  auto waited_out = [&job, gives_up_at] {return job.clock->Now() >= gives_up_at;};
  velkaron_mqtt::Asking asking;
  asking.answer_holds_later = true;
  while (true) {
    if (waited_out()) {
      ReportError(kErrorPrepareReplyWait, "wait prepare water replay timeout");
      return 1;
    }
    asking.bound = gives_up_at - job.clock->Now();
    const auto status = velkaron_mqtt::SendExchange(client, job.exchanges.get(), request,
        velkaron_mqtt::PrepareExchange(station_id),
        velkaron_mqtt::FormatTopic(StationTopicPreWaterRequest, station_id), true, wanted,
        asking);
    const auto verdict = judge.Judge(status, client, job.clock->Now());
    if (verdict == velkaron_mqtt::SendVerdict::SENT) {
      break;
    }
    if (job.Ended()) {
      return 1;
    }
    if (verdict == velkaron_mqtt::SendVerdict::FAILED) {
      ReportError(kErrorStationReply, "MQTT Prepare get error");
      return 1;
    }
    if (waited_out()) {
      ReportError(kErrorPrepareReplyWait, "wait prepare water replay timeout");
      return 1;
    }
    job.Pause(std::chrono::seconds(1));
  }
  // The station's word on the preparation, when one came that the book gives it: an acceptance
  // is taken once; a refusal fails it, before or after an acceptance (one that may have been an
  // ended visit's, see velkaron_mqtt::Asking::answer_holds_later).
  enum class Word {kNone, kAccepted, kRefused};
  auto station_word = [&]() {
      const int state = prepare_observer->State();
      if (state == kReplyUndecodable) {
        return Word::kRefused;
      }
      if (state != kReplyParsed) {
        return Word::kNone;
      }
      velkaron_base_station_mqtt::PrepareDisinfectantRsp reply;
      {
        std::lock_guard<std::mutex> lock(prepare_observer->Mutex());
        reply = *prepare_reply;
      }
      prepare_observer->ResetState();
      if (reply.rsp_header().err_code() != 0) {
        ReportError(kErrorStationReply, "MQTT prepare disinfectant get error, code: %d, msg : %s",
          static_cast<int>(reply.rsp_header().err_code()), reply.rsp_header().err_msg().c_str());
        return Word::kRefused;
      }
      return Word::kAccepted;
    };
  while (true) {
    if (job.Ended()) {
      return 1;
    }
    if (waited_out()) {
      ReportError(kErrorPrepareReplyWait, "wait prepare water replay timeout");
      return 1;
    }
    job.Pause(std::chrono::seconds(1));
    const Word word = station_word();
    if (word == Word::kRefused) {
      return 1;
    }
    if (word == Word::kAccepted) {
      break;
    }
  }
  auto check_reply = std::make_shared<velkaron_base_station_mqtt::StationCheckRsp>();
  auto check_observer = std::make_shared<StationCheckWaterObserver>(
    check_reply, station_id, job.exchanges);
  client.Attach(check_observer);
  velkaron_base_station_mqtt::StationCheckReq check;
  check.mutable_req_header()->mutable_msg_id()->set_uuid(StationMsgIdCheckStation);
  check.mutable_req_header()->mutable_robot_id()->set_uuid(station_id);
  check.set_check_type(velkaron_base_station_mqtt::ENUM_WATER_READY);
  // A check not sent while the link is away goes again at the next heart beat. A "ready" owed to
  // an ended visit says nothing of the water this visit asked for: such answers stay closed.
  velkaron_mqtt::Asking check_asking;
  // The station's silence counts from the first check that reached it since its last answer, and
  // only while the link is up: an outage is the judge's.
  velkaron_mqtt::LinkUpSilence silence;
  auto send_check = [&]() {
      const auto status = velkaron_mqtt::SendExchange(client, job.exchanges.get(), check,
          velkaron_mqtt::CheckExchange(station_id, velkaron_base_station_mqtt::ENUM_WATER_READY),
          velkaron_mqtt::FormatTopic(StationTopicCheckStation, station_id), false, wanted,
          check_asking);
      const auto sent_at = job.clock->Now();
      const auto verdict = judge.Judge(status, client, sent_at);
      if (verdict == velkaron_mqtt::SendVerdict::SENT && !silence.Counting()) {
        silence.Start(sent_at, client.LinksMade());
      }
      if (verdict != velkaron_mqtt::SendVerdict::FAILED) {
        return true;
      }
      if (!job.Ended()) {
        ReportError(kErrorStationReply, "MQTT Prepare water check get error, code: %d, msg : %s",
          static_cast<int>(status), MqttClient::SendStatusText(status));
      }
      return false;
    };
  if (!send_check()) {
    return 1;
  }
  common_util::SteadyClock::TimePoint last_send = job.clock->Now();
  while (true) {
    if (waited_out()) {
      ReportError(kErrorPrepareTimeout, "prepare water timeout");
      return 1;
    }
    if (job.Ended()) {
      return 1;
    }
    if (station_word() == Word::kRefused) {
      return 1;
    }
    const common_util::SteadyClock::TimePoint now = job.clock->Now();
    const int state = check_observer->State();
    if (state == kReplyUndecodable) {
      return 1;
    }
    if (state == kReplyParsed) {
      velkaron_base_station_mqtt::StationCheckRsp reply;
      {
        std::lock_guard<std::mutex> lock(check_observer->Mutex());
        reply = *check_reply;
      }
      if (reply.rsp_header().err_code() != 0) {
        ReportError(kErrorStationReply, "MQTT Material get error, code: %d, msg : %s",
          static_cast<int>(reply.rsp_header().err_code()), reply.rsp_header().err_msg().c_str());
        return 1;
      }
      if (reply.robot_check() == velkaron_base_station_mqtt::ENUM_READY) {
        return 0;
      }
      // Answered: the station owes nothing until the next check leaves the robot.
      silence.Stop();
      check_observer->ResetState();
    }
    if (silence.Exceeds(now, client.IsConnected(), client.LinksMade(),
      std::chrono::seconds(p.max_mqtt_delay_time)))
    {
      ReportError(kErrorReplyTimeout, "prepare water check rsp timeout");
      return 1;
    }
    if (job.SecondsSince(last_send) > p.heart_beat_sec) {
      if (!send_check()) {
        return 1;
      }
      last_send = now;
    }
    job.Pause(std::chrono::seconds(1));
  }
}

// ---- The first generation.

StationTaskTotal::StationTaskTotal(
  int32_t model, int32_t cmd, int32_t priority, const StationTaskParam & param,
  std::unique_ptr<velkaron_base_station_manager::BSHandle> handle, StationVisitContext context)
: StationVisit("StationTaskTotal", model, cmd, priority, param, std::move(handle),
    std::move(context))
{
}

std::shared_ptr<StationTaskWithProcter> StationTaskTotal::MakeSubTask(
  const std::string & station_id)
{
  const StationTaskContext context = SubTaskContext();
  const ActuatorWorker::Call call = ActuatorCall();
  const SupplyOptions supply = MakeSupplyOptions(station_id, param_);
  const int clean_time_ms = param_.clean_time_sec * 1000;
  switch (param_.supply_tag) {
    case SUPPLY_ALL:
      RCLCPP_INFO(TaskCenterLogger(), "FLAG : SUPPLY_ALL TASK");
      return std::make_shared<SupplyTask>(supply, context, call);
    case SUPPLY_POWER_OUT:
      RCLCPP_INFO(TaskCenterLogger(), "FLAG : SUPPLY_POWER_OUT TASK");
      return std::make_shared<PowerOutSupplyTask>(supply, context, call);
    case DEEP_SELF_CLEAN_INSERT:
      RCLCPP_INFO(TaskCenterLogger(), "FLAG : DEEP_SELF_CLEAN_INSERT TASK");
      return std::make_shared<InsertSelfSanitizationTask>(
        station_id, clean_time_ms, P().insert_self_clean_charge_switch, context, call);
    case DEEP_SELF_CLEAN_FINAL:
      RCLCPP_INFO(TaskCenterLogger(), "FLAG : DEEP_SELF_CLEAN_FINAL TASK");
      return std::make_shared<FinalSelfSanitizationTask>(
        station_id, clean_time_ms, param_.do_not_out, context, call);
    case SUPPLY_PURE_CHARGE:
      RCLCPP_INFO(TaskCenterLogger(), "FLAG : SUPPLY_PURE_CHARGE TASK");
      return std::make_shared<PureChargingSupplyTask>(
        station_id, false, param_.do_not_out, context, call);
    default:
      return nullptr;
  }
}

bool StationTaskTotal::StartInStationWork()
{
  return station_task_->SetInStation();
}

bool StationTaskTotal::StartBackOut(int next)
{
  next_step_ = next;
  std::thread(&StationTaskTotal::DrawBack, weak_from_this(), kBackOutSpeed, next).detach();
  return true;
}

void StationTaskTotal::DrawBack(std::weak_ptr<StationVisit> weak, double speed, int next)
{
  common_util::NameThisThread("back_out");
  auto * pubs = TopicPubManager::GetInstance();
  auto publish = [pubs](double x) {
      geometry_msgs::msg::Twist twist;
      twist.linear.x = x;
      if (pubs && pubs->publisher_cmd_vel) {
        pubs->publisher_cmd_vel->Publish(twist);
      }
    };
  const int64_t count = static_cast<int64_t>(P().out_base_station_time) * 1000;
  rclcpp::WallRate rate(1000.0);
  const std::shared_ptr<RobotState> robot = GetRobotState();
  for (int64_t i = 0; i < count; ) {
    if (weak.expired()) {
      publish(0.0);  // the visit is gone: stand still, nobody leads the robot any more
      RCLCPP_INFO(TaskCenterLogger(), "back out ended, the visit is gone");
      return;
    }
    if (robot->ProcessEnding()) {
      // The task center shuts down: the robot stands where it is, and the visit goes on to its
      // end with no further way driven.
      RCLCPP_INFO(TaskCenterLogger(), "back out stopped, the task center shuts down");
      break;
    }
    if (robot->EmergencyStopPressed()) {
      publish(0.0);  // held while pressed; the remaining way is driven after the release
    } else {
      publish(speed);
      ++i;
    }
    rate.sleep();
  }
  publish(0.0);
  ServiceCallData<nav2_msgs::srv::ClearEntireCostmap> clear;
  const std::shared_ptr<ClientManager> clients = g_client_manager.Get();
  const bool cleared = SyncCallService<nav2_msgs::srv::ClearEntireCostmap>(TaskCenterInstance(),
      clients ? clients->clear_local_costmap_client_ : nullptr, clear, kServiceTimeoutMs,
      kServerWaitMs);
  RCLCPP_INFO(TaskCenterLogger(), cleared ? "clear entire costmap success" :
    "clear entire costmap failed");
  const std::shared_ptr<StationVisit> visit = weak.lock();
  if (!visit) {
    return;
  }
  UnderTaskCenterMutex([&visit, next] {
      visit->BackOutDoneUnlock(next);
      return true;
    });
}

std::shared_ptr<StationVisit> MakeStationVisit(
  int32_t model, int32_t cmd, int32_t priority, const StationTaskParam & param,
  std::unique_ptr<velkaron_base_station_manager::BSHandle> handle)
{
  const bool integrated = handle && handle->Get().station_meta.station_type() ==
    velkaron_base_station_manager::INTEGRATED_BASE_STATION_2024_930_VERSION;
  if (integrated) {
    return std::make_shared<SecondStationTaskTotal>(model, cmd, priority, param,
             std::move(handle));
  }
  return std::make_shared<StationTaskTotal>(model, cmd, priority, param, std::move(handle));
}

}  // namespace task_center
