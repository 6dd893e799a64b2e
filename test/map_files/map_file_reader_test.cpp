/*
 * Covers the step from an identifier to a path and from that path to one parsed record, using real
 * files below the temporary map directory. Each test writes its files first, then reads them back
 * through the public readers and compares the status and the record. Output records are often
 * filled beforehand, so that leftovers of an earlier read would show. The refusal tests plant
 * valid records outside the expected folder, and they also look at the error code that is logged.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "map_dir_fixture.h"
#include "map_files/map_file_reader.h"
#include "map_files/map_paths.h"
#include "map_files/uuid_text.h"

namespace {

using map_files_test::MapDir;
using map_files_test::RandomIdBytes;
using map_files_test::WriteFile;
using map_files_test::WriteRecord;
using task_center::MapFileStatus;
namespace mtm = manage_task_map;

// Takes bytes of any length unchecked, so tests can also build identifiers that have no text form.
utils::UUID Id(const std::string& bytes) {
  utils::UUID id;
  id.set_uuid(bytes);
  return id;
}

// The random id makes the record non-empty, so a cleared output can be told from an untouched one.
mtm::ZoneData SomeZoneData() {
  mtm::ZoneData zone;
  zone.mutable_id()->set_uuid(RandomIdBytes());
  return zone;
}

TEST(MapFilePaths, FoldersBelowTheResolvedMapDirectory) {
  EXPECT_EQ(task_center::MapDirectory, "/opt/velkaron/data/resource/map");
  EXPECT_EQ(task_center::HistoryMapFile, "/opt/velkaron/data/resource/map/history.map");
  EXPECT_NE(MapDir(), task_center::MapDirectory) << "tests must not use the real map directory";
  EXPECT_EQ(task_center::ZoneDataFilePath("m1"), MapDir() + "/zone/m1");
  // The explicit length is needed because the first byte is zero: without it the string would be
  // empty.
  const std::string raw16("\x00\x01\x02\x03\x04\x05\x06\x07\x08\x09\x0a\x0b\x0c\x0d\x0e\x0f", 16);
  EXPECT_EQ(task_center::PoiFilePath(Id(raw16)), MapDir() + "/poi/00010203-0405-0607-0809-0a0b0c0d0e0f");
  // The 32-character spelling leads to the same file as the 16 raw bytes.
  EXPECT_EQ(task_center::PoiFilePath(Id("000102030405060708090a0b0c0d0e0f")),
            MapDir() + "/poi/00010203-0405-0607-0809-0a0b0c0d0e0f");
  EXPECT_EQ(task_center::ZoneInfoFilePath(Id(raw16)), MapDir() + "/zone_info/00010203-0405-0607-0809-0a0b0c0d0e0f");
  // An identifier of 20 bytes has no text form, so the path is empty instead of naming the folder
  // itself.
  EXPECT_EQ(task_center::PoiFilePath(Id(std::string(20, '\x01'))), "");
}

TEST(MapFileReader, ReadsOneRecordPerFile) {
  mtm::ZoneData zone = SomeZoneData();
  zone.mutable_poiids()->add_uuids()->set_uuid(RandomIdBytes());
  WriteRecord("/zone/read-ok", zone);
  mtm::ZoneData read;
  ASSERT_EQ(task_center::ReadZoneData("read-ok", &read), MapFileStatus::kOk);
  EXPECT_EQ(read.SerializeAsString(), zone.SerializeAsString());

  mtm::PointOfInterest poi;
  poi.set_bs_id("b1");
  const std::string poi_id = RandomIdBytes();
  WriteRecord("/poi/" + task_center::FormatUuid(poi_id), poi);
  mtm::PointOfInterest read_poi;
  ASSERT_EQ(task_center::ReadPointOfInterest(Id(poi_id), &read_poi), MapFileStatus::kOk);
  EXPECT_EQ(read_poi.bs_id(), "b1");
}

TEST(MapFileReader, EmptyPointFileIsABaseStationWithoutStartPoint) {
  const std::string poi_id = RandomIdBytes();
  WriteFile("/poi/" + task_center::FormatUuid(poi_id), "");
  mtm::PointOfInterest poi;
  poi.set_bs_id("stale");
  // Zero bytes are a valid protobuf message with every field at its default, so the read succeeds,
  // type() gives bs and the stale bs_id is gone.
  ASSERT_EQ(task_center::ReadPointOfInterest(Id(poi_id), &poi), MapFileStatus::kOk);
  EXPECT_EQ(poi.type(), mtm::bs);
  EXPECT_FALSE(poi.has_start_point());
  EXPECT_EQ(poi.bs_id(), "");
}

TEST(MapFileReader, FailuresLeaveTheOutputCleared) {
  WriteFile("/zone/garbage", "\x0A\x05\x01");
  WriteFile("/zone/bad-utf8", std::string("\x4A\x05\x0A\x03\x1A\x01\xFF", 7));  // SegSet.Name
  // The name exists but is no regular file: this must count as a failed open and not pass for an
  // empty record.
  std::filesystem::create_directories(MapDir() + "/zone/a-directory");
  struct Row {
    const char* map_id;
    MapFileStatus status;
  };
  for (const Row& row : {Row{"missing", MapFileStatus::kOpenFailed}, Row{"garbage", MapFileStatus::kParseFailed},
                         Row{"bad-utf8", MapFileStatus::kParseFailed},
                         Row{"a-directory", MapFileStatus::kOpenFailed}}) {
    // Filled anew for each row, so the size of 0 below proves that the failed read cleared it.
    mtm::ZoneData zone = SomeZoneData();
    EXPECT_EQ(task_center::ReadZoneData(row.map_id, &zone), row.status) << row.map_id;
    EXPECT_EQ(zone.ByteSizeLong(), 0u) << row.map_id;
  }
  mtm::PointOfInterest poi;
  poi.set_bs_id("stale");
  EXPECT_EQ(task_center::ReadPointOfInterest(Id("short"), &poi), MapFileStatus::kNoIdText);
  EXPECT_EQ(poi.bs_id(), "");
}

// A map id or a 32/36-byte identifier is taken from outside (a request, a record in the map
// files) and would otherwise be joined into a path as it stands: "../x" leaves the folder.
TEST(MapFileReader, IdsThatWouldLeaveTheirFolderAreRefused) {
  // Valid records planted where an escaping name would lead.
  WriteRecord("/planted", SomeZoneData());
  // These records would parse, so a reader that followed an escaping name would return kOk and not
  // merely fail to open a file.
  mtm::PointOfInterest planted_poi;
  planted_poi.set_bs_id("planted");
  WriteRecord("/zone_info/zzzzzzzzzzzzzzzzzzzzzzz", planted_poi);  // 23 characters

  for (const std::string& map_id : {std::string("../planted"), std::string("..")}) {
    mtm::ZoneData zone;
    testing::internal::CaptureStderr();
    EXPECT_EQ(task_center::ReadZoneData(map_id, &zone), MapFileStatus::kNameRefused) << map_id;
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("ErrorCode: 100500161, "), std::string::npos) << log;
  }
  // The id "a..b" would stay inside the folder and is refused all the same. The length 3 keeps the
  // zero byte and the 'y' after it in the string.
  for (const std::string& map_id : {std::string("a/b"), std::string("."), std::string("a..b"), std::string("x\0y", 3),
                                    std::string("/abs")}) {
    mtm::ZoneData zone;
    testing::internal::CaptureStderr();
    EXPECT_EQ(task_center::ReadZoneData(map_id, &zone), MapFileStatus::kNameRefused) << map_id;
    EXPECT_EQ(task_center::ZoneDataFilePath(map_id), "") << map_id;
    // Ends the capture and drops the text; googletest allows one stderr capture at a time, so the
    // next round could not start otherwise.
    testing::internal::GetCapturedStderr();
  }

  testing::internal::CaptureStderr();
  mtm::ZoneData zone;
  // An empty map id has its own status and error code, apart from those of a refused name.
  EXPECT_EQ(task_center::ReadZoneData("", &zone), MapFileStatus::kMapIdEmpty);
  const std::string log = testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find("ErrorCode: 100500049, map id is empty"), std::string::npos) << log;

  // 36 bytes are taken as the name unchanged: "../zone_info/" + 23 characters.
  const std::string escape36 = "../zone_info/zzzzzzzzzzzzzzzzzzzzzzz";
  ASSERT_EQ(escape36.size(), 36u);
  mtm::PointOfInterest poi;
  testing::internal::CaptureStderr();
  EXPECT_EQ(task_center::ReadPointOfInterest(Id(escape36), &poi), MapFileStatus::kNameRefused);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("ErrorCode: 100500161, "), std::string::npos);
  EXPECT_EQ(poi.bs_id(), "");
  // 32 bytes keep their characters between the inserted dashes.
  testing::internal::CaptureStderr();
  // With dashes the text becomes "..//..//-..//-..//-..//-..//..//..//", which still contains
  // slashes, so no path is given.
  EXPECT_EQ(task_center::PoiFilePath(Id("..//..//..//..//..//..//..//..//")), "");
  testing::internal::GetCapturedStderr();
}

TEST(MapFileReader, OversizedFileIsRefusedUnread) {
  // A sparse file: large on disk size, no real space used.
  const std::string path = MapDir() + "/zone/huge";
  WriteFile("/zone/huge", "");
  // resize_file needs an existing file, hence the empty write before it. One byte above the limit
  // is enough for the refusal.
  std::filesystem::resize_file(path, task_center::kMaxMapFileBytes + 1);
  mtm::ZoneData zone;
  // The status is kTooLarge and not kParseFailed, so the size decides before the content does.
  EXPECT_EQ(task_center::ReadZoneData("huge", &zone), MapFileStatus::kTooLarge);
}

}  // namespace
