#include "robot/robot.h"

namespace robot
{

Robot::Robot()
: rclcpp::Node("robot", rclcpp::NodeOptions())
{
}

bool Robot::Init()
{
  param_ = std::make_shared<RobotParam>(shared_from_this());
  return true;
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
