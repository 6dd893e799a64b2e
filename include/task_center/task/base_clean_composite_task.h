#ifndef TASK_CENTER_TASK_BASE_CLEAN_COMPOSITE_TASK_H
#define TASK_CENTER_TASK_BASE_CLEAN_COMPOSITE_TASK_H

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <geometry_msgs/msg/pose2_d.hpp>

#include "cloud/base_station.h"
#include "robot/task_center.pb.h"
#include "task_center/task/composite_task.h"

namespace task_center
{

// One covered point of a zone's trace.
struct TracePoint
{
  float x = 0.0f;
  float y = 0.0f;
  float angle = 0.0f;
};

// Uploads the record of a cleaning job (sweep or patrol) as it goes: the one rule for both
// kinds, a job has a record only once it was queued (one refused at request time, by its own
// checks or by the queue, never ran). True when the record was uploaded.
bool UploadJobRecord(const TaskInterface & job, TaskDesc && record);

// The path width, in centimetres, of the planner goals of a zone: the mopping one when the zone
// mops, the other one else.
int32_t ZonePathWidth(const ActionZone & zone);

// Why a requested zone could never become a planner goal, or empty: every path point a pose,
// every corner of the outline a point, the zone's own speed, overlap and dose in range (its own
// overlap below its path width), and no more points than a path or an outline may have. The one
// check of the zones of both kinds of job.
std::string ZoneValuesRefusal(const ActionZone & zone);

// Why a requested station visit could never be made, or empty: a known kind of visit, a wash
// time and a dose the station's water and tablet counts can take.
std::string StationValuesRefusal(const SubTaskStationDesc & station);

// The check of one step of a job: its zone, or its station visit.
std::string StepValuesRefusal(const SubTaskDesc & step);

// Why a requested job could never be run, or empty: no more steps than a job may have.
std::string JobStepsRefusal(const TaskDesc & desc);

// The base of the path-cleaning jobs: a job's steps walked by index, its record kept with the
// paths of its cleaning steps emptied and uploaded when the job goes.
class BaseCleanCompositeTask : public CompositeTask
{
public:
  BaseCleanCompositeTask(int32_t model, int32_t cmd, const TaskDesc & desc);
  ~BaseCleanCompositeTask() override;

  void FillFsmStatus(velkaron_protocol::msg::TaskCenterFsmStatus & status) override;
  bool FillTaskAndMapId(velkaron_protocol::msg::TaskAndMapId & ids) override;
  // The base operation, then the record status upload (which acts for cleaning jobs only).
  void SetTaskStatus(TaskStatus status) override;
  bool DoRobedRecover() override;
  bool UpdateSubTask() override = 0;
  bool HasNextStage() const override {return next_stage_ < task_desc_.sub_task_size();}
  // Whether the robot is on a one-pose leg, when the job can tell: false while no sub-task
  // runs; true otherwise, with `single_point_nav` set when waste handling must not start now.
  virtual bool GetSinglePointNavStatus(bool * single_point_nav) = 0;

  using Path = std::vector<geometry_msgs::msg::Pose2D>;
  // Prepares the cleaning steps' paths for driving, as the job is built: thins out crowded
  // points, fills long gaps (PathInterpolation), gives every point a heading (`heading_pass`
  // on each prepared path) and writes the headings back into the steps (PathProcess).
  void PreparePaths(const std::function<void(Path &)> & heading_pass);
  void PathInterpolation();
  // Points every 0.1 m across gaps longer than 0.1 m, none within 0.03 m of the next point.
  static Path SinglePathInterpolation(const Path & kept);
  void PathProcess();

  // Index of the step being handled, and of the step UpdateSubTask looks at next.
  int32_t stage_ = 0;
  int32_t next_stage_ = 0;
  // Elevator rides started in a row for one step.
  int32_t change_map_times_ = 0;
  TaskDesc task_desc_;
  std::unique_ptr<velkaron_base_station_manager::BSHandle> bs_handle_;
  // First step index the destructor writes traces into.
  int32_t trace_index_ = 0;
  // The job with the paths of its cleaning steps emptied: the record uploaded at the end.
  TaskDesc trace_task_desc_;
  std::vector<std::vector<TracePoint>> zone_traces_;
  // A sub-task parked while the job was preempted.
  std::shared_ptr<TaskInterface> robed_task_;
  // The steps' paths as the request handler prepared them, one per step (empty for a step
  // that was not prepared), so the element of stage_ is the path of the current step.
  std::vector<Path> paths_;
  std::vector<bool> path_prepared_;
};

}  // namespace task_center

#endif  // TASK_CENTER_TASK_BASE_CLEAN_COMPOSITE_TASK_H
