/*
 * Runs a job of several steps that may lie on different floors, one sub-task at a time.
 * UpdateSubTask parks a preempted sub-task, has DecideNextMove work out the next move from the
 * step list and the current map, and CarryOut then starts, resumes or ends accordingly.
 * HasNextStage and DoPreempt put the same question through PeekNextMove, which changes nothing.
 * The pieces share next_stage_ (where the search begins), change_map_times_ (rides in a row) and
 * the parked ride and sweep, so the code that starts or resumes a sub-task must keep these in
 * step.
 */
#include "task_center/task/patrol_cleaning_composite_task.h"

#include <mutex>
#include <string>
#include <utility>

#include <rclcpp/rclcpp.hpp>

#include "common_util/outside_values.h"
#include "task_center/error_report.h"
#include "task_center/map_manager.h"
#include "task_center/neighbour_links.h"
#include "task_center/task/base_patrol_sweep_task.h"
#include "task_center/task/composite_steps.h"
#include "task_center/task/step_on_map.h"
#include "task_center/task/take_elevator_task.h"
#include "task_center/task_center.h"
#include "task_center/task_center_holders.h"
#include "waste_manager/waste_manager.h"

namespace task_center
{

namespace
{

// A function-local static is built on first use, so the makers can be set or read even while other
// static objects are being initialised.
std::mutex & MakersMutex()
{
  static std::mutex mutex;
  return mutex;
}

// What was set; an empty maker falls back to the built-in one.
PatrolStepMakers & MakersSlot()
{
  static PatrolStepMakers makers;
  return makers;
}

}  // namespace

// The gaps are filled in a copy, so the slot keeps exactly what was set.
PatrolStepMakers DefaultPatrolStepMakers()
{
  std::lock_guard<std::mutex> lock(MakersMutex());
  PatrolStepMakers makers = MakersSlot();
  if (!makers.sweep) {
    makers.sweep = MakeBasePatrolSweepTask;
  }
  if (!makers.map_change) {
    makers.map_change = MakeRideToMap;
  }
  return makers;
}

// Takes effect for jobs constructed afterwards; a job already constructed holds its own copy in
// makers_. Passing an empty member brings the built-in maker back.
void SetDefaultPatrolStepMakers(PatrolStepMakers makers)
{
  std::lock_guard<std::mutex> lock(MakersMutex());
  MakersSlot() = std::move(makers);
}

// Returns an empty function when there is no waste manager, so test the result before calling it.
// The lambda holds a shared_ptr, which keeps the manager alive as long as the function exists.
std::function<void(BaseCleanCompositeTask::Path &)> PatrolHeadingPass()
{
  const std::shared_ptr<WasteManager> waste_manager = g_waste_manager.Get();
  if (!waste_manager) {
    return nullptr;
  }
  return [waste_manager](BaseCleanCompositeTask::Path & path) {
           waste_manager->ComputePathPointAngle(path);
         };
}

PatrolCleaningCompositeTask::PatrolCleaningCompositeTask(
  int32_t model, int32_t cmd, const TaskDesc & desc)
: BaseCleanCompositeTask(model, cmd, desc),
  makers_(DefaultPatrolStepMakers())
{
}

// Reports through errornum_ and errormsg_, and the first refusal ends the check. The step number
// in the message counts from 0.
void PatrolCleaningCompositeTask::CheckSteps()
{
  const std::string too_many = JobStepsRefusal(task_desc_);
  if (!too_many.empty()) {
    errornum_ = 10006;
    errormsg_ = too_many;
    ReportError(kErrorPlaneInputRefused, "PatrolCleaningCompositeTask %s, refused",
      too_many.c_str());
    return;
  }
  const std::string cur_map = GetMapId(CurrentMapId.Get());
  for (int i = 0; i < task_desc_.sub_task_size(); ++i) {
    const SubTaskDesc & step = task_desc_.sub_task(i);
    if (step.type() != SubTaskDescTypeClean) {
      // Just cleaning steps carry the map checked here; a station step's map comes from the
      // station itself once the walk gets there.
      continue;
    }
    const std::string why = StepMapRefusal(step.action_zone().map_id_str(), cur_map);
    if (!why.empty()) {
      errornum_ = 10009;
      errormsg_ = "PatrolCleaningCompositeTask sub task " + std::to_string(i) + " " + why;
      RCLCPP_WARN(TaskCenterLogger(), "%s", errormsg_.c_str());
      return;
    }
  }
}

bool PatrolCleaningCompositeTask::UpdateSubTask()
{
  if (!walk_started_) {
    walk_started_ = true;
    StartWasteHandling();
  }
  // A preempted sub-task is parked and taken up again at the step it serves (for an elevator
  // ride, the step it rides to), whatever kind it is.
  if (OwnStatus() == TaskStatus::TASK_ROBED && sub_task_) {
    // Ride and sweep have separate slots because both can be parked at once. If the sweep of step
    // 2 is parked and the ride back to its floor is preempted too, the ride is resumed first and
    // the sweep after it.
    if (sub_task_role_ == Role::kMapChange) {
      robed_ride_ = std::move(sub_task_);
      robed_ride_stage_ = sub_task_stage_;
    } else {
      robed_task_ = std::move(sub_task_);
      robed_stage_ = sub_task_stage_;
    }
    // Starting a sweep moved next_stage_ past its step. With step 2 parked it goes from 3 back to
    // 2, otherwise the search would skip the unfinished zone.
    next_stage_ = sub_task_stage_;
  }
  const std::string cur_map = GetMapId(CurrentMapId.Get());
  const NextMove next = DecideNextMove(cur_map,
      [this](velkaron_base_station_manager::StationInfo * info) {
        *info = Station();
        return true;
      });
  const bool made = CarryOut(next, cur_map);
  // The station is held only while the walk rides to its step's floor: a job that passed the
  // step (or goes on without it) keeps no lease whose loss would cancel it.
  if (!RidesToStation(next)) {
    bs_handle_.reset();
  }
  return made;
}

// Running out of rides is not a ride, so in that case the station is let go as well.
bool PatrolCleaningCompositeTask::RidesToStation(const NextMove & next) const
{
  return (next.move == Move::kRide || next.move == Move::kResumeRide) && StationStep(next.stage);
}

// The range test comes first because a stage can equal the number of steps once the list has run
// out.
bool PatrolCleaningCompositeTask::StationStep(int32_t stage) const
{
  return stage >= 0 && stage < task_desc_.sub_task_size() &&
         task_desc_.sub_task(stage).type() == SubTaskDescTypeStation;
}

bool PatrolCleaningCompositeTask::CarryOut(const NextMove & next, const std::string & cur_map)
{
  // Must come before the switch: StartMapChange counts its ride on top. When a station step is
  // passed and the next step needs a ride, the count goes to 0 here and then to 1.
  if (next.floor_reached) {
    change_map_times_ = 0;
  }
  for (const int32_t passed : next.passed_stations) {
    // The station is on this floor: a patrol job makes no visit there, and its later steps
    // still run.
    RCLCPP_INFO(TaskCenterLogger(),
      "PatrolCleaningCompositeTask station step %d on the current map, going on with the next "
      "step", passed);
  }
  // Both point at the step found. A ride leaves next_stage_ there, so when it ends the same step
  // is decided again against the map then current; a sweep moves it on by one.
  stage_ = next.stage;
  next_stage_ = next.stage;
  switch (next.move) {
    case Move::kEnd:
      // A smaller stage_ means a step of some other type stopped the walk; an equal one means the
      // list ran out.
      if (stage_ < task_desc_.sub_task_size()) {
        RCLCPP_INFO(TaskCenterLogger(),
          "PatrolCleaningCompositeTask step %d of type %d ends the job", stage_,
          static_cast<int>(task_desc_.sub_task(stage_).type()));
      }
      Finish();
      return true;
    case Move::kResumeRide:
      // A ride is finished where it stopped, not started anew from another floor.
      ResumeParkedRide();
      return true;
    case Move::kRide:
      return StartMapChange(cur_map, next.target_map);
    case Move::kRidesUsedUp:
      errornum_ = 10009;
      errormsg_ = "PatrolCleaningCompositeTask can not reach map " + next.target_map + ".";
      ReportError(kErrorPatrolMapNotReached, "%s Rides: %d", errormsg_.c_str(),
        change_map_times_);
      SetTaskStatus(TaskStatus::TASK_ERROR);
      return false;
    case Move::kResumeZone:
      RCLCPP_INFO(TaskCenterLogger(), "recover robed task");
      ResumeParkedSweep();
      next_stage_ = stage_ + 1;
      return true;
    case Move::kSweepZone:
      return StartCleaning(task_desc_.sub_task(stage_));
    case Move::kNoStation:
    case Move::kStationUnknown:  // not met here: Station() always answers
      errornum_ = 30003;
      errormsg_ = "CentralCleaningCompositeTask find no base station.";
      ReportError(kErrorPatrolNoStation, "%s", errormsg_.c_str());
      SetTaskStatus(TaskStatus::TASK_ERROR);
      return false;
  }
  return false;
}

// An unknown station still counts as a next stage, since the answer only comes when UpdateSubTask
// takes a handle and reads it.
bool PatrolCleaningCompositeTask::HasNextStage() const
{
  const Move move = PeekNextMove().move;
  return move != Move::kEnd && move != Move::kRidesUsedUp && move != Move::kNoStation;
}

bool PatrolCleaningCompositeTask::DoPreempt()
{
  if (!CompositeTask::DoPreempt()) {
    return false;
  }
  // Yielded between two steps on the floor of the step: another ride to come back to it is a
  // first one again.
  if (!sub_task_ && PeekNextMove().floor_reached) {
    change_map_times_ = 0;
  }
  return true;
}

void PatrolCleaningCompositeTask::StartsWaiting()
{
  // A job that waits or is paused holds no station: only a ride to a station step's floor keeps
  // it, and the step taken up again takes it anew.
  if (!(sub_task_ && sub_task_role_ == Role::kMapChange && StationStep(sub_task_stage_))) {
    bs_handle_.reset();
  }
}

// Reads the station through KnownStation, so asking never creates a station handle.
PatrolCleaningCompositeTask::NextMove PatrolCleaningCompositeTask::PeekNextMove() const
{
  return DecideNextMove(GetMapId(CurrentMapId.Get()),
           [this](velkaron_base_station_manager::StationInfo * info) {return KnownStation(info);});
}

// Goes from next_stage_ to the first step that needs action and changes no member. Take steps
// clean on A, station, clean on B, with next_stage_ 1 and both robot and station on A: step 1 goes
// into passed_stations, floor_reached becomes true, and the result is kRide for stage 2 with
// target B.
PatrolCleaningCompositeTask::NextMove PatrolCleaningCompositeTask::DecideNextMove(
  const std::string & cur_map, const StationReader & station_reader) const
{
  NextMove next;
  // Elevator rides started in a row for the step found.
  int32_t rides = change_map_times_;
  for (next.stage = next_stage_; next.stage < task_desc_.sub_task_size(); ++next.stage) {
    // Tested before the maps are compared and before the ride limit, so a parked ride is taken up
    // again even if the current map already matches or the rides are used up.
    if (robed_ride_ && robed_ride_stage_ == next.stage) {
      next.move = Move::kResumeRide;
      return next;
    }
    const SubTaskDesc & step = task_desc_.sub_task(next.stage);
    if (step.type() == SubTaskDescTypeClean) {
      next.target_map = step.action_zone().map_id_str();
    } else if (step.type() == SubTaskDescTypeStation) {
      velkaron_base_station_manager::StationInfo station;
      if (!station_reader(&station)) {
        next.move = Move::kStationUnknown;
        return next;
      }
      if (station.station_id.empty()) {
        next.move = Move::kNoStation;
        return next;
      }
      next.target_map = station.station_meta.map_id();
    } else {
      // A step of any other type ends the job, even when more steps follow it.
      next.move = Move::kEnd;
      return next;
    }
    // The count covers rides already started, so reaching kPatrolMaxChangeMapTimes refuses the
    // next one.
    if (next.target_map != cur_map) {
      // Each ride in a row ended without reaching the step's floor: another would not fare better.
      next.move = rides >= kPatrolMaxChangeMapTimes ? Move::kRidesUsedUp : Move::kRide;
      return next;
    }
    // Being on this step's floor gives a later step in the same search its full number of rides.
    // CarryOut does the same to the member when it sees floor_reached.
    rides = 0;
    next.floor_reached = true;
    if (step.type() == SubTaskDescTypeClean) {
      // A parked sweep is used just for the step it was parked at; any other step gets a new one.
      next.move = robed_task_ && robed_stage_ == next.stage ? Move::kResumeZone : Move::kSweepZone;
      return next;
    }
    next.passed_stations.push_back(next.stage);
  }
  next.move = Move::kEnd;
  return next;
}

// Creates the handle on first need and reuses it until UpdateSubTask or StartsWaiting drops it.
velkaron_base_station_manager::StationInfo PatrolCleaningCompositeTask::Station()
{
  if (!bs_handle_) {
    bs_handle_ = std::make_unique<velkaron_base_station_manager::BSHandle>(
      CancelOnLeaseLoss(this), SupplyTagMessage());
  }
  return bs_handle_->Get();
}

// A held handle comes first, so a peek agrees with the station the job is riding to. A false
// result turns into kStationUnknown.
bool PatrolCleaningCompositeTask::KnownStation(
  velkaron_base_station_manager::StationInfo * info) const
{
  if (bs_handle_) {
    *info = bs_handle_->Get();
    return true;
  }
  return velkaron_base_station_manager::PeekStation(info);
}

// The move empties the parked slot, so the ride is not resumed twice. The count restarts at 0 and
// the resumed ride itself is not counted.
void PatrolCleaningCompositeTask::ResumeParkedRide()
{
  sub_task_ = std::move(robed_ride_);
  sub_task_stage_ = robed_ride_stage_;
  sub_task_role_ = Role::kMapChange;
  change_map_times_ = 0;
}

// Restoring stage and role lets a second preemption park the sweep under the same step again.
void PatrolCleaningCompositeTask::ResumeParkedSweep()
{
  sub_task_ = std::move(robed_task_);
  sub_task_stage_ = robed_stage_;
  sub_task_role_ = Role::kStep;
  change_map_times_ = 0;
}

// On failure next_stage_ still points at this step, and the error fields say why.
bool PatrolCleaningCompositeTask::StartCleaning(const SubTaskDesc & step)
{
  if (!makers_.sweep) {
    errornum_ = 10009;
    errormsg_ = "PatrolCleaningCompositeTask has no patrol sweep.";
    RCLCPP_ERROR(TaskCenterLogger(), "%s", errormsg_.c_str());
    return false;
  }
  const ActionZone & zone = step.action_zone();
  // The last step has no successor to read, so its own zone stands in. With 3 steps, stage_ 2 is
  // last (2 + 1 >= 3), while stage_ 1 passes the zone of step 2.
  const bool last = stage_ + 1 >= task_desc_.sub_task_size();
  const ActionZone & next_zone = last ? zone : task_desc_.sub_task(stage_ + 1).action_zone();
  // True when the zone is mopped or asks for self-cleaning at the start; either one is enough.
  const bool water_uptake_at_end =
    zone.mop() != CLEAN_TYPE_OFF || zone.self_clean_in_clean_start();
  if (stage_ == 0) {
    PublishTaskEvent(50000);
  }
  sub_task_ = makers_.sweep(false, water_uptake_at_end, zone, task_desc_.task_type(), true, last,
      next_zone);
  if (!sub_task_) {
    errornum_ = 10009;
    errormsg_ = "PatrolCleaningCompositeTask could not make its patrol sweep.";
    RCLCPP_ERROR(TaskCenterLogger(), "%s", errormsg_.c_str());
    return false;
  }
  sub_task_stage_ = stage_;
  sub_task_role_ = Role::kStep;
  next_stage_ = stage_ + 1;
  return true;
}

bool PatrolCleaningCompositeTask::StartMapChange(
  const std::string & cur_map, const std::string & target_map)
{
  if (makers_.map_change) {
    sub_task_ = makers_.map_change(cur_map, target_map);
  }
  if (!sub_task_) {
    errornum_ = 10009;
    errormsg_ = "PatrolCleaningCompositeTask can not ride to map " + target_map + ".";
    RCLCPP_ERROR(TaskCenterLogger(), "%s", errormsg_.c_str());
    return false;
  }
  sub_task_stage_ = stage_;
  sub_task_role_ = Role::kMapChange;
  // Only a ride that was really made is counted, and next_stage_ stays put so that the step is
  // looked at again afterwards.
  ++change_map_times_;
  RCLCPP_INFO(TaskCenterLogger(), "Try to change map, times %d", change_map_times_);
  return true;
}

void PatrolCleaningCompositeTask::StartWasteHandling()
{
  // Wastes seen before the walk are not this job's business; from now on detected waste is
  // handled.
  ClearWaitingWastes();
  if (const std::shared_ptr<TaskCenter> center = TaskCenterInstance()) {
    std::lock_guard<std::mutex> lock(center->waste_clean_mode_mutex_);
    center->waste_clean_mode_ = 1;
  }
}

// Undoes StartWasteHandling by dropping waiting wastes and setting the mode back to 0. The
// sub-task is released last because the log lines above read it.
void PatrolCleaningCompositeTask::Finish()
{
  RCLCPP_INFO(TaskCenterLogger(), "PatrolCleaningCompositeTask over");
  if (sub_task_) {
    RCLCPP_INFO(TaskCenterLogger(), "cur_task_ task id is %s", sub_task_->task_id_.c_str());
    RCLCPP_INFO(TaskCenterLogger(), "cur_task_ task status is %d",
      static_cast<int>(sub_task_->GetTaskStatus()));
  }
  RCLCPP_INFO(TaskCenterLogger(), "stage_ is %d, next_stage_ is %d", stage_, next_stage_);
  RCLCPP_INFO(TaskCenterLogger(), "PatrolCleaningCompositeTask, task status is %d",
    static_cast<int>(OwnStatus()));
  PublishTaskEvent(50001);
  ClearWaitingWastes();
  if (const std::shared_ptr<TaskCenter> center = TaskCenterInstance()) {
    std::lock_guard<std::mutex> lock(center->waste_clean_mode_mutex_);
    center->waste_clean_mode_ = 0;
  }
  sub_task_.reset();
}

// The flag is written only when true is returned for a running sweep. Outside a cleaning step the
// result is also true but the flag is left untouched, so callers should initialise it; a null
// pointer is accepted.
bool PatrolCleaningCompositeTask::GetSinglePointNavStatus(bool * single_point_nav)
{
  if (stage_ < 0 || stage_ >= task_desc_.sub_task_size() ||
    task_desc_.sub_task(stage_).type() != SubTaskDescTypeClean)
  {
    return true;
  }
  if (!sub_task_) {
    RCLCPP_INFO(TaskCenterLogger(),
      "cur_task_ is nullptr, wait for PatrolCleaningCompositeTask Schedule");
    return false;
  }
  // An elevator ride towards the zone: no waste is handled on the way.
  const auto * sweep = dynamic_cast<const PatrolLegSource *>(sub_task_.get());
  if (sweep == nullptr) {
    return false;
  }
  if (single_point_nav != nullptr) {
    *single_point_nav = sweep->SinglePointNavFlag();
  }
  return true;
}

}  // namespace task_center
