/*
 * Builds the insert variant of the second-generation self-clean, with an optional charging step
 * chosen by a parameter. The constructor and InsertLine both follow charge_switch_, so TASK_CHANGE
 * is registered, awaited and added to the line together or not at all. The water uptake finishes
 * TASK_ULTRASONIC_CLEAN, and that end together with the tank cleaning lets charging begin.
 */
#include "task_center/task/second_insert_self_sanitization_task.h"

#include "task_center/error_report.h"
#include "task_center/task_center_holders.h"

namespace task_center
{

namespace
{

using S = StationStep;
constexpr char kName[] = "SecondInsertSelfSanitizationTask";

}  // namespace

SecondInsertSelfSanitizationTask::SecondInsertSelfSanitizationTask(
  const std::string & station_id, int wash_sec, bool do_not_out, bool charge_switch,
  StationTaskContext context, ActuatorWorker::Call call)
: SecondSelfSanitizationTask(kName, kName, station_id, wash_sec, do_not_out, std::move(context),
    std::move(call)),
  charge_switch_(charge_switch)
{
  if (charge_switch_) {
    UpdateStepStatus(S::TASK_CHANGE, S::WAITING);
  }
}

void SecondInsertSelfSanitizationTask::InsertLine()
{
  // Without the charge switch TASK_CHANGE is left out of the condition, since no step would finish
  // it and the heartbeat would go on for good.
  AddHeartbeat([this](velkaron_mqtt::StepTime) {
      return !StepFinished(SecondStationStep::TASK_ULTRASONIC_CLEAN) ||
             !StepFinished(S::TASK_CLEAN_TANK) ||
             (charge_switch_ && !StepFinished(S::TASK_CHANGE));
    }, name_);
  AddDustAndWash(false, [this] {
      if (charge_switch_) {
        UpdateStepStatus(S::TASK_CHANGE, S::READY);
      }
    });
  // Without the charge switch the line has no charging step at all: one that never began
  // would hold the line forever.
  if (charge_switch_) {
    AddCharging(
      [this] {
        // The dust box hook readies TASK_CHANGE earlier than this holds; the uptake and the tank
        // cleaning still have to finish first.
        return StepFinished(SecondStationStep::TASK_ULTRASONIC_CLEAN) &&
        StepFinished(S::TASK_CLEAN_TANK) && StepAtLeast(S::TASK_CHANGE, S::READY);
      }, P().insert_self_clean_charge_threshold, false, name_, {},
      ChargingTexts{"Insert SelfSanitizationTask begin TASK_CHANGE.", "",
        "InsertSelfClean charge arrived threshold, over charge",
        "InsertSelfClean AsyncDealCharge finish charge procter."}, true);
  }
  AddWaterUptake({});
  DirtyTankDrain::Add(*this, name_, wash_.PumpOver());
  AddTankRinse();
}

std::shared_ptr<StationTaskWithProcter> MakeSecondInsertSelfSanitization(
  const std::string & station_id, const StationTaskParam & param, StationTaskContext context,
  ActuatorWorker::Call call)
{
  RCLCPP_INFO(TaskCenterLogger(), "FLAG : DEEP_SELF_CLEAN_INSERT TASK");
  const auto params = g_param_manager.Get();
  // Charging stays on when no parameter manager is set.
  const bool charge_switch = params ? params->insert_self_clean_charge_switch : true;
  return std::make_shared<SecondInsertSelfSanitizationTask>(
    station_id, param.clean_time_sec, false, charge_switch, std::move(context), std::move(call));
}

}  // namespace task_center
