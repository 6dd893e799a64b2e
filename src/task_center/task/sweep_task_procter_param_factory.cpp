/*
 * Turns a work type and a zone's clean levels into the request that commands the cleaning
 * actuators. GeneralSweepTaskProcterParam looks the type up in a table filled once by the
 * constructor and calls the builder bound to it. Builders start from a fresh request or from
 * another builder's result, so a channel nobody sets keeps the message's default. The variants for
 * less water, no water or a stopped roller take the normal cleaning request and overwrite single
 * channels. Duties are read from the parameters when a request is built, not when the table is
 * filled.
 */
#include "task_center/task/sweep_task_procter_param_factory.h"

#include "task_center/error_report.h"
#include "task_center/param_manager.h"
#include "task_center/task/task_params.h"
#include "task_center/task_center_holders.h"

namespace task_center
{

namespace
{

using Request = SweepTaskProcterParamFactory::Request;

// Any mode but 1 gives 1. GetGuardSweepParam does not ask here and fixes the command at 3.
int32_t RollDirection(const ParamManager & p)
{
  return p.roll_direct_mode == 1 ? 3 : 1;
}

void Set(velkaron_protocol::msg::MotorCommand & channel, int32_t cmd, int32_t duty)
{
  channel.cmd = cmd;
  channel.duty = duty;
}

}  // namespace

// OFF and unknown levels both give 0. The callers test for OFF first, so a 0 from here means an
// unknown level, and the channel is then commanded on with duty 0.
int32_t CleanLevelDuty(int level, int32_t soft, int32_t standard, int32_t strong)
{
  switch (level) {
    case CLEAN_TYPE_SOFT:
      return soft;
    case CLEAN_TYPE_STANDARD:
      return standard;
    case CLEAN_TYPE_STRONG:
      return strong;
    default:
      return 0;
  }
}

std::shared_ptr<SweepTaskProcterParamFactory> SweepTaskProcterParamFactory::GetInstance()
{
  // A function-local static is set up once even under concurrent first calls. The builders hold a
  // raw pointer to this object, which stays alive through this shared_ptr.
  static const auto instance = std::make_shared<SweepTaskProcterParamFactory>();
  return instance;
}

SweepTaskProcterParamFactory::SweepTaskProcterParamFactory()
{
  using F = SweepTaskProcterParamFactory;
  const std::pair<int, Request (F::*)(int, const ActionZone &)> table[] = {
    {ASYNC_WORK_CLEAN, &F::GetCleanParam},
    {ASYNC_WORK_SELF_CLEAN, &F::GetSelfCleanParam},
    {ASYNC_WORK_WATER_UPTAKE, &F::GetWaterUptakeParam},
    {ASYNC_WORK_FAN_WATER_UPTAKE, &F::GetFanWaterUptakeParam},
    {ASYNC_WORK_CLOSE, &F::GetCloseParam},
    {ASYNC_WORK_GUARD_SWEEP, &F::GetGuardSweepParam},
    {ASYNC_WORK_CLEAN_WITHOUT_WATER, &F::GetCleanWithoutWaterParam},
    {ASYNC_WORK_DIRTY_CLEAN, &F::GetDirtyCleanParam},
    {ASYNC_WORK_REDUCE_WATER, &F::GetReduceWaterParam},
    {ASYNC_WORK_RESTORE_WATER, &F::GetRestoreWaterParam},
    {ASYNC_WORK_STOP_WATER_ROLLER, &F::GetStopWaterRollerParam},
    {ASYNC_WORK_RESTORE_WATER_ROLLER, &F::GetRestoreWaterRollerParam},
    {ASYNC_WORK_STOP_ROLLER_AND_MAIN_BRUSH, &F::GetStopRollerAndMainBrushParam},
    {ASYNC_WORK_RESTORE_ROLLER_AND_MAIN_BRUSH, &F::GetRestoreRollerAndMainBrushParam},
  };
  for (const auto & [type, member] : table) {
    // C++17 cannot capture a structured binding by name, so the member pointer is copied in by the
    // init-capture.
    builders_[type] = [this, member = member](int t, const ActionZone & zone) {
        return (this->*member)(t, zone);
      };
  }
}

Request SweepTaskProcterParamFactory::GeneralSweepTaskProcterParam(int type, const ActionZone & zone)
{
  auto it = builders_.find(type);
  if (it != builders_.end()) {
    return it->second(type, zone);
  }
  RCLCPP_WARN(TaskCenterLogger(), "can not find procter param, async type : %d", type);
  return Request();
}

Request SweepTaskProcterParamFactory::GetCleanParam(int, const ActionZone & zone)
{
  const auto params = ParamsOrDefaults();
  const auto & p = *params;
  Request r;
  r.operate_type = Request::OPERATE_PROCTER;
  RCLCPP_INFO(
    TaskCenterLogger(), "SweepTask::DoProcter sweep_type : %d, vacuum_type : %d, mop_type : %d",
    static_cast<int>(zone.sweep()), static_cast<int>(zone.vacuum()), static_cast<int>(zone.mop()));
  // Each function is switched by its own level. With sweep and mop OFF and vacuum STANDARD, only
  // the two fans get a command, at their standard duties, together with the squeegee lift.
  if (zone.sweep() != CLEAN_TYPE_OFF) {
    Set(r.main_swp, 1, CleanLevelDuty(zone.sweep(), p.soft_main_swp, p.standard_main_swp,
      p.strong_main_swp));
    Set(r.side_swp, 1, p.standard_edge_swp);
    r.swp_lift.cmd = 1;
  }
  if (zone.vacuum() != CLEAN_TYPE_OFF) {
    Set(r.squeegee_fan, 1, CleanLevelDuty(zone.vacuum(), p.soft_squeegee_fan,
      p.standard_squeegee_fan, p.strong_squeegee_fan));
    Set(r.dust_tank_fan, 1, CleanLevelDuty(zone.vacuum(), p.soft_dust_tank_fan,
      p.standard_dust_tank_fan, p.strong_dust_tank_fan));
    r.squeegee_lift.cmd = 1;
  }
  if (zone.mop() != CLEAN_TYPE_OFF) {
    Set(r.roll_mop, RollDirection(p), CleanLevelDuty(zone.mop(), p.soft_roll_mop,
      p.standard_roll_mop, p.strong_roll_mop));
    Set(r.mop_pump, 1, CleanLevelDuty(zone.mop(), p.soft_mop_pump, p.standard_mop_pump,
      p.strong_mop_pump));
    r.mop_lift.cmd = 1;
  }
  return r;
}

Request SweepTaskProcterParamFactory::GetSelfCleanParam(int, const ActionZone &)
{
  const auto params = ParamsOrDefaults();
  const auto & p = *params;
  Request r;
  r.operate_type = Request::OPERATE_SELF_CLEAN;
  // No motor channel is set. The timeout sent along is the same setting that bounds the
  // DoSelfCleanMove stage.
  r.self_clean_switch = true;
  r.self_clean_timeout = p.sweep_task_self_clean_in_work_timeout;
  RCLCPP_INFO(TaskCenterLogger(), "Self clean timeout : %d second", r.self_clean_timeout);
  return r;
}

Request SweepTaskProcterParamFactory::GetWaterUptakeParam(int, const ActionZone & zone)
{
  const auto params = ParamsOrDefaults();
  const auto & p = *params;
  Request r;
  r.operate_type = Request::OPERATE_PROCTER;
  // Both fans and the squeegee run whatever the zone's vacuum level. The mop pump gets no command
  // below, so the mop turns without new water.
  Set(r.squeegee_fan, 1, p.water_uptake_vacuum_key);
  Set(r.dust_tank_fan, 1, p.water_uptake_dust_fan_vacuum);
  r.squeegee_lift.cmd = 1;
  if (zone.sweep() != CLEAN_TYPE_OFF) {
    Set(r.main_swp, 1, CleanLevelDuty(zone.sweep(), p.soft_main_swp, p.standard_main_swp,
      p.strong_main_swp));
    r.swp_lift.cmd = 1;
  }
  if (zone.mop() != CLEAN_TYPE_OFF) {
    Set(r.roll_mop, RollDirection(p), CleanLevelDuty(zone.mop(), p.soft_roll_mop,
      p.standard_roll_mop, p.strong_roll_mop));
    r.mop_lift.cmd = 1;
  }
  return r;
}

Request SweepTaskProcterParamFactory::GetFanWaterUptakeParam(int, const ActionZone &)
{
  const auto params = ParamsOrDefaults();
  const auto & p = *params;
  Request r;
  r.operate_type = Request::OPERATE_PROCTER;
  Set(r.squeegee_fan, 1, p.water_uptake_vacuum_key);
  Set(r.dust_tank_fan, 1, p.water_uptake_dust_fan_vacuum);
  return r;
}

Request SweepTaskProcterParamFactory::GetCloseParam(int, const ActionZone &)
{
  // Nothing here may depend on the zone: SweepTaskProcter closes with an empty ActionZone, and the
  // default channel values are the whole message.
  Request r;
  r.operate_type = Request::OPERATE_PROCTER;
  return r;
}

Request SweepTaskProcterParamFactory::GetGuardSweepParam(int, const ActionZone &)
{
  const auto params = ParamsOrDefaults();
  const auto & p = *params;
  Request r;
  r.operate_type = Request::OPERATE_PROCTER;
  Set(r.squeegee_fan, 1, p.strong_squeegee_fan);
  Set(r.dust_tank_fan, 1, p.strong_dust_tank_fan);
  Set(r.roll_mop, 3, p.strong_roll_mop);
  r.mop_lift.cmd = 1;
  return r;
}

Request SweepTaskProcterParamFactory::GetCleanWithoutWaterParam(int type, const ActionZone & zone)
{
  // GetCleanParam has to come first: the lines after it overwrite its operate_type and the pump,
  // while the roller keeps the zone's level.
  Request r = GetCleanParam(type, zone);
  r.operate_type = Request::OPERATE_PROCTER_IN_CLEAN;
  Set(r.mop_pump, 0, 0);
  return r;
}

Request SweepTaskProcterParamFactory::GetDirtyCleanParam(int, const ActionZone &)
{
  const auto params = ParamsOrDefaults();
  const auto & p = *params;
  Request r;
  r.operate_type = Request::OPERATE_PROCTER;
  // The zone's levels are ignored, so even functions it has OFF run at strong duty; the side brush
  // has only the standard one.
  Set(r.main_swp, 1, p.strong_main_swp);
  Set(r.side_swp, 1, p.standard_edge_swp);
  r.swp_lift.cmd = 1;
  Set(r.squeegee_fan, 1, p.strong_squeegee_fan);
  r.squeegee_lift.cmd = 1;
  Set(r.dust_tank_fan, 1, p.strong_dust_tank_fan);
  Set(r.roll_mop, RollDirection(p), p.strong_roll_mop);
  Set(r.mop_pump, 1, p.strong_mop_pump);
  r.mop_lift.cmd = 1;
  return r;
}

Request SweepTaskProcterParamFactory::GetReduceWaterParam(int type, const ActionZone & zone)
{
  Request r = GetCleanParam(type, zone);
  r.operate_type = Request::OPERATE_PROCTER_IN_CLEAN;
  Set(r.roll_mop, 0, 0);
  Set(r.mop_pump, 1, ParamsOrDefaults()->reduce_mop_pump);
  return r;
}

Request SweepTaskProcterParamFactory::GetRestoreWaterParam(int type, const ActionZone & zone)
{
  // Rebuilds the full request from the zone, so it undoes both a reduced and a stopped state
  // without knowing which was in force.
  Request r = GetCleanParam(type, zone);
  r.operate_type = Request::OPERATE_PROCTER_IN_CLEAN;
  return r;
}

Request SweepTaskProcterParamFactory::GetStopWaterRollerParam(int type, const ActionZone & zone)
{
  Request r = GetCleanParam(type, zone);
  r.operate_type = Request::OPERATE_PROCTER_IN_CLEAN;
  Set(r.roll_mop, 0, 0);
  Set(r.mop_pump, 0, 0);
  r.main_swp.cmd = 0;
  return r;
}

Request SweepTaskProcterParamFactory::GetRestoreWaterRollerParam(int type, const ActionZone & zone)
{
  return GetRestoreWaterParam(type, zone);
}

Request SweepTaskProcterParamFactory::GetStopRollerAndMainBrushParam(
  int type, const ActionZone & zone)
{
  return GetStopWaterRollerParam(type, zone);
}

Request SweepTaskProcterParamFactory::GetRestoreRollerAndMainBrushParam(
  int type, const ActionZone & zone)
{
  // The no-water request, not the full one, so the pump stays off after the roller and brush
  // return.
  return GetCleanWithoutWaterParam(type, zone);
}

}  // namespace task_center
