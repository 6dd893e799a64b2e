/*
 * Checks incoming ROS messages and turns them into stored values, listener calls and robot
 * commands. Tele-control twists go on to the velocity publisher, alignment, covered-point and dirt
 * reports go to listeners registered by name, and an exception report stops the robot. Scores,
 * detections, cropped paths and odometry are range-checked before they are kept or handed over.
 * Several callbacks run under the TaskCenter mutex, so they see one consistent task state, while
 * others guard their own data with a small mutex. The manager gathers the subscription objects,
 * and Init and Reset walk the same list to open and close their subscriptions.
 */
#include "task_center/topic_sub_manager.h"

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <ctime>
#include <map>
#include <set>
#include <thread>
#include <utility>
#include <vector>

#include <geometry_msgs/msg/pose2_d.hpp>

#include "common_util/outside_values.h"
#include "common_util/time_order.h"
#include "task_center/error_report.h"
#include "task_center/robot_state.h"
#include "task_center/param_manager.h"
#include "task_center/process_wide.h"
#include "task_center/task_center.h"
#include "task_center/topic_pub_manager.h"
#include "task_center/task_center_holders.h"
#include "waste_manager/waste_manager.h"

namespace task_center
{

namespace
{

// Most metres (or radians) per second an operator's tele-control command may ask for.
constexpr double kMostTeleControlSpeed = 1.0;

// Whole seconds, cut and not rounded: commands at 10.9 s and 11.1 s read as one second apart. The
// idle check allows for this by accepting a difference of 1 as fresh.
int64_t SystemSeconds()
{
  return std::chrono::duration_cast<std::chrono::seconds>(
    std::chrono::system_clock::now().time_since_epoch()).count();
}

// The tele-control idle check: at most one thread, recorded here. Each stop opens a new session,
// so a command read as tele-control before a stop cannot start a thread after it.
struct IdleCheckState
{
  // Guards the thread, the stop flag and the session together.
  std::mutex mutex;
  std::condition_variable wake;
  // Stays joinable from the start of the check until StopIdleCheck moves it out, and this is what
  // counts as "running".
  std::thread thread;
  // Raised by StopIdleCheck and lowered by the next start, both under the mutex.
  bool stop = false;
  uint64_t session = 0;
};

IdleCheckState & IdleCheck()
{
  // Never destroyed: a thread still running at exit must not meet a destroyed record.
  static IdleCheckState * const state = new IdleCheckState();
  return *state;
}

// Starts the idle check for `session` unless one runs or a stop has come since; true if started.
bool StartIdleCheck(uint64_t session)
{
  IdleCheckState & state = IdleCheck();
  std::lock_guard<std::mutex> lock(state.mutex);
  // A command that read session 3 is refused here once a stop has raised it to 4. A joinable
  // thread means the check already runs, so repeated commands do not start a second one.
  if (state.session != session || state.thread.joinable()) {
    return false;
  }
  // The last stop left the flag raised, and a new loop would end at its first test if it were not
  // lowered here. The new thread then waits for the mutex until this function returns.
  state.stop = false;
  state.thread = std::thread(&TopicSubTeleControl::IdleCheckLoop);
  return true;
}

// Gives a time even before a TaskCenter exists. The fallback clock may have another clock type
// than the node's, so whoever subtracts such times must compare the types first.
rclcpp::Time NodeNow()
{
  const std::shared_ptr<TaskCenter> center = TaskCenterInstance();
  return center ? center->now() : rclcpp::Clock(RCL_ROS_TIME).now();
}

}  // namespace

// ---- tele-control ----

std::atomic<int64_t> TopicSubTeleControl::LastCommandTime{0};

TopicSubTeleControl::TopicSubTeleControl()
: TopicSubBase(sub_topic::tele_keyboard_www) {}

// Accepts an exact full stop, or a command with both parts within 1.0 and a squared sum of at
// least 0.01. So (0.2, 0) gives 0.04 and passes, (0.05, 0.05) gives 0.005 and is refused as too
// small, and (0, 1.2) breaks the upper limit.
bool TopicSubTeleControl::IsAcceptedCommand(double linear, double angular)
{
  if (!std::isfinite(linear) || !std::isfinite(angular)) {
    return false;
  }
  // Must come before the lower limit, which would otherwise refuse the operator's own stop
  // command.
  if (linear == 0.0 && angular == 0.0) {
    return true;
  }
  return linear * linear + angular * angular >= 0.01 &&
         std::fabs(linear) <= kMostTeleControlSpeed && std::fabs(angular) <= kMostTeleControlSpeed;
}

// Works in a fixed order: check the numbers without a lock, check the state and publish under the
// TaskCenter mutex, then note the time and make sure the idle check runs. A refused command does
// not renew the time, so a stream of bad commands does not keep the robot moving.
void TopicSubTeleControl::subCallBack(std::shared_ptr<const geometry_msgs::msg::Twist> msg)
{
  const double linear = msg->linear.x;
  const double angular = msg->angular.z;
  if (!IsAcceptedCommand(linear, angular)) {
    ReportError(kErrorTeleControlSpeed,
      "telecontrol speed out of range, linear : %.4f, angular : %.4f", linear, angular);
    return;
  }
  // The command is forwarded whole: the components the limits above skip are checked too.
  if (!UsableTwist(*msg, kMostTeleControlSpeed)) {
    ReportError(kErrorTeleControlSpeed,
      "telecontrol speed out of range, linear : (%g, %g, %g), angular : (%g, %g, %g)",
      msg->linear.x, msg->linear.y, msg->linear.z, msg->angular.x, msg->angular.y,
      msg->angular.z);
    return;
  }
  const std::shared_ptr<TaskCenter> center = TaskCenterInstance();
  if (!center) {
    return;
  }
  uint64_t session = 0;
  {
    // Held from the status test to the publishing, so the status cannot change between them.
    std::lock_guard<TaskCenterMutex> lock(center->mutex_);
    if (center->task_center_status_ != TASK_CENTER_TELECONTROL || center->shutting_down_) {
      ReportError(kErrorNotInTeleControl, "TaskCenter is not in telecontrol state");
      return;
    }
    // The stop request runs under the same mutex, so this session is the one this status
    // belongs to.
    {
      // The lock order is the TaskCenter mutex first, then the idle mutex. Taking them the other
      // way round elsewhere could deadlock.
      IdleCheckState & state = IdleCheck();
      std::lock_guard<std::mutex> idle_lock(state.mutex);
      session = state.session;
    }
    // Under the mutex too: once a shutdown has set its flag and its stop, no command follows.
    TopicPubManager::GetInstance()->publisher_cmd_vel->Publish(*msg);
  }
  // Stored before the thread can start: with the initial 0 still in place, the first round of the
  // loop would see a huge silence and publish a stop at once.
  LastCommandTime.store(SystemSeconds());
  if (StartIdleCheck(session)) {
    RCLCPP_INFO(TaskCenterLogger(), "begin to create telecontrol idle time check back thread");
  }
}

// Ends the idle check and waits for its thread, returning true if there was one to join. It must
// not be called from the idle thread, which cannot join itself. As the caller may hold the
// TaskCenter mutex, the loop must not take that mutex, or the join would wait forever.
bool TopicSubTeleControl::StopIdleCheck()
{
  IdleCheckState & state = IdleCheck();
  std::thread thread;
  {
    std::lock_guard<std::mutex> lock(state.mutex);
    // Raised even when no thread runs, because a command may already have read the old session and
    // be about to start one.
    ++state.session;
    state.stop = true;
    // Moving the thread out under the mutex leaves the record empty, so of two stops at the same
    // time just one joins.
    thread = std::move(state.thread);
  }
  state.wake.notify_all();
  if (!thread.joinable()) {
    return false;
  }
  // Joined with the idle mutex released, since the loop needs that mutex to wake up and leave.
  thread.join();
  return true;
}

bool TopicSubTeleControl::IdleCheckRunning()
{
  IdleCheckState & state = IdleCheck();
  std::lock_guard<std::mutex> lock(state.mutex);
  return state.thread.joinable();
}

// Looks once a second, the first time right away, at how old the last command is. With the last
// command at second 100, second 101 gives 1 and nothing happens, while second 102 gives 2 and a
// zero twist is published. This repeats in each round until a new command or a stop comes.
void TopicSubTeleControl::IdleCheckLoop()
{
  IdleCheckState & state = IdleCheck();
  std::unique_lock<std::mutex> lock(state.mutex);
  while (!state.stop) {
    const int64_t quiet = SystemSeconds() - LastCommandTime.load();
    // Also a clock stepped back (negative) stops the robot.
    if (quiet != 0 && quiet != 1) {
      // Released while publishing, so that commands and stops need not wait for the publisher.
      lock.unlock();
      TopicPubManager::GetInstance()->publisher_cmd_vel->Publish(geometry_msgs::msg::Twist());
      lock.lock();
    }
    // The condition is tested before sleeping, so a stop that came while the mutex was released
    // above is noticed at once although its wake-up call is over.
    state.wake.wait_for(lock, std::chrono::seconds(1), [&state] {return state.stop;});
  }
}

// ---- kept copies ----

TopicSubRobotInfoLevelZero::TopicSubRobotInfoLevelZero()
: TopicSubLatest(sub_topic::robot_info_level_zero) {}

TopicSubLocationStatus::TopicSubLocationStatus()
: TopicSubLatest(sub_topic::localization_status) {}

TopicSubProcterInplace::TopicSubProcterInplace()
: TopicSubLatest(sub_topic::procter_inplace_data) {}

TopicSubRobotMotorDatas::TopicSubRobotMotorDatas()
: TopicSubLatest(sub_topic::motor_datas) {}

TopicSubProcterLimit::TopicSubProcterLimit()
: TopicSubLatest(sub_topic::procter_limit_info) {}

TopicSubFanPressure::TopicSubFanPressure()
: TopicSubLatest(sub_topic::fan_pressure) {}

// ---- alignment ----

TopicSubAlign::TopicSubAlign()
: TopicSubBase(sub_topic::align_result) {}

// Listeners run inside this call with the TaskCenter mutex held. Without a TaskCenter the result
// is logged and dropped.
void TopicSubAlign::subCallBack(std::shared_ptr<const velkaron_protocol::msg::Align> msg)
{
  RCLCPP_INFO(TaskCenterLogger(),
    "receive data from align result task_id:%d, move_flag : %d, success_flag : %d",
    msg->task_id, msg->move_flag, msg->success_flag);
  const std::shared_ptr<TaskCenter> center = TaskCenterInstance();
  if (!center) {
    return;
  }
  std::lock_guard<TaskCenterMutex> lock(center->mutex_);
  DispatchUnlock(*msg);
}

// The caller must hold the TaskCenter mutex, as subCallBack does, because the listener map has no
// lock of its own.
void TopicSubAlign::DispatchUnlock(const velkaron_protocol::msg::Align & msg)
{
  ForEachStillRegistered(callbacks_, [&msg](const std::string & name, const AlignCallback & func) {
      RCLCPP_INFO(TaskCenterLogger(), "TopicSubAlign callback into %s", name.c_str());
      func(msg);
    });
}

// Takes no lock, so the caller must hold the TaskCenter mutex to keep clear of a running dispatch.
// A name already in use is reported and the first function stays, so a listener must be removed
// before it can be replaced.
void TopicSubAlign::addCallBackFunc(std::string name, AlignCallback func)
{
  if (callbacks_.count(name) != 0) {
    ReportError(kErrorAlignFuncRepeated, "func name is repeated.");
    return;
  }
  callbacks_.emplace(std::move(name), std::move(func));
}

// Needs the TaskCenter mutex held, like adding. An unknown name is only logged, so removing twice
// does no harm.
void TopicSubAlign::rmCallbackFunc(std::string name)
{
  if (callbacks_.erase(name) == 0) {
    RCLCPP_INFO(TaskCenterLogger(), "func name do not find.");
  }
}

// ---- exception report ----

TopicSubException::TopicSubException()
: TopicSubBase(sub_topic::exception_report) {}

// Each report stops the robot, whatever its module or error code, and no TaskCenter is needed for
// it.
void TopicSubException::subCallBack(std::shared_ptr<const velkaron_protocol::msg::Exception> msg)
{
  RCLCPP_INFO(TaskCenterLogger(), "receive exception report, module : %s, error : %d, errmsg : %s",
    msg->module.c_str(), msg->error_code, msg->error_msg.c_str());
  // Placed in time when it arrives: a grant or a resume lifts it only when it came later.
  GetRobotState()->StopRobot(common_util::NextTimeOrder());
}

// ---- covered points ----

TopicSubCoveredPoints::Callback::Callback(TopicSubCoveredPoints * owner, const std::string & name)
: owner_(owner), name_(name)
{
  // A null owner gives a listener that is registered nowhere. When the name is taken, emplace
  // keeps the earlier listener and this one gets no reports.
  if (owner_ != nullptr) {
    owner_->callbacks_.emplace(name_, this);
  }
}

// The map holds bare pointers, so this removal is what keeps a dispatch from calling a destroyed
// listener. It takes no lock itself: listeners should be built and destroyed under the TaskCenter
// mutex that the dispatch runs under.
TopicSubCoveredPoints::Callback::~Callback()
{
  if (owner_ == nullptr) {
    return;
  }
  const auto found = owner_->callbacks_.find(name_);
  // The pointer is compared as well as the name, because an object whose name was already taken
  // never got into the map and must not remove the other one's entry.
  if (found != owner_->callbacks_.end() && found->second == this) {
    owner_->callbacks_.erase(found);
  }
}

TopicSubCoveredPoints::TopicSubCoveredPoints()
: TopicSubBase(sub_topic::cleaning_report) {}

// The points are checked before the TaskCenter mutex is taken, so a long or bad report does not
// hold up the task center, and listeners can rely on the ranges.
void TopicSubCoveredPoints::subCallBack(
  std::shared_ptr<const velkaron_protocol::msg::CoveredPoints> msg)
{
  RCLCPP_DEBUG(TaskCenterLogger(),
    "receive data from covered points result action_id : %d, point_size : %ld", msg->action_id,
    static_cast<long>(msg->points.size()));
  // A report replaces the goal's earlier one whole: a bad one (longer than any path, or with a
  // point out of range) is dropped, the last good one stays.
  if (!AllUsable(msg->points, kMostPathPoints,
    [](const auto & point) {return UsablePlanePose(point.x, point.y, point.z);}))
  {
    ReportError(kErrorPlaneInputRefused, "covered points of goal %d (%zu of them) are more than "
      "any path holds or have a point out of range, refused", msg->action_id, msg->points.size());
    return;
  }
  const std::shared_ptr<TaskCenter> center = TaskCenterInstance();
  if (!center) {
    return;
  }
  std::lock_guard<TaskCenterMutex> lock(center->mutex_);
  DispatchUnlock(*msg);
}

void TopicSubCoveredPoints::DispatchUnlock(const velkaron_protocol::msg::CoveredPoints & msg)
{
  ForEachStillRegistered(callbacks_, [&msg](const std::string &, Callback * listener) {
      listener->HandleTopicSubCoveredPoints(msg);
    });
}

// The caller must hold the TaskCenter mutex, under which the listeners are dispatched.
bool TopicSubCoveredPoints::HasListenerUnlock(const std::string & name) const
{
  return callbacks_.count(name) != 0;
}

// ---- localization score ----

TopicSubTrackLocation::TopicSubTrackLocation()
: TopicSubBase(sub_topic::tracking_localization_score) {}

void TopicSubTrackLocation::subCallBack(
  std::shared_ptr<const velkaron_protocol::msg::TrackingLocalization> msg)
{
  if (!UsableScore(msg->score)) {
    // The last usable score and its time stay for the query and the checker.
    ReportError(kErrorPlaneInputRefused, "localization score %f is no number, refused",
      msg->score);
    return;
  }
  // The pointer is copied under its mutex and used outside it, so SetClock can swap the clock at
  // any moment while this call finishes with the one it took.
  std::shared_ptr<common_util::SteadyClock> clock;
  {
    std::lock_guard<std::mutex> lock(clock_mutex_);
    clock = clock_;
  }
  score_.store(msg->score);
  received_at_ns_.store(std::chrono::duration_cast<std::chrono::nanoseconds>(
      clock->Now().time_since_epoch()).count());
}

// Null falls back to the system clock and does not leave an empty pointer, because subCallBack
// uses the clock without testing it.
void TopicSubTrackLocation::SetClock(std::shared_ptr<common_util::SteadyClock> clock)
{
  std::lock_guard<std::mutex> lock(clock_mutex_);
  clock_ = clock ? std::move(clock) : common_util::SystemSteadyClock();
}

// ---- detected waste ----

TopicSubDetectedWastesBase::TopicSubDetectedWastesBase()
: TopicSubBase(sub_topic::detected_wastes)
{
  // The limits are read once, at construction. Without a ParamManager at that moment the members
  // keep their initial values, and a later parameter change arrives only through SetLimits.
  const std::shared_ptr<ParamManager> params = g_param_manager.Get();
  if (params) {
    reliable_detected_dis_ = static_cast<double>(params->reliable_detected_dis_metric);
    base_waste_reliable_adjust_ = params->base_waste_reliable_adjust_metric;
  }
  RCLCPP_INFO(TaskCenterLogger(), "base_waste_reliable_adjust_metric_ is %.4fm",
    static_cast<double>(base_waste_reliable_adjust_));
}

// Passes accepted detections and refused ids on separately, so the waste manager can tell a
// refused waste from one that was not reported. A message with no detections is passed on too,
// with both sets empty.
void TopicSubDetectedWastesBase::subCallBack(
  std::shared_ptr<const velkaron_protocol::msg::DetectedWastes> msg)
{
  std::map<int, WasteObject> detections;
  std::set<int> refused;
  if (!Admit(*msg, &detections, &refused)) {
    return;
  }
  if (const auto wastes = g_waste_manager.Get()) {
    wastes->UpdateOnceObjects(detections, refused);
  }
}

// Returns false only when the message as a whole cannot be read. Single refused detections still
// give true. `detections` must not be null, while `refused` may be.
bool TopicSubDetectedWastesBase::Admit(const velkaron_protocol::msg::DetectedWastes & msg,
  std::map<int, WasteObject> * detections, std::set<int> * refused) const
{
  const size_t count = msg.ids.size();
  // The four arrays are parallel, with index i describing one detection in each, so different
  // lengths would pair wrong values or read past an end.
  if (msg.class_names.size() != count || msg.poses.size() != count ||
    msg.distances.size() != count)
  {
    RCLCPP_INFO(TaskCenterLogger(), "msg attr array size do not match");
    return false;
  }
  // For ids 7, 7, 9 with a bad first 7, the result is refused {7} and detections {9}: the second 7
  // is skipped even if it is good. So no id can end up in both sets.
  std::set<int> seen;
  for (size_t i = 0; i < count; ++i) {
    // The first detection of an id in one message counts, refused or not; later ones are
    // dropped.
    if (!seen.insert(msg.ids[i]).second) {
      continue;
    }
    if (!UsableSpacePose(msg.poses[i]) || !UsableDistance(msg.distances[i])) {
      ReportError(kErrorPlaneInputRefused,
        "detected waste %d has a coordinate out of range, refused", msg.ids[i]);
      if (refused != nullptr) {
        refused->insert(msg.ids[i]);
      }
      continue;
    }
    detections->emplace(msg.ids[i], MakeDetection(msg.class_names[i], msg.poses[i],
      msg.distances[i]));
  }
  return true;
}

// Sets plain members without a lock, so it must not run at the same time as a callback.
void TopicSubDetectedWastesBase::SetLimits(double reliable_detected_dis, float adjust)
{
  reliable_detected_dis_ = reliable_detected_dis;
  base_waste_reliable_adjust_ = adjust;
}

// Builds the record of one detection. An unknown class is logged but still gives a record, with
// the kind that WasteKindOfClass returned.
WasteObject TopicSubDetectedWastesBase::MakeDetection(
  int32_t class_name, const geometry_msgs::msg::Pose & pose, double distance) const
{
  WasteObject record;
  bool out_of_range = false;
  record.kind = WasteKindOfClass(class_name, &out_of_range);
  if (out_of_range) {
    RCLCPP_INFO(TaskCenterLogger(), "class_name out of range");
  }
  record.class_name = class_name;
  record.waste_pose = pose;
  record.detected_dis = distance;
  // The small kinds (and class 151) must be seen from nearer before they count.
  double limit = reliable_detected_dis_;
  // With a limit of 2.0 m and an adjustment of 0.5 m, class 100 seen at 1.6 m is measured against
  // 1.5 and is not reliable, while class 101 at the same distance is.
  if (class_name <= 100 || class_name == 151) {
    limit -= static_cast<double>(base_waste_reliable_adjust_);
  }
  record.reliable_flag = limit >= distance;
  record.on_chair_flag = pose.position.z >= kOnChairHeight;
  return record;
}

// ---- arm notices ----

TopicSubArmEvent::TopicSubArmEvent()
: TopicSubBase(sub_topic::arm_voice_broadcast) {}

void TopicSubArmEvent::subCallBack(std::shared_ptr<const std_msgs::msg::Int32> msg)
{
  RCLCPP_INFO(TaskCenterLogger(), "msg->data is %d", msg->data);
  struct Notice
  {
    int32_t event_id;
    const char * text;
  };
  static const Notice kNotices[] = {
    {kEventArmExceptionReset, "receive /arm/voice_broadcast, ARM_EXCEPTION_RESET"},
    {kEventArmPlanningFail, "receive /arm/voice_broadcast, ARM_PLANNING_FAIL"},
    {kEventArmRecoverFail, "receive /arm/voice_broadcast, ARM_RECOVER_FAIL"},
    {kEventPersonAroundDetect, "receive /arm/voice_broadcast, PERSON_AROUND_DETECT"},
  };
  // Guards the index below: value 1 takes the first row and 4 the last. A new row in the table
  // needs the upper bound raised with it.
  if (msg->data < 1 || msg->data > 4) {
    return;
  }
  const Notice & notice = kNotices[msg->data - 1];
  const std::shared_ptr<TaskCenter> center = TaskCenterInstance();
  // Without a TaskCenter no event goes out, but the text is still logged.
  if (center) {
    center->PublishRobotEvent(notice.event_id, {});
  }
  RCLCPP_INFO(TaskCenterLogger(), "%s", notice.text);
}

// ---- cropped path ----

TopicSubCroppedGlobalPlan::TopicSubCroppedGlobalPlan()
: TopicSubBase(sub_topic::cropped_global_planning_path), create_time_(NodeNow()) {}

// Keeps the newest good path for central cleaning. Paths that arrive within kIgnoreFirstSeconds of
// this object's construction are ignored.
void TopicSubCroppedGlobalPlan::subCallBack(std::shared_ptr<const nav_msgs::msg::Path> msg)
{
  const std::shared_ptr<TaskCenter> center = TaskCenterInstance();
  if (!center) {
    return;
  }
  const rclcpp::Time now = center->now();
  // The types are compared first because rclcpp throws when times of different clock types are
  // subtracted. create_time_ can come from the fallback clock in NodeNow.
  if (now.get_clock_type() != create_time_.get_clock_type() ||
    (now - create_time_).seconds() <= kIgnoreFirstSeconds)
  {
    return;
  }
  // The waste geometry walks the whole path: a path longer than any, or one point it cannot
  // take, is refused whole and the last one taken stays.
  if (!AllUsable(msg->poses, kMostPathPoints, [](const auto & stamped) {
      return UsablePlanePoint(stamped.pose.position.x, stamped.pose.position.y);
    }))
  {
    ReportError(kErrorPlaneInputRefused, "cropped global path (%zu points) is longer than any "
      "path or has a point out of range, refused", msg->poses.size());
    return;
  }
  // A new vector is built for each message and only the pointer is swapped.
  // CentralCleanSelectUnlock copies that pointer under the mutex and reads the points after
  // releasing it, so a stored path must never be changed in place.
  auto path = std::make_shared<std::vector<geometry_msgs::msg::Pose2D>>();
  path->reserve(msg->poses.size());
  for (const auto & stamped : msg->poses) {
    // theta stays 0: the central-cleaning decision works out its heading from neighbouring points
    // and does not read it.
    geometry_msgs::msg::Pose2D point;
    point.x = stamped.pose.position.x;
    point.y = stamped.pose.position.y;
    path->push_back(point);
  }
  std::lock_guard<std::mutex> lock(center->cropped_path_mutex_);
  center->cropped_path_ = std::move(path);
}

// ---- dirt recognition ----

TopicSubDirtyRecognition::TopicSubDirtyRecognition()
: TopicSubBase(sub_topic::dirty_recognition) {}

// A listener must not call AddListener or RemoveListener from inside its function, because they
// take this same non-recursive mutex and would deadlock.
void TopicSubDirtyRecognition::subCallBack(
  std::shared_ptr<const velkaron_protocol::msg::DirtyRecognition> msg)
{
  // Held while the listeners run, so a task that removes its listener is never called after.
  std::lock_guard<std::mutex> lock(mutex_);
  for (const auto & entry : callbacks_) {
    RCLCPP_DEBUG(TaskCenterLogger(), "TopicSubDirtyRecognition callback into %s",
      entry.first.c_str());
    entry.second(*msg);
  }
}

// Returns false when the name is taken, and the earlier listener stays.
bool TopicSubDirtyRecognition::AddListener(const std::string & name, DirtyCallback func)
{
  std::lock_guard<std::mutex> lock(mutex_);
  return callbacks_.emplace(name, std::move(func)).second;
}

// Waits for a running dispatch to finish, so after the return the caller may free whatever its
// listener used. An unknown name is ignored.
void TopicSubDirtyRecognition::RemoveListener(const std::string & name)
{
  std::lock_guard<std::mutex> lock(mutex_);
  callbacks_.erase(name);
}

// ---- odometry ----

TopicSubOdometry::TopicSubOdometry()
: TopicSubBase(sub_topic::odometry) {}

void TopicSubOdometry::subCallBack(std::shared_ptr<const nav_msgs::msg::Odometry> msg)
{
  // One message that no reader can take would spoil every average over the history.
  const auto & linear = msg->twist.twist.linear;
  const auto & angular = msg->twist.twist.angular;
  const bool usable = UsableSpacePose(msg->pose.pose) && UsableSpeed(linear.x) &&
    UsableSpeed(linear.y) && UsableSpeed(linear.z) && UsableSpeed(angular.x) &&
    UsableSpeed(angular.y) && UsableSpeed(angular.z);
  if (!usable) {
    // There is no return here, because the refused reading must still be entered below.
    ReportError(kErrorPlaneInputRefused, "odometry out of range, refused");
  }
  // A refused reading still takes its place in the window, without a value: older readings
  // age out as they would behind a usable one, and are not kept as the current speed.
  std::lock_guard<std::mutex> lock(mutex_);
  history_.push_back(usable ? std::optional<nav_msgs::msg::Odometry>(*msg) : std::nullopt);
  if (history_.size() > kHistorySize) {
    history_.pop_front();
  }
}

// Returns copies, oldest first, with the refused slots left out. The result can be shorter than
// the window or empty, and it does not show where a gap was, so readers must not assume even
// spacing.
std::deque<nav_msgs::msg::Odometry> TopicSubOdometry::GetHistory() const
{
  std::lock_guard<std::mutex> lock(mutex_);
  std::deque<nav_msgs::msg::Odometry> usable;
  for (const auto & reading : history_) {
    if (reading) {
      usable.push_back(*reading);
    }
  }
  return usable;
}

// ---- manager ----

TopicSubManager::TopicSubManager()
: topic_sub_tele_control(ProcessWide<TopicSubTeleControl>()),
  topic_sub_robot_info_level_zero(ProcessWide<TopicSubRobotInfoLevelZero>()),
  topic_sub_align(ProcessWide<TopicSubAlign>()),
  topic_sub_exception(ProcessWide<TopicSubException>()),
  topic_sub_covered_points(ProcessWide<TopicSubCoveredPoints>()),
  topic_sub_track_location(ProcessWide<TopicSubTrackLocation>()),
  topic_sub_detected_wastes(ProcessWide<TopicSubDetectedWastesBase>()),
  topic_sub_arm_event(ProcessWide<TopicSubArmEvent>()),
  topic_sub_cropped_global_plan(ProcessWide<TopicSubCroppedGlobalPlan>()),
  topic_sub_dirty_recognition(ProcessWide<TopicSubDirtyRecognition>()),
  topic_sub_location_status(ProcessWide<TopicSubLocationStatus>()),
  topic_sub_odometry(ProcessWide<TopicSubOdometry>()),
  topic_sub_procter_inplace(ProcessWide<TopicSubProcterInplace>()),
  topic_sub_robot_motor_datas(ProcessWide<TopicSubRobotMotorDatas>()),
  topic_sub_procter_limit(ProcessWide<TopicSubProcterLimit>()),
  topic_sub_fan_pressure(ProcessWide<TopicSubFanPressure>())
{
}

// The manager is created at the first call and never deleted, so the pointer stays valid until the
// process ends.
TopicSubManager * TopicSubManager::GetInstance()
{
  static TopicSubManager * const manager = new TopicSubManager();
  return manager;
}

// The one list that Init and Reset share. A subscription added to the constructor but not here
// would never be opened. The pointers differ in type, so `fn` has to be generic.
template<typename Fn>
void TopicSubManager::ForEachSubscription(Fn fn)
{
  fn(topic_sub_tele_control);
  fn(topic_sub_robot_info_level_zero);
  fn(topic_sub_align);
  fn(topic_sub_exception);
  fn(topic_sub_covered_points);
  fn(topic_sub_track_location);
  fn(topic_sub_detected_wastes);
  fn(topic_sub_arm_event);
  fn(topic_sub_cropped_global_plan);
  fn(topic_sub_dirty_recognition);
  fn(topic_sub_location_status);
  fn(topic_sub_odometry);
  fn(topic_sub_procter_inplace);
  fn(topic_sub_robot_motor_datas);
  fn(topic_sub_procter_limit);
  fn(topic_sub_fan_pressure);
}

// All subscriptions share one callback group, so the group's type decides whether their callbacks
// may overlap.
void TopicSubManager::Init(
  const std::shared_ptr<rclcpp_lifecycle::LifecycleNode> & node,
  const rclcpp::CallbackGroup::SharedPtr & group)
{
  ForEachSubscription([&](auto * subscription) {subscription->CreateSubscription(node, group);});
}

// Asks only for the subscriptions to be reset. A running idle check is ended by StopIdleCheck.
void TopicSubManager::Reset()
{
  ForEachSubscription([](auto * subscription) {subscription->ResetSubscription();});
}

}  // namespace task_center
