#ifndef TASK_CENTER_ROBOT_STATE_H
#define TASK_CENTER_ROBOT_STATE_H

#include <algorithm>
#include <cstddef>
#include <atomic>
#include <cstdint>
#include <map>
#include <memory>

#include "common_util/time_order.h"
#include "task_center/order_arbiter.h"

namespace task_center
{

// Levels of the latest robot snapshot that tasks read (percent unless noted).
struct RobotLevels
{
  int32_t battery = 100;           // remain_ratio of the last battery data
  int32_t clean_water = 100;       // clean-water tank level
  int32_t dirty_water = 0;         // dirty-water tank level
  int32_t dust_box = 0;            // dust-box value
  int32_t dust_collect_state = 0;  // 0 closed, 1 opened, 2 doing
  bool dust_box_alarm = false;     // dust-box value over threshold after long dust-bin work
};

// What the task center and its tasks ask of the robot monitor. The robot monitor implements it;
// the process entry connects it at start-up. Every method may be called from any thread.
class RobotState
{
public:
  virtual ~RobotState() = default;

  // Planner speed factor: 0 holds the robot, 1 is normal speed. Sets the base factor (the robot
  // monitor's start value), but never lifts a standing stop; tasks change the speed through
  // holds of their own (RobotSpeedHold).
  virtual void SetRobotSpeed(double factor) = 0;
  // The arbiter's verdict on the stops (OrderArbiter): while one stands the robot is held at 0,
  // whatever else is asked; once none does, the base factor is 1 again.
  virtual void SetStopped(bool stopped) = 0;

  // The door to the task center's arbiter of order in time, for every node: a stop of `owner`
  // placed at `at` holds the robot unless a lift later than it came first.
  void StopRobot(common_util::TimeOrder at, StopOwner owner = StopOwner::kExceptionReport);
  // A lift at `place` takes the stops of `owners` placed before it; false while a stop still
  // stands.
  bool LiftStopBefore(common_util::TimeOrder place, StopOwners owners = kEveryStopOwner);
  // Whether an operator's resume that passed its checks came after `place`: the holds that only
  // the operator may lift (the exception center's, a stop of a goal nobody owns) ask it.
  bool OperatorResumedSince(common_util::TimeOrder place) const;
  // The exception center's holds of its errors, ordered by the arbiter: a hold granted, a
  // recovery step's decision placed, whether a hold of the error came after that decision, and
  // whether the operator resumed after the error's last hold. With no arbiter connected nothing
  // can be ordered: every hold is kept.
  void NoteErrorHold(int32_t errornum);
  common_util::TimeOrder PlaceErrorDecision();
  bool ErrorHeldSince(int32_t errornum, common_util::TimeOrder decision) const;
  bool ErrorHoldReleasedByOperator(int32_t errornum) const;

  // A factor held by one owner (a task) until it lets go. The robot runs at the smallest of
  // the SetRobotSpeed factor and every held one, so an owner that lets go never lifts a stop
  // that another part of the system asked for. A state without holds drops them: passing one
  // on as the base factor would lift a stop.
  virtual void HoldRobotSpeed(const void * owner, double factor)
  {
    (void)owner;
    (void)factor;
  }
  virtual void ReleaseRobotSpeed(const void * owner) {(void)owner;}
  // The process has begun to end: the robot stays held and no new goal may drive it.
  void MarkProcessEnding() {process_ending_.store(true);}
  bool ProcessEnding() const {return process_ending_.load();}

  // Disinfectant counters: the concentration of the water in the tank and the one the latest
  // sweep asked for; SaveDisinfectantInfo writes both to the counter file.
  virtual int32_t TankDisinfectant() const = 0;
  virtual int32_t TargetDisinfectant() const = 0;
  virtual void SetTankDisinfectant(int32_t value) = 0;
  virtual void SetTargetDisinfectant(int32_t value) = 0;
  virtual void SaveDisinfectantInfo() = 0;

  // The in-station phase of a station visit (docked in the station).
  virtual bool InStation() const = 0;
  virtual void SetInStation(bool in_station) = 0;

  // Safety flags: while either holds, a paused task may not resume.
  virtual bool EmergencyStopPressed() const = 0;
  virtual bool BumperTriggered() const = 0;

  // Levels of the latest snapshot.
  virtual RobotLevels Levels() const = 0;
  // Seconds the dust bin has worked since it was last emptied; a station visit resets it.
  virtual int32_t DustBinWorkTime() const = 0;
  virtual void ResetDustBinWorkTime() = 0;
  // Running sum of the mop water speed values the robot reported.
  virtual int64_t MopWaterSum() const = 0;

private:
  std::atomic<bool> process_ending_{false};
};

// The speed factors asked for and held: what the robot runs at is the smallest, or 0 while the
// arbiter's verdict says a stop stands.
class SpeedFactorHolds
{
public:
  // The start value; a standing stop stays until the arbiter lifts it (SetStopped).
  void SetBase(double factor)
  {
    if (!stopped_) {
      base_ = factor;
    }
  }
  void SetStopped(bool stopped)
  {
    stopped_ = stopped;
    base_ = stopped ? 0.0 : 1.0;
  }
  void Hold(const void * owner, double factor) {held_[owner] = factor;}
  void Release(const void * owner) {held_.erase(owner);}
  double Effective() const
  {
    double factor = base_;
    for (const auto & hold : held_) {
      factor = std::min(factor, hold.second);
    }
    return factor;
  }

private:
  double base_ = 1.0;
  bool stopped_ = false;
  std::map<const void *, double> held_;
};

// A speed factor one owner (a task) holds on the robot until it lets go or goes. Tasks change
// the robot's speed only through holds of their own: letting go never lifts a stop that someone
// else ordered. Not copyable: its address is the owner.
class RobotSpeedHold
{
public:
  RobotSpeedHold() = default;
  ~RobotSpeedHold() {Release();}
  RobotSpeedHold(const RobotSpeedHold &) = delete;
  RobotSpeedHold & operator=(const RobotSpeedHold &) = delete;

  void Set(double factor);
  void Release();

private:
  std::atomic<bool> held_{false};
};

// The process's robot state. Until the robot monitor is connected (and in tests that connect
// nothing) a stand-by answers the defaults: speed requests are dropped, levels are the start
// values above, no flag is set.
std::shared_ptr<RobotState> GetRobotState();
void SetRobotState(std::shared_ptr<RobotState> state);

// The arbiter the robot-state interface asks: the task center's, connected when the task center
// is made and gone with it. Without one a stop still holds the robot, nothing lifts it, and no
// operator's resume is known.
void ConnectOrderArbiter(const std::shared_ptr<OrderArbiter> & arbiter);

}  // namespace task_center

#endif  // TASK_CENTER_ROBOT_STATE_H
