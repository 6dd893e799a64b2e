// Station data of a map: which zone records make it usable, and what is read on the way.
#include <cmath>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cloud/operate_zone.pb.h"
#include "map_tree.h"
#include "task_center/log_capture.h"
#include "task_center/map_manager.h"
#include "task_center/station_data_in_map.h"

namespace task_maps_test
{
namespace
{

namespace mtm = manage_task_map;
using task_center_test::LogCapture;

// Checks how GetStationDataInMap judges the stored records of a map, through its return value, the
// entry it appends, its log line and what it prints. UsableMap builds a complete set of records in
// memory, a table case spoils or varies one thing, and Write puts the result into the map tree
// before the call. Appending an entry and returning 1 are separate outcomes: records that can be
// read but not used are appended and still give 0. Two further tests cover refused map ids and a
// missing zone file.
const char kMapId[] = "floor1";
// The surrounding spaces are deliberate input: the log line shows the origin trimmed, while the
// appended entry keeps them.
const char kOrigin[] = " [-10.5, -7.25, 0] ";

struct PoiFile
{
  // Kept apart from file_id so that a case can write the same id in another form, such as grouped
  // or plain hex text, while the file keeps its name.
  std::string id;                       // as written in PoiIds
  std::string file_id;                  // bytes whose text names the file
  std::optional<std::string> content;   // nullopt: no file
};

// The records of one map as they are written to the map tree.
struct MapRecords
{
  bool zone_data_file = true;
  mtm::ZoneData zone_data;
  std::optional<std::string> zone_info_content;  // nullopt: no file; "": zone_info serialized
  std::string zone_info_file_id;                 // bytes whose text names the zone information
  mtm::ZoneInfo zone_info;
  std::vector<PoiFile> pois;
};

mtm::PointOfInterest Poi(const std::string & name)
{
  mtm::PointOfInterest poi;
  poi.set_type(mtm::bs);
  poi.set_name(name);
  return poi;
}

// A usable map: zone information found through ZoneNativeId, and the points P1 and P2.
MapRecords UsableMap()
{
  MapRecords map;
  map.zone_info_file_id = map_files_test::RandomIdBytes();
  map.zone_data.mutable_zonenativeid()->set_uuid(map.zone_info_file_id);
  // A different id from the one that names the file. It has to be present for the record to count,
  // as ZoneInfoWithoutId shows, but it does not lead to the file.
  map.zone_info.mutable_id()->set_uuid(map_files_test::RandomIdBytes());
  map.zone_info.set_resolution(0.05f);
  map.zone_info.set_origin(kOrigin);
  // Empty content puts off serializing until Write, so a case may still change zone_info. The
  // points below are serialized at once; a case that alters one replaces its content.
  map.zone_info_content = "";
  for (const char * name : {"P1", "P2"}) {
    const std::string id = map_files_test::RandomIdBytes();
    map.pois.push_back({id, id, Poi(name).SerializeAsString()});
  }
  return map;
}

// Takes a copy because the point ids are added to zone_data here. That has to happen before the
// zone file is written, or the file would list no points.
void Write(MapRecords map)
{
  for (const PoiFile & poi : map.pois) {
    map.zone_data.mutable_poiids()->add_uuids()->set_uuid(poi.id);
    // The id is listed above even when no file follows, which is how a case gets a missing point
    // file. An empty file_id also means no file.
    if (poi.content && !poi.file_id.empty()) {
      map_files_test::WriteFile("/poi/" + task_center::FormatUuid(poi.file_id), *poi.content);
    }
  }
  if (map.zone_data_file) {
    map_files_test::WriteRecord(std::string("/zone/") + kMapId, map.zone_data);
  }
  if (map.zone_info_content) {
    const std::string content =
      map.zone_info_content->empty() ? map.zone_info.SerializeAsString() : *map.zone_info_content;
    map_files_test::WriteFile("/zone_info/" + task_center::FormatUuid(map.zone_info_file_id), content);
  }
}

// For a 16-byte id the grouped text has 36 characters, 32 hex digits and 4 dashes; without the
// dashes 32 remain.
std::string HexText(const std::string & bytes)
{
  const std::string grouped = task_center::FormatUuid(bytes);
  std::string plain;
  for (char c : grouped) {
    if (c != '-') {plain.push_back(c);}
  }
  return plain;
}

struct StationCase
{
  const char * name;
  // Runs on a fresh UsableMap before anything is written to disk.
  std::function<void(MapRecords &)> change;
  int result;
  // Whether an entry is added to the output. It can be true with result 0, for example when the
  // resolution is zero.
  bool appended;
  std::vector<std::string> poi_names;
  std::string logged;        // once on the task center's logger
  std::string printed;       // on the standard error or output stream, $MAP for the map folder
};

void PrintTo(const StationCase & c, std::ostream * os) {*os << c.name;}

class StationDataTable : public ::testing::TestWithParam<StationCase>
{
protected:
  void SetUp() override {ResetMapTree();}
};

TEST_P(StationDataTable, JudgesTheRecordOfTheMap)
{
  const StationCase & c = GetParam();
  MapRecords map = UsableMap();
  c.change(map);
  Write(map);
  LogCapture log;
  std::vector<task_center::StationData> output;

  // Both streams are captured just around the call and released before the first check; otherwise
  // GoogleTest's own failure messages would end up in the captured text.
  testing::internal::CaptureStderr();
  testing::internal::CaptureStdout();
  const int result = task_center::GetStationDataInMap(&output, kMapId);
  const std::string printed =
    testing::internal::GetCapturedStderr() + testing::internal::GetCapturedStdout();

  EXPECT_EQ(c.result, result);
  ASSERT_EQ(c.appended ? 1u : 0u, output.size());
  if (c.appended) {
    std::vector<std::string> names;
    for (const auto & poi : output[0].pois) {
      names.push_back(poi.name());
    }
    EXPECT_EQ(c.poi_names, names);
    EXPECT_EQ(0, output[0].map_id);
    // The expected value is widened from the stored float. The literal 0.05 would not match, since
    // 0.05f as a double is about 0.0500000007.
    EXPECT_EQ(static_cast<double>(map.zone_info.resolution()), output[0].resolution);
    EXPECT_EQ(map.zone_info.origin(), output[0].origin) << "stored untrimmed";
  }
  EXPECT_EQ(1u, log.Count(c.logged)) << ::testing::PrintToString(log.All());
  std::string expected_print = c.printed;
  // The table uses a placeholder because the map directory is asked for when the test runs. The 4
  // is the length of "$MAP".
  const size_t folder = expected_print.find("$MAP");
  if (folder != std::string::npos) {
    expected_print.replace(folder, 4, map_files_test::MapDir());
  }
  // An empty expected text is found in any output, so cases with an empty `printed` leave the
  // streams unchecked.
  EXPECT_NE(std::string::npos, printed.find(expected_print)) << printed;
}

const std::string kUsableLine =
  "chargeing task get station info map_id : floor1, resolution : 0.050000, "
  "origins : [-10.5, -7.25, 0]";
const std::string kEmptyLine = "ErrorCode: 100500050, station data is empty";
const std::string kNotExpected = "zones data for map[floor1] is not expect";

// A result of 1 needs a positive, finite resolution, a trimmed origin of more than two characters
// and at least one readable point. So " [] " trims to two characters and gives 0, " [0]" trims to
// three and gives 1. Missing or unreadable zone information adds no entry, while a bad point is
// merely left out: losing P1 still gives 1 with P2.
INSTANTIATE_TEST_SUITE_P(
  Table, StationDataTable,
  ::testing::Values(
    StationCase{"Usable", [](MapRecords &) {}, 1, true, {"P1", "P2"}, kUsableLine, ""},
    StationCase{"NoZoneDataFile", [](MapRecords & m) {m.zone_data_file = false;}, 0, false, {},
      kEmptyLine, "无法打开文件: $MAP/zone/floor1\n"},
    StationCase{"ZoneInfoNamedByZoneDataIdIsNotRead",
      [](MapRecords & m) {
        // The information file stays on disk under the same name, but its id now stands in the
        // zone's own id field. With ZoneNativeId cleared the file must not be found.
        m.zone_data.mutable_id()->set_uuid(m.zone_info_file_id);
        m.zone_data.clear_zonenativeid();
      }, 0, false, {}, kEmptyLine, ""},
    StationCase{"ZoneInfoWithoutId", [](MapRecords & m) {m.zone_info.clear_id();}, 0, false, {},
      kEmptyLine, ""},
    StationCase{"ZoneInfoFileMissing", [](MapRecords & m) {m.zone_info_content.reset();}, 0,
      false, {}, kEmptyLine, "无法打开文件: $MAP/zone_info/"},
    StationCase{"ZoneInfoUnparsable", [](MapRecords & m) {m.zone_info_content = "\xff\xff";}, 0,
      false, {}, kEmptyLine, "parse protobuf data failed\n"},
    StationCase{"ResolutionZero", [](MapRecords & m) {m.zone_info.set_resolution(0.0f);}, 0, true,
      {"P1", "P2"}, kNotExpected + ", resolution : 0.000000, origins:[-10.5, -7.25, 0]", ""},
    StationCase{"ResolutionNegative", [](MapRecords & m) {m.zone_info.set_resolution(-0.05f);}, 0,
      true, {"P1", "P2"}, kNotExpected, ""},
    StationCase{"ResolutionInfinite",
      [](MapRecords & m) {m.zone_info.set_resolution(std::numeric_limits<float>::infinity());}, 0,
      true, {"P1", "P2"}, kNotExpected, ""},
    StationCase{"OriginOfTwoCharacters", [](MapRecords & m) {m.zone_info.set_origin(" [] ");}, 0,
      true, {"P1", "P2"}, kNotExpected + ", resolution : 0.050000, origins:[]", ""},
    StationCase{"OriginOfThreeCharacters", [](MapRecords & m) {m.zone_info.set_origin(" [0]");},
      1, true, {"P1", "P2"}, "origins : [0]", ""},
    StationCase{"OriginOfSpacesOnly", [](MapRecords & m) {m.zone_info.set_origin("     ");}, 0,
      true, {"P1", "P2"}, kNotExpected, ""},
    StationCase{"NoPoiIds", [](MapRecords & m) {m.pois.clear();}, 0, true, {}, kNotExpected, ""},
    StationCase{"OnePoiFileMissing", [](MapRecords & m) {m.pois[0].content.reset();}, 1, true,
      {"P2"}, kUsableLine, "无法打开文件: $MAP/poi/"},
    StationCase{"EveryPoiFileMissing",
      [](MapRecords & m) {m.pois[0].content.reset(); m.pois[1].content.reset();}, 0, true, {},
      kNotExpected, ""},
    StationCase{"PoiUnparsable", [](MapRecords & m) {m.pois[0].content = "\xff\xff";}, 1, true,
      {"P2"}, kUsableLine, "poi parse fail\n"},
    StationCase{"PoiIdOfTenBytesSkipped",
      [](MapRecords & m) {m.pois.insert(m.pois.begin(), PoiFile{"0123456789", "", ""});}, 1, true,
      {"P1", "P2"}, kUsableLine, "invalid poi id: 0123456789\n"},
    StationCase{"PoiIdAsGroupedText",
      [](MapRecords & m) {m.pois[0].id = task_center::FormatUuid(m.pois[0].file_id);}, 1, true,
      {"P1", "P2"}, kUsableLine, ""},
    StationCase{"PoiIdAsPlainHexText",
      [](MapRecords & m) {m.pois[0].id = HexText(m.pois[0].file_id);}, 1, true, {"P1", "P2"},
      kUsableLine, ""},
    StationCase{"PoiIdLeavingThePoiFolderRefused",
      [](MapRecords & m) {
        // 36 characters, so the text is used as it stands.
        m.pois.push_back(PoiFile{"../zone_info/../../../../etc/passwdx", "", ""});
      }, 1, true, {"P1", "P2"}, "ErrorCode: 100500161, ", ""}),
  [](const ::testing::TestParamInfo<StationCase> & info) {return info.param.name;});

// Usable records for floor1 are on disk, so the refusal comes from the form of the id, even where
// a path such as "../map/floor1" might lead back to them. The output starts with one marked entry,
// so clearing, overwriting and appending would each show.
TEST(StationDataInMap, RefusedMapIdsLeaveTheOutputUntouched)
{
  ResetMapTree();
  Write(UsableMap());
  for (const std::string map_id : {"", "../map/floor1", "floor1/..", ".."}) {
    LogCapture log;
    std::vector<task_center::StationData> output(1);
    output[0].origin = "kept";
    EXPECT_EQ(0, task_center::GetStationDataInMap(&output, map_id)) << map_id;
    ASSERT_EQ(1u, output.size());
    EXPECT_EQ("kept", output[0].origin);
    EXPECT_EQ(1u, log.Count(map_id.empty() ? "ErrorCode: 100500049, map id is empty" :
      "ErrorCode: 100500161, ")) << map_id;
  }
}

// Compares the whole error output, unlike the table, which looks for a part of it. The failed open
// must print its line exactly twice and nothing else may appear, while the log line about empty
// data comes once.
TEST(StationDataInMap, MissingZoneDataIsLookedForTwice)
{
  ResetMapTree();
  LogCapture log;
  std::vector<task_center::StationData> output;
  testing::internal::CaptureStderr();
  EXPECT_EQ(0, task_center::GetStationDataInMap(&output, "nowhere"));
  const std::string printed = testing::internal::GetCapturedStderr();
  const std::string line = "无法打开文件: " + map_files_test::MapDir() + "/zone/nowhere\n";
  EXPECT_EQ(line + line, printed);
  EXPECT_EQ(1u, log.Count(kEmptyLine));
}

}  // namespace
}  // namespace task_maps_test
