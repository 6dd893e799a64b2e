#ifndef TASK_CENTER_TASK_DIRTY_TANK_DRAIN_H
#define TASK_CENTER_TASK_DIRTY_TANK_DRAIN_H

#include <optional>
#include <string>

#include "mqtt/mqtt_connect.h"

namespace task_center
{

class StationLineTask;

// The dirty-water level rule of the in-station lines. A negative `dirty_tank_empty_threshold`
// (the default -1) means no level threshold: the level never ends a drain or a rinse, which run
// for their time-out and then count as done, without a blocking alarm.
struct DirtyTankLevel
{
  // The level says the tank is empty.
  static bool Empty(int level, int threshold) {return threshold >= 0 && level <= threshold;}
  // The level says the tank still holds water after its drain: the drain is blocked.
  static bool Blocked(int level, int threshold) {return threshold >= 0 && level > threshold;}
};

// The pump's overrun after a drain: started by the first stage that asks for it, run out
// `seconds` later on the line's clock. The stage that finds it run out takes it, and the next
// stage that asks gets an overrun of its own.
class PumpOverDelay
{
public:
  // Starts the delay when none runs; true once it has run out, and then clears it.
  bool Taken(velkaron_mqtt::StepTime now, int seconds);
  bool Running() const {return until_.has_value();}

private:
  std::optional<velkaron_mqtt::StepTime> until_;
};

// The timed drain of the robot's dirty-water tank, a step shared by the second-generation lines:
// it begins once TASK_EMPTY_TANK is ready, drains while the level is above the threshold (or,
// without a threshold, for the whole `dirty_tank_empty_timeout_sec`), lets the pump run over,
// marks TASK_EMPTY_TANK finished and closes the tank. `prefix` starts the log texts.
class DirtyTankDrain
{
public:
  DirtyTankDrain(StationLineTask & task, std::string prefix, PumpOverDelay & pump_over);

  void AddStep();

private:
  StationLineTask & task_;
  std::string prefix_;
  PumpOverDelay & pump_over_;
};

}  // namespace task_center

#endif  // TASK_CENTER_TASK_DIRTY_TANK_DRAIN_H
