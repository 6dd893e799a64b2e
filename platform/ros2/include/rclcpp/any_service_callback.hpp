#ifndef RCLCPP__ANY_SERVICE_CALLBACK_HPP_
#define RCLCPP__ANY_SERVICE_CALLBACK_HPP_

#include <functional>
#include <memory>
#include <stdexcept>
#include <type_traits>
#include <utility>

#include "rmw/types.h"

namespace rclcpp
{

template<typename ServiceT>
class Service;

// Holds a service callback of any accepted form:
//   void(std::shared_ptr<Request>, std::shared_ptr<Response>)
//   void(std::shared_ptr<rmw_request_id_t>, std::shared_ptr<Request>, std::shared_ptr<Response>)
// and the deferred forms, which answer later through Service::send_response:
//   void(std::shared_ptr<rmw_request_id_t>, std::shared_ptr<Request>)
//   void(std::shared_ptr<Service<ServiceT>>, std::shared_ptr<rmw_request_id_t>,
//        std::shared_ptr<Request>)
template<typename ServiceT>
class AnyServiceCallback
{
public:
  using Request = typename ServiceT::Request;
  using Response = typename ServiceT::Response;
  using SharedPtrCallback =
    std::function<void (const std::shared_ptr<Request>, std::shared_ptr<Response>)>;
  using SharedPtrWithRequestHeaderCallback = std::function<void (
        const std::shared_ptr<rmw_request_id_t>, const std::shared_ptr<Request>,
        std::shared_ptr<Response>)>;
  using SharedPtrDeferResponseCallback = std::function<void (
        const std::shared_ptr<rmw_request_id_t>, const std::shared_ptr<Request>)>;
  using SharedPtrDeferResponseCallbackWithServiceHandle = std::function<void (
        const std::shared_ptr<rclcpp::Service<ServiceT>>, const std::shared_ptr<rmw_request_id_t>,
        const std::shared_ptr<Request>)>;

  template<typename CallbackT>
  void set(CallbackT && callback)
  {
    using C = std::decay_t<CallbackT>;
    if constexpr (std::is_invocable_v<C &, std::shared_ptr<Request>, std::shared_ptr<Response>>) {
      plain_ = std::forward<CallbackT>(callback);
    } else if constexpr (std::is_invocable_v<C &, std::shared_ptr<rmw_request_id_t>,
      std::shared_ptr<Request>, std::shared_ptr<Response>>)
    {
      with_header_ = std::forward<CallbackT>(callback);
    } else if constexpr (std::is_invocable_v<C &, std::shared_ptr<rmw_request_id_t>,
      std::shared_ptr<Request>>)
    {
      defer_ = std::forward<CallbackT>(callback);
    } else if constexpr (std::is_invocable_v<C &, std::shared_ptr<rclcpp::Service<ServiceT>>,
      std::shared_ptr<rmw_request_id_t>, std::shared_ptr<Request>>)
    {
      defer_with_handle_ = std::forward<CallbackT>(callback);
    } else {
      static_assert(
        std::is_invocable_v<C &, std::shared_ptr<Request>, std::shared_ptr<Response>>,
        "service callback must take (std::shared_ptr<Request>, std::shared_ptr<Response>) or "
        "(std::shared_ptr<rmw_request_id_t>, std::shared_ptr<Request>, "
        "std::shared_ptr<Response>)");
    }
  }

  // True when the callback takes the request header (the deferred forms and the one with it).
  bool takes_request_header() const
  {
    return !plain_;
  }

  // Runs the callback; returns the response to send now, or nullptr for deferred forms.
  // `request_header` may be null when the callback does not take it.
  std::shared_ptr<Response> dispatch(
    const std::shared_ptr<rclcpp::Service<ServiceT>> & service_handle,
    const std::shared_ptr<rmw_request_id_t> & request_header,
    std::shared_ptr<Request> request)
  {
    if (defer_) {
      defer_(request_header, std::move(request));
      return nullptr;
    }
    if (defer_with_handle_) {
      defer_with_handle_(service_handle, request_header, std::move(request));
      return nullptr;
    }
    auto response = std::make_shared<Response>();
    if (plain_) {
      plain_(std::move(request), response);
    } else if (with_header_) {
      with_header_(request_header, std::move(request), response);
    } else {
      throw std::runtime_error("unexpected request without any callback set");
    }
    return response;
  }

private:
  SharedPtrCallback plain_;
  SharedPtrWithRequestHeaderCallback with_header_;
  SharedPtrDeferResponseCallback defer_;
  SharedPtrDeferResponseCallbackWithServiceHandle defer_with_handle_;
};

}  // namespace rclcpp

#endif  // RCLCPP__ANY_SERVICE_CALLBACK_HPP_
