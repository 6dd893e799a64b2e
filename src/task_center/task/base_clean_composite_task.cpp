/*
 * Validates the steps of a cleaning job, prepares their paths and reports the job while it runs
 * and when it ends. The refusal functions return an empty string for acceptable values and a
 * reason otherwise; path preparation stops at the first step with a reason. PreparePaths runs
 * three passes in a fixed order: points are thinned and filled, an optional caller-supplied pass
 * sets headings, and the headings are copied back into the job description. paths_, path_prepared_
 * and zone_traces_ are all indexed by step number. The covered points are kept apart from the
 * planned path and are uploaded as the job's record on destruction.
 */
#include "task_center/task/base_clean_composite_task.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include <rclcpp/rclcpp.hpp>

#include "cloud/task_manage.pb.h"
#include "common_util/outside_values.h"
#include "task_center/error_report.h"
#include "task_center/grpc/task_upload.h"
#include "task_center/map_manager.h"
#include "task_center/task/move_task.h"
#include "task_center/task/task_params.h"

namespace task_center
{

namespace
{

// Path preparation, metres: neighbours this close are thinned out, gaps are filled at this
// step, and no filled point comes this close to the next kept point.
constexpr double kThinDistance = 0.04;
// Also the unit of the pose estimate in PreparedPoseCount, so estimate and filling change
// together.
constexpr double kFillStep = 0.1;
// Without this margin a span of 0.32 m would get a pose at 0.3 m, just 0.02 m before the kept
// point.
constexpr double kFillMargin = 0.03;
// Most poses the preparation may make for one job: 100 km of path at one pose every 0.1 m, far
// beyond any building. Outside paths are bounded by this work, not by their coordinates alone.
constexpr double kMostPreparedPoses = 1.0e6;

// Poses a step's points become at most once its gaps are filled, counted without making any.
double PreparedPoseCount(const ActionData & data)
{
  // Summed as a double because a huge gap would overflow an int32: points 1e9 m apart already
  // count for 1e10 poses.
  const int32_t n = data.action_pts_size();
  double poses = n;
  for (int32_t j = 1; j < n; ++j) {
    const ActionPoint & before = data.action_pts(j - 1);
    const ActionPoint & point = data.action_pts(j);
    // Rounding down still gives an upper bound. A gap of 0.32 m counts as 3 poses here, while the
    // filling adds 2, at 0.1 m and 0.2 m.
    poses += std::floor(std::hypot(point.x() - before.x(), point.y() - before.y()) / kFillStep);
  }
  return poses;
}

geometry_msgs::msg::Pose2D MakePose(double x, double y, double theta)
{
  geometry_msgs::msg::Pose2D pose;
  pose.x = x;
  pose.y = y;
  pose.theta = theta;
  return pose;
}

}  // namespace

// The mop level alone picks the width, whatever the sweep and vacuum levels are. ZoneValuesRefusal
// measures the row overlap against this width.
int32_t ZonePathWidth(const ActionZone & zone)
{
  return zone.mop() != CLEAN_TYPE_OFF ?
         ParamOr(&ParamManager::mop_sweep_path_width) :
         ParamOr(&ParamManager::default_sweep_path_width);
}

// Checks run in order and the first failure is the one reported. Later checks rely on earlier
// ones: the point count is bounded before the points are walked, and the outline's corners are in
// range before its area is tested.
std::string ZoneValuesRefusal(const ActionZone & zone)
{
  const auto & points = zone.action_data().action_pts();
  if (static_cast<size_t>(points.size()) > kMostPathPoints) {
    return "path too long";
  }
  if (!std::all_of(points.begin(), points.end(),
    [](const ActionPoint & point) {return UsablePathPoint(point);}))
  {
    return "path point out of range";
  }
  const auto & outline = zone.zone();
  if (static_cast<size_t>(outline.size()) > kMostPolygonPoints ||
    !std::all_of(outline.begin(), outline.end(),
    [](const pose::Pose & corner) {return UsablePlanePoint(corner.x(), corner.y());}))
  {
    return "zone outline out of range";
  }
  // An outline is none (a path zone's) or a polygon that covers something as the planner is
  // sent it.
  if (!outline.empty() && !UsablePolygon(ZonePolygon(zone).points)) {
    return "zone outline without area";
  }
  // A clean level no part has a duty for would lower the part and leave it idle.
  if (!EnumCleanType_IsValid(zone.sweep()) || !EnumCleanType_IsValid(zone.vacuum()) ||
    !EnumCleanType_IsValid(zone.mop()))
  {
    return "clean level out of range";
  }
  // A polygon zone is covered by its outline, or by its path's: with neither it has nothing.
  if (zone.dynamic_nav() && points.empty() && outline.empty()) {
    return "polygon zone without path or outline";
  }
  // Speed and overlap are checked just in this mode; in the other speed modes whatever the zone
  // carries for them is accepted unread.
  if (zone.clean_speed_mode() == CLEAN_SPEED_DIY) {
    if (!UsableDriveSpeed(zone.max_speed())) {
      return "speed out of range";
    }
    if (!kPathOverlapRange.Holds(zone.path_overlap_distance())) {
      return "path overlap distance out of range";
    }
    // The planner lays the rows one path width apart less the overlap.
    if (zone.path_overlap_distance() >= ZonePathWidth(zone)) {
      return "path overlap distance " + std::to_string(zone.path_overlap_distance()) +
             " not below the path width " + std::to_string(ZonePathWidth(zone));
    }
  }
  if (!UsableDose(zone.disinfectant_mgl())) {
    return "disinfectant out of range";
  }
  return std::string();
}

// An unknown tag is refused before anything else, so the early accept below applies to known kinds
// of visit.
std::string StationValuesRefusal(const SubTaskStationDesc & station)
{
  if (!SupplyTag_IsValid(station.tag())) {
    return "station visit of unknown kind " + std::to_string(station.tag());
  }
  // Only a deep self-clean visit washes for a time and doses its water; the others ignore both.
  if (station.tag() != DEEP_SELF_CLEAN_INSERT && station.tag() != DEEP_SELF_CLEAN_FINAL) {
    return std::string();
  }
  if (!kRequestedWorkSeconds.Holds(station.clean_time_sec())) {
    return "station clean time out of range";
  }
  if (!UsableDose(station.disinfectant())) {
    return "station disinfectant out of range";
  }
  return std::string();
}

// Picks the check by step type. A type that is neither a clean nor a station step is accepted
// without looking at its values.
std::string StepValuesRefusal(const SubTaskDesc & step)
{
  switch (step.type()) {
    case SubTaskDescTypeClean:
      return ZoneValuesRefusal(step.action_zone());
    case SubTaskDescTypeStation:
      return StationValuesRefusal(step.station_desc());
    default:
      return std::string();
  }
}

// Looks at the number of steps and not at their content, which StepValuesRefusal covers step by
// step.
std::string JobStepsRefusal(const TaskDesc & desc)
{
  if (!kJobStepCount.Holds(desc.sub_task_size())) {
    return "too many sub tasks: " + std::to_string(desc.sub_task_size());
  }
  return std::string();
}

// The record is moved from after the queued check, so when this returns false the caller's record
// is still intact.
bool UploadJobRecord(const TaskInterface & job, TaskDesc && record)
{
  if (!job.queued_) {
    return false;
  }
  task_manage::TaskDataManageReq request;
  request.set_cmd(task_manage::CMD_UPLOAD_RECORD_DESC);
  *request.mutable_taskdesc() = std::move(record);
  UploadTaskRecord(request);
  return true;
}

// Two copies of the description are kept: task_desc_ holds the planned paths and is changed by the
// preparation, while trace_task_desc_ is the record to upload. The planned points are dropped from
// the record, so a step that was not reached shows no points instead of points that were not
// covered.
BaseCleanCompositeTask::BaseCleanCompositeTask(
  int32_t model, int32_t cmd, const TaskDesc & desc)
: CompositeTask(model, cmd, TaskPriority::CLEANING, TaskKind::CLEANING, desc.id()),
  task_desc_(desc),
  trace_task_desc_(desc),
  zone_traces_(desc.sub_task_size())
{
  for (auto & step : *trace_task_desc_.mutable_sub_task()) {
    if (step.type() == SubTaskDescTypeClean) {
      step.mutable_action_zone()->mutable_action_data()->clear_action_pts();
    }
  }
}

// Writes the traces into the record from trace_index_ up to and including the current stage, then
// uploads it. The traces have to be in place before the upload, because the upload moves the
// record away.
BaseCleanCompositeTask::~BaseCleanCompositeTask()
{
  const int32_t steps = trace_task_desc_.sub_task_size();
  int32_t i = trace_index_;
  // The second bound keeps i inside both the record and zone_traces_, which has one entry per
  // step, when stage_ has run past the last step.
  while (i <= stage_ && i < steps) {
    SubTaskDesc * step = trace_task_desc_.mutable_sub_task(i);
    if (step->type() == SubTaskDescTypeClean) {
      auto * points = step->mutable_action_zone()->mutable_action_data()->mutable_action_pts();
      points->Clear();
      for (const TracePoint & covered : zone_traces_[i]) {
        ActionPoint * point = points->Add();
        point->set_x(covered.x);
        point->set_y(covered.y);
        point->set_angle(covered.angle);
      }
    }
    ++i;
    trace_index_ = i;
  }
  trace_index_ = i - 1;
  UploadJobRecord(*this, std::move(trace_task_desc_));
  // The sub-tasks go before the base-station hold, which a station visit may still use.
  robed_task_.reset();
  sub_task_.reset();
  bs_handle_.reset();
}

// A sweep sub-task does not report for itself: its sub status comes from the job type, except
// while it is being cancelled. Other sub-tasks fill in the status on their own.
void BaseCleanCompositeTask::FillFsmStatus(velkaron_protocol::msg::TaskCenterFsmStatus & status)
{
  if (!sub_task_) {
    status.sub_status = FSM_SUB_STATUS_IGNORE;
    return;
  }
  if (sub_task_->model_ != kSweepTaskModel) {
    sub_task_->FillFsmStatus(status);
    return;
  }
  if (sub_task_->GetTaskStatus() == TaskStatus::TASK_CANCELING) {
    status.sub_status = FSM_SUB_STATUS_PROCESSING;
    return;
  }
  status.sub_status = JobTypeSubStatus(task_desc_.task_type());
}

bool BaseCleanCompositeTask::FillTaskAndMapId(velkaron_protocol::msg::TaskAndMapId & ids)
{
  ids.task_id = task_desc_.id();
  ids.map_id = GetMapId(CurrentMapId.Get());
  // Before the first stage and after the last one there is no current step, and sub_task_id is
  // left as the caller passed it.
  if (stage_ >= 0 && stage_ < task_desc_.sub_task_size()) {
    ids.sub_task_id = task_desc_.sub_task(stage_).uuid();
  }
  return true;
}

void BaseCleanCompositeTask::SetTaskStatus(TaskStatus status)
{
  // The base class takes the status first, so the upload is handed a job that already carries the
  // new one.
  TaskInterface::SetTaskStatus(status);
  UploadTaskRecordStatus(this);
}

// The heading pass works on paths_ in place and should keep the number of poses, since PathProcess
// matches headings to points by index. Without a heading pass the filled poses keep heading 0.
void BaseCleanCompositeTask::PreparePaths(const std::function<void(Path &)> & heading_pass)
{
  PathInterpolation();
  if (heading_pass) {
    for (size_t i = 0; i < paths_.size(); ++i) {
      if (path_prepared_[i]) {
        heading_pass(paths_[i]);
      }
    }
  }
  PathProcess();
}

void BaseCleanCompositeTask::PathInterpolation()
{
  RCLCPP_INFO(TaskCenterLogger(), "PathInterpolation");
  const int32_t steps = task_desc_.sub_task_size();
  // Both are reset to one entry per step, so a step that is skipped or comes after a refusal stays
  // marked as unprepared.
  paths_.assign(steps, Path());
  path_prepared_.assign(steps, false);
  // One budget for the whole job, not per step: with two steps of 600,000 poses each, the first
  // leaves 400,000 and the second is refused.
  double poses_left = kMostPreparedPoses;
  for (int32_t i = 0; i < steps; ++i) {
    SubTaskDesc * step = task_desc_.mutable_sub_task(i);
    // Station steps are checked here as well, before the skip below, so a bad station value also
    // refuses the job.
    const std::string unusable = StepValuesRefusal(*step);
    if (!unusable.empty()) {
      // Never driven: the job is refused.
      errornum_ = 10006;
      errormsg_ = unusable;
      ReportError(kErrorPlaneInputRefused, "step %d: %s, refused", i, unusable.c_str());
      break;
    }
    if (step->type() == SubTaskDescTypeStation) {
      continue;
    }
    ActionData * data = step->mutable_action_zone()->mutable_action_data();
    // With at most one point there is no gap to fill; the step keeps its points as they came and
    // stays unprepared.
    if (data->num_of_points() <= 1 || data->action_pts_size() == 0) {
      continue;
    }
    const double poses = PreparedPoseCount(*data);
    if (poses > poses_left) {
      // Never filled: the job is refused before the poses would exhaust memory.
      errornum_ = 10006;
      errormsg_ = "path too long";
      ReportError(kErrorPlaneInputRefused,
        "path of step %d would be filled with %.0f poses, over the job's bound of %.0f, refused",
        i, poses, kMostPreparedPoses);
      break;
    }
    poses_left -= poses;
    RCLCPP_INFO(TaskCenterLogger(), "path block id is %d, points num is %d", i,
      data->num_of_points());
    // A run of close points collapses onto its last point.
    Path kept;
    int32_t removed = 0;
    const int32_t n = data->action_pts_size();
    for (int32_t j = 1; j < n; ++j) {
      const ActionPoint & before = data->action_pts(j - 1);
      const ActionPoint & point = data->action_pts(j);
      // Distance is measured between neighbours as received, not from the last kept point. For x =
      // 0, 0.03, 0.06, 0.2 the first two are dropped and 0.06 and 0.2 are kept; the filling then
      // adds 0.16.
      if (std::hypot(point.x() - before.x(), point.y() - before.y()) <= kThinDistance) {
        ++removed;
      } else {
        kept.push_back(MakePose(before.x(), before.y(), before.angle()));
      }
    }
    const ActionPoint & last = data->action_pts(n - 1);
    kept.push_back(MakePose(last.x(), last.y(), last.angle()));
    if (removed > 0) {
      RCLCPP_INFO(TaskCenterLogger(), "rm_num is %d", removed);
    }
    // The filled path has to be complete before the points are cleared, as it is built from copies
    // of them. Coordinates are written back now; angles follow in PathProcess, once the heading
    // pass has run.
    Path filled = SinglePathInterpolation(kept);
    data->clear_action_pts();
    data->set_num_of_points(static_cast<int32_t>(filled.size()));
    for (const auto & pose : filled) {
      ActionPoint * point = data->add_action_pts();
      point->set_x(pose.x);
      point->set_y(pose.y);
    }
    RCLCPP_INFO(TaskCenterLogger(),
      "after PathInterpolation input_path/actionData point num is %zu/%d",
      kept.size(), data->num_of_points());
    paths_[i] = std::move(filled);
    path_prepared_[i] = true;
  }
}

// Every kept point is passed through with its heading, and the added ones get heading 0. The
// direction is divided by a span already known to exceed the fill step, so it cannot be a division
// by zero.
BaseCleanCompositeTask::Path BaseCleanCompositeTask::SinglePathInterpolation(const Path & kept)
{
  Path out;
  if (kept.empty()) {
    return out;
  }
  out.push_back(kept.front());
  int32_t added = 0;
  for (size_t j = 1; j < kept.size(); ++j) {
    const auto & prev = kept[j - 1];
    const auto & cur = kept[j];
    const double span = std::hypot(cur.x - prev.x, cur.y - prev.y);
    // Points too far out would be filled without end.
    if (span > kFillStep && UsablePlanePoint(prev.x, prev.y) && UsablePlanePoint(cur.x, cur.y)) {
      const double ux = (cur.x - prev.x) / span;
      const double uy = (cur.y - prev.y) / span;
      // Whole steps counted by index, so rounding never adds or loses a point.
      for (int32_t k = 1; k * kFillStep < span; ++k) {
        const double t = k * kFillStep;
        if (std::fabs(span - t) < kFillMargin) {
          break;
        }
        out.push_back(MakePose(prev.x + ux * t, prev.y + uy * t, 0.0));
        ++added;
      }
    }
    out.push_back(cur);
  }
  if (added > 0) {
    RCLCPP_INFO(TaskCenterLogger(), "add_pts_num is %d", added);
  }
  return out;
}

void BaseCleanCompositeTask::PathProcess()
{
  const int32_t steps = task_desc_.sub_task_size();
  RCLCPP_INFO(TaskCenterLogger(), "PathProcess:: task_desc_.sub_task_size() is %d", steps);
  for (int32_t i = 0; i < steps; ++i) {
    SubTaskDesc * step = task_desc_.mutable_sub_task(i);
    if (step->type() == SubTaskDescTypeStation) {
      continue;
    }
    if (static_cast<size_t>(steps) != paths_.size()) {
      RCLCPP_INFO(TaskCenterLogger(), "task_desc_.sub_task_size() != task_desc_.sub_task_size()");
    }
    // Also covers a call before PathInterpolation has run, when path_prepared_ is still empty.
    if (static_cast<size_t>(i) >= path_prepared_.size() || !path_prepared_[i]) {
      continue;
    }
    auto * points = step->mutable_action_zone()->mutable_action_data()->mutable_action_pts();
    const Path & path = paths_[i];
    if (static_cast<size_t>(points->size()) != path.size()) {
      RCLCPP_INFO(TaskCenterLogger(),
        "action_data().action_pts_size() != task_desc_[sub_task_ind].size()");
    }
    RCLCPP_INFO(TaskCenterLogger(), "mutableActionData->action_pts_size() is %d", points->size());
    // If the heading pass changed the length, just the common front part gets headings; neither
    // list is read past its end.
    const size_t common = std::min(static_cast<size_t>(points->size()), path.size());
    for (size_t j = 0; j < common; ++j) {
      points->Mutable(static_cast<int>(j))->set_angle(path[j].theta);
    }
  }
}

// Recovery has no work of its own at job level: UpdateSubTask carries it out and its answer is
// passed on.
bool BaseCleanCompositeTask::DoRobedRecover()
{
  return UpdateSubTask();
}

}  // namespace task_center
