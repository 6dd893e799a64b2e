#include "task_center/task/station_task_base.h"

#include <algorithm>

#include "mqtt/mqtt_client.h"
#include "mqtt/open_exchanges.h"
#include "mqtt/station_json.h"
#include "mqtt/station_topics.h"
#include "robot/base_station_mqtt.pb.h"
#include "task_center/client_manager.h"
#include "task_center/error_report.h"
#include "task_center/param_manager.h"
#include "task_center/task/task_params.h"
#include "task_center/task_center.h"
#include "task_center/task_center_holders.h"

namespace task_center
{

namespace
{

constexpr int kErrorWatchdog = 100500019;
constexpr int kErrorUnknownReply = 100500021;
constexpr int kErrorNotFound = 100500022;
constexpr int kErrorDesire = 100500023;
constexpr int kErrorLastExchange = 100500025;
constexpr int kErrorStep = 100500032;
constexpr int kErrorStationReply = 100500096;
constexpr int kErrorDealError = 100500101;
constexpr int kErrorDealCancel = 100500102;
constexpr int kErrorEmergency = 100500112;
constexpr auto kTickPeriod = std::chrono::milliseconds(200);
constexpr auto kPollSpacing = std::chrono::milliseconds(500);

using velkaron_base_station_common::ENUM_SUCCESS;
using velkaron_base_station_common::ENUM_EMERGENCY_STOP_PRESSED;
using velkaron_base_station_common::ENUM_ADD_WATER_FINISHED;

int64_t Nanos(velkaron_mqtt::StepTime t)
{
  return t.time_since_epoch().count();
}

std::string LastSegment(const std::string & topic)
{
  const auto slash = topic.rfind('/');
  return slash == std::string::npos ? topic : topic.substr(slash + 1);
}

// The error codes every reply handler treats alike: an emergency or any other failure.
void DealReplyError(StationTaskBase & task, const velkaron_base_station_common::ResponseHeader & h)
{
  if (h.err_code() == ENUM_EMERGENCY_STOP_PRESSED) {
    ReportError(kErrorEmergency, "station happen emergency, station task try stop work");
  } else {
    ReportError(
      kErrorStationReply, "MQTT Material get error, code: %d, msg : %s", h.err_code(),
      h.err_msg().c_str());
  }
  task.DealError();
}

}  // namespace

namespace station_task
{

void ListNode::Insert(const std::shared_ptr<velkaron_mqtt::MqttConnectBase> & new_step)
{
  if (!step) {
    step = new_step;
    return;
  }
  if (new_step->NextTime() < step->NextTime()) {
    auto moved = std::make_shared<ListNode>();
    moved->step = step;
    moved->next = next;
    step = new_step;
    next = moved;
    return;
  }
  ListNode * after = this;
  while (after->next && after->next->step->NextTime() <= new_step->NextTime()) {
    after = after->next.get();
  }
  auto node = std::make_shared<ListNode>();
  node->step = new_step;
  node->next = after->next;
  after->next = node;
}

std::shared_ptr<velkaron_mqtt::MqttConnectBase> ListNode::Pop()
{
  auto first = step;
  if (next) {
    step = next->step;
    next = next->next;
  } else {
    step.reset();
  }
  return first;
}

size_t ListNode::Size() const
{
  size_t n = 0;
  for (const ListNode * node = this; node && node->step; node = node->next.get()) {
    ++n;
  }
  return n;
}

}  // namespace station_task

common_util::SteadyClock::Duration ExchangeAnswerBound()
{
  return std::chrono::seconds(
    std::max<int32_t>(1, ParamOr(&ParamManager::conn_timeout_sec)));
}

std::shared_ptr<velkaron_mqtt::OpenExchanges> MakeVisitExchanges(
  std::shared_ptr<common_util::SteadyClock> clock)
{
  return std::make_shared<velkaron_mqtt::OpenExchanges>(std::move(clock), ExchangeAnswerBound());
}

StationTaskBase::StationTaskBase(std::string name, StationTaskContext context)
: SingleTask(10, 103, TaskPriority::STATION, TaskKind::STATION_SUB_TASK, std::move(name)),
  context_(std::move(context)), line_(std::make_shared<station_task::ListNode>())
{
  if (!context_.clock) {
    context_.clock = common_util::SystemSteadyClock();
  }
  if (!context_.exchanges) {
    context_.exchanges = MakeVisitExchanges(context_.clock);
  }
  auto clients = g_client_manager.Get();
  callback_group_ = clients ? clients->station_task_callback_group_ : nullptr;
  if (!callback_group_ && context_.own_timer) {
    if (auto node = TaskCenterInstance()) {
      RCLCPP_INFO(
        TaskCenterLogger(),
        "StationTaskBase get no global callback group, create a local one is risky.");
      callback_group_ = node->create_callback_group(rclcpp::CallbackGroupType::MutuallyExclusive);
    }
  }
}

void StationTaskBase::ListenTo(const std::string & station_id)
{
  station_ = station_id;
  using velkaron_mqtt::FormatTopic;
  reply_handlers_ = {
    {FormatTopic(StationTopicCheckStationRe, station_id),
      [this](const std::string & p, int) {DealCheckStationRe(p);}},
    {FormatTopic(StationTopicDockStateRe, station_id),
      [this](const std::string & p, int wish) {DealDockStateRe(p, wish);}},
    {FormatTopic(StationTopicPreWaterRequestRe, station_id),
      [this](const std::string & p, int) {DealPreWaterRequestRe(p);}},
    {FormatTopic(StationTopicSupplyMaterialRequestRe, station_id),
      [this](const std::string & p, int) {DealSupplyMaterialRequestRe(p);}},
  };
  // A station id that cannot name a topic gives empty topics: nothing is taken on them.
  reply_handlers_.erase(std::string());
}

StationTaskBase::~StationTaskBase()
{
  EndLine();
}

void StationTaskBase::EndLine(std::function<void()> then)
{
  {
    std::lock_guard<std::mutex> lock(end_mutex_);
    if (line_ended_) {
      if (then) {
        then();
      }
      return;
    }
    if (then) {
      end_then_ = std::move(then);
    }
    end_requested_ = true;
  }
  std::unique_lock<std::mutex> tick(tick_mutex_, std::try_to_lock);
  if (tick.owns_lock()) {
    FinishLine();
  }
}

void StationTaskBase::FinishLine()
{
  std::function<void()> then;
  {
    std::lock_guard<std::mutex> lock(end_mutex_);
    if (line_ended_ || !end_requested_) {
      return;
    }
    line_ended_ = true;
    then = std::move(end_then_);
  }
  if (timer_) {
    timer_->cancel();
  }
  // Only what the line's own end has not done yet: one attempt each, nobody waits for more (nor
  // for the answer of one that left the robot).
  for (auto step = line_->Pop(); step; step = line_->Pop()) {
    step->StopNow();
    const int result = step->Process(true);
    if (result == velkaron_mqtt::kStepFailed ||
      (result != velkaron_mqtt::kStepFinished && !step->LastSent()))
    {
      ReportError(kErrorLastExchange, "FAIL TO CONNECT BASESTAION");
    }
  }
  active_steps_ = 0;
  if (then) {
    then();
  }
}

void StationTaskBase::AddStep(const std::shared_ptr<velkaron_mqtt::MqttConnectBase> & step)
{
  step->SetClock(context_.clock);
  if (context_.mqtt_client) {
    step->SetClient(context_.mqtt_client);
  }
  step->SetExchanges(context_.exchanges);
  // Sends that fail while the broker is away are judged as every station exchange's are.
  step->SetSendFailureTolerance(&velkaron_mqtt::SendJudge::VisitPatience);
  // A last exchange waits on the station's one silence count, which the stop does not restart.
  step->SetStationSilence(
    [this](velkaron_mqtt::StepTime now, std::chrono::seconds bound) {
      return JudgeStationSilence(now, bound);
    });
  if (step->Asks() && step->IntervalSec() > own_pace_sec_.load()) {
    own_pace_sec_ = step->IntervalSec();
  }
  pending_steps_.push_back(step);
}

bool StationTaskBase::set_inner_status(int status)
{
  std::lock_guard<std::mutex> lock(inner_mutex_);
  return SetInnerStatusUnlock(status);
}

bool StationTaskBase::ReplaceInnerStatus(int expected, int status)
{
  std::lock_guard<std::mutex> lock(inner_mutex_);
  return inner_status_ == expected && SetInnerStatusUnlock(status);
}

bool StationTaskBase::SetInnerStatusUnlock(int status)
{
  // A failed line stays failed, whoever comes after the failure.
  if (inner_status_ == StationInnerStatus::ERROR && status != StationInnerStatus::ERROR) {
    RCLCPP_INFO(TaskCenterLogger(), "set_inner_status to %d refused: the line has failed", status);
    return false;
  }
  RCLCPP_INFO(TaskCenterLogger(), "set_inner_status from %d to %d", inner_status_, status);
  inner_status_ = status;
  return true;
}

int StationTaskBase::InnerStatus()
{
  std::lock_guard<std::mutex> lock(inner_mutex_);
  return inner_status_;
}

void StationTaskBase::StampMessageTime()
{
  // The station has spoken: it owes nothing until the line's next request leaves.
  std::lock_guard<std::mutex> lock(silence_mutex_);
  station_silence_.Stop();
}

void StationTaskBase::RestartSilence()
{
  // The first request's gap is timed from here; the station's silence from that request on.
  last_publish_time_.store(Nanos(Now()));
  std::lock_guard<std::mutex> lock(silence_mutex_);
  station_silence_.Stop();
}

MqttClient & StationTaskBase::Client()
{
  return context_.mqtt_client ? *context_.mqtt_client : MqttClient::GetInstance();
}

void StationTaskBase::CreateTimer()
{
  if (!context_.own_timer) {
    return;
  }
  auto node = TaskCenterInstance();
  if (!node) {
    ReportError(kErrorStep, "StationTaskBase has no task center node for its timer");
    return;
  }
  std::weak_ptr<StationTaskBase> weak = weak_from_this();
  timer_ = node->create_wall_timer(
    kTickPeriod, [weak] {
      if (auto self = weak.lock()) {
        self->TimerRun();
      }
    }, callback_group_);
}

bool StationTaskBase::DoTask()
{
  const int inner = InnerStatus();
  const TaskStatus status = GetTaskStatus();
  switch (status) {
    case TaskStatus::TASK_IDLE:
      if (inner != StationInnerStatus::INIT) {
        ReportError(kErrorStep, "StationTaskBase status IDLE, but inner status is not INIT.");
        SetTaskStatus(TaskStatus::TASK_ERROR);
        return false;
      }
      RCLCPP_INFO(TaskCenterLogger(), "StationTaskBase status IDLE, creating timer.");
      CreateTimer();
      // The station is asked from now on: what it left unsaid before is the visit's to judge.
      RestartSilence();
      set_inner_status(StationInnerStatus::RUNNING);
      SetTaskStatus(TaskStatus::TASK_RUNNING);
      return true;
    case TaskStatus::TASK_RUNNING:
    case TaskStatus::TASK_CANCELING:
      switch (inner) {
        case StationInnerStatus::OVER:
          RCLCPP_INFO(TaskCenterLogger(), "StationTaskBase change status to TaskStatus::TASK_OVER.");
          SetTaskStatus(TaskStatus::TASK_OVER);
          return true;
        case StationInnerStatus::ERROR:
          if (active_steps_.load() > 0) {
            return true;  // the active steps' last exchanges are still under way
          }
          ReportError(kErrorStep, "StationTaskBase change status to TaskStatus::TASK_ERROR.");
          SetTaskStatus(TaskStatus::TASK_ERROR);
          return false;
        case StationInnerStatus::INIT:
          ReportError(kErrorStep, "StationTaskBase status RUNNING, but inner status is INIT.");
          return false;
        default:
          return true;
      }
    case TaskStatus::TASK_OVER:
      return true;
    case TaskStatus::TASK_ERROR:
      ReportError(kErrorStep, "StationTaskBase status ERROR, finish.");
      return false;
    default:
      return false;
  }
}

bool StationTaskBase::DoCancel()
{
  int inner = StationInnerStatus::INIT;
  bool taken = false;
  {
    // One step with the change: a failure that lands meanwhile is not overwritten.
    std::lock_guard<std::mutex> lock(inner_mutex_);
    inner = inner_status_;
    switch (inner) {
      case StationInnerStatus::INIT:
        // Nothing has begun, so nothing needs a last exchange: over at once.
        SetInnerStatusUnlock(StationInnerStatus::OVER);
        taken = true;
        break;
      case StationInnerStatus::RUNNING:
        SetInnerStatusUnlock(StationInnerStatus::CANCEL);
        taken = true;
        break;
      case StationInnerStatus::CANCEL:
        // Already stopping on the station's word: the cancel joins that stop. A last exchange
        // that failed for good before it keeps the line's end a failure.
        taken = !last_exchange_failed_.load();
        break;
      default:
        break;  // OVER, ERROR: the line has ended, and its end stands
    }
    if (taken) {
      owner_cancel_reached_ = true;
    }
  }
  if (taken) {
    SetTaskStatus(TaskStatus::TASK_CANCELING);
  } else if (inner == StationInnerStatus::ERROR) {
    RCLCPP_INFO(TaskCenterLogger(), "Innter task is error, no need to cancel");
  }
  return true;
}

void StationTaskBase::DealError()
{
  check_in_result_.store(StationCheckResult::FAILED);
  set_inner_status(StationInnerStatus::ERROR);
  ReportError(kErrorDealError, "StationTaskBase DealError");
}

void StationTaskBase::DealCancel()
{
  // A failed line stops as it is already stopping: a cancel must not make its end look good.
  if (set_inner_status(StationInnerStatus::CANCEL)) {
    ReportError(kErrorDealCancel, "StationTaskBase DealCancel");
  }
}

void StationTaskBase::TimerRun()
{
  {
    std::lock_guard<std::mutex> tick(tick_mutex_);
    if (!end_requested_) {
      Tick();
    }
    FinishLine();
  }
  // The line's end was asked for while this tick ran.
  if (end_requested_) {
    std::unique_lock<std::mutex> tick(tick_mutex_, std::try_to_lock);
    if (tick.owns_lock()) {
      FinishLine();
    }
  }
}

void StationTaskBase::BeginStopping()
{
  RCLCPP_INFO(TaskCenterLogger(), "StationTaskBase do cancel all mqtt connect.");
  stopping_ = true;
  go_out_desire_.store(true);
  pending_steps_.clear();
  // Every active step's last exchange is due now, in the order the steps stand.
  std::vector<std::shared_ptr<velkaron_mqtt::MqttConnectBase>> active;
  for (auto step = line_->Pop(); step; step = line_->Pop()) {
    step->Stop();
    active.push_back(step);
  }
  for (auto & step : active) {
    line_->Insert(step);
  }
}

void StationTaskBase::GiveUpOnTheLostStation()
{
  for (auto step = line_->Pop(); step; step = line_->Pop()) {
    if (step->LastAnswered()) {
      continue;  // answered since the station was judged lost
    }
    step->StopNow();
    const int result = step->LastSent() ? velkaron_mqtt::kStepExchanged : step->Process(true);
    if (result == velkaron_mqtt::kStepFinished) {
      continue;  // nothing to say at the end, or answered meanwhile
    }
    last_exchange_failed_ = true;
    if (result == velkaron_mqtt::kStepFailed || !step->LastSent()) {
      ReportError(kErrorLastExchange, "FAIL TO CONNECT BASESTAION");
    } else {
      ReportError(
        kErrorLastExchange, "the station was judged lost: its last request is not waited for");
    }
  }
  pending_steps_.clear();
  active_steps_ = 0;
}

void StationTaskBase::DropAnsweredSteps()
{
  std::vector<std::shared_ptr<velkaron_mqtt::MqttConnectBase>> still_active;
  for (auto step = line_->Pop(); step; step = line_->Pop()) {
    if (step->LastAnswered() && step->Process(false) == velkaron_mqtt::kStepFinished) {
      RCLCPP_INFO(TaskCenterLogger(), "StationTaskBase connect finished once.");
    } else {
      still_active.push_back(step);
    }
  }
  for (auto & step : still_active) {
    line_->Insert(step);
  }
}

void StationTaskBase::Tick()
{
  const int inner = InnerStatus();
  bool stop = false;
  switch (inner) {
    case StationInnerStatus::RUNNING:
      break;
    case StationInnerStatus::CANCEL:
      stop = true;
      break;
    case StationInnerStatus::ERROR:
      // A failed line still tells the station what its active steps end.
      stop = !line_->Empty();
      if (!stop) {
        return;
      }
      break;
    default:
      return;  // INIT, OVER: nothing to do
  }
  if (Now() < next_poll_time_) {
    return;
  }
  if (stop && !stopping_) {
    BeginStopping();
  }
  if (station_lost_ && inner == StationInnerStatus::ERROR) {
    GiveUpOnTheLostStation();
    return;
  }
  // A step whose last exchange the station has answered costs no poll of the head.
  DropAnsweredSteps();
  // Offer every pending step a start; a hook may append steps, which are offered too.
  std::vector<std::shared_ptr<velkaron_mqtt::MqttConnectBase>> still_pending;
  for (size_t i = 0; i < pending_steps_.size(); ++i) {
    auto step = pending_steps_[i];
    if (step->Process(false) == velkaron_mqtt::kStepNotBegun) {
      still_pending.push_back(step);
    } else {
      begun_ = true;  // the station has been told something of the work
      line_->Insert(step);
    }
  }
  pending_steps_.swap(still_pending);
  if (line_->Empty()) {
    active_steps_ = 0;
    if (inner == StationInnerStatus::ERROR) {
      return;  // the last exchanges are done; the line stays failed
    }
    if (pending_steps_.empty() || stop) {
      RCLCPP_INFO(TaskCenterLogger(), "StationTaskBase all mqtt connect finished.");
      // A failed line returned above: here only a last exchange can fail the line.
      cancel_end_unconfirmed_ = last_exchange_failed_.load();
      // Only from the status this tick acted on: a failure or a cancel that landed meanwhile
      // is the next tick's to act on.
      ReplaceInnerStatus(inner,
        last_exchange_failed_ ? StationInnerStatus::ERROR : StationInnerStatus::OVER);
    }
    return;
  }
  const int answer = line_->step->Process(stop);
  switch (answer) {
    case velkaron_mqtt::kStepFailed:
      if (stop) {
        // This step's last exchange failed for good; the other steps still get theirs.
        line_->Pop();
        last_exchange_failed_ = true;
        ReportError(kErrorLastExchange, "FAIL TO CONNECT BASESTAION");
        break;
      }
      line_->Insert(line_->Pop());
      active_steps_ = line_->Size();
      ReportError(kErrorStep, "StationTaskBase connect step FAIL, maybe communivation timeout.");
      set_inner_status(StationInnerStatus::ERROR);
      return;  // the next ticks give the active steps their last exchanges
    case velkaron_mqtt::kStepFinished:
      RCLCPP_INFO(TaskCenterLogger(), "StationTaskBase connect finished once.");
      line_->Pop();
      break;
    case velkaron_mqtt::kStepExchanged:
      line_->Insert(line_->Pop());
      break;
    default:
      active_steps_ = line_->Size();
      return;  // nothing due: the next tick looks again
  }
  active_steps_ = line_->Size();
  next_poll_time_ = Now() + kPollSpacing;
}

void StationTaskBase::UpdateMessageTime()
{
  prev_publish_time_.store(last_publish_time_.exchange(Nanos(Now())));
  checkMessageTime();
}

void StationTaskBase::checkMessageTime()
{
  if (end_requested_) {
    return;  // a line its owner has ended is judged no more
  }
  if (InnerStatus() == StationInnerStatus::INIT) {
    // Before the line runs, the visit judges the station's answers to its own requests.
    return;
  }
  using std::chrono::nanoseconds;
  using std::chrono::seconds;
  MqttClient & client = Client();
  const uint64_t links_made = client.LinksMade();  // the library's lock is never taken under ours
  const auto now = Now();
  const int64_t last = last_publish_time_.load();
  const auto gap = std::chrono::duration_cast<seconds>(nanoseconds(last - prev_publish_time_.load()));
  // A gap the line's own heart beat explains is no interruption, whatever setting was reloaded
  // since the line was made (the settings keep the gap above the heart beat they were read with).
  const int interrupted_from =
    std::max(ParamOr(&ParamManager::max_mqtt_interval_time), own_pace_sec_.load() + 1);
  const bool interrupted = gap.count() >= interrupted_from;
  {
    // One count across the line's stop: its last exchanges wait on the same silence.
    std::lock_guard<std::mutex> lock(silence_mutex_);
    if (!station_silence_.Counting()) {
      // The first request since the station last spoke: its silence counts from this one on.
      station_silence_.Start(now, links_made);
    } else if (interrupted) {
      // Publishing was interrupted: the station was asked nothing meanwhile, and its silence
      // counts anew from this request; twice the bound since the count began still ends the wait.
      station_silence_.Resume(now, links_made);
    }
  }
  JudgeStationSilence(now, seconds(ParamOr(&ParamManager::max_mqtt_delay_time)));
}

bool StationTaskBase::JudgeStationSilence(velkaron_mqtt::StepTime now, std::chrono::seconds bound)
{
  if (station_lost_) {
    return true;
  }
  // The station's silence counts while the link is up: it cannot answer through an outage, which
  // the sends' own rule judges.
  MqttClient & client = Client();
  const bool link_up = client.IsConnected();  // the library's lock is never taken under ours
  const uint64_t links_made = client.LinksMade();
  bool too_long = false;
  {
    std::lock_guard<std::mutex> lock(silence_mutex_);
    if (!station_silence_.Counting()) {
      // The station spoke after the last request left: what it owes counts from now.
      station_silence_.Start(now, links_made);
    }
    too_long = station_silence_.Exceeds(now, link_up, links_made, bound);
  }
  if (!too_long) {
    return false;
  }
  // A line already stopping ends as its stop does: each last exchange still owed gives up on
  // its own, on this same count.
  if (stopping_ || InnerStatus() != StationInnerStatus::RUNNING || station_lost_.exchange(true)) {
    return true;
  }
  // Judged once: the tick that sees the failure gives up every last exchange still owed.
  ReportError(kErrorWatchdog, "MQTT connect time out.");
  DealError();
  return true;
}

void StationTaskBase::MessageArrived(mqtt::const_message_ptr message)
{
  StampMessageTime();
  // Its own station's replies only, and of those only what answers an open exchange.
  const auto it = reply_handlers_.find(message->get_topic());
  int wish = velkaron_mqtt::Asking::kAnyWish;
  if (it == reply_handlers_.end() ||
    context_.exchanges->Take(message, &wish) != velkaron_mqtt::OpenExchanges::Match::kOpen)
  {
    return;
  }
  const auto name = LastSegment(message->get_topic());
  const std::string payload = message->to_string();
  RCLCPP_INFO(TaskCenterLogger(), "Topic: %s", name.c_str());
  RCLCPP_INFO(TaskCenterLogger(), "Message: %s", payload.c_str());
  it->second(payload, wish);
}

bool StationTaskBase::DecodeReply(const std::string & payload, google::protobuf::Message & message)
{
  if (velkaron_mqtt::StationJsonToMessage(payload, &message)) {
    return true;
  }
  ReportError(kErrorUnknownReply, "Rsp with unknow type message");
  return false;
}

void StationTaskBase::DealCheckStationRe(const std::string & payload)
{
  velkaron_base_station_mqtt::StationCheckRsp rsp;
  if (!DecodeReply(payload, rsp)) {
    return;
  }
  if (rsp.rsp_header().err_code() != ENUM_SUCCESS) {
    DealReplyError(*this, rsp.rsp_header());
    return;
  }
  const bool ready = rsp.robot_check() == velkaron_base_station_mqtt::ENUM_READY;
  switch (rsp.check_type()) {
    case velkaron_base_station_mqtt::ENUM_IN_POSE:
      // Kept before it is told: whoever reads the line finds the answer there.
      NoteCheckInAnswer(ready ? StationCheckResult::POSE_READY : StationCheckResult::POSE_NOT_READY);
      RCLCPP_INFO(TaskCenterLogger(), ready ? "POSE READY" : "POSE NOT READY");
      break;
    case velkaron_base_station_mqtt::ENUM_WATER_READY:
      if (ready) {
        water_check_result_.store(1);
        RCLCPP_INFO(TaskCenterLogger(), "PREPARE READY");
      }
      break;
    case velkaron_base_station_mqtt::ENUM_WATER_FINISH:
      if (ready) {
        water_check_result_.store(2);
        RCLCPP_INFO(TaskCenterLogger(), "WATER FINISH SUPPLY");
      }
      break;
    default:
      break;
  }
}

void StationTaskBase::NoteCheckInAnswer(int answer)
{
  // A line that has failed checks nobody in: its failure stays the check-in's answer.
  int held = check_in_result_.load();
  while (held != StationCheckResult::FAILED && InnerStatus() != StationInnerStatus::ERROR) {
    if (check_in_result_.compare_exchange_weak(held, answer)) {
      return;
    }
  }
  RCLCPP_INFO(TaskCenterLogger(), "the in-station line has failed: the check-in stays failed");
}

void StationTaskBase::DealDockStateRe(const std::string & payload, int asked_desire)
{
  velkaron_base_station_mqtt::PositionConfirmRsp rsp;
  if (!DecodeReply(payload, rsp)) {
    return;
  }
  if (rsp.rsp_header().err_code() != ENUM_SUCCESS) {
    DealReplyError(*this, rsp.rsp_header());
    return;
  }
  if (rsp.robot_state() != velkaron_base_station_mqtt::ENUM_IN_STATION) {
    ReportError(kErrorNotFound, "MQTT heart beat get error, station do not find robot.");
    if (rsp.robot_desire() == velkaron_base_station_mqtt::ENUM_ROBOT_DESIRE_GO_OUT) {
      ReportError(kErrorDesire, "station do not find robot, robot can go out .");
    } else if (rsp.robot_desire() == velkaron_base_station_mqtt::ENUM_ROBOT_DESIRE_STAY_IN) {
      ReportError(
        kErrorDesire, "station do not find robot, robot can not go out : %s.",
        rsp.rsp_header().err_msg().c_str());
      DealCancel();
    }
  }
  const bool station_go_out =
    rsp.robot_desire() == velkaron_base_station_mqtt::ENUM_ROBOT_DESIRE_GO_OUT;
  // The answer agrees or not with the request it answers, which may predate the robot's wish.
  const bool robot_go_out = asked_desire == velkaron_mqtt::Asking::kAnyWish ?
    go_out_desire_.load() : asked_desire == velkaron_base_station_mqtt::ENUM_ROBOT_DESIRE_GO_OUT;
  if (station_go_out != robot_go_out) {
    ReportError(kErrorDesire, "Robot desire and station desire not same.");
    DealCancel();
  }
}

void StationTaskBase::DealPreWaterRequestRe(const std::string & payload)
{
  velkaron_base_station_mqtt::PrepareDisinfectantRsp rsp;
  if (!DecodeReply(payload, rsp)) {
    return;
  }
  const auto & h = rsp.rsp_header();
  if (h.err_code() != ENUM_SUCCESS) {
    // An emergency here is reported as any other failure of the water preparation.
    ReportError(
      kErrorStationReply, "MQTT Material get error, code: %d, msg : %s", h.err_code(),
      h.err_msg().c_str());
    DealError();
  }
}

void StationTaskBase::DealSupplyMaterialRequestRe(const std::string & payload)
{
  velkaron_base_station_mqtt::SupplyMaterialRsp rsp;
  if (!DecodeReply(payload, rsp)) {
    return;
  }
  const auto code = rsp.rsp_header().err_code();
  if (code == ENUM_SUCCESS) {
    return;
  }
  if (code == ENUM_ADD_WATER_FINISHED) {
    RCLCPP_INFO(TaskCenterLogger(), "Station add water finished!!!");
    return;
  }
  DealReplyError(*this, rsp.rsp_header());
}

}  // namespace task_center
