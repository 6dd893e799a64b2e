#ifndef TASK_CENTER_TASK_SECOND_SUPPLY_TASK_H
#define TASK_CENTER_TASK_SECOND_SUPPLY_TASK_H

#include "task_center/task/supply_task.h"

namespace task_center
{

// The full supply at an integrated (second-generation) station: the supply line, with the dust
// box emptied by the station as soon as the robot's dust collection is switched on.
class SecondSupplyTask : public SupplyLineTask
{
public:
  SecondSupplyTask(
    SupplyOptions options, StationTaskContext context = {},
    ActuatorWorker::Call call = ActuatorWorker::BottomOperateCall());
};

// The power-out supply at an integrated station: the same line.
class SecondPowerOutSupplyTask : public SupplyLineTask
{
public:
  SecondPowerOutSupplyTask(
    SupplyOptions options, StationTaskContext context = {},
    ActuatorWorker::Call call = ActuatorWorker::BottomOperateCall());
};

}  // namespace task_center

#endif  // TASK_CENTER_TASK_SECOND_SUPPLY_TASK_H
