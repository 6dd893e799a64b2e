// What the robot monitor follows of the other nodes: the cloud's wheel lock, brightness, people and
// moving obstacles near the robot, the localization score, the velocity commands and the local
// path; and the periodic network check.
#include <cctype>
#include <cmath>
#include <string>
#include <vector>

#include "common_util/outside_values.h"
#include "common_util/ranged_parameter.h"
#include "common_util/util.h"
#include "robot/robot.h"
#include "robot/robot_constants.h"

namespace robot
{

namespace
{

constexpr int32_t kPersonLabel = 1;
constexpr int64_t kBumperUnlockTimeoutMs = 10000;

// The access-point query: fixed text, no outside input, so it may go through the shell.
const std::vector<std::string> kAccessPointQuery = {"/bin/sh", "-c", "iw dev wlan0 info | grep AP"};

bool IsHostNameLabel(const std::string & label)
{
  if (label.empty() || label.size() > 63 || label.front() == '-' || label.back() == '-') {
    return false;
  }
  for (const char c : label) {
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-') {
      return false;
    }
  }
  return true;
}

// A plain host name (letters, digits, hyphens, dot-separated labels), an IPv4 address or an IPv6
// address: nothing that a command would take as an option or that a shell would interpret.
bool IsPlainHost(const std::string & host)
{
  if (host.empty() || host.size() > 253) {
    return false;
  }
  if (host.find(':') != std::string::npos) {
    for (const char c : host) {
      if (!std::isxdigit(static_cast<unsigned char>(c)) && c != ':' && c != '.') {
        return false;
      }
    }
    return true;
  }
  size_t start = 0;
  while (true) {
    const size_t dot = host.find('.', start);
    const std::string label = host.substr(start, dot == std::string::npos ? dot : dot - start);
    if (!IsHostNameLabel(label)) {
      // A name may end in the root's dot.
      return dot == std::string::npos && label.empty() && start > 0 && start == host.size();
    }
    if (dot == std::string::npos) {
      return true;
    }
    start = dot + 1;
  }
}

bool OneOf(int32_t value, std::initializer_list<int32_t> allowed)
{
  for (const int32_t candidate : allowed) {
    if (candidate == value) {
      return true;
    }
  }
  return false;
}

}  // namespace

template <typename T>
T Robot::DeclareOnUse(T RobotParam::* setting)
{
  const auto & row = RobotParam::Settings().Of(setting);
  const T fallback = row.default_value.template get<T>();
  T value = fallback;
  try {
    value = RobotParam::Settings().Declare(*this, setting).template get_value<T>();
  } catch (const std::exception & error) {
    RCLCPP_ERROR(get_logger(), "ErrorCode: %d, parameter %s: %s; using the default",
      kErrorBadParameterText, row.name.c_str(), error.what());
    return fallback;
  }
  if constexpr (std::is_same_v<T, double>) {
    if (row.reals && !row.reals->Holds(value)) {
      RCLCPP_ERROR(get_logger(), "ErrorCode: %d, %s; using the default", kErrorParameterOutOfRange,
        RealSettingRefusal(row.name, value, *row.reals).c_str());
      return fallback;
    }
  }
  return value;
}

int64_t Robot::NowMs() const
{
  return std::chrono::duration_cast<std::chrono::milliseconds>(
    clock_->Now().time_since_epoch()).count();
}

void Robot::CloudLockWheelCallback(velkaron_protocol::msg::CloudLockWheel message)
{
  // The held state is updated before the report goes out, so whoever sees the report also
  // sees the state that made it.
  const bool rising = message.lock_wheel && !previous_cloud_lock_;
  previous_cloud_lock_ = message.lock_wheel;
  if (rising) {
    RCLCPP_WARN(get_logger(), "Cloud lock wheel");
    PublishExceptionHandle(kErrorCloudLockWheel);
  }
}

void Robot::BrightnessCallback(velkaron_protocol::msg::Brightness message)
{
  std::call_once(brightness_params_once_, [this] {
      flash_open_threshold_ = DeclareOnUse(&RobotParam::flash_open_threshold);
      flash_close_threshold_ = DeclareOnUse(&RobotParam::flash_close_threshold);
    });
  const int64_t brightness = message.brightness;
  const int32_t state = brightness <= flash_open_threshold_ ? 1 :
    (brightness >= flash_close_threshold_ ? -1 : 0);
  std::lock_guard<std::mutex> lock(brightness_mutex_);
  if (state != brightness_state_) {
    brightness_state_ = state;
    brightness_change_time_ = clock_->Now();
  }
}

int32_t Robot::BrightnessState()
{
  std::lock_guard<std::mutex> lock(brightness_mutex_);
  return brightness_state_;
}

void Robot::AroundPersonCallback(std_msgs::msg::Int8 message)
{
  std::call_once(around_params_once_, [this] {
      DeclareOnUse(&RobotParam::around_obs_distance);
    });
  const int32_t sub_status = fsm_sub_status_.load();
  if (fsm_status_.load() != kFsmWorking ||
    !OneOf(sub_status, {3, 4, 5, 6, 7, 200, 201, 400, 403, 407}) || message.data <= 0)
  {
    return;
  }
  RCLCPP_INFO(get_logger(), "AroundObstacleCall");
  if (sub_status == 403 || sub_status == 407) {
    return;
  }
  RaiseEvent(sub_status == 400 ? 10032 : 10012);
}

void Robot::LocationLostCallback(velkaron_protocol::msg::TrackingLocalization message)
{
  if (!UsableScore(message.score)) {
    // A loss is neither found nor ended by it.
    RCLCPP_ERROR(get_logger(), "ErrorCode: %d, localization score %f is no number, ignored",
      kErrorScoreNotANumber, message.score);
    return;
  }
  const bool lost = location_lost_threshold_ > message.score;
  const bool was_lost = location_lost_.exchange(lost);
  if (lost && !was_lost && !charging_.load() && !emergency_stop_.load()) {
    RCLCPP_INFO(get_logger(), "Location Lost Call");
    RaiseEvent(10014);
  }
}

void Robot::PeopleInfoCallback(velkaron_protocol::msg::ObjectList message)
{
  std::call_once(people_params_once_, [this] {
      people_speak_distance_ = DeclareOnUse(&RobotParam::people_speak_distance);
      people_find_speak_interval_ = DeclareOnUse(&RobotParam::people_find_speak_interval);
    });
  const int32_t sub_status = fsm_sub_status_.load();
  if (fsm_status_.load() != kFsmWorking || sub_status < 3 || sub_status > 7) {
    return;
  }
  for (const auto & object : message.objects) {
    if (object.label != kPersonLabel) {
      continue;
    }
    const double distance = std::hypot(object.position.x, object.position.y);
    if (!(distance < people_speak_distance_)) {
      continue;
    }
    RCLCPP_DEBUG(get_logger(), "find people, distance < %f m", distance);
    const auto now = clock_->Now();
    if (!last_people_event_ ||
      std::chrono::duration_cast<std::chrono::seconds>(now - *last_people_event_).count() >=
      people_find_speak_interval_)
    {
      last_people_event_ = now;
      RaiseEvent(10052);
    }
    return;
  }
}

void Robot::CmdVelCallback(geometry_msgs::msg::Twist message)
{
  std::call_once(bump_params_once_, [this] {
      robot_bump_unlock_time_ = DeclareOnUse(&RobotParam::robot_bump_unlock_time);
    });
  if (!collision_bar_.load() || !bumper_unlock_needed_.load()) {
    return;
  }
  const double speed = message.linear.x;
  const int64_t started = backing_start_time_ms_.load();
  if (started == -1) {
    if (speed < 0) {
      backing_start_time_ms_.store(NowMs());
    }
    return;
  }
  if (speed > 0) {
    backing_start_time_ms_.store(-1);
    return;
  }
  if (!(speed < 0) ||
    static_cast<double>(NowMs() - started) < 1000.0 * robot_bump_unlock_time_)
  {
    return;
  }
  ServiceCallData<velkaron_protocol::srv::BottomInteractSrv> data;
  data.request->operate_type = velkaron_protocol::srv::BottomInteractSrv::Request::OPERATE_BUMPER_UNLOCK;
  if (common_util::detail::SyncCallServiceWithLogger<velkaron_protocol::srv::BottomInteractSrv>(
      get_logger(), bottom_operate_client_, data, kBumperUnlockTimeoutMs, kServerWaitMs))
  {
    RCLCPP_INFO(get_logger(), "Unlock bumper success");
    bumper_unlock_needed_.store(false);
  } else {
    RCLCPP_ERROR(get_logger(), "ErrorCode: %d, Unlock bumper failed, try again later",
      kErrorBumperUnlock);
  }
}

void Robot::LocalPlanningPathCallback(nav_msgs::msg::Path path)
{
  // A path without poses says nothing about the turn.
  if (path.poses.empty()) {
    return;
  }
  const auto & first = path.poses.front().pose;
  const auto & last = path.poses.back().pose;
  const auto & q = first.orientation;
  const double yaw = std::atan2(2.0 * (q.w * q.z + q.x * q.y), 1.0 - 2.0 * (q.y * q.y + q.z * q.z));
  const double dx = last.position.x - first.position.x;
  const double dy = last.position.y - first.position.y;
  // Same start and end: no bearing (atan of 0/0 would be NaN and compare false either way).
  const double bearing = (dx == 0.0 && dy == 0.0) ? 0.0 : std::atan(dy / dx);
  const double value = 1.8 * bearing + 0.2 * yaw;
  turn_direction_.store(value > 1.5 ? 1 : (value < -1.5 ? -1 : 0));
  if (turn_timer_) {
    turn_timer_->reset();
  }
}

void Robot::ClearTurnDirection()
{
  turn_direction_.store(0);
}

void Robot::NetworkCheck()
{
  std::lock_guard<std::mutex> check_lock(network_check_mutex_);
  ap_status_.store(command_runner_->Run(kAccessPointQuery));
  std::string target = param_default::ping_ip;
  try {
    target = RobotParam::Settings().Live(*this, &RobotParam::ping_ip).as_string();
  } catch (const std::exception &) {
  }
  if (!IsPlainHost(target)) {
    if (target != refused_ping_target_) {
      refused_ping_target_ = target;
      RCLCPP_ERROR(get_logger(),
        "ErrorCode: %d, parameter %s holds \"%s\", not a host name or address; no ping",
        kErrorBadParameterText, RobotParam::Settings().NameOf(&RobotParam::ping_ip).c_str(),
        target.c_str());
    }
    ping_status_.store(-1);
    return;
  }
  refused_ping_target_.clear();
  ping_status_.store(command_runner_->Run({"ping", "-w", "3", target}));
}

}  // namespace robot
