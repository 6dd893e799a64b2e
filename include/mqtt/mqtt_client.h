#ifndef MQTT_MQTT_CLIENT_H
#define MQTT_MQTT_CLIENT_H

#include <google/protobuf/message.h>
#include <mqtt/async_client.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "mqtt/mqtt_callback.h"
#include "mqtt/mqtt_constants.h"
#include "mqtt/observer.h"
#include "robot/base_station_common.pb.h"
#include "robot/base_station_mqtt.pb.h"

namespace velkaron_mqtt
{
class OpenExchanges;
}  // namespace velkaron_mqtt

// Connection settings of the base-station link; the defaults are the robot's.
struct MqttClientOptions
{
  std::string user_name = MqttUserName;
  std::string password = MqttPassword();
  std::chrono::seconds keep_alive{20};
  std::chrono::seconds min_retry_interval{10};
  std::chrono::seconds max_retry_interval{30};
  std::chrono::milliseconds connect_timeout{30000};
  // Longest wait for a broker's subscribe acknowledgement.
  std::chrono::milliseconds subscribe_timeout{10000};
};

// The MQTT 5 client of the base-station link. Sends never wait for the station: replies reach
// the attached receivers on the library's callback thread.
class MqttClient
{
public:
  // `url` is host:port (or a Paho URI); `client_id` identifies the robot to the broker.
  MqttClient(const std::string & url, const std::string & client_id, MqttClientOptions options = {});
  ~MqttClient();

  MqttClient(const MqttClient &) = delete;
  MqttClient & operator=(const MqttClient &) = delete;

  // The process's client: broker from MqttServer.Addr.Url, id the hardware UUID.
  static MqttClient & GetInstance();

  // Where a connection started without waiting stands.
  enum class ConnectState {CONNECTED, PENDING, FAILED};

  // Connects and waits up to the connect time-out; later losses are healed by the library.
  bool Connect();
  // Starts connecting unless connected or already connecting, and never waits: the library
  // ends a pending attempt after the connect time-out. FAILED is told once per failed attempt.
  ConnectState StartConnect();
  bool IsConnected() const;
  // How many times the link to the broker has been made so far: a send that fails after the
  // count moved meets a new outage, not the one before.
  uint64_t LinksMade() const {return links_made_.load();}
  // Subscribes `topic` unless already subscribed; false when the broker refused or did not
  // acknowledge in time (the topic is then not listed).
  bool Subscribe(const std::string & topic);
  // Where a subscription started without waiting stands.
  enum class SubscribeState {ACKNOWLEDGED, PENDING, REFUSED};
  // Starts subscribing `topic` and never waits: ACKNOWLEDGED when it is already listed, REFUSED
  // when the request could not be sent, PENDING otherwise.
  SubscribeState StartSubscription(const std::string & topic);
  // Where the subscription StartSubscription started stands, without waiting. The topic is listed
  // once the broker acknowledged it; a refusal is reported once and REFUSED from then on.
  SubscribeState SubscriptionState(const std::string & topic);
  // Whether a send asked for now is still wanted: checked under the send mutex, so a send that
  // passed it is over once FenceSends returns.
  using SendWanted = std::function<bool()>;
  // Tells the receivers, subscribes the reply topic unless it is listed or asked for, and
  // publishes the payload with the reply topic and correlation data "1". Never waits for the
  // broker: the subscription goes out before the request, so the broker has it before any reply;
  // the topic is listed once the broker granted it, and asked for again by a later send after a
  // refusal. False when nothing left the robot (no client, empty topic, disconnected, not
  // wanted any more, library error).
  bool Publish(
    const std::string & req_topic, const std::string & rsp_topic,
    const std::string & payload, const SendWanted & wanted = {});
  // Returns once no send that passed its SendWanted check is still under way.
  void FenceSends();
  void Attach(const std::shared_ptr<observer::Observer> & receiver);
  // Unsubscribes every listed or pending topic (when connected) and empties the lists; a send
  // under way ends first.
  void ClearStationData();
  // The book of the answers owed on station `station_id`'s exchanges: one per station for as long
  // as the client lives, across visits and ClearStationData. `make` makes it on first use.
  std::shared_ptr<velkaron_mqtt::OpenExchanges> StationExchanges(
    const std::string & station_id,
    const std::function<std::shared_ptr<velkaron_mqtt::OpenExchanges>()> & make);
  // The topics the broker granted.
  std::vector<std::string> SubscribedTopics() const;
  // Whether `topic` is granted or asked for.
  bool Holds(const std::string & topic) const;

  // Sends `request` as station JSON under the client mutex; the send status lands in
  // response.rsp_header (0 sent, 1 not sent, 2 no JSON form).
  template<class Rsp>
  void Stub(
    const google::protobuf::Message & request, Rsp & response, const std::string & req_topic,
    const std::string & rsp_topic, const SendWanted & wanted = {})
  {
    const auto code = StubCore(request, req_topic, rsp_topic, false, wanted);
    auto * header = response.mutable_rsp_header();
    header->set_err_code(code);
    header->set_err_msg(SendStatusText(code));
  }
  // The send status alone (0 sent, 1 not sent, 2 no JSON form); a request without a JSON form is
  // reported when `log_json_error`.
  velkaron_base_station_common::EnumErrCode Send(
    const google::protobuf::Message & request, const std::string & req_topic,
    const std::string & rsp_topic, bool log_json_error, const SendWanted & wanted = {})
  {
    return StubCore(request, req_topic, rsp_topic, log_json_error, wanted);
  }
  // The same without response: true when published.
  bool Stub(
    const google::protobuf::Message & request, const std::string & req_topic,
    const std::string & rsp_topic);

  velkaron_base_station_mqtt::StationCheckRsp StationCheck(
    const velkaron_base_station_mqtt::StationCheckReq & request, int timeout_sec,
    const SendWanted & wanted = {});
  velkaron_base_station_common::EnumErrCode PrepareDisinfectant(
    const velkaron_base_station_mqtt::PrepareDisinfectantReq & request,
    const SendWanted & wanted = {});

  static const char * SendStatusText(velkaron_base_station_common::EnumErrCode code);

private:
  // Learns the broker's answers to the subscriptions started without waiting.
  // Outlives the client when the library may still call it; the client detaches it first.
  class SubscribeListener : public mqtt::iaction_listener
  {
  public:
    explicit SubscribeListener(MqttClient * client) : client_(client) {}
    void on_success(const mqtt::token & token) override;
    void on_failure(const mqtt::token & token) override;
    void Detach();

  private:
    std::mutex mutex_;
    MqttClient * client_;
  };

  // Leaves the client and what its callbacks reach to the library for good, and keeps the client
  // stopped: a connection the library completes later is ended again at once. Returns that stop,
  // for a caller that must also run it now (off the library's thread).
  std::function<void()> KeepStoppedForLibrary();
  velkaron_base_station_common::EnumErrCode StubCore(
    const google::protobuf::Message & request, const std::string & req_topic,
    const std::string & rsp_topic, bool log_json_error, const SendWanted & wanted);
  bool PublishUnlock(
    const std::string & req_topic, const std::string & rsp_topic, const std::string & payload);
  void TellReceiversOfPublish();
  bool SubscribeAndWait(const std::string & topic);
  // Asks for the subscription without waiting; the broker's answer lists or drops the topic.
  // `cleared`, the number of ClearStationData calls the caller saw: a subscription the lists
  // were cleared of meanwhile is taken back.
  bool StartSubscribe(const std::string & topic, uint64_t cleared);
  // The broker answered the subscription `token` asked for: listed when granted, dropped (and
  // reported) when refused.
  void Answered(const mqtt::token & token);
  void ResubscribeAll();
  uint64_t Clears() const;
  bool IsListed(const std::string & topic) const;
  void List(const std::string & topic);

  // Serializes whole sends.
  std::mutex mutex_;
  // Guards the pending connect attempt.
  std::mutex connect_mutex_;
  mqtt::token_ptr connect_token_;
  std::shared_ptr<mqtt::async_client> client_;
  mqtt::connect_options connect_options_;
  std::shared_ptr<mqtt_callback::MqttCallback> callback_;
  MqttClientOptions options_;
  // Guards the subscribed-topic list only; never held while waiting on the broker.
  mutable std::mutex topics_mutex_;
  std::vector<std::string> subscribed_topics_;
  // Subscriptions asked for whose answer has not been taken yet.
  std::map<std::string, mqtt::token_ptr> pending_subscriptions_;
  // ClearStationData calls so far.
  uint64_t clears_ = 0;
  std::atomic<uint64_t> links_made_{0};
  std::mutex exchanges_mutex_;
  std::map<std::string, std::shared_ptr<velkaron_mqtt::OpenExchanges>> station_exchanges_;
  std::shared_ptr<SubscribeListener> subscribe_listener_ =
    std::make_shared<SubscribeListener>(this);
};

#endif  // MQTT_MQTT_CLIENT_H
