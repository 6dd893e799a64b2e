#include "tf2_ros/transform_listener.h"

#include <chrono>
#include <cstdio>
#include <future>
#include <utility>

#include "tf2/exceptions.h"

namespace tf2_ros
{

namespace
{

rclcpp::Node::SharedPtr MakeListenerNode(const void * owner)
{
  char name[64];
  std::snprintf(name, sizeof(name), "transform_listener_impl_%zx", reinterpret_cast<size_t>(owner));
  return rclcpp::Node::make_shared(
    name,
    rclcpp::NodeOptions().start_parameter_services(false).start_parameter_event_publisher(false));
}

}  // namespace

TransformListener::TransformListener(tf2::BufferCore & buffer, bool spin_thread)
: buffer_(buffer)
{
  optional_default_node_ = MakeListenerNode(this);
  init(
    optional_default_node_, spin_thread, DynamicListenerQoS(), StaticListenerQoS(),
    rclcpp::SubscriptionOptions(), rclcpp::SubscriptionOptions());
}

TransformListener::~TransformListener()
{
  if (executor_) {
    // A cancel that lands before spin() started would be lost, so repeat it until spin returns.
    do {
      executor_->cancel();
    } while (spin_done_.wait_for(std::chrono::milliseconds(10)) != std::future_status::ready);
    dedicated_listener_thread_.join();
  }
}

void TransformListener::StartThread(
  const rclcpp::node_interfaces::NodeBaseInterface::SharedPtr & node_base)
{
  buffer_.setUsingDedicatedThread(true);
  executor_ = std::make_shared<rclcpp::executors::SingleThreadedExecutor>();
  executor_->add_callback_group(callback_group_, node_base);
  auto executor = executor_;
  std::promise<void> done;
  spin_done_ = done.get_future();
  dedicated_listener_thread_ = std::thread(
    [executor, done = std::move(done)]() mutable {
      try {
        executor->spin();
      } catch (const std::exception & error) {
        std::fprintf(stderr, "tf2 listener thread stopped: %s\n", error.what());
      }
      done.set_value();
    });
}

void TransformListener::subscription_callback(
  const std::shared_ptr<const tf2_msgs::msg::TFMessage> & message, bool is_static)
{
  const std::string authority = "Authority undetectable";
  for (const auto & transform : message->transforms) {
    try {
      buffer_.setTransform(transform, authority, is_static);
    } catch (const tf2::TransformException & error) {
      RCLCPP_ERROR(
        *logger_, "Failure to set received transform from %s to %s with error: %s\n",
        transform.child_frame_id.c_str(), transform.header.frame_id.c_str(), error.what());
    }
  }
}

}  // namespace tf2_ros
