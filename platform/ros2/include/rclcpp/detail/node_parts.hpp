#ifndef RCLCPP__DETAIL__NODE_PARTS_HPP_
#define RCLCPP__DETAIL__NODE_PARTS_HPP_

#include <memory>
#include <string>

#include "rclcpp/node_interfaces/node_base_interface.hpp"
#include "rclcpp/node_interfaces/node_clock_interface.hpp"
#include "rclcpp/node_interfaces/node_graph_interface.hpp"
#include "rclcpp/node_interfaces/node_logging_interface.hpp"
#include "rclcpp/node_interfaces/node_parameters_interface.hpp"
#include "rclcpp/node_interfaces/node_services_interface.hpp"
#include "rclcpp/node_interfaces/node_timers_interface.hpp"
#include "rclcpp/node_interfaces/node_topics_interface.hpp"
#include "rclcpp/node_options.hpp"

namespace rclcpp
{
class ParameterService;
class TimeSource;

namespace detail
{

// The interfaces one node is made of; shared by rclcpp::Node and rclcpp_lifecycle::LifecycleNode.
struct NodeParts
{
  NodeParts(
    const std::string & node_name, const std::string & namespace_,
    const rclcpp::NodeOptions & options);
  ~NodeParts();

  rclcpp::NodeOptions options;
  std::shared_ptr<node_interfaces::NodeBaseInterface> base;
  std::shared_ptr<node_interfaces::NodeLoggingInterface> logging;
  std::shared_ptr<node_interfaces::NodeGraphInterface> graph;
  std::shared_ptr<node_interfaces::NodeTimersInterface> timers;
  std::shared_ptr<node_interfaces::NodeTopicsInterface> topics;
  std::shared_ptr<node_interfaces::NodeServicesInterface> services;
  std::shared_ptr<node_interfaces::NodeClockInterface> clock;
  std::shared_ptr<node_interfaces::NodeParametersInterface> parameters;
  std::shared_ptr<rclcpp::TimeSource> time_source;
  std::shared_ptr<rclcpp::ParameterService> parameter_service;
  std::shared_ptr<void> rosout;  // publishes the node's log records on /rosout while held
};

}  // namespace detail
}  // namespace rclcpp

#endif  // RCLCPP__DETAIL__NODE_PARTS_HPP_
