/*
 * Keeps the dictionary of detected wastes current and asks a service for the pose from which each
 * is best worked. UpdateOnceObjects adds or updates the detections and then drops wastes no longer
 * seen; each add or update also leads to a best-pose request built from the robot's transform.
 * waste_mutex_ guards the dictionary, and methods ending in Unlock expect the caller to hold it.
 * The lock is open during a service call, so an id has to be looked up again afterwards and no
 * reference into the dictionary may be kept across it.
 */
#include "waste_manager/waste_manager.h"

#include <cmath>
#include <sstream>

#include <tf2/exceptions.h>

#include "common_util/outside_values.h"
#include "common_util/util_lifecycle.h"
#include "task_center/client_manager.h"
#include "task_center/error_report.h"
#include "task_center/param_manager.h"
#include "task_center/task_center.h"
#include "task_center/task_center_holders.h"

namespace task_center
{

namespace
{
// A best working pose this near the map origin is no answer, metres.
constexpr double kOriginPoseTolerance = 1e-5;
// Waiting for the best-pose server to appear, milliseconds.
constexpr int64_t kBestPoseServerWaitMs = 1000;
// Reply flag that marks a waste of kind 0 or 1 for the arm; other values from zero up only deliver
// the pose.
constexpr int32_t kArmMustTakeFlag = 1;

// Falls back to a named logger, so logging works without a node.
rclcpp::Logger Logger(const std::shared_ptr<TaskCenter> & node)
{
  return node ? node->get_logger() : rclcpp::get_logger("task_center");
}
}  // namespace

WasteManager::WasteManager(std::shared_ptr<TaskCenter> node)
: node_(std::move(node))
{
  DeclareParameters();
}

// Copies the settings into members, so later changes to the record count only when this runs
// again. Without a record the members keep the values they had, and the log shows what is in
// effect either way.
void WasteManager::DeclareParameters()
{
  const rclcpp::Logger logger = Logger(node_);
  // Its settings are rows of the task center's table, kept in the record the task center has
  // just filled.
  if (const auto params = g_param_manager.Get()) {
    region_width_ = params->waste_manager_region_width;
    region_length_ = params->waste_manager_region_length;
    adjacent_waste_dis_threshold_ = params->adjacent_waste_dis_threshold;
    need_depart_dis_metric_ = params->need_depart_dis_metric;
    grasp_clear_rect_center_x_wrt_base_front_ = params->grasp_clear_rect_center_x_wrt_base_front_;
    missing_waste_rect_width_ = params->missing_waste_rect_width;
    rect_buffer_length_ = params->rect_buffer_length;
    corner_rect_length_diff_ = params->corner_rect_length_diff;
    corner_angle_diff_metric_ = params->corner_angle_diff_metric;
    depart_now_max_dis_metric_ = params->depart_now_max_dis_metric;
    after_corner_advanced_dis_ = params->after_corner_advanced_dis;
    central_clean_handle_region_w_ = params->central_clean_handle_region_w;
    central_clean_handle_region_h_ = params->central_clean_handle_region_h;
    central_clean_depart_region_w_ = params->central_clean_depart_region_w;
    central_clean_depart_region_h_ = params->central_clean_depart_region_h;
    best_poses_service_timeout_milliseconds_ = params->best_poses_service_timeout_milliseconds;
    best_detection_dis_wrt_base_metric = params->best_detection_dis_wrt_base_metric;
    waste_within_path_metric_ = params->waste_within_path_metric;
    grasp_clear_rect_width_ = params->grasp_clear_rect_width_wrt_base;
    grasp_clear_rect_length_ = params->grasp_clear_rect_length_wrt_base;
    chair_waste_best_detection_dis_wrt_base_metric_ =
      params->chair_waste_best_detection_dis_wrt_base_metric;
    central_clean_need_depart_dis_metric_ = params->central_clean_need_depart_dis_metric;
    advance_dis_return_preempted_path_ = params->advance_dis_return_preempted_path;
    // Filled from the same setting as advance_dis_return_preempted_path_, so changing that one
    // setting moves both distances.
    depart_advance_dis_ = params->advance_dis_return_preempted_path;
    task_center_depart_dis_metric_ = params->task_center_depart_dis_metric;
    base_waste_reliable_adjust_metric_ = params->base_waste_reliable_adjust_metric;
  }
  // Derived after the copy, so that it follows a configured length: 1.2 gives 0.6.
  base_rect_center_dis_ = static_cast<float>(region_length_ / 2);

  RCLCPP_INFO(logger, "Initializing WasteManager region_width_=%.4f, region_length_=%.4f",
    region_width_, region_length_);
  RCLCPP_INFO(logger, "adjacent_waste_dis_threshold_ is %.4fm", adjacent_waste_dis_threshold_);
  RCLCPP_INFO(logger, "need_depart_dis_metric_ is %.4fm", need_depart_dis_metric_);
  RCLCPP_INFO(logger, "grasp_clear_rect_center_x_wrt_base_front_ is %.4f",
    grasp_clear_rect_center_x_wrt_base_front_);
  RCLCPP_INFO(logger, "missing_waste_rect_width_ is %.4fm", missing_waste_rect_width_);
  RCLCPP_INFO(logger, "rect_buffer_length_ is %.4fm", double(rect_buffer_length_));
  RCLCPP_INFO(logger, "corner_rect_length_diff_ is %.4fm", double(corner_rect_length_diff_));
  RCLCPP_INFO(logger, "corner_angle_diff_metric_ is %.4f degree",
    double(corner_angle_diff_metric_));
  RCLCPP_INFO(logger, "depart_now_max_dis_metric_ is %.4f degree",
    double(depart_now_max_dis_metric_));
  RCLCPP_INFO(logger, "after_corner_advanced_dis_ is %.4fm", double(after_corner_advanced_dis_));
  RCLCPP_INFO(logger, "central_clean_need_depart_dis_metric_ is %.4fm",
    double(central_clean_need_depart_dis_metric_));
  RCLCPP_INFO(logger, "central_clean_handle_region_w_ is %.4fm",
    double(central_clean_handle_region_w_));
  RCLCPP_INFO(logger, "central_clean_handle_region_h_ is %.4fm",
    double(central_clean_handle_region_h_));
  RCLCPP_INFO(logger, "central_clean_depart_region_w_ is %.4fm",
    double(central_clean_depart_region_w_));
  RCLCPP_INFO(logger, "central_clean_depart_region_h_ is %.4fm",
    double(central_clean_depart_region_h_));
  RCLCPP_INFO(logger, "best_poses_service_timeout_milliseconds_ is %d ms",
    best_poses_service_timeout_milliseconds_);
  RCLCPP_INFO(logger, "best_detection_dis_wrt_base_metric is %.4fm",
    best_detection_dis_wrt_base_metric);
  RCLCPP_INFO(logger, "waste_within_path_metric_ is %.4fm", waste_within_path_metric_);
  RCLCPP_INFO(logger, "grasp_clear_rect: width is %.4fm, length is %.4fm",
    grasp_clear_rect_width_, grasp_clear_rect_length_);
  RCLCPP_INFO(logger, "advance_dis_return_preempted_path_ is %.4fm",
    double(advance_dis_return_preempted_path_));
  RCLCPP_INFO(logger, "depart_advance_dis_ is %.4fm", depart_advance_dis_);
  RCLCPP_INFO(logger, "task_center_depart_dis_metric_ is %.4fm",
    double(task_center_depart_dis_metric_));
  RCLCPP_INFO(logger, "base_rect_center_dis_ is %.4fm", double(base_rect_center_dis_));
  // Fetched again because the first handle ended with its if block. The exception codes are only
  // logged here, not copied into a member.
  if (const auto params = g_param_manager.Get()) {
    std::ostringstream text;
    for (const int32_t code : params->exception_code_array) {
      text << code << " ";
    }
    RCLCPP_INFO(logger, "exception_code_array_ is %s", text.str().c_str());
  }
  RCLCPP_INFO(logger, "base_waste_reliable_adjust_metric_ is %.4fm",
    double(base_waste_reliable_adjust_metric_));
  RCLCPP_INFO(logger, "chair_waste_best_detection_dis_wrt_base_metric_ is %.4fm",
    double(chair_waste_best_detection_dis_wrt_base_metric_));
}

// ---- intake ----

void WasteManager::UpdateOnceObjects(
  const std::map<int, WasteObject> & detections, const std::set<int> & refused)
{
  // Works in two passes: detections are added or updated, then wastes neither detected nor refused
  // are erased. With 1, 2 and 3 stored, detections 1 and 4 and refused 2, the dictionary ends with
  // 1, 2 and 4.
  const rclcpp::Logger logger = Logger(node_);
  // An empty message with nothing refused does not stop here: it goes on and empties the
  // dictionary below.
  if (detections.empty() && !refused.empty()) {
    RCLCPP_INFO(logger, "UpdateOnceObjects:: every detection of the message was refused, the "
      "wastes stay as they were");
    return;
  }
  for (const auto & [id, record] : detections) {
    // The lock is not held between this check and the call that follows. If the waste vanishes in
    // that gap, UpdateObjectVisionInfo logs it and changes nothing.
    if (HasObject(id)) {
      UpdateObjectVisionInfo(id, record);
    } else {
      RCLCPP_INFO(logger, "AddObject:: id is %d, class name is %d, object xy is [%.4f, %.4f]",
        id, record.class_name, record.waste_pose.position.x, record.waste_pose.position.y);
      AddObject(id, record);
    }
  }
  // Taken only now, because the calls in the loop lock the same mutex and std::mutex is not
  // recursive.
  std::lock_guard<std::mutex> lock(waste_mutex_);
  if (!waste_dict_.empty() && detections.empty()) {
    RCLCPP_INFO(logger, "UpdateOnceObjects:: waste_dict_.size() is %zu, detections.size() is%zud",
      waste_dict_.size(), detections.size());
  }
  for (auto it = waste_dict_.begin(); it != waste_dict_.end(); ) {
    if (detections.count(it->first) != 0 || refused.count(it->first) != 0) {
      ++it;
      continue;
    }
    RCLCPP_INFO(logger, "UpdateOnceObjects:: waste_dict_ id is %d, class name is %d, object xy is "
      "[%.4f, %.4f], it do not in detections and remove it", it->first, it->second.class_name,
      it->second.waste_pose.position.x, it->second.waste_pose.position.y);
    // erase hands back the next valid iterator; the erased one may not be advanced.
    it = waste_dict_.erase(it);
  }
}

// Replaces the whole record if the id exists, best pose and flags included, unlike
// UpdateObjectVisionInfo. It returns only after the best-pose request has been answered or has
// failed.
void WasteManager::AddObject(int id, const WasteObject & record)
{
  WasteLock lock(waste_mutex_);
  RCLCPP_INFO(Logger(node_), "AddObject: waste id is %d, class name is %d", id,
    record.class_name);
  waste_dict_[id] = record;
  PrintObjectIdUnlock();
  // A copy, because the request opens the lock and the entry may be erased before it returns.
  const WasteObject stored = waste_dict_[id];
  RequestBestWorkPoseUnlock(lock, id, stored);
}

// Refreshes only what a detection tells; the best pose, its updated flag and the arm and chair
// flags keep their values. A new best pose is requested even if a reliable record stayed as it
// was, since the request also depends on where the robot is now.
void WasteManager::UpdateObjectVisionInfo(int id, const WasteObject & record)
{
  WasteLock lock(waste_mutex_);
  const auto found = waste_dict_.find(id);
  if (found == waste_dict_.end()) {
    RCLCPP_INFO(Logger(node_), "no object id : %d, should use AddObject fun ", id);
    return;
  }
  WasteObject & stored = found->second;
  // A reliable detection is kept for good: later, less certain ones do not move it.
  if (!stored.reliable_flag) {
    stored.kind = record.kind;
    stored.class_name = record.class_name;
    stored.waste_pose = record.waste_pose;
    stored.detected_dis = record.detected_dis;
    stored.reliable_flag = record.reliable_flag;
  }
  const WasteObject copy = stored;
  RequestBestWorkPoseUnlock(lock, id, copy);
}

// An unknown id gives a default-built record that does not show it was missing; FindObject tells
// the two cases apart.
WasteObject WasteManager::GetObject(int id)
{
  return FindObject(id).value_or(WasteObject());
}

// Returns a copy that can be used without the lock, though the stored waste may change meanwhile.
// It locks waste_mutex_ itself, so calling it with that mutex held would deadlock.
std::optional<WasteObject> WasteManager::FindObject(int id)
{
  std::lock_guard<std::mutex> lock(waste_mutex_);
  const auto found = waste_dict_.find(id);
  if (found == waste_dict_.end()) {
    RCLCPP_INFO(Logger(node_), "no object id : %d", id);
    return std::nullopt;
  }
  return found->second;
}

bool WasteManager::HasObject(int id)
{
  std::lock_guard<std::mutex> lock(waste_mutex_);
  return waste_dict_.count(id) != 0;
}

void WasteManager::RemoveObjectUnlock(int id)
{
  if (waste_dict_.erase(id) != 0) {
    RCLCPP_INFO(Logger(node_), " remove object id is: %d", id);
  } else {
    RCLCPP_INFO(Logger(node_), "remove fail, no object id : %d", id);
  }
}

void WasteManager::PrintObjectIdUnlock()
{
  const rclcpp::Logger logger = Logger(node_);
  RCLCPP_INFO(logger, "PrintObjectIdUnlock: waste_dict_ size is %zu", waste_dict_.size());
  for (const auto & [id, waste] : waste_dict_) {
    RCLCPP_INFO(logger, "waste id is : %d, class is : %d, waste pose xy is [%.4f, %.4f], "
      "best_work_pose xy is [%.4f, %.4f], best_work_pose_updated_flag is %d, detected dis is "
      "%.4f, must_handled_by_arm_flag is %d", id, waste.class_name, waste.waste_pose.position.x,
      waste.waste_pose.position.y, waste.best_work_pose.position.x,
      waste.best_work_pose.position.y, waste.best_work_pose_updated_flag, waste.detected_dis,
      waste.must_handled_by_arm_flag);
    RCLCPP_INFO(logger, "waste id is : %d, on_chair_flag is %d", id, waste.on_chair_flag);
  }
}

// Measures from the robot to the given x and y; of the stored record only the class is used. If
// the distance cannot be had the answer is false. With a limit of 1.5 m and an adjustment of 0.3,
// a class 80 waste must be within 1.2 m and a class 120 waste within 1.5 m.
bool WasteManager::IsReliableObject(int id, double x, double y)
{
  const std::optional<WasteObject> record = FindObject(id);
  if (!record) {
    return false;  // gone from the list: not where it was seen
  }
  double distance = 0.0;
  if (!GetRobotDisToPoint(x, y, distance)) {
    return false;
  }
  double limit = best_detection_dis_wrt_base_metric;
  // Up to 100 covers kinds 0 and 1 of WasteKindOfClass; 151 is the one class of kind 2 treated the
  // same way.
  if (record->class_name <= 100 || record->class_name == 151) {
    limit -= base_waste_reliable_adjust_metric_;
  }
  return limit >= distance;
}

// Gives the robot's pose in the global frame, without the height of the transform. out is written
// only on success, so the result must be tested before out is used. It does not touch waste_mutex_
// and can be called with or without it.
bool WasteManager::GetRobotPose(geometry_msgs::msg::Pose & out)
{
  const auto buffer = tf_buffer_;
  if (!buffer) {
    RCLCPP_ERROR(Logger(node_), "Could not transform %s to %s: %s", robot_frame_.c_str(),
      global_frame_.c_str(), "no transform buffer");
    return false;
  }
  try {
    // TimePointZero asks for the newest transform available instead of one at a given time.
    const auto transform = buffer->lookupTransform(
      global_frame_, robot_frame_, tf2::TimePointZero);
    geometry_msgs::msg::Pose pose;
    pose.position.x = transform.transform.translation.x;
    pose.position.y = transform.transform.translation.y;
    pose.orientation = transform.transform.rotation;
    // Tested on the local pose, so a refused one never reaches the caller.
    if (!UsableSpacePose(pose)) {
      ReportError(kErrorPlaneInputRefused, "robot pose (%g, %g) from the transform tree out of "
        "range, refused", pose.position.x, pose.position.y);
      return false;
    }
    out = pose;
    return true;
  } catch (const tf2::TransformException & error) {
    RCLCPP_ERROR(Logger(node_), "Could not transform %s to %s: %s", robot_frame_.c_str(),
      global_frame_.c_str(), error.what());
    return false;
  }
}

// Best-pose replies still on their way find no id afterwards and are dropped, unless the id has
// been added again by then.
void WasteManager::Clear()
{
  std::lock_guard<std::mutex> lock(waste_mutex_);
  waste_dict_.clear();
}

// ---- best working poses ----

void WasteManager::FillBestPoseRequest(const WasteObject & record,
  const geometry_msgs::msg::Pose & robot, BestPoseRequest & request)
{
  request.waste_kind = record.kind;
  // clean_mode is the stored member, which UpdateAllBestWorkPoseUnlock refreshes from the node;
  // requests for a single waste use it as it stands.
  request.central_clean = clean_mode == 2 ? 1 : 0;
  request.robot_pose = robot;
  request.waste_position = record.waste_pose.position;
}

bool WasteManager::SyncCallBestPosesService(
  const std::shared_ptr<BestPoseRequest> & request,
  velkaron_protocol::srv::MoveToGrab::Response & response)
{
  // Blocks while the service works, so waste_mutex_ should not be held here or the other users of
  // the dictionary wait as well. response is written only when a reply came.
  const auto clients = g_client_manager.Get();
  ServiceCallData<velkaron_protocol::srv::MoveToGrab> data;
  data.request = request;
  const bool replied = SyncCallService<velkaron_protocol::srv::MoveToGrab>(
    node_, clients ? clients->move_to_grab_client_ : nullptr, data,
    best_poses_service_timeout_milliseconds_, kBestPoseServerWaitMs);
  if (replied) {
    response = *data.response;
  }
  return replied;
}

// Takes a held lock and returns with it held, but opens it in between when a request is sent. If
// the robot's pose is not available, the waste stays listed with the best pose it had.
void WasteManager::RequestBestWorkPoseUnlock(WasteLock & lock, int id, const WasteObject & record)
{
  // Without the robot's pose the planner is not asked: its answer would start from nowhere.
  geometry_msgs::msg::Pose robot;
  if (!GetRobotPose(robot)) {
    return;
  }
  auto request = std::make_shared<BestPoseRequest>();
  FillBestPoseRequest(record, robot, *request);
  UpdateBestWorkPoseUnlock(lock, id, request);
}

// Sends one request and applies its answer. The id is checked on both sides of the call: here to
// spare a request for a waste already gone, and in ApplyBestPoseUnlock because it may be erased
// while the call runs.
void WasteManager::UpdateBestWorkPoseUnlock(
  WasteLock & lock, int id, const std::shared_ptr<BestPoseRequest> & request)
{
  if (waste_dict_.count(id) == 0) {
    RCLCPP_INFO(Logger(node_), "UpdateBestWorkPoseUnlock::no object id : %d", id);
    return;
  }
  // The other users of the waste manager go on while the service thinks.
  const auto sent = std::make_shared<BestPoseRequest>(*request);
  velkaron_protocol::srv::MoveToGrab::Response response;
  // From here to lock() other threads may change waste_dict_, so only locals may be used for waste
  // data.
  lock.unlock();
  const bool replied = SyncCallBestPosesService(sent, response);
  // Retaken before the result is looked at, so that both ways out give the caller back a held
  // lock.
  lock.lock();
  if (!replied) {
    RCLCPP_INFO(Logger(node_), "Call BestPosesService failed");
    return;
  }
  ApplyBestPoseUnlock(id, sent->waste_kind, response);
}

// Stores an answer only if it passes all the checks; otherwise the earlier pose and flags stay. A
// negative flag means the pose is not used. The origin test looks at x and y alone: (0, 0) is
// refused at whatever height, while (0.001, 0) passes.
void WasteManager::ApplyBestPoseUnlock(
  int id, int32_t waste_kind, const velkaron_protocol::srv::MoveToGrab::Response & response)
{
  if (response.flag < 0) {
    return;
  }
  if (!UsableSpacePose(response.best_work_pose)) {
    ReportError(kErrorPlaneInputRefused,
      "best work pose of waste %d has a coordinate out of range, refused", id);
    return;
  }
  const auto & position = response.best_work_pose.position;
  if (std::sqrt(position.x * position.x + position.y * position.y) < kOriginPoseTolerance) {
    RCLCPP_INFO(Logger(node_),
      "UpdateBestWorkPoseUnlock:: response->flag is %d, but xy dis is < 0.1^5", response.flag);
    return;
  }
  const auto found = waste_dict_.find(id);
  if (found == waste_dict_.end()) {
    // Dropped by another message while the service answered.
    return;
  }
  WasteObject & waste = found->second;
  // Pose and flag change under the same lock, so a reader holding it does not see the flag raised
  // before the pose is there.
  waste.best_work_pose = response.best_work_pose;
  waste.best_work_pose_updated_flag = true;
  // waste_kind is the kind the request was sent with, as the stored one may have changed during
  // the call. The mark is only raised here: a later reply with another flag does not take it back.
  if ((waste_kind == 0 || waste_kind == 1) && response.flag == kArmMustTakeFlag) {
    waste.must_handled_by_arm_flag = true;
  }
}

// Without a node the last known mode stands. UpdateAllBestWorkPoseUnlock calls this with
// waste_mutex_ held, so the order is waste_mutex_ first, then the node's mode mutex; taking them
// the other way round elsewhere could deadlock.
int32_t WasteManager::ReadCleanMode()
{
  const auto node = node_;
  if (!node) {
    return clean_mode;
  }
  std::lock_guard<std::mutex> lock(node->waste_clean_mode_mutex_);
  return node->waste_clean_mode_;
}

// Builds all requests from one robot pose, even if the robot moves while they are sent. The calls
// run one after another, so ten wastes at 200 ms each take about 2 s. A waste erased meanwhile is
// skipped, and one added meanwhile is not part of this round.
void WasteManager::UpdateAllBestWorkPoseUnlock(WasteLock & lock)
{
  // Has to come before the requests are filled, because FillBestPoseRequest and the filter below
  // read clean_mode.
  clean_mode = ReadCleanMode();
  geometry_msgs::msg::Pose robot;
  if (!GetRobotPose(robot)) {
    return;
  }
  // The requests are made from a snapshot; the calls run with the lock released.
  std::vector<std::pair<int, std::shared_ptr<BestPoseRequest>>> requests;
  for (const auto & [id, waste] : waste_dict_) {
    if (waste.kind == kWasteKindNeverHandled) {
      continue;
    }
    // In mode 2 a waste of kind 2 without the arm flag is left out, while in another mode it gets
    // a request. This filter holds for this round only; AddObject and UpdateObjectVisionInfo ask
    // for a waste of whatever kind.
    if (clean_mode == 2 && waste.kind >= 2 && !waste.must_handled_by_arm_flag) {
      continue;
    }
    auto request = std::make_shared<BestPoseRequest>();
    FillBestPoseRequest(waste, robot, *request);
    requests.emplace_back(id, std::move(request));
  }
  // Walks the local list, not waste_dict_: the lock opens inside each call, and an erase by
  // another thread could invalidate an iterator into the dictionary.
  for (const auto & [id, request] : requests) {
    UpdateBestWorkPoseUnlock(lock, id, request);
  }
}

// Entry for callers that do not hold waste_mutex_; a thread already holding it must use the Unlock
// variant with its own lock.
void WasteManager::UpdateAllBestWorkPose()
{
  WasteLock lock(waste_mutex_);
  UpdateAllBestWorkPoseUnlock(lock);
}

}  // namespace task_center
