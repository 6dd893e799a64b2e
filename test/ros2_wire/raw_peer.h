// A bare Fast DDS participant on loopback, outside our transport, in this program's domain: it
// writes the bytes it is given as samples, and reads samples as the bytes that arrived, so tests
// see the wire as another DDS implementation sees it.
#pragma once

#include <fastdds/dds/domain/DomainParticipant.hpp>
#include <fastdds/dds/domain/DomainParticipantFactory.hpp>
#include <fastdds/dds/domain/qos/DomainParticipantQos.hpp>
#include <fastdds/dds/publisher/DataWriter.hpp>
#include <fastdds/dds/publisher/Publisher.hpp>
#include <fastdds/dds/publisher/qos/DataWriterQos.hpp>
#include <fastdds/dds/subscriber/DataReader.hpp>
#include <fastdds/dds/subscriber/DataReaderListener.hpp>
#include <fastdds/dds/subscriber/SampleInfo.hpp>
#include <fastdds/dds/subscriber/Subscriber.hpp>
#include <fastdds/dds/subscriber/qos/DataReaderQos.hpp>
#include <fastdds/dds/topic/Topic.hpp>
#include <fastdds/dds/topic/TopicDataType.hpp>
#include <fastdds/dds/topic/TypeSupport.hpp>
#include <fastdds/rtps/transport/UDPv4TransportDescriptor.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "ros2_wire/wire_test_env.h"
#include "support/ros/wait.h"

namespace wire_test
{

namespace dds = eprosima::fastdds::dds;
using Bytes = std::vector<uint8_t>;

// Carries a sample's bytes as they are, encapsulation header included.
class BytesType : public dds::TopicDataType
{
public:
  explicit BytesType(const char * name)
  {
    setName(name);
    m_typeSize = 256;
    m_isGetKeyDefined = false;
  }
  bool serialize(void * data, eprosima::fastrtps::rtps::SerializedPayload_t * payload) override
  {
    auto & bytes = *static_cast<Bytes *>(data);
    if (bytes.size() > payload->max_size) {
      return false;
    }
    if (!bytes.empty()) {  // an empty vector's data() may be null
      std::memcpy(payload->data, bytes.data(), bytes.size());
    }
    payload->length = static_cast<uint32_t>(bytes.size());
    return true;
  }
  bool deserialize(eprosima::fastrtps::rtps::SerializedPayload_t * payload, void * data) override
  {
    static_cast<Bytes *>(data)->assign(payload->data, payload->data + payload->length);
    return true;
  }
  std::function<uint32_t()> getSerializedSizeProvider(void * data) override
  {
    auto size = static_cast<uint32_t>(static_cast<Bytes *>(data)->size());
    return [size]() {return size;};
  }
  void * createData() override {return new Bytes();}
  void deleteData(void * data) override {delete static_cast<Bytes *>(data);}
  bool getKey(void *, eprosima::fastrtps::rtps::InstanceHandle_t *, bool) override {return false;}
};

class RawPeer : public dds::DataReaderListener
{
public:
  RawPeer(const std::string & topic_name, const char * type_name)
  {
    dds::DomainParticipantQos qos = dds::PARTICIPANT_QOS_DEFAULT;
    auto udp = std::make_shared<eprosima::fastdds::rtps::UDPv4TransportDescriptor>();
    udp->interfaceWhiteList.emplace_back("127.0.0.1");
    qos.transport().use_builtin_transports = false;
    qos.transport().user_transports.push_back(udp);
    participant_ = dds::DomainParticipantFactory::get_instance()->create_participant(
      static_cast<dds::DomainId_t>(DomainId()), qos);
    dds::TypeSupport type(new BytesType(type_name));
    type.register_type(participant_);
    topic_ = participant_->create_topic(topic_name, type_name, dds::TOPIC_QOS_DEFAULT);
  }
  ~RawPeer() override
  {
    participant_->delete_contained_entities();
    dds::DomainParticipantFactory::get_instance()->delete_participant(participant_);
  }

  // A reliable volatile writer that keeps its last 100 samples.
  void OpenWriter()
  {
    auto * publisher = participant_->create_publisher(dds::PUBLISHER_QOS_DEFAULT);
    dds::DataWriterQos writer_qos = dds::DATAWRITER_QOS_DEFAULT;
    writer_qos.durability().kind = dds::VOLATILE_DURABILITY_QOS;
    writer_qos.reliability().kind = dds::RELIABLE_RELIABILITY_QOS;
    writer_qos.history().depth = 100;
    writer_ = publisher->create_datawriter(topic_, writer_qos);
  }

  // A reliable reader keeping every sample it takes; transient local ones get what writers kept.
  void OpenReader(bool transient_local)
  {
    auto * subscriber = participant_->create_subscriber(dds::SUBSCRIBER_QOS_DEFAULT);
    dds::DataReaderQos reader_qos = dds::DATAREADER_QOS_DEFAULT;
    reader_qos.durability().kind =
      transient_local ? dds::TRANSIENT_LOCAL_DURABILITY_QOS : dds::VOLATILE_DURABILITY_QOS;
    reader_qos.reliability().kind = dds::RELIABLE_RELIABILITY_QOS;
    reader_qos.history().depth = 1000;
    reader_ = subscriber->create_datareader(topic_, reader_qos, this);
  }

  bool WaitForReader(std::chrono::milliseconds timeout)
  {
    return velkaron_test::WaitUntil(
      [this] {
        dds::PublicationMatchedStatus status;
        writer_->get_publication_matched_status(status);
        return status.current_count > 0;
      }, timeout);
  }

  void Write(Bytes bytes) {writer_->write(&bytes);}

  // Waits until a sample read so far satisfies `match`; false on time-out.
  bool WaitForSample(
    const std::function<bool(const Bytes &)> & match, std::chrono::milliseconds timeout)
  {
    std::unique_lock<std::mutex> lock(mutex_);
    return arrived_.wait_for(
      lock, timeout, [&] {
        for (const auto & sample : samples_) {
          if (match(sample)) {
            return true;
          }
        }
        return false;
      });
  }

  void on_data_available(dds::DataReader * reader) override
  {
    Bytes bytes;
    dds::SampleInfo info;
    while (reader->take_next_sample(&bytes, &info) == ReturnCode_t::RETCODE_OK) {
      if (info.valid_data) {
        std::lock_guard<std::mutex> lock(mutex_);
        samples_.push_back(bytes);
        arrived_.notify_all();
      }
    }
  }

private:
  dds::DomainParticipant * participant_ = nullptr;
  dds::Topic * topic_ = nullptr;
  dds::DataWriter * writer_ = nullptr;
  dds::DataReader * reader_ = nullptr;
  std::mutex mutex_;
  std::condition_variable arrived_;
  std::vector<Bytes> samples_;
};

}  // namespace wire_test
