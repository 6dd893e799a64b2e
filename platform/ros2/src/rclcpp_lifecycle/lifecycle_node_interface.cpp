/*
 * Gives each life cycle callback a default that returns SUCCESS, so a node overrides only the
 * steps it needs.
 */
#include "rclcpp_lifecycle/node_interfaces/lifecycle_node_interface.hpp"

namespace rclcpp_lifecycle
{
namespace node_interfaces
{
using CR = LifecycleNodeInterface::CallbackReturn;
CR LifecycleNodeInterface::on_configure(const State &) {return CR::SUCCESS;}
CR LifecycleNodeInterface::on_cleanup(const State &) {return CR::SUCCESS;}
CR LifecycleNodeInterface::on_shutdown(const State &) {return CR::SUCCESS;}
CR LifecycleNodeInterface::on_activate(const State &) {return CR::SUCCESS;}
CR LifecycleNodeInterface::on_deactivate(const State &) {return CR::SUCCESS;}
// With this default, ChangeState returns a node to unconfigured after an error.
CR LifecycleNodeInterface::on_error(const State &) {return CR::SUCCESS;}
}  // namespace node_interfaces
}  // namespace rclcpp_lifecycle
