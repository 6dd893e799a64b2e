// Parameter sets a peer sends to the task center through its parameter service. Input
// (FuzzedDataProvider): up to four parameters, each a row of the node's table and a value of any
// parameter type, set at once. A set the node takes is one its next configuration takes too; a
// refused one says why and changes nothing.
#include <fuzzer/FuzzedDataProvider.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include <rclcpp/rclcpp.hpp>
#include <rclcpp_lifecycle/lifecycle_node.hpp>

#include "fuzz_support.h"
#include "task_center/param_manager.h"

namespace
{

constexpr size_t kMostInSet = 4;
constexpr size_t kMostInArray = 6;
constexpr size_t kMostText = 40;

struct Configured
{
  std::shared_ptr<rclcpp_lifecycle::LifecycleNode> node;
  std::shared_ptr<task_center::ParamManager> record;
};

Configured Configure()
{
  velkaron_fuzz::PrepareProcess();
  const char * argv[] = {"param_set_fuzzer"};
  rclcpp::init(1, argv, rclcpp::InitOptions(), rclcpp::SignalHandlerOptions::None);
  rclcpp::NodeOptions options;
  options.parameter_overrides({rclcpp::Parameter("error_code_list", std::vector<int64_t>{})});
  Configured configured;
  configured.node = std::make_shared<rclcpp_lifecycle::LifecycleNode>("task_center", options);
  configured.record = std::make_shared<task_center::ParamManager>(configured.node);
  configured.record->DeclareParameters();
  return configured;
}

int64_t Integer(FuzzedDataProvider & input)
{
  // Near the ends of 32 bits as often as anywhere else.
  switch (input.ConsumeIntegralInRange<int>(0, 3)) {
    case 0: return input.ConsumeIntegralInRange<int64_t>(-200, 200);
    case 1: return int64_t{INT32_MAX} + input.ConsumeIntegralInRange<int64_t>(-2, 2);
    case 2: return int64_t{INT32_MIN} + input.ConsumeIntegralInRange<int64_t>(-2, 2);
    default: return input.ConsumeIntegral<int64_t>();
  }
}

double Real(FuzzedDataProvider & input)
{
  switch (input.ConsumeIntegralInRange<int>(0, 3)) {
    case 0: return std::numeric_limits<double>::quiet_NaN();
    case 1: return std::numeric_limits<double>::infinity() * (input.ConsumeBool() ? 1 : -1);
    case 2: return input.ConsumeFloatingPointInRange<double>(-2.0, 2.0);
    default: return input.ConsumeFloatingPoint<double>();
  }
}

rclcpp::ParameterValue Value(FuzzedDataProvider & input)
{
  const size_t count = input.ConsumeIntegralInRange<size_t>(0, kMostInArray);
  switch (input.ConsumeIntegralInRange<int>(0, 6)) {
    case 0: return rclcpp::ParameterValue(input.ConsumeBool());
    case 1: return rclcpp::ParameterValue(Integer(input));
    case 2: return rclcpp::ParameterValue(Real(input));
    case 3: return rclcpp::ParameterValue(input.ConsumeRandomLengthString(kMostText));
    case 4: {
        std::vector<int64_t> numbers;
        for (size_t i = 0; i < count; ++i) {
          numbers.push_back(Integer(input));
        }
        return rclcpp::ParameterValue(numbers);
      }
    case 5: {
        std::vector<double> numbers;
        for (size_t i = 0; i < count; ++i) {
          numbers.push_back(Real(input));
        }
        return rclcpp::ParameterValue(numbers);
      }
    default: {
        std::vector<std::string> texts;
        for (size_t i = 0; i < count; ++i) {
          texts.push_back(input.ConsumeRandomLengthString(kMostText));
        }
        return rclcpp::ParameterValue(texts);
      }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t * data, size_t size)
{
  static const Configured center = Configure();
  auto & node = *center.node;
  FuzzedDataProvider input(data, size);
  const auto & rows = task_center::ParamManager::Settings().Rows();
  std::vector<rclcpp::Parameter> set;
  std::vector<std::string> names;
  const size_t count = input.ConsumeIntegralInRange<size_t>(1, kMostInSet);
  for (size_t i = 0; i < count; ++i) {
    const std::string & name =
      rows[input.ConsumeIntegralInRange<size_t>(0, rows.size() - 1)].name;
    set.emplace_back(name, Value(input));
    names.push_back(name);
  }
  const std::vector<rclcpp::Parameter> before = node.get_parameters(names);

  const auto result = node.set_parameters_atomically(set);
  if (!result.successful) {
    velkaron_fuzz::Check(!result.reason.empty());
    velkaron_fuzz::Check(node.get_parameters(names) == before);
    return 0;
  }
  // The next configuration, as the task center runs it after a cleanup: with the node's check.
  auto next = std::make_shared<task_center::ParamManager>(center.node);
  try {
    next->DeclareParameters(center.record->Check());
  } catch (...) {
    __builtin_trap();
  }
  // The next input starts from the settings as they were.
  velkaron_fuzz::Check(node.set_parameters_atomically(before).successful);
  return 0;
}
