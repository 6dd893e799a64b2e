// The installed controller as a ROS 2 Humble user meets it: its four nodes in "ros_discovery_info"
// (read with a raw DDS reader), their parameters through the parameter services, its log records
// on "/rosout" and in its log file, and an error line from a second controller whose nodes'
// names are taken already.
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "rcl_interfaces/msg/log.hpp"
#include "rcl_interfaces/srv/get_parameters.hpp"
#include "rcl_interfaces/srv/list_parameters.hpp"
#include "rcl_interfaces/srv/set_parameters.hpp"
#include "rclcpp/rclcpp.hpp"
#include "rmw_dds_common/msg/participant_entities_info.hpp"
#include "ros2_wire/process_view.h"
#include "ros2_wire/raw_peer.h"
#include "ros2_wire/wire_test_env.h"
#include "rosidl_typesupport_cdr/cdr.hpp"
#include "startup/child_process.h"
#include "support/ros/ros_test.h"
#include "velkaron_protocol/srv/task_center_srv.hpp"

namespace
{

using namespace std::chrono_literals;
using startup_test::ChildProcess;

constexpr auto kWait = 30s;
const std::string kPrefix = VELKARON_INSTALL_PREFIX;
const std::string kExecutable = kPrefix + "/lib/velkaron_task_center/velkaron_task_center";
const std::vector<std::string> kNodes{
  "task_center", "robot", "exception_handle_center", "sensor_detection"};

// The installed controller started as scripts/run.sh starts it, logging below `logs`.
class InstalledController
{
public:
  // `as_run_script`: the participant as scripts/run.sh (and so `make run`) gives it, with
  // Fast DDS's own number and lease instead of the short-lease profile.
  InstalledController(
    const startup_test::TempDir & dir, const std::string & logs, bool as_run_script = false)
  {
    std::vector<std::string> args{"--ros-args"};
    for (const auto & entry :
      std::filesystem::directory_iterator(kPrefix + "/share/velkaron_task_center/config"))
    {
      args.push_back("--params-file");
      args.push_back(entry.path().string());
    }
    std::map<std::string, std::string> environment{
      {"AMENT_PREFIX_PATH", kPrefix}, {"ROS_LOG_DIR", logs}};
    if (!as_run_script) {
      // Ended by SIGKILL: a number of its own and a short lease.
      environment["FASTRTPS_DEFAULT_PROFILES_FILE"] = wire_test::ParticipantNumberOfItsOwn(dir);
    }
    process_ = std::make_unique<ChildProcess>(kExecutable, args, environment);
  }

  ~InstalledController()
  {
    process_->Signal(SIGKILL);
    process_->Wait(kWait);
    wire_test::RemoveFilesOfDeadOwners(files_);
  }

  bool Started()
  {
    const bool started = process_->WaitForLine("after do_task register", kWait);
    files_ = wire_test::SharedMemoryFiles(std::to_string(process_->Pid()));
    return started;
  }

  ChildProcess & process() {return *process_;}

private:
  std::unique_ptr<ChildProcess> process_;
  std::vector<std::string> files_;
};

class Installed : public velkaron_test::RosTest
{
protected:
  void SetUp() override
  {
    wire_test::DomainId();
    ASSERT_TRUE(std::filesystem::exists(kExecutable))
      << kExecutable << " is not installed (make test installs it before the suites run)";
    RosTest::SetUp();
    // An earlier test's controller (killed) leaves our graph when its short lease ends.
    ASSERT_TRUE(velkaron_test::WaitUntil(
        [this] {return node_->count_publishers("/fsm_status") == 0;}, kWait));
    controller_ = std::make_unique<InstalledController>(dir_, dir_.Path() + "/log");
    ASSERT_TRUE(controller_->Started()) << controller_->process().Stderr();
  }

  void TearDown() override
  {
    RosTest::TearDown();
    controller_.reset();
  }

  template<typename ServiceT>
  typename ServiceT::Response::SharedPtr Call(
    const std::string & name, const typename ServiceT::Request & request)
  {
    auto client = node_->create_client<ServiceT>(name);
    if (!client->wait_for_service(kWait)) {
      return nullptr;
    }
    auto future = client->async_send_request(
      std::make_shared<typename ServiceT::Request>(request));
    return future.wait_for(kWait) == std::future_status::ready ? future.get() : nullptr;
  }

  startup_test::TempDir dir_;
  std::unique_ptr<InstalledController> controller_;
};

TEST_F(Installed, DiscoveryInfoNamesItsFourNodesWithTheirEndpoints)
{
  wire_test::RawPeer raw;
  auto * discovery = raw.KeepingReader(
    "ros_discovery_info", "rmw_dds_common::msg::dds_::ParticipantEntitiesInfo_", true);
  EXPECT_TRUE(
    raw.WaitForSample(
      discovery,
      [](const wire_test::Bytes & sample) {
        rmw_dds_common::msg::ParticipantEntitiesInfo info;
        std::string error;
        if (!rosidl_typesupport_cdr::Deserialize(sample.data(), sample.size(), info, &error)) {
          return false;
        }
        size_t found = 0;
        for (const auto & node : info.node_entities_info_seq) {
          found += node.node_namespace == "/" &&
            std::count(kNodes.begin(), kNodes.end(), node.node_name) == 1 &&
            !node.reader_gid_seq.empty() && !node.writer_gid_seq.empty();
        }
        return found == kNodes.size();
      }, kWait));
  // Our own graph reads the same announcements.
  EXPECT_TRUE(
    velkaron_test::WaitUntil(
      [this] {
        const auto names = node_->get_node_names();
        return std::all_of(
          kNodes.begin(), kNodes.end(), [&](const std::string & name) {
            return std::count(names.begin(), names.end(), "/" + name) == 1;
          });
      }, kWait));
}

TEST_F(Installed, ParametersAnswerThroughTheParameterServices)
{
  rcl_interfaces::srv::GetParameters::Request get;
  get.names = {"error_handler_thread_num"};
  auto values = Call<rcl_interfaces::srv::GetParameters>(
    "/exception_handle_center/get_parameters", get);
  ASSERT_TRUE(values);
  ASSERT_EQ(1u, values->values.size());
  EXPECT_EQ(3, values->values[0].integer_value);  // config/exception_handle_center.yaml

  auto listed = Call<rcl_interfaces::srv::ListParameters>(
    "/exception_handle_center/list_parameters", rcl_interfaces::srv::ListParameters::Request());
  ASSERT_TRUE(listed);
  EXPECT_EQ(
    1, std::count(listed->result.names.begin(), listed->result.names.end(), "error_code_list"));

  // The node's own typing rules hold for a change from outside.
  rcl_interfaces::srv::SetParameters::Request set;
  set.parameters.push_back(
    rclcpp::Parameter("error_handler_thread_num", "many").to_parameter_msg());
  auto refused = Call<rcl_interfaces::srv::SetParameters>(
    "/exception_handle_center/set_parameters", set);
  ASSERT_TRUE(refused);
  ASSERT_EQ(1u, refused->results.size());
  EXPECT_FALSE(refused->results[0].successful);
  values = Call<rcl_interfaces::srv::GetParameters>(
    "/exception_handle_center/get_parameters", get);
  ASSERT_TRUE(values);
  EXPECT_EQ(3, values->values.at(0).integer_value);
}

TEST_F(Installed, LogsReachRosoutAndTheLogFile)
{
  // Shared with the callback: the controller logs on, and a record may still be taken after
  // the test body has returned, until the fixture's executor stops.
  struct Heard
  {
    std::mutex mutex;
    std::vector<rcl_interfaces::msg::Log> records;
  };
  const auto heard = std::make_shared<Heard>();
  std::mutex & mutex = heard->mutex;
  std::vector<rcl_interfaces::msg::Log> & records = heard->records;
  auto subscription = node_->create_subscription<rcl_interfaces::msg::Log>(
    "/rosout", rclcpp::RosoutQoS(), [heard](rcl_interfaces::msg::Log::ConstSharedPtr record) {
      std::lock_guard<std::mutex> lock(heard->mutex);
      heard->records.push_back(*record);
    });
  // A request makes the task center log now, whatever its start-up records' age.
  velkaron_protocol::srv::TaskCenterSrv::Request request;
  request.model = 101;
  request.cmd = 1001;
  ASSERT_TRUE(Call<velkaron_protocol::srv::TaskCenterSrv>("/do_task", request));
  EXPECT_TRUE(
    velkaron_test::WaitUntil(
      [&] {
        std::lock_guard<std::mutex> lock(mutex);
        return std::any_of(
          records.begin(), records.end(), [](const rcl_interfaces::msg::Log & record) {
            return record.name == "task_center" && !record.msg.empty() && record.line > 0;
          });
      }, kWait));

  // One file, named as rcl_logging_spdlog names it, with the start-up line in the console format.
  std::vector<std::filesystem::path> files;
  for (const auto & entry : std::filesystem::directory_iterator(dir_.Path() + "/log")) {
    files.push_back(entry.path());
  }
  ASSERT_EQ(1u, files.size());
  EXPECT_TRUE(
    std::regex_match(
      files[0].filename().string(),
      std::regex(
        "velkaron_task_center_" + std::to_string(controller_->process().Pid()) +
        R"(_\d{13}\.log)"))) << files[0];
  std::ifstream in(files[0]);
  const std::string content{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  EXPECT_TRUE(
    std::regex_search(
      content, std::regex(R"((^|\n)\[INFO\] \[\d+\.\d{9}\] \[task_center\]: task center init finish\n)")))
    << content;
}

TEST_F(Installed, SecondControllerInTheDomainNamesTheNodesItFindsTaken)
{
  startup_test::TempDir second_dir;
  InstalledController second(second_dir, second_dir.Path() + "/log");
  ASSERT_TRUE(second.Started()) << second.process().Stderr();
  for (const auto & name : kNodes) {
    const std::string line = "A node named '/" + name + "' is already in the ROS graph";
    EXPECT_TRUE(
      velkaron_test::WaitUntil(
        [&] {return second.process().Stderr().find(line) != std::string::npos;}, kWait))
      << name << "\n" << second.process().Stderr();
  }
}

TEST_F(Installed, TaskCenterRefusesThroughItsParameterServiceWhatItRefusesAtStartUp)
{
  // A clean mode's speed above 100 m/s, or 0, stops the task center at start-up; the parameter
  // service, open to every peer, must not take it either (`ros2 param set` would report success).
  for (const double speed : {500.0, 0.0}) {
    rcl_interfaces::srv::SetParameters::Request set;
    set.parameters.push_back(rclcpp::Parameter("slowly_clean_mode_speed", speed).to_parameter_msg());
    auto answer = Call<rcl_interfaces::srv::SetParameters>("/task_center/set_parameters", set);
    ASSERT_TRUE(answer);
    ASSERT_EQ(1u, answer->results.size());
    EXPECT_FALSE(answer->results[0].successful) << speed;
  }
  rcl_interfaces::srv::GetParameters::Request get;
  get.names = {"slowly_clean_mode_speed"};
  auto values = Call<rcl_interfaces::srv::GetParameters>("/task_center/get_parameters", get);
  ASSERT_TRUE(values);
  ASSERT_EQ(1u, values->values.size());
  EXPECT_GT(100.0, values->values[0].double_value);
  EXPECT_LT(0.0, values->values[0].double_value);
}

// The controller as `make run` starts it, and nothing else in the domain.
class RunScriptStarted : public velkaron_test::RosTest
{
protected:
  void SetUp() override
  {
    wire_test::DomainId();
    RosTest::SetUp();
    ASSERT_TRUE(velkaron_test::WaitUntil(
        [this] {return node_->count_publishers("/fsm_status") == 0;}, kWait));
    controller_ = std::make_unique<InstalledController>(dir_, dir_.Path() + "/log", true);
    ASSERT_TRUE(controller_->Started()) << controller_->process().Stderr();
  }

  void TearDown() override
  {
    RosTest::TearDown();
    controller_.reset();
  }

  startup_test::TempDir dir_;
  std::unique_ptr<InstalledController> controller_;
};

TEST_F(RunScriptStarted, ParamGetWithTheToolsDefaultsFindsARunningNodeEveryTime)
{
  // The node is in the graph already (our own node sees it); each fresh `ros2 param get` with
  // the default discovery time must find it too, not answer "Node not found".
  ASSERT_TRUE(
    velkaron_test::WaitUntil(
      [this] {
        const auto names = node_->get_node_names();
        return std::count(names.begin(), names.end(), "/exception_handle_center") == 1;
      }, kWait));
  for (int run = 0; run < 6; ++run) {
    ChildProcess tool(
      kPrefix + "/bin/ros2", {"param", "get", "/exception_handle_center", "error_handler_thread_num"},
      {});
    const auto finished = startup_test::FinishOrKill(tool, kWait);
    EXPECT_EQ(0, finished.status) << run << ": " << finished.out << finished.err;
    EXPECT_EQ("Integer value is: 3\n", finished.out) << run << ": " << finished.err;
  }
}

}  // namespace
