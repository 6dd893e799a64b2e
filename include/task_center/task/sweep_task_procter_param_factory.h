#ifndef TASK_CENTER_TASK_SWEEP_TASK_PROCTER_PARAM_FACTORY_H
#define TASK_CENTER_TASK_SWEEP_TASK_PROCTER_PARAM_FACTORY_H

#include <cstdint>
#include <functional>
#include <memory>
#include <unordered_map>

#include <velkaron_protocol/srv/bottom_interact_srv.hpp>

#include "robot/task_center.pb.h"

namespace task_center
{

// The actuator works of a cleaning zone.
enum SweepTaskAsyncWorkType : int
{
  ASYNC_WORK_CLEAN = 0,
  ASYNC_WORK_SELF_CLEAN = 1,
  ASYNC_WORK_WATER_UPTAKE = 2,
  ASYNC_WORK_FAN_WATER_UPTAKE = 3,
  ASYNC_WORK_CLOSE = 4,
  ASYNC_WORK_GUARD_SWEEP = 5,
  ASYNC_WORK_CLEAN_WITHOUT_WATER = 6,
  ASYNC_WORK_DIRTY_CLEAN = 7,
  ASYNC_WORK_REDUCE_WATER = 8,
  ASYNC_WORK_RESTORE_WATER = 9,
  ASYNC_WORK_STOP_WATER_ROLLER = 10,
  ASYNC_WORK_RESTORE_WATER_ROLLER = 11,
  ASYNC_WORK_STOP_ROLLER_AND_MAIN_BRUSH = 12,
  ASYNC_WORK_RESTORE_ROLLER_AND_MAIN_BRUSH = 13,
};

// The duty of a soft/standard/strong family for a zone's clean level; 0 for any other level.
int32_t CleanLevelDuty(int level, int32_t soft, int32_t standard, int32_t strong);

// Builds the "bottom_operate" request of each actuator work from the zone's levels and the duty
// parameters of the task center, read when the request is built.
class SweepTaskProcterParamFactory
{
public:
  using Request = velkaron_protocol::srv::BottomInteractSrv::Request;
  using Builder = std::function<Request(int, const ActionZone &)>;

  static std::shared_ptr<SweepTaskProcterParamFactory> GetInstance();

  SweepTaskProcterParamFactory();

  // An all-zero request (everything off) for a work type without builder.
  Request GeneralSweepTaskProcterParam(int type, const ActionZone & zone);

  Request GetCleanParam(int type, const ActionZone & zone);
  Request GetSelfCleanParam(int type, const ActionZone & zone);
  Request GetWaterUptakeParam(int type, const ActionZone & zone);
  Request GetFanWaterUptakeParam(int type, const ActionZone & zone);
  Request GetCloseParam(int type, const ActionZone & zone);
  Request GetGuardSweepParam(int type, const ActionZone & zone);
  Request GetCleanWithoutWaterParam(int type, const ActionZone & zone);
  Request GetDirtyCleanParam(int type, const ActionZone & zone);
  Request GetReduceWaterParam(int type, const ActionZone & zone);
  Request GetRestoreWaterParam(int type, const ActionZone & zone);
  Request GetStopWaterRollerParam(int type, const ActionZone & zone);
  Request GetRestoreWaterRollerParam(int type, const ActionZone & zone);
  Request GetStopRollerAndMainBrushParam(int type, const ActionZone & zone);
  Request GetRestoreRollerAndMainBrushParam(int type, const ActionZone & zone);

private:
  std::unordered_map<int, Builder> builders_;
};

}  // namespace task_center

#endif  // TASK_CENTER_TASK_SWEEP_TASK_PROCTER_PARAM_FACTORY_H
