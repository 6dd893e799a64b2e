/*
 * Sweeps a zone by sending its path to the planner chunk by chunk, and runs the water-uptake
 * moves. UpdateTaskGoal shapes a chunk into goal_, SendNavRequest sends it and notes it in
 * sent_paths_, and the result callbacks store the outcome in nav_result_, from which
 * CleanHandleResultCallback or HandleMoveResult picks the next status. What is left of a cancelled
 * goal goes back in front of the waiting chunk. nav_mutex_ guards these shared parts; it is not
 * recursive, and methods ending in Unlock do not take it, so their callers must hold it.
 */
#include "task_center/task/path_sweep_task.h"

#include <action_msgs/msg/goal_status.hpp>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <ctime>
#include <limits>
#include <utility>
#include <vector>

#include <geometry_msgs/msg/point.hpp>
#include <geometry_msgs/msg/polygon.hpp>
#include <rclcpp/rclcpp.hpp>

#include "common_util/outside_values.h"
#include "task_center/client_manager.h"
#include "task_center/error_report.h"
#include "task_center/param_manager.h"
#include "task_center/task/base_clean_composite_task.h"
#include "task_center/task/task_params.h"
#include "task_center/task_center.h"
#include "task_center/task_center_holders.h"
#include "task_center/topic_pub_manager.h"

namespace task_center
{

namespace
{

constexpr int kErrorSendGoal = 100500004;
constexpr int kErrorNavData = 100500006;
constexpr int kErrorNavDataEmpty = 100500016;
constexpr int kErrorGuardPath = 100500104;
constexpr int kErrorServiceAbsent = 101400002;
constexpr int32_t kEventZoneStart = 10000;
constexpr int32_t kEventUnexpectedAbort = 10010;
constexpr int32_t kEventUnreachable = 10043;
constexpr int32_t kGoalTimeoutMs = 4000;
// Points at the end of the water-uptake path that belong to the guard sweep.
constexpr size_t kGuardPoints = 3;
constexpr int64_t kWaterUptakePathWaitSec = 11;

int8_t CodeOf(rclcpp_action::ResultCode code) {return static_cast<int8_t>(code);}
// nav_result_.code holds one of these or kRejectedCode, which stands for a goal that never got a
// result.
constexpr int8_t kSucceeded = static_cast<int8_t>(rclcpp_action::ResultCode::SUCCEEDED);
constexpr int8_t kCanceled = static_cast<int8_t>(rclcpp_action::ResultCode::CANCELED);
constexpr int8_t kAborted = static_cast<int8_t>(rclcpp_action::ResultCode::ABORTED);

// The most area inside a zone's outline a goal may report cleaned, square metres (see
// MostPolygonArea): 0 for a zone without an outline, or with one that covers nothing as the
// planner is sent it.
double OutlineArea(const ActionZone & zone)
{
  // The test uses the float corners the planner gets, the area below the job's own doubles: a
  // sliver that collapses to nothing in float counts as 0, even if its doubles span some area.
  if (!UsablePolygon(ZonePolygon(zone).points)) {
    return 0.0;
  }
  std::vector<geometry_msgs::msg::Point> corners(static_cast<size_t>(zone.zone_size()));
  for (int i = 0; i < zone.zone_size(); ++i) {
    corners[static_cast<size_t>(i)].x = zone.zone(i).x();
    corners[static_cast<size_t>(i)].y = zone.zone(i).y();
  }
  return MostPolygonArea(corners);
}

// How far beyond the extent of a zone the poses and corners the planner gives for it may lie,
// metres: the stop pose and the rest of a cancelled goal's path or outline, and the water-uptake
// path, lie within the zone, give or take the robot's reach and the planner's ways around
// obstacles.
constexpr double kResumptionReach = 50.0;

// The extent of the points and corners of a goal: the least box that holds them all.
class PlaneExtent
{
public:
  void Add(double x, double y)
  {
    // The argument order matters: with the stored bound first, std::min and std::max return it
    // when the new value is NaN, so a NaN coordinate leaves the extent as it was.
    least_x_ = std::min(least_x_, x);
    least_y_ = std::min(least_y_, y);
    most_x_ = std::max(most_x_, x);
    most_y_ = std::max(most_y_, y);
  }

  template<class Poses, class Polygons>
  void AddAll(const Poses & poses, const Polygons & polygons)
  {
    for (const auto & stamped : poses) {
      Add(stamped.pose.position.x, stamped.pose.position.y);
    }
    for (const auto & polygon : polygons) {
      for (const auto & corner : polygon.points) {
        Add(corner.x, corner.y);
      }
    }
  }

  // Nothing added: the extent is unknown.
  bool Empty() const {return least_x_ > most_x_;}

  // Whether every point and corner lies within the extent widened by `reach` on every side.
  template<class Poses, class Polygons>
  bool HoldsAll(const Poses & poses, const Polygons & polygons, double reach) const
  {
    PlaneExtent other;
    other.AddAll(poses, polygons);
    // Comparing the two boxes is enough, since a box is made of the extremes of its points. With
    // an extent of 0 to 10 in x and a reach of 50, x may run from -50 to 60. An answer without
    // points or corners is held.
    return other.Empty() ||
           (other.least_x_ >= least_x_ - reach && other.least_y_ >= least_y_ - reach &&
           other.most_x_ <= most_x_ + reach && other.most_y_ <= most_y_ + reach);
  }

private:
  // The bounds start reversed, so that Empty holds until something is added and the first point
  // sets both sides: (2, 3) gives a box from (2, 3) to (2, 3).
  double least_x_ = std::numeric_limits<double>::infinity();
  double least_y_ = std::numeric_limits<double>::infinity();
  double most_x_ = -std::numeric_limits<double>::infinity();
  double most_y_ = -std::numeric_limits<double>::infinity();
};

// The extent of a zone as the job gave it: the points of its path and the corners of its outline.
PlaneExtent ZoneExtent(const ActionZone & zone)
{
  PlaneExtent extent;
  if (zone.has_action_data()) {
    for (const auto & point : zone.action_data().action_pts()) {
      extent.Add(point.x(), point.y());
    }
  }
  for (const auto & corner : zone.zone()) {
    extent.Add(corner.x(), corner.y());
  }
  return extent;
}

// Whether poses and corners the planner gives for a zone lie within the zone as the job gave
// it, widened by kResumptionReach; a zone that tells nothing of where it lies holds anything.
template<class Poses, class Polygons>
bool HeldToZone(const ActionZone & zone, const Poses & poses, const Polygons & polygons)
{
  const PlaneExtent extent = ZoneExtent(zone);
  return extent.Empty() || extent.HoldsAll(poses, polygons, kResumptionReach);
}

TopicSubCoveredPoints * CoveredPointsSubscriber()
{
  TopicSubManager * topics = TopicSubManager::GetInstance();
  return topics ? topics->topic_sub_covered_points : nullptr;
}

}  // namespace

std::string UniqueListenerName(const std::string & task_id)
{
  // The counter is shared by the whole process, so two tasks with the same id still get different
  // names: "a" gives "a#1" on the first call and "a#2" on the next.
  static std::atomic<uint64_t> sequence{0};
  return task_id + "#" + std::to_string(++sequence);
}

// Delegates so that one generated name reaches both the subscriber base and listener_name_;
// calling UniqueListenerName once for each would give two different names.
PathSweepTask::PathSweepTask(
  int32_t model, int32_t cmd, int32_t priority, const int32_t & kind, const std::string & id,
  const ActionZone & zone, int32_t task_type, CoveredPointList * covered_points,
  RemedyZoneCallback remedy_zone_callback)
: PathSweepTask(model, cmd, priority, kind, id, zone, task_type, covered_points,
    std::move(remedy_zone_callback), UniqueListenerName(id))
{
}

PathSweepTask::PathSweepTask(
  int32_t model, int32_t cmd, int32_t priority, const int32_t & kind, const std::string & id,
  const ActionZone & zone, int32_t task_type, CoveredPointList * covered_points,
  RemedyZoneCallback remedy_zone_callback, const std::string & listener_name)
: MoveTask(model, cmd, priority, kind, id),
  TopicSubCoveredPoints::Callback(CoveredPointsSubscriber(), listener_name),
  covered_points_store_(covered_points),
  task_type_(task_type),
  water_uptake_request_(std::make_shared<WaterUptakePath::Request>()),
  water_uptake_response_(std::make_shared<WaterUptakePath::Response>()),
  remedy_zone_callback_(std::move(remedy_zone_callback)),
  clock_(common_util::SystemSteadyClock()),
  listener_name_(listener_name)
{
  action_zone_ = zone;
  // Read once here: a later change of the parameter does not affect a task that already exists.
  water_uptake_time_ = ParamOr(&ParamManager::water_uptake_time);
}

PathSweepTask::~PathSweepTask()
{
  // Planner callbacks are cut off while the path, the mutex and the stored result still exist.
  DetachGoalCallbacks();
}

void PathSweepTask::SetClock(std::shared_ptr<common_util::SteadyClock> clock)
{
  // A null clock puts the system clock back, so clock_ is not left null.
  clock_ = clock ? std::move(clock) : common_util::SystemSteadyClock();
}

int64_t PathSweepTask::SecondsSince(TimePoint mark) const
{
  // Whole seconds, cut off and not rounded: 10.9 s counts as 10, so a test for less than 11 holds
  // until the full 11 s have passed.
  return std::chrono::duration_cast<std::chrono::seconds>(Now() - mark).count();
}

void PathSweepTask::PublishEvent(int32_t event_id)
{
  PublishTaskEvent(event_id);
}

void PathSweepTask::HandleTopicSubCoveredPoints(const velkaron_protocol::msg::CoveredPoints & msg)
{
  // goal_.stamp is renewed at each send, so a late report carrying an earlier goal's stamp is
  // dropped.
  if (msg.action_id != goal_.stamp || IgnoreCoveredPoints()) {
    return;
  }
  // The store is rebuilt from the snapshot with the report's points behind it, and not appended
  // to. With 3 points kept from before, reports of 5 and then 8 points leave 8 and then 11 in the
  // store, without repeats.
  if (covered_points_store_ != nullptr) {
    *covered_points_store_ = covered_before_goal_;
    covered_points_store_->insert(covered_points_store_->end(), msg.points.begin(),
      msg.points.end());
  }
  // A remaining time below none is no time: the last one stands, and the water runs on.
  if (kReportedSecondsRange.Holds(msg.remain_time)) {
    remain_time_ = msg.remain_time;
  }
}

bool PathSweepTask::UpdateTargetAndSendNav()
{
  if (!UpdateTaskGoal(false)) {
    return false;
  }
  // While the rest of a cancelled goal is awaited, goal_ has not been filled anew, so nothing is
  // sent and the step still counts as a success.
  if (AwaitingResumption() || SendNavRequest(true, kGoalTimeoutMs)) {
    return true;
  }
  ReportError(kErrorSendGoal, "SweepTask::SendNavRequest client.call failed");
  return false;
}

// Three answers: false when loading failed, true when there is nothing to send in this step, and
// no value when a chunk is ready and the caller goes on to fill the goal.
std::optional<bool> PathSweepTask::PrepareLegChunk()
{
  switch (PrepareChunk()) {
    case ChunkState::kLoadFailed:
      return false;
    case ChunkState::kEmpty:
    case ChunkState::kAwaitingResumption:
      return true;
    case ChunkState::kReady:
      break;
  }
  goal_.aux_int = 0;
  return std::nullopt;
}

bool PathSweepTask::PathWaitingUnlock() const
{
  // A polygon zone is driven by its polygons and a static one by its points; the outline a static
  // zone carries in polygons_ does not count as waiting path.
  return action_zone_.dynamic_nav() ? !polygons_.empty() : !points_.empty();
}

bool PathSweepTask::PathDoneUnlock() const
{
  // A polygon zone is covered by its outline, which it has not sent before it is loaded.
  if (action_zone_.dynamic_nav() && zone_polygons_.empty()) {
    return false;
  }
  const int32_t count = action_zone_.has_action_data() ?
    action_zone_.action_data().action_pts_size() : 0;
  // Having loaded and sent the last point is not enough: while a sent goal may still hand back its
  // rest, the path can grow again.
  return !PathWaitingUnlock() && point_index_ >= count && !ResumptionDueUnlock();
}

PathSweepTask::ChunkState PathSweepTask::PrepareChunk()
{
  // A waiting chunk is used before a new one is loaded; UpdateNavData would refuse to load on top
  // of it.
  if (PathWaitingUnlock()) {
    return ChunkState::kReady;
  }
  if (!UpdateNavData()) {
    errornum_ = 10006;
    errormsg_ = "UpdateNavData error";
    ReportError(kErrorNavData, "UpdateNavData error");
    SetTaskStatus(TaskStatus::TASK_ERROR);
    return ChunkState::kLoadFailed;
  }
  if (PathWaitingUnlock()) {
    return ChunkState::kReady;
  }
  // The load succeeded but brought nothing. That is normal while a sent goal still owes its
  // result, and reported as an error otherwise.
  if (ResumptionDueUnlock()) {
    RCLCPP_INFO(TaskCenterLogger(), "%s waits for the rest of its cancelled goal",
      task_id_.c_str());
    return ChunkState::kAwaitingResumption;
  }
  ReportError(kErrorNavDataEmpty, "Unexpected error which data need nav is empty.");
  return ChunkState::kEmpty;
}

// Builds a goal that leads to the chunk without using it up: points_ and polygons_ are copied and
// stay for the sweep goal. kChunkStays makes KeepSentPath note the goal without a path, since
// giving one back would double what still waits.
void PathSweepTask::FillStartPointGoal(int32_t mode, bool with_point)
{
  goal_.mode = mode;
  goal_.points.clear();
  // A chunk of polygons alone has no first point: the goal carries the polygons only.
  if (with_point && !points_.empty()) {
    goal_.points.push_back(points_.front());
  }
  goal_.polygons = polygons_;
  goal_path_ = GoalPath::kChunkStays;
}

void PathSweepTask::FillCruiseGoal()
{
  goal_.mode = 0;
  goal_.points = std::move(points_);
  goal_.polygons = std::move(polygons_);
  // A moved-from vector may hold anything, and PathWaitingUnlock takes a non-empty one for a
  // waiting chunk.
  points_.clear();
  polygons_.clear();
  goal_path_ = GoalPath::kOwn;
}

void PathSweepTask::FillCoverageGoal(int32_t mode, bool announce)
{
  if (announce) {
    AnnounceZoneStart(true);
  }
  goal_.mode = mode;
  goal_.points = std::move(points_);
  goal_.polygons = std::move(polygons_);
  // The planner is told of everything covered so far, which is why its reports can replace the
  // store instead of adding to it.
  goal_.covered_points = covered_points_store_ ? *covered_points_store_ : CoveredPointList();
  // This goal's reports carry every point covered so far.
  covered_before_goal_.clear();
  points_.clear();
  polygons_.clear();
  goal_path_ = GoalPath::kOwn;
}

void PathSweepTask::KeepCoveredPointsAcrossGoal()
{
  // Needed before a goal that is not sent the covered points: its reports know nothing of them,
  // and HandleTopicSubCoveredPoints puts this snapshot in front.
  covered_before_goal_ = covered_points_store_ ? *covered_points_store_ : CoveredPointList();
}

void PathSweepTask::AnnounceZoneStart(bool with_event)
{
  if (with_event) {
    PublishEvent(kEventZoneStart);
  }
  PublishCleanZoneStatus(velkaron_protocol::msg::CleanZoneStatus::ZONE_START);
}

// Fills goal_ in one of two ways. After a pause or in TASK_ROBED it leads back to the path: mode
// 202 or 200 for a polygon zone, mode 0 to the first waiting point for a static one. Otherwise it
// sweeps: mode 201 for polygons, 1 for points, or 0 for a cruise.
bool PathSweepTask::UpdateTaskGoal(bool resume)
{
  // Held for the whole build, because a callback may put the rest of a cancelled goal into the
  // same vectors.
  std::lock_guard<std::mutex> lock(nav_mutex_);
  const bool dynamic = action_zone_.dynamic_nav();
  const ChunkState chunk = PrepareChunk();
  awaiting_resumption_ = chunk == ChunkState::kAwaitingResumption;
  if (chunk != ChunkState::kReady) {
    // True here means wait and send nothing; a failed load and an empty chunk both give false.
    return awaiting_resumption_;
  }
  goal_.start_index = 0;
  const bool robed = GetTaskStatus() == TaskStatus::TASK_ROBED;
  if (resume || robed) {
    if (dynamic) {
      FillStartPointGoal(robed ? 202 : 200, false);
    } else {
      FillStartPointGoal(0, true);
    }
    goal_.zone_polygons = zone_polygons_;
    // 1 stands for a goal leading back and 2 for a sweep or cruise; a result or a refusal sets it
    // back to 0.
    goal_phase_ = 1;
    return true;
  }
  if (!dynamic && task_type_ == TASK_TYPE_CRUISE) {
    FillCruiseGoal();
  } else {
    goal_.zone_polygons = zone_polygons_;
    FillCoverageGoal(dynamic ? 201 : 1, goal_phase_ == 1);
  }
  goal_phase_ = 2;
  return true;
}

bool PathSweepTask::SendNavRequest(bool keep_goal_params, int32_t timeout_ms)
{
  // Set before sending, as covered-point reports are matched against this stamp.
  goal_.stamp = static_cast<int32_t>(std::time(nullptr));
  RCLCPP_INFO(TaskCenterLogger(), "move trace includes %ld points, %ld polygons, mode is %d.",
    static_cast<long>(goal_.points.size()), static_cast<long>(goal_.polygons.size()), goal_.mode);
  // The flag tells MoveTask to leave the speed and overlap alone, so they are chosen here from the
  // zone's speed mode. Without it MoveTask sets the standard values.
  if (keep_goal_params) {
    switch (action_zone_.clean_speed_mode()) {
      case CLEAN_SPEED_DIY:
        goal_.max_speed = action_zone_.max_speed();
        goal_.path_overlap_distance = action_zone_.path_overlap_distance();
        break;
      case CLEAN_SPEED_LOW:
        goal_.max_speed = ParamOr(&ParamManager::slowly_clean_mode_speed);
        goal_.path_overlap_distance =
          ParamOr(&ParamManager::slowly_clean_modde_path_overlap_distance);
        break;
      case CLEAN_SPEED_HIGH:
        goal_.max_speed = ParamOr(&ParamManager::quickly_clean_mode_speed);
        goal_.path_overlap_distance =
          ParamOr(&ParamManager::quickly_clean_mode_path_overlap_distance);
        break;
      default:
        goal_.max_speed = ParamOr(&ParamManager::standard_clean_mode_speed);
        goal_.path_overlap_distance =
          ParamOr(&ParamManager::standard_clean_mode_path_overlap_distance);
        break;
    }
  }
  goal_.path_width = ZonePathWidth(action_zone_);
  RCLCPP_INFO(TaskCenterLogger(), "path width is %d cm", goal_.path_width);
  // The send comes before KeepSentPath, which reads the id from the goal handle that the send
  // produced.
  const bool answered = MoveTask::SendNavRequest(keep_goal_params, timeout_ms);
  if (answered) {
    KeepSentPath();
  }
  // Cleared after each send, so that a goal not built from the zone's path, such as a water-uptake
  // move, is not noted as part of it.
  goal_path_ = GoalPath::kNone;
  return answered;
}

void PathSweepTask::KeepSentPath()
{
  if (goal_path_ == GoalPath::kNone) {
    return;  // no part of the zone's path: nothing of it to give back
  }
  SentPath sent;
  // A goal that ends at once has no handle left: its result (or refusal) waits for the next
  // step, which takes it for this entry.
  if (const GoalHandle::SharedPtr handle = GetGoalHandle()) {
    sent.goal_id = handle->get_goal_id();
  }
  // A goal to the first point of the chunk that still waits has no path of its own.
  if (goal_path_ == GoalPath::kOwn) {
    sent.own_path = true;
    sent.points = goal_.points;
    sent.polygons = goal_.polygons;
  }
  std::lock_guard<std::mutex> lock(nav_mutex_);
  sent_paths_.push_back(std::move(sent));
  // Bounds the list by dropping the oldest entry; a late result for that goal then finds no entry
  // and gives nothing back.
  if (sent_paths_.size() > kMostSentPaths) {
    sent_paths_.pop_front();
  }
}

std::deque<PathSweepTask::SentPath>::iterator PathSweepTask::FindSentPathUnlock(
  const rclcpp_action::GoalUUID & goal_id)
{
  // An entry without an id matches no goal, since an empty optional never equals a value. The end
  // iterator means not found.
  return std::find_if(sent_paths_.begin(), sent_paths_.end(),
           [&goal_id](const SentPath & sent) {return sent.goal_id == goal_id;});
}

bool PathSweepTask::ResumptionDueUnlock() const
{
  // An entry without an id had its result in before its send returned: nothing more comes.
  return std::any_of(sent_paths_.begin(), sent_paths_.end(),
           [](const SentPath & sent) {return sent.goal_id.has_value();});
}

// Completes the newest entry when its result or refusal came before the send had returned, and so
// before its id was known. A null id means the goal was refused: the entry is dropped, as no
// result can use it.
void PathSweepTask::IdentifyLastSentPath(const std::optional<rclcpp_action::GoalUUID> & goal_id)
{
  std::lock_guard<std::mutex> lock(nav_mutex_);
  // Left alone when nothing is noted, when the newest entry has its id already, or when the id
  // belongs to an older entry, whose late result must not be pinned on the newest goal.
  if (sent_paths_.empty() || sent_paths_.back().goal_id ||
    (goal_id && FindSentPathUnlock(*goal_id) != sent_paths_.end()))
  {
    return;
  }
  if (goal_id) {
    sent_paths_.back().goal_id = goal_id;
  } else {
    sent_paths_.pop_back();
  }
}

void PathSweepTask::ForgetSentPath(const rclcpp_action::GoalUUID & goal_id)
{
  std::lock_guard<std::mutex> lock(nav_mutex_);
  const auto kept = FindSentPathUnlock(goal_id);
  // A missing entry is no error: water-uptake moves are never noted, and old entries may have been
  // dropped.
  if (kept != sent_paths_.end()) {
    sent_paths_.erase(kept);
  }
}

// Polled while UpdateTaskGoal has left the task waiting. It returns true once, when no sent goal
// owes a result any more, and clears the flag so that the caller sends a single new goal.
bool PathSweepTask::ResumptionArrived()
{
  if (!awaiting_resumption_) {
    return false;
  }
  std::lock_guard<std::mutex> lock(nav_mutex_);
  if (ResumptionDueUnlock()) {
    return false;
  }
  awaiting_resumption_ = false;
  // The cancelled goal's end is taken in here: the stage sends its goal anew.
  TakeInGoalEnd();
  return true;
}

void PathSweepTask::ResposeCallback(GoalHandle::SharedPtr goal_handle)
{
  // Tested before the move empties the pointer.
  const bool rejected = goal_handle == nullptr;
  MoveTask::ResposeCallback(std::move(goal_handle));
  if (rejected) {
    IdentifyLastSentPath(std::nullopt);  // no result follows
    OnGoalRejected();
  }
}

void PathSweepTask::OnGoalRejected()
{
  // No result will ever follow: the waiting stage takes this in place of one.
  {
    std::lock_guard<std::mutex> lock(nav_mutex_);
    nav_result_.code = kRejectedCode;
    // Dropped so that Unreachable cannot read the state of an earlier goal.
    nav_result_.result.reset();
  }
  goal_phase_ = 0;
}

void PathSweepTask::StaleResultCallback(const WrappedResult & result)
{
  // It must not end the running goal; the zone resumes from where the cancelled one stopped.
  if (result.code == rclcpp_action::ResultCode::CANCELED && result.result) {
    std::lock_guard<std::mutex> lock(nav_mutex_);
    // Must come before ForgetSentPath: the entry being erased tells which path the goal had.
    TakeResumptionUnlock(result);
  }
  ForgetSentPath(result.goal_id);
}

void PathSweepTask::PutBeforeWaitingUnlock(
  const std::vector<geometry_msgs::msg::PoseStamped> & points,
  const std::vector<geometry_msgs::msg::Polygon> & polygons)
{
  // The rest lies earlier on the path than what waits: with p5 and p6 waiting, a rest of p3 and p4
  // gives p3, p4, p5, p6.
  points_.insert(points_.begin(), points.begin(), points.end());
  // A static zone's polygons are its outline, which the waiting chunk carries already.
  if (action_zone_.dynamic_nav() || polygons_.empty()) {
    polygons_.insert(polygons_.begin(), polygons.begin(), polygons.end());
  }
}

// Needs a non-null result.result, which both callers test first. Returns false when the planner's
// answer was refused, and true also when there was nothing to take over.
bool PathSweepTask::TakeResumptionUnlock(const WrappedResult & result)
{
  const auto sent = FindSentPathUnlock(result.goal_id);
  // No path goal of this zone (a water-uptake move, a goal someone else sent): its resumption
  // belongs to no path of the zone. A leg to the chunk that stays waiting: whatever it did not
  // cover is in that chunk already.
  if (sent == sent_paths_.end() || !sent->own_path) {
    return true;
  }
  const Planner::Result & answer = *result.result;
  // A goal without an outline (a path zone's) carries one empty polygon, which may come back.
  const bool goal_without_outline = std::all_of(sent->polygons.begin(), sent->polygons.end(),
      [](const auto & polygon) {return polygon.points.empty();});
  const char * refusal = nullptr;
  if (!UsablePosePath(answer.resume_points) ||
    !UsablePolygons(answer.resume_polygons, goal_without_outline))
  {
    refusal = "out of range or with a polygon without area";
  } else {
    // What is left of a goal lies within the zone as the job gave it; never measured from a
    // goal that was itself what was left of another.
    if (!HeldToZone(action_zone_, answer.resume_points, answer.resume_polygons)) {
      refusal = "beyond the zone";
    }
  }
  if (refusal != nullptr) {
    ReportError(kErrorPlaneInputRefused, "%s: resumption of the cancelled goal %s (%zu points, "
      "%zu polygons), refused", task_id_.c_str(), refusal, answer.resume_points.size(),
      answer.resume_polygons.size());
    // No word on where the cancelled goal stopped: its whole path is swept again, not skipped.
    PutBeforeWaitingUnlock(sent->points, sent->polygons);
    return false;
  }
  PutBeforeWaitingUnlock(answer.resume_points, answer.resume_polygons);
  return true;
}

void PathSweepTask::ResultCallback(const WrappedResult & result)
{
  // The order of these three calls matters. The entry must have its id before OnGoalResult looks
  // it up for the path, and may be erased only after that.
  IdentifyLastSentPath(result.goal_id);
  OnGoalResult(result);
  ForgetSentPath(result.goal_id);
}

void PathSweepTask::OnGoalResult(const WrappedResult & result)
{
  ClearGoalHandle();
  goal_phase_ = 0;
  const int8_t code = CodeOf(result.code);
  {
    std::lock_guard<std::mutex> lock(nav_mutex_);
    nav_result_.code = code;
    nav_result_.result = result.result;
  }
  const TaskStatus status = GetTaskStatus();
  if (code == kCanceled) {
    std::lock_guard<std::mutex> lock(nav_mutex_);
    if (result.result) {
      TakeResumptionUnlock(result);
    }
    // Still under the lock, and after the rest was put back, so the sizes logged are those of the
    // whole waiting chunk.
    RCLCPP_INFO(TaskCenterLogger(),
      "SweepTask action result receive cancel, get resumption points %ld, polygons %ld.",
      static_cast<long>(points_.size()), static_cast<long>(polygons_.size()));
  } else if (code == kSucceeded) {
    RCLCPP_INFO(TaskCenterLogger(), "SweepTask action result receive success, task_status : %d",
      static_cast<int>(status));
    // Area counts in a sweeping stage only, so a leg that merely leads somewhere adds none.
    if (InSweepingStage() && result.result) {
      const double area = result.result->clean_area;
      const double outline = OutlineArea(action_zone_);
      // One goal cleans no more than its zone holds, when the zone has an outline: one that
      // covers nothing holds nothing.
      const bool bounded = action_zone_.zone_size() > 0;
      // A zone without corners has an outline area of 0 and would otherwise be measured against
      // that; for it the general range test of UsableArea is the sole limit.
      if (UsableArea(area) && (!bounded || AreaWithin(area, outline))) {
        std::lock_guard<std::mutex> lock(nav_mutex_);
        clean_area_ += result.result->clean_area;
      } else {
        ReportError(kErrorPlaneInputRefused,
          "%s: cleaned area %f of the goal out of range, refused", task_id_.c_str(),
          static_cast<double>(result.result->clean_area));
      }
    }
  } else if (code == kAborted) {
    RCLCPP_INFO(TaskCenterLogger(), "SweepTask action result receive abort, task_status : %d",
      static_cast<int>(status));
  }
}

PathSweepTask::NavResult PathSweepTask::GetNavResult() const
{
  // Code and result are copied together under the lock, so a callback cannot slip a new result in
  // between them.
  std::lock_guard<std::mutex> lock(nav_mutex_);
  return nav_result_;
}

bool PathSweepTask::Unreachable(const NavResult & result) const
{
  // A refused goal has no result and so does not count as unreachable.
  return result.result &&
         result.result->state == Planner::Result::STATE_NEXT_POINT_UNREACHABLE;
}

float PathSweepTask::CleanArea() const
{
  std::lock_guard<std::mutex> lock(nav_mutex_);
  return clean_area_;
}

bool PathSweepTask::PathFinished()
{
  const TaskStatus status = GetTaskStatus();
  bool done = false;
  {
    std::lock_guard<std::mutex> lock(nav_mutex_);
    // A polygon zone in TASK_IDLE or TASK_ROBED is not finished even with nothing waiting, whereas
    // a static zone is judged by its path alone. TASK_NEXTSTAGE, set when the next point cannot be
    // reached, ends the path whatever is left.
    done = PathDoneUnlock() &&
      (!action_zone_.dynamic_nav() ||
      (status != TaskStatus::TASK_IDLE && status != TaskStatus::TASK_ROBED));
  }
  return done || status == TaskStatus::TASK_NEXTSTAGE;
}

// Success leads either to the next chunk or to the end of the zone; refused, cancelled and aborted
// goals go on to HandleMoveResult.
bool PathSweepTask::CleanHandleResultCallback()
{
  const NavResult result = GetNavResult();
  if (result.code == kSucceeded) {
    if (!PathFinished()) {
      // Takes in the end of the finished goal before the next step is announced, so that the same
      // result is not handled twice.
      TakeInGoalEnd();
      SetTaskStatus(TaskStatus::TASK_NEXTSTEP);
      return true;
    }
    PublishCleanZoneStatus(velkaron_protocol::msg::CleanZoneStatus::ZONE_FINISH);
    // Marks the path as used up. Since -1 is below any point count, PathDoneUnlock no longer holds
    // from here on.
    point_index_ = -1;
    RCLCPP_INFO(TaskCenterLogger(), "Sweep task over");
    OnPathDone();
    return true;
  }
  return HandleMoveResult();
}

// Returns true in one case: the planner aborted because the next point is unreachable. The zone is
// then passed to the remedy callback and left for the next stage. Other outcomes return false for
// the caller to deal with; a refusal also sets errornum_.
bool PathSweepTask::HandleMoveResult()
{
  const NavResult result = GetNavResult();
  if (result.code == kRejectedCode) {
    errornum_ = 10004;
    errormsg_ = "SweepTask goal rejected.";
    RCLCPP_INFO(TaskCenterLogger(), "%s", errormsg_.c_str());
    return false;
  }
  if (result.code != kAborted) {
    return false;
  }
  if (Unreachable(result)) {
    PublishEvent(kEventUnreachable);
    RCLCPP_INFO(TaskCenterLogger(), "next point unreachable, step into next stage");
    SetTaskStatus(TaskStatus::TASK_NEXTSTAGE);
    if (remedy_zone_callback_) {
      remedy_zone_callback_(action_zone_);
    }
    return true;
  }
  RCLCPP_INFO(TaskCenterLogger(), "response state is not expect");
  PublishEvent(kEventUnexpectedAbort);
  return false;
}

// With keep_result the goal's result is still wanted, as it brings the rest of the path; without
// it the result is thrown away. True means that no goal is left to cancel or that a cancel is
// under way or done.
bool PathSweepTask::CancelMove(bool keep_result)
{
  const GoalHandle::SharedPtr handle = GetGoalHandle();
  if (!handle) {
    return true;
  }
  const int8_t status = handle->get_status();
  if (status == action_msgs::msg::GoalStatus::STATUS_CANCELING) {
    RCLCPP_INFO(TaskCenterLogger(), "already canceling move");
    return true;
  }
  if (status == action_msgs::msg::GoalStatus::STATUS_CANCELED) {
    RCLCPP_INFO(TaskCenterLogger(), "already canceled move");
    return true;
  }
  if (!GoalCancelDue()) {
    return false;  // the last cancel failed: the next goes once its back-off has passed
  }
  if (CancelGoal(!keep_result)) {
    ClearGoalHandle();
    if (!keep_result) {
      // Left in the list, the entry would keep ResumptionDueUnlock true and the task waiting for a
      // result that is not coming. The local handle still supplies the id after ClearGoalHandle.
      ForgetSentPath(handle->get_goal_id());  // its result no longer comes
    }
    return true;
  }
  errornum_ = 10004;
  errormsg_ = "cancel move call service failed";
  return false;
}

bool PathSweepTask::SendGetWaterUptakeReq()
{
  const std::shared_ptr<ClientManager> clients = g_client_manager.Get();
  const auto client = clients ? clients->water_uptake_path_client_ : nullptr;
  if (!client || !client->wait_for_service(std::chrono::seconds(1))) {
    ReportError(kErrorServiceAbsent, "get water uptake service is not exist");
    return false;
  }
  water_uptake_request_ = std::make_shared<WaterUptakePath::Request>();
  water_uptake_request_->zone_polygons = zone_polygons_;
  // Shared, so that the future stays valid after get and can be asked again.
  water_uptake_future_ = client->async_send_request(water_uptake_request_).future.share();
  water_uptake_req_time_ = Now();
  return true;
}

// Returns 0 when the answer was taken over, 1 when there is no path to use (never asked for,
// refused or too late), 2 while waiting and 3 for a deferred future. Each call may block for up to
// a second. A null answer gives 0 with an empty path, which SendGoWaterUptakeEndPoint then finds
// too short.
int PathSweepTask::HandleGetWaterUptakeFuture()
{
  if (!water_uptake_future_.valid()) {
    return 1;
  }
  const std::future_status state = water_uptake_future_.wait_for(std::chrono::seconds(1));
  if (state == std::future_status::ready) {
    water_uptake_response_ = water_uptake_future_.get();
    if (water_uptake_response_ && (!UsablePosePath(water_uptake_response_->path) ||
      !HeldToZone(action_zone_, water_uptake_response_->path,
      std::vector<geometry_msgs::msg::Polygon>())))
    {
      // Refused whole, as an answer that never came: the guard logic takes up the water.
      ReportError(kErrorPlaneInputRefused,
        "water uptake path has a pose out of range or beyond the zone, refused");
      water_uptake_path_.clear();
      return 1;
    }
    water_uptake_path_ = water_uptake_response_ ? water_uptake_response_->path :
      std::vector<geometry_msgs::msg::PoseStamped>();
    return 0;
  }
  if (state == std::future_status::deferred) {
    RCLCPP_INFO(TaskCenterLogger(), "water uptake path future defer");
    return 3;
  }
  return SecondsSince(water_uptake_req_time_) < kWaterUptakePathWaitSec ? 2 : 1;
}

bool PathSweepTask::SendWaterUptakeMove(const char * what)
{
  // Marked before the send, so the time spent waiting for the planner's answer counts towards the
  // move's limit.
  water_uptake_nav_time_ = Now();
  const bool sent = SendNavRequest(true, kGoalTimeoutMs);
  if (!sent) {
    ReportError(kErrorSendGoal, "%s client.call failed", what);
  }
  return sent;
}

int PathSweepTask::WaitWaterUptakeMove(
  const char * arrived, int64_t limit_sec, const char * timed_out)
{
  // The end of the goal is looked at before the clock, so a move that ended just past its limit is
  // judged by its result and not as a timeout.
  if (GoalEndApplied()) {
    return MoveResultCode(arrived);
  }
  if (SecondsSince(water_uptake_nav_time_) < limit_sec) {
    return WATER_UPTAKE_WAITING;
  }
  return CancelTimedOutMove(timed_out);
}

int PathSweepTask::CancelTimedOutMove(const char * text)
{
  RCLCPP_INFO(TaskCenterLogger(), "%s", text);
  // Without a running goal there is nothing to cancel and the timeout stands. A failed cancel gets
  // its own code, as the robot may still be moving.
  return !GetGoalHandle() || CancelMove(false) ? WATER_UPTAKE_TIMEOUT :
         WATER_UPTAKE_CANCEL_FAILED;
}

int PathSweepTask::UseGuardLogicOnTimeout(int code)
{
  // A failed cancel passes through without switching to the guard logic, because the old goal may
  // still be running.
  if (code == WATER_UPTAKE_TIMEOUT) {
    guard_logic_ = true;
  }
  return code;
}

bool PathSweepTask::SendGoWaterUptakeEndPoint()
{
  // More than four points leave at least two for this move once the last three are set aside: of
  // 10 points, 0 to 6 are sent.
  if (water_uptake_path_.size() > kGuardPoints + 1) {
    water_uptake_path_valid_ = true;
    goal_.points.assign(water_uptake_path_.begin(), water_uptake_path_.end() - kGuardPoints);
    goal_.mode = ParamOr(&ParamManager::water_uptake_first_nav_model);
    RCLCPP_INFO(TaskCenterLogger(), "water uptake go dest point nav model : %d", goal_.mode);
    return SendWaterUptakeMove("SendGoWaterUptakeEndPoint");
  }
  RCLCPP_INFO(TaskCenterLogger(), "water uptake point size not pass check, can not move");
  // Returns true without sending. HandleSendGoWaterUptakeEndPoint then finds the path invalid,
  // does not wait, and goes straight to the guard logic.
  water_uptake_path_valid_ = false;
  TakeInGoalEnd();
  water_uptake_nav_time_ = Now();
  return true;
}

int PathSweepTask::HandleSendGoWaterUptakeEndPoint()
{
  if (GoalEndApplied()) {
    const NavResult result = GetNavResult();
    if (result.code == kSucceeded) {
      const int64_t elapsed = SecondsSince(water_uptake_start_time_);
      // Measured from the start of the water uptake, not of this move: were the limit 30, an
      // arrival after 30 s succeeds and one after 31 s reports that the time is enough.
      if (elapsed <= water_uptake_time_) {
        return WATER_UPTAKE_SUCCEEDED;
      }
      RCLCPP_INFO(TaskCenterLogger(), "Water uptake enough time : %ld", static_cast<long>(elapsed));
      return WATER_UPTAKE_TIME_ENOUGH;
    }
    return MoveResultCode(nullptr);
  }
  if (SecondsSince(water_uptake_nav_time_) <
    ParamOr(&ParamManager::scraper_fan_water_uptake_timeout) &&
    water_uptake_path_valid_)
  {
    return WATER_UPTAKE_WAITING;
  }
  return UseGuardLogicOnTimeout(
    CancelTimedOutMove("water uptake move timeout or point not pass check, use guard logic"));
}

// Maps the stored result to a water-uptake code. Cancelled and refused goals, and aborts for other
// reasons, all give WATER_UPTAKE_UNEXPECTED. A null text logs no arrival.
int PathSweepTask::MoveResultCode(const char * arrived)
{
  const NavResult result = GetNavResult();
  if (result.code == kSucceeded) {
    if (arrived != nullptr) {
      RCLCPP_INFO(TaskCenterLogger(), "%s", arrived);
    }
    return WATER_UPTAKE_SUCCEEDED;
  }
  if (result.code == kAborted && Unreachable(result)) {
    PublishEvent(kEventUnreachable);
    RCLCPP_INFO(TaskCenterLogger(), "next point unreachable, step into next stage");
    return WATER_UPTAKE_UNREACHABLE;
  }
  return WATER_UPTAKE_UNEXPECTED;
}

bool PathSweepTask::SendGoWaterUptakeStartPoint()
{
  if (!water_uptake_path_valid_ || water_uptake_path_.size() <= kGuardPoints) {
    return false;
  }
  // Walks the same points backwards, skipping the last three: of 10 points, 6 down to 0 are sent.
  // Each pose keeps its own heading.
  goal_.points.assign(water_uptake_path_.rbegin() + kGuardPoints, water_uptake_path_.rend());
  goal_.mode = ParamOr(&ParamManager::water_uptake_first_nav_model);
  RCLCPP_INFO(TaskCenterLogger(), "water uptake go back start point nav model : %d", goal_.mode);
  return SendWaterUptakeMove("SendGoWaterUptakeStartPoint");
}

int PathSweepTask::HandleSendGoWaterUptakeStartPoint()
{
  return UseGuardLogicOnTimeout(WaitWaterUptakeMove("robot arrived water uptake start point",
           ParamOr(&ParamManager::scraper_fan_water_uptake_timeout),
           "water uptake move timeout, use guard logic"));
}

bool PathSweepTask::SendGoGuardSweepTransPoint()
{
  // At least three points are needed, or n - 3 would wrap around. With 10 points, 7 and 8 are
  // sent, the first two of the three guard points.
  if (water_uptake_path_valid_ && water_uptake_path_.size() >= kGuardPoints) {
    const size_t n = water_uptake_path_.size();
    goal_.points = {water_uptake_path_[n - 3], water_uptake_path_[n - 2]};
    goal_.mode = 1;
    return SendWaterUptakeMove("SendGoGuardSweepTransPoint");
  }
  ReportError(kErrorGuardPath,
    "water uptake point size not pass and entry error step, stop water uptake");
  return false;
}

int PathSweepTask::HandleSendGoGuardSweepTransPoint()
{
  // Unlike the moves to the end and start points, a timeout here does not turn to the guard logic;
  // the code goes back as it is.
  return WaitWaterUptakeMove("robot arrived guard sweep trans point",
           ParamOr(&ParamManager::water_uptake_scan_trans_point_time),
           "water uptake move scan points timeout, stop water uptake");
}

int PathSweepTask::HandleGuardSweep()
{
  // The limit runs from the last SendWaterUptakeMove, which set water_uptake_nav_time_.
  return WaitWaterUptakeMove("robot guard sweep over",
           ParamOr(&ParamManager::water_uptake_scan_trans_point_time),
           "water uptake guard sweep timeout, stop water uptake");
}

void PathSweepTask::PublishEndZoneStatus()
{
  // Covers error and cancel only; a finished zone was announced by CleanHandleResultCallback, and
  // other states publish nothing.
  const TaskStatus status = OwnStatus();
  if (status == TaskStatus::TASK_ERROR) {
    PublishCleanZoneStatus(velkaron_protocol::msg::CleanZoneStatus::ZONE_ERROR);
  } else if (status == TaskStatus::TASK_CANCEL) {
    PublishCleanZoneStatus(velkaron_protocol::msg::CleanZoneStatus::ZONE_CANCEL);
  }
}

bool PathSweepTask::PublishCleanZoneStatus(int32_t code)
{
  // The message is made once and reused, so fields that differ between calls are set or cleared
  // below each time.
  if (!clean_zone_status_) {
    clean_zone_status_ = std::make_shared<velkaron_protocol::msg::CleanZoneStatus>();
    clean_zone_status_->task_id = task_id_;
  }
  auto & msg = *clean_zone_status_;
  msg.map_id = action_zone_.map_id_str();
  msg.zone_id = "0";
  msg.status = code;
  msg.zone_points.clear();
  // The outline goes out with the start alone; in other messages zone_points stays empty.
  if (code == velkaron_protocol::msg::CleanZoneStatus::ZONE_START) {
    for (const auto & pose : action_zone_.zone()) {
      geometry_msgs::msg::Point point;
      point.x = pose.x();
      point.y = pose.y();
      msg.zone_points.push_back(point);
    }
  }
  msg.stamp = static_cast<int64_t>(std::time(nullptr));
  // Without a manager or publisher nothing is sent, and the method still returns true.
  if (TopicPubManager * pubs = TopicPubManager::GetInstance()) {
    if (pubs->publisher_clean_zone_status != nullptr) {
      pubs->publisher_clean_zone_status->Publish(msg);
    }
  }
  return true;
}

}  // namespace task_center
