// Writes a map's zone data, zone information and points of interest below the test's map
// directory, for tests that read station and docking points from the map.
#pragma once

#include <string>
#include <vector>

#include "cloud/operate_poi.pb.h"
#include "cloud/operate_zone.pb.h"
#include "map_files/map_dir_fixture.h"
#include "map_files/uuid_text.h"

namespace cloud_test
{

namespace mtm = manage_task_map;

inline mtm::PointOfInterest Point(
  mtm::PoiType type, const std::string & bs_id, const std::vector<double> & start,
  const std::vector<double> & end = {})
{
  mtm::PointOfInterest poi;
  poi.set_type(type);
  poi.set_bs_id(bs_id);
  if (!start.empty()) {
    poi.mutable_start_point()->set_x(start[0]);
    poi.mutable_start_point()->set_y(start[1]);
  }
  if (!end.empty()) {
    poi.mutable_end_point()->set_x(end[0]);
    poi.mutable_end_point()->set_y(end[1]);
  }
  return poi;
}

// Writes the map's zone data, zone information and points of interest.
inline void WriteStationMap(
  const std::string & map_id, const std::string & origin,
  const std::vector<mtm::PointOfInterest> & pois)
{
  mtm::ZoneData zone_data;
  const std::string info_id = map_files_test::RandomIdBytes();
  zone_data.mutable_zonenativeid()->set_uuid(info_id);
  for (const auto & poi : pois) {
    const std::string id = map_files_test::RandomIdBytes();
    zone_data.mutable_poiids()->add_uuids()->set_uuid(id);
    map_files_test::WriteRecord("/poi/" + task_center::FormatUuid(id), poi);
  }
  map_files_test::WriteRecord("/zone/" + map_id, zone_data);
  mtm::ZoneInfo info;
  info.mutable_id()->set_uuid(map_files_test::RandomIdBytes());
  info.set_resolution(0.05f);
  info.set_origin(origin);
  map_files_test::WriteRecord("/zone_info/" + task_center::FormatUuid(info_id), info);
}

}  // namespace cloud_test
