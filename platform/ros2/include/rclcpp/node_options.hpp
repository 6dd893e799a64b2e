#ifndef RCLCPP__NODE_OPTIONS_HPP_
#define RCLCPP__NODE_OPTIONS_HPP_

#include <memory>
#include <string>
#include <vector>

#include "rclcpp/context.hpp"
#include "rclcpp/contexts/default_context.hpp"
#include "rclcpp/parameter.hpp"
#include "rclcpp/publisher_options.hpp"
#include "rclcpp/qos.hpp"

namespace rclcpp
{

class NodeOptions
{
public:
  NodeOptions() = default;
  NodeOptions(const NodeOptions & other) = default;
  NodeOptions & operator=(const NodeOptions & other) = default;
  virtual ~NodeOptions() = default;

  rclcpp::Context::SharedPtr context() const {return context_;}
  NodeOptions & context(rclcpp::Context::SharedPtr context)
  {
    context_ = std::move(context);
    return *this;
  }

  // Node-local command line; only what follows "--ros-args" is read.
  const std::vector<std::string> & arguments() const {return arguments_;}
  NodeOptions & arguments(const std::vector<std::string> & arguments)
  {
    arguments_ = arguments;
    return *this;
  }

  std::vector<rclcpp::Parameter> & parameter_overrides() {return parameter_overrides_;}
  const std::vector<rclcpp::Parameter> & parameter_overrides() const {return parameter_overrides_;}
  NodeOptions & parameter_overrides(const std::vector<rclcpp::Parameter> & parameter_overrides)
  {
    parameter_overrides_ = parameter_overrides;
    return *this;
  }

  template<typename ParameterT>
  NodeOptions & append_parameter_override(const std::string & name, const ParameterT & value)
  {
    this->parameter_overrides().emplace_back(name, rclcpp::ParameterValue(value));
    return *this;
  }

  bool use_global_arguments() const {return use_global_arguments_;}
  NodeOptions & use_global_arguments(bool use_global_arguments)
  {
    use_global_arguments_ = use_global_arguments;
    return *this;
  }

  bool enable_rosout() const {return enable_rosout_;}
  NodeOptions & enable_rosout(bool enable_rosout)
  {
    enable_rosout_ = enable_rosout;
    return *this;
  }

  bool use_intra_process_comms() const {return use_intra_process_comms_;}
  NodeOptions & use_intra_process_comms(bool use_intra_process_comms)
  {
    use_intra_process_comms_ = use_intra_process_comms;
    return *this;
  }

  bool enable_topic_statistics() const {return enable_topic_statistics_;}
  NodeOptions & enable_topic_statistics(bool enable_topic_statistics)
  {
    enable_topic_statistics_ = enable_topic_statistics;
    return *this;
  }

  bool start_parameter_services() const {return start_parameter_services_;}
  NodeOptions & start_parameter_services(bool start_parameter_services)
  {
    start_parameter_services_ = start_parameter_services;
    return *this;
  }

  bool start_parameter_event_publisher() const {return start_parameter_event_publisher_;}
  NodeOptions & start_parameter_event_publisher(bool start_parameter_event_publisher)
  {
    start_parameter_event_publisher_ = start_parameter_event_publisher;
    return *this;
  }

  const rclcpp::QoS & clock_qos() const {return clock_qos_;}
  NodeOptions & clock_qos(const rclcpp::QoS & clock_qos)
  {
    clock_qos_ = clock_qos;
    return *this;
  }

  bool use_clock_thread() const {return use_clock_thread_;}
  NodeOptions & use_clock_thread(bool use_clock_thread)
  {
    use_clock_thread_ = use_clock_thread;
    return *this;
  }

  const rclcpp::QoS & parameter_event_qos() const {return parameter_event_qos_;}
  NodeOptions & parameter_event_qos(const rclcpp::QoS & parameter_event_qos)
  {
    parameter_event_qos_ = parameter_event_qos;
    return *this;
  }

  const rclcpp::QoS & rosout_qos() const {return rosout_qos_;}
  NodeOptions & rosout_qos(const rclcpp::QoS & rosout_qos)
  {
    rosout_qos_ = rosout_qos;
    return *this;
  }

  const rclcpp::PublisherOptionsBase & parameter_event_publisher_options() const
  {
    return parameter_event_publisher_options_;
  }
  NodeOptions & parameter_event_publisher_options(
    const rclcpp::PublisherOptionsBase & parameter_event_publisher_options)
  {
    parameter_event_publisher_options_ = parameter_event_publisher_options;
    return *this;
  }

  bool allow_undeclared_parameters() const {return allow_undeclared_parameters_;}
  NodeOptions & allow_undeclared_parameters(bool allow_undeclared_parameters)
  {
    allow_undeclared_parameters_ = allow_undeclared_parameters;
    return *this;
  }

  bool automatically_declare_parameters_from_overrides() const
  {
    return automatically_declare_parameters_from_overrides_;
  }
  NodeOptions & automatically_declare_parameters_from_overrides(
    bool automatically_declare_parameters_from_overrides)
  {
    automatically_declare_parameters_from_overrides_ =
      automatically_declare_parameters_from_overrides;
    return *this;
  }

private:
  rclcpp::Context::SharedPtr context_ {rclcpp::contexts::get_global_default_context()};
  std::vector<std::string> arguments_ {};
  std::vector<rclcpp::Parameter> parameter_overrides_ {};
  bool use_global_arguments_ {true};
  bool enable_rosout_ {true};
  bool use_intra_process_comms_ {false};
  bool enable_topic_statistics_ {false};
  bool start_parameter_services_ {true};
  bool start_parameter_event_publisher_ {true};
  rclcpp::QoS clock_qos_ = rclcpp::ClockQoS();
  bool use_clock_thread_ {true};
  rclcpp::QoS parameter_event_qos_ = rclcpp::ParameterEventsQoS(
    rclcpp::QoSInitialization::from_rmw(rmw_qos_profile_parameter_events));
  rclcpp::QoS rosout_qos_ = rclcpp::RosoutQoS();
  rclcpp::PublisherOptionsBase parameter_event_publisher_options_ = [] {
      rclcpp::PublisherOptionsBase options;
      options.qos_overriding_options = rclcpp::QosOverridingOptions{
        rclcpp::QosPolicyKind::Depth, rclcpp::QosPolicyKind::Durability,
        rclcpp::QosPolicyKind::History, rclcpp::QosPolicyKind::Reliability};
      return options;
    }();
  bool allow_undeclared_parameters_ {false};
  bool automatically_declare_parameters_from_overrides_ {false};
};

}  // namespace rclcpp

#endif  // RCLCPP__NODE_OPTIONS_HPP_
