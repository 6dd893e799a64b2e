// Where the map files live, and the one place their fixed paths are resolved.
#pragma once

#include <string>

#include "common_util/fixed_paths.h"

namespace task_center {

// Fixed paths (not parameters).
inline const std::string MapDirectory = "/opt/velkaron/data/resource/map";
inline const std::string HistoryMapFile = "/opt/velkaron/data/resource/map/history.map";
// Task records the task-management server has not accepted yet, beside the maps.
inline const std::string TaskUploadOutboxDirectory = "/opt/velkaron/data/resource/task_upload";

// The root prefix and its resolve are shared by every component (common_util/fixed_paths.h).
using common_util::kRootPrefixEnv;
using common_util::ResolveFixedPath;

// Error codes of the map-file paths and readers.
inline constexpr int kErrorMapIdEmpty = 100500049;          // "map id is empty"
inline constexpr int kErrorMapFileNameRefused = 100500161;  // a name would leave its folder

// True when `name` is one plain file name: not empty, not "." or "..", and free of '/',
// ".." and NUL, so that joining it below a folder of the map directory stays in that folder.
bool IsSafeMapFileName(const std::string& name);

// Path of a map file: the resolved map directory, then `folder` ("/zone/", "/zone_info/",
// "/poi/"), then `name`. Returns "" after logging kErrorMapFileNameRefused when `name` is
// not a safe file name.
std::string MapFilePath(const std::string& folder, const std::string& name);

// The three map-file folders.
inline constexpr char kZoneFolder[] = "/zone/";
inline constexpr char kZoneInfoFolder[] = "/zone_info/";
inline constexpr char kPoiFolder[] = "/poi/";

}  // namespace task_center
