#ifndef TASK_CENTER_ROBOT_STATE_H
#define TASK_CENTER_ROBOT_STATE_H

#include <algorithm>
#include <array>
#include <cstddef>
#include <atomic>
#include <cstdint>
#include <map>
#include <memory>

#include "common_util/time_order.h"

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

// Who stopped the robot: a module's exception report, or the exception handling center's pause.
// Each lift names the owners whose stops it may take.
enum class StopOwner : uint8_t
{
  kExceptionReport = 1,
  kCenterPause = 2,
};
using StopOwners = uint8_t;
constexpr StopOwners kEveryStopOwner = 3;

// What the task center and its tasks ask of the robot monitor. The robot monitor implements it;
// the process entry connects it at start-up. Every method may be called from any thread.
class RobotState
{
public:
  virtual ~RobotState() = default;

  // Planner speed factor: 0 holds the robot, 1 is normal speed. Sets the base factor (the robot
  // monitor's start value), but never lifts a standing stop; stops come with StopRobot and are
  // lifted with LiftStopBefore; tasks change the speed through holds of their own
  // (RobotSpeedHold).
  virtual void SetRobotSpeed(double factor) = 0;
  // A stop of `owner` at its place in time: the base factor goes to 0, unless a lift of that
  // owner later than that place has come first (it lifted the stop before it arrived).
  virtual void StopRobot(
    common_util::TimeOrder at, StopOwner owner = StopOwner::kExceptionReport) = 0;
  // A grant or a resume at place `grant` lifts the stops of `owners` placed before it; the base
  // factor goes back to 1 unless a stop still stands: false when one does.
  virtual bool LiftStopBefore(
    common_util::TimeOrder grant, StopOwners owners = kEveryStopOwner) = 0;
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

// The speed factors asked for and held: what the robot runs at is the smallest. The base factor
// also keeps each owner's stop with its place in time, so that a lift takes only the stops older
// than itself, whatever order the two arrive in, and only of the owners it names.
class SpeedFactorHolds
{
public:
  // The start value; a standing stop stays until a lift later than it (LiftStopBefore).
  void SetBase(double factor)
  {
    if (!AnyStopStands()) {
      base_ = factor;
    }
  }
  // False when a lift of `owner` later than `at` came first: the stop was lifted before it came.
  bool Stop(common_util::TimeOrder at, StopOwner owner = StopOwner::kExceptionReport)
  {
    OwnedStop & stop = stops_[Index(owner)];
    if (at <= stop.lifted_through) {
      return false;
    }
    base_ = 0.0;
    stop.standing = true;
    stop.stopped_at = std::max(stop.stopped_at, at);
    return true;
  }
  // Lifts the stops of `owners` placed before `grant`; false, the robot staying stopped, while
  // any stop still stands (of those owners placed at or after `grant`, or of another owner).
  bool LiftStopBefore(common_util::TimeOrder grant, StopOwners owners = kEveryStopOwner)
  {
    for (size_t i = 0; i < stops_.size(); ++i) {
      if ((owners & (1U << i)) == 0) {
        continue;
      }
      OwnedStop & stop = stops_[i];
      stop.lifted_through = std::max(stop.lifted_through, grant);
      if (stop.stopped_at < grant) {
        stop.standing = false;
      }
    }
    if (AnyStopStands()) {
      return false;
    }
    base_ = 1.0;
    return true;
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
  // One owner's latest stop, whether it stands, and its latest lift.
  struct OwnedStop
  {
    bool standing = false;
    common_util::TimeOrder stopped_at = 0;
    common_util::TimeOrder lifted_through = 0;
  };
  static size_t Index(StopOwner owner) {return owner == StopOwner::kExceptionReport ? 0 : 1;}
  bool AnyStopStands() const
  {
    return std::any_of(stops_.begin(), stops_.end(), [](const OwnedStop & stop) {
               return stop.standing;
             });
  }

  double base_ = 1.0;
  std::array<OwnedStop, 2> stops_{};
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

}  // namespace task_center

#endif  // TASK_CENTER_ROBOT_STATE_H
