#ifndef TASK_CENTER_TASK_STATION_TASK_PARAM_H
#define TASK_CENTER_TASK_STATION_TASK_PARAM_H

#include <cstdint>

#include "robot/task_center.pb.h"

namespace task_center
{

// The parameters of one base-station visit. The initial values are what every creator starts
// from before UpdateStationTaskParam fills the record from a station description.
struct StationTaskParam
{
  int32_t supply_tag = SUPPLY_ALL;  // a SupplyTag value
  int32_t tablets_num = 4;          // disinfectant tablets the station adds to the water
  int32_t water_volume = 4;         // litres to take up; 0 takes none
  int32_t clean_time_sec = 180;     // seconds of deep self-cleaning
  bool whole_tank = false;          // replace the tank's water: its dose differs from the asked one
  bool do_not_out = false;          // stay in the station after the in-station work
};

// Water, tablets and cleaning time of a visit from its description, the parameters and the
// robot's tank level and disinfectant counters. Always true.
bool UpdateStationTaskParam(const SubTaskStationDesc & description, StationTaskParam & param);

}  // namespace task_center

#endif  // TASK_CENTER_TASK_STATION_TASK_PARAM_H
