#ifndef TASK_CENTER_TASK_SUPPLY_TASK_H
#define TASK_CENTER_TASK_SUPPLY_TASK_H

#include <atomic>
#include <memory>
#include <string>

#include "task_center/task/station_line_task.h"
#include "task_center/task/station_wash_engine.h"

namespace task_center
{

// What a supply visit asks for.
struct SupplyOptions
{
  std::string station_id;
  bool replace_water = false;  // pump the robot's tank empty first (disinfectant changed)
  bool water_needed = false;   // the visit asks for water
  bool do_not_out = false;     // stay docked and charging until released
};

// The full supply at a first-generation station: optional water replacement, water supply,
// draining, dust collection with two dust-box cleanings, and charging, under a heartbeat that
// ends with the robot's wish to leave. The power-out supply runs the same line.
class SupplyLineTask : public StationLineTask
{
public:
  bool DoPreempt() override;
  void InsertLine() override;
  void DealSupplyMaterialRequestRe(const std::string & payload) override;
  bool SetInStation() override;

  bool ManualCharging() const {return manual_charging_.load();}

protected:
  // `name` names the class in the task id and the logs; `dirty_full_code` is its error code
  // for a full dirty-water tank during the replacement.
  SupplyLineTask(
    const std::string & name, int dirty_full_code, SupplyOptions options,
    StationTaskContext context, ActuatorWorker::Call call);

private:
  void AddWaterReplacement();
  void AddWaterSupply();
  void AddWaterFinishCheck();
  void AddDirtyTankDrain();
  void EndReplacement();

  std::string name_;
  int dirty_full_code_;
  SupplyOptions options_;
  std::atomic<bool> manual_charging_{false};
  OneShotWait clean_pump_over_;
  OneShotWait dirty_pump_over_;
  StationWashEngine wash_;
};

class SupplyTask : public SupplyLineTask
{
public:
  SupplyTask(
    SupplyOptions options, StationTaskContext context = {},
    ActuatorWorker::Call call = ActuatorWorker::BottomOperateCall());
};

class PowerOutSupplyTask : public SupplyLineTask
{
public:
  PowerOutSupplyTask(
    SupplyOptions options, StationTaskContext context = {},
    ActuatorWorker::Call call = ActuatorWorker::BottomOperateCall());
};

// Charging only, under a heartbeat.
class PureChargingSupplyTask : public StationLineTask
{
public:
  PureChargingSupplyTask(
    std::string station_id, bool start_at_once, bool do_not_out, StationTaskContext context = {},
    ActuatorWorker::Call call = ActuatorWorker::BottomOperateCall());

  bool DoPreempt() override;
  void InsertLine() override;
  bool SetInStation() override;

private:
  bool do_not_out_;
};

}  // namespace task_center

#endif  // TASK_CENTER_TASK_SUPPLY_TASK_H
