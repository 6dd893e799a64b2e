#include "task_center/station_data_in_map.h"

#include <cmath>
#include <functional>
#include <iostream>

#include <rclcpp/rclcpp.hpp>

#include "map_files/map_file_reader.h"
#include "map_files/map_paths.h"
#include "map_files/station_data_reader.h"
#include "map_files/uuid_text.h"
#include "task_center/error_report.h"

namespace task_center
{

namespace
{

constexpr int kErrorStationDataEmpty = 100500050;

// The map files' diagnostics: the path of a file that cannot be read on the error stream, a
// parse failure as the payload parser prints it. Refused names were logged by the reader.
void PrintReadFailure(MapFileStatus status, const std::function<std::string()> & path)
{
  if (status == MapFileStatus::kOpenFailed || status == MapFileStatus::kTooLarge) {
    std::cerr << "无法打开文件: " << path() << std::endl;
  } else if (status == MapFileStatus::kParseFailed) {
    std::cout << "parse protobuf data failed" << std::endl;
  }
}

// The zone information named by the zone data's ZoneNativeId; empty when there is none.
manage_task_map::ZoneInfo ReadMapZoneInfo(const std::string & map_id)
{
  manage_task_map::ZoneInfo zone_info;
  manage_task_map::ZoneData zone_data;
  const MapFileStatus status = ReadZoneData(map_id, &zone_data);
  if (status != MapFileStatus::kOk) {
    PrintReadFailure(status, [&] {return ZoneDataFilePath(map_id);});
    return zone_info;
  }
  const utils::UUID & zone_id = zone_data.zonenativeid();
  PrintReadFailure(ReadZoneInfo(zone_id, &zone_info), [&] {return ZoneInfoFilePath(zone_id);});
  return zone_info;
}

// Every point of interest of the map that can be read, in the order of PoiIds.
void ReadMapPois(const std::string & map_id, std::vector<manage_task_map::PointOfInterest> * pois)
{
  manage_task_map::ZoneData zone_data;
  const MapFileStatus status = ReadZoneData(map_id, &zone_data);
  if (status != MapFileStatus::kOk) {
    PrintReadFailure(status, [&] {return ZoneDataFilePath(map_id);});
    return;
  }
  for (const utils::UUID & poi_id : zone_data.poiids().uuids()) {
    if (FormatUuid(poi_id.uuid()).empty()) {
      std::cerr << "invalid poi id: " << poi_id.uuid() << std::endl;
      continue;
    }
    manage_task_map::PointOfInterest poi;
    const MapFileStatus poi_status = ReadPointOfInterest(poi_id, &poi);
    if (poi_status == MapFileStatus::kOk) {
      pois->push_back(poi);
      continue;
    }
    PrintReadFailure(poi_status, [&] {return PoiFilePath(poi_id);});
    if (poi_status == MapFileStatus::kParseFailed) {
      std::cerr << "poi parse fail" << std::endl;
    }
  }
}

}  // namespace

int GetStationDataInMap(std::vector<StationData> * station_data, const std::string & map_id)
{
  if (map_id.empty()) {
    ReportError(kErrorMapIdEmpty, "map id is empty");
    return 0;
  }
  // An id that would leave the zone folder reads nothing; the refusal is logged on the way.
  if (station_data == nullptr || ZoneDataFilePath(map_id).empty()) {
    return 0;
  }

  // The zone data is read twice, as two separate lookups: zone geometry, then points.
  const manage_task_map::ZoneInfo zone_info = ReadMapZoneInfo(map_id);
  StationData record;
  record.resolution = zone_info.resolution();
  record.origin = zone_info.origin();
  ReadMapPois(map_id, &record.pois);
  if (!zone_info.id().uuid().empty()) {
    station_data->push_back(record);
  }
  if (station_data->empty()) {
    ReportError(kErrorStationDataEmpty, "station data is empty");
    return 0;
  }

  const StationData & first = station_data->front();
  const std::string origin = TrimSpaces(first.origin);
  // A non-finite cell size is no usable resolution either.
  if (!first.pois.empty() && first.resolution > 0.0 && std::isfinite(first.resolution) &&
    origin.size() > 2)
  {
    RCLCPP_INFO(TaskCenterLogger(),
      "chargeing task get station info map_id : %s, resolution : %lf, origins : %s",
      map_id.c_str(), first.resolution, origin.c_str());
    return 1;
  }
  RCLCPP_INFO(TaskCenterLogger(), "zones data for map[%s] is not expect, resolution : %lf, origins:%s",
    map_id.c_str(), first.resolution, origin.c_str());
  return 0;
}

}  // namespace task_center
