// The `ros2` tool run as a user runs it, as a process of its own, against peers of this test
// program on loopback: its arguments, what it prints and how it ends, compared with ROS 2 Humble's
// tool. Peers are this program's nodes (publishers, scripted services and action servers) and a
// plain Fast DDS participant announcing nodes on "ros_discovery_info" as a Humble process does.
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "geometry_msgs/msg/pose_stamped.hpp"
#include "rcl_interfaces/srv/describe_parameters.hpp"
#include "rcl_interfaces/srv/get_parameters.hpp"
#include "rcl_interfaces/srv/list_parameters.hpp"
#include "rcl_interfaces/srv/set_parameters.hpp"
#include "rclcpp/rclcpp.hpp"
#include "ros2_wire/process_view.h"
#include "ros2_wire/wire_test_env.h"
#include "startup/child_process.h"
#include "std_msgs/msg/int32_multi_array.hpp"
#include "std_msgs/msg/string.hpp"
#include "support/ros/raw_dds_peer.h"
#include "support/ros/ros_test.h"
#include "support/ros/scripted_action_server.h"
#include "support/ros/scripted_service.h"
#include "support/ros/topic_recorder.h"
#include "test_interfaces/action/fibonacci.hpp"
#include "test_interfaces/srv/add_two_ints.hpp"

namespace
{

using namespace std::chrono_literals;
using startup_test::ChildProcess;
// Standard error ends with the tool's own line; the DDS layer may have warned before it (a long
// test program keeps the ports of every tool it talked to, and runs out of participant numbers).
using ::testing::EndsWith;
using ParameterType = rcl_interfaces::msg::ParameterType;

constexpr auto kWait = std::chrono::milliseconds(30000);
// Discovery times for the tool on a loaded machine: a query that ends as soon as it finds what it
// looks for, and a listing, which waits the whole time.
const std::vector<std::string> kFind{"--spin-time", "10"};
const std::vector<std::string> kList{"--spin-time", "5"};

using ToolRun = startup_test::Finished;

class Ros2Tool : public velkaron_test::RosTest
{
protected:
  void SetUp() override
  {
    static const bool cleaned = [] {
        wire_test::RemoveDeadPortsOfDomain(wire_test::DomainId());
        return true;
      }();
    (void)cleaned;
    RosTest::SetUp();
  }

  // Runs the tool to its end (killed after `timeout`), with `discovery` after the arguments.
  ToolRun Run(
    std::vector<std::string> args, const std::vector<std::string> & discovery = {},
    std::chrono::milliseconds timeout = kWait)
  {
    args.insert(args.end(), discovery.begin(), discovery.end());
    ChildProcess tool(ROS2_TOOL_EXE, args, {});
    return Finish(tool, timeout);
  }

  static ToolRun Finish(ChildProcess & tool, std::chrono::milliseconds timeout = kWait)
  {
    return startup_test::FinishOrKill(tool, timeout);
  }

  std::unique_ptr<ChildProcess> Start(const std::vector<std::string> & args)
  {
    return std::make_unique<ChildProcess>(
      ROS2_TOOL_EXE, args, std::map<std::string, std::string>{});
  }

  // Ends a tool that runs until Ctrl-C, as a user does.
  static ToolRun Interrupt(ChildProcess & tool)
  {
    tool.Signal(SIGINT);
    return Finish(tool);
  }

  // True once the tool has put its own Ctrl-C handler in place (bit 2 of SigCgt): the child runs
  // the tool's image (before exec it holds this program's handlers) and has caught the signal.
  static bool CatchesSigint(pid_t pid)
  {
    char exe[4096] = {};
    const auto length = ::readlink(("/proc/" + std::to_string(pid) + "/exe").c_str(), exe,
        sizeof(exe) - 1);
    if (length <= 0 || std::string(exe, static_cast<size_t>(length)) != ROS2_TOOL_EXE) {
      return false;
    }
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
      if (line.rfind("SigCgt:", 0) == 0) {
        return (std::stoull(line.substr(7), nullptr, 16) >> (SIGINT - 1)) & 1u;
      }
    }
    return false;
  }

  // The tool has joined the graph (its participant's sockets are open): a query is discovering.
  static bool Discovering(pid_t pid)
  {
    return CatchesSigint(pid) &&
           !wire_test::UdpAddresses(std::to_string(pid), "/proc/net/udp").empty();
  }

  // A publisher whose message stays for late subscribers.
  template<typename Msg>
  typename rclcpp::Publisher<Msg>::SharedPtr Latch(const std::string & topic, const Msg & message)
  {
    auto publisher = node_->create_publisher<Msg>(
      topic, rclcpp::QoS(rclcpp::KeepLast(1)).reliable().transient_local());
    publisher->publish(message);
    return publisher;
  }
};

std::string Describe(const ToolRun & run)
{
  return "status " + std::to_string(run.status) + "\n--- stdout\n" + run.out + "--- stderr\n" +
         run.err;
}

// --- arguments ---------------------------------------------------------------------------------

struct ArgumentCase
{
  std::vector<std::string> args;
  std::string error;  // the line after the usage
};

class Arguments : public Ros2Tool, public ::testing::WithParamInterface<ArgumentCase> {};

TEST_P(Arguments, BadValuesAndUnknownOptionsAreRefusedWithUsageAndStatus2)
{
  const auto run = Run(GetParam().args, {}, 10000ms);
  EXPECT_EQ(2, run.status) << Describe(run);
  EXPECT_EQ(0u, run.err.rfind("usage: ros2", 0)) << Describe(run);
  EXPECT_NE(std::string::npos, run.err.find("\n" + GetParam().error + "\n")) << Describe(run);
  EXPECT_EQ("", run.out);
}

INSTANTIATE_TEST_SUITE_P(
  Table, Arguments, ::testing::Values(
    ArgumentCase{{"topic", "pub", "/x", "std_msgs/msg/String", "{}", "-t", "three"},
      "ros2 topic pub: error: argument -t/--times: invalid nonnegative_int value: 'three'"},
    ArgumentCase{{"topic", "pub", "/x", "std_msgs/msg/String", "-r", "0"},
      "ros2 topic pub: error: argument -r/--rate: invalid positive_float value: '0'"},
    ArgumentCase{{"topic", "pub", "/x", "std_msgs/msg/String", "--once", "-t", "2"},
      "ros2 topic pub: error: argument -t/--times: not allowed with argument -1/--once"},
    ArgumentCase{{"topic", "pub", "/x", "std_msgs/msg/String", "-w"},
      "ros2 topic pub: error: argument -w/--wait-matching-subscriptions: expected one argument"},
    ArgumentCase{{"topic", "echo", "/x", "--bogus"},
      "ros2: error: unrecognized arguments: --bogus"},
    ArgumentCase{{"topic", "echo", "/x", "std_msgs/msg/String", "extra"},
      "ros2: error: unrecognized arguments: extra"},
    ArgumentCase{{"topic", "echo", "/x", "--qos-reliability", "sometimes"},
      "ros2 topic echo: error: argument --qos-reliability: invalid choice: 'sometimes' (choose "
      "from 'system_default', 'reliable', 'best_effort', 'unknown')"},
    ArgumentCase{{"topic", "echo", "/x", "-l", "-3"},
      "ros2 topic echo: error: argument --truncate-length/-l: value must be non-negative integer"},
    ArgumentCase{{"topic", "echo", "/x", "--qos", "reliable"},
      "ros2 topic echo: error: ambiguous option: --qos could match --qos-profile, --qos-depth, "
      "--qos-history, --qos-reliability, --qos-durability"},
    ArgumentCase{{"service", "call", "/x", "test_interfaces/srv/AddTwoInts", "{}", "-r", "fast"},
      "ros2 service call: error: argument -r/--rate: invalid float value: 'fast'"},
    ArgumentCase{{"service", "call", "/x"},
      "ros2 service call: error: the following arguments are required: service_type"},
    ArgumentCase{{"topic", "hz", "/x", "--window", "many"},
      "ros2 topic hz: error: argument --window/-w: invalid int value: 'many'"},
    ArgumentCase{{"node", "list", "--spin-time", "0"},
      "ros2 node list: error: argument --spin-time: invalid positive_float value: '0'"},
    ArgumentCase{{"param", "get", "/x"},
      "ros2 param get: error: the following arguments are required: parameter_name"},
    ArgumentCase{{"topic", "launch"},
      "ros2 topic: error: argument Call `ros2 topic <command> -h` for more detailed usage.: "
      "invalid choice: 'launch' (choose from 'echo', 'hz', 'info', 'list', 'pub', 'type')"}));

TEST_F(Ros2Tool, DocumentedOptionFormsAreUnderstood)
{
  // "-t2", "--times=2" and a unique prefix of a long option, as argparse reads them.
  velkaron_test::TopicRecorder<std_msgs::msg::String> heard(node_, "/forms");
  for (const auto & args : std::vector<std::vector<std::string>>{
      {"topic", "pub", "/forms", "std_msgs/msg/String", "{data: a}", "-t2", "-r", "20",
        "--qos-depth", "2", "--keep-alive", "2"},
      {"topic", "pub", "/forms", "std_msgs/msg/String", "{data: b}", "--times=2", "--rat", "20",
        "--qos-depth", "2", "--keep-alive", "2"}})
  {
    const auto run = Run(args);
    EXPECT_EQ(0, run.status) << Describe(run);
  }
  EXPECT_TRUE(heard.WaitForCount(4));
}

// --- topic echo --------------------------------------------------------------------------------

TEST_F(Ros2Tool, EchoOfATopicNobodyPublishesSaysItCannotTellTheTypeAndExits1)
{
  const auto run = Run({"topic", "echo", "/nobody_publishes_this", "--spin-time", "1"});
  EXPECT_EQ(1, run.status) << Describe(run);
  EXPECT_EQ("WARNING: topic [/nobody_publishes_this] does not appear to be published yet\n",
    run.out);
  EXPECT_THAT(run.err, EndsWith("Could not determine the type for the passed topic\n"));
}

TEST_F(Ros2Tool, EchoInterruptedWhileWaitingForPublishersEndsWithoutAbort)
{
  // With the type given, echo looks for the publishers' QoS first; Ctrl-C then must end it as
  // cleanly as it ends the listening that follows.
  auto tool = Start({"topic", "echo", "/echo_interrupted", "std_msgs/msg/String", "--spin-time",
      "5"});
  ASSERT_TRUE(velkaron_test::WaitUntil([&] {return Discovering(tool->Pid());}, kWait));
  const auto run = Interrupt(*tool);
  EXPECT_NE(-1, run.status) << Describe(run);
  EXPECT_EQ(std::string::npos, run.err.find("terminate called")) << Describe(run);
}

class InterruptedQueries
  : public Ros2Tool, public ::testing::WithParamInterface<std::vector<std::string>> {};

TEST_P(InterruptedQueries, CtrlCEndsAQueryStillWaitingForDiscovery)
{
  // A long discovery time is the user's upper bound, not a wait Ctrl-C cannot cut short
  // (the tool is killed, status -1, when it is still running after the test's wait).
  auto args = GetParam();
  args.insert(args.end(), {"--spin-time", "600"});
  auto tool = Start(args);
  ASSERT_TRUE(velkaron_test::WaitUntil([&] {return Discovering(tool->Pid());}, kWait));
  const auto run = Interrupt(*tool);
  EXPECT_NE(-1, run.status) << Describe(run);
}

INSTANTIATE_TEST_SUITE_P(
  Table, InterruptedQueries, ::testing::Values(
    std::vector<std::string>{"topic", "echo", "/nobody_here"},
    std::vector<std::string>{"topic", "info", "/nobody_here"},
    std::vector<std::string>{"param", "get", "/nobody_here", "x"}));

struct InvalidNameCase
{
  std::vector<std::string> args;
  std::string error;  // the start of the error line
};

class InvalidNames : public Ros2Tool, public ::testing::WithParamInterface<InvalidNameCase> {};

TEST_P(InvalidNames, EndWithAnErrorLineAndStatus1NotAnAbort)
{
  const auto run = Run(GetParam().args, {}, 10000ms);
  EXPECT_EQ(1, run.status) << Describe(run);
  EXPECT_NE(std::string::npos, run.err.find(GetParam().error)) << Describe(run);
  EXPECT_EQ(std::string::npos, run.err.find("terminate called")) << Describe(run);
}

INSTANTIATE_TEST_SUITE_P(
  Table, InvalidNames, ::testing::Values(
    InvalidNameCase{{"topic", "pub", "bad topic", "std_msgs/msg/String", "-1", "-w", "0"},
      "Invalid topic name"},
    InvalidNameCase{{"topic", "echo", "bad topic", "std_msgs/msg/String", "--spin-time", "1"},
      "Invalid topic name"},
    InvalidNameCase{{"service", "call", "bad name", "test_interfaces/srv/AddTwoInts", "{}"},
      "Invalid"},
    InvalidNameCase{{"topic", "pub", "/x", "std_msgs/msg/String", "-1", "-w", "0", "-n",
        "robot1/pub"}, "Invalid node name"}));

TEST_F(Ros2Tool, EchoPrintsMessagesAsHumblesToolDoes)
{
  geometry_msgs::msg::PoseStamped pose;
  pose.pose.position.x = 1e-07;
  pose.pose.position.y = -2.5;
  auto latched = Latch("/echo_pose", pose);
  const auto run = Run({"topic", "echo", "/echo_pose", "--once"}, kFind);
  EXPECT_EQ(0, run.status) << Describe(run);
  EXPECT_EQ(
    "header:\n"
    "  stamp:\n"
    "    sec: 0\n"
    "    nanosec: 0\n"
    "  frame_id: ''\n"
    "pose:\n"
    "  position:\n"
    "    x: 1.0e-07\n"
    "    y: -2.5\n"
    "    z: 0.0\n"
    "  orientation:\n"
    "    x: 0.0\n"
    "    y: 0.0\n"
    "    z: 0.0\n"
    "    w: 1.0\n"
    "---\n",
    run.out);

  // Arrays as block lists, cut after 128 elements unless --full-length is given.
  std_msgs::msg::Int32MultiArray array;
  for (int32_t i = 0; i < 130; ++i) {
    array.data.push_back(i);
  }
  auto latched_array = Latch("/echo_array", array);
  const auto cut = Run({"topic", "echo", "/echo_array", "--once"}, kFind);
  EXPECT_NE(std::string::npos, cut.out.find("data:\n- 0\n- 1\n")) << Describe(cut);
  EXPECT_NE(std::string::npos, cut.out.find("\n- 127\n- '...'\n---\n")) << Describe(cut);
  const auto full = Run({"topic", "echo", "/echo_array", "--once", "--full-length"}, kFind);
  EXPECT_NE(std::string::npos, full.out.find("\n- 128\n- 129\n---\n")) << Describe(full);
}

struct EchoCase
{
  std::vector<std::string> options;
  std::string out;
};

class EchoOptions : public Ros2Tool, public ::testing::WithParamInterface<EchoCase> {};

TEST_P(EchoOptions, ShapeTheOutputAsHumblesOptionsDo)
{
  geometry_msgs::msg::PoseStamped pose;
  pose.header.frame_id = "map";
  pose.pose.position.x = 1e-07;
  auto latched_pose = Latch("/options_pose", pose);
  std_msgs::msg::Int32MultiArray array;
  array.data = {1, 2, 3};
  auto latched_array = Latch("/options_array", array);
  std::vector<std::string> args{"topic", "echo", "--once", kFind[0], kFind[1]};
  args.insert(args.end(), GetParam().options.begin(), GetParam().options.end());
  const auto run = Run(args);
  EXPECT_EQ(0, run.status) << Describe(run);
  EXPECT_EQ(GetParam().out, run.out);
}

INSTANTIATE_TEST_SUITE_P(
  Table, EchoOptions, ::testing::Values(
    EchoCase{{"/options_pose", "--field", "pose.position"}, "x: 1.0e-07\ny: 0.0\nz: 0.0\n---\n"},
    EchoCase{{"/options_pose", "--field", "header.frame_id"}, "map\n---\n"},
    EchoCase{{"/options_pose", "--csv"}, "0,0,map,1e-07,0.0,0.0,0.0,0.0,0.0,1.0\n"},
    EchoCase{{"/options_pose", "geometry_msgs/msg/PoseStamped", "--flow-style"},
      "{header: {stamp: {sec: 0, nanosec: 0}, frame_id: map}, pose: {position: {x: 1.0e-07, "
      "y: 0.0, z: 0.0}, orientation: {x: 0.0, y: 0.0, z: 0.0, w: 1.0}}}\n---\n"},
    EchoCase{{"/options_pose", "--field", "header", "--no-str"},
      "stamp:\n  sec: 0\n  nanosec: 0\nframe_id: '<string length: <3>>'\n---\n"},
    EchoCase{{"/options_pose", "--field", "header.frame_id", "--filter",
        "m.pose.position.x > 0 and m.header.frame_id == 'map'"}, "map\n---\n"},
    EchoCase{{"/options_array", "--no-arr"},
      "layout:\n  dim: '<sequence type: std_msgs/msg/MultiArrayDimension, length: 0>'\n"
      "  data_offset: 0\ndata: '<sequence type: int32, length: 3>'\n---\n"},
    EchoCase{{"/options_array", "-l", "2", "--field", "data"}, "array('i', [1, 2, 3])\n---\n"},
    EchoCase{{"/options_array", "--truncate-length", "2"},
      "layout:\n  dim: []\n  data_offset: 0\ndata:\n- 1\n- 2\n- '...'\n---\n"}));

TEST_F(Ros2Tool, EchoRefusesAFieldTheTypeLacks)
{
  geometry_msgs::msg::PoseStamped pose;
  auto latched = Latch("/field_pose", pose);
  const auto run = Run({"topic", "echo", "/field_pose", "--field", "header.nope"}, kFind);
  EXPECT_EQ(1, run.status) << Describe(run);
  EXPECT_THAT(run.err,
    EndsWith("Invalid field 'header.nope': 'Header' object has no attribute 'nope'\n"));
}

TEST_F(Ros2Tool, EchoHearsBestEffortPublishers)
{
  auto publisher = node_->create_publisher<std_msgs::msg::String>(
    "/best_effort", rclcpp::SensorDataQoS());
  auto timer = node_->create_wall_timer(50ms, [publisher] {
        std_msgs::msg::String message;
        message.data = "heard";
        publisher->publish(message);
      });
  // Without options the tool asks for what every publisher offers; with them, for what is asked.
  for (const auto & options : std::vector<std::vector<std::string>>{
      {}, {"std_msgs/msg/String", "--qos-reliability", "best_effort", "--qos-depth", "5"}})
  {
    std::vector<std::string> args{"topic", "echo", "/best_effort", "--once", kFind[0], kFind[1]};
    args.insert(args.end(), options.begin(), options.end());
    const auto run = Run(args);
    EXPECT_EQ(0, run.status) << Describe(run);
    EXPECT_EQ("data: heard\n---\n", run.out);
  }
}

// --- topic pub ---------------------------------------------------------------------------------

TEST_F(Ros2Tool, PubOnceWaitsForAMatchingSubscriptionAndPrintsThePythonForm)
{
  // Kept alive until heard: the tool's side may match before ours does, and a writer gone by
  // then takes its message with it.
  auto tool = Start({"topic", "pub", "/pub_once", "std_msgs/msg/String", "{data: hi}", "--once",
      "--keep-alive", "60"});
  ASSERT_TRUE(tool->WaitForLine("Waiting for at least 1 matching subscription(s)...", kWait))
    << tool->Stderr();
  velkaron_test::TopicRecorder<std_msgs::msg::String> heard(node_, "/pub_once");
  ASSERT_TRUE(heard.WaitForCount(1, kWait)) << tool->Stdout() << tool->Stderr();
  const auto run = Interrupt(*tool);
  EXPECT_EQ(0, run.status) << Describe(run);
  EXPECT_NE(std::string::npos,
    run.out.find("publisher: beginning loop\npublishing #1: std_msgs.msg.String(data='hi')\n\n"))
    << Describe(run);
  EXPECT_EQ("hi", heard.Last().data);
}

TEST_F(Ros2Tool, PubWithoutWaitingPublishesAtOnceAndTimesCounts)
{
  const auto alone = Run({"topic", "pub", "/pub_nobody", "std_msgs/msg/String", "-1", "-w", "0"});
  EXPECT_EQ(0, alone.status) << Describe(alone);
  EXPECT_EQ("publisher: beginning loop\npublishing #1: std_msgs.msg.String(data='')\n\n",
    alone.out);

  // The tool's writer may match our reader before our reader matches it, or after all three
  // are out on a loaded machine: it keeps all three for late readers (its default keeps the last
  // one only) and stays until all three are heard.
  velkaron_test::TopicRecorder<std_msgs::msg::String> heard(node_, "/pub_times",
    rclcpp::QoS(10).reliable().transient_local());
  auto tool = Start(
    {"topic", "pub", "/pub_times", "std_msgs/msg/String", "{data: x}", "-t", "3", "-r", "20",
      "-p", "2", "--keep-alive", "60", "--qos-depth", "3"});
  ASSERT_TRUE(heard.WaitForCount(3, kWait)) << tool->Stdout() << tool->Stderr();
  const auto counted = Interrupt(*tool);
  EXPECT_EQ(0, counted.status) << Describe(counted);
  // Only every second message is printed.
  EXPECT_EQ(std::string::npos, counted.out.find("publishing #1:")) << counted.out;
  EXPECT_NE(std::string::npos, counted.out.find("publishing #2:")) << counted.out;
}

TEST_F(Ros2Tool, PubOffersTheQosItIsGiven)
{
  // Humble's default is reliable and transient local; the options replace what they name.
  for (const auto & [options, offered] : std::vector<std::pair<std::vector<std::string>,
      std::string>>{
      {{}, "  Reliability: RELIABLE\n  History (Depth): UNKNOWN\n  Durability: TRANSIENT_LOCAL\n"},
      {{"--qos-reliability", "best_effort", "--qos-durability", "volatile"},
        "  Reliability: BEST_EFFORT\n  History (Depth): UNKNOWN\n  Durability: VOLATILE\n"}})
  {
    std::vector<std::string> args{"topic", "pub", "/pub_qos", "std_msgs/msg/String", "{}"};
    args.insert(args.end(), options.begin(), options.end());
    auto tool = Start(args);
    ASSERT_TRUE(tool->WaitForLine("publisher: beginning loop", kWait)) << tool->Stderr();
    const auto info = Run({"topic", "info", "-v", "/pub_qos"}, kFind);
    EXPECT_NE(std::string::npos, info.out.find("Endpoint type: PUBLISHER\n")) << Describe(info);
    EXPECT_NE(std::string::npos, info.out.find(offered)) << Describe(info);
    EXPECT_EQ(0, Interrupt(*tool).status);
  }
}

// --- service call ------------------------------------------------------------------------------

TEST_F(Ros2Tool, ServiceCallPrintsTheRequestAndThePythonFormOfTheResponse)
{
  using AddTwoInts = test_interfaces::srv::AddTwoInts;
  velkaron_test::ScriptedService<AddTwoInts> service(node_, "/add");
  service.AnswerWith([](const AddTwoInts::Request & request) {
      AddTwoInts::Response response;
      response.sum = request.a + request.b;
      return response;
    });
  const auto run =
    Run({"service", "call", "/add", "test_interfaces/srv/AddTwoInts", "{a: 1, b: 2}"});
  EXPECT_EQ(0, run.status) << Describe(run);
  EXPECT_NE(std::string::npos, run.out.find(
      "requester: making request: test_interfaces.srv.AddTwoInts_Request(a=1, b=2)\n\n"
      "response:\ntest_interfaces.srv.AddTwoInts_Response(sum=3)\n\n")) << Describe(run);

  const auto bad = Run({"service", "call", "/add", "test_interfaces/srv/AddTwoInts", "{c: 1}"});
  EXPECT_EQ(1, bad.status) << Describe(bad);
  EXPECT_THAT(bad.err,
    EndsWith("Failed to populate field: 'AddTwoInts_Request' object has no attribute 'c'\n"));
}

TEST_F(Ros2Tool, ServiceCallWithARateRepeatsUntilInterrupted)
{
  velkaron_test::ScriptedService<test_interfaces::srv::AddTwoInts> service(node_, "/repeat");
  auto tool = Start({"service", "call", "/repeat", "test_interfaces/srv/AddTwoInts", "{}", "-r",
      "20"});
  ASSERT_TRUE(service.WaitForRequests(3, kWait)) << tool->Stdout() << tool->Stderr();
  const auto run = Interrupt(*tool);
  EXPECT_EQ(0, run.status) << Describe(run);
}

// --- graph queries -----------------------------------------------------------------------------

TEST_F(Ros2Tool, TopicListTypeAndInfoShowTheGraph)
{
  auto publisher = node_->create_publisher<std_msgs::msg::String>("/chatter", rclcpp::QoS(10));
  velkaron_test::RawDdsPeer peer;
  const auto writer = peer.AddWriter("rt/chatter", "std_msgs::msg::dds_::String_", false, true);
  peer.Announce({{"/robot1", "talker", {}, {writer}}});

  const auto list = Run({"topic", "list", "-t"}, kList);
  EXPECT_NE(std::string::npos, list.out.find("/chatter [std_msgs/msg/String]\n")) << Describe(list);
  const auto type = Run({"topic", "type", "/chatter"}, kFind);
  EXPECT_EQ("std_msgs/msg/String\n", type.out) << Describe(type);
  EXPECT_EQ(1, Run({"topic", "type", "/no_such_topic", "--spin-time", "1"}).status);

  // A query reports the graph as discovery has made it so far: a slow participant is asked again.
  ToolRun info;
  EXPECT_TRUE(velkaron_test::WaitUntil([&] {
      info = Run({"topic", "info", "/chatter"}, kFind);
      return info.out.find("Publisher count: 2\n") != std::string::npos;
    }, kWait)) << Describe(info);
  EXPECT_EQ("Type: std_msgs/msg/String\nPublisher count: 2\nSubscription count: 0\n", info.out)
    << Describe(info);
  ToolRun verbose;
  EXPECT_TRUE(velkaron_test::WaitUntil([&] {
      verbose = Run({"topic", "info", "-v", "/chatter"}, kFind);
      return verbose.out.find("Publisher count: 2\n") != std::string::npos;
    }, kWait)) << Describe(verbose);
  EXPECT_NE(std::string::npos, verbose.out.find(
      "Node name: talker\n"
      "Node namespace: /robot1\n"
      "Topic type: std_msgs/msg/String\n"
      "Endpoint type: PUBLISHER\n")) << Describe(verbose);
  EXPECT_NE(std::string::npos, verbose.out.find(
      "QoS profile:\n"
      "  Reliability: BEST_EFFORT\n"
      "  History (Depth): UNKNOWN\n"
      "  Durability: TRANSIENT_LOCAL\n"
      "  Lifespan: Infinite\n"
      "  Deadline: Infinite\n"
      "  Liveliness: AUTOMATIC\n"
      "  Liveliness lease duration: Infinite\n\n")) << Describe(verbose);
  EXPECT_TRUE(std::regex_search(verbose.out, std::regex("GID: ([0-9a-f]{2}\\.){23}[0-9a-f]{2}\n")))
    << verbose.out;

  const auto unknown = Run({"topic", "info", "/no_such_topic", "--spin-time", "1"});
  EXPECT_EQ(1, unknown.status);
  EXPECT_THAT(unknown.err, EndsWith("Unknown topic '/no_such_topic'\n"));
}

TEST_F(Ros2Tool, TopicHzReportsTheRateEverySecond)
{
  auto publisher = node_->create_publisher<std_msgs::msg::String>("/hz", rclcpp::QoS(10));
  auto timer = node_->create_wall_timer(
    20ms, [publisher] {publisher->publish(std_msgs::msg::String());});
  auto tool = Start({"topic", "hz", "/hz"});
  ASSERT_TRUE(velkaron_test::WaitUntil([&] {
      return tool->Stdout().find(" window: ") != std::string::npos;
    }, kWait)) << tool->Stdout() << tool->Stderr();
  const auto run = Interrupt(*tool);
  EXPECT_EQ(0, run.status) << Describe(run);
  EXPECT_TRUE(std::regex_search(run.out, std::regex(
      "average rate: [0-9]+\\.[0-9]{3}\n\tmin: [0-9]+\\.[0-9]{3}s max: [0-9]+\\.[0-9]{3}s "
      "std dev: [0-9]+\\.[0-9]{5}s window: [1-9][0-9]*\n"))) << run.out;
}

TEST_F(Ros2Tool, ServiceAndActionListsNameEveryOneWithItsType)
{
  velkaron_test::ScriptedService<test_interfaces::srv::AddTwoInts> service(node_, "/listed");
  velkaron_test::ScriptedActionServer<test_interfaces::action::Fibonacci> action(node_, "/fib");
  const auto services = Run({"service", "list", "-t"}, kList);
  EXPECT_NE(std::string::npos, services.out.find("/listed [test_interfaces/srv/AddTwoInts]\n"))
    << Describe(services);
  EXPECT_EQ(std::string::npos, services.out.find("_action")) << services.out;
  EXPECT_EQ("test_interfaces/srv/AddTwoInts\n", Run({"service", "type", "/listed"}, kFind).out);
  const auto actions = Run({"action", "list", "-t"}, kList);
  EXPECT_EQ("/fib [test_interfaces/action/Fibonacci]\n", actions.out) << Describe(actions);
  EXPECT_EQ("1\n", Run({"action", "list", "-c"}, kList).out);
}

TEST_F(Ros2Tool, ActionSendGoalReportsAcceptanceAndResult)
{
  using Fibonacci = test_interfaces::action::Fibonacci;
  velkaron_test::ScriptedActionServer<Fibonacci>::Script script;
  script.result.sequence = {0, 1, 1};
  velkaron_test::ScriptedActionServer<Fibonacci> action(node_, "/fib_goal", script);
  const auto run = Run(
    {"action", "send_goal", "/fib_goal", "test_interfaces/action/Fibonacci", "{order: 3}", "-f"});
  EXPECT_EQ(0, run.status) << Describe(run);
  EXPECT_EQ(0u, run.out.find(
      "Waiting for an action server to become available...\n"
      "Sending goal:\n     order: 3\n\n"
      "Goal accepted with ID: ")) << Describe(run);
  EXPECT_TRUE(std::regex_search(run.out, std::regex("Goal accepted with ID: [0-9a-f]{32}\n\n")))
    << run.out;
  EXPECT_NE(std::string::npos, run.out.find(
      "Result:\n    sequence:\n- 0\n- 1\n- 1\n\nGoal finished with status: SUCCEEDED\n"))
    << Describe(run);
  ASSERT_EQ(1u, action.Goals().size());
  EXPECT_EQ(3, action.Goals().front().order);
}

TEST_F(Ros2Tool, ActionSendGoalInterruptedWhileTheGoalRunsCancelsIt)
{
  // Humble's tool cancels a goal still running when it is interrupted, and prints so: the
  // operator's Ctrl-C stops what the goal drives.
  using Fibonacci = test_interfaces::action::Fibonacci;
  velkaron_test::ScriptedActionServer<Fibonacci>::Script script;
  script.outcome = velkaron_test::ScriptedActionServer<Fibonacci>::Outcome::kHold;
  velkaron_test::ScriptedActionServer<Fibonacci> action(node_, "/fib_held", script);
  auto tool = Start({"action", "send_goal", "/fib_held", "test_interfaces/action/Fibonacci",
      "{order: 3}"});
  ASSERT_TRUE(action.WaitForGoals(1, kWait));
  ASSERT_TRUE(
    velkaron_test::WaitUntil(
      [&] {return tool->Stdout().find("Goal accepted with ID: ") != std::string::npos;}, kWait))
    << tool->Stdout() << tool->Stderr();
  // The server keeps the goal's handle once its acceptance has gone out.
  ASSERT_TRUE(velkaron_test::WaitUntil([&] {return action.Handles().size() == 1u;}, kWait));
  const auto run = Interrupt(*tool);
  EXPECT_NE(-1, run.status) << Describe(run);
  EXPECT_NE(std::string::npos, run.out.find("Canceling goal...\n")) << Describe(run);
  EXPECT_TRUE(action.WaitForCancelRequests(1)) << Describe(run);
  EXPECT_TRUE(action.Handles().front()->is_canceling() || !action.Handles().front()->is_active())
    << Describe(run);
}

// --- nodes and parameters ----------------------------------------------------------------------

// A node "/robot1/talker" announced as a Humble participant announces it, whose parameter
// services this program serves.
class NodeGraph : public Ros2Tool
{
protected:
  void SetUp() override
  {
    Ros2Tool::SetUp();
    using rcl_interfaces::srv::GetParameters;
    using rcl_interfaces::srv::ListParameters;
    using rcl_interfaces::srv::SetParameters;
    list_ = std::make_unique<velkaron_test::ScriptedService<ListParameters>>(
      node_, "/robot1/talker/list_parameters");
    ListParameters::Response listed;
    listed.result.names = {"use_sim_time", "speed", "limits.max", "ids"};
    list_->Answer(listed);
    get_ = std::make_unique<velkaron_test::ScriptedService<GetParameters>>(
      node_, "/robot1/talker/get_parameters");
    get_->AnswerWith([](const GetParameters::Request & request) {
        GetParameters::Response response;
        for (const auto & name : request.names) {
          rcl_interfaces::msg::ParameterValue value;
          if (name == "use_sim_time") {
            value.type = ParameterType::PARAMETER_BOOL;
          } else if (name == "speed") {
            value.type = ParameterType::PARAMETER_DOUBLE;
            value.double_value = 0.5;
          } else if (name == "limits.max") {
            value.type = ParameterType::PARAMETER_STRING;
            value.string_value = "yes";
          } else if (name == "ids") {
            value.type = ParameterType::PARAMETER_INTEGER_ARRAY;
            value.integer_array_value = {1, 2};
          }
          response.values.push_back(value);
        }
        return response;
      });
    set_ = std::make_unique<velkaron_test::ScriptedService<SetParameters>>(
      node_, "/robot1/talker/set_parameters");
    set_->AnswerWith([](const SetParameters::Request & request) {
        SetParameters::Response response;
        for (const auto & parameter : request.parameters) {
          rcl_interfaces::msg::SetParametersResult result;
          result.successful = parameter.name != "read_only";
          result.reason = result.successful ? "" : "parameter is read only";
          response.results.push_back(result);
        }
        return response;
      });
    peer_ = std::make_unique<velkaron_test::RawDdsPeer>();
    const auto writer = peer_->AddWriter("rt/chatter2", "std_msgs::msg::dds_::String_");
    // Not one of the parameter services this program serves: a client would take the peer's
    // reader, which never answers, for the service.
    const auto server = peer_->AddReader(
      "rq/robot1/talker/resetRequest", "std_srvs::srv::dds_::Empty_Request_");
    const auto action = peer_->AddReader(
      "rq/fib_node/_action/send_goalRequest",
      "test_interfaces::action::dds_::Fibonacci_SendGoal_Request_");
    const auto hidden = peer_->AddWriter(
      "rt/fib_node/_action/feedback", "test_interfaces::action::dds_::Fibonacci_FeedbackMessage_");
    peer_->Announce({
        {"/robot1", "talker", {server, action}, {writer, hidden}},
        {"/", "_hidden_helper", {}, {}}});
  }

  std::unique_ptr<velkaron_test::ScriptedService<rcl_interfaces::srv::ListParameters>> list_;
  std::unique_ptr<velkaron_test::ScriptedService<rcl_interfaces::srv::GetParameters>> get_;
  std::unique_ptr<velkaron_test::ScriptedService<rcl_interfaces::srv::SetParameters>> set_;
  std::unique_ptr<velkaron_test::RawDdsPeer> peer_;
};

TEST_F(NodeGraph, NodeListShowsTheAnnouncedNodesAndHidesHiddenOnes)
{
  const auto list = Run({"node", "list"}, kList);
  EXPECT_EQ(0, list.status) << Describe(list);
  EXPECT_NE(std::string::npos, list.out.find("/robot1/talker\n")) << Describe(list);
  EXPECT_EQ(std::string::npos, list.out.find("_hidden_helper")) << list.out;
  const auto all = Run({"node", "list", "-a"}, kList);
  EXPECT_NE(std::string::npos, all.out.find("/_hidden_helper\n")) << Describe(all);
}

TEST_F(NodeGraph, NodeInfoListsWhatTheNodeOwns)
{
  const auto info = Run({"node", "info", "/robot1/talker"}, kFind);
  EXPECT_EQ(0, info.status) << Describe(info);
  EXPECT_EQ(
    "/robot1/talker\n"
    "  Subscribers:\n"
    "\n"
    "  Publishers:\n"
    "    /chatter2: std_msgs/msg/String\n"
    "  Service Servers:\n"
    "    /robot1/talker/reset: std_srvs/srv/Empty\n"
    "  Service Clients:\n"
    "\n"
    "  Action Servers:\n"
    "    /fib_node: test_interfaces/action/Fibonacci\n"
    "  Action Clients:\n"
    "\n",
    info.out);
  const auto missing = Run({"node", "info", "/robot1/nobody", "--spin-time", "1"});
  EXPECT_EQ(1, missing.status);
  EXPECT_THAT(missing.err, EndsWith("Unable to find node '/robot1/nobody'\n"));
}

TEST_F(NodeGraph, ParamListGetAndDumpReadTheParameterServices)
{
  const auto list = Run({"param", "list", "/robot1/talker"}, kFind);
  EXPECT_EQ(0, list.status) << Describe(list);
  // No heading for a node named on the command line: ros2param/verb/list.py:101-102.
  EXPECT_EQ("  ids\n  limits.max\n  speed\n  use_sim_time\n", list.out);
  for (const auto & [args, out] : std::vector<std::pair<std::vector<std::string>, std::string>>{
      {{"/robot1/talker", "speed"}, "Double value is: 0.5\n"},
      {{"robot1/talker", "ids"}, "Integer values are: array('q', [1, 2])\n"},
      {{"/robot1/talker", "limits.max", "--hide-type"}, "yes\n"}})
  {
    std::vector<std::string> get{"param", "get", kFind[0], kFind[1]};
    get.insert(get.end(), args.begin(), args.end());
    const auto run = Run(get);
    EXPECT_EQ(out, run.out) << Describe(run);
  }
  const auto dump = Run({"param", "dump", "/robot1/talker"}, kFind);
  EXPECT_EQ(
    "/robot1/talker:\n"
    "  ros__parameters:\n"
    "    ids:\n"
    "    - 1\n"
    "    - 2\n"
    "    limits:\n"
    "      max: 'yes'\n"
    "    speed: 0.5\n"
    "    use_sim_time: false\n"
    "\n",
    dump.out) << Describe(dump);
  const auto missing = Run({"param", "get", "/robot1/nobody", "x", "--spin-time", "1"});
  EXPECT_EQ(1, missing.status);
  EXPECT_THAT(missing.err, EndsWith("Node not found\n"));
}

// Without a node named, only the nodes whose parameter services are in the graph are asked, each
// under its heading, and a node without them is passed over without a word
// (ros2param/verb/list.py:69-73, 101-102).
TEST_F(NodeGraph, ParamListAsksOnlyTheNodesThatOfferParameterServices)
{
  auto silent = std::make_shared<rclcpp::Node>(
    "no_parameter_services", rclcpp::NodeOptions().start_parameter_services(false));
  executor_->Add(silent);
  const auto list = Run({"param", "list"}, kList);
  EXPECT_EQ(0, list.status) << Describe(list);
  EXPECT_NE(std::string::npos,
    list.out.find("/robot1/talker:\n  ids\n  limits.max\n  speed\n  use_sim_time\n"))
    << Describe(list);
  EXPECT_EQ(std::string::npos, list.out.find("no_parameter_services")) << Describe(list);
  EXPECT_EQ(std::string::npos, list.err.find("no_parameter_services")) << Describe(list);
  EXPECT_EQ(std::string::npos, list.err.find("Wait for service timed out")) << Describe(list);
}

struct SetCase
{
  std::string text;
  uint8_t type;
  std::string shown;  // the value as a Python list or scalar
};

class ParamSet : public NodeGraph, public ::testing::WithParamInterface<SetCase> {};

TEST_P(ParamSet, ValuesTakeTheTypeYamlGivesThem)
{
  const auto run = Run({"param", "set", "/robot1/talker", "speed", GetParam().text}, kFind);
  EXPECT_EQ(0, run.status) << Describe(run);
  EXPECT_EQ("Set parameter successful\n", run.out);
  const auto requests = set_->Requests();
  ASSERT_EQ(1u, requests.size());
  const auto parameter = requests.front().parameters.at(0);
  EXPECT_EQ("speed", parameter.name);
  const auto & value = parameter.value;
  EXPECT_EQ(GetParam().type, value.type);
  std::string shown;
  switch (value.type) {
    case ParameterType::PARAMETER_BOOL: shown = value.bool_value ? "True" : "False"; break;
    case ParameterType::PARAMETER_INTEGER: shown = std::to_string(value.integer_value); break;
    case ParameterType::PARAMETER_DOUBLE: shown = std::to_string(value.double_value); break;
    case ParameterType::PARAMETER_STRING: shown = value.string_value; break;
    case ParameterType::PARAMETER_INTEGER_ARRAY:
      for (auto item : value.integer_array_value) {
        shown += std::to_string(item) + ",";
      }
      break;
    case ParameterType::PARAMETER_STRING_ARRAY:
      for (const auto & item : value.string_array_value) {
        shown += item + ",";
      }
      break;
    default: break;
  }
  EXPECT_EQ(GetParam().shown, shown);
}

INSTANTIATE_TEST_SUITE_P(
  Table, ParamSet, ::testing::Values(
    SetCase{"0.7", ParameterType::PARAMETER_DOUBLE, "0.700000"},
    SetCase{"7", ParameterType::PARAMETER_INTEGER, "7"},
    SetCase{"0x10", ParameterType::PARAMETER_INTEGER, "16"},
    SetCase{"yes", ParameterType::PARAMETER_BOOL, "True"},
    SetCase{"'5'", ParameterType::PARAMETER_STRING, "5"},
    SetCase{"fast", ParameterType::PARAMETER_STRING, "fast"},
    SetCase{"[1, 2]", ParameterType::PARAMETER_INTEGER_ARRAY, "1,2,"},
    SetCase{"[a, '2']", ParameterType::PARAMETER_STRING_ARRAY, "a,2,"},
    SetCase{"1:30", ParameterType::PARAMETER_INTEGER, "90"},
    SetCase{"-9223372036854775808", ParameterType::PARAMETER_INTEGER, "-9223372036854775808"},
    // A list that is not all integers stays text, a number beyond 64 bits in it too.
    SetCase{"[a, 99999999999999999999]", ParameterType::PARAMETER_STRING,
      "[a, 99999999999999999999]"}));

// More of what PyYAML's safe_load makes of a value and how Humble's tool types it
// (ros2param/api/__init__.py get_parameter_value): a base-60 float is summed as
// construct_yaml_float does; a list is an integer array when every item is a Python int, which
// True and False are; a list is a string array only when every item is a str, which null and a
// date are not; a float needs a dot ("1e3" is text).
INSTANTIATE_TEST_SUITE_P(
  AsPyYaml, ParamSet, ::testing::Values(
    SetCase{"1:30.5", ParameterType::PARAMETER_DOUBLE, "90.500000"},
    SetCase{"[1, true]", ParameterType::PARAMETER_INTEGER_ARRAY, "1,1,"},
    SetCase{"[a, null]", ParameterType::PARAMETER_STRING, "[a, null]"},
    SetCase{"[a, 2001-12-14]", ParameterType::PARAMETER_STRING, "[a, 2001-12-14]"},
    SetCase{"1e3", ParameterType::PARAMETER_STRING, "1e3"},
    SetCase{"1.0e+3", ParameterType::PARAMETER_DOUBLE, "1000.000000"},
    SetCase{".inf", ParameterType::PARAMETER_DOUBLE, "inf"},
    SetCase{"Off", ParameterType::PARAMETER_BOOL, "False"},
    SetCase{"\"true\"", ParameterType::PARAMETER_STRING, "true"},
    SetCase{"'it''s \"x\"'", ParameterType::PARAMETER_STRING, "it's \"x\""},
    SetCase{"012", ParameterType::PARAMETER_INTEGER, "10"},
    SetCase{"1_000", ParameterType::PARAMETER_INTEGER, "1000"}));

// A node whose list_parameters service is in the graph but never answers (its process stopped
// between discovery and the call) is given up on: Humble's list waits for each answer with
// rclpy.spin_until_future_complete(node, future, timeout_sec=1.0) and, for a future with no
// result, prints "Exception while calling service of node '<node>': {future.exception()}"
// (ros2param/verb/list.py, "wait for all responses" and "print responses"), then ends with 0.
TEST_F(NodeGraph, ParamListGivesUpOnANodeThatNeverAnswers)
{
  list_->NeverAnswer();
  const auto list = Run({"param", "list"}, kList);
  EXPECT_EQ(0, list.status) << Describe(list);
  EXPECT_NE(std::string::npos,
    list.err.find("Exception while calling service of node '/robot1/talker': None\n"))
    << Describe(list);
}

// Humble's list prints the nodes in the order of sorted NodeName tuples, (name, namespace,
// full_name) (ros2node/api/__init__.py NodeName; ros2param/verb/list.py sorted(futures.keys())):
// by the node's own name first, so "/robot1/talker" comes before "/a_ns/zeta".
TEST_F(NodeGraph, ParamListOrdersTheNodesByTheirNameThenNamespace)
{
  auto zeta = std::make_shared<rclcpp::Node>("zeta", "/a_ns");
  executor_->Add(zeta);
  const auto list = Run({"param", "list"}, kList);
  EXPECT_EQ(0, list.status) << Describe(list);
  const auto talker = list.out.find("/robot1/talker:\n");
  const auto other = list.out.find("/a_ns/zeta:\n");
  ASSERT_NE(std::string::npos, talker) << Describe(list);
  ASSERT_NE(std::string::npos, other) << Describe(list);
  EXPECT_LT(talker, other) << Describe(list);
}

TEST_F(NodeGraph, ParamSetReportsARefusalOnStandardError)
{
  const auto run = Run({"param", "set", "/robot1/talker", "read_only", "1"}, kFind);
  EXPECT_EQ(0, run.status) << Describe(run);
  EXPECT_THAT(run.err, EndsWith("Set parameter failed: parameter is read only\n"));
}

TEST_F(NodeGraph, ParamSetOfAnIntegerBeyond64BitsEndsWithoutAbort)
{
  // PyYAML reads any length of digits as an int; the tool must not die on one.
  for (const std::string value : {"99999999999999999999", "[1, 99999999999999999999]"}) {
    const auto run = Run({"param", "set", "/robot1/talker", "speed", value}, kFind);
    EXPECT_NE(-1, run.status) << value << "\n" << Describe(run);
    EXPECT_EQ(std::string::npos, run.err.find("terminate called")) << Describe(run);
  }
}

// An integer beyond 64 bits, base 60 ("1:0:...:0" is 60^11) as much as any other, is refused as
// Humble's tool refuses it on putting PyYAML's number into the int64 field
// (ros2param/api/__init__.py:67-69): an error line, exit status 1, nothing set.
TEST_F(NodeGraph, ParamSetRefusesAnIntegerBeyond64Bits)
{
  const std::string scalar =
    "The 'integer_value' field must be an integer in [-9223372036854775808, "
    "9223372036854775807]\n";
  const std::string array =
    "The 'integer_array_value' field must be a set or sequence and each value of type 'int' and "
    "each integer in [-9223372036854775808, 9223372036854775807]\n";
  for (const auto & [value, error] : std::vector<std::pair<std::string, std::string>>{
      {"1:0:0:0:0:0:0:0:0:0:0:0", scalar}, {"99999999999999999999", scalar}, {"0x10000000000000000", scalar},
      {"[1, 1:0:0:0:0:0:0:0:0:0:0:0]", array}})
  {
    const auto run = Run({"param", "set", "/robot1/talker", "speed", value}, kFind);
    EXPECT_EQ(1, run.status) << value << "\n" << Describe(run);
    EXPECT_THAT(run.err, EndsWith(error)) << value;
  }
  EXPECT_TRUE(set_->Requests().empty());
}

// A node given "-p node:name:=value" among its own arguments (another node's assignment beside
// it) answers the tool with that value; what the tool sets afterwards still meets the range and
// type the node declared, and a refusal leaves the value as it was.
TEST_F(Ros2Tool, ParamOfANodeTargetedOverrideKeepsTheDeclaredRangeAndType)
{
  auto ranged = std::make_shared<rclcpp::Node>(
    "ranged_node", rclcpp::NodeOptions().arguments(
      {"--ros-args", "-p", "ranged_node:speed:=0.5", "-p", "other_node:speed:=0.9"}));
  rcl_interfaces::msg::ParameterDescriptor descriptor;
  rcl_interfaces::msg::FloatingPointRange range;
  range.from_value = 0.0;
  range.to_value = 1.0;
  descriptor.floating_point_range.push_back(range);
  ranged->declare_parameter("speed", 0.1, descriptor);
  executor_->Add(ranged);
  struct Step
  {
    std::vector<std::string> args;
    std::string out;
    std::string err_end;
  };
  const Step steps[] = {
    {{"get", "/ranged_node", "speed"}, "Double value is: 0.5\n", ""},
    {{"set", "/ranged_node", "speed", "2.0"}, "",
      "Set parameter failed: Parameter {speed} doesn't comply with floating point range.\n"},
    {{"set", "/ranged_node", "speed", "1"}, "",
      "Set parameter failed: Wrong parameter type, parameter {speed} is of type {double}, "
      "setting it to {integer} is not allowed.\n"},
    {{"get", "/ranged_node", "speed"}, "Double value is: 0.5\n", ""},
    {{"set", "/ranged_node", "speed", "0.75"}, "Set parameter successful\n", ""},
    {{"get", "/ranged_node", "speed"}, "Double value is: 0.75\n", ""},
  };
  for (const auto & step : steps) {
    std::vector<std::string> args{"param"};
    args.insert(args.end(), step.args.begin(), step.args.end());
    const auto run = Run(args, kFind);
    EXPECT_EQ(0, run.status) << Describe(run);
    EXPECT_EQ(step.out, run.out) << Describe(run);
    if (!step.err_end.empty()) {
      EXPECT_THAT(run.err, EndsWith(step.err_end)) << Describe(run);
    }
  }
  EXPECT_DOUBLE_EQ(0.75, ranged->get_parameter("speed").as_double());
}

// A ROS_DOMAIN_ID that is no domain number ends the tool at init, as rcl refuses it
// (rcl/src/rcl/domain_id.c:44-55), and one past 232, where no participant can be made, ends the
// command with an error, instead of either running in domain 0.
TEST_F(Ros2Tool, ADomainIdThatIsNoDomainNumberEndsTheToolWithAnError)
{
  for (const auto & [domain, error] : std::vector<std::pair<std::string, std::string>>{
      {"abc", "failed to initialize rcl: ROS_DOMAIN_ID is not an integral number\n"},
      {"300", "Cannot join DDS domain 300\n"}})
  {
    ChildProcess tool(ROS2_TOOL_EXE, {"topic", "list"}, {{"ROS_DOMAIN_ID", domain}});
    const auto run = Finish(tool);
    EXPECT_EQ(1, run.status) << domain << "\n" << Describe(run);
    EXPECT_EQ("", run.out) << domain;
    EXPECT_THAT(run.err, EndsWith(error)) << domain;
  }
}

// --- interfaces --------------------------------------------------------------------------------

TEST_F(Ros2Tool, InterfaceShowExpandsNestedTypesIndentedByTabs)
{
  const auto service = Run({"interface", "show", "test_interfaces/srv/AddTwoInts"});
  EXPECT_EQ(0, service.status) << Describe(service);
  EXPECT_EQ("# Test-only service.\nint64 a\nint64 b\n---\nint64 sum\n", service.out);

  const auto nested = Run({"interface", "show", "geometry_msgs/msg/PoseStamped"});
  EXPECT_EQ(0, nested.status) << Describe(nested);
  EXPECT_NE(std::string::npos, nested.out.find(
      "std_msgs/Header header\n"
      "\tbuiltin_interfaces/Time stamp\n"
      "\t\tint32 sec\n"
      "\t\tuint32 nanosec\n"
      "\tstring frame_id\n")) << nested.out;
  EXPECT_NE(std::string::npos, nested.out.find("\tPoint position\n\t\tfloat64 x\n")) << nested.out;

  const auto missing = Run({"interface", "show", "std_msgs/msg/Nothing"});
  EXPECT_EQ(1, missing.status);
  EXPECT_THAT(missing.err, EndsWith("Could not find the interface 'std_msgs/msg/Nothing'\n"));
}

}  // namespace
