#ifndef ROS2_BENCH__RAW_DDS_HPP_
#define ROS2_BENCH__RAW_DDS_HPP_

// Plain Fast DDS, the baseline of the wire benchmark: a participant with the transports the ROS 2
// layer uses on loopback (UDPv4 on 127.0.0.1 and shared memory, or those of the profiles file in
// FASTRTPS_DEFAULT_PROFILES_FILE), a type that carries bytes as they are, and reliable volatile
// keep-last-10 endpoints as ROS 2 maps its default QoS; requests and replies pair up by the
// sample identities their writes carry, as ROS 2 services do.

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
#include <fastdds/dds/topic/TypeSupport.hpp>
#include <fastdds/rtps/common/WriteParams.h>
#include <fastdds/rtps/transport/UDPv4TransportDescriptor.h>
#include <fastdds/rtps/transport/shared_mem/SharedMemTransportDescriptor.h>

#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "support/dds/bytes_type.h"

namespace raw_dds
{

namespace dds = eprosima::fastdds::dds;
namespace rtps = eprosima::fastrtps::rtps;
using velkaron_test::Bytes;
using velkaron_test::BytesType;

constexpr const char * kTypeName = "raw_bench::Bytes";
constexpr const char * kToEcho = "raw/to_echo";
constexpr const char * kFromEcho = "raw/from_echo";
// A service as ROS 2 names its two topics.
constexpr const char * kRequests = "rq/raw_addRequest";
constexpr const char * kReplies = "rr/raw_addReply";

// A sample taken, with the identity a reply to it names: the reader the writer named, else the
// writer, and the sample's sequence number.
struct Sample
{
  Bytes bytes;
  rtps::SampleIdentity reply_to;
  rtps::SampleIdentity related;  // what the sample itself names (on a reply: its request)
};

// The participant with the transports above; endpoints are made on it.
class Participant
{
public:
  explicit Participant(int domain)
  {
    auto * factory = dds::DomainParticipantFactory::get_instance();
    factory->load_profiles();
    dds::DomainParticipantQos qos = factory->get_default_participant_qos();
    auto & transport = qos.transport();
    if (transport.use_builtin_transports || transport.user_transports.empty()) {
      transport.use_builtin_transports = false;
      transport.user_transports.clear();
      auto udp = std::make_shared<eprosima::fastdds::rtps::UDPv4TransportDescriptor>();
      udp->interfaceWhiteList.emplace_back("127.0.0.1");
      transport.user_transports.push_back(udp);
      transport.user_transports.push_back(
        std::make_shared<eprosima::fastdds::rtps::SharedMemTransportDescriptor>());
    } else {
      for (auto & descriptor : transport.user_transports) {
        if (auto * udp =
          dynamic_cast<eprosima::fastdds::rtps::UDPv4TransportDescriptor *>(descriptor.get()))
        {
          udp->interfaceWhiteList = {"127.0.0.1"};
        }
      }
    }
    participant_ = factory->create_participant(static_cast<dds::DomainId_t>(domain), qos);
    if (participant_ == nullptr) {
      throw std::runtime_error("cannot create a DDS participant");
    }
    dds::TypeSupport type(new BytesType(kTypeName));
    type.register_type(participant_);
    publisher_ = participant_->create_publisher(dds::PUBLISHER_QOS_DEFAULT);
    subscriber_ = participant_->create_subscriber(dds::SUBSCRIBER_QOS_DEFAULT);
  }

  ~Participant()
  {
    participant_->delete_contained_entities();
    dds::DomainParticipantFactory::get_instance()->delete_participant(participant_);
  }

  Participant(const Participant &) = delete;
  Participant & operator=(const Participant &) = delete;

  dds::Topic * GetTopic(const char * name)
  {
    auto * topic = dynamic_cast<dds::Topic *>(participant_->lookup_topicdescription(name));
    return topic ? topic : participant_->create_topic(name, kTypeName, dds::TOPIC_QOS_DEFAULT);
  }

  dds::Publisher * publisher() {return publisher_;}
  dds::Subscriber * subscriber() {return subscriber_;}

private:
  dds::DomainParticipant * participant_ = nullptr;
  dds::Publisher * publisher_ = nullptr;
  dds::Subscriber * subscriber_ = nullptr;
};

// A writer on `out` and a reader on `in` of `participant`; `on_sample` runs on the DDS thread for
// every sample taken. A service's two ends are such a pair: "rq"/"rr" topics, whose writes name
// the sample they answer or the reader to answer.
class Endpoints : public dds::DataReaderListener
{
public:
  Endpoints(
    Participant & participant, const char * out, const char * in,
    std::function<void(Sample &)> on_sample)
  : on_sample_(std::move(on_sample))
  {
    dds::DataWriterQos writer_qos = dds::DATAWRITER_QOS_DEFAULT;
    Configure(writer_qos);
    writer_qos.publish_mode().kind = dds::SYNCHRONOUS_PUBLISH_MODE;
    writer_ = participant.publisher()->create_datawriter(participant.GetTopic(out), writer_qos);
    dds::DataReaderQos reader_qos = dds::DATAREADER_QOS_DEFAULT;
    Configure(reader_qos);
    reader_ = participant.subscriber()->create_datareader(
      participant.GetTopic(in), reader_qos, this);
  }

  ~Endpoints() override {reader_->set_listener(nullptr);}

  Endpoints(const Endpoints &) = delete;
  Endpoints & operator=(const Endpoints &) = delete;

  bool Matched() const
  {
    dds::PublicationMatchedStatus sent;
    dds::SubscriptionMatchedStatus received;
    writer_->get_publication_matched_status(sent);
    reader_->get_subscription_matched_status(received);
    return sent.current_count > 0 && received.current_count > 0;
  }

  bool Write(Bytes & bytes) {return writer_->write(&bytes);}

  // A request naming this pair's reader for its reply; returns the sequence number it got.
  int64_t WriteRequest(Bytes & bytes)
  {
    rtps::WriteParams params;
    params.related_sample_identity().writer_guid(reader_->guid());
    if (!writer_->write(&bytes, params)) {
      return -1;
    }
    return params.sample_identity().sequence_number().to64long();
  }

  // A reply to `request` (a Sample's reply_to).
  bool WriteReply(Bytes & bytes, const rtps::SampleIdentity & request)
  {
    rtps::WriteParams params;
    params.related_sample_identity(request);
    return writer_->write(&bytes, params);
  }

  void on_data_available(dds::DataReader * reader) override
  {
    dds::SampleInfo info;
    while (reader->take_next_sample(&taken_.bytes, &info) == ReturnCode_t::RETCODE_OK) {
      if (info.valid_data) {
        const auto & named = info.related_sample_identity.writer_guid();
        taken_.reply_to.writer_guid(
          named != rtps::GUID_t::unknown() ? named : info.sample_identity.writer_guid());
        taken_.reply_to.sequence_number(info.sample_identity.sequence_number());
        taken_.related = info.related_sample_identity;
        on_sample_(taken_);
      }
    }
  }

private:
  template<typename QosT>
  static void Configure(QosT & qos)
  {
    qos.reliability().kind = dds::RELIABLE_RELIABILITY_QOS;
    qos.durability().kind = dds::VOLATILE_DURABILITY_QOS;
    qos.history().kind = dds::KEEP_LAST_HISTORY_QOS;
    qos.history().depth = 10;
    qos.endpoint().history_memory_policy = rtps::PREALLOCATED_WITH_REALLOC_MEMORY_MODE;
    qos.data_sharing().off();
  }

  std::function<void(Sample &)> on_sample_;
  dds::DataWriter * writer_ = nullptr;
  dds::DataReader * reader_ = nullptr;
  Sample taken_;
};

// Hands samples from the DDS thread to a worker thread, the hop an executor adds between DDS and
// a callback.
class SampleQueue
{
public:
  void Push(Sample & sample)
  {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      queue_.push_back(std::move(sample));
    }
    arrived_.notify_one();
  }

  // Waits for the next sample; false once closed.
  bool Pop(Sample & sample)
  {
    std::unique_lock<std::mutex> lock(mutex_);
    arrived_.wait(lock, [&] {return !queue_.empty() || closed_;});
    if (queue_.empty()) {
      return false;
    }
    sample = std::move(queue_.front());
    queue_.pop_front();
    return true;
  }

  void Close()
  {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      closed_ = true;
    }
    arrived_.notify_all();
  }

private:
  std::mutex mutex_;
  std::condition_variable arrived_;
  std::deque<Sample> queue_;
  bool closed_ = false;
};

}  // namespace raw_dds

#endif  // ROS2_BENCH__RAW_DDS_HPP_
