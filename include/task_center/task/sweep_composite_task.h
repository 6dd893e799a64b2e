#ifndef TASK_CENTER_TASK_SWEEP_COMPOSITE_TASK_H
#define TASK_CENTER_TASK_SWEEP_COMPOSITE_TASK_H

#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <string>
#include <vector>

#include "cloud/base_station.h"
#include "robot/task_center.pb.h"
#include "task_center/task/composite_task.h"
#include "task_center/task/actuator_worker.h"
#include "task_center/task/path_sweep_task.h"

namespace task_center
{

struct SubTaskEntry
{
  SubTaskDesc sub_task_desc;
  bool remedy_enabled = false;
  int32_t origin_index = 0;
};

// One cleaning job: its steps in order, each run as a sub-task, zones that could not be
// reached cleaned again before the robot leaves their map, progress on "task_progress" and the
// job's record with the covered points uploaded when it goes.
//
// A base-station visit runs for the generation of the station the job holds; a rest at the
// station's waiting point ends a job; a zone or station on another map is reached by an elevator
// ride first. A job with a step that could never start is refused when it is requested
// (StepRefusal).
class SweepCompositeTask : public CompositeTask
{
public:
  SweepCompositeTask(int32_t model, int32_t cmd, const TaskDesc & desc);
  ~SweepCompositeTask() override;

  void FillFsmStatus(velkaron_protocol::msg::TaskCenterFsmStatus & status) override;
  bool FillTaskAndMapId(velkaron_protocol::msg::TaskAndMapId & ids) override;
  void SetTaskStatus(TaskStatus status) override;
  bool DoRobedRecover() override;
  bool UpdateSubTask() override;
  bool HasNextStage() const override;

  void AddRemedyZoneCb(const ActionZone & zone);
  TaskDesc GetTaskDescWithTrace();
  void PublishProgress(int32_t index);

  // Why a step cannot run in this build with `cur_map` current; empty when it can.
  static std::string StepRefusal(const SubTaskDesc & step, const std::string & cur_map);
  // Actuator calls and clock of the zones' sweep tasks (tests).
  void SetSweepDeps(ActuatorWorker::Call call, std::shared_ptr<common_util::SteadyClock> clock);

private:
  using Entries = std::list<SubTaskEntry>;

  bool Dispatch(const SubTaskDesc & step);
  void InsertRemedies(Entries::iterator position);
  // The current entry's sub-task made by make_step on step_map, or the elevator ride there
  // (the entry is then taken up again after the ride).
  bool StartOnStepMap(
    const std::string & step_map,
    const std::function<std::shared_ptr<TaskInterface>()> & make_step);
  bool StartCleaning(const SubTaskDesc & step);
  std::shared_ptr<TaskInterface> MakeSweep(const SubTaskDesc & step);
  bool StartStationVisit(const SubTaskDesc & step);
  std::shared_ptr<TaskInterface> MakeVisit(const SubTaskDesc & step);
  bool StartWaitPointRest();

  int32_t change_map_times_ = 0;
  Entries::iterator cur_entry_;
  Entries::iterator next_entry_;
  TaskDesc task_desc_;
  // Hold on the base station for the next visit; moved into the visit.
  std::unique_ptr<velkaron_base_station_manager::BSHandle> bs_handle_;
  int32_t trace_index_ = 0;
  TaskDesc trace_task_desc_;
  std::vector<CoveredPointList> zone_traces_;
  std::shared_ptr<TaskInterface> robed_task_;
  Entries entries_;
  std::string remedy_map_id_;
  std::vector<int32_t> remedy_indices_;
  ActuatorWorker::Call sweep_call_;
  std::shared_ptr<common_util::SteadyClock> sweep_clock_;
};

}  // namespace task_center

#endif  // TASK_CENTER_TASK_SWEEP_COMPOSITE_TASK_H
