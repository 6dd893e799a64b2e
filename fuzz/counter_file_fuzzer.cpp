// The disinfectant counter file, as an older release, a full disk or a person may have left it.
// Input: the file's content. Whatever it holds, the robot monitor's counters after the load are
// doses a request could give, so no station visit is sized by anything else, and the file holds
// what the counters are once the load has written it.
#include <cstddef>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>

#include <rclcpp/rclcpp.hpp>

#include "common_util/fixed_paths.h"
#include "common_util/outside_values.h"
#include "fuzz_support.h"
#include "robot/robot.h"
#include "robot/robot_param.h"

namespace
{

std::shared_ptr<robot::Robot> MakeRobot()
{
  velkaron_fuzz::PrepareProcess();
  const char * argv[] = {"counter_file_fuzzer"};
  rclcpp::init(1, argv, rclcpp::InitOptions(), rclcpp::SignalHandlerOptions::None);
  return std::make_shared<robot::Robot>();
}

std::string Read(const std::string & path)
{
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t * data, size_t size)
{
  static const std::shared_ptr<robot::Robot> node = MakeRobot();
  static const std::string path =
    common_util::ResolveConfiguredPath(robot::param_default::launch_dir);
  const std::string content(reinterpret_cast<const char *>(data), size);
  velkaron_fuzz::WriteFile(path, content);
  node->LoadDisinfectantInfo();

  const int32_t tank = node->TankDisinfectant();
  const int32_t target = node->TargetDisinfectant();
  velkaron_fuzz::Check(UsableDose(tank) && UsableDose(target));
  const std::string after = Read(path);
  // Kept as it was when its counters were taken, else written over with the counters.
  velkaron_fuzz::Check(after == content ||
    after == std::to_string(tank) + "," + std::to_string(target));
  return 0;
}
