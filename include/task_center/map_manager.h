#ifndef TASK_CENTER_MAP_MANAGER_H
#define TASK_CENTER_MAP_MANAGER_H

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "map_files/uuid_text.h"  // FormatUuid: the text form of the map records' identifiers
#include "task_center/map_id_holder.h"

namespace task_center
{

// A map named by a request is not one this robot holds.
constexpr int kErrorNewMapNotExist = 100500046;

// Entries of the ChangeMap result.
constexpr size_t kMapImagePathIndex = 0;
constexpr size_t kMapStatePathIndex = 1;

// Restores the current map from the history file, creating the map directory when it is
// missing. True when the directory is usable and the map named there, if any, is complete.
bool InitialMap(MapIdHolder & current_map_id);

// What must happen with a switched map (telling localization, loading the map) before another
// switch may come: given the ChangeMap paths, run while the map lock is still held.
using MapSwitchStep = std::function<void (const std::vector<std::string> & paths)>;

// Makes `new_map_id` current and records it, unless the history file already names it, then
// runs `with_map` (when given) before the map lock is let go. Returns {map.pgm path,
// map.pbstream path}, or nothing (and `with_map` is not run) when the map is not complete.
std::vector<std::string> ChangeMap(
  MapIdHolder & current_map_id, const std::string & new_map_id,
  const MapSwitchStep & with_map = nullptr);

// As ChangeMap to the map that is current (or, with none set, the history's) when the map lock
// is taken, so a switch by another caller is never undone.
std::vector<std::string> ChangeToCurrentMap(
  MapIdHolder & current_map_id, const MapSwitchStep & with_map);

// Runs `with_map` under the map lock only while `map_id` is still the current map (or, with none
// set, the history's); false, without running it, when another switch came first.
bool WhileMapIsCurrent(
  MapIdHolder & current_map_id, const std::string & map_id, const std::function<void()> & with_map);

// Whether `map_id` is an id the robot's maps can be kept under and later used by: one plain
// folder of the map directory, named by a token the history file can keep.
bool UsableMapId(const std::string & map_id);

// Whether the robot could change to `map_id`: a complete map, named by a usable map id.
bool CanChangeToMap(const std::string & map_id);

// When `map_id` is the current map (or, with none set, the history's), removes the history file
// and clears the current map; when only the history still names it (after a failed write),
// rewrites the history with the current map. So neither brings a deleted map back. False, with
// nothing changed, when the history file cannot be removed or rewritten.
bool ForgetMapIfCurrent(MapIdHolder & current_map_id, const std::string & map_id);

// `map_id`, or the id in the history file while `map_id` is empty.
std::string GetMapId(const std::string & map_id);

// Stores the history file's id in `map_id`; leaves it unchanged when the file holds none.
void GetHistoryMapInfo(std::string & map_id);

// Rewrites the history file with `map_id`. False, with the file as it was, for an empty id or
// when the file cannot be written.
bool ResetHistoryMapInfo(const std::string & map_id);

// Removes the history file; true when it is gone (or was never there).
bool RemoveHistoryMapInfo();

// Apart from the request message task_center::SetDefaultMap, which shares the name.
namespace map_manager
{
// Records a complete map as the default map and makes it current.
bool SetDefaultMap(MapIdHolder & current_map_id, const std::string & new_map_id);
}  // namespace map_manager

}  // namespace task_center

#endif  // TASK_CENTER_MAP_MANAGER_H
