#ifndef RCLCPP__DETAIL__TRANSPORT_HPP_
#define RCLCPP__DETAIL__TRANSPORT_HPP_

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <type_traits>
#include <typeindex>
#include <typeinfo>

#include "rmw/types.h"
#include "rosidl_runtime_cpp/traits.hpp"

namespace rclcpp
{
namespace detail
{

// Identifies a message or service type: endpoints only meet when their types are equal.
struct TypeKey
{
  std::type_index id;
  std::string name;
};

template<typename T, typename = void>
struct HasRosTypeName : std::false_type {};

template<typename T>
struct HasRosTypeName<T, std::enable_if_t<
    rosidl_generator_traits::is_message<T>::value ||
    rosidl_generator_traits::is_service<T>::value>>: std::true_type {};

template<typename T>
TypeKey MakeTypeKey()
{
  if constexpr (HasRosTypeName<T>::value) {
    return TypeKey{std::type_index(typeid(T)), rosidl_generator_traits::name<T>()};
  } else {
    return TypeKey{std::type_index(typeid(T)), typeid(T).name()};
  }
}

// Receiving ends, implemented by the entities' queues. The transport holds them weakly.
class MessageSink
{
public:
  virtual ~MessageSink() = default;
  virtual void Deliver(const std::shared_ptr<const void> & message) = 0;
};

class RequestSink
{
public:
  virtual ~RequestSink() = default;
  virtual void DeliverRequest(const rmw_request_id_t & id, const std::shared_ptr<void> & request) = 0;
};

class ResponseSink
{
public:
  virtual ~ResponseSink() = default;
  virtual void DeliverResponse(
    const rmw_request_id_t & id, const std::shared_ptr<void> & response) = 0;
};

// Registrations; destroying one removes the endpoint from the graph.
class PublisherLink
{
public:
  virtual ~PublisherLink() = default;
  // Never blocks on a slow subscriber.
  virtual void Publish(const std::shared_ptr<const void> & message) = 0;
  virtual size_t SubscriptionCount() const = 0;
};

class SubscriptionLink
{
public:
  virtual ~SubscriptionLink() = default;
  virtual size_t PublisherCount() const = 0;
};

class ServiceLink
{
public:
  virtual ~ServiceLink() = default;
  // A response for a client that is gone is dropped.
  virtual void SendResponse(const rmw_request_id_t & id, const std::shared_ptr<void> & response) = 0;
};

class ClientLink
{
public:
  virtual ~ClientLink() = default;
  // False when no service of that name and type exists (the request is dropped).
  virtual bool SendRequest(int64_t sequence_number, const std::shared_ptr<void> & request) = 0;
  virtual bool ServiceIsReady() const = 0;
};

// How endpoints find each other. The process-wide instance passes shared pointers between
// endpoints of one process; another implementation could carry them over a wire.
class Transport
{
public:
  virtual ~Transport() = default;

  static Transport & Get();

  virtual std::unique_ptr<PublisherLink> AddPublisher(
    const std::string & topic, const TypeKey & type, const rmw_qos_profile_t & qos) = 0;

  virtual std::unique_ptr<SubscriptionLink> AddSubscription(
    const std::string & topic, const TypeKey & type, const rmw_qos_profile_t & qos,
    std::weak_ptr<MessageSink> sink) = 0;

  virtual std::unique_ptr<ServiceLink> AddService(
    const std::string & name, const TypeKey & type, std::weak_ptr<RequestSink> sink) = 0;

  virtual std::unique_ptr<ClientLink> AddClient(
    const std::string & name, const TypeKey & type, std::weak_ptr<ResponseSink> sink) = 0;

  virtual size_t CountPublishers(const std::string & topic) const = 0;
  virtual size_t CountSubscribers(const std::string & topic) const = 0;

  // Blocks until `done()` holds or the deadline passes; re-checks on every graph change and on
  // WakeGraphWaiters. Returns done().
  virtual bool WaitForGraph(
    const std::function<bool()> & done, std::chrono::steady_clock::time_point deadline) = 0;
  virtual void WakeGraphWaiters() = 0;
};

}  // namespace detail
}  // namespace rclcpp

#endif  // RCLCPP__DETAIL__TRANSPORT_HPP_
