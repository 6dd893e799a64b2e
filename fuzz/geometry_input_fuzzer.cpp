// Plane geometry on the outside input that reaches it: dirty-zone outlines reported by
// perception, detected waste positions and driven paths, each admitted as the controller admits
// it. Input (FuzzedDataProvider): numbers taken in turn for two outlines, a path, a rotated
// rectangle and the wastes.
#include <fuzzer/FuzzedDataProvider.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

#include <geometry_msgs/msg/point32.hpp>

#include "common_util/outside_values.h"
#include "fuzz_support.h"
#include "task_center/task/base_clean_composite_task.h"
#include "task_center/task/sweep_task.h"
#include "waste_manager/waste_geometry.h"

namespace
{

constexpr size_t kMostOutlinePoints = 12;
constexpr size_t kMostPathPoints = 8;
constexpr size_t kMostWastes = 16;

bool Prepare()
{
  velkaron_fuzz::PrepareProcess();
  return true;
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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t * data, size_t size)
{
  static const bool prepared = Prepare();
  (void)prepared;
  FuzzedDataProvider input(data, size);

  // Dirty zones: an outline with a corner no geometry can take is refused before any is made.
  const auto zone = Outline(input);
  const auto dirt = Outline(input);
  if (UsablePlanePoints(zone) && UsablePlanePoints(dirt)) {
    const double ratio = task_center::PolygonOverlapRatio(
      task_center::MakePolygon(zone), task_center::MakePolygon(dirt));
    velkaron_fuzz::Check(!(ratio < 0.0));
  }

  // A path: filled as a job's path is; points too far out are never filled between.
  task_center::BaseCleanCompositeTask::Path path(
    input.ConsumeIntegralInRange<size_t>(0, kMostPathPoints));
  for (auto & pose : path) {
    pose.x = input.ConsumeFloatingPoint<double>();
    pose.y = input.ConsumeFloatingPoint<double>();
  }
  const auto filled = task_center::BaseCleanCompositeTask::SinglePathInterpolation(path);
  velkaron_fuzz::Check(filled.size() >= path.size());

  // Wastes: only positions the intake admits reach the selection geometry.
  task_center::RotRect rect;
  rect.center_x = input.ConsumeFloatingPoint<double>();
  rect.center_y = input.ConsumeFloatingPoint<double>();
  rect.width = input.ConsumeFloatingPoint<double>();
  rect.length = input.ConsumeFloatingPoint<double>();
  rect.angle = input.ConsumeFloatingPoint<double>();
  task_center::WasteDict wastes;
  const size_t count = input.ConsumeIntegralInRange<size_t>(0, kMostWastes);
  for (size_t i = 0; i < count; ++i) {
    task_center::WasteObject waste;
    waste.kind = input.ConsumeIntegralInRange<int32_t>(0, 3);
    auto & at = waste.waste_pose.position;
    at.x = input.ConsumeFloatingPoint<double>();
    at.y = input.ConsumeFloatingPoint<double>();
    at.z = input.ConsumeFloatingPoint<double>();
    if (!UsablePlanePoint(at.x, at.y) || !std::isfinite(at.z)) {
      continue;
    }
    task_center::IsInRotRect(rect, at.x, at.y);
    task_center::NearestPathPointIndex(filled, at.x, at.y);
    wastes.emplace(static_cast<int>(i), waste);
  }
  const auto pairs = task_center::FindSameCircleWastes(wastes, input.ConsumeFloatingPoint<double>());
  velkaron_fuzz::Check(pairs.size() <= wastes.size() * wastes.size());
  return 0;
}
