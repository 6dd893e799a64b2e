#ifndef TASK_CENTER_TASK_STATION_LINE_TASK_H
#define TASK_CENTER_TASK_STATION_LINE_TASK_H

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "task_center/param_manager.h"
#include "task_center/robot_state.h"
#include "task_center/task/station_task_with_procter.h"

namespace task_center
{

class DirtyTankDrain;
class StationWashEngine;

// What the in-station lines share: the station id, step builders with hooks on the step-status
// map, the charging rules with their do-not-out release, and one-shot pump-over waits.
class StationLineTask : public StationTaskWithProcter
{
public:
  StationLineTask(
    std::string name, std::string station_id, StationTaskContext context,
    ActuatorWorker::Call call);

  const std::string & StationId() const {return station_id_;}
  bool LeaveRequested() const {return leave_request_.load();}

protected:
  friend class DirtyTankDrain;
  friend class StationWashEngine;
  using Step = std::shared_ptr<velkaron_mqtt::MqttConnectBase>;
  using Begin = std::function<bool()>;
  using Keep = std::function<bool(velkaron_mqtt::StepTime start)>;

  // The task center's parameters (zeros when none are loaded).
  static const ParamManager & P();

  // A begin hook: false until `ready` holds; then runs `on_begin` and starts `offset` from now.
  velkaron_mqtt::BeginHook BeginWhen(
    Begin ready, std::function<void()> on_begin = {},
    std::chrono::seconds offset = std::chrono::seconds(0));
  velkaron_mqtt::ContinueHook KeepWhile(Keep keep);

  void AddHeartbeat(Keep keep, const std::string & prefix);
  void AddMaterial(
    int supply_type, int action, int duration, velkaron_mqtt::BeginHook begin,
    velkaron_mqtt::ContinueHook keep);
  void AddEmpty(int interval, velkaron_mqtt::BeginHook begin, velkaron_mqtt::ContinueHook keep);
  void AddCheckFinish(velkaron_mqtt::BeginHook begin, velkaron_mqtt::ContinueHook keep);

  // Log texts of a charging step; empty texts follow "<prefix> ..." of the other lines.
  struct ChargingTexts
  {
    std::string begin;       // "<prefix> begin TASK_CHANGE."
    std::string on;          // "<prefix> AsyncDealCharge do charge procter."
    std::string last;        // "<prefix> last TASK_CHANGE."
    std::string off;         // "<prefix> AsyncDealCharge finish charge procter."
  };
  // The charging step: on at its begin, off (and the station's charging stopped) when it ends.
  // `threshold` ends it without do-not-out mode; in do-not-out mode it ends once released.
  // A switch-on that is refused or not answered ends the line with an error at the step's next
  // look while the line runs, the step waits and the battery is below `threshold`.
  // With `confirm_off` TASK_CHANGE counts as finished only once the robot's charging is off; a
  // switch-off that fails ends the line with an error.
  void AddCharging(
    Begin ready, int32_t threshold, bool do_not_out, const std::string & prefix,
    std::function<bool()> manual_charging = {}, ChargingTexts texts = {},
    bool confirm_off = false);
  // Switches the robot's charging off; see AddCharging's `confirm_off`.
  void EndCharging(bool confirm_off, const std::string & prefix);
  // A switch the line cannot go on without failed: the line ends in error and the robot leaves
  // after the switch-offs of whatever may be on.
  void StopOnFailedSwitch(int code, const std::string & text);

  // A switch-on a step waits for (a step that waits for what it starts). Its `done` only records
  // a refusal or a lost answer; the step's own look decides with StopOnFailedSwitchOn. An
  // unanswered switch-on may have taken effect all the same: its part stays possibly on and gets
  // its switch-off when the line ends.
  class AwaitedSwitchOn
  {
  public:
    std::function<void(bool)> Done() const;
    bool Failed() const {return failed_->load();}

  private:
    std::shared_ptr<std::atomic<bool>> failed_ = std::make_shared<std::atomic<bool>>(false);
  };
  // The step's look: when `switch_on` failed and the step `still_waits` on it, a running line
  // stops in error with `text` (one already stopping or ended keeps its end). True when the step
  // is to end.
  bool StopOnFailedSwitchOn(
    const AwaitedSwitchOn & switch_on, bool still_waits, const std::string & text);
  // Do-not-out release through preemption; `allowed` adds the variant's own condition.
  void ReleaseOnPreempt(bool do_not_out, bool allowed, const std::string & who);

  double Seconds(velkaron_mqtt::StepTime since) const;
  int64_t Nanos(velkaron_mqtt::StepTime since) const;
  static RobotLevels Levels();
  size_t QueueSize() const;

  // A pump-over wait: started at its first use and run out `seconds` later. It then stays run
  // out, or, with `rearm`, the caller that finds it run out takes it and the next use starts a
  // new wait (a second drain gets a pump-over of its own).
  struct OneShotWait
  {
    std::optional<velkaron_mqtt::StepTime> until;
    bool rearm = false;
  };
  bool PumpOverRunOut(OneShotWait & wait, int seconds);

  std::string station_id_;
  std::atomic<bool> leave_request_{false};
  std::atomic<bool> queue_check_pending_{true};
};

}  // namespace task_center

#endif  // TASK_CENTER_TASK_STATION_LINE_TASK_H
