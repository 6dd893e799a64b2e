// Where the map files live, and the one place their fixed paths are resolved.
#pragma once

#include <string>

namespace task_center {

// Fixed paths (not parameters).
inline const std::string MapDirectory = "/opt/velkaron/data/resource/map";
inline const std::string HistoryMapFile = "/opt/velkaron/data/resource/map/history.map";

// Name of the environment variable holding a root prefix for the fixed paths. Unset on the
// robot; tests point it at a temporary directory. It is read once, at the first resolve.
inline constexpr char kRootPrefixEnv[] = "VELKARON_ROOT_PREFIX";

// A fixed absolute path as this process must open it: the root prefix followed by `fixed_path`.
std::string ResolveFixedPath(const std::string& fixed_path);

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
