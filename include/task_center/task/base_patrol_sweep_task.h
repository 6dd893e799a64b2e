#ifndef TASK_CENTER_TASK_BASE_PATROL_SWEEP_TASK_H
#define TASK_CENTER_TASK_BASE_PATROL_SWEEP_TASK_H

#include <cstdint>
#include <memory>
#include <vector>

#include <geometry_msgs/msg/pose2_d.hpp>

#include "task_center/task/base_waste_sweep_task.h"
#include "task_center/task/patrol_cleaning_composite_task.h"

namespace task_center
{

// The sweep of a patrol zone's path, and the short sweep over a waste.
//
// A patrol zone is interrupted when a waste must be removed: the waste handling preempts the
// sweep, which afterwards returns to its path `advance_dis` metres further on than where it
// stopped (straight to the next zone's start when only the end of a short path is left). On
// arrival it asks the waste manager whether a waste must be handled at once; if so it holds
// without a goal until it is preempted again. `single_point_nav_flag` tells the scheduler, through
// the patrol job, whether the robot follows its path (waste handling may start) or drives a
// one-pose leg (it may not).
class BasePatrolSweepTask : public BaseWasteSweepTask, public PatrolLegSource
{
public:
  using Path = std::vector<geometry_msgs::msg::Pose2D>;

  BasePatrolSweepTask(
    const bool & water_uptake_at_start, const bool & water_uptake_at_end, const ActionZone & zone,
    int task_type, bool patrol_clean_flag, bool last_patrol_zone_flag,
    const ActionZone & next_zone,
    ActuatorWorker::Call actuator_call = ActuatorWorker::BottomOperateCall());
  ~BasePatrolSweepTask() override;

  bool DoPreempt() override;
  bool DoRealTimeTask() override;
  void SetDynamicAdvanceDisReturnPath() override;
  bool SinglePointNavFlag() const override {return single_point_nav_flag;}

  bool single_point_nav_flag = true;
  int32_t start_index = 0;
  double advance_dis = 0.7;
  bool waste_need_handle_now_flag_ = false;
  Path action_zone_path_;
  ActionZone next_action_zone_;
  Path next_action_zone_path_;
  bool last_patrol_zone_flag_ = false;
  bool patrol_clean_flag_;

protected:
  void ApplyResult(const WrappedResult & result) override;
  // Patrol zones sweep quietly; a waste's sweep is announced.
  bool ZoneStartEvent() const override {return !patrol_clean_flag_;}

  // The water uptake at the zone's end runs where the robot stands.
  bool ReturnMoveAfterWaterUptake() const override {return false;}
  void OnZoneOver() override;
  void OnReturnToPath() override;
};

// The patrol zone sweep as the patrol job and the waste handling make it.
std::shared_ptr<TaskInterface> MakeBasePatrolSweepTask(
  bool water_uptake_at_start, bool water_uptake_at_end, const ActionZone & zone,
  int32_t task_type, bool patrol_clean_flag, bool last_patrol_zone_flag,
  const ActionZone & next_zone);

}  // namespace task_center

#endif  // TASK_CENTER_TASK_BASE_PATROL_SWEEP_TASK_H
