/*
 * Builds the self-clean line whose insert and final variants share one InsertLine and are told
 * apart by final_. The last dust box cleaning readies the bottom wash and, in an insert run with
 * charging, TASK_CHANGE too. The steps set waiting in the constructor, the heartbeat condition and
 * the steps added by InsertLine have to agree: a step awaited but not added would keep the
 * heartbeat going.
 */
#include "task_center/task/self_sanitization_task.h"

#include <ctime>

#include "task_center/error_report.h"

namespace task_center
{

namespace
{

constexpr int kErrorDealError = 100500101;
using S = StationStep;

std::string TaskId(const std::string & name)
{
  return name + "_" + std::to_string(static_cast<long>(std::time(nullptr)));
}

}  // namespace

SelfSanitizationTask::SelfSanitizationTask(
  const std::string & name, bool final_variant, std::string station_id, int clean_time_ms,
  bool charge_or_stay, StationTaskContext context, ActuatorWorker::Call call)
: StationLineTask(TaskId(name), std::move(station_id), std::move(context), std::move(call)),
  name_(name), final_(final_variant), charge_or_stay_(charge_or_stay),
  wash_(*this, "SelfSanitizationTask")
{
  // Taken as milliseconds, unlike the second-generation task, which is given seconds and converts
  // them.
  wash_.SetWashTime(clean_time_ms);
  for (int id : {S::TASK_DUST_COLLECTION, S::TASK_CLEAN_DBOX_FIRST, S::TASK_WAIT_DBOX,
      S::TASK_CLEAN_DBOX, S::TASK_CLEAN_BOTTOM, S::TASK_SPIN_DRY, S::TASK_EMPTY_TANK,
      S::TASK_ADD_WATER, S::TASK_CLEAN_TANK, S::MATERIAL_SEWAGE_PUMP})
  {
    UpdateStepStatus(id, S::WAITING);
  }
  if (final_) {
    UpdateStepStatus(S::TASK_HOT_DRY, S::WAITING);
  }
  // charge_or_stay_ has two meanings: in the insert variant it is the charge switch, in the final
  // one the stay flag handed to charging and preemption. The final variant charges either way, so
  // it registers the step even when the flag is false.
  if (final_ || charge_or_stay_) {
    UpdateStepStatus(S::TASK_CHANGE, S::WAITING);
  }
}

InsertSelfSanitizationTask::InsertSelfSanitizationTask(
  std::string station_id, int clean_time_ms, bool charge_switch, StationTaskContext context,
  ActuatorWorker::Call call)
: SelfSanitizationTask("InsertSelfSanitizationTask", false, std::move(station_id), clean_time_ms,
    charge_switch, std::move(context), std::move(call)) {}

FinalSelfSanitizationTask::FinalSelfSanitizationTask(
  std::string station_id, int clean_time_ms, bool do_not_out, StationTaskContext context,
  ActuatorWorker::Call call)
: SelfSanitizationTask("FinalSelfSanitizationTask", true, std::move(station_id), clean_time_ms,
    do_not_out, std::move(context), std::move(call)) {}

bool SelfSanitizationTask::SetInStation()
{
  StationTaskWithProcter::SetInStation();
  UpdateStepStatus(S::TASK_EMPTY_TANK, S::READY);
  UpdateStepStatus(S::TASK_DUST_COLLECTION, S::READY);
  return true;
}

void SelfSanitizationTask::DealError()
{
  // An error at a later point also marks the check-in as failed, not just the inner status.
  check_in_result_.store(StationCheckResult::FAILED);
  set_inner_status(StationInnerStatus::ERROR);
  ReportError(kErrorDealError, "%s DealError", name_.c_str());
}

bool FinalSelfSanitizationTask::DoPreempt()
{
  // The second argument holds only when hot drying and tank cleaning are both over; unfinished
  // charging does not count against it.
  ReleaseOnPreempt(
    charge_or_stay_, StepFinished(S::TASK_HOT_DRY) && StepFinished(S::TASK_CLEAN_TANK), name_);
  return false;
}

void SelfSanitizationTask::InsertLine()
{
  const std::string prefix = "SelfSanitizationTask";
  AddHeartbeat([this](velkaron_mqtt::StepTime) {
      if (final_) {
        return !StepFinished(S::TASK_CHANGE) || !StepFinished(S::TASK_CLEAN_TANK);
      }
      // In an insert run without charging only the spin dry and the tank cleaning count; with it
      // the heartbeat also outlasts TASK_CHANGE.
      return !StepFinished(S::TASK_SPIN_DRY) || !StepFinished(S::TASK_CLEAN_TANK) ||
             (charge_or_stay_ && !StepFinished(S::TASK_CHANGE));
    }, prefix);
  wash_.AddDustCollection(
    (final_ ? prefix : name_) + " AsyncDealProcter start dust-collection.");
  wash_.AddDustBoxCleaning(true);
  wash_.AddDustBoxWait();
  wash_.AddDustBoxCleaning(false, [this, prefix] {
      UpdateStepStatus(S::TASK_CLEAN_BOTTOM, S::READY);
      if (!final_ && charge_or_stay_) {
        UpdateStepStatus(S::TASK_CHANGE, S::READY);
      }
      RCLCPP_INFO(
        TaskCenterLogger(), "%s last TASK_CLEAN_DBOX, begin TASK_CLEAN_BOTTOM.", prefix.c_str());
    });
  if (!final_ && charge_or_stay_) {
    AddCharging(
      [this] {
        // Although the dust box hook readies TASK_CHANGE early, charging still waits for the spin
        // dry and the tank.
        return StepFinished(S::TASK_SPIN_DRY) && StepFinished(S::TASK_CLEAN_TANK) &&
        StepAtLeast(S::TASK_CHANGE, S::READY);
      }, P().insert_self_clean_charge_threshold, false, prefix, {},
      ChargingTexts{"Insert SelfSanitizationTask begin TASK_CHANGE.", "",
        "InsertSelfClean charge arrived threshold, over charge",
        "InsertSelfClean AsyncDealCharge finish charge procter."});
  }
  wash_.AddSewagePump(final_);
  wash_.InsertCleanBottomProcess();
  wash_.AddSpinDry(final_);
  if (final_) {
    wash_.AddHeatingFan();
    wash_.AddHeatingWire();
    // Here charging waits for nothing but TASK_CHANGE being readied, and it has its own threshold.
    AddCharging(
      [this] {return StepAtLeast(S::TASK_CHANGE, S::READY);}, P().change_threshold,
      charge_or_stay_, prefix);
  }
  wash_.AddTankDrain();
  wash_.AddTankCleaningWait();
  wash_.AddWaterSupplyNoLimit();
}

}  // namespace task_center
