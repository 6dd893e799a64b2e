/*
 * Builds the final variant of the second-generation self-clean: the dust, wash, uptake and rinse
 * steps of the base class plus hot drying and charging. InsertLine ties the drying to the water
 * uptake, whose end readies TASK_HOT_DRY.
 */
#include "task_center/task/second_final_self_sanitization_task.h"

#include "task_center/error_report.h"

namespace task_center
{

namespace
{

using S = StationStep;

}  // namespace

SecondFinalSelfSanitizationTask::SecondFinalSelfSanitizationTask(
  const std::string & station_id, int wash_sec, bool do_not_out, bool do_not_out_mode,
  StationTaskContext context, ActuatorWorker::Call call)
: SecondSelfSanitizationTask("SecondFinalSelfSanitizationTask", "FinalSelfSanitizationTask",
    station_id, wash_sec, do_not_out, std::move(context), std::move(call)),
  do_not_out_mode_(do_not_out_mode)
{
  // The base constructor sets only the shared steps waiting, so this variant adds its own two.
  UpdateStepStatus(S::TASK_HOT_DRY, S::WAITING);
  UpdateStepStatus(S::TASK_CHANGE, S::WAITING);
}

bool SecondFinalSelfSanitizationTask::DoPreempt()
{
  ReleaseOnPreempt(
    do_not_out_mode_, StepFinished(S::TASK_HOT_DRY) && StepFinished(S::TASK_CLEAN_TANK),
    "FinalSelfSanitizationTask");
  return false;
}

void SecondFinalSelfSanitizationTask::InsertLine()
{
  // Charging counts here as well: with the tank cleaned but TASK_CHANGE unfinished, the heartbeat
  // goes on.
  AddHeartbeat([this](velkaron_mqtt::StepTime) {
      return !StepFinished(S::TASK_CHANGE) || !StepFinished(S::TASK_CLEAN_TANK);
    }, name_);
  AddDustAndWash(true, {});
  AddWaterUptake([this] {UpdateStepStatus(S::TASK_HOT_DRY, S::READY);});
  wash_.AddHeatingFan();
  wash_.AddHeatingWire();
  AddCharging(
    [this] {return StepAtLeast(S::TASK_CHANGE, S::READY);}, P().change_threshold,
    do_not_out_mode_, name_, {}, {}, true);
  AddTankRinse();
}

std::shared_ptr<StationTaskWithProcter> MakeSecondFinalSelfSanitization(
  const std::string & station_id, const StationTaskParam & param, StationTaskContext context,
  ActuatorWorker::Call call)
{
  RCLCPP_INFO(TaskCenterLogger(), "FLAG : DEEP_SELF_CLEAN_FINAL TASK");
  // The false keeps the steps waiting until SetInStation; param.do_not_out only sets the mode used
  // for charging and preemption.
  return std::make_shared<SecondFinalSelfSanitizationTask>(
    station_id, param.clean_time_sec, false, param.do_not_out, std::move(context),
    std::move(call));
}

}  // namespace task_center
