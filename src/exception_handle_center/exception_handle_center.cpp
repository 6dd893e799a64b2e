#include "exception_handle_center/exception_handle_center.h"

#include <ament_index_cpp/get_package_share_directory.hpp>
#include <lifecycle_msgs/msg/state.hpp>

#include "exception_handle_center/exception_handle_center_constants.h"

namespace exception_handle_center
{

ExceptionHandleCenter::ExceptionHandleCenter()
: rclcpp_lifecycle::LifecycleNode("exception_handle_center", rclcpp::NodeOptions())
{
}

bool ExceptionHandleCenter::Init()
{
  // Judged by the state reached: a transition that throws leaves the node finalized, which is
  // neither configured nor active.
  if (configure().id() != lifecycle_msgs::msg::State::PRIMARY_STATE_INACTIVE) {
    RCLCPP_ERROR(get_logger(), "ErrorCode: %d, Exception handle center is not configured",
      kErrorNotConfigured);
    return false;
  }
  if (activate().id() != lifecycle_msgs::msg::State::PRIMARY_STATE_ACTIVE) {
    RCLCPP_ERROR(get_logger(), "ErrorCode: %d, Exception handle center is not activated",
      kErrorNotActivated);
    return false;
  }
  return true;
}

ExceptionHandleCenter::CallbackReturn ExceptionHandleCenter::on_configure(
  const rclcpp_lifecycle::State &)
{
  tree_xml = declare_parameter<std::string>(param::main_tree_xml, param_default::main_tree_xml);
  if (tree_xml.empty()) {
    RCLCPP_ERROR(get_logger(), "ErrorCode: %d, tree_xml is null", kErrorTreeXmlNull);
    return CallbackReturn::FAILURE;
  }
  // Joined without a separator: the default begins with "/".
  tree_xml = ament_index_cpp::get_package_share_directory(PackageName) + tree_xml;
  RCLCPP_INFO(get_logger(), "tree_xml : %s", tree_xml.c_str());
  declare_parameter<int64_t>(param::try_recovery_error_space,
    param_default::try_recovery_error_space);
  declare_parameter<int64_t>(param::error_handler_thread_num,
    param_default::error_handler_thread_num);
  declare_parameter<int64_t>(param::lock_wheel_timeout, param_default::lock_wheel_timeout);
  return CallbackReturn::SUCCESS;
}

ExceptionHandleCenter::CallbackReturn ExceptionHandleCenter::on_activate(
  const rclcpp_lifecycle::State &)
{
  RCLCPP_INFO(get_logger(), "ExceptionHandleCenter activated");
  return CallbackReturn::SUCCESS;
}

}  // namespace exception_handle_center
