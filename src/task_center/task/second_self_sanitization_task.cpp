/*
 * Holds the steps that second-generation self-clean variants share and put together in their own
 * line. SetInStation readies tank emptying and dust collection; the last dust box cleaning then
 * readies the bottom wash and the rake cleaning. The rake cleaning lasts until the spin dry is
 * over and sets rake_cleaned_, which lets the water uptake begin, and the uptake's end finishes
 * TASK_ULTRASONIC_CLEAN. The one-time squeegee and fan orders are guarded by member flags that
 * these steps set and do not reset.
 */
#include "task_center/task/second_self_sanitization_task.h"

#include <algorithm>
#include <ctime>
#include <initializer_list>

#include "task_center/error_report.h"

namespace task_center
{

namespace
{

constexpr int kErrorDealError = 100500101;
using S = StationStep;
using Request = StationTaskWithProcter::Request;

std::string TaskId(const std::string & name)
{
  // The stamp has whole seconds: two tasks of one name made within the same second get the same
  // id.
  return name + "_" + std::to_string(static_cast<long>(std::time(nullptr)));
}

int64_t WholeSeconds(double seconds)
{
  // Drops the fraction, so 4.9 s counts as 4 and a wait of 5 s is not cut short.
  return static_cast<int64_t>(seconds);
}

}  // namespace

SecondSelfSanitizationTask::SecondSelfSanitizationTask(
  const std::string & name, std::string error_name, std::string station_id, int wash_sec,
  bool start_at_once, StationTaskContext context, ActuatorWorker::Call call)
: StationLineTask(TaskId(name), std::move(station_id), std::move(context), std::move(call)),
  name_(name), error_name_(std::move(error_name)),
  wash_(*this, name, StationWashEngine::Style::SECOND_GENERATION)
{
  wash_.SetWashTime(wash_sec * 1000);
  for (int id : std::initializer_list<int>{S::TASK_DUST_COLLECTION, S::TASK_CLEAN_DBOX_FIRST,
      S::TASK_WAIT_DBOX, S::TASK_CLEAN_DBOX, S::TASK_CLEAN_BOTTOM, S::TASK_SPIN_DRY,
      S::TASK_EMPTY_TANK, S::TASK_ADD_WATER, S::TASK_CLEAN_TANK, S::MATERIAL_SEWAGE_PUMP,
      SecondStationStep::TASK_ULTRASONIC_CLEAN})
  {
    UpdateStepStatus(id, S::WAITING);
  }
  if (start_at_once) {
    // A virtual call in a constructor does not reach a derived class, and the qualified name makes
    // that plain. It has to follow the loop, which would otherwise set the readied steps back to
    // waiting.
    SecondSelfSanitizationTask::SetInStation();
  }
}

bool SecondSelfSanitizationTask::SetInStation()
{
  StationTaskWithProcter::SetInStation();
  UpdateStepStatus(S::TASK_EMPTY_TANK, S::READY);
  UpdateStepStatus(S::TASK_DUST_COLLECTION, S::READY);
  return true;
}

void SecondSelfSanitizationTask::DealError()
{
  check_in_result_.store(StationCheckResult::FAILED);
  set_inner_status(StationInnerStatus::ERROR);
  ReportError(kErrorDealError, "%s DealError", error_name_.c_str());
}

void SecondSelfSanitizationTask::AddDustAndWash(
  bool final_variant, std::function<void()> on_dust_box_done)
{
  wash_.AddDustCollection(name_ + " AsyncDealProcter start dust-collection.", false);
  wash_.AddDustBoxCleaning(true);
  wash_.AddDustBoxWait();
  wash_.AddDustBoxCleaning(false, [this, on_dust_box_done = std::move(on_dust_box_done)] {
      // The begin condition in AddUltrasonicClean asks for both of these steps.
      UpdateStepStatus(S::TASK_CLEAN_BOTTOM, S::READY);
      UpdateStepStatus(SecondStationStep::TASK_ULTRASONIC_CLEAN, S::READY);
      if (on_dust_box_done) {
        on_dust_box_done();
      }
      RCLCPP_INFO(
        TaskCenterLogger(), "%s last TASK_CLEAN_DBOX, begin TASK_CLEAN_BOTTOM.", name_.c_str());
    });
  wash_.AddSewagePump(final_variant);
  wash_.InsertCleanBottomProcess();
  wash_.AddSpinDry(final_variant);
  AddUltrasonicClean();
}

void SecondSelfSanitizationTask::AddUltrasonicClean()
{
  // The squeegee goes down right after the dust box; the station cleans the rake once it has
  // had time to settle, until the spin dry is over.
  auto begin = [this](velkaron_mqtt::StepTime & start) {
      if (!StepAtLeast(SecondStationStep::TASK_ULTRASONIC_CLEAN, S::READY) ||
        !StepAtLeast(S::TASK_CLEAN_BOTTOM, S::READY))
      {
        return false;
      }
      // This condition can be asked many times; the squeegee is sent down once, and start is moved
      // to that moment so the delay runs from the lowering.
      if (!squeegee_lowered_) {
        squeegee_lowered_ = true;
        EditRequest([](Request & r) {r.squeegee_lift.cmd = 2;});
        AsyncDealProcter(false, false);
        start = Now();
      }
      const auto & p = P();
      // At least one second beyond the patient time: with a patient time of 3 and a configured
      // delay of 2 the wait is 4 s, with a delay of 10 it is 10 s.
      const int delay = std::max(p.patient_time_sec + 1, p.ultra_clean_delay_time);
      if (WholeSeconds(Seconds(start)) < delay) {
        return false;
      }
      RCLCPP_INFO(TaskCenterLogger(), "%s begin TASK_ULTRASONIC_CLEAN.", name_.c_str());
      return true;
    };
  AddMaterial(
    velkaron_base_station_mqtt::ENUM_SUPPLY_CLEAN_SUCTION_RAKE, P().ultra_clean_action_mode,
    P().patient_time_sec, std::move(begin),
    KeepWhile([this](velkaron_mqtt::StepTime) {
      if (!StepFinished(S::TASK_SPIN_DRY)) {
        return true;
      }
      // The begin condition of the water uptake reads this flag.
      rake_cleaned_ = true;
      return false;
    }));
}

void SecondSelfSanitizationTask::AddWaterUptake(std::function<void()> on_done)
{
  auto keep = [this, on_done = std::move(on_done)](velkaron_mqtt::StepTime start) {
      const auto & p = P();
      // With a patient time of 3 the fan is ordered once 4 whole seconds have passed.
      if (WholeSeconds(Seconds(start)) < p.patient_time_sec + 1) {
        return true;
      }
      if (!water_uptake_started_) {
        water_uptake_started_ = true;
        EditRequest([&p](Request & r) {
          r.squeegee_fan.cmd = 1;
          r.squeegee_fan.duty = p.ultra_clean_over_squeegee_fan;
        });
        AsyncDealProcter(false, false);
        // The uptake time counts from the fan order, not from the start of the step.
        water_uptake_start_ = Now();
      }
      if (WholeSeconds(Seconds(water_uptake_start_)) < p.ultra_clean_over_water_uptake_time) {
        return true;
      }
      // Fan off and squeegee back to 0 go out in one request, before the step counts as finished
      // and on_done can ready the next one.
      EditRequest([](Request & r) {
        r.squeegee_fan.cmd = 0;
        r.squeegee_fan.duty = 0;
        r.squeegee_lift.cmd = 0;
      });
      AsyncDealProcter(false, false);
      UpdateStepStatus(SecondStationStep::TASK_ULTRASONIC_CLEAN, S::FINISHED);
      if (on_done) {
        on_done();
      }
      return false;
    };
  // After the rake's cleaning too: without a wash the spin dry is over before the dust box,
  // and an uptake finished then would be undone when the dust box readies the rake.
  AddEmpty(
    P().heart_beat_sec,
    BeginWhen([this] {return StepFinished(S::TASK_SPIN_DRY) && rake_cleaned_;}),
    KeepWhile(std::move(keep)));
}

void SecondSelfSanitizationTask::AddTankRinse()
{
  wash_.AddTankDrain();
  wash_.AddTankCleaningWait();
  wash_.AddWaterSupplyNoLimit();
}

}  // namespace task_center
