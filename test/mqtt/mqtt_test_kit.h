// Broker, scripted station and a client under test, shared by the MQTT suites.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "mqtt/mqtt_client.h"
#include "support/mqtt/mosquitto_broker.h"
#include "support/mqtt/scripted_station.h"
#include "support/ros/wait.h"

namespace velkaron_test {

// A receiver that records what reaches it.
class RecordingObserver : public observer::Observer {
 public:
  void MessageArrived(mqtt::const_message_ptr message) override {
    messages.Update([&](std::vector<std::pair<std::string, std::string>>& all) {
      all.emplace_back(message->get_topic(), message->to_string());
    });
  }
  void OnPublish() override { ++publishes; }
  void ConnectionLost(const std::string&) override { ++losses; }
  void DeliveryComplete(mqtt::delivery_token_ptr) override { ++deliveries; }

  Watched<std::vector<std::pair<std::string, std::string>>> messages;
  std::atomic<int> publishes{0};
  std::atomic<int> losses{0};
  std::atomic<int> deliveries{0};
};

inline MqttClientOptions FastOptions(const MosquittoBroker& broker) {
  MqttClientOptions options;
  options.user_name = broker.User();
  options.password = broker.Password();
  options.min_retry_interval = std::chrono::seconds(1);
  options.max_retry_interval = std::chrono::seconds(2);
  options.connect_timeout = std::chrono::milliseconds(10000);
  return options;
}

class MqttFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(broker_.Running());
    station_ = std::make_unique<ScriptedStation>(broker_, "S1");
    ASSERT_TRUE(station_->WaitReady());
    client_ = std::make_shared<MqttClient>(broker_.Address(), "robot-under-test",
                                           FastOptions(broker_));
  }

  // A robot client of its own, connected; null when it could not connect.
  std::shared_ptr<MqttClient> ConnectedClient(const std::string& id) {
    auto client = std::make_shared<MqttClient>(broker_.Address(), id, FastOptions(broker_));
    return client->Connect() ? client : nullptr;
  }

  // Publishes station reports until `receiver` has had `count` messages; false after 15 s.
  bool ReportsReach(RecordingObserver& receiver, size_t count) {
    return WaitUntil(
        [&] {
          station_->PublishReport("{}");
          return receiver.messages.WaitFor(
              [count](const auto& all) { return all.size() >= count; },
              std::chrono::milliseconds(200));
        },
        std::chrono::seconds(15));
  }

  // Reports keep reaching `receiver` over six rounds of a second each, more than two of the
  // library's longest retry intervals: a client still reconnecting under its id would have come
  // back meanwhile. False at the first round they stop.
  bool ReportsKeepReaching(RecordingObserver& receiver, int rounds = 6) {
    for (int round = 0; round < rounds; ++round) {
      const size_t seen = receiver.messages.Get().size();
      if (!ReportsReach(receiver, seen + 1)) {
        ADD_FAILURE() << "reports stopped in round " << round;
        return false;
      }
      std::this_thread::sleep_for(std::chrono::seconds(1));
    }
    return true;
  }

  // A client under `id` that replaces one let go, with `receiver` attached and subscribed to the
  // station's reports (asked again while a let-go client's reconnect takes it over); null when it
  // could not connect or subscribe within 20 s.
  std::shared_ptr<MqttClient> Replacement(const std::string& id,
                                          const std::shared_ptr<RecordingObserver>& receiver,
                                          ScriptedStation* station = nullptr) {
    ScriptedStation& of = station ? *station : *station_;
    auto replacement = ConnectedClient(id);
    if (!replacement) return nullptr;
    replacement->Attach(receiver);
    const bool subscribed =
        WaitUntil([&] { return replacement->Subscribe(of.Topic("stationReport")); },
                  std::chrono::seconds(20));
    return subscribed ? replacement : nullptr;
  }

  // The replacement under `id` keeps the id: once a report reaches its receiver, reports keep
  // reaching it across the library's retry intervals, with no new connection under the id and no
  // loss of its link.
  void ReplacementKeepsTheId(const std::string& id, MqttClient& replacement,
                             RecordingObserver& receiver) {
    const std::string accepted = " as " + id + " ";
    ASSERT_TRUE(ReportsReach(receiver, 1));
    const size_t connections = broker_.LogCount(accepted);
    ASSERT_TRUE(ReportsKeepReaching(receiver));
    EXPECT_EQ(broker_.LogCount(accepted), connections);
    EXPECT_EQ(receiver.losses.load(), 0);
    EXPECT_TRUE(replacement.IsConnected());
  }

  MosquittoBroker broker_;
  std::unique_ptr<ScriptedStation> station_;
  std::shared_ptr<MqttClient> client_;
};

}  // namespace velkaron_test
