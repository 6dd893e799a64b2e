// Cloud map records; the lift point is also part of the point-of-interest files.
#include <cmath>
#include <limits>

#include "cloud/map_types.pb.h"
#include "schema_checks.h"

namespace {

using schema_test::BytesToHex;
using schema_test::ParseHex;
using schema_test::Serialize;
using velkaron_test::Case;
namespace ras = robot_api_server;

TEST(MapTypesSchema, WireTable) {
  velkaron_test::RunByteTable({
      Case<ras::LiftPoint>("empty lift point", [](ras::LiftPoint&) {}, ""),
      Case<ras::PoseVector>("empty pose vector", [](ras::PoseVector&) {}, ""),
      Case<ras::Zone>("empty zone", [](ras::Zone&) {}, ""),
      Case<ras::EditLayout>("empty layout", [](ras::EditLayout&) {}, ""),
      Case<ras::Polygon>("empty polygon", [](ras::Polygon&) {}, ""),
      Case<ras::Segmentation>("empty segmentation", [](ras::Segmentation&) {}, ""),
      Case<ras::MapPGMData>("empty map", [](ras::MapPGMData&) {}, ""),
      Case<ras::LiftPoint>("all-zero start point is present", [](ras::LiftPoint& l) { l.mutable_start_point(); },
                           "0A 00"),
      Case<ras::Zone>("negative map_id takes ten bytes", [](ras::Zone& z) { z.set_map_id(-1); },
                      "10 FF FF FF FF FF FF FF FF FF 01"),
      Case<ras::Polygon>("negative HAIC level takes ten bytes",
                         [](ras::Polygon& p) { p.set_haic_level(static_cast<task_center::HAICLevelType>(-1)); },
                         "30 FF FF FF FF FF FF FF FF FF 01"),
      Case<ras::MapPGMData>("resolution 0.05", [](ras::MapPGMData& m) { m.set_resolution(0.05); },
                            "11 9A 99 99 99 99 99 A9 3F"),
      Case<ras::MapPGMData>("fields in number order whatever the setting order",
                            [](ras::MapPGMData& m) {
                              m.mutable_segmentation();
                              m.set_rotation(1.0);
                              m.add_edit_layouts()->set_order(1);
                              m.set_floor("f");
                              m.set_name("n");
                              m.set_building("b");
                              m.add_zones()->set_lift_id("l");
                              m.set_resolution(2.0);
                              m.set_map_data("d");
                            },
                            "0A 01 64 11 00 00 00 00 00 00 00 40 1A 03 52 01 6C 22 01 62 2A 01 6E 32 01 66 "
                            "3A 02 10 01 41 00 00 00 00 00 00 F0 3F 4A 00"),
      Case<ras::EditLayout>("radius key 45, uuid and name",
                            [](ras::EditLayout& e) {
                              e.set_radius(1.0f);
                              e.add_points();
                              e.mutable_uuid()->set_uuid("u");
                              e.set_name("n");
                            },
                            "45 00 00 80 3F 4A 00 52 03 0A 01 75 5A 01 6E"),
      Case<ras::Zone>("guard poses and lift points",
                      [](ras::Zone& z) {
                        z.add_rectangle();
                        z.set_map_id_str("m");
                        z.mutable_take_lift_point()->mutable_end_point();
                        z.mutable_guard_target_pose();
                      },
                      "42 00 4A 01 6D 62 02 12 00 72 00"),
      Case<ras::Polygon>("polygon", [](ras::Polygon& p) {
        p.set_id(3);
        p.set_disinfectant_mgl(200);
        p.set_haic_level(task_center::HAICLevel_polluted);
        p.set_id_str("p");
      }, "08 03 28 C8 01 30 03 3A 01 70"),
  });
}

TEST(MapTypesSchema, LiftPointAndPoseVectorShareTheirEncoding) {
  ras::LiftPoint lift;
  lift.mutable_start_point()->set_x(1.0);
  lift.mutable_end_point()->set_y(2.0);
  ras::PoseVector vector;
  *vector.mutable_start_point() = lift.start_point();
  *vector.mutable_end_point() = lift.end_point();
  EXPECT_EQ(Serialize(lift), Serialize(vector));
  ras::PoseVector from_lift;
  ASSERT_TRUE(from_lift.ParseFromString(Serialize(lift)));
  EXPECT_EQ(from_lift.end_point().y(), 2.0);

  ras::LiftPoint parsed = ParseHex<ras::LiftPoint>("0A 00");
  EXPECT_TRUE(parsed.has_start_point());
  EXPECT_FALSE(parsed.has_end_point());
}

TEST(MapTypesSchema, RepeatedSingularMessageFieldMergesIntoOnePose) {
  auto lift = ParseHex<ras::LiftPoint>("0A 09 09 00 00 00 00 00 00 F0 3F 0A 09 11 00 00 00 00 00 00 00 40");
  EXPECT_EQ(lift.start_point().x(), 1.0);
  EXPECT_EQ(lift.start_point().y(), 2.0);
}

TEST(MapTypesSchema, NanRadiusIsWritten) {
  ras::EditLayout e;
  e.set_radius(std::numeric_limits<float>::quiet_NaN());
  EXPECT_EQ(BytesToHex(Serialize(e)), "45 00 00 C0 7F");
}

// Negative zero: the runtime we build with (protobuf 3.21) writes -0.0 (it compares bits, not
// values), where older runtimes left it out like 0.0. We keep the runtime's behaviour: the
// value read back still equals 0 and keeps its sign, so no reader sees a difference.
TEST(MapTypesSchema, NegativeZeroIsWrittenAndReadsBackAsZero) {
  ras::MapPGMData map;
  map.set_rotation(-0.0);
  EXPECT_EQ(BytesToHex(Serialize(map)), "41 00 00 00 00 00 00 00 80");
  ras::EditLayout e;
  e.set_radius(-0.0f);
  EXPECT_EQ(BytesToHex(Serialize(e)), "45 00 00 00 80");
  auto back = ParseHex<ras::EditLayout>("45 00 00 00 80");
  EXPECT_EQ(back.radius(), 0.0f);
  EXPECT_TRUE(std::signbit(back.radius()));
}

TEST(MapTypesSchema, UnknownNumbersAndWrongWireTypesAreKept) {
  auto polygon = ParseHex<ras::Polygon>("30 07");
  EXPECT_EQ(polygon.haic_level(), 7);
  schema_test::ExpectRoundTrip<ras::Polygon>("30 07");
  auto layout = ParseHex<ras::EditLayout>("40 01");  // field 8 as a varint is not the float radius
  EXPECT_EQ(layout.radius(), 0.0f);
  EXPECT_EQ(BytesToHex(Serialize(layout)), "40 01");
  schema_test::ExpectRoundTrip<ras::LiftPoint>("0A 00 18 01");
}

TEST(MapTypesSchema, InvalidUtf8FailsParsingButIsWrittenUnchanged) {
  schema_test::ExpectParseFails<ras::Zone>("22 01 FF");
  schema_test::ExpectParseFails<ras::MapPGMData>("1A 03 22 01 FF");  // inside a zone of the map
  schema_test::ExpectParseFails<ras::LiftPoint>("0A 03 09 00 00");   // truncated pose
  ras::Zone zone;
  zone.set_name(std::string("\xFF", 1));
  testing::internal::CaptureStderr();
  const std::string bytes = Serialize(zone);
  const std::string log = testing::internal::GetCapturedStderr();
  EXPECT_EQ(BytesToHex(bytes), "22 01 FF");
  EXPECT_NE(log.find("robot_api_server.Zone.name"), std::string::npos) << log;
}

TEST(MapTypesSchema, MergeAppendsAndReplacesNonZero) {
  ras::Zone target;
  target.add_rectangle()->set_x(1.0);
  target.add_rectangle()->set_x(2.0);
  ras::Zone source;
  for (int i = 0; i < 3; ++i) source.add_rectangle()->set_x(10.0 + i);
  target.MergeFrom(source);
  ASSERT_EQ(target.rectangle_size(), 5);
  EXPECT_EQ(target.rectangle(0).x(), 1.0);
  EXPECT_EQ(target.rectangle(2).x(), 10.0);

  ras::MapPGMData map;
  map.set_resolution(0.05);
  map.mutable_segmentation()->add_polygon();
  ras::MapPGMData more;
  more.mutable_segmentation()->add_polygon();
  more.mutable_segmentation()->add_polygon();
  map.MergeFrom(more);
  EXPECT_EQ(map.resolution(), 0.05);
  EXPECT_EQ(map.segmentation().polygon_size(), 3);
}

TEST(MapTypesSchema, ClearAndCopyKeepPresenceRight) {
  ras::Zone zone;
  zone.mutable_wait_lift_point();
  zone.mutable_take_lift_point();
  zone.mutable_guard_source_pose();
  zone.mutable_guard_target_pose();
  zone.Clear();
  EXPECT_FALSE(zone.has_wait_lift_point());
  EXPECT_FALSE(zone.has_take_lift_point());
  EXPECT_FALSE(zone.has_guard_source_pose());
  EXPECT_FALSE(zone.has_guard_target_pose());

  ras::LiftPoint lift;
  lift.mutable_start_point()->set_x(1.0);
  ras::LiftPoint copy(lift);
  EXPECT_TRUE(copy.has_start_point());
  EXPECT_FALSE(copy.has_end_point());
}

TEST(MapTypesSchema, DeclaresExactlySevenMessagesInOrder) {
  const auto* file = schema_test::FindFile("cloud/map_types.proto");
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(file->package(), "robot_api_server");
  EXPECT_EQ(schema_test::MessageNames(file),
            (std::vector<std::string>{"LiftPoint", "PoseVector", "Zone", "EditLayout", "Polygon", "Segmentation",
                                      "MapPGMData"}));
  EXPECT_EQ(file->enum_type_count(), 0);
  EXPECT_EQ(file->service_count(), 0);
}

}  // namespace
