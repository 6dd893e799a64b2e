// Logs an INFO and a WARN record from a node and says on standard output which of them reached
// "/rosout": "rosout: <text>" for each, or "rosout: no publisher".
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>

#include "rcl_interfaces/msg/log.hpp"
#include "rclcpp/rclcpp.hpp"

int main(int argc, char ** argv)
{
  rclcpp::init(argc, argv);
  auto node = std::make_shared<rclcpp::Node>("log_probe");
  auto listener = std::make_shared<rclcpp::Node>("log_probe_listener");
  std::string last;
  auto subscription = listener->create_subscription<rcl_interfaces::msg::Log>(
    "/rosout", rclcpp::RosoutQoS(), [&last](rcl_interfaces::msg::Log::ConstSharedPtr record) {
      if (record->name == "log_probe") {
        std::printf("rosout: %s\n", record->msg.c_str());
        last = record->msg;
      }
    });
  RCLCPP_INFO(node->get_logger(), "probe record");
  RCLCPP_WARN(node->get_logger(), "closing record");
  if (listener->count_publishers("/rosout") == 0) {
    std::printf("rosout: no publisher\n");
  } else {
    rclcpp::executors::SingleThreadedExecutor executor;
    executor.add_node(listener);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (last != "closing record" && std::chrono::steady_clock::now() < deadline) {
      executor.spin_some(std::chrono::milliseconds(100));
    }
  }
  std::fflush(stdout);
  rclcpp::shutdown();
  return 0;
}
