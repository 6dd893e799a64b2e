#include "map_files/station_data_reader.h"

#include <cmath>

#include "map_files/map_file_reader.h"

namespace task_center {

const char* StationDataCheckText(StationDataCheck check) {
  switch (check) {
    case StationDataCheck::kUsable: return "usable";
    case StationDataCheck::kMapIdRefused: return "map id refused";
    case StationDataCheck::kZoneDataUnreadable: return "zone data unreadable";
    case StationDataCheck::kZoneIdWithoutText: return "zone id has no file name";
    case StationDataCheck::kZoneInfoWithoutId: return "zone information without id";
    case StationDataCheck::kResolutionNotPositive: return "resolution not positive";
    case StationDataCheck::kOriginTooShort: return "origin too short";
    case StationDataCheck::kNoPointRead: return "no point of interest read";
  }
  return "unknown";
}

std::string TrimSpaces(const std::string& text) {
  size_t first = text.find_first_not_of(' ');
  if (first == std::string::npos) return std::string();
  size_t last = text.find_last_not_of(' ');
  return text.substr(first, last - first + 1);
}

StationDataCheck ReadMapStationRecords(const std::string& map_id, MapStationRecords* records) {
  *records = MapStationRecords();
  manage_task_map::ZoneData zone_data;
  MapFileStatus status = ReadZoneData(map_id, &zone_data);
  if (status == MapFileStatus::kMapIdEmpty || status == MapFileStatus::kNameRefused) {
    return StationDataCheck::kMapIdRefused;
  }
  if (status != MapFileStatus::kOk) return StationDataCheck::kZoneDataUnreadable;

  manage_task_map::ZoneInfo zone_info;
  status = ReadZoneInfo(zone_data.id(), &zone_info);
  const bool zone_id_has_name = status != MapFileStatus::kNoIdText && status != MapFileStatus::kNameRefused;
  if (status == MapFileStatus::kOk) {
    records->resolution = zone_info.resolution();
    records->origin = zone_info.origin();
  }

  for (const utils::UUID& poi_id : zone_data.poiids().uuids()) {
    manage_task_map::PointOfInterest poi;
    if (ReadPointOfInterest(poi_id, &poi) == MapFileStatus::kOk) records->pois.push_back(std::move(poi));
  }

  if (!zone_id_has_name) return StationDataCheck::kZoneIdWithoutText;
  if (zone_info.id().uuid().empty()) return StationDataCheck::kZoneInfoWithoutId;
  // NaN and infinity are no cell size either.
  if (!(records->resolution > 0.0) || !std::isfinite(records->resolution)) {
    return StationDataCheck::kResolutionNotPositive;
  }
  if (TrimSpaces(records->origin).size() <= 2) return StationDataCheck::kOriginTooShort;
  if (records->pois.empty()) return StationDataCheck::kNoPointRead;
  return StationDataCheck::kUsable;
}

}  // namespace task_center
