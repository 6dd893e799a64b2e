#ifndef TASK_CENTER_TASK_SWEEP_COMPOSITE_TASK_H
#define TASK_CENTER_TASK_SWEEP_COMPOSITE_TASK_H

#include <cstdint>
#include <list>
#include <memory>
#include <string>
#include <vector>

#include "robot/task_center.pb.h"
#include "task_center/task/composite_task.h"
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
// Steps that need a base-station visit, a rest at a waiting point or another map are refused
// when the job is requested (StepRefusal): the sub-tasks they need plug in at MakeStationStep,
// MakeWaitingPointStep and MakeMapChange.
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

  void AddRemedyZoneCb(const ActionZone & zone);
  TaskDesc GetTaskDescWithTrace();
  void PublishProgress(int32_t index);

  // Why a step cannot run in this build with `cur_map` current; empty when it can.
  static std::string StepRefusal(const SubTaskDesc & step, const std::string & cur_map);
  // Actuator calls and clock of the zones' sweep tasks (tests).
  void SetSweepDeps(ActuatorWorker::Call call, std::shared_ptr<common_util::SteadyClock> clock);

private:
  using Entries = std::list<SubTaskEntry>;

  bool Dispatch(const SubTaskDesc & step, const std::string & cur_map);
  bool StartCleaning(const SubTaskDesc & step, const std::string & cur_map);
  void InsertRemedies(Entries::iterator position);
  bool MakeStationStep(const SubTaskDesc & step);
  bool MakeWaitingPointStep(const SubTaskDesc & step);
  bool MakeMapChange(const std::string & target_map);

  int32_t change_map_times_ = 0;
  Entries::iterator cur_entry_;
  Entries::iterator next_entry_;
  TaskDesc task_desc_;
  int32_t trace_index_ = 0;
  TaskDesc trace_task_desc_;
  std::vector<CoveredPointList> zone_traces_;
  std::shared_ptr<TaskInterface> robed_task_;
  Entries entries_;
  std::string remedy_map_id_;
  std::vector<int32_t> remedy_indices_;
  bool accepted_ = false;
  ActuatorWorker::Call sweep_call_;
  std::shared_ptr<common_util::SteadyClock> sweep_clock_;
};

}  // namespace task_center

#endif  // TASK_CENTER_TASK_SWEEP_COMPOSITE_TASK_H
