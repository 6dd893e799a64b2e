// A peer that speaks plain Fast DDS as a ROS 2 Humble process does, without the rclcpp layer:
// a participant of its own (same settings as the process's one) holding readers and writers of
// ROS topic names and types, and announcing its nodes on "ros_discovery_info"
// (rmw_dds_common/msg/ParticipantEntitiesInfo) with the GIDs of the readers and writers each
// node owns. For tests of tools that read the graph as Humble's tools do.
#pragma once

#include <fastdds/dds/domain/DomainParticipant.hpp>
#include <fastdds/dds/domain/DomainParticipantFactory.hpp>
#include <fastdds/dds/publisher/DataWriter.hpp>
#include <fastdds/dds/publisher/Publisher.hpp>
#include <fastdds/dds/publisher/qos/DataWriterQos.hpp>
#include <fastdds/dds/subscriber/DataReader.hpp>
#include <fastdds/dds/subscriber/Subscriber.hpp>
#include <fastdds/dds/subscriber/qos/DataReaderQos.hpp>
#include <fastdds/dds/topic/Topic.hpp>
#include <fastdds/dds/topic/TypeSupport.hpp>

#include <algorithm>
#include <cstring>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "cdr_topic_type.hpp"
#include "dds_participant.hpp"
#include "rmw_dds_common/msg/participant_entities_info.hpp"

namespace velkaron_test {

class RawDdsPeer {
 public:
  using Gid = rmw_dds_common::msg::Gid;

  struct NodeEntities {
    std::string name_space;
    std::string name;
    std::vector<Gid> readers;
    std::vector<Gid> writers;
  };

  RawDdsPeer() {
    namespace dds = eprosima::fastdds::dds;
    const auto settings = rclcpp::detail::DdsSettings::FromEnvironment();
    participant_ = rclcpp::detail::CreateParticipant(
        settings.domain_id, rclcpp::detail::ParticipantQos(settings));
    if (!participant_) throw std::runtime_error("cannot join the DDS domain");
    publisher_ = participant_->create_publisher(dds::PUBLISHER_QOS_DEFAULT);
    subscriber_ = participant_->create_subscriber(dds::SUBSCRIBER_QOS_DEFAULT);
    dds::TypeSupport info(new ros2_cli::CdrTopicType<rmw_dds_common::msg::ParticipantEntitiesInfo>());
    info.register_type(participant_);
    // rmw_dds_common's QoS for the topic: reliable, transient local, keep last 1.
    dds::DataWriterQos qos = dds::DATAWRITER_QOS_DEFAULT;
    qos.reliability().kind = dds::RELIABLE_RELIABILITY_QOS;
    qos.durability().kind = dds::TRANSIENT_LOCAL_DURABILITY_QOS;
    qos.history().kind = dds::KEEP_LAST_HISTORY_QOS;
    qos.history().depth = 1;
    qos.endpoint().history_memory_policy =
        eprosima::fastrtps::rtps::PREALLOCATED_WITH_REALLOC_MEMORY_MODE;
    info_writer_ = publisher_->create_datawriter(
        participant_->create_topic("ros_discovery_info", info.get_type_name(), dds::TOPIC_QOS_DEFAULT),
        qos);
  }

  ~RawDdsPeer() {
    participant_->delete_contained_entities();
    eprosima::fastdds::dds::DomainParticipantFactory::get_instance()->delete_participant(
        participant_);
  }

  RawDdsPeer(const RawDdsPeer&) = delete;
  RawDdsPeer& operator=(const RawDdsPeer&) = delete;

  // A writer (or reader) that only takes part in discovery: DDS topic "rt/chatter", type
  // "std_msgs::msg::dds_::String_". Returns its GID.
  Gid AddWriter(const std::string& topic, const std::string& type, bool reliable = true,
                bool transient_local = false) {
    namespace dds = eprosima::fastdds::dds;
    dds::DataWriterQos qos = dds::DATAWRITER_QOS_DEFAULT;
    SetQos(qos, reliable, transient_local);
    auto* writer = publisher_->create_datawriter(Topic(topic, type), qos);
    return ToGid(writer->guid());
  }
  Gid AddReader(const std::string& topic, const std::string& type, bool reliable = true,
                bool transient_local = false) {
    namespace dds = eprosima::fastdds::dds;
    dds::DataReaderQos qos = dds::DATAREADER_QOS_DEFAULT;
    SetQos(qos, reliable, transient_local);
    auto* reader = subscriber_->create_datareader(Topic(topic, type), qos);
    return ToGid(reader->guid());
  }

  // Publishes the participant's whole list of nodes, as every Humble participant does on a change.
  void Announce(const std::vector<NodeEntities>& nodes) {
    rmw_dds_common::msg::ParticipantEntitiesInfo info;
    info.gid = ToGid(eprosima::fastrtps::rtps::GUID_t(
        participant_->guid().guidPrefix, eprosima::fastrtps::rtps::c_EntityId_RTPSParticipant));
    for (const auto& node : nodes) {
      rmw_dds_common::msg::NodeEntitiesInfo entities;
      entities.node_namespace = node.name_space;
      entities.node_name = node.name;
      entities.reader_gid_seq = node.readers;
      entities.writer_gid_seq = node.writers;
      info.node_entities_info_seq.push_back(entities);
    }
    info_writer_->write(&info);
  }

 private:
  // A topic type that only names the type: these endpoints never send samples.
  class NamedType : public eprosima::fastdds::dds::TopicDataType {
   public:
    explicit NamedType(const std::string& name) {
      setName(name.c_str());
      m_typeSize = 64;
      m_isGetKeyDefined = false;
    }
    bool serialize(void*, eprosima::fastrtps::rtps::SerializedPayload_t*) override { return false; }
    bool deserialize(eprosima::fastrtps::rtps::SerializedPayload_t*, void*) override {
      return false;
    }
    std::function<uint32_t()> getSerializedSizeProvider(void*) override {
      return [] { return 0u; };
    }
    void* createData() override { return new char[1]; }
    void deleteData(void* data) override { delete[] static_cast<char*>(data); }
    bool getKey(void*, eprosima::fastrtps::rtps::InstanceHandle_t*, bool) override {
      return false;
    }
  };

  template <class QosT>
  static void SetQos(QosT& qos, bool reliable, bool transient_local) {
    namespace dds = eprosima::fastdds::dds;
    qos.reliability().kind = reliable ? dds::RELIABLE_RELIABILITY_QOS : dds::BEST_EFFORT_RELIABILITY_QOS;
    qos.durability().kind =
        transient_local ? dds::TRANSIENT_LOCAL_DURABILITY_QOS : dds::VOLATILE_DURABILITY_QOS;
  }

  eprosima::fastdds::dds::Topic* Topic(const std::string& name, const std::string& type) {
    namespace dds = eprosima::fastdds::dds;
    auto it = topics_.find(name);
    if (it != topics_.end()) return it->second;
    if (!participant_->find_type(type).get()) {
      dds::TypeSupport support(new NamedType(type));
      support.register_type(participant_);
    }
    auto* topic = participant_->create_topic(name, type, dds::TOPIC_QOS_DEFAULT);
    topics_[name] = topic;
    return topic;
  }

  static Gid ToGid(const eprosima::fastrtps::rtps::GUID_t& guid) {
    Gid gid;
    gid.data.fill(0);
    std::memcpy(gid.data.data(), guid.guidPrefix.value, eprosima::fastrtps::rtps::GuidPrefix_t::size);
    std::memcpy(gid.data.data() + eprosima::fastrtps::rtps::GuidPrefix_t::size, guid.entityId.value,
                eprosima::fastrtps::rtps::EntityId_t::size);
    return gid;
  }

  eprosima::fastdds::dds::DomainParticipant* participant_ = nullptr;
  eprosima::fastdds::dds::Publisher* publisher_ = nullptr;
  eprosima::fastdds::dds::Subscriber* subscriber_ = nullptr;
  eprosima::fastdds::dds::DataWriter* info_writer_ = nullptr;
  std::map<std::string, eprosima::fastdds::dds::Topic*> topics_;
};

}  // namespace velkaron_test
