#include "sensor_detection/sensor_detection_center.h"

#include <lifecycle_msgs/msg/state.hpp>

#include "sensor_detection/sensor_detection_constants.h"

namespace sensor_detection
{

namespace
{
constexpr size_t kExceptionDepth = 1;
}  // namespace

SensorDetectionCenter::SensorDetectionCenter()
: rclcpp_lifecycle::LifecycleNode("sensor_detection", rclcpp::NodeOptions())
{
  declare_parameter<std::vector<std::string>>(SensorsParameter, std::vector<std::string>{});
}

bool SensorDetectionCenter::Init()
{
  topic_manager_ = std::make_shared<SensorTopicManager>();
  topic_manager_->node_ = shared_from_this();
  // Judged by the state reached: a transition that throws leaves the node finalized, which is
  // neither configured nor active.
  if (configure().id() != lifecycle_msgs::msg::State::PRIMARY_STATE_INACTIVE) {
    RCLCPP_ERROR(get_logger(), "ErrorCode: %d, Sensor detection center is not configured",
      kErrorNotConfigured);
    return false;
  }
  if (activate().id() != lifecycle_msgs::msg::State::PRIMARY_STATE_ACTIVE) {
    RCLCPP_ERROR(get_logger(), "ErrorCode: %d, Sensor detection center is not activated",
      kErrorNotActivated);
    return false;
  }
  return true;
}

SensorDetectionCenter::CallbackReturn SensorDetectionCenter::on_configure(
  const rclcpp_lifecycle::State &)
{
  RCLCPP_INFO(get_logger(), "SensorDetectionCenter on_configure");
  sensors_ = get_parameter(SensorsParameter).as_string_array();
  return CallbackReturn::SUCCESS;
}

SensorDetectionCenter::CallbackReturn SensorDetectionCenter::on_activate(
  const rclcpp_lifecycle::State &)
{
  RCLCPP_INFO(get_logger(), "SensorDetectionCenter on_activate");
  for (const auto & subscriber : topic_manager_->subscribers_) {
    subscriber->subscribe();
  }
  is_working_ = true;
  exception_pub_ = create_publisher<velkaron_protocol::msg::ExceptionHandle>(
    "exception_handle", rclcpp::QoS(rclcpp::KeepLast(kExceptionDepth)));
  return CallbackReturn::SUCCESS;
}

SensorDetectionCenter::CallbackReturn SensorDetectionCenter::on_deactivate(
  const rclcpp_lifecycle::State &)
{
  RCLCPP_INFO(get_logger(), "SensorDetectionCenter on_deactivate");
  exception_pub_.reset();
  for (const auto & subscriber : topic_manager_->subscribers_) {
    subscriber->unsubscribe();
  }
  return CallbackReturn::SUCCESS;
}

}  // namespace sensor_detection
