// The parameter services every node offers ("~/get_parameters", "~/set_parameters", ...) and the
// events it publishes on "/parameter_events": a change through a service meets the declared
// types, ranges, read-only flags and set callbacks, and a refusal changes nothing.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "./ros2_test_support.hpp"
#include "rcl_interfaces/msg/parameter_event.hpp"
#include "rcl_interfaces/srv/describe_parameters.hpp"
#include "rcl_interfaces/srv/get_parameter_types.hpp"
#include "rcl_interfaces/srv/get_parameters.hpp"
#include "rcl_interfaces/srv/list_parameters.hpp"
#include "rcl_interfaces/srv/set_parameters.hpp"
#include "rcl_interfaces/srv/set_parameters_atomically.hpp"

namespace
{

using namespace std::chrono_literals;
using rcl_interfaces::msg::ParameterType;
using rcl_interfaces::srv::DescribeParameters;
using rcl_interfaces::srv::GetParameters;
using rcl_interfaces::srv::GetParameterTypes;
using rcl_interfaces::srv::ListParameters;
using rcl_interfaces::srv::SetParameters;
using rcl_interfaces::srv::SetParametersAtomically;
using ParameterEvent = rcl_interfaces::msg::ParameterEvent;

constexpr auto kWait = 10s;

rcl_interfaces::msg::Parameter Message(const std::string & name, const rclcpp::ParameterValue & value)
{
  return rclcpp::Parameter(name, value).to_parameter_msg();
}

// A node with a ranged, a read-only and a guarded parameter, spun beside a caller node.
class ParameterServices : public ros2_test::RosTest
{
protected:
  void SetUp() override
  {
    RosTest::SetUp();
    node_ = std::make_shared<rclcpp::Node>("tuned", "robot");
    rcl_interfaces::msg::ParameterDescriptor speed;
    rcl_interfaces::msg::FloatingPointRange range;
    range.from_value = 0.0;
    range.to_value = 2.0;
    speed.floating_point_range.push_back(range);
    node_->declare_parameter("speed", 1.0, speed);
    rcl_interfaces::msg::ParameterDescriptor mode;
    mode.read_only = true;
    node_->declare_parameter("mode", "auto", mode);
    node_->declare_parameter("count", 1);
    guard_ = node_->add_on_set_parameters_callback(
      [](const std::vector<rclcpp::Parameter> & parameters) {
        rcl_interfaces::msg::SetParametersResult result;
        result.successful = true;
        for (const auto & parameter : parameters) {
          if (parameter.get_name() == "count" && parameter.as_int() == 13) {
            result.successful = false;
            result.reason = "unlucky";
          }
        }
        return result;
      });
    caller_ = std::make_shared<rclcpp::Node>("caller");
    events_ = caller_->create_subscription<ParameterEvent>(
      "/parameter_events", rclcpp::ParameterEventsQoS(),
      [this](ParameterEvent::ConstSharedPtr event) {
        std::lock_guard<std::mutex> lock(mutex_);
        received_.push_back(*event);
      });
    executor_ = std::make_shared<rclcpp::executors::MultiThreadedExecutor>(
      rclcpp::ExecutorOptions(), 2);
    executor_->add_node(node_);
    executor_->add_node(caller_);
    spin_ = std::make_unique<ros2_test::SpinThread>(executor_);
  }

  void TearDown() override
  {
    spin_.reset();
    RosTest::TearDown();
  }

  template<typename ServiceT>
  typename ServiceT::Response::SharedPtr Call(
    const std::string & name, typename ServiceT::Request request)
  {
    auto client = caller_->create_client<ServiceT>(name);
    if (!client->wait_for_service(kWait)) {
      return nullptr;
    }
    auto future = client->async_send_request(
      std::make_shared<typename ServiceT::Request>(std::move(request)));
    return future.wait_for(kWait) == std::future_status::ready ? future.get() : nullptr;
  }

  // Waits for an event of the node that `match` accepts.
  bool WaitForEvent(const std::function<bool(const ParameterEvent &)> & match)
  {
    return ros2_test::WaitFor(
      [&] {
        std::lock_guard<std::mutex> lock(mutex_);
        for (const auto & event : received_) {
          if (event.node == "/robot/tuned" && match(event)) {
            return true;
          }
        }
        return false;
      }, kWait);
  }

  rclcpp::Node::SharedPtr node_;
  rclcpp::Node::SharedPtr caller_;
  rclcpp::node_interfaces::OnSetParametersCallbackHandle::SharedPtr guard_;
  rclcpp::Subscription<ParameterEvent>::SharedPtr events_;
  std::shared_ptr<rclcpp::Executor> executor_;
  std::unique_ptr<ros2_test::SpinThread> spin_;
  std::mutex mutex_;
  std::vector<ParameterEvent> received_;
};

TEST_F(ParameterServices, EveryNodeOffersTheSixServicesUnderItsName)
{
  // A client meets a service of its name and type only.
  const auto offered = [this](const std::string & node) {
      return std::vector<bool>{
        caller_->create_client<GetParameters>(node + "/get_parameters")->service_is_ready(),
        caller_->create_client<GetParameterTypes>(node + "/get_parameter_types")->service_is_ready(),
        caller_->create_client<SetParameters>(node + "/set_parameters")->service_is_ready(),
        caller_->create_client<SetParametersAtomically>(
          node + "/set_parameters_atomically")->service_is_ready(),
        caller_->create_client<DescribeParameters>(node + "/describe_parameters")->service_is_ready(),
        caller_->create_client<ListParameters>(node + "/list_parameters")->service_is_ready()};
    };
  EXPECT_EQ(std::vector<bool>(6, true), offered("/robot/tuned"));

  rclcpp::NodeOptions options;
  options.start_parameter_services(false);
  auto quiet = std::make_shared<rclcpp::Node>("quiet", options);
  EXPECT_EQ(std::vector<bool>(6, false), offered("/quiet"));
}

TEST_F(ParameterServices, ReadsAnswerWhatTheNodeHolds)
{
  GetParameters::Request get;
  get.names = {"speed", "mode"};
  auto values = Call<GetParameters>("/robot/tuned/get_parameters", get);
  ASSERT_TRUE(values);
  ASSERT_EQ(2u, values->values.size());
  EXPECT_DOUBLE_EQ(1.0, values->values[0].double_value);
  EXPECT_EQ("auto", values->values[1].string_value);

  // A name the node never declared: an empty answer, as from a Humble node.
  get.names = {"speed", "nope"};
  values = Call<GetParameters>("/robot/tuned/get_parameters", get);
  ASSERT_TRUE(values);
  EXPECT_TRUE(values->values.empty());

  GetParameterTypes::Request types;
  types.names = {"speed", "mode", "count"};
  auto typed = Call<GetParameterTypes>("/robot/tuned/get_parameter_types", types);
  ASSERT_TRUE(typed);
  EXPECT_EQ(
    (std::vector<uint8_t>{ParameterType::PARAMETER_DOUBLE, ParameterType::PARAMETER_STRING,
      ParameterType::PARAMETER_INTEGER}), typed->types);

  DescribeParameters::Request describe;
  describe.names = {"speed", "mode"};
  auto described = Call<DescribeParameters>("/robot/tuned/describe_parameters", describe);
  ASSERT_TRUE(described);
  ASSERT_EQ(2u, described->descriptors.size());
  ASSERT_EQ(1u, described->descriptors[0].floating_point_range.size());
  EXPECT_DOUBLE_EQ(2.0, described->descriptors[0].floating_point_range[0].to_value);
  EXPECT_TRUE(described->descriptors[1].read_only);

  auto listed = Call<ListParameters>("/robot/tuned/list_parameters", ListParameters::Request());
  ASSERT_TRUE(listed);
  for (const char * name : {"speed", "mode", "count", "use_sim_time"}) {
    EXPECT_NE(
      listed->result.names.end(),
      std::find(listed->result.names.begin(), listed->result.names.end(), name)) << name;
  }
}

struct SetCase
{
  const char * label;
  const char * name;
  rclcpp::ParameterValue value;
  bool successful;
  const char * reason;  // part of the refusal's reason
};

class SetThroughService
  : public ParameterServices, public ::testing::WithParamInterface<SetCase> {};

TEST_P(SetThroughService, MeetsTheSameRulesAsTheNode)
{
  const SetCase & set = GetParam();
  const auto before = node_->get_parameters({"speed", "mode", "count"});
  SetParameters::Request request;
  request.parameters.push_back(Message(set.name, set.value));
  auto answer = Call<SetParameters>("/robot/tuned/set_parameters", request);
  ASSERT_TRUE(answer);
  ASSERT_EQ(1u, answer->results.size());
  EXPECT_EQ(set.successful, answer->results[0].successful) << answer->results[0].reason;
  EXPECT_NE(std::string::npos, answer->results[0].reason.find(set.reason))
    << answer->results[0].reason;
  if (set.successful) {
    EXPECT_EQ(set.value, node_->get_parameter(set.name).get_parameter_value());
  } else {
    EXPECT_EQ(before, node_->get_parameters({"speed", "mode", "count"}));
  }
}

INSTANTIATE_TEST_SUITE_P(
  Cases, SetThroughService, ::testing::Values(
    SetCase{"InRange", "speed", rclcpp::ParameterValue(1.5), true, ""},
    SetCase{"OutOfRange", "speed", rclcpp::ParameterValue(3.0), false, "floating point range"},
    SetCase{"WrongType", "speed", rclcpp::ParameterValue("fast"), false, "Wrong parameter type"},
    SetCase{"ReadOnly", "mode", rclcpp::ParameterValue("manual"), false, "read-only"},
    SetCase{"RefusedByCallback", "count", rclcpp::ParameterValue(13), false, "unlucky"},
    SetCase{"AcceptedByCallback", "count", rclcpp::ParameterValue(7), true, ""},
    SetCase{"NotDeclared", "nope", rclcpp::ParameterValue(1), false, "nope"}),
  [](const ::testing::TestParamInfo<SetCase> & info) {return std::string(info.param.label);});

TEST_F(ParameterServices, MalformedValueIsRefusedWithoutEndingTheNode)
{
  SetParameters::Request request;
  rcl_interfaces::msg::Parameter parameter;
  parameter.name = "count";
  parameter.value.type = 200;  // no such type
  request.parameters.push_back(parameter);
  auto answer = Call<SetParameters>("/robot/tuned/set_parameters", request);
  ASSERT_TRUE(answer);
  ASSERT_EQ(1u, answer->results.size());
  EXPECT_FALSE(answer->results[0].successful);
  EXPECT_FALSE(answer->results[0].reason.empty());
  EXPECT_EQ(1, node_->get_parameter("count").as_int());

  SetParametersAtomically::Request atomically;
  atomically.parameters.push_back(parameter);
  auto whole = Call<SetParametersAtomically>("/robot/tuned/set_parameters_atomically", atomically);
  ASSERT_TRUE(whole);
  EXPECT_FALSE(whole->result.successful);
}

TEST_F(ParameterServices, AtomicSetChangesAllOrNothing)
{
  SetParametersAtomically::Request request;
  request.parameters = {Message("speed", rclcpp::ParameterValue(0.5)),
    Message("count", rclcpp::ParameterValue(13))};
  auto refused = Call<SetParametersAtomically>("/robot/tuned/set_parameters_atomically", request);
  ASSERT_TRUE(refused);
  EXPECT_FALSE(refused->result.successful);
  EXPECT_EQ("unlucky", refused->result.reason);
  EXPECT_DOUBLE_EQ(1.0, node_->get_parameter("speed").as_double());

  request.parameters = {Message("speed", rclcpp::ParameterValue(0.5)),
    Message("nope", rclcpp::ParameterValue(1))};
  auto undeclared = Call<SetParametersAtomically>(
    "/robot/tuned/set_parameters_atomically", request);
  ASSERT_TRUE(undeclared);
  EXPECT_FALSE(undeclared->result.successful);
  EXPECT_EQ("One or more parameters were not declared before setting", undeclared->result.reason);
  EXPECT_DOUBLE_EQ(1.0, node_->get_parameter("speed").as_double());

  request.parameters = {Message("speed", rclcpp::ParameterValue(0.5)),
    Message("count", rclcpp::ParameterValue(4))};
  auto accepted = Call<SetParametersAtomically>("/robot/tuned/set_parameters_atomically", request);
  ASSERT_TRUE(accepted);
  EXPECT_TRUE(accepted->result.successful);
  EXPECT_DOUBLE_EQ(0.5, node_->get_parameter("speed").as_double());
  EXPECT_EQ(4, node_->get_parameter("count").as_int());
}

TEST_F(ParameterServices, DeclarationsChangesAndRemovalsArePublishedAsEvents)
{
  SetParameters::Request request;
  request.parameters.push_back(Message("speed", rclcpp::ParameterValue(0.25)));
  ASSERT_TRUE(Call<SetParameters>("/robot/tuned/set_parameters", request));
  EXPECT_TRUE(
    WaitForEvent(
      [](const ParameterEvent & event) {
        return event.changed_parameters.size() == 1 &&
        event.changed_parameters[0].name == "speed" &&
        event.changed_parameters[0].value.double_value == 0.25 && event.new_parameters.empty();
      }));

  rcl_interfaces::msg::ParameterDescriptor dynamic;
  dynamic.dynamic_typing = true;
  node_->declare_parameter("extra", rclcpp::ParameterValue(3), dynamic);
  EXPECT_TRUE(
    WaitForEvent(
      [](const ParameterEvent & event) {
        return event.new_parameters.size() == 1 && event.new_parameters[0].name == "extra" &&
        event.new_parameters[0].value.integer_value == 3;
      }));
  // A removal is published when a set to "not set" undeclares the parameter (undeclare_parameter
  // publishes none).
  node_->set_parameter(rclcpp::Parameter("extra"));
  EXPECT_TRUE(
    WaitForEvent(
      [](const ParameterEvent & event) {
        return event.deleted_parameters.size() == 1 && event.deleted_parameters[0].name == "extra";
      }));

  const size_t publishers = caller_->count_publishers("/parameter_events");
  rclcpp::NodeOptions options;
  options.start_parameter_event_publisher(false);
  auto quiet = std::make_shared<rclcpp::Node>("quiet", options);
  EXPECT_EQ(publishers, caller_->count_publishers("/parameter_events"));
}

// A parameter declared without a value is announced by an event that names no parameter, as
// Humble's rclcpp publishes it: node_parameters.cpp:354-364 leave the event's lists empty and
// :464 publishes it all the same.
TEST_F(ParameterServices, ADeclarationWithoutAValuePublishesAnEventNamingNoParameter)
{
  rcl_interfaces::msg::ParameterDescriptor dynamic;
  dynamic.dynamic_typing = true;
  node_->declare_parameter("unset", rclcpp::ParameterValue(), dynamic);
  node_->declare_parameter("typed", rclcpp::PARAMETER_INTEGER);
  // One event for each declaration, naming nothing.
  const auto empty_events = [this] {
      std::lock_guard<std::mutex> lock(mutex_);
      return std::count_if(received_.begin(), received_.end(), [](const ParameterEvent & event) {
          return event.node == "/robot/tuned" && event.new_parameters.empty() &&
                 event.changed_parameters.empty() && event.deleted_parameters.empty();
        });
    };
  EXPECT_TRUE(ros2_test::WaitFor([&] {return empty_events() == 2;}, kWait));
  std::lock_guard<std::mutex> lock(mutex_);
  for (const auto & event : received_) {
    for (const auto & parameter : event.new_parameters) {
      EXPECT_NE(parameter.name, "unset");
      EXPECT_NE(parameter.name, "typed");
    }
  }
}

// undeclare_parameter removes the parameter and publishes nothing: Humble rclcpp
// node_parameters.cpp NodeParameters::undeclare_parameter ends with parameters_.erase() and no
// event (only a set to "not set" through set_parameters_atomically fills deleted_parameters).
// A later declaration's event is the marker that everything before it has arrived.
TEST_F(ParameterServices, UndeclaringAParameterPublishesNoEvent)
{
  rcl_interfaces::msg::ParameterDescriptor dynamic;
  dynamic.dynamic_typing = true;
  node_->declare_parameter("extra", rclcpp::ParameterValue(3), dynamic);
  node_->undeclare_parameter("extra");
  node_->declare_parameter("marker", rclcpp::ParameterValue(1), dynamic);
  ASSERT_TRUE(
    WaitForEvent(
      [](const ParameterEvent & event) {
        return event.new_parameters.size() == 1 && event.new_parameters[0].name == "marker";
      }));
  std::lock_guard<std::mutex> lock(mutex_);
  for (const auto & event : received_) {
    EXPECT_TRUE(event.deleted_parameters.empty()) << event.deleted_parameters[0].name;
  }
}

// Setting "not set" undeclares only a parameter that holds a value: rclcpp node_parameters.cpp
// set_parameters_atomically collects parameters_to_be_undeclared only where
// `PARAMETER_NOT_SET != it->second.value.get_type()`; a dynamically typed parameter declared
// without a value stays declared and the event names it as changed.
TEST_F(ParameterServices, SettingNotSetOnAParameterWithoutAValueKeepsItDeclared)
{
  rcl_interfaces::msg::ParameterDescriptor dynamic;
  dynamic.dynamic_typing = true;
  node_->declare_parameter("unset", rclcpp::ParameterValue(), dynamic);
  const auto result = node_->set_parameter(rclcpp::Parameter("unset"));
  EXPECT_TRUE(result.successful) << result.reason;
  EXPECT_TRUE(node_->has_parameter("unset"));
  EXPECT_TRUE(
    WaitForEvent(
      [](const ParameterEvent & event) {
        return event.changed_parameters.size() == 1 &&
        event.changed_parameters[0].name == "unset" && event.deleted_parameters.empty();
      }));
}

TEST_F(ParameterServices, RefusalOfAnUndeclaredNameGivesHumblesReason)
{
  // `ros2 param set` prints this reason; scripts and operators read it as rclcpp words it.
  SetParameters::Request request;
  request.parameters.push_back(Message("nope", rclcpp::ParameterValue(1)));
  auto answer = Call<SetParameters>("/robot/tuned/set_parameters", request);
  ASSERT_TRUE(answer);
  ASSERT_EQ(1u, answer->results.size());
  EXPECT_FALSE(answer->results[0].successful);
  EXPECT_EQ("parameter 'nope' cannot be set because it was not declared",
    answer->results[0].reason);
}

TEST_F(ParameterServices, ListNamesTheParameterEventsQosOverridesAsEveryHumbleNodeHasThem)
{
  // rclcpp's default NodeOptions let the QoS of "/parameter_events" be overridden by read-only
  // parameters, so `ros2 param list` and `param dump` show them on every node.
  auto listed = Call<ListParameters>("/robot/tuned/list_parameters", ListParameters::Request());
  ASSERT_TRUE(listed);
  for (const char * name : {"qos_overrides./parameter_events.publisher.depth",
      "qos_overrides./parameter_events.publisher.durability",
      "qos_overrides./parameter_events.publisher.history",
      "qos_overrides./parameter_events.publisher.reliability", "use_sim_time"})
  {
    EXPECT_EQ(1, std::count(listed->result.names.begin(), listed->result.names.end(), name))
      << name;
  }
}

TEST_F(ParameterServices, FloatingPointRangeEndsAreMetOnlyWithinRclcppsTolerance)
{
  // rclcpp takes a value as a range's end only within 100 ulp; 2.0 + 1e-10 is beyond "speed"'s
  // range [0, 2] and is refused there.
  SetParameters::Request request;
  request.parameters.push_back(Message("speed", rclcpp::ParameterValue(2.0 + 1e-10)));
  auto answer = Call<SetParameters>("/robot/tuned/set_parameters", request);
  ASSERT_TRUE(answer);
  ASSERT_EQ(1u, answer->results.size());
  EXPECT_FALSE(answer->results[0].successful);
  EXPECT_EQ(1.0, node_->get_parameter("speed").as_double());
}

TEST_F(ParameterServices, ListWithAPrefixCountsDepthFromThePrefixAsRclcppDoes)
{
  // rclcpp counts the separators after the prefix including the one that follows it, so with
  // depth 1 a prefix lists only a parameter of its own name, not "limits.max".
  node_->declare_parameter("limits.max", 4);
  ListParameters::Request request;
  request.prefixes = {"limits"};
  request.depth = 1;
  auto listed = Call<ListParameters>("/robot/tuned/list_parameters", request);
  ASSERT_TRUE(listed);
  EXPECT_TRUE(listed->result.names.empty()) << listed->result.names.front();
  request.depth = 2;
  listed = Call<ListParameters>("/robot/tuned/list_parameters", request);
  ASSERT_TRUE(listed);
  EXPECT_EQ(std::vector<std::string>{"limits.max"}, listed->result.names);
}

TEST_F(ParameterServices, TypesOfANameTheNodeNeverDeclaredGiveAnEmptyAnswer)
{
  // As "get_parameters" and "describe_parameters" answer: a node that does not allow undeclared
  // parameters refuses the whole request, so no caller takes "not set" for a declared type.
  GetParameterTypes::Request types;
  types.names = {"speed", "nope"};
  auto typed = Call<GetParameterTypes>("/robot/tuned/get_parameter_types", types);
  ASSERT_TRUE(typed);
  EXPECT_TRUE(typed->types.empty());

  DescribeParameters::Request describe;
  describe.names = {"speed", "nope"};
  auto described = Call<DescribeParameters>("/robot/tuned/describe_parameters", describe);
  ASSERT_TRUE(described);
  EXPECT_TRUE(described->descriptors.empty());
}

TEST_F(ParameterServices, DescribeGivesADynamicallyTypedParameterTheTypeOfItsValue)
{
  // rclcpp keeps a dynamically typed parameter's descriptor type at the type of the value it
  // holds; `ros2 param describe` and `param list --param-type` print it from there.
  rcl_interfaces::msg::ParameterDescriptor dynamic;
  dynamic.dynamic_typing = true;
  node_->declare_parameter("extra", rclcpp::ParameterValue(3), dynamic);
  DescribeParameters::Request describe;
  describe.names = {"extra"};
  auto described = Call<DescribeParameters>("/robot/tuned/describe_parameters", describe);
  ASSERT_TRUE(described);
  ASSERT_EQ(1u, described->descriptors.size());
  EXPECT_EQ(ParameterType::PARAMETER_INTEGER, described->descriptors[0].type);

  SetParameters::Request request;
  request.parameters.push_back(Message("extra", rclcpp::ParameterValue("three")));
  auto answer = Call<SetParameters>("/robot/tuned/set_parameters", request);
  ASSERT_TRUE(answer);
  ASSERT_EQ(1u, answer->results.size());
  ASSERT_TRUE(answer->results[0].successful) << answer->results[0].reason;
  described = Call<DescribeParameters>("/robot/tuned/describe_parameters", describe);
  ASSERT_TRUE(described);
  ASSERT_EQ(1u, described->descriptors.size());
  EXPECT_EQ(ParameterType::PARAMETER_STRING, described->descriptors[0].type);
}

TEST_F(ParameterServices, NodeDroppedWhileItsSetCallbackRunsStillAnswersTheCall)
{
  // The executor keeps the service it runs alive, and with it whatever the service's callback
  // uses: dropping the node meanwhile must not pull the parameters from under the call.
  std::promise<void> entered;
  std::promise<void> release;
  auto released = release.get_future().share();
  bool first = true;
  auto hold = node_->add_on_set_parameters_callback(
    [&entered, released, &first](const std::vector<rclcpp::Parameter> &) {
      if (first) {
        first = false;
        entered.set_value();
        released.wait();
      }
      rcl_interfaces::msg::SetParametersResult result;
      result.successful = true;
      return result;
    });
  auto client = caller_->create_client<SetParameters>("/robot/tuned/set_parameters");
  ASSERT_TRUE(client->wait_for_service(kWait));
  auto request = std::make_shared<SetParameters::Request>();
  request->parameters.push_back(Message("count", rclcpp::ParameterValue(int64_t{5})));
  auto future = client->async_send_request(request);
  ASSERT_EQ(std::future_status::ready, entered.get_future().wait_for(kWait));

  guard_.reset();
  node_.reset();
  release.set_value();

  ASSERT_EQ(std::future_status::ready, future.wait_for(kWait));
  auto answer = future.get();
  ASSERT_EQ(1u, answer->results.size());
  EXPECT_TRUE(answer->results[0].successful) << answer->results[0].reason;
  hold.reset();
}

}  // namespace
