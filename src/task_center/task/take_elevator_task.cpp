/*
 * Runs one elevator ride as a table of steps: find a lift, order the car, drive in, switch the
 * map, drive out. Each DoTask call applies the planner's answers, checks the leases, polls the
 * current row and starts the next one once a handler has switched steps. Planner callbacks and
 * handlers meet in shared flags such as nav_arrived_, nav_aborted_ and lift_status_, and the
 * polled lift requests share one send time. A failed entry backs out, ends the lift use, waits for
 * the car to leave and orders again. The destructor gives back what a started ride still holds.
 */
#include "task_center/task/take_elevator_task.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <ctime>
#include <string>
#include <utility>

#include <rclcpp/rclcpp.hpp>

#include "common_util/outside_values.h"
#include "common_util/util_lifecycle.h"
#include "robot/task_center.pb.h"
#include "task_center/client_manager.h"
#include "task_center/do_task_request.h"
#include "task_center/error_report.h"
#include "task_center/grpc/site_channel.h"
#include "task_center/map_id_holder.h"
#include "task_center/map_manager.h"
#include "task_center/map_request_handler.h"
#include "task_center/robot_state.h"
#include "task_center/task/task_checker.h"
#include "task_center/task/task_params.h"
#include "task_center/task_center.h"

namespace task_center
{

namespace
{

// Codes for ReportError. errornum_ and errormsg_ carry a separate, shorter set of numbers (10004,
// 10006, 10007 and 10009 here), so a failing path that should show in both places has to set both.
constexpr int kErrorRequestDataEmpty = 100500007;
constexpr int kErrorLiftStatus = 100500017;
constexpr int kErrorEndLiftStepInvalid = 100500085;
constexpr int kErrorSwitchLocationMode = 100500087;
constexpr int kErrorChangeMap = 100500088;
constexpr int kErrorChangeMapQuaternion = 100500089;
constexpr int kErrorNoStateFile = 100500090;
constexpr int kErrorLoadMap = 100500091;
constexpr int kErrorLiftNavigation = 100500092;
constexpr int kErrorLackFloor = 100500093;
constexpr int kErrorRetryIntoCar = 100500094;
constexpr int kErrorUnexpectedSlot = 100500132;
constexpr int kErrorOrderLift = 100500138;
constexpr int kErrorArrivedInfo = 100500139;
constexpr int kErrorDoor = 100500140;
constexpr int kErrorDeviceInfo = 100500142;
constexpr int kErrorEntryAttempts = 100500146;
constexpr int kErrorLiftRequestTimeout = 100500147;
constexpr int kErrorRideRetriesUsedUp = 100500243;
constexpr int kErrorRideStepOverdue = 100500244;

// Ids handed to PublishRobotEvent through Event(). HandleEntryElevator and HandleOutElevator pass
// theirs on at every poll, not once per step.
constexpr int32_t kEventReachWaitLiftPoint = 10031;
constexpr int32_t kEventCannotReachWaitLiftPoint = 10033;
constexpr int32_t kEventEnteringCar = 10034;
constexpr int32_t kEventEntryFailed = 10036;
constexpr int32_t kEventWaitTargetFloor = 10037;
constexpr int32_t kEventLeavingCar = 10038;
constexpr int32_t kEventDoorClosing = 10040;
constexpr int32_t kEventWaitCar = 10041;
constexpr int32_t kEventRideEnded = 10042;
constexpr int32_t kEventGoTakeWaitPoint = 10044;
constexpr int32_t kEventNavAborted = 10010;

// Values for the mode field of the planner's goal. kModeOutOfCar serves two drives: leaving the
// car at the target floor, and backing off to the waiting point after a failed entry.
constexpr int32_t kModeWaitPoint = 0;
constexpr int32_t kModeIntoCar = 100;
constexpr int32_t kModeOutOfCar = 101;
// Compared with the planner's errnum, not with a goal mode, although it has the same number as
// kModeIntoCar. An abort with this errnum is not tried again in step 6.
constexpr int32_t kEntryAbortedHard = 100;
constexpr int32_t kSendTimeoutMs = 4000;
constexpr int64_t kLocalizationModeTimeoutMs = 3000;
constexpr int32_t kCancelGoalTimeoutMs = 10000;
// Seconds from a queued order's answer to the next order.
constexpr int64_t kReorderAfterQueuedSec = 1;
constexpr double kTwoPi = 2.0 * M_PI;
// The largest int32_t, used as a marker: an order reply with this origin_floor names no floor, and
// LiftLeave ends the ride on it.
constexpr int32_t kUnknownFloor = 2147483647;
// Standard deviation of 15 degrees: 15 degrees is about 0.2618 rad, and 0.2618 squared is about
// 0.0685.
constexpr double kYawVariance = 0.06853891945200942;  // (pi / 12)^2

void Event(int32_t id, const std::vector<std::string> & params = {})
{
  // Held in a local pointer so that the task center lives until the event is out. With no task
  // center the event is dropped.
  const std::shared_ptr<TaskCenter> center = TaskCenterInstance();
  if (center) {
    center->PublishRobotEvent(id, params);
  }
}

// The task id's stamp: a name, not a time the ride measures.
std::string Seconds()
{
  return std::to_string(static_cast<int64_t>(std::time(nullptr)));
}

// Rotation about the vertical axis by `yaw`, whole turns beyond 2 pi removed; false when the
// yaw names no heading.
bool YawQuaternion(double yaw, geometry_msgs::msg::Quaternion * q)
{
  // NaN or infinity would pass through sine and cosine as NaN and reach the planner as a broken
  // orientation. *q is left untouched in that case.
  if (!std::isfinite(yaw)) {
    return false;
  }
  // fmod keeps the sign: 7.0 becomes about 0.717 and -7.0 about -0.717. Taking off one turn flips
  // the sign of both half-angle terms, but q and -q are the same rotation, so the heading stays
  // the same.
  yaw = std::fmod(yaw, kTwoPi);
  q->x = 0.0;
  q->y = 0.0;
  q->z = std::sin(yaw / 2.0);
  q->w = std::cos(yaw / 2.0);
  return true;
}

// Hamilton product. The result turns by `b` first and then by `a`, so the arguments cannot be
// swapped; Rotate and DoSwitchMap both depend on this order.
geometry_msgs::msg::Quaternion Multiply(
  const geometry_msgs::msg::Quaternion & a, const geometry_msgs::msg::Quaternion & b)
{
  geometry_msgs::msg::Quaternion q;
  q.w = a.w * b.w - a.x * b.x - a.y * b.y - a.z * b.z;
  q.x = a.w * b.x + a.x * b.w + a.y * b.z - a.z * b.y;
  q.y = a.w * b.y - a.x * b.z + a.y * b.w + a.z * b.x;
  q.z = a.w * b.z + a.x * b.y - a.y * b.x + a.z * b.w;
  return q;
}

// `v` turned by the unit quaternion `q`.
geometry_msgs::msg::Point Rotate(
  const geometry_msgs::msg::Quaternion & q, const geometry_msgs::msg::Point & v)
{
  // The vector is written as a quaternion with w = 0, and q * p * conj(q) leaves the turned vector
  // in x, y and z. The conjugate equals the inverse only at length one; any other length would
  // scale the vector by its square. A quarter turn to the left about z takes (1, 0, 0) to (0, 1,
  // 0).
  geometry_msgs::msg::Quaternion p;
  p.w = 0.0;
  p.x = v.x;
  p.y = v.y;
  p.z = v.z;
  geometry_msgs::msg::Quaternion conj = q;
  conj.x = -q.x;
  conj.y = -q.y;
  conj.z = -q.z;
  const geometry_msgs::msg::Quaternion r = Multiply(Multiply(q, p), conj);
  geometry_msgs::msg::Point out;
  out.x = r.x;
  out.y = r.y;
  out.z = r.z;
  return out;
}

// In seconds, like Now(). The parameter is looked up on each call and feeds both RequestTimedOut
// and the step bounds.
int64_t LiftTimeoutSec()
{
  return ParamOr(&ParamManager::lift_system_timeout);
}

}  // namespace

namespace
{

using Hold = StepHold;

// A lift request's time-out.
StepAmount LiftRequestBound()
{
  return StepAmount::Read(LiftTimeoutSec);
}

// A wait for the lift: the reorder space and the answer that may follow.
StepAmount LiftWaitBound()
{
  // A backstop behind the handlers, which give up by themselves after the reorder space. With a
  // space of 120 s and a time-out of 10 s, a handler acts once 120 s have passed and the bound
  // only after 130 s.
  return StepAmount::Read([] {
             return ParamOr(&ParamManager::lift_lack_info_reorder_space) +
                    LiftTimeoutSec();
           });
}

// The car's entry window twice over; a move with the car's door held open lasts no longer.
StepAmount DoorHeldBound()
{
  return StepAmount::Read([] {
             // Doubled in 64 bits so that a large setting cannot overflow int32_t. The sum lies
             // above the limit in HandleEntryElevator, so that handler decides first: with a
             // window of 30 s and a time-out of 10 s it turns back after 60 s, while the bound is
             // 70 s.
             return 2 * int64_t{ParamOr(&ParamManager::take_elevator_retry_wait_time)} + LiftTimeoutSec();
           });
}

// A move's result.
StepAmount MoveBound()
{
  return StepAmount::Value(
    std::chrono::duration_cast<std::chrono::seconds>(kMoveResultLimit).count());
}

// A move sent again after an abort.
StepAmount MoveRetries()
{
  return StepAmount::Setting(&ParamManager::take_elevator_retry_times, int32_t{3});
}

}  // namespace

// Step 4 renews the lift too: a queued order may outlast the lease. No step answers a
// preemption; each answers a cancel. The car is given up and ordered again from step 12, counted
// over the whole ride.
const std::vector<TakeElevatorTask::Row> TakeElevatorTask::kRows = [] {
    using T = TakeElevatorTask;
    // Row order matters: StepHolds, StepBoundSec, StepRetryBudget and FillFsmStatus use the step
    // id as an index, so the row of step n must stand at position n. Each row names a start
    // method, run when the status is TASK_NEXTSTEP, and a poll method, run while it is
    // TASK_RUNNING. Holds lists what has to be kept alive meanwhile.
    const HoldSet wait_point{Hold::kWaitPoint};
    const HoldSet lift{Hold::kLift};
    const HoldSet door{Hold::kLift, Hold::kCarDoor};
    std::vector<Row> rows;
    rows.push_back(Row(kGetWaitPoint, "get wait point", &T::GetWaitLiftPoint,
      &T::HandleGetWaitLiftPoint).Bound(LiftRequestBound()).Status(FSM_GET_TAKE_WAIT_LIFT));
    rows.push_back(Row(kGoWaitPoint, "go wait point", &T::GoWaitLiftPoint,
      &T::HandleGoWaitLiftPoint).Bound(MoveBound()).Holds(wait_point)
      .Status(FSM_GO_WAIT_LIFT_POINT));
    rows.push_back(Row(kGetLift, "get lift", &T::GetLift, &T::HandleGetLift)
      .Bound(LiftWaitBound()).Holds(wait_point).Status(FSM_WAIT_LIFT_ASSIGN));
    rows.push_back(Row(kGoTakeWaitPoint, "go take wait point", &T::GoWaitTakeLiftPoint,
      &T::WaitArrivedWaitTakeLiftPoint).Bound(MoveBound()).Holds(lift).Status(FSM_GO_WAIT_POINT));
    rows.push_back(Row(kOrderLift, "order lift", &T::OrderLift, &T::HandleOrderLift)
      .Bound(LiftWaitBound()).Holds(lift).Status(FSM_ORDER_LIFT));
    rows.push_back(Row(kWaitElevator, "wait car", &T::StartWaitElevator, &T::WaitElevator)
      .Bound(LiftWaitBound()).Holds(lift).Status(FSM_WAIT_LIFT));
    // Steps 6, 7, 8 and 11 are the ones in which the robot may be crossing the doorway, so they
    // hold the car's door as well as the lift.
    rows.push_back(Row(kEntry, "entry", &T::EntryElevator, &T::HandleEntryElevator)
      .Bound(DoorHeldBound()).Retries(MoveRetries()).Holds(door).Status(FSM_ENTRY_LIFT));
    rows.push_back(Row(kGoBack, "go back", &T::FindPeopleInElevator, &T::HandleGoBackTakePoint)
      .Bound(DoorHeldBound()).Retries(MoveRetries()).Holds(door).Status(FSM_GOBACK_WAIT_POINT));
    rows.push_back(Row(kCloseDoor, "close door", &T::SendCloseDoor,
      &T::HandleWaitArriveLiftPoint).Bound(DoorHeldBound()).Retries(MoveRetries()).Holds(door)
      .Status(FSM_GO_TAKE_POINT));
    // No door hold in steps 9 and 10: the robot stands in the car, and the car travels while the
    // map is changed.
    rows.push_back(Row(kSwitchMap, "switch map", &T::SwitchMap, &T::HandleSwitchMap)
      .Bound(LiftRequestBound()).Holds(lift).Status(FSM_WAIT_ARRIVE_TARGET_FLOOR));
    rows.push_back(Row(kWaitArrive, "wait arrive", &T::StartWaitArrive, &T::WaitArrive)
      .Bound(LiftWaitBound()).Holds(lift).Status(FSM_WAIT_ARRIVE_TARGET_FLOOR));
    rows.push_back(Row(kOut, "out", &T::OutElevator, &T::HandleOutElevator)
      .Bound(DoorHeldBound()).Retries(MoveRetries()).Holds(door).Status(FSM_OUT_LIFT));
    rows.push_back(Row(kLiftLeave, "lift leave", &T::LiftLeave, &T::WaitLiftLeave)
      .Bound(LiftWaitBound())
      .Retries(StepAmount::Setting(&ParamManager::lift_count_times_, int32_t{3}), RetryScope::kRun)
      .Holds(lift).Status(FSM_TAKE_LIFT));
    rows.push_back(Row(kEndLiftUse, "end lift use", &T::EndLiftTask, &T::WaitEndLiftTask)
      .Bound(LiftRequestBound()).Holds(lift).Status(FSM_TAKE_LIFT));
    return rows;
  }();

// Turns the row's holds into a bit mask. Step 6 holds the lift and the car's door and gives
// kHoldsLift | kHoldsDoor; a number outside the table holds nothing.
uint8_t TakeElevatorTask::StepHolds(int32_t step)
{
  if (step < 0 || step >= kStepCount) {
    return kHoldsNothing;
  }
  const HoldSet holds = kRows[step].holds;
  return (holds.Has(Hold::kWaitPoint) ? kHoldsWaitPoint : 0) |
         (holds.Has(Hold::kLift) ? kHoldsLift : 0) | (holds.Has(Hold::kCarDoor) ? kHoldsDoor : 0);
}

// A number outside the table has no row to read, so the plain lift time-out is given instead.
int64_t TakeElevatorTask::StepBoundSec(int32_t step)
{
  return step < 0 || step >= kStepCount ? LiftTimeoutSec() : kRows[step].bound.Get();
}

int32_t TakeElevatorTask::StepRetryBudget(int32_t step)
{
  return step < 0 || step >= kStepCount ? 0 : static_cast<int32_t>(kRows[step].retries.Get());
}

std::vector<StepSummary> TakeElevatorTask::Steps()
{
  return Summarize(kRows);
}

// Takes the two map ids as given. The checks in ParseTakeElevatorInfo, such as the origin being
// the robot's current map, run only in the other constructor, so a caller of this one must pass
// ids that fit.
TakeElevatorTask::TakeElevatorTask(
  const std::string & origin_map_id, const std::string & target_map_id)
: MoveTask(kTakeElevatorModel, kTakeElevatorCmd, TaskPriority::STATION, TaskKind::ELEVATOR,
    "take_elevator_" + Seconds()),
  link_(RobotHardwareUuid()),
  origin_map_id_(origin_map_id),
  target_map_id_(target_map_id),
  steps_(*this, kRows, [this] {return link_.Now() * 1000;})
{
  Init();
}

// A constructor cannot hand on the parser's result, so a refused payload shows in errornum_ and
// errormsg_; Init runs either way. The step machine's clock gets the link's seconds times 1000, so
// 12 s is given as 12000.
TakeElevatorTask::TakeElevatorTask(const std::vector<uint8_t> & biz_data)
: MoveTask(kTakeElevatorModel, kTakeElevatorCmd, TaskPriority::STATION, TaskKind::ELEVATOR,
    "take_elevator_" + Seconds()),
  link_(RobotHardwareUuid()),
  steps_(*this, kRows, [this] {return link_.Now() * 1000;})
{
  ParseTakeElevatorInfo(biz_data);
  Init();
}

void TakeElevatorTask::Init()
{
  // The same limit that MoveBound() gives to steps 1 and 3, so the wait for the goal's result and
  // the bound of those steps agree.
  BoundResultWait(kMoveResultLimit);
  SetCancelTimeout(kCancelGoalTimeoutMs);
  constexpr int32_t kLocationCheckPeriodMs = 200;
  checkers_.push_back(std::make_shared<LocationScoreChecker>(kLocationCheckPeriodMs));
  checkers_.push_back(std::make_shared<LocationStatusChecker>(kLocationCheckPeriodMs));
  // Read once per ride: changing the switch later has no effect on a ride that already exists.
  if (ParamOr(&ParamManager::procter_place_check_switch)) {
    checkers_.push_back(std::make_shared<ProcterPlaceChecker>());
  }
}

// Fills the map ids and refuses a ride that cannot work before anything is asked of the lift. With
// the robot on map A, origin A and target B can pass, while origin B or target A is refused. The
// ids are stored before the map checks, so they are set even when one of those checks fails.
bool TakeElevatorTask::ParseTakeElevatorInfo(const std::vector<uint8_t> & biz_data)
{
  if (biz_data.empty()) {
    errornum_ = 10007;
    errormsg_ = "Request take elevator data is empty";
    ReportError(kErrorRequestDataEmpty, "%s", errormsg_.c_str());
    return false;
  }
  TakeElevatorInfo info;
  if (!ParseProtobufData(biz_data.data(), biz_data.data() + biz_data.size(), info)) {
    errornum_ = 10006;
    errormsg_ = "Deserialize biz_data failed";
    ReportError(kErrorParseBizData, "%s", errormsg_.c_str());
    return false;
  }
  origin_map_id_ = info.origin_map_str();
  target_map_id_ = info.target_map_str();
  RCLCPP_INFO(TaskCenterLogger(), "TakeElevatorTask origin map : %s, target map : %s",
    origin_map_id_.c_str(), target_map_id_.c_str());
  // The lift points are asked for on the origin map: it must be the one the robot is on.
  const std::string robot_map = GetMapId(CurrentMapId.Get());
  // The empty id is tested on its own: if the robot's map id were empty too, the two would compare
  // equal and the comparison alone would let the ride through.
  if (origin_map_id_.empty() || origin_map_id_ != robot_map) {
    errornum_ = 10009;
    errormsg_ = "origin map is not the robot's map";
    ReportError(kErrorChangeMap, "%s: %s, robot on map %s", errormsg_.c_str(),
      origin_map_id_.c_str(), robot_map.c_str());
    return false;
  }
  // Refused before the lift is leased, not found out inside the car.
  if (!CanChangeToMap(target_map_id_)) {
    errornum_ = 10009;
    errormsg_ = "target map is no map of this robot";
    ReportError(kErrorChangeMap, "%s: %s", errormsg_.c_str(), target_map_id_.c_str());
    return false;
  }
  // A ride to the floor the robot is on would order and enter a car for nothing.
  if (target_map_id_ == robot_map) {
    errornum_ = 10009;
    errormsg_ = "target map is the robot's map";
    ReportError(kErrorChangeMap, "%s: %s", errormsg_.c_str(), target_map_id_.c_str());
    return false;
  }
  return true;
}

TakeElevatorTask::~TakeElevatorTask()
{
  // No planner callback reaches the half-destroyed task.
  DetachGoalCallbacks();
  // Set by DoTask when the ride leaves TASK_IDLE. A ride deleted before that has asked nothing of
  // the lift or the planner, so there is nothing to undo and no end to announce.
  if (started_) {
    // The move is cancelled before the lift is let go, as at a cancel: the lift's use ends once
    // the move is known to be stopping, also when this ask went without waiting (an ask came
    // before it, the process's cancel).
    if (GetGoalHandle()) {
      CancelGoal(true);
      ClearGoalHandle();
      WaitGoalStopKnown();
    }
    // Whatever the last EndTakeLift answered, this ride's use of the lift ends now.
    if (!link_.LiftId().empty()) {
      link_.EndTakeLiftAgain();
    }
    link_.AbandonLeases();
    Event(kEventRideEnded);
    // True once SetLocalizationMode(1) has worked in step 3. Putting the mode back here covers
    // every way a started ride can end, whether it arrived, failed or was cancelled.
    if (location_mode_switched_) {
      RCLCPP_INFO(TaskCenterLogger(), "Switch location mode to normal");
      if (!SetLocalizationMode(0)) {
        errornum_ = 10004;
        errormsg_ = "Switch location mode fail";
        ReportError(kErrorSwitchLocationMode, "%s", errormsg_.c_str());
      }
      location_mode_switched_ = false;
    }
    // HandleEntryElevator lets go of the speed after the entry, but the drives in steps 7 and 11
    // take hold of it again and leave the release to this point.
    GetRobotState()->ReleaseRobotSpeed(this);
  }
  // The link's destructor clears the observer, if it still is this ride.
}

void TakeElevatorTask::SetClock(std::shared_ptr<const common_util::SteadyClock> clock)
{
  // This call gets a copy and must come first, because the move in the next line empties `clock`.
  SetAnswerClock(clock);
  link_.SetClock(std::move(clock));
}

// ---- frame ----

bool TakeElevatorTask::CheckValid()
{
  // Without a current row the ride has not entered its first step, so there is no lease to check.
  const Row * row = steps_.Current();
  if (row == nullptr) {
    return true;
  }
  LiftLease lease = row->holds.Has(Hold::kLift) ? LiftLease::kLift :
    row->holds.Has(Hold::kWaitPoint) ? LiftLease::kWaitPoint : LiftLease::kNone;
  // A ride that asked for no waiting point (the assignment switch is off) needs none.
  if (lease == LiftLease::kWaitPoint && link_.WaitPointId().empty() &&
    link_.Requests().get_take_lift_wait_point.Result() == LIFT_RESULT_NONE)
  {
    // Row 2 lists the waiting point even when the ride begins there and steps 0 and 1 were left
    // out. Nothing was leased in that case, so nothing is renewed.
    lease = LiftLease::kNone;
  }
  return link_.CheckValid(lease, ParamOr(&ParamManager::lift_renew_time));
}

// One cycle of the ride; false means that it ends in error. A handler that calls SwitchStep leaves
// TASK_NEXTSTEP behind, and the switch at the end sees it at once, so the next step starts in the
// same call. An arrival noticed in step 1, for example, sends the GetLift request of step 2
// without waiting for another cycle.
bool TakeElevatorTask::DoTask()
{
  // The planner's answers since the last step come first; an end they bring stays. While its
  // goal is being stopped the ride only keeps what its step holds.
  if (!ApplyGoalAnswers()) {
    steps_.WhileStopping();
    return true;
  }
  steps_.FinishStop();
  if (!IsAlive()) {
    return OwnStatus() != TaskStatus::TASK_ERROR;
  }
  // Both lease checks come before the poll, so that no handler sends a move or a request for a
  // lift the ride has lost.
  if (!CheckValid()) {
    SetTaskStatus(TaskStatus::TASK_ERROR);
    return false;
  }
  if (link_.LeaseBroken()) {
    SetTaskStatus(TaskStatus::TASK_ERROR);
    return false;
  }
  if (GetTaskStatus() == TaskStatus::TASK_RUNNING) {
    // The step's poll, then its bound while it still runs.
    if (!steps_.Poll()) {
      SetTaskStatus(TaskStatus::TASK_ERROR);
      return false;
    }
  }
  switch (GetTaskStatus()) {
    case TaskStatus::TASK_IDLE: {
        const bool wait_point = ParamOr(&ParamManager::lift_assign_point_logic_switch);
        // With the assignment switch off, steps 0 and 1 are left out and the ride begins by asking
        // for a lift. This case only sets TASK_NEXTSTEP; the step itself starts on the next call.
        SwitchStep(wait_point ? kGetWaitPoint : kGetLift);
        link_.Attach();
        started_ = true;
        SetTaskStatus(TaskStatus::TASK_NEXTSTEP);
        return true;
      }
    case TaskStatus::TASK_NEXTSTEP:
    case TaskStatus::TASK_NEXTSTAGE: {
        if (steps_.Start()) {
          SetTaskStatus(TaskStatus::TASK_RUNNING);
          return true;
        }
        SetTaskStatus(TaskStatus::TASK_ERROR);
        return false;
      }
    default:
      return true;
  }
}

void TakeElevatorTask::SwitchStep(int32_t step)
{
  // The ride may have been ended earlier in the same cycle. Going on would replace the final
  // status with TASK_NEXTSTEP and set a finished ride moving again.
  if (!IsAlive()) {
    RCLCPP_INFO(TaskCenterLogger(), "Ride has ended, stays in step %d", step_.load());
    return;
  }
  RCLCPP_INFO(TaskCenterLogger(), "Switch step %d to %d", step_.load(), step);
  // Entering a row also gives back what it no longer lists: going from row 2 to row 3 drops the
  // waiting point and keeps the lift.
  steps_.Enter(step);
  step_ = step;
  SetTaskStatus(TaskStatus::TASK_NEXTSTEP);
}

// Only records the reason. The ride itself ends in DoTask, when the poll returns false.
void TakeElevatorTask::OnStepOverdue(const Row & row, int64_t elapsed, int64_t bound)
{
  errornum_ = 10009;
  errormsg_ = "Ride step took too long.";
  ReportError(kErrorRideStepOverdue, "ride step %d went on for %ld s, longer than its %ld s",
    row.id, static_cast<long>(elapsed), static_cast<long>(bound));
}

// Sends the current step's move once more and spends one retry of its row. The step is not started
// again, so its other state stands. GoToDestPoint clears nav_aborted_; otherwise the next poll
// would spend another retry on the same abort. With a budget of 3, three aborts are answered by a
// new move and the fourth ends the ride.
bool TakeElevatorTask::ResendMove(const pose::Pose & point, bool present, int32_t mode)
{
  if (!steps_.TakeRetry()) {
    errornum_ = 10004;
    errormsg_ = "Ride move retries used up.";
    ReportError(kErrorRideRetriesUsedUp, "ride step %d: move aborted again after %d re-sends",
      step_.load(), steps_.RetriesUsed());
    return false;
  }
  RCLCPP_INFO(TaskCenterLogger(), "ride step %d: move sent again (%d)", step_.load(),
    steps_.RetriesUsed());
  return GoToDestPoint(point, present, mode);
}

// Must be called while step 12 is current, because TakeRetry draws on the current row's budget.
// The ride goes back to step 3 and not straight to the order, so the robot is first sent to the
// waiting point in front of the lift again.
bool TakeElevatorTask::OrderAgain()
{
  // Counted over the whole ride (the row's budget): each round goes through step 12 once.
  if (!steps_.TakeRetry()) {
    errornum_ = 10009;
    errormsg_ = "Lift ordered again too often.";
    ReportError(kErrorRideRetriesUsedUp, "car given up and ordered again %d times, give up",
      steps_.RetriesUsed());
    return false;
  }
  lift_stay_start_time_ = -1;
  SwitchStep(kGoTakeWaitPoint);
  return true;
}

// Only the two drives to a waiting point are watched by the checkers. From step 4 on the
// localization runs in mode 1, and the checkers are left out.
void TakeElevatorTask::RunCheckers()
{
  const int32_t step = step_.load();
  if (step == kGoWaitPoint || step == kGoTakeWaitPoint) {
    TaskInterface::RunCheckers();
  }
}

void TakeElevatorTask::FillFsmStatus(velkaron_protocol::msg::TaskCenterFsmStatus & status)
{
  status.status = FSM_LIFT;
  // Loaded once, so that the range check and the index use the same value even if step_ changes in
  // between. Steps 9 and 10 share one status, so the change from one to the other does not show in
  // sub_status.
  const int32_t step = step_.load();
  status.sub_status = (step >= 0 && step < kStepCount) ? kRows[step].status : FSM_TAKE_LIFT;
}

bool TakeElevatorTask::DoCancel()
{
  RCLCPP_INFO(TaskCenterLogger(), "TakeElevatorTask::DoCancel");
  // A move the planner will not cancel keeps the ride cancelling, the robot held.
  // A move the planner will not cancel keeps the ride cancelling, the robot held; the lift use
  // ends once the move has stopped.
  return steps_.Answer(StepStop::kCancel);
}

// Only a cancel stops the planner's goal. For a preemption the goal is left alone and the answer
// is false.
bool TakeElevatorTask::StopGoalFor(StepStop stop)
{
  return stop == StepStop::kCancel && MoveTask::DoCancel();
}

// Keeps one hold alive while the planner's goal is being stopped. DoTask does not poll the step
// during that time, so the lease renewals and door requests that a handler would make have to come
// from here.
bool TakeElevatorTask::KeepHold(StepHold hold)
{
  switch (hold) {
    case Hold::kWaitPoint:
    case Hold::kLift:
      // A lapsed lease is reported by the check; what it covered is no longer the ride's to hold.
      return CheckValid() && !link_.LeaseBroken();
    case Hold::kCarDoor:
      // The robot may be in the doorway. A refusal is reported once by the poll; the ride is
      // ending already.
      return OpenDoor();
    default:
      return true;
  }
}

void TakeElevatorTask::GiveBackHold(StepHold hold)
{
  switch (hold) {
    case Hold::kWaitPoint:
      link_.AbandonWaitPoint();
      return;
    case Hold::kLift:
      // The robot may still be in the car's doorway while its move is being stopped: the
      // machine gives the lift back only once the move has stopped.
      if (started_ && !link_.LiftId().empty()) {
        link_.EndTakeLiftAgain();
      }
      return;
    default:
      // The car's door closes by itself once its open time has passed.
      return;
  }
}

bool TakeElevatorTask::DoPause()
{
  RCLCPP_INFO(TaskCenterLogger(), "TakeElevator not support pause");
  return false;
}

bool TakeElevatorTask::DoPreempt()
{
  if (!steps_.Answer(StepStop::kPreempt)) {
    RCLCPP_INFO(TaskCenterLogger(), "TakeElevator not support preempt");
    return false;
  }
  return true;
}

bool TakeElevatorTask::DoRecover()
{
  return false;
}

bool TakeElevatorTask::IsRunning()
{
  return false;
}

// ---- planner ----

bool TakeElevatorTask::GoToDestPoint(const pose::Pose & point, bool present, int32_t mode)
{
  RCLCPP_INFO(TaskCenterLogger(), "TakeElevatorTask::GoToDestPoint");
  // Cleared before any check can fail, so that the result of an earlier move never counts for this
  // one. Step 8 relies on the opposite: it starts no move of its own, so the flags set by step 6's
  // move carry over into it.
  nav_arrived_ = false;
  nav_aborted_ = false;
  // Reset for step 6 only. When step 8 sends the same move again, the drive into the car has
  // already begun and the flag stays set.
  if (step_.load() == kEntry) {
    entry_started_ = false;
  }
  if (!present) {
    // A point the lift system did not send is not the map origin.
    errornum_ = 10006;
    errormsg_ = "lift point missing";
    ReportError(kErrorLiftNavigation, "lift point missing in the lift system's reply, step %d",
      step_.load());
    return false;
  }
  geometry_msgs::msg::Quaternion q;
  // Both checks come before goal_ is changed, so a refused point leaves the goal of the previous
  // move as it was.
  if (!UsablePlanePose(point.x(), point.y(), point.yaw()) || !YawQuaternion(point.yaw(), &q)) {
    errornum_ = 10006;
    errormsg_ = "odom_quat_msg illegal";
    RCLCPP_INFO(TaskCenterLogger(), "%s", errormsg_.c_str());
    return false;
  }
  goal_.mode = mode;
  goal_.start_index = 0;
  goal_.points.resize(1);
  geometry_msgs::msg::PoseStamped & pose = goal_.points[0];
  pose.header.frame_id = "map";
  pose.pose.position.x = point.x();
  pose.pose.position.y = point.y();
  pose.pose.position.z = 0.0;
  pose.pose.orientation = q;
  RCLCPP_INFO(TaskCenterLogger(), "point->[%lf,%lf,%lf]", point.x(), point.y(), 0.0);
  RCLCPP_INFO(TaskCenterLogger(), "TakeElevatorTask begin to send nav request.");
  if (!SendNavRequest(false, kSendTimeoutMs)) {
    errornum_ = 10004;
    errormsg_ = "Send NavigationTask goal failed.";
    RCLCPP_INFO(TaskCenterLogger(), "%s", errormsg_.c_str());
    return false;
  }
  RCLCPP_INFO(TaskCenterLogger(), "TakeElevatorTask::GoToDestPoint client.call success");
  return true;
}

void TakeElevatorTask::ResposeCallback(GoalHandle::SharedPtr goal_handle)
{
  // Tested first because the handle is moved into the base class call; looked at afterwards it
  // would be empty, and an accepted goal would seem rejected.
  const bool rejected = goal_handle == nullptr;
  MoveTask::ResposeCallback(std::move(goal_handle));
  if (rejected) {
    // No result will ever come: the step handles it as an aborted move.
    errornum_ = 10004;
    errormsg_ = "Goal was rejected by server.";
    // Wipes the errnum of an earlier abort. A leftover 100 would make HandleEntryElevator turn
    // back at once instead of trying again.
    nav_error_num_ = 0;
    nav_aborted_ = true;
  }
}

void TakeElevatorTask::FeedbackCallback(
  GoalHandle::SharedPtr, const std::shared_ptr<const Planner::Feedback>)
{
  // Feedback shows that the move is under way. HandleEntryElevator takes this as the entry and
  // passes to step 8, which watches the same goal until the robot arrives.
  if (step_.load() == kEntry) {
    entry_started_ = true;
  }
}

void TakeElevatorTask::ResultCallback(const WrappedResult & result)
{
  RCLCPP_INFO(TaskCenterLogger(), "Recive result callback");
  // These values stand when the result is empty. Success without a payload therefore counts as a
  // failure, while an abort without one has errnum 0 and may still be tried again.
  bool state = false;
  int32_t errnum = 0;
  if (result.result) {
    state = result.result->state != 0;
    errnum = result.result->errnum;
    RCLCPP_INFO(TaskCenterLogger(),
      "NavigationTask action result index:%d, state:%s, errmsg:%s, errnum:%d",
      result.result->index, state ? "true" : "false", result.result->errmsg.c_str(), errnum);
    // Overwritten by each result that has a payload. DoSwitchMap needs the one from the move into
    // the car, so no other move may be sent between that arrival and step 9.
    result_offset_ = result.result->offset_pose;
  } else {
    ReportError(kErrorLiftNavigation, "NavigationTask action result get empty response");
  }
  switch (result.code) {
    case rclcpp_action::ResultCode::CANCELED:
      RCLCPP_INFO(TaskCenterLogger(), "TakeElevatorTask action result accept, canceled.");
      SetTaskStatus(TaskStatus::TASK_ERROR);
      break;
    case rclcpp_action::ResultCode::ABORTED:
      RCLCPP_WARN(TaskCenterLogger(), "TakeElevatorTask action result accept, aborted.");
      nav_error_num_ = errnum;
      nav_aborted_ = true;
      break;
    case rclcpp_action::ResultCode::SUCCEEDED:
      RCLCPP_INFO(TaskCenterLogger(), "TakeElevatorTask action receive success");
      // Applied at the start of the step after the one that sent the goal: the arrival counts
      // unless the ride has ended.
      if (!IsAliveStatus(GetTaskStatus())) {
        RCLCPP_INFO(TaskCenterLogger(), "task is not running, can not reach point");
      } else if (state) {
        nav_arrived_ = true;
      } else {
        ReportError(kErrorLiftNavigation, "TakeElevatorTask action result state is zero, Task error.");
        Event(kEventNavAborted);
        SetTaskStatus(TaskStatus::TASK_ERROR);
      }
      break;
    default:
      break;  // no outcome: the goal link ends the ride
  }
  // Done for each outcome: the goal is finished, and without a handle neither FindPeopleInElevator
  // nor the destructor tries to cancel it.
  ClearGoalHandle();
}

// ---- lift helpers ----

bool TakeElevatorTask::RequestTimedOut()
{
  // last_request_time_ belongs to whichever request was sent last, not to one slot. The limit
  // itself still waits: with a time-out of 10 s and a request sent at 100, 110 goes on and 111
  // fails.
  if (Now() - last_request_time_ > LiftTimeoutSec()) {
    ReportError(kErrorLiftRequestTimeout, "lift grpc request timeout");
    return true;
  }
  return false;
}

// Requests whose answer a step waits for go out through here, so that the time-out is measured
// from the latest of them. A request sent straight through link_ does not move that time.
template<class Request, class Response>
void TakeElevatorTask::SendLiftRequest(
  LiftRequestSlot<Request, Response> & slot, void (LiftSystemClient::*call)(const Request &),
  const Request & request)
{
  link_.Send(slot, call, request);
  last_request_time_ = Now();
}

template<class Request, class Response>
bool TakeElevatorTask::PollLiftRequest(
  LiftRequestSlot<Request, Response> & slot, void (LiftSystemClient::*call)(const Request &),
  const LiftPoll & poll, const Request & request, const OnReply<Response> & on_answer,
  const OnReply<Response> & on_refusal)
{
  // A slot never used is sent before the time-out test, because last_request_time_ may still be
  // that of another request, answered long ago.
  if (slot.ReplyTime() == -1 && slot.Result() == LIFT_RESULT_NONE) {
    SendLiftRequest(slot, call, request);
    return true;
  }
  if (RequestTimedOut()) {
    return false;
  }
  const int result = slot.Result();
  switch (result) {
    case LIFT_RESULT_SUCCESS:
      // When on_answer returns false the slot stays at SUCCESS: nothing more is sent and the reply
      // can still be read. GetDeviceInfo uses this when the car is at another floor.
      if (on_answer(slot.Reply())) {
        link_.Free(slot);
      }
      return true;
    case LIFT_RESULT_WAITING:
      return true;
    case LIFT_RESULT_NONE:
      if (Now() - slot.ReplyTime() >= poll.period) {
        SendLiftRequest(slot, call, request);
      }
      return true;
    case LIFT_RESULT_FAILED:
      // With on_refusal given, that callback alone decides whether the step goes on, and poll's
      // error code and text are not used.
      if (on_refusal) {
        return on_refusal(slot.Reply());
      }
      ReportError(poll.error_code, "%s", poll.error_text);
      return false;
    default:
      ReportError(kErrorUnexpectedSlot, "%s unexpect grpc status : %d", poll.name, result);
      return false;
  }
}

// lift_status_ is a copy of the last answer. The handlers switch on it before they ask again, so a
// change brought in by one poll is acted on in the next.
bool TakeElevatorTask::GetLiftStatus()
{
  const LiftPoll poll{ParamOr(&ParamManager::get_lift_status_freq), kErrorArrivedInfo,
    "get lift arrived status failed", "GetLiftStatus"};
  lift_system_cloud::GetLiftArrivedInfoReq request;
  request.set_lift_id(link_.LiftId());
  request.set_robot_id(link_.RobotId());
  return PollLiftRequest(link_.Requests().get_lift_arrived_info,
           &LiftSystemClient::GetLiftArrivedInfo, poll, request,
           [this](const lift_system_cloud::GetLiftArrivedInfoRsp & reply) {
             lift_status_ = reply.lift_status();
             return true;
           });
}

// Sends open_door_request_ as the last caller left it. EntryElevator fills in the ids and the open
// time; later steps change only robot_in_lift. The handlers call this on every poll, but a new
// request goes out only after open_door_freq.
bool TakeElevatorTask::OpenDoor()
{
  const LiftPoll poll{ParamOr(&ParamManager::open_door_freq), kErrorDoor,
    "operator lift door failed", "HandleWaitElevator"};
  return PollLiftRequest(link_.Requests().open_door, &LiftSystemClient::OpenLiftDoor, poll,
           open_door_request_,
           [](const lift_system_cloud::OperateLiftDoorRsp &) {return true;});
}

bool TakeElevatorTask::GetDeviceInfo()
{
  using Reply = lift_system_cloud::GetLiftDeviceInfoRsp;
  // The floor named in the order's reply is taken as the robot's own: it is where the robot waits
  // for the car.
  const int32_t robot_floor = link_.Requests().order_lift.Reply().origin_floor();
  const LiftPoll poll{ParamOr(&ParamManager::get_lift_dev_info_interval), 0, "",
    "GetDeviceInfo"};
  // An answer counts only while the car is at the robot's floor: it times how long the car
  // stays there with its door closed.
  auto on_answer = [this, robot_floor](const Reply & reply) {
      if (reply.current_floor() != robot_floor) {
        return false;
      }
      // -1 means that no stay is being timed. The first report of a closed door starts the clock,
      // further ones leave it running, and any other door state resets it. Closed at 100 and 105,
      // open at 110 and closed again at 112 gives a stay counted from 112.
      if (reply.lift_door_status() == lift_system_cloud::CLOSE_OVER) {
        if (lift_stay_start_time_ == -1) {
          lift_stay_start_time_ = Now();
        }
      } else {
        lift_stay_start_time_ = -1;
      }
      return true;
    };
  // A reply lacking the floor or the door state leaves the guard logic to the ride; the lift
  // is asked again, so the request time-out does not end the ride before the guard does.
  auto on_refusal = [this, robot_floor](const Reply & reply) {
      if (reply.status_code() == lift_system_cloud::LACK_LIFT_LOCATION_FLOOR) {
        ReportError(kErrorDeviceInfo, "Get lift floor info failed, use guard logic");
        link_.Free(link_.Requests().get_lift_device_info);
        return true;
      }
      if (reply.status_code() == lift_system_cloud::LACK_LIFT_DOOR_STATUS) {
        if (reply.current_floor() == robot_floor) {
          ReportError(kErrorDeviceInfo, "Get lift floor info failed, use guard logic");
        }
        link_.Free(link_.Requests().get_lift_device_info);
        return true;
      }
      return false;
    };
  lift_system_cloud::GetLiftDeviceInfoReq request;
  request.set_robot_id(link_.RobotId());
  request.set_lift_id(link_.LiftId());
  return PollLiftRequest(link_.Requests().get_lift_device_info,
           &LiftSystemClient::GetLiftDeviceInfo, poll, request, on_answer, on_refusal);
}

// Returns a copy. Callers keep it in a local `set`, because the points they pass on by reference
// live only as long as that copy.
lift_system_cloud::TakeLiftPointSet TakeElevatorTask::LiftPoints() const
{
  return link_.Requests().get_lift.Reply().take_lift_point_set();
}

// The hold is made in the name of `this`, so the release has to pass the same pointer.
void TakeElevatorTask::HoldAccessSpeed()
{
  GetRobotState()->HoldRobotSpeed(this, ParamOr(&ParamManager::access_lift_speed));
}

bool TakeElevatorTask::SetLocalizationMode(uint8_t mode)
{
  // Kept in a local pointer so that the client manager lives until the call returns. The call
  // waits for the service's answer and holds up the ride's cycle for that time.
  const std::shared_ptr<ClientManager> clients = g_client_manager.Get();
  ServiceCallData<velkaron_localization_ros_msgs::srv::LocalizationMode> call;
  call.request->mode = mode;
  return SyncCallService<velkaron_localization_ros_msgs::srv::LocalizationMode>(
    TaskCenterInstance(), clients ? clients->localization_mode_client_ : nullptr, call,
    kLocalizationModeTimeoutMs, kServerWaitMs);
}

// Goes straight through link_, so last_request_time_ is left alone, and no step waits for the
// answer. With the robot inside, closing the door also starts the clock that TravelTimedOut reads.
void TakeElevatorTask::SendCloseDoorRequest(bool robot_in_lift)
{
  lift_system_cloud::OperateLiftDoorReq request;
  request.set_robot_id(link_.RobotId());
  request.set_lift_id(link_.LiftId());
  request.set_open_door_time(0);
  request.set_open_door(false);
  request.set_robot_in_lift(robot_in_lift);
  link_.Send(link_.Requests().close_door, &LiftSystemClient::CloseLiftDoor, request);
  if (robot_in_lift) {
    travel_started_ = Now();
  }
}

bool TakeElevatorTask::TravelTimedOut()
{
  // The car reaches the target floor within the reorder space, as it reaches the start floor.
  const int64_t limit = ParamOr(&ParamManager::lift_lack_info_reorder_space);
  // -1 means that the door has not been closed on the robot yet, so there is no travel to time.
  // With a limit of 60 s and a start at 100, the ride still waits at 160 and gives up at 161.
  if (travel_started_ == -1 || Now() - travel_started_ <= limit) {
    return false;
  }
  errornum_ = 10009;
  errormsg_ = "Lift did not reach the target floor.";
  ReportError(kErrorLiftRequestTimeout, "lift did not reach the target floor in %ld s",
    static_cast<long>(Now() - travel_started_));
  return true;
}

// Works out where the robot stands on the target map, then switches the map and tells the
// localization that pose. Each check of the point, the offset and their sum comes before the
// switch, so bad data leaves the robot on its old map.
bool TakeElevatorTask::DoSwitchMap()
{
  const lift_system_cloud::TakeLiftPointSet set = LiftPoints();
  const pose::Pose & take = set.tar_map_take_lift_p();
  geometry_msgs::msg::Quaternion q_t;
  if (!set.has_tar_map_take_lift_p() || !UsablePlanePose(take.x(), take.y(), take.yaw()) ||
    !YawQuaternion(take.yaw(), &q_t))
  {
    errornum_ = 10006;
    errormsg_ = "Change Quaternion failed, may be target map take lift point data abnormal";
    ReportError(kErrorChangeMapQuaternion, "%s", errormsg_.c_str());
    return false;
  }
  // The planner's own account of the move into the car: checked, like the point, before the map
  // is switched.
  if (!UsableSpacePose(result_offset_.pose)) {
    errornum_ = 10006;
    errormsg_ = "offset of the move into the car out of range";
    ReportError(kErrorChangeMapQuaternion, "%s", errormsg_.c_str());
    return false;
  }
  // The pose inside the car on the target map: the take point moved by the offset the planner
  // reported for the move into the car.
  geometry_msgs::msg::Point offset = Rotate(q_t, result_offset_.pose.position);
  velkaron_protocol::msg::LocalizationMapAndPose init;
  init.header.frame_id = "map";
  // The offset has been turned into the target map's axes and can now be added. For a take point
  // at (10, 5) with a yaw of 90 degrees and a reported offset of (0.2, 0), the turned offset is
  // (0, 0.2) and the pose is (10, 5.2).
  init.pose.pose.position.x = offset.x + take.x();
  init.pose.pose.position.y = offset.y + take.y();
  init.pose.pose.position.z = offset.z;
  geometry_msgs::msg::Quaternion q_offset = result_offset_.pose.orientation;
  const double norm = std::sqrt(q_offset.x * q_offset.x + q_offset.y * q_offset.y +
      q_offset.z * q_offset.z + q_offset.w * q_offset.w);
  // A zero quaternion would make the product below zero too, and that names no orientation. With w
  // = 1 it is the identity, and the robot gets the take point's heading.
  if (norm < 1e-9) {
    q_offset.w = 1.0;  // no orientation reported: none turned
  }
  // The offset's turn is applied within the take point's frame. For turns about the vertical axis
  // the yaws add up: 90 degrees and 5 degrees give 95.
  init.pose.pose.orientation = Multiply(q_t, q_offset);
  // Point and offset each lie within the plane; their sum may not.
  if (!UsableSpacePose(init.pose.pose)) {
    errornum_ = 10006;
    errormsg_ = "start pose inside the car out of range";
    ReportError(kErrorChangeMapQuaternion, "%s", errormsg_.c_str());
    return false;
  }
  // The covariance is a 6 by 6 matrix stored by rows, over x, y, z and the three rotations, so
  // entries 0, 7 and 35 are the variances of x, y and yaw. 0.25 square metres is a standard
  // deviation of 0.5 m.
  init.pose.covariance[0] = 0.25;
  init.pose.covariance[7] = 0.25;
  init.pose.covariance[35] = kYawVariance;
  MapLoadResult loaded = MapLoadResult::kNoStateFile;
  const std::vector<std::string> paths = SwitchMapAndTellPose(target_map_id_, init, &loaded);
  // Fewer than two paths means that the switch failed. This has to be tested before `loaded`,
  // because the first case below reads an entry of `paths`.
  if (paths.size() < 2) {
    ReportError(kErrorChangeMap, "Change map with id: %s failed", target_map_id_.c_str());
    errornum_ = 10009;
    errormsg_ = "Change map failed";
    return false;
  }
  switch (loaded) {
    case MapLoadResult::kNoStateFile:
      ReportError(kErrorNoStateFile, "Not find key '.pbstream' in %s",
        paths[kMapStatePathIndex].c_str());
      errornum_ = 10009;
      errormsg_ = "find pbstream failed";
      return false;
    case MapLoadResult::kLoadFailed:
      errornum_ = 10004;
      errormsg_ = "SyncCallService to load map failed.";
      ReportError(kErrorLoadMap, "SyncCallService to load map error!");
      return false;
    default:
      return true;
  }
}

// ---- steps 0 to 6 ----

bool TakeElevatorTask::GetWaitLiftPoint()
{
  RCLCPP_INFO(TaskCenterLogger(), "GetWaitLiftPoint");
  lift_system_cloud::GetTakeLiftWaitPointReq request;
  request.set_robot_id(link_.RobotId());
  request.set_cur_map_id(origin_map_id_);
  request.set_tar_map_id(target_map_id_);
  SendLiftRequest(link_.Requests().get_take_lift_wait_point,
    &LiftSystemClient::GetTakeLiftWaitPoint, request);
  return true;
}

// Step 0 asks only once: a refusal or a time-out ends the ride. HandleGetLift, by contrast, sends
// its request again.
bool TakeElevatorTask::HandleGetWaitLiftPoint()
{
  if (RequestTimedOut()) {
    return false;
  }
  const int result = link_.Requests().get_take_lift_wait_point.Result();
  switch (result) {
    case LIFT_RESULT_SUCCESS:
      SwitchStep(kGoWaitPoint);
      return true;
    case LIFT_RESULT_FAILED:
      return false;
    case LIFT_RESULT_WAITING:
      return true;
    default:
      ReportError(kErrorUnexpectedSlot, "HandleGetWaitLiftPoint unexpect grpc status : %d", result);
      return true;
  }
}

bool TakeElevatorTask::GoWaitLiftPoint()
{
  RCLCPP_INFO(TaskCenterLogger(), "TakeElevatorTask::GoWaitLiftPoint");
  const auto reply = link_.Requests().get_take_lift_wait_point.Reply();
  // Protobuf returns a default point of (0, 0) for a field that was not sent. The has_ flag goes
  // along so that GoToDestPoint can refuse it instead of driving to the map's origin.
  if (!GoToDestPoint(reply.lift_wait_point(), reply.has_lift_wait_point(), kModeWaitPoint)) {
    return false;
  }
  RCLCPP_INFO(TaskCenterLogger(), "Distribute lift wait point");
  return true;
}

bool TakeElevatorTask::HandleGoWaitLiftPoint()
{
  if (nav_arrived_) {
    SwitchStep(kGetLift);
    return true;
  }
  // The row has no retries, so one aborted move ends the ride here, before a lift has been
  // assigned.
  return !nav_aborted_;
}

bool TakeElevatorTask::GetLift()
{
  RCLCPP_INFO(TaskCenterLogger(), "TakeElevatorTask::GetLift");
  lift_system_cloud::GetLiftReq request;
  request.set_robot_id(link_.RobotId());
  // Names the lift that belongs to the waiting point. When step 0 was left out, the slot has no
  // reply and no particular lift is asked for.
  request.set_lift_id(link_.Requests().get_take_lift_wait_point.Reply().lift_id());
  request.set_cur_map_id(origin_map_id_);
  request.set_tar_map_id(target_map_id_);
  SendLiftRequest(link_.Requests().get_lift, &LiftSystemClient::GetLift, request);
  // Start of the whole search. The repeats in HandleGetLift renew last_request_time_ but not this
  // value; otherwise each repeat would put off LiftAssignTimedOut as well.
  get_lift_started_ = last_request_time_;
  return true;
}

bool TakeElevatorTask::LiftAssignTimedOut()
{
  // A lift is assigned within the reorder space, as a queued order is served.
  const int64_t limit = ParamOr(&ParamManager::lift_lack_info_reorder_space);
  if (Now() - get_lift_started_ <= limit) {
    return false;
  }
  errornum_ = 10009;
  errormsg_ = "No lift assigned.";
  ReportError(kErrorLiftRequestTimeout, "no lift assigned in %ld s, give up",
    static_cast<long>(Now() - get_lift_started_));
  // The waiting point is given back now, not when the ride is deleted.
  link_.AbandonLeases();
  return true;
}

bool TakeElevatorTask::HandleGetLift()
{
  if (RequestTimedOut()) {
    return false;
  }
  auto & slot = link_.Requests().get_lift;
  const int result = slot.Result();
  // The limit is tested only without a success, so a lift that is assigned in the last moment is
  // still taken.
  if (result != LIFT_RESULT_SUCCESS && LiftAssignTimedOut()) {
    return false;
  }
  switch (result) {
    case LIFT_RESULT_SUCCESS:
      RCLCPP_INFO(TaskCenterLogger(), "Get lift success");
      // Entering step 3 gives the waiting point back.
      SwitchStep(kGoTakeWaitPoint);
      return true;
    case LIFT_RESULT_FAILED:
      return false;
    case LIFT_RESULT_NONE:
      if (Now() - slot.ReplyTime() > ParamOr(&ParamManager::req_lift_space)) {
        RCLCPP_INFO(TaskCenterLogger(), "retry get lift");
        SendLiftRequest(slot, &LiftSystemClient::GetLift, slot.LastRequest());
      }
      return true;
    default:
      return true;
  }
}

bool TakeElevatorTask::GoWaitTakeLiftPoint()
{
  RCLCPP_INFO(TaskCenterLogger(), "TakeElevatorTask::GoWaitTakeLiftPoint");
  const lift_system_cloud::TakeLiftPointSet set = LiftPoints();
  if (!GoToDestPoint(set.cur_map_wait_lift_p(), set.has_cur_map_wait_lift_p(), kModeWaitPoint)) {
    return false;
  }
  RCLCPP_INFO(TaskCenterLogger(), "Distribute take lift wait point");
  Event(kEventGoTakeWaitPoint);
  return true;
}

bool TakeElevatorTask::WaitArrivedWaitTakeLiftPoint()
{
  if (nav_arrived_) {
    RCLCPP_INFO(TaskCenterLogger(), "Robot reach wait elevator point");
    Event(kEventReachWaitLiftPoint);
    if (!SetLocalizationMode(1)) {
      errornum_ = 10004;
      errormsg_ = "Switch location mode fail";
      ReportError(kErrorSwitchLocationMode, "%s", errormsg_.c_str());
      return false;
    }
    location_mode_switched_ = true;
    SwitchStep(kOrderLift);
    return true;
  }
  if (nav_aborted_) {
    errornum_ = 10004;
    errormsg_ = "Reach wait lift point failed.";
    ReportError(kErrorLiftNavigation, "Robot cannot reach wait lift point");
    Event(kEventCannotReachWaitLiftPoint);
    return false;
  }
  return true;
}

bool TakeElevatorTask::OrderLift()
{
  RCLCPP_INFO(TaskCenterLogger(), "TakeElevatorTask::OrderLift");
  lift_system_cloud::OrderLiftReq request;
  request.set_robot_id(link_.RobotId());
  request.set_lift_id(link_.LiftId());
  request.set_origin_map(origin_map_id_);
  request.set_target_map(target_map_id_);
  // Without this reset, the ARRIVE_START_FLOOR left from a car that was given up would make
  // WaitElevator send the robot in before the new car has come.
  lift_status_ = 0;
  order_refused_at_ = -1;
  // A new order: what the lift said about the car before it no longer counts.
  link_.Forget(link_.Requests().get_lift_arrived_info);
  link_.Forget(link_.Requests().get_lift_device_info);
  SendLiftRequest(link_.Requests().order_lift, &LiftSystemClient::OrderLift, request);
  // Only the first order of a series sets the start; orders repeated from the queue keep it, and
  // an accepted one resets it to -1. Ordered at 100 and told to queue at 102, the ride orders
  // again from 103 on. With a limit of 120 s, it gives up once the time is past 220.
  if (order_started_ == -1) {
    order_started_ = last_request_time_;
  }
  return true;
}

bool TakeElevatorTask::HandleOrderLift()
{
  if (RequestTimedOut()) {
    return false;
  }
  auto & slot = link_.Requests().order_lift;
  const int result = slot.Result();
  switch (result) {
    case LIFT_RESULT_SUCCESS:
      RCLCPP_INFO(TaskCenterLogger(), "record current floor is : %d", slot.Reply().origin_floor());
      order_started_ = -1;
      // Counted from the accepted order, so time spent in the queue does not shorten the wait for
      // the car.
      wait_elevator_started_ = Now();
      SwitchStep(kWaitElevator);
      return true;
    case LIFT_RESULT_FAILED:
      if (order_refused_at_ == -1) {
        // Once per answer, not once per cycle of the wait for the next order.
        ReportError(kErrorOrderLift, "call lift failed");
        order_refused_at_ = Now();
      }
      // Only a queued order is repeated; any other refusal ends the ride at once.
      if (slot.Reply().status_code() != lift_system_cloud::ORDER_IN_QUEUE) {
        return false;
      }
      // Queued: ordered again a second after the answer, but not for ever.
      if (Now() - order_started_ > ParamOr(&ParamManager::lift_lack_info_reorder_space)) {
        ReportError(kErrorLiftRequestTimeout, "lift order queued for %ld s, give up",
          static_cast<long>(Now() - order_started_));
        return false;
      }
      if (Now() - order_refused_at_ >= kReorderAfterQueuedSec) {
        RCLCPP_INFO(TaskCenterLogger(), "lift in queue, wait for minute retry");
        // Setting the status without SwitchStep starts the same row again: OrderLift runs once
        // more, but the step is not entered anew.
        SetTaskStatus(TaskStatus::TASK_NEXTSTEP);
      }
      return true;
    case LIFT_RESULT_WAITING:
      return true;
    default:
      ReportError(kErrorUnexpectedSlot, "HandleGetWaitLiftPoint unexpect grpc status : %d", result);
      return false;
  }
}

bool TakeElevatorTask::StartWaitElevator()
{
  RCLCPP_INFO(TaskCenterLogger(), "TakeElevatorTask::StartWaitElevator");
  Event(kEventWaitCar);
  return GetLiftStatus();
}

bool TakeElevatorTask::WaitElevator()
{
  switch (lift_status_) {
    case lift_system_cloud::WAIT_ARRIVE_START_FLOOR:
      // The car comes within the reorder space or the ride gives up.
      if (Now() - wait_elevator_started_ >
        ParamOr(&ParamManager::lift_lack_info_reorder_space))
      {
        errornum_ = 10009;
        errormsg_ = "WaitElevator lift did not arrive.";
        ReportError(kErrorLiftRequestTimeout, "lift did not arrive at the start floor in %ld s",
          static_cast<long>(Now() - wait_elevator_started_));
        return false;
      }
      return GetLiftStatus();
    case lift_system_cloud::ARRIVE_START_FLOOR:
      // Taken when the car arrives and not in EntryElevator, so that all tries to enter this car
      // share one window. The next car gets a new one.
      entry_start_time_ = link_.SteadyClock().Now();
      SwitchStep(kEntry);
      return GetLiftStatus();
    default:
      errornum_ = 10009;
      errormsg_ = "WaitElevator in error lift status.";
      ReportError(kErrorLiftStatus, "WaitElevator GetLiftStatus with error status %d", lift_status_);
      return false;
  }
}

bool TakeElevatorTask::EntryElevator()
{
  // Goes on counting over all tries and all cars of the ride; a new order does not reset it.
  // FindPeopleInElevator compares it with the warning threshold.
  ++entry_count_;
  RCLCPP_INFO(TaskCenterLogger(), "TakeElevatorTask::EntryElevator, try entry lift times : %d",
    entry_count_);
  HoldAccessSpeed();
  const lift_system_cloud::TakeLiftPointSet set = LiftPoints();
  if (!GoToDestPoint(set.cur_map_take_lift_p(), set.has_cur_map_take_lift_p(), kModeIntoCar)) {
    return false;
  }
  RCLCPP_INFO(TaskCenterLogger(), "Distribute origin elevator point");
  open_door_request_.set_robot_id(link_.RobotId());
  open_door_request_.set_lift_id(link_.LiftId());
  open_door_request_.set_open_door_time(ParamOr(&ParamManager::open_door_time));
  open_door_request_.set_open_door(true);
  open_door_request_.set_robot_in_lift(false);
  return OpenDoor();
}

bool TakeElevatorTask::HandleEntryElevator()
{
  Event(kEventEnteringCar);
  if (entry_started_ || nav_arrived_) {
    GetRobotState()->ReleaseRobotSpeed(this);
    RCLCPP_INFO(TaskCenterLogger(), "Robot reach origin elevator point");
    SwitchStep(kCloseDoor);
    return true;
  }
  // Whole seconds, rounded down: 60.9 s counts as 60 and is not yet over a limit of 60.
  const int64_t elapsed = std::chrono::duration_cast<std::chrono::seconds>(
    link_.SteadyClock().Now() - entry_start_time_).count();
  const int32_t window = ParamOr(&ParamManager::take_elevator_retry_wait_time);
  // A move that is still pending gets twice the window, an aborted one only a single window. With
  // 30 s, a move without feedback is given up when `elapsed` reaches 61, while an abort at 31 gets
  // no further try.
  if (!nav_aborted_) {
    if (elapsed > 2 * window) {
      Event(kEventEntryFailed);
      SwitchStep(kGoBack);
    }
    return OpenDoor();
  }
  // The attempts are bounded by the window and by the re-sends of the move.
  if (elapsed > window || nav_error_num_ == kEntryAbortedHard || !steps_.TakeRetry()) {
    // TakeRetry stands last in the condition, so a try already ruled out by the window or by the
    // errnum does not use up a retry.
    Event(kEventEntryFailed);
    SwitchStep(kGoBack);
    return OpenDoor();
  }
  RCLCPP_INFO(TaskCenterLogger(), "retry entry lift");
  // Runs EntryElevator again with a new move. entry_start_time_ is not touched, so the window
  // keeps running.
  SetTaskStatus(TaskStatus::TASK_NEXTSTEP);
  return OpenDoor();
}

// ---- steps 7 to 13 ----

bool TakeElevatorTask::FindPeopleInElevator()
{
  RCLCPP_INFO(TaskCenterLogger(), "TakeElevatorTask::FindPeopleInElevator");
  if (entry_count_ >= ParamOr(&ParamManager::entry_lift_failed_warn_threshold)) {
    ReportError(kErrorEntryAttempts, "entry lift times (%d) over warn threshold", entry_count_);
  }
  // When step 6 ran out of time, the drive into the car may still be active. It is cancelled
  // before the goal for the way back is sent.
  if (GetGoalHandle()) {
    CancelGoal(true);
    ClearGoalHandle();
  }
  HoldAccessSpeed();
  const lift_system_cloud::TakeLiftPointSet set = LiftPoints();
  if (!GoToDestPoint(set.cur_map_wait_lift_p(), set.has_cur_map_wait_lift_p(), kModeOutOfCar)) {
    return false;
  }
  RCLCPP_INFO(TaskCenterLogger(), "Distribute take elevator point");
  return true;
}

bool TakeElevatorTask::HandleGoBackTakePoint()
{
  if (nav_arrived_) {
    lift_stay_start_time_ = -1;
    // Must be set before step 13 starts, because EndLiftTask refuses -1. The robot is back
    // outside, so the lift use is ended first, and step 12 then waits for the car to leave.
    step_after_end_lift_task_ = kLiftLeave;
    SwitchStep(kEndLiftUse);
    return true;
  }
  if (nav_aborted_) {
    RCLCPP_INFO(TaskCenterLogger(), "TakeElevatorTask::HandleGoBackTakePoint is_planner_aborted_!!");
    const lift_system_cloud::TakeLiftPointSet set = LiftPoints();
    if (!ResendMove(set.cur_map_wait_lift_p(), set.has_cur_map_wait_lift_p(), kModeOutOfCar)) {
      return false;
    }
  }
  // Reached after a re-sent move as well, so the door is held open in that cycle too.
  open_door_request_.set_robot_in_lift(false);
  return OpenDoor();
}

bool TakeElevatorTask::SendCloseDoor()
{
  RCLCPP_INFO(TaskCenterLogger(), "TakeElevatorTask::SendCloseDoor");
  if (entry_started_) {
    Event(kEventDoorClosing);
  }
  // The door closes only on a robot that has reached its place in the car: it is held no more.
  if (nav_arrived_) {
    // The robot arrived before this step began. Releasing the door hold also tells
    // HandleWaitArriveLiftPoint that the close request has gone out, so it is not sent twice.
    SendCloseDoorRequest(true);
    steps_.Release(Hold::kCarDoor);
  }
  return true;
}

bool TakeElevatorTask::HandleWaitArriveLiftPoint()
{
  if (nav_arrived_) {
    if (steps_.Holding(Hold::kCarDoor)) {
      SendCloseDoorRequest(true);
      steps_.Release(Hold::kCarDoor);
    }
    if (lift_status_ != lift_system_cloud::ARRIVE_TARGET_FLOOR) {
      Event(kEventWaitTargetFloor,
        {std::to_string(link_.Requests().order_lift.Reply().target_floor())});
    }
    SwitchStep(kSwitchMap);
    return true;
  }
  if (nav_aborted_) {
    RCLCPP_INFO(TaskCenterLogger(), "Go ori take lift point failed, retry");
    const lift_system_cloud::TakeLiftPointSet set = LiftPoints();
    // Read before ResendMove spends the retry. It tells the two failures apart: with no retry left
    // ResendMove has already reported the reason, while a new move that could not be sent is
    // reported here.
    const bool resend_left = steps_.RetryLeft();
    if (ResendMove(set.cur_map_take_lift_p(), set.has_cur_map_take_lift_p(), kModeIntoCar)) {
      return true;
    }
    if (resend_left) {
      errornum_ = 10004;
      errormsg_ = "Planner retry failed.";
      ReportError(kErrorRetryIntoCar, "Go ori take lift point failed, retry failed");
    }
    return false;
  }
  if (steps_.Holding(Hold::kCarDoor)) {
    // Still moving in: the door stays open for the robot.
    open_door_request_.set_robot_in_lift(false);
    return OpenDoor();
  }
  switch (lift_status_) {
    case lift_system_cloud::ARRIVE_START_FLOOR:
    case lift_system_cloud::WAIT_ARRIVE_TARGET_FLOOR:
      return !TravelTimedOut() && GetLiftStatus();
    case lift_system_cloud::ARRIVE_TARGET_FLOOR:
      RCLCPP_INFO(TaskCenterLogger(), "Robot arrive target floor, but need wait robot arrive point");
      open_door_request_.set_robot_in_lift(true);
      return OpenDoor();
    default:
      errornum_ = 10009;
      errormsg_ = "HandleWaitArriveLiftPoint in error lift status.";
      ReportError(kErrorLiftStatus, "HandleWaitArriveLiftPoint GetLiftStatus with error status %d",
        lift_status_);
      return false;
  }
}

bool TakeElevatorTask::SwitchMap()
{
  RCLCPP_INFO(TaskCenterLogger(), "TakeElevatorTask::SwitchMap");
  // Taken before the switch, so the time that loading takes counts towards settling: with 5 s to
  // settle and 2 s of loading, about 3 s are still waited.
  map_switched_at_ = link_.SteadyClock().Now();
  return DoSwitchMap();
}

bool TakeElevatorTask::HandleSwitchMap()
{
  // The localization settles on the new map; checked again at the next step, never slept on.
  const std::chrono::seconds settle(
    ParamOr(&ParamManager::take_lift_wait_switch_map_time));
  // The settling time has to stay below the lift time-out, which is this step's bound; a longer
  // one would end the ride as overdue.
  if (link_.SteadyClock().Now() - map_switched_at_ < settle) {
    return true;
  }
  SwitchStep(kWaitArrive);
  return true;
}

bool TakeElevatorTask::StartWaitArrive()
{
  // Nothing has to be sent here: the first status request of this step comes from WaitArrive.
  RCLCPP_INFO(TaskCenterLogger(), "TakeElevatorTask::StartWaitArrive");
  return true;
}

bool TakeElevatorTask::WaitArrive()
{
  // lift_status_ may still read ARRIVE_START_FLOOR, the answer that let the robot in, so that
  // value counts as travelling too. The travel limit is tested before the lift is asked again, and
  // once it has passed no further request is sent.
  switch (lift_status_) {
    case lift_system_cloud::ARRIVE_START_FLOOR:
    case lift_system_cloud::WAIT_ARRIVE_TARGET_FLOOR:
      return !TravelTimedOut() && GetLiftStatus();
    case lift_system_cloud::ARRIVE_TARGET_FLOOR:
      SwitchStep(kOut);
      return true;
    default:
      errornum_ = 10009;
      errormsg_ = "HandleWaitArrive in error lift status.";
      ReportError(kErrorLiftStatus, "HandleWaitArrive GetLiftStatus with error status %d",
        lift_status_);
      return false;
  }
}

bool TakeElevatorTask::OutElevator()
{
  RCLCPP_INFO(TaskCenterLogger(), "TakeElevatorTask::OutElevator");
  HoldAccessSpeed();
  const lift_system_cloud::TakeLiftPointSet set = LiftPoints();
  // This point is given in the target map's coordinates, so the move may only be sent after step 9
  // has switched the map.
  if (!GoToDestPoint(set.tar_map_wait_lift_p(), set.has_tar_map_wait_lift_p(), kModeOutOfCar)) {
    return false;
  }
  RCLCPP_INFO(TaskCenterLogger(), "Distribute out elevator point");
  return true;
}

bool TakeElevatorTask::HandleOutElevator()
{
  Event(kEventLeavingCar);
  if (nav_arrived_) {
    RCLCPP_INFO(TaskCenterLogger(), "Robot reach out elevator point");
    // Arrival outside the car completes the ride. The door is closed afterwards without waiting
    // for an answer, since no step is left to read it.
    SetTaskStatus(TaskStatus::TASK_OVER);
    SendCloseDoorRequest(false);
    return true;
  }
  if (nav_aborted_) {
    const lift_system_cloud::TakeLiftPointSet set = LiftPoints();
    if (!ResendMove(set.tar_map_wait_lift_p(), set.has_tar_map_wait_lift_p(), kModeOutOfCar)) {
      return false;
    }
  }
  // Until it arrives at the point outside, the robot is reported as still being in the lift.
  open_door_request_.set_robot_in_lift(true);
  return OpenDoor();
}

bool TakeElevatorTask::LiftLeave()
{
  // Without its own floor the ride could not tell whether the car has left, so it stops before
  // asking the lift anything.
  if (link_.Requests().order_lift.Reply().origin_floor() == kUnknownFloor) {
    errornum_ = 10009;
    errormsg_ = "Lack current floor info.";
    ReportError(kErrorLackFloor, "lack current floor info, retry take lift failed");
    SetTaskStatus(TaskStatus::TASK_ERROR);
    return false;
  }
  // Start of the guard time in WaitLiftLeave, which runs on whatever the car reports.
  leave_start_time_ = Now();
  RCLCPP_INFO(TaskCenterLogger(), "lift stay floor, start time : %ld",
    static_cast<long>(leave_start_time_));
  return GetDeviceInfo();
}

// A new order follows when the guard time is over, when the car has stood at the robot's floor
// with its door closed for too long, or when the reported floor is another one. The guard is
// tested first, so replies without a floor or door state cannot hold the robot up for ever. With a
// stay limit of 20 s and the door closed since 100, the order comes at 121.
bool TakeElevatorTask::WaitLiftLeave()
{
  const int32_t lift_floor = link_.Requests().get_lift_device_info.Reply().current_floor();
  const int32_t robot_floor = link_.Requests().order_lift.Reply().origin_floor();
  const int64_t since_leave = Now() - leave_start_time_;
  if (since_leave > ParamOr(&ParamManager::lift_lack_info_reorder_space)) {
    RCLCPP_INFO(TaskCenterLogger(), "lift stay cur_floor %d,  %ld seconds, guard retry order lift",
      lift_floor, static_cast<long>(since_leave));
    return OrderAgain();
  }
  if (lift_floor == robot_floor) {
    const int64_t stayed = lift_stay_start_time_ == -1 ? 0 : Now() - lift_stay_start_time_;
    if (lift_stay_start_time_ == -1 ||
      stayed <= ParamOr(&ParamManager::reorder_lift_when_stay_floor_time))
    {
      return GetDeviceInfo();
    }
    RCLCPP_INFO(TaskCenterLogger(), "lift stay cur_floor %d %ld seconds, retry order lift",
      robot_floor, static_cast<long>(stayed));
    return OrderAgain();
  }
  return OrderAgain();
}

bool TakeElevatorTask::EndLiftTask()
{
  RCLCPP_INFO(TaskCenterLogger(), "TakeElevatorTask::WaitEndLiftTask, step_after_end_lift_task = %d",
    step_after_end_lift_task_);
  if (step_after_end_lift_task_ == -1) {
    ReportError(kErrorEndLiftStepInvalid, "Wait end lift task, step after end lift task is invalid");
    return false;
  }
  // Set by hand because EndTakeLiftAgain does not go through SendLiftRequest. Otherwise
  // RequestTimedOut would measure from an older request and could end the step at once.
  last_request_time_ = Now();
  return link_.EndTakeLiftAgain();
}

bool TakeElevatorTask::WaitEndLiftTask()
{
  if (RequestTimedOut()) {
    return false;
  }
  auto & end = link_.Requests().end_take_lift;
  switch (end.Result()) {
    case LIFT_RESULT_SUCCESS:
      // Answered: the slot is free again, so the end of the next lift use is sent too.
      link_.Free(end);
      SwitchStep(step_after_end_lift_task_);
      // The successor is used up after one switch, so a later step 13 has to name its own or
      // EndLiftTask refuses it.
      step_after_end_lift_task_ = -1;
      return true;
    case LIFT_RESULT_FAILED:
      return false;
    default:
      return true;
  }
}

}  // namespace task_center
