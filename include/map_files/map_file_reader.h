// Reads the zone data, zone information and point-of-interest files of the map directory.
// Each file holds exactly one record in the binary wire format, no header or trailer.
#pragma once

#include <string>

#include "cloud/operate_poi.pb.h"
#include "cloud/operate_zone.pb.h"
#include "utils/uuid.pb.h"

namespace task_center {

enum class MapFileStatus {
  kOk = 0,
  kMapIdEmpty,    // logged with kErrorMapIdEmpty
  kNameRefused,   // the id would leave its folder; logged with kErrorMapFileNameRefused
  kNoIdText,      // the identifier has no text form (length not 16, 32 or 36)
  kOpenFailed,    // missing, not a regular file, or not readable
  kTooLarge,      // larger than kMaxMapFileBytes
  kParseFailed,   // malformed wire data or a string that is not UTF-8
};

const char* MapFileStatusText(MapFileStatus status);

// Map files are small; a larger one is refused rather than read into memory.
inline constexpr size_t kMaxMapFileBytes = 64u << 20;

// "<map directory>/zone/<map id>".
std::string ZoneDataFilePath(const std::string& map_id);
// "<map directory>/zone_info/<text of the id>", "" when the id has no text form or is refused.
std::string ZoneInfoFilePath(const utils::UUID& zone_id);
// "<map directory>/poi/<text of the id>"; the poi folder is shared by all maps.
std::string PoiFilePath(const utils::UUID& poi_id);

// Each reader clears its output first and leaves it cleared on any failure.
MapFileStatus ReadZoneData(const std::string& map_id, manage_task_map::ZoneData* zone_data);
MapFileStatus ReadZoneInfo(const utils::UUID& zone_id, manage_task_map::ZoneInfo* zone_info);
MapFileStatus ReadPointOfInterest(const utils::UUID& poi_id, manage_task_map::PointOfInterest* poi);

}  // namespace task_center
