#ifndef TASK_CENTER_STATION_DATA_IN_MAP_H
#define TASK_CENTER_STATION_DATA_IN_MAP_H

#include <cstdint>
#include <string>
#include <vector>

#include "cloud/operate_poi.pb.h"

namespace task_center
{

// One map's grid geometry and points of interest, as the station lease clients read them.
struct StationData
{
  int32_t map_id = 0;         // not filled
  double resolution = 0.0;    // ZoneInfo.Resolution; 0 without zone information
  std::string origin;         // ZoneInfo.Origin as stored (untrimmed); "" without zone information
  std::vector<manage_task_map::PointOfInterest> pois;  // in the order of ZoneData.PoiIds
};

// Appends the record of `map_id` to `station_data` when its zone information names a zone.
// Returns 1 when the first record of `station_data` is usable (points, a positive resolution
// and an origin longer than 2 characters), 0 otherwise.
int GetStationDataInMap(std::vector<StationData> * station_data, const std::string & map_id);

}  // namespace task_center

#endif  // TASK_CENTER_STATION_DATA_IN_MAP_H
