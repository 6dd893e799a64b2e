#include "robot/robot.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <limits>

#include "robot/robot_constants.h"

namespace robot
{

namespace
{

// One counter as std::stoi reads it: leading blanks, an optional sign, digits, and whatever
// follows is ignored. False when there is no number or it does not fit.
bool ParseCounter(const std::string & text, int32_t & value)
{
  const char * begin = text.c_str();
  char * end = nullptr;
  errno = 0;
  const long parsed = std::strtol(begin, &end, 10);
  if (end == begin || errno == ERANGE || parsed < std::numeric_limits<int32_t>::min() ||
    parsed > std::numeric_limits<int32_t>::max())
  {
    return false;
  }
  value = static_cast<int32_t>(parsed);
  return true;
}

// "<tank>,<target>[,...]": the first two fields; anything after a second comma is ignored.
bool ParseCounters(const std::string & line, int32_t & tank, int32_t & target)
{
  const size_t comma = line.find(',');
  if (comma == std::string::npos) {
    return false;
  }
  const size_t second = line.find(',', comma + 1);
  return ParseCounter(line.substr(0, comma), tank) &&
         ParseCounter(line.substr(comma + 1, second == std::string::npos ?
           std::string::npos : second - comma - 1), target);
}

}  // namespace

Robot::Robot()
: rclcpp::Node("robot", rclcpp::NodeOptions())
{
}

bool Robot::Init()
{
  param_ = std::make_shared<RobotParam>(shared_from_this());
  std::atomic_store(&planner_speed_publisher_,
    create_publisher<velkaron_protocol::msg::PlannerSpeedControl>(
      TopicPlannerSpeed, rclcpp::QoS(1).reliable()));
  LoadDisinfectantInfo();
  // The planner starts released.
  SetRobotSpeed(1.0);
  return true;
}

void Robot::SetRobotSpeed(double factor)
{
  const auto publisher = std::atomic_load(&planner_speed_publisher_);
  RCLCPP_INFO(get_logger(), "Set robot speed %f", factor);
  if (!publisher) {
    return;
  }
  velkaron_protocol::msg::PlannerSpeedControl message;
  message.speed_factor = static_cast<float>(factor);
  publisher->publish(message);
}

std::string Robot::DisinfectantFilePath() const
{
  return param_ ? param_->launch_dir : param_default::launch_dir;
}

bool Robot::WriteDisinfectantFile() const
{
  std::ofstream out(DisinfectantFilePath(), std::ios::out | std::ios::trunc);
  if (!out.is_open()) {
    return false;
  }
  out << tank_disinfectant_.load() << "," << target_disinfectant_.load();
  out.close();
  return !out.fail();
}

void Robot::SaveDisinfectantInfo()
{
  if (!WriteDisinfectantFile()) {
    std::cout << "Unable to open file" << std::flush;
  }
}

void Robot::LoadDisinfectantInfo()
{
  std::string line;
  bool opened = false;
  {
    std::ifstream in(DisinfectantFilePath());
    opened = in.is_open();
    if (opened) {
      std::getline(in, line);
    }
  }
  int32_t tank = 0;
  int32_t target = 0;
  if (!opened) {
    RCLCPP_INFO(get_logger(), "LoadDisinfectantInfo failed");
  } else if (line.empty()) {
    RCLCPP_INFO(get_logger(), "LoadDisinfectantInfo found empty file, using default values");
  } else if (!ParseCounters(line, tank, target)) {
    // Not two numbers: treated as an empty file rather than stopping the node.
    RCLCPP_INFO(get_logger(), "LoadDisinfectantInfo found unreadable file, using default values");
    tank = 0;
    target = 0;
  } else {
    RCLCPP_INFO(get_logger(), "LoadDisinfectantInfo success");
    tank_disinfectant_.store(tank);
    target_disinfectant_.store(target);
    return;
  }
  tank_disinfectant_.store(0);
  target_disinfectant_.store(0);
  if (!WriteDisinfectantFile()) {
    std::cout << "Unable to create file" << std::flush;
  }
}

bool Robot::HandlerRobotUpdateInfo(
  const std::shared_ptr<RobotInfoUpdate::Request> request,
  std::shared_ptr<RobotInfoUpdate::Response> response)
{
  robot::RobotInfo update;
  if (!update.ParseFromString(request->robot_info)) {
    RCLCPP_ERROR(get_logger(), "ErrorCode: %d, HandlerRobotUpdateInfo deserialize_failed",
      kErrorRobotInfoDeserialize);
    response->code = kRobotInfoUpdateBadPayload;
    return true;
  }
  std::lock_guard<std::mutex> lock(robot_info_mutex_);
  // A carried part replaces the stored one whole: a zero in the update (an empty battery, say)
  // must not leave the previous value standing.
  if (update.has_clean_robot_report()) {
    robot_info_.mutable_clean_robot_report()->CopyFrom(update.clean_robot_report());
  }
  if (update.has_sensor_data()) {
    robot_info_.mutable_sensor_data()->CopyFrom(update.sensor_data());
  }
  if (update.has_motor_data()) {
    robot_info_.mutable_motor_data()->CopyFrom(update.motor_data());
  }
  response->code = kRobotInfoUpdateAccepted;
  return true;
}

robot::RobotInfo Robot::GetRobotInfo()
{
  std::lock_guard<std::mutex> lock(robot_info_mutex_);
  return robot_info_;
}

}  // namespace robot
