// Plane geometry on the outside input that reaches it, each value through the entry that admits
// it and never checked here first: dirty-zone outlines as perception reports them, a patrol job's
// path and outline as the request gives them, detected wastes as the intake takes them. Input
// (FuzzedDataProvider): numbers taken in turn for two outlines, a job's path and outline, a
// rotated rectangle, the wastes and the same-circle threshold.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <map>
#include <vector>

#include <geometry_msgs/msg/point32.hpp>
#include <velkaron_protocol/msg/detected_wastes.hpp>

#include "fuzz_support.h"
#include "task_center/task/patrol_cleaning_composite_task.h"
#include "task_center/task/sweep_task.h"
#include "task_center/topic_sub_manager.h"
#include "waste_manager/waste_geometry.h"

namespace
{

using velkaron_fuzz::Check;

constexpr size_t kMostOutlinePoints = 12;
constexpr size_t kMostPathPoints = 8;
constexpr size_t kMostWastes = 16;
// Any map lies within this many metres of its origin.
constexpr double kMapReach = 1.0e5;
// Prepared paths: a filled point every 0.1 m, none within 0.03 m of the next kept point.
constexpr double kMostPreparedGap = 0.1 + 0.03 + 1e-9;

bool Prepare()
{
  velkaron_fuzz::PrepareProcess();
  return true;
}

// The harness's own idea of a coordinate on a map, independent of the controller's checks.
bool OnAMap(double value)
{
  return std::isfinite(value) && std::fabs(value) <= kMapReach;
}

double Number(FuzzedDataProvider & input)
{
  return input.ConsumeFloatingPoint<double>();
}

std::vector<geometry_msgs::msg::Point32> Outline(FuzzedDataProvider & input)
{
  std::vector<geometry_msgs::msg::Point32> points(
    input.ConsumeIntegralInRange<size_t>(0, kMostOutlinePoints));
  for (auto & point : points) {
    point.x = input.ConsumeFloatingPoint<float>();
    point.y = input.ConsumeFloatingPoint<float>();
  }
  return points;
}

bool OutlineOnAMap(const std::vector<geometry_msgs::msg::Point32> & outline)
{
  for (const auto & point : outline) {
    if (!OnAMap(point.x) || !OnAMap(point.y)) {
      return false;
    }
  }
  return true;
}

// Dirty zones: the overlap judges the outlines itself; one it cannot take matches nothing.
void DirtyZones(FuzzedDataProvider & input)
{
  const auto zone = Outline(input);
  const auto dirt = Outline(input);
  const double ratio = task_center::PolygonOverlapRatio(
    task_center::MakePolygon(zone), task_center::MakePolygon(dirt));
  Check(std::isfinite(ratio) && ratio >= 0.0 && ratio <= 1.0 + 1e-6);
  Check(ratio == 0.0 || (OutlineOnAMap(zone) && OutlineOnAMap(dirt)));
}

// A patrol job of one step: refused unless every value is on a map; once accepted, its path is
// prepared into points on a map, none farther from the next than the filling allows.
task_center::PatrolCleaningCompositeTask::Path PatrolPath(FuzzedDataProvider & input)
{
  task_center::TaskDesc desc;
  auto * step = desc.add_sub_task();
  step->set_type(task_center::SubTaskDescTypeClean);
  auto * zone = step->mutable_action_zone();
  bool on_a_map = true;
  const size_t points = input.ConsumeIntegralInRange<size_t>(0, kMostPathPoints);
  for (size_t i = 0; i < points; ++i) {
    auto * point = zone->mutable_action_data()->add_action_pts();
    point->set_x(Number(input));
    point->set_y(Number(input));
    point->set_angle(input.ConsumeBool() ? Number(input) : 0.0);
    on_a_map = on_a_map && OnAMap(point->x()) && OnAMap(point->y()) &&
      std::isfinite(point->angle());
  }
  zone->mutable_action_data()->set_num_of_points(static_cast<int32_t>(points));
  const size_t corners = input.ConsumeIntegralInRange<size_t>(0, kMostOutlinePoints);
  for (size_t i = 0; i < corners; ++i) {
    auto * corner = zone->add_zone();
    corner->set_x(Number(input));
    corner->set_y(Number(input));
    on_a_map = on_a_map && OnAMap(corner->x()) && OnAMap(corner->y());
  }

  task_center::PatrolCleaningCompositeTask job(1000, 2001, desc);
  job.PreparePaths(nullptr);
  Check(on_a_map || job.errornum_ != 0);
  if (job.errornum_ != 0) {
    return {};
  }
  const auto & prepared = job.task_desc_.sub_task(0).action_zone().action_data().action_pts();
  for (int i = 0; i < prepared.size(); ++i) {
    Check(OnAMap(prepared[i].x()) && OnAMap(prepared[i].y()) && std::isfinite(prepared[i].angle()));
    if (i > 0) {
      Check(std::hypot(prepared[i].x() - prepared[i - 1].x(),
        prepared[i].y() - prepared[i - 1].y()) <= kMostPreparedGap);
    }
  }
  return job.paths_.empty() ? task_center::PatrolCleaningCompositeTask::Path() : job.paths_[0];
}

// Wastes: only the detections the intake admits reach the selection geometry.
void Wastes(FuzzedDataProvider & input, const task_center::Path2d & path)
{
  task_center::RotRect rect;
  rect.center_x = Number(input);
  rect.center_y = Number(input);
  rect.width = Number(input);
  rect.length = Number(input);
  rect.angle = Number(input);
  velkaron_protocol::msg::DetectedWastes message;
  const size_t count = input.ConsumeIntegralInRange<size_t>(0, kMostWastes);
  for (size_t i = 0; i < count; ++i) {
    message.ids.push_back(input.ConsumeIntegralInRange<int>(0, 8));
    message.class_names.push_back(input.ConsumeIntegralInRange<int32_t>(0, 300));
    geometry_msgs::msg::Pose pose;
    pose.position.x = Number(input);
    pose.position.y = Number(input);
    pose.position.z = input.ConsumeBool() ? Number(input) : 0.0;
    pose.orientation.w = 1.0;
    message.poses.push_back(pose);
    message.distances.push_back(input.ConsumeFloatingPointInRange(0.0, 5.0));
  }
  static const task_center::TopicSubDetectedWastesBase intake;
  std::map<int, task_center::WasteObject> admitted;
  Check(intake.Admit(message, &admitted));
  task_center::WasteDict wastes;
  for (const auto & [id, waste] : admitted) {
    const auto & at = waste.waste_pose.position;
    Check(OnAMap(at.x) && OnAMap(at.y) && std::isfinite(at.z));
    task_center::IsInRotRect(rect, at.x, at.y);
    const int nearest = task_center::NearestPathPointIndex(path, at.x, at.y);
    Check(nearest == -1 || (nearest >= 0 && static_cast<size_t>(nearest) < path.size() &&
      task_center::PlanarDistance(path[nearest].x, path[nearest].y, at.x, at.y) <= 5.0));
    wastes.emplace(id, waste);
  }
  const double threshold = input.ConsumeFloatingPointInRange(0.0, 10.0);
  for (const auto & pair : task_center::FindSameCircleWastes(wastes, threshold)) {
    Check(pair.kept_side != pair.other && wastes.count(pair.kept_side) == 1 &&
      wastes.count(pair.other) == 1);
    Check(pair.removed == std::max(pair.kept_side, pair.other));
    const auto & a = wastes.at(pair.kept_side).waste_pose.position;
    const auto & b = wastes.at(pair.other).waste_pose.position;
    Check(static_cast<float>(task_center::PlanarDistance(a.x, a.y, b.x, b.y)) <= threshold);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t * data, size_t size)
{
  static const bool prepared = Prepare();
  (void)prepared;
  FuzzedDataProvider input(data, size);
  DirtyZones(input);
  const auto path = PatrolPath(input);
  Wastes(input, path);
  return 0;
}
