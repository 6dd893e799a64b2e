// A base station that a test scripts, on the test's broker: it subscribes one station's topics,
// records every request the robot publishes (topic, JSON text, reply topic, correlation data)
// and answers each request kind as scripted, on the request's reply topic. It can also publish
// station reports, or stay silent.
#pragma once

#include <mqtt/async_client.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/ros/wait.h"

namespace velkaron_test {

class MosquittoBroker;

struct StationRequest {
  std::string topic;
  std::string short_name;  // last topic segment: checkStation, dockState, ...
  std::string payload;
  std::string response_topic;
  std::string correlation_data;
};

class ScriptedStation {
 public:
  // Reply text for a request's payload; nullopt sends nothing.
  using Handler = std::function<std::optional<std::string>(const std::string& payload)>;

  // Connects (MQTT 5, the broker's credentials) and subscribes "clean_robot_station/<id>/#".
  // Reconnects by itself after a broker restart and subscribes again.
  ScriptedStation(const MosquittoBroker& broker, std::string station_id);
  ~ScriptedStation();

  bool Connected() const { return client_->is_connected(); }
  // Waits until connected and subscribed.
  bool WaitReady(std::chrono::milliseconds timeout = std::chrono::milliseconds(10000));

  // Answers every request of `short_name` ("dockState", ...) with `json`.
  void Reply(const std::string& short_name, const std::string& json);
  void ReplyWith(const std::string& short_name, Handler handler);
  // Requests of that kind are recorded but not answered.
  void Silence(const std::string& short_name);
  void SilenceAll();

  // Publishes a station report (or any text) on clean_robot_station/<id>/stationReport.
  void PublishReport(const std::string& json);
  // Publishes `payload` on an arbitrary topic.
  void PublishRaw(const std::string& topic, const std::string& payload);

  std::vector<StationRequest> Requests() const { return requests_.Get(); }
  std::vector<StationRequest> Requests(const std::string& short_name) const;
  size_t Count(const std::string& short_name) const { return Requests(short_name).size(); }
  bool WaitForCount(const std::string& short_name, size_t count,
                    std::chrono::milliseconds timeout = std::chrono::milliseconds(10000)) const;
  void ClearRequests() {
    requests_.Update([](std::vector<StationRequest>& all) { all.clear(); });
  }

  // Replies this station has published so far.
  size_t RepliesSent() const { return replies_.Get(); }
  // Replies (payloads on a topic ending in "Re") the test has published through PublishRaw so
  // far; counted before they leave, so a receiver never holds one this count lacks.
  size_t RawRepliesSent() const { return raw_replies_.Get(); }
  // Requests this station has taken so far (ClearRequests does not reset it).
  size_t RequestsTaken() const { return taken_.Get(); }

  const std::string& Id() const { return id_; }
  std::string Topic(const std::string& short_name) const {
    return "clean_robot_station/" + id_ + "/" + short_name;
  }

 private:
  void OnMessage(mqtt::const_message_ptr message);
  // Publishes the reply the request's handler gives, if any.
  void Answer(const StationRequest& request);
  void SubscribeAll();
  void WakeLibrary();

  std::string id_;
  std::unique_ptr<mqtt::async_client> client_;
  // Held while the connected handler runs; set once the station is going.
  std::mutex connected_mutex_;
  bool going_ = false;
  mutable std::mutex handlers_mutex_;
  std::map<std::string, Handler> handlers_;
  Watched<std::vector<StationRequest>> requests_;
  Watched<int> subscribed_;  // subscriptions confirmed
  Watched<size_t> replies_;
  Watched<size_t> raw_replies_;
  Watched<size_t> taken_;
  // Counts confirmed subscriptions; the subscribe runs on the callback thread, unawaited.
  class SubscribeListener : public mqtt::iaction_listener {
   public:
    explicit SubscribeListener(Watched<int>& count) : count_(count) {}
    void on_success(const mqtt::token&) override { count_.Update([](int& n) { ++n; }); }
    void on_failure(const mqtt::token&) override {}

   private:
    Watched<int>& count_;
  };
  SubscribeListener subscribe_listener_{subscribed_};
  // Paho's receive thread takes up a new connection of this process (a client connecting or
  // reconnecting) only when one of its sockets has traffic or its 1 s poll runs out: while
  // connected, the station keeps a little traffic going so that other clients connect at once.
  std::mutex waker_mutex_;
  std::condition_variable waker_stop_;
  bool stopping_ = false;
  std::thread waker_;
};

}  // namespace velkaron_test
