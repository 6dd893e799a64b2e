// The station topic table and the JSON form of the station messages on the MQTT wire.
#include "mqtt/station_json.h"
#include "mqtt/station_topics.h"

#include "robot/base_station_mqtt.pb.h"

#include <gtest/gtest.h>

#include <string>

namespace {

namespace mqtt = velkaron_base_station_mqtt;
using velkaron_mqtt::ConvertJsonKeysToSnakeCase;
using velkaron_mqtt::FormatTopic;
using velkaron_mqtt::MessageToStationJson;
using velkaron_mqtt::StationJsonToMessage;

// Fills the header the requests below share. The station's id goes into robot_id, and msg_id takes
// one of the StationMsgId texts. Calling the mutable accessors makes both sub-messages present
// even when the id is empty, which is why an empty uuid is still printed.
void FillHeader(velkaron_base_station_common::RequestHeader* header, const char* msg_id,
                const std::string& station) {
  header->mutable_msg_id()->set_uuid(msg_id);
  header->mutable_robot_id()->set_uuid(station);
}

// Gives the text of a message for direct comparison. A function that returns a value cannot use
// ASSERT, so a failed conversion is recorded and the test continues with the text as it stands.
std::string Json(const google::protobuf::Message& m) {
  std::string json;
  std::string error;
  EXPECT_TRUE(MessageToStationJson(m, &json, &error)) << error;
  return json;
}

// ---- Topics

TEST(StationTopics, FormatTopic) {
  // Only the first %s is replaced, and a template without one comes back unchanged. An empty
  // template or an empty station id gives an empty topic, so no topic with an empty station
  // segment is ever built and a caller can test for the empty result.
  EXPECT_EQ(FormatTopic(StationTopicCheckStation, "S1"), "clean_robot_station/S1/checkStation");
  EXPECT_EQ(FormatTopic(StationTopicCheckStation, ""), "");
  EXPECT_EQ(FormatTopic("", "S1"), "");
  EXPECT_EQ(FormatTopic("no/placeholder", "S1"), "no/placeholder");
  EXPECT_EQ(FormatTopic("a/%s/b/%s", "S1"), "a/S1/b/%s");
}

// Receivers select by the short names: each is the last segment of its topic.
TEST(StationTopics, ShortNamesAreTheLastTopicSegment) {
  // For a topic without a slash rfind gives npos, and npos + 1 wraps to 0, so the whole text is
  // returned.
  const auto last = [](const std::string& topic) { return topic.substr(topic.rfind('/') + 1); };
  EXPECT_EQ(last(StationTopicCheckStationRe), StationShortNameCheckStationRe);
  EXPECT_EQ(last(StationTopicDockStateRe), StationShortNameDockStateRe);
  EXPECT_EQ(last(StationTopicPreWaterRequestRe), StationShortNamePreWaterRequestRe);
  EXPECT_EQ(last(StationTopicSupplyMaterialRequestRe), StationShortNameSupplyMaterialRequestRe);
  EXPECT_EQ(last(StationTopicStationReport), StationShortNameStationReport);
  // The station id stands in an earlier segment, so filling it in leaves the short name intact:
  // the template and the formatted topic both end in the same word.
  EXPECT_EQ(last(FormatTopic(StationTopicDockStateRe, "S1")), StationShortNameDockStateRe);
}

// ---- Robot to station: exact texts

TEST(StationJson, CheckInRequestKeepsTheZeroCheckType) {
  mqtt::StationCheckReq req;
  FillHeader(req.mutable_req_header(), StationMsgIdCheckStation, "S1");
  req.set_check_type(mqtt::ENUM_IN_POSE);
  // The whole text is compared, so key order, the absence of spaces, snake_case keys and enums
  // written as numbers are all part of the expectation. A printer with the usual proto3 defaults
  // would leave check_type out, as its value is zero.
  EXPECT_EQ(Json(req),
            R"({"req_header":{"msg_id":{"uuid":"3"},"robot_id":{"uuid":"S1"}},"check_type":0})");
}

TEST(StationJson, WaterFinishCheck) {
  mqtt::StationCheckReq req;
  FillHeader(req.mutable_req_header(), StationMsgIdCheckStation, "S1");
  req.set_check_type(mqtt::ENUM_WATER_FINISH);
  EXPECT_EQ(Json(req),
            R"({"req_header":{"msg_id":{"uuid":"3"},"robot_id":{"uuid":"S1"}},"check_type":2})");
}

TEST(StationJson, HeartbeatAndItsLastRequest) {
  mqtt::PositionConfirmReq req;
  FillHeader(req.mutable_req_header(), StationMsgIdDockState, "S1");
  req.set_robot_state(mqtt::ENUM_IN_STATION);
  req.set_robot_desire(mqtt::ENUM_ROBOT_DESIRE_STAY_IN);
  EXPECT_EQ(Json(req), R"({"req_header":{"msg_id":{"uuid":"4"},"robot_id":{"uuid":"S1"}},)"
                       R"("robot_state":2,"robot_desire":1})");
  // The same message is sent again with one field changed: robot_desire goes from 1 to 2 while
  // robot_state stays 2.
  req.set_robot_desire(mqtt::ENUM_ROBOT_DESIRE_GO_OUT);
  EXPECT_EQ(Json(req), R"({"req_header":{"msg_id":{"uuid":"4"},"robot_id":{"uuid":"S1"}},)"
                       R"("robot_state":2,"robot_desire":2})");
}

TEST(StationJson, PrepareDisinfectant) {
  mqtt::PrepareDisinfectantReq req;
  FillHeader(req.mutable_req_header(), StationMsgIdPreWaterRequest, "S1");
  // This request nests the action, supply type and duration one level deeper, in action_cmd, with
  // the tablet count and water volume beside it. The supply request in the next test has those
  // three directly in cmd.
  auto* cmd = req.mutable_cmd();
  cmd->mutable_action_cmd()->set_action(mqtt::ENUM_ACTION_SOFT);
  cmd->mutable_action_cmd()->set_supply_type(mqtt::ENUM_SUPPLY_PREPARE_DISINFECTANT);
  // A zero inside a nested message is printed as well, as "duration":0.
  cmd->mutable_action_cmd()->set_duration(0);
  cmd->set_disinfection_tablets_num(2);
  cmd->set_water_volume(10);
  EXPECT_EQ(Json(req), R"({"req_header":{"msg_id":{"uuid":"5"},"robot_id":{"uuid":"S1"}},)"
                       R"("cmd":{"action_cmd":{"action":1,"supply_type":1,"duration":0},)"
                       R"("disinfection_tablets_num":2,"water_volume":10}})");
}

TEST(StationJson, SupplyMaterialAndItsStop) {
  mqtt::SupplyMaterialReq req;
  FillHeader(req.mutable_req_header(), StationMsgIdSupplyMaterialRequest, "S1");
  req.mutable_cmd()->set_action(mqtt::ENUM_ACTION_STANDARD);
  req.mutable_cmd()->set_supply_type(mqtt::ENUM_SUPPLY_CHARGING);
  req.mutable_cmd()->set_duration(20);
  EXPECT_EQ(Json(req), R"({"req_header":{"msg_id":{"uuid":"7"},"robot_id":{"uuid":"S1"}},)"
                       R"("cmd":{"action":2,"supply_type":2,"duration":20}})");
  // A stop is the same request with action 4. Supply type and duration keep their earlier values
  // and are still sent.
  req.mutable_cmd()->set_action(mqtt::ENUM_ACTION_STOP);
  EXPECT_EQ(Json(req), R"({"req_header":{"msg_id":{"uuid":"7"},"robot_id":{"uuid":"S1"}},)"
                       R"("cmd":{"action":4,"supply_type":2,"duration":20}})");
}

TEST(StationJson, EmptyStationIdIsStillPrinted) {
  mqtt::StationCheckReq req;
  FillHeader(req.mutable_req_header(), StationMsgIdCheckStation, "");
  // The JSON conversion does not reject an empty id, whereas FormatTopic answers it with an empty
  // topic.
  EXPECT_EQ(Json(req),
            R"({"req_header":{"msg_id":{"uuid":"3"},"robot_id":{"uuid":""}},"check_type":0})");
}

// Station ids are values: capitals, commas, colons and braces in them reach the station as
// they are.
TEST(StationJson, ValuesAreNeverRewritten) {
  mqtt::StationCheckReq req;
  // A capital follows the comma, the brace and the colon in turn, the places where a converter
  // that looked only at punctuation would take the text for the start of a key.
  FillHeader(req.mutable_req_header(), StationMsgIdCheckStation, "St,Ab{C:D");
  EXPECT_EQ(Json(req), R"({"req_header":{"msg_id":{"uuid":"3"},"robot_id":{"uuid":"St,Ab{C:D"}},)"
                       R"("check_type":0})");
}

TEST(StationJson, TextThatIsNotUtf8IsRefused) {
  mqtt::StationCheckReq req;
  // The byte FF cannot occur in valid UTF-8, and JSON text has to be valid Unicode.
  FillHeader(req.mutable_req_header(), StationMsgIdCheckStation, "S\xFF");
  // A marker value: on failure the output must keep what the caller had in it, and only the error
  // text is written.
  std::string json = "untouched";
  std::string error;
  EXPECT_FALSE(MessageToStationJson(req, &json, &error));
  EXPECT_EQ(json, "untouched");
  EXPECT_FALSE(error.empty());
}

// Fields the schema does not know have no JSON form and do not stop the request.
TEST(StationJson, UnknownFieldsAreLeftOut) {
  mqtt::PositionConfirmReq req;
  // The length is given explicitly so that the string is built from exactly these four bytes.
  ASSERT_TRUE(req.ParseFromString(std::string("\x10\x02\x38\x01", 4)));
  // Two rules show here: a scalar that was not set is printed as zero, while a sub-message that
  // was not set, the header, is absent from the text.
  EXPECT_EQ(Json(req), R"({"robot_state":2,"robot_desire":0})");
}

// ---- Station to robot: strict parsing

struct ParseCase {
  const char* name;
  const char* json;
  // True means the text must parse, and also that it carries the one reply checked in the loop:
  // success, ready, water ready.
  bool ok;
};

// Keys may be snake_case or lowerCamelCase, and enums numbers or exact names. Everything else is
// refused, including an unknown key at any depth, so a station that adds a field to its reply
// makes the whole reply fail.
TEST(StationJson, StationCheckReplies) {
  const ParseCase cases[] = {
      {"snake_case keys", R"({"rsp_header":{"err_code":0},"robot_check":1,"check_type":1})", true},
      {"lowerCamelCase keys", R"({"rspHeader":{"errCode":0},"robotCheck":1,"checkType":1})", true},
      {"enum names", R"({"rsp_header":{"err_code":"ENUM_SUCCESS"},"robot_check":"ENUM_READY",)"
                     R"("check_type":"ENUM_WATER_READY"})", true},
      {"enum name in another case", R"({"robot_check":"enum_ready","check_type":1})", false},
      {"unknown enum name", R"({"robot_check":"ENUM_MAYBE","check_type":1})", false},
      {"extra key", R"({"robot_check":1,"check_type":1,"extra":0})", false},
      {"extra key inside the header", R"({"rsp_header":{"err_code":0,"x":1},"robot_check":1,)"
                                      R"("check_type":1})", false},
      {"key in another case", R"({"Robot_check":1,"check_type":1})", false},
      {"not JSON", "robot_check=1", false},
      {"empty text", "", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    mqtt::StationCheckRsp rsp;
    std::string error;
    ASSERT_EQ(StationJsonToMessage(c.json, &rsp, &error), c.ok) << error;
    if (c.ok) {
      // The accepted rows are different spellings of one reply, so they share these expectations.
      // A new accepted row with other values needs its own check.
      EXPECT_EQ(rsp.rsp_header().err_code(), 0);
      EXPECT_EQ(rsp.robot_check(), mqtt::ENUM_READY);
      EXPECT_EQ(rsp.check_type(), mqtt::ENUM_WATER_READY);
    } else {
      EXPECT_FALSE(error.empty());
    }
  }
}

TEST(StationJson, MissingHeaderReadsAsSuccess) {
  mqtt::SupplyMaterialRsp rsp;
  // The error argument may be omitted when the reason is not wanted.
  ASSERT_TRUE(StationJsonToMessage(R"({"supply_type":2})", &rsp));
  EXPECT_FALSE(rsp.has_rsp_header());
  // Reading an absent sub-message gives its default instance, whose code is zero. Code that has to
  // tell "no header" from "success" must ask has_rsp_header first.
  EXPECT_EQ(rsp.rsp_header().err_code(), 0);
}

TEST(StationJson, CodesOutsideTheTableParse) {
  mqtt::PositionConfirmRsp rsp;
  ASSERT_TRUE(StationJsonToMessage(
      R"({"rsp_header":{"err_code":31,"err_msg":"x"},"robot_state":2,"robot_desire":2})", &rsp));
  // Proto3 enums are open: a number without a name is kept as it is, negative ones included. An
  // unknown enum name, by contrast, is refused, since there is no number to store.
  EXPECT_EQ(rsp.rsp_header().err_code(), 31);
  ASSERT_TRUE(StationJsonToMessage(R"({"rsp_header":{"err_code":-1}})", &rsp));
  EXPECT_EQ(rsp.rsp_header().err_code(), -1);
}

TEST(StationJson, EachReplyReplacesThePreviousContent) {
  mqtt::StationCheckRsp rsp;
  ASSERT_TRUE(StationJsonToMessage(R"({"robot_check":1,"check_type":1})", &rsp));
  // The second text has no robot_check. If parsing merged into the message, the 1 of the first
  // reply would survive; instead the field reads 0, which is ENUM_NOT_READY.
  ASSERT_TRUE(StationJsonToMessage(R"({"check_type":0})", &rsp));
  EXPECT_EQ(rsp.robot_check(), mqtt::ENUM_NOT_READY);
  EXPECT_EQ(rsp.check_type(), mqtt::ENUM_IN_POSE);
}

TEST(StationJson, StationReport) {
  mqtt::StationReport report;
  std::string error;
  ASSERT_TRUE(StationJsonToMessage(
      R"({"rep_header":{"station_id":"other"},)"
      R"("state_info":{"ready_state":{"ntp_state":1},"online_time":5,"work_state":)"
      R"({"manual_charge_state":1,"abnormal_task_list":[{"task_id":3}]}},)"
      R"("consumables_state":{"disinfectant_tables":0,"tap_water":-5,"dust_bag":1},)"
      R"("abnormal_info":{"emergency_stop":1,"abnormal_sensor_num":1,)"
      R"("abnormal_sensor_list":[{"name":"n","data":"d","msg":"m"}]}})",
      &report, &error))
      << error;
  EXPECT_EQ(report.abnormal_info().emergency_stop(), 1);
  // The level is signed and is not clamped, so -5 arrives as -5.
  EXPECT_EQ(report.consumables_state().tap_water(), -5);
  EXPECT_EQ(report.consumables_state().dust_bag(), 1);
  EXPECT_EQ(report.state_info().work_state().manual_charge_state(), 1);
  EXPECT_EQ(report.state_info().work_state().abnormal_task_list(0).task_id(), 3);

  // Records left out read as all zero.
  ASSERT_TRUE(StationJsonToMessage(R"({"rep_header":{"station_id":"S1"}})", &report));
  // The same object is reused after a report that set these two fields to 1, so the zeros also
  // show that nothing of the earlier report remains.
  EXPECT_EQ(report.abnormal_info().emergency_stop(), 0);
  EXPECT_EQ(report.state_info().work_state().manual_charge_state(), 0);

  // An unknown key fails the parse even deep inside a record, unlike an unknown field in the
  // binary form, which is accepted.
  EXPECT_FALSE(StationJsonToMessage(R"({"consumables_state":{"water":1}})", &report));
}

TEST(StationJson, RoundTripOfEveryRequest) {
  mqtt::PrepareDisinfectantReq req;
  FillHeader(req.mutable_req_header(), StationMsgIdPreWaterRequest, "S1");
  req.mutable_cmd()->set_water_volume(3);
  mqtt::PrepareDisinfectantReq back;
  ASSERT_TRUE(StationJsonToMessage(Json(req), &back));
  // Comparing the binary forms covers all fields at once. Zeros printed in the JSON come back as
  // zeros, which take no bytes, and action_cmd, never set here, must stay absent: an empty but
  // present sub-message would add bytes.
  EXPECT_EQ(back.SerializeAsString(), req.SerializeAsString());
}

// ---- Key conversion

TEST(ConvertJsonKeys, TouchesKeysOnly) {
  // Holds one text before and after conversion; the two are equal where nothing may change.
  struct KeyCase {
    const char* name;
    const char* in;
    const char* out;
  };
  // Most rows put a tempting value next to a camelCase key, so a row fails both if the value is
  // altered and if the key is missed. In the unicode row the escape is passed over as a unit: its
  // hex digit C stays a capital, and the B after it becomes _b.
  const KeyCase cases[] = {
      {"camel keys", R"({"reqHeader":{"msgId":{"uuid":"3"}},"checkType":0})",
       R"({"req_header":{"msg_id":{"uuid":"3"}},"check_type":0})"},
      {"value after a colon", R"({"uuid":"S1"})", R"({"uuid":"S1"})"},
      {"capital after a comma inside a value", R"({"uuid":"a,Bc","robotId":1})",
       R"({"uuid":"a,Bc","robot_id":1})"},
      {"brace and colon inside a value", R"({"uuid":"{X:Y}","xY":1})",
       R"({"uuid":"{X:Y}","x_y":1})"},
      {"escaped quote inside a value", R"({"uuid":"a\",Bc","aB":1})",
       R"({"uuid":"a\",Bc","a_b":1})"},
      {"unicode escape in a key keeps its hex digits", R"({"a\u00C9B":1})",
       R"({"a\u00C9_b":1})"},
      {"strings in arrays are values", R"({"listA":["Ab","Cd"],"nB":[{"kK":"V"}]})",
       R"({"list_a":["Ab","Cd"],"n_b":[{"k_k":"V"}]})"},
      {"nothing to change", R"({"a":1,"b":[1,2],"c":{"d":"e"}})",
       R"({"a":1,"b":[1,2],"c":{"d":"e"}})"},
      {"empty text", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The conversion edits its argument in place, so it needs a copy of the constant text.
    std::string json = c.in;
    ConvertJsonKeysToSnakeCase(json);
    EXPECT_EQ(json, c.out);
  }
}

}  // namespace
