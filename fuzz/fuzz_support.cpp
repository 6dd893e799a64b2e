/*
 * Gives a fuzz process a temporary root directory, removed at normal exit, and writes files for
 * it. Root returns an empty string until PrepareProcess has run.
 */
#include "fuzz_support.h"

#include <rcutils/logging.h>
#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <system_error>

namespace velkaron_fuzz
{

namespace
{

std::string & RootPath()
{
  static std::string root;
  return root;
}

}  // namespace

void PrepareProcess()
{
  std::string pattern =
    (std::filesystem::temp_directory_path() / "velkaron_fuzz_XXXXXX").string();
  // mkdtemp replaces the XXXXXX in place, so pattern then holds the real directory name.
  if (mkdtemp(pattern.data()) == nullptr) {
    __builtin_trap();
  }
  // This call constructs the static string before the exit handler is registered, so the string is
  // destroyed only after the handler has used it.
  RootPath() = pattern;
  std::atexit([] {
      std::error_code ignored;
      std::filesystem::remove_all(RootPath(), ignored);
    });
  setenv("VELKARON_ROOT_PREFIX", pattern.c_str(), 1);
  // The harnesses feed the process itself: its ROS 2 endpoints stay off the network.
  setenv("ROS_AUTOMATIC_DISCOVERY_RANGE", "OFF", 1);
  rcutils_logging_set_default_logger_level(RCUTILS_LOG_SEVERITY_FATAL);
}

const std::string & Root()
{
  return RootPath();
}

bool WriteFile(const std::string & path, const std::string & content)
{
  std::error_code error;
  std::filesystem::create_directories(std::filesystem::path(path).parent_path(), error);
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
  return static_cast<bool>(out);
}

}  // namespace velkaron_fuzz
