#include "map_files/map_file_reader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "map_files/map_paths.h"
#include "map_files/uuid_text.h"
#include "map_files_log.h"

namespace task_center {
namespace {

MapFileStatus ReadWholeFile(const std::string& path, std::string* content) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return MapFileStatus::kOpenFailed;
  struct stat info {};
  MapFileStatus status = MapFileStatus::kOk;
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    status = MapFileStatus::kOpenFailed;
  } else if (static_cast<unsigned long long>(info.st_size) > kMaxMapFileBytes) {
    status = MapFileStatus::kTooLarge;
  } else {
    content->clear();
    char buffer[64 * 1024];
    for (;;) {
      ssize_t got = ::read(fd, buffer, sizeof(buffer));
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) {
        status = MapFileStatus::kOpenFailed;
        break;
      }
      if (got == 0) break;
      if (content->size() + static_cast<size_t>(got) > kMaxMapFileBytes) {
        status = MapFileStatus::kTooLarge;  // grew while being read
        break;
      }
      content->append(buffer, static_cast<size_t>(got));
    }
  }
  ::close(fd);
  return status;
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
