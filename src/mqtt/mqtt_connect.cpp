#include "mqtt/mqtt_connect.h"

#include <algorithm>

#include "mqtt/mqtt_client.h"
#include "mqtt/open_exchanges.h"
#include "mqtt/station_topics.h"
#include "task_center/error_report.h"

namespace velkaron_mqtt
{

namespace
{
constexpr int kStepErrorCode = 100500096;

// A station id that cannot name a topic is a fault of the caller, not a broker hiccup: the
// exchange fails at once instead of being retried.
template<class Req>
bool RefuseBadStationId(const Req & request)
{
  const auto & id = request.req_header().robot_id().uuid();
  if (IsValidStationId(id)) {
    return false;
  }
  task_center::ReportError(kStepErrorCode, "station id \"%s\" can not name a topic", id.c_str());
  return true;
}

template<class Req>
void FillHeader(Req & request, const char * msg_id, const std::string & station_id)
{
  auto * header = request.mutable_req_header();
  header->mutable_msg_id()->set_uuid(msg_id);
  header->mutable_robot_id()->set_uuid(station_id);
}
}  // namespace

MqttConnectBase::MqttConnectBase(
  BeginHook begin, ContinueHook keep_on, int interval_sec, int answer_timeout_sec)
: interval_(interval_sec), continue_(std::move(keep_on)), begin_(std::move(begin)),
  answer_timeout_(answer_timeout_sec), clock_(common_util::SystemSteadyClock()) {}

MqttClient & MqttConnectBase::Client()
{
  return client_ ? *client_ : MqttClient::GetInstance();
}

int MqttConnectBase::Send(
  const google::protobuf::Message & request, const std::string & req_topic, const ExchangeId & id,
  int wish)
{
  Asking asking;
  asking.wish = wish;
  if (last_due_) {
    // What the periodic requests are still owed says nothing about the last one: it comes late.
    if (exchanges_ && !last_opened_) {
      exchanges_->Closed(id);
    }
    last_opened_ = true;
    asking.answered = last_answered_;
  }
  const int status = SendExchange(Client(), exchanges_.get(), request, id, req_topic, false, {},
      asking);
  // Without a book of owed answers nothing can be matched: a sent request is all there is.
  left_now_ = exchanges_ && status == velkaron_base_station_common::ENUM_SUCCESS;
  last_topic_ = req_topic;
  return status;
}

bool MqttConnectBase::TryBegin()
{
  if (!begin_ || !begin_(begin_time_)) {
    return false;
  }
  state_ = 1;
  next_time_ = begin_time_;
  return true;
}

bool MqttConnectBase::TryContinue()
{
  const bool go_on = continue_ && continue_(begin_time_);
  if (!go_on) {
    last_due_ = true;
  }
  return go_on;
}

void MqttConnectBase::Stop()
{
  if (state_ == 1 && !last_due_) {
    last_due_ = true;
    next_time_ = clock_->Now();
  }
}

void MqttConnectBase::StopNow()
{
  if (state_ == 1) {
    last_due_ = true;
    next_time_ = clock_->Now();
  }
}

bool MqttConnectBase::ToleratedFailure(StepTime now)
{
  if (!send_unreachable_) {
    return false;
  }
  judge_.SetPatience(Patience());
  return judge_.Judge(false, Client().IsConnected(), Client().LinksMade(), now) ==
         SendVerdict::RETRY;
}

int MqttConnectBase::LastExchangeVerdict(StepTime now)
{
  if (last_answered_->load()) {
    return kStepFinished;
  }
  // The station is given as long to answer its last request as the visit lets it stay silent:
  // a station off the broker cannot be told from one that does not answer. The turn at the bound
  // still sends: a station back by then hears it.
  const auto silence_bound = std::max(std::chrono::seconds(answer_timeout_), Patience());
  const bool too_long = station_silence_ ? station_silence_(now, silence_bound) :
    last_silence_.Counting() &&
    last_silence_.Exceeds(now, Client().IsConnected(), Client().LinksMade(), silence_bound);
  if (!too_long) {
    return kStepExchanged;
  }
  task_center::ReportError(
    kStepErrorCode, "station did not answer the last request on %s within %d s",
    last_topic_.c_str(), static_cast<int>(silence_bound.count()));
  return kStepFailed;
}

int MqttConnectBase::Process(bool stop)
{
  if (state_ == 0) {
    if (stop) {
      state_ = 2;
      return kStepFinished;
    }
    return TryBegin() ? kStepWaiting : kStepNotBegun;
  }
  if (state_ == 2) {
    return kStepFinished;
  }
  if (stop) {
    Stop();
  }
  // An answered last exchange ends the step at once; one still owed its answer at its turn.
  if (LastAnswered()) {
    state_ = 2;
    return kStepFinished;
  }
  if (clock_->Now() < next_time_) {
    return kStepWaiting;
  }
  if (last_sent_) {
    const int verdict = LastExchangeVerdict(clock_->Now());
    if (verdict != kStepExchanged) {
      state_ = 2;
      return verdict;
    }
  }
  // The hook is asked once: a last exchange that must be sent again is not decided anew.
  if (!last_due_) {
    TryContinue();
  }
  send_unreachable_ = false;
  left_now_ = false;
  const bool ok = CommunicationOnce(last_due_);
  const auto now = clock_->Now();
  next_time_ = now + std::chrono::seconds(interval_);
  if (ok) {
    judge_.Judge(true, true, Client().LinksMade(), now);
    if (!last_due_) {
      return kStepExchanged;
    }
    if (!left_now_) {
      state_ = 2;  // nothing to say at the end, or nobody to hear an answer
      return kStepFinished;
    }
    last_sent_ = true;
    if (!last_silence_.Counting()) {
      last_silence_.Start(now, Client().LinksMade());
    }
    return kStepExchanged;  // sent again at its next turn until answered
  }
  if (ToleratedFailure(now)) {
    return kStepExchanged;  // sent again at the next turn
  }
  if (last_due_) {
    state_ = 2;  // the last exchange has failed for good: nothing is left to send
  }
  return kStepFailed;
}

MqttConnectHeartbeat::MqttConnectHeartbeat(
  BeginHook begin, ContinueHook keep_on, int interval_sec, const std::string & station_id,
  bool go_out, int timeout_sec)
: MqttConnectBase(std::move(begin), std::move(keep_on), interval_sec, timeout_sec),
  go_out_(go_out)
{
  FillHeader(request_, StationMsgIdDockState, station_id);
  request_.set_robot_state(velkaron_base_station_mqtt::ENUM_IN_STATION);
  request_.set_robot_desire(velkaron_base_station_mqtt::ENUM_ROBOT_DESIRE_STAY_IN);
}

bool MqttConnectHeartbeat::CommunicationOnce(bool last)
{
  if (last && !go_out_) {
    return true;
  }
  if (last) {
    request_.set_robot_desire(velkaron_base_station_mqtt::ENUM_ROBOT_DESIRE_GO_OUT);
  }
  if (RefuseBadStationId(request_)) {
    return false;
  }
  const auto & station = request_.req_header().robot_id().uuid();
  // The reply does not echo what was asked: the answer is judged against this request's wish.
  const int status = Send(request_, FormatTopic(StationTopicDockState, station),
      DockStateExchange(station), request_.robot_desire());
  if (status != velkaron_base_station_common::ENUM_SUCCESS) {
    send_unreachable_ = status == velkaron_base_station_common::ENUM_ERROR_UNKNOW;
    task_center::ReportError(
      kStepErrorCode, "MQTT heart beat get error, code: %d, msg : %s", status,
      MqttClient::SendStatusText(static_cast<velkaron_base_station_common::EnumErrCode>(status)));
    return false;
  }
  return true;
}

MqttConnectCheckFinish::MqttConnectCheckFinish(
  BeginHook begin, ContinueHook keep_on, int interval_sec, const std::string & station_id,
  int timeout_sec)
: MqttConnectBase(std::move(begin), std::move(keep_on), interval_sec, timeout_sec)
{
  FillHeader(request_, StationMsgIdCheckStation, station_id);
  request_.set_check_type(velkaron_base_station_mqtt::ENUM_WATER_FINISH);
}

bool MqttConnectCheckFinish::CommunicationOnce(bool last)
{
  if (last) {
    return true;
  }
  if (RefuseBadStationId(request_)) {
    return false;
  }
  const auto & station = request_.req_header().robot_id().uuid();
  const int status = Send(request_, FormatTopic(StationTopicCheckStation, station),
      CheckExchange(station, request_.check_type()));
  if (status == velkaron_base_station_common::ENUM_ERROR_UNKNOW) {
    send_unreachable_ = true;
    task_center::ReportError(
      kStepErrorCode, "MQTT Water get error, code: %d, msg : %s", status,
      MqttClient::SendStatusText(velkaron_base_station_common::ENUM_ERROR_UNKNOW));
    return false;
  }
  return true;
}

MqttConnectMaterial::MqttConnectMaterial(
  BeginHook begin, ContinueHook keep_on, int interval_sec, const std::string & station_id,
  int supply_type, int action, int duration, int timeout_sec)
: MqttConnectBase(std::move(begin), std::move(keep_on), interval_sec, timeout_sec)
{
  FillHeader(request_, StationMsgIdSupplyMaterialRequest, station_id);
  auto * cmd = request_.mutable_cmd();
  cmd->set_action(static_cast<velkaron_base_station_mqtt::EnumActionModel>(action));
  cmd->set_supply_type(static_cast<velkaron_base_station_mqtt::EnumSupplyType>(supply_type));
  cmd->set_duration(duration);
}

bool MqttConnectMaterial::CommunicationOnce(bool last)
{
  if (last) {
    if (!sent_ ||
      request_.cmd().supply_type() == velkaron_base_station_mqtt::ENUM_SUPPLY_HEATING_FAN)
    {
      return true;
    }
    request_.mutable_cmd()->set_action(velkaron_base_station_mqtt::ENUM_ACTION_STOP);
  }
  if (RefuseBadStationId(request_)) {
    return false;
  }
  const auto & station = request_.req_header().robot_id().uuid();
  const int status = Send(request_, FormatTopic(StationTopicSupplyMaterialRequest, station),
      SupplyExchange(station, request_.cmd().supply_type()));
  if (status == velkaron_base_station_common::ENUM_ERROR_UNKNOW) {
    send_unreachable_ = true;
    task_center::ReportError(
      kStepErrorCode, "MQTT Material get error, code: %d, msg : %s", status,
      MqttClient::SendStatusText(velkaron_base_station_common::ENUM_ERROR_UNKNOW));
    return false;
  }
  sent_ = true;
  return true;
}

}  // namespace velkaron_mqtt
