// Start-up and termination of the real controller process.
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "startup/child_process.h"

namespace startup_test
{
namespace
{

using namespace std::chrono_literals;

constexpr auto kStartTimeout = 30s;

const std::string kStarted = "after do_task register";
const std::string kInitFailed = "task center init failed";

std::string ReadFile(const std::string & path)
{
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// A package prefix holding what the controller looks up in its share directory.
class PackagePrefix
{
public:
  PackagePrefix()
  {
    dir_.Write("share/ament_index/resource_index/packages/velkaron_task_center", "");
    dir_.Write("share/velkaron_task_center/xml/exception_handle_tree.xml",
      ReadFile(std::string(VELKARON_SOURCE_DIR) + "/share/xml/exception_handle_tree.xml"));
  }

  const std::string & Path() const { return dir_.Path(); }
  std::string Write(const std::string & relative, const std::string & content) const
  {
    return dir_.Write(relative, content);
  }

private:
  TempDir dir_;
};

// Parameters that let every node start.
const char * const kGoodParams = R"(
task_center:
  ros__parameters:
    error_code_list: [100500098, 100500144]
exception_handle_center:
  ros__parameters:
    error_code_list: [100500098]
    error_upload_server_address: "127.0.0.1:1"
)";

std::unique_ptr<ChildProcess> StartController(
  const PackagePrefix & prefix, const std::vector<std::string> & params_files,
  const std::vector<std::string> & extra_args = {})
{
  std::vector<std::string> args{"--ros-args"};
  for (const auto & file : params_files) {
    args.push_back("--params-file");
    args.push_back(file);
  }
  args.insert(args.end(), extra_args.begin(), extra_args.end());
  return std::make_unique<ChildProcess>(
    VELKARON_TASK_CENTER_EXE, args,
    std::map<std::string, std::string>{{"AMENT_PREFIX_PATH", prefix.Path()}});
}

TEST(StartupProcess, ExampleConfigurationStartsAllNodes)
{
  PackagePrefix prefix;
  std::vector<std::string> files;
  for (const auto & entry :
    std::filesystem::directory_iterator(std::string(VELKARON_SOURCE_DIR) + "/config"))
  {
    if (entry.path().extension() == ".yaml") {
      files.push_back(entry.path().string());
    }
  }
  ASSERT_FALSE(files.empty());
  // Error reports stay on this machine.
  auto child = StartController(prefix, files, {"-p", "error_upload_server_address:=127.0.0.1:1"});
  EXPECT_TRUE(child->WaitForLine(kStarted, kStartTimeout)) << child->Stderr();
  EXPECT_FALSE(child->Wait(0ms)) << "ended after start-up:\n" << child->Stderr();
}

TEST(StartupProcess, RobotMonitorLoadsItsCountersAndReleasesThePlanner)
{
  PackagePrefix prefix;
  const std::string counters = prefix.Write("counters/disinfectant_info.txt", "30,50");
  auto child = StartController(prefix, {prefix.Write("params.yaml", kGoodParams)},
    {"-p", "launch_dir:=" + counters});
  ASSERT_TRUE(child->WaitForLine(kStarted, kStartTimeout)) << child->Stderr();
  // The robot monitor logs on standard error, read apart from the start-up line: its last
  // start-up line is waited for on its own.
  EXPECT_TRUE(child->WaitForText("Set robot speed 1.000000", kStartTimeout)) << child->Stderr();
  const std::string log = child->Stdout() + child->Stderr();
  EXPECT_NE(std::string::npos, log.find("LoadDisinfectantInfo success")) << log;
  EXPECT_NE(std::string::npos, log.find("Set robot speed 1.000000")) << log;
  EXPECT_EQ("30,50", ReadFile(counters));
}

class TerminationSignal : public ::testing::TestWithParam<int> {};

TEST_P(TerminationSignal, KillsTheServingProcessWithSigkill)
{
  PackagePrefix prefix;
  auto child = StartController(prefix, {prefix.Write("params.yaml", kGoodParams)});
  ASSERT_TRUE(child->WaitForLine(kStarted, kStartTimeout)) << child->Stderr();

  child->Signal(GetParam());
  const auto result = child->Wait(kStartTimeout);
  ASSERT_TRUE(result);
  EXPECT_TRUE(result->signaled);
  EXPECT_EQ(SIGKILL, result->signal);
  const std::string log = child->Stdout() + child->Stderr();
  EXPECT_EQ(std::string::npos, log.find("user called rclcpp::shutdown()"));
  // Before the end, the thread the signal woke stopped what moves the robot.
  EXPECT_NE(std::string::npos, log.find("process ends: robot held, goals in flight cancelled"))
    << log;
}

INSTANTIATE_TEST_SUITE_P(SigintAndSigterm, TerminationSignal, ::testing::Values(SIGINT, SIGTERM));

// One way for a node's start to fail, and what must not have happened before the exit.
struct FailureCase
{
  const char * name;
  const char * params;          // parameter file contents
  bool package_registered;      // whether the share directory can be found
  std::vector<std::string> extra_args;
  std::vector<std::string> logged;      // texts that must be in the log
  std::vector<std::string> not_logged;  // texts of nodes that must not have started
};

void PrintTo(const FailureCase & c, std::ostream * os) { *os << c.name; }

class StartFailure : public ::testing::TestWithParam<FailureCase> {};

TEST_P(StartFailure, PrintsInitFailedAndExits255)
{
  const FailureCase & c = GetParam();
  PackagePrefix prefix;
  TempDir empty_prefix;
  auto params = prefix.Write("params.yaml", c.params);
  std::vector<std::string> args{"--ros-args", "--params-file", params};
  args.insert(args.end(), c.extra_args.begin(), c.extra_args.end());
  ChildProcess child(VELKARON_TASK_CENTER_EXE, args,
    {{"AMENT_PREFIX_PATH", c.package_registered ? prefix.Path() : empty_prefix.Path()}});

  const auto result = child.Wait(kStartTimeout);
  ASSERT_TRUE(result) << "still running:\n" << child.Stderr();
  EXPECT_TRUE(result->exited);
  EXPECT_EQ(255, result->status);
  const auto lines = child.StdoutLines();
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(kInitFailed, lines.back());
  EXPECT_EQ(std::string::npos, child.Stdout().find(kStarted));
  // Where a log line goes depends on its severity; search both streams.
  const std::string log = child.Stdout() + child.Stderr();
  for (const auto & text : c.logged) {
    EXPECT_NE(std::string::npos, log.find(text)) << text << " missing from:\n" << log;
  }
  for (const auto & text : c.not_logged) {
    EXPECT_EQ(std::string::npos, log.find(text)) << text << " found in:\n" << log;
  }
}

const char * const kNoErrorCodeList = R"(
task_center:
  ros__parameters:
    task_manage_server_address: "127.0.0.1:8899"
)";

const char * const kRobotBadType = R"(
task_center:
  ros__parameters:
    error_code_list: [100500098]
robot:
  ros__parameters:
    robot_sleep_cd: "five minutes"
)";

const char * const kEmptyTreeXml = R"(
task_center:
  ros__parameters:
    error_code_list: [100500098]
exception_handle_center:
  ros__parameters:
    main_tree_xml: ""
)";

const char * const kCenterWithoutErrorCodeList = R"(
task_center:
  ros__parameters:
    error_code_list: [100500098]
exception_handle_center:
  ros__parameters:
    error_upload_server_address: "127.0.0.1:1"
)";

const char * const kMissingTreeFile = R"(
task_center:
  ros__parameters:
    error_code_list: [100500098]
exception_handle_center:
  ros__parameters:
    main_tree_xml: "/xml/none.xml"
    error_code_list: [100500098]
    error_upload_server_address: "127.0.0.1:1"
)";

const char * const kSensorsBadType = R"(
task_center:
  ros__parameters:
    error_code_list: [100500098]
sensor_detection:
  ros__parameters:
    sensors: 5
)";

INSTANTIATE_TEST_SUITE_P(
  EachNode, StartFailure,
  ::testing::Values(
    FailureCase{"TaskCenterWithoutErrorCodeList", kNoErrorCodeList, true, {},
      {"ErrorCode: 100500083, Task center is not configured"},
      {"tree_xml", "SensorDetectionCenter"}},
    FailureCase{"RobotParameterOfWrongType", kRobotBadType, true, {},
      {"Robot monitor start raised"},
      {"tree_xml", "SensorDetectionCenter"}},
    FailureCase{"EmptyTreeXml", kEmptyTreeXml, true, {},
      {"ErrorCode: 101700003, tree_xml is null", "ErrorCode: 101700001"},
      {"SensorDetectionCenter"}},
    FailureCase{"ExceptionCenterWithoutErrorCodeList", kCenterWithoutErrorCodeList, true, {},
      {"ErrorCode: 101700001"},
      {"SensorDetectionCenter"}},
    FailureCase{"TreeFileMissing", kMissingTreeFile, true, {},
      {"none.xml", "ErrorCode: 101700002"},
      {"SensorDetectionCenter"}},
    FailureCase{"PackageNotRegistered", kGoodParams, false, {},
      {"ErrorCode: 101700001"},
      {"SensorDetectionCenter"}},
    FailureCase{"SensorsOfWrongType", kSensorsBadType, true, {},
      {"Creating the nodes raised"},
      {"task center init finish", "tree_xml"}},
    FailureCase{"LoggersAboveError", kEmptyTreeXml, true, {"--log-level", "fatal"},
      {},
      {"ErrorCode", "SensorDetectionCenter"}},
    // "-p node:name:=value" reaches that node only: the code list given to the task center
    // lets it start, while the exception handling center, given none, still refuses.
    FailureCase{"CodeListGivenToTheTaskCenterOnly", kNoErrorCodeList, true,
      {"-p", "task_center:error_code_list:=[100500098]",
        "--param", "exception_handle_center:error_upload_server_address:=127.0.0.1:1"},
      {"task center init finish", "ErrorCode: 101700001"},
      {"ErrorCode: 100500083", "SensorDetectionCenter"}}),
  [](const ::testing::TestParamInfo<FailureCase> & info) {return info.param.name;});

// A command line the ROS 2 library refuses: one error line that names the culprit, the failure
// line, exit status 255.
struct BadArgumentsCase
{
  const char * name;
  const char * params;                  // parameter file contents
  std::vector<std::string> extra_args;
  bool names_file;                      // the error names the parameter file
  const char * culprit;                 // otherwise this text
};

void PrintTo(const BadArgumentsCase & c, std::ostream * os) { *os << c.name; }

class BadArguments : public ::testing::TestWithParam<BadArgumentsCase> {};

TEST_P(BadArguments, OneErrorLineThenInitFailedAndExit255)
{
  const BadArgumentsCase & c = GetParam();
  PackagePrefix prefix;
  const auto params = prefix.Write("params.yaml", c.params);
  auto child = StartController(prefix, {params}, c.extra_args);
  const auto result = child->Wait(kStartTimeout);
  ASSERT_TRUE(result) << "still running:\n" << child->Stderr();
  EXPECT_TRUE(result->exited) << child->Stderr();
  EXPECT_EQ(255, result->status);
  EXPECT_EQ(std::vector<std::string>{kInitFailed}, child->StdoutLines());
  const std::string err = child->Stderr();
  EXPECT_EQ(1, std::count(err.begin(), err.end(), '\n')) << err;
  EXPECT_NE(std::string::npos, err.find(c.names_file ? params : c.culprit)) << err;
  EXPECT_EQ(std::string::npos, err.find("terminate called")) << err;
}

INSTANTIATE_TEST_SUITE_P(
  ParameterFilesAndArguments, BadArguments,
  ::testing::Values(
    BadArgumentsCase{"NonScalarParameterName",
      "task_center:\n  ros__parameters:\n    [a, b]: 1\n", {}, true, ""},
    BadArgumentsCase{"NonScalarNodeName", "{a: b}:\n  ros__parameters:\n    x: 1\n", {}, true,
      ""},
    BadArgumentsCase{"NotYaml", "task_center: [\n", {}, true, ""},
    BadArgumentsCase{"UnknownArgument", kGoodParams, {"--bogus"}, false, "--bogus"},
    BadArgumentsCase{"MalformedOverride", kGoodParams, {"-p", "no_separator"}, false,
      "no_separator"}),
  [](const ::testing::TestParamInfo<BadArgumentsCase> & info) {return info.param.name;});

// A ROS_DOMAIN_ID that is no domain number refuses the ROS initialisation (Humble
// rcl/src/rcl/domain_id.c:44-55), and one past 232 the first node, whose DDS participant cannot be
// made (rmw_fastrtps_cpp/src/init_rmw_context_impl.cpp:59-77): the controller never joins
// domain 0 by mistake; it ends with its start-failure line and exit status.
struct DomainCase
{
  const char * domain;
  const char * logged;
};

void PrintTo(const DomainCase & c, std::ostream * os) { *os << c.domain; }

class BadDomain : public ::testing::TestWithParam<DomainCase> {};

TEST_P(BadDomain, PrintsInitFailedAndExits255)
{
  PackagePrefix prefix;
  const auto params = prefix.Write("params.yaml", kGoodParams);
  ChildProcess child(VELKARON_TASK_CENTER_EXE, {"--ros-args", "--params-file", params},
    {{"AMENT_PREFIX_PATH", prefix.Path()}, {"ROS_DOMAIN_ID", GetParam().domain},
      {"ROS_AUTOMATIC_DISCOVERY_RANGE", "LOCALHOST"}, {"ROS_LOCALHOST_ONLY", "1"}});
  const auto result = child.Wait(kStartTimeout);
  ASSERT_TRUE(result) << "still running:\n" << child.Stderr();
  EXPECT_TRUE(result->exited) << child.Stderr();
  EXPECT_EQ(255, result->status);
  const auto lines = child.StdoutLines();
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(kInitFailed, lines.back());
  const std::string log = child.Stdout() + child.Stderr();
  EXPECT_NE(std::string::npos, log.find(GetParam().logged)) << log;
  EXPECT_EQ(std::string::npos, log.find("terminate called")) << log;
}

INSTANTIATE_TEST_SUITE_P(
  NoDomainNumber, BadDomain,
  ::testing::Values(
    DomainCase{"abc", "ROS initialisation raised: failed to initialize rcl: ROS_DOMAIN_ID is not "
      "an integral number"},
    DomainCase{"300", "Creating the nodes raised: failed to initialize rcl node: "},
    // strtoul reads "-1" as the largest number and 4294967296 is past what a DDS domain number
    // holds: neither may wrap round to domain 0.
    DomainCase{"233", "Creating the nodes raised: failed to initialize rcl node: "},
    DomainCase{"-1", "Creating the nodes raised: failed to initialize rcl node: "},
    DomainCase{"4294967296", "Creating the nodes raised: failed to initialize rcl node: "},
    DomainCase{"0 ", "ROS initialisation raised: failed to initialize rcl: ROS_DOMAIN_ID is not "
      "an integral number"}),
  [](const ::testing::TestParamInfo<DomainCase> & info) {
    std::string name = "Domain";
    for (const char * c = info.param.domain; *c != '\0'; ++c) {
      name += *c == '-' ? std::string("Minus") : *c == ' ' ? std::string("Blank") :
        std::string(1, *c);
    }
    return name;
  });

// The run script on a prefix without the controller says so and fails, so that `make run` and a
// supervisor see the failure.
TEST(RunScript, APrefixWithoutTheControllerIsAFailure)
{
  TempDir empty_prefix;
  ChildProcess script("/bin/bash",
    {std::string(VELKARON_SOURCE_DIR) + "/scripts/run.sh", empty_prefix.Path()}, {});
  const auto result = script.Wait(kStartTimeout);
  ASSERT_TRUE(result);
  EXPECT_TRUE(result->exited);
  EXPECT_NE(0, result->status);
  EXPECT_NE(std::string::npos, script.Stderr().find("The controller executable is not built yet"))
    << script.Stdout() << script.Stderr();
}

}  // namespace
}  // namespace startup_test
