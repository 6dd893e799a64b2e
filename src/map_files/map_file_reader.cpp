#include "map_files/map_file_reader.h"

#include "common_util/replace_file.h"
#include "map_files/map_paths.h"
#include "map_files/uuid_text.h"
#include "map_files_log.h"

namespace task_center {
namespace {

MapFileStatus ReadWholeFile(const std::string& path, std::string* content) {
  std::string reason;
  switch (common_util::ReadWholeFile(path, content, &reason, kMaxMapFileBytes)) {
    case common_util::ReadFileStatus::kRead: return MapFileStatus::kOk;
    case common_util::ReadFileStatus::kTooLarge: return MapFileStatus::kTooLarge;
    default: return MapFileStatus::kOpenFailed;
  }
}

MapFileStatus ReadRecord(const std::string& path, google::protobuf::Message* record) {
  std::string content;
  MapFileStatus status = ReadWholeFile(path, &content);
  if (status != MapFileStatus::kOk) return status;
  if (!record->ParseFromString(content)) {
    record->Clear();  // a failed parse may leave part of the record behind
    return MapFileStatus::kParseFailed;
  }
  return MapFileStatus::kOk;
}

// Path of a file named by an identifier, with the reason when there is none.
MapFileStatus IdFilePath(const char* folder, const utils::UUID& id, std::string* path) {
  std::string text = FormatUuid(id.uuid());
  if (text.empty()) return MapFileStatus::kNoIdText;
  *path = MapFilePath(folder, text);
  return path->empty() ? MapFileStatus::kNameRefused : MapFileStatus::kOk;
}

MapFileStatus ReadIdRecord(const char* folder, const utils::UUID& id, google::protobuf::Message* record) {
  record->Clear();
  std::string path;
  MapFileStatus status = IdFilePath(folder, id, &path);
  if (status != MapFileStatus::kOk) return status;
  return ReadRecord(path, record);
}

}  // namespace

const char* MapFileStatusText(MapFileStatus status) {
  switch (status) {
    case MapFileStatus::kOk: return "ok";
    case MapFileStatus::kMapIdEmpty: return "map id is empty";
    case MapFileStatus::kNameRefused: return "file name refused";
    case MapFileStatus::kNoIdText: return "identifier has no text form";
    case MapFileStatus::kOpenFailed: return "cannot open file";
    case MapFileStatus::kTooLarge: return "file too large";
    case MapFileStatus::kParseFailed: return "parse failed";
  }
  return "unknown";
}

std::string ZoneDataFilePath(const std::string& map_id) {
  if (map_id.empty()) {
    map_files_internal::LogError(kErrorMapIdEmpty, "map id is empty");
    return std::string();
  }
  return MapFilePath(kZoneFolder, map_id);
}

std::string ZoneInfoFilePath(const utils::UUID& zone_id) {
  std::string path;
  IdFilePath(kZoneInfoFolder, zone_id, &path);
  return path;
}

std::string PoiFilePath(const utils::UUID& poi_id) {
  std::string path;
  IdFilePath(kPoiFolder, poi_id, &path);
  return path;
}

MapFileStatus ReadZoneData(const std::string& map_id, manage_task_map::ZoneData* zone_data) {
  zone_data->Clear();
  if (map_id.empty()) {
    map_files_internal::LogError(kErrorMapIdEmpty, "map id is empty");
    return MapFileStatus::kMapIdEmpty;
  }
  std::string path = MapFilePath(kZoneFolder, map_id);
  if (path.empty()) return MapFileStatus::kNameRefused;
  return ReadRecord(path, zone_data);
}

MapFileStatus ReadZoneInfo(const utils::UUID& zone_id, manage_task_map::ZoneInfo* zone_info) {
  return ReadIdRecord(kZoneInfoFolder, zone_id, zone_info);
}

MapFileStatus ReadPointOfInterest(const utils::UUID& poi_id, manage_task_map::PointOfInterest* poi) {
  return ReadIdRecord(kPoiFolder, poi_id, poi);
}

}  // namespace task_center
