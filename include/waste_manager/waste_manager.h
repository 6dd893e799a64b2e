#ifndef WASTE_MANAGER_WASTE_MANAGER_H
#define WASTE_MANAGER_WASTE_MANAGER_H

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <geometry_msgs/msg/pose.hpp>
#include <tf2_ros/buffer.h>
#include <tf2_ros/transform_listener.h>
#include <velkaron_protocol/srv/move_to_grab.hpp>

#include "waste_manager/waste_geometry.h"

namespace task_center
{

class TaskCenter;

// The wastes that perception currently reports, keyed by the detector's waste id, with their
// best working poses and the decisions made about them.
//
// Locking: a name ending in Unlock expects the caller to hold waste_mutex_; the others take it
// themselves. The best-pose service is never called with waste_mutex_ held: the operations
// that ask for best working poses take the caller's lock and release it around each call, so a
// caller must not keep iterators into waste_dict_ across them.
class WasteManager
{
public:
  using WasteLock = std::unique_lock<std::mutex>;
  using BestPoseRequest = velkaron_protocol::srv::MoveToGrab::Request;

  explicit WasteManager(std::shared_ptr<TaskCenter> node);
  // Copies its settings from the task center's record (they are rows of the task center's
  // table); the task center calls it again at each later configuration.
  void DeclareParameters();

  // ---- intake ----
  // One detections message: the detections taken, keyed by id, and the ids whose detection was
  // refused. A waste the message does not name is taken as gone; a refused detection says
  // nothing of its waste, which stays as it was; a message whose every detection was refused
  // says nothing of any waste and changes nothing.
  void UpdateOnceObjects(
    const std::map<int, WasteObject> & detections, const std::set<int> & refused = {});
  void AddObject(int id, const WasteObject & record);
  void UpdateObjectVisionInfo(int id, const WasteObject & record);
  // An empty record when the id is not in the list: whoever acts on where a waste lies uses
  // FindObject.
  WasteObject GetObject(int id);
  // Nothing when the id is not in the list (removed, or never added).
  std::optional<WasteObject> FindObject(int id);
  bool HasObject(int id);
  void RemoveObjectUnlock(int id);
  void PrintObjectIdUnlock();
  bool IsReliableObject(int id, double x, double y);
  // The latest robot pose in "map"; out is left alone when there is none.
  bool GetRobotPose(geometry_msgs::msg::Pose & out);

  // ---- best working poses ----
  void RequestBestWorkPoseUnlock(WasteLock & lock, int id, const WasteObject & record);
  void UpdateBestWorkPoseUnlock(
    WasteLock & lock, int id, const std::shared_ptr<BestPoseRequest> & request);
  void UpdateAllBestWorkPoseUnlock(WasteLock & lock);
  void UpdateAllBestWorkPose();

  // ---- selection geometry ----
  void SearchWastesInRotRectUnlock(WasteLock & lock, const RotRect & rect, WasteDict & targets);
  void SearchWastesInRotRect(const RotRect & rect, WasteDict & targets);
  void SearchWastesInRotRectUnlock(
    WasteLock & lock, const RotRect & rect, WasteDict & targets, bool waste_pose_in_rect,
    bool best_work_pose_in_rect);
  void FilterWasteBasedPoseUnlock();
  bool ChooseTopPriorityObjectUnlock(const WasteDict & candidates, int & id, WasteObject & out);
  void ClearAllArmWasteInGraspRotRect(double grasped_height);
  void ComputePathPointAngle(Path2d & path) const;
  bool GetRobotDisToPoint(double x, double y, double & out);
  void FindNearestPathPointIndex(const Path2d & path, double x, double y, int & index) const;

  // ---- depart from path ----
  // The best working poses are asked again first unless `refresh_best_poses` is false (the
  // caller has just done so without the mutexes it holds).
  bool DoDepartPath(const Path2d & path, int & id, WasteObject & out, bool & depart_now,
    bool refresh_best_poses = true);
  bool CentralCleanDoDepartPath(const Path2d & path, int & id, WasteObject & out,
    bool refresh_best_poses = true);
  bool FindCorner(
    const Path2d & path, int start, double & distance, int & corner_index, double budget) const;
  double CheckCorner(const Path2d & path, int corner_index) const;
  bool FindCornerWithinMetric(const Path2d & path, int robot_index, double & robot_corner_dis) const;

  // Forgets every waste.
  void Clear();

  std::mutex waste_mutex_;
  WasteDict waste_dict_;
  const std::string robot_frame_ = "base_footprint";
  const std::string global_frame_ = "map";
  std::shared_ptr<TaskCenter> node_;
  std::shared_ptr<tf2_ros::Buffer> tf_buffer_;
  std::shared_ptr<tf2_ros::TransformListener> tf_listener_;
  int32_t clean_mode = 0;
  int32_t match_central_clean_path_times_ = 0;

  // The waste the waste-handling task heads for; written by that task, read by the display.
  std::mutex target_mutex_;
  int32_t target_id_ = 0;
  WasteObject target_object_;

  // Parameters, fixed at construction.
  double region_width_ = 1.5;
  double region_length_ = 3.0;
  double adjacent_waste_dis_threshold_ = 0.2;
  double need_depart_dis_metric_ = 0.5;
  double grasp_clear_rect_center_x_wrt_base_front_ = 0.5;
  double missing_waste_rect_width_ = 0.7;
  float rect_buffer_length_ = 0.6f;
  float corner_rect_length_diff_ = 0.5f;
  float corner_angle_diff_metric_ = 60.0f;
  float depart_now_max_dis_metric_ = 1.35f;
  float after_corner_advanced_dis_ = 1.0f;
  float central_clean_need_depart_dis_metric_ = 0.0f;
  float central_clean_handle_region_w_ = 0.2f;
  float central_clean_handle_region_h_ = 1.0f;
  float central_clean_depart_region_w_ = 0.35f;
  float central_clean_depart_region_h_ = 1.2f;
  int32_t best_poses_service_timeout_milliseconds_ = 200;
  double best_detection_dis_wrt_base_metric = 1.3;
  double waste_within_path_metric_ = 0.3;
  double grasp_clear_rect_width_ = 0.5;
  double grasp_clear_rect_length_ = 0.5;
  float advance_dis_return_preempted_path_ = 0.0f;
  double depart_advance_dis_ = 0.0;
  float task_center_depart_dis_metric_ = 0.0f;
  float base_rect_center_dis_ = 1.5f;
  float base_waste_reliable_adjust_metric_ = 0.4f;
  float chair_waste_best_detection_dis_wrt_base_metric_ = 1.2f;

private:
  void FillBestPoseRequest(const WasteObject & record, const geometry_msgs::msg::Pose & robot,
    BestPoseRequest & request);
  // One service exchange; false when the call failed. Runs without waste_mutex_.
  bool SyncCallBestPosesService(
    const std::shared_ptr<BestPoseRequest> & request,
    velkaron_protocol::srv::MoveToGrab::Response & response);
  // Stores a usable answer in the record of id, when it is still there.
  void ApplyBestPoseUnlock(
    int id, int32_t waste_kind, const velkaron_protocol::srv::MoveToGrab::Response & response);
  int32_t ReadCleanMode();
  // The steps of DoDepartPath for one waste; true when it is to be handled.
  bool DepartDecisionUnlock(
    const Path2d & path, int id, WasteObject & waste, const geometry_msgs::msg::Pose & robot,
    bool & depart_now);
};

// The process's waste manager (task_center/task_center_holders.h holds the pointer).

}  // namespace task_center

#endif  // WASTE_MANAGER_WASTE_MANAGER_H
