// CDR encoding of generated messages: exact bytes as a ROS 2 Humble peer sends them, round trips
// of every field kind, and a table of malformed samples that must be refused without reading
// out of bounds.
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "interfaces_test_msgs/msg/task_center_fsm_status.hpp"
#include "rclcpp/detail/transport.hpp"
#include "rmw_dds_common/msg/participant_entities_info.hpp"
#include "rosidl_typesupport_cdr/cdr.hpp"
#include "std_msgs/msg/float64_multi_array.hpp"
#include "std_msgs/msg/string.hpp"
#include "test_interfaces/action/fibonacci.hpp"
#include "test_interfaces/srv/add_two_ints.hpp"

namespace
{

using Bytes = std::vector<uint8_t>;
using rosidl_typesupport_cdr::Deserialize;
using rosidl_typesupport_cdr::Serialize;

template<typename T>
Bytes Encode(const T & message)
{
  Bytes out;
  Serialize(message, out);
  return out;
}

TEST(Cdr, StringCountsItsTerminatorAfterTheEncapsulationHeader)
{
  std_msgs::msg::String message;
  message.data = "hello";
  EXPECT_EQ((Bytes{0, 1, 0, 0, 6, 0, 0, 0, 'h', 'e', 'l', 'l', 'o', 0}), Encode(message));
}

TEST(Cdr, PrimitivesAlignToTheirSizeCountedFromAfterTheHeader)
{
  std_msgs::msg::MultiArrayDimension dimension;
  dimension.label = "ab";
  dimension.size = 0x01020304;
  dimension.stride = 5;
  EXPECT_EQ(
    (Bytes{0, 1, 0, 0, 3, 0, 0, 0, 'a', 'b', 0, /* pad */ 0, 4, 3, 2, 1, 5, 0, 0, 0}),
    Encode(dimension));

  std_msgs::msg::Float64MultiArray array;
  array.layout.data_offset = 7;
  array.data = {1.0};
  Bytes expected{0, 1, 0, 0, /* dim */ 0, 0, 0, 0, /* offset */ 7, 0, 0, 0, /* count */ 1, 0, 0, 0,
    /* pad to 8 */ 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xf0, 0x3f};
  EXPECT_EQ(expected, Encode(array));
}

TEST(Cdr, BigEndianSamplesAreRead)
{
  std_msgs::msg::MultiArrayDimension dimension;
  Bytes big{0, 0, 0, 0, 0, 0, 0, 2, 'x', 0, /* pad */ 0, 0, 1, 2, 3, 4, 0, 0, 0, 9};
  ASSERT_TRUE(Deserialize(big.data(), big.size(), dimension));
  EXPECT_EQ("x", dimension.label);
  EXPECT_EQ(0x01020304u, dimension.size);
  EXPECT_EQ(9u, dimension.stride);
}

interfaces_test_msgs::msg::TaskCenterFsmStatus EveryFieldKind()
{
  interfaces_test_msgs::msg::TaskCenterFsmStatus status;
  status.header.stamp.sec = -3;
  status.header.stamp.nanosec = 7;
  status.header.frame_id = "map";
  status.point.x = 1.5;
  status.inner.value = -9;
  status.active = false;
  status.count = 65535;
  status.ratio = 0.25f;
  status.name = "with";
  status.wide = u"w\u00e9";
  status.values = {-1, 0, 1 << 30};
  status.labels = {"", "x", "longer text"};
  status.fixed_values = {1.0, -2.0, 3.5};
  status.fixed_zero = {1, 2, 3, 4};
  status.bounded_values = {-5};
  status.bounded_strings = {"ab"};
  status.inner_pair[1].value = 12;
  status.inner_list.resize(3);
  status.inner_list[2].value = 99;
  return status;
}

TEST(Cdr, EveryFieldKindRoundTrips)
{
  auto status = EveryFieldKind();
  Bytes bytes = Encode(status);
  interfaces_test_msgs::msg::TaskCenterFsmStatus back;
  std::string error;
  ASSERT_TRUE(Deserialize(bytes.data(), bytes.size(), back, &error)) << error;
  EXPECT_EQ(status, back);
}

// The transport sizes a DDS payload first and then encodes straight into it.
TEST(Cdr, EncodingInPlaceFillsExactlyTheCountedSize)
{
  std_msgs::msg::String text;
  text.data = "odd";
  std_msgs::msg::Float64MultiArray array;
  array.data = {1.0, 2.0};
  const std::vector<std::pair<const char *, const rclcpp::detail::WireType *>> types{
    {"every field kind", rclcpp::detail::WireTypeOf<interfaces_test_msgs::msg::TaskCenterFsmStatus>()},
    {"string", rclcpp::detail::WireTypeOf<std_msgs::msg::String>()},
    {"aligned array", rclcpp::detail::WireTypeOf<std_msgs::msg::Float64MultiArray>()}};
  const auto status = EveryFieldKind();
  const std::vector<const void *> messages{&status, &text, &array};
  const std::vector<Bytes> expected{Encode(status), Encode(text), Encode(array)};
  for (size_t i = 0; i < types.size(); ++i) {
    const auto * type = types[i].second;
    const size_t size = type->serialized_size(messages[i]);
    ASSERT_EQ(expected[i].size(), size) << types[i].first;
    Bytes payload(size + 8, 0xee);  // bytes past the counted size must stay untouched
    type->serialize_into(messages[i], payload.data());
    EXPECT_EQ(expected[i], Bytes(payload.begin(), payload.begin() + size)) << types[i].first;
    EXPECT_EQ(Bytes(8, 0xee), Bytes(payload.begin() + size, payload.end())) << types[i].first;
  }
}

TEST(Cdr, ServiceAndActionTypesCarryRos2DdsNames)
{
  auto service = rclcpp::detail::MakeTypeKey<test_interfaces::srv::AddTwoInts>();
  EXPECT_EQ("test_interfaces::srv::dds_::AddTwoInts_Request_", service.wire->dds_name);
  EXPECT_EQ("test_interfaces::srv::dds_::AddTwoInts_Response_", service.reply_wire->dds_name);
  auto goal = rclcpp::detail::MakeTypeKey<test_interfaces::action::Fibonacci::Impl::SendGoalService>();
  EXPECT_EQ("test_interfaces::action::dds_::Fibonacci_SendGoal_Request_", goal.wire->dds_name);
  auto feedback =
    rclcpp::detail::MakeTypeKey<test_interfaces::action::Fibonacci::Impl::FeedbackMessage>();
  EXPECT_EQ("test_interfaces::action::dds_::Fibonacci_FeedbackMessage_", feedback.wire->dds_name);
  EXPECT_EQ(
    "std_msgs::msg::dds_::String_",
    rclcpp::detail::MakeTypeKey<std_msgs::msg::String>().wire->dds_name);
}

TEST(Cdr, DiscoveryInfoHasHumblesLayout)
{
  rmw_dds_common::msg::ParticipantEntitiesInfo info;
  info.gid.data[0] = 0x01;
  info.gid.data[15] = 0xc1;
  rmw_dds_common::msg::NodeEntitiesInfo node;
  node.node_namespace = "/";
  node.node_name = "ab";
  rmw_dds_common::msg::Gid writer;
  writer.data[0] = 0x07;
  node.writer_gid_seq.push_back(writer);
  info.node_entities_info_seq.push_back(node);
  Bytes expected{0, 1, 0, 0};
  Bytes gid(24, 0);
  gid[0] = 0x01;
  gid[15] = 0xc1;
  expected.insert(expected.end(), gid.begin(), gid.end());
  const Bytes node_bytes{1, 0, 0, 0, /* ns */ 2, 0, 0, 0, '/', 0, /* pad */ 0, 0, /* name */ 3, 0,
    0, 0, 'a', 'b', 0, /* pad */ 0, /* readers */ 0, 0, 0, 0, /* writers */ 1, 0, 0, 0};
  expected.insert(expected.end(), node_bytes.begin(), node_bytes.end());
  Bytes writer_gid(24, 0);
  writer_gid[0] = 0x07;
  expected.insert(expected.end(), writer_gid.begin(), writer_gid.end());
  EXPECT_EQ(expected, Encode(info));
  EXPECT_EQ(
    "rmw_dds_common::msg::dds_::ParticipantEntitiesInfo_",
    rclcpp::detail::MakeTypeKey<rmw_dds_common::msg::ParticipantEntitiesInfo>().wire->dds_name);
}

struct Malformed
{
  const char * name;
  Bytes bytes;
};

void PrintTo(const Malformed & c, std::ostream * os) {*os << c.name;}

class MalformedSample : public ::testing::TestWithParam<Malformed> {};

TEST_P(MalformedSample, IsRefused)
{
  const Bytes & bytes = GetParam().bytes;
  // A copy exactly as long as the sample, so any read beyond it would leave the allocation.
  std::vector<uint8_t> exact(bytes.begin(), bytes.end());
  interfaces_test_msgs::msg::TaskCenterFsmStatus message;
  std::string error;
  EXPECT_FALSE(Deserialize(exact.data(), exact.size(), message, &error));
  EXPECT_FALSE(error.empty());
}

Bytes ValidStatus() {return Encode(EveryFieldKind());}

Bytes WithLengthAt(size_t offset, uint32_t length)
{
  Bytes bytes = ValidStatus();
  for (size_t i = 0; i < 4; ++i) {
    bytes[offset + i] = static_cast<uint8_t>(length >> (8 * i));
  }
  return bytes;
}

Bytes Prefix(size_t size)
{
  Bytes bytes = ValidStatus();
  bytes.resize(size);
  return bytes;
}

// Offset of the frame id's length: after the header (4) and the stamp (8).
constexpr size_t kFrameIdLength = 4 + 8;

INSTANTIATE_TEST_SUITE_P(
  Table, MalformedSample,
  ::testing::Values(
    Malformed{"Empty", {}},
    Malformed{"ShorterThanTheHeader", {0, 1, 0}},
    Malformed{"UnknownEncapsulation", {0, 2, 0, 0, 0, 0, 0, 0}},
    Malformed{"HeaderOnly", {0, 1, 0, 0}},
    Malformed{"StringLongerThanTheSample", WithLengthAt(kFrameIdLength, 1000)},
    Malformed{"StringLengthNearFourGigabytes", WithLengthAt(kFrameIdLength, 0xfffffff0u)},
    Malformed{"CutInsideAString", Prefix(18)},
    Malformed{"CutBeforeTheLastByte", Prefix(ValidStatus().size() - 1)}));

TEST(Cdr, EveryTruncationOfAValidSampleIsRefused)
{
  Bytes valid = ValidStatus();
  for (size_t size = 0; size < valid.size(); ++size) {
    std::vector<uint8_t> prefix(valid.begin(), valid.begin() + size);
    interfaces_test_msgs::msg::TaskCenterFsmStatus message;
    EXPECT_FALSE(Deserialize(prefix.data(), prefix.size(), message)) << "size " << size;
  }
}

TEST(Cdr, SequenceCountLargerThanTheSampleIsRefusedBeforeAllocating)
{
  std_msgs::msg::Float64MultiArray array;
  array.data = {1.0, 2.0};
  Bytes bytes = Encode(array);
  // The data count sits after the empty dimension list and the offset.
  bytes[12] = 0xff;
  bytes[13] = 0xff;
  bytes[14] = 0xff;
  bytes[15] = 0x7f;
  std::string error;
  EXPECT_FALSE(Deserialize(bytes.data(), bytes.size(), array, &error));
  EXPECT_EQ("sequence length larger than the sample", error);
}

}  // namespace
