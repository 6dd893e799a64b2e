#ifndef SENSOR_DETECTION_SENSOR_DETECTION_CENTER_H
#define SENSOR_DETECTION_SENSOR_DETECTION_CENTER_H

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <rclcpp/rclcpp.hpp>
#include <rclcpp_lifecycle/lifecycle_node.hpp>
#include <velkaron_protocol/msg/exception_handle.hpp>
#include <velkaron_protocol/msg/task_center_fsm_status.hpp>

#include "common_util/instance_holder.h"
#include "common_util/steady_clock.h"
#include "sensor_detection/sensor_detection_constants.h"
#include "sensor_detection/sensor_detector.h"
#include "sensor_detection/sensor_topic_manager.h"

namespace sensor_detection
{

// The lifecycle node "sensor_detection": one detector per configured sensor judges that
// sensor's samples with its rules; faults go out on "exception_handle". Detectors marked
// on_work only run while the task center reports the robot working or riding an elevator.
class SensorDetectionCenter : public rclcpp_lifecycle::LifecycleNode
{
public:
  using CallbackReturn = rclcpp_lifecycle::node_interfaces::LifecycleNodeInterface::CallbackReturn;
  using FsmStatus = velkaron_protocol::msg::TaskCenterFsmStatus;

  // Declares "sensors" (empty list by default).
  SensorDetectionCenter();
  explicit SensorDetectionCenter(const rclcpp::NodeOptions & options);
  ~SensorDetectionCenter() override;

  // Configures and activates the node (making its topic manager if none was given); true only
  // when the node ends up active.
  bool Init();

  CallbackReturn on_configure(const rclcpp_lifecycle::State & previous_state) override;
  CallbackReturn on_activate(const rclcpp_lifecycle::State & previous_state) override;
  CallbackReturn on_deactivate(const rclcpp_lifecycle::State & previous_state) override;
  // From the active state, the node stops as a deactivation stops it.
  CallbackReturn on_shutdown(const rclcpp_lifecycle::State & previous_state) override;

  void statusCallback(FsmStatus::SharedPtr msg);

  // Publishes `error_code` on "exception_handle"; false when the node has no publisher (not
  // active). Safe from any thread.
  bool PublishException(int error_code);

  // The clock of the detectors' cool-downs; set before configuring.
  void SetSteadyClock(std::shared_ptr<common_util::SteadyClock> clock) {clock_ = std::move(clock);}
  std::shared_ptr<common_util::SteadyClock> steady_clock() const {return clock_;}

  bool is_working() const {return is_working_.load();}
  const std::vector<std::shared_ptr<SensorDetector>> & detectors() const {return detectors_;}

  std::shared_ptr<SensorTopicManager> topic_manager_;
  // Written by the transitions under exception_pub_mutex_; rules publish through
  // PublishException.
  rclcpp::Publisher<velkaron_protocol::msg::ExceptionHandle>::SharedPtr exception_pub_;

private:
  rclcpp::Subscription<FsmStatus>::SharedPtr fsm_status_sub_;
  std::vector<std::string> sensors_;
  rclcpp::node_interfaces::OnSetParametersCallbackHandle::SharedPtr settings_check_;
  std::vector<std::shared_ptr<SensorDetector>> detectors_;
  std::atomic<bool> is_working_{true};
  // Taken by statusCallback with a try-lock and by the transitions, so a status callback never
  // starts or stops detectors while the node is being activated or deactivated.
  std::mutex status_mutex_;
  bool active_ = false;
  std::mutex exception_pub_mutex_;
  std::shared_ptr<common_util::SteadyClock> clock_ = common_util::SystemSteadyClock();
};

// The one sensor detection center of the process, set by the process entry.
inline common_util::InstanceHolder<SensorDetectionCenter> g_sensor_detection_center;

}  // namespace sensor_detection

#endif  // SENSOR_DETECTION_SENSOR_DETECTION_CENTER_H
