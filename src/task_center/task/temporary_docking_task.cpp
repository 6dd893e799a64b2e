/*
 * Drives the robot to a temporary docking point and then either asks the task center to start
 * docking or rests there. The single task moves through prepare, drive and arrived: DoTask takes
 * each step, and the navigation result, arriving by callback, moves it from drive to arrived.
 * dock_step_ says where the run is, while the task status says whether DoTask has something to do.
 * The composite obtains the point, puts a ride first when the point is on another floor, and then
 * hands its handle to the single task.
 */
#include "task_center/task/temporary_docking_task.h"

#include <cmath>
#include <ctime>
#include <mutex>
#include <string>

#include <rclcpp/rclcpp.hpp>

#include "common_util/outside_values.h"
#include "robot/task_center.pb.h"
#include "task_center/error_report.h"
#include "task_center/task/composite_steps.h"
#include "task_center/task/step_on_map.h"
#include "task_center/task_center.h"

namespace task_center
{

namespace
{

constexpr int32_t kSendTimeoutMs = 4000;
constexpr double kTwoPi = 2.0 * M_PI;

std::string Seconds()
{
  return std::to_string(static_cast<int64_t>(std::time(nullptr)));
}

// The same drive serves two kinds of task; the flag alone tells docking from resting at a waiting
// point.
int32_t KindOf(bool enable_docking)
{
  return enable_docking ? TaskKind::TEMPORARY_DOCKING : TaskKind::WAITING_POINT_REST;
}

}  // namespace

TemporaryDockingTask::TemporaryDockingTask(
  std::unique_ptr<temporary_docking_point::TdpHandle> handle, bool enable_docking)
: MoveTask(kDockingModel, kDockingCmd, TaskPriority::DOCKING, KindOf(enable_docking),
    "TemporaryDockingTask_" + Seconds()),
  tdp_handle_(std::move(handle)),
  enable_docking_(enable_docking)
{
  BoundResultWait(kMoveResultLimit);
}

TemporaryDockingTask::~TemporaryDockingTask()
{
  // Callbacks are detached before the handle and the other members go, so that a late goal answer
  // does not find a task half destroyed.
  DetachGoalCallbacks();
  tdp_handle_.reset();
}

// Common failing end of PrepareGoal: it sets the error status, which makes later DoTask calls
// return false, and returns false for the caller to pass on.
bool TemporaryDockingTask::FailPrepare()
{
  errornum_ = 30003;
  errormsg_ = "TemporaryDockingTask create NavToStation data error.";
  ReportError(kErrorDockingNavigation, "%s", errormsg_.c_str());
  SetTaskStatus(TaskStatus::TASK_ERROR);
  return false;
}

// Builds a one-point goal from the handle's docking point. On success only dock_step_ changes; the
// status stays TASK_NEXTSTEP, so the next DoTask call sends the goal.
bool TemporaryDockingTask::PrepareGoal()
{
  // A null handle yields an empty TdpInfo and so ends in the same branch as a handle without a
  // point.
  const temporary_docking_point::TdpInfo point =
    tdp_handle_ ? tdp_handle_->Get() : temporary_docking_point::TdpInfo();
  if (point.tdp_id.empty()) {
    ReportError(kErrorDockingNoPoint, "TemporaryDockingTask find no docking point.");
    return FailPrepare();
  }
  double yaw = point.tdp_meta.pose().yaw();
  const double x = point.tdp_meta.pose().x();
  const double y = point.tdp_meta.pose().y();
  if (!UsablePlanePose(x, y, yaw)) {
    errornum_ = 10006;
    errormsg_ = "odom_quat_msg illegal";
    ReportError(kErrorDockingQuaternion, "%s", errormsg_.c_str());
    SetTaskStatus(TaskStatus::TASK_ERROR);
    return FailPrepare();
  }
  // For example, 7.0 rad becomes about 0.717 and -7.0 becomes about -0.717.
  yaw = std::fmod(yaw, kTwoPi);  // whole turns removed, the sign kept
  goal_.mode = 0;
  goal_.start_index = 0;
  // Resizing, unlike appending, leaves exactly one point even if the goal already held some.
  goal_.points.resize(1);
  geometry_msgs::msg::PoseStamped & pose = goal_.points[0];
  pose.header.frame_id = "map";
  pose.pose.position.x = x;
  pose.pose.position.y = y;
  pose.pose.position.z = 0.0;
  pose.pose.orientation.x = 0.0;
  pose.pose.orientation.y = 0.0;
  // A turn about the z axis alone as a quaternion uses half the angle: a yaw of pi/2 gives z and w
  // of about 0.707 each, and a yaw of 0 gives z 0 and w 1.
  pose.pose.orientation.z = std::sin(yaw / 2.0);
  pose.pose.orientation.w = std::cos(yaw / 2.0);
  RCLCPP_INFO(TaskCenterLogger(), "point_%d -> [ %f, %f, %f]", 0, x, y, 0.0);
  dock_step_ = kDrive;
  return true;
}

void TemporaryDockingTask::ResposeCallback(GoalHandle::SharedPtr goal_handle)
{
  // Noted first because the handle is moved into the base call and cannot be tested afterwards.
  // The IsAlive test then keeps an end that the run has already reached.
  const bool rejected = goal_handle == nullptr;
  MoveTask::ResposeCallback(std::move(goal_handle));
  if (rejected && IsAlive()) {
    // No result would ever come to end the run.
    ReportError(kErrorDockingNavigation, "TemporaryDockingTask goal rejected by the planner");
    SetTaskStatus(TaskStatus::TASK_ERROR);
  }
}

// The status is looked at first: a running or ended task has nothing to do here, and an error
// returns false. TASK_NEXTSTEP falls through to the second switch, where dock_step_ picks the
// work. A normal run goes idle, prepare, drive, waits for the result, then arrived.
bool TemporaryDockingTask::DoTask()
{
  if (!ApplyGoalAnswers()) {
    return true;  // its goal is being stopped
  }
  const TaskStatus status = GetTaskStatus();
  switch (status) {
    case TaskStatus::TASK_IDLE:
      dock_step_ = kPrepare;
      SetTaskStatus(TaskStatus::TASK_NEXTSTEP);
      return true;
    case TaskStatus::TASK_RUNNING:
    case TaskStatus::TASK_OVER:
    case TaskStatus::TASK_CANCEL:
      return true;
    case TaskStatus::TASK_ERROR:
      return false;
    case TaskStatus::TASK_NEXTSTAGE:
    case TaskStatus::TASK_ROBED:
    case TaskStatus::TASK_PAUSE:
      ReportError(kErrorDockingUnexpectedStatus, "StationTaskTotal TaskStatus Unexpected get %d.",
        static_cast<int>(status));
      return true;
    default:
      break;
  }
  switch (dock_step_.load()) {
    case kPrepare:
      return PrepareGoal();
    case kDrive:
      // Running from the send on: its result is applied at the start of a later step.
      next_dock_step_ = kArrived;
      // ResultCallback ignores a success unless the task is running, so a status set only after
      // the send could lose a quick result.
      SetTaskStatus(TaskStatus::TASK_RUNNING);
      if (SendNavRequest(false, kSendTimeoutMs)) {
        PublishTaskEvent(kEventDockingDriveStarted);
        RCLCPP_INFO(TaskCenterLogger(), "TemporaryDockingTask::DoTask client.call success");
        return true;
      }
      ReportError(kErrorDockingNavigation, "TemporaryDockingTask::DoTask client.call failed");
      SetTaskStatus(TaskStatus::TASK_ERROR);
      errornum_ = 10004;
      errormsg_ = "TemporaryDockingTask NavToStation error.";
      ReportError(kErrorDockingNavigation, "%s", errormsg_.c_str());
      return false;
    case kArrived:
      // Resting keeps the task in TASK_RUNNING at kArrived, where further DoTask calls return
      // without action until a preempt or cancel ends it.
      if (!enable_docking_) {
        RCLCPP_INFO(TaskCenterLogger(), "enable docking is false, set task status running");
        SetTaskStatus(TaskStatus::TASK_RUNNING);
        return true;
      }
      RCLCPP_INFO(TaskCenterLogger(), "enable docking is true, task center change status to docking");
      SetTaskStatus(TaskStatus::TASK_OVER);
      {
        // DoTask runs under the task-center mutex (scheduler or composite).
        const std::shared_ptr<TaskCenter> center = TaskCenterInstance();
        // The drive itself has succeeded, so the task stays TASK_OVER even when the center refuses
        // to go to docking; only the reset event tells of the refusal.
        if (!center || !center->SetTaskCenterStatus(TASK_CENTER_DOCKING)) {
          RCLCPP_WARN(TaskCenterLogger(), "try docking failed, reset station flag");
          PublishTaskEvent(kEventDockingReset);
        }
      }
      return true;
    default:
      return true;
  }
}

void TemporaryDockingTask::ResultCallback(const WrappedResult & result)
{
  ClearGoalHandle();
  switch (result.code) {
    case rclcpp_action::ResultCode::SUCCEEDED:
      // A success that comes after the run has ended must not set TASK_NEXTSTEP, which would bring
      // the task back to life and lead on to docking.
      if (GetTaskStatus() != TaskStatus::TASK_RUNNING) {
        RCLCPP_INFO(TaskCenterLogger(),
          "TemporaryDockingTask::DoTask action result receive success after the run ended, "
          "task_status:%d", static_cast<int>(GetTaskStatus()));
        return;
      }
      dock_step_ = next_dock_step_.load();
      SetTaskStatus(TaskStatus::TASK_NEXTSTEP);
      RCLCPP_INFO(TaskCenterLogger(),
        "TemporaryDockingTask::DoTask action result receive success, task_status:%d, reach the "
        "station point", static_cast<int>(GetTaskStatus()));
      return;
    case rclcpp_action::ResultCode::CANCELED:
      RCLCPP_INFO(TaskCenterLogger(), "TemporaryDockingTask::DoTask action result receive cancel.");
      // A cancelled goal ends a live run as over, not as an error; a run that has already ended
      // keeps its status.
      if (IsAlive()) {
        SetTaskStatus(TaskStatus::TASK_OVER);
      }
      return;
    case rclcpp_action::ResultCode::ABORTED:
      if (!IsAlive()) {
        return;  // a run cancelled or ended meanwhile keeps that end
      }
      ReportError(kErrorDockingNavigation,
        "TemporaryDockingTask::DoTask action result receive abort, task_status:%d",
        static_cast<int>(GetTaskStatus()));
      PublishTaskEvent(kEventDockingAborted);
      SetTaskStatus(TaskStatus::TASK_ERROR);
      return;
    default:
      return;  // no outcome: the goal link ends the task
  }
}

// Only the drive step may have a goal out, so it goes through the base class cancel. In the
// prepare and arrived steps there is no goal to stop and the status can change at once.
bool TemporaryDockingTask::DoCancel()
{
  switch (dock_step_.load()) {
    case kDrive:
      return MoveTask::DoCancel();
    case kPrepare:
    case kArrived:
      SetTaskStatus(TaskStatus::TASK_CANCEL);
      return true;
    default:
      return true;
  }
}

// Recovering is refused, as is pausing below: both return false and leave the status as it is.
bool TemporaryDockingTask::DoRecover()
{
  return false;
}

// A resting task gives way by ending itself, while a docking run carries on unchanged. The result
// is false in both cases, so it does not tell the caller which one happened.
bool TemporaryDockingTask::DoPreempt()
{
  if (!enable_docking_) {
    RCLCPP_INFO(TaskCenterLogger(), "go wait station point rest task over");
    SetTaskStatus(TaskStatus::TASK_OVER);
  }
  return false;
}

bool TemporaryDockingTask::DoPause()
{
  return false;
}

// The sub-status follows dock_step_, not the task status, so a task that has ended still shows the
// step it ended in. At kArrived the docking flag chooses between docking stop and rest.
void TemporaryDockingTask::FillFsmStatus(velkaron_protocol::msg::TaskCenterFsmStatus & status)
{
  status.status = FSM_DOCKING;
  switch (dock_step_.load()) {
    case kPrepare:
      status.sub_status = 0;
      return;
    case kDrive:
      status.sub_status = FSM_SUB_STATUS_GO_DOCKING_POINT;
      return;
    case kArrived:
      status.sub_status =
        enable_docking_ ? FSM_SUB_STATUS_DOCKING_STOP : FSM_SUB_REST_IN_WAIT_POINT;
      return;
    default:
      return;
  }
}

TemporaryDockingCompositeTask::TemporaryDockingCompositeTask(
  int32_t model, int32_t cmd, std::unique_ptr<temporary_docking_point::TdpHandle> handle,
  bool enable_docking)
: CompositeTask(model, cmd, TaskPriority::DOCKING, KindOf(enable_docking),
    "Temporary_Docking_Composite_Task_" + Seconds()),
  tdp_handle_(std::move(handle)),
  enable_docking_(enable_docking)
{
  // A handle passed in is taken as it is; whether it holds a point is checked later, in
  // UpdateSubTask.
  if (tdp_handle_) {
    return;
  }
  // The docking-point client never calls it; a holder that is asked cancels the composite.
  tdp_handle_ = std::make_unique<temporary_docking_point::TdpHandle>(CancelOnLeaseLoss(this));
  // With no point to be had, the composite is already in TASK_ERROR when its constructor returns,
  // so a creator should look at the status before using it.
  if (tdp_handle_->Get().tdp_id.empty()) {
    errornum_ = 30003;
    errormsg_ = "Temporary_Docking_Composite_Task_ find no base station.";
    ReportError(kErrorDockingNoPoint, "%s", errormsg_.c_str());
    SetTaskStatus(TaskStatus::TASK_ERROR);
  }
}

TemporaryDockingCompositeTask::~TemporaryDockingCompositeTask()
{
  // The reset event is sent only for a composite that ended cancelled; one that finished or failed
  // is destroyed without it.
  if (GetTaskStatus() == TaskStatus::TASK_CANCEL) {
    RCLCPP_INFO(TaskCenterLogger(), "cancel tmp dock task, try reset all flag");
    PublishTaskEvent(kEventDockingReset);
  }
  // The sub-task goes first: it may hold the handle's lease as well.
  sub_task_.reset();
  tdp_handle_.reset();
}

void TemporaryDockingCompositeTask::FillFsmStatus(
  velkaron_protocol::msg::TaskCenterFsmStatus & status)
{
  // While there is no sub-task only sub_status is written, and the caller's status field keeps its
  // value.
  if (sub_task_) {
    sub_task_->FillFsmStatus(status);
  } else {
    status.sub_status = 0;
  }
}

// Chooses the next sub-task. The handle marks the progress: while it is still here the docking run
// has yet to be made, so the call after a ride comes through again and reads the point anew. False
// means that there is no point or no step could be made.
bool TemporaryDockingCompositeTask::UpdateSubTask()
{
  if (!tdp_handle_) {
    return true;  // handed to the docking run, which has ended
  }
  const temporary_docking_point::TdpInfo point = tdp_handle_->Get();
  if (point.tdp_id.empty()) {
    ReportError(kErrorDockingNoPoint, "TemporaryDockingCompositeTask Get docking data error.");
    return false;
  }
  // On another floor the ride comes first and the handle stays here for the run after it.
  sub_task_ = NextStepOnMap(point.tdp_meta.map_id(), [this] {
        // The move leaves the member null, which is what the test at the top of this method relies
        // on. From here on the docking task owns the handle.
        auto docking =
          std::make_shared<TemporaryDockingTask>(std::move(tdp_handle_), enable_docking_);
        // The constructor gives every such task the DOCKING priority; a run that only rests at the
        // point gets the stay-in-station one instead.
        if (!enable_docking_) {
          docking->priority_ = TaskPriority::STAY_IN_STATION;
        }
        return docking;
      });
  return sub_task_ != nullptr;
}

}  // namespace task_center
