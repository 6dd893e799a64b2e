/*
 * Turns a station sub-task's description into the amounts a visit works with: litres of water,
 * disinfectant tablets and, for deep cleaning, the cleaning time. Supply tags start from the
 * robot's tank state and the configured limits, deep-cleaning tags from the asked cleaning time.
 * The result goes into the caller's `param`.
 */
#include "task_center/task/station_task_param.h"

#include <cmath>

#include <rclcpp/rclcpp.hpp>

#include "task_center/error_report.h"
#include "task_center/param_manager.h"
#include "task_center/robot_state.h"
#include "task_center/task_center_holders.h"

namespace task_center
{

namespace
{

// Tablets for `litres` at `dose` mg/L; none when the tablet size is unknown (0 or less).
int32_t Tablets(int32_t litres, int32_t dose, int32_t milligram_per_tablet)
{
  if (milligram_per_tablet <= 0) {
    RCLCPP_WARN(TaskCenterLogger(), "milligram_per_tablet %d is no tablet size, no tablets added",
      milligram_per_tablet);
    return 0;
  }
  // Widened to 64 bits before the multiplication, so the product cannot overflow. The division
  // drops the rest: 42 L at 50 mg/L with 400 mg tablets is 2100 / 400, so 5 tablets.
  return static_cast<int32_t>(static_cast<int64_t>(litres) * dose / milligram_per_tablet);
}

}  // namespace

bool UpdateStationTaskParam(const SubTaskStationDesc & description, StationTaskParam & param)
{
  param.supply_tag = description.tag();
  // Used when the holder has no ParamManager; `params` keeps a held one alive until the return.
  static const ParamManager unloaded(nullptr);
  const std::shared_ptr<ParamManager> params = g_param_manager.Get();
  const ParamManager & p = params ? *params : unloaded;
  const std::shared_ptr<RobotState> robot = GetRobotState();
  switch (description.tag()) {
    case SUPPLY_ALL:
    case SUPPLY_POWER_OUT: {
        const int32_t asked = robot->TargetDisinfectant();
        const int32_t tank = p.robot_water_tank_volume_liters;
        if (robot->TankDisinfectant() == asked) {
          const int32_t level = robot->Levels().clean_water;
          if (level > p.station_task_supply_water_threshold) {
            RCLCPP_INFO(TaskCenterLogger(), "robot water volucm : %d > %d, do not need supply wayer",
              level, p.station_task_supply_water_threshold);
            param.water_volume = 0;
          } else {
            // `level` is a percentage: at 30 with a 60 L tank, 70 * 60 / 100 gives 42 L. A level
            // equal to the threshold is still topped up.
            param.water_volume = (100 - level) * tank / 100;
            RCLCPP_INFO(TaskCenterLogger(), "Upper water: %d", level);
          }
          param.tablets_num = Tablets(param.water_volume, asked, p.milligram_per_tablet);
        } else {
          // The dose differs from the tank's, so a full tank is asked for and dosed, whatever the
          // level.
          param.water_volume = tank;
          param.whole_tank = true;
          param.tablets_num = Tablets(tank, asked, p.milligram_per_tablet);
        }
        return true;
      }
    case DEEP_SELF_CLEAN_INSERT:
    case DEEP_SELF_CLEAN_FINAL: {
        param.clean_time_sec = description.clean_time_sec();
        const float cycle =
          static_cast<float>(p.wash_clean_once_time_sec + p.wash_pause_once_time_sec);
        // Without a wash cycle the whole cleaning time counts as washing.
        const float washing = cycle > 0.0f ?
          static_cast<float>(description.clean_time_sec()) * p.wash_clean_once_time_sec / cycle :
          static_cast<float>(description.clean_time_sec());
        // With 20 s washing and 10 s pause, 300 s of cleaning hold 200 s of washing; at 1 L per
        // minute that is 3.33 L, floored to 3 and then kept within 1 to 4.
        const double litres_exact = washing * p.clean_need_water_pre_min / 60.0;
        const int32_t litres_whole = static_cast<int32_t>(std::floor(litres_exact));
        const int32_t litres = litres_whole <= 1 ? 1 : (litres_whole > 4 ? 4 : litres_whole);
        param.water_volume = litres;
        // Rounds to the nearest tablet, where Tablets() cuts off: 3 L at 500 mg/L with 400 mg
        // tablets is 3.75, so 4.
        param.tablets_num = p.milligram_per_tablet > 0 ?
          static_cast<int32_t>(std::lround(
            static_cast<float>(litres) * description.disinfectant() / p.milligram_per_tablet)) :
          0;
        if (p.milligram_per_tablet <= 0) {
          RCLCPP_WARN(TaskCenterLogger(),
            "milligram_per_tablet %d is no tablet size, no tablets added", p.milligram_per_tablet);
        }
        return true;
      }
    default:
      return true;
  }
}

}  // namespace task_center
