#include "./graph_view.hpp"

#include <fastdds/dds/domain/DomainParticipant.hpp>
#include <fastdds/dds/domain/DomainParticipantFactory.hpp>
#include <fastdds/dds/domain/DomainParticipantListener.hpp>
#include <fastdds/dds/subscriber/DataReader.hpp>
#include <fastdds/dds/subscriber/DataReaderListener.hpp>
#include <fastdds/dds/subscriber/SampleInfo.hpp>
#include <fastdds/dds/subscriber/Subscriber.hpp>
#include <fastdds/dds/subscriber/qos/DataReaderQos.hpp>
#include <fastdds/dds/topic/Topic.hpp>
#include <fastdds/dds/topic/TypeSupport.hpp>

#include <algorithm>
#include <cstring>
#include <iostream>
#include <stdexcept>
#include <utility>

#include <rmw_dds_common/msg/participant_entities_info.hpp>

#include "../src/rclcpp/dds_participant.hpp"
#include "./cdr_topic_type.hpp"
#include "rclcpp/detail/deadline.hpp"
#include "rclcpp/rclcpp.hpp"

namespace ros2_cli
{
namespace
{

namespace dds = eprosima::fastdds::dds;
namespace rtps = eprosima::fastrtps::rtps;
using ParticipantEntitiesInfo = rmw_dds_common::msg::ParticipantEntitiesInfo;

// The topic every Humble participant announces its nodes on, outside the "rt/" names.
constexpr const char * kDiscoveryTopic = "ros_discovery_info";

Gid ToGid(const rtps::GUID_t & guid)
{
  Gid gid{};
  std::memcpy(gid.data(), guid.guidPrefix.value, rtps::GuidPrefix_t::size);
  std::memcpy(gid.data() + rtps::GuidPrefix_t::size, guid.entityId.value, rtps::EntityId_t::size);
  return gid;
}

template<typename Bytes>
Gid ToGid(const Bytes & data)
{
  Gid gid{};
  std::copy(data.begin(), data.begin() + gid.size(), gid.begin());
  return gid;
}

// A participant's own entity (GUID prefix + 0.0.1.c1), as rmw_dds_common names participants.
Gid ParticipantGid(const rtps::GuidPrefix_t & prefix)
{
  return ToGid(rtps::GUID_t(prefix, rtps::c_EntityId_RTPSParticipant));
}

int64_t Nanoseconds(const eprosima::fastrtps::Duration_t & duration)
{
  if (duration == eprosima::fastrtps::c_TimeInfinite) {
    return -1;
  }
  return static_cast<int64_t>(duration.seconds) * 1000000000LL + duration.nanosec;
}

template<typename QosT>
EndpointQos FromDds(const QosT & qos)
{
  EndpointQos out;
  out.reliable = qos.m_reliability.kind == dds::RELIABLE_RELIABILITY_QOS;
  out.transient_local = qos.m_durability.kind == dds::TRANSIENT_LOCAL_DURABILITY_QOS;
  out.manual_liveliness = qos.m_liveliness.kind != dds::AUTOMATIC_LIVELINESS_QOS;
  out.deadline = Nanoseconds(qos.m_deadline.period);
  out.lifespan = Nanoseconds(qos.m_lifespan.duration);
  out.lease_duration = Nanoseconds(qos.m_liveliness.lease_duration);
  return out;
}

void AddType(NamesAndTypes & out, const std::string & name, const std::string & type)
{
  auto & types = out[name];
  if (std::find(types.begin(), types.end(), type) == types.end()) {
    types.push_back(type);
    std::sort(types.begin(), types.end());
  }
}

}  // namespace

bool RosNameAndType(
  const GraphEndpoint & endpoint, bool services, std::string & name, std::string & type)
{
  rclcpp::detail::GraphEndpoint named;
  named.topic = endpoint.dds_topic;
  named.type = endpoint.dds_type;
  named.is_writer = endpoint.is_writer;
  return rclcpp::detail::RosNameAndType(named, services, name, type);
}

std::string GraphNode::FullName() const
{
  return (name_space == "/" ? "" : name_space) + "/" + name;
}

bool IsHiddenName(const std::string & name)
{
  return name.find("/_") != std::string::npos || (!name.empty() && name[0] == '_');
}

class GraphView::Listener : public dds::DomainParticipantListener
{
public:
  explicit Listener(GraphView & view)
  : view_(view) {}

  void on_participant_discovery(
    dds::DomainParticipant *, rtps::ParticipantDiscoveryInfo && info) override
  {
    if (info.status != rtps::ParticipantDiscoveryInfo::REMOVED_PARTICIPANT &&
      info.status != rtps::ParticipantDiscoveryInfo::DROPPED_PARTICIPANT)
    {
      return;
    }
    const auto prefix = info.info.m_guid.guidPrefix;
    {
      std::lock_guard<std::mutex> lock(view_.mutex_);
      for (auto it = view_.endpoints_.begin(); it != view_.endpoints_.end(); ) {
        it = std::equal(prefix.value, prefix.value + rtps::GuidPrefix_t::size, it->first.begin()) ?
          view_.endpoints_.erase(it) : std::next(it);
      }
      view_.nodes_.erase(ParticipantGid(prefix));
    }
    view_.Changed();
  }

  void on_subscriber_discovery(
    dds::DomainParticipant *, rtps::ReaderDiscoveryInfo && info) override
  {
    Record(
      info.info.guid(), info.info.topicName().to_string(), info.info.typeName().to_string(), false,
      FromDds(info.info.m_qos), info.status == rtps::ReaderDiscoveryInfo::REMOVED_READER);
  }

  void on_publisher_discovery(
    dds::DomainParticipant *, rtps::WriterDiscoveryInfo && info) override
  {
    Record(
      info.info.guid(), info.info.topicName().to_string(), info.info.typeName().to_string(), true,
      FromDds(info.info.m_qos), info.status == rtps::WriterDiscoveryInfo::REMOVED_WRITER);
  }

  // Samples of "ros_discovery_info": each is the whole list of a participant's nodes.
  void on_data_available(dds::DataReader * reader) override
  {
    ParticipantEntitiesInfo sample;
    dds::SampleInfo info;
    while (reader->take_next_sample(&sample, &info) == ReturnCode_t::RETCODE_OK) {
      if (!info.valid_data) {
        continue;
      }
      std::vector<GraphNode> nodes;
      for (const auto & entities : sample.node_entities_info_seq) {
        GraphNode node;
        node.name_space = entities.node_namespace;
        node.name = entities.node_name;
        for (const auto & gid : entities.reader_gid_seq) {
          node.readers.push_back(ToGid(gid.data));
        }
        for (const auto & gid : entities.writer_gid_seq) {
          node.writers.push_back(ToGid(gid.data));
        }
        nodes.push_back(std::move(node));
      }
      {
        std::lock_guard<std::mutex> lock(view_.mutex_);
        view_.nodes_[ToGid(sample.gid.data)] = std::move(nodes);
      }
      view_.Changed();
    }
  }

private:
  void Record(
    const rtps::GUID_t & guid, std::string topic, std::string type, bool is_writer,
    const EndpointQos & qos, bool removed)
  {
    {
      std::lock_guard<std::mutex> lock(view_.mutex_);
      if (removed) {
        view_.endpoints_.erase(ToGid(guid));
      } else {
        view_.endpoints_[ToGid(guid)] =
          GraphEndpoint{ToGid(guid), std::move(topic), std::move(type), is_writer, qos};
      }
    }
    view_.Changed();
  }

  GraphView & view_;
};

std::unique_ptr<GraphView> GraphView::Join()
{
  const auto settings = rclcpp::detail::DdsSettings::FromEnvironment();
  std::unique_ptr<GraphView> view(new GraphView());
  if (!settings.enabled) {
    return view;  // discovery switched off: an empty graph, as Humble shows then
  }
  view->listener_ = std::make_unique<Listener>(*view);
  auto * participant = rclcpp::detail::CreateParticipant(
    settings.domain_id, rclcpp::detail::ParticipantQos(settings), view->listener_.get(),
    dds::StatusMask::none());
  if (!participant) {
    throw std::runtime_error("Cannot join DDS domain " + std::to_string(settings.domain_id));
  }
  view->participant_ = participant;
  dds::TypeSupport type(new CdrTopicType<ParticipantEntitiesInfo>());
  type.register_type(participant);
  auto * topic = participant->create_topic(kDiscoveryTopic, type.get_type_name(),
      dds::TOPIC_QOS_DEFAULT);
  auto * subscriber = participant->create_subscriber(dds::SUBSCRIBER_QOS_DEFAULT);
  if (topic && subscriber) {
    // rmw_dds_common's QoS: reliable and transient local, so every participant's last list
    // arrives on joining. A deeper history keeps lists of several participants arriving at once.
    dds::DataReaderQos qos = dds::DATAREADER_QOS_DEFAULT;
    qos.reliability().kind = dds::RELIABLE_RELIABILITY_QOS;
    qos.durability().kind = dds::TRANSIENT_LOCAL_DURABILITY_QOS;
    qos.history().kind = dds::KEEP_LAST_HISTORY_QOS;
    qos.history().depth = 100;
    qos.endpoint().history_memory_policy = rtps::PREALLOCATED_WITH_REALLOC_MEMORY_MODE;
    // The participant's listener is a reader listener as well.
    subscriber->create_datareader(
      topic, qos, view->listener_.get(), dds::StatusMask::data_available());
  }
  return view;
}

GraphView::~GraphView()
{
  if (auto * participant = static_cast<dds::DomainParticipant *>(participant_)) {
    // Closing it closes its shared-memory ports, which the next process of its number reuses.
    participant->set_listener(nullptr);
    participant->delete_contained_entities();
    dds::DomainParticipantFactory::get_instance()->delete_participant(participant);
  }
}

void GraphView::Changed()
{
  {
    std::lock_guard<std::mutex> lock(mutex_);
    last_change_ = std::chrono::steady_clock::now();
  }
  changed_.notify_all();
}

bool GraphView::WaitSettled(
  const std::function<bool(const GraphView &)> & done,
  std::chrono::steady_clock::duration timeout, std::chrono::steady_clock::duration quiet) const
{
  const auto start = std::chrono::steady_clock::now();
  const auto deadline = rclcpp::detail::DeadlineAfter(timeout, start);
  if (!WaitFor(done, timeout)) {
    return false;
  }
  // The other participants answer about as slowly as the first did: a loaded machine waits longer.
  quiet = std::max(quiet, std::chrono::steady_clock::now() - start);
  std::unique_lock<std::mutex> lock(mutex_);
  while (true) {
    const auto settled = last_change_ + quiet;
    if (settled <= std::chrono::steady_clock::now() || !rclcpp::ok()) {
      return true;
    }
    if (changed_.wait_until(lock, std::min(settled, deadline)) == std::cv_status::timeout &&
      std::chrono::steady_clock::now() >= deadline)
    {
      return true;
    }
  }
}

bool GraphView::WaitFor(
  const std::function<bool(const GraphView &)> & done,
  std::chrono::steady_clock::duration timeout) const
{
  const auto deadline = rclcpp::detail::DeadlineAfter(timeout);
  std::unique_lock<std::mutex> lock(mutex_);
  while (true) {
    lock.unlock();
    if (done(*this)) {
      return true;
    }
    lock.lock();
    if (changed_.wait_until(lock, deadline) == std::cv_status::timeout) {
      lock.unlock();
      return done(*this);
    }
  }
}

std::vector<GraphEndpoint> GraphView::Endpoints() const
{
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<GraphEndpoint> out;
  for (const auto & entry : endpoints_) {
    out.push_back(entry.second);
  }
  return out;
}

std::vector<GraphNode> GraphView::Nodes() const
{
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<GraphNode> out;
  for (const auto & entry : nodes_) {
    out.insert(out.end(), entry.second.begin(), entry.second.end());
  }
  return out;
}

NamesAndTypes GraphView::NamesOf(bool services) const
{
  NamesAndTypes out;
  for (const auto & endpoint : Endpoints()) {
    std::string name;
    std::string type;
    if (RosNameAndType(endpoint, services, name, type)) {
      AddType(out, name, type);
    }
  }
  return out;
}

NamesAndTypes GraphView::Actions() const
{
  static const std::string kFeedback = "/_action/feedback";
  static const std::string kFeedbackType = "_FeedbackMessage";
  NamesAndTypes out;
  for (const auto & [name, types] : Topics()) {
    if (name.size() <= kFeedback.size() ||
      name.compare(name.size() - kFeedback.size(), kFeedback.size(), kFeedback) != 0)
    {
      continue;
    }
    for (const auto & type : types) {
      if (type.size() > kFeedbackType.size() &&
        type.compare(type.size() - kFeedbackType.size(), kFeedbackType.size(), kFeedbackType) == 0)
      {
        AddType(
          out, name.substr(0, name.size() - kFeedback.size()),
          type.substr(0, type.size() - kFeedbackType.size()));
      }
    }
  }
  return out;
}

bool GraphView::WaitForNode(
  const std::string & full_name, std::chrono::steady_clock::duration timeout) const
{
  const auto complete = [&full_name](const GraphView & view) {
      if (!rclcpp::ok()) {
        return true;
      }
      std::lock_guard<std::mutex> lock(view.mutex_);
      for (const auto & participant : view.nodes_) {
        for (const auto & node : participant.second) {
          if (node.FullName() != full_name) {
            continue;
          }
          for (const auto * gids : {&node.readers, &node.writers}) {
            for (const auto & gid : *gids) {
              if (!view.endpoints_.count(gid)) {
                return false;
              }
            }
          }
          return true;
        }
      }
      return false;
    };
  WaitFor(complete, timeout);
  const auto nodes = Nodes();
  return std::any_of(nodes.begin(), nodes.end(),
           [&full_name](const GraphNode & node) {return node.FullName() == full_name;});
}

bool GraphView::Announced(const Gid & endpoint) const
{
  rtps::GuidPrefix_t prefix;
  std::copy(endpoint.begin(), endpoint.begin() + rtps::GuidPrefix_t::size, prefix.value);
  std::lock_guard<std::mutex> lock(mutex_);
  return nodes_.count(ParticipantGid(prefix)) > 0;
}

const GraphNode * GraphView::NodeOf(const std::vector<GraphNode> & nodes, const Gid & gid) const
{
  for (const auto & node : nodes) {
    if (std::find(node.readers.begin(), node.readers.end(), gid) != node.readers.end() ||
      std::find(node.writers.begin(), node.writers.end(), gid) != node.writers.end())
    {
      return &node;
    }
  }
  return nullptr;
}

}  // namespace ros2_cli
