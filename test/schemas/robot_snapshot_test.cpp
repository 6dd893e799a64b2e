// Robot base snapshot (robot, cleaning component, sensor and motor schemas) and the small
// inner task-center and data-center schemas.
#include "robot/cleaning_component.pb.h"
#include "robot/data_center.pb.h"
#include "robot/inner_task_center.pb.h"
#include "robot/motor_data.pb.h"
#include "robot/robot.pb.h"
#include "robot/sensor_data.pb.h"
#include "schema_checks.h"

namespace {

using schema_test::ParseHex;
using velkaron_test::Case;
namespace cc = cleaning_component;
namespace bi = bottom_internal;

// Each row fills a message in its lambda and gives the bytes expected from it. A part is written
// as tag, length, content, so in the first row 0A opens field 1, 06 counts the bytes after it, and
// 08 02, 20 02, 30 01 are fields 1, 4 and 6 with their enum numbers. Renumbering a field or an
// enum value changes these bytes.
TEST(RobotSnapshotSchema, RobotInfoWireTable) {
  velkaron_test::RunByteTable({
      Case<robot::RobotInfo>("report with the three read states",
                             [](robot::RobotInfo& r) {
                               auto* report = r.mutable_clean_robot_report();
                               report->set_emergency_btn(cc::EmergencyStop);
                               report->set_bumper_status(cc::BumperTrig);
                               report->set_power_btn(cc::PowerBTN_Trigger);
                             },
                             "0A 06 08 02 20 02 30 01"),
      Case<robot::RobotInfo>("a carried but empty part is written as an empty field",
                             [](robot::RobotInfo& r) { r.mutable_motor_data(); }, "1A 00"),
      Case<robot::RobotInfo>("clean-water level 10 and volume 30 percent packed in one value",
                             [](robot::RobotInfo& r) {
                               // The percentage sits above the low byte: 30 * 256 + 10 = 7690. As
                               // a varint the low seven bits go first, and 7690 = 60 * 128 + 10,
                               // which gives 8A (10 with the continuation bit) and 3C (60).
                               auto* water = r.mutable_sensor_data()->mutable_clean_water_can();
                               water->set_status(bi::SensorData_Valid);
                               water->set_value(7690);
                             },
                             "12 07 1A 05 08 01 10 8A 3C"),
  });
}

TEST(RobotSnapshotSchema, SensorDataWireTable) {
  velkaron_test::RunByteTable({
      Case<bi::SensorDataProto>("battery and fan pressure",
                                [](bi::SensorDataProto& s) {
                                  // Remaining ratio 55 is 0x37, hence 10 37. The charge status is
                                  // field 7, so its tag is 38.
                                  s.mutable_battery()->set_status(bi::SensorData_Valid);
                                  s.mutable_battery()->set_remain_ratio(55);
                                  s.mutable_battery()->set_charge_status(bi::NotCharging);
                                  s.mutable_fan_pressure()->set_status(bi::SensorData_Invalid);
                                  // A negative value is sign-extended to 64 bits and takes ten
                                  // varint bytes, FD down to 01. With the status pair and the
                                  // value's tag that makes 2 + 1 + 10 = 13, the length 0D after
                                  // tag 6A.
                                  s.mutable_fan_pressure()->set_value(-3);
                                },
                                "0A 06 08 01 10 37 38 02 6A 0D 08 02 10 FD FF FF FF FF FF FF FF FF 01"),
      Case<bi::SensorDataProto>("device rods and dust collection",
                                [](bi::SensorDataProto& s) {
                                  // The tag 5A occurs twice with different meanings: outside it is
                                  // field 11 of the sensor message, inside it is field 11 of the
                                  // device list. Field numbers count per message, so the two do
                                  // not clash.
                                  auto* devices = s.mutable_devices_status();
                                  devices->mutable_main_swp_rod()->set_val(bi::DevVal_Pos_Low);
                                  // val is an integer field, which is why a plain 2 compiles here
                                  // and the DevVal constant above converts without a cast.
                                  devices->mutable_dust_collect()->set_val(2);
                                  s.set_ebd_err(bi::BoardStatus_GENERIC_ERR);
                                },
                                "5A 08 3A 02 10 01 5A 02 10 02 60 08"),
  });
}

TEST(RobotSnapshotSchema, MotorDataWireTable) {
  velkaron_test::RunByteTable({
      Case<motor_data::MotorDataRep>("motor readings and a lift position",
                                     [](motor_data::MotorDataRep& m) {
                                       // 1200 = 9 * 128 + 48 becomes B0 09, and 300 = 2 * 128 + 44
                                       // becomes AC 02. With their tags and the pair 18 64 the
                                       // left edge motor fills 3 + 3 + 2 = 8 bytes, the length
                                       // after tag 1A. The lift motor sets nothing but its status,
                                       // field 4, so its part is two bytes long.
                                       m.set_seq(9);
                                       m.mutable_edge_left_motor()->set_motor_rpm(1200);
                                       m.mutable_edge_left_motor()->set_motor_current(300);
                                       m.mutable_edge_left_motor()->set_motor_pwm(100);
                                       m.mutable_suction_rake_lift_motor()->set_motor_status(bi::DevVal_Pos_Mid);
                                     },
                                     "08 09 1A 08 08 B0 09 10 AC 02 18 64 6A 02 20 04"),
  });
}

TEST(RobotSnapshotSchema, CleaningComponentWireTable) {
  velkaron_test::RunByteTable({
      Case<cc::CleaningComponentRequest>("fields above 15 take two-byte tags",
                                         [](cc::CleaningComponentRequest& r) {
                                           // Calling the mutable getter is enough to make the part
                                           // present, and it goes out with length 00. Its tag is
                                           // (16 << 3) | 2 = 130, which no longer fits seven bits
                                           // and becomes 82 01; the fan's field 20 gives 162, or
                                           // A2 01.
                                           r.mutable_led_cmd();
                                           r.mutable_dust_tank_fan()->set_cmd(cc::MotorCmd_START_FORWARD);
                                         },
                                         "82 01 00 A2 01 02 08 01"),
      Case<cc::CleaningComponentResponse>("reply", [](cc::CleaningComponentResponse& r) {
        // The version is a message of its own, so the text "1" (31) sits two levels deep: 12 03
        // around 0A 01 31.
        r.mutable_version()->set_release_version("1");
        r.mutable_station()->set_is_charging(true);
      }, "12 03 0A 01 31 2A 02 10 01"),
  });
}

TEST(RobotSnapshotSchema, InnerTaskCenterWireTable) {
  velkaron_test::RunByteTable({
      Case<task_center::ElevatorPointSet>("an all-zero point is still present",
                                          [](task_center::ElevatorPointSet& s) {
                                            // The target point is touched first but comes out
                                            // last, since fields are written by number: the origin
                                            // point is field 1, the target point field 4. Without
                                            // this call the trailing 22 00 would be missing and a
                                            // reader would see no target point.
                                            s.mutable_tar_map_wait_lift_point();
                                            s.mutable_ori_map_wait_lift_point()->set_yaw(0.5);
                                          },
                                          "0A 09 19 00 00 00 00 00 00 E0 3F 22 00"),
      Case<task_center::InnerPoint>("goal point", [](task_center::InnerPoint& p) {
        p.set_x(1.0);
        p.set_y(2.0);
      }, "09 00 00 00 00 00 00 F0 3F 11 00 00 00 00 00 00 00 40"),
  });
}

// An unset string leaves no trace on the wire, so the second row expects nothing at all. A list
// element differs: the station row shows its own tag and length, 0A 02, around map id 2 (08 02).
TEST(RobotSnapshotSchema, DataCenterWireTable) {
  velkaron_test::RunByteTable({
      Case<data_center::MapInfo>("current-map reply carries field 2 only",
                                 [](data_center::MapInfo& m) { m.set_map_id_str("m1"); }, "12 02 6D 31"),
      Case<data_center::MapInfo>("empty map id is no bytes", [](data_center::MapInfo&) {}, ""),
      Case<data_center::BaseStationInfo>("station list", [](data_center::BaseStationInfo& b) {
        b.add_bs_pose()->set_map_id(2);
      }, "0A 02 08 02"),
  });
}

// Zero bytes are a valid message, so the parse succeeds. A reader has to ask the has_ methods to
// learn that a part did not arrive, because the plain getters answer with defaults.
TEST(RobotSnapshotSchema, EmptyBytesAreAnEmptySnapshotWithoutParts) {
  robot::RobotInfo info = ParseHex<robot::RobotInfo>("");
  EXPECT_FALSE(info.has_clean_robot_report());
  EXPECT_FALSE(info.has_sensor_data());
  EXPECT_FALSE(info.has_motor_data());
}

TEST(RobotSnapshotSchema, PresentEmptyReportReadsAsNoNews) {
  robot::RobotInfo info = ParseHex<robot::RobotInfo>("0A 00");
  // This has to be checked first and has to stop the test: an absent report would return the same
  // three zero values, and the expectations below would pass without proving anything.
  ASSERT_TRUE(info.has_clean_robot_report());
  EXPECT_EQ(info.clean_robot_report().emergency_btn(), cc::EmergencyNone);
  EXPECT_EQ(info.clean_robot_report().bumper_status(), cc::BumperNone);
  EXPECT_EQ(info.clean_robot_report().power_btn(), cc::PowerBTN_None);
}

// The input 12 00 carries an empty sensor part and no motor part. Both read the same way, since a
// getter on an absent part returns that type's default instance; chained reads therefore need no
// presence check.
TEST(RobotSnapshotSchema, AbsentPartsReadAsDefaults) {
  robot::RobotInfo info = ParseHex<robot::RobotInfo>("12 00");
  EXPECT_EQ(info.sensor_data().battery().status(), bi::SensorData_None);
  // Inplace_Detect_Exist is 0: an absent in-place report reads as every part fitted.
  EXPECT_EQ(info.sensor_data().inplace_data().dust_box(), bi::Inplace_Detect_Exist);
  // Presence can be asked even below a part that is itself absent; the read neither fails nor
  // creates the part.
  EXPECT_FALSE(info.motor_data().has_main_brush_motor());
  EXPECT_EQ(info.motor_data().main_brush_motor().motor_current(), 0u);
}

TEST(RobotSnapshotSchema, OutOfRangeEnumNumbersAreKept) {
  // emergency_btn 3, an in-place value 7 and a lift position 7 arrive and go out unchanged.
  schema_test::ExpectRoundTrip<robot::RobotInfo>("0A 02 08 03 12 04 52 02 18 07 1A 04 52 02 20 07");
  // The round trip alone would also pass if the numbers had been put aside as unknown fields.
  // Reading them through the getters shows that they sit in the fields themselves, so code that
  // switches on these enums must expect numbers outside the list.
  robot::RobotInfo info = ParseHex<robot::RobotInfo>("0A 02 08 03 12 04 52 02 18 07 1A 04 52 02 20 07");
  EXPECT_EQ(info.clean_robot_report().emergency_btn(), 3);
  EXPECT_EQ(info.sensor_data().inplace_data().roll_mop(), 7);
  EXPECT_EQ(info.motor_data().main_brush_lift_motor().motor_status(), 7);
}

// Unknown fields are written after the known ones of the same message, so these inputs place them
// last; otherwise the bytes would come back in another order. In the second input the unknown
// field belongs to the sensor part and stays inside it, which keeps the length 03.
TEST(RobotSnapshotSchema, UnknownFieldsSurviveARoundTrip) {
  schema_test::ExpectRoundTrip<robot::RobotInfo>("0A 02 08 02 48 01");
  schema_test::ExpectRoundTrip<robot::RobotInfo>("12 03 A0 06 01");  // empty sensor part, unknown field 100 inside
  schema_test::ExpectRoundTrip<motor_data::MotorDataRep>("08 01 78 05");  // field 15
}

TEST(RobotSnapshotSchema, MalformedBytesFailTheParse) {
  schema_test::ExpectParseFails<robot::RobotInfo>("0A 05 08 02");     // truncated report
  schema_test::ExpectParseFails<robot::RobotInfo>("12 03 1A 05 08");  // nested length beyond its parent
  // A tag of 00 means field number 0, which the wire format does not allow.
  schema_test::ExpectParseFails<robot::RobotInfo>("00");              // field number 0
  // String fields are checked for UTF-8 while parsing. FF occurs in no UTF-8 text, and the 80 in
  // the next case is a continuation byte with no lead byte before it.
  schema_test::ExpectParseFails<cc::ErrorResponse>("12 01 FF");       // err_msg not UTF-8
  schema_test::ExpectParseFails<cc::CleaningComponentResponse>("12 03 0A 01 80");  // release_version
}

TEST(RobotSnapshotSchema, ValidityTestsAndDeclarationOrder) {
  // The listed numbers have a gap, 3 is valid and 2 is not, so a range comparison cannot replace
  // the generated validity function. Parsing does not apply this test, as the out-of-range numbers
  // kept above show.
  EXPECT_TRUE(cc::MotorCmdEnum_IsValid(3));
  EXPECT_FALSE(cc::MotorCmdEnum_IsValid(2));
  EXPECT_TRUE(task_center::EnumInnerStationType_IsValid(3));
  EXPECT_FALSE(task_center::EnumInnerStationType_IsValid(4));
  EXPECT_FALSE(bi::DeviceValEnum_IsValid(5));

  const auto* cleaning = schema_test::FindFile("robot/cleaning_component.proto");
  ASSERT_NE(cleaning, nullptr);
  // The whole list is compared in order, so adding, removing, renaming or moving a top-level
  // message in the schema fails here and the list has to change with it.
  EXPECT_EQ(schema_test::MessageNames(cleaning),
            (std::vector<std::string>{"MotorCommand", "QueryChargingStationCommand", "LedBaseCommand", "LEDCommand",
                                      "SelfCleanCommand", "WheelCommand", "CleaningComponentRequest",
                                      "ChargingStationResponse", "BasicResponse", "ErrorResponse", "VersionInfo",
                                      "CleaningComponentResponse", "BaseStatus", "ObstacleSensors",
                                      "CleanRobotReport"}));
  EXPECT_EQ(schema_test::EnumNames(cleaning),
            (std::vector<std::string>{"MotorCmdEnum", "LedMode", "SelfCleanMode", "PltCommand", "WheelCommandEnum",
                                      "PauseBtnStatus", "EmergencyStatus", "BumperStatus", "WheelPowerStatusEnum",
                                      "PowerButtonEnum", "ObstacleSensorStatusEnum", "ErrorNum"}));

  const auto* robot_file = schema_test::FindFile("robot/robot.proto");
  ASSERT_NE(robot_file, nullptr);
  // The count must hold before the three lookups by index below. They also fix the order of the
  // imports, not just their presence.
  ASSERT_EQ(robot_file->dependency_count(), 3);
  EXPECT_EQ(robot_file->dependency(0)->name(), "robot/cleaning_component.proto");
  EXPECT_EQ(robot_file->dependency(1)->name(), "robot/sensor_data.proto");
  EXPECT_EQ(robot_file->dependency(2)->name(), "robot/motor_data.proto");

  EXPECT_EQ(schema_test::MessageNames(schema_test::FindFile("robot/sensor_data.proto")),
            (std::vector<std::string>{"SensorDataProto", "BasicSensorData", "TankSensorData", "BatteryData",
                                      "InplaceDetectData", "BaseDeviceStatus", "AllDeviceStatus"}));
  EXPECT_EQ(schema_test::MessageNames(schema_test::FindFile("robot/data_center.proto")),
            (std::vector<std::string>{"MapInfo", "BsPose", "BaseStationInfo", "JobInfo", "RobotInfoReq",
                                      "RobotInfoResp"}));
  EXPECT_EQ(schema_test::MessageNames(schema_test::FindFile("robot/inner_task_center.proto")),
            (std::vector<std::string>{"InnerPoint", "InnerNavigationPoint", "ElevatorPointSet"}));
}

}  // namespace
