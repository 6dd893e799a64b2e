// Apart from the benchmark: the map-file paths header and the task center's constants both
// define the fixed paths.
#include <cstdlib>
#include <filesystem>
#include <string>

#include "map_files/map_paths.h"

std::string UseTemporaryRoot()
{
  std::string pattern =
    (std::filesystem::temp_directory_path() / "velkaron-bench-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr ||
    setenv(task_center::kRootPrefixEnv, pattern.c_str(), 1) != 0)
  {
    return "";
  }
  return pattern;
}
