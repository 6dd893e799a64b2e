// The waste handling task: construction, the stage machine, the navigation and the end.
#include "task_center/task/waste_handle_task.h"

#include <ctime>
#include <string>
#include <utility>

#include <rclcpp/rclcpp.hpp>

#include "task_center/client_manager.h"
#include "task_center/error_report.h"
#include "task_center/param_manager.h"
#include "task_center/task/arm_grasp_task.h"
#include "task_center/task/base_waste_sweep_task.h"
#include "task_center/task/patrol_cleaning_composite_task.h"
#include "task_center/task/task_params.h"
#include "task_center/task_center.h"
#include "task_center/task_center_holders.h"
#include "task_center/task_scheduler.h"
#include "waste_manager/waste_manager.h"

namespace task_center
{

namespace
{
// Passed to SendNavRequest as its time limit; a send that fails ends the task in error.
constexpr int32_t kSendTimeoutMs = 4000;
// The two target events go out whenever a precise goal is set, so a renewed goal or a switch to a
// nearer waste publishes one again.
constexpr int32_t kEventBaseWasteTarget = 50006;
constexpr int32_t kEventArmWasteTarget = 50007;
constexpr int32_t kEventRegionDone = 50005;
constexpr int32_t kWasteHandleKind = 2;
// A dynamic goal is renewed at most this often while the target is not reliable, seconds.
constexpr double kDynamicRenewPeriodSec = 1.5;
// The longest approach of one target that never becomes reliable (its goals renewed or aborted
// all along), seconds of running time (a pause does not count); then the handling ends in
// error. A target seen reliably has the precise stage's time (pid_nav_timeout) on top, whether
// or not a pose to arrive at came for it; then it is given up.
constexpr double kApproachLimitSec = 60.0;
constexpr int kErrorWasteApproachTimeout = 100500086;
// A waste on a chair: its goal is renewed once, after a third of a way longer than this.
constexpr double kChairRenewMinDistance = 0.8;
// Degrees in the logs of this task.
constexpr double kRadToDeg = 180.0 / 3.1415;

// Only a first id for the base constructor, made from the time in whole seconds; the task's
// constructor replaces it with kWasteHandleCompositeTaskId.
std::string InitialId()
{
  return "Waste_Handle_Composite_Task_" + std::to_string(static_cast<int64_t>(std::time(nullptr)));
}

void PublishEvent(int32_t event_id)
{
  if (const std::shared_ptr<TaskCenter> center = TaskCenterInstance()) {
    center->PublishRobotEvent(event_id, {});
  }
}

double YawOf(const geometry_msgs::msg::Pose & pose)
{
  XYYaw xy_yaw;
  PoseToXYYaw(pose, xy_yaw);
  return xy_yaw.yaw;
}

// Nothing while the robot's pose is unknown: the map origin is not where the robot is.
std::optional<double> RobotDistanceTo(WasteManager * wastes, double x, double y)
{
  geometry_msgs::msg::Pose robot;
  if (wastes == nullptr || !wastes->GetRobotPose(robot)) {
    return std::nullopt;
  }
  return PlanarDistance(robot.position.x, robot.position.y, x, y);
}

}  // namespace

// Runs the operation on the waste manager, or skips it without a word if there is none. The local
// pointer keeps the manager alive for the length of the call. No lock is taken here: an operation
// that needs one takes it itself.
template<typename F>
void WasteHandleTask::WithWastes(F && operation)
{
  if (const std::shared_ptr<WasteManager> wastes = g_waste_manager.Get()) {
    operation(*wastes);
  }
}

// Leaves the task in TASK_IDLE with a goal in its zone, so the first DoTask sends it. The target's
// record is read before the return distance is worked out, because the corner fields come from it.
WasteHandleTask::WasteHandleTask(
  bool regular_handle_flag, uint8_t stage, int32_t target_id, const WastePose2d & start,
  const RotRect & handle_region, const int32_t & clean_mode)
: MoveTask(kModel, kCmd, TaskPriority::CLEANING, kWasteHandleKind, InitialId()),
  stage_status_(static_cast<WasteHandleTaskStageStatus>(stage)),
  cur_target_id_(target_id),
  waste_handle_region_(handle_region),
  regular_handle_flag_(regular_handle_flag),
  waste_handle_task_type_(clean_mode)
{
  const PatrolStepMakers makers = DefaultPatrolStepMakers();
  sweep_maker_ = makers.sweep;
  RCLCPP_INFO(TaskCenterLogger(), "ConstructWasteHandleTask");
  const std::shared_ptr<WasteManager> wastes = g_waste_manager.Get();
  buffer_waste_handle_region_ = waste_handle_region_;
  // Lengthened by the buffer twice. Without a manager the buffer is 0.6, so a region of length 3.0
  // becomes about 4.2. NextTarget searches this one only when the plain region has nothing left.
  buffer_waste_handle_region_.length +=
    2.0 * static_cast<double>(wastes ? wastes->rect_buffer_length_ : 0.6f);
  // The scheduler steps a task of this id in every cycle, also while it runs.
  task_id_ = kWasteHandleCompositeTaskId;
  priority_ = kPriority;

  start_procter_flag_ = ParamOr(&ParamManager::start_procter_flag);
  sweep_path_extend_dis_ = ParamOr(&ParamManager::sweep_path_extend_dis);
  keep_reliable_best_work_pose_dis_metric_ =
    ParamOr(&ParamManager::keep_reliable_best_work_pose_dis_metric);
  RCLCPP_INFO(TaskCenterLogger(), "start_procter_flag_ is %d", start_procter_flag_);
  RCLCPP_INFO(TaskCenterLogger(), "sweep_path_extend_dis_ is %.4f",
    static_cast<double>(sweep_path_extend_dis_));
  RCLCPP_INFO(TaskCenterLogger(), "keep_reliable_best_work_pose_dis_metric_ is %.4f",
    static_cast<double>(keep_reliable_best_work_pose_dis_metric_));

  // The result is not checked: if the waste is not in the list, cur_target_object_ keeps its
  // default values, and TargetStillListed sends the task on to the next waste in a later step.
  ReadTarget();
  RCLCPP_INFO(TaskCenterLogger(), "ConstructWasteHandleTask:: init cur_target_id_ is %d",
    cur_target_id_);
  precise_arrive_stage_cycle_time_ = ParamOr(&ParamManager::precise_arrive_stage_cycle_time);
  RCLCPP_INFO(TaskCenterLogger(), "precise_arrive_stage_cycle_time_ is %.4fs",
    static_cast<double>(precise_arrive_stage_cycle_time_));

  RCLCPP_INFO(TaskCenterLogger(), "When preempt nav point angle is %.4f degree",
    start.yaw * kRadToDeg);
  // Whatever other stage the caller passes, the task starts with the dynamic approach.
  if (stage_status_ == PRECISE_ARRIVE_BEST_WORKING_POSE_STAGE) {
    RCLCPP_INFO(TaskCenterLogger(), "stage_status_: PRECISE_ARRIVE_BEST_WORKING_POSE_STAGE");
    EnterPreciseArriveStage(start.x, start.y, start.yaw);
  } else {
    RCLCPP_INFO(TaskCenterLogger(), "stage_status_: DYNAMIC_NAVIGATION_RELIABLE_REGION_STAGE");
    SetNavGoal(start.x, start.y, start.yaw);
    SetTaskStatus(TaskStatus::TASK_IDLE);
    stage_status_ = DYNAMIC_NAVIGATION_RELIABLE_REGION_STAGE;
    point_index_ = 0;
  }

  // How far along its path the interrupted sweep returns.
  float advance = 0.0f;
  // Worked out in order of precedence. A handling that is not regular gives 0, a regular one the
  // parameter, or robot_corner_dis if the target has its corner flag; type 2 then overrides all of
  // these. A regular handling of type 1 with a corner distance of 1.2 thus writes 1.2.
  if (regular_handle_flag_) {
    if (!cur_target_object_.corner_rect_flag) {
      advance = ParamOr(&ParamManager::advance_dis_return_preempted_path);
    } else {
      advance = cur_target_object_.robot_corner_dis;
      RCLCPP_INFO(TaskCenterLogger(),
        "cur_target_object_.corner_rect_flag is %d, cur_target_object_.robot_corner_dis is %.4fm",
        cur_target_object_.corner_rect_flag, static_cast<double>(advance));
    }
  }
  RCLCPP_INFO(TaskCenterLogger(), "waste_handle_task_type_ is %d", waste_handle_task_type_);
  if (waste_handle_task_type_ == 2) {
    advance = ParamOr(&ParamManager::central_clean_need_depart_dis_metric);
    RCLCPP_INFO(TaskCenterLogger(), "CENTRAL_CLEANING_TASK dynamic_advance_dis is %.4fm",
      static_cast<double>(advance));
  }
  // Held in the shared parameters, not in this task. NextTarget overwrites it when it goes on to
  // wastes of the buffer region.
  if (const std::shared_ptr<ParamManager> params = g_param_manager.Get()) {
    params->dynamic_advance_dis = advance;
  }
  RCLCPP_INFO(TaskCenterLogger(), "regular_handle_flag_ is %d, SetDynamicAdvanceDisReturnPath is "
    "%.4fm", regular_handle_flag_, static_cast<double>(advance));
  pid_nav_timeout_ = ParamOr(&ParamManager::pid_nav_timeout);
  RCLCPP_INFO(TaskCenterLogger(), "pid_nav_timeout_ is %.4f s", static_cast<double>(pid_nav_timeout_));
  RCLCPP_INFO(TaskCenterLogger(), "ConstructWasteHandleTask finish");
}

WasteHandleTask::~WasteHandleTask()
{
  // Done before the members go, so that an answer to the goal does not reach a task that is being
  // destroyed.
  DetachGoalCallbacks();
  // Sub-tasks go first: each cancels what it still has under way.
  cur_task_.reset();
  waste_handle_subtasks_.clear();
  // Only the task's own note is dropped; the wastes in it stay in the manager's list.
  handled_waste_dict_.clear();
}

// ---- the scheduler step ----

bool WasteHandleTask::DoTask()
{
  if (cmd_ != kCmd) {
    RCLCPP_INFO(TaskCenterLogger(), "WasteHandleTask Dotask cmd error");
    errornum_ = 10009;
    errormsg_ = "WasteHandleTask Dotask cmd error";
    SetTaskStatus(TaskStatus::TASK_ERROR);
    return false;
  }
  if (StepTakenByStop()) {
    return true;  // what it started is being stopped
  }
  if (OwnStatus() == TaskStatus::TASK_ROBED) {
    // A preempted waste handling is not resumed, whatever its goal answered meanwhile: its
    // region ends and the cleaning job goes on. A removal that failed before the preemption
    // fails the handling all the same.
    if (!removal_failed_) {
      EndRegion();
      return true;
    }
  } else {
    // A task that has already ended does nothing more; its result only says whether it ended
    // without an error number.
    if (!IsAlive()) {
      return errornum_ == 0;
    }
    if (DoWasteHandleTask()) {
      return true;
    }
  }
  ReportError(kErrorWasteHandleDoTask, "WasteHandleTask DoTask failed");
  SetTaskStatus(TaskStatus::TASK_ERROR);
  return false;
}

// The status picks the work: TASK_IDLE sends the goal in the zone, TASK_RUNNING watches the
// approach or the sub-task, TASK_NEXTSTEP removes the waste, TASK_NEXTSTAGE chooses the next one.
// Setting a new goal puts the status back to TASK_IDLE, so it is sent one step later.
bool WasteHandleTask::DoWasteHandleTask()
{
  switch (OwnStatus()) {
    case TaskStatus::TASK_IDLE:
      break;
    case TaskStatus::TASK_RUNNING: {
        // Goes first because it may end the sub-task and move the status to TASK_NEXTSTEP. The
        // running step that follows then finds no cur_task_ and does nothing.
        const bool ok = UpdateStatus();
        if (ok) {
          HandleTaskRunningStatus();
        }
        return ok;
      }
    case TaskStatus::TASK_NEXTSTEP:
      return HandleSubtasks();
    case TaskStatus::TASK_NEXTSTAGE:
      return NextTarget();
    default:
      errornum_ = 10009;
      errormsg_ = "WasteHandleTask has wrong status";
      return false;
  }

  point_index_ = 0;
  RCLCPP_INFO(TaskCenterLogger(), "Navigation Task stage and index init");
  // Started once for each target chosen by NextTarget and kept when a goal is renewed; otherwise a
  // target whose goal is renewed again and again would never reach the approach limit.
  if (!approach_start_time_) {
    approach_start_time_ = RunningNow();
  }
  if (stage_status_ == DYNAMIC_NAVIGATION_RELIABLE_REGION_STAGE) {
    goal_.mode = 0;
    RCLCPP_INFO(TaskCenterLogger(), "stage 1: dwb, goal_.run_mode is %d", goal_.mode);
    // Restarted with each dynamic goal, so the renewal period counts from the latest one sent.
    dynamic_stage_start_time_ = RunningNow();
  } else if (stage_status_ == PRECISE_ARRIVE_BEST_WORKING_POSE_STAGE) {
    goal_.mode = 3;
    // Also refreshes cur_target_object_, which the choice of mode below reads. If the waste is
    // gone, the status is now TASK_NEXTSTAGE and no goal is sent.
    if (!TargetStillListed()) {
      return true;
    }
    // Restarted with each precise goal, unlike approach_start_time_, which runs on; the running
    // step checks both.
    precise_stage_start_time_ = RunningNow();
    const bool base = IsBaseWaste(cur_target_object_);
    if (base) {
      // Base-group wastes are approached in the same mode as in the dynamic stage; mode 3 is kept
      // for arm-group ones.
      goal_.mode = 0;
    }
    RCLCPP_INFO(TaskCenterLogger(), "stage 2: target_object clean_mode is %d，goal_.run_mode is "
      "%d, waste_manager->IsBaseWaste(cur_target_object_) is %d", cur_target_object_.kind,
      goal_.mode, base);
  }
  const int32_t count = action_zone_.has_action_data() ?
    action_zone_.action_data().action_pts_size() : 0;
  if (!points_.empty() || point_index_ < count) {
    return SendNavActionGoal();
  }
  RCLCPP_INFO(TaskCenterLogger(), "Navigation Task over");
  SetTaskStatus(TaskStatus::TASK_OVER);
  return true;
}

// ---- navigation ----

void WasteHandleTask::SetNavGoal(double x, double y, double yaw)
{
  PoseRequest request;
  request.add_dims(x);
  request.add_dims(y);
  request.mutable_euler()->set_psi(yaw);
  // ConstructNavigationTask refuses an empty map id; this fixed text gets the request past that
  // check.
  request.set_map_id_str("BaseSetNavGoal");
  ConstructNavigationTask(request);
  last_nav_goal_pose_2d = WastePose2d{x, y, yaw};
}

// Puts the request into the first point of the zone. An empty map id sets error 10008 and leaves
// the zone as it was; fewer than two dims leave the point's values as they were; a missing euler
// part gives angle 0.
void WasteHandleTask::ConstructNavigationTask(const PoseRequest & request)
{
  RCLCPP_INFO(TaskCenterLogger(), "ConstructNavigationTask");
  if (request.map_id_str().empty()) {
    errornum_ = 10008;
    errormsg_ = "Map id illegal";
    RCLCPP_INFO(TaskCenterLogger(), "Request parameter map_id:%s illegal",
      request.map_id_str().c_str());
    return;
  }
  ActionData * data = action_zone_.mutable_action_data();
  // The first point is reused, so renewing a goal replaces it; adding one each time would make the
  // robot's path grow with every renewal.
  ActionPoint * point = data->action_pts_size() > 0 ? data->mutable_action_pts(0) :
    data->add_action_pts();
  if (request.dims_size() >= 2) {
    data->set_num_of_points(1);
    point->set_x(request.dims(0));
    point->set_y(request.dims(1));
    point->set_z(0.0);
    point->set_angle(request.has_euler() ? request.euler().psi() : 0.0);
  }
}

// Takes a new pose for the current target and sets TASK_IDLE, so the next step sends it. A precise
// goal also shares the target with the waste manager and publishes its event; a dynamic one only
// changes the goal and the stage.
void WasteHandleTask::SetNewNavGoal(bool precise_arrive_goal_flag, const geometry_msgs::msg::Pose & pose)
{
  const double x = pose.position.x;
  const double y = pose.position.y;
  const double yaw = YawOf(pose);
  RCLCPP_INFO(TaskCenterLogger(), "SetNewNavGoal nav point xy is [%.4f, %.4f], angle is %.4f "
    "degree, precise_arrive_goal_flag is %d", x, y, yaw * kRadToDeg, precise_arrive_goal_flag);
  if (precise_arrive_goal_flag) {
    EnterPreciseArriveStage(x, y, yaw);
    return;
  }
  SetNavGoal(x, y, yaw);
  SetTaskStatus(TaskStatus::TASK_IDLE);
  stage_status_ = DYNAMIC_NAVIGATION_RELIABLE_REGION_STAGE;
  point_index_ = 0;
}

// Sets up the last leg to the target. Besides the goal it keeps the pose whose yaw turns the
// search rectangle, hands the target to the waste manager, and for a waste on a chair notes how
// far the robot still has to go.
void WasteHandleTask::EnterPreciseArriveStage(double x, double y, double yaw)
{
  SetNavGoal(x, y, yaw);
  SetTaskStatus(TaskStatus::TASK_IDLE);
  stage_status_ = PRECISE_ARRIVE_BEST_WORKING_POSE_STAGE;
  precise_goal_pose2d_ = WastePose2d{x, y, yaw};
  point_index_ = 0;
  ReadTarget();
  WithWastes([&](WasteManager & w) {
      {
        // Id and object are written under one lock, so a reader that takes it does not see the id
        // of one waste with the data of another. The lock ends before the robot's distance is
        // asked for.
        std::lock_guard<std::mutex> lock(w.target_mutex_);
        w.target_id_ = cur_target_id_;
        w.target_object_ = cur_target_object_;
      }
      if (cur_target_object_.on_chair_flag) {
        first_chair_waste_working_pose_ = WastePose2d{x, y, yaw};
        // Stays empty when the robot's pose is unknown; the running step then does not judge the
        // chair waste's goal instead of comparing with a made-up distance.
        last_robot_best_working_pose_dis_ = RobotDistanceTo(&w, x, y);
      }
    });
  PublishEvent(IsBaseWaste(cur_target_object_) ? kEventBaseWasteTarget : kEventArmWasteTarget);
}

// Sends the goal in the zone, turning it into navigation points first if none are waiting. No
// points after that, or a failed send, ends the task in error.
bool WasteHandleTask::SendNavActionGoal()
{
  if (points_.empty()) {
    if (!UpdateNavData()) {
      errornum_ = 10006;
      errormsg_ = "UpdateNavPoints error";
      ReportError(kErrorWasteHandleDoTask, "UpdateNavPoints error");
      SetTaskStatus(TaskStatus::TASK_ERROR);
      return false;
    }
    if (points_.empty()) {
      RCLCPP_INFO(TaskCenterLogger(), "Unexpected situation");
      errornum_ = 10009;
      errormsg_ = "Navigation task status illegal";
      SetTaskStatus(TaskStatus::TASK_ERROR);
      return false;
    }
  }
  goal_.points = points_;
  RCLCPP_INFO(TaskCenterLogger(), "points_ size is %zu", points_.size());
  for (size_t i = 0; i < points_.size(); ++i) {
    const auto & pose = points_[i].pose;
    RCLCPP_INFO(TaskCenterLogger(), "point_%zu->[%.4f,%.4f], quat is [%.4f, %.4f, %.4f, %.4f]", i,
      pose.position.x, pose.position.y, pose.orientation.x, pose.orientation.y,
      pose.orientation.z, pose.orientation.w);
  }
  // The goal has no polygon: what UpdateNavData added for the zone is not sent.
  polygons_.clear();
  // Before the send: a quick answer must find the task running, not be overwritten, and be
  // taken for the target the goal heads for.
  SetTaskStatus(TaskStatus::TASK_RUNNING);
  // ApplyResult compares this with the current target, so that arriving for one waste is not taken
  // as arriving for another.
  goal_target_id_ = cur_target_id_;
  if (SendNavRequest(false, kSendTimeoutMs)) {
    // Cleared so that the next goal is built afresh from the zone; points left here would be sent
    // again in its place.
    points_.clear();
    RCLCPP_INFO(TaskCenterLogger(), "WasteHandleTask::SendNavRequest success");
    return true;
  }
  RCLCPP_INFO(TaskCenterLogger(), "WasteHandleTask::SendNavRequest failed");
  SetTaskStatus(TaskStatus::TASK_ERROR);
  return false;
}

// Handles what the goal has answered since the last time. A refusal ends a running task with error
// 10004 and skips the results; otherwise the results are applied in the order they came.
void WasteHandleTask::ApplyArrivedAnswers()
{
  const GoalAnswers answers = TakeGoalAnswers();
  if (answers.rejected && OwnStatus() == TaskStatus::TASK_RUNNING) {
    // No result would ever come for a refused goal.
    errornum_ = 10004;
    errormsg_ = "WasteHandleTask goal rejected.";
    RCLCPP_ERROR(TaskCenterLogger(), "%s", errormsg_.c_str());
    SetTaskStatus(TaskStatus::TASK_ERROR);
    return;
  }
  for (const auto & result : answers.results) {
    ApplyResult(result);
  }
}

// A preempted task leaves its answers alone. Taking a success would move the status on to the
// removal, while DoTask is to end the region.
void WasteHandleTask::TakeStepAnswers()
{
  if (OwnStatus() != TaskStatus::TASK_ROBED) {
    ApplyArrivedAnswers();
  }
}

// Turns the outcome of the goal into the next status. A success in either navigation stage leads
// straight to the removal, so a robot that arrives during the dynamic stage does not go through
// the precise one. A cancelled goal ends the task.
void WasteHandleTask::ApplyResult(const WrappedResult & result)
{
  // After ForgetTargetGoal the id is empty and equals no target, so results are ignored until the
  // next goal is sent. A goal sent for waste 7 does not count once the target is 9.
  if (goal_target_id_ != cur_target_id_) {
    // The goal headed for a target let go of: the robot is not at the current target's pose,
    // whose goal the next step sends.
    RCLCPP_INFO(TaskCenterLogger(), "result %d of the goal towards a target let go of, the "
      "target is now %d: not taken", static_cast<int>(result.code), cur_target_id_);
    return;
  }
  switch (result.code) {
    case rclcpp_action::ResultCode::SUCCEEDED:
      RCLCPP_INFO(TaskCenterLogger(), "one Navigation call success, task_status:%d",
        static_cast<int>(OwnStatus()));
      if (stage_status_ == DYNAMIC_NAVIGATION_RELIABLE_REGION_STAGE ||
        stage_status_ == PRECISE_ARRIVE_BEST_WORKING_POSE_STAGE)
      {
        RCLCPP_INFO(TaskCenterLogger(), "到达垃圾最佳作业点");
        RCLCPP_INFO(TaskCenterLogger(), "dynamic navigation task finish, continue to "
          "TASK_NEXTSTEP, go into waste handle subtask.");
        SetTaskStatus(TaskStatus::TASK_NEXTSTEP);
        stage_status_ = WASTE_HANDLE_STAGE;
      } else if (stage_status_ == WASTE_HANDLE_STAGE) {
        RCLCPP_INFO(TaskCenterLogger(),
          "WASTE_HANDLE_STAGE: waste handle task callback task status error");
        SetTaskStatus(TaskStatus::TASK_NEXTSTAGE);
      }
      return;
    case rclcpp_action::ResultCode::CANCELED:
      RCLCPP_INFO(TaskCenterLogger(), "NavigationTask action result receive success canceled.");
      SetTaskStatus(TaskStatus::TASK_OVER);
      return;
    // The status stays TASK_RUNNING. In the dynamic stage the running step goes on renewing the
    // goal; in the precise stage the time limits give the target up if no new goal comes first.
    case rclcpp_action::ResultCode::ABORTED:
      RCLCPP_INFO(TaskCenterLogger(), "NavigationTask action result receive abort, new goal.");
      return;
    default:
      return;  // no outcome: the goal link ends the task
  }
}

// Stops the sub-task over several calls: false while it is still alive, true once it has ended or
// there was none. The call that finds it not yet stopping only asks it to; later calls step it
// until it has closed down.
bool WasteHandleTask::StopStartedWork()
{
  if (!cur_task_) {
    return true;
  }
  if (cur_task_->IsAlive()) {
    // Under a preemption the short sweep closes down as one that gives the robot up, from
    // whatever wait it is in (one of its own actuator works too): held until everything of it is
    // confirmed off.
    auto * const sweep = dynamic_cast<BaseWasteSweepTask *>(cur_task_.get());
    const bool giving_up = sweep != nullptr && LettingGoForPreemption();
    // Asked before the cancel below, so it tells whether an earlier call already started the stop.
    // Only then is the sub-task stepped here.
    const bool stopping = giving_up ? sweep->WindingDown() :
      !cur_task_->CanOperate();
    if (!stopping) {
      RCLCPP_INFO(TaskCenterLogger(), "WasteHandleTask stops its sub-task %s",
        cur_task_->task_id_.c_str());
    }
    if (giving_up) {
      // Again at each step: a cancel taken before the preemption holds the robot from now on.
      sweep->CancelGivingUpTheRobot();
    } else if (!stopping) {
      cur_task_->DoCancel();
    }
    if (stopping) {
      cur_task_->DoTask();  // its own stop, or its actuators' work, goes on in its steps
    }
  }
  // Asked again because the cancel or the step above may have ended the sub-task at once.
  if (cur_task_->IsAlive()) {
    return false;
  }
  // A grasp or sweep that ended as it was stopped, or just before, counts as it ended.
  TakeInRemovalEnd();
  return true;
}

// Takes over the outcome of an ended sub-task and lets go of it; cur_task_ must be set. A finished
// removal clears its wastes, a failed one hands over its error, and one that ended otherwise, as
// by a cancel, leaves the wastes in the list.
TaskStatus WasteHandleTask::TakeInRemovalEnd()
{
  const TaskStatus end = cur_task_->GetTaskStatus();
  if (end == TaskStatus::TASK_OVER) {
    ClearRemovedWastes();
  } else if (end == TaskStatus::TASK_ERROR) {
    // Kept apart from the status because a preemption may follow: DoTask then reads it to end in
    // error instead of ending the region normally.
    removal_failed_ = true;
    errornum_ = cur_task_->errornum_;
    errormsg_ = cur_task_->errormsg_;
  }
  // Only now, since ClearRemovedWastes reads the model of the sub-task to tell a grasp from a
  // sweep.
  cur_task_.reset();
  return end;
}

// After a grasp the manager is also told to clear arm-group wastes around it, at the height of the
// target. The wastes noted as handled go only when no further sub-task is queued.
void WasteHandleTask::ClearRemovedWastes()
{
  if (cur_task_ && cur_task_->model_ == ArmGraspTask::kModel) {
    const double height = cur_target_object_.waste_pose.position.z;
    WithWastes([height](WasteManager & w) {w.ClearAllArmWasteInGraspRotRect(height);});
  }
  if (waste_handle_subtasks_.empty()) {
    RemoveHandledWastes();
  }
}

// Takes the noted wastes off the manager's list and then empties the note. A second call, as
// HandleSubtasks makes after a finished removal, therefore removes nothing more. Without a manager
// only the note is emptied.
void WasteHandleTask::RemoveHandledWastes()
{
  RCLCPP_INFO(TaskCenterLogger(), "remove handled_waste_dict_ size is %zu",
    handled_waste_dict_.size());
  WithWastes([this](WasteManager & w) {
      // Held over the whole loop, which is why the variant that takes no lock of its own is called
      // inside.
      std::lock_guard<std::mutex> lock(w.waste_mutex_);
      for (const auto & entry : handled_waste_dict_) {
        w.RemoveObjectUnlock(entry.first);
      }
    });
  handled_waste_dict_.clear();
}

// ---- the running step ----

bool WasteHandleTask::UpdateStatus()
{
  if (!cur_task_) {
    return true;
  }
  switch (cur_task_->GetTaskStatus()) {
    case TaskStatus::TASK_ERROR:
      // Copies the error number and text before the sub-task is released; the status is set
      // afterwards.
      TakeInRemovalEnd();
      SetTaskStatus(TaskStatus::TASK_ERROR);
      return false;
    case TaskStatus::TASK_CANCEL:
      SetTaskStatus(TaskStatus::TASK_CANCEL);
      return false;
    case TaskStatus::TASK_OVER:
      TakeInRemovalEnd();
      // Back to HandleSubtasks, which starts the next queued sub-task or, with none left, closes
      // this target.
      SetTaskStatus(TaskStatus::TASK_NEXTSTEP);
      RCLCPP_INFO(TaskCenterLogger(), "机械臂抓取任务完成");
      return true;
    default:
      SetTaskStatus(TaskStatus::TASK_RUNNING);
      return true;
  }
}

// The work of one step while TASK_RUNNING: the dynamic stage renews the goal or moves on to the
// precise one, the precise stage watches the time and looks for a nearer waste, and the removal
// stage steps the sub-task.
void WasteHandleTask::HandleTaskRunningStatus()
{
  const std::shared_ptr<WasteManager> wastes = g_waste_manager.Get();
  switch (stage_status_) {
    case DYNAMIC_NAVIGATION_RELIABLE_REGION_STAGE: {
        // A missing waste manager ends here too, since no record can be found without one.
        if (!TargetStillListed()) {
          return;
        }
        wastes->UpdateAllBestWorkPose();
        // Read again because the update works on the manager's list while cur_target_object_ is a
        // copy; without this the goal below would use the old pose.
        if (!TargetStillListed()) {
          return;
        }
        bool precise = cur_target_object_.reliable_flag;
        if (!precise) {
          const auto & at = cur_target_object_.waste_pose.position;
          precise = wastes->IsReliableObject(cur_target_id_, at.x, at.y);
        }
        RCLCPP_INFO(TaskCenterLogger(), "SetNewNavGoal precise_arrive_goal_flag is %d", precise);
        RCLCPP_INFO(TaskCenterLogger(), "SetNewNavGoal cur_target_object_.reliable_flag is %d",
          cur_target_object_.reliable_flag);
        // Only a target that is still not reliable fails the handling here. A reliable one goes on
        // to the checks below and is at worst given up.
        if (!precise && ApproachOverdue(kApproachLimitSec)) {
          errornum_ = 10004;
          errormsg_ = "WasteHandleTask target not reached in time.";
          ReportError(kErrorWasteApproachTimeout, "%s", errormsg_.c_str());
          SetTaskStatus(TaskStatus::TASK_ERROR);
          return;
        }
        // A target not yet reliable gets a new goal only after the renewal period: 1.0 s after the
        // last goal nothing happens, at 1.6 s it may be renewed. A reliable one does not wait.
        if (!precise && SecondsSince(dynamic_stage_start_time_) <= kDynamicRenewPeriodSec) {
          return;
        }
        if (cur_target_object_.best_work_pose_updated_flag) {
          // With a pid_nav_timeout_ of 30 s, for example, a reliable target that has no updated
          // pose is given up after 90 s of running time.
          SetNewNavGoal(precise, cur_target_object_.best_work_pose);
        } else if (ApproachOverdue(kApproachLimitSec + pid_nav_timeout_)) {
          // Seen reliably, but no pose to arrive at came in the time a precise arrival has.
          GiveUpTarget();
        } else {
          RCLCPP_INFO(TaskCenterLogger(),
            "HandleTaskRunningStatus: best_work_pose is not updated, do not SetNewNavGoal");
        }
        return;
      }
    case PRECISE_ARRIVE_BEST_WORKING_POSE_STAGE:
      break;
    case WASTE_HANDLE_STAGE:
      // Empty when UpdateStatus has just taken in the end of the sub-task in this same step.
      if (cur_task_) {
        cur_task_->DoTask();
      }
      return;
    default:
      return;
  }

  // The precise stage.
  if (!TargetStillListed()) {
    return;
  }
  // Whichever limit comes first. The first restarts with each precise goal; the second covers the
  // whole approach, so switching to nearer wastes or renewing goals cannot stretch it without end.
  if (SecondsSince(precise_stage_start_time_) >= pid_nav_timeout_ ||
    ApproachOverdue(kApproachLimitSec + pid_nav_timeout_))
  {
    GiveUpTarget();
    return;
  }
  // From here on the goal is final: only arrival, the time limits or the loss of the waste change
  // anything. The time check stands above so that it still applies.
  if (precise_goal_fixed_flag_) {
    return;
  }
  wastes->UpdateAllBestWorkPose();
  // The best poses are updated in every step, but judging and changing the goal below happens at
  // most once per cycle time.
  if (!(SecondsSince(precise_cycle_time_) > precise_arrive_stage_cycle_time_)) {
    return;
  }
  precise_cycle_time_ = RunningNow();
  if (!TargetStillListed()) {
    return;
  }
  if (cur_target_object_.on_chair_flag) {
    const std::optional<double> now = RobotDistanceTo(wastes.get(),
        first_chair_waste_working_pose_.x, first_chair_waste_working_pose_.y);
    // Both distances are needed: the one noted when the precise goal was set and the one now.
    if (!now || !last_robot_best_working_pose_dis_) {
      RCLCPP_INFO(TaskCenterLogger(), "robot pose unknown, chair waste goal not judged this cycle");
    } else {
      const double d = *now;
      const double last = *last_robot_best_working_pose_dis_;
      RCLCPP_INFO(TaskCenterLogger(), "cur robot and first_chair_waste_working_pose_ dis is %.4fm, "
        "last_robot_best_working_pose_dis_ is %.4fm", d, last);
      // Renewed once when more than a third of the way is done. With 1.5 m noted at the start,
      // that is when the robot is nearer than 1.0 m to the first pose.
      if (last > kChairRenewMinDistance && last * 2.0 / 3.0 > d) {
        RCLCPP_INFO(TaskCenterLogger(), "初始候诊椅垃圾的最佳作业点导航点更新一次已完成");
        SetNewNavGoal(true, cur_target_object_.best_work_pose);
        precise_goal_fixed_flag_ = true;
      } else if (last <= kChairRenewMinDistance) {
        precise_goal_fixed_flag_ = true;
      }
    }
  } else if (arm_retarget_flag_) {
    const auto & at = cur_target_object_.waste_pose.position;
    // The target has already been switched once. When the new one is reliable its goal becomes
    // final; until then the cycles go on.
    if (cur_target_object_.reliable_flag || wastes->IsReliableObject(cur_target_id_, at.x, at.y)) {
      precise_goal_fixed_flag_ = true;
      return;
    }
  }

  // A nearer arm-group waste around the target.
  target_rot_rect_ = RotRect{false, cur_target_object_.waste_pose.position.x,
    cur_target_object_.waste_pose.position.y, target_rot_rect_width_, target_rot_rect_length_,
    precise_goal_pose2d_.yaw};
  WasteDict candidates;
  wastes->SearchWastesInRotRect(target_rot_rect_, candidates);
  RCLCPP_INFO(TaskCenterLogger(), " WasteHandleTaskStageStatus::"
    "PRECISE_ARRIVE_BEST_WORKING_POSE_STAGE map_id_target size is %zu, cur_target_id_ is %d",
    candidates.size(), cur_target_id_);
  // A single hit leaves nothing to choose from, and the target is switched for a nearer waste only
  // once until NextTarget or the end of a removal clears the flag.
  if (candidates.size() <= 1 || arm_retarget_flag_) {
    return;
  }
  // This bound stays for a base-group target, so an arm-group waste within 1000 m is preferred to
  // it. For an arm-group target it becomes the robot's distance to its pose, and only a nearer
  // waste replaces it: against 1.2 m, candidates at 1.0 and 0.9 give the one at 0.9.
  double min_distance = 1000.0;
  if (IsBaseWaste(cur_target_object_)) {
    RCLCPP_INFO(TaskCenterLogger(), "cur_target_id_ is %d, cur_target_object_ is BASE_WASTE",
      cur_target_id_);
  } else {
    RCLCPP_INFO(TaskCenterLogger(), "cur_target_id_ is %d, cur_target_object_ is ARM_WASTE",
      cur_target_id_);
    const auto & best = cur_target_object_.best_work_pose.position;
    wastes->GetRobotDisToPoint(best.x, best.y, min_distance);
  }
  int min_id = -1;
  for (const auto & [id, waste] : candidates) {
    // Wastes given up earlier are skipped, or the robot would be sent back to a pose it could not
    // reach in time.
    if (id == cur_target_id_ || IsBaseWaste(waste) || given_up_target_ids_.count(id) > 0) {
      continue;
    }
    double distance = 0.0;
    const auto & best = waste.best_work_pose.position;
    if (!wastes->GetRobotDisToPoint(best.x, best.y, distance)) {
      distance = PlanarDistance(0.0, 0.0, best.x, best.y);
    }
    if (distance < min_distance) {
      min_distance = distance;
      min_id = id;
    }
  }
  if (min_id < 0) {
    return;
  }
  RCLCPP_INFO(TaskCenterLogger(), "cur_target_id_ is %d, min_id is %d", cur_target_id_, min_id);
  // The goal under way still heads for the old target; forgetting it keeps its result from
  // starting the removal of the new one.
  ForgetTargetGoal();
  cur_target_id_ = min_id;
  if (!TargetStillListed()) {
    return;
  }
  if (cur_target_object_.best_work_pose_updated_flag) {
    SetNewNavGoal(true, cur_target_object_.best_work_pose);
    arm_retarget_flag_ = true;
  }
}

// ---- the next waste of the region ----

bool WasteHandleTask::NextTarget()
{
  const std::shared_ptr<WasteManager> wastes = g_waste_manager.Get();
  WasteDict candidates;
  if (wastes) {
    if (waste_handle_task_type_ == 1) {
      wastes->SearchWastesInRotRect(waste_handle_region_, candidates);
      if (candidates.empty() && regular_handle_flag_) {
        wastes->SearchWastesInRotRect(buffer_waste_handle_region_, candidates);
        // Only arm-group wastes are taken from the buffer zone; base-group ones found there are
        // dropped from the candidates.
        for (auto it = candidates.begin(); it != candidates.end(); ) {
          it = IsBaseWaste(it->second) ? candidates.erase(it) : std::next(it);
        }
        if (!candidates.empty()) {
          RCLCPP_INFO(TaskCenterLogger(), "buffer_waste_handle_region_ size is %zu",
            candidates.size());
          if (!waste_handle_region_.flag) {
            if (const std::shared_ptr<ParamManager> params = g_param_manager.Get()) {
              params->dynamic_advance_dis = static_cast<float>(waste_handle_region_.length);
            }
            RCLCPP_INFO(TaskCenterLogger(), "handle buffer region, SetDynamicAdvanceDisReturnPath is "
              "%.4fm", waste_handle_region_.length);
          }
        }
      }
    } else if (waste_handle_task_type_ == 2) {
      WasteManager::WasteLock lock(wastes->waste_mutex_);
      wastes->SearchWastesInRotRectUnlock(lock, waste_handle_region_, candidates, false, true);
    } else {
      ReportError(kErrorWasteHandleUnknownMode, "waste_handle_task_type_ is unknown");
    }
  }

  // Given-up wastes are still in the manager's list and would be found again in every search, so
  // the region might never end.
  for (const int32_t id : given_up_target_ids_) {
    candidates.erase(id);
  }
  if (!candidates.empty()) {
    // Goes in as the current target and is read back after the call as the id of the chosen waste.
    int id = cur_target_id_;
    WasteObject chosen;
    bool found = false;
    {
      std::lock_guard<std::mutex> lock(wastes->waste_mutex_);
      found = wastes->ChooseTopPriorityObjectUnlock(candidates, id, chosen);
    }
    if (found) {
      // The new target gets its full approach time, one goal renewal and one switch to a nearer
      // waste of its own.
      approach_start_time_.reset();
      precise_goal_fixed_flag_ = false;
      arm_retarget_flag_ = false;
      cur_target_id_ = id;
      cur_target_object_ = chosen;
      RCLCPP_INFO(TaskCenterLogger(), "处理垃圾处理区域内的下一个垃圾: 下一个处理的垃圾 id is %d",
        cur_target_id_);
      SetTaskStatus(TaskStatus::TASK_IDLE);
      const bool reliable = chosen.reliable_flag;
      // A waste already seen reliably skips the dynamic approach.
      stage_status_ = reliable ? PRECISE_ARRIVE_BEST_WORKING_POSE_STAGE :
        DYNAMIC_NAVIGATION_RELIABLE_REGION_STAGE;
      SetNewNavGoal(reliable, cur_target_object_.best_work_pose);
      return true;
    }
  }

  EndRegion();
  return true;
}

// The normal end of the handling, used when no waste is left and also when it was preempted. For
// type 2 the last navigation goal is handed to the task center first, before the status ends the
// task.
void WasteHandleTask::EndRegion()
{
  PublishEvent(kEventRegionDone);
  const std::shared_ptr<TaskCenter> center = TaskCenterInstance();
  if (waste_handle_task_type_ == 2 && center) {
    center->last_waste_goal_.x = last_nav_goal_pose_2d.x;
    center->last_waste_goal_.y = last_nav_goal_pose_2d.y;
    center->last_waste_goal_.theta = last_nav_goal_pose_2d.yaw;
    RCLCPP_INFO(TaskCenterLogger(), "last_nav_goal_pose_2d xy is [%.4f, %.4f]",
      last_nav_goal_pose_2d.x, last_nav_goal_pose_2d.y);
  }
  SetTaskStatus(TaskStatus::TASK_OVER);
}

// Adds one thing to the base method: when the task goes from alive to ended, the task center's
// region polygon is reset. A later call on an ended task does not reset it again.
void WasteHandleTask::SetTaskStatus(TaskStatus status)
{
  // An end may be taken later, once what the task started has stopped: that comes here too.
  const bool was_alive = IsAliveStatus(OwnStatus());
  MoveTask::SetTaskStatus(status);
  // The status actually held is compared, not the argument, because the base may hold an end back
  // until what was started has stopped; the reset then waits for the call that really ends the
  // task.
  if (!was_alive || IsAliveStatus(OwnStatus())) {
    return;
  }
  if (const std::shared_ptr<TaskCenter> center = TaskCenterInstance()) {
    center->ResetHandleRegionPolygon();
  }
}

// Ends the approach to this waste but not the handling. The waste stays in the manager's list and
// is only left out of the later choices of this task.
void WasteHandleTask::GiveUpTarget()
{
  RCLCPP_INFO(TaskCenterLogger(), "waste %d not reached in time, given up in this handling",
    cur_target_id_);
  given_up_target_ids_.insert(cur_target_id_);
  ForgetTargetGoal();
  SetTaskStatus(TaskStatus::TASK_NEXTSTAGE);
}

// With no id noted, ApplyResult ignores results until SendNavActionGoal notes the target of a new
// goal.
void WasteHandleTask::ForgetTargetGoal()
{
  goal_target_id_.reset();
}

// Copies the record of the current target out of the manager's list. If there is no manager or no
// record, it returns false and cur_target_object_ keeps the last known values.
bool WasteHandleTask::ReadTarget()
{
  const std::shared_ptr<WasteManager> wastes = g_waste_manager.Get();
  std::optional<WasteObject> record;
  if (wastes) {
    record = wastes->FindObject(cur_target_id_);
  }
  if (!record) {
    return false;
  }
  cur_target_object_ = *record;
  return true;
}

// More than a question: true also means that cur_target_object_ is fresh, and false means that the
// status is already TASK_NEXTSTAGE, so the caller must return without setting a goal.
bool WasteHandleTask::TargetStillListed()
{
  if (ReadTarget()) {
    return true;
  }
  RCLCPP_INFO(TaskCenterLogger(), "waste %d has left the list: not looked for, the next one is "
    "chosen", cur_target_id_);
  ForgetTargetGoal();
  SetTaskStatus(TaskStatus::TASK_NEXTSTAGE);
  return false;
}

// False while no approach has started, which holds from the moment NextTarget picks a waste until
// the first step for its goal.
bool WasteHandleTask::ApproachOverdue(double limit_sec) const
{
  return approach_start_time_ && SecondsSince(*approach_start_time_) > limit_sec;
}

// Starts or pauses the time behind the limits of this task. It is passed on to a sub-task only if
// that is a MoveTask; with no sub-task the cast gives null and nothing is passed on.
void WasteHandleTask::CountRunningTime(bool counting)
{
  MoveTask::CountRunningTime(counting);
  running_time_.Count(counting, clock_->Now());
  // The short sweep's goal is held with the handling's robot: its waits pause with the handling.
  if (auto * sweep = dynamic_cast<MoveTask *>(cur_task_.get())) {
    sweep->CountWithOwner(counting);
  }
}

// Time that stands still during a pause. The start times of the stages are all taken from here, so
// they must be compared with this and not with the clock itself.
common_util::SteadyClock::TimePoint WasteHandleTask::RunningNow() const
{
  return running_time_.At(clock_->Now());
}

// Seconds of running time since a moment taken from RunningNow, with fractions; a pause in between
// does not count.
double WasteHandleTask::SecondsSince(common_util::SteadyClock::TimePoint since) const
{
  return std::chrono::duration<double>(RunningNow() - since).count();
}

}  // namespace task_center
