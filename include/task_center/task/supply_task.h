#ifndef TASK_CENTER_TASK_SUPPLY_TASK_H
#define TASK_CENTER_TASK_SUPPLY_TASK_H

#include <atomic>
#include <memory>
#include <string>

#include "task_center/task/station_line_task.h"
#include "task_center/task/station_task_param.h"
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

// The supply options of a visit to `station_id` with `param`.
SupplyOptions MakeSupplyOptions(const std::string & station_id, const StationTaskParam & param);

// What tells the supply lines apart.
struct SupplyLineKind
{
  std::string name;          // the class: task id prefix and log texts
  int dirty_full_code = 0;   // error of a full dirty-water tank during the water replacement
  bool power_out = false;    // the power-out supply
  bool integrated = false;   // a line at an integrated (second-generation) station
};

// The full supply at a base station: optional water replacement, water supply, draining, dust
// collection with two dust-box cleanings, and charging, under a heartbeat that ends with the
// robot's wish to leave. The power-out supply and the supplies at an integrated station run the
// same line.
//
// At an integrated station a supply reply that cannot be read ends the line in error (what the
// station did is unknown), and a manual-charge conflict on another supply only goes to the log.
// A negative dirty_tank_empty_threshold sets no level: the dirty-water tank drains for its whole
// time and its pump-over and is never reported blocked.
class SupplyLineTask : public StationLineTask
{
public:
  bool DoPreempt() override;
  void InsertLine() override;
  void DealSupplyMaterialRequestRe(const std::string & payload) override;
  bool SetInStation() override;

  bool ManualCharging() const {return manual_charging_.load();}

protected:
  SupplyLineTask(
    SupplyLineKind kind, SupplyOptions options, StationTaskContext context,
    ActuatorWorker::Call call);

private:
  void AddWaterReplacement();
  void AddWaterSupply();
  void AddWaterFinishCheck();
  void AddDirtyTankDrain();
  void EndReplacement();

  SupplyLineKind kind_;
  SupplyOptions options_;
  std::atomic<bool> manual_charging_{false};
  OneShotWait clean_pump_over_{std::nullopt, true};
  OneShotWait dirty_pump_over_{std::nullopt, true};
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
