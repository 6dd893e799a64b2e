// Error lines of the map-file readers, on the task center's logger.
#pragma once

namespace task_center {
namespace map_files_internal {

// Logs "ErrorCode: <code>, <text>" at ERROR on the logger "task_center".
void LogError(int code, const char* format, ...) __attribute__((format(printf, 2, 3)));

}  // namespace map_files_internal
}  // namespace task_center
