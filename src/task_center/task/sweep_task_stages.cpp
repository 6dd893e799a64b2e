// The stage table of a cleaning zone: each stage's attributes, do and wait operations.
#include <array>
#include <ctime>
#include <functional>
#include <utility>
#include <vector>

#include <rclcpp/rclcpp.hpp>

#include "task_center/error_report.h"
#include "task_center/param_manager.h"
#include "task_center/robot_state.h"
#include "task_center/task/sweep_task.h"
#include "task_center/task/task_params.h"

namespace task_center
{

namespace
{

// What a moving stage does with the result code of its check: switch to `stage`, hand over to the
// next stage, go on waiting, or fail. `stage` counts only for kStage.
struct MoveNext
{
  enum Kind {kStage, kNextStage, kWait, kFail};
  Kind kind;
  int32_t stage = 0;
  bool warn = false;
};
MoveNext To(int32_t stage, bool warn = false) {return {MoveNext::kStage, stage, warn};}
const MoveNext kNext{MoveNext::kNextStage};
// kStay makes the wait operation return true without touching step or status, so the stage goes on
// waiting; kFalse makes it return false.
const MoveNext kStay{MoveNext::kWait};
const MoveNext kFalse{MoveNext::kFail};
using MoveTable = std::array<MoveNext, 7>;
using StageOp = std::function<bool ()>;

// What a kind of stage answers and how the sweep marks it.
struct Kind
{
  StopSet answers;
  uint32_t marks;
};
const StopSet kAnswersAll{StepStop::kCancel, StepStop::kPause, StepStop::kPreempt};

// The form the table is written in: closures that already hold the task. BuildStageTable turns
// each entry into a Row, whose operations take the task as an argument.
struct Entry
{
  int32_t id;
  const char * name;
  Kind kind;
  StageOp run;
  StageOp wait;
  // A timed stage: `after` ends it once it has lasted `lasts`.
  StepAmount lasts = {};
  StageOp after = {};
};

// The moves whose goal a pause or preemption cancels, keeping the path or not; the coverage legs.
uint32_t ExtraMarks(int32_t id)
{
  // Added by bitwise or to the marks of the stage's kind, so DoSweep ends up with kKeepsPath and
  // kSweeping, and a stage not listed keeps only its kind's marks.
  switch (id) {
    case NavigationToStartPoint:
    case DoDirtyClean:
      return kStopsGoal;
    case DoSelfCleanMove:
      return kKeepsPath;
    case DoSweep:
    case DoSweepWithoutWater:
      return kKeepsPath | kSweeping;
    default:
      return 0;
  }
}

// The stages the screen shows as processing.
bool Processing(int32_t id)
{
  // Not the same set as the actuator stages: DoDirtyCleanProcter, DoCleanWithoutWaterProcter and
  // the fan stages with WhenRobed are left out and get status 0. A new stage shows as processing
  // only once it is listed here.
  switch (id) {
    case DoSelfCleanProcter: case DoCleanProcter: case DoWaterUptakeProcter:
    case DoFanWaterUptakeProcter: case DoFanWaterUptakeCloseProcter: case DoGuardSweepProcter:
    case DoWaterUptakeProcterWithoutWaterClean: case DoCleanCloseProcter:
    case CloseProcterWhenCancel: case CloseProcterWhenRobed: case CloseProcterWhenPause:
      return true;
    default:
      return false;
  }
}

// How long the fan takes up the water.
StepAmount FanTime()
{
  return StepAmount::Setting(&ParamManager::fan_water_uptake_timeout, int32_t{5});
}

// Logged only for table entries made with warn set. The WhenRobed tables have none and pass an
// empty text.
constexpr const char * kWarnEndA = "send go water uptake end failed, end task";
constexpr const char * kWarnEndB = "go water uptake end failed, end task";

// The code returned by the check is the index into `next`. In the table of GoWaterUptakeEndPoint,
// code 0 leads to DoFanWaterUptakeProcter, 1 sets TASK_NEXTSTAGE, 4 warns and leads to
// DoCleanCloseProcter, and 6 waits.
bool ActOnMove(SweepTask & task, int code, const MoveTable & next, const char * warn)
{
  // Checked before the cast, where -1 would turn into a huge index. An unknown code counts as a
  // failure.
  if (code < 0 || code >= static_cast<int>(next.size())) {
    return false;
  }
  const MoveNext & to = next[static_cast<size_t>(code)];
  if (to.warn) {
    RCLCPP_WARN(TaskCenterLogger(), "%s", warn);
  }
  switch (to.kind) {
    case MoveNext::kStage:
      task.SwitchTaskStep(to.stage, true);
      return true;
    case MoveNext::kNextStage:
      task.SetTaskStatus(TaskStatus::TASK_NEXTSTAGE);
      return true;
    case MoveNext::kWait:
      return true;
    default:
      return false;
  }
}

}  // namespace

// The helpers below bind the operations to this task by `this`, so the rows must not outlive it.
// The order of the entries does not choose what comes next: the wait and `after` operations do,
// through SwitchTaskStep or a task status. A plain run goes from NavigationToStartPoint, perhaps
// by DoSelfCleanProcter and DoSelfCleanMove, to DoCleanProcter and DoSweep.
std::vector<SweepTask::Row> SweepTask::BuildStageTable()
{
  // Moving stages answer a cancel, a pause and a preemption; actuator stages answer nothing.
  const Kind move{kAnswersAll, 0};
  const Kind work{StopSet{}, 0};
  const Kind water_move{kAnswersAll, kInWaterUptake};
  const Kind water_work{StopSet{}, kInWaterUptake};
  const Kind robed_move{kAnswersAll, kInRobbedRecovery};
  const Kind robed_work{StopSet{}, kInRobbedRecovery};

  // The text is kept as a bare pointer, so it has to be a string literal or live as long as the
  // table.
  auto work_step = [this](const char * text, int type) {
      return [this, text, type] {return StartWork(text, type);};
    };
  // Builds the wait operation of an actuator stage: `extra` runs before the switch, so speed,
  // flags and start times are settled when the next stage begins.
  auto then_step = [this](int32_t next, std::function<void()> extra = {}) {
      return [this, next, extra] {
               return WaitWork([this, next, extra] {
                          if (extra) {
                            extra();
                          }
                          SwitchTaskStep(next, true);
                        });
             };
    };
  auto speed_one = [this] {SetSpeed(1.0);};
  // Shared by the three uptake stages; only DoWaterUptakeProcter also sets the uptake speed.
  auto uptake_start = [this] {
      water_uptake_start_time_ = Now();
      RCLCPP_INFO(TaskCenterLogger(), "Start work uptake : %ld",
        static_cast<long>(std::time(nullptr)));
    };
  // `table` is taken and kept by value because the braced lists are temporaries. Give all seven
  // entries: a shorter list compiles, and each missing entry would mean a switch to stage 0.
  auto move_wait = [this](int (PathSweepTask::*check)(), MoveTable table, const char * warn) {
      return [this, check, table, warn] {return ActOnMove(*this, (this->*check)(), table, warn);};
    };
  auto send = [this](const char * text, bool (PathSweepTask::*op)()) {
      return [this, text, op] {
               RCLCPP_INFO(TaskCenterLogger(), "%s", text);
               return (this->*op)();
             };
    };
  // The fan runs for its setting's seconds from the stage's start.
  auto fan_start = [this](const char * text) {
      return [this, text] {
               RCLCPP_INFO(TaskCenterLogger(), "%s", text);
               stages_.RestartTimer();
               return true;
             };
    };
  // Never ends the stage by itself; the fan stages move on when their time is up and `after`
  // switches them.
  const StageOp keep_on = [] {return true;};
  auto switch_to = [this](int32_t next) -> StageOp {
      return [this, next] {
               SwitchTaskStep(next, true);
               return true;
             };
    };

  const std::vector<Entry> table = {
    {NavigationToStartPoint, "NavigationToStartPoint", move, [this] {return NavigationToStart();},
      [this] {
        if (!GoalEndApplied()) {
          return true;
        }
        if (GetNavResult().code != static_cast<int8_t>(rclcpp_action::ResultCode::SUCCEEDED)) {
          return HandleMoveResult();
        }
        // Self cleaning comes first only if the zone asks for it; both ways meet again in
        // DoCleanProcter, where the time limit of DoSelfCleanMove leads.
        SwitchTaskStep(action_zone_.self_clean_in_clean_start() ? DoSelfCleanProcter :
          DoCleanProcter, true);
        return true;
      }},
    {DoSelfCleanProcter, "DoSelfCleanProcter", work, work_step("DoSelfCleanProcter", ASYNC_WORK_SELF_CLEAN),
      then_step(DoSelfCleanMove)},
    {DoSelfCleanMove, "DoSelfCleanMove", move, [this] {
        RCLCPP_INFO(TaskCenterLogger(), "DoSelfCleanMove");
        // The do operation may be entered again: with a goal under way or already ended, a second
        // one must not go out.
        if (GoalEndApplied() || GoalInFlight()) {
          return true;
        }
        if (!UpdateTaskGoal(false)) {
          return false;
        }
        if (AwaitingResumption()) {
          return true;
        }
        if (!SendNavRequest(true, 4000)) {
          ReportError(100500004, "SweepTask::DoSelfCleanMove client.call failed");
          return false;
        }
        // Only after a goal has really gone out; the early returns above leave the running time as
        // it is.
        stages_.RestartTimer();
        return true;
      }, [this] {return WaitSelfCleanOver();},
      // Timed from its entry, renewed by each goal it sends: it may go on through its setting's
      // last second.
      StepAmount::Read([] {
        // A setting of 60 gives 61. It is widened to 64 bits before the addition, so the largest
        // int setting does not overflow.
        return int64_t{ParamOr(&ParamManager::sweep_task_self_clean_in_work_timeout)} +
        1;
      }), [this] {
        // Running out of time is a normal end here, not an error. The speed of 0 lasts until the
        // work of DoCleanProcter is done and sets 1.0.
        RCLCPP_INFO(TaskCenterLogger(), "self clean over");
        SetSpeed(0.0);
        SwitchTaskStep(DoCleanProcter, true);
        return true;
      }},
    {DoCleanProcter, "DoCleanProcter", work, [this] {
        RCLCPP_INFO(TaskCenterLogger(), "SweepTask::DoCleanProcter");
        if (action_zone_.sweep() == CLEAN_TYPE_OFF && action_zone_.vacuum() == CLEAN_TYPE_OFF &&
          action_zone_.mop() == CLEAN_TYPE_OFF)
        {
          // No work is posted, so nothing else would set the done flag, and the wait operation
          // would look at the state of an earlier work.
          procter_->MarkDone();
          return true;
        }
        procter_->StartAsyncThread(ASYNC_WORK_CLEAN, action_zone_);
        return true;
      }, then_step(DoSweep, [this] {
        // The full clean request has just overwritten any reduced water or stopped roller, so both
        // flags go back with it. The sweep start time is renewed as well when a cleaned dirty area
        // leads back through this stage.
        in_reduce_water = false;
        in_stop_water_roller_ = false;
        SetSpeed(1.0);
        sweep_start_time_ = Now();
      })},
    {DoSweep, "DoSweep", move, [this] {return SendCoverage("SweepTask::DoSweep");},
      [this] {return WaitSweepOver();}},
    {DoCleanWithoutWaterProcter, "DoCleanWithoutWaterProcter", work, [this] {
        StartWork("DoCleanWithoutWaterProcter", ASYNC_WORK_CLEAN_WITHOUT_WATER);
        // Taken when the request is posted, not when the actuators have answered.
        stop_water_time_ = Now();
        return true;
      }, then_step(DoSweepWithoutWater, [this] {
        in_reduce_water = false;
        in_stop_water_roller_ = false;
        SetSpeed(1.0);
      })},
    {DoSweepWithoutWater, "DoSweepWithoutWater", move, [this] {return SendCoverage("SweepTask::DoSweepWithoutWater");},
      [this] {return WaitSweepOverWithoutWater();}},
    {GetWaterUptakePath, "GetWaterUptakePath", water_move, send("GetWaterUptakePath", &PathSweepTask::SendGetWaterUptakeReq),
      [this] {return WaitWaterUptakePath(DoWaterUptakeProcter);}},
    {DoWaterUptakeProcter, "DoWaterUptakeProcter", water_work,
      work_step("SweepTask::DoWaterUptakeProcter", ASYNC_WORK_WATER_UPTAKE),
      then_step(GoWaterUptakeEndPoint, [this, uptake_start] {
        SetSpeed(ParamOr(&ParamManager::water_uptake_speed));
        uptake_start();
      })},
    {GoWaterUptakeEndPoint, "GoWaterUptakeEndPoint", water_move,
      send("GoWaterUptakeEndPoint", &PathSweepTask::SendGoWaterUptakeEndPoint),
      move_wait(&PathSweepTask::HandleSendGoWaterUptakeEndPoint,
        {To(DoFanWaterUptakeProcter), kNext, To(GoBackWaterUptakeStartPoint),
          To(DoFanWaterUptakeProcter), To(DoCleanCloseProcter, true), kFalse, kStay}, kWarnEndA)},
    {DoFanWaterUptakeProcter, "DoFanWaterUptakeProcter", water_work,
      work_step("DoFanWaterUptakeProcter", ASYNC_WORK_FAN_WATER_UPTAKE),
      then_step(DoFanWaterUptake)},
    {DoFanWaterUptake, "DoFanWaterUptake", water_move, fan_start("DoFanWaterUptake"), keep_on,
      FanTime(), switch_to(DoFanWaterUptakeCloseProcter)},
    {DoFanWaterUptakeCloseProcter, "DoFanWaterUptakeCloseProcter", water_work,
      work_step("DoFanWaterUptakeCloseProcter", ASYNC_WORK_CLOSE), [this] {
        return WaitWork([this] {
                   // The actuators are closed by now, so the zone can end with TASK_OVER directly.
                   // The guard sweep follows only with guard_logic_ false and a valid uptake path;
                   // either condition failing ends it here.
                   if (!guard_logic_ && water_uptake_path_valid_) {
                     SwitchTaskStep(GoGuardSweepTransPoint, true);
                   } else {
                     SetTaskStatus(TaskStatus::TASK_OVER);
                   }
                 });
      }},
    {GoGuardSweepTransPoint, "GoGuardSweepTransPoint", water_move,
      send("GoGuardSweepTransPoint", &PathSweepTask::SendGoGuardSweepTransPoint),
      move_wait(&PathSweepTask::HandleSendGoGuardSweepTransPoint,
        {kFalse, kNext, To(DoGuardSweepProcter), To(DoCleanCloseProcter),
          To(DoCleanCloseProcter, true), kFalse, kStay}, kWarnEndA)},
    {DoGuardSweepProcter, "DoGuardSweepProcter", water_work, work_step("DoGuardSweepProcter", ASYNC_WORK_GUARD_SWEEP),
      then_step(DoGuardSweep, speed_one)},
    {DoGuardSweep, "DoGuardSweep", water_move, [this] {return DoGuardSweepGoal();},
      move_wait(&PathSweepTask::HandleGuardSweep,
        {kFalse, kNext, To(DoCleanCloseProcter), To(DoCleanCloseProcter),
          To(DoCleanCloseProcter, true), kFalse, kStay}, kWarnEndA)},
    {GetWaterUptakePathWithoutWaterClean, "GetWaterUptakePathWithoutWaterClean", water_move,
      send("GetWaterUptakePathWithoutWaterClean", &PathSweepTask::SendGetWaterUptakeReq),
      [this] {return WaitWaterUptakePath(DoWaterUptakeProcterWithoutWaterClean);}},
    {DoWaterUptakeProcterWithoutWaterClean, "DoWaterUptakeProcterWithoutWaterClean", water_work,
      work_step("SweepTask::DoWaterUptakeProcterWithoutWaterClean", ASYNC_WORK_WATER_UPTAKE),
      then_step(GoWaterUptakeEndPointWithoutWaterClean, uptake_start)},
    {GoWaterUptakeEndPointWithoutWaterClean, "GoWaterUptakeEndPointWithoutWaterClean", water_move,
      send("GoWaterUptakeEndPointWithoutWaterClean", &PathSweepTask::SendGoWaterUptakeEndPoint),
      move_wait(&PathSweepTask::HandleSendGoWaterUptakeEndPoint,
        {To(DoFanWaterUptakeProcter), To(DoCleanCloseProcter, true), To(DoFanWaterUptakeProcter),
          To(DoFanWaterUptakeProcter), To(DoCleanCloseProcter, true), kFalse, kStay}, kWarnEndB)},
    {DoCleanCloseProcter, "DoCleanCloseProcter", work, [this] {
        RCLCPP_INFO(TaskCenterLogger(), "DoCleanCloseProcter");
        // A close goes out only if something may be on, whereas the CloseProcterWhen stages post
        // one regardless.
        if (procter_->ProcterOpen()) {
          procter_->StartAsyncThread(ASYNC_WORK_CLOSE, action_zone_);
        }
        return true;
      }, [this] {
        return WaitClosed([this] {
                   RCLCPP_INFO(TaskCenterLogger(), "close procter over");
                   SetTaskStatus(TaskStatus::TASK_OVER);
                 });
      }},
    {GoBackWaterUptakeStartPoint, "GoBackWaterUptakeStartPoint", water_move,
      send("SweepTask::GoBackWaterUptakeStartPoint", &PathSweepTask::SendGoWaterUptakeStartPoint),
      move_wait(&PathSweepTask::HandleSendGoWaterUptakeStartPoint,
        {kFalse, kNext, To(GoWaterUptakeEndPoint), To(DoFanWaterUptakeProcter),
          To(DoCleanCloseProcter, true), kFalse, kStay}, kWarnEndA)},
    {CloseProcterWhenCancel, "CloseProcterWhenCancel", work, work_step("CloseProcterWhenCancel", ASYNC_WORK_CLOSE),
      [this] {return WaitClosed([this] {SetTaskStatus(TaskStatus::TASK_CANCEL);});}},
    {CloseProcterWhenRobed, "CloseProcterWhenRobed", work, work_step("CloseProcterWhenRobed", ASYNC_WORK_CLOSE),
      [this] {
        return WaitClosed([this] {
                   // The step is set before the preemption, so the task is parked at the drive to
                   // the start point, from where DoCleanProcter switches the closed actuators on
                   // again. The qualified call runs MoveTask's version, not an override in
                   // SweepTask.
                   SwitchTaskStep(NavigationToStartPoint, false);
                   // Robbed once the goal cancelled at the preemption has ended.
                   MoveTask::DoPreempt();
                 });
      }},
    {CloseProcterWhenPause, "CloseProcterWhenPause", work, work_step("CloseProcterWhenPause", ASYNC_WORK_CLOSE),
      [this] {
        return WaitClosed([this] {
                   // As with the preemption, the step comes before the status: whoever sees
                   // TASK_PAUSE also finds the step to resume from.
                   SwitchTaskStep(NavigationToStartPoint, false);
                   SetTaskStatus(TaskStatus::TASK_PAUSE);
                 });
      }},
    {GetWaterUptakePathWhenRobed, "GetWaterUptakePathWhenRobed", robed_move,
      send("GetWaterUptakePathWhenRobed", &PathSweepTask::SendGetWaterUptakeReq),
      [this] {return WaitWaterUptakePath(DoWaterUptakeProcterWhenRobed);}},
    {DoWaterUptakeProcterWhenRobed, "DoWaterUptakeProcterWhenRobed", robed_work,
      work_step("SweepTask::DoWaterUptakeProcterWhenRobed", ASYNC_WORK_WATER_UPTAKE),
      then_step(GoWaterUptakeEndPointWhenRobed, uptake_start)},
    {GoWaterUptakeEndPointWhenRobed, "GoWaterUptakeEndPointWhenRobed", robed_move,
      send("GoWaterUptakeEndPointWhenRobed", &PathSweepTask::SendGoWaterUptakeEndPoint),
      move_wait(&PathSweepTask::HandleSendGoWaterUptakeEndPoint,
        {To(DoFanWaterUptakeProcterWhenRobed), To(CloseProcterWhenRobed),
          To(GoBackWaterUptakeStartPointWhenRobed), To(DoFanWaterUptakeProcterWhenRobed),
          To(CloseProcterWhenRobed), kFalse, kStay}, "")},
    {GoBackWaterUptakeStartPointWhenRobed, "GoBackWaterUptakeStartPointWhenRobed", robed_move,
      send("SweepTask::GoBackWaterUptakeStartPoint", &PathSweepTask::SendGoWaterUptakeStartPoint),
      move_wait(&PathSweepTask::HandleSendGoWaterUptakeStartPoint,
        {kFalse, To(DoFanWaterUptakeProcterWhenRobed), To(GoWaterUptakeEndPointWhenRobed),
          To(DoFanWaterUptakeProcterWhenRobed), To(DoFanWaterUptakeProcterWhenRobed), kFalse,
          kStay}, "")},
    {DoFanWaterUptakeProcterWhenRobed, "DoFanWaterUptakeProcterWhenRobed", robed_work,
      work_step("DoFanWaterUptakeProcterWhenRobed", ASYNC_WORK_FAN_WATER_UPTAKE),
      then_step(DoFanWaterUptakeWhenRobed)},
    {DoFanWaterUptakeWhenRobed, "DoFanWaterUptakeWhenRobed", robed_move, fan_start("DoFanWaterUptakeWhenRobed"), keep_on,
      FanTime(), switch_to(DoFanWaterUptakeCloseProcterWhenRobed)},
    {DoFanWaterUptakeCloseProcterWhenRobed, "DoFanWaterUptakeCloseProcterWhenRobed", robed_work,
      work_step("DoFanWaterUptakeCloseProcterWhenRobed", ASYNC_WORK_CLOSE), [this] {
        return WaitWork([this] {
                   // The same test as in DoFanWaterUptakeCloseProcter, turned round, but without a
                   // guard sweep the way out is CloseProcterWhenRobed instead of TASK_OVER, since
                   // the preemption still has to be carried out there.
                   SwitchTaskStep(guard_logic_ || !water_uptake_path_valid_ ?
                   CloseProcterWhenRobed : GoGuardSweepTransPointWhenRobed, true);
                 });
      }},
    {GoGuardSweepTransPointWhenRobed, "GoGuardSweepTransPointWhenRobed", robed_move,
      send("GoGuardSweepTransPointWhenRobed", &PathSweepTask::SendGoGuardSweepTransPoint),
      move_wait(&PathSweepTask::HandleSendGoGuardSweepTransPoint,
        {kFalse, To(CloseProcterWhenRobed), To(DoGuardSweepProcterWhenRobed),
          To(CloseProcterWhenRobed), To(CloseProcterWhenRobed), kFalse, kStay}, "")},
    {DoGuardSweepProcterWhenRobed, "DoGuardSweepProcterWhenRobed", robed_work,
      work_step("DoGuardSweepProcterWhenRobed", ASYNC_WORK_GUARD_SWEEP),
      then_step(DoGuardSweepWhenRobed, speed_one)},
    {DoGuardSweepWhenRobed, "DoGuardSweepWhenRobed", robed_move,
      send("DoGuardSweepWhenRobed", &PathSweepTask::SendGoGuardSweepTransPoint),
      move_wait(&PathSweepTask::HandleGuardSweep,
        {kFalse, To(CloseProcterWhenRobed), To(CloseProcterWhenRobed), To(CloseProcterWhenRobed),
          To(CloseProcterWhenRobed), kFalse, kStay}, "")},
    {DoDirtyCleanProcter, "DoDirtyCleanProcter", work, work_step("DoDirtyCleanProcter", ASYNC_WORK_DIRTY_CLEAN),
      then_step(DoDirtyClean, speed_one)},
    {DoDirtyClean, "DoDirtyClean", move, [this] {return DoDirtyCleanStage();},
      [this] {return WaitDirtyCleanOver();}},
    {SwitchCleanReduceWaterProcter, "SwitchCleanReduceWaterProcter", work, [this] {
        RCLCPP_INFO(TaskCenterLogger(), "SwitchCleanReduceWaterProcter, now in_reduce_water : %d",
        in_reduce_water);
        // One stage serves both directions: with in_reduce_water false it asks for less water,
        // with true for the zone's own.
        procter_->StartAsyncThread(in_reduce_water ? ASYNC_WORK_RESTORE_WATER :
        ASYNC_WORK_REDUCE_WATER, action_zone_);
        return true;
      }, then_step(DoSweep, [this] {
        // Flipped in the wait operation, not when the request is posted, so the flag tells what
        // the actuators were last brought to. in_stop_water_roller_ is cleared because both
        // requests start again from the zone's levels and no longer stop the main brush.
        in_reduce_water = !in_reduce_water;
        in_stop_water_roller_ = false;
        SetSpeed(1.0);
      })},
    {DoSwitchWaterRollerProcterWhenClean, "DoSwitchWaterRollerProcterWhenClean", work, [this] {
        RCLCPP_INFO(TaskCenterLogger(),
        "DoSwitchWaterRollerProcterWhenClean, now in_stop_water_roller_ : %d",
        in_stop_water_roller_);
        procter_->StartAsyncThread(in_stop_water_roller_ ? ASYNC_WORK_RESTORE_WATER_ROLLER :
        ASYNC_WORK_STOP_WATER_ROLLER, action_zone_);
        return true;
      }, then_step(DoSweep, [this] {
        // Mirror of the reduce-water switch: stopping sets the pump off and restoring sets its
        // full duty, so reduced water ends in both cases.
        in_stop_water_roller_ = !in_stop_water_roller_;
        in_reduce_water = false;
        SetSpeed(1.0);
      })},
    {DoSwitchRollerAndMainBrushProcterWhenNoWaterClean, "DoSwitchRollerAndMainBrushProcterWhenNoWaterClean", work, [this] {
        RCLCPP_INFO(TaskCenterLogger(),
        "DoSwitchRollerAndMainBrushProcterWhenNoWaterClean, now in_stop_water_roller_ : %d",
        in_stop_water_roller_);
        // Both requests of this pair have the pump off, so toggling roller and brush does not
        // bring water back.
        procter_->StartAsyncThread(in_stop_water_roller_ ?
        ASYNC_WORK_RESTORE_ROLLER_AND_MAIN_BRUSH : ASYNC_WORK_STOP_ROLLER_AND_MAIN_BRUSH,
        action_zone_);
        return true;
      }, [this] {
        // Written out instead of using then_step because a failure has to set the speed to 1.0
        // before the stage fails. Done is tested first, then failure; with neither, true keeps
        // waiting.
        if (procter_->AsyncWorkDone()) {
          in_stop_water_roller_ = !in_stop_water_roller_;
          SwitchTaskStep(DoSweepWithoutWater, true);
          return true;
        }
        if (!ActuatorFailed()) {
          return true;
        }
        SetSpeed(1.0);
        return false;
      }},
  };
  std::vector<Row> rows;
  rows.reserve(table.size());
  for (const Entry & entry : table) {
    // Copied out of the entry, because the table is gone when this function returns and the rows
    // live on.
    StageOp run = entry.run;
    StageOp wait = entry.wait;
    Row row(entry.id, entry.name, [run](SweepTask &) {return run();},
      [wait](SweepTask &) {return wait();});
    row.Answers(entry.kind.answers).Marks(entry.kind.marks | ExtraMarks(entry.id))
    .Status(Processing(entry.id) ? FSM_SUB_STATUS_PROCESSING : 0);
    // True of three stages: DoSelfCleanMove and the two fan stages. The others get no time limit
    // here.
    if (entry.after) {
      StageOp after = entry.after;
      row.Lasts(entry.lasts, [after](SweepTask &) {return after();});
    }
    rows.push_back(std::move(row));
  }
  return rows;
}

}  // namespace task_center
