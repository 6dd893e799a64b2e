/*
 * Checks which combinations of map files give usable station data and which reason is reported
 * when they do not. A test starts from UsableMap, changes the description in memory, stores it
 * with Write and then calls ReadMapStationRecords. The reader goes from the zone data, found by
 * map id, to the zone information, found by the id inside the zone data, and to the point files
 * listed there. Test cases share one directory, so they need different map ids and different
 * record ids to stay independent.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <map>

#include "map_dir_fixture.h"
#include "cloud/operate_zone.pb.h"
#include "map_files/station_data_reader.h"
#include "map_files/uuid_text.h"

namespace {

using map_files_test::RandomIdBytes;
using map_files_test::WriteFile;
using map_files_test::WriteRecord;
using task_center::StationDataCheck;
namespace mtm = manage_task_map;

// The files of one map as a test describes them before writing.
struct MapFiles {
  bool write_zone_data = true;
  // When set, these bytes replace `zone_data` in the file, yet the zone information is still filed
  // under the id in `zone_data`.
  std::string zone_data_bytes;  // raw zone-data file content when not empty
  mtm::ZoneData zone_data;
  bool write_zone_info = true;
  mtm::ZoneInfo zone_info;
  // A listed id without an entry here gets no file, which is how a missing point file is
  // described.
  std::map<std::string, mtm::PointOfInterest> pois;  // by id bytes; ids listed in zone_data.PoiIds
};

// Draws new random ids on each call. Zone information and point files are named by these ids and
// not by the map id, so fixed ones would let one case find the files of another.
MapFiles UsableMap() {
  MapFiles files;
  files.zone_data.mutable_id()->set_uuid(RandomIdBytes());
  // The ids agree here, but the reader does not require it: a row below stores "other" and the map
  // stays usable.
  files.zone_info.mutable_id()->set_uuid(files.zone_data.id().uuid());
  files.zone_info.set_resolution(0.05f);
  files.zone_info.set_origin(" [-10.0, -5.0, 0.0] ");
  const std::string poi_id = RandomIdBytes();
  files.zone_data.mutable_poiids()->add_uuids()->set_uuid(poi_id);
  files.pois[poi_id].set_bs_id("b1");
  files.pois[poi_id].mutable_start_point()->set_x(4.0);
  return files;
}

void Write(const std::string& map_id, const MapFiles& files) {
  if (files.write_zone_data) {
    if (!files.zone_data_bytes.empty()) {
      WriteFile("/zone/" + map_id, files.zone_data_bytes);
    } else {
      WriteRecord("/zone/" + map_id, files.zone_data);
    }
  }
  const std::string zone_text = task_center::FormatUuid(files.zone_data.id().uuid());
  // An id without text form names no file, and one containing '/' would make this helper write
  // outside the folder. Skipping the file leaves the reader to refuse the id by itself.
  if (files.write_zone_info && !zone_text.empty() && zone_text.find('/') == std::string::npos) {
    WriteRecord("/zone_info/" + zone_text, files.zone_info);
  }
  for (const auto& [id, poi] : files.pois) WriteRecord("/poi/" + task_center::FormatUuid(id), poi);
}

TEST(StationDataReader, UsableMapGivesItsRecords) {
  MapFiles files = UsableMap();
  Write("usable", files);
  task_center::MapStationRecords records;
  ASSERT_EQ(task_center::ReadMapStationRecords("usable", &records), StationDataCheck::kUsable);
  // The resolution is stored as a float: 0.05f widened to double is about 0.0500000007, so a
  // comparison with plain 0.05 would fail.
  EXPECT_EQ(records.resolution, static_cast<double>(0.05f));
  EXPECT_EQ(records.origin, " [-10.0, -5.0, 0.0] ");  // kept as stored
  ASSERT_EQ(records.pois.size(), 1u);
  EXPECT_EQ(records.pois[0].bs_id(), "b1");
}

TEST(StationDataReader, ConditionsForUsableStationData) {
  struct Row {
    const char* name;
    // Applied to a fresh usable map before anything is written, so each row differs from a good
    // map in what it changes here.
    std::function<void(MapFiles&)> change;
    StationDataCheck expected;
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  // A missing zone-information file and one without an id give the same result. The origin is
  // measured after trimming: "   []   " leaves 2 characters and is too short, while " [1] " leaves
  // 3 and passes, although it does not hold three numbers.
  const Row rows[] = {
      {"no zone data file", [](MapFiles& f) { f.write_zone_data = false; }, StationDataCheck::kZoneDataUnreadable},
      {"zone data does not parse", [](MapFiles& f) { f.zone_data_bytes = "\x0A\x09\x01"; },
       StationDataCheck::kZoneDataUnreadable},
      {"zone data id of 20 bytes names no file",
       [](MapFiles& f) { f.zone_data.mutable_id()->set_uuid(std::string(20, '\x02')); },
       StationDataCheck::kZoneIdWithoutText},
      {"zone data without id", [](MapFiles& f) { f.zone_data.clear_id(); }, StationDataCheck::kZoneIdWithoutText},
      {"zone data id would leave the folder",
       [](MapFiles& f) { f.zone_data.mutable_id()->set_uuid("../zone/aaaaaaaaaaaaaaaaaaaaaaaaaaaa"); },
       StationDataCheck::kZoneIdWithoutText},
      {"no zone information file", [](MapFiles& f) { f.write_zone_info = false; },
       StationDataCheck::kZoneInfoWithoutId},
      {"zone information without id", [](MapFiles& f) { f.zone_info.clear_id(); },
       StationDataCheck::kZoneInfoWithoutId},
      {"zone information id with empty bytes", [](MapFiles& f) { f.zone_info.mutable_id()->clear_uuid(); },
       StationDataCheck::kZoneInfoWithoutId},
      {"zone information id differs from the zone data id",
       [](MapFiles& f) { f.zone_info.mutable_id()->set_uuid("other"); }, StationDataCheck::kUsable},
      {"resolution absent", [](MapFiles& f) { f.zone_info.clear_resolution(); },
       StationDataCheck::kResolutionNotPositive},
      {"resolution negative", [](MapFiles& f) { f.zone_info.set_resolution(-0.05f); },
       StationDataCheck::kResolutionNotPositive},
      {"resolution NaN", [nan](MapFiles& f) { f.zone_info.set_resolution(static_cast<float>(nan)); },
       StationDataCheck::kResolutionNotPositive},
      {"resolution infinite", [inf](MapFiles& f) { f.zone_info.set_resolution(static_cast<float>(inf)); },
       StationDataCheck::kResolutionNotPositive},
      {"empty origin array", [](MapFiles& f) { f.zone_info.set_origin("[]"); }, StationDataCheck::kOriginTooShort},
      {"empty origin array with spaces around", [](MapFiles& f) { f.zone_info.set_origin("   []   "); },
       StationDataCheck::kOriginTooShort},
      {"origin absent", [](MapFiles& f) { f.zone_info.clear_origin(); }, StationDataCheck::kOriginTooShort},
      {"origin of 3 characters after trimming passes the length check",
       [](MapFiles& f) { f.zone_info.set_origin(" [1] "); }, StationDataCheck::kUsable},
      {"no PoiIds", [](MapFiles& f) { f.zone_data.clear_poiids(); }, StationDataCheck::kNoPointRead},
      {"point file missing", [](MapFiles& f) { f.pois.clear(); }, StationDataCheck::kNoPointRead},
      {"point id of 10 bytes",
       [](MapFiles& f) {
         // The file for the former id is dropped and the listed id gets 10 bytes, which have no
         // text form. The list is not empty, yet no point can be read.
         f.pois.clear();
         f.zone_data.mutable_poiids()->mutable_uuids(0)->set_uuid(std::string(10, 'a'));
       },
       StationDataCheck::kNoPointRead},
      {"unread fields filled",
       [](MapFiles& f) {
         // Fields the reader does not use must not change the outcome, even when an entry is left
         // empty.
         f.zone_data.mutable_segids()->add_uuids()->set_uuid("s");
         f.zone_data.mutable_editlayoutids()->add_uuids();
         f.zone_data.mutable_segsets()->add_segsets()->set_name("set");
         f.zone_data.mutable_zonenativeid()->set_uuid("n");
         f.zone_info.set_name("name");
         f.zone_info.set_floor("3");
       },
       StationDataCheck::kUsable},
  };
  int index = 0;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    MapFiles files = UsableMap();
    row.change(files);
    // Each row gets its own map id; with a shared one, the row without zone data would find the
    // file of another row.
    const std::string map_id = "cond-" + std::to_string(index++);
    Write(map_id, files);
    task_center::MapStationRecords records;
    testing::internal::CaptureStderr();  // refused names are logged
    // The message after << is evaluated when the check fails; the map is then read again to put
    // the result into words.
    EXPECT_EQ(task_center::ReadMapStationRecords(map_id, &records), row.expected)
        << task_center::StationDataCheckText(task_center::ReadMapStationRecords(map_id, &records));
    testing::internal::GetCapturedStderr();
  }
}

TEST(StationDataReader, UnreadablePointsAreLeftOutAndTheRestKeepTheirOrder) {
  MapFiles files = UsableMap();
  files.zone_data.mutable_poiids()->add_uuids()->set_uuid(std::string(10, 'x'));  // no text form
  files.zone_data.mutable_poiids()->add_uuids()->set_uuid(RandomIdBytes());       // no file
  const std::string garbage_id = RandomIdBytes();
  files.zone_data.mutable_poiids()->add_uuids()->set_uuid(garbage_id);  // does not parse
  const std::string second_id = RandomIdBytes();
  // Lists the point by its text form while `pois` holds the raw bytes; both lead to the same file
  // name.
  files.zone_data.mutable_poiids()->add_uuids()->set_uuid(task_center::FormatUuid(second_id));  // 36-byte text form
  files.pois[second_id].set_bs_id("b2");
  Write("partial", files);
  // The garbage id has no entry in `pois`, so Write made no file for it and the broken one is
  // added here.
  WriteFile("/poi/" + task_center::FormatUuid(garbage_id), "\x52\x01\xFF");

  task_center::MapStationRecords records;
  ASSERT_EQ(task_center::ReadMapStationRecords("partial", &records), StationDataCheck::kUsable);
  // Five ids are listed; the first and the last give a record, and the three between them are
  // skipped without failing the map.
  ASSERT_EQ(records.pois.size(), 2u);
  EXPECT_EQ(records.pois[0].bs_id(), "b1");
  EXPECT_EQ(records.pois[1].bs_id(), "b2");
}

TEST(StationDataReader, RefusedMapIdsReadNothing) {
  // Lies where "../escaped" would lead from the zone folder, so following that id would find a
  // record that parses.
  WriteRecord("/escaped", UsableMap().zone_data);
  for (const std::string& map_id : {std::string(""), std::string("../escaped"), std::string("a/b")}) {
    task_center::MapStationRecords records;
    // Shows that the records are cleared even when the map id is refused before a file is opened.
    records.origin = "stale";
    testing::internal::CaptureStderr();
    EXPECT_EQ(task_center::ReadMapStationRecords(map_id, &records), StationDataCheck::kMapIdRefused) << map_id;
    EXPECT_NE(testing::internal::GetCapturedStderr().find("ErrorCode: "), std::string::npos);
    EXPECT_EQ(records.origin, "");
  }
}

TEST(StationDataReader, TrimSpacesRemovesOnlySpaceCharacters) {
  EXPECT_EQ(task_center::TrimSpaces("  [1,2,3]  "), "[1,2,3]");
  EXPECT_EQ(task_center::TrimSpaces("    "), "");
  // The trailing space goes, but the leading tab stays: other white space is not trimmed.
  EXPECT_EQ(task_center::TrimSpaces("\t[] "), "\t[]");
  EXPECT_EQ(task_center::TrimSpaces(""), "");
}

}  // namespace
