#ifndef ROBOT_ROBOT_H
#define ROBOT_ROBOT_H

#include <memory>
#include <mutex>

#include <rclcpp/rclcpp.hpp>
#include <velkaron_protocol/srv/robot_info_update.hpp>

#include "robot/robot.pb.h"
#include "robot/robot_param.h"

namespace robot
{

constexpr int kErrorRobotInfoDeserialize = 101500000;
constexpr int kRobotInfoUpdateAccepted = 0;
constexpr int kRobotInfoUpdateBadPayload = 10006;

// The plain node "robot": watches the robot base and reacts to robot events.
class Robot : public rclcpp::Node
{
public:
  using RobotInfoUpdate = velkaron_protocol::srv::RobotInfoUpdate;

  Robot();

  // Sets the node up; returns true once it has run through.
  bool Init();

  // Handler of "robot_info_update": each part the update carries replaces the stored part
  // whole. Answers 0, or 10006 when the payload does not parse (nothing is stored then).
  bool HandlerRobotUpdateInfo(
    const std::shared_ptr<RobotInfoUpdate::Request> request,
    std::shared_ptr<RobotInfoUpdate::Response> response);

  // A copy of the stored snapshot, taken under the snapshot lock.
  robot::RobotInfo GetRobotInfo();

private:
  std::mutex robot_info_mutex_;
  robot::RobotInfo robot_info_;
  std::shared_ptr<RobotParam> param_;
};

// The one robot monitor of the process, set by the process entry before any node starts.
inline std::shared_ptr<Robot> g_robot;

}  // namespace robot

#endif  // ROBOT_ROBOT_H
