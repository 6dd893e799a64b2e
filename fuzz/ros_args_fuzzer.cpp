// The command line after --ros-args and the parameter files it names. Input (FuzzedDataProvider):
// a parameter file's content, then the arguments as length-delimited strings; "@params" in an
// argument stands for the file's path.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include <rclcpp/rclcpp.hpp>

#include "fuzz_support.h"

namespace
{

constexpr size_t kMostArguments = 16;

std::string ParamsPath()
{
  velkaron_fuzz::PrepareProcess();
  return velkaron_fuzz::Root() + "/params.yaml";
}

std::string Substituted(std::string argument, const std::string & path)
{
  const std::string marker = "@params";
  for (size_t at = argument.find(marker); at != std::string::npos;
    at = argument.find(marker, at + path.size()))
  {
    argument.replace(at, marker.size(), path);
  }
  return argument;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t * data, size_t size)
{
  static const std::string path = ParamsPath();
  FuzzedDataProvider input(data, size);
  velkaron_fuzz::WriteFile(path, input.ConsumeRandomLengthString());
  std::vector<std::string> arguments{"ros_args_fuzzer", "--ros-args"};
  while (input.remaining_bytes() > 0 && arguments.size() < kMostArguments) {
    arguments.push_back(Substituted(input.ConsumeRandomLengthString(), path));
  }
  std::vector<const char *> argv;
  for (const auto & argument : arguments) {
    argv.push_back(argument.c_str());
  }
  // Refusals are the library's documented exceptions; anything else escapes and is a finding.
  try {
    rclcpp::init(static_cast<int>(argv.size()), argv.data(), rclcpp::InitOptions(),
      rclcpp::SignalHandlerOptions::None);
  } catch (const rclcpp::exceptions::RCLInvalidROSArgsError &) {
    return 0;
  } catch (const rclcpp::exceptions::UnknownROSArgsError &) {
    return 0;
  }
  // The overrides reach a node as they reach the controller's nodes; a value of the wrong type
  // for a parameter the library declares itself is refused with its documented exception.
  try {
    rclcpp::Node node("fuzz_node", "/fuzz");
  } catch (const rclcpp::exceptions::InvalidParameterTypeException &) {
  } catch (const rclcpp::exceptions::InvalidParameterValueException &) {
  }
  rclcpp::shutdown();
  return 0;
}
