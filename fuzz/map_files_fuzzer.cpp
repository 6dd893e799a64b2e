// The files of a map and the history file, as another component or an old release may have left
// them. Input (FuzzedDataProvider): zone data, zone information and point-of-interest contents as
// three length-delimited strings, then the history file's content.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "cloud/operate_zone.pb.h"
#include "fuzz_support.h"
#include "map_files/map_file_reader.h"
#include "map_files/map_paths.h"
#include "robot/data_center.pb.h"
#include "task_center/map_id_holder.h"
#include "task_center/map_manager.h"
#include "task_center/station_data_in_map.h"

namespace
{

constexpr char kMapId[] = "fuzz_map";
constexpr int kMostPoiFiles = 4;

bool Prepare()
{
  velkaron_fuzz::PrepareProcess();
  return true;
}

void WriteNamed(const std::string & path, const std::string & content)
{
  if (!path.empty()) {
    velkaron_fuzz::WriteFile(path, content);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t * data, size_t size)
{
  static const bool prepared = Prepare();
  (void)prepared;
  FuzzedDataProvider input(data, size);
  const std::string zone = input.ConsumeRandomLengthString();
  const std::string info = input.ConsumeRandomLengthString();
  const std::string poi = input.ConsumeRandomLengthString();
  const std::string history = input.ConsumeRemainingBytesAsString();

  std::error_code ignored;
  std::filesystem::remove_all(task_center::ResolveFixedPath(task_center::MapDirectory), ignored);

  // The zone data names the other files; each named one gets its content.
  WriteNamed(task_center::ZoneDataFilePath(kMapId), zone);
  manage_task_map::ZoneData zone_data;
  if (zone_data.ParseFromString(zone)) {
    // The station readers look the zone information up by either of the two ids.
    WriteNamed(task_center::ZoneInfoFilePath(zone_data.id()), info);
    WriteNamed(task_center::ZoneInfoFilePath(zone_data.zonenativeid()), info);
    for (int i = 0; i < zone_data.poiids().uuids_size() && i < kMostPoiFiles; ++i) {
      WriteNamed(task_center::PoiFilePath(zone_data.poiids().uuids(i)), poi);
    }
  }
  std::vector<task_center::StationData> stations;
  task_center::GetStationDataInMap(&stations, kMapId);

  // The history file: whatever it holds, the map id the controller reports is one a caller can
  // read back.
  velkaron_fuzz::WriteFile(task_center::ResolveFixedPath(task_center::HistoryMapFile), history);
  task_center::MapIdHolder current;
  task_center::InitialMap(current);
  data_center::MapInfo reply;
  reply.set_map_id_str(task_center::GetMapId(current.Get()));
  std::string bytes;
  velkaron_fuzz::Check(reply.SerializeToString(&bytes));
  data_center::MapInfo parsed;
  velkaron_fuzz::Check(parsed.ParseFromString(bytes));
  velkaron_fuzz::Check(parsed.map_id_str() == reply.map_id_str());
  return 0;
}
