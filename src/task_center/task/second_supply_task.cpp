/*
 * Both supply tasks are a SupplyLineTask with a fixed setup: they differ in the name, the number
 * and the first flag, and the line's work stays in the base class.
 */
#include "task_center/task/second_supply_task.h"

#include <utility>

namespace task_center
{

SecondSupplyTask::SecondSupplyTask(
  SupplyOptions options, StationTaskContext context, ActuatorWorker::Call call)
: SupplyLineTask({"SecondSupplyTask", 100500026, false, true}, std::move(options),
    std::move(context), std::move(call)) {}

SecondPowerOutSupplyTask::SecondPowerOutSupplyTask(
  SupplyOptions options, StationTaskContext context, ActuatorWorker::Call call)
: SupplyLineTask({"SecondPowerOutSupplyTask", 100500025, true, true}, std::move(options),
    std::move(context), std::move(call)) {}

}  // namespace task_center
