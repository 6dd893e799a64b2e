// Where the controller keeps its files, and the one place their paths are resolved.
#ifndef COMMON_UTIL_FIXED_PATHS_H
#define COMMON_UTIL_FIXED_PATHS_H

#include <string>

namespace common_util
{

// Name of the environment variable holding a root prefix for the fixed paths. Unset on the
// robot; `make run` and the tests point it at a directory of their own. It is read once, at the
// first resolve.
inline constexpr char kRootPrefixEnv[] = "VELKARON_ROOT_PREFIX";

// The directory of the controller's data (the map directory lies below it); relative file paths
// in the parameters are taken relative to it.
inline const std::string DataDirectory = "/opt/velkaron/data";

// A fixed absolute path as this process must open it: the root prefix followed by `fixed_path`.
std::string ResolveFixedPath(const std::string & fixed_path);

// A file path given by a parameter: an absolute path as it is, a relative one below the resolved
// data directory (never the working directory), an empty one stays empty.
std::string ResolveConfiguredPath(const std::string & path);

}  // namespace common_util

#endif  // COMMON_UTIL_FIXED_PATHS_H
