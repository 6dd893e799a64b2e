// The station visit's drive in, the wheel motors and the relocation after the back-out.
#include "task_center/task/station_task_total.h"

#include <velkaron_protocol/msg/localization_map_and_pose.hpp>
#include <velkaron_protocol/srv/robot_base.hpp>

#include "common_util/util_lifecycle.h"
#include "task_center/client_manager.h"
#include "task_center/map_id_holder.h"
#include "task_center/map_manager.h"
#include "task_center/map_request_handler.h"
#include "station_visit_shared.h"

namespace task_center
{

bool StationVisit::CreateNavData()
{
  const velkaron_base_station_manager::StationInfo station = bs_handle_->Get();
  if (station.station_id.empty()) {
    return false;
  }
  goal_.mode = 2;
  goal_.start_index = 0;
  goal_.points.resize(1);
  geometry_msgs::msg::PoseStamped & pose = goal_.points[0];
  const pose::Pose & at = station.station_meta.pose();
  if (!StationQuaternion(at.yaw(), pose.pose.orientation)) {
    return Fail(10006, "odom_quat_msg illegal", kErrorNavigation);
  }
  pose.header.frame_id = "map";
  pose.pose.position.x = at.x();
  pose.pose.position.y = at.y();
  pose.pose.position.z = 0.0;
  RCLCPP_INFO(TaskCenterLogger(), "point_%d -> [ %f, %f, %f]", 0, at.x(), at.y(), 0.0);
  return true;
}

bool StationVisit::NavToStation()
{
  if (!SendNavRequest(false, kSendTimeoutMs)) {
    ReportError(kErrorNavigation, "%s::DoTask client.call failed", name_.c_str());
    SetTaskStatus(TaskStatus::TASK_ERROR);
    return false;
  }
  PublishTaskEvent(kEventDriveStarted);
  returning_ = true;
  RCLCPP_INFO(TaskCenterLogger(), "%s::DoTask client.call success", name_.c_str());
  return true;
}

void StationVisit::WhileGoalStops()
{
  // Its goal is being stopped, so the visit ends: the robot will not check in, and a station
  // lost meanwhile fails it, as a loss before the stop would have.
  if (station_error_ && step_ < START_WORK) {
    MarkFailed(name_ + " base station lost before the in-station work.");
    SetTaskStatus(TaskStatus::TASK_ERROR);  // taken once the stop is over
    station_error_ = false;
  }
}

void StationVisit::TakeStepAnswers()
{
  const GoalAnswers answers = TakeGoalAnswers();
  if (answers.rejected && IsAlive()) {
    ReportError(kErrorNavigation, "%s goal rejected by the planner", name_.c_str());
    SetTaskStatus(TaskStatus::TASK_ERROR);
  }
  for (const auto & result : answers.results) {
    ResultCallback(result);
  }
}

void StationVisit::ResultCallback(const WrappedResult & result)
{
  ClearGoalHandle();
  switch (result.code) {
    case rclcpp_action::ResultCode::SUCCEEDED:
      if (GetTaskStatus() != TaskStatus::TASK_RUNNING) {
        return;  // the visit was ended meanwhile
      }
      EnterNextStep();
      RCLCPP_INFO(TaskCenterLogger(),
        "Supply Task action result receive success, task_status:%d, reach the station point",
        static_cast<int>(GetTaskStatus()));
      return;
    case rclcpp_action::ResultCode::ABORTED:
      ReportError(kErrorNavigation, "ChargeTask action result receive abort, task_status:%d",
        static_cast<int>(GetTaskStatus()));
      PublishTaskEvent(kEventDriveAborted);
      SetTaskStatus(TaskStatus::TASK_ERROR);
      return;
    case rclcpp_action::ResultCode::CANCELED:
      RCLCPP_INFO(TaskCenterLogger(), "ChargeTask action result receive cancel.");
      // A visit that was cancelled or failed keeps that end.
      if (!IsEnded(GetTaskStatus())) {
        SetTaskStatus(cancel_requested_ ? TaskStatus::TASK_CANCEL : TaskStatus::TASK_OVER);
      }
      return;
    default:
      return;  // no outcome: the goal link ends the visit
  }
}

bool StationVisit::SwitchMotor(bool off)
{
  // Sent is enough: a switch-off without an answer may have happened.
  if (off) {
    motors_may_be_off_ = true;
  }
  ServiceCallData<velkaron_protocol::srv::RobotBase> data;
  data.request->motor_off = off;
  const std::shared_ptr<ClientManager> clients = g_client_manager.Get();
  const bool ok = SyncCallService<velkaron_protocol::srv::RobotBase>(TaskCenterInstance(),
      clients ? clients->robot_base_client_ : nullptr, data, kServiceTimeoutMs, kServerWaitMs);
  RCLCPP_INFO(TaskCenterLogger(), ok ? "Parking success" : "Service call error");
  if (ok && !off) {
    motors_may_be_off_ = false;
  }
  return ok;
}

namespace
{

// Tells localization the station pose on the map of `files` and loads that map; the caller holds
// the map lock.
bool RelocateOnMapUnlock(const std::vector<std::string> & files, const pose::Pose & at,
  velkaron_protocol::msg::LocalizationMapAndPose & msg)
{
  const std::string & state_path = files[kMapStatePathIndex];
  msg.header.frame_id = "map";
  msg.pose.pose.position.x = at.x();
  msg.pose.pose.position.y = at.y();
  msg.pose.pose.position.z = 0.0;
  msg.pose.covariance.fill(0.0);
  msg.pose.covariance[0] = 0.25;
  msg.pose.covariance[7] = 0.25;
  msg.pose.covariance[35] = 0.06853891945200942;
  switch (TellPoseAndLoadMapUnlock(msg, state_path)) {
    case MapLoadResult::kLoaded:
      return true;
    case MapLoadResult::kNoStateFile:
      RCLCPP_WARN(TaskCenterLogger(), "Not find key '.pbstream' in %s, end station relocation",
        state_path.c_str());
      return false;
    case MapLoadResult::kLoadFailed:
      break;
  }
  RCLCPP_WARN(TaskCenterLogger(), "SyncCallService to load map error! end station relocation");
  return false;
}

}  // namespace

bool StationVisit::OutStationRelocation()
{
  if (station_id_.empty() || !station_meta_.has_pose()) {
    RCLCPP_WARN(TaskCenterLogger(), "%s knows no station pose, end station relocation",
      name_.c_str());
    return false;
  }
  velkaron_protocol::msg::LocalizationMapAndPose msg;
  const pose::Pose & at = station_meta_.pose();
  if (!StationQuaternion(at.yaw(), msg.pose.pose.orientation)) {
    RCLCPP_WARN(TaskCenterLogger(), "odom_quat_msg illegal, end station take");
    return false;
  }
  // The map is read, switched to and told under one lock, so another caller's switch in between
  // is not undone.
  bool relocated = false;
  const std::vector<std::string> files = ChangeToCurrentMap(CurrentMapId,
      [&at, &msg, &relocated](const std::vector<std::string> & switched) {
        relocated = RelocateOnMapUnlock(switched, at, msg);
      });
  if (files.size() <= kMapStatePathIndex) {
    RCLCPP_WARN(TaskCenterLogger(), "map %s has no localization state file, end station relocation",
      GetMapId(CurrentMapId.Get()).c_str());
    return false;
  }
  return relocated;
}

}  // namespace task_center
