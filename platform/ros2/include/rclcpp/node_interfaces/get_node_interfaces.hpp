#ifndef RCLCPP__NODE_INTERFACES__GET_NODE_INTERFACES_HPP_
#define RCLCPP__NODE_INTERFACES__GET_NODE_INTERFACES_HPP_

#include <memory>
#include <type_traits>
#include <utility>

#include "rclcpp/node_interfaces/node_base_interface.hpp"
#include "rclcpp/node_interfaces/node_clock_interface.hpp"
#include "rclcpp/node_interfaces/node_logging_interface.hpp"
#include "rclcpp/node_interfaces/node_timers_interface.hpp"
#include "rclcpp/node_interfaces/node_topics_interface.hpp"
#include "rclcpp/node_interfaces/node_services_interface.hpp"
#include "rclcpp/node_interfaces/node_graph_interface.hpp"
#include "rclcpp/node_interfaces/node_parameters_interface.hpp"
#include "rclcpp/node_interfaces/node_waitables_interface.hpp"

// get_node_<kind>_interface(node) for a node given as shared pointer, raw pointer or reference
// (anything with get_node_<kind>_interface()), or for the interface's own shared pointer.

namespace rclcpp
{
namespace node_interfaces
{
namespace detail
{

template<typename T>
struct IsPointerLike : std::is_pointer<T> {};

template<typename T>
struct IsPointerLike<std::shared_ptr<T>>: std::true_type {};

template<typename NodeT>
decltype(auto) Dereference(NodeT && node)
{
  if constexpr (IsPointerLike<std::decay_t<NodeT>>::value) {
    return *node;
  } else {
    return std::forward<NodeT>(node);
  }
}

}  // namespace detail

template<typename NodeT>
std::shared_ptr<NodeBaseInterface> get_node_base_interface(NodeT && node)
{
  if constexpr (std::is_convertible_v<std::decay_t<NodeT>, std::shared_ptr<NodeBaseInterface>>) {
    return node;
  } else {
    return detail::Dereference(std::forward<NodeT>(node)).get_node_base_interface();
  }
}

template<typename NodeT>
std::shared_ptr<NodeClockInterface> get_node_clock_interface(NodeT && node)
{
  if constexpr (std::is_convertible_v<std::decay_t<NodeT>, std::shared_ptr<NodeClockInterface>>) {
    return node;
  } else {
    return detail::Dereference(std::forward<NodeT>(node)).get_node_clock_interface();
  }
}

template<typename NodeT>
std::shared_ptr<NodeLoggingInterface> get_node_logging_interface(NodeT && node)
{
  if constexpr (std::is_convertible_v<std::decay_t<NodeT>, std::shared_ptr<NodeLoggingInterface>>) {
    return node;
  } else {
    return detail::Dereference(std::forward<NodeT>(node)).get_node_logging_interface();
  }
}

template<typename NodeT>
std::shared_ptr<NodeTimersInterface> get_node_timers_interface(NodeT && node)
{
  if constexpr (std::is_convertible_v<std::decay_t<NodeT>, std::shared_ptr<NodeTimersInterface>>) {
    return node;
  } else {
    return detail::Dereference(std::forward<NodeT>(node)).get_node_timers_interface();
  }
}

template<typename NodeT>
std::shared_ptr<NodeTopicsInterface> get_node_topics_interface(NodeT && node)
{
  if constexpr (std::is_convertible_v<std::decay_t<NodeT>, std::shared_ptr<NodeTopicsInterface>>) {
    return node;
  } else {
    return detail::Dereference(std::forward<NodeT>(node)).get_node_topics_interface();
  }
}

template<typename NodeT>
std::shared_ptr<NodeServicesInterface> get_node_services_interface(NodeT && node)
{
  if constexpr (std::is_convertible_v<std::decay_t<NodeT>, std::shared_ptr<NodeServicesInterface>>) {
    return node;
  } else {
    return detail::Dereference(std::forward<NodeT>(node)).get_node_services_interface();
  }
}

template<typename NodeT>
std::shared_ptr<NodeGraphInterface> get_node_graph_interface(NodeT && node)
{
  if constexpr (std::is_convertible_v<std::decay_t<NodeT>, std::shared_ptr<NodeGraphInterface>>) {
    return node;
  } else {
    return detail::Dereference(std::forward<NodeT>(node)).get_node_graph_interface();
  }
}

template<typename NodeT>
std::shared_ptr<NodeParametersInterface> get_node_parameters_interface(NodeT && node)
{
  if constexpr (std::is_convertible_v<std::decay_t<NodeT>, std::shared_ptr<NodeParametersInterface>>) {
    return node;
  } else {
    return detail::Dereference(std::forward<NodeT>(node)).get_node_parameters_interface();
  }
}

template<typename NodeT>
std::shared_ptr<NodeWaitablesInterface> get_node_waitables_interface(NodeT && node)
{
  if constexpr (std::is_convertible_v<std::decay_t<NodeT>, std::shared_ptr<NodeWaitablesInterface>>) {
    return node;
  } else {
    return detail::Dereference(std::forward<NodeT>(node)).get_node_waitables_interface();
  }
}

}  // namespace node_interfaces
}  // namespace rclcpp

#endif  // RCLCPP__NODE_INTERFACES__GET_NODE_INTERFACES_HPP_
