#ifndef WASTE_MANAGER_WASTE_GEOMETRY_H
#define WASTE_MANAGER_WASTE_GEOMETRY_H

#include <cstddef>
#include <unordered_map>
#include <vector>

#include <geometry_msgs/msg/pose.hpp>
#include <geometry_msgs/msg/pose2_d.hpp>

namespace task_center
{

// One detected waste and what the task side has learnt about it. A plain value.
struct WasteObject
{
  WasteObject();

  int32_t kind = 0;
  int32_t class_name = -1;
  geometry_msgs::msg::Pose waste_pose;
  geometry_msgs::msg::Pose best_work_pose;
  geometry_msgs::msg::Pose best_depart_pose;
  struct Pose2d
  {
    double x = 0.0;
    double y = 0.0;
    double theta = 0.0;
  } handle_region_center_pose2d;
  double detected_dis = 20.0;
  bool reliable_flag = false;
  bool within_path_flag = false;
  bool best_work_pose_updated_flag = false;
  bool must_handled_by_arm_flag = false;
  bool on_chair_flag = false;
  bool corner_rect_flag = false;
  float robot_corner_dis = 0.0f;
};

using WasteDict = std::unordered_map<int, WasteObject>;
using Path2d = std::vector<geometry_msgs::msg::Pose2D>;

// Waste kinds: 0 and 1 the base sweeps them, 2 the arm grasps them, 3 nobody handles them.
constexpr int32_t kWasteKindNeverHandled = 3;

// Kind of a detector class name; out_of_range is set for class names above 300.
int32_t WasteKindOfClass(int32_t class_name, bool * out_of_range = nullptr);

// The arm takes kinds 2 and up and every waste the best-pose service gave to it.
bool InArmGroup(const WasteObject & waste);

// A rectangle on the floor: length along the angle's direction, width across it.
struct RotRect
{
  bool flag = false;  // carried for the callers, not read here
  double center_x = 0.0;
  double center_y = 0.0;
  double width = 0.0;
  double length = 0.0;
  double angle = 0.0;
};

// Bounds included.
bool IsInRotRect(const RotRect & rect, double x, double y);

double PlanarDistance(double ax, double ay, double bx, double by);

// Same-circle duplicates among the wastes: for each pair in one circle the larger id, in the
// order found (dictionary order of the first waste of the pair, then of the second).
struct SameCirclePair
{
  int kept_side;  // the waste being examined
  int other;
  int removed;
};
std::vector<SameCirclePair> FindSameCircleWastes(const WasteDict & wastes, double threshold);

// Index of the path point nearest to (x, y) among those within 5 m; -1 when there is none.
int NearestPathPointIndex(const Path2d & path, double x, double y);

// Of the candidate ids, the one whose best working pose is nearest to (x, y); ties keep the
// earlier one. Ids absent from `wastes` (gone since the candidates were taken) are not chosen:
// -1 when no candidate is left.
int NearestBestWorkPose(const WasteDict & candidates, const WasteDict & wastes, double x, double y);

}  // namespace task_center

#endif  // WASTE_MANAGER_WASTE_GEOMETRY_H
