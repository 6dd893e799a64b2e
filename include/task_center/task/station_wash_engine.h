#ifndef TASK_CENTER_TASK_STATION_WASH_ENGINE_H
#define TASK_CENTER_TASK_STATION_WASH_ENGINE_H

#include <functional>
#include <string>

#include "task_center/task/dirty_tank_drain.h"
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
  // The integrated (second-generation) station needs fewer of the robot's actuators for its
  // wash, begins the dust-box cleanings without waiting for the robot's dust collection to
  // report ready, starts the hot dry after the water uptake rather than the spin dry, opens the
  // rinse's water supply once the tank has drained, and gives every tank stage a pump overrun of
  // its own.
  enum class Style {FIRST_GENERATION, SECOND_GENERATION};

  // `prefix` starts every log text ("SelfSanitizationTask", "SupplyTask", ...).
  StationWashEngine(
    StationLineTask & task, std::string prefix, Style style = Style::FIRST_GENERATION);

  // The same as constructing with SECOND_GENERATION; set before the steps are added.
  void SetIntegratedStation(bool integrated);

  // `with_collection`: the robot's dust collection runs too, not only the dust-cover rod. At an
  // integrated station the collection's wait counts from its start.
  void AddDustCollection(const std::string & start_text, bool with_collection = true);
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
  // The pump overrun of the tank stages; a line's own drain steps share it.
  StationLineTask::OneShotWait & PumpOver() {return pump_over_;}

private:
  void MopRotation(int period_sec);
  // The mop (and, first generation, the brushes) at drying speed.
  void SendDryBottom();
  void LogDustCollectState(velkaron_mqtt::StepTime start);
  // Whether a dust-box cleaning still waits for the robot's dust collection to report ready
  // before it begins: the box (at `dust_box`) needs emptying and the station is first generation.
  bool WaitsForDustCollect(int dust_box);
  bool Second() const {return style_ == Style::SECOND_GENERATION;}
  // The pump overrun after a tank stage has run out.
  bool PumpOverDone();

  StationLineTask & task_;
  std::string prefix_;
  Style style_;
  bool tank_gate_stamped_ = false;
  bool dry_bottom_pending_ = false;
  int remaining_wash_ms_ = 0;
  int wash_toggle_ = 0;  // 0: the next phase pumps, 1: it pauses
  velkaron_mqtt::StepTime last_mop_rotation_{};
  StationLineTask::OneShotWait pump_over_;
};

}  // namespace task_center

#endif  // TASK_CENTER_TASK_STATION_WASH_ENGINE_H
