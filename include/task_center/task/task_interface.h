#ifndef TASK_CENTER_TASK_TASK_INTERFACE_H
#define TASK_CENTER_TASK_TASK_INTERFACE_H

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <velkaron_protocol/msg/task_and_map_id.hpp>
#include <velkaron_protocol/msg/task_center_fsm_status.hpp>

#include "common_util/time_order.h"
#include "task_center/order_arbiter.h"
#include "task_center/task/task_checker.h"

namespace task_center
{

// Scoped: the task schema already puts TASK_IDLE and TASK_RUNNING into this namespace.
enum class TaskStatus : int32_t
{
  TASK_IDLE = 0,
  TASK_RUNNING = 1,
  TASK_NEXTSTEP = 2,
  TASK_NEXTSTAGE = 3,
  TASK_OVER = 4,
  TASK_ERROR = 5,
  TASK_ROBED = 6,
  TASK_PAUSE = 7,
  TASK_CANCEL = 8,
  TASK_CANCELING = 9,
};

// Alive until finished, failed or cancelled; paused, preempted and cancelling tasks are alive.
bool IsAliveStatus(TaskStatus status);

// The FSM sub status that names a cleaning job's type (cron, temporary, cruise); the ignore
// status for any other type.
int32_t JobTypeSubStatus(int32_t task_type);

// What a task is, as request handlers and the scheduler ask it. Stored as int32 in `task_kind_`.
struct TaskKind
{
  enum : int32_t
  {
    CLEANING = 0,
    LOCATION = 1,
    NAVIGATION = 2,
    STATION = 3,
    MAPPING = 4,
    ELEVATOR = 5,
    TEMPORARY_DOCKING = 6,
    WAITING_POINT_REST = 7,
    STATION_SUB_TASK = 8,
  };
};

// Base priorities: the smaller runs first.
struct TaskPriority
{
  enum : int32_t
  {
    STATION = -4,          // supply composites, elevator rides, in-station sub-tasks
    DOCKING = -3,          // temporary docking and waiting-point rest
    NAVIGATION = -1,       // navigation and mapping
    CLEANING = 0,          // cleaning, patrol, waste handling, arm grasping, location
    STAY_IN_STATION = 1,   // a visit that stays in the station, a rest at a waiting point
  };
};

// A request names a model or command its task does not take.
constexpr int kErrorIllegalModelOrCmd = 100500003;

// Priority every paused task reports, whatever its own.
constexpr int32_t kPausedTaskPriority = -4;

// Model code of cleaning jobs.
constexpr int32_t kSweepTaskModel = 4;

// The root of every task the task center queues and runs. Status is atomic and changes only
// through SetTaskStatus; every other field is used under the task-center mutex.
class TaskInterface
{
public:
  TaskInterface(int32_t model, int32_t cmd, int32_t priority, int32_t task_kind, std::string id);
  virtual ~TaskInterface() = default;

  TaskInterface(const TaskInterface &) = delete;
  TaskInterface & operator=(const TaskInterface &) = delete;

  // Runs each checker whose period has passed since its last run.
  virtual void RunCheckers();
  virtual bool DoTask() = 0;
  virtual bool DoCancel() = 0;
  virtual bool DoRecover() = 0;
  virtual bool DoPreempt() = 0;
  virtual bool BeforeRemove() = 0;
  virtual bool DoPause() = 0;
  // Called by the scheduler in each of its cycles while this task is the current one and paused,
  // as a paused task is not stepped: what the pause still owes (a switch-off the controller
  // refused) goes on from here. A wait it starts is stepped as any other.
  virtual void StepWhilePaused() {}
  // How many stages this task has taken up so far: a job counts the sub-tasks it took up, any
  // other task has none. The scheduler compares the count around a step to see a stage begin.
  virtual uint64_t StagesTakenUp() const {return 0;}
  virtual bool IsAlive();
  virtual bool IsRunning();
  virtual bool CanOperate();
  // A cancel (the user's or a cancel-all) was taken and is under way: another one has nothing
  // to add. An end the task decided on by itself is no cancel (EndUnderWay).
  virtual bool CancelUnderWay();
  // An end other than a cancel (over, error) the task decided on is under way: what it started
  // is being stopped, and the end stays.
  virtual bool EndUnderWay() const {return false;}
  // On its way out: a cancel taken is under way, or an end of the task's own. Such a task goes
  // on only to stop what it started; nothing new is started for it.
  bool WindingDown() {return CancelUnderWay() || EndUnderWay();}
  // A cancel landing now (the user's, a cancel-all) has nothing to add, and is answered success
  // without asking the task: a cancel is already under way, or the task ends on its own and
  // keeps that end. A job takes a cancel landing while its stage ends (CompositeTask).
  virtual bool CancelHasNothingToAdd() {return WindingDown();}
  virtual int32_t GetPriority();
  virtual TaskStatus GetTaskStatus();
  virtual void FillFsmStatus(velkaron_protocol::msg::TaskCenterFsmStatus & status) = 0;
  virtual bool FillTaskAndMapId(velkaron_protocol::msg::TaskAndMapId & ids);
  // The one place a status changes; a change is logged and republishes the FSM status.
  virtual void SetTaskStatus(TaskStatus status);

  // Refuses the request the task was built from: error 10003 with `text`, which is reported.
  void RefuseRequest(std::string text);

  // The task's own status, whatever a subclass reports through GetTaskStatus.
  TaskStatus OwnStatus() const {return static_cast<TaskStatus>(status_.load());}

  int32_t priority_;
  std::atomic<int32_t> status_{static_cast<int32_t>(TaskStatus::TASK_IDLE)};
  // Status to return to after a pause, -1 when none.
  int32_t saved_status_ = -1;
  int32_t model_;
  int32_t cmd_;
  // Its place in time: when the service took the request that asked for it, or, for work nobody
  // asked for by request, when the queue took it (0 before). Equal priorities run in this order,
  // and the task center's arbiter keeps what concerns the task (its grant, its pause) by it.
  common_util::TimeOrder asked_at_ = 0;
  // Not unique: tasks are told apart by address.
  std::string task_id_;
  int32_t errornum_ = 0;
  std::string errormsg_;
  int32_t task_kind_;
  std::vector<std::shared_ptr<TaskChecker>> checkers_;
  // Set by the queue when it takes the task: a task never queued has no run to report.
  bool queued_ = false;
  // The request that asked for the task may move a robot stopped before it (the operator's): once
  // the task first runs, the stops older than asked_at_ are lifted (TaskCenter::SpendGrantUnlock),
  // at the release of the emergency stop or the bumper when they hold the robot then; taking the
  // request back drops the grant.
  bool moves_robot_ = false;
  // Set once the task has been current: preempted and back in the queue, it is resumed work, not
  // work on its way.
  bool been_current_ = false;
};

// Heap order of the task queue: the top is the smallest priority, then the earliest arrival.
// Places are unique, so the order is total and every rebuild of the heap keeps it.
struct TaskPriorityCompare
{
  bool operator()(TaskInterface * a, TaskInterface * b) const
  {
    return OrderArbiter::RunsAfter(
      OrderArbiter::Work{a->GetPriority(), a->asked_at_},
      OrderArbiter::Work{b->GetPriority(), b->asked_at_});
  }
};

}  // namespace task_center

#endif  // TASK_CENTER_TASK_TASK_INTERFACE_H
