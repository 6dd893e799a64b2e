// Gathers what a map's files say about its stations and judges whether it can be used.
#pragma once

#include <string>
#include <vector>

#include "cloud/operate_poi.pb.h"

namespace task_center {

// The station data of one map.
struct MapStationRecords {
  double resolution = 0.0;  // ZoneInfo.Resolution widened; 0 without zone information
  std::string origin;       // ZoneInfo.Origin as stored (untrimmed); "" without zone information
  std::vector<manage_task_map::PointOfInterest> pois;  // read points, in the order of PoiIds
};

// Why a map's station data is refused, in the order the conditions are checked.
enum class StationDataCheck {
  kUsable = 0,
  kMapIdRefused,         // empty or not one plain file name
  kZoneDataUnreadable,   // zone-data file missing, unreadable or not parsable
  kZoneIdWithoutText,    // ZoneData.Id has no text form (or is refused as a file name)
  kZoneInfoWithoutId,    // zone information missing, unparsable, or its Id has empty bytes
  kResolutionNotPositive,
  kOriginTooShort,       // 2 characters or fewer once outer spaces are removed
  kNoPointRead,          // no point named in PoiIds could be read
};

const char* StationDataCheckText(StationDataCheck check);

// `text` without the space characters (only ' ') at both ends.
std::string TrimSpaces(const std::string& text);

// Reads "/zone/<map id>", the zone information named by ZoneData.Id and the points named by
// ZoneData.PoiIds, fills `records` with what was read and returns the first condition that
// fails, or kUsable. Points that cannot be read are left out; the others are read all the same.
StationDataCheck ReadMapStationRecords(const std::string& map_id, MapStationRecords* records);

}  // namespace task_center
