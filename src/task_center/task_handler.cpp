#include "task_center/task_handler.h"

#include <mutex>
#include <string>

#include "robot/task_center.pb.h"
#include "task_center/error_report.h"
#include "task_center/neighbour_links.h"
#include "task_center/task/location_task.h"
#include "task_center/task/navigation_task.h"
#include "task_center/task/sweep_composite_task.h"
#include "task_center/task/task_interface.h"
#include "task_center/task_center.h"
#include "task_handler_reply.h"

namespace task_center
{

namespace
{

constexpr int kErrorRequestDataEmpty = 100500007;
constexpr int kErrorCurrentTaskNotSlam = 100500061;

// Commands of the mapping requests (model 5).
constexpr int32_t kSlamStart = 301;
constexpr int32_t kSlamComplete = 302;
constexpr int32_t kSlamContinue = 303;
constexpr int32_t kSlamCancel = 4;

// The payload as a T; an unreadable one is refused with 10006 (null) before anything is built.
template<typename T>
std::unique_ptr<T> ParsePayload(const TaskHandler::RequestPtr & request,
  const TaskHandler::ResponsePtr & response)
{
  std::unique_ptr<T> message = ParseRequest<T>(*request);
  if (!message) {
    Reply(response, kDoTaskPayloadUnreadable, kReplyPayloadUnreadable);
  }
  return message;
}

template<typename T>
bool PayloadReadable(const TaskHandler::RequestPtr & request,
  const TaskHandler::ResponsePtr & response)
{
  return ParsePayload<T>(request, response) != nullptr;
}

// Queues a built task, or refuses it: a task the constructor refused, or the queue refused, is
// deleted here and the reply says why.
bool QueueTask(std::unique_ptr<TaskInterface> task, const TaskHandler::ResponsePtr & response)
{
  if (task->errornum_ != 0) {
    Reply(response, task->errornum_, task->errormsg_);
    return true;
  }
  const std::shared_ptr<TaskCenter> center = TaskCenterOrRefuse(response);
  if (!center) {
    return true;
  }
  if (!center->AddTask(task.get())) {
    Reply(response, kDoTaskQueueRefused, "current status ban add task!");
    return true;
  }
  task.release();  // the queue owns it now
  Reply(response, kDoTaskSuccess, kReplySuccess);
  return true;
}

// The supply pairs share their checks before the station lease.
bool SupplyRequestChecked(const TaskHandler::RequestPtr & request,
  const TaskHandler::ResponsePtr & response)
{
  const rclcpp::Logger logger = TaskCenterLogger();
  if (BaseStationInUse()) {
    RCLCPP_INFO(logger, "it's has triggered StationTask!");
    Reply(response, kDoTaskStationBusy, "it's has triggered StationTask!");
    return false;
  }
  LogBizData(logger, *request);
  SupplyTagMessage supply_tag;
  const uint8_t * begin = request->biz_data.data();
  if (!ParseProtobufData(begin, begin + request->biz_data.size(), supply_tag)) {
    ReportError(kErrorParseBizData, "Parse request biz_data failed");
    Reply(response, kDoTaskPayloadUnreadable, "Parse request biz_data failed");
    return false;
  }
  RCLCPP_INFO(logger, "supply_flag.tag: %d", static_cast<int>(supply_tag.tag()));
  return true;
}

}  // namespace

TaskHandler & TaskHandler::GetInstance()
{
  static TaskHandler handler;
  return handler;
}

TaskHandler::TaskHandler()
{
  InitDispatchTable();
}

void TaskHandler::Register(int32_t model, int32_t cmd,
  bool (TaskHandler::*handler)(const RequestPtr &, const ResponsePtr &))
{
  dispatch_table_[model][cmd] = [this, handler](RequestPtr request, ResponsePtr response) {
      return (this->*handler)(request, response);
    };
}

void TaskHandler::InitDispatchTable()
{
  Register(1, 1, &TaskHandler::HandleLocation);
  Register(2, 1, &TaskHandler::HandleNavigation);
  Register(2, 103, &TaskHandler::HandleOnClickReturn);
  Register(2, 106, &TaskHandler::HandleGoStationWaitPointRest);
  Register(4, 2001, &TaskHandler::HandleSweep);
  for (const int32_t cmd : {kSlamStart, kSlamCancel, kSlamComplete, kSlamContinue}) {
    Register(kMappingTaskModel, cmd, &TaskHandler::HandleSlamTask);
  }
  Register(7, 501, &TaskHandler::HandleTeleControl);
  Register(7, 502, &TaskHandler::HandleTeleControl);
  Register(7, 503, &TaskHandler::HandleCancelTask);
  Register(7, 504, &TaskHandler::HandlePauseTask);
  Register(7, 505, &TaskHandler::HandleRecoverTask);
  Register(7, 506, &TaskHandler::HandleCancelAllTask);
  Register(9, 601, &TaskHandler::HandleTakeElevator);
  Register(10, 103, &TaskHandler::HandleRobotTriggerSupply);
  Register(10, 105, &TaskHandler::HandleTemporaryDocking);
  Register(101, 1001, &TaskHandler::HandleFsmQuery);
  Register(101, 1002, &TaskHandler::QueryLastMap);
  Register(101, 1004, &TaskHandler::HandleMoveTraceQuery);
  Register(101, 1005, &TaskHandler::HandleCurrentTaskIdQuery);
  Register(101, 1006, &TaskHandler::HandleScoreQuery);
  Register(101, 1007, &TaskHandler::HandleQueryRobotInfo);
  Register(102, 2002, &TaskHandler::HandleMapSet);
  Register(102, 3001, &TaskHandler::HandleMapDel);
  Register(102, 20003, &TaskHandler::HandleMainSwitch);
  Register(200, 5, &TaskHandler::HandlePauseSingle);
  Register(200, 701, &TaskHandler::HandleSleep);
  Register(200, 702, &TaskHandler::HandleWakeup);
  Register(200, 30003, &TaskHandler::HandleRecoveryErrorStation);
  Register(200, 40001, &TaskHandler::HandleOutDockingStatus);
  Register(300, 30001, &TaskHandler::HandleUpgrade);
  Register(300, 30002, &TaskHandler::HandleUpgrade);
  Register(1000, 2001, &TaskHandler::HandlePatrolClean);
  Register(1001, 2001, &TaskHandler::HandleCancelPatrolClean);
}

bool TaskHandler::Dispatch(const RequestPtr & request, const ResponsePtr & response)
{
  const auto model = dispatch_table_.find(request->model);
  if (model == dispatch_table_.end()) {
    Reply(response, kDoTaskModelNotExist, "model(" + std::to_string(request->model) +
      ") is not exit");
    return true;
  }
  const auto cmd = model->second.find(request->cmd);
  if (cmd == model->second.end()) {
    Reply(response, kDoTaskCmdNotExist, "cmd(" + std::to_string(request->cmd) + ") is not exit");
    return true;
  }
  const DoTaskHandler handler = cmd->second;
  return handler(request, response);
}

// ---- Task-building requests: the payload is checked, the task itself is not available yet.

bool TaskHandler::HandleLocation(const RequestPtr & request, const ResponsePtr & response)
{
  RCLCPP_INFO(TaskCenterLogger(), "Request from web step into HandleLocation");
  const std::unique_ptr<PoseRequest> pose = ParsePayload<PoseRequest>(request, response);
  if (!pose) {
    return true;
  }
  // Never queued: built, run once on this thread and deleted.
  LocationTask task(request->model, request->cmd, *pose);
  if (task.errornum_ != 0) {
    Reply(response, task.errornum_, task.errormsg_);
    return true;
  }
  if (!task.DoTask()) {
    Reply(response, task.errornum_, task.errormsg_);
    return true;
  }
  Reply(response, kDoTaskSuccess, kReplySuccess);
  RCLCPP_INFO(TaskCenterLogger(), "send location msg success");
  return true;
}

bool TaskHandler::HandleNavigation(const RequestPtr & request, const ResponsePtr & response)
{
  RCLCPP_INFO(TaskCenterLogger(), "request from web step into TaskHandler::HandleNavigation");
  const std::unique_ptr<PoseRequest> pose = ParsePayload<PoseRequest>(request, response);
  if (!pose) {
    return true;
  }
  return QueueTask(std::make_unique<NavigationTask>(request->model, request->cmd, *pose),
           response);
}

bool TaskHandler::HandleSweep(const RequestPtr & request, const ResponsePtr & response)
{
  RCLCPP_INFO(TaskCenterLogger(), "request from web step into TaskHandler::HandleSweep");
  const std::unique_ptr<TaskDesc> desc = ParsePayload<TaskDesc>(request, response);
  if (!desc) {
    return true;
  }
  return QueueTask(std::make_unique<SweepCompositeTask>(request->model, request->cmd, *desc),
           response);
}

bool TaskHandler::HandlePatrolClean(const RequestPtr & request, const ResponsePtr & response)
{
  RCLCPP_INFO(TaskCenterLogger(), "request from web step into TaskHandler::HandlePatrolClean");
  if (!PayloadReadable<TaskDesc>(request, response)) {
    return true;
  }
  return ReplyNotSupported(response, "HandlePatrolClean");
}

bool TaskHandler::HandleSlamTask(const RequestPtr & request, const ResponsePtr & response)
{
  RCLCPP_INFO(TaskCenterLogger(), "request from web step into TaskHandler::HandleSlamWork");
  const std::shared_ptr<TaskCenter> center = TaskCenterOrRefuse(response);
  if (!center) {
    return true;
  }
  std::lock_guard<TaskCenterMutex> lock(center->mutex_);
  TaskInterface * const current = center->current_task_;
  switch (request->cmd) {
    case kSlamStart:
    case kSlamContinue:
      if (center->task_center_status_ != TASK_CENTER_NORMAL || !center->task_queue_.empty() ||
        current != nullptr)
      {
        Reply(response, kDoTaskBusy, "TaskCenter is busy");
        return true;
      }
      if (!PayloadReadable<SlamWork>(request, response)) {
        return true;
      }
      return ReplyNotSupported(response, "HandleSlamTask");
    case kSlamComplete:
    case kSlamCancel:
      if (current == nullptr || current->model_ != kMappingTaskModel) {
        ReportError(kErrorCurrentTaskNotSlam, "curTask is not slam");
        Reply(response, kDoTaskFailed, "current task is not slam");
        return true;
      }
      if (request->cmd == kSlamComplete) {
        if (!PayloadReadable<SlamWork>(request, response)) {
          return true;
        }
        return ReplyNotSupported(response, "HandleSlamTask");
      }
      // The scheduler removes the task once its cancel has ended it.
      if (!current->DoCancel()) {
        Reply(response, kDoTaskMappingServiceFailed, "call slam service failed");
        return true;
      }
      Reply(response, kDoTaskSuccess, "success");
      return true;
    default:
      Reply(response, kDoTaskCmdNotExist, "cmd not support");
      return true;
  }
}

bool TaskHandler::HandleTakeElevator(const RequestPtr & request, const ResponsePtr & response)
{
  RCLCPP_INFO(TaskCenterLogger(), "TaskHandler::HandleTakeElevator");
  if (request->biz_data.empty()) {
    ReportError(kErrorRequestDataEmpty, "Request take elevator data is empty");
    Reply(response, kDoTaskPayloadEmpty, "Request take elevator data is empty");
    return true;
  }
  TakeElevatorInfo info;
  const uint8_t * begin = request->biz_data.data();
  if (!ParseProtobufData(begin, begin + request->biz_data.size(), info)) {
    ReportError(kErrorParseBizData, "Deserialize biz_data failed");
    Reply(response, kDoTaskPayloadUnreadable, "Deserialize biz_data failed");
    return true;
  }
  return ReplyNotSupported(response, "HandleTakeElevator");
}

// ---- Station visits and docking: the checks before the lease; the lease and the visit's task
// are not available yet.

bool TaskHandler::HandleOnClickReturn(const RequestPtr & request, const ResponsePtr & response)
{
  RCLCPP_INFO(TaskCenterLogger(), "request from web step into TaskHandler::HandleOnClickReturn");
  if (!SupplyRequestChecked(request, response)) {
    return true;
  }
  return ReplyNotSupported(response, "HandleOnClickReturn");
}

bool TaskHandler::HandleRobotTriggerSupply(const RequestPtr & request,
  const ResponsePtr & response)
{
  RCLCPP_INFO(TaskCenterLogger(), "request step into TaskHandler::HandleRobotTriggerSupply");
  if (!SupplyRequestChecked(request, response)) {
    return true;
  }
  return ReplyNotSupported(response, "HandleRobotTriggerSupply");
}

bool TaskHandler::HandleRecoveryErrorStation(const RequestPtr &, const ResponsePtr & response)
{
  const rclcpp::Logger logger = TaskCenterLogger();
  RCLCPP_INFO(logger, "Req into HandleRecoveryErrorStation");
  if (BaseStationInUse()) {
    RCLCPP_INFO(logger, "it's has triggered StationTask!");
    Reply(response, kDoTaskStationBusy, "it's has triggered StationTask!");
    return true;
  }
  const std::shared_ptr<TaskCenter> center = TaskCenterOrRefuse(response);
  if (!center) {
    return true;
  }
  bool station_error = false;
  {
    std::lock_guard<TaskCenterMutex> lock(center->mutex_);
    station_error = center->error_station_task_flag_.load();
  }
  if (!station_error) {
    Reply(response, kDoTaskFailed, "error station info unvalid");
    return true;
  }
  return ReplyNotSupported(response, "HandleRecoveryErrorStation");
}

bool TaskHandler::HandleTemporaryDocking(const RequestPtr & request, const ResponsePtr & response)
{
  RCLCPP_INFO(TaskCenterLogger(), "Req into HandleTemporaryDocking");
  return ConstructStationWaitPointTask(request, response, true);
}

bool TaskHandler::HandleGoStationWaitPointRest(const RequestPtr & request,
  const ResponsePtr & response)
{
  RCLCPP_INFO(TaskCenterLogger(), "Req into HandleGoStationWaitPointRest");
  return ConstructStationWaitPointTask(request, response, false);
}

bool TaskHandler::ConstructStationWaitPointTask(
  const RequestPtr &, const ResponsePtr & response, bool docking)
{
  const std::shared_ptr<TaskCenter> center = TaskCenterOrRefuse(response);
  if (!center) {
    return true;
  }
  std::lock_guard<TaskCenterMutex> lock(center->mutex_);
  TaskInterface * const current = center->current_task_;
  if (docking) {
    if (center->task_center_status_ == TASK_CENTER_DOCKING ||
      (current != nullptr && current->task_kind_ == TaskKind::TEMPORARY_DOCKING))
    {
      RCLCPP_INFO(TaskCenterLogger(), "already in docking status or execute exception dock task");
      Reply(response, kDoTaskSuccess, kReplySuccess);
      return true;
    }
  } else if (current != nullptr && current->task_kind_ == TaskKind::WAITING_POINT_REST) {
    RCLCPP_INFO(TaskCenterLogger(), "robot already rest in station wait point");
    Reply(response, kDoTaskSuccess, kReplySuccess);
    return true;
  }
  return ReplyNotSupported(
    response, docking ? "HandleTemporaryDocking" : "HandleGoStationWaitPointRest");
}

// ---- Maps.

bool TaskHandler::QueryLastMap(const RequestPtr & request, const ResponsePtr & response)
{
  return map_request_handler_.QueryLastMap(request, response);
}

bool TaskHandler::HandleMapSet(const RequestPtr & request, const ResponsePtr & response)
{
  return map_request_handler_.HandleMapSet(request, response);
}

bool TaskHandler::HandleMapDel(const RequestPtr & request, const ResponsePtr & response)
{
  return map_request_handler_.HandleMapDel(request, response);
}

rclcpp::Service<DoTaskSrv>::SharedPtr CreateDoTaskService(rclcpp_lifecycle::LifecycleNode & node)
{
  TaskHandler & handler = TaskHandler::GetInstance();
  // Default group: mutually exclusive, so requests are served one at a time.
  return node.create_service<DoTaskSrv>(kDoTaskServiceName,
           [&handler](std::shared_ptr<DoTaskSrv::Request> request,
           std::shared_ptr<DoTaskSrv::Response> response) {
             handler.Dispatch(request, response);
           });
}

}  // namespace task_center
