/*
 * Drives a mapping run: starts or continues a map, then saves or cancels it. DoTask starts the run
 * with blocking calls on the calling thread; cancel and save go through RunStep to a separate
 * thread, which leaves its end status in step_link_ for the next DoTask to apply. BeginStep takes
 * step_under_way_ and ApplyStepEnd frees it, so one such step runs at a time. The link has its own
 * lock and a task_gone mark, so a step may outlast the task.
 */
#include "task_center/task/slam_task.h"

#include <ctime>
#include <memory>
#include <utility>

#include <rclcpp/rclcpp.hpp>

#include "common_util/util_lifecycle.h"
#include "map_files/map_paths.h"
#include "task_center/client_manager.h"
#include "task_center/error_report.h"
#include "task_center/map_manager.h"
#include "task_center/task/navigation_task.h"
#include "task_center/task/task_texts.h"
#include "task_center/task_center.h"
#include "task_center/task_center_holders.h"

namespace task_center
{

namespace
{

// The mapping node may take this long over one step, milliseconds (200 minutes).
constexpr int64_t kMappingCallTimeoutMs = 12000000;

std::string SlamTaskId(int32_t cmd)
{
  const std::string stamp = std::to_string(static_cast<int32_t>(std::time(nullptr)));
  switch (cmd) {
    case kSlamStart:
      return "slamtask_work_" + stamp;
    case kSlamContinue:
      return "slamtask_continue_" + stamp;
    case kSlamComplete:
      return "slamtask_complete_" + stamp;
    case kSlamCancel:
      return "slamtask_cancel_" + stamp;
    default:
      return "slamtask_" + stamp;
  }
}

// Blocking call on one of the task center's mapping and localization clients.
template<typename ServiceT>
bool CallMapping(
  typename rclcpp::Client<ServiceT>::SharedPtr ClientManager::* client,
  ServiceCallData<ServiceT> & data)
{
  const std::shared_ptr<ClientManager> clients = g_client_manager.Get();
  // The member pointer lets one function serve different clients; a missing manager is handed on
  // as a null client.
  return SyncCallService<ServiceT>(TaskCenterInstance(), clients ? (*clients).*client : nullptr,
           data, kMappingCallTimeoutMs, kServerWaitMs);
}

// Saves the map into `state_path`; the run's end status.
TaskStatus SaveMapCalls(const std::string & state_path)
{
  // MapStatePath returns an empty path for a refused map id, and the mapping node is then asked
  // nothing.
  if (state_path.empty()) {
    return TaskStatus::TASK_ERROR;
  }
  // What matters is that the states can be fetched; the answer itself is not read before saving.
  ServiceCallData<velkaron_mapping_ros_msgs::srv::GetTrajectoryStates> states;
  if (!CallMapping(&ClientManager::get_mapping_states_client_, states)) {
    ReportError(kErrorSlamServiceFailed, "GetTrajectoryStates fail");
    return TaskStatus::TASK_ERROR;
  }
  ServiceCallData<velkaron_mapping_ros_msgs::srv::WriteState> save;
  save.request->filename = state_path;
  save.request->include_unfinished_submaps = true;
  if (!CallMapping(&ClientManager::save_map_client_, save)) {
    ReportError(kErrorSlamServiceFailed, "WriteState fail");
    return TaskStatus::TASK_ERROR;
  }
  RCLCPP_INFO(TaskCenterLogger(), "SlamTask::DoComplete client.call success");
  return TaskStatus::TASK_OVER;
}

// Cancels the mapping run; the run's end status.
TaskStatus CancelMappingCall()
{
  ServiceCallData<velkaron_mapping_ros_msgs::srv::CancelMapping> cancel;
  if (!CallMapping(&ClientManager::cancel_mapping_client_, cancel)) {
    ReportError(kErrorSlamServiceFailed, "CancelMapping fail");
    return TaskStatus::TASK_ERROR;
  }
  RCLCPP_INFO(TaskCenterLogger(), "SlamTask::DoCancel client.call success");
  return TaskStatus::TASK_CANCEL;
}

}  // namespace

SlamTask::SlamTask(int32_t model, int32_t cmd, const SlamWork & work)
: SingleTask(model, cmd, TaskPriority::NAVIGATION, TaskKind::MAPPING, SlamTaskId(cmd))
{
  if (model != kMappingTaskModel) {
    RefuseRequest(IllegalModelText(model, kMappingTaskModel));
    return;
  }
  if (cmd != kSlamStart && cmd != kSlamContinue && cmd != kSlamComplete && cmd != kSlamCancel) {
    RefuseRequest(UnsupportedCmdText(model, cmd));
    return;
  }
  if (cmd == kSlamContinue || cmd == kSlamComplete) {
    map_id_ = work.map_id_str();
  }
}

SlamTask::~SlamTask()
{
  // Under the lock a step either stores its end before this or sees the mark and drops it.
  std::lock_guard<std::mutex> lock(step_link_->mutex);
  step_link_->task_gone = true;
}

bool SlamTask::RunStep(std::function<TaskStatus()> calls, StepDone done)
{
  const std::shared_ptr<TaskCenter> center = TaskCenterInstance();
  if (!center) {
    return false;
  }
  // The thread gets its own copy of the link and does not capture the task, which may be deleted
  // while a call still blocks.
  center->mapping_threads_.Start([calls = std::move(calls), link = step_link_,
    done = std::move(done)] {
      const TaskStatus status = calls();
      {
        // Kept before the reply: a request after it finds the step's end waiting.
        std::lock_guard<std::mutex> lock(link->mutex);
        if (!link->task_gone) {
          link->end = status;
        } else {
          RCLCPP_INFO(TaskCenterLogger(), "SlamTask the run was deleted before its step ended");
        }
      }
      // Runs outside the lock and even when the task is gone, so whoever asked still gets an
      // answer. A finished cancel counts as success, since only TASK_ERROR gives false.
      if (done) {
        done(status != TaskStatus::TASK_ERROR);
      }
    });
  return true;
}

std::string SlamTask::MapStatePath() const
{
  // The id becomes a folder name, so it is checked before the path is built: an id of m1 gives
  // map.pbstream in the folder m1 of the map directory.
  if (!IsSafeMapFileName(map_id_)) {
    ReportError(kErrorMapFileNameRefused, "map id %s names no folder of the map directory",
      map_id_.c_str());
    return "";
  }
  return ResolveFixedPath(MapDirectory) + "/" + map_id_ + "/map.pbstream";
}

void SlamTask::ApplyStepEnd()
{
  std::optional<TaskStatus> end;
  {
    std::lock_guard<std::mutex> lock(step_link_->mutex);
    // Swapping with an empty optional takes the end out, so it is applied once.
    end.swap(step_link_->end);
  }
  if (!end) {
    return;
  }
  // Status first, then the flag: a request let in by the freed flag already finds the new status.
  SetTaskStatus(*end);
  step_under_way_.store(false);
}

bool SlamTask::StepEndWaiting() const
{
  std::lock_guard<std::mutex> lock(step_link_->mutex);
  return step_link_->end.has_value();
}

bool SlamTask::IsRunning()
{
  // Once a step's end is waiting the task no longer counts as running, though its status changes
  // only when DoTask applies that end.
  return SingleTask::IsRunning() && !StepEndWaiting();
}

bool SlamTask::BeginStep()
{
  bool idle = false;
  // Of two requests at the same time only one turns the flag from false to true; the other gets
  // false.
  return step_under_way_.compare_exchange_strong(idle, true);
}

bool SlamTask::FinishLocalizationTrajectory()
{
  ServiceCallData<velkaron_localization_ros_msgs::srv::GetTrajectoryStates> states;
  if (!CallMapping(&ClientManager::loc_get_trajectory_states_client_, states)) {
    ReportError(kErrorSlamServiceFailed, "GetTrajectoryStates loc fail");
    SetTaskStatus(TaskStatus::TASK_ERROR);
    return false;
  }
  const auto & list = states.response->trajectory_states;
  // Finishes the first trajectory in state 0 and stops there: ids 0 and 1 with states 2 and 0
  // finish id 1. With none in state 0 the method still returns true. The shorter list bounds the
  // loop.
  for (size_t i = 0; i < list.trajectory_id.size() && i < list.trajectory_state.size(); ++i) {
    if (list.trajectory_state[i] != 0) {
      continue;
    }
    ServiceCallData<velkaron_localization_ros_msgs::srv::FinishTrajectory> finish;
    finish.request->trajectory_id = list.trajectory_id[i];
    if (!CallMapping(&ClientManager::loc_finish_trajectory_client_, finish)) {
      ReportError(kErrorSlamServiceFailed, "FinishTrajectory loc fail");
      SetTaskStatus(TaskStatus::TASK_ERROR);
      return false;
    }
    break;
  }
  return true;
}

bool SlamTask::DoTask()
{
  RCLCPP_INFO(TaskCenterLogger(), "SlamTask DoTask");
  ApplyStepEnd();
  // Only a run not started yet, or preempted, runs its command: any other status belongs to a
  // step under way (cancel, save) or to the end of the run.
  const TaskStatus status = GetTaskStatus();
  if ((status != TaskStatus::TASK_IDLE && status != TaskStatus::TASK_ROBED) ||
    step_under_way_.load())
  {
    return true;
  }
  if (cmd_ == kSlamStart) {
    return DoStart();
  }
  if (cmd_ == kSlamContinue) {
    return DoContinue();
  }
  // The constructor accepts complete and cancel, but DoTask cannot run them; a run is ended
  // through StartComplete and StartCancel instead.
  SetTaskStatus(TaskStatus::TASK_ERROR);
  errornum_ = 10009;
  errormsg_ = "SlamTask Dotask cmd error";
  ReportError(kErrorSlamCmd, "SlamTask Dotask cmd error");
  return false;
}

bool SlamTask::DoStart()
{
  RCLCPP_INFO(TaskCenterLogger(), "SlamTask DoStart");
  // A failure in there has already set TASK_ERROR and reported it, so only the false is passed on.
  if (!FinishLocalizationTrajectory()) {
    return false;
  }
  ServiceCallData<velkaron_mapping_ros_msgs::srv::StartTrajectory> start;
  start.request->configuration_directory = kMappingConfigurationDirectory;
  start.request->configuration_basename = kMappingConfigurationFile;
  start.request->use_initial_pose = false;
  start.request->initial_pose.orientation.w = 1.0;
  start.request->relative_to_trajectory_id = 0;
  return EndTrajectoryStep(CallMapping(&ClientManager::start_mapping_client_, start), "start map trajectory failed");
}

bool SlamTask::DoContinue()
{
  RCLCPP_INFO(TaskCenterLogger(), "SlamTask DoContinue");
  // Checked before the localization trajectory is ended for a continue that could never start.
  const bool held = CanChangeToMap(map_id_);
  if (!held) {
    ReportError(kErrorNewMapNotExist, "map %s to continue is no map of this robot",
      map_id_.c_str());
  }
  // Empty for a map that is not held as well as for a refused name, so one check covers both.
  const std::string state_path = held ? MapStatePath() : "";
  if (state_path.empty()) {
    SetTaskStatus(TaskStatus::TASK_ERROR);
    errornum_ = 10004;
    errormsg_ = "continue map trajectory failed";
    return false;
  }
  if (!FinishLocalizationTrajectory()) {
    return false;
  }
  ServiceCallData<velkaron_mapping_ros_msgs::srv::ContinueMapping> resume;
  resume.request->configuration_directory = kMappingConfigurationDirectory;
  resume.request->configuration_basename = kMappingConfigurationFile;
  resume.request->state_filename = state_path;
  return EndTrajectoryStep(CallMapping(&ClientManager::continue_mapping_client_, resume), "continue map trajectory failed");
}

// Start and continue both end here, and the status moves to running only after the mapping call
// has succeeded.
bool SlamTask::EndTrajectoryStep(bool accepted, const char * failure)
{
  if (!accepted) {
    SetTaskStatus(TaskStatus::TASK_ERROR);
    errornum_ = 10004;
    errormsg_ = failure;
    ReportError(kErrorSlamServiceFailed, "%s", failure);
    return false;
  }
  SetTaskStatus(TaskStatus::TASK_RUNNING);
  RCLCPP_INFO(TaskCenterLogger(), "SlamTask::DoTask call execute_robot success");
  return true;
}

bool SlamTask::DoCancel()
{
  return StartCancel(nullptr);
}

bool SlamTask::StartCancel(StepDone done)
{
  RCLCPP_INFO(TaskCenterLogger(), "SlamTask::DoCancel");
  // A run that has ended has nothing left to cancel.
  if (!IsAlive()) {
    RCLCPP_INFO(TaskCenterLogger(), "SlamTask the mapping run is already over");
    return false;
  }
  if (!BeginStep()) {
    RCLCPP_INFO(TaskCenterLogger(), "SlamTask another mapping step is under way");
    return false;
  }
  // Alive until the answer: the scheduler keeps the task meanwhile.
  const TaskStatus before = GetTaskStatus();
  // Set before the thread starts, as the end status comes later through ApplyStepEnd. If the step
  // cannot be started, the old status and the flag are put back, so a paused run is paused again.
  SetTaskStatus(TaskStatus::TASK_CANCELING);
  if (!RunStep(CancelMappingCall, std::move(done))) {
    SetTaskStatus(before);
    step_under_way_.store(false);
    return false;
  }
  return true;
}

// The path is worked out before the thread starts, so the thread does not read map_id_. An empty
// path still starts the step, which then ends in TASK_ERROR, and done gets false.
bool SlamTask::StartComplete(StepDone done)
{
  if (!BeginStep()) {
    RCLCPP_INFO(TaskCenterLogger(), "SlamTask another mapping step is under way");
    return false;
  }
  RCLCPP_INFO(TaskCenterLogger(), "SlamTask::DoComplete");
  // The task stays alive (running or paused) until the save's end status.
  if (!RunStep([state_path = MapStatePath()] {return SaveMapCalls(state_path);},
    std::move(done)))
  {
    step_under_way_.store(false);
    return false;
  }
  // The save ends a paused run too: a paused task is not stepped, so its end would wait for a resume.
  if (GetTaskStatus() == TaskStatus::TASK_PAUSE) {
    // Puts back the status kept at the pause, so that DoTask can come round and apply the end.
    SingleTask::DoRecover();
  }
  return true;
}

void SlamTask::FillFsmStatus(velkaron_protocol::msg::TaskCenterFsmStatus & status)
{
  status.sub_status = FSM_SUB_STATUS_SLAM;
}

}  // namespace task_center
