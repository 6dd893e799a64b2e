#include "task_center/map_manager.h"

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <sstream>
#include <system_error>

#include <rclcpp/rclcpp.hpp>

#include "common_util/outside_values.h"
#include "common_util/replace_file.h"
#include "map_files/map_paths.h"
#include "task_center/error_report.h"

namespace task_center
{

namespace
{

namespace fs = std::filesystem;

// One switch of the current map at a time, from reading the history to setting the current id
// and telling localization: the switch that returns last is the map the current id, the history
// and localization name.
std::mutex g_map_switch_mutex;

constexpr int kErrorCreateMapDirectory = 100500044;
constexpr int kErrorMapDataLack = 100500045;
constexpr int kErrorResetHistoryIllegal = 100500047;
constexpr int kErrorDefaultMapNotExist = 100500048;
// The history file could not be written or removed, so a restart would not see the change.
constexpr int kErrorHistoryMapFileWrite = 100500181;
// A map file could not be looked up for a reason other than its absence.
constexpr int kErrorMapFileCheck = 100500182;
// The history file holds an id no request may name (UsableMapId): not UTF-8 text, so no id a reply
// could carry, or no plain folder name of the map directory; no map of ours either way.
constexpr int kErrorHistoryMapIdRefused = 100500183;
// The history file is there but is no file that can be read (a folder, a pipe, a read error).
constexpr int kErrorHistoryMapFileRead = 100500185;

struct MapFiles
{
  std::string image;
  std::string description;
  std::string state;
};

// The files of `map_id`; false when the id names no map folder. An id that would leave the
// map directory is logged as refused; an empty one is left to the caller's own error.
bool MapFilesOf(const std::string & map_id, MapFiles * files)
{
  if (map_id.empty()) {
    return false;
  }
  const std::string folder = MapFilePath("/", map_id);
  if (folder.empty()) {
    return false;
  }
  files->image = folder + "/map.pgm";
  files->description = folder + "/map.yaml";
  files->state = folder + "/map.pbstream";
  return true;
}

// Any kind of entry counts. An entry that cannot be looked up counts as missing, with a log
// line, rather than letting the error escape into the request handler.
bool PathExists(const std::string & path)
{
  std::error_code error;
  const fs::file_status status = fs::symlink_status(path, error);
  if (status.type() == fs::file_type::not_found) {
    return false;
  }
  if (error) {
    ReportError(kErrorMapFileCheck, "check map file %s failed: %s", path.c_str(),
      error.message().c_str());
    return false;
  }
  return fs::exists(status);
}

bool IsCompleteMap(const std::string & map_id)
{
  MapFiles files;
  return MapFilesOf(map_id, &files) && PathExists(files.image) &&
         PathExists(files.description) && PathExists(files.state);
}

std::vector<std::string> MapPaths(const std::string & map_id)
{
  MapFiles files;
  MapFilesOf(map_id, &files);
  return {files.image, files.state};
}

}  // namespace

bool InitialMap(MapIdHolder & current_map_id)
{
  const std::string directory = ResolveFixedPath(MapDirectory);
  if (!PathExists(directory)) {
    std::error_code error;
    if (!common_util::CreateDirectories(directory, error)) {
      ReportError(kErrorCreateMapDirectory, "boost::filesystem::create map directory failed");
      return false;
    }
  }
  // A site's link to the history file counts once the file it leads to is there: deleting the
  // current map removes that file and keeps the link.
  const std::string history = ResolveFixedPath(HistoryMapFile);
  std::error_code unreadable;  // looked up again below, with a line
  if (!PathExists(history) || fs::status(history, unreadable).type() == fs::file_type::not_found) {
    RCLCPP_INFO(TaskCenterLogger(), "HistoryMapFile not exist");
    return true;
  }
  std::string map_id;
  GetHistoryMapInfo(map_id);
  RCLCPP_INFO(TaskCenterLogger(), "Get map data with id : %s", map_id.c_str());
  if (IsCompleteMap(map_id)) {
    current_map_id.Set(map_id);
    return true;
  }
  ReportError(kErrorMapDataLack, "Map data lack something!");
  return false;
}

namespace
{

// The switch itself; the caller holds g_map_switch_mutex and has read the history.
std::vector<std::string> ChangeMapUnlock(
  MapIdHolder & current_map_id, const std::string & new_map_id, const std::string & history_map_id)
{
  if (!IsCompleteMap(new_map_id)) {
    ReportError(kErrorNewMapNotExist, "New map data is not exist!");
    return {};
  }
  if (new_map_id == history_map_id) {
    RCLCPP_INFO(TaskCenterLogger(), "don't need to change map data, map_id : %s",
      new_map_id.c_str());
    // A current id left behind by an earlier failed history write would name the wrong map;
    // an empty one already falls back to the history file.
    const std::string current = current_map_id.Get();
    if (!current.empty() && current != new_map_id) {
      current_map_id.Set(new_map_id);
    }
    return MapPaths(new_map_id);
  }
  // An id the history cannot give back is refused before anything changes.
  if (!UsableToken(new_map_id)) {
    ReportError(kErrorResetHistoryIllegal, "data for reset history map info illegal, mapId:%s",
      new_map_id.c_str());
    return {};
  }
  // A failed write is logged; the switch itself stands, only a restart would not see it.
  ResetHistoryMapInfo(new_map_id);
  current_map_id.Set(new_map_id);
  return MapPaths(new_map_id);
}

std::vector<std::string> ChangeMapAndRunUnlock(
  MapIdHolder & current_map_id, const std::string & new_map_id, const std::string & history_map_id,
  const MapSwitchStep & with_map)
{
  std::vector<std::string> paths = ChangeMapUnlock(current_map_id, new_map_id, history_map_id);
  if (!paths.empty() && with_map) {
    with_map(paths);
  }
  return paths;
}

}  // namespace

std::vector<std::string> ChangeMap(
  MapIdHolder & current_map_id, const std::string & new_map_id, const MapSwitchStep & with_map)
{
  std::lock_guard<std::mutex> lock(g_map_switch_mutex);
  std::string history_map_id;
  GetHistoryMapInfo(history_map_id);
  return ChangeMapAndRunUnlock(current_map_id, new_map_id, history_map_id, with_map);
}

std::vector<std::string> ChangeToCurrentMap(
  MapIdHolder & current_map_id, const MapSwitchStep & with_map)
{
  std::lock_guard<std::mutex> lock(g_map_switch_mutex);
  std::string history_map_id;
  GetHistoryMapInfo(history_map_id);
  const std::string current = current_map_id.Get();
  return ChangeMapAndRunUnlock(current_map_id, current.empty() ? history_map_id : current,
    history_map_id, with_map);
}

bool WhileMapIsCurrent(
  MapIdHolder & current_map_id, const std::string & map_id, const std::function<void()> & with_map)
{
  std::lock_guard<std::mutex> lock(g_map_switch_mutex);
  if (map_id.empty() || GetMapId(current_map_id.Get()) != map_id) {
    return false;
  }
  with_map();
  return true;
}

bool UsableMapId(const std::string & map_id)
{
  return UsableToken(map_id) && IsSafeMapFileName(map_id);
}

bool CanChangeToMap(const std::string & map_id)
{
  return UsableMapId(map_id) && IsCompleteMap(map_id);
}

namespace map_manager
{

bool SetDefaultMap(MapIdHolder & current_map_id, const std::string & new_map_id)
{
  std::lock_guard<std::mutex> lock(g_map_switch_mutex);
  if (!IsCompleteMap(new_map_id)) {
    ReportError(kErrorDefaultMapNotExist,
      "New default map data is not exist, set default map failed!");
    return false;
  }
  // The rewrite replaces the old history whole, so it is not removed first: a failed write
  // then keeps the history in step with the unchanged current map.
  if (!ResetHistoryMapInfo(new_map_id)) {
    return false;
  }
  current_map_id.Set(new_map_id);
  return true;
}

}  // namespace map_manager

bool ForgetMapIfCurrent(MapIdHolder & current_map_id, const std::string & map_id)
{
  std::lock_guard<std::mutex> lock(g_map_switch_mutex);
  std::string history_map_id;
  GetHistoryMapInfo(history_map_id);
  // As GetMapId, from the history already read.
  const std::string current_id = current_map_id.Get();
  const bool current = map_id == (current_id.empty() ? history_map_id : current_id);
  // The history may still name the map after a switch whose history write failed.
  if (!current && map_id != history_map_id) {
    return true;
  }
  if (!current) {
    // The history still names it after a failed write: it names the map the robot runs on now.
    return ResetHistoryMapInfo(current_id);
  }
  // A history that gives back no map id (a link to a folder or round in a circle) brings no map
  // back after a restart: a removal it refuses changes nothing, the delete goes through.
  if (!RemoveHistoryMapInfo() && !history_map_id.empty()) {
    // Nothing changes: with the current id cleared the history would make an older map current.
    return false;
  }
  current_map_id.Set("");
  return true;
}

std::string GetMapId(const std::string & map_id)
{
  if (!map_id.empty()) {
    return map_id;
  }
  std::string history_map_id;
  GetHistoryMapInfo(history_map_id);
  return history_map_id;
}

void GetHistoryMapInfo(std::string & map_id)
{
  // Only a regular file: a pipe in its place would hold up the start and every map request.
  const std::string path = ResolveFixedPath(HistoryMapFile);
  std::string content;
  std::string reason;
  const common_util::ReadFileStatus status = common_util::ReadWholeFile(path, &content, &reason);
  if (status != common_util::ReadFileStatus::kRead &&
    status != common_util::ReadFileStatus::kMissing)
  {
    ReportError(kErrorHistoryMapFileRead, "history map file %s cannot be read: %s, it names no "
      "map", path.c_str(), reason.c_str());
    return;
  }
  std::istringstream in(content);
  std::string token;
  in >> token;
  if (token.empty()) {
    RCLCPP_INFO(TaskCenterLogger(), "history map info empty");
    return;
  }
  // The check of a map id a request names.
  if (!UsableToken(token)) {
    ReportError(kErrorHistoryMapIdRefused, "history map id is not UTF-8 text, ignored");
    return;
  }
  if (!UsableMapId(token)) {
    ReportError(kErrorHistoryMapIdRefused, "history map id %s is no folder of the map directory, "
      "ignored", token.c_str());
    return;
  }
  map_id = token;
}

bool ResetHistoryMapInfo(const std::string & map_id)
{
  // Only what the reader gives back as it was written: one token of UTF-8 text.
  if (!UsableToken(map_id)) {
    ReportError(kErrorResetHistoryIllegal, "data for reset history map info illegal, mapId:%s",
      map_id.c_str());
    return false;
  }
  const std::string path = ResolveFixedPath(HistoryMapFile);
  std::string reason;
  if (!common_util::ReplaceFile(path, map_id, &reason)) {
    ReportError(kErrorHistoryMapFileWrite, "write history map file %s failed: %s", path.c_str(),
      reason.c_str());
    return false;
  }
  return true;
}

bool RemoveHistoryMapInfo()
{
  const std::string path = ResolveFixedPath(HistoryMapFile);
  std::string reason;
  if (!common_util::RemoveFile(path, &reason)) {
    ReportError(kErrorHistoryMapFileWrite, "remove history map file %s failed: %s", path.c_str(),
      reason.c_str());
    return false;
  }
  return true;
}

}  // namespace task_center
