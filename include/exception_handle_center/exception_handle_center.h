#ifndef EXCEPTION_HANDLE_CENTER_EXCEPTION_HANDLE_CENTER_H
#define EXCEPTION_HANDLE_CENTER_EXCEPTION_HANDLE_CENTER_H

#include <memory>
#include <string>

#include <rclcpp_lifecycle/lifecycle_node.hpp>

namespace exception_handle_center
{

constexpr int kErrorNotConfigured = 101700001;
constexpr int kErrorNotActivated = 101700002;
constexpr int kErrorTreeXmlNull = 101700003;

// The lifecycle node "exception_handle_center": reacts to the system's error codes.
class ExceptionHandleCenter : public rclcpp_lifecycle::LifecycleNode
{
public:
  using CallbackReturn = rclcpp_lifecycle::node_interfaces::LifecycleNodeInterface::CallbackReturn;

  ExceptionHandleCenter();

  // Configures and activates the node; true only when it ends up active.
  bool Init();

  // Fails when "main_tree_xml" is empty; otherwise resolves the tree file under the package's
  // share directory.
  CallbackReturn on_configure(const rclcpp_lifecycle::State & previous_state) override;
  CallbackReturn on_activate(const rclcpp_lifecycle::State & previous_state) override;

private:
  // Value of "main_tree_xml", then the absolute path of the tree file.
  std::string tree_xml;
};

// The one exception handling center of the process, set by the process entry.
inline std::shared_ptr<ExceptionHandleCenter> g_exception_handle_center;

}  // namespace exception_handle_center

#endif  // EXCEPTION_HANDLE_CENTER_EXCEPTION_HANDLE_CENTER_H
