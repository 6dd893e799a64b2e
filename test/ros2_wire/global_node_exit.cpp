// A ROS 2 program that keeps its node, with an endpoint of every kind on the wire, in a global
// and ends through exit() while they still exist, as plain C++ programs do.
//   global_node_exit [shutdown]   "shutdown": rclcpp::shutdown() before exit()
// Prints "endpoints ready" before it ends; exits 0.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "rclcpp/rclcpp.hpp"
#include "std_msgs/msg/string.hpp"
#include "test_interfaces/srv/add_two_ints.hpp"

namespace
{

using AddTwoInts = test_interfaces::srv::AddTwoInts;
using StringMsg = std_msgs::msg::String;

struct Endpoints
{
  std::shared_ptr<rclcpp::Node> node;
  rclcpp::Publisher<StringMsg>::SharedPtr publisher;
  rclcpp::Subscription<StringMsg>::SharedPtr subscription;
  rclcpp::Service<AddTwoInts>::SharedPtr service;
  rclcpp::Client<AddTwoInts>::SharedPtr client;
};

Endpoints g_endpoints;

}  // namespace

int main(int argc, char ** argv)
{
  rclcpp::init(argc, argv);
  g_endpoints.node = std::make_shared<rclcpp::Node>("global_node_exit");
  g_endpoints.publisher = g_endpoints.node->create_publisher<StringMsg>("/wire/exit_out", 10);
  g_endpoints.subscription = g_endpoints.node->create_subscription<StringMsg>(
    "/wire/exit_in", 10, [](std::shared_ptr<const StringMsg>) {});
  g_endpoints.service = g_endpoints.node->create_service<AddTwoInts>(
    "/wire/exit_add", [](std::shared_ptr<AddTwoInts::Request>,
    std::shared_ptr<AddTwoInts::Response>) {});
  g_endpoints.client = g_endpoints.node->create_client<AddTwoInts>("/wire/exit_add");
  StringMsg message;
  message.data = "before exit";
  g_endpoints.publisher->publish(message);
  std::printf("endpoints ready\n");
  std::fflush(stdout);
  if (argc > 1 && std::strcmp(argv[1], "shutdown") == 0) {
    rclcpp::shutdown();
  }
  std::exit(0);
}
