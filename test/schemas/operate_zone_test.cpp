// Zone records of the map files and the zone record-management service messages.
#include <google/api/annotations.pb.h>

#include <utility>

#include "cloud/operate_zone.pb.h"
#include "options/gorm.pb.h"
#include "schema_checks.h"

namespace {

using schema_test::ParseHex;
using velkaron_test::Case;
namespace mtm = manage_task_map;

TEST(OperateZoneSchema, RecordWireTable) {
  velkaron_test::RunByteTable({
      Case<mtm::ZoneInfo>("read fields, and numbers above 15 with two-byte tags",
                          [](mtm::ZoneInfo& z) {
                            z.mutable_id()->set_uuid("z");
                            z.set_resolution(0.05f);
                            z.set_origin("[0,0,0]");
                            z.mutable_customerid();
                            z.mutable_deletedat()->set_nanos(1);
                            z.set_mapyamladdr("y");
                          },
                          "0A 03 0A 01 7A 4D CD CC 4C 3D 52 07 5B 30 2C 30 2C 30 5D 82 01 00 8A 01 02 10 01 92 01 01 79"),
      Case<mtm::ZoneInfo>("resolution 0 and empty origin are not written", [](mtm::ZoneInfo& z) {
        z.set_resolution(0.0f);
        z.set_floor("1");
      }, "72 01 31"),
      Case<mtm::ZoneData>("zone data with points and segment sets",
                          [](mtm::ZoneData& z) {
                            z.mutable_id()->set_uuid("d");
                            z.mutable_poiids()->add_uuids()->set_uuid("p");
                            z.mutable_poiids()->add_uuids();
                            z.mutable_zonenativeid();
                            z.mutable_segsets()->add_segsets()->set_name("s");
                          },
                          "0A 03 0A 01 64 12 07 0A 03 0A 01 70 0A 00 3A 00 4A 05 0A 03 1A 01 73"),
      Case<mtm::ZoneVerification>("verification record", [](mtm::ZoneVerification& v) {
        v.set_source_hostname("h");
        v.mutable_zone_data_id();
        v.set_map_pbstream_md5("m");
      }, "12 01 68 2A 01 6D 3A 00"),
  });
}

TEST(OperateZoneSchema, ServiceMessageWireTable) {
  velkaron_test::RunByteTable({
      Case<mtm::ListZoneInfoReq>("set but empty filter is written with length 0",
                                 [](mtm::ListZoneInfoReq& r) { r.mutable_filter(); }, "0A 00"),
      Case<mtm::ListZoneInfoReq>("no filter, nothing written", [](mtm::ListZoneInfoReq&) {}, ""),
      Case<mtm::ListZoneInfoReq>("four fields in number order",
                                 [](mtm::ListZoneInfoReq& r) {
                                   r.mutable_paging();
                                   r.mutable_fields();
                                   r.mutable_order_by();
                                   r.mutable_filter();
                                 },
                                 "0A 00 12 00 1A 00 22 00"),
      Case<mtm::ListZoneInfoReqFilter>("IsDeleted false and no ids is no bytes",
                                       [](mtm::ListZoneInfoReqFilter& f) { f.set_isdeleted(false); }, ""),
      Case<mtm::ListZoneInfoReqFilter>("filter fields", [](mtm::ListZoneInfoReqFilter& f) {
        f.set_isdeleted(true);
        f.mutable_ids()->add_uuids();
      }, "08 01 12 02 0A 00"),
      Case<mtm::ListZoneDataReqFilter>("filter numbers are the filter's own",
                                       [](mtm::ListZoneDataReqFilter& f) {
                                         f.mutable_zonenativeid();
                                         f.mutable_customerid()->set_uuid("c");
                                       },
                                       "12 03 0A 01 63 22 00"),
      Case<mtm::ListZoneVerificationReqFilter>("verification filter", [](mtm::ListZoneVerificationReqFilter& f) {
        f.set_source_hostname("h");
        f.mutable_source_device_id();
      }, "12 00 1A 01 68"),
      Case<mtm::ReadZoneDataByIdReq>("read by id with a field selection",
                                     [](mtm::ReadZoneDataByIdReq& r) {
                                       r.mutable_id()->set_uuid("i");
                                       (*r.mutable_fields()->mutable_fields())["a"].set_name("a");
                                     },
                                     "0A 03 0A 01 69 12 0A 0A 08 0A 01 61 12 03 0A 01 61"),
      Case<mtm::UpdateZoneVerificationReq>("update mask name", [](mtm::UpdateZoneVerificationReq& r) {
        r.mutable_gerogeri_gegege()->add_paths("Id");
      }, "12 04 0A 02 49 64"),
      Case<mtm::ListZoneDataResp>("list reply", [](mtm::ListZoneDataResp& r) {
        r.add_results();
        r.mutable_page_info()->set_page_token("t");
      }, "0A 00 12 03 0A 01 74"),
      Case<mtm::DeleteZoneInfoReq>("delete by id", [](mtm::DeleteZoneInfoReq& r) { r.mutable_id(); }, "0A 00"),
  });
}

TEST(OperateZoneSchema, UnknownFieldsAreWrittenAfterTheKnownOnes) {
  schema_test::ExpectRoundTrip<mtm::ListZoneInfoReq>("0A 00 48 01");
  schema_test::ExpectRoundTrip<mtm::ZoneData>("0A 00 50 07");
  schema_test::ExpectRoundTrip<mtm::ZoneInfo>("4D CD CC 4C 3D 98 01 02");  // field 19
}

TEST(OperateZoneSchema, InvalidUtf8FailsTheWholeRecord) {
  // SegSet.Name inside SegSets, never read, still fails the zone data.
  schema_test::ExpectParseFails<mtm::ZoneData>("4A 05 0A 03 1A 01 FF");
  schema_test::ExpectParseFails<mtm::ZoneInfo>("52 01 FF");                       // Origin
  schema_test::ExpectParseFails<mtm::ListZoneVerificationReqFilter>("1A 01 FF");  // source_hostname
}

TEST(OperateZoneSchema, AbsentRecordsReadAsDefaults) {
  mtm::ZoneData data = ParseHex<mtm::ZoneData>("");
  EXPECT_TRUE(data.id().uuid().empty());
  EXPECT_EQ(data.poiids().uuids_size(), 0);
  mtm::ZoneInfo info = ParseHex<mtm::ZoneInfo>("");
  EXPECT_EQ(info.resolution(), 0.0f);
  EXPECT_TRUE(info.origin().empty());
}

TEST(OperateZoneSchema, DeclarationOrderAndFieldNames) {
  const auto* file = schema_test::FindFile("cloud/operate_zone.proto");
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(file->enum_type_count(), 0);
  std::vector<std::string> expected = {"ZoneInfo", "SegSet", "SegSets", "ZoneData"};
  auto add_family = [&](const std::string& r) {
    for (const char* form : {"Create%Req", "Create%Resp", "Read%ByIdReq", "Read%ByIdResp", "Update%Req",
                             "Update%Resp", "Delete%Req", "List%ReqFilter", "List%Req", "List%Resp"}) {
      std::string name = form;
      name.replace(name.find('%'), 1, r);
      expected.push_back(name);
    }
  };
  add_family("ZoneInfo");
  add_family("ZoneData");
  expected.push_back("ZoneVerification");
  add_family("ZoneVerification");
  EXPECT_EQ(schema_test::MessageNames(file), expected);

  EXPECT_EQ(schema_test::FieldList(mtm::ZoneData::descriptor()),
            (std::vector<std::string>{"Id:1", "PoiIds:2", "SegIds:3", "EditLayoutIds:4", "CreatedAt:5",
                                      "NextVersion:6", "ZoneNativeId:7", "CustomerId:8", "SegSets:9"}));
  EXPECT_EQ(schema_test::FieldList(mtm::ListZoneDataReqFilter::descriptor()),
            (std::vector<std::string>{"NextVersion:1", "CustomerId:2", "ids:3", "ZoneNativeId:4"}));
  EXPECT_EQ(mtm::ZoneInfo::descriptor()->field_count(), 18);
  EXPECT_EQ(mtm::ZoneInfo::descriptor()->FindFieldByName("PBStreamAddr")->number(), 5);
}

TEST(OperateZoneSchema, RecordAndServiceOptions) {
  for (const auto* record :
       {mtm::ZoneInfo::descriptor(), mtm::ZoneData::descriptor(), mtm::ZoneVerification::descriptor()}) {
    EXPECT_TRUE(record->options().GetExtension(gorm::opts).ormable()) << record->name();
    EXPECT_TRUE(record->FindFieldByName("Id")->options().GetExtension(gorm::field).tag().primary_key());
  }
  EXPECT_FALSE(mtm::SegSet::descriptor()->options().HasExtension(gorm::opts));
  EXPECT_EQ(mtm::ZoneData::descriptor()->FindFieldByName("SegSets")->options().GetExtension(gorm::field).tag().type(),
            "blob");

  const auto* service = schema_test::FindFile("cloud/operate_zone.proto")->FindServiceByName("OperateZoneServer");
  ASSERT_NE(service, nullptr);
  ASSERT_EQ(service->method_count(), 15);
  EXPECT_TRUE(service->options().GetExtension(gorm::server).autogen());
  int index = 0;
  for (const auto& [record, path] : std::vector<std::pair<std::string, std::string>>{
           {"ZoneInfo", "zone_info"}, {"ZoneData", "zone_data"}, {"ZoneVerification", "zone_verification"}}) {
    for (const char* verb : {"Create", "Read", "Update", "Delete", "List"}) {
      const auto* m = service->method(index++);
      const std::string verb_text = verb;
      EXPECT_EQ(m->name(), verb_text + record + (verb_text == "Read" ? "ById" : ""));
      const auto& rule = m->options().GetExtension(google::api::http);
      std::string lower = verb_text;
      lower[0] = static_cast<char>(lower[0] - 'A' + 'a');
      const std::string url = "/api/v1/gorm/" + path + "/" + lower;
      if (verb_text == "Read") {
        EXPECT_EQ(rule.get(), url);
        EXPECT_EQ(rule.body(), "");
      } else {
        EXPECT_EQ(rule.post(), url);
        EXPECT_EQ(rule.body(), "*");
      }
      if (verb_text == "Delete") {
        EXPECT_EQ(m->output_type()->full_name(), "google.protobuf.Empty");
        EXPECT_EQ(m->options().GetExtension(gorm::method).object_type(), record);
      } else {
        EXPECT_FALSE(m->options().HasExtension(gorm::method)) << m->name();
      }
    }
  }
}

}  // namespace
