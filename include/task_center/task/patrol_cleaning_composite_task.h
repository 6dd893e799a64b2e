#ifndef TASK_CENTER_TASK_PATROL_CLEANING_COMPOSITE_TASK_H
#define TASK_CENTER_TASK_PATROL_CLEANING_COMPOSITE_TASK_H

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "robot/task_center.pb.h"
#include "task_center/task/base_clean_composite_task.h"

namespace task_center
{

constexpr int kErrorPatrolNoStation = 100500079;
// A step's map was still not reached after the allowed elevator rides.
constexpr int kErrorPatrolMapNotReached = 100500184;
// Elevator rides started in a row for one step before the job gives up.
constexpr int32_t kPatrolMaxChangeMapTimes = 3;

// What a patrol zone's sweep tells of its leg: true while the goal last sent is a one-pose leg
// (to the zone's start, or back to the path after a preemption).
class PatrolLegSource
{
public:
  virtual ~PatrolLegSource() = default;
  virtual bool SinglePointNavFlag() const = 0;
};

// The sub-tasks a patrol job is made of.
struct PatrolStepMakers
{
  // The sweep of one patrol zone: (water uptake at start, water uptake at end, zone, job type,
  // made by a patrol job, last zone of the job, next zone).
  std::function<std::shared_ptr<TaskInterface>(
      bool, bool, const ActionZone &, int32_t, bool, bool, const ActionZone &)> sweep;
  // An elevator ride from one map to another.
  std::function<std::shared_ptr<TaskInterface>(const std::string &, const std::string &)>
  map_change;
};

// A patrol cleaning job ("do_task" 1000/2001): each cleaning step sweeps its zone's path while
// detected waste is removed in between; a step on another map is preceded by an elevator ride.
// A station step on the current map starts no visit and the job goes on with its next step.
class PatrolCleaningCompositeTask : public BaseCleanCompositeTask
{
public:
  static constexpr int32_t kModel = 1000;
  static constexpr int32_t kCmd = 2001;

  PatrolCleaningCompositeTask(int32_t model, int32_t cmd, const TaskDesc & desc);

  bool UpdateSubTask() override;
  // Whether UpdateSubTask would make a sub-task now: false when the steps left all end the job.
  // A station step whose station is not known without taking its hold counts as a stage.
  bool HasNextStage() const override;
  // Yielding between two steps once the step's floor is reached, the job counts the rides taken
  // for it as arrived.
  bool DoPreempt() override;
  // Gives the station hold up unless the job rides to a station step's floor.
  void StartsWaiting() override;
  bool GetSinglePointNavStatus(bool * single_point_nav) override;

  // Refuses the job when it has more steps than a job may have (10006) or a zone on a map it
  // could never ride to (10009).
  void CheckSteps();

  // Tests: what the steps are made of.
  void SetStepMakers(PatrolStepMakers makers) {makers_ = std::move(makers);}

private:
  // What a sub-task does for its step.
  enum class Role {kStep, kMapChange};
  // What UpdateSubTask does at the step the walk comes to.
  enum class Move
  {
    kEnd,          // no step left, or a rest at a waiting point (or a step of no known type)
    kResumeRide,   // the parked ride to this step's floor goes on
    kRide,         // a ride to `target_map`
    kRidesUsedUp,  // a ride would be needed, but the rides in a row never reached the floor
    kResumeZone,   // the parked sweep of this step goes on
    kSweepZone,    // the step's zone is swept
    kNoStation,    // a station step, and no station is known
    kStationUnknown,  // a station step whose station is not known without taking its hold
  };
  struct NextMove
  {
    Move move = Move::kEnd;
    // The step the move serves; stations on the current floor before it are passed.
    int32_t stage = 0;
    std::string target_map;
    // A step on the current floor was found: the rides taken for it arrived.
    bool floor_reached = false;
    // The station steps on the current floor passed on the way to the move.
    std::vector<int32_t> passed_stations;
  };
  // Gives the job's station; false when it is not known.
  using StationReader = std::function<bool(velkaron_base_station_manager::StationInfo *)>;

  // Begins the walk: the detected wastes forgotten, patrol waste handling on.
  void StartWasteHandling();
  // Ends the walk: event 50001, the detected wastes forgotten, patrol waste handling off.
  void Finish();
  // The one decision of the walk on `cur_map` from next_stage_, with the station `station`
  // gives. It changes nothing and logs nothing: UpdateSubTask carries the move out, HasNextStage
  // and a yield only read it.
  NextMove DecideNextMove(const std::string & cur_map, const StationReader & station) const;
  // The decision on the current map as far as the station is known without taking its hold.
  NextMove PeekNextMove() const;
  // Carries the move out (UpdateSubTask's answer).
  bool CarryOut(const NextMove & next, const std::string & cur_map);
  // The move is a ride (or a parked ride taken up) to the floor of a station step: the one move
  // for which the job keeps the station's hold.
  bool RidesToStation(const NextMove & next) const;
  // The step at `stage` is a station step.
  bool StationStep(int32_t stage) const;
  // The station of the job's station steps, its hold taken on first use and kept only while
  // the job rides to a station step's floor.
  velkaron_base_station_manager::StationInfo Station();
  // The station as far as it is known without taking the hold: the job's own hold, or what a
  // hold made now would refer to (see PeekStation).
  bool KnownStation(velkaron_base_station_manager::StationInfo * info) const;
  bool StartCleaning(const SubTaskDesc & step);
  bool StartMapChange(const std::string & cur_map, const std::string & target_map);
  // Takes the parked ride, or the parked sweep, up again as the sub-task.
  void ResumeParkedRide();
  void ResumeParkedSweep();

  PatrolStepMakers makers_;
  // The walk has begun: waste handling is this job's.
  bool walk_started_ = false;
  Role sub_task_role_ = Role::kStep;
  // The step the current sub-task serves, and the steps of the parked ones: a parked sweep (in
  // robed_task_) and a parked ride are kept side by side, so that a ride back to a parked
  // sweep's floor that is preempted too leaves the sweep parked.
  int32_t sub_task_stage_ = 0;
  int32_t robed_stage_ = 0;
  std::shared_ptr<TaskInterface> robed_ride_;
  int32_t robed_ride_stage_ = 0;
};

// What patrol jobs are made of in this process: the zone sweep and the elevator ride are built
// in; a maker set here replaces the built-in one (tests).
PatrolStepMakers DefaultPatrolStepMakers();
void SetDefaultPatrolStepMakers(PatrolStepMakers makers);

// The heading pass of a patrol job's prepared paths: the waste manager's; empty while the task
// center has no waste manager.
std::function<void(BaseCleanCompositeTask::Path &)> PatrolHeadingPass();

}  // namespace task_center

#endif  // TASK_CENTER_TASK_PATROL_CLEANING_COMPOSITE_TASK_H
