// The API as system code writes it against ROS 2 Humble: these forms must compile and work.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "./ros2_test_support.hpp"
#include "rclcpp/executors/multi_threaded_executor.hpp"
#include "rclcpp_lifecycle/lifecycle_node.hpp"
#include "rcutils/logging_macros.h"
#include "std_msgs/msg/string.hpp"
#include "support/environment_changes.h"

using namespace std::chrono_literals;
using ros2_test::AddTwoInts;
using ros2_test::RosTest;

namespace
{

class ManagedNode : public rclcpp_lifecycle::LifecycleNode
{
public:
  ManagedNode()
  : rclcpp_lifecycle::LifecycleNode("managed_api")
  {
    declare_parameter<double>("rate_hz", 2.0);
    declare_parameter<std::vector<std::string>>("names", std::vector<std::string>{});
  }

  CallbackReturn on_configure(const rclcpp_lifecycle::State &) override
  {
    group_ = create_callback_group(rclcpp::CallbackGroupType::MutuallyExclusive);
    rclcpp::SubscriptionOptions options;
    options.callback_group = group_;
    sub_ = create_subscription<std_msgs::msg::String>(
      "in", rclcpp::SystemDefaultsQoS(), [](std_msgs::msg::String::SharedPtr) {}, options);
    pub_ = create_publisher<std_msgs::msg::String>(
      "out", rclcpp::QoS(rclcpp::KeepLast(1)).transient_local().reliable());
    client_ = create_client<AddTwoInts>("add", rmw_qos_profile_services_default, group_);
    timer_ = create_wall_timer(1s, [this]() {RCLCPP_DEBUG(get_logger(), "tick");}, group_);
    return CallbackReturn::SUCCESS;
  }

  CallbackReturn on_activate(const rclcpp_lifecycle::State & state) override
  {
    LifecycleNode::on_activate(state);
    RCLCPP_INFO_THROTTLE(get_logger(), *get_clock(), 1000, "active at %.1f Hz",
      get_parameter("rate_hz").as_double());
    return CallbackReturn::SUCCESS;
  }

  rclcpp::CallbackGroup::SharedPtr group_;
  rclcpp::Subscription<std_msgs::msg::String>::SharedPtr sub_;
  rclcpp_lifecycle::LifecyclePublisher<std_msgs::msg::String>::SharedPtr pub_;
  rclcpp::Client<AddTwoInts>::SharedPtr client_;
  rclcpp::TimerBase::SharedPtr timer_;
};

}  // namespace

TEST_F(RosTest, HumbleStyleUsage)
{
  auto node = std::make_shared<ManagedNode>();
  EXPECT_EQ(node->configure().id(), lifecycle_msgs::msg::State::PRIMARY_STATE_INACTIVE);
  EXPECT_EQ(node->activate().label(), "active");

  auto plain = rclcpp::Node::make_shared("plain_api");
  rclcpp::QoS services_qos(
    rclcpp::QoSInitialization::from_rmw(rmw_qos_profile_services_default),
    rmw_qos_profile_services_default);
  EXPECT_EQ(services_qos.depth(), 10u);
  EXPECT_EQ(services_qos.reliability(), rclcpp::ReliabilityPolicy::Reliable);
  auto service = plain->create_service<AddTwoInts>(
    "add", [](const std::shared_ptr<AddTwoInts::Request> request,
    std::shared_ptr<AddTwoInts::Response> response) {response->sum = request->a + request->b;});

  auto executor = std::make_shared<rclcpp::executors::MultiThreadedExecutor>(
    rclcpp::ExecutorOptions(), 12, true, std::chrono::nanoseconds(-1));
  executor->add_node(node->get_node_base_interface());
  executor->add_node(plain);
  EXPECT_EQ(executor->get_number_of_threads(), 12u);
  ros2_test::SpinThread spin(executor);

  ASSERT_TRUE(node->client_->wait_for_service(std::chrono::seconds(5)));
  auto request = std::make_shared<AddTwoInts::Request>();
  request->a = 20;
  request->b = 22;
  auto result = node->client_->async_send_request(request);
  ASSERT_EQ(result.wait_for(std::chrono::seconds(5)), std::future_status::ready);
  EXPECT_EQ(result.get()->sum, 42);

  rclcpp::Time stamp = plain->now();
  builtin_interfaces::msg::Time msg_stamp = stamp;
  EXPECT_EQ(rclcpp::Time(msg_stamp).nanoseconds(), stamp.nanoseconds());
  EXPECT_TRUE(rclcpp::sleep_for(1ms));
  rclcpp::WallRate rate(std::chrono::milliseconds(1));
  rate.sleep();
  RCUTILS_LOG_DEBUG_NAMED("api", "rcutils %s", "macro");
  RCLCPP_INFO_STREAM(plain->get_logger(), "done " << 42);
}

namespace
{

struct DomainCase
{
  const char * text;    // ROS_DOMAIN_ID; null for unset
  size_t domain;        // the context's domain when accepted
  const char * refusal; // the init error, or null
};

// `context` initialised with ROS_DOMAIN_ID at `c.text` (unset when null) takes `c.domain`, or
// the init is refused with `c.refusal`.
// `environment` puts ROS_DOMAIN_ID back when its test ends, however it ends.
void InitWithDomain(
  const DomainCase & c, rclcpp::Context & context, velkaron_test::EnvironmentChanges & environment)
{
  if (c.text) {
    environment.Set("ROS_DOMAIN_ID", c.text);
  } else {
    environment.Unset("ROS_DOMAIN_ID");
  }
  rclcpp::InitOptions options;
  options.auto_initialize_logging(false);
  try {
    context.init(0, nullptr, options);
    EXPECT_EQ(c.refusal, nullptr) << "accepted";
    EXPECT_EQ(context.get_domain_id(), c.domain);
    context.shutdown("done");
  } catch (const rclcpp::exceptions::RCLError & error) {
    ASSERT_NE(c.refusal, nullptr) << error.what();
    EXPECT_EQ(std::string(error.what()), c.refusal);
  }
}

// ROS_DOMAIN_ID as Humble's rcl reads it at init (rcl/src/rcl/domain_id.c:44-55): strtoul's
// number, base 0; a text it reads as 0 with more left over, or a number out of range, refuses
// the init instead of falling back to domain 0.
TEST(ContextDomain, TheDomainIsReadAsRclReadsItOrTheInitIsRefused)
{
  velkaron_test::EnvironmentChanges environment;
  const DomainCase cases[] = {
    {nullptr, 0, nullptr}, {"", 0, nullptr}, {"7", 7, nullptr}, {" 7", 7, nullptr},
    {"0x10", 16, nullptr}, {"12abc", 12, nullptr}, {"300", 300, nullptr},
    {"abc", 0, "failed to initialize rcl: ROS_DOMAIN_ID is not an integral number"},
    {"0abc", 0, "failed to initialize rcl: ROS_DOMAIN_ID is not an integral number"},
    {"99999999999999999999999", 0, "failed to initialize rcl: ROS_DOMAIN_ID is out of range"}};
  for (const auto & c : cases) {
    SCOPED_TRACE(c.text ? c.text : "(unset)");
    auto context = std::make_shared<rclcpp::Context>();
    ASSERT_NO_FATAL_FAILURE(InitWithDomain(c, *context, environment));
    if (c.refusal) {
      EXPECT_FALSE(context->is_valid());
    }
  }
}

// The edge texts of ROS_DOMAIN_ID as rcl_get_default_domain_id reads them (rcl/src/rcl/
// domain_id.c:44-55): strtoul, base 0, skips leading blanks and takes a sign; a number it reads as
// anything but 0 stands whatever follows it ("5 "); a 0 with more after it is refused ("0 ",
// "08": octal stops at the 8).
TEST(ContextDomain, EdgeTextsAreReadAsStrtoulReadsThem)
{
  velkaron_test::EnvironmentChanges environment;
  const DomainCase cases[] = {
    {" 5", 5, nullptr}, {"5 ", 5, nullptr}, {"+5", 5, nullptr}, {"0x10", 16, nullptr},
    {"010", 8, nullptr}, {"232", 232, nullptr}, {"233", 233, nullptr}, {"-0", 0, nullptr},
    {" 0", 0, nullptr},
    {"0 ", 0, "failed to initialize rcl: ROS_DOMAIN_ID is not an integral number"},
    {"08", 0, "failed to initialize rcl: ROS_DOMAIN_ID is not an integral number"},
    {"0x", 0, "failed to initialize rcl: ROS_DOMAIN_ID is not an integral number"},
    {" ", 0, "failed to initialize rcl: ROS_DOMAIN_ID is not an integral number"},
    {"-", 0, "failed to initialize rcl: ROS_DOMAIN_ID is not an integral number"},
    {"18446744073709551616", 0, "failed to initialize rcl: ROS_DOMAIN_ID is out of range"}};
  for (const auto & c : cases) {
    SCOPED_TRACE(std::string("'") + c.text + "'");
    auto context = std::make_shared<rclcpp::Context>();
    ASSERT_NO_FATAL_FAILURE(InitWithDomain(c, *context, environment));
  }
}

}  // namespace
