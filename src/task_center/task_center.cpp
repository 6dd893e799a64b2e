#include "task_center/task_center.h"

#include <algorithm>
#include <chrono>
#include <iostream>
#include <memory>
#include <stdexcept>
#include <thread>
#include <utility>

#include <lifecycle_msgs/msg/state.hpp>

#include "cloud/base_station.h"
#include "common_util/instance_holder.h"
#include "cloud/temporary_docking_point.h"
#include "task_center/client_manager.h"
#include "task_center/error_report.h"
#include "task_center/grpc/lift_control_grpc.h"
#include "task_center/grpc/task_upload.h"
#include "task_center/map_id_holder.h"
#include "task_center/map_manager.h"
#include "task_center/robot_state.h"
#include "task_center/param_manager.h"
#include "task_center/task/goal_keeper.h"
#include "task_center/task/goal_registry.h"
#include "task_center/task_center_constants.h"
#include "task_center/task_center_holders.h"
#include "task_center/task_handler.h"
#include "waste_manager/waste_manager.h"

namespace task_center
{

namespace
{

constexpr std::chrono::milliseconds kTaskAndMapIdPeriod{2000};
constexpr std::chrono::seconds kFsmStatusPeriod{1};
// How long a shutdown from the active state lets the tasks wind down, and how often it looks.
constexpr std::chrono::milliseconds kShutdownWindDownLimit{60000};
constexpr std::chrono::milliseconds kWindDownPoll{50};

bool IsInPrimaryState(rclcpp_lifecycle::LifecycleNode & node, uint8_t state)
{
  return node.get_current_state().id() == state;
}

// Says why the robot stays stopped after a grant or a resume; true when it moves.
bool ReportLift(const rclcpp::Logger & logger, OrderArbiter::Lift lift)
{
  switch (lift) {
    case OrderArbiter::Lift::kMoves:
      return true;
    case OrderArbiter::Lift::kKeptForTheRelease:
      // Answered all the same: the lift keeps its place and is made once released.
      RCLCPP_WARN(logger, "robot stays stopped: emergency stop pressed or bumper triggered");
      return false;
    case OrderArbiter::Lift::kStopStands:
      RCLCPP_INFO(logger,
        "robot stays stopped: a stop came after the grant, or one the requester may not lift");
      return false;
    case OrderArbiter::Lift::kNoGrant:
      break;
  }
  return false;
}

}  // namespace

namespace
{
common_util::InstanceHolder<TaskCenter> g_task_center;
}  // namespace

std::shared_ptr<TaskCenter> TaskCenterInstance()
{
  return g_task_center.Get();
}

void SetTaskCenterInstance(std::shared_ptr<TaskCenter> center)
{
  g_task_center.Set(std::move(center));
}

void PublishTaskEvent(int32_t event_id)
{
  if (const std::shared_ptr<TaskCenter> center = TaskCenterInstance()) {
    center->PublishRobotEvent(event_id, {});
  }
}

std::string ReportedMapId()
{
  return GetMapId(CurrentMapId.Get());
}

TaskCenter::TaskCenter(const rclcpp::NodeOptions & options,
  std::shared_ptr<TaskRecordOutbox> task_records)
: rclcpp_lifecycle::LifecycleNode(kTaskCenterNodeName, options),
  task_records_(std::move(task_records))
{
  if (!task_records_) {
    throw std::invalid_argument("a task center needs the outbox of the task records");
  }
  mutex_.SetReleaseHook([this] {PublishPendingFsmStatus();});
  // The other nodes ask the arbiter through the robot-state interface.
  ConnectOrderArbiter(order_);
}

bool TaskCenter::Init()
{
  // Judged by the state reached: a transition that throws goes through error processing and
  // leaves the node unconfigured (finalized if that fails too), neither configured nor active.
  configure();
  if (!IsInPrimaryState(*this, lifecycle_msgs::msg::State::PRIMARY_STATE_INACTIVE)) {
    ReportError(kErrorTaskCenterNotConfigured, "Task center is not configured");
    return false;
  }
  activate();
  if (!IsInPrimaryState(*this, lifecycle_msgs::msg::State::PRIMARY_STATE_ACTIVE)) {
    ReportError(kErrorTaskCenterNotActivated, "Task center is not activated");
    return false;
  }
  FsmStatus idle;
  idle.status = FSM_IDLE;
  idle.sub_status = FSM_SUB_STATUS_IGNORE;
  std::lock_guard<TaskCenterMutex> lock(mutex_);
  topic_pub_manager_->publisher_fsm_status->Publish(idle);
  last_fsm_status_ = idle;
  return true;
}

TaskCenter::CallbackReturn TaskCenter::on_configure(const rclcpp_lifecycle::State &)
{
  // The keeper of goals is the process's, made where it starts; a task center never makes one.
  if (!g_goal_keeper.Get()) {
    ReportError(kErrorNoGoalKeeper,
      "the task center cannot be configured: the process has no keeper of goals");
    return CallbackReturn::FAILURE;
  }
  // So are its actuator devices, which every actuator worker goes through.
  if (!g_actuator_devices.Get()) {
    ReportError(kErrorNoActuatorDevices,
      "the task center cannot be configured: the process has no actuator devices");
    return CallbackReturn::FAILURE;
  }
  const auto self = std::static_pointer_cast<TaskCenter>(shared_from_this());
  // Every configuration reads the settings as they stand (declared the first time), so a
  // configuration retried after a refusal, or run again after a cleanup, takes a value set
  // meanwhile; the clients and the waste manager (its settings read again) stay from the first.
  auto params = std::make_shared<ParamManager>(self);
  // The check stays whatever the configuration's end, so that what a peer sets before the next
  // one is held to it too.
  try {
    params->DeclareParameters(settings_check_);
  } catch (const rclcpp::exceptions::InvalidParameterValueException &) {
    // A setting out of its range: the line that names it was logged where it was refused.
    settings_check_ = params->Check();
    return CallbackReturn::FAILURE;
  } catch (...) {
    settings_check_ = params->Check();
    throw;
  }
  settings_check_ = params->Check();
  // Other threads read the settings: they see the record once it is filled.
  g_param_manager.Set(params);
  if (!topic_sub_manager_) {
    topic_sub_manager_ = TopicSubManager::GetInstance();
    topic_pub_manager_ = TopicPubManager::GetInstance();
  }
  // The detected-waste limits follow the parameters, not the record's initial values.
  topic_sub_manager_->topic_sub_detected_wastes->SetLimits(
    static_cast<double>(params->reliable_detected_dis_metric),
    params->base_waste_reliable_adjust_metric);
  if (configured_once_) {
    // The waste handling keeps its own settings and copies of the record's: read again too.
    if (const auto wastes = g_waste_manager.Get()) {
      wastes->DeclareParameters();
    }
    RCLCPP_INFO(get_logger(), "task center init finish");
    return CallbackReturn::SUCCESS;
  }
  sub_callback_group_ = create_callback_group(rclcpp::CallbackGroupType::MutuallyExclusive, true);
  pub_callback_group_ = create_callback_group(rclcpp::CallbackGroupType::MutuallyExclusive, true);
  const auto clients = std::make_shared<ClientManager>(self);
  try {
    g_client_manager.Set(clients);
    clients->Init();
    CreateWasteManager();
  } catch (const rclcpp::exceptions::InvalidParameterValueException &) {
    return CallbackReturn::FAILURE;
  }
  RCLCPP_INFO(get_logger(), "task center init finish");
  if (!InitialMap(CurrentMapId)) {
    ReportError(kErrorInitMapFailed, "init map info failed");
    std::cout << " map info failed" << std::endl;
  }
  timer_callback_group_ =
    create_callback_group(rclcpp::CallbackGroupType::MutuallyExclusive, true);
  configured_once_ = true;
  return CallbackReturn::SUCCESS;
}

TaskCenter::CallbackReturn TaskCenter::on_activate(const rclcpp_lifecycle::State &)
{
  const auto self = shared_from_this();
  // What can fail comes before the task service and the scheduler: a failed activation undoes
  // it and leaves nothing serving.
  try {
    topic_sub_manager_->Init(self, sub_callback_group_);
    topic_pub_manager_->Init(self, pub_callback_group_);
    task_and_map_id_timer_ = create_wall_timer(
      kTaskAndMapIdPeriod, [this] {PublishTaskAndMapId();}, timer_callback_group_);
    fsm_status_timer_ = create_wall_timer(
      kFsmStatusPeriod, [this] {
        std::lock_guard<TaskCenterMutex> lock(mutex_);
        PublishFsmStatus(true);
      });

    auto upload_client = std::make_shared<TaskUploadClient>(ProcessTaskUploadSettings(),
        task_records_);
    g_task_upload_client.Set(upload_client);
    // The lift-system channel and its completion thread exist before the first elevator ride.
    LiftSystemClient::GetInstance();
    DoWasteHandleTask();
  } catch (const std::exception & error) {
    RCLCPP_ERROR(get_logger(), "ErrorCode: %d, task center activation failed: %s",
      kErrorTaskCenterNotActivated, error.what());
    StopServing();
    return CallbackReturn::FAILURE;
  }

  RCLCPP_INFO(get_logger(), "Before DoTask current_state: %d", get_current_state().id());
  do_task_service_ = CreateDoTaskService(*this);
  {
    std::lock_guard<TaskCenterMutex> lock(mutex_);
    SetTaskCenterStatus(TASK_CENTER_NORMAL);
  }
  RCLCPP_INFO(get_logger(), "Before DoTask current_state: %d", get_current_state().id());
  active_ = true;
  task_scheduler_.Start(std::static_pointer_cast<TaskCenter>(self));
  return CallbackReturn::SUCCESS;
}

TaskCenter::CallbackReturn TaskCenter::on_deactivate(const rclcpp_lifecycle::State &)
{
  {
    std::lock_guard<TaskCenterMutex> lock(mutex_);
    if ((task_center_status_ == TASK_CENTER_NORMAL && !task_queue_.empty()) ||
      WorkOnItsWayUnlock())
    {
      RCLCPP_INFO(get_logger(), "Task center is not idle");
      return CallbackReturn::FAILURE;
    }
  }
  StopServing();
  return CallbackReturn::SUCCESS;
}

TaskCenter::CallbackReturn TaskCenter::on_shutdown(const rclcpp_lifecycle::State & previous_state)
{
  const bool active = previous_state.id() == lifecycle_msgs::msg::State::PRIMARY_STATE_ACTIVE;
  {
    // Inactive, the center may still hold tasks (a deactivation outside the normal status
    // takes them along); they go too.
    std::lock_guard<TaskCenterMutex> lock(mutex_);
    if (!active && current_task_ == nullptr && task_queue_.empty()) {
      return CallbackReturn::SUCCESS;
    }
  }
  // A shutdown cannot be refused and no task of this node runs again. The robot is held at
  // speed 0 and every task takes the cancel-all; the scheduler goes on through the shutdown, so
  // each task winds down by its own cancel (a job switches its parts off, a back-out ends) and
  // nothing new is taken. Then whatever still drives is stopped, and the node stops serving.
  RCLCPP_WARN(get_logger(), "task center shuts down: the robot is held and every task cancelled");
  const std::shared_ptr<RobotState> robot = GetRobotState();
  robot->HoldRobotSpeed(&shutdown_hold_, 0.0);
  {
    std::lock_guard<TaskCenterMutex> lock(mutex_);
    // No new goal drives the robot, and a back-out stops where it is (ProcessEnding). Marked in
    // the same locked step as the cancel-all: no scheduler cycle sees the mark before every
    // task has taken its cancel.
    robot->MarkProcessEnding();
    shutting_down_ = true;
    // An operator's drive is not held by the speed factor: the base is told to stop, and no
    // further command is forwarded (see TopicSubTeleControl).
    topic_pub_manager_->publisher_cmd_vel->Publish(geometry_msgs::msg::Twist());
    CancelAllTaskUnlock();
  }
  TopicSubTeleControl::StopIdleCheck();
  if (!TasksWoundDownWithin(kShutdownWindDownLimit)) {
    ReportError(kErrorShutdownWindDown, "task center shuts down with tasks still winding down");
  }
  StopAllMotion("task center shuts down");
  if (active) {
    StopServing();
  }
  return CallbackReturn::SUCCESS;
}

bool TaskCenter::TasksWoundDownWithin(std::chrono::milliseconds limit)
{
  const auto until = std::chrono::steady_clock::now() + limit;
  while (true) {
    {
      std::lock_guard<TaskCenterMutex> lock(mutex_);
      if (current_task_ == nullptr && task_queue_.empty()) {
        return true;
      }
    }
    if (std::chrono::steady_clock::now() >= until) {
      return false;
    }
    if (!task_scheduler_.IsThreadRunning()) {
      // Shut down while inactive: the cycles that take the tasks' ends run here.
      task_scheduler_.RunCycle();
    }
    std::this_thread::sleep_for(kWindDownPoll);
  }
}

void TaskCenter::StopServing()
{
  active_ = false;
  // Told, not awaited: a transition must not wait for a cycle.
  task_scheduler_.Stop();
  topic_sub_manager_->Reset();
  // The base's last command is a stop: nothing that drove it by "cmd_vel" (tele-control, its
  // idle check, a back-out) reaches it once the publisher goes.
  TopicSubTeleControl::StopIdleCheck();
  topic_pub_manager_->publisher_cmd_vel->ResetPublisherAfter(geometry_msgs::msg::Twist());
  topic_pub_manager_->Reset();
  // Cancelled rather than restarted: a tick after this point would publish on no topic.
  // Null after an activation that failed before making them.
  for (rclcpp::TimerBase::SharedPtr * timer : {&task_and_map_id_timer_, &fsm_status_timer_}) {
    if (*timer) {
      (*timer)->cancel();
      timer->reset();
    }
  }
  if (waste_display_timer_) {
    waste_display_timer_->cancel();
    waste_display_timer_.reset();
  }
  do_task_service_.reset();
  // Calls in flight are cancelled and the completion thread has ended before the client goes.
  const auto upload_client = g_task_upload_client.Take();
  if (upload_client) {
    upload_client->Shutdown();
  }
  // The process ends with _exit, so leases are given back here, not by static destructors.
  velkaron_base_station_manager::BaseStationManagerClient::ReleaseInstance();
  temporary_docking_point::TdpClient::ReleaseInstance();
  LiftSystemClient::ReleaseInstance();
}

bool TaskCenter::AddTask(TaskInterface * task)
{
  std::lock_guard<TaskCenterMutex> lock(mutex_);
  return AddTaskUnlock(task);
}

bool TaskCenter::AddTaskUnlock(TaskInterface * task)
{
  if (task == nullptr) {
    ReportError(kErrorAddTaskNullPtr, "AddRealTimeTask args is null ptr");
    return false;
  }
  if (QueueRefusesUnlock(task->model_)) {
    return false;
  }
  EnqueueUnlock(task);
  return true;
}

bool TaskCenter::QueueRefusesUnlock(int32_t model) const
{
  // Nothing once the node shuts down, only mapping tasks during tele-control, and nothing while
  // a mapping task runs.
  if (shutting_down_) {
    return true;
  }
  if (task_center_status_ == TASK_CENTER_TELECONTROL && model != kMappingTaskModel) {
    return true;
  }
  if (current_task_ != nullptr && current_task_->model_ == kMappingTaskModel) {
    return true;
  }
  return mapping_start_under_way_ && model != kMappingTaskModel;
}

void TaskCenter::EnqueueUnlock(TaskInterface * task)
{
  task->queued_ = true;
  if (task->asked_at_ == 0) {
    task->asked_at_ = common_util::NextTimeOrder();
  }
  order_->Queued(task->asked_at_);
  if (task->moves_robot_) {
    order_->Grant(task->asked_at_);
  }
  RequeueUnlock(task);
}

void TaskCenter::RequeueUnlock(TaskInterface * task)
{
  task_queue_.push_back(task);
  // Rebuilt, not pushed: a queued priority may have changed since the last rebuild.
  ReorderQueueUnlock();
}

void TaskCenter::ReorderQueueUnlock()
{
  // Places are unique, so equal priorities keep their arrival order.
  std::make_heap(task_queue_.begin(), task_queue_.end(), TaskPriorityCompare());
}

bool TaskCenter::AddCurrentTaskUnlock(TaskInterface * task)
{
  if (!AddTaskUnlock(task)) {
    return false;
  }
  current_task_ = task;
  current_priority_ = task->GetPriority();
  HoldForCarriedPauseUnlock(*task);
  SpendGrantUnlock(*task);
  PublishFsmStatus(false);
  return true;
}

void TaskCenter::RemoveTaskUnlock(TaskInterface * task, bool destroy)
{
  if (task_queue_.empty()) {
    PublishFsmStatus(false);
    return;
  }
  const auto found = std::find(task_queue_.begin(), task_queue_.end(), task);
  if (found != task_queue_.end()) {
    task_queue_.erase(found);
    ReorderQueueUnlock();
    // A copy: the task may be deleted on the way.
    const std::string task_id = task->task_id_;
    task->BeforeRemove();
    if (destroy) {
      if (current_task_ == task) {
        current_task_ = nullptr;
      }
      order_->Forget(task->asked_at_);
      delete task;
    }
    RCLCPP_INFO(get_logger(), "Remove task from queue, task id : %s", task_id.c_str());
  }
  if (task_queue_.empty()) {
    PublishFsmStatus(false);
  }
}

void TaskCenter::RemoveTaskUnlock(const std::string & task_id, bool destroy)
{
  if (task_queue_.empty()) {
    PublishFsmStatus(false);
    return;
  }
  const TaskPriorityCompare compare;
  std::vector<TaskInterface *> kept;
  kept.reserve(task_queue_.size());
  while (!task_queue_.empty()) {
    std::pop_heap(task_queue_.begin(), task_queue_.end(), compare);
    TaskInterface * task = task_queue_.back();
    task_queue_.pop_back();
    if (task->task_id_ != task_id) {
      kept.push_back(task);
      std::push_heap(kept.begin(), kept.end(), compare);
      continue;
    }
    task->BeforeRemove();
    if (destroy) {
      if (current_task_ == task) {
        current_task_ = nullptr;
      }
      order_->Forget(task->asked_at_);
      delete task;
    }
    RCLCPP_INFO(get_logger(), "Remove task from queue, task id : %s", task_id.c_str());
  }
  task_queue_.swap(kept);
  if (task_queue_.empty()) {
    PublishFsmStatus(false);
  }
}

bool TaskCenter::PauseTaskUnlock(Requester who)
{
  if (current_task_ == nullptr) {
    return true;
  }
  const bool paused = current_task_->GetTaskStatus() == TaskStatus::TASK_PAUSE;
  if (order_->JoinPause(current_task_->asked_at_, who, paused)) {
    return true;
  }
  if (!current_task_->DoPause()) {
    return false;
  }
  order_->PauseTaken(current_task_->asked_at_, who);
  ReorderQueueUnlock();
  PublishRobotEvent(kEventTaskPaused, {});
  return true;
}

bool TaskCenter::PausedOrPausingUnlock(TaskInterface & task) const
{
  // A pause whose owners all let go of it is still under way until complete, and the scheduler
  // then resumes the task.
  return task.GetTaskStatus() == TaskStatus::TASK_PAUSE || order_->PauseHeld(task.asked_at_);
}

void TaskCenter::CarryRefusedPauseUnlock(Requester who, common_util::TimeOrder asked)
{
  if (who != Requester::kExceptionCenter) {
    return;
  }
  const std::vector<common_util::TimeOrder> coming_next = WorkComingNextUnlock();
  if (coming_next.empty() && !order_->RequestsOnTheirWay()) {
    // Work on its way out is not work to come: the pause is owed to nothing.
    RCLCPP_INFO(get_logger(), "the center's refused pause holds nothing: no work comes next");
    return;
  }
  order_->CarryCenterPause(asked, coming_next);
}

void TaskCenter::HoldForCarriedPauseUnlock(const TaskInterface & starting)
{
  order_->HoldForCarriedPause(starting.asked_at_, *GetRobotState());
}

bool TaskCenter::ResumePausedTaskUnlock()
{
  if (!current_task_->DoRecover()) {
    return false;
  }
  order_->PauseLifted(current_task_->asked_at_);
  ReorderQueueUnlock();
  PublishRobotEvent(kEventTaskRecovered, {});
  return true;
}

bool TaskCenter::RefuseRecoveryWhileBlockedUnlock()
{
  if (!RobotBlocksRecovery()) {
    return false;
  }
  ReportError(kErrorRecoverTaskRefused,
    "Can not recovery task, because robot in emergency or in bumper trig or base node not "
    "start");
  return true;
}

bool TaskCenter::RecoverTaskUnlock(Requester who, common_util::TimeOrder asked)
{
  if (who == Requester::kExceptionCenter) {
    // Its own pause only: an exception report's stop stands until the operator's resume. With
    // nothing of its own to lift there is nothing to refuse, so its recovery goes on. A refused
    // resume lifts nothing, its stop of the robot included; one answered while the emergency
    // stop or the bumper holds the robot lifts that stop once they are released.
    if (!RecoverOwnPauseUnlock(who)) {
      return false;
    }
    MoveAgainUnlock(asked, who);
    return true;
  }
  if (RefuseRecoveryWhileBlockedUnlock()) {
    return false;
  }
  if (current_task_ != nullptr && current_task_->GetTaskStatus() == TaskStatus::TASK_PAUSE) {
    if (!ResumePausedTaskUnlock()) {
      return false;
    }
  } else if (current_task_ != nullptr) {
    // Its pause is under way: answered success, the resume lifts that pause once complete.
    order_->LetGoOfPauseUnderWay(current_task_->asked_at_);
  }
  // Also for a running task or none: the operator's resume lets a stopped robot move on, and the
  // holds that wait for the operator let go.
  ReportLift(get_logger(), order_->OperatorResume(asked, RobotBlocksRecovery(), *GetRobotState()));
  return true;
}

bool TaskCenter::RecoverOwnPauseUnlock(Requester who)
{
  if (current_task_ == nullptr) {
    return true;
  }
  const bool paused = current_task_->GetTaskStatus() == TaskStatus::TASK_PAUSE;
  switch (order_->ResumeOwnPause(current_task_->asked_at_, who, paused)) {
    case OrderArbiter::OwnResume::kHeldNone:
      return true;
    case OrderArbiter::OwnResume::kAnotherHolds:
      RCLCPP_INFO(get_logger(), "task stays paused: another pause than the resumed one stands");
      return true;
    case OrderArbiter::OwnResume::kLetGoUnderWay:
      // Its pause is under way: answered success, the resume lifts that pause once complete.
      return true;
    case OrderArbiter::OwnResume::kResumeTheTask:
      break;
  }
  if (RefuseRecoveryWhileBlockedUnlock()) {
    return false;
  }
  return ResumePausedTaskUnlock();
}

bool TaskCenter::MoveAgainUnlock(common_util::TimeOrder place, Requester who)
{
  // The exception handling center lifts only its own pause; the operator every owner's stop.
  const StopOwners owners = who == Requester::kExceptionCenter ?
    static_cast<StopOwners>(StopOwner::kCenterPause) : kEveryStopOwner;
  return ReportLift(get_logger(),
           order_->MoveAgain(place, owners, RobotBlocksRecovery(), *GetRobotState()));
}

void TaskCenter::LiftDeferredStopsUnlock()
{
  if (order_->LiftKept(RobotBlocksRecovery(), *GetRobotState())) {
    RCLCPP_INFO(get_logger(),
      "emergency stop and bumper released: the lifts kept meanwhile are made");
  }
}

void TaskCenter::SpendGrantUnlock(TaskInterface & task)
{
  ReportLift(get_logger(),
    order_->SpendGrant(task.asked_at_, RobotBlocksRecovery(), *GetRobotState()));
}

void TaskCenter::WithdrawGrantUnlock(TaskInterface & task)
{
  order_->WithdrawGrant(task.asked_at_);
}

bool TaskCenter::LeavingUnlock(TaskInterface & task) const
{
  return !task.IsAlive() || task.WindingDown() ||
         (cancel_all_flag_ && order_->TakenByACancelAll(task.asked_at_));
}

bool TaskCenter::TaskGoesOnUnlock(TaskInterface & task) const
{
  return !LeavingUnlock(task) && !PausedOrPausingUnlock(task);
}

bool TaskCenter::QueuedTaskRunsBeforeUnlock(int32_t priority) const
{
  // Every queued task is older than work queued now, so it goes first on equal priority.
  return std::any_of(task_queue_.begin(), task_queue_.end(),
           [this, priority](TaskInterface * task) {
             return task->GetPriority() <= priority && TakesTheRobotUnlock(*task);
           });
}

bool TaskCenter::KindUnderWayUnlock(int32_t kind) const
{
  // The current task is one of the queued ones.
  return std::any_of(task_queue_.begin(), task_queue_.end(),
           [this, kind](TaskInterface * task) {
             return task->task_kind_ == kind && TakesTheRobotUnlock(*task);
           });
}

bool TaskCenter::DockingUnderWayUnlock() const
{
  return task_center_status_ == TASK_CENTER_DOCKING ||
         KindUnderWayUnlock(TaskKind::TEMPORARY_DOCKING);
}

bool TaskCenter::IdleUnlock() const
{
  return task_center_status_ == TASK_CENTER_NORMAL && task_queue_.empty() &&
         current_task_ == nullptr && !WorkOnItsWayUnlock();
}

bool TaskCenter::WorkComesNextUnlock() const
{
  // Asked with no task going on as current: a job the last task preempted is current again at
  // the next cycle.
  return NewWorkComesNextUnlock() || !WorkComingNextUnlock().empty();
}

std::vector<common_util::TimeOrder> TaskCenter::WorkComingNextUnlock() const
{
  std::vector<common_util::TimeOrder> places;
  if (mapping_start_under_way_ && mapping_start_asked_ != 0) {
    places.push_back(mapping_start_asked_);
  }
  for (TaskInterface * task : task_queue_) {
    // The current task too while it goes on: its next stage is work to come.
    if (!LeavingUnlock(*task)) {
      places.push_back(task->asked_at_);
    }
  }
  return places;
}

bool TaskCenter::NewWorkComesNextUnlock() const
{
  return order_->RequestsOnTheirWay() ||
         std::any_of(task_queue_.begin(), task_queue_.end(),
         [this](TaskInterface * task) {return NeverCurrentUnlock(*task);});
}

bool TaskCenter::NeverCurrentUnlock(TaskInterface & task) const
{
  return &task != current_task_ && !task.been_current_ &&
         task.GetTaskStatus() != TaskStatus::TASK_ROBED;
}

bool TaskCenter::TakesTheRobotUnlock(TaskInterface & task) const
{
  return !LeavingUnlock(task) && !HeldCancelTakesUnlock(task);
}

bool TaskCenter::HeldCancelTakesUnlock(TaskInterface & task) const
{
  return NeverCurrentUnlock(task) &&
         order_->CarriedCancelWillTake(
    OrderArbiter::Work{task.GetPriority(), task.asked_at_}, NeverCurrentWorkUnlock(&task));
}

std::vector<OrderArbiter::Work> TaskCenter::NeverCurrentWorkUnlock(
  const TaskInterface * except) const
{
  std::vector<OrderArbiter::Work> work;
  for (TaskInterface * task : task_queue_) {
    if (task != except && NeverCurrentUnlock(*task)) {
      work.push_back(OrderArbiter::Work{task->GetPriority(), task->asked_at_});
    }
  }
  return work;
}

bool TaskCenter::WorkOnItsWayUnlock() const
{
  return mapping_start_under_way_ ||
         std::any_of(lease_request_under_way_.begin(), lease_request_under_way_.end(),
         [](const std::array<bool, kLeaseAskers> & askers) {
           return std::any_of(askers.begin(), askers.end(), [](bool waiting) {return waiting;});
         });
}

bool TaskCenter::SetTaskCenterStatus(TaskCenterStatus status)
{
  const TaskCenterStatus present = task_center_status_;
  if (status == present) {
    return true;
  }
  if (present != TASK_CENTER_NORMAL && status != TASK_CENTER_NORMAL) {
    RCLCPP_WARN(get_logger(), "task center status is not normal, can not change status %d to : %d",
      static_cast<int>(present), static_cast<int>(status));
    return false;
  }
  RCLCPP_INFO(get_logger(), "Change TaskCenter Status %d to %d", static_cast<int>(present),
    static_cast<int>(status));
  if (status == TASK_CENTER_DOCKING) {
    PublishRobotEvent(kEventDockingEntered, {});
  }
  if (present == TASK_CENTER_DOCKING) {
    PublishRobotEvent(kEventDockingLeft, {});
  }
  task_center_status_ = status;
  return true;
}

TaskCenterStatus TaskCenter::GetTaskCenterStatus()
{
  std::lock_guard<TaskCenterMutex> lock(mutex_);
  return task_center_status_;
}

void TaskCenter::SetErrorStationTaskFlagUnlock(bool error)
{
  // One exchange decides who raised the flag, so two threads setting it report once.
  const bool was_set = error_station_task_flag_.exchange(error);
  if (error && !was_set) {
    ReportError(kErrorStationTaskFailed, "station task happen error, try return tmp point");
    PublishRobotEvent(kEventStationTaskFailed, {});
  }
}

void TaskCenter::SetErrorStationTaskFlag()
{
  std::lock_guard<TaskCenterMutex> lock(mutex_);
  SetErrorStationTaskFlagUnlock(true);
}

void TaskCenter::SetStationInfo(const SubTaskStationDesc & description, bool need_return_wait_point)
{
  std::lock_guard<TaskCenterMutex> lock(mutex_);
  SetStationInfoUnlock(description, need_return_wait_point);
}

void TaskCenter::SetStationInfoUnlock(
  const SubTaskStationDesc & description, bool need_return_wait_point)
{
  error_station_task_flag_.exchange(false);
  station_info_.CopyFrom(description);
  station_info_need_return_wait_point = need_return_wait_point;
}

void TaskCenter::RecordFailedVisitUnlock(
  const SubTaskStationDesc & description, bool need_return_wait_point)
{
  station_info_.CopyFrom(description);
  station_info_need_return_wait_point = need_return_wait_point;
  SetErrorStationTaskFlagUnlock(true);
}

size_t TaskCenter::GetTaskQueueSize()
{
  std::lock_guard<TaskCenterMutex> lock(mutex_);
  return task_queue_.size();
}

TaskCenter::FsmStatus TaskCenter::MakeFsmStatus(
  const RobotFsmInputs & robot, TaskInterface * current_task, TaskCenterStatus status)
{
  FsmStatus fsm;
  fsm.status = FSM_IDLE;
  fsm.sub_status = FSM_SUB_STATUS_IGNORE;
  if (robot.emergency_stop) {
    fsm.status = FSM_EMERGENCY;
    return fsm;
  }
  if (robot.in_charge && !robot.in_station) {
    fsm.status = FSM_CHARGING;
    fsm.sub_status = FSM_SUB_STATUS_CHARGING;
    return fsm;
  }
  if (current_task != nullptr) {
    const TaskStatus task_status = current_task->GetTaskStatus();
    if (task_status == TaskStatus::TASK_PAUSE) {
      fsm.status = FSM_PAUSE;
    } else if (task_status != TaskStatus::TASK_IDLE) {
      fsm.status = FSM_WORKING;
    }
    current_task->FillFsmStatus(fsm);
    return fsm;
  }
  if (status == TASK_CENTER_TELECONTROL) {
    fsm.status = FSM_WORKING;
    fsm.sub_status = FSM_SUB_STATUS_TELE;
  }
  return fsm;
}

TaskCenter::FsmStatus TaskCenter::GetFsmStatus()
{
  return MakeFsmStatus(ReadRobotFsmInputs(), current_task_, task_center_status_);
}

void TaskCenter::PublishFsmStatus(bool force)
{
  // The current task may be deleted under the mutex at any time, so it is read only under it.
  if (mutex_.HeldByThisThread()) {
    PublishFsmStatusUnlock(force);
    return;
  }
  if (force) {
    fsm_publish_forced_.store(true);
  }
  fsm_publish_pending_.store(true);
  PublishPendingFsmStatus();
}

void TaskCenter::PublishPendingFsmStatus()
{
  if (!fsm_publish_pending_.load() || !mutex_.try_lock()) {
    return;
  }
  bool force = false;
  if (fsm_publish_pending_.exchange(false)) {
    force = fsm_publish_forced_.exchange(false);
    PublishFsmStatusUnlock(force);
  }
  mutex_.unlock();
}

void TaskCenter::PublishFsmStatusUnlock(bool force)
{
  const FsmStatus fsm = GetFsmStatus();
  if (!force && fsm == last_fsm_status_) {
    return;
  }
  if (topic_pub_manager_ != nullptr) {
    topic_pub_manager_->publisher_fsm_status->Publish(fsm);
  }
  last_fsm_status_ = fsm;
}

void TaskCenter::PublishRobotEvent(int32_t event_id, const std::vector<std::string> & params)
{
  velkaron_protocol::msg::RobotEvent event;
  event.source = velkaron_protocol::msg::RobotEvent::SOURCE_TASK_CENTER;
  event.event_id = event_id;
  event.params = params;
  if (topic_pub_manager_ != nullptr) {
    topic_pub_manager_->publisher_robot_event->Publish(event);
  }
}

void TaskCenter::PublishTaskAndMapId()
{
  std::lock_guard<TaskCenterMutex> lock(mutex_);
  velkaron_protocol::msg::TaskAndMapId ids;
  ids.map_id = ReportedMapId();
  if (current_task_ != nullptr && current_task_->model_ == kSweepTaskModel) {
    current_task_->FillTaskAndMapId(ids);
  }
  topic_pub_manager_->publisher_task_and_map_id->Publish(ids);
}

RobotFsmInputs TaskCenter::ReadRobotFsmInputs() const
{
  RobotFsmInputs inputs;
  if (topic_sub_manager_ != nullptr) {
    const auto level_zero = topic_sub_manager_->topic_sub_robot_info_level_zero->GetMsg();
    inputs.emergency_stop = level_zero.emergency_stop;
    inputs.in_charge = level_zero.in_charge;
  }
  inputs.in_station = GetRobotState()->InStation();
  return inputs;
}

bool TaskCenter::RobotBlocksRecovery()
{
  const std::shared_ptr<RobotState> robot = GetRobotState();
  return robot->EmergencyStopPressed() || robot->BumperTriggered();
}

}  // namespace task_center
