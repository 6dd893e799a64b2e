// The real controller process, reached from this process over DDS on loopback: it answers
// "do_task" and publishes "fsm_status"; and the `ros2` tool reaches it the same way.
#include <signal.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "rclcpp/rclcpp.hpp"
#include "robot/task_center.pb.h"
#include "ros2_wire/process_view.h"
#include "ros2_wire/wire_test_env.h"
#include "startup/child_process.h"
#include "support/ros/ros_test.h"
#include "support/ros/scripted_action_server.h"
#include "support/ros/topic_recorder.h"
#include "velkaron_protocol/action/planner.hpp"
#include "velkaron_protocol/msg/planner_speed_control.hpp"
#include "velkaron_protocol/msg/task_center_fsm_status.hpp"
#include "velkaron_protocol/srv/task_center_srv.hpp"

namespace
{

using namespace std::chrono_literals;
using FsmStatus = velkaron_protocol::msg::TaskCenterFsmStatus;
using TaskCenterSrv = velkaron_protocol::srv::TaskCenterSrv;
using startup_test::ChildProcess;

constexpr auto kWait = 30s;

std::string ReadFile(const std::string & path)
{
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

class ControllerProcess : public velkaron_test::RosTest
{
protected:
  void SetUp() override
  {
    wire_test::DomainId();
    RosTest::SetUp();
    // An earlier test's controller (killed) leaves our graph when its short lease ends; until
    // then its service would pass for this one's.
    ASSERT_TRUE(velkaron_test::WaitUntil(
        [this] {return node_->count_publishers("/fsm_status") == 0;}, kWait));
    prefix_.Write("share/ament_index/resource_index/packages/velkaron_task_center", "");
    prefix_.Write(
      "share/velkaron_task_center/xml/exception_handle_tree.xml",
      ReadFile(std::string(VELKARON_SOURCE_DIR) + "/share/xml/exception_handle_tree.xml"));
    // The example parameter files, as `make run` passes them.
    std::vector<std::string> args{"--ros-args"};
    for (const auto & entry :
      std::filesystem::directory_iterator(std::string(VELKARON_SOURCE_DIR) + "/config"))
    {
      if (entry.path().extension() == ".yaml") {
        args.push_back("--params-file");
        args.push_back(entry.path().string());
      }
    }
    controller_ = std::make_unique<ChildProcess>(
      VELKARON_TASK_CENTER_EXE, args,
      std::map<std::string, std::string>{{"AMENT_PREFIX_PATH", prefix_.Path()},
        // Ended by SIGKILL (its SIGTERM is one as well).
        {"FASTRTPS_DEFAULT_PROFILES_FILE", wire_test::ParticipantNumberOfItsOwn(prefix_)}});
    ASSERT_TRUE(controller_->WaitForLine("after do_task register", kWait)) <<
      controller_->Stderr();
    controller_files_ = wire_test::SharedMemoryFiles(std::to_string(controller_->Pid()));
  }

  void TearDown() override
  {
    RosTest::TearDown();
    if (controller_) {
      controller_->Signal(SIGKILL);
      controller_->Wait(kWait);
      wire_test::RemoveFilesOfDeadOwners(controller_files_);
    }
  }

  // Runs the `ros2` tool to its end; returns its standard output.
  std::string RunTool(const std::vector<std::string> & args, int * status = nullptr)
  {
    ChildProcess tool(ROS2_TOOL_EXE, args, {});
    const auto finished = startup_test::FinishOrKill(tool, kWait);
    if (status) {
      *status = finished.status;
    }
    return finished.out + finished.err;
  }

  startup_test::TempDir prefix_;
  std::unique_ptr<ChildProcess> controller_;
  std::vector<std::string> controller_files_;
};

TEST_F(ControllerProcess, AnswersDoTaskAndPublishesItsStatus)
{
  velkaron_test::TopicRecorder<FsmStatus> status(node_, "/fsm_status");
  auto client = node_->create_client<TaskCenterSrv>("/do_task");
  ASSERT_TRUE(client->wait_for_service(kWait));

  // Each request is sent once: a service that is available answers the first one.
  const auto ask = [&](int32_t model, int32_t cmd) {
      auto request = std::make_shared<TaskCenterSrv::Request>();
      request->model = model;
      request->cmd = cmd;
      auto answer = client->async_send_request(request);
      return answer.wait_for(kWait) == std::future_status::ready ? answer.get() :
             TaskCenterSrv::Response::SharedPtr();
    };
  auto answer = ask(101, 1001);
  ASSERT_TRUE(answer);
  EXPECT_EQ(0, answer->code);

  auto refused = ask(424242, 0);
  ASSERT_TRUE(refused);
  EXPECT_EQ(10001, refused->code);

  EXPECT_TRUE(status.WaitForCount(1, kWait));
}

// A termination signal ends the controller by SIGKILL, once it has cancelled the goal that
// drives the robot and held the robot: the planner hears the cancel, the robot its stop.
TEST_F(ControllerProcess, TerminationCancelsTheGoalInFlightAndHoldsTheRobot)
{
  using Planner = velkaron_protocol::action::Planner;
  using SpeedControl = velkaron_protocol::msg::PlannerSpeedControl;
  velkaron_test::ScriptedActionServer<Planner>::Script hold;
  hold.outcome = velkaron_test::ScriptedActionServer<Planner>::Outcome::kHold;
  velkaron_test::ScriptedActionServer<Planner> planner(node_, "/planner", hold);
  velkaron_test::TopicRecorder<SpeedControl> speeds(node_, "/planner_speed");
  auto client = node_->create_client<TaskCenterSrv>("/do_task");
  ASSERT_TRUE(client->wait_for_service(kWait));
  const auto ask = [&](int32_t model, int32_t cmd, const std::string & payload) {
      auto request = std::make_shared<TaskCenterSrv::Request>();
      request->model = model;
      request->cmd = cmd;
      request->biz_data.assign(payload.begin(), payload.end());
      auto answer = client->async_send_request(request);
      return answer.wait_for(kWait) == std::future_status::ready ? answer.get()->code : -1;
    };
  ASSERT_EQ(0, ask(200, 702, ""));  // awake
  task_center::PoseRequest target;
  target.set_map_id_str("m1");
  target.add_dims(1.0);
  target.add_dims(2.0);
  ASSERT_EQ(0, ask(2, 1, target.SerializeAsString()));
  ASSERT_TRUE(planner.WaitForGoals(1, kWait));
  // The controller holds the goal's handle once its send has returned (logs go to stderr).
  ASSERT_TRUE(velkaron_test::WaitUntil([this] {
      return controller_->Stderr().find("NavigationTask::DoNavigationTask client.call success") !=
      std::string::npos;
    }, kWait));

  controller_->Signal(SIGTERM);
  const auto exit = controller_->Wait(kWait);
  ASSERT_TRUE(exit);
  EXPECT_TRUE(exit->signaled);
  EXPECT_EQ(SIGKILL, exit->signal);
  EXPECT_TRUE(planner.WaitForCancelRequests(1, kWait));
  EXPECT_TRUE(speeds.WaitForMessage(
      [](const SpeedControl & speed) {return speed.speed_factor == 0.0f;}, kWait));
}

TEST_F(ControllerProcess, Ros2ToolCallsDoTaskAndEchoesTheStatus)
{
  int status = -1;
  auto call = RunTool(
    {"service", "call", "/do_task", "velkaron_protocol/srv/TaskCenterSrv",
      "{model: 101, cmd: 1001}"}, &status);
  EXPECT_EQ(0, status) << call;
  EXPECT_NE(std::string::npos,
    call.find("response:\nvelkaron_protocol.srv.TaskCenterSrv_Response(code=0, ")) << call;

  auto echo = RunTool({"topic", "echo", "/fsm_status", "--once"}, &status);
  EXPECT_EQ(0, status) << echo;
  EXPECT_NE(std::string::npos, echo.find("sub_status:")) << echo;
  EXPECT_NE(std::string::npos, echo.find("---")) << echo;

  // A fresh process discovers the controller only in its spin time: a loaded machine needs long.
  auto list = RunTool({"topic", "list", "-t", "--spin-time", "10"}, &status);
  EXPECT_NE(std::string::npos, list.find("/fsm_status [velkaron_protocol/msg/TaskCenterFsmStatus]"))
    << list;

  auto bad = RunTool(
    {"service", "call", "/do_task", "velkaron_protocol/srv/TaskCenterSrv", "{modle: 1}"}, &status);
  EXPECT_EQ(1, status);
  EXPECT_NE(std::string::npos,
    bad.find("'TaskCenterSrv_Request' object has no attribute 'modle'")) << bad;
}

TEST_F(ControllerProcess, Ros2ToolClosesItsSharedMemoryPortsWhenItEnds)
{
  const auto before = wire_test::SharedMemoryPortLocks(wire_test::DomainId());
  int status = -1;
  auto echo = RunTool({"topic", "echo", "/fsm_status", "--once"}, &status);
  ASSERT_EQ(0, status) << echo;
  // A port left open is reset by the next process of its number, and a peer that wrote to it
  // goes on writing to the old one: the next tool run would hear nothing from the controller.
  std::string left;
  for (const auto & lock : wire_test::SharedMemoryPortLocks(wire_test::DomainId())) {
    if (!before.count(lock)) {
      left += lock + " ";
    }
  }
  EXPECT_EQ("", left);
}

TEST_F(ControllerProcess, Ros2ToolPublishesWhatTheControllerHears)
{
  // The robot monitor hears "/cloud_lock_wheel" and logs a lock; `--once` waits for its
  // subscription to match, as Humble's tool does.
  int status = -1;
  auto out = RunTool(
    {"topic", "pub", "/cloud_lock_wheel", "velkaron_protocol/msg/CloudLockWheel",
      "{lock_wheel: true}", "--once"}, &status);
  EXPECT_EQ(0, status) << out;
  EXPECT_TRUE(velkaron_test::WaitUntil(
      [this] {return controller_->Stdout().find("Cloud lock wheel") != std::string::npos ||
        controller_->Stderr().find("Cloud lock wheel") != std::string::npos;}, kWait))
    << controller_->Stdout() << controller_->Stderr();
}

}  // namespace
