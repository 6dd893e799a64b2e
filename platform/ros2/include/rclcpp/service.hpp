#ifndef RCLCPP__SERVICE_HPP_
#define RCLCPP__SERVICE_HPP_

#include <memory>
#include <string>
#include <utility>

#include "rclcpp/any_service_callback.hpp"
#include "rclcpp/detail/executable.hpp"
#include "rclcpp/detail/transport.hpp"
#include "rclcpp/macros.hpp"
#include "rmw/types.h"

namespace rclcpp
{
namespace node_interfaces
{
class NodeServicesInterface;
}
namespace detail
{
class RequestQueue;
}

class ServiceBase : public detail::Executable
{
public:
  RCLCPP_SMART_PTR_DEFINITIONS_NOT_COPYABLE(ServiceBase)

  // `service_name` is the fully resolved name.
  ServiceBase(
    const std::string & service_name, const detail::TypeKey & type,
    const rmw_qos_profile_t & qos_profile);
  virtual ~ServiceBase();

  const char * get_service_name();

  bool TakeReady(detail::TakenWork & work, SteadyTime & wake_at) override;
  bool HasReady() override;
  Kind GetKind() const override {return Kind::kService;}
  void ExecuteTaken(detail::TakenWork & work) override;

protected:
  virtual void HandleRequest(
    const rmw_request_id_t & request_id, const std::shared_ptr<void> & request) = 0;

  void SendTypeErasedResponse(const rmw_request_id_t & id, const std::shared_ptr<void> & response);

private:
  RCLCPP_DISABLE_COPY(ServiceBase)
  friend class node_interfaces::NodeServicesInterface;  // lists the link's endpoints under the node

  std::string service_name_;
  std::shared_ptr<detail::RequestQueue> queue_;
  std::unique_ptr<detail::ServiceLink> link_;
};

template<typename ServiceT>
class Service : public ServiceBase, public std::enable_shared_from_this<Service<ServiceT>>
{
public:
  using CallbackType = std::function<void (
        const std::shared_ptr<typename ServiceT::Request>,
        std::shared_ptr<typename ServiceT::Response>)>;
  using CallbackWithHeaderType = std::function<void (
        const std::shared_ptr<rmw_request_id_t>,
        const std::shared_ptr<typename ServiceT::Request>,
        std::shared_ptr<typename ServiceT::Response>)>;

  RCLCPP_SMART_PTR_DEFINITIONS(Service)

  // `service_name` is the fully resolved name; use Node::create_service.
  Service(
    const std::string & service_name, AnyServiceCallback<ServiceT> any_callback,
    const rmw_qos_profile_t & qos_profile)
  : ServiceBase(service_name, detail::MakeTypeKey<ServiceT>(), qos_profile),
    any_callback_(std::move(any_callback))
  {}

  virtual ~Service() = default;

  // Answers a request taken by a deferred-response callback.
  void send_response(rmw_request_id_t & req_id, typename ServiceT::Response & response)
  {
    this->SendTypeErasedResponse(
      req_id, std::make_shared<typename ServiceT::Response>(response));
  }

protected:
  void HandleRequest(
    const rmw_request_id_t & request_id, const std::shared_ptr<void> & request) override
  {
    auto typed_request = std::static_pointer_cast<typename ServiceT::Request>(request);
    // Only the callback forms that take the header get a copy of it of their own.
    std::shared_ptr<rmw_request_id_t> request_header;
    if (any_callback_.takes_request_header()) {
      request_header = std::make_shared<rmw_request_id_t>(request_id);
    }
    auto response = any_callback_.dispatch(
      this->shared_from_this(), request_header, std::move(typed_request));
    if (response) {
      this->SendTypeErasedResponse(request_id, response);
    }
  }

private:
  AnyServiceCallback<ServiceT> any_callback_;
};

}  // namespace rclcpp

#endif  // RCLCPP__SERVICE_HPP_
