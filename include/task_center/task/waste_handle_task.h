#ifndef TASK_CENTER_TASK_WASTE_HANDLE_TASK_H
#define TASK_CENTER_TASK_WASTE_HANDLE_TASK_H

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <utility>
#include <vector>

#include <geometry_msgs/msg/pose.hpp>

#include "common_util/steady_clock.h"
#include "rclcpp_action/types.hpp"
#include "robot/task_center.pb.h"
#include "task_center/task/move_task.h"
#include "waste_manager/waste_geometry.h"

namespace task_center
{

constexpr int kErrorWasteHandleDoTask = 100500081;
constexpr int kErrorWasteHandleUnknownMode = 100500055;

enum WasteHandleTaskStageStatus : int32_t
{
  DYNAMIC_NAVIGATION_RELIABLE_REGION_STAGE = 0,
  PRECISE_ARRIVE_BEST_WORKING_POSE_STAGE = 1,
  WASTE_HANDLE_STAGE = 2,
};

// x, y (metres) and yaw (radians).
struct WastePose2d
{
  double x = 0.0;
  double y = 0.0;
  double yaw = 0.0;
};

// Removes the wastes of one handle region, one at a time, while a cleaning job is interrupted:
// drives towards the target's best working pose until the waste is reliably seen, then
// precisely onto it, then removes it with a short sweep or the arm; then the next waste of the
// region, until none is left.
//
// The planner's answers are kept by the goal link and applied by the next scheduler step (which
// holds the task-center mutex), so the stage machine only ever runs on the scheduler thread.
// Only the answers to the goal last sent count: a goal replaced by a newer one is forgotten.
// A result counts only for the target its goal was sent for: once that target is let go of (it
// left the list, was given up, or a nearer one replaces it), the goal still out towards it is
// replaced by the next step's goal (or stopped by the task's end), and its end, should it come
// first, is no arrival at the target handled next.
// Letting go of the task (its end, cancel or preemption) stops the removal under way first: the
// arm's grasp or the short sweep, goal and actuators, before the task that preempts it moves.
class WasteHandleTask : public MoveTask
{
public:
  static constexpr int32_t kModel = 2;
  static constexpr int32_t kCmd = 1;
  static constexpr int32_t kPriority = -2;

  // The short sweep over base-group wastes: (water uptake at start, water uptake at end, zone,
  // task type, patrol, last zone, next zone), as a patrol zone's sweep is made.
  using SweepMaker = std::function<std::shared_ptr<TaskInterface>(
        bool, bool, const ActionZone &, int32_t, bool, bool, const ActionZone &)>;
  using SubTaskQueue = std::deque<std::pair<int32_t, std::shared_ptr<TaskInterface>>>;

  WasteHandleTask(
    bool regular_handle_flag, uint8_t stage, int32_t target_id, const WastePose2d & start,
    const RotRect & handle_region, const int32_t & clean_mode);
  ~WasteHandleTask() override;

  bool DoTask() override;
  // Every end of the handling (over, error, cancel) lets go of the published handle region.
  void SetTaskStatus(TaskStatus status) override;
  // Never called: the planner's answers are taken on the scheduler thread.
  void ResultCallback(const WrappedResult &) override {}

  bool DoWasteHandleTask();
  bool UpdateStatus();
  void HandleTaskRunningStatus();
  void SetNewNavGoal(bool precise_arrive_goal_flag, const geometry_msgs::msg::Pose & pose);
  bool SendNavActionGoal();
  void ConstructNavigationTask(const PoseRequest & request);
  void SetNavGoal(double x, double y, double yaw);
  void EnterPreciseArriveStage(double x, double y, double yaw);

  // The removal of the target (the TASK_NEXTSTEP step).
  bool HandleSubtasks();
  void ConstructWasteHandleSubtasks();
  void HandleArmHandleWastes();
  bool CreateFixedSweepTask(const WasteDict & base_wastes);
  void BuildSweepPath(std::vector<geometry_msgs::msg::Pose2D> & path, const WasteDict & base_wastes);
  void CreateArmGraspTask(int32_t waste_id);

  // The grasp or short sweep under way is cancelled (and stepped while it winds down); true
  // once it has ended.
  bool StopStartedWork() override;
  // The grasp or sweep under way ended done: the wastes it removed leave the list (a grasp's
  // whole grasp area).
  void ClearRemovedWastes();

  // Tests: the clock of the stage time-outs, the maker of the short sweep.
  void SetClock(std::shared_ptr<common_util::SteadyClock> clock) {clock_ = std::move(clock);}
  void SetSweepMaker(SweepMaker maker) {sweep_maker_ = std::move(maker);}

  WasteHandleTaskStageStatus stage_status_;
  WasteDict handled_waste_dict_;
  SubTaskQueue waste_handle_subtasks_;
  std::shared_ptr<TaskInterface> cur_task_;
  int32_t cur_target_id_;
  WasteObject cur_target_object_;
  RotRect target_rot_rect_;
  double target_rot_rect_width_ = 0.59;
  double target_rot_rect_length_ = 0.687;
  WastePose2d precise_goal_pose2d_;
  RotRect waste_handle_region_;
  bool subtasks_constructed_flag_ = false;
  bool arm_retarget_flag_ = false;
  common_util::SteadyClock::TimePoint dynamic_stage_start_time_{};
  // When the approach of the current target began (running time), whatever stage it is in;
  // its goals are renewed meanwhile.
  std::optional<common_util::SteadyClock::TimePoint> approach_start_time_;
  // Targets not reached in time: not chosen again in this handling.
  std::set<int32_t> given_up_target_ids_;
  common_util::SteadyClock::TimePoint precise_stage_start_time_{};
  common_util::SteadyClock::TimePoint precise_cycle_time_{};
  bool start_procter_flag_ = false;
  float sweep_path_extend_dis_ = 0.15f;
  float keep_reliable_best_work_pose_dis_metric_ = 1.0f;
  bool precise_goal_fixed_flag_ = false;
  // Unknown while the robot's pose was unknown on entering the stage.
  std::optional<double> last_robot_best_working_pose_dis_;
  WastePose2d first_chair_waste_working_pose_;
  RotRect buffer_waste_handle_region_;
  bool regular_handle_flag_;
  float precise_arrive_stage_cycle_time_ = 1.0f;
  int32_t waste_handle_task_type_;
  WastePose2d last_nav_goal_pose_2d;
  float pid_nav_timeout_ = 30.0f;

private:
  // The wastes of the removal just ended leave the list.
  void RemoveHandledWastes();
  // The grasp or sweep that has ended is let go, its end taken in: a success removes its wastes
  // (ClearRemovedWastes), a failure is the handling's (removal_failed_ and its error). Returns
  // how it ended.
  TaskStatus TakeInRemovalEnd();
  // No waste of the region is left to handle (or the handling was preempted): the region is
  // done and the task ends over.
  void EndRegion();
  // The current target was not reached in time: not chosen again, the next one is.
  void GiveUpTarget();
  // The current target is no longer headed for: the result of the goal out towards it no
  // longer counts.
  void ForgetTargetGoal();
  // Reads the current target's record into cur_target_object_; false when the target has left
  // the list (or there is no waste manager), the record read last kept.
  bool ReadTarget();
  // ReadTarget; a target that has left the list is not looked for: the next step chooses the
  // next waste of the region, or ends the region when none is left (NextTarget).
  bool TargetStillListed();
  // The approach of the current target has run longer than `limit_sec` of running time.
  bool ApproachOverdue(double limit_sec) const;
  // The stage times count only while the task is not paused, and so do the waits of the short
  // sweep under way.
  void CountRunningTime(bool counting) override;
  // Now on the task's clock, less the time it was paused.
  common_util::SteadyClock::TimePoint RunningNow() const;
  // The step that picks the next waste of the region, or ends the task.
  bool NextTarget();
  // Applies the planner's answers that came since the last step.
  void ApplyArrivedAnswers();
  // Not once preempted: the region of a preempted handling ends, whatever its goal answered.
  void TakeStepAnswers() override;
  // As its step takes them in.
  void TakeInAnswersBeforeCancel() override {ApplyGoalAnswers();}
  void ApplyResult(const WrappedResult & result);
  // Seconds of running time since `since`, a point of RunningNow.
  double SecondsSince(common_util::SteadyClock::TimePoint since) const;
  // A waste-manager operation; nothing happens without a waste manager.
  template<typename F>
  void WithWastes(F && operation);

  // Some waste around the target is of kind 1: the short sweep mops.
  bool kind_one_found_ = false;
  SweepMaker sweep_maker_;
  std::shared_ptr<common_util::SteadyClock> clock_ = common_util::SystemSteadyClock();
  // clock_'s time less the spans the task was paused.
  common_util::CountedTime running_time_;
  // The grasp or sweep failed: the handling fails, even when preempted before its next step.
  bool removal_failed_ = false;
  // The target the goal last sent heads for; none once that target is let go of.
  std::optional<int32_t> goal_target_id_;
};

// The base group of wastes: what a short sweep removes.
inline bool IsBaseWaste(const WasteObject & waste)
{
  return waste.kind <= 1 && !waste.must_handled_by_arm_flag;
}

}  // namespace task_center

#endif  // TASK_CENTER_TASK_WASTE_HANDLE_TASK_H
