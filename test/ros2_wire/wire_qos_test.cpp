// QoS between processes, seen from a raw DDS participant where our own endpoints would hide a
// difference: what our publishers, subscriptions, services and clients announce and keep, and
// a service that answers a request only once the reply reader its client named has matched.
#include <fastdds/rtps/common/WriteParams.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "rclcpp/rclcpp.hpp"
#include "ros2_wire/raw_peer.h"
#include "ros2_wire/wire_test_env.h"
#include "std_msgs/msg/string.hpp"
#include "support/ros/log_capture.h"
#include "support/ros/ros_test.h"
#include "test_interfaces/srv/add_two_ints.hpp"

// Named, so that its names stay its own when the suite's files are built as one.
namespace wire_qos
{

using namespace std::chrono_literals;
using AddTwoInts = test_interfaces::srv::AddTwoInts;
using StringMsg = std_msgs::msg::String;
using eprosima::fastrtps::Duration_t;
using velkaron_test::LogCapture;
using velkaron_test::WaitUntil;
using wire_test::Bytes;
using wire_test::RawPeer;
using wire_test::RawSample;
namespace dds = eprosima::fastdds::dds;
namespace rtps = eprosima::fastrtps::rtps;

constexpr auto kWait = 20s;
const char kStringType[] = "std_msgs::msg::dds_::String_";
const char kRequestType[] = "test_interfaces::srv::dds_::AddTwoInts_Request_";
const char kReplyType[] = "test_interfaces::srv::dds_::AddTwoInts_Response_";

// CDR, little endian: the encapsulation header, then the int64 fields.
Bytes Int64s(std::initializer_list<int64_t> values)
{
  Bytes bytes{0, 1, 0, 0};
  for (int64_t value : values) {
    const size_t at = bytes.size();
    bytes.resize(at + sizeof(value));
    std::memcpy(bytes.data() + at, &value, sizeof(value));
  }
  return bytes;
}

class WireQos : public velkaron_test::RosTest
{
protected:
  void SetUp() override
  {
    wire_test::DomainId();
    threads_ = 1;  // requests are served in the order they came
    RosTest::SetUp();
  }
};

// Deadline, lifespan and liveliness reach DDS: another participant sees them announced, and a
// reader that asks for no more than our publisher offers matches it.
TEST_F(WireQos, DeadlineLifespanAndLivelinessReachDds)
{
  const auto qos = rclcpp::QoS(5).deadline(rclcpp::Duration(100ms)).lifespan(rclcpp::Duration(2s))
    .liveliness(rclcpp::LivelinessPolicy::ManualByTopic)
    .liveliness_lease_duration(rclcpp::Duration(1s));
  auto publisher = node_->create_publisher<StringMsg>("/wire/qos_given", qos);
  auto subscription = node_->create_subscription<StringMsg>(
    "/wire/qos_given", qos, [](const StringMsg &) {});
  RawPeer peer;
  std::optional<eprosima::fastrtps::WriterQos> writer;
  std::optional<eprosima::fastrtps::ReaderQos> reader;
  ASSERT_TRUE(WaitUntil([&] {
      writer = peer.DiscoveredWriter("rt/wire/qos_given");
      reader = peer.DiscoveredReader("rt/wire/qos_given");
      return writer && reader;
    }, kWait));
  EXPECT_EQ(writer->m_deadline.period, Duration_t(0, 100000000));
  EXPECT_EQ(writer->m_lifespan.duration, Duration_t(2, 0));
  EXPECT_EQ(writer->m_liveliness.kind, dds::MANUAL_BY_TOPIC_LIVELINESS_QOS);
  EXPECT_EQ(writer->m_liveliness.lease_duration, Duration_t(1, 0));
  EXPECT_EQ(reader->m_deadline.period, Duration_t(0, 100000000));
  EXPECT_EQ(reader->m_liveliness.kind, dds::MANUAL_BY_TOPIC_LIVELINESS_QOS);
  EXPECT_EQ(reader->m_liveliness.lease_duration, Duration_t(1, 0));

  auto asks = RawPeer::ReaderQos();
  asks.deadline().period = Duration_t(0, 200000000);
  asks.liveliness().kind = dds::MANUAL_BY_TOPIC_LIVELINESS_QOS;
  asks.liveliness().lease_duration = Duration_t(2, 0);
  auto * raw_reader = peer.Reader("rt/wire/qos_given", kStringType, asks);
  EXPECT_TRUE(WaitUntil([&] {return RawPeer::Matched(raw_reader) == 1;}, kWait));
  // Ours in process, and the raw one.
  EXPECT_TRUE(WaitUntil([&] {return publisher->get_subscription_count() == 2;}, kWait));
}

// A service and a client made with a QoS of their own travel with it.
TEST_F(WireQos, ServiceAndClientTravelWithTheirQos)
{
  rmw_qos_profile_t best_effort = rmw_qos_profile_services_default;
  best_effort.reliability = RMW_QOS_POLICY_RELIABILITY_BEST_EFFORT;
  auto service = node_->create_service<AddTwoInts>(
    "/wire/qos_service", [](std::shared_ptr<AddTwoInts::Request>,
    std::shared_ptr<AddTwoInts::Response>) {}, best_effort);
  auto client = node_->create_client<AddTwoInts>("/wire/qos_client", best_effort);
  RawPeer peer;
  std::optional<eprosima::fastrtps::ReaderQos> requests;
  std::optional<eprosima::fastrtps::WriterQos> replies;
  std::optional<eprosima::fastrtps::WriterQos> client_requests;
  std::optional<eprosima::fastrtps::ReaderQos> client_replies;
  ASSERT_TRUE(WaitUntil([&] {
      requests = peer.DiscoveredReader("rq/wire/qos_serviceRequest");
      replies = peer.DiscoveredWriter("rr/wire/qos_serviceReply");
      client_requests = peer.DiscoveredWriter("rq/wire/qos_clientRequest");
      client_replies = peer.DiscoveredReader("rr/wire/qos_clientReply");
      return requests && replies && client_requests && client_replies;
    }, kWait));
  EXPECT_EQ(requests->m_reliability.kind, dds::BEST_EFFORT_RELIABILITY_QOS);
  EXPECT_EQ(replies->m_reliability.kind, dds::BEST_EFFORT_RELIABILITY_QOS);
  EXPECT_EQ(client_requests->m_reliability.kind, dds::BEST_EFFORT_RELIABILITY_QOS);
  EXPECT_EQ(client_replies->m_reliability.kind, dds::BEST_EFFORT_RELIABILITY_QOS);
}

// A request names the reply reader of its client. The reply waits for that very reader to match
// our reply writer and is dropped when it never does, although another reply reader of the same
// participant matched long before.
TEST_F(WireQos, ReplyWaitsForTheReaderItsClientNamed)
{
  LogCapture log;
  auto service = node_->create_service<AddTwoInts>(
    "/wire/qos_add", [](std::shared_ptr<AddTwoInts::Request> request,
    std::shared_ptr<AddTwoInts::Response> response) {response->sum = request->a + request->b;});
  RawPeer client;
  auto * requests = client.Writer("rq/wire/qos_addRequest", kRequestType, RawPeer::WriterQos());
  auto * replies = client.Reader("rr/wire/qos_addReply", kReplyType, RawPeer::ReaderQos());
  // Asks for kept samples, which the volatile reply writer does not offer: it never matches.
  auto keeping = RawPeer::ReaderQos();
  keeping.durability().kind = dds::TRANSIENT_LOCAL_DURABILITY_QOS;
  auto * unmatched = client.Reader("rr/wire/qos_addReply", kReplyType, keeping);
  ASSERT_TRUE(WaitUntil([&] {
      return RawPeer::Matched(requests) == 1 && RawPeer::Matched(replies) == 1;
    }, kWait));
  auto send = [&](int64_t a, int64_t b, dds::DataReader * reply_to) {
      Bytes request = Int64s({a, b});
      rtps::WriteParams params;
      params.related_sample_identity().writer_guid(reply_to->guid());
      EXPECT_TRUE(requests->write(&request, params));
      // A reply names the reader its request named, and the request's sequence number.
      rtps::SampleIdentity reply;
      reply.writer_guid(reply_to->guid());
      reply.sequence_number(params.sample_identity().sequence_number());
      return reply;
    };
  send(1, 1, unmatched);
  const auto answered = send(40, 2, replies);
  // The replies come in the order the requests were served.
  std::vector<RawSample> got;
  ASSERT_TRUE(WaitUntil([&] {
      for (auto & sample : RawPeer::Take(replies)) {
        got.push_back(sample);
      }
      return std::any_of(got.begin(), got.end(), [&](const RawSample & sample) {
          return sample.related == answered;
        });
    }, kWait));
  ASSERT_EQ(got.size(), 1u) << "a reply for the reader that never matched was sent";
  EXPECT_EQ(got[0].bytes, Int64s({42}));
  EXPECT_EQ(log.Count("dropped: the client's reply reader never matched"), 1u);
}

}  // namespace wire_qos
