#include "support/proto/byte_table.h"

#include <google/protobuf/duration.pb.h>

namespace {

using google::protobuf::Duration;
using velkaron_test::BytesToHex;
using velkaron_test::Case;
using velkaron_test::HexToBytes;

TEST(ByteTable, HexRoundTrip) {
  EXPECT_EQ(BytesToHex(HexToBytes("0a 02 72 31")), "0A 02 72 31");
  EXPECT_EQ(HexToBytes("FA0F"), std::string("\xFA\x0F"));
  EXPECT_THROW(HexToBytes("0"), std::invalid_argument);
  EXPECT_THROW(HexToBytes("zz"), std::invalid_argument);
}

TEST(ByteTable, RunsWellKnownTypes) {
  velkaron_test::RunByteTable({
      Case<Duration>("zero values are omitted", [](Duration&) {}, ""),
      Case<Duration>("seconds", [](Duration& d) { d.set_seconds(1); }, "08 01"),
      Case<Duration>("negative nanos", [](Duration& d) { d.set_nanos(-1); },
                     "10 FF FF FF FF FF FF FF FF FF 01"),
  });
}

}  // namespace
