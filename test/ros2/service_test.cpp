// Services and clients, above all blocking calls made from executor callbacks.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "./ros2_test_support.hpp"
#include "std_msgs/msg/int32.hpp"

using namespace std::chrono_literals;
using ros2_test::AddTwoInts;
using ros2_test::RosTest;
using ros2_test::SpinThread;
using ros2_test::WaitFor;

namespace
{

enum class Outcome {kReply, kTimeout};

struct BlockingCallCase
{
  const char * name;
  bool with_server;
  // The server answers the first request only after the caller gave up on it.
  bool late_first_reply;
  // The client lives in the caller's own mutually exclusive group.
  bool client_in_caller_group;
  std::vector<Outcome> expected;
};

class BlockingCallTest : public RosTest, public ::testing::WithParamInterface<BlockingCallCase>
{
protected:
  static constexpr std::chrono::milliseconds kCallTimeout{150};
};

}  // namespace

// A callback on one executor thread sends a request and blocks on the future; the reply is a
// callback in the client's group, run by another thread. Each trigger message makes one call.
TEST_P(BlockingCallTest, OutcomeOfEachCall)
{
  const auto & param = GetParam();
  auto server_node = std::make_shared<rclcpp::Node>("server");
  std::atomic<int> served{0};
  std::promise<void> caller_gave_up;
  std::shared_future<void> release = caller_gave_up.get_future().share();
  rclcpp::Service<AddTwoInts>::SharedPtr service;
  if (param.with_server) {
    service = server_node->create_service<AddTwoInts>(
      "add",
      [&](const std::shared_ptr<AddTwoInts::Request> request,
      std::shared_ptr<AddTwoInts::Response> response) {
        if (served++ == 0 && param.late_first_reply) {
          release.wait_for(5s);
        }
        response->sum = request->a + request->b;
      });
  }

  auto caller_node = std::make_shared<rclcpp::Node>("caller");
  auto caller_group = caller_node->create_callback_group(
    rclcpp::CallbackGroupType::MutuallyExclusive);
  auto client_group = param.client_in_caller_group ? caller_group :
    caller_node->create_callback_group(rclcpp::CallbackGroupType::MutuallyExclusive);
  auto client = caller_node->create_client<AddTwoInts>(
    "add", rmw_qos_profile_services_default, client_group);

  std::mutex results_mutex;
  std::vector<Outcome> outcomes;
  std::vector<int64_t> sums;
  rclcpp::SubscriptionOptions options;
  options.callback_group = caller_group;
  auto trigger = caller_node->create_subscription<std_msgs::msg::Int32>(
    "trigger", 10,
    [&](const std_msgs::msg::Int32 & msg) {
      auto request = std::make_shared<AddTwoInts::Request>();
      request->a = msg.data;
      request->b = 1000;
      auto future = client->async_send_request(request);
      bool replied = future.wait_for(kCallTimeout) == std::future_status::ready;
      if (!replied) {
        client->remove_pending_request(future);
      }
      std::lock_guard<std::mutex> lock(results_mutex);
      outcomes.push_back(replied ? Outcome::kReply : Outcome::kTimeout);
      sums.push_back(replied ? future.get()->sum : -1);
    }, options);
  auto trigger_pub = server_node->create_publisher<std_msgs::msg::Int32>("trigger", 10);

  auto executor = std::make_shared<rclcpp::executors::MultiThreadedExecutor>(
    rclcpp::ExecutorOptions(), 4);
  executor->add_node(server_node);
  executor->add_node(caller_node);
  SpinThread spin(executor);

  for (size_t i = 0; i < param.expected.size(); ++i) {
    std_msgs::msg::Int32 msg;
    msg.data = static_cast<int>(i);
    trigger_pub->publish(msg);
    ASSERT_TRUE(
      WaitFor(
        [&]() {
          std::lock_guard<std::mutex> lock(results_mutex);
          return outcomes.size() == i + 1;
        }));
    if (i == 0) {
      caller_gave_up.set_value();
    }
  }
  std::lock_guard<std::mutex> lock(results_mutex);
  EXPECT_EQ(outcomes, param.expected);
  for (size_t i = 0; i < sums.size(); ++i) {
    if (outcomes[i] == Outcome::kReply) {
      EXPECT_EQ(sums[i], static_cast<int64_t>(i) + 1000) << "call " << i;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
  Outcomes, BlockingCallTest,
  ::testing::Values(
    BlockingCallCase{"no_server", false, false, false, {Outcome::kTimeout}},
    BlockingCallCase{"reply", true, false, false, {Outcome::kReply, Outcome::kReply}},
    BlockingCallCase{
      "late_reply_then_success", true, true, false, {Outcome::kTimeout, Outcome::kReply}},
    BlockingCallCase{"own_group_times_out", true, false, true, {Outcome::kTimeout}}),
  [](const ::testing::TestParamInfo<BlockingCallCase> & info) {return info.param.name;});

TEST_F(RosTest, WaitForServiceSeesServerComeAndGo)
{
  auto node = std::make_shared<rclcpp::Node>("graph");
  auto client = node->create_client<AddTwoInts>("late_service");
  EXPECT_FALSE(client->service_is_ready());
  EXPECT_FALSE(client->wait_for_service(10ms));
  std::promise<void> seen;
  std::thread creator([&]() {
      std::this_thread::sleep_for(20ms);
      auto server = node->create_service<AddTwoInts>(
        "late_service",
        [](std::shared_ptr<AddTwoInts::Request>, std::shared_ptr<AddTwoInts::Response>) {});
      seen.get_future().wait_for(5s);
    });
  EXPECT_TRUE(client->wait_for_service(5s));
  seen.set_value();
  creator.join();
  EXPECT_FALSE(client->service_is_ready());
  EXPECT_STREQ(client->get_service_name(), "/late_service");
}

// The longest time-out is a wait without end: the service that comes later is seen.
TEST_F(RosTest, WaitForServiceWithTheLongestTimeOutSeesALateServer)
{
  auto node = std::make_shared<rclcpp::Node>("longest_graph_wait");
  auto client = node->create_client<AddTwoInts>("later_service");
  std::promise<void> seen;
  std::thread creator([&]() {
      std::this_thread::sleep_for(50ms);  // gives an instant return the time to show
      auto server = node->create_service<AddTwoInts>(
        "later_service",
        [](std::shared_ptr<AddTwoInts::Request>, std::shared_ptr<AddTwoInts::Response>) {});
      seen.get_future().wait_for(5s);
    });
  EXPECT_TRUE(client->wait_for_service(std::chrono::nanoseconds::max()));
  seen.set_value();
  creator.join();
}

TEST_F(RosTest, CallbackFormsAndPendingRequests)
{
  auto node = std::make_shared<rclcpp::Node>("forms");
  auto service = node->create_service<AddTwoInts>(
    "add",
    [](const std::shared_ptr<rmw_request_id_t> header,
    const std::shared_ptr<AddTwoInts::Request> request,
    std::shared_ptr<AddTwoInts::Response> response) {
      response->sum = request->a + request->b + (header->sequence_number > 0 ? 0 : 1);
    });
  auto client = node->create_client<AddTwoInts>("add");
  auto request = std::make_shared<AddTwoInts::Request>();
  request->a = 1;
  request->b = 2;

  std::atomic<int64_t> from_callback{0};
  auto with_callback = client->async_send_request(
    request, [&](rclcpp::Client<AddTwoInts>::SharedFuture future) {
      from_callback = future.get()->sum;
    });
  auto with_request = client->async_send_request(
    request, [&](rclcpp::Client<AddTwoInts>::SharedFutureWithRequest future) {
      EXPECT_EQ(future.get().first->a, 1);
    });
  auto forgotten = client->async_send_request(request);
  EXPECT_TRUE(client->remove_pending_request(forgotten));
  EXPECT_FALSE(client->remove_pending_request(forgotten));

  rclcpp::executors::SingleThreadedExecutor executor;
  executor.add_node(node);
  EXPECT_EQ(
    executor.spin_until_future_complete(with_callback.future, 5s),
    rclcpp::FutureReturnCode::SUCCESS);
  EXPECT_EQ(
    executor.spin_until_future_complete(with_request.future, 5s),
    rclcpp::FutureReturnCode::SUCCESS);
  executor.spin_some();
  EXPECT_EQ(from_callback, 3);
  // A forgotten request's promise is dropped: its future reports a broken promise.
  EXPECT_THROW(forgotten.future.get(), std::future_error);

  auto never = client->async_send_request(request);
  (void)never;
  EXPECT_EQ(client->prune_pending_requests(), 1u);
}

TEST_F(RosTest, DeferredResponse)
{
  auto node = std::make_shared<rclcpp::Node>("deferred");
  std::vector<std::pair<rmw_request_id_t, int64_t>> held;
  rclcpp::Service<AddTwoInts>::SharedPtr service;
  service = node->create_service<AddTwoInts>(
    "later",
    [&](const std::shared_ptr<rmw_request_id_t> header,
    const std::shared_ptr<AddTwoInts::Request> request) {
      held.emplace_back(*header, request->a * 10);
    });
  auto client = node->create_client<AddTwoInts>("later");
  auto request = std::make_shared<AddTwoInts::Request>();
  request->a = 4;
  auto future = client->async_send_request(request);
  rclcpp::executors::SingleThreadedExecutor executor;
  executor.add_node(node);
  executor.spin_some();
  ASSERT_EQ(held.size(), 1u);
  EXPECT_EQ(future.wait_for(0s), std::future_status::timeout);
  AddTwoInts::Response response;
  response.sum = held.front().second;
  service->send_response(held.front().first, response);
  EXPECT_EQ(executor.spin_until_future_complete(future, 5s), rclcpp::FutureReturnCode::SUCCESS);
  EXPECT_EQ(future.get()->sum, 40);
}

// Answers that arrive while the client is not spun are all kept for it, however many there are:
// each is the answer to a call still waiting.
TEST_F(RosTest, AnswersBeyondTheQueueDepthAllReachTheirCalls)
{
  auto node = std::make_shared<rclcpp::Node>("many_answers");
  std::vector<std::pair<rmw_request_id_t, int64_t>> held;
  auto service = node->create_service<AddTwoInts>(
    "held",
    [&](const std::shared_ptr<rmw_request_id_t> header,
    const std::shared_ptr<AddTwoInts::Request> request) {
      held.emplace_back(*header, request->a);
    });
  auto client = node->create_client<AddTwoInts>("held");
  rclcpp::executors::SingleThreadedExecutor executor;
  executor.add_node(node);
  const size_t calls = 3 * rclcpp::ServicesQoS().depth() / 2;
  std::vector<rclcpp::Client<AddTwoInts>::FutureAndRequestId> futures;
  for (size_t i = 0; i < calls; ++i) {
    auto request = std::make_shared<AddTwoInts::Request>();
    request->a = static_cast<int64_t>(i);
    futures.push_back(client->async_send_request(request));
    executor.spin_some();  // the service takes each request as it comes
  }
  ASSERT_EQ(held.size(), calls);
  for (auto & [header, value] : held) {
    AddTwoInts::Response response;
    response.sum = value;
    service->send_response(header, response);
  }
  for (size_t i = 0; i < calls; ++i) {
    ASSERT_EQ(
      executor.spin_until_future_complete(futures[i].future, 5s),
      rclcpp::FutureReturnCode::SUCCESS) << "answer " << i << " of " << calls;
    EXPECT_EQ(futures[i].future.get()->sum, static_cast<int64_t>(i));
  }
}

// A service's backlog is its history: the default keeps the newest requests up to its depth, as
// the middleware under rclcpp does; a service made to keep all serves a burst beyond that depth.
TEST_F(RosTest, CallsMadeAtOnceBeyondTheDepthAreAllServedByAServiceThatKeepsAll)
{
  auto server_node = std::make_shared<rclcpp::Node>("busy_server");
  rmw_qos_profile_t keep_all = rmw_qos_profile_services_default;
  keep_all.history = RMW_QOS_POLICY_HISTORY_KEEP_ALL;
  auto service = server_node->create_service<AddTwoInts>(
    "busy",
    [](const std::shared_ptr<AddTwoInts::Request> request,
    std::shared_ptr<AddTwoInts::Response> response) {
      response->sum = request->a + request->b;
    }, keep_all);
  auto client_node = std::make_shared<rclcpp::Node>("busy_client");
  auto client = client_node->create_client<AddTwoInts>("busy");
  rclcpp::executors::SingleThreadedExecutor server_executor;
  server_executor.add_node(server_node);
  const size_t calls = 4 * rclcpp::ServicesQoS().depth();
  std::vector<rclcpp::Client<AddTwoInts>::FutureAndRequestId> futures;
  for (size_t i = 0; i < calls; ++i) {
    auto request = std::make_shared<AddTwoInts::Request>();
    request->a = static_cast<int64_t>(i);
    futures.push_back(client->async_send_request(request));
  }
  // Each turn serves a service's oldest request, as rclcpp's spin_some does.
  for (size_t i = 0; i < calls; ++i) {
    server_executor.spin_some();
  }
  rclcpp::executors::SingleThreadedExecutor client_executor;
  client_executor.add_node(client_node);
  for (size_t i = 0; i < calls; ++i) {
    ASSERT_EQ(
      client_executor.spin_until_future_complete(futures[i].future, 5s),
      rclcpp::FutureReturnCode::SUCCESS) << "call " << i << " of " << calls;
    EXPECT_EQ(futures[i].future.get()->sum, static_cast<int64_t>(i));
  }
}
