#include "./node_graph.hpp"

#include <fastdds/dds/subscriber/DataReaderListener.hpp>
#include <fastdds/dds/subscriber/SampleInfo.hpp>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "./dds_participant.hpp"
#include "rclcpp/logging.hpp"
#include "rmw/qos_profiles.h"
#include "rmw_dds_common/msg/participant_entities_info.hpp"

namespace rclcpp
{
namespace detail
{
namespace
{

using ParticipantEntitiesInfo = rmw_dds_common::msg::ParticipantEntitiesInfo;

// As Humble's Fast DDS layer names it: no "rt" prefix.
constexpr const char * kDiscoveryTopic = "ros_discovery_info";

rclcpp::Logger Log() {return rclcpp::get_logger("rclcpp");}

// Humble's writer: reliable, transient local, the last announcement only.
rmw_qos_profile_t DiscoveryQos(size_t depth)
{
  rmw_qos_profile_t qos = rmw_qos_profile_default;
  qos.history = RMW_QOS_POLICY_HISTORY_KEEP_LAST;
  qos.depth = depth;
  qos.reliability = RMW_QOS_POLICY_RELIABILITY_RELIABLE;
  qos.durability = RMW_QOS_POLICY_DURABILITY_TRANSIENT_LOCAL;
  qos.avoid_ros_namespace_conventions = true;
  return qos;
}

// Several participants share the reader's one instance: it keeps more than their last one.
constexpr size_t kReaderDepth = 100;

std::string GidText(const rmw_dds_common::msg::Gid & gid)
{
  std::string text;
  char byte[4];
  for (size_t i = 0; i < 16; ++i) {
    std::snprintf(byte, sizeof(byte), i == 0 ? "%02x" : ".%02x", gid.data[i]);
    text += byte;
  }
  return text;
}

}  // namespace

std::string FullyQualifiedName(const std::string & namespace_, const std::string & name)
{
  return namespace_.empty() || namespace_.back() == '/' ? namespace_ + name :
         namespace_ + "/" + name;
}

// The DDS writer and reader of ros_discovery_info, on the process's participant.
class NodeGraph::DiscoveryChannel : public dds::DataReaderListener
{
public:
  DiscoveryChannel(NodeGraph & graph, DdsParticipant & participant)
  : graph_(graph), participant_(participant),
    gid_(GuidToGid(rtps::GUID_t(participant.prefix(), rtps::c_EntityId_RTPSParticipant)))
  {
    auto * topic = participant.GetTopic(kDiscoveryTopic, Type()->dds_name);
    if (!topic) {
      return;
    }
    writer_ = participant.CreateWriter(topic, DiscoveryQos(1), nullptr);
    reader_ = participant.CreateReader(topic, DiscoveryQos(kReaderDepth), this);
    if (!writer_ || !reader_) {
      RCLCPP_WARN(
        Log(), "Cannot open the DDS topic '%s': other processes will not see this process's nodes",
        kDiscoveryTopic);
    }
  }

  ~DiscoveryChannel() override
  {
    participant_.DeleteReader(reader_);
    participant_.DeleteWriter(writer_);
  }

  const rmw_dds_common::msg::Gid & gid() const {return gid_;}
  DdsParticipant & participant() const {return participant_;}

  void Write(const ParticipantEntitiesInfo & info)
  {
    if (writer_ && participant_.IsOpen()) {
      OutgoingSample sample{Type(), &info};
      writer_->write(&sample);
    }
  }

  void on_data_available(dds::DataReader * reader) override
  {
    IncomingSample sample;
    sample.type = Type();
    dds::SampleInfo info;
    while (reader->take_next_sample(&sample, &info) == ReturnCode_t::RETCODE_OK) {
      if (!info.valid_data || participant_.IsLocal(info.sample_identity.writer_guid())) {
        continue;
      }
      if (!sample.message) {
        RCLCPP_WARN(
          Log(), "Dropped a malformed sample of %zu bytes on '%s': %s", sample.size,
          kDiscoveryTopic, sample.error.c_str());
        continue;
      }
      graph_.OnRemoteInfo(sample.message);
    }
  }

private:
  static const WireType * Type() {return WireTypeOf<ParticipantEntitiesInfo>();}

  NodeGraph & graph_;
  DdsParticipant & participant_;
  const rmw_dds_common::msg::Gid gid_;
  dds::DataWriter * writer_ = nullptr;
  dds::DataReader * reader_ = nullptr;
};

NodeGraphEntry::~NodeGraphEntry()
{
  auto & graph = NodeGraph::Get();
  graph.Change(
    [&]() {graph.local_.erase(std::remove(graph.local_.begin(), graph.local_.end(), this),
      graph.local_.end());});
}

void NodeGraphEntry::AddEndpoint(const rmw_dds_common::msg::Gid & gid, bool is_writer)
{
  NodeGraph::Get().Change([&]() {(is_writer ? writers_ : readers_).push_back(gid);});
}

void NodeGraphEntry::RemoveEndpoint(const rmw_dds_common::msg::Gid & gid, bool is_writer)
{
  NodeGraph::Get().Change(
    [&]() {
      auto & gids = is_writer ? writers_ : readers_;
      auto it = std::find(gids.begin(), gids.end(), gid);
      if (it != gids.end()) {
        gids.erase(it);
      }
    });
}

NodeGraph::NodeGraph() = default;

NodeGraph & NodeGraph::Get()
{
  static NodeGraph * graph = new NodeGraph();  // outlives every node, global ones included
  return *graph;
}

std::shared_ptr<NodeGraphEntry> NodeGraph::AddNode(
  const std::string & name, const std::string & namespace_)
{
  // Joined before the lock: joining may log, and logs may reach nodes.
  DdsParticipant * participant = ProcessParticipant();
  auto entry = std::make_shared<NodeGraphEntry>(name, namespace_);
  const std::string fqn = FullyQualifiedName(namespace_, name);
  std::string holder;  // where the name is taken already
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (participant && !channel_) {
      channel_ = std::make_unique<DiscoveryChannel>(*this, *participant);
    }
    for (const auto * local : local_) {
      if (FullyQualifiedName(local->namespace_, local->name_) == fqn) {
        holder = "this process";
      }
    }
    const auto present = PresentParticipantsUnlock();
    for (const auto & remote : remote_) {
      for (const auto & node : remote.second) {
        if (holder.empty() && present.count(remote.first) &&
          FullyQualifiedName(node.namespace_, node.name) == fqn)
        {
          rmw_dds_common::msg::Gid gid;
          gid.data = remote.first;
          holder = "DDS participant " + GidText(gid);
          reported_.emplace_back(fqn, remote.first);  // its next announcement says nothing new
        }
      }
    }
  }
  Change([&]() {local_.push_back(entry.get());});
  if (!holder.empty()) {
    ReportTwin(fqn, holder);
  }
  return entry;
}

void NodeGraph::ReportTwin(const std::string & fqn, const std::string & holder)
{
  RCLCPP_ERROR(
    Log(), "A node named '%s' is already in the ROS graph (%s): both take the same topics and "
    "services. Give one of them another name or namespace, or stop it", fqn.c_str(),
    holder.c_str());
}

void NodeGraph::Change(const std::function<void()> & edit)
{
  std::lock_guard<std::mutex> announce(announce_mutex_);
  ParticipantEntitiesInfo info;
  DiscoveryChannel * channel = nullptr;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    edit();
    channel = channel_.get();
    if (!channel) {
      return;
    }
    info.gid = channel->gid();
    for (const auto * entry : local_) {
      rmw_dds_common::msg::NodeEntitiesInfo node;
      node.node_namespace = entry->namespace_;
      node.node_name = entry->name_;
      node.reader_gid_seq = entry->readers_;
      node.writer_gid_seq = entry->writers_;
      info.node_entities_info_seq.push_back(std::move(node));
    }
  }
  // Outside mutex_: Fast DDS may hand the sample to our own reader on this thread.
  channel->Write(info);
}

std::set<NodeGraph::GidBytes> NodeGraph::PresentParticipantsUnlock() const
{
  // A participant that left the domain took its endpoints along.
  std::set<GidBytes> present;
  if (channel_) {
    for (const auto & endpoint : channel_->participant().EndpointsByGuid()) {
      present.insert(
        GuidToGid(rtps::GUID_t(endpoint.first.guidPrefix, rtps::c_EntityId_RTPSParticipant)).data);
    }
  }
  return present;
}

std::vector<GraphNode> NodeGraph::Nodes() const
{
  std::vector<GraphNode> nodes;
  std::lock_guard<std::mutex> lock(mutex_);
  for (const auto * entry : local_) {
    nodes.push_back(GraphNode{entry->name_, entry->namespace_, entry->readers_, entry->writers_});
  }
  const auto present = PresentParticipantsUnlock();
  for (const auto & participant : remote_) {
    if (present.count(participant.first)) {
      nodes.insert(nodes.end(), participant.second.begin(), participant.second.end());
    }
  }
  return nodes;
}

void NodeGraph::OnRemoteInfo(const std::shared_ptr<void> & message)
{
  const auto & info = *static_cast<const ParticipantEntitiesInfo *>(message.get());
  std::vector<GraphNode> nodes;
  for (const auto & node : info.node_entities_info_seq) {
    nodes.push_back(
      GraphNode{node.node_name, node.node_namespace, node.reader_gid_seq, node.writer_gid_seq});
  }
  std::vector<std::string> twins;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    for (const auto & node : nodes) {
      const std::string fqn = FullyQualifiedName(node.namespace_, node.name);
      const auto reported = std::make_pair(fqn, info.gid.data);
      const bool ours = std::any_of(
        local_.begin(), local_.end(), [&](const NodeGraphEntry * entry) {
          return FullyQualifiedName(entry->namespace_, entry->name_) == fqn;
        });
      if (ours && std::find(reported_.begin(), reported_.end(), reported) == reported_.end()) {
        reported_.push_back(reported);
        twins.push_back(fqn);
      }
    }
    // Forgets the participants that left (the one that speaks now is known to be here).
    const auto present = PresentParticipantsUnlock();
    for (auto it = remote_.begin(); it != remote_.end(); ) {
      it = present.count(it->first) || it->first == info.gid.data ? std::next(it) :
        remote_.erase(it);
    }
    reported_.erase(
      std::remove_if(
        reported_.begin(), reported_.end(), [&](const auto & entry) {
          return !present.count(entry.second) && entry.second != info.gid.data;
        }), reported_.end());
    remote_[info.gid.data] = std::move(nodes);
  }
  Transport::Get().WakeGraphWaiters();
  for (const auto & fqn : twins) {
    ReportTwin(fqn, "DDS participant " + GidText(info.gid));
  }
}

std::map<std::string, std::vector<std::string>> NamesAndTypesOf(
  const std::vector<rmw_dds_common::msg::Gid> & gids, bool services)
{
  std::map<std::string, std::vector<std::string>> names;
  DdsParticipant * participant = ProcessParticipant();
  if (!participant || gids.empty()) {
    return names;
  }
  const auto endpoints = participant->EndpointsByGuid();
  for (const auto & gid : gids) {
    rtps::GUID_t guid;
    std::memcpy(guid.guidPrefix.value, gid.data.data(), rtps::GuidPrefix_t::size);
    std::memcpy(
      guid.entityId.value, gid.data.data() + rtps::GuidPrefix_t::size, rtps::EntityId_t::size);
    auto it = endpoints.find(guid);
    std::string name;
    std::string type;
    if (it != endpoints.end() && RosNameAndType(it->second, services, name, type)) {
      auto & types = names[name];
      if (std::find(types.begin(), types.end(), type) == types.end()) {
        types.push_back(type);
      }
    }
  }
  return names;
}

}  // namespace detail
}  // namespace rclcpp
