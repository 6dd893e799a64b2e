/*
 * Drives the robot to one target point. The constructor checks the request, stores the target as
 * the single action point of action_zone_, and adds the location checkers. DoTask is called step
 * by step: the first step loads the point through UpdateNavData and sends the goal, and later
 * steps find TASK_RUNNING until ResultCallback, ResposeCallback or an overdue result has set an
 * end status. Answers are applied at the start of a step, before the status is looked at.
 */
#include "task_center/task/navigation_task.h"

#include <ctime>
#include <string>

#include <rclcpp/rclcpp.hpp>

#include "common_util/outside_values.h"
#include "task_center/error_report.h"
#include "task_center/task/task_checker.h"
#include "task_center/task/task_params.h"
#include "task_center/task/task_texts.h"
#include "task_center/task_center.h"

namespace task_center
{

namespace
{

constexpr int32_t kNavigationModel = 2;
constexpr int32_t kNavigationCmd = 1;
constexpr int32_t kSendTimeoutMs = 4000;
constexpr int32_t kLocationCheckPeriodMs = 200;

std::string NavigationTaskId()
{
  return "navigation_initlocation_" + std::to_string(static_cast<int64_t>(std::time(nullptr)));
}

}  // namespace

NavigationTask::NavigationTask(int32_t model, int32_t cmd, const PoseRequest & request)
: MoveTask(model, cmd, TaskPriority::NAVIGATION, TaskKind::NAVIGATION, NavigationTaskId())
{
  // A wrong model or command returns before the zone is filled, the checkers are added and the
  // wait for a result is bounded.
  if (model != kNavigationModel) {
    RefuseRequest(IllegalModelText(model, kNavigationModel));
    return;
  }
  if (cmd != kNavigationCmd) {
    RefuseRequest(UnsupportedCmdText(model, cmd));
    return;
  }
  ConstructNavigationTask(request);
  BoundResultWait(kMoveResultLimit);
}

NavigationTask::~NavigationTask()
{
  // Detached here as well as in MoveTask, because the overrides below no longer exist once this
  // destructor has finished.
  DetachGoalCallbacks();
}

void NavigationTask::ConstructNavigationTask(const PoseRequest & request)
{
  RCLCPP_INFO(TaskCenterLogger(), "ConstructNavigationTask");
  if (request.map_id_str().empty()) {
    errornum_ = 10008;
    errormsg_ = "Map id illegal";
    ReportError(kErrorMapIdIllegal, "Request parameter map_id:%s illegal",
      request.map_id_str().c_str());
  } else if (request.dims_size() < 2) {
    // Without a target the all-zero point would send the robot to the map's origin.
    errornum_ = 10006;
    errormsg_ = "navigation target out of range";
    ReportError(kErrorPlaneInputRefused, "navigation target of %d coordinates, refused",
      request.dims_size());
  } else if (!UsablePlanePose(request.dims(0), request.dims(1), request.euler().psi())) {
    // Same number and text as for missing coordinates; the report tells the two cases apart.
    errornum_ = 10006;
    errormsg_ = "navigation target out of range";
    ReportError(kErrorPlaneInputRefused, "navigation target (%g, %g, %g) out of range, refused",
      request.dims(0), request.dims(1), request.euler().psi());
  } else {
    // The target becomes a zone of one point, so that the batch loading of MoveTask serves here
    // unchanged.
    ActionData * data = action_zone_.mutable_action_data();
    ActionPoint * point = data->add_action_pts();
    data->set_num_of_points(1);
    point->set_x(request.dims(0));
    point->set_y(request.dims(1));
    point->set_z(0.0);
    // The angle is stored as given; ActionPointToPose reduces it when the point is loaded.
    point->set_angle(request.euler().psi());
  }
  // Reached from each branch above, so a refused request gets its checkers too.
  checkers_.push_back(std::make_shared<LocationScoreChecker>(kLocationCheckPeriodMs));
  checkers_.push_back(std::make_shared<LocationStatusChecker>(kLocationCheckPeriodMs));
  if (ParamOr(&ParamManager::procter_place_check_switch)) {
    checkers_.push_back(std::make_shared<ProcterPlaceChecker>());
  }
}

bool NavigationTask::DoTask()
{
  if (!ApplyGoalAnswers()) {
    return true;  // its goal is being stopped
  }
  // An ended task does nothing more; of its end states TASK_ERROR alone is reported as failure, so
  // a finished or cancelled task returns true.
  if (!IsAlive()) {
    return OwnStatus() != TaskStatus::TASK_ERROR;
  }
  switch (GetTaskStatus()) {
    case TaskStatus::TASK_IDLE:
      RCLCPP_INFO(TaskCenterLogger(), "Navigation Task stage and index init");
      point_index_ = 0;
      [[fallthrough]];
    case TaskStatus::TASK_NEXTSTEP: {
        if (points_.empty()) {
          const int32_t count = action_zone_.action_data().action_pts_size();
          // On the first pass the index is 0 and the count 1, so the target is loaded and the
          // index becomes 1.
          if (point_index_ >= count) {
            RCLCPP_INFO(TaskCenterLogger(), "Navigation Task over");
            SetTaskStatus(TaskStatus::TASK_OVER);
            return true;
          }
          if (!UpdateNavData()) {
            errornum_ = 10006;
            errormsg_ = "UpdateNavData error";
            ReportError(kErrorUpdateNavData, "UpdateNavData error");
            SetTaskStatus(TaskStatus::TASK_ERROR);
            return false;
          }
          if (points_.empty()) {
            ReportError(kErrorUnexpected, "Unexpected error which points need nav is empty.");
            return true;
          }
        }
        goal_.mode = 0;
        goal_.start_index = 0;
        // Copied rather than moved: points_ stays filled, so a later pass through this step sends
        // the same target without loading again.
        goal_.points = points_;
        // Running from the send on: its result is applied at the start of a later step.
        SetTaskStatus(TaskStatus::TASK_RUNNING);
        // Passing false makes MoveTask set the standard speed and overlap, as a navigation request
        // brings none of its own. On failure it has already set errornum_ and errormsg_.
        if (SendNavRequest(false, kSendTimeoutMs)) {
          RCLCPP_INFO(TaskCenterLogger(), "NavigationTask::DoNavigationTask client.call success");
          return true;
        }
        ReportError(kErrorGoalRejected, "NavigationTask::DoNavigationTask client.call failed");
        SetTaskStatus(TaskStatus::TASK_ERROR);
        return false;
      }
    case TaskStatus::TASK_RUNNING:
      return true;
    // A task in this state is ended and not driven on, unlike a sweep, for which UpdateTaskGoal
    // builds a goal that leads back to the path.
    case TaskStatus::TASK_ROBED:
      SetTaskStatus(TaskStatus::TASK_OVER);
      return true;
    default:
      errornum_ = 10009;
      errormsg_ = "Navigation Task has wrong status";
      SetTaskStatus(TaskStatus::TASK_ERROR);
      return false;
  }
}

void NavigationTask::FillFsmStatus(velkaron_protocol::msg::TaskCenterFsmStatus & status)
{
  status.sub_status = FSM_SUB_STATUS_NAVIGATION;
}

void NavigationTask::ResposeCallback(GoalHandle::SharedPtr goal_handle)
{
  // Read before the move below, which leaves goal_handle null even for an accepted goal.
  const bool rejected = goal_handle == nullptr;
  MoveTask::ResposeCallback(std::move(goal_handle));
  // A task that has already ended keeps the status it ended with.
  if (rejected && IsAlive()) {
    SetTaskStatus(TaskStatus::TASK_ERROR);
  }
}

void NavigationTask::ResultCallback(const WrappedResult & result)
{
  ClearGoalHandle();
  switch (result.code) {
    case rclcpp_action::ResultCode::SUCCEEDED:
      RCLCPP_INFO(TaskCenterLogger(),
        "NavigationTask action result receive success, task_status : %d",
        static_cast<int>(GetTaskStatus()));
      SetTaskStatus(TaskStatus::TASK_OVER);
      return;
    // A cancelled goal ends the task as over, not as an error.
    case rclcpp_action::ResultCode::CANCELED:
      RCLCPP_INFO(TaskCenterLogger(), "NavigationTask action result receive success canceled.");
      SetTaskStatus(TaskStatus::TASK_OVER);
      return;
    case rclcpp_action::ResultCode::ABORTED: {
        RCLCPP_INFO(TaskCenterLogger(), "NavigationTask action result receive abort, Task error.");
        const std::shared_ptr<TaskCenter> center = TaskCenterInstance();
        // Without a TaskCenter instance the event is left out, but the task still ends in error.
        if (center) {
          center->PublishRobotEvent(kEventNavigationAborted, {});
        }
        SetTaskStatus(TaskStatus::TASK_ERROR);
        return;
      }
    default:
      return;  // no outcome: the goal link ends the task
  }
}

}  // namespace task_center
