/*
 * Pins the wire format and the declarations of the task-center schema, from jobs with their steps,
 * zones and paths to the request and status messages. The table tests build a message through its
 * setters and compare the bytes, while the later tests start from hex text and look at what the
 * parser makes of it. Between them they fix field numbers, enum numbers, packing, defaults for
 * absent parts and the treatment of unknown input. The last tests read the generated descriptors,
 * where order follows the declaration and not the field number. A deliberate schema change
 * therefore usually needs an edit both in a table row and in a descriptor list.
 */
#include "robot/task_center.pb.h"
#include "schema_checks.h"

namespace {

using schema_test::BytesToHex;
using schema_test::ParseHex;
using schema_test::Serialize;
using velkaron_test::Case;
namespace tc = task_center;

// Both constants hold a double as it lies on the wire, eight bytes with the lowest first and no
// tag, so a row can put them after whichever tag it needs.
constexpr char kOne[] = "00 00 00 00 00 00 F0 3F";  // 1.0
constexpr char kTwo[] = "00 00 00 00 00 00 00 40";  // 2.0

// Puts a space after each part, the last one included, so parts can be joined without care for
// separators but the result ends in a space. Compare it as decoded bytes and not as text; an empty
// list gives an empty string.
std::string Hex(std::initializer_list<std::string> parts) {
  std::string out;
  for (const auto& p : parts) out += p + " ";
  return out;
}

// Task model: jobs, steps, zones and paths.
TEST(TaskCenterSchema, TaskModelWireTable) {
  velkaron_test::RunByteTable({
      Case<tc::ActionZone>(
          "dynamic_nav (13) is written between map_id_str (12) and edgeflg (14); 16 and 17 take two-byte tags",
          [](tc::ActionZone& z) {
            // The setters follow the declaration order, in which dynamic_nav stands before name,
            // while the bytes follow the numbers: 68 01 (field 13) comes after 62 01 6D (field
            // 12). The three cleaning levels are 1, 2 and 3 in 20 01 28 02 30 03.
            z.set_map_id(1);
            z.mutable_action_data()->set_num_of_points(1);
            z.add_zone()->set_x(1.0);
            z.set_sweep(tc::CLEAN_TYPE_SOFT);
            z.set_vacuum(tc::CLEAN_TYPE_STANDARD);
            z.set_mop(tc::CLEAN_TYPE_STRONG);
            z.set_self_clean_in_clean_start(true);
            z.set_dynamic_nav(true);
            z.set_name("a");
            z.set_rectangle_hash("h");
            z.set_disinfectant_mgl(5);
            z.set_haic_level(tc::HAICLevel_semi_polluted);
            z.set_map_id_str("m");
            z.set_edgeflg(1);
            z.set_clean_speed_mode(tc::CLEAN_SPEED_DIY);
            // A float has wire type 5 and four bytes, so the tag is (16 << 3) | 5 = 133, written
            // 85 01, and 0.5 is 00 00 00 3F. Field 17 below is a varint: 17 << 3 = 136, or 88 01.
            z.set_max_speed(0.5f);
            z.set_path_overlap_distance(10);
          },
          Hex({"08 01", "12 02 08 01", "1A 09 09", kOne, "20 01 28 02 30 03 38 01", "42 01 61", "4A 01 68",
               "50 05 58 02 62 01 6D", "68 01", "70 01 78 03", "85 01 00 00 00 3F", "88 01 0A"})),
      Case<tc::ActionZone>("levels off and flags false are not written",
                           [](tc::ActionZone& z) {
                             // Setting a plain field to zero or false looks the same on the wire
                             // as never setting it. A receiver cannot tell "off" from "not given"
                             // here.
                             z.set_sweep(tc::CLEAN_TYPE_OFF);
                             z.set_dynamic_nav(false);
                             z.set_map_id_str("m");
                           },
                           "62 01 6D"),
      Case<tc::ActionPoint>("path point",
                            [](tc::ActionPoint& p) {
                              // In this message field 1 is the angle, and x and y are 2 and 3. In
                              // the zone points above tag 09 carries x, so the bytes of the two
                              // point types must not be mixed up: both would parse, with the
                              // values in the wrong places.
                              p.set_angle(1.0);
                              p.set_x(2.0);
                              p.set_y(-1.0);
                            },
                            Hex({"09", kOne, "11", kTwo, "19 00 00 00 00 00 00 F0 BF"})),
      Case<tc::ActionPoint>("point modes", [](tc::ActionPoint& p) {
        p.set_work_mode(tc::WORK_MODE_NORMAL_CLEAN);
        p.set_move_mode(tc::MOVE_MODE_AUTO);
        // The flag is a signed number, and -1 costs ten varint bytes after its tag 40.
        p.set_edgeflg(-1);
      }, "30 01 38 01 40 FF FF FF FF FF FF FF FF FF 01"),
      Case<tc::ActionData>("path",
                           [](tc::ActionData& d) {
                             // The number of points is a stored field of its own and is not worked
                             // out from the list, so whoever builds a path must keep the two in
                             // step. The second point is all zero yet still counts, as 12 00.
                             d.set_num_of_points(2);
                             d.add_action_pts()->set_angle(1.0);
                             d.add_action_pts();
                           },
                           Hex({"08 02 12 09 09", kOne, "12 00"})),
      Case<tc::TaskDesc>("job with a station step",
                         [](tc::TaskDesc& t) {
                           // Lengths build up from the inside. The station part has 08 3C for 60
                           // seconds, five bytes for 1.5 and 18 03 for the tag, together 9. The
                           // step adds its type (10 01) and the station header (22 09), so 2 + 2 +
                           // 9 = 13, the 0D after 32. Task type 20 is written as 20 14, where the
                           // first 20 is the tag of field 4.
                           t.set_id("j");
                           t.set_task_type(tc::TASK_TYPE_PATROL_CLEANING);
                           auto* step = t.add_sub_task();
                           step->set_type(tc::SubTaskDescTypeStation);
                           step->mutable_station_desc()->set_clean_time_sec(60);
                           step->mutable_station_desc()->set_disinfectant(1.5f);
                           step->mutable_station_desc()->set_tag(tc::DEEP_SELF_CLEAN_FINAL);
                         },
                         "0A 01 6A 20 14 32 0D 10 01 22 09 08 3C 15 00 00 C0 3F 18 03"),
      Case<tc::TaskDesc>("zones of the job and the cron id",
                         [](tc::TaskDesc& t) {
                           t.set_name("n");
                           t.add_action_zone()->set_map_id_str("m");
                           // 300 = 2 * 128 + 44, so the varint is AC 02.
                           t.set_cron_id(300);
                         },
                         "12 01 6E 1A 03 62 01 6D 28 AC 02"),
      Case<tc::SubTaskDesc>("step with an empty zone",
                            [](tc::SubTaskDesc& s) {
                              s.set_uuid("u");
                              // The call alone marks the zone as present and yields 1A 00; a
                              // reader then sees a step that has a zone with nothing in it.
                              s.mutable_action_zone();
                            },
                            "0A 01 75 1A 00"),
  });
}

// Request, reply and status messages of "do_task".
TEST(TaskCenterSchema, RequestAndReplyWireTable) {
  velkaron_test::RunByteTable({
      Case<tc::PoseRequest>("dims packed: tag 12, length 16, two little-endian doubles",
                            [](tc::PoseRequest& r) {
                              // The two values share one tag and one length, 16 bytes, instead of
                              // a tag each. Psi is field 3 of the nested angles, hence 19 inside
                              // the part opened by 1A 09.
                              r.add_dims(1.0);
                              r.add_dims(2.0);
                              r.mutable_euler()->set_psi(0.5);
                              r.set_map_id_str("m");
                            },
                            Hex({"12 10", kOne, kTwo, "1A 09 19 00 00 00 00 00 00 E0 3F 22 01 6D"})),
      Case<tc::FsmStatus>("idle with no sub status is field 1 = 1", [](tc::FsmStatus& s) {
        s.set_status(tc::FSM_IDLE);
        // The ignore value is 0 and therefore leaves no bytes, even though it is set here.
        s.set_sub_status(tc::FSM_SUB_STATUS_IGNORE);
      }, "08 01"),
      Case<tc::FsmStatus>("two-byte sub status", [](tc::FsmStatus& s) {
        s.set_status(tc::FSM_LIFT);
        // The sub status is 412 = 3 * 128 + 28, written 9C 03.
        s.set_sub_status(tc::FSM_GET_TAKE_WAIT_LIFT);
      }, "08 08 10 9C 03"),
      Case<tc::SupplyTagMessage>("SUPPLY_ALL is no bytes",
                                 [](tc::SupplyTagMessage& m) { m.set_tag(tc::SUPPLY_ALL); }, ""),
      Case<tc::SupplyTagMessage>("pure charge", [](tc::SupplyTagMessage& m) { m.set_tag(tc::SUPPLY_PURE_CHARGE); },
                                 "08 04"),
      Case<tc::LocationScore>("time stamp 0 is not written", [](tc::LocationScore& s) { s.set_score(0.5); },
                              "09 00 00 00 00 00 00 E0 3F"),
      Case<tc::TaskIdInfo>("map_id 0 is not written", [](tc::TaskIdInfo& i) {
        i.set_task_id("t");
        i.set_map_id_str("m");
      }, "0A 01 74 1A 01 6D"),
      Case<tc::RobotInfoLevelZero>("level zero flags and a negative current",
                                   [](tc::RobotInfoLevelZero& r) {
                                     // The byte 50 appears in two roles: first as the value 80 of
                                     // the power field, later as the tag of field 10. The current
                                     // of -1 is sign-extended, which accounts for the ten bytes
                                     // after 40.
                                     r.set_power(80);
                                     r.set_current(-1);
                                     r.set_emergency_stop(true);
                                     r.set_bumper_trig(true);
                                   },
                                   "08 50 40 FF FF FF FF FF FF FF FF FF 01 50 01 58 01"),
      Case<tc::TakeElevatorInfo>("ride between two maps", [](tc::TakeElevatorInfo& t) {
        t.set_origin_map_str("a");
        t.set_target_map_str("b");
      }, "1A 01 61 22 01 62"),
      Case<tc::SlamWork>("mapping map", [](tc::SlamWork& s) { s.set_map_id_str("m2"); }, "12 02 6D 32"),
      Case<tc::DelMapRequest>("map to forget", [](tc::DelMapRequest& d) { d.set_map_id_str("m"); }, "12 01 6D"),
      Case<tc::SetDefaultMap>("map to make current", [](tc::SetDefaultMap& d) { d.set_map_id_str("m"); },
                              "12 01 6D"),
      Case<tc::SetMainSwitch>("main switch on", [](tc::SetMainSwitch& s) { s.set_open_switch(true); }, "08 01"),
      Case<tc::TaskListResponse>("unused list reply", [](tc::TaskListResponse& r) {
        r.add_task_list()->set_task_status(tc::TASK_PENDING);
        r.set_has_more(true);
      }, "0A 02 10 02 18 01"),
      Case<tc::EmcRequest>("unused emergency request", [](tc::EmcRequest& e) {
        e.set_action(tc::EMC_ACTION_CLOSE);
        e.set_module(tc::EMC_MODULE_CHARGING);
      }, "08 02 10 02"),
  });
}

TEST(TaskCenterSchema, AbsentStationDescReadsAsSupplyAllWithZeros) {
  // The bytes hold uuid "u" and type 1, the number that the job row above writes for a station
  // step. Such a step can thus arrive without its station part, and its tag then reads as
  // SUPPLY_ALL. Code that must tell this from a request for that supply has to ask
  // has_station_desc first.
  tc::SubTaskDesc step = ParseHex<tc::SubTaskDesc>("0A 01 75 10 01");
  EXPECT_FALSE(step.has_station_desc());
  EXPECT_EQ(step.station_desc().tag(), tc::SUPPLY_ALL);
  EXPECT_EQ(step.station_desc().clean_time_sec(), 0);
  EXPECT_EQ(step.station_desc().disinfectant(), 0.0f);
  EXPECT_FALSE(step.has_action_zone());
  EXPECT_EQ(step.action_zone().action_data().action_pts_size(), 0);
}

TEST(TaskCenterSchema, UnlistedEnumNumbersAreKeptThroughARoundTrip) {
  EXPECT_EQ(ParseHex<tc::SubTaskDesc>("10 07").type(), 7);
  schema_test::ExpectRoundTrip<tc::SubTaskDesc>("10 07");
  EXPECT_EQ(ParseHex<tc::ActionZone>("78 09").clean_speed_mode(), 9);
  schema_test::ExpectRoundTrip<tc::ActionZone>("78 09");
  // The status is 99 (63) and the sub status 999 = 7 * 128 + 103 (E7 07). Neither number is
  // listed, and both come back unchanged.
  schema_test::ExpectRoundTrip<tc::FsmStatus>("08 63 10 E7 07");
  // The validity functions reject what the parser has just kept, so a successful parse says
  // nothing about whether an enum number is a listed one.
  EXPECT_FALSE(tc::SubTaskDescType_IsValid(7));
  EXPECT_FALSE(tc::EnumCleanSpeedMode_IsValid(9));
}

TEST(TaskCenterSchema, UnknownFieldsSurviveARoundTrip) {
  schema_test::ExpectRoundTrip<tc::TaskDesc>("0A 01 6A A0 06 05");            // field 100, varint
  schema_test::ExpectRoundTrip<tc::ActionZone>("62 01 6D 90 01 01");         // field 18
  schema_test::ExpectRoundTrip<tc::PoseRequest>("22 01 6D 2A 02 41 42");      // field 5, bytes
}

TEST(TaskCenterSchema, DimsAlsoParseUnpacked) {
  // Here each double has its own tag, 11, which is field 2 with wire type 1. The parser takes this
  // form as well as the packed one, so input from a sender that does not pack is still read.
  tc::PoseRequest r = ParseHex<tc::PoseRequest>(std::string("11 ") + kOne + " 11 " + kTwo);
  // Stops the test on a wrong count, since the indexed reads below need both elements.
  ASSERT_EQ(r.dims_size(), 2);
  EXPECT_EQ(r.dims(0), 1.0);
  EXPECT_EQ(r.dims(1), 2.0);
  // Written back packed.
  EXPECT_EQ(BytesToHex(Serialize(r)), BytesToHex(velkaron_test::HexToBytes(Hex({"12 10", kOne, kTwo}))));
}

TEST(TaskCenterSchema, InvalidUtf8InAStringFailsTheParse) {
  schema_test::ExpectParseFails<tc::TaskDesc>("0A 01 FF");
  // C3 opens a two-byte character and needs a byte from 80 to BF after it; 28 is not one, so the
  // string is rejected although its length is right.
  schema_test::ExpectParseFails<tc::PoseRequest>("22 02 C3 28");
  // Inside a nested zone, the whole job fails.
  schema_test::ExpectParseFails<tc::TaskDesc>("1A 03 42 01 FF");
}

TEST(TaskCenterSchema, ValidityTestsAcceptExactlyTheListedNumbers) {
  // The list has gaps, with runs at 0 to 7, 200, 300 and 500 and single numbers in the 400s. The
  // rejected numbers below sit next to these entries, so a check by range or by hundreds would
  // fail. The streamed value names the number that broke.
  for (int v : {0, 1, 2, 3, 4, 5, 6, 7, 200, 201, 300, 301, 302, 303, 304, 400, 405, 412, 500, 501, 502}) {
    EXPECT_TRUE(tc::EnumFsmSubStatus_IsValid(v)) << v;
  }
  for (int v : {8, 199, 202, 305, 399, 413, 499, 503}) EXPECT_FALSE(tc::EnumFsmSubStatus_IsValid(v)) << v;
  EXPECT_TRUE(tc::EnumTaskType_IsValid(20));
  EXPECT_FALSE(tc::EnumTaskType_IsValid(4));
  EXPECT_TRUE(tc::SupplyTag_IsValid(4));
  EXPECT_FALSE(tc::SupplyTag_IsValid(5));
  EXPECT_TRUE(tc::EnumFsmStatus_IsValid(9));
  EXPECT_FALSE(tc::EnumFsmStatus_IsValid(10));
}

TEST(TaskCenterSchema, DeclarationOrderOfTheFile) {
  const auto* file = schema_test::FindFile("robot/task_center.proto");
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(file->package(), "task_center");
  ASSERT_EQ(file->dependency_count(), 1);
  EXPECT_EQ(file->dependency(0)->name(), "robot/pose.proto");
  EXPECT_EQ(schema_test::MessageNames(file),
            (std::vector<std::string>{"Euler", "PoseRequest", "FsmStatus", "ActionPoint", "ActionData", "ActionZone",
                                      "SubTaskStationDesc", "SubTaskDesc", "TaskDesc", "TaskInfo", "TaskListRequest",
                                      "TaskListResponse", "SlamWork", "TaskIdInfo", "DelMapRequest", "LocationScore",
                                      "SetDefaultMap", "RobotInfoLevelZero", "EmcRequest", "SetMainSwitch",
                                      "TakeElevatorInfo", "SupplyTagMessage"}));
  EXPECT_EQ(schema_test::EnumNames(file),
            (std::vector<std::string>{"EnumTaskStatus", "EnumFsmStatus", "EnumFsmSubStatus", "EnumWorkMode",
                                      "EnumMoveMode", "EnumTaskType", "EnumCleanType", "EnumCleanSpeedMode",
                                      "HAICLevelType", "SubTaskDescType", "EnumEmcAction", "EnumEmcModule",
                                      "SupplyTag"}));
  // dynamic_nav:13 stands between numbers 7 and 8 because the descriptor lists fields as declared.
  // Sorting this list by number would break the test, while the bytes in the first table would
  // stay the same.
  EXPECT_EQ(schema_test::FieldList(tc::ActionZone::descriptor()),
            (std::vector<std::string>{"map_id:1", "action_data:2", "zone:3", "sweep:4", "vacuum:5", "mop:6",
                                      "self_clean_in_clean_start:7", "dynamic_nav:13", "name:8", "rectangle_hash:9",
                                      "disinfectant_mgL:10", "HAIC_level:11", "map_id_str:12", "edgeflg:14",
                                      "clean_speed_mode:15", "max_speed:16", "path_overlap_distance:17"}));
  // Checks the packing in the descriptor itself; the parser accepts both forms, so reading alone
  // would not show a change.
  EXPECT_TRUE(tc::PoseRequest::descriptor()->FindFieldByName("dims")->is_packed());
}

}  // namespace
