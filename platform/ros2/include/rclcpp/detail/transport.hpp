#ifndef RCLCPP__DETAIL__TRANSPORT_HPP_
#define RCLCPP__DETAIL__TRANSPORT_HPP_

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <type_traits>
#include <typeindex>
#include <typeinfo>
#include <vector>

#include "rclcpp/detail/message_pool.hpp"
#include "rmw/types.h"
#include "rmw_dds_common/msg/gid.hpp"
#include "rosidl_runtime_cpp/traits.hpp"
#include "rosidl_typesupport_cdr/cdr.hpp"

namespace rclcpp
{
namespace detail
{

// How a message type travels between processes: its DDS type name and its CDR codec.
struct WireType
{
  std::string dds_name;  // "pkg::msg::dds_::Name_"
  // Encoded size; then the encoding, written straight into memory of that size (a DDS payload).
  size_t (*serialized_size)(const void * message);
  void (*serialize_into)(const void * message, uint8_t * out);
  // Null (with the reason in `error`) for a malformed or truncated sample.
  std::shared_ptr<void> (*deserialize)(const uint8_t * data, size_t size, std::string & error);
};

// Identifies a message or service type: endpoints only meet when their types are equal.
// `wire` (the message, or a service's request) and `reply_wire` (a service's response) are null
// for types without generated type support: those stay inside the process.
struct TypeKey
{
  std::type_index id;
  std::string name;
  const WireType * wire = nullptr;
  const WireType * reply_wire = nullptr;
};

// "pkg/msg/Name" -> "pkg::msg::dds_::Name_" (also for srv and action types).
inline std::string DdsTypeName(const std::string & ros_name)
{
  auto slash = ros_name.rfind('/');
  auto first = ros_name.find('/');
  if (slash == std::string::npos || first == slash) {
    return ros_name;
  }
  return ros_name.substr(0, first) + "::" + ros_name.substr(first + 1, slash - first - 1) +
         "::dds_::" + ros_name.substr(slash + 1) + "_";
}

template<typename T>
const WireType * WireTypeOf()
{
  static const WireType type{
    DdsTypeName(rosidl_generator_traits::name<T>()),
    [](const void * message) {
      return rosidl_typesupport_cdr::SerializedSize(*static_cast<const T *>(message));
    },
    [](const void * message, uint8_t * out) {
      rosidl_typesupport_cdr::SerializeInto(*static_cast<const T *>(message), out);
    },
    [](const uint8_t * data, size_t size, std::string & error) -> std::shared_ptr<void> {
      auto message = std::allocate_shared<T>(MessageBlockAllocator<T>());
      if (!rosidl_typesupport_cdr::Deserialize(data, size, *message, &error)) {
        return nullptr;
      }
      return message;
    }};
  return &type;
}

template<typename T>
TypeKey MakeTypeKey()
{
  TypeKey key{std::type_index(typeid(T)), typeid(T).name()};
  if constexpr (rosidl_generator_traits::is_service<T>::value) {
    key.name = rosidl_generator_traits::name<T>();
    key.wire = WireTypeOf<typename T::Request>();
    key.reply_wire = WireTypeOf<typename T::Response>();
  } else if constexpr (rosidl_generator_traits::is_message<T>::value) {
    key.name = rosidl_generator_traits::name<T>();
    key.wire = WireTypeOf<T>();
  }
  return key;
}

// A node's list of its DDS readers and writers, as ros_discovery_info announces them.
class EndpointOwner
{
public:
  virtual ~EndpointOwner() = default;
  virtual void AddEndpoint(const rmw_dds_common::msg::Gid & gid, bool is_writer) = 0;
  virtual void RemoveEndpoint(const rmw_dds_common::msg::Gid & gid, bool is_writer) = 0;
};

using SteadyTime = std::chrono::steady_clock::time_point;
// The lifespan end of a message whose publisher keeps it for ever.
constexpr SteadyTime kNeverExpires = SteadyTime::max();

// Receiving ends, implemented by the entities' queues. The transport holds them weakly.
class MessageSink
{
public:
  virtual ~MessageSink() = default;
  // `lifespan_end`: from then on the message is no longer taken (kNeverExpires: never).
  virtual void Deliver(const std::shared_ptr<const void> & message, SteadyTime lifespan_end) = 0;
};

class RequestSink
{
public:
  virtual ~RequestSink() = default;
  virtual void DeliverRequest(
    const rmw_request_id_t & id, const std::shared_ptr<void> & request) = 0;
};

class ResponseSink
{
public:
  virtual ~ResponseSink() = default;
  virtual void DeliverResponse(
    const rmw_request_id_t & id, const std::shared_ptr<void> & response) = 0;
};

// Told the name of the QoS policy ("RELIABILITY_QOS_POLICY", ...) that keeps an endpoint from
// one it met; may be called on any thread, also after the endpoint is gone.
using IncompatibleQosHandler = std::function<void (const char * policy)>;

// Registrations; destroying one removes the endpoint from the graph.
class PublisherLink
{
public:
  virtual ~PublisherLink() = default;
  // Lists the link's DDS readers and writers under `owner` for as long as the link lives.
  virtual void SetOwner(const std::shared_ptr<EndpointOwner> & owner) {(void)owner;}
  // Never blocks on a slow subscriber.
  virtual void Publish(const std::shared_ptr<const void> & message) = 0;
  // Publishes a message the caller keeps: `share` makes the copy in-process subscriptions and a
  // kept history hold, only when there are any; other processes get `message` encoded.
  virtual void PublishBorrowed(
    const void * message, std::shared_ptr<const void> (*share)(const void *))
  {
    Publish(share(message));
  }
  // Subscriptions this publisher matched.
  virtual size_t SubscriptionCount() const = 0;
  // For a publisher whose liveliness is asserted by hand.
  virtual void AssertLiveliness() {}
};

class SubscriptionLink
{
public:
  virtual ~SubscriptionLink() = default;
  // Lists the link's DDS readers and writers under `owner` for as long as the link lives.
  virtual void SetOwner(const std::shared_ptr<EndpointOwner> & owner) {(void)owner;}
  // Publishers this subscription matched.
  virtual size_t PublisherCount() const = 0;
};

class ServiceLink
{
public:
  virtual ~ServiceLink() = default;
  // Lists the link's DDS readers and writers under `owner` for as long as the link lives.
  virtual void SetOwner(const std::shared_ptr<EndpointOwner> & owner) {(void)owner;}
  // A response for a client that is gone is dropped.
  virtual void SendResponse(
    const rmw_request_id_t & id, const std::shared_ptr<void> & response) = 0;
};

class ClientLink
{
public:
  virtual ~ClientLink() = default;
  // Lists the link's DDS readers and writers under `owner` for as long as the link lives.
  virtual void SetOwner(const std::shared_ptr<EndpointOwner> & owner) {(void)owner;}
  // False when no service of that name and type matched (the request is dropped).
  virtual bool SendRequest(int64_t sequence_number, const std::shared_ptr<void> & request) = 0;
  virtual bool ServiceIsReady() const = 0;
};

// How endpoints find each other. The process-wide instance passes shared pointers between
// endpoints of one process; another implementation could carry them over a wire. Endpoints meet
// when their names and types are equal and their QoS match as DDS matches them; a publisher or
// subscription that meets one whose QoS does not match is told through `on_incompatible`
// (may be empty).
class Transport
{
public:
  virtual ~Transport() = default;

  static Transport & Get();

  virtual std::unique_ptr<PublisherLink> AddPublisher(
    const std::string & topic, const TypeKey & type, const rmw_qos_profile_t & qos,
    IncompatibleQosHandler on_incompatible) = 0;

  virtual std::unique_ptr<SubscriptionLink> AddSubscription(
    const std::string & topic, const TypeKey & type, const rmw_qos_profile_t & qos,
    std::weak_ptr<MessageSink> sink, IncompatibleQosHandler on_incompatible) = 0;

  virtual std::unique_ptr<ServiceLink> AddService(
    const std::string & name, const TypeKey & type, const rmw_qos_profile_t & qos,
    std::weak_ptr<RequestSink> sink) = 0;

  virtual std::unique_ptr<ClientLink> AddClient(
    const std::string & name, const TypeKey & type, const rmw_qos_profile_t & qos,
    std::weak_ptr<ResponseSink> sink) = 0;

  // ROS names and types ("/x" -> {"pkg/msg/Name"}) of the topics, or of the services, known.
  virtual std::map<std::string, std::vector<std::string>> GetNamesAndTypes(bool services) const = 0;

  // Every publisher or subscription of the topic, whatever its QoS.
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
