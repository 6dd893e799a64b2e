#include "map_files_log.h"

#include <cstdarg>
#include <cstdio>
#include <ctime>

namespace task_center {
namespace map_files_internal {

void LogError(int code, const char* format, ...) {
  char text[1024];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof(text), format, args);
  va_end(args);
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  // One fprintf call keeps the line whole when several threads log at once.
  std::fprintf(stderr, "[ERROR] [%lld.%09ld] [task_center]: ErrorCode: %d, %s\n",
               static_cast<long long>(now.tv_sec), now.tv_nsec, code, text);
}

}  // namespace map_files_internal
}  // namespace task_center
