// Name resolution and validation of nodes, namespaces, topics and services.

#include <gtest/gtest.h>

#include <memory>
#include <string>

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
