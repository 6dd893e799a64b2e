// Cloud API schemas, part one: robot reports and reminders, the tunnel schema, version
// records and messages, device and board registration, robot provisioning.
#include "site_schemas/wire_checks.h"

#include "cloud/robot_api_server.pb.h"
#include "cloud/robot_tunnel.pb.h"
#include "cloud/version_types.pb.h"
#include "cloud/device_info.pb.h"

#include <google/protobuf/empty.pb.h>

#include <limits>

namespace {

using site_schemas::Encode;
using site_schemas::ExpectReencode;
using site_schemas::ParseFails;
using site_schemas::Parsed;
using velkaron_test::Case;
using namespace robot_api_server;

using site_schemas::kMinusOne;

// ---- Robot reports and message reminders

TEST(CloudReports, ByteTable) {
  velkaron_test::RunByteTable({
      Case<AddMsgRemindReq>("empty reminder", [](AddMsgRemindReq&) {}, ""),
      Case<AddMsgRemindReq>(
          "r1 / Error",
          [](AddMsgRemindReq& m) {
            m.set_robotid("r1");
            m.set_level(MsgRemindLevelError);
          },
          "0A 02 72 31 10 03"),
      Case<AddMsgRemindReq>(
          "negative level", [](AddMsgRemindReq& m) { m.set_level(static_cast<MsgRemindLevel>(-1)); },
          "10 " + kMinusOne),
      Case<AddMsgRemindReq>(
          "all three fields",
          [](AddMsgRemindReq& m) {
            m.set_robotid("r");
            m.set_level(MsgRemindLevelWarn);
            m.set_msg("e");
          },
          "0A 01 72 10 02 1A 01 65"),
      Case<UploadRobotInfoReq>("Rubbish 1.0", [](auto& m) { m.set_rubbish(1.0f); },
                               "35 00 00 80 3F"),
      Case<UpsertTaskRecordReq>(
          "task record",
          [](UpsertTaskRecordReq& m) {
            m.set_recordid(-1);
            m.set_recordidstr("x");
          },
          "10 " + kMinusOne + " 22 01 78"),
      Case<UploadOTAStatusReq>("OTA", [](auto& m) { m.set_ota(1); m.set_updateat(2); },
                               "10 01 18 02"),
      Case<UploadRobotStatusReq>(
          "status data is bytes, never checked",
          [](UploadRobotStatusReq& m) { m.set_data(std::string("\xFF", 1)); }, "12 01 FF"),
      Case<UpsertTaskRecordResp>("response", [](auto&) {}, ""),
      Case<UploadRobotInfoResp>("response", [](auto&) {}, ""),
      Case<UploadOTAStatusResp>("response", [](auto&) {}, ""),
      Case<UploadRobotStatusResp>("response", [](auto&) {}, ""),
      Case<AddMsgRemindResp>("response", [](auto&) {}, ""),
  });
}

TEST(CloudReports, ParseSide) {
  // Level 7 isn't declared, but the getter hands it out as it came. Callers that index or switch
  // by level need to check it with MsgRemindLevel_IsValid.
  EXPECT_EQ(Parsed<AddMsgRemindReq>("10 07").level(), 7);
  ExpectReencode<AddMsgRemindReq>("10 07", "10 07");
  EXPECT_EQ(Parsed<AddMsgRemindReq>("10 " + kMinusOne).level(), -1);
  // Responses keep whatever they read.
  ExpectReencode<AddMsgRemindResp>("10 05", "10 05");
  // Same number and wire type: an OTA report reads as a reminder level.
  EXPECT_EQ(Parsed<AddMsgRemindReq>(Encode([] {
              // The lambda builds an OTA report and is called on the spot, so Encode gets a
              // finished message. Its bytes are 10 01, and nothing in them names their type: the
              // reader picks the class, and level 1 is Info.
              UploadOTAStatusReq ota;
              ota.set_ota(1);
              return ota;
            }())).level(),
            MsgRemindLevelInfo);
  // A known number with another wire type is kept as unknown and written after known fields.
  ExpectReencode<AddMsgRemindReq>("08 01 10 02", "10 02 08 01");
  EXPECT_EQ(Parsed<AddMsgRemindReq>("08 01").robotid(), "");
  // Text fields must be UTF-8; bytes need not be.
  EXPECT_TRUE(ParseFails<AddMsgRemindReq>("1A 01 FF"));
  EXPECT_TRUE(ParseFails<AddMsgRemindReq>("0A 01 FF"));
  EXPECT_TRUE(ParseFails<UpsertTaskRecordReq>("1A 01 FF"));
  EXPECT_FALSE(ParseFails<UploadRobotStatusReq>("12 01 FF"));
}

TEST(CloudReports, NanIsWrittenAndZeroMergesNothing) {
  UploadRobotInfoReq info;
  info.set_power(std::numeric_limits<float>::quiet_NaN());
  // A float at plain zero is skipped, but NaN is a different value and is written. Its quiet form
  // 7F C0 00 00 goes out low byte first after key 1D, field 3.
  EXPECT_EQ(Encode(info), "1D 00 00 C0 7F");

  AddMsgRemindReq target;
  target.set_robotid("r");
  target.set_level(MsgRemindLevelError);
  target.set_msg("m");
  const std::string before = target.SerializeAsString();
  // The whole encoding is compared before and after, which would also catch a field that was
  // cleared or doubled. Values at their default in the source are skipped, so the three set fields
  // survive.
  target.MergeFrom(AddMsgRemindReq());
  EXPECT_EQ(target.SerializeAsString(), before);
}

// Edges are tested: the last declared value, the first one past it and -1. Adding a value to one
// of these enums means moving both upper numbers here, while parsing itself takes undeclared
// values either way.
TEST(CloudReports, EnumValidity) {
  EXPECT_TRUE(DeviceStatusType_IsValid(6));
  EXPECT_FALSE(DeviceStatusType_IsValid(7));
  EXPECT_FALSE(DeviceStatusType_IsValid(-1));
  EXPECT_TRUE(MsgRemindLevel_IsValid(3));
  EXPECT_FALSE(MsgRemindLevel_IsValid(4));
  EXPECT_FALSE(MsgRemindLevel_IsValid(-1));
  EXPECT_TRUE(ResourceType_IsValid(2));
  EXPECT_FALSE(ResourceType_IsValid(3));
  EXPECT_FALSE(ResourceType_IsValid(-1));
}

TEST(CloudMessages, ContractOfEveryClass) {
  // An absent message field reads as the default instance without being created.
  EdgeNodeVersionResp resp;
  // Addresses are compared, not contents: the getter returns a reference to the shared default
  // object. That object must not be changed, and reading it doesn't set has_version.
  EXPECT_EQ(&resp.version(), &Version::default_instance());
  EXPECT_FALSE(resp.has_version());
  // Copying into itself changes nothing; Clear drops unknown fields.
  AddMsgRemindReq req = Parsed<AddMsgRemindReq>("0A 01 72 58 01");
  // CopyFrom clears the target before it merges, so it has to notice when source and target are
  // the same object. The 58 01 in the input is unknown to this message, so the check covers
  // unknown bytes as well as robotid.
  req.CopyFrom(req);
  EXPECT_EQ(Encode(req), "0A 01 72 58 01");
  req.Clear();
  EXPECT_EQ(Encode(req), "");
  // Every message of the cloud files encodes to nothing when new.
  for (const char* file : {"cloud/robot_api_server.proto", "cloud/robot_tunnel.proto",
                           "cloud/version_types.proto", "cloud/task_types.proto",
                           "cloud/trash_types.proto"}) {
    // The lookup goes by the exact schema path and finds files whose generated code is linked in.
    // A renamed or unlinked file gives null, and the assert stops the test before it is
    // dereferenced.
    const auto* fd = google::protobuf::DescriptorPool::generated_pool()->FindFileByName(file);
    ASSERT_NE(fd, nullptr) << file;
    // message_type_count counts top-level messages; types nested in another message aren't visited
    // by this loop.
    for (int i = 0; i < fd->message_type_count(); ++i) {
      const auto* prototype =
          google::protobuf::MessageFactory::generated_factory()->GetPrototype(fd->message_type(i));
      ASSERT_NE(prototype, nullptr) << fd->message_type(i)->full_name();
      // New hands ownership to the caller, hence the unique_ptr. The prototype belongs to the
      // factory and must not be deleted.
      std::unique_ptr<google::protobuf::Message> fresh(prototype->New());
      EXPECT_EQ(fresh->ByteSizeLong(), 0u) << fd->message_type(i)->full_name();
      EXPECT_EQ(prototype->ByteSizeLong(), 0u) << fd->message_type(i)->full_name();
    }
  }
}

// ---- Robot tunnel

TEST(RobotTunnelSchema, ByteTable) {
  using namespace robot_tunnel;
  velkaron_test::RunByteTable({
      Case<BoardTarget>("default", [](BoardTarget&) {}, ""),
      Case<BoardTarget>("station board", [](auto& m) { m.set_boardtype(BOARD_STATION); }, "10 03"),
      Case<BoardTarget>("empty robot id is still written", [](auto& m) { m.mutable_robotid(); },
                        "0A 00"),
      Case<BoardTarget>("negative board type",
                        [](auto& m) { m.set_boardtype(static_cast<HardwareBoardType>(-1)); },
                        "10 " + kMinusOne),
      Case<Tunnel>(
          "peer first, id (declared first) last",
          [](Tunnel& m) {
            m.mutable_id();
            // Peer is set second but is field 1, so it comes out first as 0A 00; id is field 6 and
            // follows as 32 00. Both are empty, and calling mutable_ is enough to have them
            // written.
            m.mutable_peer();
          },
          "0A 00 32 00"),
      Case<StreamDesc>("server streams", [](auto& m) { m.set_serverstreams(true); }, "10 01"),
      Case<StreamDesc>("client streams", [](auto& m) { m.set_clientstreams(true); }, "18 01"),
      Case<ServiceDesc>(
          "two empty methods",
          [](ServiceDesc& m) {
            m.add_methods();
            m.add_methods();
          },
          "1A 00 1A 00"),
      Case<Robot>("deprecated services encode like any field",
                  [](Robot& m) {
                    // Through reflection: the generated accessor is marked deprecated.
                    m.GetReflection()->AddMessage(&m, Robot::descriptor()->FindFieldByName("services"));
                  },
                  "1A 00"),
      Case<Robot>(
          "robot", [](Robot& m) {
            m.mutable_id()->set_uuid("u");
            m.set_boardtype(BOARD_AI);
            // A new empty tunnel writes 22 00. BOARD_AI before it is value 2, and the robot id is
            // wrapped once as a UUID, 0A 03 around 0A 01 75.
            m.add_tunnels();
          },
          "0A 03 0A 01 75 10 02 22 00"),
      Case<google::protobuf::Empty>("ListRobots request", [](auto&) {}, ""),
  });
}

TEST(RobotTunnelSchema, ParseSide) {
  using namespace robot_tunnel;
  // An empty submessage is present as soon as its key arrives, so a robot id without a uuid isn't
  // the same as no robot id. Code that needs the uuid has to check its text as well.
  EXPECT_TRUE(Parsed<BoardTarget>("0A 00").has_robotid());
  EXPECT_FALSE(HardwareBoardType_IsValid(-1));
  EXPECT_TRUE(HardwareBoardType_IsValid(3));
  EXPECT_FALSE(HardwareBoardType_IsValid(4));
  // A bool takes any nonzero varint as true and is written as 1, so the 2 isn't kept. This input
  // doesn't come back byte for byte although the field is known.
  ExpectReencode<StreamDesc>("10 02", "10 01");
  EXPECT_TRUE(ParseFails<MethodDesc>("0A 01 FF"));
  ExpectReencode<Tunnel>("38 01 32 00", "32 00 38 01");
  // Field 2 of a BoardTarget with the wrong wire type is unknown, not the enum.
  const auto target = Parsed<BoardTarget>("12 00");
  EXPECT_EQ(target.boardtype(), BOARD_UNKNOWN);
  EXPECT_EQ(Encode(target), "12 00");
  EXPECT_TRUE(Robot::descriptor()->FindFieldByName("services")->options().deprecated());

  Robot ai;
  ai.set_boardtype(BOARD_AI);
  // BOARD_UNKNOWN is the zero value, so a new Robot carries no board type and can't overwrite
  // BOARD_AI in a merge.
  ai.MergeFrom(Robot());
  EXPECT_EQ(ai.boardtype(), BOARD_AI);

  GetRobotsStatusResponse two, three;
  two.add_activerobotkeys()->set_boardtype(BOARD_ROBOT);
  two.add_activerobotkeys();
  for (int i = 0; i < 3; ++i) three.add_activerobotkeys();
  // The three elements of the source are added behind the two already there, giving five, and
  // element 0 keeps its board type. The assert on the size guards the index access after it.
  two.MergeFrom(three);
  ASSERT_EQ(two.activerobotkeys_size(), 5);
  EXPECT_EQ(two.activerobotkeys(0).boardtype(), BOARD_ROBOT);

  // The service is only declared: reflection lists it with its three unary methods.
  const auto* service =
      google::protobuf::DescriptorPool::generated_pool()->FindServiceByName("robot_tunnel.RobotService");
  ASSERT_NE(service, nullptr);
  // Methods are listed in the order of their declaration. The count is asserted first because
  // method(2) on a shorter service would be out of range.
  ASSERT_EQ(service->method_count(), 3);
  EXPECT_EQ(service->method(0)->name(), "GetRobotsStatus");
  EXPECT_EQ(service->method(1)->name(), "GetRobotsServices");
  EXPECT_EQ(service->method(2)->name(), "ListRobots");
  EXPECT_EQ(service->method(2)->input_type()->full_name(), "google.protobuf.Empty");
}

// ---- Software versions

TEST(VersionSchema, ByteTable) {
  velkaron_test::RunByteTable({
      Case<Version>("default", [](Version&) {}, ""),
      Case<AppVersionInfo>("default", [](AppVersionInfo&) {}, ""),
      Case<VersionConf>("default", [](VersionConf&) {}, ""),
      Case<VersionConf>(
          "conf",
          [](VersionConf& m) {
            m.set_version_init(true);
            m.set_version_type(release);
            m.set_arch(amd64);
          },
          "08 01 10 01 18 02"),
      Case<AppVersionInfo>(
          "app a OK",
          [](AppVersionInfo& m) {
            m.set_app_name("a");
            m.set_status(OK);
          },
          "0A 01 61 18 02"),
      Case<Version>(
          "id first whatever the order of setting",
          [](Version& m) {
            m.set_status(Updating);
            // status was set first but is field 10 (key 50), so id with field 1 leads. The output
            // doesn't record the order of the calls.
            m.set_id("x");
          },
          "0A 01 78 50 01"),
      Case<Version>("customization", [](auto& m) { m.set_customization(true); }, "38 01"),
      Case<Version>("one default app version", [](auto& m) { m.add_app_versions(); }, "4A 00"),
  });
}

TEST(VersionSchema, ParseSide) {
  // arch is field 8, and 7 is outside its declared values. The record keeps the number through a
  // read and write, so a program with an older schema doesn't destroy newer values.
  EXPECT_EQ(Parsed<Version>("40 07").arch(), 7);
  ExpectReencode<Version>("40 07", "40 07");
  EXPECT_FALSE(ArchType_IsValid(7));
  EXPECT_TRUE(ArchType_IsValid(2));
  EXPECT_TRUE(UpdateStatus_IsValid(2));
  EXPECT_FALSE(VersionType_IsValid(2));
  EXPECT_FALSE(ArchType_IsValid(-1));
  const auto two = Parsed<Version>("4A 03 0A 01 61 4A 03 0A 01 62");
  ASSERT_EQ(two.app_versions_size(), 2);
  EXPECT_EQ(two.app_versions(1).app_name(), "b");
  EXPECT_TRUE(ParseFails<Version>("2A 01 FF"));
  EXPECT_TRUE(ParseFails<Version>("4A 03 0A 01 FF")) << "one bad app version fails the record";
  ExpectReencode<Version>("58 01 50 01", "50 01 58 01");

  Version target;
  target.set_customization(true);
  target.set_id("keep");
  target.MergeFrom(Version());
  EXPECT_TRUE(target.customization());
  EXPECT_EQ(target.id(), "keep");
  // AppVersionInfo has to stay the first message of its schema file, and ArchType the first enum.
  // Inserting a type before them breaks these lines but no encoded data.
  EXPECT_EQ(AppVersionInfo::descriptor()->file()->message_type(0), AppVersionInfo::descriptor());
  EXPECT_EQ(ArchType_descriptor()->index(), 0);
}

TEST(VersionMessages, ByteTable) {
  velkaron_test::RunByteTable({
      Case<EdgeNodeVersionReq>("robot name", [](auto& m) { m.set_robotname("r1"); },
                               "0A 02 72 31"),
      Case<EdgeNodeVersionResp>("absent version", [](EdgeNodeVersionResp&) {}, ""),
      Case<EdgeNodeVersionResp>("empty version", [](auto& m) { m.mutable_version(); }, "0A 00"),
      Case<CheckNewVersionResp>(
          "two empty items",
          [](CheckNewVersionResp& m) {
            m.mutable_version_list()->add_items();
            // Both mutable_version_list calls return the same list, created by the first one, so
            // the two items gather in it: four bytes, 0A 00 0A 00, under 0A 04.
            m.mutable_version_list()->add_items();
          },
          "0A 04 0A 00 0A 00"),
      Case<ImageNamesResp>(
          "empty and b",
          [](ImageNamesResp& m) {
            // An empty string in a repeated field is an element of its own and is written as 0A
            // 00; in a singular text field it would be left out.
            m.add_images("");
            m.add_images("b");
          },
          "0A 00 0A 01 62"),
      Case<SetVersionReq>(
          "name before version",
          [](SetVersionReq& m) {
            m.mutable_version();
            m.set_robotname("r");
          },
          "0A 01 72 12 00"),
      Case<SetVersionResp>("no fields", [](SetVersionResp&) {}, ""),
      Case<VersionStatusResp>("status", [](auto& m) { m.mutable_version_status()->set_id("x"); },
                              "0A 03 0A 01 78"),
  });
}

TEST(VersionMessages, ParseSide) {
  EXPECT_EQ(Parsed<CheckNewVersionReq>("0A 02 72 31").robotname(), "r1");
  EXPECT_EQ(Parsed<VersionStatusReq>("0A 02 72 31").robotname(), "r1");
  EXPECT_TRUE(Parsed<EdgeNodeVersionResp>("0A 00").has_version());
  // The version arrives in two parts: the first has the id (0A 01 78), the second just the flag
  // (38 01). The parser merges them, so neither part erases the other.
  const auto merged = Parsed<EdgeNodeVersionResp>("0A 03 0A 01 78 0A 02 38 01");
  EXPECT_EQ(merged.version().id(), "x");
  EXPECT_TRUE(merged.version().customization());
  ExpectReencode<SetVersionResp>("08 01", "08 01");
  auto cleared = Parsed<EdgeNodeVersionResp>("0A 00");
  cleared.Clear();
  EXPECT_FALSE(cleared.has_version());
  EXPECT_TRUE(ParseFails<ImageNamesResp>("0A 00 0A 01 FF"));
  EXPECT_EQ(VersionList::descriptor()->index(), 0);
  // Index 10 means ten messages are declared before this one in the schema file. A new message
  // added at the end leaves the number alone.
  EXPECT_EQ(VersionStatusResp::descriptor()->index(), 10);
}

// ---- Devices and boards

TEST(DeviceSchema, ByteTable) {
  using namespace velkaron_base_station_manager;
  velkaron_test::RunByteTable({
      Case<CreateDeviceReq>("new", [](CreateDeviceReq&) {}, ""),
      Case<CreateDeviceReq>(
          "oneof member set to 0 is still written",
          [](auto& m) { m.set_robotversion(device_info::ROBOT_VERSION_VELKARON_DONOT_USE); },
          "18 00"),
      Case<CreateDeviceReq>(
          "station version 65535",
          [](auto& m) { m.set_stationversion(INTEGRATED_BASE_STATION_UNKNOWN); }, "20 FF FF 03"),
      Case<CreateDeviceReq>(
          "negative robot version",
          [](auto& m) { m.set_robotversion(static_cast<device_info::RobotVersionEnum>(-1)); },
          "18 " + kMinusOne),
      Case<CreateDeviceReq>(
          "the later member replaces the earlier",
          [](CreateDeviceReq& m) {
            m.set_robotversion(device_info::ROBOT_VERSION_VELKARON_DVT1);
            // Setting stationversion clears robotversion, since a oneof holds one member at a
            // time. What remains is 20 01, with no trace of key 18.
            m.set_stationversion(INTEGRATED_BASE_STATION_2024_930_VERSION);
          },
          "20 01"),
      Case<CreateDeviceReq>(
          "names",
          [](CreateDeviceReq& m) {
            m.set_name("n");
            m.set_devicetype("t");
          },
          "0A 01 6E 12 01 74"),
      Case<CreateDeviceResp>("empty id present", [](auto& m) { m.mutable_deviceid(); }, "0A 00"),
      Case<CreateDeviceResp>("no id", [](CreateDeviceResp&) {}, ""),
      Case<HardwareBoardInfo>("AI board", [](auto& m) { m.set_boardtype(robot_tunnel::BOARD_AI); },
                              "10 02"),
      Case<HardwareBoardInfo>("unknown board",
                              [](auto& m) { m.set_boardtype(robot_tunnel::BOARD_UNKNOWN); }, ""),
      Case<CreateDeviceBoardsAssociationReq>(
          "device and two boards",
          [](CreateDeviceBoardsAssociationReq& m) {
            m.mutable_deviceid();
            m.add_boardinfos();
            m.add_boardinfos();
          },
          "0A 00 12 00 12 00"),
      Case<GetBoardInfoResp>("only the device", [](auto& m) { m.mutable_deviceid(); }, "12 00"),
      Case<ActivateBoardByDeviceIdReq>(
          "board then device",
          [](ActivateBoardByDeviceIdReq& m) {
            m.mutable_deviceid();
            m.mutable_boardinfo();
          },
          "0A 00 12 00"),
      Case<GetBoardInfoReq>("board id", [](auto& m) { m.mutable_boardid()->set_uuid("b"); },
                            "0A 03 0A 01 62"),
      Case<ActivateBoardByBoardIdReq>("new", [](ActivateBoardByBoardIdReq&) {}, ""),
      Case<ActivateBoardByBoardIdResp>("new", [](ActivateBoardByBoardIdResp&) {}, ""),
  });
}

TEST(DeviceSchema, OneofOnTheWireAndInMerges) {
  using namespace velkaron_base_station_manager;
  const auto zero = Parsed<CreateDeviceReq>("18 00");
  // Members of a oneof track presence, so a version sent as 0 still selects kRobotVersion. Ask the
  // case first: the value alone can't tell a robot version of 0 from an unset one.
  EXPECT_EQ(zero.DeviceVersion_case(), CreateDeviceReq::kRobotVersion);
  EXPECT_EQ(static_cast<int>(zero.DeviceVersion_case()), 3);
  EXPECT_EQ(zero.robotversion(), 0);

  const auto station = Parsed<CreateDeviceReq>("18 01 20 01");
  EXPECT_EQ(station.DeviceVersion_case(), CreateDeviceReq::kStationVersion);
  EXPECT_EQ(station.stationversion(), INTEGRATED_BASE_STATION_2024_930_VERSION);
  // The getter of a member that isn't selected returns the default without complaint, so 0 here
  // says nothing about what the input held: it did hold 18 01, which the later 20 01 replaced.
  EXPECT_EQ(station.robotversion(), 0);

  const auto robot = Parsed<CreateDeviceReq>("20 01 18 0A");
  EXPECT_EQ(robot.DeviceVersion_case(), CreateDeviceReq::kRobotVersion);
  EXPECT_EQ(robot.robotversion(), device_info::ROBOT_VERSION_VELKARON_PRO_EVT);

  EXPECT_EQ(Parsed<CreateDeviceReq>("18 05").robotversion(), 5);
  ExpectReencode<CreateDeviceReq>("18 05", "18 05");
  EXPECT_EQ(Parsed<CreateDeviceReq>("18 " + kMinusOne).robotversion(), -1);

  CreateDeviceReq target;
  target.set_robotversion(device_info::ROBOT_VERSION_VELKARON_DVT2);
  CreateDeviceReq source;
  source.set_stationversion(INTEGRATED_BASE_STATION_2024_930_VERSION);
  // A merge follows the same rule as the wire: the source's selected member takes over, and the
  // target's robot version is dropped rather than kept beside it.
  target.MergeFrom(source);
  EXPECT_EQ(target.DeviceVersion_case(), CreateDeviceReq::kStationVersion);
  EXPECT_EQ(target.stationversion(), 1);

  CreateDeviceReq kept;
  kept.set_robotversion(device_info::ROBOT_VERSION_VELKARON_DVT2);
  // Nothing is selected in the new request, so the target's choice is left as it is. Clear is what
  // returns the oneof to DEVICEVERSION_NOT_SET.
  kept.MergeFrom(CreateDeviceReq());
  EXPECT_EQ(kept.robotversion(), device_info::ROBOT_VERSION_VELKARON_DVT2);
  kept.Clear();
  EXPECT_EQ(kept.DeviceVersion_case(), CreateDeviceReq::DEVICEVERSION_NOT_SET);
  EXPECT_EQ(Encode(kept), "");

  CreateDeviceBoardsAssociationReq three;
  three.add_boardinfos()->set_boardtype(robot_tunnel::BOARD_ROBOT);
  CreateDeviceBoardsAssociationReq two = Parsed<CreateDeviceBoardsAssociationReq>("0A 00 12 00 12 00");
  three.MergeFrom(two);
  ASSERT_EQ(three.boardinfos_size(), 3);
  EXPECT_EQ(three.boardinfos(0).boardtype(), robot_tunnel::BOARD_ROBOT);

  EXPECT_TRUE(ParseFails<CreateDeviceReq>("0A 01 FF"));
  EXPECT_TRUE(ParseFails<CreateDeviceReq>("12 01 FF"));
  // Positions in the schema file, counted from 0: a message inserted or removed earlier in the
  // file shifts these numbers, while the wire format stays the same.
  EXPECT_EQ(CreateDeviceReq::descriptor()->index(), 73);
  EXPECT_EQ(ActivateBoardByDeviceIdReq::descriptor()->index(), 81);
}

TEST(DeviceSchema, EnumValidity) {
  for (int v : {0, 8}) EXPECT_TRUE(device_info::RobotStatusEnum_IsValid(v)) << v;
  for (int v : {9, -1}) EXPECT_FALSE(device_info::RobotStatusEnum_IsValid(v)) << v;
  for (int v : {0, 1, 2, 10, 65535}) EXPECT_TRUE(device_info::RobotVersionEnum_IsValid(v)) << v;
  // Neighbours of declared values are tried, because the numbers have gaps: 3 and 9 lie between 2
  // and 10, and 65534 and 65536 on either side of 65535.
  for (int v : {3, 9, 11, 65534, 65536, -1})
    EXPECT_FALSE(device_info::RobotVersionEnum_IsValid(v)) << v;
  EXPECT_EQ(device_info::RobotStatusEnum_descriptor()->index(), 0);
  EXPECT_EQ(device_info::RobotVersionEnum_descriptor()->index(), 1);
}

// ---- Provisioning

TEST(ProvisioningSchema, ByteTable) {
  // A key is the field number times 8 plus the wire type. For field 255 holding bytes that is
  // 2042, which doesn't fit in seven bits: 15 * 128 + 122 gives FA 0F.
  velkaron_test::RunByteTable({
      Case<GenRobotInitConfigResp>(
          "Auth is field 255: two-byte key FA 0F, any bytes",
          [](GenRobotInitConfigResp& m) { m.set_auth(std::string("\x00\xFF\x80", 3)); },
          "FA 0F 03 00 FF 80"),
      Case<GenRobotInitConfigResp>(
          "Auth comes last",
          [](GenRobotInitConfigResp& m) {
            m.set_auth("a");
            m.set_mac("m");
            // Auth is set first and written last, because 255 is the highest field number in this
            // row.
            m.set_robotid("r");
          },
          "0A 01 72 12 01 6D FA 0F 01 61"),
      Case<GenRobotInitConfigResp>("empty Auth writes no key", [](auto& m) { m.set_auth(""); },
                                   ""),
      Case<GenRobotInitConfigReq>(
          "request",
          [](GenRobotInitConfigReq& m) {
            m.set_mac("m");
            m.set_hostname("h");
          },
          "0A 01 6D 12 01 68"),
      Case<GetRobotInfosReq>(
          "two empty ids",
          [](GetRobotInfosReq& m) {
            m.add_robotids("");
            m.add_robotids("");
          },
          "0A 00 0A 00"),
      Case<GetRobotInfosResp>("one empty record", [](auto& m) { m.add_robotinfos(); }, "0A 00"),
      Case<RobotInfo>("zone update 1", [](auto& m) { m.set_updatecurzone(1); }, "30 01"),
      Case<RobotInfo>("zone update -1", [](auto& m) { m.set_updatecurzone(-1); },
                      "30 " + kMinusOne),
      Case<UpdateCurZoneConfReq>("empty zone id", [](auto& m) { m.mutable_curzoneid(); }, "1A 00"),
      Case<RobotInitReq>(
          "robot id and empty customer",
          [](RobotInitReq& m) {
            m.set_robotid("r");
            // customerid is a message, so an empty one is written as 1A 00; an empty singular text
            // field would have disappeared.
            m.mutable_customerid();
          },
          "0A 01 72 1A 00"),
  });
}

TEST(ProvisioningSchema, ParseSide) {
  const auto twice = Parsed<GenRobotInitConfigResp>("FA 0F 01 61 FA 0F 01 62");
  // A singular bytes field that occurs twice isn't joined: the second value b replaces a.
  EXPECT_EQ(twice.auth(), "b");
  // Field 255 as a varint is not Auth: kept and written after the declared fields.
  const auto varint = Parsed<GenRobotInitConfigResp>("F8 0F 01 0A 01 61");
  EXPECT_EQ(varint.auth(), "");
  // F8 0F is 2040, field 255 with wire type 0. It came before field 1 in the input and goes behind
  // it in the output.
  EXPECT_EQ(Encode(varint), "0A 01 61 F8 0F 01");
  const auto ids = Parsed<GetRobotInfosReq>("0A 00 0A 00");
  EXPECT_EQ(ids.robotids_size(), 2);
  EXPECT_TRUE(ParseFails<GetRobotInfosReq>("0A 00 0A 01 FF"));
  EXPECT_TRUE(ParseFails<RobotInfo>("12 01 FF"));

  GetRobotInfosReq three;
  three.add_robotids("a");
  three.add_robotids("b");
  three.add_robotids("c");
  GetRobotInfosReq two;
  two.add_robotids("d");
  two.add_robotids("e");
  three.MergeFrom(two);
  ASSERT_EQ(three.robotids_size(), 5);
  EXPECT_EQ(three.robotids(0), "a");
  EXPECT_EQ(three.robotids(4), "e");

  EXPECT_EQ(GenRobotInitConfigReq::descriptor()->index(), 64);
  EXPECT_EQ(AddMsgRemindReq::descriptor()->index(), 66);
  EXPECT_EQ(UpdateCurZoneConfReq::descriptor()->index(), 72);
  // The cloud record and the robot snapshot are two classes.
  EXPECT_EQ(RobotInfo::descriptor()->full_name(), "robot_api_server.RobotInfo");
}

}  // namespace
