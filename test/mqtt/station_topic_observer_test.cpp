#include "mqtt/station_topic_observer.h"

#include "mqtt_test_kit.h"

namespace velkaron_test {
namespace {

mqtt::const_message_ptr Message(const std::string& topic, const std::string& payload) {
  return mqtt::make_message(topic, payload);
}

TEST(StationTopicObserverTest, PrepareDisinfectantTakesOnlyItsExactReplyTopic) {
  auto response = std::make_shared<velkaron_base_station_mqtt::PrepareDisinfectantRsp>();
  auto observer = std::make_shared<task_center::PrepareDisinfectantObserver>(response);
  observer->MessageArrived(Message("clean_robot_station/S1/preWaterRequestRe2", "{}"));
  observer->MessageArrived(Message("clean_robot_station/S1/xpreWaterRequestRe", "{}"));
  EXPECT_EQ(observer->State(), task_center::kReplyWaiting);
  observer->MessageArrived(Message("clean_robot_station/S1/preWaterRequestRe",
                                   R"({"rsp_header":{"err_code":3,"err_msg":"m"}})"));
  EXPECT_EQ(observer->State(), task_center::kReplyParsed);
  EXPECT_EQ(response->rsp_header().err_code(), 3);
  observer->MessageArrived(Message("clean_robot_station/S1/preWaterRequestRe", R"({"x":1})"));
  EXPECT_EQ(observer->State(), task_center::kReplyUndecodable);
}

TEST(StationTopicObserverTest, WaterObserverChangesOnlyOnWaterReady) {
  auto response = std::make_shared<velkaron_base_station_mqtt::StationCheckRsp>();
  auto observer = std::make_shared<task_center::StationCheckWaterObserver>(response);
  observer->MessageArrived(
      Message("clean_robot_station/S1/checkStationRe", R"({"check_type":0,"robot_check":1})"));
  EXPECT_EQ(observer->State(), task_center::kReplyWaiting);
  observer->MessageArrived(
      Message("clean_robot_station/S1/checkStationRe", R"({"check_type":1,"robot_check":1})"));
  EXPECT_EQ(observer->State(), task_center::kReplyParsed);
  observer->MessageArrived(Message("clean_robot_station/S1/checkStationRe", "not json"));
  EXPECT_EQ(observer->State(), task_center::kReplyUndecodable);
}

}  // namespace
}  // namespace velkaron_test
