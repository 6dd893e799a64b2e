// Linked into every test program: fixed paths of the controller (map directory, history file)
// resolve below a private temporary root, so no test ever writes under /opt. A test that needs
// its own root sets VELKARON_ROOT_PREFIX itself before the first path is resolved.
// ROS 2 endpoints stay inside the test's own process (no DDS discovery), so suites running in
// parallel never meet; the suites of the wire transport open the graph to loopback themselves.
// ROS log files (ROS_LOG_DIR), the program's and those of the processes it starts, go below the
// same root.
#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

struct SandboxRoot {
  SandboxRoot() {
    setenv("ROS_AUTOMATIC_DISCOVERY_RANGE", "OFF", 1);
    setenv("ROS_LOCALHOST_ONLY", "1", 0);
    if (std::getenv("VELKARON_ROOT_PREFIX") != nullptr && std::getenv("ROS_LOG_DIR") != nullptr) {
      return;
    }
    std::string pattern = (std::filesystem::temp_directory_path() / "velkaron_root_XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) return;
    path = pattern;
    setenv("VELKARON_ROOT_PREFIX", path.c_str(), 0);
    setenv("ROS_LOG_DIR", (path + "/ros_log").c_str(), 0);
  }
  ~SandboxRoot() {
    if (path.empty()) return;
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
  }
  std::string path;
};

const SandboxRoot sandbox_root;

}  // namespace
