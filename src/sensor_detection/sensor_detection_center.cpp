#include "sensor_detection/sensor_detection_center.h"

#include <string>
#include <vector>

#include <lifecycle_msgs/msg/state.hpp>

#include "sensor_detection/sensor_settings.h"

namespace sensor_detection
{

namespace
{
constexpr size_t kExceptionDepth = 1;
constexpr size_t kFsmStatusDepth = 1;

bool IsWorkingStatus(int status)
{
  return status == kFsmWorking || status == kFsmLift;
}
}  // namespace

SensorDetectionCenter::SensorDetectionCenter()
: SensorDetectionCenter(rclcpp::NodeOptions())
{
}

SensorDetectionCenter::SensorDetectionCenter(const rclcpp::NodeOptions & options)
: rclcpp_lifecycle::LifecycleNode(NodeName, options)
{
  SensorSettingsTable().Declare(*this, &SensorSettings::sensors);
  // A set that the next configuration would refuse is refused with its reason; a declaration
  // is judged by the configuration that makes it, with its own line.
  settings_check_ = add_on_set_parameters_callback(
    [this](const std::vector<rclcpp::Parameter> & parameters) {
      std::vector<rclcpp::Parameter> sets;
      for (const rclcpp::Parameter & parameter : parameters) {
        if (has_parameter(parameter.get_name())) {
          sets.push_back(parameter);
        }
      }
      return SensorSettingsTable().CheckSet(*this, sets);
    });
}

SensorDetectionCenter::~SensorDetectionCenter() = default;

bool SensorDetectionCenter::Init()
{
  // Judged by the state reached: a transition that throws goes through error processing and
  // leaves the node unconfigured (finalized if that fails too), neither configured nor active.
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
  // Made again at every configuration from the settings as they stand (a configuration after a
  // cleanup takes what was set meanwhile): the last configuration's detectors and their
  // subscribers, stopped and unsubscribed since, go first.
  std::lock_guard<std::mutex> status_lock(status_mutex_);
  detectors_.clear();
  if (topic_manager_) {
    topic_manager_->subscribers_.clear();
  } else {
    topic_manager_ = std::make_shared<SensorTopicManager>();
  }
  if (!topic_manager_->node_.lock()) {
    topic_manager_->node_ = shared_from_this();
  }
  sensors_ = SensorSettingsTable().Declare(*this, &SensorSettings::sensors).as_string_array();
  // One detector per sensor and one rule per name: a name listed twice would share its settings
  // with itself, and judge and report twice.
  if (const auto twice = FirstListedTwice(sensors_)) {
    RCLCPP_ERROR(get_logger(), "ErrorCode: %d, sensor %s is listed twice", kErrorNotConfigured,
      twice->c_str());
    return CallbackReturn::FAILURE;
  }
  const auto self = std::static_pointer_cast<SensorDetectionCenter>(shared_from_this());
  for (const auto & name : sensors_) {
    RCLCPP_INFO(get_logger(), "Loading sensor: %s", name.c_str());
    auto detector = std::make_shared<SensorDetector>();
    detector->init(self, name);
    if (const auto twice = FirstListedTwice(detector->RuleNames())) {
      RCLCPP_ERROR(get_logger(), "ErrorCode: %d, sensor %s lists rule %s twice",
        kErrorNotConfigured, name.c_str(), twice->c_str());
      detectors_.clear();
      topic_manager_->subscribers_.clear();
      return CallbackReturn::FAILURE;
    }
    // A detector whose configuration failed stays and is started and stopped like the others.
    detector->on_configure();
    detectors_.push_back(detector);
  }
  return CallbackReturn::SUCCESS;
}

SensorDetectionCenter::CallbackReturn SensorDetectionCenter::on_activate(
  const rclcpp_lifecycle::State &)
{
  RCLCPP_INFO(get_logger(), "SensorDetectionCenter on_activate");
  std::lock_guard<std::mutex> status_lock(status_mutex_);
  for (const auto & subscriber : topic_manager_->subscribers_) {
    subscriber->subscribe();
  }
  for (const auto & detector : detectors_) {
    detector->start();
  }
  is_working_ = true;
  {
    std::lock_guard<std::mutex> pub_lock(exception_pub_mutex_);
    // Published whenever the member is set: the lifecycle publisher is switched on here.
    auto publisher = create_publisher<velkaron_protocol::msg::ExceptionHandle>(
      TopicExceptionHandle, rclcpp::QoS(rclcpp::KeepLast(kExceptionDepth)));
    publisher->on_activate();
    exception_pub_ = publisher;
  }
  fsm_status_sub_ = create_subscription<FsmStatus>(
    TopicFsmStatus, rclcpp::QoS(rclcpp::KeepLast(kFsmStatusDepth)),
    [this](FsmStatus::SharedPtr msg) {statusCallback(std::move(msg));});
  active_ = true;
  return CallbackReturn::SUCCESS;
}

SensorDetectionCenter::CallbackReturn SensorDetectionCenter::on_deactivate(
  const rclcpp_lifecycle::State &)
{
  RCLCPP_INFO(get_logger(), "SensorDetectionCenter on_deactivate");
  std::lock_guard<std::mutex> status_lock(status_mutex_);
  active_ = false;
  fsm_status_sub_.reset();
  for (const auto & subscriber : topic_manager_->subscribers_) {
    subscriber->unsubscribe();
  }
  // Stopping may judge a last batch; its faults still go out before the publisher is released.
  for (const auto & detector : detectors_) {
    detector->stop();
  }
  std::lock_guard<std::mutex> pub_lock(exception_pub_mutex_);
  exception_pub_.reset();
  return CallbackReturn::SUCCESS;
}

SensorDetectionCenter::CallbackReturn SensorDetectionCenter::on_shutdown(
  const rclcpp_lifecycle::State & previous_state)
{
  if (previous_state.id() == lifecycle_msgs::msg::State::PRIMARY_STATE_ACTIVE) {
    on_deactivate(previous_state);
  }
  return CallbackReturn::SUCCESS;
}

void SensorDetectionCenter::statusCallback(FsmStatus::SharedPtr msg)
{
  const bool working = IsWorkingStatus(msg->status);
  if (working == is_working_.load()) {
    return;
  }
  std::unique_lock<std::mutex> status_lock(status_mutex_, std::try_to_lock);
  if (!status_lock.owns_lock() || !active_) {
    return;
  }
  // Each change is logged once the detectors follow it, so the line means the change is done.
  if (!working) {
    is_working_ = false;
    for (const auto & detector : detectors_) {
      if (detector->onWork() && detector->isRunning()) {
        detector->stop();
      }
    }
    RCLCPP_INFO(get_logger(), "!is_working");
    return;
  }
  is_working_ = true;
  for (const auto & detector : detectors_) {
    if (detector->onWork() && !detector->isRunning()) {
      detector->start();
    }
  }
  RCLCPP_INFO(get_logger(), "is_working");
}

bool SensorDetectionCenter::PublishException(int error_code)
{
  rclcpp::Publisher<velkaron_protocol::msg::ExceptionHandle>::SharedPtr publisher;
  {
    std::lock_guard<std::mutex> pub_lock(exception_pub_mutex_);
    publisher = exception_pub_;
  }
  if (!publisher) {
    return false;
  }
  velkaron_protocol::msg::ExceptionHandle message;
  message.error_code = error_code;
  publisher->publish(message);
  return true;
}

}  // namespace sensor_detection
