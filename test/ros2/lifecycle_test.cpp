// Lifecycle nodes: the transition table with its failure and error paths, managed publishers
// and the change_state / get_state services.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "./ros2_test_support.hpp"
#include "lifecycle_msgs/msg/state.hpp"
#include "lifecycle_msgs/msg/transition.hpp"
#include "lifecycle_msgs/srv/change_state.hpp"
#include "lifecycle_msgs/srv/get_state.hpp"
#include "rclcpp_lifecycle/lifecycle_node.hpp"
#include "std_msgs/msg/int32.hpp"

using namespace std::chrono_literals;
using ros2_test::RosTest;
using ros2_test::SpinThread;
using ros2_test::WaitFor;
using State = lifecycle_msgs::msg::State;
using Transition = lifecycle_msgs::msg::Transition;
using CallbackReturn = rclcpp_lifecycle::node_interfaces::LifecycleNodeInterface::CallbackReturn;

namespace
{

// What a scripted callback does.
enum class Script {kSuccess, kFailure, kError, kThrow};

// A lifecycle node whose callbacks follow a script and record their calls.
class ScriptedNode : public rclcpp_lifecycle::LifecycleNode
{
public:
  explicit ScriptedNode(std::map<std::string, Script> script)
  : rclcpp_lifecycle::LifecycleNode("scripted"), script_(std::move(script)) {}

  CallbackReturn on_configure(const rclcpp_lifecycle::State &) override {return Play("configure");}
  CallbackReturn on_cleanup(const rclcpp_lifecycle::State &) override {return Play("cleanup");}
  CallbackReturn on_activate(const rclcpp_lifecycle::State & state) override
  {
    LifecycleNode::on_activate(state);
    return Play("activate");
  }
  CallbackReturn on_deactivate(const rclcpp_lifecycle::State & state) override
  {
    LifecycleNode::on_deactivate(state);
    return Play("deactivate");
  }
  CallbackReturn on_shutdown(const rclcpp_lifecycle::State &) override {return Play("shutdown");}
  CallbackReturn on_error(const rclcpp_lifecycle::State &) override {return Play("error");}

  std::vector<std::string> calls;

private:
  CallbackReturn Play(const std::string & name)
  {
    calls.push_back(name);
    auto it = script_.find(name);
    Script step = it == script_.end() ? Script::kSuccess : it->second;
    switch (step) {
      case Script::kFailure: return CallbackReturn::FAILURE;
      case Script::kError: return CallbackReturn::ERROR;
      case Script::kThrow: throw std::runtime_error("scripted failure");
      default: return CallbackReturn::SUCCESS;
    }
  }

  std::map<std::string, Script> script_;
};

struct TransitionCase
{
  const char * name;
  std::vector<uint8_t> setup;  // transitions that must succeed first
  uint8_t transition;
  std::map<std::string, Script> script;
  uint8_t expected_state;
  std::vector<std::string> expected_calls;  // of the transition under test
};

class TransitionTableTest : public RosTest, public ::testing::WithParamInterface<TransitionCase> {};

const TransitionCase kTransitionCases[] = {
  {"configure_success", {}, Transition::TRANSITION_CONFIGURE, {},
    State::PRIMARY_STATE_INACTIVE, {"configure"}},
  {"configure_failure", {}, Transition::TRANSITION_CONFIGURE, {{"configure", Script::kFailure}},
    State::PRIMARY_STATE_UNCONFIGURED, {"configure"}},
  {"configure_error_recovered", {}, Transition::TRANSITION_CONFIGURE,
    {{"configure", Script::kError}}, State::PRIMARY_STATE_UNCONFIGURED, {"configure", "error"}},
  {"configure_error_unrecovered", {}, Transition::TRANSITION_CONFIGURE,
    {{"configure", Script::kError}, {"error", Script::kFailure}}, State::PRIMARY_STATE_FINALIZED,
    {"configure", "error"}},
  {"configure_throws", {}, Transition::TRANSITION_CONFIGURE, {{"configure", Script::kThrow}},
    State::PRIMARY_STATE_UNCONFIGURED, {"configure", "error"}},
  {"activate_success", {Transition::TRANSITION_CONFIGURE}, Transition::TRANSITION_ACTIVATE, {},
    State::PRIMARY_STATE_ACTIVE, {"activate"}},
  {"activate_failure", {Transition::TRANSITION_CONFIGURE}, Transition::TRANSITION_ACTIVATE,
    {{"activate", Script::kFailure}}, State::PRIMARY_STATE_INACTIVE, {"activate"}},
  {"activate_error_in_error_handler", {Transition::TRANSITION_CONFIGURE},
    Transition::TRANSITION_ACTIVATE, {{"activate", Script::kError}, {"error", Script::kError}},
    State::PRIMARY_STATE_FINALIZED, {"activate", "error"}},
  {"deactivate_failure", {Transition::TRANSITION_CONFIGURE, Transition::TRANSITION_ACTIVATE},
    Transition::TRANSITION_DEACTIVATE, {{"deactivate", Script::kFailure}},
    State::PRIMARY_STATE_ACTIVE, {"deactivate"}},
  {"cleanup_success", {Transition::TRANSITION_CONFIGURE}, Transition::TRANSITION_CLEANUP, {},
    State::PRIMARY_STATE_UNCONFIGURED, {"cleanup"}},
  {"cleanup_failure", {Transition::TRANSITION_CONFIGURE}, Transition::TRANSITION_CLEANUP,
    {{"cleanup", Script::kFailure}}, State::PRIMARY_STATE_INACTIVE, {"cleanup"}},
  {"shutdown_active", {Transition::TRANSITION_CONFIGURE, Transition::TRANSITION_ACTIVATE},
    Transition::TRANSITION_ACTIVE_SHUTDOWN, {}, State::PRIMARY_STATE_FINALIZED, {"shutdown"}},
  {"shutdown_failure_still_finalizes", {}, Transition::TRANSITION_UNCONFIGURED_SHUTDOWN,
    {{"shutdown", Script::kFailure}}, State::PRIMARY_STATE_FINALIZED, {"shutdown"}},
  {"shutdown_error_recovered", {Transition::TRANSITION_CONFIGURE},
    Transition::TRANSITION_INACTIVE_SHUTDOWN, {{"shutdown", Script::kError}},
    State::PRIMARY_STATE_UNCONFIGURED, {"shutdown", "error"}},
  {"invalid_from_state", {}, Transition::TRANSITION_ACTIVATE, {},
    State::PRIMARY_STATE_UNCONFIGURED, {}},
  {"nothing_after_finalized", {Transition::TRANSITION_UNCONFIGURED_SHUTDOWN},
    Transition::TRANSITION_CONFIGURE, {}, State::PRIMARY_STATE_FINALIZED, {}},
};

}  // namespace

TEST_P(TransitionTableTest, EndsInExpectedState)
{
  const auto & param = GetParam();
  auto node = std::make_shared<ScriptedNode>(param.script);
  EXPECT_EQ(node->get_current_state().id(), State::PRIMARY_STATE_UNCONFIGURED);
  for (uint8_t step : param.setup) {
    CallbackReturn result = CallbackReturn::ERROR;
    node->trigger_transition(step, result);
    ASSERT_EQ(result, CallbackReturn::SUCCESS);
  }
  node->calls.clear();
  const auto & state = node->trigger_transition(param.transition);
  EXPECT_EQ(state.id(), param.expected_state) << state.label();
  EXPECT_EQ(node->calls, param.expected_calls);
}

INSTANTIATE_TEST_SUITE_P(
  Transitions, TransitionTableTest, ::testing::ValuesIn(kTransitionCases),
  [](const ::testing::TestParamInfo<TransitionCase> & info) {return info.param.name;});

TEST_F(RosTest, ShortcutsAndLabels)
{
  auto node = std::make_shared<rclcpp_lifecycle::LifecycleNode>("shortcuts");
  EXPECT_EQ(node->configure().label(), "inactive");
  EXPECT_EQ(node->activate().label(), "active");
  EXPECT_EQ(node->deactivate().label(), "inactive");
  EXPECT_EQ(node->cleanup().label(), "unconfigured");
  CallbackReturn result = CallbackReturn::ERROR;
  EXPECT_EQ(node->shutdown(result).label(), "finalized");
  EXPECT_EQ(result, CallbackReturn::SUCCESS);
}

namespace
{
std::atomic<int> g_not_activated_warnings{0};

void CountingHandler(
  const rcutils_log_location_t *, int, const char *, rcutils_time_point_value_t,
  const char * format, va_list * args)
{
  char text[512];
  va_list copy;
  va_copy(copy, *args);
  vsnprintf(text, sizeof(text), format, copy);
  va_end(copy);
  if (std::string(text).find("but the publisher is not activated") != std::string::npos) {
    ++g_not_activated_warnings;
  }
}
}  // namespace

// An inactive lifecycle publisher drops messages and warns once per inactive period; the base
// on_activate / on_deactivate switch it.
TEST_F(RosTest, InactivePublisherRule)
{
  rcutils_logging_set_output_handler(CountingHandler);
  g_not_activated_warnings = 0;
  auto node = std::make_shared<rclcpp_lifecycle::LifecycleNode>("managed");
  auto pub = node->create_publisher<std_msgs::msg::Int32>("managed_topic", 10);
  std::vector<int> received;
  auto listener = std::make_shared<rclcpp::Node>("listener");
  auto sub = listener->create_subscription<std_msgs::msg::Int32>(
    "managed_topic", 10, [&](const std_msgs::msg::Int32 & msg) {received.push_back(msg.data);});
  rclcpp::executors::SingleThreadedExecutor executor;
  executor.add_node(listener);
  auto send = [&](int value) {
      std_msgs::msg::Int32 msg;
      msg.data = value;
      pub->publish(msg);
      executor.spin_some();
    };

  send(1);
  send(2);
  EXPECT_FALSE(pub->is_activated());
  EXPECT_EQ(g_not_activated_warnings, 1);
  node->configure();
  node->activate();
  EXPECT_TRUE(pub->is_activated());
  send(3);
  node->deactivate();
  send(4);
  send(5);
  EXPECT_EQ(received, std::vector<int>{3});
  EXPECT_EQ(g_not_activated_warnings, 2);
  rcutils_logging_set_output_handler(nullptr);
}

// An on_activate override that does not call the base leaves its publishers inactive.
TEST_F(RosTest, OverrideWithoutBaseKeepsPublisherInactive)
{
  class Forgetful : public rclcpp_lifecycle::LifecycleNode
  {
public:
    Forgetful()
    : LifecycleNode("forgetful") {}
    CallbackReturn on_activate(const rclcpp_lifecycle::State &) override
    {
      return CallbackReturn::SUCCESS;
    }
  };
  auto node = std::make_shared<Forgetful>();
  auto pub = node->create_publisher<std_msgs::msg::Int32>("forgetful_topic", 10);
  node->configure();
  EXPECT_EQ(node->activate().id(), State::PRIMARY_STATE_ACTIVE);
  EXPECT_FALSE(pub->is_activated());
}

TEST_F(RosTest, ChangeStateAndGetStateServices)
{
  auto node = std::make_shared<rclcpp_lifecycle::LifecycleNode>("served", "robot");
  auto client_node = std::make_shared<rclcpp::Node>("supervisor");
  auto change = client_node->create_client<lifecycle_msgs::srv::ChangeState>(
    "/robot/served/change_state");
  auto get = client_node->create_client<lifecycle_msgs::srv::GetState>("/robot/served/get_state");
  auto executor = std::make_shared<rclcpp::executors::MultiThreadedExecutor>(
    rclcpp::ExecutorOptions(), 2);
  executor->add_node(node->get_node_base_interface());
  executor->add_node(client_node);
  SpinThread spin(executor);
  ASSERT_TRUE(change->wait_for_service(5s));

  auto change_to = [&](uint8_t id, const std::string & label) {
      auto request = std::make_shared<lifecycle_msgs::srv::ChangeState::Request>();
      request->transition.id = id;
      request->transition.label = label;
      auto future = change->async_send_request(request);
      EXPECT_EQ(future.wait_for(5s), std::future_status::ready);
      return future.get()->success;
    };
  EXPECT_TRUE(change_to(Transition::TRANSITION_CONFIGURE, ""));
  EXPECT_FALSE(change_to(Transition::TRANSITION_CONFIGURE, ""));
  EXPECT_TRUE(change_to(0, "activate"));
  EXPECT_FALSE(change_to(0, "no_such_label"));

  auto future = get->async_send_request(std::make_shared<lifecycle_msgs::srv::GetState::Request>());
  ASSERT_EQ(future.wait_for(5s), std::future_status::ready);
  EXPECT_EQ(future.get()->current_state.id, State::PRIMARY_STATE_ACTIVE);
  EXPECT_EQ(node->get_current_state().label(), "active");
}

TEST_F(RosTest, NoServicesWithoutCommunicationInterface)
{
  auto node = std::make_shared<rclcpp_lifecycle::LifecycleNode>(
    "quiet", rclcpp::NodeOptions(), false);
  auto client = node->create_client<lifecycle_msgs::srv::GetState>("quiet/get_state");
  EXPECT_FALSE(client->service_is_ready());
}
