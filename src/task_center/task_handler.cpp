#include "task_center/task_handler.h"

#include <algorithm>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>

#include "common_util/outside_values.h"
#include "common_util/time_order.h"
#include "map_files/map_paths.h"
#include "robot/task_center.pb.h"
#include "task_center/error_report.h"
#include "task_center/map_manager.h"
#include "task_center/neighbour_links.h"
#include "task_center/task/base_clean_composite_task.h"
#include "task_center/task/location_task.h"
#include "task_center/task/navigation_task.h"
#include "task_center/task/patrol_cleaning_composite_task.h"
#include "task_center/task/slam_task.h"
#include "task_center/task/step_on_map.h"
#include "task_center/task/supply_composite_task.h"
#include "task_center/task/sweep_composite_task.h"
#include "task_center/task/take_elevator_task.h"
#include "task_center/task/task_interface.h"
#include "task_center/task/task_texts.h"
#include "task_center/task/temporary_docking_task.h"
#include "task_center/param_manager.h"
#include "task_center/task_center.h"
#include "task_center/task_center_holders.h"
#include "task_handler_reply.h"

namespace task_center
{

namespace
{

constexpr int kErrorRequestDataEmpty = 100500007;
constexpr int kErrorCurrentTaskNotSlam = 100500061;
constexpr int kErrorAddStationTask = 100500125;
constexpr int kErrorFindStation = 100500059;
constexpr int kErrorAddSupplyTask = 100500060;
constexpr int32_t kEventOneClickReturn = 10055;
constexpr int kErrorAddElevatorTask = 100500068;

constexpr int32_t kEventMappingStarted = 10008;
constexpr int32_t kEventMappingCompleted = 10009;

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

// How a task the queue refused is answered; a non-zero `error_code` is reported first with
// `error_log`.
struct QueueRefusal
{
  int32_t reply_code;
  std::string reply_text;
  int error_code = 0;
  std::string error_log;
};

// Hands a built task to the queue through `add` (AddTask, or AddTaskUnlock under the held
// task-center mutex). The queue owns an added task; a refused one is deleted here and answered
// with `refusal`. The task keeps the place of the request that asked for it.
bool AddOrRefuse(std::unique_ptr<TaskInterface> task, common_util::TimeOrder asked,
  TaskCenter & center, bool (TaskCenter::*add)(TaskInterface *), const QueueRefusal & refusal,
  const TaskHandler::ResponsePtr & response)
{
  task->asked_at_ = asked;
  if (!(center.*add)(task.get())) {
    if (refusal.error_code != 0) {
      ReportError(refusal.error_code, "%s", refusal.error_log.c_str());
    }
    Reply(response, refusal.reply_code, refusal.reply_text);
    return true;
  }
  task.release();  // the queue owns it now
  Reply(response, kDoTaskSuccess, kReplySuccess);
  return true;
}

// Queues a built task the operator asked for, or refuses it: a task the constructor refused, or
// the queue refused, is deleted here and the reply says why. Once it runs, the stops older than
// the request are lifted (the operator's grant).
bool QueueTask(std::unique_ptr<TaskInterface> task, const TaskHandler::RequestPtr & request,
  const TaskHandler::ResponsePtr & response,
  const QueueRefusal & refusal = {kDoTaskQueueRefused, "current status ban add task!", 0, ""})
{
  if (task->errornum_ != 0) {
    Reply(response, task->errornum_, task->errormsg_);
    return true;
  }
  const std::shared_ptr<TaskCenter> center = TaskCenterOrRefuse(response);
  if (!center) {
    return true;
  }
  task->moves_robot_ = true;
  return AddOrRefuse(
    std::move(task), request->place, *center, &TaskCenter::AddTask, refusal, response);
}

// Builds a TaskT from the request's model, command and payload and queues it; a payload that
// does not parse is answered and builds nothing.
template<typename PayloadT, typename TaskT>
bool QueueTaskFromPayload(const TaskHandler::RequestPtr & request,
  const TaskHandler::ResponsePtr & response)
{
  const std::unique_ptr<PayloadT> payload = ParsePayload<PayloadT>(request, response);
  if (!payload) {
    return true;
  }
  return QueueTask(
    std::make_unique<TaskT>(request->model, request->cmd, *payload), request, response);
}

// The supply pairs share their checks before the station lease.
bool SupplyRequestChecked(const TaskHandler::RequestPtr & request,
  const TaskHandler::ResponsePtr & response, SupplyTagMessage & supply_tag)
{
  const rclcpp::Logger logger = TaskCenterLogger();
  if (BaseStationInUse()) {
    RCLCPP_INFO(logger, "it's has triggered StationTask!");
    Reply(response, kDoTaskStationBusy, "it's has triggered StationTask!");
    return false;
  }
  LogBizData(logger, *request);
  const uint8_t * begin = request->biz_data.data();
  if (!ParseProtobufData(begin, begin + request->biz_data.size(), supply_tag)) {
    ReportError(kErrorParseBizData, "Parse request biz_data failed");
    Reply(response, kDoTaskPayloadUnreadable, "Parse request biz_data failed");
    return false;
  }
  return true;
}

// Refuses (10009) a request whose station or point lies on a map the robot neither is on nor
// holds: its job would end at its first step, after the caller was told it runs.
bool RefuseUnheldStepMap(
  const char * what, const std::string & step_map, const TaskHandler::ResponsePtr & response)
{
  const std::string why = UnheldStepMapRefusal(step_map);
  if (why.empty()) {
    return false;
  }
  ReportError(kErrorNoElevatorRide, "%s %s", what, why.c_str());
  Reply(response, kDoTaskFailed, std::string(what) + " " + why);
  return true;
}

// What differs between the supply requests and the re-issue of a failed visit.
struct SupplyStart
{
  // The place of the request: a stop reported while the lease is on its way came after it.
  common_util::TimeOrder asked;
  int32_t model;
  int32_t cmd;
  SubTaskStationDesc description;
  bool return_wait_point = false;
  bool recovery = false;
  // The operator's visit moves a stopped robot once it runs; the robot monitor's own do not.
  bool moves_robot = false;
  const char * add_failed = "add station task failed";
};

// A request asked for at `asked` that waited for its lease is answered refused (true) when a
// cancel-all, or a cancel that found no current task, came meanwhile: it took the request. Its
// lease goes back with its handle. The cancel is spent on it only when it would otherwise be
// queued now (`becomes_work`): one that fails on its own leaves the cancel to the work it takes.
bool TakenOnItsWayUnlock(const TaskCenter & center, common_util::TimeOrder asked,
  const TaskHandler::ResponsePtr & response, bool becomes_work)
{
  switch (center.order_->FateOf(asked, becomes_work, center.NeverCurrentWorkUnlock(nullptr))) {
    case OrderArbiter::Fate::kGoesOn:
      return false;
    case OrderArbiter::Fate::kTakenByACancelAll:
      RCLCPP_INFO(TaskCenterLogger(), "a cancel-all came while the request waited for its lease");
      Reply(response, kDoTaskFailed, "cancelled by a cancel-all");
      return true;
    case OrderArbiter::Fate::kTakenByACancel:
      break;
  }
  RCLCPP_INFO(TaskCenterLogger(), "a cancel came while the request waited for its lease");
  Reply(response, kDoTaskFailed, "cancelled by a cancel");
  return true;
}

// The answer to a visit the queue refuses.
void RefuseSupplyVisit(const SupplyStart & start, const TaskHandler::ResponsePtr & response)
{
  ReportError(kErrorAddSupplyTask, "%s", start.add_failed);
  Reply(response, kDoTaskFailed, std::string(start.add_failed) + "!");
}

// Leases the station (without the task-center mutex: the lease may wait on the base-station
// manager) and queues the supply composite. The visit is recorded (clearing the station-task
// error) in the step that queues it, or as failed when no station is found: a visit the
// constructor or the queue refuses (or would refuse, when no station is found) leaves the record
// and the flag as they were.
void StartSupplyVisit(const SupplyStart & start, const TaskHandler::ResponsePtr & response)
{
  const std::string unusable = StationValuesRefusal(start.description);
  if (!unusable.empty()) {
    ReportError(kErrorPlaneInputRefused, "station visit: %s, refused", unusable.c_str());
    Reply(response, kDoTaskPayloadUnreadable, unusable);
    return;
  }
  const std::shared_ptr<TaskCenter> center = TaskCenterOrRefuse(response);
  if (!center) {
    return;
  }
  SupplyTagMessage tag;
  tag.set_tag(start.description.tag());
  auto handle = std::make_unique<velkaron_base_station_manager::BSHandle>([] {return true;}, tag);
  if (handle->Get().station_id.empty()) {
    std::lock_guard<TaskCenterMutex> lock(center->mutex_);
    // A visit a cancel-all took is no failed visit: nothing is recorded for it.
    if (TakenOnItsWayUnlock(*center, start.asked, response, false)) {
      return;
    }
    if (!start.recovery) {
      // Refused as busy: the failed visit recorded earlier and its flag stay for the recovery.
      if (center->DockingUnderWayUnlock()) {
        RCLCPP_INFO(TaskCenterLogger(),
          "TaskCenter is docking, it's has triggered TemporaryDockingTask!");
        Reply(response, kDoTaskStationBusy, "it's has triggered TemporaryDockingTask!");
        return;
      }
    }
    // A visit the queue would refuse is refused as such: it records no failed visit.
    if (center->QueueRefusesUnlock(start.model)) {
      RefuseSupplyVisit(start, response);
      return;
    }
    center->RecordFailedVisitUnlock(start.description, start.return_wait_point);
    ReportError(kErrorFindStation, "find base station failed.");
    Reply(response, kDoTaskFailed, "find base station failed.");
    return;
  }
  if (RefuseUnheldStepMap("station", handle->Get().station_meta.map_id(), response)) {
    return;
  }
  auto task = std::make_unique<SupplyCompositeTask>(start.model, start.cmd, start.description,
      start.return_wait_point, std::move(handle));
  if (task->errornum_ != 0) {
    Reply(response, task->errornum_, task->errormsg_);
    return;
  }
  task->asked_at_ = start.asked;
  task->moves_robot_ = start.moves_robot;
  bool queued = false;
  {
    std::lock_guard<TaskCenterMutex> lock(center->mutex_);
    if (TakenOnItsWayUnlock(
        *center, start.asked, response, !center->QueueRefusesUnlock(start.model)))
    {
      return;
    }
    queued = center->AddTaskUnlock(task.get());
    if (queued) {
      center->SetStationInfoUnlock(start.description, start.return_wait_point);
      // Only a visit that is queued ends the docking: a refused one leaves the robot docked.
      if (center->task_center_status_ == TASK_CENTER_DOCKING) {
        RCLCPP_INFO(TaskCenterLogger(),
          "TaskCenter is docking, Turn task_center status to normal");
        center->SetTaskCenterStatus(TASK_CENTER_NORMAL);
      }
    }
  }
  if (!queued) {
    RefuseSupplyVisit(start, response);
    return;
  }
  task.release();  // the queue owns it now
  if (start.model == 2 && !start.recovery) {
    center->PublishRobotEvent(kEventOneClickReturn, {});
  }
  Reply(response, kDoTaskSuccess, kReplySuccess);
}

SubTaskStationDesc SupplyDescription(const SupplyTagMessage & tag)
{
  SubTaskStationDesc description;
  const std::shared_ptr<ParamManager> params = g_param_manager.Get();
  description.set_clean_time_sec(params ? params->clean_time_sec : 120);
  description.set_disinfectant(static_cast<float>(params ? params->disinfectant : 0));
  description.set_tag(tag.tag());
  RCLCPP_INFO(TaskCenterLogger(), "supply_flag.tag: %d", static_cast<int>(description.tag()));
  return description;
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

namespace
{

// Requests that act on the current task: cancel, pause, resume, cancel-all, the pause toggle,
// and the mapping run's complete and cancel.
bool ActsOnCurrentTask(int32_t model, int32_t cmd)
{
  switch (model) {
    case 7:
      return cmd == 503 || cmd == 504 || cmd == 505 || cmd == 506;
    case 200:
      return cmd == 5;
    case kMappingTaskModel:
      return cmd == kSlamComplete || cmd == kSlamCancel;
    default:
      return false;
  }
}

// The lease a station visit or docking waits for before it queues its task, or none: the
// station's for a supply visit or one-click return, the docking point's for a docking or rest.
std::optional<LeaseService> LeaseServiceOf(int32_t model, int32_t cmd)
{
  if ((model == 2 && cmd == 103) || (model == 10 && cmd == 103) ||
    (model == 200 && cmd == 30003))
  {
    return kStationLease;
  }
  if ((model == 2 && cmd == 106) || (model == 10 && cmd == 105)) {
    return kDockingPointLease;
  }
  return std::nullopt;
}

// The priority the request's task will have in the queue: a station visit's or a docking's.
int32_t PriorityOf(LeaseService lease)
{
  return lease == kStationLease ? TaskPriority::STATION : TaskPriority::DOCKING;
}

// The controller's own nodes (model 10) send their reaction once: an operator's request waiting
// for the same lease service does not make them busy.
LeaseAsker LeaseAskerOf(int32_t model)
{
  return model == 10 ? kOwnNodeAsks : kOperatorAsks;
}

// Marks a lease service busy for one request of its asker, which the arbiter counts as on its
// way to the queue. The mark goes once the request is answered, or with the mark when the request
// never ran (its thread did not start).
class LeaseRequestMark
{
public:
  LeaseRequestMark(const std::shared_ptr<TaskCenter> & center, LeaseService lease,
    LeaseAsker asker, common_util::TimeOrder asked)
  : center_(center), lease_(lease), asker_(asker), asked_(asked) {}
  ~LeaseRequestMark() {Clear();}
  LeaseRequestMark(const LeaseRequestMark &) = delete;
  LeaseRequestMark & operator=(const LeaseRequestMark &) = delete;

  // False, marking nothing, while another request of the asker waits for the same lease service.
  bool Take()
  {
    const std::shared_ptr<TaskCenter> center = center_.lock();
    if (!center) {
      return false;
    }
    std::lock_guard<TaskCenterMutex> lock(center->mutex_);
    bool & under_way = center->lease_request_under_way_[lease_][asker_];
    taken_ = !under_way;
    under_way = true;
    if (taken_) {
      center->order_->OnItsWay(asked_, PriorityOf(lease_));
    }
    return taken_;
  }

  void Clear()
  {
    if (!taken_) {
      return;
    }
    taken_ = false;
    if (const std::shared_ptr<TaskCenter> center = center_.lock()) {
      std::lock_guard<TaskCenterMutex> lock(center->mutex_);
      center->lease_request_under_way_[lease_][asker_] = false;
      center->order_->Arrived(asked_);
    }
  }

private:
  const std::weak_ptr<TaskCenter> center_;
  const LeaseService lease_;
  const LeaseAsker asker_;
  const common_util::TimeOrder asked_;
  bool taken_ = false;
};

// While a mapping start is under way (outside the mutex, its run not current yet) a request
// that acts on the current task would find none and be dropped: it is refused as busy. Only a
// request on the service's own thread sets the flag and those are served one at a time, so it
// cannot be set between this check and the handler; a start that ends meanwhile leaves its run
// current.
bool RefusedWhileMappingStarts(const TaskHandler::RequestPtr & request,
  const TaskHandler::ResponsePtr & response)
{
  const std::shared_ptr<TaskCenter> center = TaskCenterInstance();
  if (!center || !ActsOnCurrentTask(request->model, request->cmd)) {
    return false;
  }
  std::lock_guard<TaskCenterMutex> lock(center->mutex_);
  if (!center->mapping_start_under_way_) {
    return false;
  }
  RefuseAsBusyUnlock(*center, *request, response, "a mapping start is under way");
  return true;
}

}  // namespace

void TaskHandler::Dispatch(
  const RequestPtr & request, const ResponsePtr & response, SendReply send)
{
  if (RefusedWhileMappingStarts(request, response)) {
    send();
    return;
  }
  const auto mapping = dispatch_table_.find(kMappingTaskModel);
  if (request->model == kMappingTaskModel && mapping != dispatch_table_.end() &&
    mapping->second.count(request->cmd) != 0)
  {
    HandleSlamTaskDeferred(request, response, std::move(send));
    return;
  }
  const std::shared_ptr<TaskCenter> center = TaskCenterInstance();
  const std::optional<LeaseService> lease = LeaseServiceOf(request->model, request->cmd);
  if (center && lease) {
    HandleLeasedRequestDeferred(center, *lease, request, response, std::move(send));
    return;
  }
  DispatchToHandler(request, response);
  send();
}

void TaskHandler::HandleLeasedRequestDeferred(const std::shared_ptr<TaskCenter> & center,
  LeaseService lease, const RequestPtr & request, const ResponsePtr & response, SendReply send)
{
  // One at a time per lease service and asker, as when the service waited for it.
  auto mark = std::make_unique<LeaseRequestMark>(center, lease, LeaseAskerOf(request->model),
      request->place);
  if (!mark->Take()) {
    RCLCPP_INFO(center->get_logger(), "a station request is under way, request %d/%d refused",
      request->model, request->cmd);
    Reply(response, kDoTaskBusy, "TaskCenter is busy");
    send();
    return;
  }
  center->lease_request_threads_.Start(
    [this, request, response, send = std::move(send), mark = std::move(mark)] {
      DispatchToHandler(request, response);
      mark->Clear();
      send();
    });
}

bool TaskHandler::Dispatch(const RequestPtr & request, const ResponsePtr & response)
{
  if (RefusedWhileMappingStarts(request, response)) {
    return true;
  }
  return DispatchToHandler(request, response);
}

bool TaskHandler::DispatchToHandler(const RequestPtr & request, const ResponsePtr & response)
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
  return QueueTaskFromPayload<PoseRequest, NavigationTask>(request, response);
}

bool TaskHandler::HandleSweep(const RequestPtr & request, const ResponsePtr & response)
{
  RCLCPP_INFO(TaskCenterLogger(), "request from web step into TaskHandler::HandleSweep");
  return QueueTaskFromPayload<TaskDesc, SweepCompositeTask>(request, response);
}

bool TaskHandler::HandlePatrolClean(const RequestPtr & request, const ResponsePtr & response)
{
  RCLCPP_INFO(TaskCenterLogger(), "request from web step into TaskHandler::HandlePatrolClean");
  const std::unique_ptr<TaskDesc> desc = ParsePayload<TaskDesc>(request, response);
  if (!desc) {
    return true;
  }
  auto task = std::make_unique<PatrolCleaningCompositeTask>(request->model, request->cmd, *desc);
  if (request->model != PatrolCleaningCompositeTask::kModel ||
    request->cmd != PatrolCleaningCompositeTask::kCmd)
  {
    task->RefuseRequest(UnsupportedCmdText(request->model, request->cmd));
    return QueueTask(std::move(task), request, response);
  }
  RCLCPP_INFO(TaskCenterLogger(), "PatrolCleaningCompositeTask init %d sub_tasks.",
    desc->sub_task_size());
  task->CheckSteps();
  if (task->errornum_ == 0) {
    task->PreparePaths(PatrolHeadingPass());
  }
  return QueueTask(std::move(task), request, response);
}

bool TaskHandler::HandleSlamTask(const RequestPtr & request, const ResponsePtr & response)
{
  std::promise<void> answered;
  std::future<void> done = answered.get_future();
  HandleSlamTaskDeferred(request, response, [&answered] {answered.set_value();});
  done.wait();
  return true;
}

namespace
{

// The reply to one mapping request.
struct SlamReply
{
  int32_t code;
  std::string text;
};

// Gives a mapping request its reply; every request goes through it exactly once.
using GiveSlamReply = std::function<void(const SlamReply &)>;

const SlamReply kSlamBusy{kDoTaskBusy, "TaskCenter is busy"};
const SlamReply kSlamUnreadable{kDoTaskPayloadUnreadable, kReplyPayloadUnreadable};

SlamReply StepReply(bool ok)
{
  return ok ? SlamReply{kDoTaskSuccess, "success"} :
         SlamReply{kDoTaskMappingServiceFailed, "call slam service failed"};
}

// Start (301) and continue (303), checked under the task-center mutex: the reply now, or none
// when the start took `give` and replies once its service calls are over.
std::optional<SlamReply> BeginMappingStartUnlock(
  const std::shared_ptr<TaskCenter> & center, const TaskHandler::RequestPtr & request,
  GiveSlamReply & give)
{
  if (!center->IdleUnlock()) {
    return kSlamBusy;
  }
  const std::unique_ptr<SlamWork> work = ParseRequest<SlamWork>(*request);
  if (!work) {
    return kSlamUnreadable;
  }
  auto task = std::make_unique<SlamTask>(request->model, request->cmd, *work);
  task->asked_at_ = request->place;
  center->mapping_start_under_way_ = true;
  center->mapping_start_asked_ = task->asked_at_;
  const std::weak_ptr<TaskCenter> weak = center;
  center->mapping_threads_.Start([weak, task = std::move(task), give = std::move(give)]() mutable {
      // Outside the mutex: the scheduler and every other request go on meanwhile.
      const bool started = task->DoTask();
      SlamReply reply{kDoTaskFailed, "task center is not running"};
      if (const std::shared_ptr<TaskCenter> center = weak.lock()) {
        std::lock_guard<TaskCenterMutex> guard(center->mutex_);
        center->mapping_start_under_way_ = false;
        center->mapping_start_asked_ = 0;
        if (!started) {
          reply = {kDoTaskFailed, task->cmd_ == kSlamStart ?
            "Start Slam Task Error!" : "Continue Slam Task Error!"};
        } else if (!center->AddCurrentTaskUnlock(task.get())) {
          // The run it began has nobody to complete or cancel it: it is cancelled at once.
          task->DoCancel();
          reply = {kDoTaskQueueRefused, "current status ban add task!"};
        } else {
          task.release();  // the queue owns it now
          reply = {kDoTaskSuccess, kReplySuccess};
          center->PublishRobotEvent(kEventMappingStarted, {});
        }
        if (task) {
          // The run never became current: a pause carried to it goes.
          center->order_->Forget(task->asked_at_);
        }
      }
      task.reset();
      give(reply);
    });
  return std::nullopt;
}

// Complete (302) and cancel (4) of the current run, under the task-center mutex: the reply now,
// or none when the run's step took `give` and replies once it has ended.
std::optional<SlamReply> BeginMappingStepUnlock(
  const std::shared_ptr<TaskCenter> & center, const TaskHandler::RequestPtr & request,
  GiveSlamReply & give)
{
  TaskInterface * const current = center->current_task_;
  if (current == nullptr || current->model_ != kMappingTaskModel) {
    ReportError(kErrorCurrentTaskNotSlam, "curTask is not slam");
    return SlamReply{kDoTaskFailed, "current task is not slam"};
  }
  const bool complete = request->cmd == kSlamComplete;
  std::unique_ptr<SlamWork> work;
  if (complete) {
    work = ParseRequest<SlamWork>(*request);
    if (!work) {
      return kSlamUnreadable;
    }
  }
  auto * const slam = dynamic_cast<SlamTask *>(current);
  if (slam == nullptr) {
    // A mapping task of another kind is cancelled in place.
    return StepReply(!complete && current->DoCancel());
  }
  // Saved under an id no later request (location, map set, ride) could ever use, the map is lost.
  if (complete && !UsableMapId(work->map_id_str())) {
    ReportError(kErrorMapFileNameRefused, "map id %s is no usable map id",
      work->map_id_str().c_str());
    return SlamReply{kDoTaskFailed, "map id illegal"};
  }
  // Shared by the step's end and this call: the step may not start, and then replies nothing.
  auto taken = std::make_shared<GiveSlamReply>(std::move(give));
  const std::weak_ptr<TaskCenter> weak = center;
  SlamTask::StepDone done = [weak, complete, taken](bool ok) {
      const std::shared_ptr<TaskCenter> center = weak.lock();
      if (ok && complete && center) {
        center->PublishRobotEvent(kEventMappingCompleted, {});
      }
      (*taken)(StepReply(ok));
    };
  bool started = false;
  if (complete) {
    slam->map_id_ = work->map_id_str();
    started = slam->StartComplete(std::move(done));
  } else {
    started = slam->StartCancel(std::move(done));
  }
  if (!started) {
    give = std::move(*taken);
    return kSlamBusy;
  }
  return std::nullopt;
}

}  // namespace

void TaskHandler::HandleSlamTaskDeferred(
  const RequestPtr & request, const ResponsePtr & response, SendReply send)
{
  RCLCPP_INFO(TaskCenterLogger(), "request from web step into TaskHandler::HandleSlamWork");
  // The one way this request is answered; it is given away to a step or used below, once.
  GiveSlamReply give = [response, send = std::move(send)](const SlamReply & reply) {
      Reply(response, reply.code, reply.text);
      send();
    };
  std::optional<SlamReply> now;
  const std::shared_ptr<TaskCenter> center = TaskCenterInstance();
  if (!center) {
    now = SlamReply{kDoTaskFailed, "task center is not running"};
  } else {
    // The mapping services are called without the task-center mutex: they may take very long.
    std::lock_guard<TaskCenterMutex> lock(center->mutex_);
    switch (request->cmd) {
      case kSlamStart:
      case kSlamContinue:
        now = BeginMappingStartUnlock(center, request, give);
        break;
      case kSlamComplete:
      case kSlamCancel:
        now = BeginMappingStepUnlock(center, request, give);
        break;
      default:
        now = SlamReply{kDoTaskCmdNotExist, "cmd not support"};
        break;
    }
  }
  // Replies given now are sent after the mutex is free, as the steps' replies are.
  if (now) {
    give(*now);
  }
}

bool TaskHandler::HandleTakeElevator(const RequestPtr & request, const ResponsePtr & response)
{
  RCLCPP_INFO(TaskCenterLogger(), "TaskHandler::HandleTakeElevator");
  auto task = std::make_unique<TakeElevatorTask>(request->biz_data);
  // The queue leaves the task's message as it is, so it can be taken before the hand-over.
  const QueueRefusal refusal{kDoTaskFailed, "add charge task failed!", kErrorAddElevatorTask,
    task->errormsg_};
  return QueueTask(std::move(task), request, response, refusal);
}

// ---- Station visits and docking: the checks before the lease; the lease and the visit's task
// are not available yet.

bool TaskHandler::HandleOnClickReturn(const RequestPtr & request, const ResponsePtr & response)
{
  RCLCPP_INFO(TaskCenterLogger(), "request from web step into TaskHandler::HandleOnClickReturn");
  SupplyTagMessage tag;
  if (!SupplyRequestChecked(request, response, tag)) {
    return true;
  }
  SupplyStart start{request->place, 2, 103, SupplyDescription(tag)};
  start.moves_robot = true;
  StartSupplyVisit(start, response);
  return true;
}

bool TaskHandler::HandleRobotTriggerSupply(const RequestPtr & request,
  const ResponsePtr & response)
{
  RCLCPP_INFO(TaskCenterLogger(), "request step into TaskHandler::HandleRobotTriggerSupply");
  SupplyTagMessage tag;
  if (!SupplyRequestChecked(request, response, tag)) {
    return true;
  }
  SupplyStart start{request->place, request->model, request->cmd, SupplyDescription(tag)};
  start.add_failed = "add supply task failed";
  StartSupplyVisit(start, response);
  return true;
}

bool TaskHandler::HandleRecoveryErrorStation(
  const RequestPtr & request, const ResponsePtr & response)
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
  SupplyStart start{request->place, 2, 103, SubTaskStationDesc()};
  start.recovery = true;
  {
    std::lock_guard<TaskCenterMutex> lock(center->mutex_);
    start.description.CopyFrom(center->station_info_);
    start.return_wait_point = center->station_info_need_return_wait_point;
  }
  RCLCPP_INFO(logger, "supply_flag.tag: %d", static_cast<int>(start.description.tag()));
  StartSupplyVisit(start, response);
  return true;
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

namespace
{

// How the docking or the rest is answered for reasons of its own, judged before the docking
// point's lease and again once it has come, the task center having gone on meanwhile.
enum class WaitPointAnswer
{
  kNotYet,     // it may be queued
  kUnderWay,   // already docking, or resting at the wait point: answered success
  kRefused,    // a task queued, or a request asked before it, would take the robot back
};

WaitPointAnswer WaitPointAnswerUnlock(
  const TaskCenter & center, bool docking, common_util::TimeOrder asked)
{
  // A docking or a rest on its way out (cancelled, winding down) takes the robot nowhere: this
  // one is judged as if there were none.
  if (docking) {
    return center.DockingUnderWayUnlock() ? WaitPointAnswer::kUnderWay : WaitPointAnswer::kNotYet;
  }
  if (center.KindUnderWayUnlock(TaskKind::WAITING_POINT_REST)) {
    return WaitPointAnswer::kUnderWay;
  }
  // The rest's work runs at the lowest priority: a queued task of any kind, or a request asked
  // before it still waiting for its lease, would take the robot back from it (ending the rest,
  // and a task it preempted, for nothing).
  if (center.QueuedTaskRunsBeforeUnlock(TaskPriority::STAY_IN_STATION) ||
    center.order_->OnItsWayBefore(asked, center.NeverCurrentWorkUnlock(nullptr)))
  {
    return WaitPointAnswer::kRefused;
  }
  return WaitPointAnswer::kNotYet;
}

// Answers the docking or the rest as judged (true), unless it may be queued.
bool AnswerForTheWaitPoint(
  WaitPointAnswer answer, bool docking, const TaskHandler::ResponsePtr & response)
{
  switch (answer) {
    case WaitPointAnswer::kNotYet:
      return false;
    case WaitPointAnswer::kUnderWay:
      RCLCPP_INFO(TaskCenterLogger(), docking ?
        "already in docking status or execute exception dock task" :
        "robot already rest in station wait point");
      Reply(response, kDoTaskSuccess, kReplySuccess);
      return true;
    case WaitPointAnswer::kRefused:
      break;
  }
  ReportError(kErrorAddStationTask,
    "add station task failed, a queued task would take the robot back from the rest");
  Reply(response, kDoTaskFailed, "add station task failed!");
  return true;
}

}  // namespace

bool TaskHandler::ConstructStationWaitPointTask(
  const RequestPtr & request, const ResponsePtr & response, bool docking)
{
  const std::shared_ptr<TaskCenter> center = TaskCenterOrRefuse(response);
  if (!center) {
    return true;
  }
  {
    std::lock_guard<TaskCenterMutex> lock(center->mutex_);
    if (AnswerForTheWaitPoint(
        WaitPointAnswerUnlock(*center, docking, request->place), docking, response))
    {
      return true;
    }
  }
  // Without the mutex: the lease may wait on the site, and requests and the scheduler go on.
  auto handle = std::make_unique<temporary_docking_point::TdpHandle>([] {return true;});
  if (handle->Get().tdp_id.empty()) {
    std::lock_guard<TaskCenterMutex> lock(center->mutex_);
    // A request a cancel took meanwhile is answered as taken, not as a failed lookup.
    if (TakenOnItsWayUnlock(*center, request->place, response, false)) {
      return true;
    }
    ReportError(kErrorDockingNoPoint, "find docking point failed.");
    Reply(response, kDoTaskFailed, "find docking point failed.");
    return true;
  }
  if (RefuseUnheldStepMap("docking point", handle->Get().tdp_meta.map_id(), response)) {
    return true;
  }
  std::lock_guard<TaskCenterMutex> lock(center->mutex_);
  // A cancel-all or a held cancel that took the request answers it first; a held cancel is spent
  // on it only when it would otherwise be queued now, its own answers and refusals coming after.
  const WaitPointAnswer own = WaitPointAnswerUnlock(*center, docking, request->place);
  auto task = std::make_unique<TemporaryDockingCompositeTask>(
    request->model, request->cmd, std::move(handle), docking);
  const bool becomes_work = own == WaitPointAnswer::kNotYet && task->errornum_ == 0 &&
    !center->QueueRefusesUnlock(request->model);
  if (TakenOnItsWayUnlock(*center, request->place, response, becomes_work) ||
    AnswerForTheWaitPoint(own, docking, response))
  {
    return true;
  }
  if (task->errornum_ != 0) {
    Reply(response, task->errornum_, task->errormsg_);
    return true;
  }
  // The rest is the operator's request. The docking is the exception handling center's reaction
  // to one error: it lifts no stop, not even the center's pause held for another error, which
  // only that error's recovery or the operator lifts.
  task->moves_robot_ = !docking;
  return AddOrRefuse(std::move(task), request->place, *center, &TaskCenter::AddTaskUnlock,
    {kDoTaskFailed, "add station task failed!", kErrorAddStationTask, "add station task failed"},
    response);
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
  // Default group: mutually exclusive, so requests are served one at a time; a mapping step, a
  // station visit or a docking answers later from its own thread and frees the service at once.
  return node.create_service<DoTaskSrv>(kDoTaskServiceName,
           [&handler](std::shared_ptr<rclcpp::Service<DoTaskSrv>> service,
           std::shared_ptr<rmw_request_id_t> header,
           std::shared_ptr<DoTaskSrv::Request> message) {
             // Its place in time, stamped once: here, where the service takes it.
             auto request =
             std::make_shared<TakenRequest>(*message, common_util::NextTimeOrder());
             auto response = std::make_shared<DoTaskSrv::Response>();
             std::weak_ptr<rclcpp::Service<DoTaskSrv>> weak_service = service;
             handler.Dispatch(request, response, [weak_service, header, response] {
               if (auto alive = weak_service.lock()) {
                 alive->send_response(*header, *response);
               }
             });
           });
}

}  // namespace task_center
