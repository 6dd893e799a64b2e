// The other process of the wire transport tests: a plain ROS 2 program that answers over DDS.
//   "/wire/to_peer" (std_msgs/String)   "x"        -> "/wire/from_peer" "echo:x"
//                                        "call:a,b" -> calls "/wire/test_add", publishes "sum:n"
//                                        "best_effort:x" -> "/wire/best_effort" (best effort) "x"
//   "/wire/peer_add" (AddTwoInts)       a + b
//   "/wire/peer_silent" (AddTwoInts)    never answers
//   "/wire/fibonacci" (Fibonacci)       feedback per step every 20 ms (goals above 100: 200 ms)
//   "/wire/latched" (transient local, depth 2): "latched-1", "latched-2", "latched-3" at start
//   "/wire/test_latched" (transient local reader) "x" -> "/wire/from_peer" "latched:x"
//   "/wire/from_peer" keeps its last 10 samples (transient local)
//   "/wire/bytes_to_peer" (std_msgs/UInt8MultiArray) -> "/wire/bytes_from_peer", the same message
// Prints "peer ready" once everything exists.
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>

#include "rclcpp/detail/dds_exit.hpp"
#include "rclcpp/rclcpp.hpp"
#include "rclcpp_action/rclcpp_action.hpp"
#include "std_msgs/msg/string.hpp"
#include "std_msgs/msg/u_int8_multi_array.hpp"
#include "test_interfaces/action/fibonacci.hpp"
#include "test_interfaces/srv/add_two_ints.hpp"

namespace
{

using AddTwoInts = test_interfaces::srv::AddTwoInts;
using Fibonacci = test_interfaces::action::Fibonacci;
using GoalHandle = rclcpp_action::ServerGoalHandle<Fibonacci>;
using StringMsg = std_msgs::msg::String;

void RunGoal(const std::shared_ptr<GoalHandle> & handle)
{
  const int order = handle->get_goal()->order;
  const auto step = order > 100 ? std::chrono::milliseconds(200) : std::chrono::milliseconds(20);
  auto feedback = std::make_shared<Fibonacci::Feedback>();
  auto result = std::make_shared<Fibonacci::Result>();
  int32_t a = 0;
  int32_t b = 1;
  for (int i = 0; i < order; ++i) {
    if (handle->is_canceling()) {
      result->sequence = feedback->partial_sequence;
      handle->canceled(result);
      return;
    }
    feedback->partial_sequence.push_back(a);
    handle->publish_feedback(feedback);
    int32_t next = a + b;
    a = b;
    b = next;
    std::this_thread::sleep_for(step);
  }
  result->sequence = feedback->partial_sequence;
  handle->succeed(result);
}


// Serves until SIGINT or SIGTERM shuts the context down.
void Serve()
{
  auto node = std::make_shared<rclcpp::Node>("wire_peer");

  auto out = node->create_publisher<StringMsg>(
    "/wire/from_peer", rclcpp::QoS(10).transient_local());
  auto best_effort = node->create_publisher<StringMsg>(
    "/wire/best_effort", rclcpp::QoS(10).best_effort());
  auto add_client = node->create_client<AddTwoInts>("/wire/test_add");
  auto in = node->create_subscription<StringMsg>(
    "/wire/to_peer", 10,
    [out, best_effort, add_client](std::shared_ptr<const StringMsg> message) {
      const std::string best_effort_prefix = "best_effort:";
      if (message->data.rfind(best_effort_prefix, 0) == 0) {
        StringMsg forwarded;
        forwarded.data = message->data.substr(best_effort_prefix.size());
        best_effort->publish(forwarded);
        return;
      }
      StringMsg reply;
      long long a = 0;  // NOLINT(runtime/int)
      long long b = 0;  // NOLINT(runtime/int)
      if (std::sscanf(message->data.c_str(), "call:%lld,%lld", &a, &b) == 2) {
        auto request = std::make_shared<AddTwoInts::Request>();
        request->a = a;
        request->b = b;
        add_client->async_send_request(
          request, [out](rclcpp::Client<AddTwoInts>::SharedFuture future) {
            StringMsg sum;
            sum.data = "sum:" + std::to_string(future.get()->sum);
            out->publish(sum);
          });
        return;
      }
      reply.data = "echo:" + message->data;
      out->publish(reply);
    });

  auto add = node->create_service<AddTwoInts>(
    "/wire/peer_add", [](std::shared_ptr<AddTwoInts::Request> request,
    std::shared_ptr<AddTwoInts::Response> response) {response->sum = request->a + request->b;});
  auto silent = node->create_service<AddTwoInts>(
    "/wire/peer_silent",
    [](std::shared_ptr<rmw_request_id_t>, std::shared_ptr<AddTwoInts::Request>) {});

  auto fibonacci = rclcpp_action::create_server<Fibonacci>(
    node, "/wire/fibonacci",
    [](const rclcpp_action::GoalUUID &, std::shared_ptr<const Fibonacci::Goal> goal) {
      return goal->order >= 0 ? rclcpp_action::GoalResponse::ACCEPT_AND_EXECUTE :
      rclcpp_action::GoalResponse::REJECT;
    },
    [](std::shared_ptr<GoalHandle>) {return rclcpp_action::CancelResponse::ACCEPT;},
    [](std::shared_ptr<GoalHandle> handle) {std::thread(RunGoal, handle).detach();});

  auto late = node->create_subscription<StringMsg>(
    "/wire/test_latched", rclcpp::QoS(10).transient_local(),
    [out](std::shared_ptr<const StringMsg> message) {
      StringMsg reply;
      reply.data = "latched:" + message->data;
      out->publish(reply);
    });

  auto bytes_out = node->create_publisher<std_msgs::msg::UInt8MultiArray>(
    "/wire/bytes_from_peer", 10);
  auto bytes_in = node->create_subscription<std_msgs::msg::UInt8MultiArray>(
    "/wire/bytes_to_peer", 10,
    [bytes_out](std::shared_ptr<const std_msgs::msg::UInt8MultiArray> message) {
      bytes_out->publish(*message);
    });

  auto latched = node->create_publisher<StringMsg>(
    "/wire/latched", rclcpp::QoS(2).transient_local());
  for (int i = 1; i <= 3; ++i) {
    StringMsg message;
    message.data = "latched-" + std::to_string(i);
    latched->publish(message);
  }

  std::printf("peer ready\n");
  std::fflush(stdout);
  rclcpp::executors::MultiThreadedExecutor executor(rclcpp::ExecutorOptions(), 4);
  executor.add_node(node);
  executor.spin();
}

}  // namespace

int main(int argc, char ** argv)
{
  rclcpp::init(argc, argv);
  Serve();
  rclcpp::shutdown();
  // Closed as a ROS 2 process ends, so the next peer of this number takes over its ports.
  rclcpp::detail::CloseDdsParticipantBeforeExit();
  return 0;
}
