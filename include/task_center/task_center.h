#ifndef TASK_CENTER_TASK_CENTER_H
#define TASK_CENTER_TASK_CENTER_H

#include <array>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <geometry_msgs/msg/polygon_stamped.hpp>
#include <geometry_msgs/msg/pose_array.hpp>
#include <geometry_msgs/msg/pose2_d.hpp>
#include <rclcpp/rclcpp.hpp>
#include <rclcpp_lifecycle/lifecycle_node.hpp>
#include <velkaron_protocol/msg/task_center_fsm_status.hpp>
#include <velkaron_protocol/srv/task_center_srv.hpp>
#include <visualization_msgs/msg/marker_array.hpp>

#include "common_util/owned_threads.h"
#include "common_util/time_order.h"
#include "robot/task_center.pb.h"
#include "task_center/order_arbiter.h"
#include "task_center/task/task_interface.h"
#include "task_center/task_center_mutex.h"
#include "task_center/topic_pub_manager.h"
#include "task_center/task_scheduler.h"
#include "task_center/topic_sub_manager.h"
#include "waste_manager/waste_geometry.h"

namespace task_center
{

class TaskRecordOutbox;

constexpr int kErrorInitMapFailed = 100500055;
constexpr int kErrorAddTaskNullPtr = 100500057;
constexpr int kErrorRecoverTaskRefused = 100500058;
constexpr int kErrorTaskCenterNotConfigured = 100500083;
constexpr int kErrorTaskCenterNotActivated = 100500084;
constexpr int kErrorStationTaskFailed = 100500144;
// A shutdown from the active state ended before every task had wound down.
constexpr int kErrorShutdownWindDown = 100500249;
// The process made no keeper of goals before configuring the task center.
constexpr int kErrorNoGoalKeeper = 100500250;
// The process made no actuator devices before configuring the task center or making a worker.
constexpr int kErrorNoActuatorDevices = 100500251;

constexpr int32_t kEventTaskPaused = 10002;
constexpr int32_t kEventTaskRecovered = 10003;
constexpr int32_t kEventStationTaskFailed = 10045;
constexpr int32_t kEventDockingEntered = 10046;
constexpr int32_t kEventDockingLeft = 10047;

// Model code of mapping tasks, the only ones queued during tele-control.
constexpr int32_t kMappingTaskModel = 5;

// The lease services that station visits and docking wait for before they queue their task.
enum LeaseService : size_t
{
  kStationLease = 0,
  kDockingPointLease = 1,
  kLeaseServices = 2,
};

// Who waits for a lease: the operator, or this controller's own nodes, whose reaction is sent
// once and never asked again.
enum LeaseAsker : size_t
{
  kOperatorAsks = 0,
  kOwnNodeAsks = 1,
  kLeaseAskers = 2,
};

enum TaskCenterStatus : int32_t
{
  TASK_CENTER_NORMAL = 0,
  TASK_CENTER_TELECONTROL = 1,
  TASK_CENTER_UPGRADE = 2,
  TASK_CENTER_DOCKING = 3,
};

// What the FSM status is derived from besides the task center's own state.
struct RobotFsmInputs
{
  bool emergency_stop = false;  // level-zero information
  bool in_charge = false;       // level-zero information
  bool in_station = false;      // robot monitor: in the in-station phase of a station visit
};

// The lifecycle node "task_center": queues and runs tasks and reports what the robot does.
// State members are public: handlers and tasks read and write them holding mutex_.
class TaskCenter : public rclcpp_lifecycle::LifecycleNode
{
public:
  using CallbackReturn = rclcpp_lifecycle::node_interfaces::LifecycleNodeInterface::CallbackReturn;
  using FsmStatus = velkaron_protocol::msg::TaskCenterFsmStatus;

  // `task_records`: the outbox of the task records the process made at its start (one per folder),
  // handed to the upload client of each activation; required.
  TaskCenter(const rclcpp::NodeOptions & options, std::shared_ptr<TaskRecordOutbox> task_records);

  // Where the task records wait for the server, also while no upload client runs.
  TaskRecordOutbox & TaskRecords() const {return *task_records_;}

  // Configures and activates the node; true only when it ends up active.
  bool Init();

  CallbackReturn on_configure(const rclcpp_lifecycle::State & previous_state) override;
  CallbackReturn on_activate(const rclcpp_lifecycle::State & previous_state) override;
  CallbackReturn on_deactivate(const rclcpp_lifecycle::State & previous_state) override;
  // From the active state, or holding tasks: the robot is held, every task cancelled and let wind
  // down within a bound, every goal still in flight cancelled, and what the activation made is
  // released as a deactivation releases it; the node serves no more.
  CallbackReturn on_shutdown(const rclcpp_lifecycle::State & previous_state) override;

  bool AddTask(TaskInterface * task);
  // On false the caller keeps the task and deletes it. An accepted task keeps the place of the
  // request that asked for it, or takes one now (EnqueueUnlock).
  bool AddTaskUnlock(TaskInterface * task);
  // Whether the queue refuses a task of `model` now (AddTaskUnlock's rule), so that a request
  // can be refused before it changes anything.
  bool QueueRefusesUnlock(int32_t model) const;
  // Queues the task at its place in time; no checks. A task no request asked for (the task
  // center's own work) takes its place now, after every task queued before it. A request that
  // moves the robot leaves its grant with the arbiter, and a request on its way arrives.
  void EnqueueUnlock(TaskInterface * task);
  // Puts a task that was taken out without deletion back at its own place.
  void RequeueUnlock(TaskInterface * task);
  // Rebuilds the queue's heap: a task's priority changes with its pause.
  void ReorderQueueUnlock();
  // Queues the task and makes it the current task at once, so the scheduler never sees it as
  // merely queued (a mapping run that has just started). On false the caller keeps the task.
  bool AddCurrentTaskUnlock(TaskInterface * task);
  // Takes every task with this id out of the queue; with destroy, deletes it as well.
  // Ids need not be unique: to remove one task use the overload below.
  void RemoveTaskUnlock(const std::string & task_id, bool destroy);
  // Takes this task, and only this one, out of the queue; with destroy, deletes it as well.
  void RemoveTaskUnlock(TaskInterface * task, bool destroy);
  // Pauses the current task for `who`; a task already paused, or whose pause is under way, only
  // counts `who` as an owner of that pause too (OrderArbiter::JoinPause).
  bool PauseTaskUnlock(Requester who = Requester::kOperator);
  // Resumes the paused current task, whose pause no owner holds any more (false when the task
  // refuses).
  bool ResumePausedTaskUnlock();
  // The resume of `who`, asked at `asked`. Refused (false, error 100500058) while the emergency
  // stop or the bumper holds. The operator's resume lifts every owner's pause and the stops
  // older than itself, and counts for the holds that wait for the operator; the exception
  // center's lifts only its own pause (the task's and its stop of the robot,
  // StopOwner::kCenterPause), and resumes the task when no other owner holds it. A resume that
  // comes while a pause is under way lets go of it: once complete, the pause that no owner holds
  // is lifted.
  bool RecoverTaskUnlock(Requester who, common_util::TimeOrder asked);
  // A resume the task center asks of itself, placed now.
  bool RecoverTaskUnlock(Requester who = Requester::kOperator)
  {
    return RecoverTaskUnlock(who, common_util::NextTimeOrder());
  }
  // Paused, or a pause asked of it is under way (its actuators closing first): the robot is kept
  // for that pause, and neither a preemption nor work the task queues may take it away.
  bool PausedOrPausingUnlock(TaskInterface & task) const;
  // The one place that lets a robot stopped by exception reports move again: a grant or a resume
  // at `place` lifts the stops older than it that `who` may lift (the operator every owner's, the
  // exception center only its own pause): false, the stop stays, when another stands or while
  // the emergency stop or the bumper holds; the arbiter keeps a lift answered meanwhile and makes
  // it once they are released (LiftDeferredStopsUnlock). Tasks change the speed only through
  // holds of their own.
  bool MoveAgainUnlock(common_util::TimeOrder place, Requester who = Requester::kOperator);
  // Makes the lifts kept while the emergency stop or the bumper held, once neither holds,
  // whichever task runs then; each still takes only the stops older than its own place.
  void LiftDeferredStopsUnlock();
  // The grant of a task started by request, once that task runs: spent now, or, while the
  // emergency stop or the bumper holds, kept with its place until released, through any
  // preemption meanwhile. Spent once.
  void SpendGrantUnlock(TaskInterface & task);
  // The request that started `task` is taken back (its cancel, or a cancel-all that takes it):
  // its grant lifts nothing, not even one kept until the release.
  void WithdrawGrantUnlock(TaskInterface & task);
  // A pause asked at `asked` and refused (by the current task, while a mapping start is under
  // way, or while a request is on its way to the queue): when it was the exception center's, it
  // is owed to the work coming next, named by place (WorkComingNextUnlock and the requests
  // on their way): the first of it to become current, or the current job's next stage, starts
  // with the robot stopped for the center; it goes once none of it will. With no such work
  // nothing is carried: the refusal is all the answer.
  void CarryRefusedPauseUnlock(Requester who, common_util::TimeOrder asked);
  // `starting` becomes the current task, or takes up its next stage as the current job: the
  // center's refused pause carried to it, or to whatever work comes next, stops the robot.
  void HoldForCarriedPauseUnlock(const TaskInterface & starting);
  // Emergency button pressed or bumper triggered, as the robot monitor reports them.
  static bool RobotBlocksRecovery();
  // Whether a queued task that takes the robot (TakesTheRobotUnlock) would run before work of
  // `priority` queued now.
  bool QueuedTaskRunsBeforeUnlock(int32_t priority) const;
  // Whether work of `kind` (TaskKind) goes on: a task of that kind current or queued that takes
  // the robot (TakesTheRobotUnlock). A docking or a rest being cancelled is none.
  bool KindUnderWayUnlock(int32_t kind) const;
  // A queued task takes the robot unless it is on its way out (LeavingUnlock) or a held cancel
  // will take it before it ever runs (HeldCancelTakesUnlock).
  bool TakesTheRobotUnlock(TaskInterface & task) const;
  // The robot docks: the docked status, or a docking that goes on (KindUnderWayUnlock).
  bool DockingUnderWayUnlock() const;
  // Normal status with nothing queued, current or on its way (a mapping start, a request
  // waiting for its lease): only then may an upgrade, tele-control or a mapping start begin.
  bool IdleUnlock() const;
  // A mapping start or a request waiting for its lease: work on its way into the queue.
  bool WorkOnItsWayUnlock() const;
  // Asked when no task is current or the current one is on its way out: whether work becomes
  // current next, a request waiting for its lease, a queued task never current yet, or work to
  // come (WorkComingNextUnlock). A pause that finds no task current (or one on its way out) is
  // refused as busy then, never answered as done.
  bool WorkComesNextUnlock() const;
  // Which work comes next, by place, requests on their way aside: the queued tasks not on their
  // way out (new, waiting to be resumed, or the current one's next stage) and a mapping run
  // being started.
  std::vector<common_util::TimeOrder> WorkComingNextUnlock() const;
  // The same, of work never current yet: a cancel that finds no task to take is carried to it.
  bool NewWorkComesNextUnlock() const;
  // Whether `task` is queued work never current yet (not one that ran and waits to be resumed).
  bool NeverCurrentUnlock(TaskInterface & task) const;
  // Whether `task` is queued work never current yet that a held cancel will take as it is about
  // to become current: it takes the robot nowhere.
  bool HeldCancelTakesUnlock(TaskInterface & task) const;
  // The queued tasks other than `except` never current yet, as the queue orders them.
  std::vector<OrderArbiter::Work> NeverCurrentWorkUnlock(const TaskInterface * except) const;
  // Cancels a queued task that is not current and takes it out of the queue: its request is
  // taken back, grant included.
  void CancelQueuedTaskUnlock(TaskInterface * task);
  // The task is on its way out: ended, winding down (its cancel or its own end under way), or
  // taken by the pending cancel-all answered after it was asked.
  bool LeavingUnlock(TaskInterface & task) const;
  // The task goes on with its work: neither leaving, paused nor pausing. Only then may it queue
  // work of its own, which would otherwise take the robot from its pause or outlive its cancel.
  bool TaskGoesOnUnlock(TaskInterface & task) const;

  // Changes only from TASK_CENTER_NORMAL to another status or back; callers hold mutex_.
  bool SetTaskCenterStatus(TaskCenterStatus status);
  TaskCenterStatus GetTaskCenterStatus();
  void SetErrorStationTaskFlagUnlock(bool error);
  void SetErrorStationTaskFlag();
  void SetStationInfo(const SubTaskStationDesc & description, bool need_return_wait_point);
  void SetStationInfoUnlock(const SubTaskStationDesc & description, bool need_return_wait_point);
  // Records a visit that found no station, with the station-task error raised in the same step
  // (never seen cleared between): a visit that fails again raises nothing new.
  void RecordFailedVisitUnlock(
    const SubTaskStationDesc & description, bool need_return_wait_point);
  size_t GetTaskQueueSize();

  // True while the node is ACTIVE. Kept apart from the lifecycle state so that the error rule,
  // called on any thread and often under mutex_, never waits on a running transition.
  bool IsActive() const {return active_.load();}

  // Callers hold mutex_.
  FsmStatus GetFsmStatus();
  // Publishes when the status changed or force is set. A thread that holds mutex_ publishes at
  // once. Any other thread never waits for mutex_: it publishes when the mutex is free and
  // otherwise leaves the publication to the holder, which makes it on release. Tasks change
  // their status from executor callbacks while a holder of mutex_ may be waiting for an answer
  // that the same callback group delivers (a cancel waiting for the planner).
  void PublishFsmStatus(bool force);
  void PublishRobotEvent(int32_t event_id, const std::vector<std::string> & params);
  // What the activation made (scheduler, timers, topics, do_task, upload client, leases) is let
  // go; the node is no longer active.
  void StopServing();
  // Body of the 2 s timer: the current job's ids and the map id on "taskid_and_mapid".
  void PublishTaskAndMapId();

  // The task center's side of the cancel-all and sleep requests. A cancel-all asked at `asked`
  // takes the tasks asked for before it, queued or on their way; what the current task's cancel
  // leaves pending the scheduler finishes.
  void CancelAllTaskUnlock(common_util::TimeOrder asked);
  // The task center's own cancel-all (its shutdown), placed now.
  void CancelAllTaskUnlock() {CancelAllTaskUnlock(common_util::NextTimeOrder());}
  // Cancels and deletes every queued task the latest cancel-all takes, except the current task.
  void CancelTakenQueuedTasksUnlock();
  bool EntrySleep();

  // The FSM status rule: emergency, then charging outside a station visit, then the current
  // task, then tele-control; idle otherwise.
  static FsmStatus MakeFsmStatus(
    const RobotFsmInputs & robot, TaskInterface * current_task, TaskCenterStatus status);

  // Guards the queue, the current task and the task-center state below.
  TaskCenterMutex mutex_;
  // Heap ordered by TaskPriorityCompare; owns the tasks.
  std::vector<TaskInterface *> task_queue_;
  // One of the queued tasks, or null.
  TaskInterface * current_task_ = nullptr;
  TopicSubManager * topic_sub_manager_ = nullptr;
  TopicPubManager * topic_pub_manager_ = nullptr;
  TaskCenterStatus task_center_status_ = TASK_CENTER_NORMAL;
  // Set by a shutdown, under the mutex: the queue takes nothing more, the scheduler steps the
  // tasks' wind-down whatever the robot's rest, and no operator command reaches the base.
  bool shutting_down_ = false;
  FsmStatus last_fsm_status_;
  rclcpp::TimerBase::SharedPtr fsm_status_timer_;
  rclcpp::CallbackGroup::SharedPtr timer_callback_group_;
  rclcpp::TimerBase::SharedPtr task_and_map_id_timer_;
  rclcpp::CallbackGroup::SharedPtr sub_callback_group_;
  rclcpp::CallbackGroup::SharedPtr pub_callback_group_;
  // A cancel-all is pending: the current task refused its cancel or winds it down, and the
  // scheduler finishes it.
  bool cancel_all_flag_ = false;
  // The arbiter of order in time: every stop, grant, pause owner, resume, cancel-all and request
  // on its way, with its place. Made with the node and connected to the robot-state interface,
  // through which the other nodes ask it.
  const std::shared_ptr<OrderArbiter> order_ = std::make_shared<OrderArbiter>();
  // A mapping run is being started outside the mutex: the task center counts as busy and the
  // queue takes no other task until the start is over.
  bool mapping_start_under_way_ = false;
  // The place of the run being started, once it is known (0 while none).
  common_util::TimeOrder mapping_start_asked_ = 0;
  // A station visit or docking waits for its lease outside the mutex, one per lease service and
  // asker at a time (a second of the same asker would take a second lease): the task center
  // counts as busy meanwhile.
  std::array<std::array<bool, kLeaseAskers>, kLeaseServices> lease_request_under_way_{};
  int32_t current_priority_ = kPausedTaskPriority;
  // Read without the mutex by the station request handlers.
  std::atomic<bool> error_station_task_flag_{false};
  bool station_info_need_return_wait_point = false;
  SubTaskStationDesc station_info_;
  // The node starts asleep.
  bool sleep_flag_ = true;

  bool depart_now_flag_ = false;
  // The waste the waste-handling trigger chose last.
  int32_t waste_target_id_ = 0;
  WasteObject waste_target_;
  // Where the last waste handling of a central cleaning left the robot.
  geometry_msgs::msg::Pose2D last_waste_goal_;
  std::mutex handle_region_mutex_;
  std::shared_ptr<geometry_msgs::msg::PolygonStamped> handle_region_polygon_;
  std::mutex waste_clean_mode_mutex_;
  // 0 none, 1 patrol cleaning, 2 central cleaning.
  int32_t waste_clean_mode_ = 0;
  bool simulation_flag_ = false;
  bool start_procter_flag_ = false;
  bool central_cleaning_waste_handle_flag_ = false;
  // Waste display (task_center_waste.cpp): set up on activation, then published by its timer.
  void DoWasteHandleTask();
  void PublishWasteInfo();
  void FillWasteMarkers(const std::string & ns, const geometry_msgs::msg::PoseArray & poses);
  void ResetHandleRegionPolygon();
  // The waste-handling trigger (waste_handle_trigger.cpp), run by the scheduler with mutex_
  // held for its current task; true when the cleaning job defers waste handling.
  bool WasteStepUnlock(TaskInterface * task);
  // The central-cleaning waste choice on the cropped path; false leaves the best working poses
  // as they are.
  bool CentralCleanSelectUnlock(bool refresh_best_poses = true);
  int32_t WasteCleanMode();
  void CreateWasteHandleTaskUnlock();
  int32_t waste_pose_array_timer_rate_ms_ = 100;
  float marker_scale_ = 1.0f;
  std::string marker_array_topic_;
  std::string waste_pose_array_topic_;
  std::string best_work_pose_array_topic_;
  std::string cur_target_best_work_pose_topic_;
  std::vector<int32_t> waste_ids_;
  std::vector<int32_t> waste_class_names_;
  visualization_msgs::msg::MarkerArray waste_markers_;
  geometry_msgs::msg::PoseArray waste_pose_array_;
  geometry_msgs::msg::PoseArray best_work_pose_array_;
  geometry_msgs::msg::PoseArray cur_target_best_work_pose_array_;
  int32_t target_id_copy_ = 0;
  WasteObject target_object_copy_;
  rclcpp::Publisher<visualization_msgs::msg::MarkerArray>::SharedPtr waste_marker_pub_;
  rclcpp::Publisher<geometry_msgs::msg::PoseArray>::SharedPtr waste_pose_array_pub_;
  rclcpp::Publisher<geometry_msgs::msg::PoseArray>::SharedPtr best_work_pose_array_pub_;
  rclcpp::Publisher<geometry_msgs::msg::PoseArray>::SharedPtr cur_target_best_work_pose_pub_;
  rclcpp::Publisher<geometry_msgs::msg::PolygonStamped>::SharedPtr handle_region_pub_;
  rclcpp::CallbackGroup::SharedPtr waste_display_callback_group_;
  rclcpp::TimerBase::SharedPtr waste_display_timer_;

  std::mutex cropped_path_mutex_;
  std::shared_ptr<std::vector<geometry_msgs::msg::Pose2D>> cropped_path_;
  // Runs the queue on a thread of its own while the node is active.
  TaskScheduler task_scheduler_{*this};
  // "do_task", while the node is active.
  rclcpp::Service<velkaron_protocol::srv::TaskCenterSrv>::SharedPtr do_task_service_;
  // The mapping runs' start and step threads, which hold the node only weakly; joined when the
  // node goes.
  common_util::OwnedThreads mapping_threads_;
  // Station visits and docking waiting for their leases (TaskHandler::Dispatch).
  common_util::OwnedThreads lease_request_threads_;

private:
  const std::shared_ptr<TaskRecordOutbox> task_records_;
  // Creates the process's waste manager with its transform buffer and listener.
  void CreateWasteManager();
  RobotFsmInputs ReadRobotFsmInputs() const;
  // Callers hold mutex_.
  void PublishFsmStatusUnlock(bool force);
  // Makes the publication another thread asked for, when mutex_ can be had without waiting.
  void PublishPendingFsmStatus();
  // Set by threads that found mutex_ taken; the next releaser publishes.
  std::atomic<bool> fsm_publish_pending_{false};
  std::atomic<bool> fsm_publish_forced_{false};
  std::atomic<bool> active_{false};
  // The node keeps its declared parameters through a cleanup: a later configure keeps what the
  // first one built.
  bool configured_once_ = false;
  // The owner of the shutdown's hold of the robot's speed.
  const char shutdown_hold_ = 0;
  // Whether the current and queued tasks are all gone within `limit`, under the scheduler, or
  // under cycles run here when its thread does not run (a shutdown while inactive).
  bool TasksWoundDownWithin(std::chrono::milliseconds limit);
  // The settings' range check, registered by the first configuration and kept for the node's
  // life.
  rclcpp::node_interfaces::OnSetParametersCallbackHandle::SharedPtr settings_check_;
  // The exception center's resume: lifts the pause `who` holds, and resumes the current task
  // when no other owner holds one.
  bool RecoverOwnPauseUnlock(Requester who);
  // True, with the refusal reported, while the emergency stop or bumper blocks a resume.
  bool RefuseRecoveryWhileBlockedUnlock();
};

// The one task center of the process, set by the process entry before any node starts and
// cleared at shutdown (a test sets its own). Handlers, timers and task workers read it from their
// own threads while it may be set or cleared, so it is loaded and stored atomically: a reader
// holds its own reference for as long as it uses the task center.
std::shared_ptr<TaskCenter> TaskCenterInstance();
void SetTaskCenterInstance(std::shared_ptr<TaskCenter> center);

// Publishes a robot event without parameters through that task center, when there is one.
void PublishTaskEvent(int32_t event_id);

// The map id the task center reports for the map in use.
std::string ReportedMapId();

}  // namespace task_center

#endif  // TASK_CENTER_TASK_CENTER_H
