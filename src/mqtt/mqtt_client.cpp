#include "mqtt/mqtt_client.h"

#include <velkaron_hardware/hardware_information.h>

#include <algorithm>

#include "mqtt/mqtt_shutdown.h"
#include "mqtt/station_json.h"
#include "mqtt/station_topics.h"
#include "task_center/error_report.h"
#include "task_center/param_manager.h"
#include "task_center/task_center_constants.h"
#include "task_center/task_center_holders.h"

namespace
{

constexpr int kMqttErrorCode = 100500020;
constexpr int kJsonErrorCode = 100500109;
constexpr int kQos = 1;
// The same correlation text on every request: replies are told apart by topic.
constexpr char kCorrelationData[] = "1";
constexpr char kWillTopic[] = "my/will/topic";
constexpr char kWillPayload[] = "offline";
// Longest wait for the broker link to close when the client goes.
constexpr std::chrono::seconds kShutdownTimeout{5};

int ExceptionCode(const mqtt::exception & e)
{
  return e.get_reason_code() == 255 ? e.get_return_code() : e.get_reason_code();
}

void ReportSubscribeException(const std::string & topic, const mqtt::exception & e)
{
  task_center::ReportError(
    kMqttErrorCode, "mqtt caught exception while subscribe %s ,exception : %s, error code : %d",
    topic.c_str(), e.what(), ExceptionCode(e));
}

// Whether the broker granted every filter of an answered subscription; reports refusals.
bool Granted(const mqtt::token & acknowledged, const std::string & topic)
{
  if (acknowledged.get_return_code() != MQTTASYNC_SUCCESS) {
    task_center::ReportError(
      kMqttErrorCode, "mqtt subscribe %s refused, reason code : %d", topic.c_str(),
      static_cast<int>(acknowledged.get_reason_code()));
    return false;
  }
  bool granted = true;
  try {
    const auto response = acknowledged.get_subscribe_response();
    for (auto code : response.get_reason_codes()) {
      if (code >= mqtt::ReasonCode::UNSPECIFIED_ERROR) {
        task_center::ReportError(
          kMqttErrorCode, "mqtt subscribe %s refused, reason code : %d", topic.c_str(),
          static_cast<int>(code));
        granted = false;
      }
    }
  } catch (const mqtt::exception & e) {
    ReportSubscribeException(topic, e);
    return false;
  }
  return granted;
}

// The subscription failed without a refusal of the broker (the link went meanwhile).
bool LinkFailure(const mqtt::token & answered)
{
  return answered.get_return_code() != MQTTASYNC_SUCCESS &&
         answered.get_reason_code() < mqtt::ReasonCode::UNSPECIFIED_ERROR;
}

std::string HardwareUuid()
{
  std::string id;
  if (auto * info = VelkaronHardwareInformation_create()) {
    if (const char * uuid = VelkaronHardwareInformation_get_uuid(info)) {
      id = uuid;
    }
    VelkaronHardwareInformation_destroy(info);
  }
  return id;
}

template<class Req>
std::string StationIdOf(const Req & request)
{
  return request.req_header().robot_id().uuid();
}

}  // namespace

MqttClient::MqttClient(
  const std::string & url, const std::string & client_id, MqttClientOptions options)
: options_(std::move(options))
{
  RCLCPP_INFO(task_center::TaskCenterLogger(), "Robot mqtt client id is %s", client_id.c_str());
  mqtt::will_options will(kWillTopic, std::string(kWillPayload), kQos, false);
  connect_options_ = mqtt::connect_options_builder()
    .mqtt_version(MQTTVERSION_5)
    .clean_start(true)
    .automatic_reconnect(options_.min_retry_interval, options_.max_retry_interval)
    .keep_alive_interval(options_.keep_alive)
    .user_name(options_.user_name)
    .password(options_.password)
    .connect_timeout(std::max<std::chrono::milliseconds>(options_.connect_timeout, std::chrono::seconds(1)))
    .will(std::move(will))
    .finalize();
  try {
    client_ = std::make_shared<mqtt::async_client>(
      url, client_id, mqtt::create_options(MQTTVERSION_5), nullptr);
  } catch (const mqtt::exception & e) {
    task_center::ReportError(
      kMqttErrorCode, "mqtt client create failed ,exception : %s, error code : %d", e.what(),
      ExceptionCode(e));
    return;
  }
  callback_ = std::make_shared<mqtt_callback::MqttCallback>([this] {
        ++links_made_;
        ResubscribeAll();
      });
  client_->set_callback(*callback_);
}

MqttClient::~MqttClient()
{
  subscribe_listener_->Detach();
  if (!client_) {
    return;
  }
  // A reconnect completing meanwhile must not subscribe again through this client: the hook is
  // dropped first, after the one under way (if any) has ended.
  callback_->DropConnectedHook();
  if (mqtt_callback::MqttCallback::InsideCallback()) {
    // The last owner let go inside one of the library's callbacks (a receiver holding the last
    // reference): the library goes on using this client on this very thread once the callback
    // returns, so it is never freed; and it holds its lock here, so the stop runs elsewhere.
    callback_->RunStopOffCallbackThread(KeepStoppedForLibrary());
    return;
  }
  if (!velkaron_mqtt::ShutDownClient(*client_, kShutdownTimeout)) {
    KeepStoppedForLibrary();
  }
  // Freeing the client fails what is still outstanding (a request sent just before the link
  // went, when the client is let go in the middle of a reconnect): those failures call the
  // callback and the listeners, so the client goes while they are still here.
  client_.reset();
}

std::function<void()> MqttClient::KeepStoppedForLibrary()
{
  velkaron_mqtt::KeepForLibrary(client_);
  velkaron_mqtt::KeepForLibrary(callback_);
  velkaron_mqtt::KeepForLibrary(subscribe_listener_);
  // A stop that finds the client disconnected ends no automatic reconnect already due or under
  // way: the library may still bring the client back, under the robot's id, beside the client
  // that replaces this one. Such a connection is ended again as soon as it is made, off the
  // library's thread (it calls the hook holding its lock). Both are kept until the process ends.
  // Its receivers hear nothing more, whatever comes before the stop has run.
  callback_->Silence();
  mqtt::async_client * client = client_.get();
  std::function<void()> stop = [client] {velkaron_mqtt::StopClient(*client);};
  mqtt_callback::MqttCallback * callback = callback_.get();
  callback_->SetConnectedHook([callback, stop] {callback->RunStopOffCallbackThread(stop);});
  return stop;
}

MqttClient & MqttClient::GetInstance()
{
  static const std::unique_ptr<MqttClient> instance = [] {
      std::string url = task_center::param_default::MqttServer_Addr_Url;
      if (auto params = task_center::g_param_manager.Get()) {
        url = params->MqttServer_Addr_Url;
      }
      std::string id = HardwareUuid();
      if (id.empty()) {
        // MQTT 5 lets the broker assign an id to a clean-start session.
        task_center::ReportError(
          kMqttErrorCode, "no hardware uuid for the mqtt client id, broker assigns one");
      }
      return std::make_unique<MqttClient>(url, id);
    }();
  return *instance;
}

bool MqttClient::Connect()
{
  if (!client_) {
    task_center::ReportError(kMqttErrorCode, "mqtt client get resource failed");
    return false;
  }
  try {
    mqtt::token_ptr token;
    {
      std::lock_guard<std::mutex> lock(connect_mutex_);
      if (client_->is_connected()) {
        return true;
      }
      if (!connect_token_ || connect_token_->is_complete()) {
        connect_token_ = client_->connect(connect_options_);
      }
      token = connect_token_;
    }
    if (!token->wait_for(options_.connect_timeout)) {
      task_center::ReportError(kMqttErrorCode, "mqtt failed to connect server");
      return false;
    }
    // No consuming queue: every message reaches the receivers through the callback.
    return true;
  } catch (const mqtt::exception & e) {
    task_center::ReportError(
      kMqttErrorCode, "mqtt caught exception while connecting server ,exception : %s, error code : %d",
      e.what(), ExceptionCode(e));
    return false;
  }
}

MqttClient::ConnectState MqttClient::StartConnect()
{
  if (!client_) {
    task_center::ReportError(kMqttErrorCode, "mqtt client get resource failed");
    return ConnectState::FAILED;
  }
  std::lock_guard<std::mutex> lock(connect_mutex_);
  if (client_->is_connected()) {
    connect_token_.reset();
    return ConnectState::CONNECTED;
  }
  if (connect_token_ && !connect_token_->is_complete()) {
    return ConnectState::PENDING;
  }
  if (connect_token_) {
    const int code = connect_token_->get_return_code();
    connect_token_.reset();
    if (code != 0) {
      task_center::ReportError(kMqttErrorCode, "mqtt failed to connect server, error code : %d", code);
      return ConnectState::FAILED;
    }
  }
  try {
    connect_token_ = client_->connect(connect_options_);
  } catch (const mqtt::exception & e) {
    task_center::ReportError(
      kMqttErrorCode, "mqtt caught exception while connecting server ,exception : %s, error code : %d",
      e.what(), ExceptionCode(e));
    return ConnectState::FAILED;
  }
  return ConnectState::PENDING;
}

bool MqttClient::IsConnected() const
{
  return client_ && client_->is_connected();
}

bool MqttClient::IsListed(const std::string & topic) const
{
  std::lock_guard<std::mutex> lock(topics_mutex_);
  return std::find(subscribed_topics_.begin(), subscribed_topics_.end(), topic) !=
         subscribed_topics_.end();
}

void MqttClient::List(const std::string & topic)
{
  std::lock_guard<std::mutex> lock(topics_mutex_);
  if (std::find(subscribed_topics_.begin(), subscribed_topics_.end(), topic) ==
    subscribed_topics_.end())
  {
    subscribed_topics_.push_back(topic);
  }
}

std::vector<std::string> MqttClient::SubscribedTopics() const
{
  std::lock_guard<std::mutex> lock(topics_mutex_);
  return subscribed_topics_;
}

bool MqttClient::SubscribeAndWait(const std::string & topic)
{
  try {
    auto token = client_->subscribe(topic, kQos);
    if (!token->wait_for(options_.subscribe_timeout)) {
      task_center::ReportError(kMqttErrorCode, "mqtt subscribe %s not acknowledged", topic.c_str());
      return false;
    }
    if (!Granted(*token, topic)) {
      return false;
    }
  } catch (const mqtt::exception & e) {
    ReportSubscribeException(topic, e);
    return false;
  }
  List(topic);
  return true;
}

bool MqttClient::StartSubscribe(const std::string & topic, uint64_t cleared)
{
  mqtt::token_ptr token;
  try {
    token = client_->subscribe(topic, kQos, nullptr, *subscribe_listener_);
  } catch (const mqtt::exception & e) {
    ReportSubscribeException(topic, e);
    return false;
  }
  bool taken_back = false;
  {
    std::lock_guard<std::mutex> lock(topics_mutex_);
    taken_back = cleared != clears_;
    if (!taken_back) {
      pending_subscriptions_[topic] = token;
    }
  }
  if (taken_back) {
    // A reconnect restored a topic of a visit that has ended meanwhile.
    try {
      client_->unsubscribe(topic);
    } catch (const mqtt::exception & e) {
      ReportSubscribeException(topic, e);
    }
    return false;
  }
  // An answer that came before the token was kept found nothing to settle: settled here.
  if (token->is_complete()) {
    Answered(*token);
  }
  return true;
}

void MqttClient::Answered(const mqtt::token & token)
{
  std::lock_guard<std::mutex> lock(topics_mutex_);
  const auto found = std::find_if(
    pending_subscriptions_.begin(), pending_subscriptions_.end(),
    [&token](const auto & pending) {return pending.second.get() == &token;});
  // Settled already, asked for again since, or cleared with its visit.
  if (found == pending_subscriptions_.end()) {
    return;
  }
  const std::string topic = found->first;
  pending_subscriptions_.erase(found);
  if (LinkFailure(token)) {
    // A listed topic is restored by the reconnect; another is asked for by the next send.
    task_center::ReportError(
      kMqttErrorCode, "mqtt subscribe %s not answered, error code : %d", topic.c_str(),
      token.get_return_code());
    return;
  }
  const bool granted = Granted(token, topic);
  const auto listed = std::find(subscribed_topics_.begin(), subscribed_topics_.end(), topic);
  if (granted && listed == subscribed_topics_.end()) {
    subscribed_topics_.push_back(topic);
  } else if (!granted && listed != subscribed_topics_.end()) {
    subscribed_topics_.erase(listed);
  }
}

void MqttClient::SubscribeListener::on_success(const mqtt::token & token)
{
  std::lock_guard<std::mutex> lock(mutex_);
  if (client_) {
    client_->Answered(token);
  }
}

void MqttClient::SubscribeListener::on_failure(const mqtt::token & token)
{
  std::lock_guard<std::mutex> lock(mutex_);
  if (client_) {
    client_->Answered(token);
  }
}

void MqttClient::SubscribeListener::Detach()
{
  std::lock_guard<std::mutex> lock(mutex_);
  client_ = nullptr;
}

bool MqttClient::Subscribe(const std::string & topic)
{
  if (!client_) {
    task_center::ReportError(kMqttErrorCode, "mqtt client get resource failed");
    return false;
  }
  if (IsListed(topic)) {
    return true;
  }
  return SubscribeAndWait(topic);
}

MqttClient::SubscribeState MqttClient::StartSubscription(const std::string & topic)
{
  if (!client_) {
    task_center::ReportError(kMqttErrorCode, "mqtt client get resource failed");
    return SubscribeState::REFUSED;
  }
  if (IsListed(topic)) {
    return SubscribeState::ACKNOWLEDGED;
  }
  if (!StartSubscribe(topic, Clears())) {
    return SubscribeState::REFUSED;
  }
  return SubscriptionState(topic);
}

MqttClient::SubscribeState MqttClient::SubscriptionState(const std::string & topic)
{
  std::lock_guard<std::mutex> lock(topics_mutex_);
  if (std::find(subscribed_topics_.begin(), subscribed_topics_.end(), topic) !=
    subscribed_topics_.end())
  {
    return SubscribeState::ACKNOWLEDGED;
  }
  // Refused (reported when the answer came) or cleared with the visit that asked.
  return pending_subscriptions_.count(topic) ? SubscribeState::PENDING : SubscribeState::REFUSED;
}

uint64_t MqttClient::Clears() const
{
  std::lock_guard<std::mutex> lock(topics_mutex_);
  return clears_;
}

bool MqttClient::Holds(const std::string & topic) const
{
  std::lock_guard<std::mutex> lock(topics_mutex_);
  return pending_subscriptions_.count(topic) > 0 ||
         std::find(subscribed_topics_.begin(), subscribed_topics_.end(), topic) !=
         subscribed_topics_.end();
}

void MqttClient::ResubscribeAll()
{
  // Library callback thread: start the subscriptions, never wait for them here. A topic stays
  // listed until the broker refuses it again.
  std::vector<std::string> topics;
  uint64_t cleared = 0;
  {
    std::lock_guard<std::mutex> lock(topics_mutex_);
    cleared = clears_;
    topics = subscribed_topics_;
    for (const auto & pending : pending_subscriptions_) {
      if (std::find(topics.begin(), topics.end(), pending.first) == topics.end()) {
        topics.push_back(pending.first);
      }
    }
  }
  for (const auto & topic : topics) {
    StartSubscribe(topic, cleared);
  }
}

void MqttClient::TellReceiversOfPublish()
{
  if (callback_) {
    callback_->ForEach([](observer::Observer & o) {o.OnPublish();});
  }
}

bool MqttClient::Publish(
  const std::string & req_topic, const std::string & rsp_topic, const std::string & payload,
  const SendWanted & wanted)
{
  TellReceiversOfPublish();
  std::lock_guard<std::mutex> lock(mutex_);
  if (wanted && !wanted()) {
    RCLCPP_INFO(
      task_center::TaskCenterLogger(), "%s not sent, its visit has ended", req_topic.c_str());
    return false;
  }
  return PublishUnlock(req_topic, rsp_topic, payload);
}

bool MqttClient::PublishUnlock(
  const std::string & req_topic, const std::string & rsp_topic, const std::string & payload)
{
  if (!client_) {
    task_center::ReportError(kMqttErrorCode, "mqtt client get resource failed");
    return false;
  }
  if (req_topic.empty() || rsp_topic.empty()) {
    task_center::ReportError(
      kMqttErrorCode, "input parameter unexpect req_topic_name:%s, rsp_topic_name:%s, qos:%d",
      req_topic.c_str(), rsp_topic.c_str(), kQos);
    return false;
  }
  if (!client_->is_connected()) {
    task_center::ReportError(kMqttErrorCode, "mqtt connection loss");
    return false;
  }
  if (!Holds(rsp_topic) && !StartSubscribe(rsp_topic, Clears())) {
    return false;
  }
  try {
    auto message = mqtt::make_message(req_topic, payload, kQos, false);
    message->set_properties(mqtt::properties{
        {mqtt::property::RESPONSE_TOPIC, rsp_topic},
        {mqtt::property::CORRELATION_DATA, std::string(kCorrelationData)}});
    client_->publish(message);
  } catch (const mqtt::exception & e) {
    task_center::ReportError(
      kMqttErrorCode, "mqtt caught exception while publish message ,exception : %s, error code : %d",
      e.what(), ExceptionCode(e));
    return false;
  }
  return true;
}

void MqttClient::FenceSends()
{
  std::lock_guard<std::mutex> lock(mutex_);
}

void MqttClient::Attach(const std::shared_ptr<observer::Observer> & receiver)
{
  if (callback_) {
    callback_->Attach(receiver);
  }
}

std::shared_ptr<velkaron_mqtt::OpenExchanges> MqttClient::StationExchanges(
  const std::string & station_id,
  const std::function<std::shared_ptr<velkaron_mqtt::OpenExchanges>()> & make)
{
  std::lock_guard<std::mutex> lock(exchanges_mutex_);
  auto & book = station_exchanges_[station_id];
  if (!book && make) {
    book = make();
  }
  return book;
}

void MqttClient::ClearStationData()
{
  if (!client_) {
    return;
  }
  // A send under way lists its reply topic before the lists are emptied, never after.
  std::lock_guard<std::mutex> send_lock(mutex_);
  std::vector<std::string> topics;
  {
    std::lock_guard<std::mutex> lock(topics_mutex_);
    ++clears_;
    topics.swap(subscribed_topics_);
    for (const auto & pending : pending_subscriptions_) {
      topics.push_back(pending.first);
    }
    pending_subscriptions_.clear();
  }
  if (!client_->is_connected()) {
    RCLCPP_INFO(
      task_center::TaskCenterLogger(),
      "mqtt client is not connected, no need to clear station data");
    return;
  }
  for (const auto & topic : topics) {
    try {
      client_->unsubscribe(topic);
    } catch (const mqtt::exception & e) {
      task_center::ReportError(
        kMqttErrorCode, "mqtt caught exception while unsubscribe %s ,exception : %s, error code : %d",
        topic.c_str(), e.what(), ExceptionCode(e));
    }
  }
}

const char * MqttClient::SendStatusText(velkaron_base_station_common::EnumErrCode code)
{
  switch (code) {
    case velkaron_base_station_common::ENUM_SUCCESS:
      return "default success";
    case velkaron_base_station_common::ENUM_SERIALIZE_DATA_FAILED:
      return "serialize protobuf to json failed";
    default:
      return "mqtt server response error";
  }
}

velkaron_base_station_common::EnumErrCode MqttClient::StubCore(
  const google::protobuf::Message & request, const std::string & req_topic,
  const std::string & rsp_topic, bool log_json_error, const SendWanted & wanted)
{
  std::string json;
  std::string error;
  if (!velkaron_mqtt::MessageToStationJson(request, &json, &error)) {
    if (log_json_error) {
      task_center::ReportError(kJsonErrorCode, "serialize protobuf to json failed");
    }
    return velkaron_base_station_common::ENUM_SERIALIZE_DATA_FAILED;
  }
  velkaron_mqtt::ConvertJsonKeysToSnakeCase(json);
  RCLCPP_INFO(task_center::TaskCenterLogger(), "message REQ : %s", json.c_str());
  return Publish(req_topic, rsp_topic, json, wanted) ? velkaron_base_station_common::ENUM_SUCCESS :
         velkaron_base_station_common::ENUM_ERROR_UNKNOW;
}

bool MqttClient::Stub(
  const google::protobuf::Message & request, const std::string & req_topic,
  const std::string & rsp_topic)
{
  return StubCore(request, req_topic, rsp_topic, true, {}) ==
         velkaron_base_station_common::ENUM_SUCCESS;
}

velkaron_base_station_mqtt::StationCheckRsp MqttClient::StationCheck(
  const velkaron_base_station_mqtt::StationCheckReq & request, int /*timeout_sec*/,
  const SendWanted & wanted)
{
  // Replies are not awaited here: they reach the receivers.
  velkaron_base_station_mqtt::StationCheckRsp response;
  const auto id = StationIdOf(request);
  Stub(
    request, response, velkaron_mqtt::FormatTopic(StationTopicCheckStation, id),
    velkaron_mqtt::FormatTopic(StationTopicCheckStationRe, id), wanted);
  return response;
}

velkaron_base_station_common::EnumErrCode MqttClient::PrepareDisinfectant(
  const velkaron_base_station_mqtt::PrepareDisinfectantReq & request, const SendWanted & wanted)
{
  const auto id = StationIdOf(request);
  return StubCore(
    request, velkaron_mqtt::FormatTopic(StationTopicPreWaterRequest, id),
    velkaron_mqtt::FormatTopic(StationTopicPreWaterRequestRe, id), true, wanted);
}
