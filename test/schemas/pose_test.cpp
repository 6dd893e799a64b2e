#include <cmath>
#include <limits>

#include "robot/pose.pb.h"
#include "schema_checks.h"

namespace {

using pose::Pose;
using pose::Poses;
using schema_test::AddUnknownVarint;
using schema_test::BytesToHex;
using schema_test::ParseHex;
using schema_test::Serialize;
using velkaron_test::Case;

TEST(PoseSchema, WireTable) {
  velkaron_test::RunByteTable({
      Case<Pose>("all zero is no bytes", [](Pose&) {}, ""),
      Case<Pose>("X", [](Pose& p) { p.set_x(1.0); }, "09 00 00 00 00 00 00 F0 3F"),
      Case<Pose>("Y negative", [](Pose& p) { p.set_y(-2.5); }, "11 00 00 00 00 00 00 04 C0"),
      Case<Pose>("yaw", [](Pose& p) { p.set_yaw(0.5); }, "19 00 00 00 00 00 00 E0 3F"),
      Case<Pose>("fields in number order whatever the setting order",
                 [](Pose& p) {
                   p.set_yaw(0.5);
                   p.set_x(1.0);
                 },
                 "09 00 00 00 00 00 00 F0 3F 19 00 00 00 00 00 00 E0 3F"),
      Case<Pose>("unknown field written last",
                 [](Pose& p) {
                   p.set_yaw(0.5);
                   AddUnknownVarint(&p, 4, 7);
                 },
                 "19 00 00 00 00 00 00 E0 3F 20 07"),
      Case<Poses>("an all-zero pose in a list is still an element",
                  [](Poses& p) {
                    p.add_poses()->set_x(1.0);
                    p.add_poses();
                  },
                  "0A 09 09 00 00 00 00 00 00 F0 3F 0A 00"),
  });
}

TEST(PoseSchema, FieldNamesAreCapitalXYAndLowerYaw) {
  EXPECT_EQ(schema_test::FieldList(Pose::descriptor()), (std::vector<std::string>{"X:1", "Y:2", "yaw:3"}));
  EXPECT_EQ(schema_test::FieldList(Poses::descriptor()), (std::vector<std::string>{"poses:1"}));
}

TEST(PoseSchema, NanIsWrittenAndReadBack) {
  Pose p;
  p.set_x(std::numeric_limits<double>::quiet_NaN());
  EXPECT_EQ(BytesToHex(Serialize(p)), "09 00 00 00 00 00 00 F8 7F");
  EXPECT_TRUE(std::isnan(ParseHex<Pose>("09 00 00 00 00 00 00 F8 7F").x()));
}

// Negative zero: the runtime we build with (protobuf 3.21) tells -0.0 from 0.0 by its bits and
// writes it, where older runtimes compared with 0 and left it out. We keep the runtime's
// behaviour: no reader can tell the two apart (-0.0 == 0.0), and the sign survives a round trip.
TEST(PoseSchema, NegativeZeroIsWrittenAndKeepsItsSign) {
  Pose p;
  p.set_x(-0.0);
  const std::string bytes = Serialize(p);
  EXPECT_EQ(BytesToHex(bytes), "09 00 00 00 00 00 00 00 80");
  Pose back;
  ASSERT_TRUE(back.ParseFromString(bytes));
  EXPECT_EQ(back.x(), 0.0);
  EXPECT_TRUE(std::signbit(back.x()));
}

TEST(PoseSchema, UnknownFieldsSurviveARoundTrip) {
  schema_test::ExpectRoundTrip<Pose>("09 00 00 00 00 00 00 F0 3F 20 07 2A 01 41");
}

TEST(PoseSchema, WrongWireTypeForAKnownNumberIsKeptAsUnknown) {
  // Field 1 as a varint: not X, kept and written back.
  Pose p = ParseHex<Pose>("08 05");
  EXPECT_EQ(p.x(), 0.0);
  EXPECT_EQ(BytesToHex(Serialize(p)), "08 05");
}

TEST(PoseSchema, TruncatedDoubleFailsTheParse) { schema_test::ExpectParseFails<Pose>("09 00 00 00"); }

}  // namespace
