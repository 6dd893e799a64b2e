// What arrives from the network is checked: malformed samples written by a raw DDS participant
// are dropped and the next good one still arrives; and with ROS_LOCALHOST_ONLY=1 every socket of
// the process is bound to the loopback interface and joins multicast groups there only, beside the
// shared-memory transport.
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
#include "ros2_wire/raw_peer.h"
#include "ros2_wire/wire_test_env.h"
#include "std_msgs/msg/string.hpp"
#include "support/ros/ros_test.h"
#include "support/ros/topic_recorder.h"

namespace
{

using namespace std::chrono_literals;
using StringMsg = std_msgs::msg::String;
using wire_test::Bytes;
using wire_test::RawPeer;

constexpr auto kGuardWait = 20s;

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
  RawPeer peer;
  auto * writer = peer.Writer("rt/wire/raw", "std_msgs::msg::dds_::String_", RawPeer::WriterQos());
  ASSERT_TRUE(velkaron_test::WaitUntil([&] {return RawPeer::Matched(writer) > 0;}, kGuardWait));
  const std::vector<Bytes> malformed{
    {},
    {0, 1},
    {0, 1, 0, 0},
    {0, 1, 0, 0, 0xff, 0xff, 0xff, 0xff, 'x', 0},  // length far beyond the sample
    {0, 1, 0, 0, 9, 0, 0, 0, 'a', 'b'},             // length beyond the sample
    {0, 7, 0, 0, 2, 0, 0, 0, 'a', 0},               // unknown encapsulation
  };
  for (auto bytes : malformed) {
    writer->write(&bytes);
  }
  Bytes intact = GoodString("intact");
  writer->write(&intact);
  // The peer's samples arrive in order: a closing one shows that every earlier one was handled.
  Bytes closing = GoodString("closing");
  writer->write(&closing);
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
