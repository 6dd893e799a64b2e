#include "support/mqtt/scripted_station.h"

#include "mqtt/mqtt_shutdown.h"
#include "support/mqtt/mosquitto_broker.h"

namespace velkaron_test {
namespace {

std::string LastSegment(const std::string& topic) {
  const auto slash = topic.rfind('/');
  return slash == std::string::npos ? topic : topic.substr(slash + 1);
}

// Nobody subscribes it: the broker's acknowledgement is the traffic.
constexpr char kWakeTopic[] = "velkaron_test/wake";
constexpr std::chrono::milliseconds kWakePeriod{5};
// Requests in and replies out at QoS 0: an acknowledgement sent just before the next small
// packet makes TCP hold that packet back until the broker's delayed ACK, some 40 ms each way.
constexpr int kExchangeQos = 0;

bool IsRequest(const std::string& short_name) {
  return short_name == "checkStation" || short_name == "dockState" ||
         short_name == "preWaterRequest" || short_name == "supplyMaterialRequest";
}

}  // namespace

ScriptedStation::ScriptedStation(const MosquittoBroker& broker, std::string station_id)
    : id_(std::move(station_id)) {
  client_ = std::make_unique<mqtt::async_client>(broker.Uri(), "scripted_station_" + id_,
                                                 mqtt::create_options(MQTTVERSION_5));
  client_->set_message_callback([this](mqtt::const_message_ptr m) { OnMessage(std::move(m)); });
  // Ready again only once the subscription of the new connection is confirmed.
  client_->set_connection_lost_handler([this](const std::string&) {
    subscribed_.Update([](int& n) { n = 0; });
  });
  client_->set_connected_handler([this](const std::string&) {
    std::lock_guard<std::mutex> lock(connected_mutex_);
    if (going_) return;  // the station is going: its client may already be gone
    subscribed_.Update([](int& n) { n = 0; });
    SubscribeAll();
  });
  auto options = mqtt::connect_options_builder()
                     .mqtt_version(MQTTVERSION_5)
                     .clean_start(true)
                     .user_name(broker.User())
                     .password(broker.Password())
                     .automatic_reconnect(std::chrono::milliseconds(200), std::chrono::seconds(1))
                     .finalize();
  try {
    client_->connect(options);
  } catch (const mqtt::exception&) {
    // WaitReady reports it.
  }
  waker_ = std::thread([this] { WakeLibrary(); });
}

ScriptedStation::~ScriptedStation() {
  // A connect answered from now on subscribes nothing; one under way ends first.
  {
    std::lock_guard<std::mutex> lock(connected_mutex_);
    going_ = true;
  }
  {
    std::lock_guard<std::mutex> lock(waker_mutex_);
    stopping_ = true;
  }
  waker_stop_.notify_all();
  waker_.join();
  // The library's threads may still use an unconfirmed client and its callbacks into this
  // station: such a client is never freed.
  if (!velkaron_mqtt::ShutDownClient(*client_, std::chrono::seconds(10))) client_.release();
  // Freeing the client fails what is still outstanding, which calls the listener: the client
  // goes while the listener is still here.
  client_.reset();
}

void ScriptedStation::WakeLibrary() {
  std::unique_lock<std::mutex> lock(waker_mutex_);
  while (!waker_stop_.wait_for(lock, kWakePeriod, [this] { return stopping_; })) {
    if (!client_->is_connected()) continue;
    try {
      client_->publish(mqtt::make_message(kWakeTopic, "", 1, false));  // not awaited
    } catch (const mqtt::exception&) {
      // Disconnected meanwhile, or too many in flight: the next period tries again.
    }
  }
}

void ScriptedStation::SubscribeAll() {
  // Runs on the client's callback thread: never wait on a token here.
  try {
    client_->subscribe("clean_robot_station/" + id_ + "/#", kExchangeQos, nullptr, subscribe_listener_);
  } catch (const mqtt::exception&) {
  }
}

bool ScriptedStation::WaitReady(std::chrono::milliseconds timeout) {
  return WaitUntil([this] { return Connected() && subscribed_.Get() > 0; }, timeout);
}

void ScriptedStation::Reply(const std::string& short_name, const std::string& json) {
  ReplyWith(short_name, [json](const std::string&) { return std::optional<std::string>(json); });
}

void ScriptedStation::ReplyWith(const std::string& short_name, Handler handler) {
  std::lock_guard<std::mutex> lock(handlers_mutex_);
  handlers_[short_name] = std::move(handler);
}

void ScriptedStation::Silence(const std::string& short_name) {
  std::lock_guard<std::mutex> lock(handlers_mutex_);
  handlers_.erase(short_name);
}

void ScriptedStation::SilenceAll() {
  std::lock_guard<std::mutex> lock(handlers_mutex_);
  handlers_.clear();
}

void ScriptedStation::PublishReport(const std::string& json) {
  PublishRaw(Topic("stationReport"), json);
}

void ScriptedStation::PublishRaw(const std::string& topic, const std::string& payload) {
  const bool reply = topic.size() > 2 && topic.compare(topic.size() - 2, 2, "Re") == 0;
  if (reply) raw_replies_.Update([](size_t& n) { ++n; });
  try {
    client_->publish(topic, payload, 1, false)->wait_for(std::chrono::seconds(5));
  } catch (const mqtt::exception&) {
    if (reply) raw_replies_.Update([](size_t& n) { --n; });
  }
}

std::vector<StationRequest> ScriptedStation::Requests(const std::string& short_name) const {
  std::vector<StationRequest> out;
  for (auto& r : requests_.Get()) {
    if (r.short_name == short_name) out.push_back(r);
  }
  return out;
}

bool ScriptedStation::WaitForCount(const std::string& short_name, size_t count,
                                   std::chrono::milliseconds timeout) const {
  return requests_.WaitFor(
      [&](const std::vector<StationRequest>& all) {
        size_t n = 0;
        for (const auto& r : all) n += r.short_name == short_name ? 1 : 0;
        return n >= count;
      },
      timeout);
}

void ScriptedStation::OnMessage(mqtt::const_message_ptr message) {
  StationRequest request;
  request.topic = message->get_topic();
  request.short_name = LastSegment(request.topic);
  if (!IsRequest(request.short_name)) return;  // our own replies and reports come back too
  request.payload = message->to_string();
  const auto& props = message->get_properties();
  if (props.contains(mqtt::property::RESPONSE_TOPIC)) {
    request.response_topic = mqtt::get<std::string>(props, mqtt::property::RESPONSE_TOPIC);
  }
  if (props.contains(mqtt::property::CORRELATION_DATA)) {
    request.correlation_data = mqtt::get<std::string>(props, mqtt::property::CORRELATION_DATA);
  }
  // Recorded once answered (or left unanswered): whoever sees the request counted sees its
  // reply counted too.
  Answer(request);
  requests_.Update([&](std::vector<StationRequest>& all) { all.push_back(request); });
  taken_.Update([](size_t& n) { ++n; });
}

void ScriptedStation::Answer(const StationRequest& request) {
  Handler handler;
  {
    std::lock_guard<std::mutex> lock(handlers_mutex_);
    auto it = handlers_.find(request.short_name);
    if (it != handlers_.end()) handler = it->second;
  }
  if (!handler) return;
  auto reply = handler(request.payload);
  if (!reply) return;
  const std::string topic =
      request.response_topic.empty() ? request.topic + "Re" : request.response_topic;
  auto out = mqtt::make_message(topic, *reply, kExchangeQos, false);
  if (!request.correlation_data.empty()) {
    out->set_properties(
        mqtt::properties{{mqtt::property::CORRELATION_DATA, request.correlation_data}});
  }
  try {
    client_->publish(out);  // not awaited: this runs on the client's callback thread
    replies_.Update([](size_t& n) { ++n; });
  } catch (const mqtt::exception&) {
  }
}

}  // namespace velkaron_test
