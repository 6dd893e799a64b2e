#include "rclcpp/parameter_service.hpp"

#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "rclcpp/create_service.hpp"
#include "rclcpp/exceptions.hpp"
#include "rclcpp/logging.hpp"

namespace rclcpp
{
namespace
{

rclcpp::Logger Log() {return rclcpp::get_logger("rclcpp");}

// One service of the node's "~/<name>", answered by `answer`. A request the node's parameters
// refuse with an exception (an unknown parameter, a malformed value) is answered by `refuse`,
// so no request a peer sends can end the process.
template<typename ServiceT, typename AnswerT, typename RefuseT>
typename rclcpp::Service<ServiceT>::SharedPtr Offer(
  const std::shared_ptr<node_interfaces::NodeBaseInterface> & node_base,
  const std::shared_ptr<node_interfaces::NodeServicesInterface> & node_services,
  const char * name, const rmw_qos_profile_t & qos, AnswerT answer, RefuseT refuse)
{
  return rclcpp::create_service<ServiceT>(
    node_base, node_services, std::string("~/") + name,
    [answer, refuse, name](
      const std::shared_ptr<typename ServiceT::Request> request,
      std::shared_ptr<typename ServiceT::Response> response) {
      try {
        answer(*request, *response);
      } catch (const std::exception & ex) {
        RCLCPP_DEBUG(Log(), "Parameter service '%s' refused a request: %s", name, ex.what());
        refuse(*response, ex.what());
      }
    },
    qos, nullptr);
}

rcl_interfaces::msg::SetParametersResult Refusal(const std::string & reason)
{
  rcl_interfaces::msg::SetParametersResult result;
  result.successful = false;
  result.reason = reason;
  return result;
}

std::vector<rclcpp::Parameter> FromMessages(
  const std::vector<rcl_interfaces::msg::Parameter> & messages)
{
  std::vector<rclcpp::Parameter> parameters;
  parameters.reserve(messages.size());
  for (const auto & message : messages) {
    parameters.push_back(rclcpp::Parameter::from_parameter_msg(message));
  }
  return parameters;
}

}  // namespace

ParameterService::ParameterService(
  const std::shared_ptr<node_interfaces::NodeBaseInterface> node_base,
  const std::shared_ptr<node_interfaces::NodeServicesInterface> node_services,
  rclcpp::node_interfaces::NodeParametersInterface * node_params,
  const rmw_qos_profile_t & qos_profile)
: ParameterService(
    node_base, node_services,
    std::shared_ptr<rclcpp::node_interfaces::NodeParametersInterface>(
      std::shared_ptr<void>(), node_params),
    qos_profile)
{}

ParameterService::ParameterService(
  const std::shared_ptr<node_interfaces::NodeBaseInterface> node_base,
  const std::shared_ptr<node_interfaces::NodeServicesInterface> node_services,
  std::shared_ptr<rclcpp::node_interfaces::NodeParametersInterface> node_params,
  const rmw_qos_profile_t & qos_profile)
{
  using rcl_interfaces::srv::DescribeParameters;
  using rcl_interfaces::srv::GetParameters;
  using rcl_interfaces::srv::GetParameterTypes;
  using rcl_interfaces::srv::ListParameters;
  using rcl_interfaces::srv::SetParameters;
  using rcl_interfaces::srv::SetParametersAtomically;

  // Unknown names give an empty answer, as a Humble node gives it.
  get_parameters_service_ = Offer<GetParameters>(
    node_base, node_services, "get_parameters", qos_profile,
    [node_params](const GetParameters::Request & request, GetParameters::Response & response) {
      for (const auto & parameter : node_params->get_parameters(request.names)) {
        response.values.push_back(parameter.get_value_message());
      }
    },
    [](GetParameters::Response & response, const char *) {response.values.clear();});

  get_parameter_types_service_ = Offer<GetParameterTypes>(
    node_base, node_services, "get_parameter_types", qos_profile,
    [node_params](
      const GetParameterTypes::Request & request, GetParameterTypes::Response & response) {
      response.types = node_params->get_parameter_types(request.names);
    },
    [](GetParameterTypes::Response & response, const char *) {response.types.clear();});

  // One at a time: each parameter gets its own result.
  set_parameters_service_ = Offer<SetParameters>(
    node_base, node_services, "set_parameters", qos_profile,
    [node_params](const SetParameters::Request & request, SetParameters::Response & response) {
      for (const auto & message : request.parameters) {
        rcl_interfaces::msg::SetParametersResult result;
        try {
          result = node_params->set_parameters_atomically(
            {rclcpp::Parameter::from_parameter_msg(message)});
        } catch (const std::exception & ex) {
          result = Refusal(ex.what());
        }
        response.results.push_back(result);
      }
    },
    [](SetParameters::Response &, const char *) {});

  set_parameters_atomically_service_ = Offer<SetParametersAtomically>(
    node_base, node_services, "set_parameters_atomically", qos_profile,
    [node_params](
      const SetParametersAtomically::Request & request,
      SetParametersAtomically::Response & response) {
      try {
        response.result = node_params->set_parameters_atomically(FromMessages(request.parameters));
      } catch (const rclcpp::exceptions::ParameterNotDeclaredException &) {
        response.result = Refusal("One or more parameters were not declared before setting");
      }
    },
    [](SetParametersAtomically::Response & response, const char * reason) {
      response.result = Refusal(reason);
    });

  describe_parameters_service_ = Offer<DescribeParameters>(
    node_base, node_services, "describe_parameters", qos_profile,
    [node_params](
      const DescribeParameters::Request & request, DescribeParameters::Response & response) {
      response.descriptors = node_params->describe_parameters(request.names);
    },
    [](DescribeParameters::Response & response, const char *) {response.descriptors.clear();});

  list_parameters_service_ = Offer<ListParameters>(
    node_base, node_services, "list_parameters", qos_profile,
    [node_params](const ListParameters::Request & request, ListParameters::Response & response) {
      response.result = node_params->list_parameters(request.prefixes, request.depth);
    },
    [](ListParameters::Response &, const char *) {});
}

}  // namespace rclcpp
