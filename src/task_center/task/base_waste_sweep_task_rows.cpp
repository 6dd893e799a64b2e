// The waste sweep's wait states and timed activities, one row each.
#include <vector>

#include "task_center/task/base_waste_sweep_task.h"
#include "task_center/task/task_params.h"

namespace task_center
{

namespace
{

using Task = BaseWasteSweepTask;
using Op = StepRow<Task>::Op;

// Posts the actuator work `type`.
Op Work(int type)
{
  return [type](Task & task) {
           task.StartAsyncThread(type);
           return true;
         };
}

// Runs the state `check`.
Op Check(void (Task::*check)())
{
  return [check](Task & task) {
           (task.*check)();
           return true;
         };
}

const Op kNothing = [](Task &) {return true;};

// An activity lasts its setting's seconds, read each time it is checked.
StepAmount Lasting(int32_t ParamManager::* setting)
{
  return StepAmount::Read([setting] {
           return static_cast<int64_t>((*ParamsOrDefaults()).*setting);
         });
}

}  // namespace

std::vector<BaseWasteSweepTask::Row> BaseWasteSweepTask::BuildWaitRows()
{
  const Op close_everything = [](Task & task) {
      task.CloseEverything();
      return true;
    };
  // A refused switch-off already being sent again goes on on its back-off: one close at a time.
  const Op close_unless_refused = [](Task & task) {
      if (!task.close_refused_) {
        task.CloseEverything();
      }
      return true;
    };
  // The pause water uptake's hold is woken to give way; once it has ended, the close goes now.
  const Op end_pause_uptake = [](Task & task) {
      bool held = false;
      {
        std::lock_guard<std::mutex> lock(task.recover_mutex_);
        held = task.uptake_held_;
        task.recover_requested_ = held;
      }
      if (held) {
        task.recover_changed_.notify_all();
      } else {
        task.StartAsyncThread(WORK_CLOSE_PROCTER);
      }
      return true;
    };
  std::vector<Row> rows = {
    Row(kNoWait, "NoWait", kNothing, kNothing),
    Row(kWaitReady, "WaitReady", Work(WORK_PROCTER), Check(&Task::WaitReady)),
    Row(kWaitStartSelfClean, "WaitStartSelfClean", Work(WORK_START_SELF_CLEAN),
      Check(&Task::WaitStartSelfClean)),
    Row(kWaitStopSelfClean, "WaitStopSelfClean", Work(WORK_STOP_SELF_CLEAN),
      Check(&Task::WaitStopSelfClean)).Marks(kOwnCloseDown),
    Row(kWaitProcterAfterSelfClean, "WaitProcterAfterSelfClean", Work(WORK_PROCTER),
      Check(&Task::WaitProcterAfterSelfClean)),
    Row(kWaitStartWaterUptakeWhileTransZone, "WaitStartWaterUptakeWhileTransZone",
      Work(WORK_SQUEEGEE_WATER_UPTAKE), Check(&Task::WaitStartWaterUptakeWhileTransZone)),
    Row(kWaitStopWaterUptakeWhenReachDest, "WaitStopWaterUptakeWhenReachDest",
      Work(WORK_STOP_WATER_UPTAKE), Check(&Task::WaitStopWaterUptakeWhenReachDest))
    .Marks(kOwnCloseDown),
    Row(kWaitStartFanUptake, "WaitStartFanUptake", Work(WORK_FAN_WATER_UPTAKE),
      Check(&Task::WaitStartFanUptake)),
    Row(kWaitStopTransZoneWaterUptake, "WaitStopTransZoneWaterUptake",
      Work(WORK_STOP_WATER_UPTAKE), Check(&Task::WaitStopTransZoneWaterUptake))
    .Marks(kOwnCloseDown),
    Row(kWaitStartWaterUptakeWhenComplete, "WaitStartWaterUptakeWhenComplete",
      Work(WORK_SQUEEGEE_WATER_UPTAKE), Check(&Task::WaitStartWaterUptakeWhenComplete)),
    // Also the close-down of a preemption at the end of the zone; its yield decides then.
    Row(kWaitComplete, "WaitComplete", close_everything, Check(&Task::WaitComplete))
    .Marks(kOwnCloseDown),
    Row(kWaitCloseProcterWhenHandleReachDest, "WaitCloseProcterWhenHandleReachDest",
      close_unless_refused, Check(&Task::WaitCloseProcterWhenHandleReachDest))
    .Marks(kOwnCloseDown),
    Row(kWaitPause, "WaitPause", Work(WORK_CLOSE_PROCTER), Check(&Task::WaitPause))
    .Marks(kOwnCloseDown),
    Row(kWaitPauseSelfClean, "WaitPauseSelfClean", Work(WORK_STOP_SELF_CLEAN),
      Check(&Task::WaitPauseSelfClean)).Marks(kOwnCloseDown),
    Row(kWaitPauseWaterUptakeReady, "WaitPauseWaterUptakeReady", Work(WORK_PAUSE_WATER_UPTAKE),
      Check(&Task::WaitPauseWaterUptakeReady)),
    Row(kWaitPauseWaterUptakeClose, "WaitPauseWaterUptakeClose", end_pause_uptake,
      Check(&Task::WaitPauseWaterUptakeClose)).Marks(kOwnCloseDown),
    Row(kWaitRecovery, "WaitRecovery", Work(WORK_PROCTER), Check(&Task::WaitRecovery)),
    Row(kWaitRobed, "WaitRobed", Work(WORK_PAUSE_WATER_UPTAKE), Check(&Task::WaitRobed)),
    Row(kWaitRobedSelfClean, "WaitRobedSelfClean", Work(WORK_STOP_SELF_CLEAN),
      Check(&Task::WaitRobedSelfClean)),
    Row(kWaitCancelSelfClean, "WaitCancelSelfClean", Work(WORK_STOP_SELF_CLEAN),
      Check(&Task::WaitCancelSelfClean)),
    // Its closes go on the back-off of the refusal that led to it.
    Row(kWaitClosedAfterFailure, "WaitClosedAfterFailure", kNothing,
      Check(&Task::WaitClosedAfterFailure)),
    Row(kWaitCancelClosed, "WaitCancelClosed", close_everything, Check(&Task::WaitCancelClosed)),
    // A switch-off under way, or one refused and being sent again, goes on: one at a time.
    Row(kWaitResumeSelfCleanOff, "WaitResumeSelfCleanOff", [](Task & task) {
        if (!task.close_refused_ && task.CloseAnswered()) {
          task.StartAsyncThread(WORK_STOP_SELF_CLEAN);
        }
        return true;
      }, Check(&Task::WaitResumeSelfCleanOff)).Marks(kOwnCloseDown),
  };
  return rows;
}

std::vector<BaseWasteSweepTask::Row> BaseWasteSweepTask::BuildActivityRows()
{
  auto ends = [](void (Task::*end)()) {
      return [end](Task & task) {
               (task.*end)();
               return true;
             };
    };
  // A pause ends the water uptakes' activities; the self clean, which the pause's switch-offs
  // leave on, runs on through the pause and still ends on its time.
  const StopSet pause_ends = {StepStop::kCancel, StepStop::kPause};
  std::vector<Row> rows = {
    Row(kNoActivity, "NoActivity", kNothing, kNothing),
    Row(kSelfCleanActivity, "SelfClean", kNothing, kNothing)
    .Lasts(Lasting(&ParamManager::sweep_task_self_clean_in_work_timeout),
      ends(&Task::StopSelfCleanOnTime)),
    Row(kSqueegeeUptakeActivity, "SqueegeeWaterUptake", kNothing, kNothing)
    .Lasts(Lasting(&ParamManager::scraper_fan_water_uptake_timeout),
      ends(&Task::FanUptakeOnTime)).Answers(pause_ends),
    Row(kFanUptakeActivity, "FanWaterUptake", kNothing, kNothing)
    .Lasts(Lasting(&ParamManager::fan_water_uptake_timeout), ends(&Task::EndFanUptakeOnTime))
    .Answers(pause_ends),
  };
  return rows;
}

}  // namespace task_center
