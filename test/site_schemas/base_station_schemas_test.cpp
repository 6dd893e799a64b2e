// Wire form of the base-station schemas: common headers, station reports, MQTT messages,
// manager leases, docking-point loans and network addresses.
#include "site_schemas/wire_checks.h"

#include "robot/base_station_cloud.pb.h"
#include "robot/base_station_common.pb.h"
#include "robot/base_station_manager.pb.h"
#include "robot/base_station_mqtt.pb.h"
#include "robot/temporary_docking_point.pb.h"
#include "utils/address.pb.h"

namespace {

using site_schemas::Encode;
using site_schemas::ExpectReencode;
using site_schemas::ParseFails;
using site_schemas::Parsed;
using velkaron_test::Case;

namespace common = velkaron_base_station_common;
namespace cloud = velkaron_base_station_cloud;
namespace mqtt = velkaron_base_station_mqtt;
namespace bsm = velkaron_base_station_manager;
namespace tdp = velkaron_temporary_docking_point;

// A row pairs a fill function with the hex bytes expected from the message. A nested message is
// written as its key, its length and then its own fields, so a change to a field number, type or
// nesting level gives a different byte string here.
TEST(BaseStationCommon, Headers) {
  velkaron_test::RunByteTable({
      Case<common::RequestHeader>(
          "station request header",
          [](common::RequestHeader& h) {
            // The id text sits two messages deep: "3" becomes 0A 01 33 inside the UUID, and those
            // three bytes are wrapped as 0A 03. The two-character "S1" makes the inner part four
            // bytes, hence 12 04.
            h.mutable_msg_id()->set_uuid("3");
            h.mutable_robot_id()->set_uuid("S1");
          },
          "0A 03 0A 01 33 12 04 0A 02 53 31"),
      Case<common::ResponseHeader>("absent header fields read as success", [](auto&) {}, ""),
      Case<common::ResponseHeader>(
          "result code and text",
          [](common::ResponseHeader& h) {
            h.set_err_code(common::ENUM_ADD_WATER_FINISHED);
            h.set_err_msg("ok");
          },
          "18 1D 22 02 6F 6B"),
      Case<common::DeviceResponseHeader>(
          "device reply header",
          [](common::DeviceResponseHeader& h) {
            h.mutable_device_id()->set_uuid("d");
            h.set_err_code(common::ENUM_EMERGENCY_STOP_PRESSED);
          },
          "12 03 0A 01 64 18 05"),
  });
}

// IsValid looks just at the declared table, while parsing takes whatever number arrives. Code that
// switches on err_code therefore needs a branch for numbers it doesn't know.
TEST(BaseStationCommon, ErrCodeIsAnOpenEnum) {
  EXPECT_TRUE(common::EnumErrCode_IsValid(0));
  EXPECT_TRUE(common::EnumErrCode_IsValid(30));
  EXPECT_FALSE(common::EnumErrCode_IsValid(31));
  EXPECT_FALSE(common::EnumErrCode_IsValid(-1));
  // Codes outside the table are kept as numbers and written back unchanged.
  EXPECT_EQ(Parsed<common::ResponseHeader>("18 1F").err_code(), 31);
  // A negative enum value is sign-extended to 64 bits before it is written, so -1 takes ten varint
  // bytes: nine FF and a final 01. Reading cuts it back to 32 bits and gives -1 again.
  EXPECT_EQ(Parsed<common::ResponseHeader>("18 FF FF FF FF FF FF FF FF FF 01").err_code(), -1);
  ExpectReencode<common::ResponseHeader>("18 1F", "18 1F");
}

// FF can't occur in UTF-8 text, which makes a one-byte string holding it the shortest bad input.
// These checks hold because the fields are declared string; turned into bytes they would accept
// the same input.
TEST(BaseStationCommon, TextMustBeUtf8) {
  EXPECT_TRUE(ParseFails<common::UUID>("0A 01 FF"));
  EXPECT_TRUE(ParseFails<common::ResponseHeader>("22 01 FF"));
  // A reply whose nested header text is broken fails as a whole.
  EXPECT_TRUE(ParseFails<mqtt::StationCheckRsp>("0A 03 22 01 FF"));
}

TEST(BaseStationCloud, ReportRecords) {
  velkaron_test::RunByteTable({
      Case<cloud::BaseStationInfoReportAbnormal>(
          "emergency stop", [](auto& a) { a.set_emergency_stop(1); }, "08 01"),
      Case<cloud::BaseStationInfoReportConsumablesState>(
          "negative fault values count too", [](auto& c) { c.set_tap_water(-5); },
          "10 FB FF FF FF FF FF FF FF FF 01"),
      Case<mqtt::StationReport>(
          "manual charging deep inside the report",
          [](mqtt::StationReport& r) {
            // mutable_ creates the submessage at each level it passes, so one chain is enough to
            // mark state_info and work_state as present. From the inside out: 08 01, then 2A 02
            // around it as field 5, then 12 04 around that as field 2.
            r.mutable_state_info()->mutable_work_state()->set_manual_charge_state(1);
          },
          "12 04 2A 02 08 01"),
      Case<cloud::BaseStationInfoReportState>(
          "abnormal task list",
          [](cloud::BaseStationInfoReportState& s) {
            s.mutable_work_state()->add_abnormal_task_list()->set_task_id(7);
            // An element left at its defaults still costs a key and a zero length, 12 00, since
            // otherwise the reader would lose the count. With the first element's four bytes that
            // makes six, the 06 after 2A.
            s.mutable_work_state()->add_abnormal_task_list();
          },
          "2A 06 12 02 08 07 12 00"),
      Case<cloud::AvailableBaseStationReq>(
          "query for a station near a point",
          [](cloud::AvailableBaseStationReq& r) {
            r.mutable_map_id()->set_uuid("m");
            r.mutable_point()->set_x(1.0);
          },
          "12 03 0A 01 6D 1A 09 09 00 00 00 00 00 00 F0 3F"),
  });
}

TEST(BaseStationCloud, NestedTypesAndSensorText) {
  EXPECT_EQ(cloud::BaseStationInfoReportState_WorkState_AbnormalTask::descriptor()->full_name(),
            "velkaron_base_station_cloud.BaseStationInfoReportState.WorkState.AbnormalTask");
  EXPECT_TRUE(ParseFails<cloud::BaseStationInfoReportAbnormal_AbnormalSensor>("12 01 FF"));
  // A report whose sensor text is broken fails as a whole.
  EXPECT_TRUE(ParseFails<mqtt::StationReport>("22 05 1A 03 0A 01 FF"));
}

TEST(BaseStationMqtt, RequestsOnTheWire) {
  velkaron_test::RunByteTable({
      Case<mqtt::StationCheckReq>(
          "check-in asks ENUM_IN_POSE, which binary leaves out",
          [](mqtt::StationCheckReq& r) {
            r.mutable_req_header()->mutable_msg_id()->set_uuid("3");
            // Set to the zero value, the field leaves no trace: the seven bytes expected are just
            // the header. A receiver can't tell an in-pose check from a request whose check_type
            // was not filled in.
            r.set_check_type(mqtt::ENUM_IN_POSE);
          },
          "0A 05 0A 03 0A 01 33"),
      Case<mqtt::PositionConfirmReq>(
          "heartbeat",
          [](mqtt::PositionConfirmReq& r) {
            r.set_robot_state(mqtt::ENUM_IN_STATION);
            r.set_robot_desire(mqtt::ENUM_ROBOT_DESIRE_STAY_IN);
          },
          "10 02 18 01"),
      Case<mqtt::SupplyMaterialReq>(
          "stop of a material step",
          [](mqtt::SupplyMaterialReq& r) {
            r.mutable_cmd()->set_action(mqtt::ENUM_ACTION_STOP);
            r.mutable_cmd()->set_supply_type(mqtt::ENUM_SUPPLY_COLLECT_DUST);
            r.mutable_cmd()->set_duration(20);
          },
          "12 06 08 04 10 07 18 14"),
      Case<mqtt::PrepareDisinfectantReq>(
          "disinfectant command",
          [](mqtt::PrepareDisinfectantReq& r) {
            // Action and supply type sit one level deeper here than in SupplyMaterialReq, in
            // action_cmd. That part is 0A 04 plus four bytes, and the tablet count and water
            // volume add four more, giving ten, the 0A after key 12.
            auto* cmd = r.mutable_cmd();
            cmd->mutable_action_cmd()->set_action(mqtt::ENUM_ACTION_SOFT);
            cmd->mutable_action_cmd()->set_supply_type(mqtt::ENUM_SUPPLY_PREPARE_DISINFECTANT);
            cmd->set_disinfection_tablets_num(2);
            cmd->set_water_volume(10);
          },
          "12 0A 0A 04 08 01 10 01 10 02 18 0A"),
      Case<mqtt::SupplyWaterReq>(
          "schema-only water supply",
          [](mqtt::SupplyWaterReq& r) { r.mutable_cmd()->set_water_type(mqtt::ENUM_PURE_WATER); },
          "12 02 18 02"),
  });
}

// Supply type and action model are checked on both sides of their upper edge, 11 against 12 and 4
// against 5. The other enums are checked at one refused number, so a value added there at that
// number fails this test.
TEST(BaseStationMqtt, EnumsAcceptExactlyTheirValues) {
  EXPECT_TRUE(mqtt::EnumSupplyType_IsValid(11));
  EXPECT_FALSE(mqtt::EnumSupplyType_IsValid(12));
  EXPECT_TRUE(mqtt::EnumActionModel_IsValid(4));
  EXPECT_FALSE(mqtt::EnumActionModel_IsValid(5));
  EXPECT_FALSE(mqtt::EnumRobotCheckType_IsValid(3));
  EXPECT_FALSE(mqtt::EnumRobotState_IsValid(3));
  EXPECT_FALSE(mqtt::EnumRobotDesire_IsValid(3));
  EXPECT_FALSE(mqtt::EnumRobotCheck_IsValid(2));
  EXPECT_FALSE(mqtt::EnumWaterType_IsValid(3));
}

TEST(BaseStationManagerSchema, LeaseMessages) {
  velkaron_test::RunByteTable({
      Case<bsm::AllocBaseStationReq>(
          "alloc: map id and tag, never a pose",
          [](bsm::AllocBaseStationReq& r) {
            r.mutable_req_header()->mutable_robot_id()->set_uuid("r");
            r.mutable_robot_meta()->set_map_id("m");
            r.set_supply_tag(task_center::DEEP_SELF_CLEAN_FINAL);
          },
          "0A 05 12 03 0A 01 72 12 03 0A 01 6D 18 03"),
      Case<bsm::AliveBaseStationReq>(
          "keep: already_in_station false is not written",
          [](bsm::AliveBaseStationReq& r) {
            r.set_station_id("S1");
            // With false left out, this message has the same four bytes as the free request below.
            // The payload alone doesn't say which of the two was sent; the reader must already
            // know the message type.
            r.set_already_in_station(false);
          },
          "12 02 53 31"),
      Case<bsm::FreeBaseStationReq>("free", [](auto& r) { r.set_station_id("S1"); },
                                    "12 02 53 31"),
      Case<bsm::AllocBaseStationRsp>(
          "granted lease",
          [](bsm::AllocBaseStationRsp& r) {
            r.set_alloc_status(true);
            r.set_station_id("S1");
            r.mutable_station_meta()->set_station_type(bsm::INTEGRATED_BASE_STATION_2024_930_VERSION);
            r.mutable_valid_time()->set_seconds(100);
            r.mutable_valid_time()->set_nanos(5);
          },
          "10 01 1A 02 53 31 22 02 18 01 2A 04 08 64 10 05"),
      Case<bsm::BSMBaseStationMeta>(
          "unknown station type is 65535",
          [](auto& m) { m.set_station_type(bsm::INTEGRATED_BASE_STATION_UNKNOWN); },
          "18 FF FF 03"),
      Case<bsm::AliveBaseStationRsp>("taken back", [](auto& r) { r.set_alive_status(false); },
                                     ""),
  });
}

TEST(BaseStationManagerSchema, StationTypeValues) {
  EXPECT_TRUE(bsm::StationType_IsValid(0));
  EXPECT_TRUE(bsm::StationType_IsValid(1));
  // 65535 needs three varint bytes, FF FF 03: 127 + 127 * 128 + 3 * 16384. The declared values
  // aren't contiguous, so a range check can't replace IsValid; 2 already falls in the gap.
  EXPECT_TRUE(bsm::StationType_IsValid(65535));
  EXPECT_FALSE(bsm::StationType_IsValid(2));
  // An undeclared type travels as a plain number.
  EXPECT_EQ(Parsed<bsm::BSMBaseStationMeta>("18 07").station_type(), 7);
  EXPECT_TRUE(ParseFails<bsm::AllocBaseStationRsp>("1A 01 FF")) << "station_id must be UTF-8";
  EXPECT_TRUE(ParseFails<bsm::BSMBaseStationMeta>("0A 01 FF")) << "map_id must be UTF-8";
}

TEST(TemporaryDockingPointSchema, LoanMessages) {
  velkaron_test::RunByteTable({
      Case<tdp::AllocTdpReq>(
          "alloc carries identifier text in bytes and a map id, no pose",
          [](tdp::AllocTdpReq& r) {
            r.mutable_req_header()->mutable_msg_id()->set_uuid("a");
            r.mutable_req_header()->mutable_robot_id()->set_uuid("b");
            r.mutable_robot_meta()->set_map_id("m");
          },
          "0A 0A 0A 03 0A 01 61 12 03 0A 01 62 12 03 0A 01 6D"),
      Case<tdp::KeepTdpReq>(
          "keep: already_in_tdp false is not written",
          [](tdp::KeepTdpReq& r) {
            r.set_tdp_id("p");
            r.set_already_in_tdp(false);
          },
          "12 01 70"),
      Case<tdp::FreeTdpReq>("free", [](auto& r) { r.set_tdp_id("p"); }, "12 01 70"),
      Case<tdp::AllocTdpRsp>(
          "lent point",
          [](tdp::AllocTdpRsp& r) {
            r.set_alloc_status(true);
            r.set_tdp_id("p");
            r.mutable_tdp_meta()->set_map_id("m");
            r.mutable_tdp_meta()->mutable_pose()->set_x(1.0);
          },
          "10 01 1A 01 70 22 0E 0A 01 6D 12 09 09 00 00 00 00 00 00 F0 3F"),
      Case<tdp::KeepTdpRsp>("renewed", [](auto& r) {
            r.set_alive_status(true);
            // valid_time is field 3 in this reply, the number tdp_id has in AllocTdpRsp. The two
            // replies can't be read with each other's class.
            r.mutable_valid_time()->set_seconds(1);
          }, "10 01 1A 02 08 01"),
  });
}

TEST(TemporaryDockingPointSchema, RepliesAsTheRobotReadsThem) {
  // No valid_time: the loan ends at 0.
  const auto rsp = Parsed<tdp::AllocTdpRsp>("10 01 1A 01 70");
  // has_valid_time is what separates an absent time from one that was sent as zero; the getter on
  // the next line falls back to the default instance and gives 0 in both cases.
  EXPECT_FALSE(rsp.has_valid_time());
  EXPECT_EQ(rsp.valid_time().seconds(), 0);
  // Identifiers are bytes: no UTF-8 rule; err_msg and ids are strings.
  EXPECT_EQ(Parsed<tdp::TdpResponseHeader>("0A 03 0A 01 FF").msg_id().uuid(), "\xFF");
  EXPECT_TRUE(ParseFails<tdp::AllocTdpRsp>("1A 01 FF"));
  EXPECT_TRUE(ParseFails<tdp::TdpResponseHeader>("1A 01 FF"));
  EXPECT_TRUE(ParseFails<tdp::TdpMeta>("0A 01 FF"));
}

TEST(AddressSchema, OneofAndPort) {
  velkaron_test::RunByteTable({
      Case<utils::PeerAddress>("port 0 and no address", [](utils::PeerAddress&) {}, ""),
      Case<utils::PeerAddress>(
          "IPv4 peer",
          [](utils::PeerAddress& p) {
            // The explicit length 4 is needed because the address contains zero bytes. Built from
            // the literal alone, the string would stop at the first zero and hold just 7F.
            p.mutable_address()->mutable_v4()->set_ip(std::string("\x7F\x00\x00\x01", 4));
            // 8080 splits into 63 * 128 + 16, so the low seven bits come first as 90, with the
            // continuation bit set, and 3F follows.
            p.set_port(8080);
          },
          "0A 08 0A 06 0A 04 7F 00 00 01 10 90 3F"),
      Case<utils::Address>(
          "IPv6 with zone",
          [](utils::Address& a) { a.mutable_v6()->set_zone("e"); }, "12 03 12 01 65"),
  });
}

TEST(AddressSchema, SettingOneMemberDropsTheOther) {
  utils::Address a;
  a.mutable_v4()->set_ip("x");
  // Merely asking for the mutable v6 member switches the oneof and drops v4 with its ip, although
  // nothing is set in v6. Call it to write, not to look.
  a.mutable_v6();
  EXPECT_EQ(a.address_case(), utils::Address::kV6);
  EXPECT_EQ(static_cast<int>(a.address_case()), 2);
  EXPECT_FALSE(a.has_v4());
  // On the wire the last member wins too.
  EXPECT_EQ(Parsed<utils::Address>("0A 00 12 00").address_case(), utils::Address::kV6);
  EXPECT_EQ(Parsed<utils::Address>("12 00 0A 00").address_case(), utils::Address::kV4);
  EXPECT_TRUE(ParseFails<utils::Ipv6Address>("12 01 FF")) << "zone must be UTF-8";
  EXPECT_FALSE(ParseFails<utils::Ipv4Address>("0A 01 FF")) << "ip is bytes";
}

}  // namespace
