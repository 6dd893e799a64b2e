#include "mqtt_test_kit.h"

#include <future>
#include <thread>

#include "support/mqtt/mute_broker.h"
#include "support/ros/log_capture.h"

#include "mqtt/station_topics.h"
#include "robot/base_station_mqtt.pb.h"

namespace velkaron_test {
namespace {

const std::string kCheck = "clean_robot_station/S1/checkStation";
const std::string kCheckRe = "clean_robot_station/S1/checkStationRe";

TEST_F(MqttFixture, ConnectsWithCredentialsAndRefusesWrongPassword) {
  EXPECT_TRUE(client_->Connect());
  EXPECT_TRUE(client_->IsConnected());

  auto options = FastOptions(broker_);
  options.password = "wrong";
  options.connect_timeout = std::chrono::milliseconds(5000);
  MqttClient intruder(broker_.Address(), "intruder", options);
  EXPECT_FALSE(intruder.Connect());
}

TEST_F(MqttFixture, PublishCarriesReplyTopicAndCorrelationDataAndGetsTheReply) {
  ASSERT_TRUE(client_->Connect());
  auto receiver = std::make_shared<RecordingObserver>();
  client_->Attach(receiver);
  station_->Reply("checkStation", R"({"rsp_header":{"err_code":0}})");

  ASSERT_TRUE(client_->Publish(kCheck, kCheckRe, "{\"a\":1}"));
  ASSERT_TRUE(station_->WaitForCount("checkStation", 1));
  const auto request = station_->Requests("checkStation")[0];
  EXPECT_EQ(request.payload, "{\"a\":1}");
  EXPECT_EQ(request.response_topic, kCheckRe);
  EXPECT_EQ(request.correlation_data, "1");
  EXPECT_TRUE(receiver->messages.WaitFor([](const auto& all) {
    return !all.empty() && all.back().first == kCheckRe;
  }));
  EXPECT_EQ(client_->SubscribedTopics(), std::vector<std::string>{kCheckRe});
  // The reply topic is subscribed once.
  ASSERT_TRUE(client_->Publish(kCheck, kCheckRe, "{}"));
  EXPECT_EQ(client_->SubscribedTopics().size(), 1u);
}

TEST_F(MqttFixture, StationJsonOnTheWireAsAnOutsideSubscriberSeesIt) {
  ASSERT_TRUE(client_->Connect());
  velkaron_base_station_mqtt::StationCheckReq request;
  request.mutable_req_header()->mutable_msg_id()->set_uuid("3");
  request.mutable_req_header()->mutable_robot_id()->set_uuid("S1");
  request.set_check_type(velkaron_base_station_mqtt::ENUM_IN_POSE);
  const auto response = client_->StationCheck(request, 5);
  EXPECT_EQ(response.rsp_header().err_code(), 0);
  EXPECT_EQ(response.rsp_header().err_msg(), "default success");
  ASSERT_TRUE(station_->WaitForCount("checkStation", 1));
  EXPECT_EQ(station_->Requests("checkStation")[0].payload,
            R"({"req_header":{"msg_id":{"uuid":"3"},"robot_id":{"uuid":"S1"}},"check_type":0})");
}

TEST_F(MqttFixture, PublishWhileDisconnectedIsNotReportedSentButStillTellsReceivers) {
  auto receiver = std::make_shared<RecordingObserver>();
  client_->Attach(receiver);
  EXPECT_FALSE(client_->Publish(kCheck, kCheckRe, "{}"));  // never connected
  EXPECT_EQ(receiver->publishes.load(), 1);
  velkaron_base_station_mqtt::StationCheckReq request;
  request.mutable_req_header()->mutable_robot_id()->set_uuid("S1");
  EXPECT_EQ(client_->StationCheck(request, 5).rsp_header().err_code(), 1);
  // Empty topics are refused after the receivers were told.
  EXPECT_FALSE(client_->Publish("", kCheckRe, "{}"));
  EXPECT_EQ(receiver->publishes.load(), 3);
  EXPECT_EQ(station_->Count("checkStation"), 0u);
}

TEST_F(MqttFixture, UnsafeStationIdsMakeNoTopic) {
  ASSERT_TRUE(client_->Connect());
  for (const std::string& id :
       std::vector<std::string>{"", "+", "#", "S1/x", "a+b", std::string("S\0", 2)}) {
    SCOPED_TRACE(id);
    velkaron_base_station_mqtt::StationCheckReq request;
    request.mutable_req_header()->mutable_robot_id()->set_uuid(id);
    EXPECT_EQ(client_->StationCheck(request, 5).rsp_header().err_code(), 1);
  }
  EXPECT_TRUE(client_->SubscribedTopics().empty());
  EXPECT_EQ(velkaron_mqtt::FormatTopic(StationTopicCheckStation, "S1"), kCheck);
}

TEST_F(MqttFixture, MessagesFlowAgainAfterABrokerRestartWithoutANewSubscribe) {
  ASSERT_TRUE(client_->Connect());
  auto receiver = std::make_shared<RecordingObserver>();
  client_->Attach(receiver);
  ASSERT_TRUE(client_->Subscribe(station_->Topic("stationReport")));
  station_->PublishReport("{\"n\":1}");
  ASSERT_TRUE(receiver->messages.WaitFor([](const auto& all) { return all.size() == 1; }));

  ASSERT_TRUE(broker_.Restart());
  EXPECT_TRUE(WaitUntil([&] { return receiver->losses.load() >= 1; }, std::chrono::seconds(10)));
  ASSERT_TRUE(WaitUntil([&] { return client_->IsConnected() && station_->Connected(); },
                        std::chrono::seconds(20)));
  ASSERT_TRUE(station_->WaitReady());
  // The resubscription is asynchronous: keep reporting until one gets through.
  EXPECT_TRUE(WaitUntil(
      [&] {
        station_->PublishReport("{\"n\":2}");
        return receiver->messages.WaitFor([](const auto& all) { return all.size() >= 2; },
                                          std::chrono::milliseconds(200));
      },
      std::chrono::seconds(10)));
}

TEST_F(MqttFixture, DestroyedReceiversAreForgottenAndDuplicatesGetTwoCopies) {
  ASSERT_TRUE(client_->Connect());
  auto twice = std::make_shared<RecordingObserver>();
  auto gone = std::make_shared<RecordingObserver>();
  client_->Attach(twice);
  client_->Attach(twice);
  client_->Attach(gone);
  std::weak_ptr<RecordingObserver> weak_gone = gone;
  gone.reset();
  ASSERT_TRUE(client_->Subscribe(station_->Topic("stationReport")));
  station_->PublishReport("{}");
  EXPECT_TRUE(twice->messages.WaitFor([](const auto& all) { return all.size() == 2; }));
  EXPECT_TRUE(weak_gone.expired());
}

TEST_F(MqttFixture, ClearStationDataEmptiesTheListAndTheNextPublishSubscribesAgain) {
  ASSERT_TRUE(client_->Connect());
  ASSERT_TRUE(client_->Publish(kCheck, kCheckRe, "{}"));
  client_->ClearStationData();
  EXPECT_TRUE(client_->SubscribedTopics().empty());
  EXPECT_FALSE(client_->Holds(kCheckRe));
  ASSERT_TRUE(client_->Publish(kCheck, kCheckRe, "{}"));
  EXPECT_TRUE(client_->Holds(kCheckRe));
  // Listed once the broker has granted it.
  EXPECT_TRUE(WaitUntil([&] {
    return client_->SubscribedTopics() == std::vector<std::string>{kCheckRe};
  }));
}

// A reply topic the broker refused (0x87) is not taken as subscribed: it stays unlisted and the
// next send asks for it again.
TEST(MqttRefusalTest, ARefusedReplyTopicIsNotListedAndIsAskedForAgain) {
  MuteBroker broker(MuteBroker::Mode::kRefuseSubscriptions);
  MqttClientOptions options;
  options.connect_timeout = std::chrono::milliseconds(5000);
  MqttClient client(broker.Address(), "robot-under-test", options);
  ASSERT_TRUE(client.Connect());
  constexpr int kSubscribe = 8;
  EXPECT_TRUE(WaitUntil([&] {
    client.Publish(kCheck, kCheckRe, "{}");
    return broker.Received(kSubscribe) >= 2;
  }));
  EXPECT_TRUE(client.SubscribedTopics().empty());
}

TEST_F(MqttFixture, ASubscribeThatCannotBeMadeFailsAtOnceAndIsNotListed) {
  // Never connected: the library refuses, the call returns instead of waiting forever.
  EXPECT_FALSE(client_->Subscribe(station_->Topic("stationReport")));
  EXPECT_TRUE(client_->SubscribedTopics().empty());
  ASSERT_TRUE(client_->Connect());
  EXPECT_TRUE(client_->Subscribe(station_->Topic("stationReport")));
}

TEST_F(MqttFixture, CredentialsAreNeverLogged) {
  task_center_test::LogCapture log;
  auto options = FastOptions(broker_);
  options.password = "wrong-secret-1234";
  options.connect_timeout = std::chrono::milliseconds(5000);
  {
    MqttClient refused(broker_.Address(), "refused", options);
    EXPECT_FALSE(refused.Connect());
  }
  ASSERT_TRUE(client_->Connect());
  for (const auto& line : log.All()) {
    EXPECT_EQ(line.find("wrong-secret-1234"), std::string::npos) << line;
    EXPECT_EQ(line.find(broker_.Password()), std::string::npos) << line;
  }
}

// Publishes from inside a delivery, as a line's destructor does when its last owner was the
// delivery itself.
class EchoObserver : public observer::Observer {
 public:
  explicit EchoObserver(MqttClient& client) : client_(client) {}
  void MessageArrived(mqtt::const_message_ptr message) override {
    if (message->get_topic().find("stationReport") == std::string::npos) return;
    client_.Publish("clean_robot_station/S1/checkStation", "clean_robot_station/S1/checkStationRe",
                    "{}");
    ++echoes;
  }
  MqttClient& client_;
  std::atomic<int> echoes{0};
};

TEST_F(MqttFixture, AReceiverMayPublishFromInsideADelivery) {
  ASSERT_TRUE(client_->Connect());
  ASSERT_TRUE(client_->Subscribe(station_->Topic("stationReport")));
  ASSERT_TRUE(client_->Subscribe(station_->Topic("checkStationRe")));
  auto echo = std::make_shared<EchoObserver>(*client_);
  client_->Attach(echo);
  station_->PublishReport("{}");
  EXPECT_TRUE(station_->WaitForCount("checkStation", 1));
  EXPECT_EQ(echo->echoes.load(), 1);
}

// Publishes from inside a delivery on a reply topic nobody has subscribed yet, and keeps what
// the publish said.
class FirstRequestObserver : public observer::Observer {
 public:
  explicit FirstRequestObserver(MqttClient& client) : client_(client) {}
  void MessageArrived(mqtt::const_message_ptr message) override {
    const auto& topic = message->get_topic();
    if (topic.find("stationReport") != std::string::npos) {
      sent = client_.Publish("clean_robot_station/S1/checkStation",
                             "clean_robot_station/S1/checkStationRe", "{}")
                 ? 1
                 : 0;
    } else if (topic == "clean_robot_station/S1/checkStationRe") {
      ++replies;
    }
  }
  MqttClient& client_;
  std::atomic<int> sent{-1};
  std::atomic<int> replies{0};
};

TEST_F(MqttFixture, ASendFromInsideADeliveryOnANewReplyTopicGoesOutAndGetsItsReply) {
  ASSERT_TRUE(client_->Connect());
  ASSERT_TRUE(client_->Subscribe(station_->Topic("stationReport")));
  station_->Reply("checkStation", R"({"rsp_header":{"err_code":0}})");
  auto first = std::make_shared<FirstRequestObserver>(*client_);
  client_->Attach(first);
  station_->PublishReport("{}");
  ASSERT_TRUE(station_->WaitForCount("checkStation", 1));
  EXPECT_TRUE(WaitUntil([&] { return first->replies.load() == 1; }));
  EXPECT_EQ(first->sent.load(), 1);
  EXPECT_EQ(client_->SubscribedTopics().size(), 2u);
}

// A receiver whose owner lets go while its delivery runs; it notes where it is destroyed.
struct DroppedDuringDelivery : observer::Observer {
  ~DroppedDuringDelivery() {
    destroyed_inside_delivery->store(mqtt_callback::MqttCallback::InsideCallback());
    destroyed->store(true);
  }
  void MessageArrived(mqtt::const_message_ptr) override {
    in_delivery = true;
    WaitUntil([&] { return owner_gone.load(); }, std::chrono::seconds(10));
  }
  std::atomic<bool> in_delivery{false};
  std::atomic<bool> owner_gone{false};
  std::shared_ptr<std::atomic<bool>> destroyed = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<std::atomic<bool>> destroyed_inside_delivery =
      std::make_shared<std::atomic<bool>>(false);
};

TEST_F(MqttFixture, AReceiverDroppedDuringItsDeliveryIsNotDestroyedOnTheDeliveryThread) {
  ASSERT_TRUE(client_->Connect());
  ASSERT_TRUE(client_->Subscribe(station_->Topic("stationReport")));
  auto receiver = std::make_shared<DroppedDuringDelivery>();
  const auto destroyed = receiver->destroyed;
  const auto inside = receiver->destroyed_inside_delivery;
  client_->Attach(receiver);
  // The delivery holds the library's thread, which the report's acknowledgement also needs.
  auto report = std::async(std::launch::async, [this] { station_->PublishReport("{}"); });
  ASSERT_TRUE(WaitUntil([&] { return receiver->in_delivery.load(); }));
  auto* raw = receiver.get();
  receiver.reset();
  raw->owner_gone = true;
  ASSERT_TRUE(WaitUntil([&] { return destroyed->load(); }));
  EXPECT_FALSE(inside->load());
  report.get();
}

// Clients that go while the station's QoS 1 messages stream in, with the station disconnected
// last, as the suites' fixtures end: the library must never be left with a freed client.
TEST_F(MqttFixture, ClientsGoingAwayWhileMessagesStreamInLeaveTheLibraryIntact) {
  std::atomic<bool> streaming{true};
  std::thread publisher([&] {
    while (streaming) station_->PublishReport("{}");
  });
  struct StopStreaming {
    ~StopStreaming() {
      streaming = false;
      publisher.join();
    }
    std::atomic<bool>& streaming;
    std::thread& publisher;
  } stop{streaming, publisher};
  for (int round = 0; round < 10; ++round) {
    auto client = ConnectedClient("robot-churn-" + std::to_string(round));
    ASSERT_TRUE(client);
    auto receiver = std::make_shared<RecordingObserver>();
    client->Attach(receiver);
    ASSERT_TRUE(client->Subscribe(station_->Topic("stationReport")));
    EXPECT_TRUE(receiver->messages.WaitFor([](const auto& all) { return all.size() >= 3; }));
    client.reset();
  }
}

// A receiver holding the client's last reference lets go inside a delivery: the client goes
// on the library's own thread, which must still find it intact, as must the station after it.
struct LastOwner : observer::Observer {
  void MessageArrived(mqtt::const_message_ptr) override {
    client.reset();
    released = true;
  }
  std::shared_ptr<MqttClient> client;
  std::atomic<bool> released{false};
};

TEST_F(MqttFixture, AClientReleasedInsideItsOwnDeliveryLeavesTheLibraryIntact) {
  ASSERT_TRUE(client_->Connect());
  ASSERT_TRUE(client_->Subscribe(station_->Topic("stationReport")));
  auto owner = std::make_shared<LastOwner>();
  owner->client = std::move(client_);
  owner->client->Attach(owner);
  station_->PublishReport("{}");
  ASSERT_TRUE(WaitUntil([&] { return owner->released.load(); }, std::chrono::seconds(10)));
  // The station keeps talking and goes last, as the suites' fixtures end.
  for (int i = 0; i < 5; ++i) station_->PublishReport("{}");
  station_.reset();
  // A client made afterwards still gets through.
  ScriptedStation next(broker_, "S2");
  EXPECT_TRUE(next.WaitReady());
}

// Clients that go at every point of a broker restart, the robot's with a subscription and a
// request of its own outstanding and the station's with its QoS 1 traffic: before the link is
// back, while the library reconnects, and once it is. The library must never be left with a
// freed client, and a client made afterwards still gets through.
TEST_F(MqttFixture, ClientsGoingAwayAcrossABrokerRestartLeaveTheLibraryIntact) {
  station_.reset();
  for (int round = 0; round < 12; ++round) {
    auto station = std::make_unique<ScriptedStation>(broker_, "R" + std::to_string(round));
    ASSERT_TRUE(station->WaitReady());
    auto client = ConnectedClient("robot-restart-" + std::to_string(round));
    ASSERT_TRUE(client);
    auto receiver = std::make_shared<RecordingObserver>();
    client->Attach(receiver);
    ASSERT_TRUE(client->Subscribe(station->Topic("stationReport")));
    EXPECT_TRUE(client->Publish(station->Topic("checkStation"), station->Topic("checkStationRe"),
                                "{}"));
    broker_.Stop();
    ASSERT_TRUE(WaitUntil([&] { return receiver->losses.load() >= 1 && !station->Connected(); }));
    ASSERT_TRUE(broker_.Start());
    // The retry comes one to two seconds after the loss: the rounds go away before it, around
    // it and after it.
    const auto after = std::chrono::milliseconds(150 * round);
    std::this_thread::sleep_for(after);
    if (round % 2 == 0) {
      client.reset();
      station.reset();
    } else {
      station.reset();
      client.reset();
    }
  }
  ScriptedStation next(broker_, "S2");
  EXPECT_TRUE(next.WaitReady());
}

// A client that goes the moment the library has it connected again after a broker restart: the
// library is then restoring its many subscriptions on its own thread. Nothing of the client may
// be used once it is gone, and a client made afterwards still gets through.
TEST_F(MqttFixture, AClientGoingAwayWhileItRestoresItsSubscriptionsLeavesTheLibraryIntact) {
  station_.reset();
  constexpr int kTopics = 600;
  for (int round = 0; round < 3; ++round) {
    auto client = ConnectedClient("robot-resubscribe-" + std::to_string(round));
    ASSERT_TRUE(client);
    for (int i = 0; i < kTopics; ++i) {
      ASSERT_TRUE(client->Subscribe("clean_robot_station/R/t" + std::to_string(i)));
    }
    broker_.Stop();
    ASSERT_TRUE(WaitUntil([&] { return !client->IsConnected(); }));
    ASSERT_TRUE(broker_.Start());
    // Connected again: the restoring of the subscriptions begins now, on the library's thread.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!client->IsConnected() && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::yield();
    }
    ASSERT_TRUE(client->IsConnected());
    client.reset();
  }
  ScriptedStation next(broker_, "S2");
  EXPECT_TRUE(next.WaitReady());
}

// Clients that go while their connect is under way, answered meanwhile: the broker holds the
// connect back and answers it while the client is being freed. The answer's connected hook must
// never reach a client or station being freed, and a client made afterwards still gets through.
TEST_F(MqttFixture, ClientsGoingAwayWhileTheirConnectIsAnsweredLeaveTheLibraryIntact) {
  station_.reset();
  for (int round = 0; round < 40; ++round) {
    broker_.Freeze();
    auto station = std::make_unique<ScriptedStation>(broker_, "C" + std::to_string(round));
    auto client = std::make_shared<MqttClient>(
        broker_.Address(), "robot-connecting-" + std::to_string(round), FastOptions(broker_));
    client->Subscribe("clean_robot_station/C/t");  // fails: not connected; nothing listed
    EXPECT_EQ(client->StartConnect(), MqttClient::ConnectState::PENDING);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));  // the connects are on the wire
    // The answers come before, while and after they go.
    const auto lag = std::chrono::microseconds(200 * (round % 10));
    std::thread gone([&] {
      if (round >= 10) std::this_thread::sleep_for(lag);
      if (round % 2 == 0) {
        station.reset();
        client.reset();
      } else {
        client.reset();
        station.reset();
      }
    });
    if (round < 10) std::this_thread::sleep_for(lag);
    broker_.Thaw();
    gone.join();
  }
  ScriptedStation next(broker_, "S2");
  EXPECT_TRUE(next.WaitReady());
}

// A station that goes while it is still answering a request on the library's thread: its
// answer must neither use a freed client nor keep the station from going.
TEST_F(MqttFixture, AStationGoingAwayWhileItAnswersLeavesTheLibraryIntact) {
  ASSERT_TRUE(client_->Connect());
  std::promise<void> entered;
  std::promise<void> release;
  auto released = release.get_future().share();
  std::atomic<bool> first{true};
  station_->ReplyWith("checkStation", [&, released](const std::string&) {
    if (first.exchange(false)) {
      entered.set_value();
      released.wait();
    }
    return std::optional<std::string>(R"({"rsp_header":{"err_code":0}})");
  });
  ASSERT_TRUE(client_->Publish(kCheck, kCheckRe, "{}"));
  ASSERT_EQ(entered.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
  std::promise<void> gone;
  auto gone_future = gone.get_future();
  std::thread destroyer([&] {
    station_.reset();
    gone.set_value();
  });
  // Either the station waits for its answer to end, or it is gone before: both must be safe.
  gone_future.wait_for(std::chrono::seconds(3));
  release.set_value();
  destroyer.join();
  ScriptedStation next(broker_, "S2");
  EXPECT_TRUE(next.WaitReady());
}


// A receiver holding the client's last reference lets go when the link is lost.
struct LastOwnerOnLoss : observer::Observer {
  void ConnectionLost(const std::string&) override {
    client.reset();
    released = true;
  }
  void MessageArrived(mqtt::const_message_ptr) override {}
  std::shared_ptr<MqttClient> client;
  std::atomic<bool> released{false};
};

// A client let go inside its connection-lost callback while the broker is down: the library
// still brings it back once the broker returns. The stop stays in force and ends that connection
// at once, so the robot's id is left to the client that replaces it.
TEST_F(MqttFixture, AClientReleasedWhileTheBrokerIsDownLeavesItsIdToItsReplacement) {
  const std::string id = "robot-replaced";
  const std::string accepted = " as " + id + " ";
  const std::string ended = "Client " + id + " disconnected";
  auto client = ConnectedClient(id);
  ASSERT_TRUE(client);
  auto owner = std::make_shared<LastOwnerOnLoss>();
  owner->client = std::move(client);
  owner->client->Attach(owner);
  broker_.Stop();
  ASSERT_TRUE(WaitUntil([&] { return owner->released.load(); }, std::chrono::seconds(10)));
  ASSERT_TRUE(broker_.Start());
  // The library's automatic reconnect of the released client reaches the broker...
  ASSERT_TRUE(
      WaitUntil([&] { return broker_.LogCount(accepted) >= 2; }, std::chrono::seconds(20)));
  // ...and that connection is ended by the client itself.
  EXPECT_TRUE(WaitUntil([&] { return broker_.LogCount(ended) >= 1; }, std::chrono::seconds(10)));

  // The replacement takes the id and keeps it: a report reaches it over its first connection.
  auto receiver = std::make_shared<RecordingObserver>();
  auto replacement = Replacement(id, receiver);
  ASSERT_TRUE(replacement);
  ASSERT_TRUE(station_->WaitReady());
  EXPECT_TRUE(WaitUntil(
      [&] {
        station_->PublishReport("{}");
        return receiver->messages.WaitFor([](const auto& all) { return !all.empty(); },
                                          std::chrono::milliseconds(200));
      },
      std::chrono::seconds(10)));
  EXPECT_EQ(receiver->losses.load(), 0);
  EXPECT_EQ(broker_.LogCount(accepted), 3u);
  EXPECT_TRUE(replacement->IsConnected());
}


// A receiver holding the client's last reference lets go inside the callback `when` names:
// a lost link, a message, or the broker's acknowledgement of one of the client's requests.
struct LastOwnerInside : observer::Observer {
  enum class When { kLoss, kMessage, kDelivery };
  explicit LastOwnerInside(When w) : when(w) {}
  void ConnectionLost(const std::string&) override {
    if (when == When::kLoss) LetGo();
  }
  void MessageArrived(mqtt::const_message_ptr) override {
    if (when == When::kMessage) LetGo();
  }
  void DeliveryComplete(mqtt::delivery_token_ptr) override {
    if (when == When::kDelivery) LetGo();
  }
  void LetGo() {
    client.reset();
    released = true;
  }
  const When when;
  std::shared_ptr<MqttClient> client;
  std::atomic<bool> released{false};
};

// How the robot's client is let go inside one of the library's callbacks.
enum class GoingAway {
  kLossWhileTheBrokerIsDown,    // connection lost, broker stopped, then started again
  kLossWhileTheBrokerIsFrozen,  // connection lost to the keep-alive, broker frozen, then thawed
  kMessageWithTheBrokerUp,      // a station report arrives
  kDeliveryWithTheBrokerUp,     // the broker acknowledges a request
  // Not inside a callback: the owner lets go while the library's reconnect waits on a frozen
  // broker.
  kOwnerWhileReconnectingToAFrozenBroker,
};

class KeptClientTest : public MqttFixture, public ::testing::WithParamInterface<GoingAway> {};

// However the client was let go (mostly inside a callback), the robot's id stays with the client that
// replaces it: across a later broker restart the replacement reconnects once and alone, it is
// never taken over, and the station's reports keep reaching it.
TEST_P(KeptClientTest, AKeptClientNeverTakesTheIdFromItsReplacement) {
  const std::string id = "robot-kept";
  const std::string accepted = " as " + id + " ";
  const std::string taken_over = "Client " + id + " already connected";
  auto options = FastOptions(broker_);
  options.keep_alive = std::chrono::seconds(1);
  auto client = std::make_shared<MqttClient>(broker_.Address(), id, options);
  ASSERT_TRUE(client->Connect());
  ASSERT_TRUE(client->Subscribe(station_->Topic("stationReport")));
  const auto when = GetParam() == GoingAway::kMessageWithTheBrokerUp
                        ? LastOwnerInside::When::kMessage
                        : GetParam() == GoingAway::kDeliveryWithTheBrokerUp
                              ? LastOwnerInside::When::kDelivery
                              : LastOwnerInside::When::kLoss;
  auto owner = std::make_shared<LastOwnerInside>(when);
  if (GetParam() != GoingAway::kOwnerWhileReconnectingToAFrozenBroker) {
    owner->client = std::move(client);
    owner->client->Attach(owner);
  }
  switch (GetParam()) {
    case GoingAway::kLossWhileTheBrokerIsDown:
      broker_.Stop();
      ASSERT_TRUE(WaitUntil([&] { return owner->released.load(); }, std::chrono::seconds(10)));
      ASSERT_TRUE(broker_.Start());
      ASSERT_TRUE(
          WaitUntil([&] { return broker_.LogCount(accepted) >= 2; }, std::chrono::seconds(20)));
      break;
    case GoingAway::kLossWhileTheBrokerIsFrozen:
      broker_.Freeze();
      ASSERT_TRUE(WaitUntil([&] { return owner->released.load(); }, std::chrono::seconds(15)));
      broker_.Thaw();
      ASSERT_TRUE(
          WaitUntil([&] { return broker_.LogCount(accepted) >= 2; }, std::chrono::seconds(20)));
      break;
    case GoingAway::kMessageWithTheBrokerUp:
      station_->PublishReport("{}");
      ASSERT_TRUE(WaitUntil([&] { return owner->released.load(); }, std::chrono::seconds(10)));
      break;
    case GoingAway::kDeliveryWithTheBrokerUp:
      ASSERT_TRUE(owner->client->Publish(kCheck, kCheckRe, "{}"));
      ASSERT_TRUE(WaitUntil([&] { return owner->released.load(); }, std::chrono::seconds(10)));
      break;
    case GoingAway::kOwnerWhileReconnectingToAFrozenBroker:
      broker_.Stop();
      ASSERT_TRUE(WaitUntil([&] { return !client->IsConnected(); }));
      ASSERT_TRUE(broker_.Start());
      broker_.Freeze();
      // The robot's and the station's reconnects are on the wire, unanswered.
      ASSERT_TRUE(
          WaitUntil([&] { return broker_.OpenConnections() >= 2; }, std::chrono::seconds(10)));
      client.reset();
      broker_.Thaw();
      break;
  }
  if (GetParam() != GoingAway::kOwnerWhileReconnectingToAFrozenBroker) {
    // The kept client ends its last connection itself.
    ASSERT_TRUE(
        WaitUntil([&] { return broker_.LogCount("Client " + id + " disconnected") >= 1; },
                  std::chrono::seconds(10)));
  }
  ASSERT_TRUE(station_->WaitReady());

  auto receiver = std::make_shared<RecordingObserver>();
  auto replacement = Replacement(id, receiver);
  ASSERT_TRUE(replacement);
  ASSERT_TRUE(ReportsReach(*receiver, 1));
  const size_t connections = broker_.LogCount(accepted);

  ASSERT_TRUE(broker_.Restart());
  ASSERT_TRUE(WaitUntil([&] { return receiver->losses.load() >= 1; }, std::chrono::seconds(10)));
  ASSERT_TRUE(WaitUntil([&] { return replacement->IsConnected(); }, std::chrono::seconds(20)));
  ASSERT_TRUE(station_->WaitReady());
  // Reports keep coming over more than two of the library's longest retry intervals: a client
  // still reconnecting under the id would have come back meanwhile and taken it over.
  ASSERT_TRUE(ReportsKeepReaching(*receiver));
  EXPECT_EQ(broker_.LogCount(taken_over), 0u);
  EXPECT_EQ(broker_.LogCount(accepted), connections + 1);
  EXPECT_EQ(receiver->losses.load(), 1);
  EXPECT_TRUE(replacement->IsConnected());
}

INSTANTIATE_TEST_SUITE_P(
    InsideACallback, KeptClientTest,
    ::testing::Values(GoingAway::kLossWhileTheBrokerIsDown, GoingAway::kLossWhileTheBrokerIsFrozen,
                      GoingAway::kMessageWithTheBrokerUp, GoingAway::kDeliveryWithTheBrokerUp,
                      GoingAway::kOwnerWhileReconnectingToAFrozenBroker),
    [](const ::testing::TestParamInfo<GoingAway>& info) {
      switch (info.param) {
        case GoingAway::kLossWhileTheBrokerIsDown: return std::string("LossWhileTheBrokerIsDown");
        case GoingAway::kLossWhileTheBrokerIsFrozen:
          return std::string("LossWhileTheBrokerIsFrozen");
        case GoingAway::kMessageWithTheBrokerUp: return std::string("MessageWithTheBrokerUp");
        case GoingAway::kDeliveryWithTheBrokerUp: return std::string("DeliveryWithTheBrokerUp");
        case GoingAway::kOwnerWhileReconnectingToAFrozenBroker:
          return std::string("OwnerWhileReconnectingToAFrozenBroker");
      }
      return std::string("Unknown");
    });

// `later`, a client of its own that subscribes `station`'s reports, gets one of the reports the
// station publishes from now on within 10 s: whatever the station published before has passed
// the broker.
void AReportPassesTheBroker(ScriptedStation& station, const std::shared_ptr<MqttClient>& later) {
  ASSERT_TRUE(later);
  auto seen = std::make_shared<RecordingObserver>();
  later->Attach(seen);
  ASSERT_TRUE(later->Subscribe(station.Topic("stationReport")));
  ASSERT_TRUE(WaitUntil(
      [&] {
        station.PublishReport("{}");
        return seen->messages.WaitFor([](const auto& all) { return !all.empty(); },
                                      std::chrono::milliseconds(200));
      },
      std::chrono::seconds(10)));
}

// A client let go inside its connection-lost callback with a request still unacknowledged (the
// broker froze, the keep-alive ended the link): once its owner let go, nothing of what the
// library still does with it (its reconnect once the broker goes on, the stop that ends it, the
// request's end) reaches the receivers that were attached to it.
TEST_F(MqttFixture, AClientLetGoInsideACallbackNoLongerReachesItsReceivers) {
  const std::string id = "robot-kept-quiet";
  auto options = FastOptions(broker_);
  options.keep_alive = std::chrono::seconds(1);
  auto client = std::make_shared<MqttClient>(broker_.Address(), id, options);
  ASSERT_TRUE(client->Connect());
  ASSERT_TRUE(client->Subscribe(station_->Topic("stationReport")));
  auto watcher = std::make_shared<RecordingObserver>();
  client->Attach(watcher);
  auto owner = std::make_shared<LastOwnerInside>(LastOwnerInside::When::kLoss);
  client->Attach(owner);
  owner->client = std::move(client);

  broker_.Freeze();
  ASSERT_TRUE(owner->client->Publish(kCheck, kCheckRe, "{}"));
  ASSERT_TRUE(WaitUntil([&] { return owner->released.load(); }, std::chrono::seconds(15)));
  const int losses = watcher->losses.load();
  const int deliveries = watcher->deliveries.load();
  const size_t messages = watcher->messages.Get().size();
  broker_.Thaw();
  // The library brings the client back and the client ends that connection itself.
  ASSERT_TRUE(WaitUntil([&] { return broker_.LogCount(" as " + id + " ") >= 2; },
                        std::chrono::seconds(20)));
  ASSERT_TRUE(WaitUntil([&] { return broker_.LogCount("Client " + id + " disconnected") >= 1; },
                        std::chrono::seconds(10)));
  ASSERT_TRUE(station_->WaitReady());
  station_->PublishReport("{}");
  // A client of its own that subscribed the same reports gets this one: it has passed the broker.
  auto later = ConnectedClient("robot-later");
  ASSERT_NO_FATAL_FAILURE(AReportPassesTheBroker(*station_, later));
  EXPECT_EQ(watcher->losses.load(), losses);
  EXPECT_EQ(watcher->deliveries.load(), deliveries);
  EXPECT_EQ(watcher->messages.Get().size(), messages);
}

// Clients let go inside their connection-lost callbacks while the broker is down, replaced at
// once when it is back: the library's reconnects of the let-go clients may come after the
// replacement has connected and take it over, but the replacement then gets the robot's id back
// for good and the station's reports reach it again.
TEST_F(MqttFixture, AReplacementConnectedBeforeTheKeptClientsReconnectGetsTheIdBackForGood) {
  const std::string id = "robot-first";
  const std::string accepted = " as " + id + " ";
  for (const int kept : {1, 3}) {
    SCOPED_TRACE(kept);
    const size_t before = broker_.LogCount(accepted);
    std::vector<std::shared_ptr<LastOwnerInside>> owners;
    for (int i = 0; i < kept; ++i) {
      auto client = ConnectedClient(id);
      ASSERT_TRUE(client);
      auto owner = std::make_shared<LastOwnerInside>(LastOwnerInside::When::kLoss);
      client->Attach(owner);
      owner->client = std::move(client);
      owners.push_back(owner);
    }
    broker_.Stop();
    for (const auto& owner : owners) {
      ASSERT_TRUE(WaitUntil([&] { return owner->released.load(); }, std::chrono::seconds(10)));
    }
    ASSERT_TRUE(broker_.Start());
    auto receiver = std::make_shared<RecordingObserver>();
    auto replacement = Replacement(id, receiver);
    ASSERT_TRUE(replacement);
    ASSERT_TRUE(station_->WaitReady());
    ASSERT_TRUE(ReportsReach(*receiver, 1));
    // Within half a minute the let-go clients are done: five seconds (more than two of the
    // library's longest retry intervals) pass with the replacement connected throughout, no new
    // connection under the id, and the reports reaching it.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    bool settled = false;
    while (!settled && std::chrono::steady_clock::now() < deadline) {
      const size_t connections = broker_.LogCount(accepted);
      const int losses = receiver->losses.load();
      settled = true;
      for (int round = 0; round < 5 && settled; ++round) {
        const size_t seen = receiver->messages.Get().size();
        settled = ReportsReach(*receiver, seen + 1) && receiver->losses.load() == losses;
        std::this_thread::sleep_for(std::chrono::seconds(1));
      }
      settled = settled && broker_.LogCount(accepted) == connections &&
                receiver->losses.load() == losses && replacement->IsConnected();
    }
    EXPECT_TRUE(settled) << "connections under the id: " << broker_.LogCount(accepted) - before
                         << ", replacement losses: " << receiver->losses.load();
    EXPECT_TRUE(replacement->IsConnected());
  }
}

// A receiver whose owner lets go while it is told of the lost link; it takes a while to go
// (until `gate` opens), on whatever thread lets go of it last.
struct SlowToGo : observer::Observer {
  ~SlowToGo() {
    going->store(true);
    WaitUntil([this] { return gate->load(); }, std::chrono::seconds(60));
  }
  void ConnectionLost(const std::string&) override {
    in_loss = true;
    WaitUntil([&] { return owner_gone.load(); }, std::chrono::seconds(10));
  }
  // Held the same way in its first delivery when `hold_in_delivery`.
  void MessageArrived(mqtt::const_message_ptr) override {
    if (!hold_in_delivery || in_delivery.exchange(true)) return;
    WaitUntil([&] { return owner_gone.load(); }, std::chrono::seconds(10));
  }
  bool hold_in_delivery = false;
  std::atomic<bool> in_delivery{false};
  std::atomic<bool> in_loss{false};
  std::atomic<bool> owner_gone{false};
  std::shared_ptr<std::atomic<bool>> going = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<std::atomic<bool>> gate = std::make_shared<std::atomic<bool>>(false);
};

// Holds a going SlowToGo until the test ends at the latest.
struct OpenGate {
  ~OpenGate() {
    if (gate) gate->store(true);
  }
  std::shared_ptr<std::atomic<bool>> gate;
};

// A client let go inside its connection-lost callback while the broker is down, together with
// another of its receivers that takes its time to go: the client stays stopped all the same once
// the library brings it back, so the replacement that connects after it keeps the robot's id.
TEST_F(MqttFixture, AKeptClientStaysStoppedWhileAReceiverOfItsIsStillGoing) {
  const std::string id = "robot-slow";
  const std::string accepted = " as " + id + " ";
  auto client = ConnectedClient(id);
  ASSERT_TRUE(client);
  auto owner = std::make_shared<LastOwnerInside>(LastOwnerInside::When::kLoss);
  client->Attach(owner);
  auto slow = std::make_shared<SlowToGo>();
  const auto going = slow->going;
  const auto gate = slow->gate;
  OpenGate open_gate{gate};
  client->Attach(slow);
  owner->client = std::move(client);

  broker_.Stop();
  ASSERT_TRUE(WaitUntil([&] { return slow->in_loss.load(); }, std::chrono::seconds(10)));
  ASSERT_TRUE(owner->released.load());
  auto* raw = slow.get();
  slow.reset();
  raw->owner_gone = true;
  ASSERT_TRUE(WaitUntil([&] { return going->load(); }, std::chrono::seconds(10)));
  ASSERT_TRUE(broker_.Start());
  // The library brings the let-go client back.
  ASSERT_TRUE(
      WaitUntil([&] { return broker_.LogCount(accepted) >= 2; }, std::chrono::seconds(20)));
  ASSERT_TRUE(station_->WaitReady());

  auto receiver = std::make_shared<RecordingObserver>();
  auto replacement = Replacement(id, receiver);
  ASSERT_TRUE(replacement);
  ReplacementKeepsTheId(id, *replacement, *receiver);
}

// A client let go by its owner (not inside a callback) while the broker is frozen and the link
// is full of its requests: its stop cannot be confirmed, so it is kept for the library. Once the
// broker goes on it ends, and the robot's id stays with the client that replaces it.
TEST_F(MqttFixture, AClientWhoseStopIsNotConfirmedLeavesItsIdToItsReplacement) {
  const std::string id = "robot-stuck";
  auto client = ConnectedClient(id);
  ASSERT_TRUE(client);
  broker_.Freeze();
  const std::string large(1 << 20, 'x');
  for (int i = 0; i < 32; ++i) {
    client->Publish("clean_robot_station/Z9/checkStation", "clean_robot_station/Z9/checkStationRe",
                    large);
  }
  client.reset();
  broker_.Thaw();
  ASSERT_TRUE(station_->WaitReady());

  auto receiver = std::make_shared<RecordingObserver>();
  auto replacement = Replacement(id, receiver);
  ASSERT_TRUE(replacement);
  ReplacementKeepsTheId(id, *replacement, *receiver);
}

// A receiver holding the client's last reference lets go inside a delivery, noting how many
// messages `watcher` (another receiver of the client, told first) has had by then.
struct LastOwnerWatching : observer::Observer {
  void MessageArrived(mqtt::const_message_ptr) override {
    if (released || (ready && !ready())) return;
    seen_by_then = watcher->messages.Get().size();
    client.reset();
    released = true;
  }
  std::shared_ptr<RecordingObserver> watcher;
  // Lets go only once this holds.
  std::function<bool()> ready;
  std::shared_ptr<MqttClient> client;
  std::atomic<size_t> seen_by_then{0};
  std::atomic<bool> released{false};
};

// `client`, subscribed to `station`'s reports, is let go inside its second delivery by `owner`,
// its last owner, while a receiver dropped in the first delivery is still going on the client's
// release thread, held there by `gate`. Receivers attached before stay first.
void LetGoWhileAReceiverIsGoing(ScriptedStation& station, std::shared_ptr<MqttClient> client,
                                const std::shared_ptr<LastOwnerWatching>& owner, OpenGate& gate) {
  auto slow = std::make_shared<SlowToGo>();
  slow->hold_in_delivery = true;
  const auto going = slow->going;
  gate.gate = slow->gate;
  client->Attach(slow);
  owner->ready = [going] { return going->load(); };
  client->Attach(owner);
  owner->client = std::move(client);
  // The first report: the slow receiver's owner lets go while it is told.
  station.PublishReport("{}");
  ASSERT_TRUE(WaitUntil([&] { return slow->in_delivery.load(); }, std::chrono::seconds(10)));
  auto* raw = slow.get();
  slow.reset();
  raw->owner_gone = true;
  ASSERT_TRUE(WaitUntil([&] { return going->load(); }, std::chrono::seconds(10)));
  // The second: the client is let go.
  station.PublishReport("{}");
  ASSERT_TRUE(WaitUntil([&] { return owner->released.load(); }, std::chrono::seconds(10)));
}

// A client let go inside a delivery, one report at a time, while a receiver dropped in an
// earlier delivery is still going on the client's release thread: from then on no report
// reaches the other receivers that were attached to it.
TEST_F(MqttFixture, AClientLetGoInsideADeliveryPassesNoLaterMessageOnWhileAReceiverIsGoing) {
  const std::string id = "robot-one-by-one";
  auto client = ConnectedClient(id);
  ASSERT_TRUE(client);
  ASSERT_TRUE(client->Subscribe(station_->Topic("stationReport")));
  auto watcher = std::make_shared<RecordingObserver>();
  client->Attach(watcher);
  auto owner = std::make_shared<LastOwnerWatching>();
  owner->watcher = watcher;
  OpenGate open_gate;
  ASSERT_NO_FATAL_FAILURE(
      LetGoWhileAReceiverIsGoing(*station_, std::move(client), owner, open_gate));
  // Later ones.
  for (int i = 0; i < 3; ++i) station_->PublishReport("{}");
  // The station's own later report has passed the broker: a client of its own has it.
  auto later = ConnectedClient("robot-later");
  ASSERT_NO_FATAL_FAILURE(AReportPassesTheBroker(*station_, later));
  open_gate.gate->store(true);
  ASSERT_TRUE(WaitUntil([&] { return broker_.LogCount("Client " + id + " disconnected") >= 1; },
                        std::chrono::seconds(10)));
  EXPECT_EQ(watcher->messages.Get().size(), owner->seen_by_then.load());
}

// A client let go inside a delivery while a receiver dropped in an earlier delivery is still
// going on the client's release thread: its stop ends its link all the same, the client it
// leaves the robot's id to keeps it, and the let-go client does not come back under the id.
TEST_F(MqttFixture, AClientLetGoInsideADeliveryWhileAReceiverIsGoingLeavesItsIdToItsReplacement) {
  const std::string id = "robot-busy-release";
  auto client = ConnectedClient(id);
  ASSERT_TRUE(client);
  ASSERT_TRUE(client->Subscribe(station_->Topic("stationReport")));
  auto owner = std::make_shared<LastOwnerWatching>();
  owner->watcher = std::make_shared<RecordingObserver>();
  OpenGate open_gate;
  ASSERT_NO_FATAL_FAILURE(
      LetGoWhileAReceiverIsGoing(*station_, std::move(client), owner, open_gate));
  // Let go inside a delivery, the client is stopped on a thread of its own after the delivery:
  // the replacement comes once the stop has ended the link. One that came before would take the
  // link over while the client is not yet stopped, and the library would bring the client back
  // once (ended again at once, but taking the id from the replacement meanwhile).
  ASSERT_TRUE(WaitUntil([&] { return broker_.LogCount("Client " + id + " disconnected") >= 1; },
                        std::chrono::seconds(10)));

  auto receiver = std::make_shared<RecordingObserver>();
  auto replacement = Replacement(id, receiver);
  ASSERT_TRUE(replacement);
  ReplacementKeepsTheId(id, *replacement, *receiver);
}

}  // namespace
}  // namespace velkaron_test

namespace velkaron_test {
namespace {

// A client let go inside its connection-lost callback while a request of its own was still
// unanswered by a frozen broker: the library brings the kept client back once the broker goes on,
// and that connection must carry nothing of the gone client before it is ended. The station sees
// the request once (it left the robot before the loss), never again from the gone client.
TEST_F(MqttFixture, AClientReleasedWithARequestInFlightNeverSendsItAgainWhenTheLibraryBringsItBack) {
  const std::string id = "robot-in-flight";
  const std::string ended = "Client " + id + " disconnected";
  auto options = FastOptions(broker_);
  options.keep_alive = std::chrono::seconds(1);
  auto client = std::make_shared<MqttClient>(broker_.Address(), id, options);
  ASSERT_TRUE(client->Connect());
  auto owner = std::make_shared<LastOwnerOnLoss>();
  MqttClient* raw = client.get();
  owner->client = std::move(client);
  raw->Attach(owner);
  broker_.Freeze();
  // Goes out into the frozen broker's socket: the broker never acknowledges it before the loss.
  ASSERT_TRUE(raw->Publish(kCheck, kCheckRe, "{\"gone\":1}"));
  const bool released = WaitUntil([&] { return owner->released.load(); }, std::chrono::seconds(15));
  broker_.Thaw();
  ASSERT_TRUE(released);
  // The kept client is brought back and ends that connection itself.
  ASSERT_TRUE(WaitUntil([&] { return broker_.LogCount(ended) >= 1; }, std::chrono::seconds(20)));
  // A later request of the replacement is the marker: whatever the gone client sent is before it.
  auto replacement = ConnectedClient(id);
  ASSERT_TRUE(replacement);
  ASSERT_TRUE(replacement->Publish(kCheck, kCheckRe, "{\"marker\":1}"));
  ASSERT_TRUE(WaitUntil(
      [&] {
        for (const auto& r : station_->Requests("checkStation")) {
          if (r.payload.find("marker") != std::string::npos) return true;
        }
        return false;
      },
      std::chrono::seconds(10)));
  size_t gone = 0;
  for (const auto& r : station_->Requests("checkStation")) {
    gone += r.payload.find("gone") != std::string::npos ? 1 : 0;
  }
  EXPECT_EQ(gone, 1u);
}


// A station and a robot client that go, off the library's threads, while their connect waits on
// a frozen broker, the broker going on only once both are gone: the library then answers those
// connects. No handler of a station or client already gone may run, and the robot's id is left
// to the client that replaces it.
TEST_F(MqttFixture, ClientsGoingAwayWhileTheirConnectWaitsOnAFrozenBrokerLeaveTheLibraryIntact) {
  station_.reset();
  const std::string id = "robot-frozen-connect";
  broker_.Freeze();
  auto station = std::make_unique<ScriptedStation>(broker_, "F1");
  auto client = std::make_shared<MqttClient>(broker_.Address(), id, FastOptions(broker_));
  EXPECT_EQ(client->StartConnect(), MqttClient::ConnectState::PENDING);
  std::this_thread::sleep_for(std::chrono::milliseconds(100));  // the connects are on the wire
  std::thread gone([&] {
    client.reset();
    station.reset();
  });
  gone.join();
  broker_.Thaw();
  // The replacement station and robot client take the ids and keep them.
  ScriptedStation next(broker_, "F1");
  ASSERT_TRUE(next.WaitReady());
  auto receiver = std::make_shared<RecordingObserver>();
  auto replacement = Replacement(id, receiver, &next);
  ASSERT_TRUE(replacement);
  EXPECT_TRUE(WaitUntil(
      [&] {
        next.PublishReport("{}");
        return receiver->messages.WaitFor([](const auto& all) { return all.size() >= 3; },
                                          std::chrono::milliseconds(200));
      },
      std::chrono::seconds(10)));
  EXPECT_EQ(receiver->losses.load(), 0);
  EXPECT_TRUE(replacement->IsConnected());
}



// A client let go inside its connection-lost callback while the broker is down, replaced as soon
// as the broker is back, before the library's reconnect of the kept client comes: that reconnect
// may take the id over once, but the replacement gets it back for good and its receivers hear the
// station again.
TEST_F(MqttFixture, AReplacementConnectedBeforeTheKeptClientReconnectsGetsTheIdBack) {
  const std::string id = "robot-replaced-early";
  const std::string ended = "Client " + id + " disconnected";
  auto client = ConnectedClient(id);
  ASSERT_TRUE(client);
  auto owner = std::make_shared<LastOwnerOnLoss>();
  owner->client = std::move(client);
  owner->client->Attach(owner);
  broker_.Stop();
  ASSERT_TRUE(WaitUntil([&] { return owner->released.load(); }, std::chrono::seconds(10)));
  ASSERT_TRUE(broker_.Start());
  auto receiver = std::make_shared<RecordingObserver>();
  auto replacement = Replacement(id, receiver);
  ASSERT_TRUE(replacement);
  // The kept client is brought back by the library and ends that connection itself.
  ASSERT_TRUE(WaitUntil([&] { return broker_.LogCount(ended) >= 1; }, std::chrono::seconds(20)));
  ASSERT_TRUE(station_->WaitReady());
  EXPECT_TRUE(ReportsReach(*receiver, 1));
  EXPECT_LE(receiver->losses.load(), 1);
  const size_t before = receiver->messages.Get().size();
  EXPECT_TRUE(ReportsReach(*receiver, before + 3));
  EXPECT_TRUE(replacement->IsConnected());
}


// A receiver holding the client's last reference lets go when a delivery of the client's own
// request is confirmed.
struct LastOwnerOnDelivery : observer::Observer {
  void MessageArrived(mqtt::const_message_ptr) override {}
  void DeliveryComplete(mqtt::delivery_token_ptr) override {
    client.reset();
    released = true;
  }
  std::shared_ptr<MqttClient> client;
  std::atomic<bool> released{false};
};

// A client let go inside the confirmation of its own request: it ends its connection itself, and
// the library goes on serving the others.
TEST_F(MqttFixture, AClientReleasedInsideTheConfirmationOfItsRequestEndsItsConnection) {
  const std::string id = "robot-confirmed";
  const std::string ended = "Client " + id + " disconnected";
  auto client = ConnectedClient(id);
  ASSERT_TRUE(client);
  auto owner = std::make_shared<LastOwnerOnDelivery>();
  client->Attach(owner);
  broker_.Freeze();
  const bool sent = client->Publish(kCheck, kCheckRe, "{}");
  owner->client = std::move(client);
  broker_.Thaw();
  ASSERT_TRUE(sent);
  ASSERT_TRUE(WaitUntil([&] { return owner->released.load(); }, std::chrono::seconds(10)));
  EXPECT_TRUE(WaitUntil([&] { return broker_.LogCount(ended) >= 1; }, std::chrono::seconds(10)));
  station_.reset();
  ScriptedStation next(broker_, "S2");
  EXPECT_TRUE(next.WaitReady());
}

}  // namespace
}  // namespace velkaron_test
