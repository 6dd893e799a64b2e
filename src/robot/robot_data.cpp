// Robot data handling: status flags and readings from the snapshot, their events, and the
// automatic station visits over "do_task".
#include <chrono>

#include "robot/robot.h"
#include "robot/task_center.pb.h"
#include "task_center/param_manager.h"
#include "task_center/task_center_holders.h"

namespace robot
{

namespace
{

// Turns the latest robot snapshot into shared status values, events and station task requests.
// HandleRobotData runs one pass: the report and sensor handlers update atomics, raise events on
// changes and tell the caller through output flags whether a cancel-all or a station visit is
// wanted. The task service is called only after both have run. Station requests go through
// TriggerStationTask, which holds station_mutex_ to decide and to record, but not during the call.
// That lock covers the station flags shared with the event handlers.
constexpr std::chrono::seconds kStationTriggerSpacing{120};

// With -n, sudo fails at once instead of prompting for a password, so a missing permission cannot
// leave the command waiting for input.
const std::vector<std::string> kPowerOffCommand = {"sudo", "-n", "shutdown", "-P", "now"};

// Waiting for, entering or riding a lift counts as outside the lift for a cancel-all.
bool WaitingForLift(int32_t sub_status)
{
  return sub_status == task_center::FSM_GO_WAIT_POINT ||
         sub_status == task_center::FSM_GO_WAIT_LIFT_POINT ||
         sub_status == task_center::FSM_WAIT_LIFT_ASSIGN ||
         sub_status == task_center::FSM_GET_TAKE_WAIT_LIFT;
}

}  // namespace

void Robot::HandleRobotData()
{
  // One local snapshot serves the whole pass, so the report and the sensor data come from the same
  // moment.
  const robot::RobotInfo info = GetRobotInfo();
  {
    std::lock_guard<std::mutex> lock(level_zero_mutex_);
    if (!level_zero_fresh_) {
      return;
    }
  }
  // The handlers only ever set these to true, so without this reset AutoTriggerPowerOut could log
  // a reason left from an earlier pass.
  clean_water_reason_ = false;
  dirty_water_reason_ = false;
  dust_box_reason_ = false;
  bool low_power_need = false;
  bool power_out_need = false;
  bool cancel_all = false;

  if (info.has_clean_robot_report()) {
    HandleReport(info.clean_robot_report(), &cancel_all);
  }
  if (info.has_sensor_data()) {
    HandleSensorData(info.sensor_data(), &low_power_need, &power_out_need);
  }
  // HandleReport asks for this only on the pass that sees the button go down, so a button held in
  // the lift sends one request, not one per pass.
  if (cancel_all && !CallDoTaskSrv(7, 506)) {
    RCLCPP_ERROR(get_logger(), "ErrorCode: %d, Emergency stop in lift, cancel all task failed",
      kErrorCancelAllInLift);
  }
  {
    std::lock_guard<std::mutex> lock(station_mutex_);
    // An accepted request blocks another of its kind while the need is reported. A pass without
    // the need, which includes low readings taken inside the station, arms it again. This happens
    // before the switch below is looked at, so the flags are cleared with the switch off too.
    if (!low_power_need) {
      station_.supply_triggered = false;
    }
    if (!power_out_need) {
      station_.power_out_triggered = false;
    }
  }
  if (!param_->station_task_switch) {
    return;
  }
  // The order is a priority: a request started here stamps last_station_trigger_, which holds back
  // the supply and power-out requests after it. Supply goes before power-out for the same reason.
  DockTriggerStationTask();
  if (low_power_need) {
    AutoTriggerSupply();
  }
  if (power_out_need) {
    AutoTriggerPowerOut();
  }
}

// Compares each reported state with the one kept from earlier passes and acts on the change. A
// None value leaves the kept state alone, so a gap in the reports is not taken for a release.
void Robot::HandleReport(const cleaning_component::CleanRobotReport & report, bool * cancel_all)
{
  const int emergency = report.emergency_btn();
  if (emergency != cleaning_component::EmergencyNone) {
    const bool was_pressed = emergency_stop_.load();
    const bool pressed = emergency == cleaning_component::EmergencyStop;
    emergency_stop_.store(pressed);
    if (!was_pressed && pressed) {
      RCLCPP_INFO(get_logger(), "EmergencyPressCall");
      RaiseEvent(10016);
      PublishExceptionHandle(kErrorEmergencyStop);
      if (fsm_status_.load() == task_center::FSM_LIFT && !WaitingForLift(fsm_sub_status_.load())) {
        *cancel_all = true;
      }
    } else if (was_pressed && emergency == cleaning_component::EmergencyResume) {
      RCLCPP_INFO(get_logger(), "EmergencyReleseCall");
      RaiseEvent(10017);
    }
  }

  const int bumper = report.bumper_status();
  if (bumper != cleaning_component::BumperNone) {
    const bool triggered = bumper == cleaning_component::BumperTrig;
    // The exchange stores the new state and yields the old one in a single step, so a bumper that
    // stays pressed raises its event once.
    if (collision_bar_.exchange(triggered) != triggered) {
      if (triggered) {
        RCLCPP_INFO(get_logger(), "TriggerBumpCall");
        RaiseEvent(10018);
        bumper_unlock_needed_.store(true);
        backing_start_time_ms_.store(-1);
      } else {
        bumper_unlock_needed_.store(false);
      }
    }
  }

  // The power button acts once per press: the snapshot keeps reporting it until it changes.
  const int power = report.power_btn();
  if (power == cleaning_component::PowerBTN_Trigger) {
    if (!power_button_pressed_) {
      power_button_pressed_ = true;
      RCLCPP_INFO(get_logger(), "PowerOffTrigger");
      command_runner_->Run(kPowerOffCommand);
    }
  } else if (power != cleaning_component::PowerBTN_None && power_button_pressed_) {
    // PowerBTN_None does not get here: the press stays latched, and a report without a button
    // state between two triggers cannot run the shutdown twice.
    power_button_pressed_ = false;
    RCLCPP_INFO(get_logger(), "PowerOffLoose");
  }
}

// The status values are stored wherever the robot is, but needs and their events are held back in
// the station. The need flags are only set, never cleared, so the caller must pass them in as
// false.
void Robot::HandleSensorData(
  const bottom_internal::SensorDataProto & sensor, bool * low_power_need, bool * power_out_need)
{
  const int32_t fsm = fsm_status_.load();
  const bool in_station = fsm == task_center::FSM_STATION;

  const bottom_internal::BatteryData & battery = sensor.battery();
  if (IsReading(battery)) {
    const int32_t charge = battery.charge_status();
    if (charge != bottom_internal::Charge_None) {
      // Charge_None is skipped above, so the last known charge state survives it and the
      // comparison is between two real states.
      const int32_t old_charge = last_charge_state_.exchange(charge);
      if (old_charge == bottom_internal::NotCharging && charge == bottom_internal::Charging) {
        charging_.store(true);
        RCLCPP_INFO(get_logger(), "ChargeTrigger");
        RaiseEvent(10019);
      } else if (old_charge == bottom_internal::Charging && charge == bottom_internal::NotCharging) {
        charging_.store(false);
      }
    }
    const int32_t level = battery.remain_ratio();
    const int32_t old_level = battery_level_.exchange(level);
    // The limit itself is not low: with a threshold of 10, 9 is low and 10 is not. Clean water
    // below uses <=, so there 10 is already low.
    const bool low = level < param_->low_power_threshold;
    low_battery_.store(low);
    if (low && last_charge_state_.load() != bottom_internal::Charging && !in_station) {
      *low_power_need = true;
      // The need is reported on every pass, the event only when the level moves: readings 10, 9,
      // 9, 8 raise it at the first 9 and at the 8.
      if (level != old_level) {
        RCLCPP_INFO(get_logger(), "LowPowerTrigger");
        RaiseEvent(10020);
      }
    }
  }

  if (IsReading(sensor.clean_water_can())) {
    const int32_t value = sensor.clean_water_can().value();
    // The low byte is the level and the next byte the volume: 15365 is 60 * 256 + 5, giving level
    // 5 and volume 60.
    const int32_t level = value & 0xFF;
    const int32_t old_level = clean_water_level_.exchange(level);
    water_volume_.store((value >> 8) & 0xFF);
    const bool low = level <= param_->clean_water_threshold;
    clean_water_low_.store(low);
    if (low && !in_station) {
      clean_water_reason_ = true;
      *power_out_need = true;
      if (level != old_level) {
        RCLCPP_INFO(get_logger(), "CleanWaterNeedCall");
        RaiseEvent(10021);
      }
    }
  }

  if (IsReading(sensor.dirty_water_can())) {
    const int32_t value = sensor.dirty_water_can().value();
    const int32_t old_level = dirty_water_level_.exchange(value);
    const bool full = value >= param_->dirty_water_threshold;
    dirty_water_full_.store(full);
    if (full && !in_station) {
      dirty_water_reason_ = true;
      *power_out_need = true;
      if (value != old_level) {
        RCLCPP_INFO(get_logger(), "DirtyWaterCall");
        RaiseEvent(10022);
      }
    }
  }

  if (IsReading(sensor.dust_box())) {
    HandleDustBox(sensor.dust_box(), fsm, power_out_need);
  }
  if (sensor.has_devices_status()) {
    dust_collect_state_.store(sensor.devices_status().dust_collect().val());
  }
  if (IsReading(sensor.mop_water_speed())) {
    water_flow_sum_.fetch_add(sensor.mop_water_speed().value());
  }
}

// Asked on every dust-box pass, so a change in the task center's parameters counts from the next
// one; the member is the fallback when there are none.
int32_t Robot::DustbinWorkTimeThreshold() const
{
  if (const auto params = task_center::g_param_manager.Get()) {
    return params->dustbin_work_time_threshold;
  }
  return dustbin_work_time_threshold_.load();
}

void Robot::HandleDustBox(
  const bottom_internal::BasicSensorData & dust_box, int32_t fsm, bool * power_out_need)
{
  const int32_t value = dust_box.value();
  dust_box_level_.store(value);
  // The level alone is not enough: the counted working time must exceed its threshold too. This
  // pass's seconds are added further down, so they count from the next pass.
  const bool full = value >= param_->dustbin_threshold &&
    working_seconds_.load() > DustbinWorkTimeThreshold();
  dust_box_full_.store(full);
  const auto now = clock_->Now();
  if (fsm == task_center::FSM_WORKING) {
    // The cast drops fractions. For passes 0.4 s apart it yields 0, 0 and then 1, with 0.2 s
    // carried over.
    const auto counted = std::chrono::duration_cast<std::chrono::seconds>(now - working_stamp_);
    working_seconds_.fetch_add(static_cast<int32_t>(counted.count()));
    // The part of a second not counted yet stays for the next pass.
    working_stamp_ += counted;
  } else {
    // The stamp follows the clock outside work, so idle time is not added when work resumes.
    working_stamp_ = now;
  }

  const bool need = full && fsm != task_center::FSM_STATION;
  bool spaced = false;
  {
    std::lock_guard<std::mutex> lock(station_mutex_);
    spaced = StationSpacingPassedUnlock(now);
  }
  if (!need) {
    dust_box_announced_ = false;
    return;
  }
  if (spaced) {
    dust_box_reason_ = true;
    *power_out_need = true;
    // Said once per need, not on every pass while it lasts.
    if (!dust_box_announced_) {
      dust_box_announced_ = true;
      RCLCPP_INFO(get_logger(), "DustBoxCall");
      RaiseEvent(10023);
    }
  }
}

// The caller must hold station_mutex_. Before the first request there is no stamp and the answer
// is true; after it, exactly 120 s is still too early.
bool Robot::StationSpacingPassedUnlock(common_util::SteadyClock::TimePoint now) const
{
  return !last_station_trigger_ || now - *last_station_trigger_ > kStationTriggerSpacing;
}

// Checks and stamps under the lock, calls without it, then records the result under it again. The
// ready function runs with station_mutex_ held and must not take it.
void Robot::TriggerStationTask(
  const std::function<bool(const StationFlags &)> & ready, const char * start_text,
  const std::function<bool()> & call, const char * failure_text, bool StationFlags::* flag,
  bool accepted_value)
{
  uint64_t generation = 0;
  {
    std::lock_guard<std::mutex> lock(station_mutex_);
    const auto now = clock_->Now();
    if (!ready(station_) || !StationSpacingPassedUnlock(now)) {
      return;
    }
    RCLCPP_INFO(get_logger(), "%s", start_text);
    // Stamped before the outcome is known, so a refused request also waits out the spacing before
    // the next attempt.
    last_station_trigger_ = now;
    // Station events raise this counter. If it goes from 4 to 5 during the call, the result is not
    // recorded and the state set by the event stands.
    generation = station_generation_;
  }
  const bool accepted = call();
  std::lock_guard<std::mutex> lock(station_mutex_);
  if (!accepted) {
    RCLCPP_ERROR(get_logger(), "ErrorCode: %d, %s", kErrorTriggerStationTask, failure_text);
  } else if (generation == station_generation_) {
    station_.*flag = accepted_value;
  }
}

// Acceptance clears station_task_error, which is what lets supply and power-out requests start
// again.
void Robot::DockTriggerStationTask()
{
  TriggerStationTask(
    [](const StationFlags & station) {return station.station_task_error && station.docking;},
    "Trig station recovery error station task",
    [this] {return CallDoTaskSrv(200, 30003);},
    "Trigger recovery station task failed", &StationFlags::station_task_error, false);
}

void Robot::AutoTriggerSupply()
{
  TriggerStationTask(
    [](const StationFlags & station) {
      return !station.station_task_error && !station.supply_triggered;
    },
    "Trig supply task",
    [this] {
      task_center::SupplyTagMessage payload;
      payload.set_tag(task_center::SUPPLY_ALL);
      return CallDoTaskSrv(10, 103, payload);
    },
    "Trigger suply task failed", &StationFlags::supply_triggered, true);
}

void Robot::AutoTriggerPowerOut()
{
  TriggerStationTask(
    [](const StationFlags & station) {
      return !station.station_task_error && !station.power_out_triggered;
    },
    "Power out supply task trig",
    [this] {
      // Only the first matching reason is logged, even if several hold; the request sent is the
      // same for each.
      if (clean_water_reason_) {
        RCLCPP_INFO(get_logger(), "clean water trig supply task");
      } else if (dirty_water_reason_) {
        RCLCPP_INFO(get_logger(), "dirty water trig supply task");
      } else if (dust_box_reason_) {
        RCLCPP_INFO(get_logger(), "dust box supply task");
      }
      task_center::SupplyTagMessage payload;
      payload.set_tag(task_center::SUPPLY_POWER_OUT);
      return CallDoTaskSrv(10, 103, payload);
    },
    "Trigger suply task failed", &StationFlags::power_out_triggered, true);
}

bool Robot::CallDoTaskSrv(const int32_t & model, const int32_t & cmd)
{
  return CallDoTaskSrv(model, cmd, task_center::SubTaskStationDesc());
}

bool Robot::CallDoTaskSrv(
  const int32_t & model, const int32_t & cmd, const google::protobuf::MessageLite & payload)
{
  // Without a client the caller sees an ordinary failure, so TriggerStationTask leaves its flag
  // unchanged.
  if (!do_task_client_) {
    RCLCPP_ERROR(get_logger(), "ErrorCode: %d, call do task failed: no client", kErrorCallDoTask);
    return false;
  }
  common_util::DoTaskReply reply;
  if (do_task_client_->Call(model, cmd, payload, &reply)) {
    return true;
  }
  // A refusal is logged by the client; a call that got no answer is logged here as well.
  if (reply.code == -1) {
    RCLCPP_ERROR(get_logger(), "ErrorCode: %d, call do task failed", kErrorCallDoTask);
  }
  return false;
}

}  // namespace robot
