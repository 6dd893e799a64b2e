// A visit to a first-generation base station, and the choice of the visit for a station's
// generation.
#include "task_center/task/station_task_total.h"

#include <thread>

#include <geometry_msgs/msg/twist.hpp>
#include <nav2_msgs/srv/clear_entire_costmap.hpp>

#include "common_util/thread_name.h"
#include "common_util/util_lifecycle.h"
#include "task_center/client_manager.h"
#include "task_center/robot_state.h"
#include "task_center/task/second_station_task_total.h"
#include "task_center/task/self_sanitization_task.h"
#include "task_center/task/supply_task.h"
#include "task_center/topic_pub_manager.h"
#include "station_visit_shared.h"

namespace task_center
{

// `handle` may be null: the base constructor then makes one from the supply tag, and if that finds
// no station the visit starts out in TASK_ERROR.
StationTaskTotal::StationTaskTotal(
  int32_t model, int32_t cmd, int32_t priority, const StationTaskParam & param,
  std::unique_ptr<velkaron_base_station_manager::BSHandle> handle, StationVisitContext context)
: StationVisit("StationTaskTotal", model, cmd, priority, param, std::move(handle),
    std::move(context))
{
}

// Picks the in-station sub-task by supply tag. They all get the same context and actuator call, so
// the visit's exchanges and any injected client or call reach each of them. A tag without a case
// gives nullptr.
std::shared_ptr<StationTaskWithProcter> StationTaskTotal::MakeSubTask(
  const std::string & station_id)
{
  const StationTaskContext context = SubTaskContext();
  const ActuatorWorker::Call call = ActuatorCall();
  const SupplyOptions supply = MakeSupplyOptions(station_id, param_);
  // The sub-tasks take milliseconds: 300 s becomes 300000.
  const int clean_time_ms = param_.clean_time_sec * 1000;
  switch (param_.supply_tag) {
    case SUPPLY_ALL:
      RCLCPP_INFO(TaskCenterLogger(), "FLAG : SUPPLY_ALL TASK");
      return std::make_shared<SupplyTask>(supply, context, call);
    case SUPPLY_POWER_OUT:
      RCLCPP_INFO(TaskCenterLogger(), "FLAG : SUPPLY_POWER_OUT TASK");
      return std::make_shared<PowerOutSupplyTask>(supply, context, call);
    case DEEP_SELF_CLEAN_INSERT:
      RCLCPP_INFO(TaskCenterLogger(), "FLAG : DEEP_SELF_CLEAN_INSERT TASK");
      return std::make_shared<InsertSelfSanitizationTask>(
        station_id, clean_time_ms, P().insert_self_clean_charge_switch, context, call);
    case DEEP_SELF_CLEAN_FINAL:
      RCLCPP_INFO(TaskCenterLogger(), "FLAG : DEEP_SELF_CLEAN_FINAL TASK");
      return std::make_shared<FinalSelfSanitizationTask>(
        station_id, clean_time_ms, param_.do_not_out, context, call);
    case SUPPLY_PURE_CHARGE:
      RCLCPP_INFO(TaskCenterLogger(), "FLAG : SUPPLY_PURE_CHARGE TASK");
      return std::make_shared<PureChargingSupplyTask>(
        station_id, false, param_.do_not_out, context, call);
    default:
      return nullptr;
  }
}

// Needs `station_task_` to be set. It only raises the sub-task's in-station flag; the work itself
// runs in the sub-task's own cycle.
bool StationTaskTotal::StartInStationWork()
{
  return station_task_->SetInStation();
}

// Returns at once; the drive runs on its own thread and reports through BackOutDoneUnlock(next).
bool StationTaskTotal::StartBackOut(int next)
{
  next_step_ = next;
  // The detached thread gets a weak pointer, so a drive under way does not keep a dropped visit
  // alive.
  std::thread(&StationTaskTotal::DrawBack, weak_from_this(), kBackOutSpeed, next).detach();
  return true;
}

// Drives the robot out by publishing a speed at each tick, then stops it, clears the local costmap
// and tells the visit. It has no `this`: the visit may vanish at any tick and is reached only
// through `weak`.
void StationTaskTotal::DrawBack(std::weak_ptr<StationVisit> weak, double speed, int next)
{
  common_util::NameThisThread("back_out");
  auto * pubs = TopicPubManager::GetInstance();
  auto publish = [pubs](double x) {
      geometry_msgs::msg::Twist twist;
      twist.linear.x = x;
      if (pubs && pubs->publisher_cmd_vel) {
        pubs->publisher_cmd_vel->Publish(twist);
      }
    };
  // Counts ticks of 1 ms, not elapsed time: a setting of 3 gives 3000 ticks, about 3 s of driving.
  // Ticks spent with the emergency stop pressed do not count, so the distance stays the same.
  const int64_t count = static_cast<int64_t>(P().out_base_station_time) * 1000;
  rclcpp::WallRate rate(1000.0);
  const std::shared_ptr<RobotState> robot = GetRobotState();
  for (int64_t i = 0; i < count; ) {
    if (weak.expired()) {
      publish(0.0);  // the visit is gone: stand still, nobody leads the robot any more
      RCLCPP_INFO(TaskCenterLogger(), "back out ended, the visit is gone");
      return;
    }
    if (robot->ProcessEnding()) {
      // The task center shuts down: the robot stands where it is, and the visit goes on to its
      // end with no further way driven.
      RCLCPP_INFO(TaskCenterLogger(), "back out stopped, the task center shuts down");
      break;
    }
    if (robot->EmergencyStopPressed()) {
      publish(0.0);  // held while pressed; the remaining way is driven after the release
    } else {
      publish(speed);
      ++i;
    }
    rate.sleep();
  }
  publish(0.0);
  // This call blocks until it is answered or times out, so it is made before the visit is locked
  // and without the task-center mutex. A failure is only logged, and the visit still goes on.
  ServiceCallData<nav2_msgs::srv::ClearEntireCostmap> clear;
  const std::shared_ptr<ClientManager> clients = g_client_manager.Get();
  const bool cleared = SyncCallService<nav2_msgs::srv::ClearEntireCostmap>(TaskCenterInstance(),
      clients ? clients->clear_local_costmap_client_ : nullptr, clear, kServiceTimeoutMs,
      kServerWaitMs);
  RCLCPP_INFO(TaskCenterLogger(), cleared ? "clear entire costmap success" :
    "clear entire costmap failed");
  const std::shared_ptr<StationVisit> visit = weak.lock();
  if (!visit) {
    return;
  }
  // The step change runs under the task-center mutex, like the visit's other callbacks. `visit` is
  // declared outside, so a last reference is dropped only after the mutex is released.
  UnderTaskCenterMutex([&visit, next] {
      visit->BackOutDoneUnlock(next);
      return true;
    });
}

std::shared_ptr<StationVisit> MakeStationVisit(
  int32_t model, int32_t cmd, int32_t priority, const StationTaskParam & param,
  std::unique_ptr<velkaron_base_station_manager::BSHandle> handle)
{
  // Read before `handle` is moved on below. Without a handle the type is unknown here and the
  // first-generation visit is made.
  const bool integrated = handle && handle->Get().station_meta.station_type() ==
    velkaron_base_station_manager::INTEGRATED_BASE_STATION_2024_930_VERSION;
  if (integrated) {
    return std::make_shared<SecondStationTaskTotal>(model, cmd, priority, param,
             std::move(handle));
  }
  return std::make_shared<StationTaskTotal>(model, cmd, priority, param, std::move(handle));
}

}  // namespace task_center
