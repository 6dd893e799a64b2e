#ifndef TASK_CENTER_TASK_SWEEP_TASK_H
#define TASK_CENTER_TASK_SWEEP_TASK_H

#include <atomic>
#include <boost/geometry.hpp>
#include <boost/geometry/geometries/point_xy.hpp>
#include <boost/geometry/geometries/polygon.hpp>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <velkaron_protocol/msg/dirty_recognition.hpp>

#include "task_center/robot_state.h"
#include "task_center/task/path_sweep_task.h"
#include "task_center/task/step_machine.h"
#include "task_center/task/sweep_task_procter.h"

namespace task_center
{

// Stages of one cleaning zone; each is named after its do operation.
enum SweepTaskStep : int32_t
{
  NavigationToStartPoint = 1,
  DoSelfCleanProcter = 2,
  DoSelfCleanMove = 3,
  DoCleanProcter = 4,
  DoSweep = 5,
  DoCleanWithoutWaterProcter = 6,
  DoSweepWithoutWater = 7,
  GetWaterUptakePath = 8,
  DoWaterUptakeProcter = 9,
  GoWaterUptakeEndPoint = 10,
  DoFanWaterUptakeProcter = 11,
  DoFanWaterUptake = 12,
  DoFanWaterUptakeCloseProcter = 13,
  GoGuardSweepTransPoint = 14,
  DoGuardSweepProcter = 15,
  DoGuardSweep = 16,
  GetWaterUptakePathWithoutWaterClean = 17,
  DoWaterUptakeProcterWithoutWaterClean = 18,
  GoWaterUptakeEndPointWithoutWaterClean = 19,
  DoCleanCloseProcter = 20,
  GoBackWaterUptakeStartPoint = 21,
  CloseProcterWhenCancel = 22,
  CloseProcterWhenRobed = 23,
  CloseProcterWhenPause = 24,
  GetWaterUptakePathWhenRobed = 26,
  DoWaterUptakeProcterWhenRobed = 27,
  GoWaterUptakeEndPointWhenRobed = 28,
  GoBackWaterUptakeStartPointWhenRobed = 29,
  DoFanWaterUptakeProcterWhenRobed = 30,
  DoFanWaterUptakeWhenRobed = 31,
  DoFanWaterUptakeCloseProcterWhenRobed = 32,
  GoGuardSweepTransPointWhenRobed = 33,
  DoGuardSweepProcterWhenRobed = 34,
  DoGuardSweepWhenRobed = 35,
  DoDirtyCleanProcter = 36,
  DoDirtyClean = 37,
  SwitchCleanReduceWaterProcter = 38,
  DoSwitchWaterRollerProcterWhenClean = 41,
  DoSwitchRollerAndMainBrushProcterWhenNoWaterClean = 42,
};

// The sweep's own marks on its stages: the phases its stops and checks read.
enum SweepStageMark : uint32_t
{
  kInWaterUptake = 1u << 0,      // the water is being taken up: a pause or preemption ends the zone
  kInRobbedRecovery = 1u << 1,   // taking up the water before a preemption
  kStopsGoal = 1u << 2,          // a pause or preemption cancels its goal, the path dropped
  kKeepsPath = 1u << 3,          // a pause or preemption cancels its goal, the path kept
  kSweeping = 1u << 4,           // a coverage leg of the zone
};

using DirtyPoint = boost::geometry::model::d2::point_xy<float>;
using DirtyPolygon = boost::geometry::model::polygon<DirtyPoint, false>;

struct DirtyZone
{
  std::vector<geometry_msgs::msg::Point32> points;
  DirtyPolygon polygon;
};

struct CleanedDirtyZone
{
  DirtyPolygon polygon;
  bool reported = false;
};

// The outline as a ring closed by its first point; fewer than three points stay open.
DirtyPolygon MakePolygon(const std::vector<geometry_msgs::msg::Point32> & points);
// Intersection area over the smaller of the two areas; 0 for a polygon without positive area
// and for polygons the geometry library cannot intersect (invalid rings).
double PolygonOverlapRatio(const DirtyPolygon & a, const DirtyPolygon & b);

// One cleaning zone of a job, run as a machine of stages by the scheduler's passes.
class SweepTask : public PathSweepTask
{
public:
  using Row = StepRow<SweepTask>;

  SweepTask(
    const bool & need_water_uptake, const ActionZone & zone, int32_t task_type,
    CoveredPointList * covered_points, RemedyZoneCallback remedy_zone_callback,
    ActuatorWorker::Call actuator_call = ActuatorWorker::BottomOperateCall());
  ~SweepTask() override;

  bool DoTask() override;
  bool DoCancel() override;
  bool DoRecover() override;
  bool DoPreempt() override;
  bool DoPause() override;
  // The stages wait from DoTask: the scheduler must keep calling it while the zone runs.
  bool IsRunning() override {return false;}
  void FillFsmStatus(velkaron_protocol::msg::TaskCenterFsmStatus & status) override;

  void SwitchTaskStep(int32_t step, bool set_next_step);
  int32_t Step() const {return step_.load();}
  // The stages, one row each.
  const std::vector<Row> & Rows() const {return rows_;}
  // The tests' clock of the stages' times.
  void SetStageClock(StepClock clock) {stages_.SetClock(std::move(clock));}

  void DirtyRecognitionSubCb(const velkaron_protocol::msg::DirtyRecognition & msg);
  size_t PendingDirtyZones();
  bool CheckReduceWater();
  bool CheckStopWaterRoller();
  bool ProcterOpen() const {return procter_->ProcterOpen();}
  bool InReduceWater() const {return in_reduce_water;}
  bool InStopWaterRoller() const {return in_stop_water_roller_;}
  int64_t WaterUptakeTime() const {return water_uptake_time_;}
  bool GuardLogic() const {return guard_logic_;}

protected:
  void OnPathDone() override;
  bool IgnoreCoveredPoints() override;
  bool InSweepingStage() override;

  // The actuators of the zone; its worker is joined before the rest of the task goes.
  std::unique_ptr<SweepTaskProcter> procter_;

private:
  friend class StepMachine<SweepTask>;

  // The row of the stage the zone is in; never null.
  const Row & Stage() const;
  std::vector<Row> BuildStageTable();
  // The machine's part: the stages hold nothing the machine keeps and switch nothing off at
  // their end (the close stages switch the actuators off themselves).
  bool KeepHold(StepHold) {return true;}
  void GiveBackHold(StepHold) {}
  void SwitchOffDevice(StepDevice) {}
  bool GoalStopping() const {return Stopping();}
  bool StopGoalFor(StepStop stop);
  bool CancelFor();
  bool PauseFor();
  bool PreemptFor();
  // A leg's end that asks for the next leg keeps the stage timed.
  bool StepRuns() const {return true;}
  void OnStepOverdue(const Row &, int64_t, int64_t) {}
  int64_t StageClockMs() const;
  // Starts one actuator work; the stage's wait watches it.
  bool StartWork(const char * text, int type);
  // Waits for the latest actuator work; `then` runs once it is done.
  bool WaitWork(const std::function<void()> & then);
  // Waits until the actuators are off; `then` runs once they are.
  bool WaitClosed(const std::function<void()> & then);
  bool ActuatorFailed();
  bool WaitWaterUptakePath(int32_t next);
  bool SwitchToDirtyClean();
  bool DoDirtyCleanStage();
  bool WaitDirtyCleanOver();
  void FinishDirtyZone(bool reported);
  bool SpeedBelow(double threshold, int32_t cool_down, bool & result, TimePoint & check_time);
  bool NavigationToStart();
  bool SendCoverage(const char * text);
  bool WaitSweepOver();
  // Takes in the navigation result of one sweep leg: a failed leg goes to HandleMoveResult; at the
  // end of the path the zone is reported finished, `finish_text` is logged and `then` picks the next
  // step; otherwise the next leg is asked for. Returns what the waiting stage returns, or nothing
  // when it goes on with its own checks.
  std::optional<bool> TakeSweepResult(const char * finish_text, const std::function<void()> & then);
  bool WaitSweepOverWithoutWater();
  bool WaitSelfCleanOver();
  bool DoGuardSweepGoal();
  // The zone's own speed factor: a hold of this task, so it never lifts a stop it did not order.
  void SetSpeed(double factor);

  std::atomic<int32_t> step_{NavigationToStartPoint};
  const std::vector<Row> rows_;
  StepMachine<SweepTask> stages_;

  TimePoint stop_water_time_{};
  TimePoint sweep_start_time_{};
  bool in_reduce_water = false;
  bool in_stop_water_roller_ = false;
  TimePoint reduce_water_check_time_{};
  bool reduce_water_result_ = false;
  TimePoint stop_water_roller_check_time_{};
  bool stop_water_roller_result_ = false;

  DirtyPolygon zone_polygon_;
  bool zone_polygon_ready_ = false;
  std::mutex dirty_zone_mutex_;
  std::list<DirtyZone> dirty_zones_;
  std::vector<CleanedDirtyZone> cleaned_dirty_zones_;
  std::string dirty_listener_name_;
  RobotSpeedHold speed_hold_;
};

}  // namespace task_center

#endif  // TASK_CENTER_TASK_SWEEP_TASK_H
