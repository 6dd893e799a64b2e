#ifndef ROBOT_ROBOT_H
#define ROBOT_ROBOT_H

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include <rclcpp/rclcpp.hpp>
#include <velkaron_protocol/msg/planner_speed_control.hpp>
#include <velkaron_protocol/srv/robot_info_update.hpp>

#include "robot/robot.pb.h"
#include "robot/robot_param.h"
#include "task_center/robot_state.h"

namespace robot
{

constexpr int kErrorRobotInfoDeserialize = 101500000;
constexpr int kRobotInfoUpdateAccepted = 0;
constexpr int kRobotInfoUpdateBadPayload = 10006;

// The plain node "robot": watches the robot base and reacts to robot events. It is the robot
// state the task center and its tasks read (the process entry connects it at start-up).
class Robot : public rclcpp::Node, public task_center::RobotState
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

  // Planner speed factor, published on "planner_speed"; dropped before Init created the
  // publisher.
  void SetRobotSpeed(double factor) override;

  // Disinfectant counters, kept in the counter file named by launch_dir.
  int32_t TankDisinfectant() const override {return tank_disinfectant_.load();}
  int32_t TargetDisinfectant() const override {return target_disinfectant_.load();}
  void SetTankDisinfectant(int32_t value) override {tank_disinfectant_.store(value);}
  void SetTargetDisinfectant(int32_t value) override {target_disinfectant_.store(value);}
  // Writes "<tank>,<target>" (no line end); prints "Unable to open file" when it cannot.
  void SaveDisinfectantInfo() override;
  // Reads the counters; a missing, empty or unreadable file gives 0 and 0 and is written anew.
  void LoadDisinfectantInfo();

  // Not watched by this node yet: the stand-by answers.
  bool InStation() const override {return in_station_.load();}
  void SetInStation(bool in_station) override {in_station_.store(in_station);}
  bool EmergencyStopPressed() const override {return false;}
  bool BumperTriggered() const override {return false;}
  task_center::RobotLevels Levels() const override {return task_center::RobotLevels();}
  int32_t DustBinWorkTime() const override {return 0;}
  void ResetDustBinWorkTime() override {}
  int64_t MopWaterSum() const override {return 0;}

private:
  // Counter file path: the launch_dir parameter once Init read it.
  std::string DisinfectantFilePath() const;
  // Writes both counters; false when the file cannot be written.
  bool WriteDisinfectantFile() const;

  std::atomic<int32_t> tank_disinfectant_{500};
  std::atomic<int32_t> target_disinfectant_{500};
  std::atomic<bool> in_station_{false};
  // Set once by Init; read by SetRobotSpeed from any thread.
  std::shared_ptr<rclcpp::Publisher<velkaron_protocol::msg::PlannerSpeedControl>>
  planner_speed_publisher_;
  std::mutex robot_info_mutex_;
  robot::RobotInfo robot_info_;
  std::shared_ptr<RobotParam> param_;
};

// The one robot monitor of the process, set by the process entry before any node starts.
inline std::shared_ptr<Robot> g_robot;

}  // namespace robot

#endif  // ROBOT_ROBOT_H
