// The task center's side of waste handling: the waste manager it creates when configured and
// the display of the detected wastes it publishes once active.
#include <chrono>
#include <string>

#include "task_center/error_report.h"
#include "task_center/neighbour_links.h"
#include "task_center/param_manager.h"
#include "task_center/task_center.h"
#include "task_center/task_center_holders.h"
#include "waste_manager/waste_manager.h"

namespace task_center
{

namespace
{
// How long the transform buffer keeps transforms, seconds.
constexpr int kTransformCacheSec = 10;
const char kMapFrame[] = "map";
// Unlike the other display topics, whose names come from the parameters, this one is fixed.
const char kHandleRegionTopic[] = "handle_region_polygon";
// Half the side of the placeholder handle region, metres.
constexpr double kHandleRegionHalfSide = 0.01;

template<class Msg>
void PublishDirect(const typename rclcpp::Publisher<Msg>::SharedPtr & publisher, const Msg & msg)
{
  // Published whether or not the lifecycle publisher is activated.
  if (publisher) {
    // The qualified call names the base class's publish, so the lifecycle publisher's own
    // override, which drops messages until activation, is bypassed.
    publisher->rclcpp::template Publisher<Msg>::publish(msg);
  }
}
}  // namespace

void TaskCenter::CreateWasteManager()
{
  // shared_from_this needs a shared_ptr that already owns this node, so this method cannot be
  // called from the constructor.
  const auto self = std::static_pointer_cast<TaskCenter>(shared_from_this());
  auto wastes = std::make_shared<WasteManager>(self);
  wastes->tf_buffer_ = std::make_shared<tf2_ros::Buffer>(
    get_clock(), tf2::durationFromSec(kTransformCacheSec));
  // The listener writes into the buffer by reference, so the buffer has to exist first.
  wastes->tf_listener_ = std::make_shared<tf2_ros::TransformListener>(*wastes->tf_buffer_);
  // Handed to the holder only once the buffer and listener are set, so whoever gets the manager
  // from there finds both.
  g_waste_manager.Set(wastes);
  // The links hold weak pointers so that they do not keep the task center or the waste manager
  // alive. Once the center is gone a waste step answers false, and once the manager is gone
  // clearing does nothing.
  std::weak_ptr<TaskCenter> weak_center = self;
  GetNeighbourLinks().waste_step = [weak_center](TaskInterface * task) {
      const auto center = weak_center.lock();
      return center ? center->WasteStepUnlock(task) : false;
    };
  std::weak_ptr<WasteManager> weak = wastes;
  GetNeighbourLinks().clear_waiting_wastes = [weak] {
      if (const auto manager = weak.lock()) {
        manager->Clear();
      }
    };
}

// Copies the waste parameters into members, then builds the publishers and the display timer from
// them. Without parameters it returns early and no display is set up.
void TaskCenter::DoWasteHandleTask()
{
  const auto params = g_param_manager.Get();
  if (!params) {
    return;
  }
  simulation_flag_ = params->task_center_simulation_flag;
  start_procter_flag_ = params->start_procter_flag;
  central_cleaning_waste_handle_flag_ = params->central_cleaning_waste_handle_flag;
  RCLCPP_INFO(get_logger(), "simulation_flag_ is %d", simulation_flag_);
  RCLCPP_INFO(get_logger(), "start_procter_flag_ is %d", start_procter_flag_);
  RCLCPP_INFO(get_logger(), "central_cleaning_waste_handle_flag_ is %d",
    central_cleaning_waste_handle_flag_);
  // The topic names have to be copied before the publishers below are created from them.
  waste_pose_array_timer_rate_ms_ = params->waste_pose_array_timer_rate_ms;
  marker_array_topic_ = params->marker_array_topic;
  waste_pose_array_topic_ = params->waste_pose_array_topic;
  best_work_pose_array_topic_ = params->best_work_pose_array_topic;
  cur_target_best_work_pose_topic_ = params->cur_target_best_work_pose_topic;
  marker_scale_ = params->marker_scale;
  RCLCPP_INFO(get_logger(), "waste_pose_array_timer_rate_ms is %d",
    waste_pose_array_timer_rate_ms_);
  RCLCPP_INFO(get_logger(), "marker_scale is %.4f", static_cast<double>(marker_scale_));

  const rclcpp::QoS qos(rclcpp::KeepLast(10));
  waste_marker_pub_ = create_publisher<visualization_msgs::msg::MarkerArray>(
    marker_array_topic_, qos);
  waste_pose_array_pub_ = create_publisher<geometry_msgs::msg::PoseArray>(
    waste_pose_array_topic_, qos);
  best_work_pose_array_pub_ = create_publisher<geometry_msgs::msg::PoseArray>(
    best_work_pose_array_topic_, qos);
  cur_target_best_work_pose_pub_ = create_publisher<geometry_msgs::msg::PoseArray>(
    cur_target_best_work_pose_topic_, qos);
  handle_region_pub_ = create_publisher<geometry_msgs::msg::PolygonStamped>(
    kHandleRegionTopic, qos);

  // On a repeated call the earlier timer is cancelled before its handle is replaced, so it starts
  // no further rounds.
  if (waste_display_timer_) {
    waste_display_timer_->cancel();
  }
  // A mutually exclusive group of its own keeps display rounds from overlapping, which matters
  // because PublishWasteInfo refills member arrays without a lock of their own. Other groups can
  // still run beside it in a multi-threaded executor.
  waste_display_callback_group_ =
    create_callback_group(rclcpp::CallbackGroupType::MutuallyExclusive, true);
  // The start-up check holds the period to a millisecond or more; a record written otherwise
  // still never spins the timer.
  const auto period = std::chrono::milliseconds(std::max(1, waste_pose_array_timer_rate_ms_));
  // A configured period of 0 or -20 becomes 1 ms here, while 500 stays 500 ms.
  waste_display_timer_ = create_wall_timer(
    period, [this] {PublishWasteInfo();}, waste_display_callback_group_);
  // Set once: each display round clears only the poses and leaves the frame as it is.
  waste_pose_array_.header.frame_id = kMapFrame;
  best_work_pose_array_.header.frame_id = kMapFrame;
  cur_target_best_work_pose_array_.header.frame_id = kMapFrame;
  std::lock_guard<std::mutex> lock(handle_region_mutex_);
  handle_region_polygon_ = std::make_shared<geometry_msgs::msg::PolygonStamped>();
}

// Runs on the display timer: copies the wastes and the target under their locks, then publishes
// from the copies, so no lock is held while sending. Without a waste manager the waste arrays go
// out empty.
void TaskCenter::PublishWasteInfo()
{
  waste_ids_.clear();
  waste_class_names_.clear();
  waste_markers_.markers.clear();
  waste_pose_array_.poses.clear();
  best_work_pose_array_.poses.clear();
  cur_target_best_work_pose_array_.poses.clear();
  const rclcpp::Time stamp = now();
  waste_pose_array_.header.stamp = stamp;
  best_work_pose_array_.header.stamp = stamp;

  // The shared pointer keeps the manager alive for the whole round, even if the holder lets go of
  // it meanwhile.
  const auto wastes = g_waste_manager.Get();
  if (wastes) {
    std::lock_guard<std::mutex> lock(wastes->waste_mutex_);
    // One pass fills all four arrays, so index i means the same waste in each; FillWasteMarkers
    // relies on that.
    for (const auto & [id, waste] : wastes->waste_dict_) {
      waste_ids_.push_back(id);
      waste_class_names_.push_back(waste.class_name);
      waste_pose_array_.poses.push_back(waste.waste_pose);
      best_work_pose_array_.poses.push_back(waste.best_work_pose);
    }
  }
  // FillWasteMarkers indexes the ids by pose position, so unequal sizes end the round before
  // anything is published.
  if (waste_pose_array_.poses.size() != waste_ids_.size() ||
    waste_pose_array_.poses.size() != best_work_pose_array_.poses.size())
  {
    RCLCPP_ERROR(get_logger(), "PublishWasteInfo:: array size is not match");
    return;
  }
  // Both calls append to the same marker array, so two wastes give four markers. The namespaces
  // keep apart the two markers that share a waste's id.
  FillWasteMarkers("waste_pose", waste_pose_array_);
  FillWasteMarkers("best_work_pose", best_work_pose_array_);
  if (wastes) {
    // Taken after waste_mutex_ is released, so the two locks are never nested here; the target may
    // therefore be newer than the waste list.
    std::lock_guard<std::mutex> lock(wastes->target_mutex_);
    target_id_copy_ = wastes->target_id_;
    target_object_copy_ = wastes->target_object_;
  }
  // This array carries exactly one pose per round; without a manager it is the one copied last.
  cur_target_best_work_pose_array_.poses.push_back(target_object_copy_.best_work_pose);

  PublishDirect(waste_marker_pub_, waste_markers_);
  PublishDirect(waste_pose_array_pub_, waste_pose_array_);
  PublishDirect(best_work_pose_array_pub_, best_work_pose_array_);
  PublishDirect(cur_target_best_work_pose_pub_, cur_target_best_work_pose_array_);
  std::shared_ptr<geometry_msgs::msg::PolygonStamped> polygon;
  {
    std::lock_guard<std::mutex> lock(handle_region_mutex_);
    // Copying the pointer is enough: ResetHandleRegionPolygon swaps in a new message instead of
    // editing the current one.
    polygon = handle_region_polygon_;
  }
  // Can be null in an early round, since the timer is created before the first polygon is set.
  if (polygon) {
    PublishDirect(handle_region_pub_, *polygon);
  }
}

// Appends one text marker per pose without clearing earlier ones. The ids and class names must be
// at least as long as the poses.
void TaskCenter::FillWasteMarkers(
  const std::string & ns, const geometry_msgs::msg::PoseArray & poses)
{
  for (size_t i = 0; i < poses.poses.size(); ++i) {
    visualization_msgs::msg::Marker marker;
    marker.header.frame_id = kMapFrame;
    marker.header.stamp = now();
    marker.ns = ns;
    marker.id = waste_ids_[i];
    marker.type = visualization_msgs::msg::Marker::TEXT_VIEW_FACING;
    marker.action = visualization_msgs::msg::Marker::ADD;
    marker.pose = poses.poses[i];
    // For view-facing text only scale.z counts, as the height of the letters.
    marker.scale.x = marker_scale_;
    marker.scale.y = marker_scale_;
    marker.scale.z = marker_scale_;
    marker.color.r = 1.0f;
    // Alpha defaults to 0, which would leave the text invisible.
    marker.color.a = 1.0f;
    // A waste with id 7 and class 3 is labelled "7,3".
    marker.text = std::to_string(waste_ids_[i]) + "," + std::to_string(waste_class_names_[i]);
    waste_markers_.markers.push_back(marker);
  }
}

void TaskCenter::ResetHandleRegionPolygon()
{
  auto polygon = std::make_shared<geometry_msgs::msg::PolygonStamped>();
  polygon->header.frame_id = kMapFrame;
  const double h = kHandleRegionHalfSide;
  // The corners run counter-clockwise from (0.01, 0.01), giving a square of 2 cm a side around the
  // map origin.
  for (const auto & [x, y] : {std::pair<double, double>{h, h}, {-h, h}, {-h, -h}, {h, -h}}) {
    geometry_msgs::msg::Point32 point;
    point.x = static_cast<float>(x);
    point.y = static_cast<float>(y);
    polygon->polygon.points.push_back(point);
  }
  // The polygon is built before locking, so the display timer waits only for the pointer swap.
  std::lock_guard<std::mutex> lock(handle_region_mutex_);
  handle_region_polygon_ = polygon;
}

}  // namespace task_center
