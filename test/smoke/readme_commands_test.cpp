// Every command README.md shows a user, run as written against the installed controller: the
// controller started through scripts/run.sh with the README's arguments, and each line of the
// README's `ros2` block run by a shell from the installed tree. The README's lines are read from
// the file itself, so the README and this test cannot drift apart.
#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <regex>
#include <set>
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
#include "support/ros/topic_recorder.h"
#include "support/ros/wait.h"
#include "velkaron_protocol/msg/localization_map_and_pose.hpp"
#include "velkaron_protocol/srv/task_center_srv.hpp"

namespace
{

using namespace std::chrono_literals;
using startup_test::ChildProcess;

constexpr auto kWait = std::chrono::milliseconds(30000);
const std::string kPrefix = VELKARON_INSTALL_PREFIX;
const std::string kSource = VELKARON_SOURCE_DIR;
// How the README writes the installed tool and the install prefix.
const std::string kReadmeTool = "build/install/bin/ros2 ";
const std::string kReadmePrefix = "<prefix>";
// A complete map the set-default-map request can choose.
const std::string kMapId = "readme_map";

// The lines of README.md's code blocks that start with `start`.
std::vector<std::string> ReadmeLines(const std::string & start)
{
  std::ifstream in(kSource + "/README.md");
  std::vector<std::string> lines;
  std::string line;
  bool in_block = false;
  while (std::getline(in, line)) {
    if (line.rfind("```", 0) == 0) {
      in_block = !in_block;
    } else if (in_block && line.rfind(start, 0) == 0) {
      lines.push_back(line);
    }
  }
  return lines;
}

std::string Replaced(std::string text, const std::string & from, const std::string & to)
{
  for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

// A README line run by a shell as written, with the installed tree in place of its paths, in
// `directory` (the controller writes files into its working directory).
std::unique_ptr<ChildProcess> StartLine(const std::string & line, const std::string & directory)
{
  std::string command = Replaced(line, kReadmeTool, kPrefix + "/bin/ros2 ");
  command = Replaced(command, "scripts/run.sh", kSource + "/scripts/run.sh");
  command = Replaced(command, kReadmePrefix, kPrefix);
  return std::make_unique<ChildProcess>("/bin/bash", std::vector<std::string>{"-c",
      "cd '" + directory + "' && exec " + command}, std::map<std::string, std::string>{});
}

// The process's end, with all it wrote in `out`.
startup_test::Finished Finish(ChildProcess & process)
{
  auto finished = startup_test::FinishOrKill(process, kWait);
  finished.out += finished.err;
  return finished;
}

bool Contains(const std::string & text, const std::string & part)
{
  return text.find(part) != std::string::npos;
}

class ReadmeCommands : public velkaron_test::RosTest
{
public:
  static void SetUpTestSuite()
  {
    wire_test::RemoveDeadPortsOfDomain(wire_test::DomainId());
    unsetenv("AMENT_PREFIX_PATH");
    unsetenv("LD_LIBRARY_PATH");
    root_ = new startup_test::TempDir();
    setenv("VELKARON_ROOT_PREFIX", root_->Path().c_str(), 1);
    for (const char * file : {"map.pgm", "map.yaml", "map.pbstream"}) {
      root_->Write("opt/velkaron/data/resource/map/" + kMapId + "/" + file, "map\n");
    }
    // Ended by SIGKILL (its SIGTERM is one as well): a participant number no other process takes.
    setenv("FASTRTPS_DEFAULT_PROFILES_FILE", wire_test::ParticipantNumberOfItsOwn(*root_).c_str(), 1);
    const auto runs = ReadmeLines("scripts/run.sh " + kReadmePrefix + " ");
    if (runs.size() == 1) {
      controller_ = StartLine(runs.front(), root_->Path()).release();
    }
    unsetenv("FASTRTPS_DEFAULT_PROFILES_FILE");
  }

  static void TearDownTestSuite()
  {
    if (controller_) {
      const auto files = wire_test::SharedMemoryFiles(std::to_string(controller_->Pid()));
      controller_->Signal(SIGKILL);
      controller_->Wait(kWait);
      wire_test::RemoveFilesOfDeadOwnersAtExit(files);
      delete controller_;
      controller_ = nullptr;
    }
    delete root_;
    root_ = nullptr;
  }

protected:
  void SetUp() override
  {
    struct stat info{};
    ASSERT_EQ(0, stat((kPrefix + "/bin/ros2").c_str(), &info)) <<
      "no installed tree under " << kPrefix << " (make test installs it first)";
    ASSERT_NE(nullptr, controller_) << "README.md shows no single `scripts/run.sh <prefix> ...` line";
    RosTest::SetUp();
    ASSERT_TRUE(controller_->WaitForLine("after do_task register", kWait)) << Log();
  }

  static std::string Log() {return controller_->Stdout() + controller_->Stderr();}

  // The controller chooses the map and waits 0.5 s for a pose on "/globalpose". The client stays
  // for the test: going, it would take an unsent request with it.
  void SetDefaultMap()
  {
    if (!client_) {
      client_ = node_->create_client<velkaron_protocol::srv::TaskCenterSrv>("/do_task");
    }
    ASSERT_TRUE(client_->wait_for_service(kWait));
    task_center::SetDefaultMap payload;
    payload.set_map_id_str(kMapId);
    const std::string bytes = payload.SerializeAsString();
    auto request = std::make_shared<velkaron_protocol::srv::TaskCenterSrv::Request>();
    request->model = 102;
    request->cmd = 2002;
    request->biz_data.assign(bytes.begin(), bytes.end());
    client_->async_send_request(request);  // answered once localization's map load gave up
  }

  rclcpp::Client<velkaron_protocol::srv::TaskCenterSrv>::SharedPtr client_;

  static startup_test::TempDir * root_;
  static ChildProcess * controller_;
};

startup_test::TempDir * ReadmeCommands::root_ = nullptr;
ChildProcess * ReadmeCommands::controller_ = nullptr;

TEST_F(ReadmeCommands, RunScriptPassesTheArgumentsAfterThePrefixToTheController)
{
  // The README's arguments: a parameter the task center logs, and debug lines of one node.
  EXPECT_TRUE(Contains(Log(), "Initializing WasteManager region_width_=2.0000,")) << Log();
  // The nodes come up in turn: the sensor node's transitions may follow the do_task service.
  const std::regex transition("\\[DEBUG\\] \\[[0-9.]+\\] \\[sensor_detection\\]: Transition");
  velkaron_test::WaitUntil([&] {return std::regex_search(Log(), transition);}, kWait);
  EXPECT_TRUE(std::regex_search(
      Log(), std::regex("\\[DEBUG\\] \\[[0-9.]+\\] \\[sensor_detection\\]: Transition"))) << Log();
}

TEST_F(ReadmeCommands, ServiceCallOfDoTaskAnswersCode0)
{
  const auto lines = ReadmeLines(kReadmeTool + "service call /do_task");
  ASSERT_EQ(1u, lines.size());
  const auto run = Finish(*StartLine(lines.front(), root_->Path()));
  EXPECT_EQ(0, run.status) << run.out;
  EXPECT_TRUE(Contains(run.out,
    "requester: making request: velkaron_protocol.srv.TaskCenterSrv_Request(model=101, "
    "cmd=1001, biz_data=[])\n\nresponse:\nvelkaron_protocol.srv.TaskCenterSrv_Response(code=0, "))
    << run.out;
}

TEST_F(ReadmeCommands, TopicEchoOfFsmStatusPrintsMessagesUntilInterrupted)
{
  const auto lines = ReadmeLines(kReadmeTool + "topic echo /fsm_status");
  ASSERT_EQ(1u, lines.size());
  auto tool = StartLine(lines.front(), root_->Path());
  ASSERT_TRUE(tool->WaitForLine("---", kWait)) << tool->Stdout() << tool->Stderr();
  tool->Signal(SIGINT);
  const auto run = Finish(*tool);
  EXPECT_EQ(0, run.status) << run.out;
  EXPECT_TRUE(std::regex_search(run.out, std::regex("(^|\n)status: -?[0-9]+\nsub_status: -?[0-9]+"
    "\n"))) << run.out;
}

TEST_F(ReadmeCommands, TopicListShowsTheControllersTopicsWithTypes)
{
  const auto lines = ReadmeLines(kReadmeTool + "topic list");
  ASSERT_EQ(1u, lines.size());
  const auto run = Finish(*StartLine(lines.front(), root_->Path()));
  EXPECT_EQ(0, run.status) << run.out;
  EXPECT_TRUE(Contains(run.out, "/fsm_status [velkaron_protocol/msg/TaskCenterFsmStatus]\n"))
    << run.out;
}

TEST_F(ReadmeCommands, TopicPubOfGlobalPoseReachesASetDefaultMapRequest)
{
  const auto lines = ReadmeLines(kReadmeTool + "topic pub /globalpose");
  ASSERT_EQ(1u, lines.size());
  velkaron_test::TopicRecorder<velkaron_protocol::msg::LocalizationMapAndPose> reports(
    node_, "/localization_map_and_pose");
  // The controller's report is sent once: its reader must be there first.
  ASSERT_TRUE(velkaron_test::WaitUntil(
      [this] {return node_->count_publishers("/localization_map_and_pose") > 0;}, kWait));
  auto tool = StartLine(lines.front(), root_->Path());
  ASSERT_TRUE(velkaron_test::WaitUntil(
      [&] {return Contains(tool->Stdout(), "publishing #1: ");}, kWait)) << tool->Stderr();
  // The controller listens for 0.5 s per request; on a loaded machine matching its new reader
  // may take longer than that, so a request that found no pose is repeated.
  bool heard = false;
  for (size_t attempt = 1; attempt <= 3 && !heard; ++attempt) {
    SetDefaultMap();
    ASSERT_TRUE(reports.WaitForCount(attempt, kWait)) << Log();
    heard = reports.Last().pose.pose.position.x == 1.5;
  }
  EXPECT_TRUE(heard) << Log();
  EXPECT_EQ(-2.0, reports.Last().pose.pose.position.y);
  tool->Signal(SIGINT);
  const auto run = Finish(*tool);
  EXPECT_EQ(0, run.status) << run.out;
}

TEST(ReadmeMakeRun, PassesItsArgumentsToTheRunScript)
{
  // `make -n` shows the steps without running them (installing and building are other tests'),
  // with none of the variables of a make that may have started this test (a make given
  // BUILD_DIR or CMAKE_ARGS, as `make tsan` is, passes them on in the environment).
  const auto lines = ReadmeLines("make run ARGS=");
  ASSERT_EQ(1u, lines.size());
  const std::string arguments = lines.front().substr(lines.front().find('"') + 1,
      lines.front().rfind('"') - lines.front().find('"') - 1);
  ChildProcess make("/bin/bash", {"-c", "cd '" + kSource +
    "' && unset MAKEFLAGS MFLAGS MAKELEVEL BUILD_DIR PREFIX JOBS CMAKE_ARGS ARGS && " + Replaced(lines.front(), "make run", "make -n run")},
    {});
  const auto run = startup_test::FinishOrKill(make, kWait);
  EXPECT_EQ(0, run.status) << run.out << run.err;
  EXPECT_TRUE(Contains(run.out, "\nbash scripts/run.sh " + kSource + "/build/install " +
    arguments + "\n")) << run.out << run.err;
}

TEST(ReadmeCommandList, EveryToolLineOfTheReadmeHasItsTest)
{
  // The lines the tests above run; a README line without a test (or the reverse) fails here.
  const std::set<std::string> tested{
    "service call /do_task", "topic echo /fsm_status", "topic list", "topic pub /globalpose"};
  std::set<std::string> shown;
  for (const auto & line : ReadmeLines(kReadmeTool)) {
    const std::string command = line.substr(kReadmeTool.size());
    bool found = false;
    for (const auto & start : tested) {
      found |= command.rfind(start, 0) == 0;
    }
    EXPECT_TRUE(found) << "no test runs the README's line: " << line;
    shown.insert(command);
  }
  EXPECT_EQ(tested.size(), shown.size());
}

}  // namespace
