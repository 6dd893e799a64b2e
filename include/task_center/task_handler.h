#ifndef TASK_CENTER_TASK_HANDLER_H
#define TASK_CENTER_TASK_HANDLER_H

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <unordered_map>

#include <rclcpp/rclcpp.hpp>
#include <rclcpp_lifecycle/lifecycle_node.hpp>

#include "common_util/time_order.h"
#include "task_center/do_task_request.h"
#include "task_center/map_request_handler.h"

namespace task_center
{

class TaskCenter;
// Defined with the task center, whose busy marks it indexes.
enum LeaseService : size_t;

// A "do_task" request as the service took it: the message, and its place in time, stamped once
// when the service took it (CreateDoTaskService). Whatever the request asks for keeps that
// place: its task's turn in the queue and its grant, a pause or resume, a cancel-all; a stop
// reported while the request waits for its lease or prepares its task came after it.
struct TakenRequest : DoTaskSrv::Request
{
  TakenRequest() = default;
  TakenRequest(const DoTaskSrv::Request & message, common_util::TimeOrder taken)
  : DoTaskSrv::Request(message), place(taken) {}

  common_util::TimeOrder place = 0;
};

using DoTaskHandler = std::function<bool (
      std::shared_ptr<TakenRequest>, std::shared_ptr<DoTaskSrv::Response>)>;
// model -> cmd -> handler.
using DoTaskDispatchTable =
  std::unordered_map<int32_t, std::unordered_map<int32_t, DoTaskHandler>>;

// The handlers of "do_task". One object per process, built with its table on first use and
// never changed afterwards, so the table is read without a lock. Every handler answers in the
// response and returns true unless its own rules say otherwise.
class TaskHandler
{
public:
  using Request = TakenRequest;
  using Response = DoTaskSrv::Response;
  using RequestPtr = std::shared_ptr<Request>;
  using ResponsePtr = std::shared_ptr<Response>;

  static TaskHandler & GetInstance();

  TaskHandler(const TaskHandler &) = delete;
  TaskHandler & operator=(const TaskHandler &) = delete;

  // Sends the response that a handler filled; called exactly once per request.
  using SendReply = std::function<void ()>;

  // The "do_task" callback, for a request the service has placed: finds the handler of
  // (model, cmd) and runs it; a pair without one is answered 10001 / 10002. A request that acts
  // on the current task is refused as busy (40001) while a mapping start is under way: the run
  // it would act on is not current yet (the one line it logs itself); so is a pause while no task
  // is current and a station visit or docking waits for its lease, and a cancel then takes what
  // waits. The mapping steps, station visits and docking answer through `send` once their
  // service calls or leases are over, from a thread of their own, so that the service goes on
  // answering other requests meanwhile; every other pair answers before this returns.
  void Dispatch(const RequestPtr & request, const ResponsePtr & response, SendReply send);
  // The same, answering before it returns (it waits for a mapping step).
  bool Dispatch(const RequestPtr & request, const ResponsePtr & response);

  // Location, navigation, cleaning and patrol jobs.
  bool HandleLocation(const RequestPtr & request, const ResponsePtr & response);
  bool HandleNavigation(const RequestPtr & request, const ResponsePtr & response);
  bool HandleSweep(const RequestPtr & request, const ResponsePtr & response);
  bool HandlePatrolClean(const RequestPtr & request, const ResponsePtr & response);
  // Waits for the mapping step; the service uses the deferred form below.
  bool HandleSlamTask(const RequestPtr & request, const ResponsePtr & response);
  void HandleSlamTaskDeferred(
    const RequestPtr & request, const ResponsePtr & response, SendReply send);
  bool HandleTakeElevator(const RequestPtr & request, const ResponsePtr & response);

  // Station visits and docking.
  bool HandleOnClickReturn(const RequestPtr & request, const ResponsePtr & response);
  bool HandleRobotTriggerSupply(const RequestPtr & request, const ResponsePtr & response);
  bool HandleTemporaryDocking(const RequestPtr & request, const ResponsePtr & response);
  bool HandleGoStationWaitPointRest(const RequestPtr & request, const ResponsePtr & response);
  bool HandleRecoveryErrorStation(const RequestPtr & request, const ResponsePtr & response);
  bool ConstructStationWaitPointTask(
    const RequestPtr & request, const ResponsePtr & response, bool docking);

  // Control of the task center and its current task.
  bool HandleTeleControl(const RequestPtr & request, const ResponsePtr & response);
  bool HandleCancelTask(const RequestPtr & request, const ResponsePtr & response);
  bool HandlePauseTask(const RequestPtr & request, const ResponsePtr & response);
  bool HandleRecoverTask(const RequestPtr & request, const ResponsePtr & response);
  bool HandleCancelAllTask(const RequestPtr & request, const ResponsePtr & response);
  bool HandlePauseSingle(const RequestPtr & request, const ResponsePtr & response);
  bool HandleSleep(const RequestPtr & request, const ResponsePtr & response);
  bool HandleWakeup(const RequestPtr & request, const ResponsePtr & response);
  bool HandleOutDockingStatus(const RequestPtr & request, const ResponsePtr & response);
  bool HandleUpgrade(const RequestPtr & request, const ResponsePtr & response);
  bool HandleMainSwitch(const RequestPtr & request, const ResponsePtr & response);
  bool HandleCancelPatrolClean(const RequestPtr & request, const ResponsePtr & response);

  // Queries of model 101.
  bool HandleFsmQuery(const RequestPtr & request, const ResponsePtr & response);
  bool HandleMoveTraceQuery(const RequestPtr & request, const ResponsePtr & response);
  bool HandleCurrentTaskIdQuery(const RequestPtr & request, const ResponsePtr & response);
  bool HandleScoreQuery(const RequestPtr & request, const ResponsePtr & response);
  bool HandleQueryRobotInfo(const RequestPtr & request, const ResponsePtr & response);

  // Maps.
  bool QueryLastMap(const RequestPtr & request, const ResponsePtr & response);
  bool HandleMapSet(const RequestPtr & request, const ResponsePtr & response);
  bool HandleMapDel(const RequestPtr & request, const ResponsePtr & response);

  bool IsMainSwitchOpen() const {return main_switch_.load();}

private:
  TaskHandler();
  void InitDispatchTable();
  // Dispatch without the check for a mapping start under way.
  bool DispatchToHandler(const RequestPtr & request, const ResponsePtr & response);
  // A station visit or docking runs on a thread of its own and answers through `send`: its
  // lease may take a while, and meanwhile the service answers other requests (a pause).
  void HandleLeasedRequestDeferred(const std::shared_ptr<TaskCenter> & center,
    LeaseService lease, const RequestPtr & request, const ResponsePtr & response, SendReply send);
  void Register(int32_t model, int32_t cmd,
    bool (TaskHandler::*handler)(const RequestPtr &, const ResponsePtr &));

  DoTaskDispatchTable dispatch_table_;
  // Set by 102/20003; nothing reads it yet.
  std::atomic<bool> main_switch_{true};
  MapRequestHandler map_request_handler_;
};

// Creates "do_task" on `node` in its default callback group, served by the handler object (built
// here on first use).
rclcpp::Service<DoTaskSrv>::SharedPtr CreateDoTaskService(rclcpp_lifecycle::LifecycleNode & node);

}  // namespace task_center

#endif  // TASK_CENTER_TASK_HANDLER_H
