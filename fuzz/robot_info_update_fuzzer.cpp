// "robot_info_update" requests to the robot monitor. Input: the request's serialized
// robot::RobotInfo.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include <rclcpp/rclcpp.hpp>

#include "fuzz_support.h"
#include "robot/robot.h"
#include "robot/robot_constants.h"

namespace
{

std::shared_ptr<robot::Robot> StartRobot()
{
  velkaron_fuzz::PrepareProcess();
  const char * argv[] = {"robot_info_update_fuzzer"};
  rclcpp::init(1, argv, rclcpp::InitOptions(), rclcpp::SignalHandlerOptions::None);
  return std::make_shared<robot::Robot>();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t * data, size_t size)
{
  static const std::shared_ptr<robot::Robot> node = StartRobot();
  using RobotInfoUpdate = velkaron_protocol::srv::RobotInfoUpdate;
  auto request = std::make_shared<RobotInfoUpdate::Request>();
  auto response = std::make_shared<RobotInfoUpdate::Response>();
  request->robot_info.assign(reinterpret_cast<const char *>(data), size);
  const robot::RobotInfo before = node->GetRobotInfo();
  node->HandlerRobotUpdateInfo(request, response);

  robot::RobotInfo update;
  const bool readable = update.ParseFromString(request->robot_info);
  const robot::RobotInfo after = node->GetRobotInfo();
  if (!readable) {
    // Refused whole: nothing of it is kept.
    velkaron_fuzz::Check(before.SerializeAsString() == after.SerializeAsString());
    return 0;
  }
  // What is kept goes out again as a message that parses back to itself.
  std::string bytes;
  velkaron_fuzz::Check(after.SerializeToString(&bytes));
  robot::RobotInfo again;
  velkaron_fuzz::Check(again.ParseFromString(bytes));
  velkaron_fuzz::Check(again.SerializeAsString() == bytes);
  return 0;
}
