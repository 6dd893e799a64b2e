/*
 * Gives a station visit its second-generation parts: the sub-task for a supply tag, the start of
 * that sub-task's work in the station, and the way back out. StartBackOut notes the next step and
 * goes through NavOutStation, which fills goal_ and sends it; a failed request puts the task in
 * TASK_ERROR.
 */
#include "task_center/task/second_station_task_total.h"

#include <utility>

#include <rclcpp/rclcpp.hpp>

#include "task_center/error_report.h"
#include "task_center/param_manager.h"
#include "task_center/task/second_final_self_sanitization_task.h"
#include "task_center/task/second_insert_self_sanitization_task.h"
#include "task_center/task/second_supply_task.h"
#include "task_center/task/supply_task.h"
#include "task_center/task_center_holders.h"

namespace task_center
{

namespace
{

constexpr int32_t kSendTimeoutMs = 4000;
constexpr int32_t kOutOfStationMode = 400;

}  // namespace

SecondStationTaskTotal::SecondStationTaskTotal(
  int32_t model, int32_t cmd, int32_t priority, const StationTaskParam & param,
  std::unique_ptr<velkaron_base_station_manager::BSHandle> handle, StationVisitContext context)
: StationVisit("SecondStationTaskTotal", model, cmd, priority, param, std::move(handle),
    std::move(context))
{
}

std::shared_ptr<StationTaskWithProcter> SecondStationTaskTotal::MakeSubTask(
  const std::string & station_id)
{
  // The tag alone picks the sub-task, and a tag not listed gives a null pointer, which a caller
  // has to expect.
  switch (param_.supply_tag) {
    case SUPPLY_PURE_CHARGE:
      RCLCPP_INFO(TaskCenterLogger(), "FLAG : SUPPLY_PURE_CHARGE TASK");
      return std::make_shared<PureChargingSupplyTask>(
        station_id, false, param_.do_not_out, SubTaskContext(), ActuatorCall());
    case DEEP_SELF_CLEAN_INSERT:
      return MakeSecondInsertSelfSanitization(station_id, param_, SubTaskContext(), ActuatorCall());
    case DEEP_SELF_CLEAN_FINAL:
      return MakeSecondFinalSelfSanitization(station_id, param_, SubTaskContext(), ActuatorCall());
    case SUPPLY_ALL:
      RCLCPP_INFO(TaskCenterLogger(), "FLAG : SUPPLY_ALL TASK");
      return std::make_shared<SecondSupplyTask>(
        MakeSupplyOptions(station_id, param_), SubTaskContext(), ActuatorCall());
    case SUPPLY_POWER_OUT:
      RCLCPP_INFO(TaskCenterLogger(), "FLAG : SUPPLY_POWER_OUT TASK");
      return std::make_shared<SecondPowerOutSupplyTask>(
        MakeSupplyOptions(station_id, param_), SubTaskContext(), ActuatorCall());
    default:
      return nullptr;
  }
}

bool SecondStationTaskTotal::StartInStationWork()
{
  // For the self-clean sub-tasks this readies tank emptying and dust collection, which wait until
  // then.
  return station_task_->SetInStation();
}

bool SecondStationTaskTotal::StartBackOut(int next)
{
  // Kept before the request is sent, so it stays set even when sending fails.
  next_step_ = next;
  return NavOutStation();
}

bool SecondStationTaskTotal::NavOutStation()
{
  const std::shared_ptr<ParamManager> params = g_param_manager.Get();
  goal_.mode = kOutOfStationMode;
  // Without a parameter manager the distance falls back to 0.5.
  goal_.move_distance = params ? params->out_station_move_dis : 0.5;
  if (!SendNavRequest(false, kSendTimeoutMs)) {
    // There is no second try here: the status turns to TASK_ERROR and StartBackOut passes the
    // false on to its caller.
    ReportError(kErrorOutStation, "SecondStationTaskTotal::OutStation client.call failed");
    SetTaskStatus(TaskStatus::TASK_ERROR);
    return false;
  }
  RCLCPP_INFO(TaskCenterLogger(), "SecondStationTaskTotal::OutStation client.call success");
  return true;
}

}  // namespace task_center
