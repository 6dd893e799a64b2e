/*
 * Builds the steps of a station line from pairs of hooks and leaves the running of them to the
 * base class. Each step is queued through AddStep, and Tick offers the pending ones a start in the
 * order they were added, so the hooks run later, on ticks, not while the line is being put
 * together. They work together through shared flags such as go_out_desire_ and leave_request_.
 * Charging is switched asynchronously: its outcome comes back by callback and either lets the line
 * go on or turns its inner status to ERROR.
 */
#include "task_center/task/station_line_task.h"

#include "task_center/error_report.h"
#include "task_center/robot_state.h"
#include "task_center/task_center.h"
#include "task_center/task_center_holders.h"

namespace task_center
{

namespace
{

constexpr int kErrorChargeOff = 100500032;
constexpr int kErrorSwitchOn = 100500026;

}  // namespace

StationLineTask::StationLineTask(
  std::string name, std::string station_id, StationTaskContext context, ActuatorWorker::Call call)
: StationTaskWithProcter(std::move(name), std::move(context), std::move(call)),
  station_id_(std::move(station_id))
{
  // Takes the member, because the parameter station_id was moved from in the initializer list.
  ListenTo(station_id_);
}

const ParamManager & StationLineTask::P()
{
  static const ParamManager empty(nullptr);
  auto params = g_param_manager.Get();
  return params ? *params : empty;
}

// Tick offers a pending step again until it begins, so ready may be asked many times, while
// on_begin runs just in the call where ready holds. The offset moves the recorded start into the
// future: with 30 seconds, Seconds(start) gives -30 at the beginning and reaches 0 half a minute
// later.
velkaron_mqtt::BeginHook StationLineTask::BeginWhen(
  Begin ready, std::function<void()> on_begin, std::chrono::seconds offset)
{
  return [this, ready = std::move(ready), on_begin = std::move(on_begin), offset](
    velkaron_mqtt::StepTime & start) {
           if (!ready()) {
             return false;
           }
           if (on_begin) {
             on_begin();
           }
           start = Now() + offset;
           return true;
         };
}

velkaron_mqtt::ContinueHook StationLineTask::KeepWhile(Keep keep)
{
  return [keep = std::move(keep)](const velkaron_mqtt::StepTime & start) {return keep(start);};
}

void StationLineTask::AddHeartbeat(Keep keep, const std::string & prefix)
{
  const auto & p = P();
  AddStep(std::make_shared<velkaron_mqtt::MqttConnectHeartbeat>(
      BeginWhen([this] {return IsInStation();},
      [prefix] {RCLCPP_INFO(TaskCenterLogger(), "%s begin Heartbeat", prefix.c_str());}),
      KeepWhile([this, keep = std::move(keep), prefix](velkaron_mqtt::StepTime start) {
        if (keep(start)) {
          return true;
        }
        RCLCPP_INFO(TaskCenterLogger(), "%s last Heartbeat", prefix.c_str());
        // From now on DealDockStateRe expects a go-out answer wherever the request's own wish is
        // unknown, and cancels the line if the station says otherwise.
        go_out_desire_.store(true);
        return false;
      }),
      p.heart_beat_sec, station_id_, true, p.conn_timeout_sec));
}

void StationLineTask::AddMaterial(
  int supply_type, int action, int duration, velkaron_mqtt::BeginHook begin,
  velkaron_mqtt::ContinueHook keep)
{
  const auto & p = P();
  AddStep(std::make_shared<velkaron_mqtt::MqttConnectMaterial>(
      std::move(begin), std::move(keep), p.heart_beat_sec, station_id_, supply_type, action,
      duration, p.conn_timeout_sec));
}

void StationLineTask::AddEmpty(
  int interval, velkaron_mqtt::BeginHook begin, velkaron_mqtt::ContinueHook keep)
{
  AddStep(std::make_shared<velkaron_mqtt::MqttConnectEmpty>(
      std::move(begin), std::move(keep), interval));
}

void StationLineTask::AddCheckFinish(velkaron_mqtt::BeginHook begin, velkaron_mqtt::ContinueHook keep)
{
  const auto & p = P();
  AddStep(std::make_shared<velkaron_mqtt::MqttConnectCheckFinish>(
      std::move(begin), std::move(keep), p.heart_beat_sec, station_id_, p.conn_timeout_sec));
}

void StationLineTask::AddCharging(
  Begin ready, int32_t threshold, bool do_not_out, const std::string & prefix,
  std::function<bool()> manual_charging, ChargingTexts texts, bool confirm_off)
{
  const auto & p = P();
  // Captures prefix by reference, which is fine for a helper used only during this call; the hooks
  // below outlive it and take copies.
  auto fill = [&prefix](std::string & text, const char * rest) {
      if (text.empty()) {
        text = prefix + rest;
      }
    };
  fill(texts.begin, " begin TASK_CHANGE.");
  fill(texts.on, " AsyncDealCharge do charge procter.");
  fill(texts.last, " last TASK_CHANGE.");
  fill(texts.off, " AsyncDealCharge finish charge procter.");
  // The begin and keep hooks each hold a copy, and both copies reach the same failure flag, so
  // keep sees what the switch-on callback reported.
  const AwaitedSwitchOn switch_on;
  auto begin = BeginWhen(std::move(ready), [this, texts, manual_charging, switch_on] {
        RCLCPP_INFO(TaskCenterLogger(), "%s", texts.begin.c_str());
        if (manual_charging && manual_charging()) {
          return;
        }
        AsyncDealCharge(true, switch_on.Done());
        RCLCPP_INFO(TaskCenterLogger(), "%s", texts.on.c_str());
      });
  auto keep = [this, threshold, switch_on, do_not_out, prefix, texts, manual_charging,
      confirm_off](velkaron_mqtt::StepTime) {
      // Looked at before everything else, so manual charging ends the step even in do-not-out mode
      // or below the threshold.
      if (manual_charging && manual_charging()) {
        EndCharging(confirm_off, prefix);
        RCLCPP_INFO(TaskCenterLogger(), "%s finish charge, because manual charging ", prefix.c_str());
        return false;
      }
      if (do_not_out && queue_check_pending_.load() &&
        Levels().battery >= P().change_threshold_can_be_preempt)
      {
        // One look at the queue for each time the flag is raised. Below the battery bound the flag
        // stays set, and the look is put off to a later poll.
        queue_check_pending_.store(false);
        if (QueueSize() >= 2) {
          RCLCPP_INFO(
            TaskCenterLogger(), "%s find task need to do when do_not_out_mode on.", prefix.c_str());
          leave_request_.store(true);
        }
      }
      // In do-not-out mode the step waits until released, otherwise while the charge is needed.
      const bool needed = Levels().battery < threshold;
      const bool still_waits = do_not_out ? !leave_request_.load() : needed;
      // Waiting for a battery that nothing charges would be waiting for ever; a full battery
      // in do-not-out mode still stays docked until released.
      if (StopOnFailedSwitchOn(
          switch_on, still_waits && needed,
          prefix + " charging switch-on failed, stop the line."))
      {
        return false;
      }
      if (still_waits) {
        return true;
      }
      RCLCPP_INFO(TaskCenterLogger(), "%s", texts.last.c_str());
      EndCharging(confirm_off, prefix);
      RCLCPP_INFO(TaskCenterLogger(), "%s", texts.off.c_str());
      return false;
    };
  AddMaterial(
    velkaron_base_station_mqtt::ENUM_SUPPLY_CHARGING, p.charging_action_mode, p.patient_time_sec,
    std::move(begin), KeepWhile(std::move(keep)));
}

// Without confirm_off, TASK_CHANGE is finished at once and the result of the switch-off is not
// looked at. With it, a failed switch-off leaves TASK_CHANGE unfinished and fails the line.
void StationLineTask::EndCharging(bool confirm_off, const std::string & prefix)
{
  if (!confirm_off) {
    UpdateStepStatus(StationStep::TASK_CHANGE, StationStep::FINISHED);
    AsyncDealCharge(false);
    return;
  }
  // The heartbeat waits for TASK_CHANGE: the robot leaves only once its charging is off.
  AsyncDealCharge(false, [this, prefix](bool switched_off) {
      if (switched_off) {
        UpdateStepStatus(StationStep::TASK_CHANGE, StationStep::FINISHED);
        return;
      }
      StopOnFailedSwitch(kErrorChargeOff, prefix + " charging switch-off failed, stop the line.");
    });
}

void StationLineTask::StopOnFailedSwitch(int code, const std::string & text)
{
  ReportError(code, "%s", text.c_str());
  // ERROR cannot be replaced by a later status, and Tick still gives the active steps their last
  // exchanges.
  set_inner_status(StationInnerStatus::ERROR);
}

// The callback only ever raises the flag: a later confirmation does not clear an earlier failure.
std::function<void(bool)> StationLineTask::AwaitedSwitchOn::Done() const
{
  return [failed = failed_](bool confirmed) {
           if (!confirmed) {
             failed->store(true);
           }
         };
}

// Returns true whenever a failed switch-on leaves the step waiting in vain, even if the line was
// no longer RUNNING; the step ends in both cases, but the error is reported only when this call
// changed the status.
bool StationLineTask::StopOnFailedSwitchOn(
  const AwaitedSwitchOn & switch_on, bool still_waits, const std::string & text)
{
  if (!switch_on.Failed() || !still_waits) {
    return false;
  }
  // Only a running line fails here: one already stopping or ended keeps its end.
  if (ReplaceInnerStatus(StationInnerStatus::RUNNING, StationInnerStatus::ERROR)) {
    ReportError(kErrorSwitchOn, "%s", text.c_str());
  }
  return true;
}

void StationLineTask::ReleaseOnPreempt(bool do_not_out, bool allowed, const std::string & who)
{
  // A battery exactly at the bound is enough. The charging step's keep hook reads the request on
  // its next poll, and a request already made is not logged again.
  if (do_not_out && allowed && !leave_request_.load() &&
    Levels().battery >= P().change_threshold_can_be_preempt)
  {
    RCLCPP_INFO(TaskCenterLogger(), "%s::DoPreempt set do_not_out_ to false.", who.c_str());
    leave_request_.store(true);
  }
}

double StationLineTask::Seconds(velkaron_mqtt::StepTime since) const
{
  return std::chrono::duration<double>(Now() - since).count();
}

int64_t StationLineTask::Nanos(velkaron_mqtt::StepTime since) const
{
  return std::chrono::duration_cast<std::chrono::nanoseconds>(Now() - since).count();
}

RobotLevels StationLineTask::Levels()
{
  return GetRobotState()->Levels();
}

size_t StationLineTask::QueueSize() const
{
  if (context_.queue_size) {
    return context_.queue_size();
  }
  auto node = TaskCenterInstance();
  // Without a node the queue counts as empty, so the charging step finds no reason to leave.
  return node ? node->GetTaskQueueSize() : 0;
}

// The first call sets the deadline, and seconds is ignored until a new one is set. With 10
// seconds, calls at 0 and 9 give false and the call at 10 gives true. After that a wait without
// rearm stays true, while one with rearm starts afresh: a next call at 11 gives false and runs
// until 21.
bool StationLineTask::PumpOverRunOut(OneShotWait & wait, int seconds)
{
  if (!wait.until) {
    wait.until = Now() + std::chrono::seconds(seconds);
  }
  if (Now() < *wait.until) {
    return false;
  }
  if (wait.rearm) {
    wait.until.reset();
  }
  return true;
}

}  // namespace task_center
