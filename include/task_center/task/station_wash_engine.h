#ifndef TASK_CENTER_TASK_STATION_WASH_ENGINE_H
#define TASK_CENTER_TASK_STATION_WASH_ENGINE_H

#include <functional>
#include <string>

#include "task_center/task/station_line_task.h"

namespace task_center
{

// The in-station wash of the robot, shared by the lines of both station generations: dust
// collection and the two dust-box cleanings, the bottom wash in alternating cleaning-pump and
// pause phases, spin dry and hot dry, and the dirty-tank drain, rinse and water supply. Owned by
// its line; every hook runs on the line's tick.
class StationWashEngine
{
public:
  // `prefix` starts every log text ("SelfSanitizationTask", "SupplyTask", ...).
  StationWashEngine(StationLineTask & task, std::string prefix);

  // At an integrated (second-generation) station the dust-box cleanings begin without waiting
  // for the robot's dust collection to report ready, and the dust collection's wait counts from
  // its start. Set before the steps are added.
  void SetIntegratedStation(bool integrated) {integrated_ = integrated;}

  void AddDustCollection(const std::string & start_text);
  // `on_second_end` runs when the second cleaning ends, after the dust-box alarm check.
  void AddDustBoxCleaning(bool first, std::function<void()> on_second_end = {});
  void AddDustBoxWait();

  // Wash of the bottom: sewage pump, then the phases, then spin dry (and hot dry when final).
  void AddSewagePump(bool final_variant);
  void SetWashTime(int milliseconds) {remaining_wash_ms_ = milliseconds;}
  void InsertCleanBottomProcess();
  void AddSpinDry(bool final_variant);
  void AddHeatingFan();
  void AddHeatingWire();

  // Tanks: drain for the whole stay, the rinse's wait, and the unlimited water supply.
  void AddTankDrain();
  void AddTankCleaningWait();
  void AddWaterSupplyNoLimit();

  int RemainingWashMs() const {return remaining_wash_ms_;}

private:
  void MopRotation(int period_sec);
  void LogDustCollectState(velkaron_mqtt::StepTime start);

  StationLineTask & task_;
  std::string prefix_;
  int remaining_wash_ms_ = 0;
  int wash_toggle_ = 0;  // 0: the next phase pumps, 1: it pauses
  velkaron_mqtt::StepTime last_mop_rotation_{};
  StationLineTask::OneShotWait pump_over_;
  bool integrated_ = false;
};

}  // namespace task_center

#endif  // TASK_CENTER_TASK_STATION_WASH_ENGINE_H
