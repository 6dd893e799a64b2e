#include "task_center/task_scheduler.h"

#include <cstdint>
#include <ctime>
#include <string>
#include <thread>
#include <utility>

#include <lifecycle_msgs/msg/state.hpp>
#include <rclcpp/rclcpp.hpp>

#include "common_util/thread_name.h"
#include "robot/task_center.pb.h"
#include "task_center/error_report.h"
#include "task_center/neighbour_links.h"
#include "task_center/robot_state.h"
#include "task_center/param_manager.h"
#include "task_center/task/task_interface.h"
#include "task_center/task_center.h"
#include "task_center/task_center_constants.h"
#include "task_center/task_center_holders.h"
#include "task_center/topic_sub_manager.h"

namespace task_center
{

namespace
{

// Seconds between wake-up events while no parameter record exists.
constexpr int64_t kDefaultTryWakeUpSpace = 20;

using LifecycleState = lifecycle_msgs::msg::State;

// A shutdown from the active state lets the tasks wind down (TaskCenter::on_shutdown) before
// the scheduler stops.
bool ActiveOrActivating(uint8_t state)
{
  return state == LifecycleState::PRIMARY_STATE_ACTIVE ||
         state == LifecycleState::TRANSITION_STATE_ACTIVATING ||
         state == LifecycleState::TRANSITION_STATE_SHUTTINGDOWN;
}

}  // namespace

// Shared by the scheduler and its thread, so the thread never waits on memory of a node that
// may be destroyed meanwhile.
struct TaskScheduler::ThreadControl
{
  std::mutex mutex;
  std::condition_variable wake;
  bool stop = false;
  bool running = true;

  // Sleeps `period` unless stopped; false once stopped.
  bool Sleep(Period period)
  {
    std::unique_lock<std::mutex> lock(mutex);
    wake.wait_for(lock, period, [this] {return stop;});
    return !stop;
  }

  bool Stopped()
  {
    std::lock_guard<std::mutex> lock(mutex);
    return stop;
  }
};

TaskScheduler::TaskScheduler(TaskCenter & center)
: center_(center) {}

TaskScheduler::~TaskScheduler()
{
  Stop();
}

void TaskScheduler::Start(const std::weak_ptr<TaskCenter> & center)
{
  Stop();
  auto control = std::make_shared<ThreadControl>();
  {
    std::lock_guard<std::mutex> lock(control_mutex_);
    control_ = control;
  }
  // Logged here rather than by the thread, so that it comes before whatever follows activation.
  RCLCPP_INFO(center_.get_logger(), "Do task start %ld", static_cast<long>(std::time(nullptr)));
  // Detached: a transition must not wait for a cycle that may itself wait for the transition.
  // The thread holds the node only during a cycle.
  std::thread(&TaskScheduler::ThreadBody, center, control).detach();
}

void TaskScheduler::Stop()
{
  std::shared_ptr<ThreadControl> control;
  {
    std::lock_guard<std::mutex> lock(control_mutex_);
    control = control_;
  }
  if (!control) {
    return;
  }
  {
    std::lock_guard<std::mutex> lock(control->mutex);
    control->stop = true;
  }
  control->wake.notify_all();
}

bool TaskScheduler::IsThreadRunning() const
{
  std::shared_ptr<ThreadControl> control;
  {
    std::lock_guard<std::mutex> lock(control_mutex_);
    control = control_;
  }
  if (!control) {
    return false;
  }
  std::lock_guard<std::mutex> lock(control->mutex);
  return control->running;
}

void TaskScheduler::ThreadBody(
  std::weak_ptr<TaskCenter> weak_center, std::shared_ptr<ThreadControl> control)
{
  common_util::NameThisThread(kSchedulerThreadName);
  rclcpp::Logger logger = rclcpp::get_logger(kTaskCenterNodeName);
  if (const std::shared_ptr<TaskCenter> center = weak_center.lock()) {
    logger = center->get_logger();
  }
  while (true) {
    Period period = kTaskPeriod;
    {
      const std::shared_ptr<TaskCenter> center = weak_center.lock();
      if (!center) {
        break;
      }
      const uint8_t state = center->get_current_state().id();
      if (!ActiveOrActivating(state) || control->Stopped()) {
        RCLCPP_INFO(logger, "task center is not active, exit task schedule %d",
          static_cast<int>(state));
        break;
      }
      period = center->task_scheduler_.RunCycle();
    }
    if (!control->Sleep(period)) {
      break;
    }
  }
  RCLCPP_INFO(logger, "exit do task %ld", static_cast<long>(std::time(nullptr)));
  std::lock_guard<std::mutex> lock(control->mutex);
  control->running = false;
}

TaskScheduler::Period TaskScheduler::RunCycle()
{
  std::lock_guard<TaskCenterMutex> lock(center_.mutex_);
  PublishWakeUpEventUnlock();
  center_.LiftDeferredStopsUnlock();
  ResumeUnownedPauseUnlock();
  // Before idling: a task that refused the cancel while its pause was under way can be cancelled
  // once paused, and a paused task is not stepped. The answer's own cancel runs whatever the
  // task center's state; so does its retry.
  if (center_.cancel_all_flag_) {
    FinishCancelAllUnlock();
  }
  if (center_.current_task_ != nullptr &&
    center_.current_task_->GetTaskStatus() == TaskStatus::TASK_PAUSE)
  {
    center_.current_task_->StepWhilePaused();
  }
  if (MustIdleUnlock()) {
    return kIdlePeriod;
  }
  if (center_.current_task_ == nullptr) {
    return TakeQueueTopUnlock();
  }
  ResortIfPriorityChangedUnlock();
  if (const std::optional<Period> switched = PreemptUnlock()) {
    return *switched;
  }
  return StepCurrentTaskUnlock();
}

void TaskScheduler::PublishWakeUpEventUnlock()
{
  if (!center_.sleep_flag_ || center_.task_center_status_ == TASK_CENTER_DOCKING) {
    return;
  }
  const std::shared_ptr<ParamManager> params = g_param_manager.Get();
  const int64_t space = params ? params->try_wake_up_space : kDefaultTryWakeUpSpace;
  // On the steady clock: a wall clock stepped back would hold the reminder back as long.
  const common_util::SteadyClock::TimePoint now = clock_->Now();
  if ((last_wake_up_event_ && now - *last_wake_up_event_ < std::chrono::seconds(space)) ||
    !WorkIsWaitingUnlock())
  {
    return;
  }
  center_.PublishRobotEvent(kEventTryWakeUp, {});
  last_wake_up_event_ = now;
}

void TaskScheduler::SetClockUnlock(std::shared_ptr<const common_util::SteadyClock> clock)
{
  clock_ = clock ? std::move(clock) : common_util::SystemSteadyClock();
}

bool TaskScheduler::WorkIsWaitingUnlock()
{
  TaskInterface * const current = center_.current_task_;
  const size_t queued = center_.task_queue_.size();
  if (current == nullptr) {
    return queued != 0;
  }
  switch (current->task_kind_) {
    case TaskKind::CLEANING:
      // A cleaning job resting docked is not waiting for the robot, unless more work is queued.
      return center_.GetFsmStatus().status != task_center::FSM_DOCKING || queued > 1;
    case TaskKind::WAITING_POINT_REST:
      return queued > 1;
    default:
      return true;
  }
}

bool TaskScheduler::MustIdleUnlock()
{
  TaskInterface * const current = center_.current_task_;
  if (center_.shutting_down_) {
    // The tasks wind down whatever the robot's rest or charge; a paused one has nothing to step.
    return current != nullptr && current->GetTaskStatus() == TaskStatus::TASK_PAUSE;
  }
  const auto level_zero =
    TopicSubManager::GetInstance()->topic_sub_robot_info_level_zero->GetMsg();
  if (level_zero.in_charge && !GetRobotState()->InStation()) {
    return true;
  }
  // A paused task has nothing to step (only StepWhilePaused runs). One whose pause is under way
  // is stepped until the pause completes (closing its actuators); PreemptUnlock keeps other work
  // from taking it meanwhile.
  if ((current != nullptr && current->GetTaskStatus() == TaskStatus::TASK_PAUSE) ||
    center_.sleep_flag_ || center_.task_center_status_ == TASK_CENTER_UPGRADE)
  {
    return true;
  }
  if (center_.task_center_status_ != TASK_CENTER_DOCKING) {
    return false;
  }
  if (BaseStationInUse() && center_.SetTaskCenterStatus(TASK_CENTER_NORMAL)) {
    RCLCPP_INFO(center_.get_logger(), "have station, task center exit docking status");
    return false;
  }
  return true;
}

void TaskScheduler::FinishCancelAllUnlock()
{
  TaskInterface * const current = center_.current_task_;
  // A task asked for after the cancel-all (it preempted the refusing one) is not taken.
  if (current != nullptr && center_.order_->TakenByACancelAll(current->asked_at_)) {
    center_.WithdrawGrantUnlock(*current);
    // A task still winding down keeps being scheduled; the cancel-all is retried next cycle,
    // unless the cancel has nothing to add to the task. A task that has ended meanwhile is not
    // cancelled again, only removed.
    if (current->IsAlive() &&
      (current->CancelHasNothingToAdd() || !current->DoCancel() ||
      current->GetTaskStatus() != TaskStatus::TASK_CANCEL))
    {
      return;
    }
    RemoveCurrentUnlock();
  }
  // Requests answered after the cancel-all stay queued.
  center_.CancelTakenQueuedTasksUnlock();
  center_.cancel_all_flag_ = false;
}

TaskScheduler::Period TaskScheduler::TakeQueueTopUnlock()
{
  if (center_.task_queue_.empty()) {
    return kEmptyQueuePeriod;
  }
  TaskInterface * const top = center_.task_queue_.front();
  if (TakenByCarriedCancelUnlock(top)) {
    return kTaskPeriod;
  }
  MakeCurrentUnlock(top);
  RCLCPP_INFO(center_.get_logger(), "Start do task, task id : %s",
    center_.current_task_->task_id_.c_str());
  // Its first step runs in the next cycle.
  return kTaskPeriod;
}

void TaskScheduler::ResumeUnownedPauseUnlock()
{
  TaskInterface * const current = center_.current_task_;
  if (current == nullptr || current->GetTaskStatus() != TaskStatus::TASK_PAUSE ||
    !center_.order_->PauseLetGo(current->asked_at_))
  {
    return;
  }
  // The resume passed its checks when answered; a stop pressed since waits for it to end.
  if (TaskCenter::RobotBlocksRecovery()) {
    return;
  }
  RCLCPP_INFO(center_.get_logger(), "pause completed after its owners resumed: task resumes");
  if (!center_.ResumePausedTaskUnlock()) {
    center_.order_->PauseLifted(current->asked_at_);
    ReportError(kErrorRecoverTaskRefused, "task refused the resume its owners asked for");
  }
}

void TaskScheduler::ResortIfPriorityChangedUnlock()
{
  TaskInterface * const current = center_.current_task_;
  const int32_t priority = current->GetPriority();
  if (priority != center_.current_priority_) {
    RCLCPP_INFO(center_.get_logger(),
      "current task priority happen change, readjust task queue");
    center_.current_priority_ = priority;
  }
  // Every cycle: the pause of the current task changes its priority whenever it completes.
  center_.ReorderQueueUnlock();
}

std::optional<TaskScheduler::Period> TaskScheduler::PreemptUnlock()
{
  TaskInterface * const current = center_.current_task_;
  if (center_.task_queue_.empty() || center_.task_queue_.front() == current) {
    return std::nullopt;
  }
  TaskInterface * const top = center_.task_queue_.front();
  // A task whose pause is under way goes on to complete it: the pause's owners keep the robot,
  // and only their resume lets other work take it. A task that runs gives the robot only to a
  // higher priority: of equal ones, the place orders the queued tasks alone.
  if (current->GetTaskStatus() == TaskStatus::TASK_CANCELING ||
    center_.PausedOrPausingUnlock(*current) ||
    (current->GetTaskStatus() != TaskStatus::TASK_ROBED &&
    top->GetPriority() >= current->GetPriority()))
  {
    return std::nullopt;
  }
  RCLCPP_DEBUG(center_.get_logger(), "do task step into preempt area");
  current->been_current_ = true;
  // Taken by a cancel carried to it, the top never takes the robot: the current task goes on.
  if (TakenByCarriedCancelUnlock(top)) {
    return kTaskPeriod;
  }
  if (current->GetTaskStatus() != TaskStatus::TASK_ROBED) {
    if (!current->DoPreempt()) {
      RCLCPP_DEBUG(center_.get_logger(), "preempt false, continue schedule current task");
      return std::nullopt;
    }
    RCLCPP_INFO(center_.get_logger(), "do task step into preempt and success");
    if (current->GetTaskStatus() == TaskStatus::TASK_CANCELING) {
      return kTaskPeriod;
    }
  }
  // A grant kept under the emergency stop or the bumper stays kept: it is carried out at the
  // release, whichever task runs then (TaskCenter::SpendGrantUnlock).
  // The preempted task stays queued and is current again once it is the top.
  MakeCurrentUnlock(top);
  return kTaskPeriod;
}

TaskScheduler::Period TaskScheduler::StepCurrentTaskUnlock()
{
  TaskInterface * const task = center_.current_task_;
  task->RunCheckers();
  // A running task advances through its own callbacks.
  if (!task->IsRunning() || task->task_id_ == kWasteHandleCompositeTaskId) {
    // Read before a removal can delete the task.
    const TaskStatus status = task->GetTaskStatus();
    if (!task->IsAlive()) {
      RemoveCurrentUnlock();
      return kTaskPeriod;
    }
    if (status == TaskStatus::TASK_PAUSE) {
      return kTaskPeriod;
    }
    if (task->model_ == kPatrolCleanModel) {
      RCLCPP_INFO(center_.get_logger(), "Start do task, task id : %s", task->task_id_.c_str());
      RCLCPP_INFO(center_.get_logger(), "PATROL_CLEAN task, task  status is %d",
        static_cast<int>(status));
    }
    const uint64_t stages = task->StagesTakenUp();
    if (!task->DoTask()) {
      ReportError(kErrorScheduleDoTask, "Schedule DoTask failed, errornum_ = %d, errormsg = %s",
        task->errornum_, task->errormsg_.c_str());
    }
    if (!task->IsAlive()) {
      RemoveCurrentUnlock();
      return kTaskPeriod;
    }
    if (task->StagesTakenUp() != stages) {
      // The job went on to its next stage, as new work as a task just made current.
      center_.HoldForCarriedPauseUnlock(*task);
    }
  }
  const Period period = task->model_ == kPatrolCleanModel ? kPatrolPeriod : kTaskPeriod;
  if (!center_.task_queue_.empty() && center_.task_queue_.front() == task &&
    RunWasteStepUnlock(task))
  {
    return kTaskPeriod;
  }
  return period;
}

bool TaskScheduler::RunWasteStepUnlock(TaskInterface * task)
{
  const NeighbourLinks & links = GetNeighbourLinks();
  return links.waste_step ? links.waste_step(task) : false;
}

bool TaskScheduler::TakenByCarriedCancelUnlock(TaskInterface * top)
{
  // A task that ran already and waits to be resumed is no work on its way: no cancel is carried
  // to it.
  if (!center_.NeverCurrentUnlock(*top) ||
    !center_.order_->CarriedCancelTakes(OrderArbiter::Work{top->GetPriority(), top->asked_at_},
    center_.NeverCurrentWorkUnlock(top)))
  {
    return false;
  }
  // A cancel answered while no task was current, after this one was asked, takes it now.
  RCLCPP_INFO(center_.get_logger(), "cancel task on its way, task id : %s",
    top->task_id_.c_str());
  center_.CancelQueuedTaskUnlock(top);
  return true;
}

void TaskScheduler::MakeCurrentUnlock(TaskInterface * task)
{
  task->been_current_ = true;
  center_.current_task_ = task;
  center_.current_priority_ = task->GetPriority();
  center_.HoldForCarriedPauseUnlock(*task);
  // A task started by request runs now: its grant lifts the stops older than itself.
  center_.SpendGrantUnlock(*task);
}

void TaskScheduler::RemoveCurrentUnlock()
{
  // By address: ids are not unique, and a twin of the current task must stay queued.
  center_.RemoveTaskUnlock(center_.current_task_, true);
  center_.current_task_ = nullptr;
}

}  // namespace task_center
