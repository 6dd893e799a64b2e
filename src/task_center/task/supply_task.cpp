/*
 * Carries out a supply at the base station as a set of steps that are added together and open one
 * another through their statuses, from WAITING over READY to FINISHED. Arrival opens water
 * replacement and dust collection. The end of the replacement opens the emptying of the dirty tank
 * and, if water is wanted, the refill; the end of the last dust-box cleaning opens charging.
 * Station replies feed into the same run, as a manual-charging flag or as an error. A smaller task
 * does the charging alone, with the same status scheme.
 */
#include "task_center/task/supply_task.h"

#include <ctime>

#include "mqtt/station_json.h"
#include "task_center/error_report.h"
#include "task_center/robot_state.h"
#include "task_center/task/dirty_tank_drain.h"

namespace task_center
{

namespace
{

constexpr int kErrorEmergency = 100500112;
constexpr int kErrorStationReply = 100500096;
using S = StationStep;
using Request = StationTaskWithProcter::Request;

std::string TaskId(const std::string & name)
{
  return name + "_" + std::to_string(static_cast<long>(std::time(nullptr)));
}

void Off(velkaron_protocol::msg::MotorCommand & channel)
{
  channel.cmd = 0;
  channel.duty = 0;
}

}  // namespace

SupplyOptions MakeSupplyOptions(const std::string & station_id, const StationTaskParam & param)
{
  SupplyOptions options;
  options.station_id = station_id;
  options.replace_water = param.whole_tank;
  // A volume of 0 means no refill: the water steps then start as finished and are not added to the
  // line.
  options.water_needed = param.water_volume > 0;
  options.do_not_out = param.do_not_out;
  return options;
}

SupplyLineTask::SupplyLineTask(
  SupplyLineKind kind, SupplyOptions options, StationTaskContext context,
  ActuatorWorker::Call call)
: StationLineTask(TaskId(kind.name), options.station_id, std::move(context), std::move(call)),
  kind_(std::move(kind)), options_(std::move(options)), wash_(*this, kind_.name)
{
  wash_.SetIntegratedStation(kind_.integrated);
  for (int id : {S::TASK_DUST_COLLECTION, S::TASK_REPLACE_WATER, S::TASK_EMPTY_TANK,
      S::TASK_CLEAN_DBOX_FIRST, S::TASK_WAIT_DBOX, S::TASK_CLEAN_DBOX, S::TASK_CHANGE})
  {
    UpdateStepStatus(id, S::WAITING);
  }
  // Without a refill both water steps count as finished from the start; left waiting,
  // TASK_ADD_WATER would keep the heartbeat going for good.
  const int water = options_.water_needed ? S::WAITING : S::FINISHED;
  UpdateStepStatus(S::TASK_ADD_WATER, water);
  UpdateStepStatus(S::TASK_WATER_FINISH, water);
}

SupplyTask::SupplyTask(SupplyOptions options, StationTaskContext context, ActuatorWorker::Call call)
: SupplyLineTask({"SupplyTask", 100500026, false, false}, std::move(options), std::move(context),
    std::move(call)) {}

PowerOutSupplyTask::PowerOutSupplyTask(
  SupplyOptions options, StationTaskContext context, ActuatorWorker::Call call)
: SupplyLineTask({"PowerOutSupplyTask", 100500025, true, false}, std::move(options),
    std::move(context), std::move(call)) {}

bool SupplyLineTask::SetInStation()
{
  StationTaskWithProcter::SetInStation();
  // These two steps do not depend on each other, so both open on arrival. The rest stay closed
  // until an earlier step opens them.
  UpdateStepStatus(S::TASK_REPLACE_WATER, S::READY);
  UpdateStepStatus(S::TASK_DUST_COLLECTION, S::READY);
  return true;
}

bool SupplyLineTask::DoPreempt()
{
  ReleaseOnPreempt(options_.do_not_out, true, kind_.name);
  return false;
}

void SupplyLineTask::InsertLine()
{
  // The heartbeat goes on until refill, emptying and charging are all finished. Dust-box work
  // needs no term of its own, since charging opens only after the last cleaning.
  AddHeartbeat([this](velkaron_mqtt::StepTime) {
      return !StepFinished(S::TASK_ADD_WATER) || !StepFinished(S::TASK_EMPTY_TANK) ||
             !StepFinished(S::TASK_CHANGE);
    }, kind_.name);
  AddWaterReplacement();
  if (options_.water_needed) {
    AddWaterSupply();
    AddWaterFinishCheck();
  }
  AddDirtyTankDrain();
  wash_.AddDustCollection(kind_.name + " AsyncDealProcter start dust-collection.");
  wash_.AddDustBoxCleaning(true);
  wash_.AddDustBoxWait();
  // The callback belongs to the second cleaning, the one added with false. It opens charging and
  // switches the dust-box actuators off.
  wash_.AddDustBoxCleaning(false, [this] {
      UpdateStepStatus(S::TASK_CHANGE, S::READY);
      // Sent behind whatever switch-on is still queued, when the actuators may be on by then.
      EditRequest([](Request & r) {
          r.swp_lift.cmd = 0;
          Off(r.dust_cover_rod);
          Off(r.dust_collection);
        });
      AsyncDealProcter(true, false, {}, kActuators);
      RCLCPP_INFO(
        TaskCenterLogger(), "%s AsyncDealProcter finish clean-dust-box.", kind_.name.c_str());
      RCLCPP_INFO(
        TaskCenterLogger(), kind_.power_out ? "%s last TASK_CLEAN_DBOX." :
        "%s last TASK_CLEAN_DBOX, start TASK_CHANGE.", kind_.name.c_str());
    });
  // The manual-charging flag is handed over as a reader, not as a value, because a station reply
  // can set it long after this line was built.
  AddCharging(
    [this] {return StepAtLeast(S::TASK_CHANGE, S::READY);}, P().change_threshold,
    options_.do_not_out, kind_.name, [this] {return manual_charging_.load();});
}

// Common end of a replacement that really ran, whether by level, run-out pump time, timeout or a
// full dirty tank. It switches off what the begin step switched on before it opens the steps that
// follow.
void SupplyLineTask::EndReplacement()
{
  RCLCPP_INFO(TaskCenterLogger(), "%s finish TASK_REPLACE_WATER.", kind_.name.c_str());
  AsyncDealDirtyTank(false, false);
  UpdateStepStatus(S::TASK_REPLACE_WATER, S::FINISHED);
  UpdateStepStatus(S::TASK_EMPTY_TANK, S::READY);
  if (options_.water_needed) {
    UpdateStepStatus(S::TASK_ADD_WATER, S::READY);
  }
  auto robot = GetRobotState();
  // The tank is now recorded as holding the target disinfectant, and that is saved. A supply
  // without replacement never gets here, so its record stays as it was.
  robot->SetTankDisinfectant(robot->TargetDisinfectant());
  robot->SaveDisinfectantInfo();
}

void SupplyLineTask::AddWaterReplacement()
{
  auto begin = BeginWhen(
    [this] {return StepAtLeast(S::TASK_REPLACE_WATER, S::READY);},
    [this] {
      if (options_.replace_water) {
        RCLCPP_INFO(TaskCenterLogger(), "%s begin TASK_REPLACE_WATER.", kind_.name.c_str());
        AsyncDealDirtyTank(true, true);
      } else {
        RCLCPP_INFO(TaskCenterLogger(), "Don't need replace water");
      }
    });
  auto keep = [this](velkaron_mqtt::StepTime start) {
      // Nothing to replace: the step finishes at its first poll and opens the same followers as
      // EndReplacement, but leaves the pump and the disinfectant record alone.
      if (!options_.replace_water) {
        UpdateStepStatus(S::TASK_REPLACE_WATER, S::FINISHED);
        UpdateStepStatus(S::TASK_EMPTY_TANK, S::READY);
        if (options_.water_needed) {
          UpdateStepStatus(S::TASK_ADD_WATER, S::READY);
        }
        return false;
      }
      const auto levels = Levels();
      // The order matters. A dirty level of 100 ends the replacement even with plenty of clean
      // water left, and so does the timeout. Only then may a clean level above the threshold keep
      // it going.
      if (levels.dirty_water >= 100) {
        ReportError(kind_.dirty_full_code, "dirty_tank_full");
      } else if (Seconds(start) > P().clean_tank_replace_timeout_sec) {
        RCLCPP_INFO(TaskCenterLogger(), "%s TASK_REPLACE_WATER timeout.", kind_.name.c_str());
      } else if (levels.clean_water > P().station_switch_water_thread) {
        return true;
      } else if (!PumpOverRunOut(clean_pump_over_, P().clean_tank_pump_over_time)) {
        // The clean level is down to the threshold, yet the pump runs on until
        // clean_tank_pump_over_time has run out.
        return true;
      }
      EndReplacement();
      return false;
    };
  AddEmpty(P().heart_beat_sec, std::move(begin), KeepWhile(std::move(keep)));
}

void SupplyLineTask::AddWaterSupply()
{
  auto begin = BeginWhen(
    [this] {return StepAtLeast(S::TASK_ADD_WATER, S::READY);},
    [this] {
      RCLCPP_INFO(TaskCenterLogger(), "%s begin TASK_ADD_WATER.", kind_.name.c_str());
      // Opens the finish check, which must not begin before the refill itself has begun.
      UpdateStepStatus(S::TASK_WATER_FINISH, S::READY);
    });
  auto keep = [this](velkaron_mqtt::StepTime start) {
      const int clean = Levels().clean_water;
      // The refill goes on while the level is below the threshold, the time is not over and the
      // finish check has not closed the step. With a threshold of 90, a level of 89 goes on and 90
      // ends it; a time exactly equal to the timeout still goes on.
      if (clean < P().clean_tank_enough_threshold &&
        Seconds(start) <= P().clean_tank_enough_timeout_sec && !StepFinished(S::TASK_ADD_WATER))
      {
        return true;
      }
      UpdateStepStatus(S::TASK_ADD_WATER, S::FINISHED);
      RCLCPP_INFO(
        TaskCenterLogger(), "%s last TASK_ADD_WATER, clean_water_can_ is %d, use time %ld.",
        kind_.name.c_str(), clean, static_cast<long>(Nanos(start)));
      return false;
    };
  AddMaterial(
    velkaron_base_station_mqtt::ENUM_SUPPLY_WATERING, P().watering_action_mode,
    P().patient_time_sec, std::move(begin), KeepWhile(std::move(keep)));
}

void SupplyLineTask::AddWaterFinishCheck()
{
  AddCheckFinish(
    BeginWhen(
      [this] {return StepAtLeast(S::TASK_WATER_FINISH, S::READY);},
      [this] {
        RCLCPP_INFO(TaskCenterLogger(), "%s begin MqttConnectCheckFinish", kind_.name.c_str());
      }),
    KeepWhile([this](velkaron_mqtt::StepTime) {
      // The refill and this check end each other. A result of 2 closes both steps, which stops the
      // refill at its next poll; a refill that ended by level or timeout stops the check here.
      if (WaterCheckResult() != 2 && !StepFinished(S::TASK_ADD_WATER)) {
        return true;
      }
      UpdateStepStatus(S::TASK_WATER_FINISH, S::FINISHED);
      UpdateStepStatus(S::TASK_ADD_WATER, S::FINISHED);
      return false;
    }));
}

void SupplyLineTask::AddDirtyTankDrain()
{
  DirtyTankDrain::Add(*this, kind_.name, dirty_pump_over_);
}

// Sorts the station's answer to a supply request: some codes are taken as harmless, one stops
// charging, and the others are reported and put the task in error.
void SupplyLineTask::DealSupplyMaterialRequestRe(const std::string & payload)
{
  velkaron_base_station_mqtt::SupplyMaterialRsp rsp;
  if (!DecodeReply(payload, rsp)) {
    if (kind_.integrated) {
      // Whether the station did what was asked is unknown: the supply cannot count as done.
      DealError();
    }
    // For a station that is not integrated, an unreadable reply is dropped and the line goes on.
    return;
  }
  const auto & h = rsp.rsp_header();
  switch (h.err_code()) {
    case velkaron_base_station_common::ENUM_SUCCESS:
      return;
    case velkaron_base_station_common::ENUM_ADD_WATER_FINISHED:
      RCLCPP_INFO(TaskCenterLogger(), "Station add water finished!!!");
      return;
    case velkaron_base_station_common::ENUM_CONFLICT_WITH_MANUAL_CHARGE:
      // The same code means different things by supply type. For charging it sets the flag that
      // the charging step reads, and the other steps go on. For other supplies an integrated
      // station's answer is let pass, while any other station's falls through to the error below.
      if (rsp.supply_type() == velkaron_base_station_mqtt::ENUM_SUPPLY_CHARGING) {
        RCLCPP_INFO(TaskCenterLogger(), "hand charging open, stop charging task");
        manual_charging_.store(true);
        return;
      }
      if (kind_.integrated) {
        // The integrated station answers so while a manual charge runs; the supply goes on.
        RCLCPP_INFO(TaskCenterLogger(), "Station add water finished!!!");
        return;
      }
      break;
    case velkaron_base_station_common::ENUM_EMERGENCY_STOP_PRESSED:
      ReportError(kErrorEmergency, "station happen emergency, station task try stop work");
      DealError();
      return;
    default:
      break;
  }
  // Reached by codes without a case of their own and by a manual-charge conflict that was not let
  // pass above.
  ReportError(
    kErrorStationReply, "MQTT Material get error, code: %d, msg : %s", h.err_code(),
    h.err_msg().c_str());
  DealError();
}

PureChargingSupplyTask::PureChargingSupplyTask(
  std::string station_id, bool start_at_once, bool do_not_out, StationTaskContext context,
  ActuatorWorker::Call call)
: StationLineTask(TaskId("PureChargingSupplyTask"), std::move(station_id), std::move(context),
    std::move(call)),
  do_not_out_(do_not_out)
{
  UpdateStepStatus(S::TASK_CHANGE, S::WAITING);
  // For a robot that is already in the station: charging is open from the start. Otherwise it
  // waits until SetInStation is called.
  if (start_at_once) {
    StationTaskWithProcter::SetInStation();
    UpdateStepStatus(S::TASK_CHANGE, S::READY);
  }
}

bool PureChargingSupplyTask::SetInStation()
{
  StationTaskWithProcter::SetInStation();
  UpdateStepStatus(S::TASK_CHANGE, S::READY);
  return true;
}

bool PureChargingSupplyTask::DoPreempt()
{
  ReleaseOnPreempt(do_not_out_, true, "PureChargingSupplyTask");
  return false;
}

void PureChargingSupplyTask::InsertLine()
{
  // Charging is the only step here, so the heartbeat ends with it.
  AddHeartbeat(
    [this](velkaron_mqtt::StepTime) {return !StepFinished(S::TASK_CHANGE);},
    "PureChargingSupplyTask");
  AddCharging(
    [this] {return StepAtLeast(S::TASK_CHANGE, S::READY);}, P().change_threshold, do_not_out_,
    "PureChargingSupplyTask");
}

}  // namespace task_center
