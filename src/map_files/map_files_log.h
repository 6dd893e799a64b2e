// Error lines of the map-file readers, in the console form of the node loggers.
#pragma once

namespace task_center {
namespace map_files_internal {

// Writes "[ERROR] [<sec.nsec>] [task_center]: ErrorCode: <code>, <text>" to stderr.
void LogError(int code, const char* format, ...) __attribute__((format(printf, 2, 3)));

}  // namespace map_files_internal
}  // namespace task_center
