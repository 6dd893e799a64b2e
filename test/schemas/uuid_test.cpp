/*
 * Pins the protobuf wire form of the UUID and UUIDs messages: the exact bytes they encode to, and
 * how parsing and merging treat extra, empty and repeated content.
 */
#include "schema_checks.h"
#include "utils/uuid.pb.h"

namespace {

using schema_test::ParseHex;
using velkaron_test::Case;

TEST(UuidSchema, WireTable) {
  velkaron_test::RunByteTable({
      Case<utils::UUID>("empty id is no bytes", [](utils::UUID&) {}, ""),
      Case<utils::UUID>("raw bytes, not text", [](utils::UUID& u) { u.set_uuid(std::string("\xFF\x00", 2)); },
                        "0A 02 FF 00"),
      Case<utils::UUID>("text form as ASCII bytes",
                        [](utils::UUID& u) { u.set_uuid("00010203-0405-0607-0809-0a0b0c0d0e0f"); },
                        "0A 24 30 30 30 31 30 32 30 33 2D 30 34 30 35 2D 30 36 30 37 2D 30 38 30 39 2D 30 61 30 62 30 "
                        "63 30 64 30 65 30 66"),
      Case<utils::UUIDs>("list keeps order and empty elements",
                         [](utils::UUIDs& u) {
                           // The outer 0A 03 wraps the inner message 0A 01 41; the second element,
                           // left untouched, still writes 0A 00.
                           u.add_uuids()->set_uuid("A");
                           u.add_uuids();
                         },
                         "0A 03 0A 01 41 0A 00"),
  });
}

TEST(UuidSchema, UnknownFieldsSurvive) {
  // Tag 10 is field 2 as a varint, and tag 12 in the next input is field 2 as a length-delimited
  // value.
  schema_test::ExpectRoundTrip<utils::UUID>("0A 01 41 10 01");
  schema_test::ExpectRoundTrip<utils::UUIDs>("0A 00 12 01 42");
}

TEST(UuidSchema, MergeReplacesOnlyWithNonEmptyBytesAndAppendsElements) {
  utils::UUID target = ParseHex<utils::UUID>("0A 01 41");
  // The default message holds no bytes, so the merge has nothing to copy over "A".
  target.MergeFrom(utils::UUID());
  EXPECT_EQ(target.uuid(), "A");
  utils::UUIDs list = ParseHex<utils::UUIDs>("0A 03 0A 01 41");
  list.MergeFrom(ParseHex<utils::UUIDs>("0A 03 0A 01 42"));
  ASSERT_EQ(list.uuids_size(), 2);
  EXPECT_EQ(list.uuids(1).uuid(), "B");
}

}  // namespace
