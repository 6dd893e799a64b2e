#ifndef RCLCPP_SRC__DDS_PARTICIPANT_HPP_
#define RCLCPP_SRC__DDS_PARTICIPANT_HPP_

// The process's one DDS participant (Fast DDS) and what it knows of the graph beyond the process.
// Names and types follow ROS 2 on DDS: topic "/x" travels as "rt/x", service "/s" as
// "rq/sRequest" and "rr/sReply", type pkg/msg/Name as "pkg::msg::dds_::Name_".

#include <fastdds/dds/domain/DomainParticipant.hpp>
#include <fastdds/dds/domain/DomainParticipantListener.hpp>
#include <fastdds/dds/domain/qos/DomainParticipantQos.hpp>
#include <fastdds/dds/publisher/DataWriter.hpp>
#include <fastdds/dds/publisher/Publisher.hpp>
#include <fastdds/dds/subscriber/DataReader.hpp>
#include <fastdds/dds/subscriber/Subscriber.hpp>
#include <fastdds/dds/topic/Topic.hpp>
#include <fastdds/dds/topic/TopicDataType.hpp>

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "./qos_match.hpp"
#include "rclcpp/detail/transport.hpp"
#include "rmw/types.h"

namespace rclcpp
{
namespace detail
{

namespace dds = eprosima::fastdds::dds;
namespace rtps = eprosima::fastrtps::rtps;

// A message on its way out, encoded by its codec straight into the writer's payload.
struct OutgoingSample
{
  const WireType * type = nullptr;
  const void * message = nullptr;
  uint32_t size = 0;  // counted when the writer sizes its payload
};

// A message taken from a reader, decoded by `type` straight from the received payload.
struct IncomingSample
{
  const WireType * type = nullptr;
  std::shared_ptr<void> message;  // null when the sample was malformed
  std::string error;
  size_t size = 0;  // bytes received
  bool skip = false;  // taken without decoding (a sample of our own participant)
};

// One endpoint seen on the network, our own process's included.
struct GraphEndpoint
{
  std::string topic;  // DDS topic name ("rt/x", "rq/sRequest", ...)
  std::string type;   // DDS type name
  bool is_writer;
  bool local;         // of our own participant
  MatchQos qos;       // as it announced it
};

struct DdsSettings
{
  bool enabled = true;          // false: ROS_AUTOMATIC_DISCOVERY_RANGE=OFF
  bool localhost_only = false;  // ROS_LOCALHOST_ONLY=1 (or discovery range LOCALHOST)
  uint32_t domain_id = 0;       // ROS_DOMAIN_ID, or the context's
  static DdsSettings FromEnvironment();
  // For a participant of a context: its domain is the context's (rclcpp::init took it from the
  // init options, else from ROS_DOMAIN_ID), and ROS_DOMAIN_ID is not read again.
  static DdsSettings ForDomain(size_t domain);
};

// A participant's QoS as these settings and the Fast DDS profiles file make it; for any other
// participant of the process (the `ros2` tool's view of the graph) as well.
dds::DomainParticipantQos ParticipantQos(const DdsSettings & settings);

// A participant of `domain`; null when Fast DDS cannot make it, and (with an error line) for a
// domain whose ports would pass 65535, where Fast DDS would end the process instead. Unless `qos`
// fixes its participant number, the number is chosen here, in turn with the other processes of
// the domain, so that a participant whose ports another process keeps open is not shut out.
dds::DomainParticipant * CreateParticipant(
  uint32_t domain, const dds::DomainParticipantQos & qos,
  dds::DomainParticipantListener * listener = nullptr,
  const dds::StatusMask & mask = dds::StatusMask::all());

class DdsParticipant : public dds::DomainParticipantListener
{
public:
  // Null when DDS is switched off or the participant cannot be created (logged).
  // `remote_endpoint` is called for each endpoint of another participant when it is discovered
  // or its QoS changed.
  using EndpointHandler = std::function<void (const GraphEndpoint &)>;
  static std::unique_ptr<DdsParticipant> Create(
    const DdsSettings & settings, std::function<void()> graph_changed,
    EndpointHandler remote_endpoint);
  ~DdsParticipant() override;

  // Registered once per type name; the returned topic lives as long as the participant.
  // Null once closed.
  dds::Topic * GetTopic(const std::string & topic_name, const std::string & type_name);

  // The participant owns its writers and readers: Close deletes those still open, and deleting
  // one afterwards does nothing. Null once closed.
  dds::DataWriter * CreateWriter(
    dds::Topic * topic, const rmw_qos_profile_t & qos, dds::DataWriterListener * listener);
  dds::DataReader * CreateReader(
    dds::Topic * topic, const rmw_qos_profile_t & qos, dds::DataReaderListener * listener);
  void DeleteWriter(dds::DataWriter * writer);
  void DeleteReader(dds::DataReader * reader);

  // Leaves the domain, deleting every writer and reader; for a process on its way out. Endpoints
  // still holding theirs see IsOpen() false and neither write nor delete them.
  void Close();
  bool IsOpen() const {return open_.load(std::memory_order_acquire);}

  bool IsLocal(const rtps::GUID_t & guid) const {return guid.guidPrefix == prefix_;}
  const rtps::GuidPrefix_t & prefix() const {return prefix_;}

  // Endpoints of other processes on a DDS topic.
  size_t CountRemote(const std::string & topic_name, bool writers) const;
  std::vector<GraphEndpoint> RemoteEndpoints(const std::string & topic_name) const;
  // Every endpoint known, ours included.
  std::vector<GraphEndpoint> Endpoints() const;
  // The same, by GUID.
  std::map<rtps::GUID_t, GraphEndpoint> EndpointsByGuid() const;

  void on_participant_discovery(
    dds::DomainParticipant * participant, rtps::ParticipantDiscoveryInfo && info) override;
  void on_subscriber_discovery(
    dds::DomainParticipant * participant, rtps::ReaderDiscoveryInfo && info) override;
  void on_publisher_discovery(
    dds::DomainParticipant * participant, rtps::WriterDiscoveryInfo && info) override;

private:
  DdsParticipant(std::function<void()> graph_changed, EndpointHandler remote_endpoint)
  : graph_changed_(std::move(graph_changed)), remote_endpoint_(std::move(remote_endpoint)) {}
  void Record(const rtps::GUID_t & guid, GraphEndpoint endpoint, bool removed);

  std::function<void()> graph_changed_;
  EndpointHandler remote_endpoint_;
  // Guards the entities below, their creation and deletion, against Close.
  std::mutex entities_mutex_;
  std::atomic<bool> open_{false};
  dds::DomainParticipant * participant_ = nullptr;
  dds::Publisher * publisher_ = nullptr;
  dds::Subscriber * subscriber_ = nullptr;
  rtps::GuidPrefix_t prefix_;
  std::map<std::string, dds::Topic *> topics_;

  mutable std::mutex graph_mutex_;
  std::map<rtps::GUID_t, GraphEndpoint> endpoints_;
};

// ROS 2's DDS topic names.
inline std::string TopicDdsName(const std::string & topic) {return "rt" + topic;}
inline std::string RequestDdsName(const std::string & service)
{
  return "rq" + service + "Request";
}
inline std::string ReplyDdsName(const std::string & service) {return "rr" + service + "Reply";}

// A request id naming a DDS reply target: the 16 GUID bytes. In-process ids keep bytes 12..15
// (the entity id) zero, which no DDS endpoint has.
void GuidToRequestId(const rtps::GUID_t & guid, rmw_request_id_t & id);
bool RequestIdIsRemote(const rmw_request_id_t & id);
rtps::GUID_t RequestIdToGuid(const rmw_request_id_t & id);

// Back to ROS 2 names: "rt/x" -> "/x" with "pkg::msg::dds_::Name_" -> "pkg/msg/Name"; for
// services "rq/sRequest" -> "/s" with "pkg::srv::dds_::Name_Request_" -> "pkg/srv/Name".
// False for endpoints of the other kind or of no ROS 2 form.
bool RosNameAndType(
  const GraphEndpoint & endpoint, bool services, std::string & name, std::string & type);

int64_t ToInt64(const rtps::SequenceNumber_t & sequence);

// A GUID as ROS 2 gives it in ros_discovery_info: its 16 bytes, then zeros.
rmw_dds_common::msg::Gid GuidToGid(const rtps::GUID_t & guid);

// The process's participant, joined on first use (in the domain of the global default context
// once it is initialized); null when DDS is off.
DdsParticipant * ProcessParticipant();

// Joins the process's participant in `domain`, its context's domain, unless it joined already;
// throws rclcpp::exceptions::RCLError when DDS is on and it cannot be made (a domain past 232,
// for one), as a Humble node whose participant cannot be made is refused.
void RequireProcessParticipant(size_t domain);

}  // namespace detail
}  // namespace rclcpp

#endif  // RCLCPP_SRC__DDS_PARTICIPANT_HPP_
