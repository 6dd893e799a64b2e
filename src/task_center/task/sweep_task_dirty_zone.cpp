// Dirty areas reported by perception while a zone is mopped: accepted by overlap with the zone,
// cleaned one by one at strong duty, then the coverage path resumes.
#include <algorithm>
#include <exception>

#include <rclcpp/rclcpp.hpp>

#include "common_util/outside_values.h"
#include "task_center/error_report.h"
#include "task_center/param_manager.h"
#include "task_center/task/sweep_task.h"
#include "task_center/task/task_params.h"

namespace task_center
{

namespace
{

// WaitDirtyCleanOver publishes one of these two when an area's goal is aborted: 10043 if
// Unreachable() accepts the result, 10010 for any other abort.
constexpr int32_t kEventUnexpectedAbort = 10010;
constexpr int32_t kEventUnreachable = 10043;

// Whether plane geometry can take every corner of the ring.
bool UsableRing(const DirtyPolygon & polygon)
{
  return std::all_of(polygon.outer().begin(), polygon.outer().end(),
           [](const DirtyPoint & point) {return UsablePlanePoint(point.x(), point.y());});
}

// The signed area of the outer ring; a ring of fewer than four points counts 0.
double Area(const DirtyPolygon & polygon)
{
  if (polygon.outer().size() < 4) {
    return 0.0;
  }
  return boost::geometry::area(polygon);
}

}  // namespace

// Closes the ring by repeating the first point, so the input comes unclosed: four corners give
// five ring points. The winding is kept as given, and one or two points stay an open ring that
// Area() counts 0.
DirtyPolygon MakePolygon(const std::vector<geometry_msgs::msg::Point32> & points)
{
  DirtyPolygon polygon;
  for (const auto & point : points) {
    polygon.outer().emplace_back(point.x, point.y);
  }
  if (points.size() >= 3) {
    polygon.outer().emplace_back(points.front().x, points.front().y);
  }
  return polygon;
}

// The shared part as a fraction of the smaller area, so a small spot wholly inside a large zone
// gives 1 and the order of the arguments does not matter. Whatever cannot be judged gives 0, which
// the callers take as no overlap.
double PolygonOverlapRatio(const DirtyPolygon & a, const DirtyPolygon & b)
{
  // A corner too far out overflows the intersection's integer arithmetic: it matches nothing.
  if (!UsableRing(a) || !UsableRing(b)) {
    return 0.0;
  }
  const double area_a = Area(a);
  const double area_b = Area(b);
  // Written as a negation so that a NaN area fails too. A ring wound against the polygon type's
  // orientation has a negative area and stops here, and the divisions below never see a zero.
  if (!(area_a > 0.0) || !(area_b > 0.0)) {
    return 0.0;
  }
  double inter = 0.0;
  try {
    // A self-intersecting or otherwise invalid ring cannot be intersected: it matches nothing.
    std::string reason;
    if (!boost::geometry::is_valid(a, reason) || !boost::geometry::is_valid(b, reason)) {
      RCLCPP_WARN(TaskCenterLogger(), "dirty zone polygon is not valid, ignored: %s",
        reason.c_str());
      return 0.0;
    }
    std::vector<DirtyPolygon> parts;
    boost::geometry::intersection(a, b, parts);
    for (const auto & part : parts) {
      inter += boost::geometry::area(part);
    }
  } catch (const std::exception & e) {
    RCLCPP_WARN(TaskCenterLogger(), "dirty zone intersection failed, ignored: %s", e.what());
    return 0.0;
  }
  // With areas 10 and 2 and a shared part of 1 the quotients are 0.5 and 0.1, and 0.5 is returned.
  return std::max(inter / area_b, inter / area_a);
}

void SweepTask::DirtyRecognitionSubCb(const velkaron_protocol::msg::DirtyRecognition & msg)
{
  const TaskStatus status = GetTaskStatus();
  const int32_t step = step_.load();
  // The two dirty-clean steps are let through as well, so an area seen while another is being
  // cleaned still joins the queue.
  if ((status != TaskStatus::TASK_RUNNING && status != TaskStatus::TASK_NEXTSTEP) ||
    (step != DoSweep && step != DoCleanWithoutWaterProcter && step != DoSweepWithoutWater &&
    step != DoDirtyCleanProcter && step != DoDirtyClean) ||
    action_zone_.mop() == CLEAN_TYPE_OFF)
  {
    return;
  }
  // Each area is judged against every other under the lock: a report of more than any zone
  // holds is refused whole.
  if (msg.polygons.size() > kMostPolygonPoints) {
    ReportError(kErrorPlaneInputRefused, "dirt report of %zu areas, more than any zone holds, "
      "refused", msg.polygons.size());
    return;
  }
  std::vector<geometry_msgs::msg::Point32> outline;
  {
    std::lock_guard<std::mutex> lock(nav_mutex_);
    if (zone_polygons_.empty()) {
      return;
    }
    outline = zone_polygons_.front().points;
  }
  if (!UsablePlanePoints(outline)) {
    ReportError(kErrorPlaneInputRefused,
      "zone outline has a coordinate out of range, dirty zones not judged");
    return;
  }
  // Built from the first usable outline and kept while the flag stays set. Winding counts because
  // the areas are signed: the outline is reversed and the reported areas are not, so the two have
  // to arrive wound in opposite directions.
  if (!zone_polygon_ready_) {
    std::reverse(outline.begin(), outline.end());
    zone_polygon_ = MakePolygon(outline);
    zone_polygon_ready_ = true;
  }
  const double inside = ParamOr(&ParamManager::polygon_overlap_judge_threshold);
  const double same = ParamOr(&ParamManager::polygon_coverage_judge_threshold);
  std::lock_guard<std::mutex> lock(dirty_zone_mutex_);
  for (const auto & reported : msg.polygons) {
    if (!UsablePlanePoints(reported.points)) {
      ReportError(kErrorPlaneInputRefused, "dirty zone outline has a coordinate out of range, "
        "refused");
      continue;
    }
    const DirtyPolygon polygon = MakePolygon(reported.points);
    const double ratio = PolygonOverlapRatio(zone_polygon_, polygon);
    RCLCPP_INFO(TaskCenterLogger(), "oripol dirtypol ratio : %f", ratio);
    if (ratio < inside) {
      continue;
    }
    bool known = false;
    for (auto & cleaned : cleaned_dirty_zones_) {
      const double t = PolygonOverlapRatio(cleaned.polygon, polygon);
      RCLCPP_DEBUG(TaskCenterLogger(),
        "already dirty clean zone and recognition polgons ratio : %f", t);
      // A cleaned area is not queued again. The flag limits the repeat warning to once per area,
      // and areas given up after an abort start with it set.
      if (t > same) {
        if (!cleaned.reported) {
          cleaned.reported = true;
          RCLCPP_WARN(TaskCenterLogger(), "Find repeat dirty zone, upload");
        }
        known = true;
        break;
      }
    }
    if (known) {
      continue;
    }
    // The area being cleaned stays at the front of dirty_zones_ until FinishDirtyZone, so a new
    // sighting of it is also caught here.
    const bool waiting = std::any_of(dirty_zones_.begin(), dirty_zones_.end(),
        [&](const DirtyZone & zone) {return PolygonOverlapRatio(zone.polygon, polygon) > same;});
    if (waiting) {
      continue;
    }
    RCLCPP_WARN(TaskCenterLogger(), "New Dirty zone found");
    // Queued at once, so a later area of the same message is compared with this one too. The raw
    // points go into the navigation goal, the polygon serves the comparisons.
    dirty_zones_.push_back(DirtyZone{reported.points, polygon});
  }
}

size_t SweepTask::PendingDirtyZones()
{
  std::lock_guard<std::mutex> lock(dirty_zone_mutex_);
  return dirty_zones_.size();
}

bool SweepTask::SwitchToDirtyClean()
{
  if (CancelMove(true)) {
    SwitchTaskStep(DoDirtyCleanProcter, true);
    return true;
  }
  RCLCPP_WARN(TaskCenterLogger(), "Switch to dirty clean, cancel move failed");
  return false;
}

bool SweepTask::DoDirtyCleanStage()
{
  RCLCPP_INFO(TaskCenterLogger(), "DoDirtyClean");
  geometry_msgs::msg::Polygon area;
  {
    std::lock_guard<std::mutex> lock(dirty_zone_mutex_);
    if (dirty_zones_.empty()) {
      return false;
    }
    // Copied, not popped: the area leaves the queue only in FinishDirtyZone, once its goal has
    // ended.
    area.points = dirty_zones_.front().points;
  }
  goal_.points.clear();
  goal_.polygons.clear();
  goal_.covered_points.clear();
  KeepCoveredPointsAcrossGoal();
  goal_.polygons.push_back(area);
  goal_.mode = 201;
  if (SendNavRequest(false, 4000)) {
    return true;
  }
  ReportError(100500004, "SweepTask::DoDirtyClean client.call failed");
  return false;
}

// Takes dirty_zone_mutex_ itself, so a caller must not hold it. With `reported` true a later
// sighting does not log the repeat warning.
void SweepTask::FinishDirtyZone(bool reported)
{
  std::lock_guard<std::mutex> lock(dirty_zone_mutex_);
  if (dirty_zones_.empty()) {
    return;
  }
  cleaned_dirty_zones_.push_back(CleanedDirtyZone{dirty_zones_.front().polygon, reported});
  dirty_zones_.pop_front();
}

bool SweepTask::WaitDirtyCleanOver()
{
  if (!GoalEndApplied()) {
    return true;
  }
  const NavResult result = GetNavResult();
  if (result.code == static_cast<int8_t>(rclcpp_action::ResultCode::SUCCEEDED)) {
    RCLCPP_INFO(TaskCenterLogger(), "DirtyCleanOver");
    FinishDirtyZone(false);
  } else if (result.code == static_cast<int8_t>(rclcpp_action::ResultCode::ABORTED)) {
    if (Unreachable(result)) {
      PublishEvent(kEventUnreachable);
      RCLCPP_WARN(TaskCenterLogger(), "dirty_clean nav unreachable");
    } else {
      RCLCPP_WARN(TaskCenterLogger(), "response state is not expect");
      PublishEvent(kEventUnexpectedAbort);
    }
    RCLCPP_WARN(TaskCenterLogger(), "dirty_clean nav abort, upload warn");
    // An aborted area also moves to the cleaned list, so overlapping reports do not send the robot
    // back to it.
    FinishDirtyZone(true);
  } else {
    return false;
  }
  // Consumed either way, so the coverage path resumes after the last area.
  TakeInGoalEnd();
  const size_t left = PendingDirtyZones();
  // With two areas queued, the first end leaves 1: the step stays and the next front area is due.
  // At 0 the way leads through DoCleanProcter, which replaces the strong duties by the zone's own
  // levels before sweeping on.
  if (left == 0) {
    SwitchTaskStep(DoCleanProcter, true);
  } else {
    RCLCPP_INFO(TaskCenterLogger(), "remaining %ld dirty zones", static_cast<long>(left));
    SetTaskStatus(TaskStatus::TASK_NEXTSTEP);
  }
  return true;
}

}  // namespace task_center
