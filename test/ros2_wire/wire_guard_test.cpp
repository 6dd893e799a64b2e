// What arrives from the network is checked: malformed samples written by a raw DDS participant
// are dropped and the next good one still arrives; and with ROS_LOCALHOST_ONLY=1 every socket of
// the process is bound to the loopback interface and joins multicast groups there only, beside the
// shared-memory transport.
#include <fastdds/dds/domain/DomainParticipant.hpp>
#include <fastdds/dds/domain/DomainParticipantFactory.hpp>
#include <fastdds/dds/domain/qos/DomainParticipantQos.hpp>
#include <fastdds/dds/publisher/DataWriter.hpp>
#include <fastdds/dds/publisher/Publisher.hpp>
#include <fastdds/dds/publisher/qos/DataWriterQos.hpp>
#include <fastdds/dds/topic/Topic.hpp>
#include <fastdds/dds/topic/TopicDataType.hpp>
#include <fastdds/dds/topic/TypeSupport.hpp>
#include <fastdds/rtps/transport/UDPv4TransportDescriptor.h>


#include <algorithm>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "rclcpp/rclcpp.hpp"
#include "rcutils/logging.h"
#include "ros2_wire/process_view.h"
#include "ros2_wire/wire_test_env.h"
#include "std_msgs/msg/string.hpp"
#include "support/ros/ros_test.h"
#include "support/ros/topic_recorder.h"

namespace
{

using namespace std::chrono_literals;
namespace dds = eprosima::fastdds::dds;
using Bytes = std::vector<uint8_t>;
using StringMsg = std_msgs::msg::String;

constexpr auto kGuardWait = 20s;

// Writes whatever bytes it is given as a sample.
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
  bool deserialize(eprosima::fastrtps::rtps::SerializedPayload_t *, void *) override {return false;}
  std::function<uint32_t()> getSerializedSizeProvider(void * data) override
  {
    auto size = static_cast<uint32_t>(static_cast<Bytes *>(data)->size());
    return [size]() {return size;};
  }
  void * createData() override {return new Bytes();}
  void deleteData(void * data) override {delete static_cast<Bytes *>(data);}
  bool getKey(void *, eprosima::fastrtps::rtps::InstanceHandle_t *, bool) override {return false;}
};

// A bare DDS participant on loopback, outside our transport: a peer that sends raw bytes.
class RawPeer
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
      static_cast<dds::DomainId_t>(wire_test::DomainId()), qos);
    dds::TypeSupport type(new BytesType(type_name));
    type.register_type(participant_);
    topic_ = participant_->create_topic(topic_name, type_name, dds::TOPIC_QOS_DEFAULT);
    publisher_ = participant_->create_publisher(dds::PUBLISHER_QOS_DEFAULT);
    dds::DataWriterQos writer_qos = dds::DATAWRITER_QOS_DEFAULT;
    writer_qos.durability().kind = dds::VOLATILE_DURABILITY_QOS;
    writer_qos.reliability().kind = dds::RELIABLE_RELIABILITY_QOS;
    writer_qos.history().depth = 100;
    writer_ = publisher_->create_datawriter(topic_, writer_qos);
  }
  ~RawPeer()
  {
    participant_->delete_contained_entities();
    dds::DomainParticipantFactory::get_instance()->delete_participant(participant_);
  }

  bool WaitForReader()
  {
    return velkaron_test::WaitUntil(
      [this] {
        dds::PublicationMatchedStatus status;
        writer_->get_publication_matched_status(status);
        return status.current_count > 0;
      }, kGuardWait);
  }

  void Write(Bytes bytes) {writer_->write(&bytes);}

private:
  dds::DomainParticipant * participant_ = nullptr;
  dds::Topic * topic_ = nullptr;
  dds::Publisher * publisher_ = nullptr;
  dds::DataWriter * writer_ = nullptr;
};

std::mutex g_log_mutex;
std::vector<std::string> g_log;

void CaptureLog(
  const rcutils_log_location_t *, int, const char * name, rcutils_time_point_value_t,
  const char * format, va_list * args)
{
  char text[1024];
  va_list copy;
  va_copy(copy, *args);
  vsnprintf(text, sizeof(text), format, copy);
  va_end(copy);
  std::lock_guard<std::mutex> lock(g_log_mutex);
  g_log.push_back(std::string(name) + ": " + text);
}

size_t CountLogLines(const std::string & part)
{
  std::lock_guard<std::mutex> lock(g_log_mutex);
  size_t count = 0;
  for (const auto & line : g_log) {
    count += line.find(part) != std::string::npos ? 1 : 0;
  }
  return count;
}

class WireGuard : public velkaron_test::RosTest
{
protected:
  void SetUp() override
  {
    wire_test::DomainId();
    RosTest::SetUp();
    rcutils_logging_set_output_handler(CaptureLog);
  }

  void TearDown() override
  {
    rcutils_logging_set_output_handler(nullptr);
    RosTest::TearDown();
  }
};

Bytes GoodString(const std::string & text)
{
  Bytes bytes(8 + text.size() + 1, 0);
  bytes[1] = 1;
  bytes[4] = static_cast<uint8_t>(text.size() + 1);
  std::copy(text.begin(), text.end(), bytes.begin() + 8);
  return bytes;
}

TEST_F(WireGuard, MalformedSamplesAreDroppedAndTheNextGoodOneArrives)
{
  velkaron_test::TopicRecorder<StringMsg> recorder(node_, "/wire/raw");
  RawPeer peer("rt/wire/raw", "std_msgs::msg::dds_::String_");
  ASSERT_TRUE(peer.WaitForReader());
  const std::vector<Bytes> malformed{
    {},
    {0, 1},
    {0, 1, 0, 0},
    {0, 1, 0, 0, 0xff, 0xff, 0xff, 0xff, 'x', 0},  // length far beyond the sample
    {0, 1, 0, 0, 9, 0, 0, 0, 'a', 'b'},             // length beyond the sample
    {0, 7, 0, 0, 2, 0, 0, 0, 'a', 0},               // unknown encapsulation
  };
  for (const auto & bytes : malformed) {
    peer.Write(bytes);
  }
  peer.Write(GoodString("intact"));
  // The peer's samples arrive in order: a closing one shows that every earlier one was handled.
  peer.Write(GoodString("closing"));
  ASSERT_TRUE(recorder.WaitForCount(2, kGuardWait));
  std::vector<std::string> received;
  for (const auto & message : recorder.Messages()) {
    received.push_back(message.data);
  }
  EXPECT_EQ((std::vector<std::string>{"intact", "closing"}), received);
  // One line per dropped sample (DDS itself may already refuse the empty one).
  EXPECT_GE(CountLogLines("Dropped a malformed std_msgs::msg::dds_::String_ sample"),
    malformed.size() - 1);
}

TEST_F(WireGuard, LocalhostOnlyBindsEverySocketToLoopbackBesideSharedMemory)
{
  auto publisher = node_->create_publisher<StringMsg>("/wire/bound", 10);
  velkaron_test::TopicRecorder<StringMsg> recorder(node_, "/wire/bound");
  auto addresses = wire_test::UdpAddresses("self", "/proc/net/udp");
  ASSERT_FALSE(addresses.empty());
  for (const auto & address : addresses) {
    EXPECT_TRUE(wire_test::IsLoopbackOrDiscoveryGroup(address)) << address;
  }
  EXPECT_TRUE(wire_test::UdpAddresses("self", "/proc/net/udp6").empty());
  // A socket bound to the discovery group may still have joined it on every interface.
  const auto memberships = wire_test::MulticastMemberships("self");
  ASSERT_FALSE(memberships.empty());
  for (const auto & membership : memberships) {
    EXPECT_EQ("lo", membership.device) << "group " << membership.group;
  }
  // Shared memory, as Humble keeps it in this mode, stays on the host as well.
  EXPECT_FALSE(wire_test::SharedMemorySegments("self").empty());
}

}  // namespace
