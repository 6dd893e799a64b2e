#ifndef TASK_CENTER_TASK_SCHEDULER_H
#define TASK_CENTER_TASK_SCHEDULER_H

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>

#include "common_util/steady_clock.h"

namespace task_center
{

class TaskCenter;
class TaskInterface;

constexpr int kErrorScheduleDoTask = 100500056;
constexpr int32_t kEventTryWakeUp = 10054;
constexpr int32_t kPatrolCleanModel = 1000;
// Stepped every cycle, also while running.
inline const char * const kWasteHandleCompositeTaskId = "waste_handle_composite_task";

// Name of the scheduler thread, as tools that list threads show it.
inline const char * const kSchedulerThreadName = "task_scheduler";

// The task center's scheduler: one thread that, in cycles, chooses the current task from the
// queue, preempts it for a task that must run first, steps it and removes it when it is done.
// Each cycle runs under the task-center mutex; the sleep after it does not.
class TaskScheduler
{
public:
  using Period = std::chrono::milliseconds;
  static constexpr Period kIdlePeriod{1000};
  static constexpr Period kEmptyQueuePeriod{500};
  static constexpr Period kTaskPeriod{200};
  static constexpr Period kPatrolPeriod{50};

  explicit TaskScheduler(TaskCenter & center);
  ~TaskScheduler();
  TaskScheduler(const TaskScheduler &) = delete;
  TaskScheduler & operator=(const TaskScheduler &) = delete;

  // Starts the scheduler thread for `center` (the owner of this scheduler); a thread started
  // before is told to stop. The thread ends at the first cycle that finds the node neither
  // active nor activating, after Stop, or once the node is gone.
  void Start(const std::weak_ptr<TaskCenter> & center);
  // Tells the thread to stop and wakes it from its sleep; does not wait, so it may be called
  // inside a lifecycle transition and with the task-center mutex held.
  void Stop();
  // Whether the thread started last has not yet ended.
  bool IsThreadRunning() const;

  // One cycle, taking the task-center mutex; returns the sleep that follows it.
  Period RunCycle();
  // The clock that spaces the wake-up events (the steady one unless a test drives time); callers
  // hold the task-center mutex.
  void SetClockUnlock(std::shared_ptr<const common_util::SteadyClock> clock);

private:
  struct ThreadControl;

  static void ThreadBody(std::weak_ptr<TaskCenter> center, std::shared_ptr<ThreadControl> control);

  // The steps of one cycle; the caller holds the task-center mutex.
  void PublishWakeUpEventUnlock();
  bool WorkIsWaitingUnlock();
  bool MustIdleUnlock();
  void FinishCancelAllUnlock();
  Period TakeQueueTopUnlock();
  // A pause that completed after every owner let go of it is lifted.
  void ResumeUnownedPauseUnlock();
  void ResortIfPriorityChangedUnlock();
  std::optional<Period> PreemptUnlock();
  Period StepCurrentTaskUnlock();
  bool RunWasteStepUnlock(TaskInterface * task);

  // The queue's top is about to become current (from an empty robot or by preemption): true when
  // a cancel carried to it takes it instead, the task then cancelled and gone from the queue.
  bool TakenByCarriedCancelUnlock(TaskInterface * top);
  void MakeCurrentUnlock(TaskInterface * task);
  void RemoveCurrentUnlock();

  TaskCenter & center_;
  std::shared_ptr<const common_util::SteadyClock> clock_ = common_util::SystemSteadyClock();
  // When the wake-up event was last published on clock_; none yet at start.
  std::optional<common_util::SteadyClock::TimePoint> last_wake_up_event_;
  // The control of the thread started last; guarded by control_mutex_.
  mutable std::mutex control_mutex_;
  std::shared_ptr<ThreadControl> control_;
};

}  // namespace task_center

#endif  // TASK_CENTER_TASK_SCHEDULER_H
