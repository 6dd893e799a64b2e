#ifndef TASK_CENTER_CLIENT_MANAGER_H
#define TASK_CENTER_CLIENT_MANAGER_H

#include <memory>

#include <geometry_msgs/msg/pose.hpp>
#include <nav2_msgs/srv/clear_entire_costmap.hpp>
#include <nav2_msgs/srv/load_map.hpp>
#include <rclcpp/rclcpp.hpp>
#include <rclcpp_action/rclcpp_action.hpp>
#include <velkaron_localization_ros_msgs/srv/finish_trajectory.hpp>
#include <velkaron_localization_ros_msgs/srv/get_trajectory_states.hpp>
#include <velkaron_localization_ros_msgs/srv/localization_mode.hpp>
#include <velkaron_mapping_ros_msgs/srv/cancel_mapping.hpp>
#include <velkaron_mapping_ros_msgs/srv/continue_mapping.hpp>
#include <velkaron_mapping_ros_msgs/srv/delete_trajectory.hpp>
#include <velkaron_mapping_ros_msgs/srv/finish_trajectory.hpp>
#include <velkaron_mapping_ros_msgs/srv/get_trajectory_states.hpp>
#include <velkaron_mapping_ros_msgs/srv/start_trajectory.hpp>
#include <velkaron_mapping_ros_msgs/srv/write_state.hpp>
#include <velkaron_protocol/action/arm_task_decision.hpp>
#include <velkaron_protocol/action/planner.hpp>
#include <velkaron_protocol/srv/bottom_interact_srv.hpp>
#include <velkaron_protocol/srv/lift_control_srv.hpp>
#include <velkaron_protocol/srv/move_to_grab.hpp>
#include <velkaron_protocol/srv/robot_base.hpp>
#include <velkaron_protocol/srv/water_uptake_path.hpp>

namespace task_center
{

class TaskCenter;

// The service and action clients through which handlers, tasks and the waste manager call the
// other nodes of the robot, all on the task center node. Users copy the client they need and
// send their requests themselves; the manager sends nothing on its own.
class ClientManager
{
public:
  explicit ClientManager(std::shared_ptr<TaskCenter> node);

  // Creates the callback groups and the clients; nothing is replaced afterwards.
  bool Init();

  rclcpp::CallbackGroup::SharedPtr load_map_callback_group_;
  rclcpp::CallbackGroup::SharedPtr bottom_operate_callback_group_;
  rclcpp::CallbackGroup::SharedPtr navigation_callback_group_;
  rclcpp::CallbackGroup::SharedPtr mapping_callback_group_;
  rclcpp::CallbackGroup::SharedPtr robot_base_callback_group_;
  rclcpp::CallbackGroup::SharedPtr localization_mode_callback_group_;
  // No client: the station tasks put their timers here.
  rclcpp::CallbackGroup::SharedPtr station_task_callback_group_;
  rclcpp::CallbackGroup::SharedPtr water_uptake_path_callback_group_;
  rclcpp::CallbackGroup::SharedPtr arm_task_callback_group_;
  rclcpp::CallbackGroup::SharedPtr move_to_grab_callback_group_;

  rclcpp::Client<nav2_msgs::srv::LoadMap>::SharedPtr load_map_client_;
  rclcpp::Client<velkaron_protocol::srv::BottomInteractSrv>::SharedPtr bottom_operate_client_;
  rclcpp::Client<velkaron_mapping_ros_msgs::srv::StartTrajectory>::SharedPtr start_mapping_client_;
  rclcpp::Client<velkaron_mapping_ros_msgs::srv::GetTrajectoryStates>::SharedPtr
    get_mapping_states_client_;
  rclcpp::Client<velkaron_mapping_ros_msgs::srv::FinishTrajectory>::SharedPtr
    map_finish_trajectory_client_;
  rclcpp::Client<velkaron_mapping_ros_msgs::srv::WriteState>::SharedPtr save_map_client_;
  rclcpp::Client<velkaron_mapping_ros_msgs::srv::DeleteTrajectory>::SharedPtr
    map_delete_trajectory_client_;
  rclcpp::Client<velkaron_localization_ros_msgs::srv::GetTrajectoryStates>::SharedPtr
    loc_get_trajectory_states_client_;
  rclcpp::Client<velkaron_localization_ros_msgs::srv::FinishTrajectory>::SharedPtr
    loc_finish_trajectory_client_;
  rclcpp::Client<velkaron_mapping_ros_msgs::srv::CancelMapping>::SharedPtr cancel_mapping_client_;
  rclcpp::Client<velkaron_mapping_ros_msgs::srv::ContinueMapping>::SharedPtr
    continue_mapping_client_;
  rclcpp::Client<velkaron_protocol::srv::LiftControlSrv>::SharedPtr lift_control_client_;
  rclcpp::Client<velkaron_localization_ros_msgs::srv::LocalizationMode>::SharedPtr
    localization_mode_client_;
  rclcpp::Client<nav2_msgs::srv::ClearEntireCostmap>::SharedPtr clear_local_costmap_client_;
  rclcpp_action::Client<velkaron_protocol::action::Planner>::SharedPtr planner_action_client_;
  rclcpp::Client<velkaron_protocol::srv::RobotBase>::SharedPtr robot_base_client_;
  rclcpp::Client<velkaron_protocol::srv::WaterUptakePath>::SharedPtr water_uptake_path_client_;
  std::shared_ptr<TaskCenter> node_;
  rclcpp::Client<velkaron_protocol::srv::MoveToGrab>::SharedPtr move_to_grab_client_;
  rclcpp_action::Client<velkaron_protocol::action::ArmTaskDecision>::SharedPtr
    arm_task_action_client_;
};

// A planar pose: metres and radians.
struct XYYaw
{
  double x = 0.0;
  double y = 0.0;
  double yaw = 0.0;
};

// x and y of the position (z is dropped) and the yaw of the orientation, as tf2's
// Matrix3x3::getRPY gives it (first solution); 0 when the pitch is +-90 degrees.
void PoseToXYYaw(const geometry_msgs::msg::Pose & pose, XYYaw & out);

}  // namespace task_center

#endif  // TASK_CENTER_CLIENT_MANAGER_H
