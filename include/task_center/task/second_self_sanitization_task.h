#ifndef TASK_CENTER_TASK_SECOND_SELF_SANITIZATION_TASK_H
#define TASK_CENTER_TASK_SECOND_SELF_SANITIZATION_TASK_H

#include <string>

#include "task_center/task/dirty_tank_drain.h"
#include "task_center/task/station_line_task.h"
#include "task_center/task/station_wash_engine.h"

namespace task_center
{

// Step ids of the second-generation self-cleaning lines beside StationStep's.
struct SecondStationStep
{
  enum : int
  {
    TASK_ULTRASONIC_CLEAN = 15,
  };
};

// A deep self-cleaning at an integrated (second-generation) station: dust collection and two
// dust-box cleanings; the bottom wash in cleaning-pump and pause phases under the station's
// sewage pump, with the suction rake cleaned ultrasonically beside it; spin dry and water
// uptake; the dirty-water tank drained, the clean-water tank refilled and the tank rinsed; all
// under a heartbeat that ends with the robot's wish to leave. The inserted and the final
// variant add their own ending (charging up to a threshold; hot dry and charging, possibly
// staying in the station).
class SecondSelfSanitizationTask : public StationLineTask
{
public:
  void DealError() override;
  bool SetInStation() override;

  const StationWashEngine & Wash() const {return wash_;}

protected:
  // `name` names the class in the task id and the logs, `error_name` in the DealError report;
  // `wash_sec`: seconds of bottom wash; `start_at_once`: the robot is already checked in.
  SecondSelfSanitizationTask(
    const std::string & name, std::string error_name, std::string station_id, int wash_sec,
    bool start_at_once, StationTaskContext context, ActuatorWorker::Call call);

  // The dust-box, wash, rake and water-uptake steps common to both variants, in line order.
  // `on_dust_box_done` runs at the end of the second dust-box cleaning.
  void AddDustAndWash(bool final_variant, std::function<void()> on_dust_box_done);
  // Water uptake with the squeegee fan after the rake's cleaning; `on_done` runs at its end.
  void AddWaterUptake(std::function<void()> on_done);
  // The tank steps: drain held open until the rinse is over, the water-supply gate with the
  // rinse, and the water supply.
  void AddTankRinse();

  std::string name_;
  std::string error_name_;
  StationWashEngine wash_;

private:
  void AddUltrasonicClean();

  bool squeegee_lowered_ = false;
  bool rake_cleaned_ = false;
  bool water_uptake_started_ = false;
  velkaron_mqtt::StepTime water_uptake_start_{};
};

}  // namespace task_center

#endif  // TASK_CENTER_TASK_SECOND_SELF_SANITIZATION_TASK_H
