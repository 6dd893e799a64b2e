#ifndef TASK_CENTER_TASK_BASE_WASTE_SWEEP_TASK_H
#define TASK_CENTER_TASK_BASE_WASTE_SWEEP_TASK_H

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <geometry_msgs/msg/point32.hpp>
#include <geometry_msgs/msg/pose_stamped.hpp>
#include <velkaron_protocol/msg/covered_points.hpp>

#include "task_center/task/actuator_worker.h"
#include "task_center/task/path_sweep_task.h"
#include "task_center/task/step_machine.h"

namespace task_center
{

// Actuator works of a waste sweep.
enum AsyncWorkType : int
{
  WORK_PROCTER = 0,
  WORK_CLOSE_PROCTER = 1,
  WORK_START_SELF_CLEAN = 2,
  WORK_STOP_SELF_CLEAN = 3,
  WORK_PAUSE_WATER_UPTAKE = 4,
  WORK_SQUEEGEE_WATER_UPTAKE = 5,
  WORK_STOP_WATER_UPTAKE = 6,
  WORK_FAN_WATER_UPTAKE = 7,
};

// The wait states of a waste sweep, one row each: the actuator work a state waits for is its
// start, the check that ends it its poll.
enum WasteSweepWait : int32_t
{
  kNoWait = 0,
  kWaitReady,
  kWaitStartSelfClean,
  kWaitStopSelfClean,
  kWaitProcterAfterSelfClean,
  kWaitStartWaterUptakeWhileTransZone,
  kWaitStopWaterUptakeWhenReachDest,
  kWaitStartFanUptake,
  kWaitStopTransZoneWaterUptake,
  kWaitStartWaterUptakeWhenComplete,
  kWaitComplete,
  kWaitCloseProcterWhenHandleReachDest,
  kWaitPause,
  kWaitPauseSelfClean,
  kWaitPauseWaterUptakeReady,
  kWaitPauseWaterUptakeClose,
  kWaitRecovery,
  kWaitRobed,
  kWaitRobedSelfClean,
  kWaitCancelSelfClean,
  kWaitClosedAfterFailure,
  kWaitCancelClosed,
  kWaitResumeSelfCleanOff,
};

// The waste sweep's own marks on its wait states.
enum WasteSweepWaitMark : uint32_t
{
  // A close-down under the sweep's own hold: a refused switch-off goes again on the back-off and
  // the state itself ends the chain once everything is off.
  kOwnCloseDown = 1u << 0,
};

// The timed activities of a waste sweep, one row each: how long each may last, and what ends it
// once it has.
enum WasteSweepActivity : int32_t
{
  kNoActivity = 0,
  kSelfCleanActivity,
  kSqueegeeUptakeActivity,
  kFanUptakeActivity,
};

// Sweeps along one path with the cleaning actuators on: a start-point leg, then path legs of up
// to 2000 points, with water uptake at the start or the end and a self clean while working.
// The legs, the covered points, the zone status messages and the covered-points listener are
// the shared path sweeping of PathSweepTask; this class adds its own actuator side and the
// machine of wait states around the legs.
//
// Actuator calls run on the task's own worker thread (one at a time, in order). When the task
// goes, its worker is released: the last switch-offs go out after it without holding up the
// thread that removes it, and the task's own works run no step once it is gone. While a call is
// under way the task is TASK_CANCELING in one of its wait states (a row of the step machine:
// the work it waits for, the check that ends it), which the next scheduler steps poll until the
// call's effect shows in the flags; the state then sets the next status. The timed activities
// (the self clean, the two water uptakes) are rows of a second machine, each lasting its
// setting's seconds.
//
// The speed factors the task asks for are held in its own name and let go when it ends, so it
// never lifts a stop that someone else asked for.
class BaseWasteSweepTask : public PathSweepTask
{
public:
  using BottomRequest = BottomOperate::Request;

  BaseWasteSweepTask(
    bool water_uptake_at_start, bool water_uptake_at_end, const ActionZone & zone,
    int task_type, ActuatorWorker::Call actuator_call = ActuatorWorker::BottomOperateCall());
  ~BaseWasteSweepTask() override;

  bool DoTask() override;
  // A cancel taken during another wait (a preemption's, a switch's) replaces that wait's end:
  // everything goes off and the sweep ends cancelled. With something on, the sweep ends only once
  // it is off, and ends once.
  bool DoCancel() override;
  // A cancel was taken: the status alone does not tell, as every wait of the sweep is
  // TASK_CANCELING.
  bool CancelUnderWay() override;
  // A cancel for an owner that gives the robot up to another task: its close-down holds the
  // robot, and a refused switch-off goes again, until everything is confirmed off.
  bool CancelGivingUpTheRobot();
  bool DoRecover() override;
  bool DoPreempt() override;
  bool DoPause() override;
  // A timed activity the pause leaves on (the self clean) ends on its time while paused. A
  // switch-off refused while paused (the close of the pause water uptake once its time is up, the
  // self clean's once its time is up) goes again on the back-off of every refused close-down,
  // each refusal reported; the sweep stays paused throughout, its pause holding the robot. A
  // resume drops the retry and closes on its own, an owed self clean switch-off first; a cancel
  // holds until everything is off.
  void StepWhilePaused() override;
  bool IsRunning() override;
  void HandleTopicSubCoveredPoints(const velkaron_protocol::msg::CoveredPoints & msg) override;

  virtual bool DoRealTimeTask();
  virtual void SetDynamicAdvanceDisReturnPath() = 0;

  bool WaterUptakeMove();
  void StartAsyncThread(int type);
  // A wait state is installed.
  bool Waiting();
  // The rows of the wait states and of the timed activities, for tables that walk them.
  static std::vector<StepSummary> WaitSteps() {return Summarize(BuildWaitRows());}
  static std::vector<StepSummary> ActivitySteps() {return Summarize(BuildActivityRows());}

  std::atomic<bool> procter_open_{false};
  std::atomic<bool> self_cleaning_{false};
  bool procter_restart_pending_ = false;
  // The actuators were left on for the task that preempted this one, which may have switched
  // them off: procter_open_ no longer tells, and a restart switches them on anyway.
  bool procter_lent_ = false;
  bool self_clean_pending_ = false;
  std::atomic<bool> water_uptake_on_{false};
  std::atomic<bool> fan_water_uptake_on_{false};
  std::atomic<bool> recover_requested_{false};
  bool water_uptake_at_start_;
  bool water_uptake_at_end_;
  std::atomic<bool> mop_used_{false};
  int32_t pending_result_ = 0;
  std::atomic<int32_t> nav_leg_{0};
  // The pose the start-point leg was sent to, which the return move after a final water uptake
  // drives back to; none when that leg went out with polygons alone.
  std::optional<geometry_msgs::msg::PoseStamped> target_pose_;
  // The points the planner reported covered during the current goal.
  CoveredPointList covered_points_;

protected:
  // The end of the path is the path run's own step (DoRealTimeTask).
  void OnPathDone() override {}

  // A refused leg ends the sweep in error; a refused return move changes nothing.
  void OnGoalRejected() override;
  // The return move's result changes nothing; any other goes to ApplyResult.
  void OnGoalResult(const WrappedResult & result) override;
  // What a planner result does to the sweep; on the scheduler thread.
  virtual void ApplyResult(const WrappedResult & result);
  // Steps of DoTask.
  bool RunWaitFunc();
  void HandlePendingResult();
  void ApplyPendingResult();
  // The sweep is to end with `result` (as pending_result_): with anything on, or that may be, a
  // held close-down goes first (HoldingCloseDown), and its wait applies the result once
  // everything is confirmed off. True when that close-down was started.
  bool CloseDownBeforeResult(int32_t result);
  // The timed activity that has lasted its time ends.
  void JudgeTimeouts();
  bool SkipRealTimeTask(TaskStatus at_start) const;
  // Entry of a path-run step: the answer of DoRealTimeTask when the step ends here (running, or
  // a state that runs no step, reported with the given code and text); nothing when it goes on.
  std::optional<bool> BeginRealTimeStep(
    TaskStatus status, int wrong_status_code, const char * wrong_status_text);
  // Starts the actuator work the next leg still waits for; true when a wait was started.
  bool StartPendingWork();
  // The end of the zone: its status reported, then the water uptake at the end, the actuators
  // closed, or the end of the task.
  bool FinishZone();
  // The zone's close-down, also after its water uptake at the end: everything is switched off,
  // the robot held, and the sweep is over once all is confirmed off (WaitComplete).
  void CloseDownZoneEnd();
  // The actuator work before the leg that starts at `leg_start`: pending switch-ons, the water
  // uptake at the start, what the leg will need, and the stop of a water uptake once the path
  // run is under way. True when a wait was started.
  bool PrepareLegWork(TaskStatus status, int32_t leg_start);
  // Where the next leg starts on the zone's path: 0 while the start-point leg is still to go. A
  // polygon zone without points, whose one chunk is its outline, is past it once that is loaded.
  int32_t LegStart() const;
  // Whether the water uptake at the end of the zone drives back to the start-point leg's pose.
  virtual bool ReturnMoveAfterWaterUptake() const {return true;}
  // The zone is over with nothing left on, just before the task ends.
  virtual void OnZoneOver() {}
  // A preempted run is about to go back to its path.
  virtual void OnReturnToPath() {}
  // Sends the prepared leg goal: the task runs, or the failure is reported and the task fails.
  bool SendLegGoal(const char * success_text, int error_code, const char * error_text);
  enum class Leg { kStartPoint, kCruise, kCoverage };
  // Fills the next leg's goal from the pending chunk (nav_mutex_ held) and says which leg it is.
  Leg FillLegGoal(int32_t leg_start, TaskStatus status);
  // Whether the first coverage leg of the zone raises the zone-start robot event.
  virtual bool ZoneStartEvent() const {return true;}

  // The ends of the timed activities once they have lasted their time. The self clean's also
  // while paused: switched off with the pause kept, one close at a time. Its activity stays
  // until its switch-off is confirmed: what a stop, a resume or a cancel finds owed.
  void StopSelfCleanOnTime();
  void FanUptakeOnTime();
  void EndFanUptakeOnTime();

  // The wait states.
  void WaitReady();
  void WaitStartSelfClean();
  void WaitStopSelfClean();
  void WaitProcterAfterSelfClean();
  void WaitStartWaterUptakeWhileTransZone();
  void WaitStopWaterUptakeWhenReachDest();
  void WaitStartFanUptake();
  void WaitStopTransZoneWaterUptake();
  void WaitStartWaterUptakeWhenComplete();
  void WaitComplete();
  void WaitCloseProcterWhenHandleReachDest();
  void WaitPause();
  void WaitPauseSelfClean();
  void WaitPauseWaterUptakeReady();
  void WaitPauseWaterUptakeClose();
  void WaitRecovery();
  void WaitRobed();
  void WaitRobedSelfClean();
  void WaitCancelSelfClean();
  // A switch-off refused while the robot is promised to another task, or one a cancel found
  // being sent again: the robot stays held and the close goes again on a back-off until
  // everything is confirmed off; then the sweep ends as ClosedDownEnd says.
  void WaitClosedAfterFailure();
  // How a close-down that a cancel or a refused switch-off led to ends once everything is off:
  // over when the path was done and the robot is given up, cancelled when a cancel came, in
  // error otherwise.
  TaskStatus ClosedDownEnd() const;
  // The close-down of a preemption (`yield`), or one of the sweep's own (`yield` false: the
  // pause's switch-offs, the end of the final water uptake, a resume's switch-offs, the ones
  // before an end by a planner result, the zone's end, a water uptake's stop at a leg's end or
  // on its timer, the self clean's stop on its timer): the robot is held and `state` ends it.
  // Neither ends before everything is confirmed off: a refused switch-off goes again on the
  // back-off (NoteRefusedCloseUnlock); the preemption's close-down, and a cancel that comes
  // during it, then end in HoldUntilClosedUnlock's wait, the sweep's own in `state`.
  void HoldingCloseDown(WasteSweepWait state, bool yield);
  // After a cancel: nothing may be on any more.
  void WaitCancelClosed();
  // A resume found the self clean's switch-off owed: it goes (or the one under way is answered,
  // a refusal going again on the back-off) before the cleaning is switched back on.
  void WaitResumeSelfCleanOff();
  // The self clean's time is up and it may still be on: its switch-off is owed until confirmed.
  bool SelfCleanOffOwed() const
  {
    return activities_.CurrentId() == kSelfCleanActivity && activities_.Due() &&
           (self_cleaning_ || worker_->MayBeOn(kSelfCleanPart));
  }
  bool DoRecoverMove();
  // A recovery with nothing but the cleaning still to be done: it is switched back on (when the
  // path leg needs it) before the goal resumes.
  bool ResumeFromPause();
  // The sweep stops for a pause that began from `from`: the robot is held, and the status a
  // recovery brings back is saved (the one saved before when `from` is itself a pause).
  void BeginPause(TaskStatus from);
  // The water uptake at the end of the zone ends early (a pause, a preemption): the robot is
  // held where it stands in the task's own name until the task ends, the return move is stopped
  // and everything goes off; the wait installed next ends the task once it is.
  void EndFinalWaterUptake();
  // Installs a wait state of this task and starts the work it waits for.
  void Wait(WasteSweepWait state);
  // Takes over the worker's last failure into errornum_; true when there was one.
  bool TakeWorkFailure();
  // A switch-off of a close-down that gives the robot up was refused (wait_mutex_ held): the
  // robot is held and the close goes again (NoteRefusedCloseUnlock).
  void HoldUntilClosedUnlock(bool refused_now);
  // The back-off of a refused switch-off (wait_mutex_ held): the close goes again at once the
  // first time, then after a doubling delay; each refusal is reported.
  void NoteRefusedCloseUnlock(bool refused_now);
  // Sends the close again once its back-off is over and none is under way (wait_mutex_ held).
  void RetryCloseWhenDueUnlock();
  // Every call of the sweep's last close has been answered and a refusal among them taken up.
  bool CloseAnswered();
  // The current chain of waits is over (wait_mutex_ held).
  void EndWaitChainUnlock();
  // A held close-down has switched everything off: its hold and retry end, and a refusal of a
  // switch-on that follows fails as one (wait_mutex_ held).
  void EndCloseHoldUnlock();

  bool ZoneHasCleaning() const;
  // Either water uptake runs.
  bool WaterUptakeOn() const {return water_uptake_on_ || fan_water_uptake_on_;}
  // The parts of the worker's record of what may be on.
  static constexpr uint32_t kActuatorsPart = actuator_part::kCleaning;
  static constexpr uint32_t kSelfCleanPart = actuator_part::kSelfClean;
  // Any actuator work of the task is on, or may be: a switch-on without its answer counts.
  bool AnythingOn() const
  {
    return procter_open_ || self_cleaning_ || WaterUptakeOn() ||
           worker_->MayBeOn(kActuatorsPart | kSelfCleanPart);
  }
  // A timed activity (self clean, water uptake) has started: its time runs from now; `started`
  // is logged with the time, then the task goes on in `next`.
  void StartActivity(WasteSweepActivity activity, const char * started, TaskStatus next);
  // No timed activity runs.
  void StopActivityTimer() {activities_.Enter(kNoActivity);}
  // A pause ends the timed activities its row says it ends (a water uptake's). The self clean,
  // which the pause's switch-offs leave on, runs on through the pause: its activity keeps its
  // time, and ends on it while paused too (StepWhilePaused).
  void StopActivityTimerForPause()
  {
    if (activities_.EndedBy(StepStop::kPause)) {
      StopActivityTimer();
    }
  }
  void SetSpeed(double factor);
  // Seconds on the task's steady clock.
  int64_t NowSec() const;

  // Worker steps: the request of each work and what its answer does, on the worker thread.
  BottomRequest ProcterRequest();
  BottomRequest WaterUptakeRequest(int model) const;
  void OnWorkDone(int type, const ActuatorOutcome & outcome);
  // A close, and the self clean's own switch-off when it may be on: for the waits that need
  // everything off.
  void CloseEverything();
  static BottomRequest SelfCleanOffRequest();
  // The answer to a switch-off of the self clean: only its confirmation clears it.
  void OnSelfCleanOff(const ActuatorOutcome & outcome);
  // Records a work's failure on the worker thread; the next scheduler step ends the sweep by it
  // (RunWaitFunc).
  void FailWork(int32_t errornum, const std::string & errormsg, int code, const char * text);
  // The pause water uptake waits for a recovery request or its time-out on the worker thread;
  // `switched_on` records it on once the hold is in place.
  void PauseWaterUptakeHold(const std::function<void()> & switched_on);

private:
  using Row = StepRow<BaseWasteSweepTask>;
  friend class StepMachine<BaseWasteSweepTask>;

  static std::vector<Row> BuildWaitRows();
  static std::vector<Row> BuildActivityRows();
  // The machine's part: the rows hold nothing the machine gives back and switch nothing off at
  // their end (each state waits for the switch-offs that went out before it), and name no bound.
  void GiveBackHold(StepHold) {}
  void SwitchOffDevice(StepDevice) {}
  bool StepRuns() const {return true;}
  void OnStepOverdue(const Row &, int64_t, int64_t) {}
  // Milliseconds of the task's clock: an activity begun between two seconds lasts its whole
  // setting's time.
  int64_t StepClockMs() const
  {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
      clock_->Now().time_since_epoch()).count();
  }
  // The wait state is a close-down under the sweep's own hold (wait_mutex_ held).
  bool OwnCloseDownUnlock() const;

  // Guards the wait states; recursive so a wait state can install its successor.
  std::recursive_mutex wait_mutex_;
  const std::vector<Row> wait_rows_;
  StepMachine<BaseWasteSweepTask> waits_;
  // Scheduler thread only.
  const std::vector<Row> activity_rows_;
  StepMachine<BaseWasteSweepTask> activities_;
  // The current chain of waits makes way for a preemption: a property of the chain, not of its
  // state (a cancel's close-down that follows a preemption's keeps it).
  bool yielding_ = false;
  // Cancelled to give the robot up (CancelGivingUpTheRobot), not by a cancel of its own.
  bool gave_up_robot_ = false;
  // A switch-off of the current close-down, or of the pause, was refused; the next close goes at
  // close_retry_at_ (none while one is under way), after close_backoff_.
  bool close_refused_ = false;
  std::optional<TimePoint> close_retry_at_;
  common_util::SteadyClock::Duration close_backoff_{};
  // Switch-offs posted, a close and the self clean's switch-off that goes with it counting once
  // (posted from the worker thread too): the back-off steps once per close refused.
  std::atomic<uint64_t> closes_posted_{0};
  // closes_posted_ when the back-off last stepped: a further refusal of that close steps none.
  uint64_t close_stepped_at_ = 0;
  // The status the sweep had when its current chain of waits began.
  TaskStatus wait_from_ = TaskStatus::TASK_IDLE;
  // A worker's failure, taken over by the next scheduler step.
  std::mutex work_error_mutex_;
  int32_t work_errornum_ = 0;
  std::string work_errormsg_;
  // A cancel is under way: its end is a cancel, whatever the close-down reports.
  std::atomic<bool> cancel_requested_{false};
  // The end-of-path return move is under way; its result changes no status.
  bool return_move_ = false;
  // Wakes the pause water uptake's wait.
  std::mutex recover_mutex_;
  std::condition_variable recover_changed_;
  // The pause water uptake's hold waits on the worker thread (recover_mutex_).
  bool uptake_held_ = false;
  // The task is being destroyed: a pause water uptake that waits ends at once.
  std::atomic<bool> ending_{false};
  // Released by the destructor; never null before.
  std::unique_ptr<ActuatorWorker> worker_;
};

}  // namespace task_center

#endif  // TASK_CENTER_TASK_BASE_WASTE_SWEEP_TASK_H
