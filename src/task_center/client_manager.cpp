/*
 * Creates the service and action clients through which the task center reaches mapping,
 * localization, navigation, the base, the lift and the arm, and sorts them into callback groups
 * that decide which responses may be handled in parallel. Init must run before a client is used;
 * it makes the groups first because each client is bound to its group at creation. PoseToXYYaw
 * stands apart and reduces a 3D pose to a planar one.
 */
#include "task_center/client_manager.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "task_center/task_center.h"

namespace task_center
{

namespace
{

namespace service
{
// Names with a leading slash are absolute; the others are resolved against the node's namespace,
// so moving the node to another namespace moves those endpoints with it.
const char load_map[] = "/map_server/load_map";
const char bottom_operate[] = "bottom_operate";
const char start_mapping[] = "start_mapping";
const char get_mapping_states[] = "get_mapping_states";
const char map_finish_trajectory[] = "map_finish_trajectory";
const char save_map[] = "save_map";
const char map_delete_trajectory[] = "map_delete_trajectory";
const char cancel_mapping[] = "cancel_mapping";
const char continue_mapping[] = "continue_mapping";
const char loc_get_trajectory_states[] = "loc_get_trajectory_states";
const char loc_finish_trajectory[] = "loc_finish_trajectory";
const char robot_base[] = "/diff_bot/robot_base";
const char lift_control[] = "lift_control";
const char localization_mode[] = "localization_mode";
const char clear_local_costmap[] = "local_costmap/clear_entirely_local_costmap";
const char water_uptake_path[] = "/velkaron_nav2_custom_planning/WaterUptakePath";
const char move_to_grab[] = "MoveToGrab";
}  // namespace service

namespace action
{
const char planner[] = "planner";
const char arm_task[] = "/velkaronpro_action/arm_task";
}  // namespace action

}  // namespace

// The manager shares ownership, so the node lives at least as long as the manager does.
ClientManager::ClientManager(std::shared_ptr<TaskCenter> node)
: node_(std::move(node))
{
}

bool ClientManager::Init()
{
  // Every call returns a separate group. Callbacks within one group run one at a time, while
  // different groups can overlap under a multi-threaded executor. The true argument lets the group
  // join the executor together with the node.
  const auto group = [this]() {
      return node_->create_callback_group(rclcpp::CallbackGroupType::MutuallyExclusive, true);
    };
  load_map_callback_group_ = group();
  bottom_operate_callback_group_ = group();
  // Shared by the mapping clients, the two trajectory clients of localization and the lift control
  // client. Code running in this group must not block on a response from another of them: that
  // response could not be handled until the blocked callback returned.
  mapping_callback_group_ = group();
  // Shared by the costmap clearing client and the planner action client, so the same rule against
  // blocking applies between those two.
  navigation_callback_group_ = group();
  robot_base_callback_group_ = group();
  localization_mode_callback_group_ = group();
  station_task_callback_group_ = group();
  water_uptake_path_callback_group_ = group();
  move_to_grab_callback_group_ = group();
  arm_task_callback_group_ = group();

  const rmw_qos_profile_t & qos = rmw_qos_profile_services_default;
  load_map_client_ = node_->create_client<nav2_msgs::srv::LoadMap>(
    service::load_map, qos, load_map_callback_group_);
  bottom_operate_client_ = node_->create_client<velkaron_protocol::srv::BottomInteractSrv>(
    service::bottom_operate, qos, bottom_operate_callback_group_);
  start_mapping_client_ = node_->create_client<velkaron_mapping_ros_msgs::srv::StartTrajectory>(
    service::start_mapping, qos, mapping_callback_group_);
  get_mapping_states_client_ =
    node_->create_client<velkaron_mapping_ros_msgs::srv::GetTrajectoryStates>(
    service::get_mapping_states, qos, mapping_callback_group_);
  map_finish_trajectory_client_ =
    node_->create_client<velkaron_mapping_ros_msgs::srv::FinishTrajectory>(
    service::map_finish_trajectory, qos, mapping_callback_group_);
  save_map_client_ = node_->create_client<velkaron_mapping_ros_msgs::srv::WriteState>(
    service::save_map, qos, mapping_callback_group_);
  map_delete_trajectory_client_ =
    node_->create_client<velkaron_mapping_ros_msgs::srv::DeleteTrajectory>(
    service::map_delete_trajectory, qos, mapping_callback_group_);
  cancel_mapping_client_ = node_->create_client<velkaron_mapping_ros_msgs::srv::CancelMapping>(
    service::cancel_mapping, qos, mapping_callback_group_);
  continue_mapping_client_ =
    node_->create_client<velkaron_mapping_ros_msgs::srv::ContinueMapping>(
    service::continue_mapping, qos, mapping_callback_group_);
  loc_get_trajectory_states_client_ =
    node_->create_client<velkaron_localization_ros_msgs::srv::GetTrajectoryStates>(
    service::loc_get_trajectory_states, qos, mapping_callback_group_);
  loc_finish_trajectory_client_ =
    node_->create_client<velkaron_localization_ros_msgs::srv::FinishTrajectory>(
    service::loc_finish_trajectory, qos, mapping_callback_group_);
  robot_base_client_ = node_->create_client<velkaron_protocol::srv::RobotBase>(
    service::robot_base, qos, robot_base_callback_group_);
  lift_control_client_ = node_->create_client<velkaron_protocol::srv::LiftControlSrv>(
    service::lift_control, qos, mapping_callback_group_);
  localization_mode_client_ =
    node_->create_client<velkaron_localization_ros_msgs::srv::LocalizationMode>(
    service::localization_mode, qos, localization_mode_callback_group_);
  clear_local_costmap_client_ = node_->create_client<nav2_msgs::srv::ClearEntireCostmap>(
    service::clear_local_costmap, qos, navigation_callback_group_);
  water_uptake_path_client_ = node_->create_client<velkaron_protocol::srv::WaterUptakePath>(
    service::water_uptake_path, qos, water_uptake_path_callback_group_);
  planner_action_client_ = rclcpp_action::create_client<velkaron_protocol::action::Planner>(
    node_, action::planner, navigation_callback_group_);
  move_to_grab_client_ = node_->create_client<velkaron_protocol::srv::MoveToGrab>(
    service::move_to_grab, qos, move_to_grab_callback_group_);
  arm_task_action_client_ =
    rclcpp_action::create_client<velkaron_protocol::action::ArmTaskDecision>(
    node_, action::arm_task, arm_task_callback_group_);
  // Creating a client does not wait for its server, so true does not mean that any service is
  // reachable; callers still have to check readiness or bound their wait.
  return true;
}

// Copies x and y and takes the yaw from three elements of the rotation matrix. Where no yaw can be
// determined it is set to 0, while the position is still filled in.
void PoseToXYYaw(const geometry_msgs::msg::Pose & pose, XYYaw & out)
{
  out.x = pose.position.x;
  out.y = pose.position.y;
  const double x = pose.orientation.x;
  const double y = pose.orientation.y;
  const double z = pose.orientation.z;
  const double w = pose.orientation.w;
  const double length2 = x * x + y * y + z * z + w * w;
  // A zero or broken quaternion names no rotation; NaN must not reach a navigation goal.
  if (!(length2 > 0.0) || !std::isfinite(length2)) {
    out.yaw = 0.0;
    return;
  }
  // Dividing by the squared length makes a quaternion that is not normalized work as well. With z
  // = w = 1 and x = y = 0, length2 is 2 and s is 1, so m10 = 1, m00 = 0 and the yaw is a quarter
  // turn, as for the unit quaternion.
  const double s = 2.0 / length2;
  const double m20 = s * x * z - s * w * y;
  const double m10 = s * w * z + s * x * y;
  const double m00 = 1.0 - (s * z * z + s * y * y);
  // Here the pose points straight up or down: m10 and m00 both vanish, yaw and roll can no longer
  // be told apart, and the cosine below would be zero.
  if (std::fabs(m20) >= 1.0) {
    out.yaw = 0.0;
    return;
  }
  // m20 is minus the sine of the usual pitch, so this angle has the opposite sign. Only its cosine
  // is used, which is the same for both signs.
  const double pitch = std::asin(std::clamp(m20, -1.0, 1.0));
  // The cosine is positive here, so dividing both arguments by it changes neither their ratio nor
  // the quadrant.
  out.yaw = std::atan2(m10 / std::cos(pitch), m00 / std::cos(pitch));
}

}  // namespace task_center
