// A broker with a scripted station S1, a scripted "bottom_operate", the task center's
// parameters, a fake robot state and a manual clock; lines are ticked by hand.
#pragma once

#include <algorithm>
#include <memory>
#include <cstdlib>
#include <string>
#include <vector>

#include <rclcpp_lifecycle/lifecycle_node.hpp>

#include "mqtt/mqtt_client.h"
#include "mqtt/open_exchanges.h"
#include "support/clock/manual_clock.h"
#include "support/mqtt/mosquitto_broker.h"
#include "support/mqtt/scripted_station.h"
#include "support/ros/log_capture.h"
#include "support/ros/ros_test.h"
#include "support/ros/scripted_service.h"
#include "support/task_center/fake_robot_state.h"
#include "support/task_center/parts_off.h"
#include "support/task_center/setting_changes.h"
#include "task_center/param_manager.h"
#include "task_center/task/station_task_with_procter.h"
#include "task_center/task_center_holders.h"

namespace velkaron_test {

using task_center::BottomOperate;
using task_center::TaskStatus;

class StationTest : public RosTest {
 protected:
  void SetUp() override {
    RosTest::SetUp();
    StartWithEveryPartOff();
    rclcpp::NodeOptions options;
    options.parameter_overrides({rclcpp::Parameter("error_code_list", std::vector<int64_t>{})});
    params_node_ = std::make_shared<rclcpp_lifecycle::LifecycleNode>("task_center", options);
    params_ = std::make_shared<task_center::ParamManager>(params_node_);
    params_->DeclareParameters();
    settings_.Use(params_);

    bottom_ = std::make_unique<ScriptedService<BottomOperate>>(node_, "bottom_operate");
    bottom_client_ = node_->create_client<BottomOperate>("bottom_operate");

    ASSERT_TRUE(broker_.Running());
    station_ = std::make_unique<ScriptedStation>(broker_, "S1");
    ASSERT_TRUE(station_->WaitReady());
    AnswerLikeAStation();
    MqttClientOptions mqtt_options;
    mqtt_options.user_name = broker_.User();
    mqtt_options.password = broker_.Password();
    mqtt_options.min_retry_interval = std::chrono::seconds(1);
    mqtt_options.max_retry_interval = std::chrono::seconds(2);
    mqtt_ = std::make_shared<MqttClient>(broker_.Address(), "robot-S1-test", mqtt_options);
    ASSERT_TRUE(mqtt_->Connect());
    traffic_ = std::make_shared<Traffic>();
    mqtt_->Attach(traffic_);
    clock_ = std::make_shared<test_support::ManualClock>();
  }

  void TearDown() override {
    if (HasFailure()) {
      for (const auto& line : log_.All()) {
        if (line.find("Message arrived") == std::string::npos &&
            line.find("message REQ") == std::string::npos) {
          std::fprintf(stderr, "%s\n", line.c_str());
        }
      }
    }
    // A task dropped by the test switches off what may be on, on a released worker: answered
    // here, held answers too, as the controller would.
    if (bottom_) {
      bottom_->PlanWith({});
      bottom_->Release();
    }
    // A delivery or a publish under way when the test let go of its task holds it still: the
    // MQTT client lets it go on its release thread, and only then is its worker released, with
    // switch-offs that need this test's graph to answer them.
    EXPECT_TRUE(WaitUntil([this] {
      return std::all_of(started_.begin(), started_.end(),
                         [](const std::weak_ptr<void>& task) { return task.expired(); });
    })) << "a task the test let go of is still held at its end";
    EndReleasedWorkers();
    RosTest::TearDown();
  }

  // Accepts everything: dock state echoes the robot's desire, supplies succeed.
  void AnswerLikeAStation() {
    station_->ReplyWith("dockState", [](const std::string& payload) {
      const bool out = payload.find("\"robot_desire\":2") != std::string::npos;
      return std::optional<std::string>(std::string(R"({"rsp_header":{"err_code":0},)") +
                                        R"("robot_state":2,"robot_desire":)" +
                                        (out ? "2}" : "1}"));
    });
    station_->ReplyWith("supplyMaterialRequest", [](const std::string& payload) {
      const auto at = payload.find("\"supply_type\":");
      const std::string type =
          at == std::string::npos ? "0" : payload.substr(at + 14, payload.find_first_of(",}", at) - at - 14);
      return std::optional<std::string>(R"({"rsp_header":{"err_code":0},"supply_type":)" + type +
                                        "}");
    });
    station_->Reply("checkStation", R"({"rsp_header":{"err_code":0},"robot_check":0,"check_type":2})");
  }

  // The visit's check-in subscribes the first reply topic; the tests subscribe all of them.
  void SubscribeReplies() {
    for (const char* kind :
         {"checkStationRe", "dockStateRe", "preWaterRequestRe", "supplyMaterialRequestRe"}) {
      ASSERT_TRUE(mqtt_->Subscribe(station_->Topic(kind)));
    }
  }

  task_center::StationTaskContext Context() {
    task_center::StationTaskContext context;
    context.clock = clock_;
    context.mqtt_client = mqtt_;
    context.own_timer = false;
    context.queue_size = [this] { return queue_size_.load(); };
    return context;
  }

  // `timeout_ms`: how long a call waits for the controller's answer.
  task_center::ActuatorWorker::Call Call(int64_t timeout_ms = 3000) {
    return task_center::ActuatorWorker::ServiceCall(node_, bottom_client_, timeout_ms);
  }

  // Attaches, builds the line, checks in and starts, as the visit does.
  template <class Task>
  void Start(const std::shared_ptr<Task>& task, bool check_in = true) {
    started_.push_back(task);
    mqtt_->Attach(task);
    SubscribeReplies();
    task->InsertLine();
    if (check_in) task->SetInStation();
    // A line may switch actuators while it is built; DoTask waits for them.
    EXPECT_TRUE(task->WaitActuatorsIdle(std::chrono::seconds(10)));
    EXPECT_TRUE(task->DoTask());
    EXPECT_EQ(task->GetTaskStatus(), TaskStatus::TASK_RUNNING);
  }

  // Ticks the line, one simulated second per tick, until it ends or `max_ticks` pass.
  TaskStatus Run(const std::shared_ptr<task_center::StationTaskWithProcter>& task,
                 int max_ticks, const std::function<void(int)>& each = {}) {
    for (int i = 0; i < max_ticks; ++i) {
      if (each) each(i);
      Tick(*task);
      const auto status = task->GetTaskStatus();
      if (status == TaskStatus::TASK_OVER || status == TaskStatus::TASK_ERROR) return status;
      clock_->Advance(std::chrono::seconds(1));
    }
    return task->GetTaskStatus();
  }

  // Ticks the line as Run does until `done` holds after a tick; that tick's number, or -1 when
  // `max_ticks` passed first.
  int TicksUntil(const std::shared_ptr<task_center::StationTaskWithProcter>& task, int max_ticks,
                 const std::function<bool()>& done, const std::function<void(int)>& each = {}) {
    for (int i = 0; i < max_ticks; ++i) {
      if (each) each(i);
      Tick(*task);
      if (done()) return i;
      clock_->Advance(std::chrono::seconds(1));
    }
    return -1;
  }

  void Tick(task_center::StationTaskWithProcter& task) {
    const TrafficMark before = Mark();
    task.TimerRun();
    EXPECT_TRUE(task.WaitActuatorsIdle(std::chrono::seconds(10)));
    Settle(before);
    task.DoTask();
  }

  // The traffic so far, to settle a tick against.
  struct TrafficMark {
    size_t requests = 0;
    int publishes = 0;
  };
  TrafficMark Mark() const { return {station_->RequestsTaken(), traffic_->publishes.load()}; }

  // Simulated time runs far faster than the broker: after a tick, wait until what the robot sent
  // in it has reached the station and the station's answers have reached the robot, before the
  // clock moves on; the replies the test published itself count as the station's. Sends made
  // while the broker is away failed and are not waited for.
  void Settle(const TrafficMark& before) {
    WaitUntil(
        [&] {
          if (!mqtt_->IsConnected()) return true;
          const auto sent = static_cast<size_t>(traffic_->publishes.load() - before.publishes);
          return station_->RequestsTaken() >= before.requests + sent &&
                 traffic_->replies.load() >= station_->RepliesSent() + station_->RawRepliesSent();
        },
        std::chrono::seconds(10));
  }

  // Counts the robot's publishes and the station replies it received.
  struct Traffic : observer::Observer {
    void MessageArrived(mqtt::const_message_ptr message) override {
      const auto& topic = message->get_topic();
      if (topic.size() > 2 && topic.compare(topic.size() - 2, 2, "Re") == 0) ++replies;
    }
    void OnPublish() override { ++publishes; }
    std::atomic<size_t> replies{0};
    std::atomic<int> publishes{0};
  };

  // Requests of one kind the station received, once the robot's publishes have all arrived.
  std::vector<StationRequest> Sent(const std::string& kind, size_t at_least = 0) {
    if (at_least > 0) station_->WaitForCount(kind, at_least);
    return station_->Requests(kind);
  }

  static bool Has(const std::string& payload, const std::string& text) {
    return payload.find(text) != std::string::npos;
  }

  task_center_test::LogCapture log_;
  std::shared_ptr<rclcpp_lifecycle::LifecycleNode> params_node_;
  std::shared_ptr<task_center::ParamManager> params_;
  std::unique_ptr<ScriptedService<BottomOperate>> bottom_;
  rclcpp::Client<BottomOperate>::SharedPtr bottom_client_;
  MosquittoBroker broker_;
  std::unique_ptr<ScriptedStation> station_;
  std::shared_ptr<MqttClient> mqtt_;
  std::shared_ptr<Traffic> traffic_;
  std::shared_ptr<test_support::ManualClock> clock_;
  ScopedFakeRobotState robot_;
  std::atomic<size_t> queue_size_{0};
  // The tasks Start started, gone once the test and the MQTT client have let go of them.
  std::vector<std::weak_ptr<void>> started_;
  // The record the tasks read and the settings a test changes in it, put back when it ends.
  SettingChanges settings_;
};

// The integer value of `key` in a JSON payload, -1 when it is missing.
inline int Field(const std::string& payload, const std::string& key) {
  const auto at = payload.find("\"" + key + "\":");
  return at == std::string::npos ? -1 : std::atoi(payload.c_str() + at + key.size() + 3);
}

// What the station would answer if `task`'s line had asked: the exchange `payload` answers on
// reply topic `kind` is opened in the line's book, as a request leaving the robot does, then the
// station publishes it.
inline void ReplyAsAsked(ScriptedStation& station, task_center::StationTaskBase& task,
                         const std::string& kind, const std::string& payload) {
  const std::string topic = station.Topic(kind);
  int subject = velkaron_mqtt::ExchangeId::kAnySubject;
  if (kind == "checkStationRe") subject = std::max(0, Field(payload, "check_type"));
  if (kind == "supplyMaterialRequestRe" && Field(payload, "supply_type") > 0) {
    subject = Field(payload, "supply_type");
  }
  task.Exchanges()->Opened(velkaron_mqtt::ExchangeId{topic, subject});
  station.PublishRaw(topic, payload);
}

// The station's devices, as the lines switch them.
inline constexpr int kCharging = 2, kWatering = 3, kSewage = 4, kWire = 5, kFan = 6, kDust = 7,
                     kCleanPump = 8, kWaterNoLimit = 10, kRake = 11;

}  // namespace velkaron_test
