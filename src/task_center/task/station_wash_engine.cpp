/*
 * Builds the wash part of a station line: dust collection, two dust-box cleanings, the wash of the
 * robot's underside, spin and hot dry, and the tank's drain, refill and cleaning. An Add method
 * queues a step with a begin hook, which says whether it may start, and a keep hook, which holds
 * it while it returns true. Steps hand over through statuses kept in the task: an ending step
 * marks its work FINISHED or the next one READY, and steps may overlap. Motor commands gather in
 * the task's one request through EditRequest and go out with AsyncDealProcter.
 * TASK_DUST_COLLECTION, TASK_CLEAN_BOTTOM and TASK_EMPTY_TANK have to be made READY from outside
 * the engine.
 */
#include "task_center/task/station_wash_engine.h"

#include <algorithm>
#include <memory>

#include "task_center/error_report.h"
#include "task_center/robot_state.h"

namespace task_center
{

namespace
{

constexpr int kErrorDirtyWater = 100500098;
constexpr int kErrorDustBox = 100500100;
constexpr double kDustBoxWaitSec = 10.0;

using S = StationStep;
using Request = StationTaskWithProcter::Request;

// Writes command and duty together. Where a hook assigns only `cmd`, the channel keeps the duty an
// earlier step gave it.
void Set(velkaron_protocol::msg::MotorCommand & channel, int32_t cmd, int32_t duty)
{
  channel.cmd = cmd;
  channel.duty = duty;
}

// Rounds half up, for the log only: 1499 ms gives 1, 1500 ms gives 2.
int WholeSeconds(int ms)
{
  return (ms + 500) / 1000;
}

}  // namespace

// The task is held by reference and the hooks capture `this`, so the task must outlive the engine,
// and the engine must stay in place as long as the line can still call a hook.
StationWashEngine::StationWashEngine(StationLineTask & task, std::string prefix, Style style)
: task_(task), prefix_(std::move(prefix))
{
  SetIntegratedStation(style == Style::SECOND_GENERATION);
}

// Keeps style_ and pump_over_.rearm in agreement. Call it before the line is built: the style is
// read partly while steps are added and partly inside their hooks, so a later change would leave a
// line of mixed behaviour.
void StationWashEngine::SetIntegratedStation(bool integrated)
{
  style_ = integrated ? Style::SECOND_GENERATION : Style::FIRST_GENERATION;
  pump_over_.rearm = integrated;
}

// The run-on state lives in pump_over_, which the drain step and the cleaning wait share.
bool StationWashEngine::PumpOverDone()
{
  return task_.PumpOverRunOut(pump_over_, StationLineTask::P().dirty_tank_pump_over_time);
}

// Opens the dust chain: its end makes the first dust-box cleaning READY. Without `with_collection`
// only the dust cover rod is commanded, but the step lasts as long and hands over the same way.
void StationWashEngine::AddDustCollection(const std::string & start_text, bool with_collection)
{
  const auto & p = StationLineTask::P();
  // Fixed when the step is added. The first generation uses the same parameter twice, as the wait
  // given to BeginWhen and as the time the keep hook holds the step; the second generation has
  // only the latter.
  const auto wait = std::chrono::seconds(Second() ? 0 : p.dust_box_empty_waiting_time_sec);
  task_.AddEmpty(
    1, task_.BeginWhen(
      [this] {return task_.StepAtLeast(S::TASK_DUST_COLLECTION, S::READY);},
      [this, start_text, with_collection] {
        const auto & p = StationLineTask::P();
        task_.EditRequest([&p, with_collection](Request & r) {
          Set(r.dust_cover_rod, 1, p.dust_cover_rod_duty);
          if (with_collection) {
            Set(r.dust_collection, 1, p.dust_collection_duty);
          }
        });
        task_.AsyncDealProcter(false, false);
        RCLCPP_INFO(TaskCenterLogger(), "%s", start_text.c_str());
      }, wait),
    task_.KeepWhile([this](velkaron_mqtt::StepTime start) {
      if (task_.Seconds(start) <= StationLineTask::P().dust_box_empty_waiting_time_sec) {
        return true;
      }
      task_.UpdateStepStatus(S::TASK_DUST_COLLECTION, S::FINISHED);
      task_.UpdateStepStatus(S::TASK_CLEAN_DBOX_FIRST, S::READY);
      return false;
    }));
}

// Checks the dust collection about every five seconds, however often the line looks. With the
// counter at 1, the look at 5.2 s computes one period, checks and raises the counter to 2, so the
// next check comes at 10 s or later.
void StationWashEngine::LogDustCollectState(velkaron_mqtt::StepTime start)
{
  const auto periods = static_cast<int>(task_.Seconds(start) / 5.0);
  if (periods >= task_.dust_log_counter_) {
    ++task_.dust_log_counter_;
    task_.CheckDustCollectStatus();
  }
}

// True while a full box still needs the dust collection to get ready. A box exactly at the
// threshold counts as full; the second generation does not wait here at all.
bool StationWashEngine::WaitsForDustCollect(int dust_box)
{
  return dust_box >= StationLineTask::P().dust_box_empty_threshold && !Second() &&
         !task_.IsDustCollectReady();
}

// Used for both cleanings, which differ in the status they wait for and in their ending: the first
// leads to the dust-box wait, the second closes the dust work and lets the sewage pump begin.
// `on_second_end` is called only by the second and may be empty.
void StationWashEngine::AddDustBoxCleaning(bool first, std::function<void()> on_second_end)
{
  const auto & p = StationLineTask::P();
  const int wait_id = first ? S::TASK_CLEAN_DBOX_FIRST : S::TASK_CLEAN_DBOX;
  // The cleaning's switch-on goes once: refused or unanswered, it ends the line at a look that
  // finds the cleaning still waiting for the dust collection or for the box to empty.
  auto switch_on_sent = std::make_shared<bool>(false);
  // Copied into both hooks, so an answer that arrives after the cleaning has begun still reaches
  // the keep hook.
  const StationLineTask::AwaitedSwitchOn switch_on;
  const std::string failed = prefix_ + " clean-dust-box switch-on failed, stop the line.";
  velkaron_mqtt::BeginHook begin = [this, wait_id, switch_on_sent, switch_on, failed](
    velkaron_mqtt::StepTime & start) {
      if (!task_.StepAtLeast(wait_id, S::READY)) {
        return false;
      }
      const int dust_box = StationLineTask::Levels().dust_box;
      if (WaitsForDustCollect(dust_box)) {
        // Looked at before the send below, so it judges the switch-on sent at an earlier look. The
        // step stays unbegun either way.
        task_.StopOnFailedSwitchOn(switch_on, true, failed);
        if (!*switch_on_sent) {
          *switch_on_sent = true;
          task_.EditRequest([](Request & r) {r.swp_lift.cmd = 1;});
          task_.AsyncDealProcter(true, true, switch_on.Done());
          RCLCPP_INFO(
            TaskCenterLogger(), "%s AsyncDealProcter start clean-dust-box .", prefix_.c_str());
        }
        return false;
      }
      // A box below the threshold still begins the step. The keep hook then ends it at its first
      // look and moves the statuses on; skipping the step instead would leave its followers
      // waiting.
      if (dust_box < StationLineTask::P().dust_box_empty_threshold) {
        RCLCPP_INFO(
          TaskCenterLogger(), "%s ignore TASK_CLEAN_DBOX because dust_box is %d.",
          prefix_.c_str(), dust_box);
      } else {
        RCLCPP_INFO(TaskCenterLogger(), "%s collect dust is ready.", prefix_.c_str());
      }
      // The keep hook's timeout counts from here, so the time spent waiting for the dust
      // collection does not use it up.
      start = task_.Now();
      RCLCPP_INFO(TaskCenterLogger(), "%s begin TASK_CLEAN_DBOX.", prefix_.c_str());
      return true;
    };
  auto keep = [this, first, switch_on, failed, on_second_end = std::move(on_second_end)](
    velkaron_mqtt::StepTime start) {
      LogDustCollectState(start);
      const auto & p = StationLineTask::P();
      const bool box_full = StationLineTask::Levels().dust_box >= p.dust_box_empty_threshold;
      // A switch-on refused after the cleaning began: nothing empties the box it waits for.
      if (task_.StopOnFailedSwitchOn(switch_on, box_full, failed)) {
        return false;
      }
      // Either an emptied box or the timeout ends the cleaning. After a timeout the line goes on
      // with the box still full, and the second cleaning then reports it only if the robot raises
      // its dust-box alarm.
      if (box_full && task_.Seconds(start) <= p.dust_box_empty_timeout_sec) {
        return true;
      }
      if (first) {
        task_.UpdateStepStatus(S::TASK_CLEAN_DBOX_FIRST, S::FINISHED);
        task_.UpdateStepStatus(S::TASK_WAIT_DBOX, S::READY);
        RCLCPP_INFO(TaskCenterLogger(), "%s last TASK_CLEAN_DBOX_FIRST.", prefix_.c_str());
        return false;
      }
      task_.UpdateStepStatus(S::TASK_CLEAN_DBOX, S::FINISHED);
      auto robot = GetRobotState();
      if (robot->Levels().dust_box_alarm) {
        ReportError(kErrorDustBox, "Dust Box Abnormal!");
      }
      robot->ResetDustBinWorkTime();
      // Called last, when TASK_CLEAN_DBOX is already FINISHED and the dust-bin work time is reset,
      // so the callback can build on both.
      if (on_second_end) {
        on_second_end();
      }
      return false;
    };
  task_.AddMaterial(
    velkaron_base_station_mqtt::ENUM_SUPPLY_COLLECT_DUST, p.collect_dust_action_mode,
    p.patient_time_sec, std::move(begin), task_.KeepWhile(std::move(keep)));
}

// Separates the two cleanings by a little over kDustBoxWaitSec. Only the end of this step makes
// the second cleaning READY.
void StationWashEngine::AddDustBoxWait()
{
  task_.AddEmpty(
    StationLineTask::P().heart_beat_sec,
    task_.BeginWhen(
      [this] {return task_.StepAtLeast(S::TASK_WAIT_DBOX, S::READY);},
      [] {
        if (StationLineTask::Levels().dust_box >= StationLineTask::P().dust_box_empty_threshold) {
          RCLCPP_INFO(TaskCenterLogger(), "Start DUST BOX WAITING ...");
        }
      }),
    task_.KeepWhile([this](velkaron_mqtt::StepTime start) {
      if (StationLineTask::Levels().dust_box < StationLineTask::P().dust_box_empty_threshold) {
        RCLCPP_INFO(
          TaskCenterLogger(), "%s ignore TASK_WAIT_DBOX because dust_box is empty.",
          prefix_.c_str());
      }
      if (task_.Seconds(start) <= kDustBoxWaitSec) {
        return true;
      }
      task_.UpdateStepStatus(S::TASK_CLEAN_DBOX, S::READY);
      return false;
    }));
}

// Reverses the mop by swapping commands 1 and 3; any other command becomes 3. Meant to be called
// at each look: with a period of 30 s, a look at 29 s does nothing and one at 30 s reverses. The
// duty is untouched, so the mop keeps the wash, dry or warm duty last set.
void StationWashEngine::MopRotation(int period_sec)
{
  const auto & p = StationLineTask::P();
  if (!p.mop_smart_rotation_mode || task_.Seconds(last_mop_rotation_) < period_sec) {
    return;
  }
  task_.EditRequest([](Request & r) {r.roll_mop.cmd = r.roll_mop.cmd == 3 ? 1 : 3;});
  task_.AsyncDealProcter(false, false);
  last_mop_rotation_ = task_.Now();
}

// Runs beside the wash and the spin dry, from the end of the second dust-box cleaning until
// TASK_SPIN_DRY is FINISHED, so the sewage supply spans all the wet work. The line must therefore
// be able to keep several steps going at once.
void StationWashEngine::AddSewagePump(bool final_variant)
{
  const auto & p = StationLineTask::P();
  auto begin = task_.BeginWhen(
    [this] {return task_.StepFinished(S::TASK_CLEAN_DBOX);},
    [this] {
      RCLCPP_INFO(TaskCenterLogger(), "%s begin MATERIAL_SEWAGE_PUMP", prefix_.c_str());
      const auto & p = StationLineTask::P();
      task_.EditRequest([&p, second = Second()](Request & r) {
        Set(r.dust_cover_rod, 1, p.dust_cover_rod_duty);
        Set(r.roll_mop, 1, p.roll_mop_duty_wash);
        // The second generation is sent only the cover rod and the mop; brushes and lifts stay as
        // the request has them.
        if (second) {
          return;
        }
        Set(r.main_swp, 3, p.main_swp_duty_wash);
        Set(r.side_swp, 1, p.side_swp_duty_wash);
        r.swp_lift.cmd = 1;
        r.mop_lift.cmd = 1;
        r.squeegee_lift.cmd = 1;
      });
      task_.AsyncDealProcter(false, false);
      // Starts the reversal period with the wash. With an older stamp the first look of the wash
      // pump could reverse the mop at once.
      last_mop_rotation_ = task_.Now();
      RCLCPP_INFO(TaskCenterLogger(), "%s AsyncDealProcter do wash bottom.", prefix_.c_str());
      // Releases the clean-water pump, whose begin waits for this status: the motors are commanded
      // before wash water is asked for.
      task_.UpdateStepStatus(S::MATERIAL_SEWAGE_PUMP, S::READY);
    });
  auto keep = [this, final_variant](velkaron_mqtt::StepTime) {
      if (!task_.StepFinished(S::TASK_SPIN_DRY)) {
        return true;
      }
      RCLCPP_INFO(TaskCenterLogger(), "%s last MATERIAL_SEWAGE_PUMP", prefix_.c_str());
      const auto & p = StationLineTask::P();
      task_.EditRequest([&p, final_variant, second = Second()](Request & r) {
        if (!second) {
          Set(r.main_swp, 0, 0);
          Set(r.side_swp, 0, 0);
        }
        // The final variant leaves the mop turning at the warm duty and the cover rod on for the
        // hot dry; AddHeatingFan's end stops both. Otherwise nothing follows that needs them, and
        // they stop here.
        if (final_variant) {
          Set(r.roll_mop, 1, p.roll_mop_duty_warm);
          if (!second) {
            r.mop_lift.cmd = 1;
          }
        } else {
          Set(r.roll_mop, 0, 0);
          Set(r.dust_cover_rod, 0, 0);
        }
      });
      task_.AsyncDealProcter(false, false);
      RCLCPP_INFO(
        TaskCenterLogger(), final_variant ? "%s AsyncDealProcter do warm bottom." :
        "%s AsyncDealProcter finish clean bottom.", prefix_.c_str());
      task_.UpdateStepStatus(S::MATERIAL_SEWAGE_PUMP, S::FINISHED);
      return false;
    };
  task_.AddMaterial(
    velkaron_base_station_mqtt::ENUM_SUPPLY_SEWAGE_PUMP, p.sewage_pump_action_mode,
    p.patient_time_sec, std::move(begin), task_.KeepWhile(std::move(keep)));
}

// Switches from wash to dry duties and ends the dust collection on the first generation; the
// second changes only the mop. Sent either at the end of the wash or at the start of the spin dry,
// depending on whether the robot is in the station.
void StationWashEngine::SendDryBottom()
{
  const auto & p = StationLineTask::P();
  task_.EditRequest([&p, second = Second()](Request & r) {
    Set(r.roll_mop, 1, p.roll_mop_duty_dry);
    if (second) {
      return;
    }
    Set(r.main_swp, 3, p.main_swp_duty_dry);
    Set(r.side_swp, 1, p.side_swp_duty_dry);
    r.swp_lift.cmd = 0;
    r.mop_lift.cmd = 0;
    r.squeegee_lift.cmd = 0;
    Set(r.dust_collection, 0, 0);
  });
  task_.AsyncDealProcter(true, false);
  RCLCPP_INFO(TaskCenterLogger(), "%s AsyncDealProcter do dry bottom.", prefix_.c_str());
}

// Adds one slice of the wash, alternating pump and pause, and is called again by that slice's keep
// hook when it ends. Set remaining_wash_ms_ before the first call. Pauses count against it too:
// with 25000 ms left and 20 s pump slices, a slice ending at 20100 ms leaves 4900; the pause then
// ends early, say at 5000 ms, leaving -100, and the next call closes the wash.
void StationWashEngine::InsertCleanBottomProcess()
{
  const auto & p = StationLineTask::P();
  if (remaining_wash_ms_ < 1) {
    task_.UpdateStepStatus(S::TASK_CLEAN_BOTTOM, S::FINISHED);
    task_.UpdateStepStatus(S::TASK_SPIN_DRY, S::READY);
    RCLCPP_INFO(
      TaskCenterLogger(), "%s last MATERIAL_CLEAN_PUMP, TASK_CLEAN_BOTTOM finish.", prefix_.c_str());
    // Without a wash the line is built with the wash done, before the robot is in the
    // station: the mop turns only once the spin dry begins there.
    if (task_.IsInStation()) {
      SendDryBottom();
    } else {
      // AddSpinDry's begin hook sends the dry command and clears this mark.
      dry_bottom_pending_ = true;
    }
    return;
  }
  const bool pump = wash_toggle_ == 0;
  wash_toggle_ = pump ? 1 : 0;
  // Only a pump slice needs the sewage pump under way; a pause brings no water.
  auto ready = [this, pump] {
      return task_.StepAtLeast(S::TASK_CLEAN_BOTTOM, S::READY) &&
             task_.StepFinished(S::TASK_CLEAN_DBOX) &&
             (!pump || task_.StepAtLeast(S::MATERIAL_SEWAGE_PUMP, S::READY));
    };
  auto on_begin = [this, pump] {
      RCLCPP_INFO(
        TaskCenterLogger(), pump ? "%s begin MATERIAL_CLEAN_PUMP, clean need total time is %d s." :
        "%s pause MATERIAL_CLEAN_PUMP, clean need total time is %d s.", prefix_.c_str(),
        WholeSeconds(remaining_wash_ms_));
    };
  auto keep = [this, pump](velkaron_mqtt::StepTime start) {
      const auto & p = StationLineTask::P();
      const int64_t elapsed_ms = task_.Nanos(start) / 1000000;
      // Widened to 64 bits before the multiplication, so a long period in seconds cannot overflow
      // int.
      const int64_t once_ms =
        int64_t{pump ? p.wash_clean_once_time_sec : p.wash_pause_once_time_sec} * 1000;
      if (elapsed_ms > remaining_wash_ms_ || elapsed_ms > once_ms) {
        // Takes off the time really spent, not the nominal slice, so late looks do not lengthen
        // the wash. The remainder must be updated before the call below, which reads it to choose
        // between another slice and the end.
        remaining_wash_ms_ -= static_cast<int>(elapsed_ms);
        InsertCleanBottomProcess();
        return false;
      }
      MopRotation(p.mop_smart_rotation_wash_sec);
      return true;
    };
  if (pump) {
    task_.AddMaterial(
      velkaron_base_station_mqtt::ENUM_SUPPLY_CLEAN_PUMP, p.clean_pump_action_mode,
      p.patient_time_sec, task_.BeginWhen(ready, on_begin), task_.KeepWhile(keep));
  } else {
    task_.AddEmpty(p.heart_beat_sec, task_.BeginWhen(ready, on_begin), task_.KeepWhile(keep));
  }
}

// Holds the line for dry_time_sec while the mop reverses at its dry period. Its FINISHED status
// also ends the sewage-pump step.
void StationWashEngine::AddSpinDry(bool final_variant)
{
  task_.AddEmpty(
    StationLineTask::P().heart_beat_sec,
    task_.BeginWhen(
      [this] {return task_.StepAtLeast(S::TASK_SPIN_DRY, S::READY);},
      [this] {
        // Set when the line was built without a wash before the robot was in the station. Cleared
        // before sending, so the command goes out once.
        if (dry_bottom_pending_) {
          dry_bottom_pending_ = false;
          SendDryBottom();
        }
        RCLCPP_INFO(TaskCenterLogger(), "%s begin TASK_SPIN_DRY.", prefix_.c_str());
      }),
    task_.KeepWhile([this, final_variant](velkaron_mqtt::StepTime start) {
      const auto & p = StationLineTask::P();
      if (task_.Seconds(start) <= p.dry_time_sec) {
        MopRotation(p.mop_smart_rotation_dry_sec);
        return true;
      }
      task_.UpdateStepStatus(S::TASK_SPIN_DRY, S::FINISHED);
      // Here TASK_HOT_DRY is not made READY, so the heating steps keep waiting until it is set
      // from elsewhere, after the water uptake.
      if (final_variant && Second()) {
        // The hot dry follows the water uptake.
        RCLCPP_INFO(TaskCenterLogger(), "%s last TASK_SPIN_DRY.", prefix_.c_str());
      } else if (final_variant) {
        task_.UpdateStepStatus(S::TASK_HOT_DRY, S::READY);
        RCLCPP_INFO(
          TaskCenterLogger(), "%s last TASK_SPIN_DRY, begin TASK_HOT_DRY.", prefix_.c_str());
      } else {
        RCLCPP_INFO(
          TaskCenterLogger(), "%s last TASK_SPIN_DRY, use time %ld s.", prefix_.c_str(),
          static_cast<long>(task_.Seconds(start)));
      }
      return false;
    }));
}

// Runs the fan for the whole hot dry and then stops the mop and the cover rod. It has no time
// limit in its keep hook: it relies on AddHeatingWire's step to finish TASK_HOT_DRY, so a line
// with the fan needs the wire as well.
void StationWashEngine::AddHeatingFan()
{
  const auto & p = StationLineTask::P();
  task_.AddMaterial(
    velkaron_base_station_mqtt::ENUM_SUPPLY_HEATING_FAN, p.heating_fan_action_mode,
    2 * p.patient_time_sec,
    task_.BeginWhen(
      [this] {return task_.StepAtLeast(S::TASK_HOT_DRY, S::READY);},
      [this] {
        RCLCPP_INFO(TaskCenterLogger(), "%s begin MATERIAL_HEATING_FAN.", prefix_.c_str());
      }),
    task_.KeepWhile([this](velkaron_mqtt::StepTime) {
      if (!task_.StepFinished(S::TASK_HOT_DRY)) {
        MopRotation(StationLineTask::P().mop_smart_rotation_warm_sec);
        return true;
      }
      // Marks the change step READY before the stop command is sent; whatever waits for
      // TASK_CHANGE cannot take it as proof that the mop has stopped.
      task_.UpdateStepStatus(S::TASK_CHANGE, S::READY);
      RCLCPP_INFO(
        TaskCenterLogger(), "%s last MATERIAL_HEATING_FAN, TASK_CHANGE run.", prefix_.c_str());
      task_.EditRequest([second = Second()](Request & r) {
        if (second) {
          Set(r.roll_mop, 0, 0);
        } else {
          r.roll_mop.cmd = 0;
          r.mop_lift.cmd = 0;
        }
        Set(r.dust_cover_rod, 0, 0);
      });
      task_.AsyncDealProcter(false, false);
      RCLCPP_INFO(TaskCenterLogger(), "%s AsyncDealProcter finish bottom.", prefix_.c_str());
      return false;
    }));
}

// Sets the length of the hot dry: warm_dry_time_sec counts from this step's begin, and its end
// releases the fan. Both share one begin condition, but only the wire is given a one-second wait.
void StationWashEngine::AddHeatingWire()
{
  const auto & p = StationLineTask::P();
  task_.AddMaterial(
    velkaron_base_station_mqtt::ENUM_SUPPLY_HEATING_WIRE, p.heating_wire_action_mode,
    p.patient_time_sec,
    task_.BeginWhen(
      [this] {return task_.StepAtLeast(S::TASK_HOT_DRY, S::READY);},
      [this] {
        RCLCPP_INFO(TaskCenterLogger(), "%s begin MATERIAL_HEATING_WIRE.", prefix_.c_str());
      }, std::chrono::seconds(1)),
    task_.KeepWhile([this](velkaron_mqtt::StepTime start) {
      if (task_.Seconds(start) <= StationLineTask::P().warm_dry_time_sec) {
        return true;
      }
      task_.UpdateStepStatus(S::TASK_HOT_DRY, S::FINISHED);
      RCLCPP_INFO(
        TaskCenterLogger(), "%s last MATERIAL_HEATING_WIRE, TASK_HOT_DRY finish.", prefix_.c_str());
      return false;
    }));
}

// Spans the whole tank sequence: switches the dirty-water tank on at TASK_EMPTY_TANK and off only
// after TASK_CLEAN_TANK is FINISHED and the pump-over time has run out. The steps between rely on
// it for the switch-off.
void StationWashEngine::AddTankDrain()
{
  task_.AddEmpty(
    StationLineTask::P().heart_beat_sec,
    task_.BeginWhen(
      [this] {return task_.StepAtLeast(S::TASK_EMPTY_TANK, S::READY);},
      [this] {
        RCLCPP_INFO(TaskCenterLogger(), "%s begin TASK_EMPTY_TANK.", prefix_.c_str());
        task_.AsyncDealDirtyTank(true, false);
        RCLCPP_INFO(
          TaskCenterLogger(), "%s AsyncDealDirtyTank do dirty-water tank.", prefix_.c_str());
      }),
    task_.KeepWhile([this](velkaron_mqtt::StepTime) {
      if (!task_.StepFinished(S::TASK_CLEAN_TANK)) {
        return true;
      }
      // Asked only after the cleaning is finished, so the run-out is not consulted while the tank
      // is still in use.
      if (!PumpOverDone()) {
        return true;
      }
      task_.AsyncDealDirtyTank(false, false);
      RCLCPP_INFO(
        TaskCenterLogger(), "%s AsyncDealDirtyTank finish dirty-water tank.", prefix_.c_str());
      return false;
    }));
}

// Covers two waits in one step: the begin hook ends the emptying and releases the water supply,
// and the keep hook waits for the tank cleaning that follows the supply.
void StationWashEngine::AddTankCleaningWait()
{
  auto begin = [this](velkaron_mqtt::StepTime & start) {
      // On the second generation each look before READY moves the stamp, so it ends up at the last
      // look before the emptying started. With a timeout of 120 s and that look at 50 s, a tank
      // that does not read empty is given up at 170 s. The first generation takes no stamp and
      // passes as soon as the status is READY.
      if (!task_.StepAtLeast(S::TASK_EMPTY_TANK, S::READY)) {
        if (Second()) {
          start = task_.Now();
          tank_gate_stamped_ = true;
        }
        return false;
      }
      const auto & p = StationLineTask::P();
      const int dirty = StationLineTask::Levels().dirty_water;
      long used_ns = 0;
      if (Second()) {
        // Ready from the start (the usual case): the water supply may follow at once. Ready
        // later: once the tank reads empty or its drain time is up.
        if (tank_gate_stamped_ && !DirtyTankLevel::Empty(dirty, p.dirty_tank_empty_threshold) &&
          task_.Seconds(start) < p.dirty_tank_empty_timeout_sec)
        {
          return false;
        }
        used_ns = static_cast<long>(task_.Nanos(start));
      }
      task_.UpdateStepStatus(S::TASK_EMPTY_TANK, S::FINISHED);
      RCLCPP_INFO(
        TaskCenterLogger(), "%s last TASK_EMPTY_TANK, dirty_water_can_ is %d, use time %ld.",
        prefix_.c_str(), dirty, used_ns);
      // Replaces the drain's stamp, which is used up by now; the keep hook measures from here.
      start = task_.Now();
      task_.UpdateStepStatus(S::TASK_ADD_WATER, S::READY);
      RCLCPP_INFO(TaskCenterLogger(), "%s begin TASK_ADD_WATER.", prefix_.c_str());
      return true;
    };
  auto keep = [this](velkaron_mqtt::StepTime start) {
      if (!task_.StepAtLeast(S::TASK_CLEAN_TANK, S::READY)) {
        return true;
      }
      const auto & p = StationLineTask::P();
      const auto levels = StationLineTask::Levels();
      // The higher of the two levels decides, so a drained dirty tank does not end the cleaning
      // while the clean one still holds water.
      const bool empty = DirtyTankLevel::Empty(
        std::max(levels.dirty_water, levels.clean_water), p.dirty_tank_empty_threshold);
      // The time runs from this step's begin, not from the cleaning's, so the water uptake in
      // between uses up part of the timeout.
      if (!empty && task_.Seconds(start) <= p.dirty_tank_empty_timeout_sec) {
        return true;
      }
      if (!PumpOverDone()) {
        return true;
      }
      task_.UpdateStepStatus(S::TASK_CLEAN_TANK, S::FINISHED);
      RCLCPP_INFO(
        TaskCenterLogger(),
        "%s last TASK_CLEAN_TANK, dirty_water_can %d, clean_water_can %d, use time %ld.",
        prefix_.c_str(), levels.dirty_water, levels.clean_water,
        static_cast<long>(task_.Nanos(start)));
      // Only reports: TASK_CLEAN_TANK is already FINISHED, and the drain step goes on to switch
      // off. Judged on the dirty level alone, unlike the end condition above.
      if (DirtyTankLevel::Blocked(levels.dirty_water, p.dirty_tank_empty_threshold)) {
        ReportError(kErrorDirtyWater, "Dirty water can blocking");
      }
      return false;
    };
  task_.AddEmpty(StationLineTask::P().heart_beat_sec, begin, task_.KeepWhile(keep));
}

// Fills the clean tank between the emptying and the tank cleaning. Needs AddTankCleaningWait in
// the same line, which makes TASK_ADD_WATER READY and later finishes the cleaning started here.
void StationWashEngine::AddWaterSupplyNoLimit()
{
  const auto & p = StationLineTask::P();
  task_.AddMaterial(
    velkaron_base_station_mqtt::ENUM_SUPPLY_WATER_NO_LIMIT, p.water_no_limit_action_mode,
    p.patient_time_sec,
    task_.BeginWhen(
      [this] {
        // A tank at or above the enough threshold may be filled while the wash still runs; a lower
        // one waits for the end of the wash. With a threshold of 50, a level of 50 begins at once
        // and 49 waits.
        return task_.StepAtLeast(S::TASK_ADD_WATER, S::READY) &&
        (StationLineTask::Levels().clean_water >= StationLineTask::P().clean_tank_enough_threshold ||
        task_.StepFinished(S::TASK_CLEAN_BOTTOM));
      },
      [this] {RCLCPP_INFO(TaskCenterLogger(), "%s begin TASK_ADD_WATER.", prefix_.c_str());}),
    task_.KeepWhile([this](velkaron_mqtt::StepTime start) {
      const auto & p = StationLineTask::P();
      const int clean = StationLineTask::Levels().clean_water;
      // Ends at the needed level or after the timeout, and the cleaning follows in both cases,
      // even with a tank that is not full enough.
      if (clean < p.clean_tank_need_threshold && task_.Seconds(start) <= p.clean_tank_need_timeout_sec) {
        return true;
      }
      task_.UpdateStepStatus(S::TASK_ADD_WATER, S::FINISHED);
      task_.UpdateStepStatus(S::TASK_CLEAN_TANK, S::READY);
      RCLCPP_INFO(
        TaskCenterLogger(),
        "%s last TASK_ADD_WATER, begin TASK_CLEAN_TANK, clean_water_can_ is %d, use time %ld.",
        prefix_.c_str(), clean, static_cast<long>(task_.Nanos(start)));
      // No switch-off is sent by this step: AddTankDrain's step, still held until TASK_CLEAN_TANK
      // is FINISHED, sends it.
      task_.AsyncDealDirtyTank(true, true);
      RCLCPP_INFO(TaskCenterLogger(), "%s AsyncDealDirtyTank do clean tank.", prefix_.c_str());
      return false;
    }));
}

}  // namespace task_center
