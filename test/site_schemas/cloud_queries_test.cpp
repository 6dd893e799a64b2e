// Cloud API schemas, part two: robot queries, map and path queries, map upload and resources,
// cleaning statistics and waste lists.
#include "site_schemas/wire_checks.h"

#include "cloud/robot_api_server.pb.h"
#include "cloud/task_types.pb.h"
#include "cloud/trash_types.pb.h"

#include <cmath>
#include <limits>

namespace {

using site_schemas::Encode;
using site_schemas::ExpectReencode;
using site_schemas::ParseFails;
using site_schemas::Parsed;
using velkaron_test::Case;
using namespace robot_api_server;

using site_schemas::kMinusOne;
// Doubles go out low byte first, so 1.0 (3F F0 and six zeros) reads backwards here. The constants
// hold the eight value bytes without a key, to be joined into longer expected strings.
const std::string kOne = "00 00 00 00 00 00 F0 3F";   // 1.0 as a double
const std::string kTwo = "00 00 00 00 00 00 00 40";   // 2.0 as a double
const std::string kZero = "00 00 00 00 00 00 00 00";

// ---- Robot queries

TEST(RobotQuerySchema, ByteTable) {
  velkaron_test::RunByteTable({
      Case<DefaultRobotReq>("no fields", [](DefaultRobotReq&) {}, ""),
      Case<RobotListReq>("no fields", [](RobotListReq&) {}, ""),
      Case<EmptyResp>("defaults", [](EmptyResp&) {}, ""),
      Case<RobotStatusResp>("task map id (field 9)", [](auto& m) { m.set_task_map_id(1); },
                            "48 01"),
      Case<RobotStatusResp>(
          "all fields in number order",
          [](RobotStatusResp& m) {
            // The fields are set out of number order, yet the bytes come out by field number: 1,
            // 3, 7, 10, 11. A key is the number times 8 plus the wire type: 10 * 8 + 2 is 52 in
            // hex.
            m.set_task_map_id_str("s");
            m.set_code(1);
            m.set_nm_timestamp(2);
            m.set_sub_status(3);
            m.set_task_id("t");
          },
          "08 01 18 02 38 03 52 01 74 5A 01 73"),
      Case<DoReq>("negative operation code", [](auto& m) { m.set_operationcode(-1); },
                  "10 " + kMinusOne),
      Case<RobotListResp>("empty data present", [](auto& m) { m.mutable_data(); }, "1A 00"),
      Case<RobotListResp>("no data", [](RobotListResp&) {}, ""),
      Case<RobotList>("one robot", [](auto& m) { m.add_robot_list()->set_g_id("a"); },
                      "0A 03 0A 01 61"),
      Case<RobotTopicReq>(
          "topic request",
          [](RobotTopicReq& m) {
            m.set_g_id("g");
            m.set_topicname("t");
            m.set_cmd("c");
          },
          "0A 01 67 12 01 74 1A 01 63"),
      Case<RobotTopicResp>("status is text", [](auto& m) { m.set_status("ok"); }, "0A 02 6F 6B"),
      Case<DefaultRobotResp>("data is text", [](auto& m) { m.set_data("d"); }, "1A 01 64"),
  });
}

TEST(RobotQuerySchema, ParseSide) {
  // DefaultRobotReq declares no fields, so both entries are unknown to it. Unknown fields are kept
  // in order of arrival, here 2 before 1, and are not sorted by number as declared fields are.
  ExpectReencode<DefaultRobotReq>("10 01 08 02", "10 01 08 02");
  ExpectReencode<RobotListReq>("0A 00", "0A 00");
  ExpectReencode<RobotStatusResp>("40 05", "40 05");
  EXPECT_EQ(Parsed<RobotStatusResp>("40 05").sub_status(), 0);
  EXPECT_TRUE(ParseFails<RobotTopicReq>("1A 01 FF"));
  const auto wrong_type = Parsed<RobotStaticInfoResp>("0A 00");
  EXPECT_EQ(wrong_type.code(), 0);
  // A field number that arrives with a wire type its declaration doesn't expect isn't a parse
  // error. The value reads as its default, and the bytes are kept and written back.
  EXPECT_EQ(Encode(wrong_type), "0A 00");
  EXPECT_EQ(Parsed<DoReq>("10 01 10 02").operationcode(), 2);
  // Reflection keeps the spelling of the schema, with its capital, while generated accessors are
  // lower case. A lookup by name has to use "Gid".
  EXPECT_EQ(DoReq::descriptor()->FindFieldByNumber(1)->name(), "Gid");
}

// ---- Map and path queries

TEST(MapQuerySchema, ByteTable) {
  velkaron_test::RunByteTable({
      Case<CurMapPGMReq>("robot", [](auto& m) { m.set_g_id("r1"); }, "0A 02 72 31"),
      Case<MapPGMReq>("map 3", [](auto& m) { m.set_map_id(3); }, "10 03"),
      Case<MapPGMReq>("map -1", [](auto& m) { m.set_map_id(-1); }, "10 " + kMinusOne),
      Case<MapPGMResp>("empty data present", [](auto& m) { m.mutable_data(); }, "1A 00"),
      Case<MapPGMResp>("no data", [](MapPGMResp&) {}, ""),
      Case<CurTaskPathResp>(
          "one path with one pose",
          [](CurTaskPathResp& m) {
            auto* path = m.mutable_data()->add_poly_path();
            path->set_id(1);
            // Lengths grow from the inside: the pose is 9 bytes, its key and length make 11, the
            // path id adds 2 for 0D, and the wrapping in data adds 2 more for 0F.
            path->add_paths()->set_x(1.0);
          },
          "1A 0F 0A 0D 08 01 12 09 09 " + kOne),
      Case<PolyPaths>("one default path", [](auto& m) { m.add_poly_path(); }, "0A 00"),
      Case<PolyPath>(
          "two zero poses",
          [](PolyPath& m) {
            m.add_paths();
            m.add_paths();
          },
          "12 00 12 00"),
      Case<CurTaskPathReq>("robot", [](auto& m) { m.set_g_id("g"); }, "0A 01 67"),
  });
}

TEST(MapQuerySchema, ParseSide) {
  const auto two = Parsed<CurTaskPathResp>("1A 02 0A 00 1A 02 0A 00");
  EXPECT_TRUE(two.has_data());
  // A singular message that occurs twice in the input is merged, not replaced, so the lists of
  // both occurrences are joined. For a scalar such as the id below, the last occurrence wins.
  EXPECT_EQ(two.data().poly_path_size(), 2);
  EXPECT_EQ(Parsed<PolyPath>("08 01 08 02").id(), 2);
  const auto wrong_type = Parsed<MapPGMReq>("12 00 0A 01 61");
  EXPECT_EQ(wrong_type.map_id(), 0);
  // The output order differs from the input: the known g_id is written first, then the unknown
  // field 2. Comparing input and output bytes is therefore no test for equal content.
  EXPECT_EQ(Encode(wrong_type), "0A 01 61 12 00");
  EXPECT_TRUE(ParseFails<MapPGMReq>("1A 01 FF"));

  auto cleared = Parsed<MapPGMResp>("1A 00");
  cleared.Clear();
  EXPECT_FALSE(cleared.has_data());
  EXPECT_EQ(Encode(cleared), "");

  PolyPath target;
  target.add_paths()->set_x(1);
  target.add_paths()->set_x(2);
  PolyPath source;
  for (int i = 0; i < 3; ++i) source.add_paths()->set_x(10 + i);
  // MergeFrom appends repeated fields and doesn't match elements by position. The target's two
  // poses stay at 0 and 1, and the source's 10, 11, 12 land at 2, 3, 4.
  target.MergeFrom(source);
  ASSERT_EQ(target.paths_size(), 5);
  EXPECT_EQ(target.paths(1).x(), 2);
  EXPECT_EQ(target.paths(2).x(), 10);

  MapPGMResp five;
  five.set_code(5);
  // A field at its default in the source counts as not set, so merging can't be used to put a
  // value back to 0.
  five.MergeFrom(MapPGMResp());
  EXPECT_EQ(five.code(), 5);
}

// ---- Map upload and resources

TEST(ResourceSchema, ByteTable) {
  velkaron_test::RunByteTable({
      Case<MapMetaData>(
          "origin is packed, zero elements included",
          [](MapMetaData& m) {
            m.add_origin(1.0);
            m.add_origin(2.0);
            // A zero inside a repeated field is written, since the position of an element matters;
            // the same zero in a singular field would be dropped. Three doubles make 24 bytes, the
            // 18 after the key.
            m.add_origin(0.0);
          },
          "12 18 " + kOne + " " + kTwo + " " + kZero),
      Case<MapMetaData>("resolution 0.05", [](auto& m) { m.set_resolution(0.05); },
                        "09 9A 99 99 99 99 99 A9 3F"),
      Case<UploadMapReq>(
          "empty meta present",
          [](UploadMapReq& m) {
            m.mutable_meta();
            m.set_name("m");
          },
          "0A 00 12 01 6D"),
      Case<UploadMapReq>("no meta", [](auto& m) { m.set_name("m"); }, "12 01 6D"),
      Case<UploadMapResp>("success 1", [](auto& m) { m.set_success(1); }, "08 01"),
      Case<UploadMapResp>("success -1", [](auto& m) { m.set_success(-1); }, "08 " + kMinusOne),
      Case<UploadworkMapResp>("text Success", [](auto& m) { m.set_success("ok"); },
                              "0A 02 6F 6B"),
      Case<ResourceDesc>(
          "map resource",
          [](ResourceDesc& m) {
            m.set_type(ResourceTypeMap);
            m.set_resourceversion(2);
          },
          "08 01 10 02"),
      Case<Resource>(
          "msg_pack is bytes (field 4)",
          [](Resource& m) {
            m.mutable_desc();
            m.set_msg_pack(std::string("\xFF", 1));
          },
          "0A 00 22 01 FF"),
      Case<ListResourceResp>(
          "index and total",
          [](ListResourceResp& m) {
            m.set_index(1);
            m.set_total(3);
          },
          "18 01 20 03"),
      Case<ListResourceReq>("empty desc present", [](auto& m) { m.mutable_resource_desc(); },
                            "0A 00"),
  });
}

TEST(ResourceSchema, OriginPackedAndUnpacked) {
  const auto unpacked = Parsed<MapMetaData>("11 " + kOne + " 11 " + kTwo);
  ASSERT_EQ(unpacked.origin_size(), 2);
  EXPECT_EQ(unpacked.origin(0), 1.0);
  EXPECT_EQ(unpacked.origin(1), 2.0);
  // The input had a key per element (11, fixed 64-bit); the output has one key and a length of 10
  // hex, 16 bytes. Passing the expected text through bytes and back evens out its spacing before
  // the comparison.
  EXPECT_EQ(Encode(unpacked), velkaron_test::BytesToHex(velkaron_test::HexToBytes(
                                  "12 10 " + kOne + " " + kTwo)));
  // Both forms in one input keep their order.
  const auto mixed = Parsed<MapMetaData>("12 08 " + kTwo + " 11 " + kOne);
  ASSERT_EQ(mixed.origin_size(), 2);
  EXPECT_EQ(mixed.origin(0), 2.0);
  EXPECT_EQ(mixed.origin(1), 1.0);
  // A packed run of doubles has to be a multiple of eight bytes; seven can't be split, so the
  // whole message is refused.
  EXPECT_TRUE(ParseFails<MapMetaData>("12 07 00 00 00 00 00 00 00"));

  MapMetaData target;
  target.add_origin(1.0);
  target.add_origin(2.0);
  target.set_free_thresh(0.25);
  MapMetaData source;
  source.add_origin(3.0);
  target.MergeFrom(source);
  ASSERT_EQ(target.origin_size(), 3);
  EXPECT_EQ(target.origin(2), 3.0);
  EXPECT_EQ(target.free_thresh(), 0.25);

  MapMetaData nan;
  nan.set_resolution(std::numeric_limits<double>::quiet_NaN());
  // NaN isn't zero, so it is written like a set value: sign 0, exponent bits all ones and the top
  // fraction bit set, 7F F8 read from the end.
  EXPECT_EQ(Encode(nan), "09 00 00 00 00 00 00 F8 7F");
}

TEST(ResourceSchema, ParseSide) {
  EXPECT_EQ(Parsed<ResourceDesc>("08 05").type(), 5);
  EXPECT_FALSE(ResourceType_IsValid(5));
  ExpectReencode<ResourceDesc>("08 05", "08 05");
  const auto resource = Parsed<Resource>("12 00 22 01 61");
  EXPECT_EQ(resource.msg_pack(), "a");
  EXPECT_EQ(Encode(resource), "22 01 61 12 00");
  ExpectReencode<ListResourceResp>("08 01", "08 01");
  EXPECT_FALSE(Parsed<ListResourceResp>("08 01").has_resource());
  EXPECT_TRUE(ParseFails<UploadMapReq>("22 01 FF"));
  // Key 22 is field 4 in both messages. In UploadMapReq it is text and FF is refused; in Resource
  // it is msg_pack, raw bytes, where it passes.
  EXPECT_FALSE(ParseFails<Resource>("22 01 FF"));
  // The index is the enum's position among the enums of its schema file, so adding one before it
  // breaks this check without changing a byte on the wire.
  EXPECT_EQ(ResourceType_descriptor()->index(), 0);
}

// ---- Cleaning statistics

TEST(CleanStatsSchema, ByteTable) {
  velkaron_test::RunByteTable({
      Case<APICleanSumReq>("empty robot", [](APICleanSumReq&) {}, ""),
      Case<CleanSumData>(
          "totals",
          [](CleanSumData& m) {
            m.set_accumulated_cleaning_time(300);
            // The area set to 0 isn't written, which is why the output jumps from field 2 to field
            // 4. The time of 300 takes two varint bytes: 2 * 128 + 44 gives AC 02.
            m.set_accumulated_cleaning_area(0);
            m.set_accumulated_cleaning_amount(2);
          },
          "10 AC 02 20 02"),
      Case<TaskRecordInfoReq>("task 5", [](auto& m) { m.set_task_id(5); }, "08 05"),
      Case<TaskRecordInfoReq>("task -1", [](auto& m) { m.set_task_id(-1); }, "08 " + kMinusOne),
      Case<CleanListData>("area 1.5 as float", [](auto& m) { m.set_task_area(1.5f); },
                          "1D 00 00 C0 3F"),
      Case<CleanListReq>(
          "page",
          [](CleanListReq& m) {
            m.set_page(1);
            m.set_page_size(20);
          },
          "10 01 18 14"),
      Case<APICleanSumResp>("empty data present", [](auto& m) { m.mutable_data(); }, "1A 00"),
      Case<CleanMode>(
          "mode",
          [](CleanMode& m) {
            m.set_sweep(1);
            m.set_vacuum(0);
            m.set_mop(2);
          },
          "08 01 18 02"),
      Case<MapPose>(
          "map pose with poses and zone",
          [](MapPose& m) {
            m.set_map_id(3);
            m.mutable_clean_mode()->set_sweep(1);
            m.add_poses();
            m.add_poses();
            m.add_zone();
          },
          "08 03 12 02 08 01 3A 00 3A 00 42 00"),
      Case<APICleanInfoData>("one empty map pose", [](auto& m) { m.add_map_pose(); }, "2A 00"),
      Case<CleanListResp>(
          "entries in order",
          [](CleanListResp& m) {
            m.add_data()->set_task_id(1);
            m.add_data();
          },
          "1A 02 08 01 1A 00"),
  });
}

TEST(CleanStatsSchema, ParseSide) {
  CleanListData nan;
  nan.set_task_area(std::numeric_limits<float>::quiet_NaN());
  const std::string bytes = nan.SerializeAsString();
  // One key byte plus four for the float. The value bytes aren't compared: NaN has many bit
  // patterns and isn't equal even to itself, so the round trip is judged by isnan.
  ASSERT_EQ(bytes.size(), 5u);
  EXPECT_EQ(static_cast<unsigned char>(bytes[0]), 0x1D);
  EXPECT_TRUE(std::isnan(Parsed<CleanListData>(velkaron_test::BytesToHex(bytes)).task_area()));

  const auto varint = Parsed<CleanListData>("18 05");
  EXPECT_EQ(varint.task_area(), 0.0f);
  EXPECT_EQ(Encode(varint), "18 05");
  EXPECT_TRUE(Parsed<APICleanSumResp>("1A 00").has_data());
  ExpectReencode<APICleanSumResp>("1A 02 10 05 1A 02 18 07", "1A 04 10 05 18 07");
  // The bad text sits three levels down: data, then a map pose, then a string field of it. A
  // failure at that depth still fails the whole response.
  EXPECT_TRUE(ParseFails<APICleanInfoResp>("1A 05 2A 03 2A 01 FF"));
  EXPECT_TRUE(ParseFails<CleanListData>("2A 01 FF"));
}

// ---- Waste lists

TEST(TrashSchema, ByteTable) {
  velkaron_test::RunByteTable({
      Case<Image>("height", [](auto& m) { m.set_height(480); }, "08 E0 03"),
      Case<Image>(
          "data packed",
          [](Image& m) {
            m.add_data(1);
            // A packed list counts bytes, not elements: 1 takes one and 300 takes two, so the
            // length is 3 for two entries.
            m.add_data(300);
          },
          "32 03 01 AC 02"),
      Case<Image>("isBigendian is a number", [](auto& m) { m.set_isbigendian(2); }, "20 02"),
      Case<Trash>("x 1.0", [](auto& m) { m.set_x(1.0f); }, "15 00 00 80 3F"),
      Case<Trash>("y -2.5", [](auto& m) { m.set_y(-2.5f); }, "1D 00 00 20 C0"),
      Case<Trash>("empty image present", [](auto& m) { m.mutable_image(); }, "0A 00"),
      Case<TrashList>("one trash with an empty image",
                      [](auto& m) { m.add_trashes()->mutable_image(); }, "0A 02 0A 00"),
      Case<TrashListResp>("empty list present", [](auto& m) { m.mutable_data(); }, "1A 00"),
      Case<TrashListResp>("no list", [](TrashListResp&) {}, ""),
      Case<TrashListReq>("robot", [](auto& m) { m.set_g_id("g"); }, "0A 01 67"),
  });
}

TEST(TrashSchema, ParseSide) {
  ExpectReencode<Image>("30 01 30 02", "32 02 01 02");
  ExpectReencode<Image>("32 01 01 30 02", "32 02 01 02");
  const auto varint = Parsed<Trash>("10 05");
  // x is a 32-bit float under key 15. The same field number as a varint isn't converted to 5.0; it
  // stays unknown and x reads 0.
  EXPECT_EQ(varint.x(), 0.0f);
  EXPECT_EQ(Encode(varint), "10 05");
  EXPECT_TRUE(ParseFails<Image>("1A 01 FF"));
  EXPECT_TRUE(ParseFails<TrashListResp>("12 01 FF"));
}

}  // namespace
