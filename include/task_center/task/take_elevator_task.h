#ifndef TASK_CENTER_TASK_TAKE_ELEVATOR_TASK_H
#define TASK_CENTER_TASK_TAKE_ELEVATOR_TASK_H

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <geometry_msgs/msg/pose_stamped.hpp>

#include "common_util/steady_clock.h"
#include "robot/pose.pb.h"
#include "task_center/task/lift_ride_link.h"
#include "task_center/task/move_task.h"
#include "task_center/task/step_machine.h"

namespace task_center
{

constexpr int32_t kTakeElevatorModel = 9;
constexpr int32_t kTakeElevatorCmd = 601;

// One elevator ride from the floor of the origin map to the floor of the target map, driven by
// the lift system: a waiting point, a lift, the order, entering the car (backing out and ordering
// again when the car cannot be entered), the map switch, the target floor and leaving the car.
// Lift calls go through the ride's LiftRideLink; moves through the planner.
//
// The steps are rows of a step machine (kRows) naming what each holds (the waiting point, the
// lift, the car door, whose lease it renews), how long it may last on the ride's clock and what
// it may send again. Beyond the lift system's own time limits every wait of the ride is bounded: the
// assignment of a lift, a queued order, the car's arrival at either floor, a rejected goal, a
// move's result (kMoveResultLimit), and each step as a whole (a step that holds the car's door
// open no longer than the entry into the car). A move the planner aborts is sent
// again at most `take_elevator_retry_times` times in its step, and the car is given up and
// ordered again at most `lift_count_times_` times; past either the ride ends in error and its
// end gives back what it holds. The planner's answers are applied at the start of each step, so
// nothing but the step writes the ride's status. The close-door request goes out only once the
// robot has reached its place inside the car. The ride changes the robot's speed only through its
// own hold, so it never lifts a stop that another part of the system ordered.
class TakeElevatorTask : public MoveTask
{
public:
  enum Step : int32_t
  {
    kGetWaitPoint = 0, kGoWaitPoint = 1, kGetLift = 2, kGoTakeWaitPoint = 3, kOrderLift = 4,
    kWaitElevator = 5, kEntry = 6, kGoBack = 7, kCloseDoor = 8, kSwitchMap = 9,
    kWaitArrive = 10, kOut = 11, kLiftLeave = 12, kEndLiftUse = 13, kStepCount = 14,
  };

  // A ride of a composite task.
  TakeElevatorTask(const std::string & origin_map_id, const std::string & target_map_id);
  // A ride of a "do_task" request: a serialized TakeElevatorInfo; a bad one sets the error.
  explicit TakeElevatorTask(const std::vector<uint8_t> & biz_data);
  // Ends the lift use and gives back the leases it still holds, switches the localization mode
  // back and lets go of its speed hold; a ride that never ran touches nothing.
  ~TakeElevatorTask() override;

  bool DoTask() override;
  bool DoCancel() override;
  bool DoPause() override;
  bool DoPreempt() override;
  bool DoRecover() override;
  bool IsRunning() override;
  void RunCheckers() override;
  void FillFsmStatus(velkaron_protocol::msg::TaskCenterFsmStatus & status) override;
  // The planner's answers, applied at the start of each step (DoTask).
  void ResposeCallback(GoalHandle::SharedPtr goal_handle) override;
  void FeedbackCallback(
    GoalHandle::SharedPtr goal_handle, const std::shared_ptr<const Planner::Feedback> feedback)
  override;
  void ResultCallback(const WrappedResult & result) override;

  // Before the ride starts: the clock of all its waits and time-outs (null: steady clock).
  void SetClock(std::shared_ptr<const common_util::SteadyClock> clock);

  // Goes on to `step` (TASK_NEXTSTEP); a ride that has ended stays ended.
  void SwitchStep(int32_t step);
  int32_t CurrentStep() const {return step_.load();}
  const std::string & OriginMapId() const {return origin_map_id_;}
  const std::string & TargetMapId() const {return target_map_id_;}
  LiftRideLink & Link() {return link_;}

  // What a step holds, given back when the ride ends: bits of kHolds*.
  static constexpr uint8_t kHoldsNothing = 0;
  static constexpr uint8_t kHoldsWaitPoint = 1;
  static constexpr uint8_t kHoldsLift = 2;
  static constexpr uint8_t kHoldsDoor = 4;
  static uint8_t StepHolds(int32_t step);
  // The longest `step` may last on the ride's clock, in seconds, with the current parameters.
  static int64_t StepBoundSec(int32_t step);
  // How often `step` may send again what it sends (its move, or the order of the car from step
  // 3 on), with the current parameters.
  static int32_t StepRetryBudget(int32_t step);
  // The ride's rows in step order, for tables that walk them.
  static std::vector<StepSummary> Steps();

private:
  friend class StepMachine<TakeElevatorTask>;
  using Row = StepRow<TakeElevatorTask>;
  // One row a step, in the order of Step: the lift's leases the ride renews follow what the
  // step holds (the waiting point or the lift).
  static const std::vector<Row> kRows;

  void Init();
  bool ParseTakeElevatorInfo(const std::vector<uint8_t> & biz_data);
  bool CheckValid();

  // How a polled lift request is repeated and judged.
  struct LiftPoll
  {
    int32_t period;           // seconds from an answer to the next request
    int error_code;           // a refusal is reported with error_text and fails the ride
    const char * error_text;
    const char * name;        // names the poll when its slot is found in an unknown state
  };

  // Keeps the reply handlers out of template argument deduction, so lambdas convert.
  template<class T>
  struct Exactly {using type = T;};
  template<class Response>
  using OnReply = typename Exactly<std::function<bool(const Response &)>>::type;

  // Helpers shared by the steps.
  bool GoToDestPoint(const pose::Pose & point, bool present, int32_t mode);
  // The step's aborted move sent again, unless its re-sends are used up (the ride fails).
  bool ResendMove(const pose::Pose & point, bool present, int32_t mode);
  // The car is given up and ordered again from step 3, unless that was done too often.
  bool OrderAgain();
  bool RequestTimedOut();
  // The car has not reached the target floor in time since the door closed on the robot; reported.
  bool TravelTimedOut();
  // No lift has been assigned in time since the first GetLift of step 2; reported, and the
  // leases given back.
  bool LiftAssignTimedOut();
  // Sends `request` through the link and stamps the request time.
  template<class Request, class Response>
  void SendLiftRequest(
    LiftRequestSlot<Request, Response> & slot, void (LiftSystemClient::*call)(const Request &),
    const Request & request);
  // A lift request asked again and again: it goes out on the first call; while an answer is
  // awaited nothing is sent, after one it goes out again once the period has passed. A
  // successful answer goes to `on_answer`, whose true frees the slot for the next request. A
  // refusal goes to `on_refusal` when given, else it is reported and fails the ride.
  template<class Request, class Response>
  bool PollLiftRequest(
    LiftRequestSlot<Request, Response> & slot, void (LiftSystemClient::*call)(const Request &),
    const LiftPoll & poll, const Request & request, const OnReply<Response> & on_answer,
    const OnReply<Response> & on_refusal = nullptr);
  // The four points of the granted lift.
  lift_system_cloud::TakeLiftPointSet LiftPoints() const;
  void HoldAccessSpeed();
  bool GetLiftStatus();
  bool OpenDoor();
  bool GetDeviceInfo();
  bool DoSwitchMap();
  bool SetLocalizationMode(uint8_t mode);
  void SendCloseDoorRequest(bool robot_in_lift);
  int64_t Now() const {return link_.Now();}
  // The ride's part of the step machine. While the ride's move is being stopped the ride still
  // owns the lift: the step's lease is renewed and the car's door held open on the step's
  // cadence until the move has ended; a cancel ends the lift use once the move has stopped.
  bool KeepHold(StepHold hold);
  void GiveBackHold(StepHold hold);
  void SwitchOffDevice(StepDevice) {}
  bool GoalStopping() const {return Stopping();}
  bool StopGoalFor(StepStop stop);
  bool StepRuns() {return GetTaskStatus() == TaskStatus::TASK_RUNNING;}
  void OnStepOverdue(const Row & row, int64_t elapsed, int64_t bound);

  // Steps: a start function and a handle function each.
  bool GetWaitLiftPoint();
  bool HandleGetWaitLiftPoint();
  bool GoWaitLiftPoint();
  bool HandleGoWaitLiftPoint();
  bool GetLift();
  bool HandleGetLift();
  bool GoWaitTakeLiftPoint();
  bool WaitArrivedWaitTakeLiftPoint();
  bool OrderLift();
  bool HandleOrderLift();
  bool StartWaitElevator();
  bool WaitElevator();
  bool EntryElevator();
  bool HandleEntryElevator();
  bool FindPeopleInElevator();
  bool HandleGoBackTakePoint();
  bool SendCloseDoor();
  bool HandleWaitArriveLiftPoint();
  bool SwitchMap();
  bool HandleSwitchMap();
  bool StartWaitArrive();
  bool WaitArrive();
  bool OutElevator();
  bool HandleOutElevator();
  bool LiftLeave();
  bool WaitLiftLeave();
  bool EndLiftTask();
  bool WaitEndLiftTask();

  LiftRideLink link_;
  std::string origin_map_id_;
  std::string target_map_id_;
  bool started_ = false;
  bool location_mode_switched_ = false;

  // Written by the planner's answers, applied at the start of a step.
  std::atomic<bool> nav_arrived_{false};
  std::atomic<bool> nav_aborted_{false};
  std::atomic<int32_t> nav_error_num_{0};
  std::atomic<bool> entry_started_{false};
  std::atomic<int32_t> step_{-1};
  // Written before nav_arrived_ is set.
  geometry_msgs::msg::PoseStamped result_offset_;

  common_util::SteadyClock::TimePoint entry_start_time_{};
  // When step 9 switched the map; the next step waits for the localization from then on.
  common_util::SteadyClock::TimePoint map_switched_at_{};
  // The request the door is held open with; steps change where the robot is.
  lift_system_cloud::OperateLiftDoorReq open_door_request_;
  int32_t lift_status_ = 0;
  int32_t entry_count_ = 0;
  int64_t last_request_time_ = -1;
  // When step 2 first asked for a lift; -1 before.
  int64_t get_lift_started_ = -1;
  int64_t order_started_ = -1;
  // When the current order's refusal was first seen; -1 before.
  int64_t order_refused_at_ = -1;
  int64_t wait_elevator_started_ = -1;
  int64_t lift_stay_start_time_ = -1;
  int64_t leave_start_time_ = -1;
  // When the door was asked to close on the robot inside the car; -1 before.
  int64_t travel_started_ = -1;
  int32_t step_after_end_lift_task_ = -1;
  // The steps: each one's bound, retries and holds; step_ mirrors its step for other threads.
  StepMachine<TakeElevatorTask> steps_;
};

}  // namespace task_center

#endif  // TASK_CENTER_TASK_TAKE_ELEVATOR_TASK_H
