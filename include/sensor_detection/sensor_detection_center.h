#ifndef SENSOR_DETECTION_SENSOR_DETECTION_CENTER_H
#define SENSOR_DETECTION_SENSOR_DETECTION_CENTER_H

#include <memory>
#include <string>
#include <vector>

#include <rclcpp/rclcpp.hpp>
#include <rclcpp_lifecycle/lifecycle_node.hpp>
#include <velkaron_protocol/msg/exception_handle.hpp>

#include "sensor_detection/sensor_topic_manager.h"

namespace sensor_detection
{

constexpr int kErrorNotConfigured = 100600001;
constexpr int kErrorNotActivated = 100600002;

// The lifecycle node "sensor_detection": watches sensor streams for missing or bad data.
class SensorDetectionCenter : public rclcpp_lifecycle::LifecycleNode
{
public:
  using CallbackReturn = rclcpp_lifecycle::node_interfaces::LifecycleNodeInterface::CallbackReturn;

  // Declares "sensors" (empty list by default).
  SensorDetectionCenter();

  // Gives the node its topic manager, then configures and activates it; true only when the
  // node ends up active.
  bool Init();

  CallbackReturn on_configure(const rclcpp_lifecycle::State & previous_state) override;
  CallbackReturn on_activate(const rclcpp_lifecycle::State & previous_state) override;
  CallbackReturn on_deactivate(const rclcpp_lifecycle::State & previous_state) override;

  std::shared_ptr<SensorTopicManager> topic_manager_;
  rclcpp::Publisher<velkaron_protocol::msg::ExceptionHandle>::SharedPtr exception_pub_;

private:
  std::vector<std::string> sensors_;
  bool is_working_ = true;
};

// The one sensor detection center of the process, set by the process entry.
inline std::shared_ptr<SensorDetectionCenter> g_sensor_detection_center;

}  // namespace sensor_detection

#endif  // SENSOR_DETECTION_SENSOR_DETECTION_CENTER_H
