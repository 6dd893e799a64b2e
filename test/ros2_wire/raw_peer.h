// A bare Fast DDS participant on loopback, in this program's DDS domain and outside our
// transport: a peer that writes and takes raw bytes with the sample identities DDS gives them,
// and records the QoS that other participants' endpoints announced.
#pragma once

#include <fastdds/dds/domain/DomainParticipant.hpp>
#include <fastdds/dds/domain/DomainParticipantFactory.hpp>
#include <fastdds/dds/domain/DomainParticipantListener.hpp>
#include <fastdds/dds/domain/qos/DomainParticipantQos.hpp>
#include <fastdds/dds/publisher/DataWriter.hpp>
#include <fastdds/dds/publisher/Publisher.hpp>
#include <fastdds/dds/publisher/qos/DataWriterQos.hpp>
#include <fastdds/dds/subscriber/DataReader.hpp>
#include <fastdds/dds/subscriber/SampleInfo.hpp>
#include <fastdds/dds/subscriber/Subscriber.hpp>
#include <fastdds/dds/subscriber/qos/DataReaderQos.hpp>
#include <fastdds/dds/topic/Topic.hpp>
#include <fastdds/dds/topic/TypeSupport.hpp>
#include <fastdds/rtps/transport/UDPv4TransportDescriptor.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "ros2_wire/wire_test_env.h"
#include "support/dds/bytes_type.h"
#include "support/ros/wait.h"

namespace wire_test
{

namespace dds = eprosima::fastdds::dds;
namespace rtps = eprosima::fastrtps::rtps;
using velkaron_test::Bytes;
using velkaron_test::BytesType;

// One sample taken by a raw reader.
struct RawSample
{
  Bytes bytes;
  rtps::SampleIdentity related;  // as the writer set it (a reply names its request)
};

// Made once this program's own participant joined (with its first endpoint of a generated
// type): ours takes the first participant number without shared-memory files, and this one,
// on UDP alone, leaves none.
class RawPeer : public dds::DomainParticipantListener
{
public:
  RawPeer()
  {
    dds::DomainParticipantQos qos = dds::PARTICIPANT_QOS_DEFAULT;
    auto udp = std::make_shared<eprosima::fastdds::rtps::UDPv4TransportDescriptor>();
    udp->interfaceWhiteList.emplace_back("127.0.0.1");
    qos.transport().use_builtin_transports = false;
    qos.transport().user_transports.push_back(udp);
    participant_ = dds::DomainParticipantFactory::get_instance()->create_participant(
      static_cast<dds::DomainId_t>(DomainId()), qos, this, dds::StatusMask::none());
    publisher_ = participant_->create_publisher(dds::PUBLISHER_QOS_DEFAULT);
    subscriber_ = participant_->create_subscriber(dds::SUBSCRIBER_QOS_DEFAULT);
  }

  ~RawPeer() override
  {
    participant_->delete_contained_entities();
    dds::DomainParticipantFactory::get_instance()->delete_participant(participant_);
  }

  RawPeer(const RawPeer &) = delete;
  RawPeer & operator=(const RawPeer &) = delete;

  // Reliable, volatile, keep last 100: as ROS 2 maps its default QoS, with room to spare.
  static dds::DataWriterQos WriterQos()
  {
    dds::DataWriterQos qos = dds::DATAWRITER_QOS_DEFAULT;
    qos.durability().kind = dds::VOLATILE_DURABILITY_QOS;
    qos.reliability().kind = dds::RELIABLE_RELIABILITY_QOS;
    qos.history().depth = 100;
    return qos;
  }
  static dds::DataReaderQos ReaderQos()
  {
    dds::DataReaderQos qos = dds::DATAREADER_QOS_DEFAULT;
    qos.durability().kind = dds::VOLATILE_DURABILITY_QOS;
    qos.reliability().kind = dds::RELIABLE_RELIABILITY_QOS;
    qos.history().depth = 100;
    return qos;
  }

  dds::DataWriter * Writer(
    const std::string & topic, const std::string & type, const dds::DataWriterQos & qos)
  {
    return publisher_->create_datawriter(Topic(topic, type), qos);
  }

  dds::DataReader * Reader(
    const std::string & topic, const std::string & type, const dds::DataReaderQos & qos)
  {
    return subscriber_->create_datareader(Topic(topic, type), qos);
  }

  static size_t Matched(dds::DataWriter * writer)
  {
    dds::PublicationMatchedStatus status;
    writer->get_publication_matched_status(status);
    return static_cast<size_t>(status.current_count);
  }

  static size_t Matched(dds::DataReader * reader)
  {
    dds::SubscriptionMatchedStatus status;
    reader->get_subscription_matched_status(status);
    return static_cast<size_t>(status.current_count);
  }

  // Takes what arrived at `reader` since the last call.
  static std::vector<RawSample> Take(dds::DataReader * reader)
  {
    std::vector<RawSample> taken;
    RawSample sample;
    dds::SampleInfo info;
    while (reader->take_next_sample(&sample.bytes, &info) == ReturnCode_t::RETCODE_OK) {
      if (info.valid_data) {
        sample.related = info.related_sample_identity;
        taken.push_back(sample);
      }
    }
    return taken;
  }

  // A reliable reader on `topic` that keeps every sample it takes; a transient-local one also gets
  // what writers kept.
  dds::DataReader * KeepingReader(
    const std::string & topic, const std::string & type, bool transient_local)
  {
    dds::DataReaderQos qos = ReaderQos();
    qos.durability().kind =
      transient_local ? dds::TRANSIENT_LOCAL_DURABILITY_QOS : dds::VOLATILE_DURABILITY_QOS;
    qos.history().depth = 1000;
    return Reader(topic, type, qos);
  }

  // Waits until a sample `reader` took so far satisfies `match`; false on time-out.
  bool WaitForSample(
    dds::DataReader * reader, const std::function<bool(const Bytes &)> & match,
    std::chrono::milliseconds timeout)
  {
    std::vector<Bytes> & kept = kept_[reader];
    return velkaron_test::WaitUntil(
      [&] {
        for (auto & sample : Take(reader)) {
          kept.push_back(std::move(sample.bytes));
        }
        return std::any_of(kept.begin(), kept.end(), match);
      }, timeout);
  }

  // The QoS the last endpoint discovered on `topic` announced.
  std::optional<eprosima::fastrtps::WriterQos> DiscoveredWriter(const std::string & topic) const
  {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = writers_.find(topic);
    return it == writers_.end() ? std::nullopt : std::make_optional(it->second);
  }
  std::optional<eprosima::fastrtps::ReaderQos> DiscoveredReader(const std::string & topic) const
  {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = readers_.find(topic);
    return it == readers_.end() ? std::nullopt : std::make_optional(it->second);
  }

  // Its own endpoints are recorded too: a test inspects topics it has none on.
  void on_publisher_discovery(
    dds::DomainParticipant *, rtps::WriterDiscoveryInfo && info) override
  {
    std::lock_guard<std::mutex> lock(mutex_);
    writers_[info.info.topicName().to_string()] = info.info.m_qos;
  }

  void on_subscriber_discovery(
    dds::DomainParticipant *, rtps::ReaderDiscoveryInfo && info) override
  {
    std::lock_guard<std::mutex> lock(mutex_);
    readers_[info.info.topicName().to_string()] = info.info.m_qos;
  }

private:
  dds::Topic * Topic(const std::string & name, const std::string & type)
  {
    auto & topic = topics_[name];
    if (topic == nullptr) {
      if (!participant_->find_type(type).get()) {
        dds::TypeSupport support(new BytesType(type));
        support.register_type(participant_);
      }
      topic = participant_->create_topic(name, type, dds::TOPIC_QOS_DEFAULT);
    }
    return topic;
  }

  dds::DomainParticipant * participant_ = nullptr;
  dds::Publisher * publisher_ = nullptr;
  dds::Subscriber * subscriber_ = nullptr;
  std::map<std::string, dds::Topic *> topics_;
  std::map<dds::DataReader *, std::vector<Bytes>> kept_;
  mutable std::mutex mutex_;
  std::map<std::string, eprosima::fastrtps::WriterQos> writers_;
  std::map<std::string, eprosima::fastrtps::ReaderQos> readers_;
};

}  // namespace wire_test
