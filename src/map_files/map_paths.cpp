#include "map_files/map_paths.h"

#include "map_files_log.h"

namespace task_center {

bool IsSafeMapFileName(const std::string& name) {
  if (name.empty() || name == ".") return false;
  if (name.find('/') != std::string::npos) return false;
  if (name.find('\0') != std::string::npos) return false;
  if (name.find("..") != std::string::npos) return false;
  return true;
}

std::string MapFilePath(const std::string& folder, const std::string& name) {
  if (!IsSafeMapFileName(name)) {
    // Print at most the first 64 bytes; the name may be arbitrary bytes from a record.
    std::string shown = name.substr(0, 64);
    for (char& c : shown) {
      if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) > 0x7E) c = '?';
    }
    map_files_internal::LogError(kErrorMapFileNameRefused,
                                 "map file name refused, it is not one plain file name: \"%s\" in %s",
                                 shown.c_str(), folder.c_str());
    return std::string();
  }
  return ResolveFixedPath(MapDirectory) + folder + name;
}

}  // namespace task_center
