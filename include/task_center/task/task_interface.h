#ifndef TASK_CENTER_TASK_TASK_INTERFACE_H
#define TASK_CENTER_TASK_TASK_INTERFACE_H

#include <atomic>
#include <cstdint>
#include <string>

#include <velkaron_protocol/msg/task_and_map_id.hpp>
#include <velkaron_protocol/msg/task_center_fsm_status.hpp>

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

// Priority every paused task reports, whatever its own.
constexpr int32_t kPausedTaskPriority = -4;

// The root of every task the task center queues and runs.
class TaskInterface
{
public:
  TaskInterface(int32_t model, int32_t cmd, int32_t priority, int32_t task_kind, std::string id);
  virtual ~TaskInterface() = default;

  TaskInterface(const TaskInterface &) = delete;
  TaskInterface & operator=(const TaskInterface &) = delete;

  virtual bool DoTask() = 0;
  virtual bool DoCancel() = 0;
  virtual bool DoRecover() = 0;
  virtual bool DoPreempt() = 0;
  virtual bool BeforeRemove() = 0;
  virtual bool DoPause() = 0;
  virtual bool IsAlive();
  virtual bool IsRunning();
  virtual bool CanOperate();
  virtual int32_t GetPriority();
  virtual TaskStatus GetTaskStatus();
  virtual void FillFsmStatus(velkaron_protocol::msg::TaskCenterFsmStatus & status) = 0;
  virtual bool FillTaskAndMapId(velkaron_protocol::msg::TaskAndMapId & ids);
  // The one place a status changes; a change republishes the FSM status.
  virtual void SetTaskStatus(TaskStatus status);

  int32_t priority_;
  std::atomic<int32_t> status_{static_cast<int32_t>(TaskStatus::TASK_IDLE)};
  // Status to return to after a pause, -1 when none.
  int32_t saved_status_ = -1;
  int32_t model_;
  int32_t cmd_;
  // Whole seconds of the wall clock.
  int32_t create_time_;
  std::string task_id_;
  int32_t errornum_ = 0;
  std::string errormsg_;
  int32_t task_kind_;
};

// Heap order of the task queue: the top is the smallest priority, then the earliest creation.
struct TaskPriorityCompare
{
  bool operator()(TaskInterface * a, TaskInterface * b) const
  {
    const int32_t pa = a->GetPriority();
    const int32_t pb = b->GetPriority();
    if (pa != pb) {
      return pa > pb;
    }
    return a->create_time_ > b->create_time_;
  }
};

}  // namespace task_center

#endif  // TASK_CENTER_TASK_TASK_INTERFACE_H
