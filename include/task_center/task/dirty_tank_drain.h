#ifndef TASK_CENTER_TASK_DIRTY_TANK_DRAIN_H
#define TASK_CENTER_TASK_DIRTY_TANK_DRAIN_H

#include <string>

#include "task_center/task/station_line_task.h"

namespace task_center
{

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

// The timed drain of the robot's dirty-water tank, the step of the supply lines of both
// generations and of the second generation's inserted self-cleaning: it begins once
// TASK_EMPTY_TANK is ready, drains while the level is above the threshold (or, without a
// threshold, for the whole `dirty_tank_empty_timeout_sec`), lets the pump run over, marks
// TASK_EMPTY_TANK finished and closes the tank. `prefix` starts the log texts.
class DirtyTankDrain
{
public:
  // `pump_over` belongs to the line and outlives it; with `rearm` set it is shared with the
  // line's other tank stages, each getting an overrun of its own.
  static void Add(
    StationLineTask & task, const std::string & prefix, StationLineTask::OneShotWait & pump_over);
};

}  // namespace task_center

#endif  // TASK_CENTER_TASK_DIRTY_TANK_DRAIN_H
