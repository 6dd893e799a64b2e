#ifndef TASK_CENTER_TASK_STATION_TASK_TOTAL_H
#define TASK_CENTER_TASK_STATION_TASK_TOTAL_H

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <velkaron_protocol/msg/align.hpp>

#include "cloud/base_station.h"
#include "common_util/steady_clock.h"
#include "cloud/task_manage.pb.h"
#include "mqtt/link_up_silence.h"
#include "mqtt/observer.h"
#include "mqtt/open_exchanges.h"
#include "mqtt/send_judge.h"
#include "task_center/task/actuator_worker.h"
#include "task_center/task/move_task.h"
#include "task_center/task/station_task_param.h"
#include "task_center/task/station_task_with_procter.h"
#include "task_center/task/step_machine.h"

class MqttClient;

namespace task_center
{

// Result of the disinfectant-water preparation: 0 ready, 1 failed or given up.
using StationTaskPrepareResult = int32_t;

// The disinfectant-water preparation of one visit, shared with the thread that runs it.
struct PrepareJob;

// The alignment node confirms the robot's alignment in the station within this time, or the
// visit fails with kErrorAlignTimeout: a lost confirmation must not hold the visit for ever.
constexpr std::chrono::seconds kAlignConfirmTimeout{120};
constexpr int kErrorAlignTimeout = 100500190;

// Where a visit reaches the station and its sub-task's surroundings.
struct StationVisitContext
{
  // The process's client when empty.
  std::shared_ptr<MqttClient> mqtt_client;
  // Handed to the in-station sub-task (its clock, client and timer).
  StationTaskContext sub_task_context;
  // The sub-task's "bottom_operate" call; the task center's client when empty.
  ActuatorWorker::Call actuator_call;
};

class StationVisit;

// What a step of a visit exchanges with the station.
enum class VisitExchange
{
  kNone,
  kConnect,       // the broker connection
  kSubscription,  // the station report subscription
  kPreparation,   // the disinfectant water: preparation request and water checks (its own thread)
  kCheckIn,       // the station check of the robot's pose
  kLine,          // the in-station line: heartbeat, supplies, water check; last: go-out, stops
};

// How long a step bears a station that cannot be reached.
enum class VisitBound
{
  kNone,              // no exchange, or none that can fail
  kConnectTimeout,    // the client's connect time-out
  kSubscribeTimeout,  // kReportSubscribeTimeout
  // The send-failure rule (SendJudge): a send that does not leave the robot is sent again at its
  // next turn until the link has been away for max_mqtt_delay_time; an answer the station owes is
  // waited for by the step's own time-outs (a line's last exchanges are sent again at each turn
  // until answered or until conn_timeout_sec has passed since the first left) and the line's
  // watchdog.
  kSendFailureRule,
};

// One row of the visit's step table, driven by the step machine. What a step exchanges with the
// station and how long it bears one that cannot be reached are the row's marks.
using VisitStepRow = StepRow<StationVisit>;

constexpr uint32_t VisitMarks(VisitExchange exchange, VisitBound bound)
{
  return static_cast<uint32_t>(exchange) | static_cast<uint32_t>(bound) << 8;
}
inline VisitExchange VisitExchangeOf(const VisitStepRow & row)
{
  return static_cast<VisitExchange>(row.marks & 0xff);
}
inline VisitBound VisitBoundOf(const VisitStepRow & row)
{
  return static_cast<VisitBound>((row.marks >> 8) & 0xff);
}

// One visit to a base station, shared by both station generations: broker connection, the
// in-station sub-task for the supply tag, the station's reports, the lease's loss, drive in,
// disinfectant water, alignment, check-in, the in-station work and its record, actuators off,
// leaving, relocation. A generation adds its sub-tasks, how the work starts and how the robot
// backs out.
//
// The scheduler thread runs DoTask under the task-center mutex. The planner's result, the
// alignment listener (mutex held) and the back-out move the step on; station reports and a lost
// lease are only recorded where they arrive and acted on by the next DoTask.
class StationVisit : public MoveTask, public observer::Observer,
  public std::enable_shared_from_this<StationVisit>
{
public:
  enum Step : int
  {
    CONNECT = 0, SET_UP = 1, APPROACH = 2, WAIT_WATER = 3, ALIGN = 4, CHECK_IN = 5,
    BACK_OFF = 6, START_WORK = 7, WORK = 8, STOP_ACTUATORS = 9, LEAVE = 10, RELOCATE = 11,
    SETTLE = 12, END = 13,
  };

  // Ends the visit's work if EndVisit has not: nothing in it waits.
  ~StationVisit() override;

  // Ends the visit's work in order: the preparation stops, the sub-task's line sends its last
  // exchanges, then the station subscriptions go, and a line in the log tells how the visit
  // ended. Idempotent; DoTask and DoCancel call it once the visit has ended.
  void EndVisit();

  void RunCheckers() override;
  bool DoTask() override;
  bool DoCancel() override;
  bool DoRecover() override {return false;}
  bool DoPreempt() override;
  bool DoPause() override {return false;}
  bool IsRunning() override {return false;}
  void FillFsmStatus(velkaron_protocol::msg::TaskCenterFsmStatus & status) override;
  // Every end of the visit comes here: a failure stays a failure when a cancel came too.
  void SetTaskStatus(TaskStatus status) override;
  // Applies the planner's result of the drive last sent; on the scheduler thread.
  void ResultCallback(const WrappedResult & result) override;
  // Station reports.
  void MessageArrived(mqtt::const_message_ptr message) override;

  // The body of the lease's release callback.
  bool BaseStationInvalidCb();
  // A back-out towards `next` has ended; the caller holds the task-center mutex.
  void BackOutDoneUnlock(int next);

  int CurrentStep() const {return step_.load();}
  const StationTaskParam & Param() const {return param_;}
  const task_manage::BsRecordData & Record() const {return bs_record_;}
  std::shared_ptr<StationTaskWithProcter> SubTask() const {return station_task_;}

  // The context the composites make visits with (tests reach peers of their own through it).
  static void SetDefaultContext(const StationVisitContext & context);
  static StationVisitContext DefaultContext();

  // The step table, in step order: what each step sends, its bound and retries, what may not be
  // left on at its end.
  static const std::vector<VisitStepRow> & Steps();

  // The step machine's part.
  void GiveBackHold(StepHold) {}
  // Reports, once per visit, the sub-task's parts that may still be on as a step that may not
  // leave `device` on ends (the stop before leaving already tried their switch-off).
  void SwitchOffDevice(StepDevice device);
  bool StepRuns();
  void OnStepOverdue(const VisitStepRow & row, int64_t elapsed, int64_t bound);

protected:
  // `name` prefixes the task id and the texts ("StationTaskTotal").
  StationVisit(
    std::string name, int32_t model, int32_t cmd, int32_t priority, const StationTaskParam & param,
    std::unique_ptr<velkaron_base_station_manager::BSHandle> handle, StationVisitContext context);

  // The in-station sub-task for the supply tag; empty for a tag outside the enumeration.
  virtual std::shared_ptr<StationTaskWithProcter> MakeSubTask(const std::string & station_id) = 0;
  // Step 7: lets the sub-task begin its in-station work.
  virtual bool StartInStationWork() = 0;
  // Steps 6 and 10: backs out of the station; the motion enters `next` when done. False when it
  // could not start (the visit has then failed).
  virtual bool StartBackOut(int next) = 0;

  // Cancels the approach goal; true when the goal is gone.
  bool CancelDrive();
  // Applies the planner's answers kept since the last step: a refused drive fails the visit
  // (no result would ever come), a result moves it on.
  void TakeStepAnswers() override;
  // A station lost while the drive is being stopped fails the visit.
  void WhileGoalStops() override;
  void SetStepStatus(const int & step);
  // Sets TASK_NEXTSTEP and enters next_step_ (a motion or the alignment has finished).
  void EnterNextStep();
  MqttClient & Mqtt();
  StationTaskContext SubTaskContext() const;
  ActuatorWorker::Call ActuatorCall() const;
  bool Fail(int32_t errornum, const std::string & errormsg, int code);
  const std::string & Name() const {return name_;}

  const std::string name_;
  std::atomic<int> step_{CONNECT};
  std::atomic<int> next_step_{CONNECT};
  StationTaskParam param_;
  std::unique_ptr<velkaron_base_station_manager::BSHandle> bs_handle_;
  std::shared_ptr<StationTaskWithProcter> station_task_;
  std::string station_id_;
  // The station as the visit set it up (its docking pose relocates the robot after the back-out).
  velkaron_base_station_manager::BSMBaseStationMeta station_meta_;

private:
  bool TaskStep();
  bool BackOff();
  bool Relocate();
  // The check-in exchange of this visit's station.
  velkaron_mqtt::ExchangeId CheckInExchange() const;
  // The in-station work is over (or was never begun): the record says how it ended.
  void RecordWorkEnd();
  void HandleStationError();
  void ActOnReport();
  bool Connect();
  bool SetStationTask();
  // Step 1 once the report subscription went out: on to the approach when the broker
  // acknowledged it; fails the visit on a refusal or past the row's bound.
  bool AwaitReportSubscription();
  bool Approach();
  bool WaitWater();
  bool AlignRequest();
  // Step 4 while the alignment runs: fails the visit past the row's bound.
  bool WaitAlignment();
  bool CheckInBasestation();
  // How long a check-in waits for an answer before it is sent again.
  std::chrono::seconds CheckInResendPeriod() const;
  // The station has left the check-in unanswered for longer than it may stay silent (reported).
  bool CheckInLeftUnanswered(common_util::SteadyClock::TimePoint now);
  // No try is left: the visit has failed, whatever ends it now.
  void NoteTriesSpent();
  common_util::SteadyClock::TimePoint Now() const;
  bool StartWork();
  bool Work();
  bool StopActuators();
  // The stop step is over: a switch-off that may not have happened fails the visit, and the
  // record held back since the work's end says so and goes out.
  void EndStop(bool switched_off);
  // Uploads the work's record once, if it is held back.
  void UploadDueRecord();
  // Step 10: the robot waits kLeaveWait (the row's time), then backs out.
  bool BeginLeave();
  bool Leave();
  // Step 12: the location settles for the row's time.
  bool BeginSettle();
  bool OutStationRelocation();
  bool Settle();
  bool End();
  // The status the visit takes when `asked` is an end other than an error: TASK_ERROR, with its
  // error, once something has failed (devices may be on); otherwise `asked`.
  TaskStatus EndAfterFailures(TaskStatus asked);
  // The failure text of a visit whose station lease was lost during the work.
  std::string StationLostText() const;

  bool CreateNavData();
  bool NavToStation();
  void AsyncCallAlign(bool success_flag, int move_flag);
  void AlignResultCb(const velkaron_protocol::msg::Align & msg);
  void RemoveAlignListener();
  // Switches the wheel motors off (true) or on; true when the robot base answered.
  bool SwitchMotor(bool off);
  bool NeedsWater() const;
  bool NeedsTablets() const;

  bool PrepareDisinfectantWater();
  static StationTaskPrepareResult ExecPrepareDisinfectantWater(PrepareJob & job);
  // Marks the visit as ended from outside and stops the preparation: once it returns, the
  // preparation sends nothing more.
  void EndFromOutside();
  // Sends this approach's check-in; false when it failed for good.
  bool SendCheckIn(common_util::SteadyClock::TimePoint now);
  bool Step();
  // The cancel as asked; DoCancel then ends the visit's work when it has ended.
  bool CancelNow();
  // While the task center ends (ProcessEnding) no step is waited out and none is begun: the
  // robot is held and no new goal may drive it. The visit ends cancelled, a drive of its own
  // stopped first (the steps that take a cancel take it their own way); the actuators' stop alone
  // runs to its end, so no part is left on. True when the visit took the end now (once).
  bool EndForProcessEnd();
  // A station fault after the approach: the robot is led out and the visit ends in error.
  void FailAfterApproach(const std::string & text);
  // The visit's record says it failed, and its first error stays the visit's error.
  void RecordFailure(const std::string & text);
  // Sets the visit's error (10004, `text`) unless one is set already.
  void KeepFirstError(const std::string & text);
  // The visit has failed, whatever ends it later; `text` is its error unless one is set already.
  void MarkFailed(const std::string & text);
  // A device call in the station failed: reported, recorded, and the visit ends in error once
  // the robot is out.
  void FailInStation(const std::string & text);

  void StationEmergencyHandle();
  void MatiralErrorHandle(const std::string & material);
  bool CancelSubTask();

  StationVisitContext context_;
  bool self_cleaning_ = false;
  bool supplying_ = false;
  std::atomic<bool> returning_{false};
  std::atomic<bool> cancel_requested_{false};
  // The visit took the task center's end (EndForProcessEnd).
  bool process_end_taken_ = false;
  // The station's lease was lost during the work (the failure is recorded once).
  bool station_lost_ = false;
  // The lease was lost before the line had ended with the station told (set as the loss comes).
  bool lost_before_line_end_ = false;
  // The visit has failed but leads the robot out first; it ends TASK_ERROR.
  bool failed_ = false;
  // The work is over and its record not yet uploaded: it waits for the switch-offs.
  bool record_due_ = false;
  // A switch-off of the wheel motors was sent and no switch-on has been confirmed since.
  bool motors_may_be_off_ = false;
  std::atomic<bool> station_error_{false};
  task_manage::BsRecordData bs_record_;
  std::atomic<bool> task_ended_{false};
  std::shared_ptr<PrepareJob> prepare_job_;
  bool prepare_running_ = false;
  bool ended_ = false;
  // This visit set the robot's in-station flag.
  bool in_station_set_ = false;
  // A station emergency or material fault once the robot had reached the station.
  bool station_fault_ = false;
  std::string report_topic_;
  std::atomic<bool> async_error_{false};
  std::atomic<bool> report_listening_{false};
  // A finding of the report handler that DoTask acts on: 0 none, 1 emergency, 2 material.
  std::atomic<int> pending_report_{0};
  std::mutex report_mutex_;
  std::string pending_material_;
  bool align_listening_ = false;
  // The check-in of this approach has gone out (it is sent again only after the resend period).
  bool check_in_sent_ = false;
  common_util::SteadyClock::TimePoint check_in_sent_at_{};
  velkaron_mqtt::SendJudge check_in_judge_;
  // How long the station has left this approach's check-in unanswered with the link up, counted
  // from the first check-in that reached it (an outage pauses the count, never resets it; twice
  // the bound from that first check-in ends the wait in any case).
  velkaron_mqtt::LinkUpSilence check_in_silence_;
  // The answers the station's requests are owed (check-in, preparation, the line's exchanges): the
  // station link's book, kept across visits; set once the station is known.
  std::shared_ptr<velkaron_mqtt::OpenExchanges> exchanges_;
  // A device left on beyond the step table was reported (once per visit).
  bool left_on_reported_ = false;
  // Entered as step_ changes (under the task-center mutex), begun and polled by DoTask.
  StepMachine<StationVisit> steps_;
};

// A visit to a first-generation base station: the sub-tasks of the first generation, the
// in-station start through SetInStation and a timed reverse out of the station.
class StationTaskTotal : public StationVisit
{
public:
  StationTaskTotal(
    int32_t model, int32_t cmd, int32_t priority, const StationTaskParam & param,
    std::unique_ptr<velkaron_base_station_manager::BSHandle> handle,
    StationVisitContext context = StationVisit::DefaultContext());

protected:
  std::shared_ptr<StationTaskWithProcter> MakeSubTask(const std::string & station_id) override;
  bool StartInStationWork() override;
  bool StartBackOut(int next) override;

private:
  // Reverses at `speed` m/s for out_base_station_time seconds, clears the local costmap and
  // enters `next`. Stops early, standing, when the visit goes; holds while the emergency stop is
  // pressed.
  static void DrawBack(std::weak_ptr<StationVisit> weak, double speed, int next);
};

// Makes the visit for the station's generation: the integrated station (type 1) gets the
// second-generation visit, every other type the first-generation one.
std::shared_ptr<StationVisit> MakeStationVisit(
  int32_t model, int32_t cmd, int32_t priority, const StationTaskParam & param,
  std::unique_ptr<velkaron_base_station_manager::BSHandle> handle);

}  // namespace task_center

#endif  // TASK_CENTER_TASK_STATION_TASK_TOTAL_H
