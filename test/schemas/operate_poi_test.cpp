// Point-of-interest records of the map files and the record-management service messages.
#include <google/api/annotations.pb.h>

#include "cloud/operate_poi.pb.h"
#include "options/gorm.pb.h"
#include "schema_checks.h"

namespace {

using manage_task_map::PointOfInterest;
using schema_test::ParseHex;
using velkaron_test::Case;
namespace mtm = manage_task_map;

constexpr char kId16[] = "00 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F";

TEST(OperatePoiSchema, RecordWireTable) {
  velkaron_test::RunByteTable({
      Case<PointOfInterest>("base station point as the map files hold it",
                            [](PointOfInterest& p) {
                              p.mutable_id()->set_uuid(velkaron_test::HexToBytes(kId16));
                              p.mutable_start_point()->set_x(10.0);
                              p.mutable_end_point();
                              p.set_bs_id("s1");
                              p.mutable_wait_lift_point()->mutable_start_point();
                            },
                            std::string("0A 12 0A 10 ") + kId16 +
                                " 22 09 09 00 00 00 00 00 00 24 40 2A 00 52 02 73 31 62 02 0A 00"),
      Case<PointOfInterest>("type bs (0) is not written", [](PointOfInterest& p) { p.set_type(mtm::bs); }, ""),
      Case<PointOfInterest>("remaining fields in number order",
                            [](PointOfInterest& p) {
                              p.mutable_relation_id();
                              p.mutable_take_lift_point();
                              p.set_lift_id("L");
                              p.set_desc_type(mtm::virtual_wall);
                              p.mutable_deleted_at()->set_seconds(1);
                              p.mutable_created_at();
                              p.mutable_rectangle()->add_poses();
                              p.set_name("n");
                              p.set_type(mtm::liftDockingPoint);
                            },
                            "10 04 1A 01 6E 32 02 0A 00 3A 00 42 02 08 01 48 01 5A 01 4C 6A 00 72 00"),
  });
}

TEST(OperatePoiSchema, ServiceMessageWireTable) {
  velkaron_test::RunByteTable({
      Case<mtm::ListPoiReq>("list request fields with tags 0A 12 1A 22",
                            [](mtm::ListPoiReq& r) {
                              r.mutable_filter()->mutable_ids()->add_uuids()->set_uuid("a");
                              r.mutable_order_by()->add_criterias()->set_order(infoblox::api::SortCriteria::DESC);
                              r.mutable_fields();
                              r.mutable_paging()->set_limit(20);
                            },
                            "0A 07 0A 05 0A 03 0A 01 61 12 04 0A 02 10 01 1A 00 22 02 18 14"),
      Case<mtm::UpdatePoiReq>("update with a field mask", [](mtm::UpdatePoiReq& r) {
        r.mutable_payload()->set_bs_id("b");
        r.mutable_gerogeri_gegege()->add_paths("bs_id");
      }, "0A 03 52 01 62 12 07 0A 05 62 73 5F 69 64"),
      Case<mtm::ListPoiResp>("list reply", [](mtm::ListPoiResp& r) {
        r.add_results();
        r.add_results()->set_type(mtm::guard);
        r.mutable_page_info()->set_size(2);
      }, "0A 00 0A 02 10 02 12 02 10 02"),
  });
}

TEST(OperatePoiSchema, EmptyFileIsABaseStationPointWithoutStartPoint) {
  PointOfInterest p = ParseHex<PointOfInterest>("");
  EXPECT_EQ(p.type(), mtm::bs);
  EXPECT_FALSE(p.has_start_point());
  EXPECT_FALSE(p.has_end_point());
}

TEST(OperatePoiSchema, AllZeroStartPointIsPresent) {
  PointOfInterest p = ParseHex<PointOfInterest>("22 00");
  EXPECT_TRUE(p.has_start_point());
  EXPECT_EQ(p.start_point().x(), 0.0);
}

TEST(OperatePoiSchema, UnlistedTypeAndUnknownFieldsAreKept) {
  EXPECT_EQ(ParseHex<PointOfInterest>("10 09").type(), 9);
  EXPECT_FALSE(mtm::PoiType_IsValid(9));
  schema_test::ExpectRoundTrip<PointOfInterest>("10 09");
  schema_test::ExpectRoundTrip<PointOfInterest>("52 01 62 78 01 82 01 01 41");  // fields 15 and 16
  // An unknown field inside a lift point stays inside it.
  schema_test::ExpectRoundTrip<PointOfInterest>("62 04 0A 00 18 05");
}

TEST(OperatePoiSchema, MalformedContentFailsAsAWhole) {
  schema_test::ExpectParseFails<PointOfInterest>("1A 01 FF");           // name
  schema_test::ExpectParseFails<PointOfInterest>("52 02 C3 28");        // bs_id
  schema_test::ExpectParseFails<PointOfInterest>("5A 01 80");           // lift_id
  schema_test::ExpectParseFails<PointOfInterest>("22 09 09 00 00 00");  // truncated pose
  schema_test::ExpectParseFails<PointOfInterest>("62 02 0A 05");        // lift point longer than its field
}

TEST(OperatePoiSchema, IdBytesNeedNotBeText) {
  PointOfInterest p = ParseHex<PointOfInterest>("0A 04 0A 02 FF FE");
  EXPECT_EQ(p.id().uuid(), std::string("\xFF\xFE"));
}

TEST(OperatePoiSchema, DescriptorCarriesItsOptionsAndService) {
  const auto* file = schema_test::FindFile("cloud/operate_poi.proto");
  ASSERT_NE(file, nullptr);
  std::vector<std::string> imports;
  for (int i = 0; i < file->dependency_count(); ++i) imports.push_back(file->dependency(i)->name());
  EXPECT_EQ(imports, (std::vector<std::string>{"utils/uuid.proto", "robot/pose.proto", "google/protobuf/empty.proto",
                                               "options/gorm.proto", "atlas/query/v1/collection_operators.proto",
                                               "google/api/annotations.proto", "google/protobuf/timestamp.proto",
                                               "google/protobuf/field_mask.proto", "cloud/map_types.proto"}));
  EXPECT_EQ(schema_test::MessageNames(file),
            (std::vector<std::string>{"PointOfInterest", "CreatePoiReq", "CreatePoiResp", "ReadPoiReq", "ReadPoiResp",
                                      "UpdatePoiReq", "UpdatePoiResp", "DeletePoiReq", "ListPoiReqFilter",
                                      "ListPoiReq", "ListPoiResp"}));
  EXPECT_EQ(schema_test::EnumNames(file), (std::vector<std::string>{"PoiType", "PoiDescType"}));

  const auto* poi = PointOfInterest::descriptor();
  EXPECT_TRUE(poi->options().GetExtension(gorm::opts).ormable());
  const auto& id_tag = poi->FindFieldByName("id")->options().GetExtension(gorm::field).tag();
  EXPECT_TRUE(id_tag.primary_key());
  EXPECT_EQ(id_tag.type(), "binary(16);default:(UUID_TO_BIN(UUID()))");
  EXPECT_EQ(poi->FindFieldByName("start_point")->options().GetExtension(gorm::field).tag().type(), "tinyblob");

  ASSERT_EQ(file->service_count(), 1);
  const auto* service = file->service(0);
  EXPECT_EQ(service->name(), "OperatePoiServer");
  EXPECT_TRUE(service->options().GetExtension(gorm::server).autogen());
  ASSERT_EQ(service->method_count(), 5);
  const auto* del = service->FindMethodByName("DeletePoi");
  EXPECT_EQ(del->output_type()->full_name(), "google.protobuf.Empty");
  EXPECT_EQ(del->options().GetExtension(gorm::method).object_type(), "PointOfInterest");
  EXPECT_EQ(del->options().GetExtension(google::api::http).post(), "/api/v1/gorm/poi/delete");
  EXPECT_EQ(del->options().GetExtension(google::api::http).body(), "*");
  const auto& read = service->FindMethodByName("ReadPoi")->options().GetExtension(google::api::http);
  EXPECT_EQ(read.get(), "/api/v1/gorm/poi/read");
  EXPECT_EQ(read.body(), "");
}

}  // namespace
