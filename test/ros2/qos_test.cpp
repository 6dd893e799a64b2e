// QoS matching inside one process, by the rules DDS applies between processes: which publisher
// reaches which subscription, what the endpoints count, what they warn, and which client meets
// which service.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "./ros2_test_support.hpp"
#include "std_msgs/msg/int32.hpp"
#include "support/ros/log_capture.h"

using namespace std::chrono_literals;
using ros2_test::AddTwoInts;
using ros2_test::RosTest;
using std_msgs::msg::Int32;
using velkaron_test::LogCapture;

namespace
{

rclcpp::QoS Reliable() {return rclcpp::QoS(10);}
rclcpp::QoS BestEffort() {return rclcpp::QoS(10).best_effort();}
rclcpp::QoS TransientLocal() {return rclcpp::QoS(10).transient_local();}
rclcpp::QoS Deadline(std::chrono::milliseconds period)
{
  return rclcpp::QoS(10).deadline(rclcpp::Duration(period));
}
rclcpp::QoS ManualByTopic()
{
  return rclcpp::QoS(10).liveliness(rclcpp::LivelinessPolicy::ManualByTopic);
}
rclcpp::QoS Lease(std::chrono::milliseconds lease)
{
  return rclcpp::QoS(10).liveliness_lease_duration(rclcpp::Duration(lease));
}

// Offers every policy as strongly as any subscription of these cases asks for it.
rclcpp::QoS Strongest()
{
  return rclcpp::QoS(10).reliable().transient_local().deadline(rclcpp::Duration(1ms))
         .liveliness(rclcpp::LivelinessPolicy::ManualByTopic)
         .liveliness_lease_duration(rclcpp::Duration(1ms));
}

struct MatchCase
{
  const char * name;
  rclcpp::QoS publisher;
  rclcpp::QoS subscription;
  const char * incompatible;  // the policy named in the warnings; null: they match
};

class QosMatchTest : public RosTest, public ::testing::WithParamInterface<MatchCase> {};

int Received(const std::vector<int> & values, int value)
{
  return static_cast<int>(std::count(values.begin(), values.end(), value));
}

}  // namespace

// Whichever end comes first: a pair that matches passes messages and counts each other; a pair
// DDS would not match passes nothing, counts nothing, and both ends warn as rclcpp does.
TEST_P(QosMatchTest, PairMatchesAsDdsMatchesIt)
{
  const MatchCase & pair = GetParam();
  for (bool subscription_first : {true, false}) {
    SCOPED_TRACE(subscription_first ? "subscription first" : "publisher first");
    const std::string topic = subscription_first ? "/qos/late_publisher" : "/qos/late_subscription";
    auto writer_node = std::make_shared<rclcpp::Node>("qos_writer");
    auto reader_node = std::make_shared<rclcpp::Node>("qos_reader");
    std::vector<int> received;
    LogCapture log;
    rclcpp::Subscription<Int32>::SharedPtr subscription;
    auto subscribe = [&]() {
        subscription = reader_node->create_subscription<Int32>(
          topic, pair.subscription, [&](const Int32 & msg) {received.push_back(msg.data);});
      };
    if (subscription_first) {
      subscribe();
    }
    auto publisher = writer_node->create_publisher<Int32>(topic, pair.publisher);
    if (!subscription_first) {
      subscribe();
    }
    // Reaches every subscription of these cases: what it sends last marks the end of the queue.
    auto marker = writer_node->create_publisher<Int32>(topic, Strongest());
    Int32 msg;
    msg.data = 1;
    publisher->publish(msg);
    msg.data = 2;
    marker->publish(msg);
    rclcpp::executors::SingleThreadedExecutor executor;
    executor.add_node(reader_node);
    executor.spin_all(5s);

    const bool match = pair.incompatible == nullptr;
    ASSERT_EQ(Received(received, 2), 1);
    EXPECT_EQ(Received(received, 1), match ? 1 : 0);
    EXPECT_EQ(publisher->get_subscription_count(), match ? 1u : 0u);
    EXPECT_EQ(subscription->get_publisher_count(), match ? 2u : 1u);
    // The graph still lists both ends.
    EXPECT_EQ(writer_node->count_subscribers(topic), 1u);
    EXPECT_EQ(writer_node->count_publishers(topic), 2u);

    const std::string policy = match ? "" : pair.incompatible;
    EXPECT_EQ(
      log.Count(
        "WARN qos_writer: New subscription discovered on topic '" + topic +
        "', requesting incompatible QoS. No messages will be sent to it. "
        "Last incompatible policy: " + policy),
      match ? 0u : 1u);
    EXPECT_EQ(
      log.Count(
        "WARN qos_reader: New publisher discovered on topic '" + topic +
        "', offering incompatible QoS. No messages will be received from it. "
        "Last incompatible policy: " + policy),
      match ? 0u : 1u);
    EXPECT_EQ(log.Count("incompatible QoS"), match ? 0u : 2u);
  }
}

INSTANTIATE_TEST_SUITE_P(
  Policies, QosMatchTest,
  ::testing::Values(
    MatchCase{"reliable_to_reliable", Reliable(), Reliable(), nullptr},
    MatchCase{"reliable_to_best_effort", Reliable(), BestEffort(), nullptr},
    MatchCase{"best_effort_to_reliable", BestEffort(), Reliable(), "RELIABILITY_QOS_POLICY"},
    MatchCase{"transient_local_to_volatile", TransientLocal(), Reliable(), nullptr},
    MatchCase{"volatile_to_transient_local", Reliable(), TransientLocal(),
      "DURABILITY_QOS_POLICY"},
    MatchCase{"shorter_deadline", Deadline(100ms), Deadline(200ms), nullptr},
    MatchCase{"longer_deadline", Deadline(200ms), Deadline(100ms), "DEADLINE_QOS_POLICY"},
    MatchCase{"no_deadline_offered", Reliable(), Deadline(100ms), "DEADLINE_QOS_POLICY"},
    MatchCase{"no_deadline_asked", Deadline(100ms), Reliable(), nullptr},
    MatchCase{"manual_to_automatic", ManualByTopic(), Reliable(), nullptr},
    MatchCase{"automatic_to_manual", Reliable(), ManualByTopic(), "LIVELINESS_QOS_POLICY"},
    MatchCase{"shorter_lease", Lease(100ms), Lease(200ms), nullptr},
    MatchCase{"longer_lease", Lease(200ms), Lease(100ms), "LIVELINESS_QOS_POLICY"},
    MatchCase{"no_lease_offered", Reliable(), Lease(100ms), "LIVELINESS_QOS_POLICY"},
    // Of several, DDS names the policy of the highest id.
    MatchCase{"best_effort_volatile_to_reliable_transient_local", BestEffort(), TransientLocal()
      .reliable(), "RELIABILITY_QOS_POLICY"}),
  [](const ::testing::TestParamInfo<MatchCase> & info) {return info.param.name;});

// rclcpp warns only through the default callbacks, which a publisher or subscription may refuse.
TEST_F(RosTest, NoWarningWithoutTheDefaultCallbacks)
{
  auto node = std::make_shared<rclcpp::Node>("qos_quiet");
  LogCapture log;
  rclcpp::PublisherOptions publisher_options;
  publisher_options.use_default_callbacks = false;
  auto publisher = node->create_publisher<Int32>("/qos/quiet", BestEffort(), publisher_options);
  rclcpp::SubscriptionOptions subscription_options;
  subscription_options.use_default_callbacks = false;
  auto subscription = node->create_subscription<Int32>(
    "/qos/quiet", Reliable(), [](const Int32 &) {}, subscription_options);
  EXPECT_EQ(publisher->get_subscription_count(), 0u);
  EXPECT_EQ(log.Count("incompatible QoS"), 0u);
}

namespace
{
struct ServiceCase
{
  const char * name;
  rmw_qos_profile_t service;
  rmw_qos_profile_t client;
  bool ready;
};

rmw_qos_profile_t BestEffortService()
{
  rmw_qos_profile_t qos = rmw_qos_profile_services_default;
  qos.reliability = RMW_QOS_POLICY_RELIABILITY_BEST_EFFORT;
  return qos;
}

class ServiceQosTest : public RosTest, public ::testing::WithParamInterface<ServiceCase> {};
}  // namespace

// A client meets a service when its requests reach the service and the replies reach it; a
// service whose QoS keeps either way closed is not there for it.
TEST_P(ServiceQosTest, ClientMeetsServiceWhenBothWaysMatch)
{
  auto node = std::make_shared<rclcpp::Node>("qos_services");
  auto service = node->create_service<AddTwoInts>(
    "/qos/add", [](std::shared_ptr<AddTwoInts::Request> request,
    std::shared_ptr<AddTwoInts::Response> response) {response->sum = request->a + request->b;},
    GetParam().service);
  auto client = node->create_client<AddTwoInts>("/qos/add", GetParam().client);
  // A client of the service's own QoS meets it.
  auto same = node->create_client<AddTwoInts>("/qos/add", GetParam().service);
  EXPECT_TRUE(same->service_is_ready());
  ASSERT_EQ(client->service_is_ready(), GetParam().ready);
  if (!GetParam().ready) {
    EXPECT_FALSE(client->wait_for_service(0s));
    return;
  }
  auto request = std::make_shared<AddTwoInts::Request>();
  request->a = 2;
  request->b = 3;
  auto future = client->async_send_request(request);
  rclcpp::executors::SingleThreadedExecutor executor;
  executor.add_node(node);
  ASSERT_EQ(executor.spin_until_future_complete(future, 5s), rclcpp::FutureReturnCode::SUCCESS);
  EXPECT_EQ(future.get()->sum, 5);
}

INSTANTIATE_TEST_SUITE_P(
  Services, ServiceQosTest,
  ::testing::Values(
    ServiceCase{"both_reliable", rmw_qos_profile_services_default,
      rmw_qos_profile_services_default, true},
    ServiceCase{"both_best_effort", BestEffortService(), BestEffortService(), true},
    // Its requests reach the service, but the best-effort replies do not reach its reader.
    ServiceCase{"reliable_client", BestEffortService(), rmw_qos_profile_services_default, false},
    // Its best-effort requests do not reach the service's reliable reader.
    ServiceCase{"best_effort_client", rmw_qos_profile_services_default, BestEffortService(),
      false}),
  [](const ::testing::TestParamInfo<ServiceCase> & info) {return info.param.name;});

namespace
{
rclcpp::QoS Lifespan(std::chrono::milliseconds lifespan)
{
  return rclcpp::QoS(10).transient_local().lifespan(rclcpp::Duration(lifespan));
}

// Waits on the steady clock until `age` has passed since `since`; DDS ages samples on it.
void Age(std::chrono::steady_clock::time_point since, std::chrono::milliseconds age)
{
  std::this_thread::sleep_until(since + age);
}
}  // namespace

// A message older than its publisher's lifespan is dropped before it is taken: a command that
// waited in the queue past its lifespan is never acted upon, as DDS drops it between processes.
TEST_F(RosTest, MessagePastItsLifespanIsNotTakenFromTheQueue)
{
  auto node = std::make_shared<rclcpp::Node>("qos_lifespan_queue");
  std::vector<int> received;
  auto subscription = node->create_subscription<Int32>(
    "/qos/lifespan_queue", rclcpp::QoS(10).transient_local(),
    [&](const Int32 & msg) {received.push_back(msg.data);});
  auto stale = node->create_publisher<Int32>("/qos/lifespan_queue", Lifespan(50ms));
  auto fresh = node->create_publisher<Int32>(
    "/qos/lifespan_queue", rclcpp::QoS(10).transient_local());
  Int32 msg;
  msg.data = 1;
  const auto sent = std::chrono::steady_clock::now();
  stale->publish(msg);
  Age(sent, 200ms);
  msg.data = 2;
  fresh->publish(msg);  // marks the end of the queue
  rclcpp::executors::SingleThreadedExecutor executor;
  executor.add_node(node);
  executor.spin_all(5s);
  ASSERT_EQ(Received(received, 2), 1);
  EXPECT_EQ(Received(received, 1), 0) << "a message 200 ms past a 50 ms lifespan was taken";
}

// A late-joining transient-local subscription gets only what is still within its lifespan (the
// /rosout publisher keeps its history for 10 s).
TEST_F(RosTest, LateJoinerGetsNoMessagePastItsLifespan)
{
  auto writer_node = std::make_shared<rclcpp::Node>("qos_lifespan_writer");
  auto reader_node = std::make_shared<rclcpp::Node>("qos_lifespan_reader");
  auto publisher = writer_node->create_publisher<Int32>("/qos/lifespan_late", Lifespan(50ms));
  Int32 msg;
  msg.data = 1;
  const auto sent = std::chrono::steady_clock::now();
  publisher->publish(msg);
  Age(sent, 200ms);
  auto keeper = writer_node->create_publisher<Int32>(
    "/qos/lifespan_late", rclcpp::QoS(10).transient_local());
  msg.data = 2;
  keeper->publish(msg);  // replayed too: marks the end of what the late joiner is given
  std::vector<int> received;
  auto subscription = reader_node->create_subscription<Int32>(
    "/qos/lifespan_late", rclcpp::QoS(10).transient_local(),
    [&](const Int32 & value) {received.push_back(value.data);});
  rclcpp::executors::SingleThreadedExecutor executor;
  executor.add_node(reader_node);
  ASSERT_TRUE(
    ros2_test::WaitFor([&]() {executor.spin_some(); return Received(received, 2) == 1;}));
  EXPECT_EQ(Received(received, 1), 0) << "a message 200 ms past a 50 ms lifespan was replayed";
}
