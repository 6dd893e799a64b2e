// A started robot monitor node on the test's executor, with a driven clock, a recording command
// runner, scripted speech and "do_task" servers, and helpers to feed it snapshots and events.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <rclcpp/rclcpp.hpp>
#include <velkaron_protocol/srv/speak.hpp>
#include <velkaron_protocol/srv/task_center_srv.hpp>

#include "robot/robot.h"
#include "support/clock/manual_clock.h"
#include "support/process_state_changes.h"
#include "support/ros/ros_test.h"
#include "support/ros/scripted_service.h"
#include "support/ros/wait.h"

namespace robot_test
{

// The disinfectant counter file in the test program's private root, not the working directory.
inline rclcpp::Parameter CounterFileParameter()
{
  const char * root = std::getenv("VELKARON_ROOT_PREFIX");
  const std::string dir = root != nullptr ? root : std::filesystem::temp_directory_path().string();
  return rclcpp::Parameter("launch_dir", dir + "/disinfectant_info.txt");
}

// Speech strategies as node parameters: each gives its "<name>_priority" and
// "<name>_speak_content".
struct SpokenStrategy
{
  std::string name;
  int64_t priority;
  std::string text;
};

inline std::vector<rclcpp::Parameter> SpeechStrategyParameters(
  const std::vector<SpokenStrategy> & strategies)
{
  std::vector<rclcpp::Parameter> p;
  for (const auto & strategy : strategies) {
    p.emplace_back(strategy.name + "_priority", strategy.priority);
    p.emplace_back(strategy.name + "_speak_content", strategy.text);
  }
  return p;
}

// Records the commands instead of running them; each "exits" with what `status` says (0 unless
// set before the node starts).
class RecordingCommandRunner : public robot::CommandRunner
{
public:
  int Run(const std::vector<std::string> & argv) override
  {
    commands.Update([&](std::vector<std::vector<std::string>> & all) {all.push_back(argv);});
    return status ? status(argv) : 0;
  }
  velkaron_test::Watched<std::vector<std::vector<std::string>>> commands;
  std::function<int(const std::vector<std::string> &)> status;
};

class RobotNodeTest : public velkaron_test::RosTest
{
protected:
  using Speak = velkaron_protocol::srv::Speak;
  using DoTask = velkaron_protocol::srv::TaskCenterSrv;
  using RobotInfoUpdate = velkaron_protocol::srv::RobotInfoUpdate;

  void SetUp() override
  {
    RosTest::SetUp();
    speak_ = std::make_unique<velkaron_test::ScriptedService<Speak>>(node_, "/orvane/tts/speak");
    do_task_ = std::make_unique<velkaron_test::ScriptedService<DoTask>>(node_, "do_task");
    info_client_ = node_->create_client<RobotInfoUpdate>("robot_info_update");
  }

  void TearDown() override
  {
    RosTest::TearDown();
    info_service_.reset();
    state_.Restore();
    center_.reset();
    robot_.reset();
  }

  // Builds and starts the node as the process does. Its periodic data pass, motor check and light
  // loop are parked unless the overrides set their periods, so tests run them by hand. The
  // status screen stays closed unless the overrides name a device.
  void StartRobot(std::vector<rclcpp::Parameter> overrides = {})
  {
    auto given = [&overrides](const std::string & name) {
        for (const auto & p : overrides) {
          if (p.get_name() == name) {
            return true;
          }
        }
        return false;
      };
    overrides.push_back(CounterFileParameter());
    for (const char * parked :
      {"handle_robot_info_interval", "motor_data_interval", "robot_light_check_period"})
    {
      if (!given(parked)) {
        overrides.emplace_back(parked, int64_t{100000});
      }
    }
    if (!given("screen_port.device")) {
      overrides.emplace_back("screen_port.device", std::string());
    }
    rclcpp::NodeOptions options;
    options.parameter_overrides(overrides);
    robot_ = std::make_shared<robot::Robot>(options, clock_, runner_);
    center_ = std::make_shared<robot::RobotStrategyCenter>(robot_, clock_);
    state_.Put(robot::g_robot_strategy_center, center_);
    ASSERT_TRUE(robot_->Init());
    robot::Robot * node = robot_.get();
    info_service_ = robot_->create_service<RobotInfoUpdate>(
      "robot_info_update",
      [node](const std::shared_ptr<RobotInfoUpdate::Request> request,
      std::shared_ptr<RobotInfoUpdate::Response> response) {
        node->HandlerRobotUpdateInfo(request, response);
      });
    executor_->Add(robot_);
  }

  // Sends one snapshot update through "robot_info_update"; returns the answer code (-1: none).
  int32_t SendBytes(const std::string & bytes, builtin_interfaces::msg::Time stamp)
  {
    if (!info_client_->wait_for_service(std::chrono::seconds(5))) {
      return -1;
    }
    auto request = std::make_shared<RobotInfoUpdate::Request>();
    request->header.stamp = stamp;
    request->robot_info = bytes;
    auto pending = info_client_->async_send_request(request);
    if (pending.future.wait_for(velkaron_test::kDefaultWait) != std::future_status::ready) {
      return -1;
    }
    return pending.future.get()->code;
  }
  int32_t Send(const robot::RobotInfo & info)
  {
    return SendBytes(info.SerializeAsString(), robot_->now());
  }

  void SetFsm(int32_t status, int32_t sub_status = 0)
  {
    robot::Robot::FsmStatus message;
    message.status = status;
    message.sub_status = sub_status;
    robot_->FsmStatusCallback(message);
  }

  void Event(int32_t source, int32_t id, std::vector<std::string> params = {})
  {
    robot::Robot::RobotEvent event;
    event.source = source;
    event.event_id = id;
    event.params = std::move(params);
    robot_->RobotEventCallback(event);
  }

  // The texts the speech service was asked to say, in order.
  std::vector<std::string> Spoken() const
  {
    std::vector<std::string> texts;
    for (const auto & request : speak_->Requests()) {
      texts.push_back(request.text);
    }
    return texts;
  }

  std::shared_ptr<test_support::ManualClock> clock_ = std::make_shared<test_support::ManualClock>();
  std::shared_ptr<RecordingCommandRunner> runner_ = std::make_shared<RecordingCommandRunner>();
  std::unique_ptr<velkaron_test::ScriptedService<Speak>> speak_;
  std::unique_ptr<velkaron_test::ScriptedService<DoTask>> do_task_;
  rclcpp::Client<RobotInfoUpdate>::SharedPtr info_client_;
  std::shared_ptr<robot::Robot> robot_;
  std::shared_ptr<robot::RobotStrategyCenter> center_;
  // The strategy center the process hands out, put back at the tear-down.
  velkaron_test::ProcessStateChanges state_;
  rclcpp::Service<RobotInfoUpdate>::SharedPtr info_service_;
};

// Readings of the robot base.
inline void SetBattery(robot::RobotInfo & info, int32_t ratio, int32_t charge = 2,
  int32_t status = bottom_internal::SensorData_Valid)
{
  auto * battery = info.mutable_sensor_data()->mutable_battery();
  battery->set_status(static_cast<bottom_internal::SensorStatusEnum>(status));
  battery->set_remain_ratio(ratio);
  battery->set_charge_status(static_cast<bottom_internal::ChargeStatus>(charge));
}

inline void SetReading(bottom_internal::BasicSensorData * reading, int32_t value,
  int32_t status = bottom_internal::SensorData_Valid)
{
  reading->set_status(static_cast<bottom_internal::SensorStatusEnum>(status));
  reading->set_value(value);
}

}  // namespace robot_test
