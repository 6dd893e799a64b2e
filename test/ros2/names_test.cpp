// Name resolution and validation of nodes, namespaces, topics and services, and their
// remapping by "-r" rules.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "./ros2_test_support.hpp"
#include "std_msgs/msg/int32.hpp"

using ros2_test::AddTwoInts;
using ros2_test::RosTest;

namespace
{

struct NameCase
{
  const char * ns;
  const char * input;
  bool is_service;
  const char * expected;  // nullptr: the name is rejected
};

class NameResolutionTest : public RosTest, public ::testing::WithParamInterface<NameCase> {};

}  // namespace

TEST_P(NameResolutionTest, Resolves)
{
  const auto & param = GetParam();
  auto node = std::make_shared<rclcpp::Node>("node", param.ns);
  auto resolve = [&]() -> std::string {
      if (param.is_service) {
        auto service = node->create_service<AddTwoInts>(
          param.input,
          [](std::shared_ptr<AddTwoInts::Request>, std::shared_ptr<AddTwoInts::Response>) {});
        return service->get_service_name();
      }
      return node->create_publisher<std_msgs::msg::Int32>(param.input, 1)->get_topic_name();
    };
  if (param.expected == nullptr) {
    if (param.is_service) {
      EXPECT_THROW(resolve(), rclcpp::exceptions::InvalidServiceNameError);
    } else {
      EXPECT_THROW(resolve(), rclcpp::exceptions::InvalidTopicNameError);
    }
  } else {
    EXPECT_EQ(resolve(), param.expected);
  }
}

INSTANTIATE_TEST_SUITE_P(
  Names, NameResolutionTest,
  ::testing::Values(
    NameCase{"", "chatter", false, "/chatter"},
    NameCase{"/ns", "chatter", false, "/ns/chatter"},
    NameCase{"ns", "a/b", false, "/ns/a/b"},
    NameCase{"/ns", "/abs", false, "/abs"},
    NameCase{"/ns", "~/private", false, "/ns/node/private"},
    NameCase{"", "~/private", false, "/node/private"},
    NameCase{"/ns", "~", false, "/ns/node"},
    NameCase{"/ns", "{node}/x", false, "/ns/node/x"},
    NameCase{"/ns", "{ns}/x", false, "/ns/x"},
    NameCase{"/ns/deep", "srv", true, "/ns/deep/srv"},
    NameCase{"/ns", "~/srv", true, "/ns/node/srv"},
    NameCase{"/ns", "", false, nullptr},
    NameCase{"/ns", "a//b", false, nullptr},
    NameCase{"/ns", "1abc", false, nullptr},
    NameCase{"/ns", "a/", false, nullptr},
    NameCase{"/ns", "a b", false, nullptr},
    NameCase{"/ns", "x~", false, nullptr},
    NameCase{"/ns", "{unknown}", false, nullptr},
    NameCase{"/ns", "bad//srv", true, nullptr}));

TEST_F(RosTest, NodeNamesAndNamespaces)
{
  auto node = std::make_shared<rclcpp::Node>("talker", "robot");
  EXPECT_STREQ(node->get_name(), "talker");
  EXPECT_STREQ(node->get_namespace(), "/robot");
  EXPECT_STREQ(node->get_fully_qualified_name(), "/robot/talker");
  EXPECT_STREQ(std::make_shared<rclcpp::Node>("root")->get_namespace(), "/");
  EXPECT_THROW(rclcpp::Node("bad-name"), rclcpp::exceptions::InvalidNodeNameError);
  EXPECT_THROW(rclcpp::Node("1st"), rclcpp::exceptions::InvalidNodeNameError);
  EXPECT_THROW(rclcpp::Node("ok", "/trailing/"), rclcpp::exceptions::InvalidNamespaceError);
  EXPECT_THROW(rclcpp::Node("ok", "/a//b"), rclcpp::exceptions::InvalidNamespaceError);
}

TEST(NodeWithoutInit, Throws)
{
  if (rclcpp::ok()) {
    rclcpp::shutdown();
  }
  EXPECT_THROW(rclcpp::Node("early"), rclcpp::exceptions::RCLError);
}

namespace
{

using Renames = std::vector<std::pair<std::string, std::string>>;

struct RemapCase
{
  const char * name;
  std::vector<std::string> process_args;  // after "--ros-args"
  std::vector<std::string> node_args;     // the node's own, after "--ros-args"
  const char * node;
  const char * ns;
  const char * fully_qualified;  // the node's name once remapped
  Renames topics;    // name in the code -> resolved name
  Renames services;
};

// Each test initialises the process with its own ROS arguments.
class RosArgumentsTest : public ::testing::Test
{
protected:
  void SetUp() override {rclcpp::shutdown();}
  void TearDown() override {rclcpp::shutdown();}

  static void Init(const std::vector<std::string> & ros_args)
  {
    std::vector<std::string> args{"program", "--ros-args"};
    args.insert(args.end(), ros_args.begin(), ros_args.end());
    std::vector<const char *> argv;
    for (const auto & arg : args) {
      argv.push_back(arg.c_str());
    }
    rclcpp::init(
      static_cast<int>(argv.size()), argv.data(), rclcpp::InitOptions(),
      rclcpp::SignalHandlerOptions::None);
  }
};

class RemapTest : public RosArgumentsTest, public ::testing::WithParamInterface<RemapCase> {};

}  // namespace

// Rules given to the process and to one node rename the node, its namespace, and its topics and
// services as rcl renames them.
TEST_P(RemapTest, RenamesAsRclDoes)
{
  const RemapCase & c = GetParam();
  Init(c.process_args);
  rclcpp::NodeOptions options;
  if (!c.node_args.empty()) {
    std::vector<std::string> node_args{"--ros-args"};
    node_args.insert(node_args.end(), c.node_args.begin(), c.node_args.end());
    options.arguments(node_args);
  }
  auto node = std::make_shared<rclcpp::Node>(c.node, c.ns, options);
  EXPECT_STREQ(node->get_fully_qualified_name(), c.fully_qualified);
  for (const auto & topic : c.topics) {
    auto publisher = node->create_publisher<std_msgs::msg::Int32>(topic.first, 1);
    EXPECT_EQ(publisher->get_topic_name(), topic.second) << "topic " << topic.first;
  }
  for (const auto & service : c.services) {
    auto server = node->create_service<AddTwoInts>(
      service.first,
      [](std::shared_ptr<AddTwoInts::Request>, std::shared_ptr<AddTwoInts::Response>) {});
    EXPECT_EQ(server->get_service_name(), service.second) << "service " << service.first;
  }
}

INSTANTIATE_TEST_SUITE_P(
  Rules, RemapTest,
  ::testing::Values(
    RemapCase{"namespace", {"-r", "__ns:=/robot1"}, {}, "talker", "", "/robot1/talker",
      {{"chatter", "/robot1/chatter"}, {"/abs", "/abs"}, {"~/x", "/robot1/talker/x"}},
      {{"add", "/robot1/add"}}},
    RemapCase{"namespace_replaces_the_codes", {"-r", "__ns:=/robot1"}, {}, "talker", "/lab",
      "/robot1/talker", {{"chatter", "/robot1/chatter"}}, {}},
    RemapCase{"node_name", {"-r", "__node:=speaker"}, {}, "talker", "", "/speaker",
      {{"~/x", "/speaker/x"}, {"{node}/y", "/speaker/y"}}, {}},
    RemapCase{"node_name_old_spelling", {"--remap", "__name:=speaker"}, {}, "talker", "",
      "/speaker", {}, {}},
    RemapCase{"node_name_for_that_node", {"-r", "talker:__node:=speaker"}, {}, "talker", "",
      "/speaker", {}, {}},
    RemapCase{"node_name_for_another_node", {"-r", "listener:__node:=speaker"}, {}, "talker", "",
      "/talker", {}, {}},
    // A namespace rule for a node names it as renamed.
    RemapCase{"namespace_for_the_renamed_node",
      {"-r", "talker:__node:=speaker", "-r", "speaker:__ns:=/robot1"}, {}, "talker", "",
      "/robot1/speaker", {}, {}},
    RemapCase{"relative_name", {"-r", "chatter:=news"}, {}, "talker", "/robot1", "/robot1/talker",
      {{"chatter", "/robot1/news"}, {"/robot1/chatter", "/robot1/news"},
        {"other", "/robot1/other"}},
      {{"chatter", "/robot1/news"}}},
    RemapCase{"absolute_name", {"-r", "/robot1/chatter:=/news"}, {}, "talker", "/robot1",
      "/robot1/talker", {{"chatter", "/news"}}, {}},
    RemapCase{"private_name", {"-r", "~/state:=/status"}, {}, "talker", "/robot1",
      "/robot1/talker", {{"~/state", "/status"}, {"state", "/robot1/state"}}, {}},
    RemapCase{"names_of_that_node", {"-r", "talker:chatter:=news"}, {}, "talker", "",
      "/talker", {{"chatter", "/news"}}, {}},
    RemapCase{"names_of_another_node", {"-r", "listener:chatter:=news"}, {}, "talker", "",
      "/talker", {{"chatter", "/chatter"}}, {}},
    RemapCase{"topics_only", {"-r", "rostopic://chatter:=news"}, {}, "talker", "", "/talker",
      {{"chatter", "/news"}}, {{"chatter", "/chatter"}}},
    RemapCase{"services_only", {"-r", "rosservice://add:=sum"}, {}, "talker", "", "/talker",
      {{"add", "/add"}}, {{"add", "/sum"}}},
    RemapCase{"first_rule_wins", {"-r", "chatter:=first", "-r", "chatter:=second"}, {},
      "talker", "", "/talker", {{"chatter", "/first"}}, {}},
    RemapCase{"namespace_and_name", {"-r", "__ns:=/robot1", "-r", "chatter:=news"}, {}, "talker",
      "", "/robot1/talker", {{"chatter", "/robot1/news"}}, {}},
    RemapCase{"node_rules_before_process_rules",
      {"-r", "chatter:=from_process", "-r", "other:=from_process", "-r", "__ns:=/process"},
      {"-r", "chatter:=from_node", "-r", "__ns:=/node"}, "talker", "", "/node/talker",
      {{"chatter", "/node/from_node"}, {"other", "/node/from_process"}}, {}}),
  [](const ::testing::TestParamInfo<RemapCase> & info) {return info.param.name;});

TEST_F(RosArgumentsTest, NodeWithoutTheProcessArgumentsKeepsItsNames)
{
  Init({"-r", "__ns:=/robot1", "-r", "chatter:=news"});
  auto node = std::make_shared<rclcpp::Node>(
    "talker", rclcpp::NodeOptions().use_global_arguments(false));
  EXPECT_STREQ(node->get_fully_qualified_name(), "/talker");
  EXPECT_STREQ(node->create_publisher<std_msgs::msg::Int32>("chatter", 1)->get_topic_name(),
    "/chatter");
}

TEST_F(RosArgumentsTest, RenamedNodeLogsUnderItsNewName)
{
  Init({"-r", "__ns:=/robot1", "-r", "__node:=speaker"});
  auto node = std::make_shared<rclcpp::Node>("talker");
  EXPECT_STREQ(node->get_logger().get_name(), "robot1.speaker");
}

// A remapped name meets the endpoints of that name.
TEST_F(RosArgumentsTest, RemappedEndpointsMeet)
{
  Init({"-r", "talker:chatter:=/news"});
  auto talker = std::make_shared<rclcpp::Node>("talker");
  auto listener = std::make_shared<rclcpp::Node>("listener");
  auto publisher = talker->create_publisher<std_msgs::msg::Int32>("chatter", 10);
  auto subscription = listener->create_subscription<std_msgs::msg::Int32>(
    "news", 10, [](const std_msgs::msg::Int32 &) {});
  EXPECT_EQ(publisher->get_subscription_count(), 1u);
}

namespace
{
class BadRemapRule
  : public RosArgumentsTest, public ::testing::WithParamInterface<const char *> {};
}  // namespace

TEST_P(BadRemapRule, IsRefused)
{
  EXPECT_THROW(Init({"-r", GetParam()}), rclcpp::exceptions::RCLInvalidROSArgsError);
  EXPECT_FALSE(rclcpp::ok());
}

INSTANTIATE_TEST_SUITE_P(
  Rules, BadRemapRule,
  ::testing::Values(
    "no_separator", "__ns:=relative", "__ns:=/bad//ns", "__node:=1st", "__node:=bad-name",
    "bad//name:=x", "x:=bad name", "1node:x:=y", ":=x"));
