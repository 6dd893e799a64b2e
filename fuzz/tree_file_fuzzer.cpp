// The exception handling center's tree file, as a package update, a full disk or a hand edit may
// leave it. Input: the file's content. The center, configured once, is activated on it: whatever
// it holds, the activation either starts the trees or is refused, and the center stays one that
// can be activated again (never an exception out of the transition, never a crash).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <lifecycle_msgs/msg/state.hpp>
#include <rclcpp/rclcpp.hpp>

#include "exception_handle_center/exception_handle_center.h"
#include "fuzz_support.h"

namespace
{

constexpr char kTreeFile[] = "/xml/fuzzed_tree.xml";

std::string TreePath()
{
  return velkaron_fuzz::Root() + "/share/velkaron_task_center" + kTreeFile;
}

std::shared_ptr<exception_handle_center::ExceptionHandleCenter> Configure()
{
  velkaron_fuzz::PrepareProcess();
  const std::string & root = velkaron_fuzz::Root();
  velkaron_fuzz::WriteFile(root + "/share/ament_index/resource_index/packages/velkaron_task_center",
    "");
  velkaron_fuzz::WriteFile(TreePath(), "");
  setenv("AMENT_PREFIX_PATH", root.c_str(), 1);
  const char * argv[] = {"tree_file_fuzzer"};
  rclcpp::init(1, argv, rclcpp::InitOptions(), rclcpp::SignalHandlerOptions::None);
  rclcpp::NodeOptions options;
  options.parameter_overrides({
      rclcpp::Parameter("main_tree_xml", std::string(kTreeFile)),
      rclcpp::Parameter("error_code_list", std::vector<int64_t>{100}),
      rclcpp::Parameter("error_handler_thread_num", int64_t{1}),
      rclcpp::Parameter("error_upload_server_address", std::string())});
  auto center = std::make_shared<exception_handle_center::ExceptionHandleCenter>(options);
  exception_handle_center::SetExceptionHandleCenterInstance(center);
  velkaron_fuzz::Check(
    center->configure().id() == lifecycle_msgs::msg::State::PRIMARY_STATE_INACTIVE);
  return center;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t * data, size_t size)
{
  using State = lifecycle_msgs::msg::State;
  static const auto center = Configure();
  velkaron_fuzz::Check(velkaron_fuzz::WriteFile(TreePath(),
    std::string(reinterpret_cast<const char *>(data), size)));
  if (center->activate().id() == State::PRIMARY_STATE_ACTIVE) {
    velkaron_fuzz::Check(center->deactivate().id() == State::PRIMARY_STATE_INACTIVE);
  }
  velkaron_fuzz::Check(center->get_current_state().id() == State::PRIMARY_STATE_INACTIVE);
  return 0;
}
